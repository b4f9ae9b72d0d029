#pragma once

#include "records/Clip.h"
#include "runtime/Spawn.h"
#include "runtime/Task.h"
#include "search/SearchDocument.h"
#include "search/SearchQuery.h"
#include "tray/TrayFile.h"
#include "tray/TrayHistoryEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class SearchIndex;

// The rows of the panel. The panel never filters by itself: it hands its items and file cards to this model
// as search documents and lists what the index answers, a page at a time. One search runs at a time; every
// search and every reset raises the generation, and only the task of the current generation may apply its
// outcome, so a stale answer never reaches the rows.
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

    // Builds the documents of the given source, remaps the current rows onto it at once, and searches again
    // (without waiting) when the documents differ from the last set.
    void setSource(const QList<Clip>& clips, const QList<TrayFile>& files, const QList<Clip>& categories,
                   const SearchQuery& query);
    // After the store changed only the rows of `changedIds` (new or edited items) and `removedIds` among
    // `clips`, builds the documents of those items alone and searches again when one differs. False (and
    // nothing done) when the model has no source to start from: then setSource() is the way.
    bool updateClips(const QList<Clip>& clips, const QSet<QString>& changedIds,
                     const QSet<QString>& removedIds, const SearchQuery& query);
    // How many documents the model has built since it was made.
    uint64_t documentBuilds() const { return m_documentBuilds; }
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

private:
    using Documents = std::shared_ptr<const std::vector<SearchDocument>>;
    static Task<void> run(QPointer<TraySearchModel> self, SearchQuery query, bool delay,
                          std::shared_ptr<SearchIndex> index, Documents documents, uint64_t revision,
                          uint64_t generation, Delay wait);
    void apply(uint64_t generation, QStringList matches);
    QHash<QString, QString> categoryNames() const;
    // Shows the current rows with the entries of the new lookup, then searches again when the documents
    // changed.
    void adopt(Documents documents, bool changed, const SearchQuery& query);
    void end(uint64_t generation);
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
    Documents m_documents;
    QHash<QString, TrayHistoryEntry> m_lookup;
    QHash<QString, size_t> m_documentAt; // a key's place in the documents
    uint64_t m_documentBuilds = 0;
    QStringList m_matches;
    int m_limit = pageSize;
    // The lists the documents were last built from.
    bool m_sourceKnown = false;
    QList<Clip> m_sourceClips;
    QList<Clip> m_sourceCategories;
    QList<TrayFile> m_sourceFiles;
};

} // namespace quorvel
