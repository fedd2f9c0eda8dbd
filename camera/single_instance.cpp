#include "camera/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <filesystem>

#include "camera/stream_file.h"
#include "common/error.h"

namespace tl::camera {
namespace {

const char kMessage[] = "KXCAMERA";

}  // namespace

void SingleInstance::Warn(const QString& text) {
    warning_ = text;
    std::fprintf(stderr, "tarnlight: warning: %s\n", qPrintable(text));
}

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

bool SingleInstance::AskRunningInstance(const QString& socketPath) {
    // The first instance takes the lock a moment before it listens: a start in that
    // moment tries a little longer.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(2000)) {
            socket.write(kMessage);
            const bool sent = socket.waitForBytesWritten(2000) || socket.bytesToWrite() == 0;
            const QString why = socket.errorString();
            socket.disconnectFromServer();
            // Said on the terminal: the window that comes forward may be on another
            // workspace or display, and a start that ends silently looks like a failure.
            if (sent) {
                std::fputs("tarnlight: already running; its window was asked to come forward\n",
                           stderr);
            } else {
                std::fprintf(stderr,
                             "tarnlight: already running, but its window could not be asked to "
                             "come forward (%s)\n",
                             qPrintable(why));
            }
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

bool SingleInstance::Acquire() {
    if (folder_.isEmpty()) {
        Warn(
            QStringLiteral("There is no private folder for the single-instance lock; "
                           "more than one Tarnlight may run at a time."));
        return true;
    }
    const QString socketPath = QDir(folder_).filePath("KXCAMERA");
    const QString lockPath = QDir(folder_).filePath("KXCAMERA IS RUNNING");
    lock_ = std::make_unique<QLockFile>(lockPath);
    // A lock left by a process that has ended (a crash) is recognised by its process id
    // and taken over. QLockFile may also judge a live holder's lock stale when the
    // holder's program file has another name than the one it recorded (a renamed copy,
    // a program file moved while running), but it removes a stale lock only after
    // taking flock() on it, and the live holder keeps its own flock() on the open file
    // until it ends: a live instance's lock is never taken over.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        // Taken by a running instance, which is then told to come forward; or it cannot
        // be taken at all (a full or read-only folder, a folder in the lock's place).
        // When no instance answers, that says nothing about another instance: better two
        // windows than none. This one still listens, so later starts come to it.
        if (AskRunningInstance(socketPath)) {
            return false;
        }
        const QString why = lock_->error() == QLockFile::LockFailedError
                                ? QStringLiteral("no running Tarnlight answers")
                            : lock_->error() == QLockFile::PermissionError
                                ? QStringLiteral("no permission")
                                : QStringLiteral("unknown error");
        Warn(QStringLiteral("Cannot take the lock %1 (%2); more than one Tarnlight may run at a "
                            "time.")
                 .arg(lockPath, why));
        lock_.reset();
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
