#include "fakes/FakeRelay.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(FakeRelay, Starts)
{
    FakeRelay relay;
    relay.start();
    EXPECT_GT(relay.port(), 0);
}
