// The Vault session: unlock, lock, auto-lock, scene phases, the foreground wait and the opened Vault list.

#include "store/VaultSession.h"

#include "records/LockedClipCrypto.h"
#include "runtime/AppError.h"
#include "runtime/AwaitSignal.h"
#include "runtime/Cancellation.h"
#include "runtime/Detached.h"
#include "runtime/RuntimeLog.h"
#include "runtime/Sleep.h"
#include "store/Library.h"
#include "store/StoreLog.h"

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <exception>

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

VaultSession::VaultSession(Library& library, SyncEngine& relay, Authenticator injected,
                           std::function<std::shared_ptr<DeviceAuthenticator>()> deviceAuthenticator,
                           std::shared_ptr<ApplicationState> applicationState, QObject* parent)
    : QObject(parent), m_library(library), m_relay(relay), m_injected(std::move(injected)),
      m_deviceAuthenticator(std::move(deviceAuthenticator)), m_applicationState(std::move(applicationState))
{
    QObject::connect(&m_library, &Library::publishing, this, &VaultSession::project);
}

VaultSession::~VaultSession()
{
    // The auto-lock's timer ends with the session rather than waking for nothing.
    if (m_expiry) {
        m_expiry->cancel();
    }
}

// --- Session --------------------------------------------------------------------------------------------

Task<bool> VaultSession::unlock()
{
    return runUnlock(QPointer<VaultSession>(this), nullptr);
}

Task<void> VaultSession::unlockOrFail(QString refusal)
{
    return runUnlockOrFail(QPointer<VaultSession>(this), std::move(refusal));
}

Task<void> VaultSession::runUnlockOrFail(QPointer<VaultSession> session, QString refusal)
{
    auto reason = std::make_shared<Refusal>();
    auto unlocking = runUnlock(session, reason);
    if (co_await std::move(unlocking)) {
        co_return;
    }
    // The session's own reason rides along for the log line of whoever shows `refusal`.
    try {
        if (reason->cause) {
            std::rethrow_exception(reason->cause);
        }
        if (!reason->sentence.isEmpty()) {
            throw AppError::message(reason->sentence);
        }
    } catch (...) {
        std::throw_with_nested(AppError::message(refusal));
    }
    throw AppError::message(refusal);
}

void VaultSession::refuse(Library& library, const std::shared_ptr<Refusal>& toCaller, Refusal refusal)
{
    if (toCaller) {
        *toCaller = std::move(refusal);
    } else if (refusal.cause) {
        loggedErrorSentence(storeLog, refusal.context, refusal.cause); // the failure's line, with its cause
        library.showLoggedError(refusal.sentence);
    } else {
        library.setError(refusal.sentence);
    }
}

// A failure of an unlock that a lock overtook is shown to nobody, but still has its line: the caller's, or
// one of its own.
void VaultSession::keepOvertaken(const std::shared_ptr<Refusal>& toCaller, Refusal failure)
{
    if (toCaller) {
        *toCaller = std::move(failure);
    } else {
        loggedErrorSentence(storeLog, failure.context, failure.cause);
    }
}

