#pragma once

#include "filecards/FileCardContent.h"
#include "records/Clip.h"
#include "records/ClipList.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "search/SearchDocument.h"
#include "search/SearchMatches.h"
#include "search/SearchQuery.h"
#include "tray/ClipsById.h"
#include "tray/TrayHistoryEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class SearchIndex;
class TrigramIndexCore;

// The store's row changes (clipRowsChanged) gathered until a queued refresh hands them to
// TraySearchModel::updateClips(); `all` asks for the whole source instead, as do more than `wholeFeedRows`
// rows at once.
struct PendingClipRows {
    static constexpr qsizetype wholeFeedRows = 1024;

    bool all = true;
    QSet<QString> changed; // new or edited items
    QSet<QString> removed;

    void add(const QStringList& inserted, const QStringList& removedIds, const QStringList& changedIds);
};

// The rows of the panel. The panel never filters by itself: it hands its items and file cards to this model
// and lists what the index answers, a page at a time. The model and its index live as long as the panel's
// source (until reset()): a full feed replaces the index's documents, a row change of the store upserts and
// removes only its own items. Documents and the key-to-entry lookup are built on the index's executor from
// the shared records, in the order the changes came (in a full feed the index makes each document as it
// prepares it, on its own threads, and the lookup is gathered beside); the main thread only hands over the
// lists and swaps in what comes back, and a lookup that a full feed or a reset replaces is freed on a worker.
// One search runs at a time; every search and every reset raises the generation, and only the task of the
// current generation may apply its outcome, so a stale answer never reaches the rows.
class TraySearchModel : public QObject {
    Q_OBJECT

public:
    // Waits before a typed query goes to the index; a cancelled wait throws CancellationError.
    using Delay = std::function<Task<void>(std::chrono::milliseconds)>;

    static constexpr int pageSize = 120;
    static constexpr std::chrono::milliseconds typingPause{120};

    // The index's default budget of postings; a smaller one bounds the index's memory, the documents beyond
    // it are scanned directly.
    static constexpr int64_t defaultPostingLimit = 1'000'000;

    explicit TraySearchModel(Delay delay = {}, int64_t postingLimit = defaultPostingLimit,
                             QObject* parent = nullptr);
    ~TraySearchModel() override;

    const QList<TrayHistoryEntry>& rows() const { return m_rows; }
    bool busy() const { return m_busy; }
    int total() const { return m_total; }
    int limit() const { return m_limit; }
    int64_t postingLimit() const { return m_postingLimit; }
    uint64_t generation() const { return m_generation; }
    uint64_t revision() const { return m_revision; }
    // More matches exist than rows are shown.
    bool hasMore() const { return m_rows.size() < m_total; }

    // Hands the index the whole source (its documents are built off the main thread), remaps the current
    // rows onto it at once, and searches again (without waiting) while live. The very lists of the last
    // feed change nothing and start no search.
    void setSource(const ClipList& clips, const QList<FileCardContent>& files, const ClipList& categories,
                   const SearchQuery& query);
    // After the store changed only the rows of `changedIds` (new or edited items) and `removedIds` among
    // `clips`: the index upserts and removes those items alone, and while live the model searches again.
    // False (and nothing done) when the model has no source to start from: then setSource() is the way.
    bool updateClips(const ClipList& clips, const QSet<QString>& changedIds, const QSet<QString>& removedIds,
                     const SearchQuery& query);
    // Whether the rows are on screen (so by default). While not live the model follows its source but runs
    // no search; going live shows the kept rows with their current entries at once.
    void setLive(bool live);
    bool live() const { return m_live; }
    // Changes of the source handed to the index whose outcome has not come back yet.
    int pendingUpdates() const { return m_pendingUpdates; }
    // How many documents the model has built since it was made, and how many of them on the main thread.
    uint64_t documentBuilds() const { return m_builds->total.load(); }
    uint64_t mainThreadDocumentBuilds() const { return m_builds->onMainThread.load(); }
    // For measurements: the index the rows come from, the heap bytes of the id-to-entry lookup's tables
    // (their keys are the records' own ids, their entries point at the shared records), and those of the last
    // search's matches.
    const std::shared_ptr<SearchIndex>& index() const { return m_index; }
    size_t lookupBytes() const;
    size_t matchesBytes() const { return m_matches.heapBytes(); }
    // Starts a search of the current documents, cancelling the running one. With `delay`, a query with text
    // waits for the typing pause first.
    void search(const SearchQuery& query, bool delay);
    // Drops the index and everything derived from it.
    void reset();
    // Turns the first `limit` matches into rows.
    void publishRows();
    // Raises the limit by one page and publishes the rows.
    void showMore();

