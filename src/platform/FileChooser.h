#pragma once

#include "runtime/Task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

// Asks the user for a file without blocking: each question is awaited and ends with the chosen path, or
// nothing when the user cancelled. Cancelling the waiting task (its window closed) closes the question.
// Backups, the Files window and the file cards all ask through it, so tests answer without a dialog.
class FileChooser {
public:
    virtual ~FileChooser() = default;

    // Where to save a new file: `title` heads the question, `proposedName` is offered in the home folder.
    virtual Task<std::optional<QString>> chooseSaveLocation(QString title, QString proposedName) = 0;
    // An existing file to read.
    virtual Task<std::optional<QString>> chooseFileToOpen(QString title) = 0;
};

// The chooser of one window: its questions are asked over `window` (none: over no window).
using FileChooserFactory = std::function<std::unique_ptr<FileChooser>(QWidget* window)>;

} // namespace quorvel
