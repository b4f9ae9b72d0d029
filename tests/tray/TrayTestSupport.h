#pragma once

// Helpers of the panel tests: a paused store over a temporary folder with items planted in it, a search
// delay the test releases by hand, and a recorder of the application's actions.

#include "store/VaultPartsTestSupport.h"
#include "tray/TrayView.h"

#include <QStandardPaths>

#include <memory>

namespace quorvel {

// A search pause that waits until the test opens its gate, and counts how often it was asked for.
struct ManualDelay {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<int> calls = std::make_shared<int>(0);

    TraySearchModel::Delay function() const
    {
        return [gate = gate, calls = calls](std::chrono::milliseconds) {
            ++*calls;
            return passGate(gate);
        };
    }
};

inline Task<void> noPause(std::chrono::milliseconds)
{
    co_return;
}

// Text items created one second apart, the first one newest, so that the history lists them in order.
inline QList<Clip> numberedItems(int count, const QString& prefix = QStringLiteral("item "))
{
    QList<Clip> items;
    for (int i = 0; i < count; ++i) {
        Clip item = Clip::make(prefix + QString::number(i), QStringLiteral("Tests"));
        item.created = 1'700'000'000.0 - i;
        item.modified = item.created;
        items.append(item);
    }
    return items;
}

inline Clip categoryRecord(const QString& name, std::optional<bool> keepForever = std::nullopt)
{
    Clip category = Clip::make(name, QStringLiteral("Tests"));
    category.recordType() = QStringLiteral("category");
    category.keepForever = keepForever;
    return category;
}

// A store holding `records`, reopened so that it publishes them.
inline void plantAndReopen(VaultStore& vault, const QList<Clip>& records)
{
    vault.plant(records);
    vault.reopen();
}

// What the application was asked to do.
struct ActionLog {
    QList<Clip> pasted;
    QList<Clip> copied;
    QList<QPair<Clip, QString>> quickCopied;
    int dismissed = 0;
    int settingsShown = 0;

    TrayActions actions()
    {
        return TrayActions{
            .dismiss = [this] { ++dismissed; },
            .paste = [this](const Clip& clip) { pasted.append(clip); },
            .copy = [this](const Clip& clip) { copied.append(clip); },
            .quickCopy =
                [this](const Clip& clip, ClipQuickAction action) {
                    quickCopied.append({clip, action.rawValue()});
                },
        };
    }
};

inline QStringList itemIds(const QList<TrayHistoryEntry>& rows)
{
    QStringList ids;
    for (const TrayHistoryEntry& row : rows) {
        ids.append(row.itemId());
    }
    return ids;
}

} // namespace quorvel
