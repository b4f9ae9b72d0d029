#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>

namespace quorvel {

// Orders the writes of the library file: a checkpoint reaches the file only when its version is newer
// than the last one written, so a background checkpoint that finishes late never overwrites a newer one.
// Shared by the main thread and the background checkpoint tasks.
class CheckpointWriter {
public:
    // Writes `bytes` to `file` atomically (0600) when `version` is newer than the last written one; the
    // comparison, the write and the recording happen together under the lock. A skipped write counts as
    // success; a failed write records nothing and throws.
    void write(qint64 version, const QString& file, const QByteArray& bytes);
    // The same rule for a write of any kind: `write` runs under the lock only when `version` is newer.
    void writeIfNewer(qint64 version, const std::function<void()>& write);

    qint64 latestVersion() const;

private:
    mutable std::mutex m_lock;
    qint64 m_latestVersion = 0;
};

} // namespace quorvel
