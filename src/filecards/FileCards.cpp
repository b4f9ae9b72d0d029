/*
 * Holds the card list of one account and library key and ties it to the sealed cache. configure()
 * is the turning point: it drops the tasks, cards and client of the old binding and starts
 * loadCache() for the new one. Tasks carry the signature they started under and compare it with
 * m_signature after waiting, so late results of an earlier binding are discarded. persist() stays
 * shut until a load has succeeded; after that each call hands a snapshot to saveCache(), and the
 * file work runs in turn on the cache's executor.
 */
#include "filecards/FileCards.h"

#include "account/LibraryOwner.h"
#include "records/AccountCrypto.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/Outcome.h"

namespace quorvel {

FileCardBinding FileCardBinding::of(const LibraryOwner& owner)
{
    return FileCardBinding{owner.currentAccountID(), owner.currentLibraryKey(),
                           owner.currentlyOnAccountProject()};
}

QString FileCardBinding::owner() const
{
    return accountID.value_or(QStringLiteral("local"));
}

QString FileCardBinding::signature() const
{
    QString digest;
    if (pairingKey) {
        digest = QString::fromLatin1(AccountCrypto::sha256(pairingKey->toUtf8()).toHex());
    }
    // Never empty, since an unpaired local binding still gives "local:". An empty m_signature can
    // therefore stand for cards not bound yet.
    return owner() + QLatin1Char(':') + digest;
}

FileCards::FileCards(std::unique_ptr<FileCardCache> cache, ClientFactory makeClient, QObject* parent)
    : QObject(parent), m_cache(std::move(cache)), m_makeClient(std::move(makeClient))
{
}

FileCards::~FileCards() = default;

void FileCards::setNotice(std::optional<QString> notice)
{
    if (m_notice != notice) {
        m_notice = std::move(notice);
        emit noticeChanged();
    }
}

void FileCards::setPreviewing(std::optional<QString> path)
{
    if (m_previewing != path) {
        m_previewing = std::move(path);
        emit previewingChanged();
    }
}

std::optional<FileCard> FileCards::card(const QString& id) const
{
    for (const FileCard& card : m_cards) {
        if (card.id == id) {
            return card;
        }
    }
    return std::nullopt;
}

// The pointer leads into m_cards and holds only until the list changes, so a task has to look its
// card up again after each wait.
FileCard* FileCards::listed(const QString& id)
{
    for (FileCard& card : m_cards) {
        if (card.id == id) {
            return &card;
        }
    }
    return nullptr;
}

void FileCards::setCards(QList<FileCard> cards)
{
    m_cards = std::move(cards);
    emit cardsChanged();
}

// Announces edits made in place, which do not pass through setCards().
void FileCards::changed()
{
    emit cardsChanged();
}

TaskHandle FileCards::start(Task<void> task)
{
    return m_scope.spawn(std::move(task));
}

void FileCards::follow(const LibraryOwner& owner)
{
    m_followed = &owner;
    connect(&owner, &LibraryOwner::changed, this, [this, &owner] {
        // Cards never bound yet wait for their first refresh or capture, so nothing loads during start-up.
        if (!m_signature.isEmpty()) {
            configure(FileCardBinding::of(owner));
        }
    });
}

FileCardBinding FileCards::binding() const
{
    // m_followed turns null when the owner is destroyed, and the last configured binding answers
    // from then on.
    return m_followed ? FileCardBinding::of(*m_followed) : m_binding;
}

void FileCards::configure(const FileCardBinding& binding)
{
    const QString signature = binding.signature();
    // Binding again to the same account and key leaves the running tasks and the list alone.
    if (signature == m_signature) {
        return;
    }
    for (const TaskHandle& task : std::as_const(m_tasks)) {
        task.cancel();
    }
    m_tasks.clear();
    m_uploadTail.reset();
    if (m_loading) {
        m_loading->cancel();
    }
    // Replaced before the new load starts, so a cancelled task that still finishes finds a
    // different signature and writes nothing.
    m_signature = signature;
    m_binding = binding;
    releaseAllStaged(); // their cards go with the list
    setPreviewing(std::nullopt);
    m_announced.clear();
    m_owner = binding.owner();
    setCards({});
    m_refreshing = false;
    m_client.reset();
    // Closes persist() until the new owner's file has been read; otherwise the list just emptied
    // could overwrite the saved cards.
    m_cacheWritable = false;
    // If one of these is missing the client stays null: the cards are still loaded and shown, but
    // without transfers.
    if (binding.accountID && binding.pairingKey && binding.builtInProject && m_makeClient) {
        m_client = m_makeClient(binding);
    }
    m_loading = start(loadCache(this, m_owner, m_signature));
}

Task<void> FileCards::loadCache(FileCards* self, QString owner, QString signature)
{
    FileCardCache* cache = self->m_cache.get();
    co_await cache->prepareKey();
    auto job = [cache, owner] { return cache->load(owner); };
    // settle() hands an error back as a value, so the signature is checked first and a failed load
    // of an earlier binding raises no notice.
    auto outcome = co_await detail::settle(self->m_cacheExecutor.run(std::move(job)));
    if (self->m_signature != signature) {
        co_return;
    }
    if (outcome.error()) {
        self->setNotice(
            QStringLiteral("Saved file cards could not be opened. The original cache is preserved."));
        // m_cacheWritable is still false here, which is what keeps later saves away from the file
        // that could not be opened.
        co_return;
    }
    if (isCancelled()) {
        co_return;
    }
    self->m_cacheWritable = true;
    QSet<QString> present;
    // Cards may have been added while the file was read. They stay in front and win over a saved
    // card with the same id: with A listed and A, B saved, the result is the listed A, then B.
    for (const FileCard& card : std::as_const(self->m_cards)) {
        present.insert(card.id);
    }
    QList<FileCard> cards = self->m_cards;
    for (FileCard& card : outcome.take()) {
        if (!present.contains(card.id)) {
            cards.append(std::move(card));
        }
    }
    self->setCards(std::move(cards));
}

void FileCards::persist()
{
    if (!m_cacheWritable) {
        return;
    }
    // Counts on across bindings, because the cache compares versions for all owners together;
    // starting again at 1 would make it skip the saves of the next owner.
    ++m_version;
    // The list is passed by value, so later edits do not reach a save already under way.
    start(saveCache(this, m_cards, m_owner, m_version, m_signature));
}

Task<void> FileCards::settled()
{
    // Saves run one at a time on the cache's thread, in the order they were queued.
    return m_cacheExecutor.run([] {});
}

Task<void> FileCards::saveCache(FileCards* self, QList<FileCard> cards, QString owner, quint64 version,
                                QString signature)
{
    FileCardCache* cache = self->m_cache.get();
    co_await cache->prepareKey();
    auto job = [cache, cards = std::move(cards), owner, version] { cache->save(cards, owner, version); };
    auto outcome = co_await detail::settle(self->m_cacheExecutor.run(std::move(job)));
    // The snapshot still goes to the owner it was taken for after a switch; only the notice is
    // held back, as it would concern cards no longer shown.
    if (outcome.error() && self->m_signature == signature) {
        self->setNotice(
            QStringLiteral("File cards could not be saved locally. Your source files are unchanged."));
    }
}

} // namespace quorvel
