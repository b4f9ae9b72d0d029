#include "tray/TraySearchModel.h"

#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/Sleep.h"
#include "search/SearchIndex.h"
#include "search/TrigramIndexCore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <future>
#include <malloc.h>

namespace quorvel {

namespace {

const TrigramIndexCore::CancelCheck uninterrupted = [] {};
// A lookup of this many items or more is freed on a worker, and its feed hands the heap it leaves back.
constexpr qsizetype largeLookup = 1024;

// The documents of a whole source, items first: the index makes each as it prepares it, on its own
// threads, straight from the shared records, so that no list of documents is made beside them.
class SourceDocuments : public SearchDocumentSource {
public:
    SourceDocuments(const ClipList& clips, const QList<FileCardContent>& files,
                    const QHash<QString, QString>& categories)
        : m_records(clips.sharedRecords()), m_files(files), m_categories(categories)
    {
    }

    size_t size() const override { return size_t(m_records.size() + m_files.size()); }

    SearchDocument document(size_t index) const override
    {
        return index < size_t(m_records.size())
                   ? TraySearchModel::document(m_records[qsizetype(index)], m_categories)
                   : TraySearchModel::document(m_files[qsizetype(index) - m_records.size()], m_categories);
    }

    size_t units(size_t index) const override
    {
        // What the document's texts bring but the category's name, which is short.
        if (index >= size_t(m_records.size())) {
            const FileCardContent& file = m_files[qsizetype(index) - m_records.size()];
            return size_t(file.name.size() + (file.searchText ? file.searchText->size() : 0));
        }
        const Clip& clip = *m_records[qsizetype(index)];
        qsizetype units = clip.text.size() + clip.source.size();
        for (const OptionalTextView text : {clip.title(), clip.deviceName(), clip.indexedText()}) {
            units += text ? text->size() : 0;
        }
        return size_t(units);
    }

private:
    const QList<SharedClip>& m_records;
    const QList<FileCardContent>& m_files;
    const QHash<QString, QString>& m_categories;
};

} // namespace

void PendingClipRows::add(const QStringList& inserted, const QStringList& removedIds,
                          const QStringList& changedIds)
{
    if (all) {
        return;
    }
    // Many rows at once (the library opened, a restore, a large sync) go whole, off the main thread:
    // gathering their ids here and then looking up an entry for each would hold the main thread for every one
    // of them.
    if (changed.size() + removed.size() + inserted.size() + removedIds.size() + changedIds.size() >
        wholeFeedRows) {
        all = true;
        changed.clear();
        removed.clear();
        return;
    }
    for (const QStringList* ids : {&inserted, &changedIds}) {
        for (const QString& id : *ids) {
            removed.remove(id);
            changed.insert(id);
        }
    }
    for (const QString& id : removedIds) {
        changed.remove(id);
        removed.insert(id);
    }
}

void TraySearchModel::Builds::count(size_t documents)
{
    total += documents;
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        onMainThread += documents;
    }
}

TraySearchModel::TraySearchModel(Delay delay, int64_t postingLimit, QObject* parent)
    : QObject(parent), m_delay(delay ? std::move(delay) : Delay(sleepFor)), m_postingLimit(postingLimit),
      m_index(std::make_shared<SearchIndex>(postingLimit))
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
        const FileCardContent& file = entry.file();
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
        .title = clip.title().value_or(QString()),
        .source = clip.source,
        .category = clip.categoryID() ? categories.value(*clip.categoryID()) : QString(),
        .device = clip.deviceName().value_or(QString()),
        .ocr = clip.indexedText().value_or(QString()),
        .kind = clip.kind(),
        .created = clip.created,
        .pinned = clip.pinned,
        .categoryID = clip.categoryID(),
    };
}

