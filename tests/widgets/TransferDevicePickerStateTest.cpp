/*
 * Runs the device picker's state against a load that waits at a gate, so the loading message can
 * be seen before the result arrives. Opening the gate lets the load return devices or fail, and
 * the state then shows the matching message and list. A choice is handed to the callback and ends
 * with the finished signal.
 */
#include "widgets/TransferDevicePickerState.h"

#include "runtime/AppError.h"
#include "store/VaultPartsTestSupport.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The parameters are taken by value, so the coroutine keeps its own copies while it waits at the
// gate. A failure is thrown only after the gate opens.
Task<QList<TransferDevice>> devicesAfter(std::shared_ptr<Gate> gate, QList<TransferDevice> devices,
                                         std::optional<QString> failure)
{
    co_await passGate(gate);
    if (failure) {
        throw AppError::message(*failure);
    }
    co_return devices;
}

TEST(TransferDevicePickerStateTest, LoadsOnceAndShowsWhatItFound)
{
    const TransferDevice laptop{QStringLiteral("d-1"), QStringLiteral("Laptop"), QStringLiteral("Linux"), 0};
    struct Case {
        const char* name;
        QList<TransferDevice> devices;
        std::optional<QString> failure;
        QString message;
    };
    // A found device leaves the message at emptyMessage too, so devices() is what tells the first
    // two cases apart.
    const Case cases[] = {
        {"no other device", {}, std::nullopt, TransferDevicePickerState::emptyMessage},
        {"one device", {laptop}, std::nullopt, TransferDevicePickerState::emptyMessage},
        {"signed out", {}, QStringLiteral("Sign in to send files"), QStringLiteral("Sign in to send files")},
    };
    for (const Case& c : cases) {
        auto gate = std::make_shared<Gate>();
        int loads = 0;
        QList<TransferDevice> chosen;
        TransferDevicePickerState state(
            [&] {
                ++loads;
                return devicesAfter(gate, c.devices, c.failure);
            },
            [&](const TransferDevice& device) { chosen.append(device); });
        state.start();
        // The second start must not load again; the count of 1 below checks this.
        state.start();
        QCoreApplication::processEvents();
        EXPECT_EQ(state.message(), TransferDevicePickerState::loadingMessage) << c.name;
        gate->open();
        spinUntil([&] { return state.message() != TransferDevicePickerState::loadingMessage; });
        EXPECT_EQ(state.message(), c.message) << c.name;
        EXPECT_EQ(state.devices(), c.devices) << c.name;
        EXPECT_EQ(loads, 1) << c.name;

        bool finished = false;
        QObject::connect(&state, &TransferDevicePickerState::finished, [&] { finished = true; });
        // The laptop is passed on even in the cases where the list is empty, so choose() does not
        // look it up.
        state.choose(laptop);
        EXPECT_EQ(chosen, QList<TransferDevice>{laptop}) << c.name;
        EXPECT_TRUE(finished) << c.name;
    }
}

TEST(TransferDevicePickerStateTest, TheCaptionNamesThePlatformAndTheLastCheckIn)
{
    const TransferDevice device{QStringLiteral("d"), QStringLiteral("Desk"), QStringLiteral("Linux"), 1.7e12};
    const QString caption = TransferDevicePickerState::caption(device);
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Linux · Last checked in "))) << caption.toStdString();
    // The check-in time is in milliseconds since the epoch. The expected text uses the local time
    // zone and default locale, so the test isn't tied to one region.
    EXPECT_TRUE(caption.contains(QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(qint64(1.7e12)).toLocalTime(), QLocale::ShortFormat)));
}

} // namespace
} // namespace quorvel
