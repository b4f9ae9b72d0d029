#include "platform/MemorySecretStore.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quorvel;

TEST(MemorySecretStore, KeepsAbsentEmptyAndReplacedValuesApart)
{
    MemorySecretStore store;
    EXPECT_EQ(store.read(QStringLiteral("diskKey")), std::nullopt);
    store.write(QStringLiteral("pairing"), QString());
    EXPECT_EQ(store.read(QStringLiteral("pairing")), QString());
    store.write(QStringLiteral("diskKey"), QStringLiteral("one"));
    store.write(QStringLiteral("diskKey"), QStringLiteral("two"));
    EXPECT_EQ(store.read(QStringLiteral("diskKey")), QStringLiteral("two"));
}

TEST(MemorySecretStore, FailsReadsAndWritesSeparatelyWithTheGivenCode)
{
    MemorySecretStore store;
    store.write(QStringLiteral("deviceID"), QStringLiteral("kept"));

    store.setWriteFailure(5);
    try {
        store.write(QStringLiteral("deviceID"), QStringLiteral("lost"));
        FAIL() << "the write should fail";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.code(), 5);
    }
    EXPECT_EQ(store.read(QStringLiteral("deviceID")), QStringLiteral("kept"));

    store.setReadFailure(-25308);
    try {
        store.read(QStringLiteral("deviceID"));
        FAIL() << "the read should fail";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.code(), -25308);
        EXPECT_FALSE(error.sentence().contains(QStringLiteral("kept")));
    }

    store.setReadFailure(std::nullopt);
    store.setWriteFailure(std::nullopt);
    store.write(QStringLiteral("deviceID"), QStringLiteral("new"));
    EXPECT_EQ(store.read(QStringLiteral("deviceID")), QStringLiteral("new"));
}

TEST(MemorySecretStore, ServesManyThreadsAtOnce)
{
    MemorySecretStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 500; ++i) {
                const QString account = QStringLiteral("a%1-%2").arg(t).arg(i % 10);
                store.write(account, QString::number(i));
                ASSERT_TRUE(store.read(account).has_value());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store.read(QStringLiteral("a3-9")), QStringLiteral("499"));
}
