#pragma once

#include "records/Clip.h"
#include "runtime/SerialExecutor.h"
#include "runtime/Task.h"
#include "search/SearchDocument.h"
#include "search/SearchMatches.h"
#include "search/SearchQuery.h"

#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class TrigramIndexCore;

// The search index as an actor: its state lives on an executor of its own, so indexing never blocks the
// window. Await replace() and then search() from one task on the main thread; cancelling that task stops
// the running operation at its next cancellation point with CancellationError, its only error.
class SearchIndex {
public:
    explicit SearchIndex(int64_t postingLimit = 1'000'000);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Brings the index up to date with the complete list; returns at once when `revision` equals that of
    // the last completed replacement. Increment the revision whenever the list changes.
    Task<void> replace(std::vector<SearchDocument> documents, std::optional<uint64_t> revision);

    // Brings in these documents by key, each moved into its place in the display order, without touching
    // the others. An edit costs the work of its own entries.
    Task<void> upsert(std::vector<SearchDocument> documents);

    // Runs fn(core) on the index's executor, after every call awaited before it: a caller that builds its
    // documents from shared records builds them there, off the main thread, and hands them to the core's
    // replace(), upsert() or remove() in the order its changes came. fn may not keep the core.
    template <typename F> auto change(F fn)
    {
        return m_executor.run([core = m_core, fn = std::move(fn)]() mutable { return fn(*core); });
    }

    // Keys of every matching entry, newest first, without ranking or limit.
    Task<QStringList> search(SearchQuery query, double now = currentTime());
    // The same keys in the index's compact form, which a long list of matches keeps cheaply.
    Task<SearchMatches> matches(SearchQuery query, double now = currentTime());

    // Number of documents prepared since creation.
    Task<int64_t> preparations();
    Task<void> setPreparations(int64_t value);

private:
    std::shared_ptr<TrigramIndexCore> m_core;
    // Declared last so that it is destroyed first: its destructor waits for the running job, which may still
    // use the core.
    SerialExecutor m_executor;
};

} // namespace quorvel
