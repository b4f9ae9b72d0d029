#pragma once

#include "records/Clip.h"
#include "records/Pairing.h"
#include "runtime/Task.h"
#include "store/EncodedRecord.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Library;
class LibraryTransaction;
class LibraryEdits;

// Capture intake: one captured text or image becomes a history item, an exact repeat of the newest item
// edits that item instead, and a text that looks like a credential goes into the Vault when the library is
// paired. Images and long texts are encoded off the main thread once their capture has its turn, so that
// captures land in the order they came. Main thread only.
class ClipIntake : public QObject {
    Q_OBJECT

public:
    // Captures become changes of `library`; a repeat of the newest item is edited through `edits`.
    ClipIntake(Library& library, LibraryEdits& edits, QObject* parent = nullptr);
    ~ClipIntake() override;

    // Turns one captured text or image (PNG bytes) into a history item. True when the library holds the
    // item afterwards (new, or an exact repeat of the newest item); refusals leave their reason in the error.
    // A capture whose intake goes before its change runs stores nothing.
    Task<bool> add(const QString& text, const std::optional<QByteArray>& image, const QString& source,
                   const std::optional<QString>& sourceBundleID, bool pinned,
                   const std::optional<QString>& categoryID);
    // The source of a copy whose program is not known.
    static inline const QString unknownSource = QStringLiteral("Linux");

    // A copy over the item size limit (`bytes` of text and image data from `source`), refused by add() or
    // too large even to read: the limit's sentence, with a detail that names the copy's size and, where
    // known, its program.
    void reportOversizedCopy(qint64 bytes, const QString& source);

signals:
    // After the write: a captured image waits for its text.
    void imageCaptured();
    // After the write: a capture looked like a credential. `sealedFrom` is the plain item it was sealed from
    // into the Vault; nothing when it stayed in history.
    void credentialCaptured(const QString& id, const QString& reason, const std::optional<Clip>& sealedFrom);

private:
    // One captured item, and what its turn prepares off the main thread: the image's text, the sizes the
    // limits are checked against, and whether it repeats the newest item.
    struct Capture {
        QString text;
        std::optional<QByteArray> image; // let go by prepare() once encoded, so it is freed off the thread
        QString source;
        std::optional<QString> sourceBundleID;
        bool pinned = false;
        std::optional<QString> categoryID;
        double created = 0;               // when it was copied, by the store's clock
        std::optional<qint64> imageBytes; // the image's size; set when there is an image
        std::optional<Clip> newest;       // the newest item when the capture took its turn
        // Filled by prepare() (small texts need no thread).
        std::optional<QString> imageText;
        qint64 textBytes = 0;
        bool blank = false;         // a text of white space alone
        bool repeatsNewest = false; // it is `newest` copied again
        std::optional<Clip> item;   // the new item it makes, unless it is a repeat
        EncodedRecord encoded;      // of that item

        // Whether the capture is `current` (the newest item now) copied again: as prepared when that is
        // still the item it was compared with, else compared here.
        bool repeats(const Clip& current) const;
    };
    static void prepare(Capture& capture, const QString& deviceName, const QString& deviceID,
                        const std::optional<QString>& pairingKey);
    static Clip newItem(const Capture& capture, const QString& deviceName, const QString& deviceID);
    // Waits for the capture's turn, prepares it off the main thread, and applies it as one change.
    static Task<bool> captureInTurn(QPointer<ClipIntake> intake, Capture capture);
    static Task<bool> prepareInTurn(QPointer<ClipIntake> intake, std::shared_ptr<Capture> prepared,
                                    QString deviceName, QString deviceID, std::optional<QString> pairingKey);
    bool applyCapture(LibraryTransaction& change, const Capture& capture);
    bool addRepeat(LibraryTransaction& change, const Clip& newest, bool pinned,
                   const std::optional<QString>& categoryID);
    bool routeCredential(LibraryTransaction& change, const Clip& item, const QString& reason);
    // The newest history item as shown, or null.
    const Clip* newestItem() const;
    bool credentialDetection() const;
    // Stores one record in `change` (false when it was refused, with the reason in the error).
    static bool apply(LibraryTransaction& change, const Clip& record, const EncodedRecord& encoded);

    Library& m_library;
    LibraryEdits& m_edits;
};

} // namespace quorvel
