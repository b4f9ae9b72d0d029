#include "platform/linux/SystemServices.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Start-up hands these to the store and the account: an empty one would be found only when first used.
TEST(SystemServicesTest, EveryServiceIsThereAndAProcessWithoutWindowsIsNeverActive)
{
    const Services services = makeSystemServices();
    EXPECT_TRUE(services.secretStore);
    ASSERT_TRUE(services.preferences);
    EXPECT_FALSE(services.preferences->fileName().isEmpty());
    ASSERT_TRUE(services.deviceAuthenticator);
    EXPECT_TRUE(services.deviceAuthenticator());
    EXPECT_TRUE(services.textRecognizer);
    EXPECT_TRUE(services.powerState);
    ASSERT_TRUE(services.applicationState);
    EXPECT_FALSE(services.applicationState->isActive());
    ASSERT_TRUE(services.clock);
    EXPECT_TRUE(services.clock->now().isValid());
}

} // namespace
} // namespace quorvel
