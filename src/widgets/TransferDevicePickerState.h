#pragma once

#include "runtime/Task.h"
#include "runtime/TaskScope.h"
#include "transfers/TransferRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace quorvel {

// The state of the "Send to device" sheet: it loads the account's other devices once when shown and hands
// the one the user picks to `choose`. It knows nothing of what is sent.
class TransferDevicePickerState : public QObject {
    Q_OBJECT

public:
    using Load = std::function<Task<QList<TransferDevice>>()>;
    using Choose = std::function<void(const TransferDevice&)>;

    static inline const QString loadingMessage = QStringLiteral("Loading your devices…");
    static inline const QString emptyMessage = QStringLiteral(
        "No other devices yet. Open Files in Quorvel on another signed-in device, then try again.");
    static inline const QString hint = QStringLiteral(
        "Open Quorvel on the receiving device first. Files appear when that device next checks "
        "in; choose Receive to save a copy.");

    TransferDevicePickerState(Load load, Choose choose, QObject* parent = nullptr);
    ~TransferDevicePickerState() override;

    const QList<TransferDevice>& devices() const { return m_devices; }
    // The line shown while no device is listed.
    const QString& message() const { return m_message; }

    // Starts the one load of this sheet.
    void start();
    // Hands the device to `choose` and asks for the sheet to close.
    void choose(const TransferDevice& device);

    // The caption under a device's name: its platform and when it last checked in.
    static QString caption(const TransferDevice& device);

signals:
    void changed();
    void finished();

private:
    static Task<void> loadDevices(QPointer<TransferDevicePickerState> self, Load load);

    Load m_load;
    Choose m_choose;
    QList<TransferDevice> m_devices;
    QString m_message = loadingMessage;
    bool m_started = false;
    TaskScope m_tasks; // last: the load ends with the sheet
};

} // namespace quorvel
