/*
 * Lets the user pick history items and files and publishes them as one shared link. open()
 * remembers the account and library key and starts load(), which makes the client and fills the
 * entries; create() then hands the ticked ones to publish(), and revoke() takes the link back.
 * Eligibility is checked when entries are listed, when the history changes, at create(), and in
 * the validation given to the client. The coroutines are given a QPointer to the composer and test
 * it after waiting, since the composer may be destroyed meanwhile.
 */
#include "collections/CollectionComposer.h"

#include "account/UserAccount.h"
#include "platform/UnicodeText.h"
#include "records/Clip.h"
#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/RuntimeLog.h"
#include "store/ClipCopier.h"
#include "store/Library.h"
#include "transfers/FileTransferClient.h"
#include "transfers/TransferFormat.h"
#include "widgets/WindowsLog.h"

#include <QLocale>

namespace quorvel {

namespace {

// Tells history entries from files, whose ids start with "file:". The eligibility checks apply
// only to ids with this prefix, and the sets they compare with hold prefixed ids too.
const QString clipPrefix = QStringLiteral("clip:");

QString libraryChangedSentence()
{
    return QStringLiteral("Library changed");
}

// The bearer token for the client: only while the library is still the one the sheet opened with.
Task<QString> transferAccess(QPointer<Library> library, QPointer<UserAccount> account, QString key,
                             QString owner, bool force)
{
    // The client may ask for a token long after the sheet opened. A library that is gone, unpaired
    // or paired under another key is refused before the account is asked.
    if (!library || !library->pairing() || library->pairing()->key != key) {
        throw AppError::message(libraryChangedSentence());
    }
    if (!account) {
        throw AppError::message(QStringLiteral("Sign in to your Quorvel account to transfer files"));
    }
    co_return co_await account->fileTransferAccess(owner, force);
}

// The last check before anything leaves the device: every chosen history item may still be shared. A change
// of the library started before the check (a removal still being written) counts.
Task<void> checkStillEligible(QPointer<Library> library, QStringList ids)
{
    // Waiting for pending writes first means the clips read below already reflect a removal that
    // was under way.
    if (library) {
        auto writes = library->awaitWrites();
        co_await std::move(writes);
    }
    // With the library gone the set is empty, so any history id fails the check. A selection of
    // files alone has no ids here and passes.
    const QSet<QString> eligible =
        library ? CollectionComposer::eligibleHistoryIDs(library->clips()) : QSet<QString>();
    for (const QString& id : ids) {
        if (!eligible.contains(id)) {
            throw AppError::message(QStringLiteral(
                "A selected item became protected or unavailable. Review the collection again."));
        }
    }
    co_return;
}

} // namespace

CollectionComposer::CollectionComposer(Environment environment, QSet<QString> initialIDs, QObject* parent)
    : QObject(parent), m_environment(environment), m_owner(*m_environment.library, m_environment.account),
      m_initialIDs(std::move(initialIDs))
{
}

CollectionComposer::~CollectionComposer() = default;

// --- State and derived texts
// --------------------------------------------------------------------------------

void CollectionComposer::setTitle(const QString& title)
{
    if (m_title != title) {
        m_title = title;
        emit titleChanged();
    }
}

void CollectionComposer::setMessage(const QString& message)
{
    if (m_message != message) {
        m_message = message;
        emit messageChanged();
    }
}

void CollectionComposer::setBusy(bool busy)
{
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged();
    }
}

void CollectionComposer::setLink(std::optional<CollectionLink> link)
{
    if (m_link != link) {
        m_link = std::move(link);
        emit linkChanged();
    }
}

QString CollectionComposer::introMessage()
{
    return QStringLiteral(
        "Choose from recent history and active files. Vault items are excluded; use the online "
        "clipboard for older history.");
}

QString CollectionComposer::caption() const
{
    return QStringLiteral(
               "%1 selected · Anyone with the link can view these items. Maximum 4 MB of collection "
               "content. Files keep their own availability; this link expires within seven days.")
        .arg(m_selected.size());
}

QString CollectionComposer::createTitle() const
{
    return m_busy ? QStringLiteral("Creating…") : QStringLiteral("Create encrypted link");
}