TraySearchModel::Lookup TraySearchModel::lookupOf(const ClipList& clips, const QList<FileCardContent>& files)
{
    Lookup lookup;
    const QList<SharedClip>& records = clips.sharedRecords();
    lookup.clips.reserve(records.size());
    for (const SharedClip& record : records) {
        lookup.insert(TrayHistoryEntry(record));
    }
    for (const FileCardContent& file : files) {
        lookup.insert(TrayHistoryEntry(file));
    }
    return lookup;
}

void TraySearchModel::Lookup::insert(TrayHistoryEntry entry)
{
    if (entry.isClip()) {
        clips.insert(entry.sharedClip());
    } else {
        files.insert(entry.file().id, std::move(entry));
    }
}

std::optional<TrayHistoryEntry> TraySearchModel::Lookup::find(const QString& rowKey) const
{
    // A row key is "clip:" or "file:" followed by the id.
    constexpr qsizetype prefix = 5;
    const QStringView kind = QStringView(rowKey).left(prefix);
    const QStringView id = QStringView(rowKey).sliced(std::min(prefix, rowKey.size()));
    if (kind == u"clip:") {
        const SharedClip* found = clips.find(RecordId(id));
        return found ? std::optional<TrayHistoryEntry>(*found) : std::nullopt;
    }
    if (kind == u"file:") {
        const auto found = files.constFind(id.toString());
        return found == files.cend() ? std::nullopt : std::optional<TrayHistoryEntry>(*found);
    }
    return std::nullopt;
}

std::optional<TrayHistoryEntry> TraySearchModel::Lookup::findRow(const TrayHistoryEntry& row) const
{
    if (row.isClip()) {
        const SharedClip* found = clips.find(row.clip().id);
        return found ? std::optional<TrayHistoryEntry>(*found) : std::nullopt;
    }
    const auto found = files.constFind(row.file().id);
    return found == files.cend() ? std::nullopt : std::optional<TrayHistoryEntry>(*found);
}

QHash<QString, QString> TraySearchModel::categoryNames(const ClipList& categories)
{
    QHash<QString, QString> names;
    for (const Clip& category : categories) {
        if (!names.contains(category.id)) {
            names.insert(category.id, category.text);
        }
    }
    return names;
}

void TraySearchModel::setSource(const ClipList& clips, const QList<FileCardContent>& files,
                                const ClipList& categories, const SearchQuery& query)
{
    // The store publishes shared lists: the very lists of the last feed give the same documents, so a
    // refresh for another reason (the query's filters, the file cards) costs nothing.
    if (m_sourceKnown && clips.isSharedWith(m_sourceClips) && categories.isSharedWith(m_sourceCategories) &&
        files == m_sourceFiles) {
        setRows(m_rows);
        return;
    }
    m_sourceClips = clips;
    m_sourceCategories = categories;
    m_sourceFiles = files;
    m_sourceKnown = true;
    ++m_revision;

    if (m_live && !m_rows.isEmpty()) {
        // Fresh content in the old order at once: the shown rows are looked up in the new lists by id.
        QHash<RecordId, qsizetype> clipRows;
        QHash<QString, qsizetype> fileRows;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].isClip()) {
                clipRows.insert(m_rows[i].clip().id, i);
            } else {
                fileRows.insert(m_rows[i].itemId(), i);
            }
        }
        QList<std::optional<TrayHistoryEntry>> fresh(m_rows.size());
        for (auto clip = clips.begin(); clip != clips.end(); ++clip) {
            if (const auto at = clipRows.constFind(clip->id); at != clipRows.cend()) {
                fresh[*at] = TrayHistoryEntry(clip.shared());
            }
        }
        for (const FileCardContent& file : files) {
            if (const auto at = fileRows.constFind(file.id); at != fileRows.cend()) {
                fresh[*at] = TrayHistoryEntry(file);
            }
        }
        QList<TrayHistoryEntry> rows;
        for (std::optional<TrayHistoryEntry>& entry : fresh) {
            if (entry) {
                rows.append(std::move(*entry));
            }
        }
        setRows(std::move(rows));
    }

    startChange([clips, files, categories, revision = m_revision, builds = m_builds](TrigramIndexCore& core) {
        const QHash<QString, QString> names = categoryNames(categories);
        const SourceDocuments documents(clips, files, names);
        builds->count(documents.size());
        // The lookup is gathered beside the index's replacement, which makes and prepares its documents on
        // threads of its own; both only read the shared lists.
        auto gathering = std::async(std::launch::async, [&] { return lookupOf(clips, files); });
        core.replace(documents, revision, uninterrupted);
        return SourceChange{gathering.get(), {}};
    });
    if (m_live) {
        search(query, false);
    }
}

