// The Vault session (unlock, lock, auto-lock, scene phases, foreground wait, the opened Vault list) and
// moving items into and out of it.

#include "store/ClipboardStore.h"

#include "platform/DeviceAuthenticator.h"
#include "records/LockedClipCrypto.h"
#include "runtime/AppError.h"
#include "runtime/AwaitSignal.h"
#include "runtime/Cancellation.h"
#include "runtime/Sleep.h"

#include <QTimer>
#include <algorithm>

namespace quorvel {

namespace {

const QString authenticationReason = QStringLiteral("Unlock your Quorvel Vault");

const QString undecryptable =
    QStringLiteral("A Vault item could not be decrypted. Your encrypted data has been preserved.");

bool holdsIncompleteVaultRecord(const Snapshot& snapshot)
{
    return std::any_of(snapshot.clips.cbegin(), snapshot.clips.cend(),
                       [](const Clip& record) { return record.hasIncompleteVaultEnvelope(); });
}

// Wakes a foreground wait; emitted for every change that can end it.
class ForegroundWake : public QObject {
    Q_OBJECT

signals:
    void woken();
};

} // namespace

// --- Session --------------------------------------------------------------------------------------------

Task<bool> ClipboardStore::unlockVault()
{
    return runUnlock(QPointer<ClipboardStore>(this));
}

Task<bool> ClipboardStore::runUnlock(QPointer<ClipboardStore> store)
{
    if (store->m_vaultUnlocked) {
        co_return true;
    }
    if (store->m_vaultAuthenticating) {
        co_return false; // one prompt at a time; the running unlock decides
    }
    if (!store->m_pairing) {
        store->setError(QStringLiteral("Sign in to use Vault across your devices."));
        co_return false;
    }
    const Pairing config = *store->m_pairing;
    const VaultAuthenticator injected = store->m_vaultAuthenticator;
    std::shared_ptr<DeviceAuthenticator> context;
    if (!injected) {
        context = store->makeVaultContext();
        if (!context || !context->canEvaluate()) {
            store->setError(QStringLiteral("Set up a device password or passcode to use Vault."));
            co_return false;
        }
    }
    store->setVaultAuthenticating(true);
    store->m_vaultContext = context;
    const qint64 generation = store->m_vaultGeneration;
    const auto current = [&] { return store && store->m_vaultGeneration == generation; };
    const auto giveUp = [&] {
        // An unlock that cannot open the session leaves it Locked, never half-way in Authenticating.
        if (current()) {
            store->lockVault();
        }
    };

    QString sessionKey;
    bool declined = false;
    bool failed = false;
    try {
        if (injected) {
            auto authenticate = injected(config.key);
            sessionKey = co_await std::move(authenticate);
        } else {
            auto evaluation = context->evaluate(authenticationReason);
            declined = !(co_await std::move(evaluation));
            sessionKey = LockedClipCrypto::protectedKey(config.key);
        }
    } catch (const std::exception&) { // every failure of the check has the one sentence below
        failed = true;
    }
    if (failed) {
        if (current()) {
            store->lockVault();
            store->setError(
                QStringLiteral("Vault stayed locked. Authentication was cancelled or unavailable."));
        }
        co_return false;
    }
    if (declined) {
        giveUp();
        co_return false;
    }
    if (!current()) {
        co_return false;
    }

    if (store->m_presentAuthenticatedVault) {
        const PresentAuthenticatedVault hook = store->m_presentAuthenticatedVault;
        auto present = hook();
        const bool inFront = co_await std::move(present);
        if (!current()) {
            co_return false;
        }
        if (!inFront) {
            store->lockVault(); // the hook gave its own reason
            co_return false;
        }
    } else if (!injected && !store->applicationActive()) {
        store->lockVault();
        co_return false;
    }

    const auto samePairing = [&] { return store->m_pairing && store->m_pairing->key == config.key; };
    if (!samePairing() || sessionKey != config.key) {
        giveUp();
        co_return false;
    }

    if (holdsIncompleteVaultRecord(store->m_snapshot)) {
        bool repaired = true;
        try {
            auto repair = recoverIncompleteVaultRecords(store, config, generation);
            co_await std::move(repair);
        } catch (const std::exception&) { // reported below in the unlock's own words
            repaired = false;
        }
        if (!repaired) {
            if (current()) {
                store->lockVault();
                store->setError(QStringLiteral("Vault could not reload its incomplete records. Check your "
                                               "connection and try again. Your local data is unchanged."));
            }
            co_return false;
        }
        if (!current()) {
            co_return false;
        }
        if (!samePairing()) {
            giveUp();
            co_return false;
        }
    }

    store->m_vaultSessionKey = sessionKey;
    store->setVaultUnlocked(true);
    store->setVaultAuthenticating(false);
    store->publish();
    if (!store->m_vaultUnlocked) {
        co_return false;
    }
    store->startVaultExpiry();
    co_return true;
}

void ClipboardStore::lockVault()
{
    ++m_vaultGeneration;
    invalidateVaultContext();
    m_vaultSessionKey.reset();
    m_vaultCache.clear();
    setVaultClips({});
    setDamagedVaultRecords({});
    setVaultUnlocked(false);
    setVaultAuthenticating(false);
    if (m_vaultExpiry) {
        m_vaultExpiry->cancel();
        m_vaultExpiry.reset();
    }
}

// The opened Vault items of the open session. A record that does not open is set aside in
// damagedVaultRecords() and reported once in error(); it does not hide the others or end the session, so
// the user can still read the rest, back it up and delete the damaged record.
void ClipboardStore::projectVault()
{
    if (!m_vaultUnlocked || !m_vaultSessionKey) {
        setVaultClips({});
        setDamagedVaultRecords({});
        return;
    }
    QList<const Clip*> records;
    QSet<QString> ids;
    for (const Clip& record : m_snapshot.clips) {
        if (record.isVault() && !record.deleted) {
            records.append(&record);
            ids.insert(record.id);
        }
    }
    m_vaultCache.removeIf([&](auto entry) { return !ids.contains(entry.key()); });

    QList<Clip> opened;
    QList<Clip> damaged;
    std::optional<QString> newFailure;
    for (const Clip* record : records) {
        auto cached = m_vaultCache.constFind(record->id);
        if (cached != m_vaultCache.cend() && cached->first == *record) {
            opened.append(cached->second);
            continue;
        }
        if (m_damagedVaultRecords.contains(*record)) {
            damaged.append(*record); // reported when it first failed
            continue;
        }
        try {
            Clip item = LockedClipCrypto::open(*record, *m_vaultSessionKey);
            m_vaultCache.insert(record->id, {*record, item});
            opened.append(std::move(item));
            continue;
        } catch (const LockedClipCrypto::OpenFailure& failure) {
            newFailure = newFailure.value_or(failure.sentence());
        } catch (const std::exception&) { // any other failure gets the general sentence
            newFailure = newFailure.value_or(undecryptable);
        }
        damaged.append(*record);
    }
    std::stable_sort(opened.begin(), opened.end(),
                     [](const Clip& a, const Clip& b) { return a.created > b.created; });
    setVaultClips(std::move(opened));
    setDamagedVaultRecords(std::move(damaged));
    if (newFailure) {
        setError(newFailure);
    }
}

void ClipboardStore::startVaultExpiry()
{
    if (m_vaultExpiry) {
        m_vaultExpiry->cancel();
    }
    m_vaultExpiry = spawn(runAutoLock(QPointer<ClipboardStore>(this), m_vaultAutoLockInterval));
}

Task<void> ClipboardStore::runAutoLock(QPointer<ClipboardStore> store, std::chrono::milliseconds delay)
{
    try {
        auto wait = sleepFor(delay);
        co_await std::move(wait);
    } catch (const CancellationError&) { // the session ended first
        co_return;
    }
    if (!isCancelled() && store) {
        store->lockVault();
    }
}

std::shared_ptr<DeviceAuthenticator> ClipboardStore::makeVaultContext() const
{
    return m_services.deviceAuthenticator ? m_services.deviceAuthenticator() : nullptr;
}

void ClipboardStore::invalidateVaultContext()
{
    if (std::shared_ptr<DeviceAuthenticator> context = std::exchange(m_vaultContext, nullptr)) {
        context->invalidate();
    }
}

bool ClipboardStore::applicationActive() const
{
    // Without a window system (a core-only process) there is nothing the user could have authenticated in.
    return m_services.applicationState && m_services.applicationState->isActive();
}

void ClipboardStore::setPresentAuthenticatedVault(PresentAuthenticatedVault hook)
{
    m_presentAuthenticatedVault = std::move(hook);
}

void ClipboardStore::setVaultAutoLockInterval(std::chrono::milliseconds interval)
{
    m_vaultAutoLockInterval = interval;
}

void ClipboardStore::setDamagedVaultRecords(QList<Clip> records)
{
    if (m_damagedVaultRecords != records) {
        m_damagedVaultRecords = std::move(records);
        emit damagedVaultRecordsChanged();
    }
}

// --- Scene phases -----------------------------------------------------------------------------------------

void ClipboardStore::vaultSceneChanged(ScenePhase phase)
{
    m_vaultScenePhase = phase;
    switch (phase) {
    case ScenePhase::Background:
        lockVault();
        break;
    case ScenePhase::Inactive:
        if (!m_vaultAuthenticating) { // the prompt itself makes the scene inactive
            lockVault();
        }
        break;
    case ScenePhase::Active:
        break;
    }
}

Task<bool> ClipboardStore::awaitVaultForeground(std::chrono::milliseconds limit)
{
    return runForegroundWait(QPointer<ClipboardStore>(this), limit);
}

Task<bool> ClipboardStore::runForegroundWait(QPointer<ClipboardStore> store, std::chrono::milliseconds limit)
{
    const std::shared_ptr<ApplicationState> state = store->m_services.applicationState;
    const qint64 generation = store->m_vaultGeneration;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Connected before the first look, so that no change falls between a look and the wait after it: the
    // wait ends when the application's state or the authentication changes, or when the time is up.
    ForegroundWake wake;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &wake, &ForegroundWake::woken);
    if (state) {
        QObject::connect(state.get(), &ApplicationState::activeChanged, &wake, &ForegroundWake::woken);
    }
    QObject::connect(store.data(), &ClipboardStore::vaultAuthenticatingChanged, &wake,
                     &ForegroundWake::woken);
    while (true) {
        checkCancellation();
        if (!state || !store || store->m_vaultGeneration != generation || !store->m_vaultAuthenticating ||
            store->m_vaultScenePhase == ScenePhase::Background) {
            co_return false;
        }
        if (state->isActive() &&
            (!store->m_vaultScenePhase || store->m_vaultScenePhase == ScenePhase::Active)) {
            co_return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            co_return false;
        }
        timer.start(left);
        auto woken = awaitSignal(&wake, &ForegroundWake::woken);
        co_await std::move(woken);
    }
}