bool CollectionComposer::canCreate() const
{
    return !m_busy && !m_selected.isEmpty();
}

// Empty without a link; otherwise the service's time is converted to local time and written in the
// short format of the user's locale.
QString CollectionComposer::expiryLine() const
{
    if (!m_link) {
        return {};
    }
    return QStringLiteral("Expires ") +
           QLocale().toString(dateOfServiceTime(m_link->expires).toLocalTime(), QLocale::ShortFormat);
}

// Raises only the first letter: "file" becomes "F" + "ile". An empty kind stays empty.
QString CollectionComposer::kindTitle(const CollectionEntry& entry)
{
    return entry.kind.left(1).toUpper() + entry.kind.mid(1);
}

// --- Entries
// ------------------------------------------------------------------------------------------------

CollectionEntry CollectionComposer::entry(const Clip& item)
{
    CollectionEntry entry;
    entry.id = clipPrefix + item.id;
    entry.kind = item.kind().toLower();
    // An item's own title wins, then the word "Image" for a picture, then the text itself.
    const QString title = item.title()   ? *item.title()
                          : item.image() ? QStringLiteral("Image")
                                         : item.text.toString();
    // Cut by graphemes, so a long text is not split inside a combined character or emoji.
    entry.title = graphemePrefix(title, collection::titleLength);
    // An entry carries either the image or the text, never both.
    if (item.image()) {
        entry.image = item.image();
    } else {
        entry.text = item.text;
    }
    return entry;
}

CollectionEntry CollectionComposer::entry(const TransferItem& file)
{
    // A file entry holds the file's id, key and name but none of its contents.
    return CollectionEntry{.id = QStringLiteral("file:") + file.record.id,
                           .kind = QStringLiteral("file"),
                           .title = file.name,
                           .fileId = file.record.id,
                           .key = file.key,
                           .name = file.name};
}

QSet<QString> CollectionComposer::eligibleHistoryIDs(const ClipList& history)
{
    QSet<QString> eligible;
    for (const Clip& item : history) {
        if (!item.isVault() && !item.deleted) {
            eligible.insert(clipPrefix + item.id);
        }
    }
    return eligible;
}

// --- Lifecycle
// ----------------------------------------------------------------------------------------------

TaskHandle CollectionComposer::open()
{
    // A second call only loads again. Connecting twice would run each handler twice per signal,
    // and taking the identity again would hide a change of account from onOwnerChanged.
    if (!m_opened) {
        m_opened = true;
        m_openedIdentity = m_owner.currentAccountID();
        m_openedPairingKey = m_owner.currentLibraryKey();
        connect(m_environment.library, &Library::clipsChanged, this, &CollectionComposer::onHistoryChanged);
        connect(&m_owner, &LibraryOwner::changed, this, &CollectionComposer::onOwnerChanged);
    }
    return m_tasks.spawn(load(QPointer(this)));
}

void CollectionComposer::close()
{
    clear();
}

void CollectionComposer::done()
{
    // Cancels the running work but keeps entries and link; emptying them is left to close().
    if (m_work) {
        m_work->cancel();
    }
    emit dismissRequested();
}

void CollectionComposer::clear()
{
    if (m_work) {
        m_work->cancel();
    }
    // Noted before clearing, so that each signal goes out only for a real change and its listeners
    // find both lists already empty.
    const bool hadEntries = !m_entries.isEmpty();
    const bool hadTicks = !m_selected.isEmpty();
    m_entries.clear();
    m_selected.clear();
    if (hadEntries) {
        emit entriesChanged();
    }
    if (hadTicks) {
        emit selectionChanged();
    }
    setLink(std::nullopt);
}

void CollectionComposer::onOwnerChanged()
{
    // Both the account and the library key must match those from open(). If either differs, the
    // entries and the link belong to another owner, so everything is dropped and the sheet asks to
    // be dismissed.
    if (m_owner.accountID() == m_openedIdentity && m_owner.libraryKey() == m_openedPairingKey) {
        return;
    }
    clear();
    emit dismissRequested();
}

