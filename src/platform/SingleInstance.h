#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace quorvel {

// One running instance of the program per user. The first start listens on a socket that only the user can
// reach (in the user's runtime folder); a later start hands its arguments (such as a "quorvel://auth/..."
// link opened by the desktop) to the running instance and exits. Use it on the main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process is the instance and now listens
        Forwarded, // another instance runs and has been given the arguments: this process should exit
    };

    // The socket's path: "quorvel.socket" in $XDG_RUNTIME_DIR (or a private folder when there is none).
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the instance, or forwards `arguments` to the one that runs. Does not wait on the other
    // instance beyond the local connection itself. Throws UserFacingError when neither is possible.
    Role claim(const QStringList& arguments);

signals:
    // A later start handed these arguments over (checked to come from this user).
    void argumentsReceived(const QStringList& arguments);

private:
    bool forward(const QStringList& arguments);
    bool listen();
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace quorvel