// --- Moving items -----------------------------------------------------------------------------------------

Task<bool> ClipboardStore::moveToVault(const Clip& item)
{
    return updateInOneWrite([this, item] { return applyMoveToVault(item); });
}

bool ClipboardStore::applyMoveToVault(const Clip& item)
{
    if (!m_vaultUnlocked || !m_vaultSessionKey) {
        setError(QStringLiteral("Unlock Vault before moving an item."));
        return false;
    }
    const auto& clips = m_snapshot.clips;
    const auto stored = std::find_if(clips.cbegin(), clips.cend(), [&](const Clip& record) {
        return record.id == item.id && !record.deleted && !record.recordType;
    });
    if (stored == clips.cend()) {
        return false; // nothing to move: the item is gone, or is no history item
    }
    Clip plain = *stored;
    plain.categoryID.reset();
    plain.pinned = true;
    plain.modified = currentTime();
    Clip sealed;
    try {
        sealed = LockedClipCrypto::seal(plain, *m_vaultSessionKey);
    } catch (const std::exception&) { // the fixed sentence below says it all
        setError(QStringLiteral("Could not encrypt this item for Vault."));
        return false;
    }
    return applyRecord(sealed);
}

Task<bool> ClipboardStore::moveOutOfVault(const Clip& item, const std::optional<QString>& categoryID)
{
    return updateInOneWrite([this, item, categoryID] { return applyMoveOutOfVault(item, categoryID); });
}

