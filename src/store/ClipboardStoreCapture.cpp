// Capture intake: one captured pasteboard item becomes a history item, or a sealed Vault record when it
// looks like a credential and the library is paired.

#include "store/ClipboardStore.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "records/CredentialDetector.h"
#include "records/LockedClipCrypto.h"

namespace quorvel {

namespace {

bool sameCapture(const Clip& newest, const QString& text, const std::optional<QString>& image)
{
    return canonicallyEqual(newest.text, text) && newest.image == image;
}

} // namespace

void ClipboardStore::reportOversizedCopy()
{
    // One sentence for every copy over the limit, whether it was read or only announced.
    setError(QStringLiteral("An item can contain up to 25 MB of text and image data."));
}

Task<bool> ClipboardStore::add(const QString& text, const std::optional<QByteArray>& image,
                               const QString& source, const std::optional<QString>& sourceBundleID,
                               bool pinned, const std::optional<QString>& categoryID)
{
    return updateInOneWrite([this, text, image, source, sourceBundleID, pinned, categoryID] {
        return applyCapture(text, image, source, sourceBundleID, pinned, categoryID);
    });
}

bool ClipboardStore::applyCapture(const QString& text, const std::optional<QByteArray>& image,
                                  const QString& source, const std::optional<QString>& sourceBundleID,
                                  bool pinned, const std::optional<QString>& categoryID)
{
    if (m_paused) {
        setError(QStringLiteral("Capture is paused."));
        return false;
    }
    if (held()) {
        return false; // a flow that must find the library as it left it is running; not the user's pause
    }
    if (!image && trimmedWhitespaceAndNewlines(text).isEmpty()) {
        return false;
    }
    if (qint64(text.toUtf8().size()) + (image ? qint64(image->size()) : 0) > ClipboardLimits::itemBytes) {
        reportOversizedCopy();
        return false;
    }
    const std::optional<QString> imageText = image ? std::optional(encodeBase64(*image)) : std::nullopt;
    if (!m_clips.isEmpty() && sameCapture(m_clips.first(), text, imageText)) {
        return addRepeat(m_clips.first(), pinned, categoryID);
    }

    Clip item = Clip::make(text, source);
    item.image = imageText;
    item.deviceName = deviceName();
    item.deviceID = m_deviceID;
    item.sourceBundleID = sourceBundleID;
    item.pinned = pinned;
    item.categoryID = categoryID;

    if (!image && preferenceEnabled(AppPreferences::credentialDetection)) {
        if (const auto match = CredentialDetector::match(text)) {
            return routeCredential(item, CredentialDetector::rawValue(match->reason));
        }
    }
    if (!applyRecord(item)) {
        return false;
    }
    if (image) {
        afterWrite([this] { startImagePass(); });
    }
    return true;
}

bool ClipboardStore::addRepeat(const Clip& newest, bool pinned, const std::optional<QString>& categoryID)
{
    if (categoryID) {
        return applyAssign(newest, categoryID);
    }
    if (pinned && !newest.pinned) {
        return applyPin(newest);
    }
    return true;
}

bool ClipboardStore::routeCredential(const Clip& item, const QString& reason)
{
    if (!m_pairing) {
        if (!applyRecord(item)) {
            return false;
        }
        afterWrite([this, notice = CredentialNotice{item.id, reason, false}] {
            m_undoableCredential.reset();
            showCredentialNotice(notice);
        });
        return true;
    }
    Clip plain = item;
    plain.pinned = true;
    plain.categoryID.reset();
    Clip sealed;
    try {
        sealed = LockedClipCrypto::seal(plain, m_pairing->key);
    } catch (const std::exception&) { // the sentence below replaces the cipher's own
        setError(QStringLiteral("This item looked like a credential but could not be encrypted for Vault, so "
                                "it was not saved."));
        return false;
    }
    if (!applyRecord(sealed)) {
        return false;
    }
    afterWrite([this, plain, notice = CredentialNotice{item.id, reason, true}] {
        m_undoableCredential = plain;
        showCredentialNotice(notice);
    });
    return true;
}

} // namespace quorvel
