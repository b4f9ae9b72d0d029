/*
 * Reads the system's wall and steady clocks through one stateless object, made on the first
 * systemClock() call and shared by all callers.
 */
#include "platform/Clock.h"

namespace quorvel {

namespace {

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now();
    }
};

} // namespace

std::shared_ptr<Clock> systemClock()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace quorvel
