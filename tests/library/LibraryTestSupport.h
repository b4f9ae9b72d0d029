#pragma once

// Helpers of the library screen's tests: the screen's state over a real store planted with items, an
// in-memory clipboard whose concealed copies are cleared when the test lets the expiry pass, file cards the
// test sets, and preferences the test writes.

#include "tray/TrayTestSupport.h"

#include "library/LibraryView.h"
#include "platform/MemoryPasteboard.h"
#include "records/AppPreferences.h"
#include "store/ClipCopier.h"
#include "tray/ThumbnailCache.h"

#include <QHash>
#include <gtest/gtest.h>

namespace quorvel {

// File cards the test lists; counts the refreshes asked of it.
class FakeFileCards : public TrayFileCards {
public:
    QList<FileCardContent> cards() const override { return m_cards; }
    std::optional<QString> notice() const override { return m_notice; }
    void clearNotice() override
    {
        m_notice.reset();
        emit noticeChanged();
    }
    void copy(const FileCardContent& card) override { copied.append(card.id); }
    Task<void> refresh() override
    {
        ++refreshes;
        co_return;
    }
    // The screen runs card operations through the file-card store itself; these record nothing.
    void perform(const FileCardContent&, FileCardAction) override {}
    void cancel(const QString&) override {}
    void remove(const FileCardContent&) override {}
    Task<QList<TransferDevice>> destinations() override { co_return QList<TransferDevice>{}; }
    void send(const FileCardContent&, const TransferDevice&) override {}

    void setCards(QList<FileCardContent> cards)
    {
        m_cards = std::move(cards);
        emit cardsChanged();
    }
    void setNotice(const QString& notice)
    {
        m_notice = notice;
        emit noticeChanged();
    }

    QStringList copied;
    int refreshes = 0;

private:
    QList<FileCardContent> m_cards;
    std::optional<QString> m_notice;
};

class LibraryFixture : public ::testing::Test {
protected:
    static constexpr std::chrono::seconds vaultExpiry{30};

    void SetUp() override { QStandardPaths::setTestModeEnabled(true); }

    // Ends the screen before the store it draws from.
    void TearDown() override
    {
        view.reset();
        copier.reset();
        vault.reset();
    }

    // A shown screen over a store holding `records`.
    LibraryView& open(const QList<Clip>& records = numberedItems(3), bool paired = true)
    {
        view.reset();
        vault = std::make_unique<VaultStore>(paired);
        plantAndReopen(*vault, records);
        copier = std::make_unique<ClipCopier>(
            pasteboard,
            [gate = expiryGate, waits = expiryWaits](std::chrono::milliseconds duration) {
                waits->push_back(duration);
                return passGate(gate);
            },
            [] { return std::chrono::milliseconds(vaultExpiry); });
        view = std::make_unique<LibraryView>(
            vault->store.parts(),
            LibraryEnvironment{.fileCards = &files,
                               .copier = copier.get(),
                               .thumbnails = &thumbnails,
                               .showSettings = [this] { ++settingsShown; },
                               .showCollectionComposer =
                                   [this] { composerOpenedUnlocked.append(store().vault().unlocked()); },
                               .searchDelay = noPause,
                               .sleep = loopSleep(),
                               .preferences = preferences});
        view->show();
        settle();
        return *view;
    }

    // The refresh loop's pause: it ends only when the test's sleep gate opens (never, unless a test does).
    std::function<Task<void>(std::chrono::milliseconds)> loopSleep()
    {
        return [gate = loopGate](std::chrono::milliseconds) { return passGate(gate); };
    }

    StoreParts& store() { return vault->store.parts(); }
    // Lets the library writes that the view started end.
    void awaitWrites() { runUntilDone(store().library().awaitWrites()); }

    void settle()
    {
        spinUntil(
            [&] { return !view->browser().sourceRefreshPending() && !view->browser().searchModel().busy(); });
    }

    QStringList clipIds() const
    {
        QStringList ids;
        for (const Clip& clip : view->filtered()) {
            ids.append(clip.id);
        }
        return ids;
    }

    QStringList fileIds() const
    {
        QStringList ids;
        for (const FileCardContent& file : view->fileItems()) {
            ids.append(file.id);
        }
        return ids;
    }

    // Lets the Vault copy expiry pass and waits until the clipboard is empty (the test fails when it stays).
    void passExpiryUntilCleared()
    {
        expiryGate->open();
        spinUntil([&] { return pasteboard.types().isEmpty(); });
    }

    MemoryPasteboard pasteboard;
    std::shared_ptr<Gate> expiryGate = std::make_shared<Gate>();
    std::shared_ptr<std::vector<std::chrono::milliseconds>> expiryWaits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    std::shared_ptr<Gate> loopGate = std::make_shared<Gate>();
    FakeFileCards files;
    ThumbnailCache thumbnails{ThumbnailCache::libraryLimits};
    std::shared_ptr<Preferences> preferences = Preferences::inMemory();
    int settingsShown = 0;
    // Whether the Vault was open each time the collection sheet was asked for.
    QList<bool> composerOpenedUnlocked;
    std::unique_ptr<VaultStore> vault;
    std::unique_ptr<ClipCopier> copier;
    std::unique_ptr<LibraryView> view;
};

} // namespace quorvel
