/*
 * Drives one writer over a file in a temporary folder and reads the file back after writes,
 * showing that a version lands only above the last one written successfully.
 */
#include "store/CheckpointWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

// An unopenable file reads as empty, so a missing checkpoint fails the comparisons with non-empty
// text below.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CheckpointWriter, AnOlderCheckpointNeverOverwritesANewerOne)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
    CheckpointWriter writer;
    writer.write(2, file, "second");
    writer.write(1, file, "first, finished late");
    EXPECT_EQ(readAll(file), QByteArray("second"));
    // An equal version is skipped too: 2 is not above 2.
    writer.write(2, file, "second again");
    EXPECT_EQ(readAll(file), QByteArray("second"));
    writer.write(3, file, "third");
    EXPECT_EQ(readAll(file), QByteArray("third"));
    EXPECT_EQ(writer.latestVersion(), 3);
}

TEST(CheckpointWriter, AFailedWriteRecordsNothing)
{
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("vault.enc"));
    CheckpointWriter writer;
    writer.write(1, file, "first");
    // The file must go first, since mkdir fails while its name is taken.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkdir(file)); // the replacement cannot land on a folder
    EXPECT_ANY_THROW(writer.write(3, file, "third"));
    // Had the failed 3 been recorded, version 2 below would be skipped as older.
    EXPECT_EQ(writer.latestVersion(), 1);
    ASSERT_TRUE(QDir().rmdir(file));
    writer.write(2, file, "second"); // an older one that arrives later may still be written
    EXPECT_EQ(readAll(file), QByteArray("second"));
}

} // namespace
} // namespace quorvel
