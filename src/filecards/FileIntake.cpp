/*
 * Picks the offered type to load and turns a provider's delivery into a private copy on disk. The
 * type that fileType chooses goes to stage, which loads either a file reference or the file itself
 * and has copy write it into a fresh folder. The load handler, the cancellation and the awaiting
 * coroutine meet in one shared StagingRequest, whose mutex-guarded flags let a single outcome
 * reach the future. The copy's folder outlives the call, and folderOf finds it again from the
 * copy's path.
 */
#include "filecards/FileIntake.h"

#include "runtime/AppError.h"
#include "runtime/Cancellation.h"
#include "runtime/QtAwaiters.h"
#include "transfers/FileTransferClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMimeDatabase>
#include <QPromise>
#include <QUuid>
#include <mutex>

namespace quorvel {

namespace {

bool isImage(const QMimeType& type)
{
    return type.name().startsWith(QStringLiteral("image/")) ||
           type.inherits(QStringLiteral("image/x-generic"));
}

bool isPlainText(const QMimeType& type)
{
    return type.name() == QStringLiteral("text/plain");
}

bool isText(const QMimeType& type)
{
    return type.name().startsWith(QStringLiteral("text/")) || type.inherits(QStringLiteral("text/plain"));
}

// The file reference type counts as a link too, so the first loop of fileType passes over it and
// it is returned only when no concrete file type was found.
bool isLink(const QString& name)
{
    return name == FileIntake::fileURLType || name == QStringLiteral("text/x-moz-url") ||
           name.startsWith(QStringLiteral("x-scheme-handler/"));
}

// One staging: the first result or the cancellation wins, exactly once; a file that arrives later is
// deleted. Shared by the awaiting task, the provider's handler (on any thread) and the cancellation.
class StagingRequest {
public:
    StagingRequest() { m_promise.start(); }

    QFuture<QString> future() { return m_promise.future(); }

    void setStop(std::function<void()> stop)
    {
        std::unique_lock lock(m_mutex);
        // The cancellation may come while loadFile is still returning its stop function. cancel()
        // then found nothing to call, so the stop runs here instead, outside the lock.
        if (m_cancelled) {
            lock.unlock();
            stop();
            return;
        }
        m_stop = std::move(stop);
    }

    void finish(const QString& path, std::exception_ptr error)
    {
        std::unique_lock lock(m_mutex);
        if (m_finished || m_cancelled) {
            lock.unlock();
            // With an error the path is empty, and an empty QDir means the current directory, so
            // removal is limited to deliveries that carry a real copy.
            if (!error) {
                QDir(FileIntake::folderOf(path)).removeRecursively();
            }
            return;
        }
        m_finished = true;
        // The flag is already set, so no other thread can reach the promise any more. Completing
        // it unlocked lets continuations of the future run without holding the mutex.
        lock.unlock();
        if (error) {
            m_promise.setException(error);
        } else {
            m_promise.addResult(path);
        }
        m_promise.finish();
    }