void CollectionComposer::onHistoryChanged()
{
    const QSet<QString> eligible = eligibleHistoryIDs(m_environment.library->clips());
    // File ids lack the prefix and so are never removed by a change of the history.
    const auto gone = [&eligible](const QString& id) {
        return id.startsWith(clipPrefix) && !eligible.contains(id);
    };
    bool untickedAny = false;
    for (auto it = m_selected.begin(); it != m_selected.end();) {
        if (gone(*it)) {
            // erase() returns the next position, so the iterator moves on by itself only in the
            // other branch.
            it = m_selected.erase(it);
            untickedAny = true;
        } else {
            ++it;
        }
    }
    const qsizetype removed =
        m_entries.removeIf([&gone](const CollectionEntry& entry) { return gone(entry.id); });
    if (removed > 0) {
        emit entriesChanged();
    }
    // Losing an entry that was not ticked is silent; the message appears only when the user's
    // choice shrank.
    if (untickedAny) {
        emit selectionChanged();
        setMessage(QStringLiteral("Selection updated: protected or deleted history items were removed."));
    }
}

Task<void> CollectionComposer::load(QPointer<CollectionComposer> self)
{
    Library& library = *self->m_environment.library;
    const std::optional<QString> owner = self->m_owner.currentAccountID();
    // Without an account, a pairing or a way to make a client there is nothing to share with.
    // Returning here makes no client, and create() and revoke() do nothing while m_client is null.
    if (!owner || !library.pairing() || !self->m_environment.makeClient) {
        self->setMessage(QStringLiteral("Sign in to share a collection"));
        co_return;
    }
    const QString key = library.pairing()->key;
    FileTransferClient::Options options;
    options.libraryKey = key;
    // Key and owner are captured by value, so each token request is tied to the library and
    // account of this load, not to whichever are current later.
    options.access = [library = QPointer(&library), account = QPointer(self->m_environment.account), key,
                      owner = *owner](bool force) {
        return transferAccess(library, account, key, owner, force);
    };
    if (!library.deviceID().isEmpty()) {
        options.deviceID = library.deviceID();
    }
    options.deviceName = library.deviceName();
    auto client = self->m_environment.makeClient(std::move(options));
    self->m_client = client;

    QList<CollectionEntry> history;
    for (const Clip& item : library.clips()) {
        // The limit counts entries already taken, so vault and deleted items don't use it up. With
        // a limit of 3, a history of vault, A, B, deleted, C still offers A, B and C.
        if (history.size() == historyLimit) {
            break;
        }
        if (!item.isVault() && !item.deleted) {
            history.append(entry(item));
        }
    }
    // Shown before the files are asked for, so the history can be used while the list loads and
    // remains if it fails.
    self->m_entries = history;
    emit self->entriesChanged();

    QList<TransferItem> files;
    try {
        files = co_await client->list();
        // Turns a cancellation that came during the listing into an exception, so that its result
        // is not used.
        checkCancellation();
    } catch (const std::exception& failure) {
        if (self) {
            self->setMessage(QStringLiteral("Files could not load: ") +
                             loggedErrorSentence(windowsLog, "Listing the files to share", failure));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    for (const TransferItem& file : files) {
        self->m_entries.append(entry(file));
    }
    emit self->entriesChanged();
    // Runs after the files were appended, because the initial ids can name files as well as
    // history items. Ids that are not on offer are ignored, and those ticked meanwhile are left as
    // they are.
    bool ticked = false;
    for (const CollectionEntry& offered : self->m_entries) {
        if (self->m_initialIDs.contains(offered.id) && !self->m_selected.contains(offered.id)) {
            self->m_selected.insert(offered.id);
            ticked = true;
        }
    }
    if (ticked) {
        emit self->selectionChanged();
    }
}

// --- Operations
// ---------------------------------------------------------------------------------------------

void CollectionComposer::setTicked(const QString& id, bool ticked)
{
    // Already in the wanted state: no signal, and no message about the limit for an item that is
    // ticked.
    if (ticked == m_selected.contains(id)) {
        return;
    }
    if (!ticked) {
        m_selected.remove(id);
        emit selectionChanged();
        return;
    }
    // An id may have left the list since it was drawn; ticking it would select something the user
    // can no longer see.
    const bool offered = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                     [&id](const CollectionEntry& entry) { return entry.id == id; });
    if (!offered) {
        return;
    }
    // Tested before the insertion, so a tick can take the last free place but not go beyond it.
    // Unticking has returned above and works at the limit too.
    if (m_selected.size() >= collection::maximumItems) {
        setMessage(QStringLiteral("Select up to 50 items"));
        return;
    }
    m_selected.insert(id);
    emit selectionChanged();
}

void CollectionComposer::create()
{
    if (!m_client) {
        return;
    }
    // A quick check that stops before any work begins. Items can still change afterwards, which is
    // why publish() passes the client a check of its own.
    const QSet<QString> eligible = eligibleHistoryIDs(m_environment.library->clips());
    for (const QString& id : std::as_const(m_selected)) {
        if (id.startsWith(clipPrefix) && !eligible.contains(id)) {
            setMessage(
                QStringLiteral("A selected item is protected or unavailable. Review the selection again."));
            return;
        }
    }
    QList<CollectionEntry> items;
    // Walks the entries and not the selected set, as a QSet has no fixed order; the collection
    // keeps the order of the list.
    for (const CollectionEntry& offered : std::as_const(m_entries)) {
        if (m_selected.contains(offered.id)) {
            items.append(offered);
        }
    }
    // Raised before the task is made, so the setBusy(false) at the end of publish() comes after
    // it. The title and items are handed over as copies, so later edits don't reach the collection
    // being made.
    setBusy(true);
    m_work = m_tasks.spawn(publish(QPointer(this), m_client, m_title, items));
}

Task<void> CollectionComposer::publish(QPointer<CollectionComposer> self,
                                       std::shared_ptr<FileTransferClient> client, QString title,
                                       QList<CollectionEntry> items)
{
    QStringList historyIDs;
    for (const CollectionEntry& item : items) {
        if (item.id.startsWith(clipPrefix)) {
            historyIDs.append(item.id);
        }
    }
    // Taken while the composer is known to exist. The validation holds only this weak pointer and
    // the ids, so it works without the composer.
    const QPointer<Library> library(self->m_environment.library);
    FileTransferClient::Validation validate = [library, historyIDs] {
        return checkStillEligible(library, historyIDs);
    };
    std::optional<CollectionLink> link;
    QString failure;
    try {
        auto call = client->createCollection(title, items, validate);
        link = co_await std::move(call);
        if (isCancelled()) {
            // Given up meanwhile: the link is never shown, so nobody could revoke it later.
            client->withdrawCollection(link->id);
            // Emptying the link sends the code below into its failure branch.
            link.reset();
            failure = CancellationError().sentence();
        }
    } catch (const std::exception& error) {
        failure = loggedErrorSentence(windowsLog, "Creating a shared collection", error);
    }
    if (!self) {
        co_return;
    }
    if (link) {
        self->setLink(link);
        self->setMessage(QStringLiteral("Only the selected items are shared. Keep this link private."));
    } else {
        self->setMessage(failure);
    }
    // Reached after success, failure and cancellation alike, so a surviving composer doesn't stay
    // busy.
    self->setBusy(false);
}

void CollectionComposer::copyLink()
{
    if (!m_link || !m_environment.copier) {
        return;
    }
    m_environment.copier->writeKeyedLink(m_link->url.toString());
}

void CollectionComposer::revoke()
{
    if (!m_link || !m_client) {
        return;
    }
    m_work = m_tasks.spawn(withdrawLink(QPointer(this), m_client, m_link->id));
}

Task<void> CollectionComposer::withdrawLink(QPointer<CollectionComposer> self,
                                            std::shared_ptr<FileTransferClient> client, QString id)
{
    // Stays empty on success. On failure the link is kept, so the user still sees it and can try
    // to revoke it again.
    std::optional<QString> failure;
    try {
        co_await client->revokeCollection(id);
    } catch (const std::exception& error) {
        failure = loggedErrorSentence(windowsLog, "Revoking a shared collection", error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        self->setMessage(*failure);
        co_return;
    }
    // Cleared only once the call has returned without an exception, so the link doesn't vanish
    // from the sheet while it may still work.
    self->setLink(std::nullopt);
    self->setMessage(QStringLiteral(
        "Link revoked. Original history and files remain. Downloaded copies cannot be recalled."));
}

} // namespace quorvel
