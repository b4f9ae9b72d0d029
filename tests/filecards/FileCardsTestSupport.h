#pragma once

// The file-card store of one account, talking to the fake transfer service on 127.0.0.1, with its cache
// in a temporary folder and the clipboard and save chooser replaced by the test.

#include "filecards/FileCards.h"

#include "transfers/TransferTestSupport.h"

#include <condition_variable>
#include <mutex>

namespace quorvel {

// Holds the fake service's answers to chosen calls until the test opens it, so that a test can act while a
// request is in flight without waiting on the clock.
class Gate {
public:
    // The answer given once the gate opens.
    FakeFault holding(FakeResponse answer)
    {
        return FakeFault::custom([this, answer](const FakeRequest&) {
            std::unique_lock lock(m_mutex);
            ++m_arrived;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return answer;
        });
    }
    int arrived() const
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

inline void PrintTo(const QList<QString>& texts, std::ostream* out)
{
    *out << '"' << texts.join(QStringLiteral("\" \"")).toStdString() << '"';
}

class FileCardsTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        cards = std::make_unique<FileCards>(
            std::make_unique<FileCardCache>(folder.filePath(QStringLiteral("data")), cacheKey),
            [this](const FileCardBinding&) { return makeClient(); });
        QObject::connect(cards.get(), &FileCards::cardsChanged, [this] { recordStatuses(); });
        cards->setLinkWriter([this](const QString& link) { clipboard = link; });
        cards->setFileWriter([this](const QString& path) { copiedFile = path; });
    }
    void TearDown() override
    {
        gate.open();
        cards.reset();
        TransferTest::TearDown();
    }

    FileCardBinding signedIn() const { return {account, libraryKey, true}; }

    // Every status each card passed through, in order, and the order in which cards started sending.
    void recordStatuses()
    {
        for (const FileCard& card : cards->cards()) {
            QStringList& seen = statuses[card.id];
            if (seen.isEmpty() || seen.last() != card.status) {
                seen.append(card.status);
                if (card.status == QStringLiteral("Preparing secure transfer…")) {
                    sendingOrder.append(card.name);
                }
            }
        }
    }

    void waitIdle()
    {
        spinUntil(
            [this] {
                for (const FileCard& card : cards->cards()) {
                    if (card.busy || cards->hasTask(card.id)) {
                        return false;
                    }
                }
                return true;
            },
            limit);
    }

    FileCard only(const QString& name)
    {
        for (const FileCard& card : cards->cards()) {
            if (card.name == name) {
                return card;
            }
        }
        ADD_FAILURE() << "no card " << name.toStdString();
        return {};
    }

    QStringList names() const
    {
        QStringList result;
        for (const FileCard& card : cards->cards()) {
            result.append(card.name);
        }
        return result;
    }

    void refresh() { runUntilDone(cards->refresh(signedIn()), limit); }

    // Binds the store (not bound before) to `binding` over `seeded`, saved as that owner's cache, and waits
    // until they are loaded.
    void seed(const QList<FileCard>& seeded, const FileCardBinding& binding)
    {
        FileCardCache(folder.filePath(QStringLiteral("data")), cacheKey).save(seeded, binding.owner(), 1);
        cards->configure(binding);
        spinUntil([&] { return cards->cards().size() >= seeded.size(); }, limit);
    }

    static FileCard localCard(const QString& name, std::optional<QString> source)
    {
        FileCard card;
        card.name = name;
        card.source = std::move(source);
        card.status = QStringLiteral("Earlier status");
        return card;
    }

    QString cacheKey = VaultCrypto::randomKey();
    std::unique_ptr<FileCards> cards;
    QHash<QString, QStringList> statuses;
    QStringList sendingOrder;
    QString clipboard;
    QString copiedFile;
    Gate gate;
};

} // namespace quorvel
