#include "camera/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace tl::camera {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler, which may run on any thread at any moment: only lock-free atomics
// and async-signal-safe calls there.
std::atomic<int> g_writeFd{-1};
std::atomic<int> g_received{0};

extern "C" void OnTerminationSignal(int signal) {
    if (g_received.fetch_add(1) > 0) {
        _exit(128 + signal);
    }
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        static_cast<void>(::write(fd, &byte, 1));
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the signals keep their default action: the program ends at once
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    g_received = 0;
    g_writeFd = writeFd_;
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) {
        sigaddset(&action.sa_mask, s);  // one handler at a time
    }
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) {
        sigaction(s, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    if (readFd_ < 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int s : kSignals) {
        sigaction(s, &action, nullptr);
    }
    g_writeFd = -1;
    notifier_.reset();
    ::close(readFd_);
    ::close(writeFd_);
}

void TerminationSignals::ReadSignals() {
    unsigned char received[16];
    for (;;) {
        const ssize_t n = ::read(readFd_, received, sizeof received);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (onSignal_) {
                onSignal_(received[i]);
            }
        }
    }
}

}  // namespace tl::camera
