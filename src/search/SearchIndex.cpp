/*
 * Wraps each call in a job for the executor, which runs it against the shared TrigramIndexCore and
 * hands back the result as a task. Each job owns its arguments and a share of the core, so it does
 * not depend on the caller's copies. The indexing and search jobs also pass the core a poller made
 * from their cancellation token.
 */
#include "search/SearchIndex.h"

#include "runtime/Cancellation.h"
#include "search/TrigramIndexCore.h"

namespace quorvel {

namespace {

// The core calls the poller as it works, and the exception ends the operation from inside. The
// poller holds the token by reference, so it may not outlive the job that received it.
TrigramIndexCore::CancelCheck pollerFor(const CancellationToken& token)
{
    return [&token] {
        if (token.isCancelled()) {
            throw CancellationError();
        }
    };
}

} // namespace

SearchIndex::SearchIndex(int64_t postingLimit) : m_core(std::make_shared<TrigramIndexCore>(postingLimit)) {}

SearchIndex::~SearchIndex() = default;

Task<void> SearchIndex::replace(std::vector<SearchDocument> documents, std::optional<uint64_t> revision)
{
    return m_executor.run(
        [core = m_core, documents = std::move(documents), revision](const CancellationToken& token) {
            core->replace(documents, revision, pollerFor(token));
        });
}

Task<void> SearchIndex::upsert(std::vector<SearchDocument> documents)
{
    return m_executor.run([core = m_core, documents = std::move(documents)](const CancellationToken& token) {
        core->upsert(documents, pollerFor(token));
    });
}

Task<QStringList> SearchIndex::search(SearchQuery query, double now)
{
    return m_executor.run([core = m_core, query = std::move(query), now](const CancellationToken& token) {
        return core->search(query, now, pollerFor(token));
    });
}

Task<SearchMatches> SearchIndex::matches(SearchQuery query, double now)
{
    return m_executor.run([core = m_core, query = std::move(query), now](const CancellationToken& token) {
        return core->matches(query, now, pollerFor(token));
    });
}

Task<int64_t> SearchIndex::preparations()
{
    // Read on the executor too, so that it takes its turn with the jobs that change the core.
    return m_executor.run([core = m_core] { return core->preparations(); });
}

Task<void> SearchIndex::setPreparations(int64_t value)
{
    return m_executor.run([core = m_core, value] { core->setPreparations(value); });
}

} // namespace quorvel