Task<bool> VaultSession::runUnlock(QPointer<VaultSession> session, std::shared_ptr<Refusal> toCaller)
{
    if (session->m_unlocked) {
        co_return true;
    }
    if (session->m_authenticating) {
        co_return false; // one prompt at a time; the running unlock decides
    }
    Library& library = session->m_library; // lives as long as the session
    if (!library.pairing()) {
        refuse(library, toCaller, {QStringLiteral("Sign in to use Vault across your devices.")});
        co_return false;
    }
    const Pairing config = *library.pairing();
    const Authenticator injected = session->m_injected;
    std::shared_ptr<DeviceAuthenticator> context;
    if (!injected) {
        context = session->makeContext();
        if (!context || !context->canEvaluate()) {
            refuse(library, toCaller, {QStringLiteral("Set up a device password or passcode to use Vault.")});
            co_return false;
        }
    }
    session->setAuthenticating(true);
    session->m_context = context;
    const qint64 generation = session->m_generation;
    const auto current = [&] { return session && session->m_generation == generation; };
    const auto giveUp = [&] {
        // An unlock that cannot open the session leaves it Locked, never half-way in Authenticating.
        if (current()) {
            session->lock();
        }
    };

    QString sessionKey;
    bool declined = false;
    std::exception_ptr failure;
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
        failure = std::current_exception();
    }
    if (failure) {
        if (current()) {
            session->lock();
            refuse(library, toCaller,
                   {QStringLiteral("Vault stayed locked. Authentication was cancelled or unavailable."),
                    "Checking who unlocks the vault", failure});
        } else {
            keepOvertaken(toCaller, {QString(), "Checking who unlocks the vault", failure});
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

    if (session->m_presentAuthenticated) {
        const PresentAuthenticated hook = session->m_presentAuthenticated;
        auto present = hook();
        const bool inFront = co_await std::move(present);
        if (!current()) {
            co_return false;
        }
        if (!inFront) {
            session->lock(); // the hook gave its own reason
            co_return false;
        }
    } else if (!injected && !session->applicationActive()) {
        session->lock();
        co_return false;
    }

    const auto samePairing = [&] { return library.pairing() && library.pairing()->key == config.key; };
    if (!samePairing() || sessionKey != config.key) {
        giveUp();
        co_return false;
    }

    if (holdsIncompleteVaultRecord(library.snapshot())) {
        std::exception_ptr repairFailure;
        try {
            auto repair = recoverIncompleteRecords(session, config, generation);
            co_await std::move(repair);
        } catch (const std::exception&) { // shown below in the unlock's own words
            repairFailure = std::current_exception();
        }
        if (repairFailure) {
            if (current()) {
                session->lock();
                refuse(library, toCaller,
                       {QStringLiteral("Vault could not reload its incomplete records. Check your connection "
                                       "and try again. Your local data is unchanged."),
                        "Reloading the vault's incomplete records", repairFailure});
            } else {
                keepOvertaken(toCaller,
                              {QString(), "Reloading the vault's incomplete records", repairFailure});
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

    // The records are opened off the main thread; a lock or another unlock meanwhile drops what was opened,
    // and the main thread only takes in what the job opened for the unlock that is still current.
    auto opening = openRecords(library, sessionKey);
    QHash<QString, QPair<SharedClip, SharedClip>> opened = co_await std::move(opening);
    if (!current()) {
        co_return false;
    }
    session->m_cache = std::move(opened);
    session->m_key = sessionKey;
    session->setUnlocked(true);
    session->setAuthenticating(false);
    library.publish();
    if (!session->m_unlocked) {
        co_return false;
    }
    session->startExpiry();
    co_return true;
}

Task<QHash<QString, QPair<SharedClip, SharedClip>>> VaultSession::openRecords(const Library& library,
                                                                              const QString& key)
{
    QList<SharedClip> sealed;
    for (const SharedClip& record : library.snapshot().clips.sharedRecords()) {
        if (record->isVault() && !record->deleted) {
            sealed.append(record);
        }
    }
    return detached(Priority::UserInitiated, [sealed = std::move(sealed), key] {
        QHash<QString, QPair<SharedClip, SharedClip>> opened;
        for (const SharedClip& record : sealed) {
            try {
                opened.insert(record->id, {record, makeSharedClip(LockedClipCrypto::open(*record, key))});
            } catch (const std::exception&) { // left to project(), which reports it
            }
        }
        return opened;
    });
}

void VaultSession::lock()
{
    ++m_generation;
    invalidateContext();
    m_key.reset();
    m_cache.clear();
    setClips({});
    setDamagedRecords({});
    setUnlocked(false);
    setAuthenticating(false);
    if (m_expiry) {
        m_expiry->cancel();
        m_expiry.reset();
    }
}

// The opened Vault items of the open session. A record that does not open is set aside in
// damagedRecords() and reported once through the library; it does not hide the others or end the session,
// so the user can still read the rest, back it up and delete the damaged record.
void VaultSession::project()
{
    if (!m_unlocked || !m_key) {
        setClips({});
        setDamagedRecords({});
        return;
    }
    QList<SharedClip> records;
    QSet<QString> ids;
    for (const SharedClip& record : std::as_const(m_library).snapshot().clips.sharedRecords()) {
        if (record->isVault() && !record->deleted) {
            records.append(record);
            ids.insert(record->id);
        }
    }
    m_cache.removeIf([&](auto entry) { return !ids.contains(entry.key()); });

    ClipList opened;
    ClipList damaged;
    std::optional<QString> newFailure;
    for (const SharedClip& record : std::as_const(records)) {
        auto cached = m_cache.constFind(record->id);
        if (cached != m_cache.cend() && (cached->first == record || *cached->first == *record)) {
            opened.append(cached->second);
            continue;
        }
        if (std::find(m_damagedRecords.cbegin(), m_damagedRecords.cend(), *record) !=
            m_damagedRecords.cend()) {
            damaged.append(record); // reported when it first failed
            continue;
        }
        try {
            SharedClip item = makeSharedClip(LockedClipCrypto::open(*record, *m_key));
            m_cache.insert(record->id, {record, item});
            opened.append(std::move(item));
            continue;
        } catch (const LockedClipCrypto::OpenFailure& failure) {
            newFailure = newFailure.value_or(failure.sentence());
        } catch (const std::exception&) { // any other failure gets the general sentence
            newFailure = newFailure.value_or(undecryptable);
        }
        damaged.append(record);
    }
    opened.stableSort([](const Clip& a, const Clip& b) { return a.created > b.created; });
    setClips(std::move(opened));
    setDamagedRecords(std::move(damaged));
    if (newFailure) {
        m_library.setError(newFailure);
    }
}

void VaultSession::startExpiry()
{
    if (m_expiry) {
        m_expiry->cancel();
    }
    m_expiry = spawn(runAutoLock(QPointer<VaultSession>(this), m_autoLockInterval, m_sleep));
}

Task<void> VaultSession::runAutoLock(QPointer<VaultSession> session, std::chrono::milliseconds delay,
                                     Sleep sleep)
{
    try {
        auto wait = sleep ? sleep(delay) : sleepFor(delay);
        co_await std::move(wait);
    } catch (const CancellationError&) { // the session ended first
        co_return;
    }
    if (!isCancelled() && session) {
        session->lock();
    }
}

std::shared_ptr<DeviceAuthenticator> VaultSession::makeContext() const
{
    return m_deviceAuthenticator ? m_deviceAuthenticator() : nullptr;
}

void VaultSession::invalidateContext()
{
    if (std::shared_ptr<DeviceAuthenticator> context = std::exchange(m_context, nullptr)) {
        context->invalidate();
    }
}

bool VaultSession::applicationActive() const
{
    // Without a window system (a core-only process) there is nothing the user could have authenticated in.
    return m_applicationState && m_applicationState->isActive();
}

void VaultSession::setPresentAuthenticated(PresentAuthenticated hook)
{
    m_presentAuthenticated = std::move(hook);
}

void VaultSession::setAutoLockInterval(std::chrono::milliseconds interval)
{
    m_autoLockInterval = interval;
}

void VaultSession::setUnlocked(bool unlocked)
{
    if (m_unlocked != unlocked) {
        m_unlocked = unlocked;
        emit unlockedChanged();
    }
}

void VaultSession::setAuthenticating(bool authenticating)
{
    if (m_authenticating != authenticating) {
        m_authenticating = authenticating;
        emit authenticatingChanged();
    }
}

void VaultSession::setClips(ClipList clips)
{
    if (m_clips != clips) {
        m_clips = std::move(clips);
        emit clipsChanged();
    }
}

void VaultSession::setDamagedRecords(ClipList records)
{
    if (m_damagedRecords != records) {
        m_damagedRecords = std::move(records);
        emit damagedRecordsChanged();
    }
}

// --- Scene phases -----------------------------------------------------------------------------------------

void VaultSession::sceneChanged(ScenePhase phase)
{
    m_scenePhase = phase;
    switch (phase) {
    case ScenePhase::Background:
        lock();
        break;
    case ScenePhase::Inactive:
        if (!m_authenticating) { // the prompt itself makes the scene inactive
            lock();
        }
        break;
    case ScenePhase::Active:
        break;
    }
}

Task<bool> VaultSession::awaitForeground(std::chrono::milliseconds limit)
{
    return runForegroundWait(QPointer<VaultSession>(this), limit);
}

Task<bool> VaultSession::runForegroundWait(QPointer<VaultSession> session, std::chrono::milliseconds limit)
{
    const std::shared_ptr<ApplicationState> state = session->m_applicationState;
    const qint64 generation = session->m_generation;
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
    QObject::connect(session.data(), &VaultSession::authenticatingChanged, &wake, &ForegroundWake::woken);
    while (true) {
        checkCancellation();
        if (!state || !session || session->m_generation != generation || !session->m_authenticating ||
            session->m_scenePhase == ScenePhase::Background) {
            co_return false;
        }
        if (state->isActive() && (!session->m_scenePhase || session->m_scenePhase == ScenePhase::Active)) {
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

} // namespace quorvel

#include "VaultSession.moc"
