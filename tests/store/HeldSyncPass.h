#pragma once

// A paired store with one change queued, for tests of a sync pass that a window starts and stops waiting
// for: the library's write lock holds the pass before it records the sync, until the test releases it.

#include "StorePartsTestSupport.h"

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
        EXPECT_EQ(parts().library().pendingCount(), 1);
        EXPECT_FALSE(parts().library().snapshot().lastSynced.has_value());
        m_lock = startTask(ClipboardStoreTestAccess::lockWrites(parts()));
        spinUntil([this] { return m_lock->isSet(); });
    }
    ~HeldSyncPass()
    {
        m_lock.reset();
        waitUntilIdle(parts());
        device.reset();
        relay.stop();
    }

    StoreParts& parts() { return device->store.parts(); }

    // Waits until a pass has started; it cannot end while the lock is held.
    void waitForThePass()
    {
        spinUntil([this] { return parts().sync().busy(); });
    }

    // Lets the pass go on and waits until no pass runs any more.
    void release()
    {
        m_lock.reset();
        waitUntilIdle(parts());
    }

    // The pass ran to its end: the queued change went out and the sync was recorded.
    bool passFinished()
    {
        return parts().library().pendingCount() == 0 && parts().library().snapshot().lastSynced.has_value();
    }

    FakeRelay relay;
    Pairing pairing = makePairing();
    std::unique_ptr<Device> device;
    Clip queued = textItem(QStringLiteral("queued before the pass"));

private:
    std::shared_ptr<detail::Outcome<AsyncMutex::Guard>> m_lock;
};

} // namespace quorvel
