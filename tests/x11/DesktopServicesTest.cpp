#include "platform/DesktopServices.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The program's set of services, as its start-up builds them, works on this X session.
TEST(DesktopServicesTest, AllServicesWorkOnX11)
{
    const auto services = makeDesktopServices();
    ASSERT_TRUE(services.pasteboard && services.workspace && services.hotKey && services.paster &&
                services.loginItem && services.sessionMonitor);
    EXPECT_TRUE(services.hotKey->isAvailable());
    EXPECT_TRUE(services.paster->isAvailable());
    EXPECT_FALSE(services.paster->modifiersHeld());

    const auto before = services.pasteboard->changeCount();
    EXPECT_GT(services.pasteboard->write(PasteboardItem{.text = QStringLiteral("x")}), before);
    EXPECT_TRUE(services.pasteboard->ownedByThisProcess());
}

} // namespace
} // namespace quorvel
