#pragma once

#include "platform/FileChooser.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

// The desktop's file dialogs: each is shown window-modal over the chooser's window and awaited until it
// closes; one whose wait is cancelled is closed.
class DialogFileChooser : public FileChooser {
public:
    explicit DialogFileChooser(QWidget* window) : m_window(window) {}

    Task<std::optional<QString>> chooseSaveLocation(QString title, QString proposedName) override;
    Task<std::optional<QString>> chooseFileToOpen(QString title) override;

    static std::unique_ptr<FileChooser> make(QWidget* window)
    {
        return std::make_unique<DialogFileChooser>(window);
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace quorvel
