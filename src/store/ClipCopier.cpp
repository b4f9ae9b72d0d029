/*
 * Sends each copy through put(), which writes it, announces its change count and, if asked, starts
 * a task that clears it later. The change count identifies a copy: a clear goes ahead only while
 * the clipboard still reports that number.
 */
#include "store/ClipCopier.h"

#include "platform/Base64.h"
#include "records/AppPreferences.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"

#include <QPointer>

namespace quorvel {

ClipCopier::ClipCopier(Pasteboard& pasteboard, std::shared_ptr<const Preferences> preferences, Sleep sleep,
                       QObject* parent)
    : ClipCopier(pasteboard, std::move(sleep), expiryOf(std::move(preferences)), parent)
{
}

// Empty functions are replaced here, so m_sleep and m_expiry can be called without a check.
ClipCopier::ClipCopier(Pasteboard& pasteboard, Sleep sleep, Expiry expiry, QObject* parent)
    : QObject(parent), m_pasteboard(pasteboard), m_sleep(sleep ? std::move(sleep) : Sleep(sleepFor)),
      m_expiry(expiry ? std::move(expiry) : expiryOf(nullptr))
{
}

ClipCopier::Expiry ClipCopier::expiryOf(std::shared_ptr<const Preferences> preferences)
{
    return [preferences = std::move(preferences)] {
        // Seconds become milliseconds: 60 gives 60000.
        return std::chrono::milliseconds(qint64(AppPreferences::vaultExpiry(preferences.get()) * 1000));
    };
}

ClipCopier::~ClipCopier() = default;

PasteboardItem ClipCopier::itemFor(const Clip& readable)
{
    PasteboardItem item;
    const std::optional<QByteArray> png =
        readable.image() ? decodeBase64Strict(*readable.image()) : std::nullopt;
    // An image that decodes to no bytes also falls back to the text.
    if (png && !png->isEmpty()) {
        item.png = *png;
    } else {
        item.text = readable.text;
    }
    item.concealed = readable.isVault();
    return item;
}

quint64 ClipCopier::write(const PasteboardItem& item)
{
    return put(item, item.concealed);
}

quint64 ClipCopier::writeSecret(const QString& text)
{
    return put(PasteboardItem{.text = text, .concealed = true}, true);
}

quint64 ClipCopier::writeKeyedLink(const QString& link)
{
    // Not being listed in m_concealedWrites, the link also survives clearConcealedCopies().
    return put(PasteboardItem{.text = link, .concealed = true}, false);
}

quint64 ClipCopier::put(const PasteboardItem& item, bool clearAfterExpiry)
{
    const quint64 changeCount = m_pasteboard.write(item);
    emit wrote(changeCount);
    if (clearAfterExpiry) {
        m_concealedWrites.append(changeCount);
        // The expiry is read now, so changing the preference later does not affect this copy. If
        // this copy has count 7 and a later one 8, the task for 7 finds 8 and leaves it alone.
        m_tasks.spawn(clearLater(QPointer<ClipCopier>(this), changeCount, m_expiry()));
    }
    return changeCount;
}

Task<void> ClipCopier::clearLater(QPointer<ClipCopier> self, quint64 changeCount,
                                  std::chrono::milliseconds after)
{
    if (!self) {
        co_return;
    }
    try {
        co_await self->m_sleep(after);
    } catch (const CancellationError&) {
        // A cancelled wait counts as a finished one; what is still ours is cleared below.
    }
    // The object may have gone during the wait, so it is checked again before use.
    if (!self) {
        co_return;
    }
    self->m_concealedWrites.removeAll(changeCount);
    // Something copied since then stays.
    if (self->m_pasteboard.changeCount() == changeCount) {
        emit self->wrote(self->m_pasteboard.clear());
    }
}

void ClipCopier::clearConcealedCopies()
{
    if (m_concealedWrites.contains(m_pasteboard.changeCount())) {
        emit wrote(m_pasteboard.clear());
    }
    // The waiting tasks are not cancelled; each still compares its own count when its wait ends.
    m_concealedWrites.clear();
}

} // namespace quorvel
