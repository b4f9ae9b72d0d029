/*
 * Builds the tray icon with its menu and keeps picture and tooltip in step with the delegate's
 * credential state. Clicks and the first menu entry go to the delegate, while the other entries
 * call the functions handed in. showState reads the state from the delegate each time, so nothing
 * here can go stale.
 */
#include "app/TrayIcon.h"

#include "app/AppDelegate.h"
#include "app/AppIcons.h"

#include <QMenu>

namespace quorvel {

namespace {

const QString shieldDescription = QStringLiteral("Quorvel saved a credential to your Vault");
const QString shieldTooltip =
    QStringLiteral("Looks like a credential — saved to your Vault. Open Quorvel to move it out.");

} // namespace

TrayIcon::TrayIcon(AppDelegate& delegate, std::function<void()> openFiles, std::function<void()> openSettings,
                   std::function<void()> quit, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_menu(new QMenu)
{
    m_menu->addAction(QStringLiteral("Open Quorvel"), &m_delegate, &AppDelegate::show);
    m_menu->addAction(QStringLiteral("Files…"), this, std::move(openFiles));
    m_menu->addAction(QStringLiteral("Settings…"), this, std::move(openSettings));
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Quorvel"), this, std::move(quit));
    m_icon.setContextMenu(m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The context-menu reason is left out, as the menu set above answers that click.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            m_delegate.show();
        }
    });
    connect(&m_delegate, &AppDelegate::credentialIconShownChanged, this, &TrayIcon::showState);
    // The signal only reports later changes, so the first picture has to be set here.
    showState();
}

// setContextMenu does not take ownership and the menu has no parent, so it is deleted here.
TrayIcon::~TrayIcon()
{
    delete m_menu;
}

QString TrayIcon::description() const
{
    return m_delegate.credentialIconShown() ? shieldDescription : QStringLiteral("Quorvel");
}

void TrayIcon::showState()
{
    const bool shielded = m_delegate.credentialIconShown();
    m_icon.setIcon(shielded ? AppIcons::shield() : AppIcons::paperclip());
    // The tray shows the tooltip as the icon's name when it has nothing else to say.
    m_icon.setToolTip(shielded ? shieldTooltip : QStringLiteral("Quorvel"));
}

} // namespace quorvel