bool ClipboardStore::applyMoveOutOfVault(const Clip& item, const std::optional<QString>& categoryID)
{
    if (!m_vaultUnlocked) {
        setError(QStringLiteral("Unlock Vault before moving an item out."));
        return false;
    }
    const auto opened = std::find_if(m_vaultClips.cbegin(), m_vaultClips.cend(),
                                     [&](const Clip& candidate) { return candidate.id == item.id; });
    if (opened == m_vaultClips.cend()) {
        return false; // no longer an open Vault item
    }
    if (categoryID && std::none_of(m_categories.cbegin(), m_categories.cend(),
                                   [&](const Clip& category) { return category.id == *categoryID; })) {
        setError(QStringLiteral("This category no longer exists."));
        return false;
    }
    Clip plain = *opened;
    plain.recordType.reset();
    plain.categoryID = categoryID;
    plain.modified = currentTime();
    return applyRecord(plain, std::nullopt, true);
}

std::optional<Clip> ClipboardStore::readableClip(const Clip& item) const
{
    const auto& clips = m_snapshot.clips;
    const auto stored = std::find_if(clips.cbegin(), clips.cend(), [&](const Clip& record) {
        return record.id == item.id && !record.deleted;
    });
    if (stored == clips.cend()) {
        return std::nullopt;
    }
    if (!stored->isVault()) {
        return *stored;
    }
    if (!m_vaultUnlocked) {
        return std::nullopt;
    }
    const auto opened = std::find_if(m_vaultClips.cbegin(), m_vaultClips.cend(),
                                     [&](const Clip& candidate) { return candidate.id == item.id; });
    return opened == m_vaultClips.cend() ? std::nullopt : std::optional<Clip>(*opened);
}

} // namespace quorvel

#include "ClipboardStoreVault.moc"
