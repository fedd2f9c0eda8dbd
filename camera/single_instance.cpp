#include "camera/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tl::camera {
namespace {

const char kMessage[] = "KXCAMERA";

}  // namespace

SingleInstance::SingleInstance(const QString& folder) : folder_(folder) {
    if (folder_.isEmpty()) {
        folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (folder_.isEmpty()) {
        folder_ = QDir::tempPath();
    }
    QDir().mkpath(folder_);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Acquire() {
    const QString socketPath = QDir(folder_).filePath("KXCAMERA");
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath("KXCAMERA IS RUNNING"));
    // A lock left by a process that has ended (a crash) is recognised by its process id
    // and taken over. QLockFile may also judge a live holder's lock stale when the
    // holder's program file has another name than the one it recorded (a renamed copy,
    // a program file moved while running), but it removes a stale lock only after
    // taking flock() on it, and the live holder keeps its own flock() on the open file
    // until it ends: a live instance's lock is never taken over.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(2000)) {
            socket.write(kMessage);
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        return false;
    }
    // The socket file of an instance that crashed would block listening.
    QLocalServer::removeServer(socketPath);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(socketPath);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains(kMessage) && OnBringToFront) {
                    OnBringToFront();
                }
            });
        }
    });
    return true;
}

}  // namespace tl::camera
