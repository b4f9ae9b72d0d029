// Credential notices (shown after a flagged capture, with their expiry and undo) and the history scan.

#include "store/ClipboardStore.h"

#include "records/CredentialDetector.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "store/StoreParts.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Shows one credential notice at a time and takes it down after a set lifetime, by dismissal or by
// undo. The notice, the clip kept for undo and the running expiry task belong together: showing a
// notice replaces the task, and dismissing clears all three. Undo writes the kept clip back over
// its Vault record. Separately, the history scan lists text items that look like credentials, and
// the ids chosen from it can be moved to the Vault in one write.
Task<void> expireCredentialNotice(QPointer<ClipboardStore> store, std::chrono::milliseconds lifetime,
                                  ClipboardStore::Sleep sleep)
{
    try {
        auto wait = sleep ? sleep(lifetime) : sleepFor(lifetime); // named: see Task.h on GCC 12
        co_await std::move(wait);
    } catch (const CancellationError&) { // a newer notice or a dismissal took over
        co_return;
    }
    // The store may have gone during the wait, which empties the QPointer. A task cancelled just
    // as its sleep ended must not go on either, or it would dismiss the notice that replaced its
    // own.
    if (store && !isCancelled()) {
        store->dismissCredentialNotice();
    }
}

} // namespace

void ClipboardStore::setCredentialNoticeLifetime(std::chrono::milliseconds lifetime)
{
    m_credentialNoticeLifetime = lifetime;
}

void ClipboardStore::setTimerSleep(Sleep sleep)
{
    m_timerSleep = sleep;
    m_parts->vault().setSleep(std::move(sleep));
}

void ClipboardStore::setCredentialNotice(std::optional<CredentialNotice> notice)
{
    if (m_credentialNotice != notice) {
        m_credentialNotice = std::move(notice);
        emit credentialNoticeChanged();
    }
}

void ClipboardStore::cancelCredentialNoticeExpiry()
{
    if (m_credentialNoticeExpiry) {
        m_credentialNoticeExpiry->cancel();
        m_credentialNoticeExpiry.reset();
    }
}

void ClipboardStore::showCredentialNotice(CredentialNotice notice)
{
    setCredentialNotice(std::move(notice));
    // The old task has to stop before the new one takes its place. With a lifetime of 10 seconds
    // and notices at 0 and 6 seconds, the first task would otherwise remove the second notice
    // after only 4.
    cancelCredentialNoticeExpiry();
    m_credentialNoticeExpiry = spawn(
        expireCredentialNotice(QPointer<ClipboardStore>(this), m_credentialNoticeLifetime, m_timerSleep));
}

void ClipboardStore::credentialCaptured(const QString& id, const QString& reason,
                                        const std::optional<Clip>& sealedFrom)
{
    const bool isProtected = sealedFrom.has_value();
    m_undoableCredential = sealedFrom;
    showCredentialNotice(CredentialNotice{id, reason, isProtected});
}

// Dropping the kept clip ends the chance to undo. The expiry task calls this too and so cancels
// itself, at a point where it has nothing left to await.
void ClipboardStore::dismissCredentialNotice()
{
    setCredentialNotice(std::nullopt);
    m_undoableCredential.reset();
    cancelCredentialNoticeExpiry();
}

Task<bool> ClipboardStore::undoCredentialRouting()
{
    return updateInOneWrite([this] {
        if (!m_credentialNotice) {
            return false;
        }
        const std::optional<Clip> kept =
            m_credentialNotice->isProtected ? m_undoableCredential : std::nullopt;
        const std::optional<Clip> stored = kept ? m_parts->edits().liveRecord(kept->id) : std::nullopt;
        // Undo applies only while the record is still live and still in the Vault; otherwise it
        // would bring back an item that was deleted or moved out since the capture.
        if (!stored || !stored->isVault()) {
            dismissCredentialNotice();
            return false;
        }
        Clip restored = *kept;
        restored.recordType().reset();
        restored.pinned = false;
        restored.modified = now();
        // The pairing's key stands in for the session key, so that undo works while the Vault is locked.
        const std::optional<QString> key = pairing() ? std::optional(pairing()->key) : std::nullopt;
        const bool written = library().applyRecord(restored, std::nullopt, true, key);
        dismissCredentialNotice();
        return written;
    });
}

QList<ClipboardStore::CredentialFinding> ClipboardStore::scanHistoryForCredentials() const
{
    QList<CredentialFinding> findings;
    for (const Clip& item : clips()) {
        if (item.image() || item.text.isEmpty()) {
            continue;
        }
        if (const auto match = CredentialDetector::match(item.text)) {
            // The created time is in seconds and Qt wants milliseconds, so 12.5 becomes 12500.
            findings.append({item.id, CredentialDetector::rawValue(match->reason), item.source,
                             QDateTime::fromMSecsSinceEpoch(std::llround(item.created * 1000))});
        }
    }
    return findings;
}

Task<int> ClipboardStore::moveFlaggedToVault(const QStringList& ids)
{
    // The change and valueOnceWritten() share this counter, since the count is known only after
    // the change has run. A failed write yields 0 instead.
    auto moved = std::make_shared<int>(0);
    // All moves are written once; a failed write takes every one of them back.
    auto change = updateInOneWrite([this, ids, moved] {
        // Tested inside the change, so that it is the Vault's state when the change runs that
        // counts, not its state at the call.
        if (!vaultUnlocked()) {
            setError(QStringLiteral("Unlock Vault before moving these items."));
            return false;
        }
        const ClipList items = clips(); // the records stay alive while the loop changes the library
        for (const QString& id : ids) {
            const auto found =
                std::find_if(items.cbegin(), items.cend(), [&](const Clip& item) { return item.id == id; });
            // Ids that are gone or refused are skipped without stopping the rest: of three ids
            // with one missing, two can move and the result is 2.
            if (found != items.cend() && m_parts->edits().applyMoveToVault(*found)) {
                ++*moved;
            }
        }
        if (*moved > 0) {
            library().afterWrite([this] { setError(std::nullopt); });
        }
        return true;
    });
    return Library::valueOnceWritten(std::move(change), std::move(moved), 0);
}

} // namespace quorvel
