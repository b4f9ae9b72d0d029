#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <linux/magic.h>
#include <sys/statfs.h>

namespace quorvel::test {

// The template of a temporary folder (for QTemporaryDir) for a test that writes, damages and removes
// thousands of small files: in memory (/dev/shm) where the system keeps a memory file system there, else in
// the usual temporary folder. The files are real either way; in memory, no creation or removal waits for a
// disk that a busy machine shares with other builds.
inline QString memoryFolderTemplate(const QString& name)
{
    const QString memory = QStringLiteral("/dev/shm");
    struct statfs status {};
    const bool inMemory = ::statfs(QFile::encodeName(memory).constData(), &status) == 0 &&
                          status.f_type == TMPFS_MAGIC && QFileInfo(memory).isWritable();
    return QDir(inMemory ? memory : QDir::tempPath()).filePath(name + QStringLiteral("-XXXXXX"));
}

} // namespace quorvel::test
