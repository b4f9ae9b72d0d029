// A library writer for the crash test: it opens the store over a folder and changes the library at random
// for ever (captures, edits, single and bulk removals, with frequent journal folds), reporting on its
// standard output each change it starts ("W id state"), each change the store acknowledged ("A id state")
// and each it refused: "R id state", or "K id state" when the store said that the refused change may still
// show after a restart (the disk failed the taking back of its bytes and the whole write after it). The
// test kills it at random points and checks the library it left. With "failing", about one file call in
// twelve fails (an I/O error or a full disk), and the flush of every second bulk removal, so that changes are
// refused and taken back between the kills.
//
//   quorvel_crash_writer <folder> <disk key> <seed> [failing]

#include "platform/FileOperations.h"
#include "platform/MemorySecretStore.h"
#include "runtime/Detached.h"
#include "store/ClipboardStore.h"
#include "store/Library.h"
#include "store/LibraryEdits.h"
#include "store/LibraryFile.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <unistd.h>

using namespace quorvel;

namespace {

// What the test compares: a removed record is only "removed"; another shows its text and category.
QString stateOf(const Clip& record)
{
    return record.deleted ? QStringLiteral("removed")
                          : record.text + QLatin1Char('|') + record.categoryID().value_or(QString());
}

void report(char kind, const Clip& record)
{
    const QByteArray line =
        QByteArray(1, kind) + ' ' + record.id.toUtf8() + ' ' + stateOf(record).toUtf8() + '\n';
    if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size()) {
        ::_exit(3); // the test has gone
    }
}

// Writes `records` in one change (one record, or a category with its members) to `library` and reports
// them: started, then acknowledged or refused.
bool change(const Library& library, const QList<Clip>& records, const std::function<Task<bool>()>& write)
{
    for (const Clip& record : records) {
        report('W', record);
    }
    if (!runUntilDone(write(), std::chrono::minutes(2))) {
        const char refusal = library.refusedChangeMayReturn() ? 'K' : 'R';
        for (const Clip& record : records) {
            report(refusal, record);
        }
        return false;
    }
    for (const Clip& record : records) {
        report('A', record);
    }
    return true;
}

// Set before a change whose first flush is to fail.
std::atomic<bool> failTheNextFlush = false;

bool listed(const ClipList& records, const QString& id)
{
    return std::any_of(records.begin(), records.end(), [&](const Clip& record) { return record.id == id; });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const DetachedJobsDrain drainJobsBeforeTheApplicationGoes;
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "failing") == 0)) {
        return 2;
    }
    LibraryFile::setFoldThreshold(3000, 0);
    // Opened as the program opens it: the disk key from the secret store, then the library in the folder.
    auto secrets = std::make_shared<MemorySecretStore>();
    secrets->store(QStringLiteral("diskKey"), QString::fromLatin1(argv[2]));
    Services services;
    services.secretStore = secrets;
    services.dataFolder = QString::fromLocal8Bit(argv[1]);
    StoreParts storeParts(std::move(services));
    ClipboardStore store(storeParts);
    const Library& library = storeParts.library();
    runUntilDone(store.start());
    if (!store.storageReady()) {
        return 4;
    }
    std::mt19937 random(std::stoul(argv[3]));
    if (argc == 5) {
        // Planned under the plan's own lock, from whichever thread makes the call.
        FileOperations::planFaults(
            [faults = std::mt19937(random())](const FileOperations::Call& call) mutable {
                const bool flush =
                    call.kind == FileOperations::Kind::Fdatasync || call.kind == FileOperations::Kind::Fsync;
                if (flush && failTheNextFlush.exchange(false)) {
                    return EIO;
                }
                const auto draw = faults() % 24;
                return draw == 0 ? EIO : draw == 1 ? ENOSPC : 0;
            });
    }
    const auto pick = [&](qsizetype count) { return qsizetype(random() % quint32(count)); };
    int bulkRemovals = 0;
    for (int step = 0;; ++step) {
        const ClipList items = store.clips();
        const int kind = int(random() % 10);
        const QString text =
            QStringLiteral("text %1 %2 ").arg(argv[3]).arg(step).repeated(1 + int(random() % 8));
        if (kind < 5 || items.size() < 8) { // a capture
            const Clip record = Clip::make(text, QStringLiteral("Tests"));
            change(library, {record}, [&] { return store.update(record); });
        } else if (kind < 8) { // an edit or a single removal
            Clip record = items[pick(items.size())];
            record.modified = record.modified + 1;
            if (kind == 7) {
                record.deleted = true;
            } else {
                record.text = text;
            }
            change(library, {record}, [&] { return store.update(record); });
        } else { // a bulk removal: a category and its members released in one write
            const auto category = runUntilDone(
                store.edits().createCategory(QUuid::createUuid().toString(), false), std::chrono::minutes(2));
            if (!category) {
                continue; // refused: nothing was written
            }
            report('A', *category);
            QList<Clip> released;
            for (int member = 0; member < 6; ++member) {
                Clip record = store.clips()[pick(store.clips().size())];
                record.categoryID() = category->id;
                record.modified = record.modified + 1;
                if (change(library, {record}, [&] { return store.update(record); })) {
                    record.categoryID().reset();
                    released.removeIf([&](const Clip& earlier) { return earlier.id == record.id; });
                    released.append(record);
                }
            }
            Clip removed = *category;
            removed.deleted = true;
            released.prepend(removed);
            failTheNextFlush = argc == 5 && ++bulkRemovals % 2 == 1;
            change(library, released, [&]() -> Task<bool> {
                co_await store.edits().removeCategory(*category);
                // A removal the store could not write is rolled back: the category is still listed.
                co_return !listed(store.categories(), category->id);
            });
        }
    }
}