bool TraySearchModel::updateClips(const ClipList& clips, const QSet<QString>& changedIds,
                                  const QSet<QString>& removedIds, const SearchQuery& query)
{
    if (!m_sourceKnown) {
        return false;
    }
    m_sourceClips = clips;
    if (changedIds.isEmpty() && removedIds.isEmpty()) {
        return true;
    }
    ++m_revision;
    // A removed item leaves the rows at once; the entries of new and edited ones come back with their
    // documents.
    QStringList removedKeys;
    for (const QString& id : removedIds) {
        removedKeys.append(TrayHistoryEntry::clipKey(id));
        m_lookup.clips.remove(RecordId(id));
    }
    if (!removedKeys.isEmpty() && m_live) {
        remapRows();
    }
    startChange([clips, categories = m_sourceCategories, changedIds, removedKeys,
                 builds = m_builds](TrigramIndexCore& core) {
        SourceChange changed;
        std::vector<SearchDocument> documents;
        if (!changedIds.isEmpty()) {
            const QHash<QString, QString> names = categoryNames(categories);
            QSet<RecordId> changedRecords;
            for (const QString& id : changedIds) {
                changedRecords.insert(id);
            }
            for (const SharedClip& clip : clips.sharedRecords()) {
                if (changedRecords.contains(clip->id)) {
                    changed.entries.append(TrayHistoryEntry(clip));
                    documents.push_back(document(changed.entries.back(), names));
                }
            }
        }
        builds->count(documents.size());
        core.remove(removedKeys, uninterrupted);
        core.upsert(documents, uninterrupted);
        return changed;
    });
    if (m_live) {
        search(query, false);
    }
    return true;
}

void TraySearchModel::startChange(Builder build)
{
    setPendingUpdates(m_pendingUpdates + 1);
    spawn(change(QPointer<TraySearchModel>(this), m_index, m_epoch, std::move(build)));
}

Task<void> TraySearchModel::change(QPointer<TraySearchModel> self, std::shared_ptr<SearchIndex> index,
                                   uint64_t epoch, Builder build)
{
    std::optional<SourceChange> outcome;
    try {
        outcome = co_await index->change(std::move(build));
    } catch (const CancellationError&) {
        // The index went away before the change ran: a reset or the model's end.
    }
    if (self) {
        self->finishChange(epoch, std::move(outcome));
    }
}

void TraySearchModel::finishChange(uint64_t epoch, std::optional<SourceChange> outcome)
{
    if (epoch != m_epoch) {
        return; // for an index that a reset has dropped
    }
    if (outcome) {
        if (outcome->lookup) {
            replaceLookup(std::move(*outcome->lookup));
        }
        for (TrayHistoryEntry& entry : outcome->entries) {
            m_lookup.insert(std::move(entry));
        }
        if (m_live) {
            remapRows();
        }
    }
    setPendingUpdates(m_pendingUpdates - 1);
}

void TraySearchModel::remapRows()
{
    QList<TrayHistoryEntry> remapped;
    remapped.reserve(m_rows.size());
    for (const TrayHistoryEntry& row : std::as_const(m_rows)) {
        if (std::optional<TrayHistoryEntry> found = m_lookup.findRow(row)) {
            remapped.append(std::move(*found));
        }
    }
    setRows(std::move(remapped));
}

