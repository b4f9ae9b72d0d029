/*
 * Shows the state of sync as a column of labels, a button that starts one sync, and two lines for
 * each known device. The static functions turn the store's state into texts and the button's
 * state, and `redraw` puts them into the widgets. Signals of the library and the sync engine lead
 * to that one `redraw`, which reads everything afresh, so no copy of the state is kept here.
 */
#include "widgets/SyncDetailsContent.h"

#include "records/CountedText.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/StoreTasks.h"
#include "store/SyncEngine.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Takes seconds since 1970, unlike `DeviceChoice::seen`, which is in milliseconds. The fraction
// survives down to the millisecond: 1.5 becomes 1500. The result is in the local time zone and the
// user's locale.
QString shortDateTime(double seconds)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0)).toLocalTime();
    return QLocale().toString(time, QLocale::ShortFormat);
}

QLabel* plainLabel(QWidget* parent, bool caption)
{
    auto* label = new QLabel(parent);
    // Device names and error texts are shown as the characters they hold, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (caption) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

} // namespace

QString SyncDetailsContent::statusText(const StoreParts& store)
{
    // A pause takes precedence over whatever status the library reports.
    return store.library().paused() ? QStringLiteral("Sync paused") : store.library().status();
}

QString SyncDetailsContent::queueText(const StoreParts& store)
{
    return countedText(store.library().pendingCount(), QStringLiteral("%1 change queued"),
                       QStringLiteral("%1 changes queued"));
}

// Empty until there has been a sync to report; `redraw` then hides the line.
std::optional<QString> SyncDetailsContent::lastSyncText(const StoreParts& store)
{
    const std::optional<double>& lastSynced = store.library().snapshot().lastSynced;
    if (!lastSynced) {
        return std::nullopt;
    }
    return QStringLiteral("Last successful sync: ") + shortDateTime(*lastSynced);
}

QString SyncDetailsContent::syncButtonTitle(const StoreParts& store)
{
    return store.sync().busy() ? QStringLiteral("Syncing…") : QStringLiteral("Retry sync");
}

bool SyncDetailsContent::syncButtonEnabled(const StoreParts& store)
{
    // All three must hold: no sync running, not paused, and a pairing present. While a sync runs
    // the button is disabled and its title reads "Syncing…".
    return !store.sync().busy() && !store.library().paused() && store.library().pairing().has_value();
}

QString SyncDetailsContent::deviceTitle(const Clip& device, const QString& thisDeviceID)
{
    // Devices come as `Clip` records: `text` serves as the name here, and `deviceDetail` takes the
    // check-in time from `modified`, in seconds.
    return device.text + (device.id == thisDeviceID ? QStringLiteral(" (this device)") : QString());
}

QString SyncDetailsContent::deviceDetail(const Clip& device)
{
    return device.source + QStringLiteral(" · Checked in ") + shortDateTime(device.modified);
}

// Keeps a reference to `store`, which must outlive this widget.
SyncDetailsContent::SyncDetailsContent(StoreParts& store, QWidget* parent)
    : QWidget(parent), m_store(store), m_status(plainLabel(this, false)), m_queue(plainLabel(this, true)),
      m_lastSync(plainLabel(this, true)), m_lastError(plainLabel(this, true)),
      m_syncButton(new QPushButton(this)), m_devices(new QVBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_queue);
    layout->addWidget(m_lastSync);
    m_lastError->setStyleSheet(QStringLiteral("color: #d9822b;"));
    layout->addWidget(m_lastError);
    layout->addWidget(m_syncButton, 0, Qt::AlignLeft);
    QLabel* explanation = plainLabel(this, true);
    explanation->setText(QStringLiteral(
        "Synced means saved to your encrypted vault. Other devices receive it when they next sync."));
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);
    // Added empty to hold the place: `redraw` fills it later, and the devices still appear between
    // the explanation and the note.
    layout->addLayout(m_devices);
    QLabel* note = plainLabel(this, true);
    note->setText(
        QStringLiteral("Device check-ins update during normal sync, at most every 15 minutes. They do "
                       "not indicate that a phone is currently online."));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    layout->addStretch();

    connect(m_syncButton, &QPushButton::clicked, this,
            [this] { m_tasks.spawn(store_tasks::syncOnce(QPointer<StoreParts>(&m_store))); });
    // The entries of one braced list must share a single pointer type, so a signal with different
    // parameters cannot simply be added here.
    for (auto signal : {&Library::pausedChanged, &Library::statusChanged, &Library::pendingCountChanged,
                        &Library::lastSyncedChanged, &Library::lastSyncErrorChanged}) {
        connect(&store.library(), signal, this, &SyncDetailsContent::redraw);
    }
    connect(&store.sync(), &SyncEngine::busyChanged, this, &SyncDetailsContent::redraw);
    for (auto signal : {&Library::pairingChanged, &Library::devicesChanged}) {
        connect(&store.library(), signal, this, &SyncDetailsContent::redraw);
    }
    // Fills the labels and the button for the first time, since none of the signals need fire
    // after construction.
    redraw();
}

void SyncDetailsContent::redraw()
{
    m_status->setText(statusText(m_store));
    m_queue->setText(queueText(m_store));
    const auto lastSync = lastSyncText(m_store);
    // A hidden label takes no room in the layout, so no gap is left where there is no text.
    m_lastSync->setVisible(lastSync.has_value());
    m_lastSync->setText(lastSync.value_or(QString()));
    const Library& library = m_store.library();
    m_lastError->setVisible(library.lastSyncError().has_value());
    m_lastError->setText(library.lastSyncError().value_or(QString()));
    m_syncButton->setText(syncButtonTitle(m_store));
    m_syncButton->setEnabled(syncButtonEnabled(m_store));

    // The device rows are rebuilt from scratch. `takeAt` hands over the layout item, and deleting
    // that does not delete its label, which would stay on screen as a child of this widget. The
    // label goes first because it is reached through the item. On an empty layout `takeAt(0)`
    // returns null and ends the loop.
    while (QLayoutItem* item = m_devices->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Clip& device : library.devices()) {
        QLabel* title = plainLabel(this, false);
        title->setText(deviceTitle(device, library.deviceID()));
        m_devices->addWidget(title);
        QLabel* detail = plainLabel(this, true);
        detail->setText(deviceDetail(device));
        detail->setForegroundRole(QPalette::PlaceholderText);
        m_devices->addWidget(detail);
    }
}

} // namespace quorvel
