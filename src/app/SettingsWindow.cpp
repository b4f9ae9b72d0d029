/*
 * The first show() builds a top-level window around the factory's content; every call then ends
 * with the same show, raise and activate steps.
 */
#include "app/SettingsWindow.h"

#include "app/AppIcons.h"
#include "widgets/WindowFit.h"

#include <QVBoxLayout>

namespace quorvel {

SettingsWindow::SettingsWindow(ContentFactory content, QObject* parent)
    : QObject(parent), m_content(std::move(content))
{
}

SettingsWindow::~SettingsWindow()
{
    // The window has no parent that would delete it. If show() never ran, the pointer is null and
    // this does nothing.
    delete m_window;
}

void SettingsWindow::show()
{
    if (!m_window) {
        auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        window->setWindowTitle(QStringLiteral("Quorvel Settings"));
        window->setWindowIcon(AppIcons::application());
        // Closing only hides the window, so m_window stays set and the next show() skips the
        // building.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(window);
        // The callback exists before m_window is set, so it carries its own guard.
        QPointer<QWidget> guarded(window);
        layout->addWidget(m_content([guarded] {
            if (guarded) {
                guarded->close();
            }
        }));
        // 640 × 720 where the screen holds it; on a lower screen the form scrolls and "Done" stays in view.
        WindowFit::fit(*window, QSize(640, 720), window->minimumSizeHint());
        m_window = window;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace quorvel
