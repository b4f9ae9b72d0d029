#include "store/CheckpointWriter.h"

#include "platform/PrivateFiles.h"

namespace quorvel {

void CheckpointWriter::write(qint64 version, const QString& file, const QByteArray& bytes)
{
    std::lock_guard guard(m_lock);
    if (m_latestVersion >= version) {
        return;
    }
    writeFileAtomically(file, bytes);
    m_latestVersion = version;
}

qint64 CheckpointWriter::latestVersion() const
{
    std::lock_guard guard(m_lock);
    return m_latestVersion;
}

} // namespace quorvel
