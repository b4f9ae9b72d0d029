#include "platform/MemorySecretStore.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const QString account = QStringLiteral("deviceID");

std::optional<QString> readNow(SecretStore& store, const QString& name)
{
    return runUntilDone(store.read(name));
}

void writeNow(SecretStore& store, const QString& name, const QString& value)
{
    runUntilDone(store.write(name, value));
}

// The code of the SecretStoreError that `task` ends with, or nullopt when it ends without one.
template <typename T> std::optional<int> failureCode(Task<T> task)
{
    try {
        runUntilDone(std::move(task));
    } catch (const SecretStoreError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace

TEST(MemorySecretStore, KeepsAbsentEmptyAndReplacedValuesApart)
{
    MemorySecretStore store;
    EXPECT_EQ(readNow(store, QStringLiteral("diskKey")), std::nullopt);
    writeNow(store, QStringLiteral("pairing"), QString());
    EXPECT_EQ(readNow(store, QStringLiteral("pairing")), QString());
    writeNow(store, QStringLiteral("diskKey"), QStringLiteral("one"));
    writeNow(store, QStringLiteral("diskKey"), QStringLiteral("two"));
    EXPECT_EQ(readNow(store, QStringLiteral("diskKey")), QStringLiteral("two"));
}

TEST(MemorySecretStore, FailsReadsAndWritesSeparatelyWithTheGivenCode)
{
    MemorySecretStore store;
    writeNow(store, account, QStringLiteral("kept"));

    store.setWriteFailure(5);
    EXPECT_EQ(failureCode(store.write(account, QStringLiteral("lost"))), 5);
    EXPECT_EQ(readNow(store, account), QStringLiteral("kept"));

    store.setReadFailure(-25308);
    try {
        runUntilDone(store.read(account));
        FAIL() << "the read should fail";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.code(), -25308);
        EXPECT_FALSE(error.sentence().contains(QStringLiteral("kept")));
    }

    store.setReadFailure(std::nullopt);
    store.setWriteFailure(std::nullopt);
    writeNow(store, account, QStringLiteral("new"));
    EXPECT_EQ(readNow(store, account), QStringLiteral("new"));
}

// A store that does not answer within its time limit is "unknown": the call fails with noAnswer, never
// reads as absent and never counts as written.
TEST(MemorySecretStore, CallsPastTheTimeLimitFailAsNoAnswer)
{
    struct Case {
        const char* name;
        MemorySecretStore::Calls held;
        bool write;
    };
    const Case cases[] = {
        {"read of an absent item", MemorySecretStore::Calls::reads, false},
        {"write", MemorySecretStore::Calls::writes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySecretStore store(std::chrono::milliseconds(0));
        store.hold(c.held);
        const std::optional<int> code = c.write ? failureCode(store.write(account, QStringLiteral("v")))
                                                : failureCode(store.read(account));
        EXPECT_EQ(code, SecretStoreError::noAnswer);
        EXPECT_EQ(store.stored(account), std::nullopt);
    }
}

// A held write is applied when released, even when its caller stopped waiting, as a real service that
// received the request applies it.
TEST(MemorySecretStore, AWriteThatRanOutOfTimeIsStillAppliedWhenReleased)
{
    MemorySecretStore store(std::chrono::milliseconds(0));
    store.hold(MemorySecretStore::Calls::writes);
    EXPECT_EQ(failureCode(store.write(account, QStringLiteral("late"))), SecretStoreError::noAnswer);
    EXPECT_EQ(store.stored(account), std::nullopt);
    store.release();
    EXPECT_EQ(store.stored(account), QStringLiteral("late"));
}

TEST(MemorySecretStore, HeldCallsWaitUntilReleasedAndThenAnswerInOrder)
{
    MemorySecretStore store;
    store.store(account, QStringLiteral("first"));
    store.hold();
    const auto before = startTask(store.read(account));
    const auto write = startTask(store.write(account, QStringLiteral("second")));
    const auto after = startTask(store.read(account));
    const QStringList calls{QStringLiteral("read deviceID"), QStringLiteral("write deviceID"),
                            QStringLiteral("read deviceID")};
    spinUntil([&] { return store.heldCalls() == calls; });
    EXPECT_FALSE(before->isSet() || write->isSet() || after->isSet());

    store.release();
    spinUntil([&] { return before->isSet() && write->isSet() && after->isSet(); });
    EXPECT_EQ(before->take(), QStringLiteral("first"));
    write->take();
    EXPECT_EQ(after->take(), QStringLiteral("second"));
}

// Writing the value the store is known to hold sends nothing; anything that leaves the value unknown (a
// failed write, a write that may have been applied, a read overtaken by a write) makes the next write go
// through.
TEST(SecretStore, WritesOnlyValuesThatAreNotKnownToBeStored)
{
    MemorySecretStore store;
    store.store(account, QStringLiteral("same"));
    EXPECT_EQ(readNow(store, account), QStringLiteral("same"));
    writeNow(store, account, QStringLiteral("same"));
    EXPECT_EQ(store.writesApplied(account), 0); // the value read is the value held

    writeNow(store, account, QStringLiteral("other"));
    writeNow(store, account, QStringLiteral("other"));
    EXPECT_EQ(store.writesApplied(account), 1); // the value written is the value held

    store.setWriteFailure(4);
    EXPECT_EQ(failureCode(store.write(account, QStringLiteral("third"))), 4);
    store.setWriteFailure(std::nullopt);
    store.store(account, QStringLiteral("changed elsewhere"));
    writeNow(store, account, QStringLiteral("other"));
    EXPECT_EQ(store.stored(account), QStringLiteral("other")); // the failure made the value unknown

    store.setWriteFailureAfterStoring(SecretStoreError::noAnswer);
    EXPECT_EQ(failureCode(store.write(account, QStringLiteral("maybe"))), SecretStoreError::noAnswer);
    store.setWriteFailureAfterStoring(std::nullopt);
    writeNow(store, account, QStringLiteral("other"));
    EXPECT_EQ(store.stored(account), QStringLiteral("other")); // the unanswered write may have landed

    // A read that answers after a write began reports what it saw, but is not taken as the value held.
    store.hold();
    const auto read = startTask(store.read(account));
    store.setWriteFailureAfterStoring(7);
    const auto write = startTask(store.write(account, QStringLiteral("newer")));
    spinUntil([&] { return store.heldCalls().size() == 2; });
    store.release();
    spinUntil([&] { return read->isSet() && write->isSet(); });
    EXPECT_EQ(read->take(), QStringLiteral("other"));
    EXPECT_NE(write->error(), nullptr);
    store.setWriteFailureAfterStoring(std::nullopt);
    writeNow(store, account, QStringLiteral("other"));
    EXPECT_EQ(store.stored(account), QStringLiteral("other"));
}
