#pragma once

// Helpers of the program's tests: a store with its own folder and preferences (from the store tests), the
// in-memory desktop, a panel window that only records what it was asked, and a sleep the test releases.

#include "store/IntakePartsTestSupport.h"
#include "support/ManualSleep.h"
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
    bool awaitsKeyboard() const override { return awaiting; }

    bool shown = false;
    bool focused = false;
    bool active = false;
    bool awaiting = false;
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
inline std::unique_ptr<AppDelegate> makeAppDelegate(StoreParts& store, Pasteboard& pasteboard,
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
        delegate = makeAppDelegate(store.parts(), pasteboard, workspace, paster, panel,
                                   QRect(0, 30, 1920, 1050), sleep.function());
    }

    // One capture step, and the library write it started.
    void captureNow()
    {
        delegate->capture().capture();
        runUntilDone(store.parts().library().awaitWrites());
    }

    // History texts, newest first.
    QStringList historyTexts() const
    {
        QStringList texts;
        for (const Clip& item : store.parts().library().clips()) {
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
