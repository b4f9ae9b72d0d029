#pragma once

#include "runtime/TaskScope.h"
#include "transfers/TransferRecords.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

namespace quorvel {

// A window-modal sheet that loads the devices a file can go to and lets the user pick one. A failed load is
// shown inside the sheet. Choosing calls `choose` and closes the sheet.
class TransferDevicePicker : public QDialog {
    Q_OBJECT

public:
    using Load = std::function<Task<QList<TransferDevice>>()>;
    using Choose = std::function<void(const TransferDevice&)>;

    TransferDevicePicker(Load load, Choose choose, QWidget* parent = nullptr);

    // The devices once loaded (for tests).
    const QList<TransferDevice>& devices() const { return m_devices; }
    void chooseRow(int row);

signals:
    void loaded();

private:
    static Task<void> loadDevices(QPointer<TransferDevicePicker> self, Load load);

    Choose m_choose;
    QList<TransferDevice> m_devices;
    QLabel* m_status;
    QListWidget* m_list;
    QPushButton* m_send;
    TaskScope m_tasks;
};

} // namespace quorvel
