#include "tray/TraySearchModel.h"

#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"
#include "search/SearchIndex.h"

#include <QPointer>

namespace quorvel {

TraySearchModel::TraySearchModel(Delay delay, int64_t postingLimit, QObject* parent)
    : QObject(parent), m_delay(delay ? std::move(delay) : Delay(sleepFor)), m_postingLimit(postingLimit),
      m_index(std::make_shared<SearchIndex>(postingLimit)),
      m_documents(std::make_shared<const std::vector<SearchDocument>>())
{
}

TraySearchModel::~TraySearchModel()
{
    if (m_work) {
        m_work->cancel();
    }
}

SearchDocument TraySearchModel::document(const TrayHistoryEntry& entry,
                                         const QHash<QString, QString>& categories)
{
    if (entry.isFile()) {
        const TrayFile& file = entry.file();
        return SearchDocument{.key = entry.id(),
                              .text = file.name + QLatin1Char('\n') + file.searchText.value_or(QString()),
                              .kind = QStringLiteral("File"),
                              .created = file.created,
                              .incoming = file.incomingFrom.has_value()};
    }
    const Clip& clip = entry.clip();
    return SearchDocument{
        .key = entry.id(),
        .text = clip.text,
        .title = clip.title.value_or(QString()),
        .source = clip.source,
        .category = clip.categoryID ? categories.value(*clip.categoryID) : QString(),
        .device = clip.deviceName.value_or(QString()),
        .ocr = clip.indexedText.value_or(QString()),
        .kind = clip.kind(),
        .created = clip.created,
        .pinned = clip.pinned,
        .categoryID = clip.categoryID,
    };
}

void TraySearchModel::setSource(const QList<Clip>& clips, const QList<TrayFile>& files,
                                const QList<Clip>& categories, const SearchQuery& query)
{
    // The store publishes shared lists: the very lists of the last refresh give the same documents, so a
    // refresh for another reason (the query's filters, the file cards) costs no rebuild of 10,000 of them.
    if (m_sourceKnown && clips.isSharedWith(m_sourceClips) && categories.isSharedWith(m_sourceCategories) &&
        files == m_sourceFiles) {
        setRows(m_rows);
        return;
    }
    m_sourceClips = clips;
    m_sourceCategories = categories;
    m_sourceFiles = files;
    m_sourceKnown = true;

    const QHash<QString, QString> names = categoryNames();
    QHash<QString, TrayHistoryEntry> lookup;
    lookup.reserve(clips.size() + files.size());
    m_documentAt.clear();
    auto documents = std::make_shared<std::vector<SearchDocument>>();
    documents->reserve(size_t(clips.size() + files.size()));
    auto add = [&](TrayHistoryEntry entry) {
        documents->push_back(document(entry, names));
        ++m_documentBuilds;
        m_documentAt.insert(documents->back().key, documents->size() - 1);
        lookup.insert(documents->back().key, std::move(entry));
    };
    for (const Clip& clip : clips) {
        add(clip);
    }
    for (const TrayFile& file : files) {
        add(file);
    }
    m_lookup = std::move(lookup);
    const bool changed = !(*documents == *m_documents);
    adopt(std::move(documents), changed, query);
}

bool TraySearchModel::updateClips(const QList<Clip>& clips, const QSet<QString>& changedIds,
                                  const QSet<QString>& removedIds, const SearchQuery& query)
{
    if (!m_sourceKnown) {
        return false;
    }
    m_sourceClips = clips;
    auto documents = std::make_shared<std::vector<SearchDocument>>(*m_documents);
    bool changed = false;
    for (const QString& id : removedIds) {
        const QString key = TrayHistoryEntry::clipKey(id);
        const auto at = m_documentAt.constFind(key);
        if (at == m_documentAt.cend()) {
            continue;
        }
        // The last document takes the removed one's place: the index does not depend on their order.
        const size_t place = *at;
        m_documentAt.erase(at);
        if (place + 1 != documents->size()) {
            (*documents)[place] = std::move(documents->back());
            m_documentAt.insert((*documents)[place].key, place);
        }
        documents->pop_back();
        m_lookup.remove(key);
        changed = true;
    }
    if (!changedIds.isEmpty()) {
        const QHash<QString, QString> names = categoryNames();
        for (const Clip& clip : clips) {
            if (!changedIds.contains(clip.id)) {
                continue;
            }
            const TrayHistoryEntry entry(clip);
            SearchDocument built = document(entry, names);
            ++m_documentBuilds;
            const auto at = m_documentAt.constFind(built.key);
            if (at == m_documentAt.cend()) {
                m_documentAt.insert(built.key, documents->size());
                documents->push_back(std::move(built));
                changed = true;
            } else if (!((*documents)[*at] == built)) {
                (*documents)[*at] = std::move(built);
                changed = true;
            }
            m_lookup.insert(entry.id(), entry);
        }
    }
    adopt(std::move(documents), changed, query);
    return true;
}

QHash<QString, QString> TraySearchModel::categoryNames() const
{
    QHash<QString, QString> names;
    for (const Clip& category : m_sourceCategories) {
        if (!names.contains(category.id)) {
            names.insert(category.id, category.text);
        }
    }
    return names;
}

void TraySearchModel::adopt(Documents documents, bool changed, const SearchQuery& query)
{
    QList<TrayHistoryEntry> remapped;
    remapped.reserve(m_rows.size());
    for (const TrayHistoryEntry& row : std::as_const(m_rows)) {
        const auto found = m_lookup.constFind(row.id());
        if (found != m_lookup.constEnd()) {
            remapped.append(*found);
        }
    }
    setRows(std::move(remapped));

    if (!changed) {
        return;
    }
    m_documents = std::move(documents);
    ++m_revision;
    search(query, false);
}

void TraySearchModel::search(const SearchQuery& query, bool delay)
{
    if (m_work) {
        m_work->cancel();
    }
    const uint64_t generation = ++m_generation;
    setBusy(true);
    m_limit = pageSize;
    m_work = spawn(run(QPointer<TraySearchModel>(this), query, delay, m_index, m_documents, m_revision,
                       generation, m_delay));
}

Task<void> TraySearchModel::run(QPointer<TraySearchModel> self, SearchQuery query, bool delay,
                                std::shared_ptr<SearchIndex> index, Documents documents, uint64_t revision,
                                uint64_t generation, Delay wait)
{
    try {
        if (delay && !query.text.isEmpty()) {
            co_await wait(typingPause);
        }
        co_await index->replace(*documents, revision);
        QStringList matches = co_await index->search(query, currentTime());
        checkCancellation();
        if (self) {
            self->apply(generation, std::move(matches));
        }
    } catch (const CancellationError&) {
        if (self) {
            self->end(generation);
        }
    }
}

void TraySearchModel::apply(uint64_t generation, QStringList matches)
{
    if (generation != m_generation) {
        return;
    }
    m_matches = std::move(matches);
    setTotal(int(m_matches.size()));
    publishRows();
    setBusy(false);
}

void TraySearchModel::end(uint64_t generation)
{
    if (generation == m_generation) {
        setBusy(false);
    }
}

void TraySearchModel::publishRows()
{
    QList<TrayHistoryEntry> rows;
    const qsizetype count = std::min<qsizetype>(m_limit, m_matches.size());
    rows.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto found = m_lookup.constFind(m_matches.at(i));
        if (found != m_lookup.constEnd()) {
            rows.append(*found);
        }
    }
    setRows(std::move(rows));
}

void TraySearchModel::showMore()
{
    m_limit += pageSize;
    publishRows();
}

void TraySearchModel::reset()
{
    if (m_work) {
        m_work->cancel();
        m_work.reset();
    }
    ++m_generation;
    ++m_revision;
    m_index = std::make_shared<SearchIndex>(m_postingLimit);
    m_documents = std::make_shared<const std::vector<SearchDocument>>();
    m_lookup.clear();
    m_documentAt.clear();
    m_matches.clear();
    m_sourceKnown = false;
    m_sourceClips.clear();
    m_sourceCategories.clear();
    m_sourceFiles.clear();
    setRows({});
    setTotal(0);
    setBusy(false);
}

void TraySearchModel::setRows(QList<TrayHistoryEntry> rows)
{
    m_rows = std::move(rows);
    emit rowsChanged();
}

void TraySearchModel::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

void TraySearchModel::setTotal(int total)
{
    if (m_total != total) {
        m_total = total;
        emit totalChanged();
    }
}

} // namespace quorvel
