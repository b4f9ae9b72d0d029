// Capture intake: one captured pasteboard item becomes a history item, or a sealed Vault record when it
// looks like a credential and the library is paired.

#include "store/ClipboardStoreCore.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "records/CredentialDetector.h"
#include "records/LockedClipCrypto.h"
#include "runtime/Detached.h"
#include "store/SyncCodec.h"

namespace quorvel {

namespace {

bool sameCapture(const Clip& newest, const QString& text, const std::optional<QString>& image)
{
    return canonicallyEqual(newest.text, text) && newest.image == image;
}

// Whether two texts are the very same characters in memory (two empty ones count as such).
bool sameBuffer(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

// Whether two records hold the very same text and image buffers: the record a capture was compared with is
// still the newest item, unchanged, without comparing a single character.
bool sameBuffers(const Clip& a, const Clip& b)
{
    const bool sameImage =
        a.image.has_value() == b.image.has_value() && (!a.image || sameBuffer(*a.image, *b.image));
    return a.id == b.id && sameBuffer(a.text, b.text) && sameImage;
}

} // namespace

bool ClipboardStore::Capture::repeats(const Clip& current) const
{
    if (newest && sameBuffers(*newest, current)) {
        return repeatsNewest;
    }
    return sameCapture(current, text, imageText);
}

void ClipboardStore::reportOversizedCopy()
{
    // One sentence for every copy over the limit, whether it was read or only announced.
    setError(QStringLiteral("An item can contain up to 25 MB of text and image data."));
}

namespace {

// Texts up to this many UTF-16 units are measured on the main thread: a thread would cost more.
constexpr qsizetype smallText = 16 * 1024;

} // namespace

Task<bool> ClipboardStore::add(const QString& text, const std::optional<QByteArray>& image,
                               const QString& source, const std::optional<QString>& sourceBundleID,
                               bool pinned, const std::optional<QString>& categoryID)
{
    Capture capture{.text = text,
                    .image = image,
                    .source = source,
                    .sourceBundleID = sourceBundleID,
                    .pinned = pinned,
                    .categoryID = categoryID,
                    .created = now()};
    if (image) {
        capture.imageBytes = image->size();
    }
    // A small text is measured and compared on the main thread, unless the newest item's text is large: a
    // thread would cost more.
    const bool largeNewest = !m_clips.isEmpty() && m_clips.first().text.size() > smallText;
    if (!image && text.size() <= smallText && !largeNewest) {
        capture.textBytes = text.toUtf8().size();
        capture.blank = trimmedWhitespaceAndNewlines(text).isEmpty();
        return updateInOneWrite([this, capture = std::move(capture)] { return applyCapture(capture); });
    }
    return captureInTurn(QPointer<ClipboardStore>(this), std::move(capture));
}

// Everything whose cost grows with the capture's size: its UTF-8 size, whether it is blank, the image's
// text, whether it repeats the newest item, and the new item's encoding and outbox entry. The image's
// bytes are let go here, so that the last copy of them is freed on this thread.
void ClipboardStore::prepare(Capture& capture, const QString& deviceName, const QString& deviceID,
                             const std::optional<QString>& pairingKey)
{
    const std::optional<QByteArray> image = std::exchange(capture.image, std::nullopt);
    capture.textBytes = capture.text.toUtf8().size();
    capture.blank = trimmedWhitespaceAndNewlines(capture.text).isEmpty();
    if (capture.textBytes + capture.imageBytes.value_or(0) > ClipboardLimits::itemBytes) {
        return; // refused in its turn, unencoded
    }
    if (image) {
        capture.imageText = encodeBase64(*image);
    }
    if (capture.newest) {
        capture.repeatsNewest = sameCapture(*capture.newest, capture.text, capture.imageText);
        if (capture.repeatsNewest) {
            return; // no new item
        }
    }
    capture.item = newItem(capture, deviceName, deviceID);
    capture.encoded.bytes = encodeRecord(*capture.item).size();
    if (pairingKey) {
        capture.encoded.sealed = SyncCodec::sealRecord(*capture.item, *pairingKey);
        capture.encoded.sealedWith = *pairingKey;
    }
}

Clip ClipboardStore::newItem(const Capture& capture, const QString& deviceName, const QString& deviceID)
{
    Clip item = Clip::make(capture.text, capture.source);
    item.created = item.modified = capture.created;
    item.image = capture.imageText;
    item.deviceName = deviceName;
    item.deviceID = deviceID;
    item.sourceBundleID = capture.sourceBundleID;
    item.pinned = capture.pinned;
    item.categoryID = capture.categoryID;
    return item;
}

// The capture takes its turn first, so that captures land in the order they came and the newest item it is
// compared with cannot change while it is prepared; only then are the image's text and the sizes worked
// out, off the main thread, and the result applied.
Task<bool> ClipboardStore::captureInTurn(QPointer<ClipboardStore> store, Capture capture)
{
    const auto prepared = std::make_shared<Capture>(std::move(capture));
    std::optional<QString> pairingKey;
    if (store->m_pairing) {
        pairingKey = store->m_pairing->key;
    }
    // Called in the capture's turn, on the main thread: the newest item it is compared with is the one
    // applyCapture() finds, unless a change outside the turns replaced it meanwhile.
    auto preparing = [store, prepared, name = store->deviceName(), device = store->m_deviceID, pairingKey] {
        if (store && !store->m_clips.isEmpty()) {
            prepared->newest = store->m_clips.first();
        }
        return detached(Priority::UserInitiated, [prepared, name, device, pairingKey] {
            prepare(*prepared, name, device, pairingKey);
        });
    };
    return writeChange(
        store, [self = store.data(), prepared] { return self->applyCapture(*prepared); },
        std::move(preparing));
}

bool ClipboardStore::applyCapture(const Capture& capture)
{
    const QString& text = capture.text;
    if (m_paused) {
        setError(QStringLiteral("Capture is paused."));
        return false;
    }
    if (held()) {
        return false; // a flow that must find the library as it left it is running; not the user's pause
    }
    if (!capture.imageBytes && capture.blank) {
        return false;
    }
    if (capture.textBytes + capture.imageBytes.value_or(0) > ClipboardLimits::itemBytes) {
        reportOversizedCopy();
        return false;
    }
    if (!m_clips.isEmpty() && capture.repeats(m_clips.first())) {
        return addRepeat(m_clips.first(), capture.pinned, capture.categoryID);
    }

    const Clip item = capture.item ? *capture.item : newItem(capture, deviceName(), m_deviceID);

    if (!capture.imageBytes && preference(AppPreferences::credentialDetection)) {
        if (const auto match = CredentialDetector::match(text)) {
            return routeCredential(item, CredentialDetector::rawValue(match->reason));
        }
    }
    if (!applyRecord(item, std::nullopt, false, std::nullopt, capture.encoded)) {
        return false;
    }
    if (capture.imageBytes) {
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
