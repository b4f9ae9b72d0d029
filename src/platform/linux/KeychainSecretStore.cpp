#include "platform/linux/KeychainSecretStore.h"

#include "runtime/AwaitSignal.h"
#include "runtime/QtAwaiters.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QLibrary>
#include <QMap>
#include <QStringDecoder>
#include <QThreadPool>
#include <memory>
#include <qt6keychain/keychain.h>

namespace quorvel {

namespace {

// What a finished QtKeychain job reported, taken from the job as it finishes (it deletes itself right after).
struct JobOutcome {
    int error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// Runs a configured job and waits for its end. The job is started on a later turn, once the wait listens
// for its finished signal (QtKeychain may finish a job inside start()). A job whose waiter is abandoned runs
// on and deletes itself when it finishes.
Task<JobOutcome> runJob(QKeychain::Job* job, QString account)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    auto outcome = std::make_shared<JobOutcome>();
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* done) {
        *outcome = {done->error(), done->errorString(), {}};
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
            outcome->data = read->binaryData();
        }
        done->deleteLater();
    });
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await awaitSignal(job, &QKeychain::Job::finished);
    co_return *outcome;
}

// libsecret answers "no value" also when a matching item exists but stays locked (its unlock prompt was
// dismissed or could not be shown). Ask the Secret Service itself, so that a locked item never reads as
// absent and start-up never mints a new key over an existing library.
Task<void> confirmAbsence(QString service, QString account)
{
    static const int registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return 0;
    }();
    Q_UNUSED(registered);

    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("user"), account},
                                            {QStringLiteral("server"), service}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await awaitReply(QDBusConnection::sessionBus().asyncCall(call));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // No Secret Service on the bus: the answer came from another backend (KWallet), which reports a
        // locked wallet as an error of its own.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            co_return;
        }
        throw SecretStoreError(QKeychain::NoBackendAvailable, reply.errorMessage());
    }
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
    if (!locked.isEmpty()) {
        throw SecretStoreError(QKeychain::AccessDenied,
                               QStringLiteral("The keyring that holds this entry is locked."));
    }
}

Task<std::optional<QString>> readItem(QString service, QString account)
{
    auto run = runJob(new QKeychain::ReadPasswordJob(service), account);
    const JobOutcome outcome = co_await std::move(run);
    if (outcome.error == QKeychain::EntryNotFound) {
        co_await confirmAbsence(service, account);
        co_return std::nullopt;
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
    co_return text;
}

Task<void> writeItem(QString service, QString account, QString value)
{
    // The Secret Service keeps text values as C strings; a NUL would silently cut the value short.
    if (value.contains(QChar(u'\0'))) {
        throw SecretStoreError(QKeychain::OtherError, QStringLiteral("The value holds a NUL character."));
    }
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setTextData(value);
    auto run = runJob(job, account);
    const JobOutcome outcome = co_await std::move(run);
    if (outcome.error != QKeychain::NoError) {
        throw SecretStoreError(outcome.error, outcome.errorString);
    }
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : SecretStore(timeout), m_service(std::move(service))
{
    // QtKeychain loads the Secret Service's library when its first job starts, on the main thread: at
    // start, while the windows are still being made, it is loaded on a worker instead, so that the first
    // read of the store's start finds it in place rather than holding the event loop for the load. The
    // library stays loaded for the process, as QtKeychain keeps it too; a load that fails changes nothing.
    QThreadPool::globalInstance()->start([] { QLibrary(QStringLiteral("secret-1"), 0).load(); });
}

Task<std::optional<QString>> KeychainSecretStore::readEntry(QString account)
{
    return readItem(m_service, std::move(account));
}

Task<void> KeychainSecretStore::writeEntry(QString account, QString value)
{
    return writeItem(m_service, std::move(account), std::move(value));
}

} // namespace quorvel
