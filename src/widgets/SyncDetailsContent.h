#pragma once

#include "records/Clip.h"
#include "runtime/TaskScope.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class StoreParts;

// The state of relay sync and the devices that have checked in to the library, read afresh from the library
// and the sync engine whenever they announce a change; its one action asks the store for a sync pass.
class SyncDetailsContent : public QWidget {
    Q_OBJECT

public:
    // The texts of the rows, as the store stands.
    static QString statusText(const StoreParts& store);
    static QString queueText(const StoreParts& store);
    static std::optional<QString> lastSyncText(const StoreParts& store);
    static QString syncButtonTitle(const StoreParts& store);
    static bool syncButtonEnabled(const StoreParts& store);
    static QString deviceTitle(const Clip& device, const QString& thisDeviceID);
    static QString deviceDetail(const Clip& device);

    explicit SyncDetailsContent(StoreParts& store, QWidget* parent = nullptr);

    QPushButton* syncButton() const { return m_syncButton; }

private:
    void redraw();

    StoreParts& m_store;
    QLabel* m_status;
    QLabel* m_queue;
    QLabel* m_lastSync;
    QLabel* m_lastError;
    QPushButton* m_syncButton;
    QVBoxLayout* m_devices;
    TaskScope m_tasks; // last: its tasks go before what they use
};

} // namespace quorvel
