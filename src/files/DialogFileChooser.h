#pragma once

#include "files/FileTransfersModel.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

// File dialogs that never block: each is shown window-modal over `parent` and awaited until it closes.
class DialogFileChooser : public FileChooser {
public:
    explicit DialogFileChooser(QWidget* parent) : m_parent(parent) {}

    Task<std::optional<QString>> chooseSaveLocation(QString proposedName) override;
    Task<std::optional<QString>> chooseFileToUpload() override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace quorvel
