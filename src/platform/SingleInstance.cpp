/*
 * Decides whether this process becomes the listening instance or passes its arguments to one that
 * already listens on the same local socket. claim() tries forward() first and listen() second, up
 * to three times. The message is one compact JSON array of strings without a length prefix: the
 * sender's disconnect marks its end, which is why readFrom() runs on the disconnected signal.
 * Connections from other users are dropped in accept() before their message is read.
 */
#include "platform/SingleInstance.h"

#include "platform/PrivateFiles.h"
#include "runtime/UserFacingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Arguments are a few links at most; anything larger is not a start of this program.
constexpr qsizetype maximumMessage = 64 * 1024;
// Applies separately to connecting and to disconnecting, so one forward() waits about two seconds
// at most.
constexpr int localWaitMs = 1000;

bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    // The kernel reports the user ID of the process at the other end; when it cannot be had, the
    // peer counts as another user.
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

QByteArray encode(const QStringList& arguments)
{
    return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> decode(const QByteArray& message)
{
    const auto document = QJsonDocument::fromJson(message);
    if (!document.isArray()) {
        return std::nullopt;
    }
    QStringList arguments;
    for (const auto& value : document.array()) {
        // One element that is not a string rejects the whole message, so a partial argument list
        // is never delivered; "[]" gives an empty list.
        if (!value.isString()) {
            return std::nullopt;
        }
        arguments.append(value.toString());
    }
    return arguments;
}

} // namespace

QString SingleInstance::defaultSocketPath()
{
    return privateTemporaryFolder(QStringLiteral("Quorvel")) + QStringLiteral("/instance.socket");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(const QStringList& arguments)
{
    // Two starts at the same moment can both miss a listener and race for the socket: the loser of the race
    // finds the winner on its next attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (forward(arguments)) {
            return Role::Forwarded;
        }
        if (listen()) {
            return Role::Primary;
        }
    }
    throw UserFacingError(QStringLiteral("Quorvel could not start: another start is in progress."));
}

bool SingleInstance::forward(const QStringList& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(localWaitMs)) {
        return false;
    }
    socket.write(encode(arguments));
    socket.flush();
    socket.disconnectFromServer();
    // Disconnecting first lets pending bytes go out, so it may not be finished yet; a socket that
    // is already unconnected has nothing to wait for.
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(localWaitMs);
    }
    return true;
}

bool SingleInstance::listen()
{
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            throw UserFacingError(QStringLiteral("Quorvel could not start: %1").arg(server->errorString()));
        }
        // Nobody answered on the socket (forward() failed), so it is left over from an instance that
        // ended without cleaning up.
        QLocalServer::removeServer(m_socketPath);
        if (!server->listen(m_socketPath)) {
            return false;
        }
    }
    // Up to here the unique_ptr deletes the server on a throw or a failed return; from now on its
    // QObject parent owns it.
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (auto* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [socket] {
            if (socket->bytesAvailable() > maximumMessage) {
                // Set before abort(), because abort() can emit disconnected at once and so run
                // readFrom(), which looks for this mark.
                socket->setProperty("oversized", true);
                socket->abort();
            }
        });
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    socket->deleteLater();
    const auto message = socket->readAll();
    if (socket->property("oversized").toBool() || message.size() > maximumMessage) {
        return;
    }
    if (const auto arguments = decode(message)) {
        emit argumentsReceived(*arguments);
    }
}

} // namespace quorvel