    void cancel()
    {
        std::unique_lock lock(m_mutex);
        if (m_finished || m_cancelled) {
            return;
        }
        m_cancelled = true;
        // The stop function is moved out and called unlocked: a provider that answers from inside
        // it enters finish(), which takes the same non-recursive mutex and would deadlock.
        std::function<void()> stop = std::move(m_stop);
        lock.unlock();
        if (stop) {
            stop();
        }
        m_promise.future().cancel();
        m_promise.finish();
    }

private:
    std::mutex m_mutex;
    QPromise<QString> m_promise;
    std::function<void()> m_stop;
    bool m_cancelled = false;
    bool m_finished = false;
};

// Runs `step` and hands its path or its error to the request.
void finishWith(StagingRequest& request, const std::function<QString()>& step)
{
    try {
        request.finish(step(), nullptr);
    } catch (...) {
        request.finish(QString(), std::current_exception());
    }
}

} // namespace

std::optional<QString> FileIntake::fileType(const QStringList& types)
{
    // Two passes in order of preference. With image/png and application/pdf offered, the image is
    // skipped and application/pdf returned. With bare data and text/html, the first loop finds
    // nothing, there is no file reference, and the text type makes the result empty.
    const QMimeDatabase database;
    for (const QString& name : types) {
        const QMimeType type = database.mimeTypeForName(name);
        if (!type.isValid() || name == dataType || isLink(name) || isImage(type) || isPlainText(type) ||
            type.inherits(QStringLiteral("text/plain"))) {
            continue;
        }
        return name;
    }
    if (types.contains(fileURLType)) {
        return fileURLType;
    }
    if (types.contains(dataType)) {
        for (const QString& name : types) {
            const QMimeType type = database.mimeTypeForName(name);
            if (isLink(name) || (type.isValid() && (isImage(type) || isText(type)))) {
                return std::nullopt;
            }
        }
        return dataType;
    }
    return std::nullopt;
}

Task<QString> FileIntake::stage(std::shared_ptr<ItemProvider> provider, QString type, QString stagingRoot)
{
    auto request = std::make_shared<StagingRequest>();
    const QFuture<QString> future = request->future();
    const std::optional<QString> name = provider->suggestedName();
    // Registered before the load starts, so a cancellation during the load call is not missed. It
    // stays registered in the coroutine's frame until the await below ends.
    const CancellationRegistration registration =
        currentCancellationToken().onCancel([request] { request->cancel(); });
    if (type == fileURLType) {
        // The handler holds the request, name and root by value because it can run after the
        // coroutine is gone. loadItem returns nothing to stop it with, so a cancellation here only
        // marks the request.
        provider->loadItem(type, [request, name, stagingRoot](std::optional<ItemProvider::Item> item,
                                                              std::exception_ptr error) {
            if (error) {
                request->finish(QString(), error);
                return;
            }
            QUrl url;
            if (item && std::holds_alternative<QUrl>(*item)) {
                url = std::get<QUrl>(*item);
            } else if (item) {
                url = QUrl::fromEncoded(std::get<QByteArray>(*item).trimmed(), QUrl::StrictMode);
            }
            finishWith(*request, [&] {
                if (!url.isValid() || !url.isLocalFile() || !QDir::isAbsolutePath(url.toLocalFile())) {
                    throw AppError::message(
                        QStringLiteral("Copy a readable file from Files or use Share to Quorvel"));
                }
                return copy(url.toLocalFile(), name, stagingRoot);
            });
        });
    } else {
        request->setStop(provider->loadFile(type, [request, name, stagingRoot](std::optional<QString> path,
                                                                               std::exception_ptr error) {
            if (error) {
                request->finish(QString(), error);
                return;
            }
            // The provider's file is valid only during this call: the copy is made here.
            finishWith(*request, [&] {
                if (!path) {
                    throw AppError::message(QStringLiteral("The document provider did not supply a file"));
                }
                return copy(*path, name, stagingRoot);
            });
        }));
    }
    co_return co_await awaitFuture(future);
}

QString FileIntake::copy(const QString& source, const std::optional<QString>& name,
                         const QString& stagingRoot)
{
    const QFileInfo info(source);
    // The lower bound refuses empty files, and both bounds are checked before any folder is
    // created.
    if (!info.isFile() || info.size() < 1 || info.size() > FileTransferClient::maximumSize) {
        throw AppError::message(
            QStringLiteral("Choose a regular file up to 100 MB. Compress folders first."));
    }
    const QString folder = QDir(stagingRoot).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Access is narrowed to the owner before the content arrives, so the copy never lies in a
    // folder that others can enter.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        QDir(folder).removeRecursively();
        throw AppError::message(QStringLiteral("The file could not be staged for upload."));
    }
    QString base = name.value_or(info.fileName());
    // A suggested "report" for a source "x.pdf" becomes "report.pdf", while "report.txt" keeps its
    // own extension.
    if (QFileInfo(base).suffix().isEmpty() && !info.suffix().isEmpty()) {
        base += QLatin1Char('.') + info.suffix();
    }
    const QString target = QDir(folder).filePath(FileTransferClient::safeName(base));
    QFile input(source);
    if (!QFile::copy(source, target)) {
        QDir(folder).removeRecursively();
        throw AppError::message(QStringLiteral("The file could not be copied (") + input.errorString() +
                                QStringLiteral(")."));
    }
    // QFile::copy carries over the source's permissions, so they are replaced here by owner read
    // and write.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

QString FileIntake::folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace quorvel
