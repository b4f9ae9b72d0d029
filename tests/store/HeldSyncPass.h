#pragma once

// A paired store with one change queued, for tests of a sync pass that a window starts and stops waiting
// for: the library's write lock holds the pass before it records the sync, until the test releases it.

#include "StoreTestSupport.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

namespace quorvel {

class HeldSyncPass {
public:
    HeldSyncPass()
    {
        QStandardPaths::setTestModeEnabled(true);
        relay.start();
        relay.createRoom(pairing.token);
        device = std::make_unique<Device>(pairing, fakeRelayTransport(relay));
        EXPECT_TRUE(device->quietUpdate(queued));
        EXPECT_EQ(store().pendingCount(), 1);
        EXPECT_FALSE(store().lastSynced().has_value());
        m_lock = startTask(ClipboardStoreTestAccess::lockWrites(store()));
        spinUntil([this] { return m_lock->isSet(); });
    }
    ~HeldSyncPass()
    {
        m_lock.reset();
        waitUntilIdle(store());
        device.reset();
        relay.stop();
    }

    ClipboardStore& store() { return *device->store; }

    // Waits until a pass has started; it cannot end while the lock is held.
    void waitForThePass()
    {
        spinUntil([this] { return store().busy(); });
    }

    // Lets the pass go on and waits until no pass runs any more.
    void release()
    {
        m_lock.reset();
        waitUntilIdle(store());
    }

    // The pass ran to its end: the queued change went out and the sync was recorded.
    bool passFinished() { return store().pendingCount() == 0 && store().lastSynced().has_value(); }

    FakeRelay relay;
    Pairing pairing = makePairing();
    std::unique_ptr<Device> device;
    Clip queued = textItem(QStringLiteral("queued before the pass"));

private:
    std::shared_ptr<detail::Outcome<AsyncMutex::Guard>> m_lock;
};

} // namespace quorvel
