// Credential notices (shown after a flagged capture, with their expiry and undo) and the history scan.

#include "store/CredentialNotices.h"

#include "records/CredentialDetector.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/LibraryTransaction.h"
#include "store/VaultSession.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Waits out one notice's lifetime. The pointer is weak because the object may be destroyed during
// the wait.
Task<void> expireCredentialNotice(QPointer<CredentialNotices> notices, std::chrono::milliseconds lifetime,
                                  CredentialNotices::Sleep sleep)
{
    try {
        auto wait = sleep ? sleep(lifetime) : sleepFor(lifetime); // named: see Task.h on GCC 12
        co_await std::move(wait);
    } catch (const CancellationError&) { // a newer notice or a dismissal took over
        co_return;
    }
    // A wait can also end normally after a cancel. Without this second check an outdated timer
    // would dismiss the notice that replaced its own.
    if (notices && !isCancelled()) {
        notices->dismiss();
    }
}

} // namespace

CredentialNotices::CredentialNotices(Library& library, LibraryEdits& edits, VaultSession& vault,
                                     QObject* parent)
    : QObject(parent), m_library(library), m_edits(edits), m_vault(vault)
{
}

CredentialNotices::~CredentialNotices()
{
    cancelExpiry();
}

// An equal notice shown again sends no signal, though show() still restarts its timer.
void CredentialNotices::setNotice(std::optional<Notice> notice)
{
    if (m_notice != notice) {
        m_notice = std::move(notice);
        emit noticeChanged();
    }
}

void CredentialNotices::cancelExpiry()
{
    if (m_expiry) {
        m_expiry->cancel();
        m_expiry.reset();
    }
}

void CredentialNotices::show(Notice notice)
{
    setNotice(std::move(notice));
    // Each notice gets its full lifetime: at the default 120000 ms, one shown 100 s after another
    // stays until 220 s, because the earlier timer can no longer end it at 120 s.
    cancelExpiry();
    m_expiry = spawn(expireCredentialNotice(QPointer<CredentialNotices>(this), m_lifetime, m_sleep));
}

void CredentialNotices::captured(const QString& id, const QString& reason,
                                 const std::optional<Clip>& sealedFrom)
{
    const bool isProtected = sealedFrom.has_value();
    // Set before show(), whose signal may lead a listener straight to undoRouting(). A capture
    // that sealed nothing empties it, so no older item's copy stays behind the new notice.
    m_undoable = sealedFrom;
    show(Notice{id, reason, isProtected});
}

// The plain copy goes with the notice, so it is held here no longer than its undo is offered. The
// expiry task calls this too, and then cancels its own handle with no wait left to interrupt.
void CredentialNotices::dismiss()
{
    setNotice(std::nullopt);
    m_undoable.reset();
    cancelExpiry();
}

Task<bool> CredentialNotices::undoRouting()
{
    return m_library.change([this](LibraryTransaction& change) {
        if (!m_notice) {
            return false;
        }
        const std::optional<Clip> kept = m_notice->isProtected ? m_undoable : std::nullopt;
        const std::optional<Clip> stored = kept ? m_edits.liveRecord(kept->id) : std::nullopt;
        // Once the item is gone or has left the Vault, writing the kept copy would override that
        // later state, so only the notice is dropped.
        if (!stored || !stored->isVault()) {
            dismiss();
            return false;
        }
        Clip restored = *kept;
        restored.recordType().reset();
        restored.pinned = false;
        restored.modified = m_library.now();
        // The pairing's key stands in for the session key, so that undo works while the Vault is locked.
        const std::optional<Pairing>& pairing = m_library.pairing();
        const std::optional<QString> key = pairing ? std::optional(pairing->key) : std::nullopt;
        const bool written = change.applyRecord(restored, std::nullopt, true, key);
        dismiss();
        return written;
    });
}

QList<CredentialNotices::Finding> CredentialNotices::scanHistory() const
{
    QList<Finding> findings;
    for (const Clip& item : m_library.clips()) {
        if (item.image() || item.text.isEmpty()) {
            continue;
        }
        if (const auto match = CredentialDetector::match(item.text)) {
            // The creation time is in seconds with a fraction: 12.3456 becomes 12346 ms, where
            // cutting off the fraction would give 12345.
            findings.append({item.id, CredentialDetector::rawValue(match->reason), item.source,
                             QDateTime::fromMSecsSinceEpoch(std::llround(item.created * 1000))});
        }
    }
    return findings;
}

Task<int> CredentialNotices::moveFlaggedToVault(const QStringList& ids)
{
    // Shared, because the change counts into it and the returned task reads it after this function
    // has returned.
    auto moved = std::make_shared<int>(0);
    // All moves are written once; a failed write takes every one of them back.
    auto writing = m_library.change([this, ids, moved](LibraryTransaction& change) {
        // Checked before any item is touched, so a locked Vault leaves the count at 0.
        if (!m_vault.unlocked()) {
            m_library.setError(QStringLiteral("Unlock Vault before moving these items."));
            return false;
        }
        const ClipList items = m_library.clips(); // the records stay alive while the loop changes the library
        for (const QString& id : ids) {
            const auto found =
                std::find_if(items.cbegin(), items.cend(), [&](const Clip& item) { return item.id == id; });
            // Ids no longer in the history and moves that are refused are passed over: three ids
            // with one gone count 2.
            if (found != items.cend() && m_edits.applyMoveToVault(change, *found)) {
                ++*moved;
            }
        }
        if (*moved > 0) {
            change.afterWrite([this] { m_library.setError(std::nullopt); });
        }
        return true;
    });
    return Library::valueOnceWritten(std::move(writing), std::move(moved), 0);
}

} // namespace quorvel
