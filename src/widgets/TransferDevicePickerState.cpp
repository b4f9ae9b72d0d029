/*
 * Loads the device list once in a coroutine and reports the result through changed, then relays
 * the chosen device to the callback and emits finished. A failed load leaves the list empty and
 * puts an error sentence in the message.
 */
#include "widgets/TransferDevicePickerState.h"

#include "runtime/Outcome.h"
#include "runtime/RuntimeLog.h"
#include "widgets/WindowsLog.h"

#include <QDateTime>
#include <QLocale>

namespace quorvel {

TransferDevicePickerState::TransferDevicePickerState(Load load, Choose choose, QObject* parent)
    : QObject(parent), m_load(std::move(load)), m_choose(std::move(choose))
{
}

TransferDevicePickerState::~TransferDevicePickerState() = default;

void TransferDevicePickerState::start()
{
    if (m_started || !m_load) {
        return;
    }
    // Set before the load ends and not reset, so neither a repeated call nor a failure starts a
    // second load.
    m_started = true;
    m_tasks.spawn(loadDevices(QPointer<TransferDevicePickerState>(this), m_load));
}

Task<void> TransferDevicePickerState::loadDevices(QPointer<TransferDevicePickerState> self, Load load)
{
    auto outcome = co_await detail::settle(load());
    // The object may be gone after the wait, so its members are touched only past this check.
    if (!self) {
        co_return;
    }
    if (outcome.error()) {
        self->m_message = loggedErrorSentence(windowsLog, "Listing the devices to send to", outcome.error());
    } else {
        self->m_devices = outcome.take();
        // Set even when devices arrived, since the message is shown only for an empty list.
        self->m_message = emptyMessage;
    }
    emit self->changed();
}

void TransferDevicePickerState::choose(const TransferDevice& device)
{
    if (m_choose) {
        m_choose(device);
    }
    // Comes after the callback, and is emitted even without one.
    emit finished();
}

QString TransferDevicePickerState::caption(const TransferDevice& device)
{
    const QDateTime seen = QDateTime::fromMSecsSinceEpoch(qint64(device.seen)).toLocalTime();
    return device.platform + QStringLiteral(" · Last checked in ") +
           QLocale().toString(seen, QLocale::ShortFormat);
}

} // namespace quorvel
