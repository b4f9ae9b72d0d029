// Capture intake: one captured pasteboard item becomes a history item, or a sealed Vault record when it
// looks like a credential and the library is paired.

#include "store/ClipIntake.h"

#include "platform/Base64.h"
#include "platform/UnicodeText.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "records/CredentialDetector.h"
#include "records/Json.h"
#include "records/LockedClipCrypto.h"
#include "runtime/Detached.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/LibraryTransaction.h"
#include "store/SyncCodec.h"

#include <QLocale>
#include <memory>

namespace quorvel {

namespace {

bool sameCapture(const Clip& newest, const QString& text, const std::optional<QString>& image)
{
    return canonicallyEqual(newest.text, text) && newest.image() == image;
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
        a.image().has_value() == b.image().has_value() && (!a.image() || sameBuffer(*a.image(), *b.image()));
    return a.id == b.id && a.text.sharesBufferWith(b.text) && sameImage;
}

// Texts up to this many UTF-16 units are measured on the main thread: a thread would cost more.
constexpr qsizetype smallText = 16 * 1024;

} // namespace

bool ClipIntake::Capture::repeats(const Clip& current) const
{
    if (newest && sameBuffers(*newest, current)) {
        return repeatsNewest;
    }
    return sameCapture(current, text, imageText);
}

ClipIntake::ClipIntake(Library& library, LibraryEdits& edits, QObject* parent)
    : QObject(parent), m_library(library), m_edits(edits)
{
}

ClipIntake::~ClipIntake() = default;

const Clip* ClipIntake::newestItem() const
{
    return m_library.clips().isEmpty() ? nullptr : &m_library.clips().first();
}

bool ClipIntake::credentialDetection() const
{
    return AppPreferences::enabled(m_library.services().preferences.get(),
                                   AppPreferences::credentialDetection);
}

bool ClipIntake::apply(LibraryTransaction& change, const Clip& record, const EncodedRecord& encoded)
{
    return change.applyRecord(record, std::nullopt, false, std::nullopt, &encoded);
}

void ClipIntake::reportOversizedCopy(qint64 bytes, const QString& source)
{
    // One sentence for every copy over the limit, whether it was read or only announced; the detail tells
    // which copy it was, in the sentence's units.
    const QString size = QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    const QString detail = source.isEmpty() || source == unknownSource
                               ? QStringLiteral("The copy of %1 was not kept.").arg(size)
                               : QStringLiteral("The copy of %1 from %2 was not kept.").arg(size, source);
    m_library.setError(QStringLiteral("An item can contain up to 25 MB of text and image data."), detail);
}

Task<bool> ClipIntake::add(const QString& text, const std::optional<QByteArray>& image, const QString& source,
                           const std::optional<QString>& sourceBundleID, bool pinned,
                           const std::optional<QString>& categoryID)
{
    Capture capture{.text = text,
                    .image = image,
                    .source = source,
                    .sourceBundleID = sourceBundleID,
                    .pinned = pinned,
                    .categoryID = categoryID,
                    .created = m_library.now()};
    if (image) {
        capture.imageBytes = image->size();
    }
    // A small text is measured and compared on the main thread, unless the newest item's text is large: a
    // thread would cost more.
    const Clip* newest = newestItem();
    const bool largeNewest = newest && newest->text.size() > smallText;
    if (!image && text.size() <= smallText && !largeNewest) {
        capture.textBytes = text.toUtf8().size();
        capture.blank = trimmedWhitespaceAndNewlines(text).isEmpty();
        return m_library.change(
            [intake = QPointer<ClipIntake>(this), capture = std::move(capture)](LibraryTransaction& change) {
                return intake && intake->applyCapture(change, capture);
            });
    }
    return captureInTurn(QPointer<ClipIntake>(this), std::move(capture));
}

// Everything whose cost grows with the capture's size: its UTF-8 size, whether it is blank, the image's
// text, whether it repeats the newest item, and the new item's encoding and outbox entry. The image's
// bytes are let go here, so that the last copy of them is freed on this thread.
void ClipIntake::prepare(Capture& capture, const QString& deviceName, const QString& deviceID,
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

Clip ClipIntake::newItem(const Capture& capture, const QString& deviceName, const QString& deviceID)
{
    Clip item = Clip::make(capture.text, capture.source);
    item.created = item.modified = capture.created;
    item.image() = capture.imageText;
    item.deviceName() = deviceName;
    item.deviceID() = deviceID;
    item.sourceBundleID() = capture.sourceBundleID;
    item.pinned = capture.pinned;
    item.categoryID() = capture.categoryID;
    return item;
}

// The capture takes its turn first, so that captures land in the order they came and the newest item it is
// compared with cannot change while it is prepared; only then are the image's text and the sizes worked
// out, off the main thread, and the result applied.
Task<bool> ClipIntake::captureInTurn(QPointer<ClipIntake> intake, Capture capture)
{
    std::optional<QString> pairingKey;
    if (const std::optional<Pairing>& pairing = intake->m_library.pairing()) {
        pairingKey = pairing->key;
    }
    return prepareInTurn(intake, std::make_shared<Capture>(std::move(capture)),
                         intake->m_library.deviceName(), intake->m_library.deviceID(), std::move(pairingKey));
}

Task<bool> ClipIntake::prepareInTurn(QPointer<ClipIntake> intake, std::shared_ptr<Capture> prepared,
                                     QString deviceName, QString deviceID, std::optional<QString> pairingKey)
{
    if (!intake) {
        co_return false;
    }
    // The library lives as long as the intake, which is checked after each wait.
    Library& library = intake->m_library;
    auto taking = library.takeTurn();
    const Library::Turn turn = co_await std::move(taking);
    if (!intake) {
        co_return false;
    }
    // In the capture's turn: the newest item it is compared with is the one applyCapture() finds.
    if (const Clip* newest = intake->newestItem()) {
        prepared->newest = *newest;
    }
    auto preparing = detached(Priority::UserInitiated, [prepared, deviceName, deviceID, pairingKey] {
        prepare(*prepared, deviceName, deviceID, pairingKey);
    });
    co_await std::move(preparing);
    if (!intake) {
        co_return false;
    }
    bool accepted = false;
    auto writing = library.write(
        turn,
        [&accepted, intake, prepared](LibraryTransaction& change) {
            accepted = intake && intake->applyCapture(change, *prepared);
        },
        editOptions);
    const bool written = co_await std::move(writing);
    co_return (written && accepted);
}

bool ClipIntake::applyCapture(LibraryTransaction& change, const Capture& capture)
{
    const QString& text = capture.text;
    if (m_library.paused()) {
        m_library.setError(QStringLiteral("Capture is paused."));
        return false;
    }
    if (m_library.held()) {
        return false; // a flow that must find the library as it left it is running; not the user's pause
    }
    if (!capture.imageBytes && capture.blank) {
        return false;
    }
    if (const qint64 bytes = capture.textBytes + capture.imageBytes.value_or(0);
        bytes > ClipboardLimits::itemBytes) {
        reportOversizedCopy(bytes, capture.source);
        return false;
    }
    if (const Clip* newest = newestItem(); newest && capture.repeats(*newest)) {
        return addRepeat(change, *newest, capture.pinned, capture.categoryID);
    }

    const Clip item =
        capture.item ? *capture.item : newItem(capture, m_library.deviceName(), m_library.deviceID());

    if (!capture.imageBytes && credentialDetection()) {
        if (const auto match = CredentialDetector::match(text)) {
            return routeCredential(change, item, CredentialDetector::rawValue(match->reason));
        }
    }
    if (!apply(change, item, capture.encoded)) {
        return false;
    }
    if (capture.imageBytes) {
        change.afterWrite([intake = QPointer<ClipIntake>(this)] {
            if (intake) {
                emit intake->imageCaptured();
            }
        });
    }
    return true;
}

bool ClipIntake::addRepeat(LibraryTransaction& change, const Clip& newest, bool pinned,
                           const std::optional<QString>& categoryID)
{
    if (categoryID) {
        return m_edits.applyAssign(change, newest, categoryID);
    }
    if (pinned && !newest.pinned) {
        return m_edits.applyPin(change, newest);
    }
    return true;
}

bool ClipIntake::routeCredential(LibraryTransaction& change, const Clip& item, const QString& reason)
{
    const std::optional<Pairing>& pairing = m_library.pairing();
    if (!pairing) {
        if (!apply(change, item, {})) {
            return false;
        }
        change.afterWrite([intake = QPointer<ClipIntake>(this), id = item.id, reason] {
            if (intake) {
                emit intake->credentialCaptured(id, reason, std::nullopt);
            }
        });
        return true;
    }
    Clip plain = item;
    plain.pinned = true;
    plain.categoryID().reset();
    Clip sealed;
    try {
        sealed = LockedClipCrypto::seal(plain, pairing->key);
    } catch (const std::exception&) { // the sentence below replaces the cipher's own
        m_library.setError(QStringLiteral("This item looked like a credential but could not be encrypted for "
                                          "Vault, so it was not saved."));
        return false;
    }
    if (!apply(change, sealed, {})) {
        return false;
    }
    change.afterWrite([intake = QPointer<ClipIntake>(this), plain, reason] {
        if (intake) {
            emit intake->credentialCaptured(plain.id, reason, plain);
        }
    });
    return true;
}

} // namespace quorvel
