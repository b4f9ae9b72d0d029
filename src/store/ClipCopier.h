#pragma once

#include "platform/Pasteboard.h"
#include "platform/Preferences.h"
#include "records/Clip.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QList>
#include <QObject>
#include <chrono>
#include <functional>

namespace quorvel {

// The one writer of the program's clipboard copies: an image as PNG bytes, anything else as text. Secrets are
// marked concealed, so that clipboard tools keep them out of their histories. An opened Vault item or a
// recovery code is also taken off the clipboard again after the Vault copy expiry, unless something else was
// copied meanwhile; a link that carries a decryption key stays, as the user is about to paste it. Lives on
// the main thread; its clears end with it.
class ClipCopier : public QObject {
    Q_OBJECT

public:
    // Waits; throws CancellationError when the waiting task is cancelled.
    using Sleep = std::function<Task<void>(std::chrono::milliseconds)>;
    // How long a concealed copy stays.
    using Expiry = std::function<std::chrono::milliseconds()>;

    // Concealed copies stay for the Vault copy expiry that `preferences` hold when the copy is made (the
    // expiry's fallback without preferences).
    ClipCopier(Pasteboard& pasteboard, std::shared_ptr<const Preferences> preferences, Sleep sleep = {},
               QObject* parent = nullptr);
    // Concealed copies stay for `expiry` (without one, for the fallback of the Vault copy expiry).
    explicit ClipCopier(Pasteboard& pasteboard, Sleep sleep = {}, Expiry expiry = {},
                        QObject* parent = nullptr);

    // The Vault copy expiry that `preferences` hold, read at each call.
    static Expiry expiryOf(std::shared_ptr<const Preferences> preferences);
    ~ClipCopier() override;

    // What copying a readable item writes: PNG bytes when its image is strict base64, otherwise its text;
    // concealed for a Vault item.
    static PasteboardItem itemFor(const Clip& readable);

    // Writes `item`; a concealed one is cleared after the expiry. Returns the change count of the write.
    quint64 write(const PasteboardItem& item);
    quint64 write(const Clip& readable) { return write(itemFor(readable)); }
    // A secret text such as a recovery code: concealed, and cleared after the expiry.
    quint64 writeSecret(const QString& text);
    // A link whose fragment holds the key that decrypts what it points to (a sharing or collection link):
    // concealed, and left on the clipboard.
    quint64 writeKeyedLink(const QString& link);
    // Empties the clipboard when it still holds a concealed copy of ours (at quit).
    void clearConcealedCopies();

signals:
    // Every change of the clipboard this object makes, writes and clears alike, with its change count, so
    // the program's capture can skip them.
    void wrote(quint64 changeCount);

private:
    quint64 put(const PasteboardItem& item, bool clearAfterExpiry);
    static Task<void> clearLater(QPointer<ClipCopier> self, quint64 changeCount,
                                 std::chrono::milliseconds after);

    Pasteboard& m_pasteboard;
    Sleep m_sleep;
    Expiry m_expiry;
    // Change counts of concealed copies still waiting for their clear.
    QList<quint64> m_concealedWrites;
    TaskScope m_tasks;
};

} // namespace quorvel
