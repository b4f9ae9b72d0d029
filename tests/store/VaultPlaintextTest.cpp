// A Vault item's plaintext never reaches the disk, the relay or the log in the clear: after items move into
// the Vault and sync to a second device, the data folders, the temporary and runtime folders, everything the
// relay received and everything the program logged (a refused edit and a failed sync among it) hold no form
// of it, and the log holds none of the keys and credentials either.

#include "VaultTestSupport.h"
#include "support/ProgramLog.h"

#include <QDirIterator>
#include <QUuid>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The forms in which a text could appear in the clear: UTF-8, UTF-16 and base64 at each of the three
// alignments (a base64 run of bytes that hold the text is readable by anyone). A distinctive inner part of
// the text is searched, so a cut at either end does not hide it.
QList<QByteArray> clearForms(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> forms{utf8, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)};
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray encoded = (QByteArray(shift, ' ') + utf8).toBase64();
        // Characters 4..end-4 depend only on the text's own bytes, whatever comes before or after.
        forms.append(encoded.mid(4 + 4 * ((shift + 2) / 3), encoded.size() - 16));
    }
    return forms;
}

// Where a form of `text` occurs among `blobs` (name → bytes); empty when nowhere.
QStringList occurrences(const QList<QPair<QString, QByteArray>>& blobs, const QString& text)
{
    QStringList found;
    const QList<QByteArray> forms = clearForms(text);
    for (const auto& [name, bytes] : blobs) {
        for (const QByteArray& form : forms) {
            if (bytes.contains(form)) {
                found.append(name);
                break;
            }
        }
    }
    return found;
}

void addFilesUnder(const QString& root, QList<QPair<QString, QByteArray>>& blobs)
{
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            blobs.append({path, file.readAll()});
        }
    }
}

TEST(VaultPlaintext, NeitherTheDiskNorTheRelayHoldsAVaultItemInTheClear)
{
    // This process's temporary, runtime, cache, configuration and data folders, so that whatever the stores
    // put there is scanned.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    for (const auto& [variable, name] :
         {std::pair{"TMPDIR", "tmp"}, std::pair{"XDG_RUNTIME_DIR", "runtime"},
          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_DATA_HOME", "data"}}) {
        const QString folder = scratch.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv(variable, QFile::encodeName(folder));
    }

    FakeRelay relay;
    relay.setLongPollLimit(50ms);
    relay.start();
    VaultStore vault(true, fakeRelayTransport(relay));
    relay.createRoom(vault.pairing.token);
    vault.store->setPaused(false);
    Device other(vault.pairing, fakeRelayTransport(relay));
    const auto syncVault = [&] {
        waitUntilIdle(*vault.store);
        const bool synced = runUntilDone(vault.store->sync(false));
        waitUntilIdle(*vault.store);
        return synced;
    };

    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QStringList secrets{QStringLiteral("vault text %1 (kept in the clear nowhere)").arg(unique),
                              QStringLiteral("vault title %1 — ünïcödé").arg(unique),
                              QStringLiteral("refused title %1, ").arg(unique).repeated(4)};
    // Captured into the history first and synced, then moved into the Vault and synced again.
    Clip item = textItem(secrets.at(0));
    item.title() = secrets.at(1);
    ASSERT_TRUE(runUntilDone(vault.store->update(item)));
    ASSERT_TRUE(syncVault());
    // A refused edit: its reason is shown and logged, what was typed is not.
    ASSERT_FALSE(runUntilDone(vault.store->edits().rename(item, secrets.at(2))));
    ASSERT_TRUE(vault.store->error().has_value());
    const QString refusal = *vault.store->error();
    ASSERT_TRUE(vault.unlock());
    ASSERT_TRUE(runUntilDone(vault.store->edits().moveToVault(item)));
    ASSERT_TRUE(syncVault());
    ASSERT_TRUE(other.sync());
    ASSERT_EQ(vault.store->vaultClips().size(), 1);
    EXPECT_EQ(vault.store->vaultClips().first().text, secrets.at(0));
    EXPECT_TRUE(vault.library().pending.isEmpty());
    // A sync that fails while the Vault is open.
    relay.failNext(QStringLiteral("/v1/events"), FakeFault::status(500), 100);
    EXPECT_FALSE(runUntilDone(vault.store->sync(false)));
    ASSERT_TRUE(vault.store->lastSyncError().has_value());
    const QString syncFailure = *vault.store->lastSyncError();
    relay.clearFaults();
    vault.store->lockVault();
    waitUntilIdle(*vault.store);

    QList<QPair<QString, QByteArray>> blobs;
    for (const QString& folder : {vault.folder.path(), other.folder.path(), scratch.path()}) {
        addFilesUnder(folder, blobs);
    }
    const std::optional<FakeRelayRoom> room = relay.room(vault.pairing.token);
    ASSERT_TRUE(room.has_value());
    for (const FakeRelayRecord& version : room->log) {
        blobs.append({QStringLiteral("relay record %1 seq %2").arg(version.id).arg(version.seq),
                      version.blob.toUtf8()});
    }
    for (const FakeRequest& request : relay.requests()) {
        blobs.append(
            {QStringLiteral("relay request %1").arg(request.target), request.target.toUtf8() + request.body});
    }
    ASSERT_GE(blobs.size(), 4); // both library files and the relay's records at least
    // The log the scan reads holds both failures shown to the user.
    const QString log = test::ProgramLog::text();
    ASSERT_TRUE(log.contains(refusal)) << log.toStdString();
    ASSERT_TRUE(log.contains(syncFailure)) << log.toStdString();
    blobs.append({QStringLiteral("the program's log"), log.toUtf8()});

    // The scan itself finds a clear text where there is one.
    QList<QPair<QString, QByteArray>> probe{
        {QStringLiteral("probe"), "x" + QByteArray("zz" + secrets.at(1).toUtf8()).toBase64()}};
    ASSERT_EQ(occurrences(probe, secrets.at(1)), QStringList{QStringLiteral("probe")});

    for (const QString& secret : secrets) {
        EXPECT_EQ(occurrences(blobs, secret), QStringList()) << secret.toStdString();
    }
    const QList<QPair<QString, QByteArray>> logOnly{blobs.last()};
    for (const QString& credential :
         {vault.pairing.token, vault.pairing.key, vault.pairing.code(), vault.diskKey}) {
        EXPECT_EQ(occurrences(logOnly, credential), QStringList()) << "a key or credential is in the log";
    }
}

} // namespace
} // namespace quorvel
