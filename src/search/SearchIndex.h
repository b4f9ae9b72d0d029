#pragma once

#include "records/Clip.h"
#include "runtime/SerialExecutor.h"
#include "runtime/Task.h"
#include "search/SearchDocument.h"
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

    // Keys of every matching entry, newest first, without ranking or limit.
    Task<QStringList> search(SearchQuery query, double now = currentTime());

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
