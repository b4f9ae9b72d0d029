// The store's side of capture intake: what the intake asks of the store, and the store's operations, which
// the intake runs.

#include "store/ClipboardStoreCore.h"

#include "records/AppPreferences.h"

namespace quorvel {

// Links the store and the capture intake in both directions. The store passes new and oversized
// copies on to the intake, and the intake reaches back through its adapter for the detection
// switch, read from the preferences on every call, and to announce a flagged capture.
bool ClipboardStore::IntakeStore::credentialDetection() const
{
    return AppPreferences::enabled(m_store.preferences().get(), AppPreferences::credentialDetection);
}

void ClipboardStore::IntakeStore::credentialCaptured(const QString& id, const QString& reason,
                                                     std::optional<Clip> sealedFrom)
{
    // A sealedFrom clip marks the capture as protected and is kept for undo; without one, the
    // assignment below also clears the clip kept for an earlier notice.
    const bool isProtected = sealedFrom.has_value();
    m_store.m_undoableCredential = std::move(sealedFrom);
    m_store.showCredentialNotice(CredentialNotice{id, reason, isProtected});
}

std::unique_ptr<ClipIntake> ClipboardStore::makeIntake()
{
    m_intakeStore = std::make_unique<IntakeStore>(*this);
    return std::make_unique<ClipIntake>(*m_intakeStore);
}

void ClipboardStore::reportOversizedCopy(qint64 bytes, const QString& source)
{
    m_intake->reportOversizedCopy(bytes, source);
}

Task<bool> ClipboardStore::add(const QString& text, const std::optional<QByteArray>& image,
                               const QString& source, const std::optional<QString>& sourceBundleID,
                               bool pinned, const std::optional<QString>& categoryID)
{
    return m_intake->add(text, image, source, sourceBundleID, pinned, categoryID);
}

} // namespace quorvel
