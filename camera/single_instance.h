#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tl::camera {

// One running tarnlight per user. The first instance holds a lock file named
// "KXCAMERA IS RUNNING" and listens on a local socket named "KXCAMERA" in the user's
// runtime folder; a later start finds the lock taken, sends "KXCAMERA" to the socket so
// that the running window comes forward, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // `folder` holds the lock and the socket; empty: the user's runtime folder.
    explicit SingleInstance(const QString& folder = {});

    // The folder for the lock given the runtime folder Qt reports: that folder, or when
    // there is none this user's private state folder ($XDG_STATE_HOME/tarnlight, made
    // with mode 0700); empty when neither can be had.
    static QString LockFolder(const QString& runtimeFolder);
    ~SingleInstance() override;

    // True when this process is the first: it then listens for later starts. False
    // when another instance runs; it has then been told to come forward. A lock that
    // cannot be taken while no instance answers on the socket (a full or read-only
    // folder, a folder in the lock's place) is warned about on standard error and in
    // Warning(), and the program starts anyway.
    bool Acquire();

    // Why the program runs without the lock, for the window to show; empty when it holds
    // it.
    QString Warning() const { return warning_; }

    // Called on the GUI thread when a later start asks this instance to come forward.
    std::function<void()> OnBringToFront;

  private:
    bool AskRunningInstance(const QString& socketPath);
    void Warn(const QString& text);

    QString folder_;
    QString warning_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace tl::camera
