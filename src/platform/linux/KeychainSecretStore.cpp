#include "platform/linux/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QStringDecoder>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

namespace quorvel {

namespace {

// What a finished QtKeychain job reported, carried back to the waiting caller.
struct JobOutcome {
    int error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

using OutcomePromise = std::shared_ptr<std::promise<JobOutcome>>;

// The one thread on which every QtKeychain job runs. QtKeychain queues all jobs of the process through one
// executor object that stays on the thread of the first job, so this thread is shared by every store and
// lives until the application object goes away.
struct KeychainThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on the thread; queued calls target it
    bool stopped = false;
};

KeychainThread& keychainThread()
{
    static KeychainThread instance;
    return instance;
}

void stopKeychainThread()
{
    auto& shared = keychainThread();
    std::lock_guard lock(shared.mutex);
    shared.stopped = true;
    if (!shared.thread) {
        return;
    }
    shared.thread->quit();
    // A thread stuck inside the service is left to the process's end rather than destroyed while running.
    if (shared.thread->wait(QDeadlineTimer(5000))) {
        delete shared.thread;
    }
    shared.thread = nullptr;
    shared.context = nullptr;
}

// Runs work on the keychain thread, starting it on first use. False once the application is gone.
bool postToKeychainThread(std::function<void()> work)
{
    auto& shared = keychainThread();
    std::lock_guard lock(shared.mutex);
    if (shared.stopped) {
        return false;
    }
    if (!shared.thread) {
        shared.thread = new QThread;
        shared.thread->setObjectName(QStringLiteral("QuorvelKeychain"));
        shared.context = new QObject;
        shared.context->moveToThread(shared.thread);
        QObject::connect(shared.thread, &QThread::finished, shared.context, &QObject::deleteLater);
        shared.thread->start();
        qAddPostRoutine(stopKeychainThread);
    }
    QMetaObject::invokeMethod(shared.context, std::move(work), Qt::QueuedConnection);
    return true;
}

bool onKeychainThread()
{
    auto& shared = keychainThread();
    std::lock_guard lock(shared.mutex);
    return shared.thread && QThread::currentThread() == shared.thread;
}

// libsecret answers "no value" also when a matching item exists but stays locked (its unlock prompt was
// dismissed or could not be shown). Ask the Secret Service itself, so that a locked item never reads as
// absent and start-up never mints a new key over an existing library.
void confirmAbsence(const QString& service, const QString& account, JobOutcome& outcome)
{
    static std::once_flag registered;
    std::call_once(registered, [] { qDBusRegisterMetaType<QMap<QString, QString>>(); });

    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("user"), account},
                                            {QStringLiteral("server"), service}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // No Secret Service on the bus: the answer came from another backend (KWallet), which reports a
        // locked wallet as an error of its own.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            return;
        }
        outcome = {QKeychain::NoBackendAvailable, reply.errorMessage(), {}};
        return;
    }
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
    if (!locked.isEmpty()) {
        outcome = {
            QKeychain::AccessDenied, QStringLiteral("The keyring that holds this entry is locked."), {}};
    }
}

// Starts a configured job on the keychain thread and fulfils the promise when it finishes.
void runJob(QKeychain::Job* job, const QString& account, OutcomePromise promise)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise, account](QKeychain::Job* done) {
        JobOutcome outcome{done->error(), done->errorString(), {}};
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
            outcome.data = read->binaryData();
            if (outcome.error == QKeychain::EntryNotFound) {
                confirmAbsence(done->service(), account, outcome);
            }
        }
        done->deleteLater();
        promise->set_value(std::move(outcome));
    });
    job->start();
}

// Posts a job to the keychain thread and waits for its outcome, at most `timeout`.
JobOutcome waitForJob(std::function<QKeychain::Job*()> makeJob, const QString& account,
                      std::chrono::milliseconds timeout)
{
    if (onKeychainThread()) {
        // Waiting here would block the very loop that has to finish the job.
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("Called from the keychain thread."));
    }
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto future = promise->get_future();
    const bool posted = postToKeychainThread(
        [makeJob = std::move(makeJob), account, promise] { runJob(makeJob(), account, promise); });
    if (!posted) {
        throw SecretStoreError(QKeychain::NoBackendAvailable, QStringLiteral("The application has ended."));
    }
    if (future.wait_for(timeout) != std::future_status::ready) {
        throw SecretStoreError(QKeychain::OtherError,
                               QStringLiteral("The secret service did not answer in time."));
    }
    return future.get();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout)
{
}

std::optional<QString> KeychainSecretStore::read(const QString& account)
{
    const QString service = m_service;
    const JobOutcome outcome =
        waitForJob([service] { return new QKeychain::ReadPasswordJob(service); }, account, m_timeout);
    if (outcome.error == QKeychain::EntryNotFound) {
        return std::nullopt;
    }
    if (outcome.error != QKeychain::NoError) {
        throw SecretStoreError(outcome.error, outcome.errorString);
    }
    // A leading byte-order mark is part of the value, not an encoding hint.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(outcome.data);
    if (decoder.hasError()) {
        throw SecretStoreError(0, QStringLiteral("The stored value is not valid UTF-8."));
    }
    return text;
}

void KeychainSecretStore::write(const QString& account, const QString& value)
{
    // The Secret Service keeps text values as C strings; a NUL would silently cut the value short.
    if (value.contains(QChar(u'\0'))) {
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("The value holds a NUL character."));
    }
    const QString service = m_service;
    const JobOutcome outcome = waitForJob(
        [service, value] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setTextData(value);
            return job;
        },
        account, m_timeout);
    if (outcome.error != QKeychain::NoError) {
        throw SecretStoreError(outcome.error, outcome.errorString);
    }
}

} // namespace quorvel
