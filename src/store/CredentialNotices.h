#pragma once

#include "records/Clip.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class Library;
class LibraryEdits;
class VaultSession;

// What the store tells of texts that look like credentials: the notice of the last capture that did (shown
// for a while, with the undo of its move into the Vault), and the scan of the history with the move of what
// it found into the Vault. It holds the notice and its undo copy; the records it reads and changes are the
// library's. Lives on the main thread.
class CredentialNotices : public QObject {
    Q_OBJECT

public:
    struct Notice {
        QString id;
        QString reason;
        bool isProtected = false; // sealed into the Vault (true) or left in ordinary history (false)
        bool operator==(const Notice&) const = default;
    };

    // An ordinary history item that looks like a credential, as the history scan reports it.
    struct Finding {
        QString id;
        QString reason;
        QString source;
        QDateTime created;
        bool operator==(const Finding&) const = default;
    };

    // How the notice's lifetime waits: the real timer unless tests replace it. Throws CancellationError when
    // the waiting task is cancelled.
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;

    CredentialNotices(Library& library, LibraryEdits& edits, VaultSession& vault, QObject* parent = nullptr);
    // The notice's timer ends with it rather than waking for nothing.
    ~CredentialNotices() override;

    const std::optional<Notice>& notice() const { return m_notice; }
    // A capture that looked like a credential landed: its notice replaces the last one. `sealedFrom` is the
    // plain copy of an item the capture sealed into the Vault, which the undo brings back.
    void captured(const QString& id, const QString& reason, const std::optional<Clip>& sealedFrom);
    void dismiss();
    // Takes the item of the notice back out of the Vault (it works while the Vault is locked).
    Task<bool> undoRouting();

    QList<Finding> scanHistory() const;
    // Moves the listed history items into the open Vault in one change; returns how many moved.
    Task<int> moveFlaggedToVault(const QStringList& ids);

    // How long a notice shows before it dismisses itself (two minutes; tests shorten it).
    void setLifetime(std::chrono::milliseconds lifetime) { m_lifetime = lifetime; }
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }

signals:
    void noticeChanged();

private:
    void show(Notice notice);
    void setNotice(std::optional<Notice> notice);
    void cancelExpiry();

    Library& m_library;
    LibraryEdits& m_edits;
    VaultSession& m_vault;
    std::optional<Notice> m_notice;
    std::optional<Clip> m_undoable; // the plain copy of the last credential sealed by a capture
    std::optional<TaskHandle> m_expiry;
    std::chrono::milliseconds m_lifetime{120000};
    Sleep m_sleep;
};

} // namespace quorvel
