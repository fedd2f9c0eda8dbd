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
    // and taken over; a live one is never treated as stale.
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
