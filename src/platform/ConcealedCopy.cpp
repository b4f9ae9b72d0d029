/*
 * Writes a concealed item, then spawns a task that waits and clears the pasteboard only if its
 * change count still equals the one the write returned.
 */
#include "platform/ConcealedCopy.h"

#include "platform/Pasteboard.h"
#include "runtime/Sleep.h"

#include <QPointer>

namespace quorvel {

namespace {

// Takes its parameters by value because the coroutine outlives the call that starts it; the
// guarded pointer becomes null if the pasteboard is destroyed during the wait.
Task<void> clearLater(QPointer<Pasteboard> pasteboard, quint64 written, std::chrono::milliseconds expiry,
                      ConcealedCopySleep sleep)
{
    if (sleep) {
        co_await sleep(expiry);
    } else {
        co_await sleepFor(expiry);
    }
    // Something copied since then stays.
    if (pasteboard && pasteboard->changeCount() == written) {
        pasteboard->clear();
    }
}

} // namespace

TaskHandle copyConcealed(Pasteboard& pasteboard, const QString& text, std::chrono::milliseconds expiry,
                         ConcealedCopySleep sleep)
{
    PasteboardItem item;
    item.text = text;
    item.concealed = true;
    const quint64 written = pasteboard.write(item);
    return spawn(clearLater(QPointer<Pasteboard>(&pasteboard), written, expiry, std::move(sleep)));
}

} // namespace quorvel
