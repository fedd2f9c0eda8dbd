#include "camera/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>

#include "camera/stream_file.h"
#include "common/error.h"

namespace tl::camera {
namespace {

const char kMessage[] = "KXCAMERA";

}  // namespace

QString SingleInstance::LockFolder(const QString& runtimeFolder) {
    if (!runtimeFolder.isEmpty()) {
        return runtimeFolder;
    }
    // No runtime folder (or Qt refused one that another user owns): the lock goes into
    // this user's private state folder. A bare shared temporary path would let another
    // user of the machine hold the lock and keep the program from ever starting.
    const std::string state = StreamStateFolder();
    if (state.empty()) {
        return {};
    }
    const std::string folder = std::filesystem::path(state).parent_path().string();
    try {
        EnsurePrivateFolder(folder);
    } catch (const Error&) {
        return {};
    }
    return QString::fromStdString(folder);
}

SingleInstance::SingleInstance(const QString& folder) : folder_(folder) {
    if (folder_.isEmpty()) {
        folder_ = LockFolder(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    }
    if (!folder_.isEmpty()) {
        QDir().mkpath(folder_);
    }
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Acquire() {
    if (folder_.isEmpty()) {
        std::fprintf(stderr,
                     "tarnlight: warning: no private folder for the single-instance lock; "
                     "starting without it\n");
        return true;
    }
    const QString socketPath = QDir(folder_).filePath("KXCAMERA");
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath("KXCAMERA IS RUNNING"));
    // A lock left by a process that has ended (a crash) is recognised by its process id
    // and taken over. QLockFile may also judge a live holder's lock stale when the
    // holder's program file has another name than the one it recorded (a renamed copy,
    // a program file moved while running), but it removes a stale lock only after
    // taking flock() on it, and the live holder keeps its own flock() on the open file
    // until it ends: a live instance's lock is never taken over.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0) && lock_->error() != QLockFile::LockFailedError) {
        // A full or read-only folder says nothing about another instance: better two
        // windows than none.
        std::fprintf(
            stderr, "tarnlight: warning: cannot take the lock in %s (%s); starting anyway\n",
            qPrintable(folder_),
            lock_->error() == QLockFile::PermissionError ? "no permission" : "unknown error");
        lock_.reset();
        return true;
    }
    if (lock_ && !lock_->isLocked()) {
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
