#pragma once

// Helpers of the program's tests: a store with its own folder and preferences (from the store tests), the
// in-memory desktop, a panel window that only records what it was asked, and a sleep the test releases.

#include "store/IntakeTestSupport.h"
#include "support/RunTask.h"

#include "app/AppDelegate.h"
#include "app/PanelWindow.h"
#include "platform/MemoryPasteboard.h"
#include "platform/MemoryPaster.h"
#include "platform/MemoryWorkspace.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"

#include <memory>
#include <vector>

namespace quorvel {

// A sleep that lasts until the test calls release(): stands in for time passing.
class ManualSleep {
public:
    AppDelegate::Sleep function()
    {
        return [state = m_state](std::chrono::milliseconds duration) { return wait(state, duration); };
    }

    // Ends every sleep that is waiting now (not the ones that start afterwards); returns their durations.
    std::vector<std::chrono::milliseconds> release()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<std::chrono::milliseconds> released;
        for (auto& sleeper : m_state->waiting) {
            sleeper->done = true;
            released.push_back(sleeper->duration);
        }
        m_state->waiting.clear();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return released;
    }

    // Durations of the sleeps waiting now (after letting tasks that were just started begin).
    std::vector<std::chrono::milliseconds> waiting() const
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<std::chrono::milliseconds> durations;
        for (const auto& sleeper : m_state->waiting) {
            durations.push_back(sleeper->duration);
        }
        return durations;
    }

private:
    struct Sleeper {
        std::chrono::milliseconds duration;
        bool done = false;
    };
    struct State {
        std::vector<std::shared_ptr<Sleeper>> waiting;
    };

    static Task<void> wait(std::shared_ptr<State> state, std::chrono::milliseconds duration)
    {
        auto sleeper = std::make_shared<Sleeper>(Sleeper{duration});
        state->waiting.push_back(sleeper);
        while (!sleeper->done) {
            if (isCancelled()) {
                std::erase(state->waiting, sleeper);
                throw CancellationError();
            }
            co_await yieldNow();
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A panel window that records what the delegate asked of it.
class FakePanel : public PanelWindow {
public:
    bool isShown() const override { return shown; }
    bool hasKeyboardFocus() const override { return shown && focused; }
    void present(const QRect& frame) override
    {
        presentedAt.push_back(frame);
        shown = focused = true;
    }
    void bringToFront() override
    {
        ++broughtToFront;
        focused = shown;
    }
    void orderOut() override
    {
        ++orderedOut;
        shown = focused = false;
    }
    bool applicationActive() const override { return active; }

    bool shown = false;
    bool focused = false;
    bool active = false;
    int broughtToFront = 0;
    int orderedOut = 0;
    std::vector<QRect> presentedAt;
};

inline RunningApplication otherApplication(quint64 window = 7, QString name = QStringLiteral("Text Editor"),
                                           QString id = QStringLiteral("org.example.Editor"))
{
    return RunningApplication{window, 4242, std::move(id), std::move(name)};
}

inline RunningApplication thisProgram()
{
    return RunningApplication{99, QCoreApplication::applicationPid(), QStringLiteral("quorvel"),
                              QStringLiteral("Quorvel")};
}

// A delegate over these services; its panel opens in `area`.
inline std::unique_ptr<AppDelegate> makeAppDelegate(ClipboardStore& store, Pasteboard& pasteboard,
                                                    Workspace& workspace, Paster& paster, PanelWindow& panel,
                                                    QRect area, AppDelegate::Sleep sleep)
{
    AppDelegate::Environment environment;
    environment.store = &store;
    environment.pasteboard = &pasteboard;
    environment.workspace = &workspace;
    environment.paster = &paster;
    environment.panel = &panel;
    environment.panelArea = [area] { return area; };
    environment.sleep = std::move(sleep);
    return std::make_unique<AppDelegate>(std::move(environment));
}

// The store fixture with the desktop doubles and a delegate over them.
class DesktopFixture : public IntakeStore {
protected:
    void SetUp() override
    {
        IntakeStore::SetUp();
        workspace.setFrontmost(otherApplication());
    }
    void TearDown() override
    {
        delegate.reset();
        IntakeStore::TearDown();
    }

    void makeDelegate()
    {
        delegate = makeAppDelegate(*store, pasteboard, workspace, paster, panel, QRect(0, 30, 1920, 1050),
                                   sleep.function());
    }

    // One capture step, and the library write it started.
    void captureNow()
    {
        delegate->capture().capture();
        runUntilDone(store->awaitWrites());
    }

    // History texts, newest first.
    QStringList historyTexts() const
    {
        QStringList texts;
        for (const Clip& item : store->clips()) {
            texts << item.text;
        }
        return texts;
    }

    MemoryPasteboard pasteboard;
    MemoryWorkspace workspace;
    MemoryPaster paster;
    FakePanel panel;
    ManualSleep sleep;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace quorvel
