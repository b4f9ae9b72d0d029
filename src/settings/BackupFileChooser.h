#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace quorvel {

// Asks the user for a backup file without blocking: each call returns at once and later hands the chosen
// path, or nothing when the user cancelled, to `done` on the main thread.
class BackupFileChooser {
public:
    using Done = std::function<void(std::optional<QString>)>;

    virtual ~BackupFileChooser() = default;

    // Where to save a new backup, offering `suggestedName`.
    virtual void chooseSaveFile(QWidget* parent, const QString& suggestedName, Done done) = 0;
    // Which backup to restore.
    virtual void chooseOpenFile(QWidget* parent, Done done) = 0;
};

// The desktop's file dialogs, window-modal over `parent`.
class DialogBackupFileChooser : public BackupFileChooser {
public:
    void chooseSaveFile(QWidget* parent, const QString& suggestedName, Done done) override;
    void chooseOpenFile(QWidget* parent, Done done) override;
};

} // namespace quorvel
