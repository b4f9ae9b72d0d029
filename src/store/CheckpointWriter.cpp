/*
 * Puts file checkpoints and other writes under one lock and one version count.
 */
#include "store/CheckpointWriter.h"

#include "platform/PrivateFiles.h"

namespace quorvel {

void CheckpointWriter::write(qint64 version, const QString& file, const QByteArray& bytes)
{
    writeIfNewer(version, [&] { writeFileAtomically(file, bytes); });
}

void CheckpointWriter::writeIfNewer(qint64 version, const std::function<void()>& write)
{
    std::lock_guard guard(m_lock);
    // The count starts at 0, so version 0 is never written.
    if (m_latestVersion >= version) {
        return;
    }
    // `write` must not call back into this object: the mutex is not recursive.
    write();
    m_latestVersion = version;
}

qint64 CheckpointWriter::latestVersion() const
{
    std::lock_guard guard(m_lock);
    return m_latestVersion;
}

} // namespace quorvel
