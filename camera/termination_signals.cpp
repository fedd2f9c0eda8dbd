#include "camera/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace tl::camera {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A logout sends SIGTERM and, right after it, SIGHUP (the terminal or the session going
// away): both belong to one close. Only the same signal again, or any signal once the
// close has had this long, means "end now".
constexpr long long kOneCloseNs = 2'000'000'000;

// Read by the handler, which may run on any thread at any moment: only lock-free atomics
// and async-signal-safe calls there.
std::atomic<int> g_writeFd{-1};
std::atomic<int> g_first{0};              // the signal that started the close; 0: none yet
std::atomic<long long> g_firstTimeNs{0};  // its time on the monotonic clock; 0: not yet set

long long MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

extern "C" void OnTerminationSignal(int signal) {
    const int saved = errno;
    const long long now = MonotonicNs();
    int first = 0;
    if (!g_first.compare_exchange_strong(first, signal)) {
        // A signal while the close runs. Its time may not be stored yet when two came at
        // once on two threads: then they are one close.
        const long long since = g_firstTimeNs.load();
        if (first == signal || (since != 0 && now - since > kOneCloseNs)) {
            _exit(128 + signal);
        }
        errno = saved;
        return;
    }
    g_firstTimeNs = now;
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
    g_first = 0;
    g_firstTimeNs = 0;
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
