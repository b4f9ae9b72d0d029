#pragma once

#include <QString>
#include <QStringList>

// The words the store gives as its one-line status of storage and sync (`Library::status`). The panel shows
// them whole in a narrow block: each must fit it, also at a desktop font a little larger than the usual.
namespace quorvel::StatusWords {

inline const QString local = QStringLiteral("Local clipboard");
inline const QString storageUnavailable = QStringLiteral("Storage unavailable");
inline const QString connected = QStringLiteral("Connected · downloading history");
inline const QString synced = QStringLiteral("Synced · encrypted");
inline const QString queued = QStringLiteral("Changes queued");
inline const QString notSent = QStringLiteral("Changes queued · not sent");
inline const QString offline = QStringLiteral("Offline · changes saved");
// While the names of the data folder's files may not survive a power loss yet.
inline const QString unflushed = QStringLiteral("Saved · not yet safe from power loss");

inline QStringList all()
{
    return {local, storageUnavailable, connected, synced, queued, notSent, offline, unflushed};
}

} // namespace quorvel::StatusWords
