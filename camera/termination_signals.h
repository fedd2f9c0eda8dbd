#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tl::camera {

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl-C in the terminal) close the
// program the normal way, so that a running recording is finished before it ends. The
// handler only writes the signal's number into a pipe; the pipe's reading end is watched
// on the GUI thread, which calls `onSignal` from the event loop, once per close. A logout
// sends SIGTERM and SIGHUP right after each other: a different signal within 2 s of the
// first is part of the same close. The same signal again (a user who presses Ctrl-C
// again means it), or any signal later than that, ends the process at once; the stream
// of a recording is then left in its folder and converted or recovered at the next start.
// One instance at a time; the destructor puts the default handlers back.
class TerminationSignals : public QObject {
  public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    void ReadSignals();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tl::camera