void TraySearchModel::setLive(bool live)
{
    if (m_live == live) {
        return;
    }
    m_live = live;
    if (!live) {
        // Nothing of a search started on screen is applied off it.
        if (m_work) {
            m_work->cancel();
            m_work.reset();
        }
        ++m_generation;
        setBusy(false);
        return;
    }
    remapRows();
}

void TraySearchModel::search(const SearchQuery& query, bool delay)
{
    if (m_work) {
        m_work->cancel();
    }
    const uint64_t generation = ++m_generation;
    setBusy(true);
    m_limit = pageSize;
    m_work = spawn(run(QPointer<TraySearchModel>(this), query, delay, m_index, generation, m_delay));
}

Task<void> TraySearchModel::run(QPointer<TraySearchModel> self, SearchQuery query, bool delay,
                                std::shared_ptr<SearchIndex> index, uint64_t generation, Delay wait)
{
    try {
        if (delay && !query.text.isEmpty()) {
            co_await wait(typingPause);
        }
        // The index runs its calls in order: every change of the source handed to it before this search
        // is in place when the search runs.
        SearchMatches matches = co_await index->matches(query, currentTime());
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

void TraySearchModel::apply(uint64_t generation, SearchMatches matches)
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
        if (std::optional<TrayHistoryEntry> found = m_lookup.find(m_matches.keyAt(i))) {
            rows.append(std::move(*found));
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
    ++m_epoch;
    m_index = std::make_shared<SearchIndex>(m_postingLimit);
    freeOffTheMainThread(std::exchange(m_lookup, Lookup()));
    m_matches = {};
    m_sourceKnown = false;
    m_sourceClips.clear();
    m_sourceCategories.clear();
    m_sourceFiles.clear();
    setPendingUpdates(0);
    setRows({});
    setTotal(0);
    setBusy(false);
}

void TraySearchModel::replaceLookup(Lookup lookup)
{
    // A large feed leaves the heaps of the threads that worked for it with memory freed after the index
    // handed its own back (some 200 bytes per item at 10,000 items): once the old lookup is gone too, that
    // goes back to the system, before the feed's first search is answered. Handing it back takes about a
    // millisecond.
    Lookup replaced = std::exchange(m_lookup, std::move(lookup));
    if (isLarge(replaced)) {
        freeOffTheMainThread(std::move(replaced));
        return;
    }
    replaced = Lookup();
    if (isLarge(m_lookup)) {
        malloc_trim(0);
    }
}

bool TraySearchModel::isLarge(const Lookup& lookup)
{
    return lookup.clips.size() >= largeLookup;
}

void TraySearchModel::freeOffTheMainThread(Lookup lookup)
{
    // A lookup holds an entry per item: freeing a large one would hold the main thread. What it held goes
    // back to the system.
    const bool large = isLarge(lookup);
    spawn(detached(Priority::Utility, [lookup = std::move(lookup), large]() mutable {
        lookup = Lookup();
        if (large) {
            malloc_trim(0);
        }
    }));
}

size_t TraySearchModel::lookupBytes() const
{
    // The file cards' table is made of spans of 128 buckets, each with a byte per bucket and its entries.
    constexpr size_t bucketsPerSpan = 128;
    constexpr size_t spanHeader = bucketsPerSpan + sizeof(void*) + 2;
    const auto buckets = size_t(m_lookup.files.capacity());
    const size_t files = (buckets + bucketsPerSpan - 1) / bucketsPerSpan * spanHeader +
                         size_t(m_lookup.files.size()) * (sizeof(QString) + sizeof(TrayHistoryEntry));
    return m_lookup.clips.heapBytes() + files;
}

void TraySearchModel::setPendingUpdates(int count)
{
    if (m_pendingUpdates != count) {
        m_pendingUpdates = count;
        emit pendingUpdatesChanged();
    }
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
