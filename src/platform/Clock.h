#pragma once

#include <QDateTime>
#include <chrono>
#include <memory>

namespace quorvel {

// The time, for code that stamps records or measures intervals; tests move a ManualClock instead of
// sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // The wall-clock time (UTC).
    virtual QDateTime now() const = 0;
    // A monotonic time point for intervals and expiries.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

// The system's clocks.
std::shared_ptr<Clock> systemClock();

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_steady; }
    void advance(std::chrono::milliseconds step)
    {
        m_now = m_now.addMSecs(step.count());
        m_steady += step;
    }

private:
    QDateTime m_now;
    std::chrono::steady_clock::time_point m_steady{};
};

} // namespace quorvel