    // The document the index holds for an entry.
    static SearchDocument document(const TrayHistoryEntry& entry, const QHash<QString, QString>& categories);

signals:
    void rowsChanged();
    void busyChanged();
    void totalChanged();
    void pendingUpdatesChanged();

private:
    // The entries by their item's id, items and file cards apart. An item is held as the shared record
    // alone, found by the id the record holds: the lookup holds an entry for every item, and a key or a whole
    // entry beside each would cost more than the index's own key.
    struct Lookup {
        ClipsById clips;
        QHash<QString, TrayHistoryEntry> files;

        void insert(TrayHistoryEntry entry);
        // By the row key the index names an entry with.
        std::optional<TrayHistoryEntry> find(const QString& rowKey) const;
        std::optional<TrayHistoryEntry> findRow(const TrayHistoryEntry& row) const;
    };
    struct Builds {
        std::atomic<uint64_t> total{0};
        std::atomic<uint64_t> onMainThread{0};
        void count(size_t documents);
    };
    // What a change of the source brings back from the index's executor: the whole lookup of a full feed,
    // or the entries of the items a row change upserted.
    struct SourceChange {
        std::optional<Lookup> lookup;
        QList<TrayHistoryEntry> entries;
    };
    using Builder = std::function<SourceChange(TrigramIndexCore&)>;

    static Task<void> run(QPointer<TraySearchModel> self, SearchQuery query, bool delay,
                          std::shared_ptr<SearchIndex> index, uint64_t generation, Delay wait);
    static Task<void> change(QPointer<TraySearchModel> self, std::shared_ptr<SearchIndex> index,
                             uint64_t epoch, Builder build);
    static QHash<QString, QString> categoryNames(const ClipList& categories);
    static Lookup lookupOf(const ClipList& clips, const QList<FileCardContent>& files);
    // Puts in the lookup of a full feed; the old one is freed on a worker when it is large.
    void replaceLookup(Lookup lookup);
    static bool isLarge(const Lookup& lookup);
    static void freeOffTheMainThread(Lookup lookup);
    void startChange(Builder build);
    void finishChange(uint64_t epoch, std::optional<SourceChange> outcome);
    void apply(uint64_t generation, SearchMatches matches);
    // Shows the current rows with the entries of the lookup, dropping those it no longer holds.
    void remapRows();
    void end(uint64_t generation);
    void setPendingUpdates(int count);
    void setRows(QList<TrayHistoryEntry> rows);
    void setBusy(bool busy);
    void setTotal(int total);

    Delay m_delay;
    int64_t m_postingLimit;
    QList<TrayHistoryEntry> m_rows;
    bool m_busy = false;
    int m_total = 0;
    std::shared_ptr<SearchIndex> m_index;
    std::optional<TaskHandle> m_work;
    uint64_t m_generation = 0;
    uint64_t m_revision = 0;
    uint64_t m_epoch = 0; // raised by every reset: changes handed to an index before it are dropped
    bool m_live = true;
    int m_pendingUpdates = 0;
    Lookup m_lookup;
    std::shared_ptr<Builds> m_builds = std::make_shared<Builds>();
    SearchMatches m_matches;
    int m_limit = pageSize;
    // The lists the documents were last built from.
    bool m_sourceKnown = false;
    ClipList m_sourceClips;
    ClipList m_sourceCategories;
    QList<FileCardContent> m_sourceFiles;
};

} // namespace quorvel
