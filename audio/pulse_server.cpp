#include "audio/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <utility>

// Threads: libpulse's threaded main loop runs every callback below on its own thread with
// its lock held; the public calls take the same lock and wait on the loop's condition.
// No wait is open-ended: each is bounded by a timer event on the loop that wakes the
// waiter, so a server that hangs (stopped, overloaded) costs a caller at most a few
// seconds. Writes to the server's socket use MSG_NOSIGNAL inside libpulse, so a server
// that went away makes the connection fail instead of raising SIGPIPE in this process.

namespace tl::audio {
namespace {

constexpr pa_usec_t kConnectTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kOperationTimeout = 2 * PA_USEC_PER_SEC;
// While someone watches the sources, a lost server is looked for again this often.
constexpr pa_usec_t kReconnectInterval = 1 * PA_USEC_PER_SEC;
// Blocks of about this length reach the handler: short enough for a level meter and for
// the sound's time line, long enough that the library's thread wakes only 25 times a
// second (with 10 ms blocks it cost a recording about 0.8 % of a core by itself). The
// length is also the latency asked of the server, and PipeWire runs its whole graph in
// cycles of the shortest latency its clients ask: at 20 ms (cycles of 1024 samples),
// pipewire-pulse's main thread, which is not real-time, missed cycles on a machine busy
// with a build, and the source lost sound for seconds; at 40 ms (2048 samples) it did not.
constexpr pa_usec_t kBlockLength = 40 * PA_USEC_PER_MSEC;

const char* const kNoServer = "No sound server is running";
const char* const kNoAnswer = "The sound server does not answer";
const char* const kServerGone = "The sound server went away";
const char* const kUnplugged = "The microphone was unplugged";
const char* const kWrongThread = "The sound server was called from its own thread";

// The monotonic clock in microseconds, the clock of the V4L2 buffer timestamps.
SoundTime MonotonicMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<SoundTime>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Why the server cannot be used, in the user's words.
std::string ConnectionProblem(int error) {
    switch (error) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
            return kNoServer;
        case PA_ERR_TIMEOUT:
            return kNoAnswer;
        case PA_ERR_CONNECTIONTERMINATED:
            return kServerGone;
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
            return "The sound server refused the connection";
        default:
            return std::string("The sound server cannot be used: ") + pa_strerror(error);
    }
}

// A timer event's time: libpulse's public API takes the wall clock and turns it into its
// monotonic one itself.
timeval AfterNow(pa_usec_t fromNow) {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, fromNow);
    return when;
}

// `deadline` (on pa_rtclock_now) as a timer event's time.
timeval At(pa_usec_t deadline) {
    const pa_usec_t now = pa_rtclock_now();
    return AfterNow(deadline > now ? deadline - now : 0);
}

void SetWhy(std::string* why, std::string text) {
    if (why != nullptr) {
        *why = std::move(text);
    }
}

// The loop's lock, unless the caller is the loop's own thread, which holds it already
// while it runs a callback.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : loop_(loop != nullptr && !pa_threaded_mainloop_in_thread(loop) ? loop : nullptr) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_lock(loop_);
        }
    }
    ~LoopLock() {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_unlock(loop_);
        }
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

struct PulseSoundServer::Impl {
    explicit Impl(std::string name) : applicationName(std::move(name)) {
        loop = pa_threaded_mainloop_new();
        if (loop == nullptr) {
            return;
        }
        pa_threaded_mainloop_set_name(loop, "tl-sound");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    ~Impl() {
        if (loop == nullptr) {
            return;
        }
        if (pa_threaded_mainloop_in_thread(loop)) {
            // The last stream went inside one of its own handlers, after the server object:
            // the loop cannot stop itself. Its thread and memory are left for the exit.
            return;
        }
        {
            LoopLock lock(loop);
            StopRetry();
            DropContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    pa_mainloop_api* Api() const { return pa_threaded_mainloop_get_api(loop); }

    // Below: with the loop's lock held.

    // Waits on the loop until `done` holds or `deadline` (pa_rtclock_now) has passed;
    // tells whether it holds. Never on the loop's own thread.
    template <typename Done>
    bool WaitUntil(pa_usec_t deadline, Done done) {
        if (done()) {
            return true;
        }
        struct Alarm {
            pa_threaded_mainloop* loop;
            bool rang;
        } alarm{loop, false};
        const timeval when = At(deadline);
        pa_time_event* timer = Api()->time_new(
            Api(), &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
                auto* a = static_cast<Alarm*>(userdata);
                a->rang = true;
                pa_threaded_mainloop_signal(a->loop, 0);
            },
            &alarm);
        while (!done() && !alarm.rang) {
            pa_threaded_mainloop_wait(loop);
        }
        Api()->time_free(timer);
        return done();
    }

    // Runs `operation` to its end, or cancels it at `deadline` (its callback will not run
    // after that); tells whether the callback saw the end (`finished`).
    bool Finish(pa_operation* operation, pa_usec_t deadline, const bool& finished) {
        if (operation == nullptr) {
            return false;
        }
        WaitUntil(deadline, [&] {
            return finished || pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
        });
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
        return finished;
    }

    bool ContextReady() const {
        return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    void DropContext() {
        if (context == nullptr) {
            return;
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        lastError = pa_context_errno(context);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Starts connecting a new context; the answer comes to OnContextState.
    bool StartContext(std::string* why) {
        DropContext();
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "tarnlight");
        context = pa_context_new_with_proplist(Api(), applicationName.c_str(), properties);
        pa_proplist_free(properties);
        if (context == nullptr) {
            SetWhy(why, ConnectionProblem(PA_ERR_INTERNAL));
            return false;
        }
        subscribed = false;
        pa_context_set_state_callback(context, &Impl::OnContextState, this);
        pa_context_set_subscribe_callback(context, &Impl::OnSubscription, this);
        // No autospawn: starting a server is the desktop's business (socket activation),
        // and libpulse's autospawn forks and waits for the new server in this very call.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            SetWhy(why, ConnectionProblem(pa_context_errno(context)));
            DropContext();
            return false;
        }
        return true;
    }

    // Connects unless connected; waits until `deadline` for the server's answer. A context
    // that timed out keeps connecting: a server that was only slow is there next time.
    bool Connect(pa_usec_t deadline, std::string* why) {
        if (loop == nullptr) {
            SetWhy(why, "The sound server's client could not start");
            return false;
        }
        if (pa_threaded_mainloop_in_thread(loop)) {
            SetWhy(why, kWrongThread);
            return false;
        }
        if (context != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            DropContext();
        }
        if (context == nullptr && !StartContext(why)) {
            return false;
        }
        // The wait frees the loop's lock: another caller, or the watcher's retry, may drop
        // the connection or start another meanwhile. What counts is the one there is now.
        WaitUntil(deadline, [&] {
            if (context == nullptr) {
                return true;
            }
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (context == nullptr) {
            SetWhy(why, ConnectionProblem(lastError));
            return false;
        }
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (PA_CONTEXT_IS_GOOD(state)) {
            SetWhy(why, kNoAnswer);
            return false;
        }
        SetWhy(why, ConnectionProblem(pa_context_errno(context)));
        DropContext();
        return false;
    }

    void Subscribe() {
        if (subscribed || !watcher || !ContextReady()) {
            return;
        }
        pa_operation* operation =
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
        if (operation != nullptr) {
            pa_operation_unref(operation);
            subscribed = true;
        }
    }

    void StartRetry() {
        const timeval when = AfterNow(kReconnectInterval);
        if (retry == nullptr) {
            retry = Api()->time_new(Api(), &when, &Impl::OnRetry, this);
        } else {
            Api()->time_restart(retry, &when);
        }
    }

    void StopRetry() {
        if (retry != nullptr) {
            Api()->time_free(retry);
            retry = nullptr;
        }
    }

    void Notify() {
        if (watcher) {
            watcher();
        }
    }

    // Below: on the loop's thread.

    static void OnContextState(pa_context* context, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            self->Subscribe();
            if (self->lost) {
                // The server is back: its sources may be others than before.
                self->lost = false;
                self->Notify();
            }
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            const bool wasLost = self->lost;
            self->lost = true;
            if (self->watcher) {
                if (!wasLost) {
                    self->Notify();
                }
                self->StartRetry();
            }
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void OnSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t,
                               void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
            (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)) {
            self->Notify();
        }
    }

    static void OnRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (!self->watcher) {
            return;
        }
        if (self->context != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context))) {
            return;
        }
        if (!self->StartContext(nullptr)) {
            self->StartRetry();
        }
    }

    std::string applicationName;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool subscribed = false;                   // to the sources' events, on this context
    bool lost = false;                         // the last context failed, no new one is ready yet
    int lastError = PA_ERR_CONNECTIONREFUSED;  // of the last context dropped
    std::function<void()> watcher;
    pa_time_event* retry = nullptr;
};

namespace {

// What a stream's callbacks work on. Held by the stream and, while a handler runs, by
// the callback too, so that the stream may be destroyed inside its own handler.
struct StreamCore : std::enable_shared_from_this<StreamCore> {
    ~StreamCore() {
        LoopLock lock(server->loop);
        if (stream != nullptr) {
            pa_stream_unref(stream);
        }
    }

    // With the loop's lock held: no handler runs after this.
    void Close() {
        closed = true;
        if (stream == nullptr) {
            return;
        }
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_CREATING) {
            // The server has not answered yet; the stream cannot be disconnected before it
            // has. It is kept until then, so that a late answer does not leave a stream
            // recording on the server for nobody.
            pa_stream_ref(stream);
            pa_stream_set_state_callback(stream, &StreamCore::DisconnectWhenReady, nullptr);
            return;
        }
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (state == PA_STREAM_READY) {
            // Only queues the request: a hung server cannot hold this up.
            pa_stream_disconnect(stream);
        }
    }

    static void DisconnectWhenReady(pa_stream* stream, void*) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            pa_stream_disconnect(stream);
        } else if (!PA_STREAM_IS_GOOD(state)) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
        }
    }

    std::string FailureText() const {
        pa_context* context = pa_stream_get_context(stream);
        if (context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return kServerGone;
        }
        const int error = pa_context_errno(context);
        if (error == PA_ERR_KILLED || error == PA_ERR_NOENTITY) {
            return kUnplugged;
        }
        return pa_strerror(error);
    }

    static void OnState(pa_stream* stream, void* userdata) {
        auto* core = static_cast<StreamCore*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        pa_threaded_mainloop_signal(core->server->loop, 0);
        if (PA_STREAM_IS_GOOD(state) || core->closed || core->opening || core->reported) {
            return;
        }
        core->reported = true;
        if (core->failed) {
            const std::shared_ptr<StreamCore> keep = core->shared_from_this();
            core->failed(core->FailureText());
        }
    }

    // When the stream's next frame to read was captured, from the server's timing reports
    // (FrameCapturedAtReadIndex, each new one into `times`). Between two reports (from
    // 20 ms apart at the start to 1.5 s, as libpulse spaces them) consecutive blocks'
    // times therefore follow their counts exactly; libpulse's own interpolation of the
    // latency instead smooths corrections out over seconds, by running its clock off real
    // time. 0 while no report has come.
    SoundTime NextFrameCaptured() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        const pa_sample_spec* sampleFormat = pa_stream_get_sample_spec(stream);
        if (info == nullptr || sampleFormat == nullptr || info->read_index < 0 ||
            info->read_index_corrupt != 0) {
            return 0;
        }
        const std::int64_t frame = info->read_index / static_cast<std::int64_t>(frameBytes);
        const SoundTime reportWall = static_cast<SoundTime>(pa_timeval_load(&info->timestamp));
        if (reportWall == lastReportWall) {
            return times.At(frame);
        }
        RecordTimingReport report;
        report.writeIndex = info->write_index;
        report.readIndex = info->read_index;
        report.sourceMicros = static_cast<std::int64_t>(info->source_usec);
        report.reportWallMicros = reportWall;
        report.indexCorrupt = info->write_index_corrupt != 0;
        timeval wallNow{};
        pa_gettimeofday(&wallNow);
        const SoundTime monotonicNow = MonotonicMicros();
        const SoundTime captured = FrameCapturedAtReadIndex(
            report, SoundFormat{static_cast<int>(sampleFormat->rate), sampleFormat->channels},
            static_cast<SoundTime>(pa_timeval_load(&wallNow)), monotonicNow);
        if (captured != 0) {
            lastReportWall = reportWall;
            times.Report(frame, captured, monotonicNow);
        }
        return times.At(frame);
    }

    static void OnRead(pa_stream* stream, size_t, void* userdata) {
        auto* core = static_cast<StreamCore*>(userdata);
        const std::shared_ptr<StreamCore> keep = core->shared_from_this();
        while (!core->closed) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // A hole (no data, a length) is sound the server lost: nothing is delivered,
            // and the next block's capture time shows the gap.
            if (data != nullptr && core->block) {
                SoundTime captured = core->NextFrameCaptured();
                if (captured != 0) {
                    // A report's correction (a millisecond or two) must not put a short
                    // block before the one it follows.
                    captured = std::max(captured, core->lastCaptured + 1);
                    core->lastCaptured = captured;
                }
                SoundBlock block;
                block.samples = static_cast<const std::int16_t*>(data);
                block.frames = bytes / core->frameBytes;
                block.captured = captured;
                block.format = core->format;
                core->block(block);
                if (core->closed) {
                    return;
                }
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<PulseSoundServer::Impl> server;
    pa_stream* stream = nullptr;
    SoundFormat format;
    std::size_t frameBytes = 0;
    BlockHandler block;
    FailureHandler failed;
    SoundTime lastCaptured = 0;  // of the last block delivered
    ReportedCaptureTimes times{1};
    SoundTime lastReportWall = 0;  // the moment of the last timing report taken into `times`
    bool opening = true;  // Open is still waiting: a failure is its answer, not a handler's
    bool closed = false;
    bool reported = false;
};

class PulseStream final : public SoundStream {
  public:
    explicit PulseStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
    ~PulseStream() override {
        LoopLock lock(core_->server->loop);
        core_->Close();
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    SoundFormat Format() const override { return core_->format; }

  private:
    std::shared_ptr<StreamCore> core_;
};

// The answer to one operation; the waiting caller is woken when it is complete.
struct Answer {
    explicit Answer(pa_threaded_mainloop* waiting) : loop(waiting) {}
    void Finish() {
        finished = true;
        pa_threaded_mainloop_signal(loop, 0);
    }
    pa_threaded_mainloop* loop;
    bool finished = false;
};

struct SourceList : Answer {
    using Answer::Answer;
    std::vector<SourceInfo> sources;
};

void AddSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<SourceList*>(userdata);
    if (eol != 0) {
        list->Finish();
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    SourceInfo source;
    source.name = info->name != nullptr ? info->name : "";
    source.description = info->description != nullptr ? info->description : source.name;
    const char* sysfs = pa_proplist_gets(info->proplist, "sysfs.path");
    const char* bus = pa_proplist_gets(info->proplist, "device.bus_path");
    source.sysfsPath = sysfs != nullptr ? sysfs : "";
    source.busPath = bus != nullptr ? bus : "";
    list->sources.push_back(std::move(source));
}

struct DefaultName : Answer {
    using Answer::Answer;
    std::string name;
};

void TakeDefault(pa_context*, const pa_server_info* info, void* userdata) {
    auto* answer = static_cast<DefaultName*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr) {
        answer->name = info->default_source_name;
    }
    answer->Finish();
}

struct SourceFormat : Answer {
    using Answer::Answer;
    pa_sample_spec sampleFormat{};
    bool found = false;
};

void TakeSourceFormat(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SourceFormat*>(userdata);
    if (eol != 0) {
        answer->Finish();
        return;
    }
    answer->sampleFormat = info->sample_spec;
    answer->found = true;
}

}  // namespace

SoundTime FrameCapturedAtReadIndex(const RecordTimingReport& report, SoundFormat format,
                                   SoundTime wallNow, SoundTime monotonicNow) {
    if (report.indexCorrupt || report.writeIndex < 0 || report.readIndex < 0 || !format.Valid()) {
        return 0;
    }
    // At the report's moment the frame at the write index was the device's next, and the
    // device held `sourceMicros` of newer sound; whatever lies between the read and the
    // write index was captured before that by its own length.
    const std::int64_t frameBytes = std::int64_t{2} * format.channels;
    const std::int64_t waitingFrames = (report.writeIndex - report.readIndex) / frameBytes;
    const SoundTime waitingMicros = waitingFrames * 1000000 / format.rate;
    const SoundTime sinceReport = wallNow - report.reportWallMicros;
    return monotonicNow - sinceReport - report.sourceMicros - waitingMicros;
}

ReportedCaptureTimes::ReportedCaptureTimes(int rate) : rate_(std::max(rate, 1)) {}

SoundTime ReportedCaptureTimes::Offset(std::int64_t frame) const {
    return frame * 1000000 / rate_;
}

void ReportedCaptureTimes::Report(std::int64_t frame, SoundTime captured, SoundTime now) {
    const SoundTime start = captured - Offset(frame);
    if (!reported_ || start <= start_ || start > start_ + kLaterAtOnceUs) {
        start_ = start;
    } else {
        // 1 ms a second since the last report, at most.
        start_ = std::min(start, start_ + std::max<SoundTime>(now - lastReport_, 0) / 1000);
    }
    lastReport_ = now;
    reported_ = true;
}

SoundTime ReportedCaptureTimes::At(std::int64_t frame) const {
    return reported_ ? start_ + Offset(frame) : 0;
}

PulseSoundServer::PulseSoundServer(std::string applicationName)
    : impl_(std::make_shared<Impl>(std::move(applicationName))) {}

PulseSoundServer::~PulseSoundServer() {
    LoopLock lock(impl_->loop);
    impl_->watcher = nullptr;
    impl_->StopRetry();
    // Streams still open keep the connection and the loop until they are destroyed.
}

bool PulseSoundServer::Available(std::string* why) {
    LoopLock lock(impl_->loop);
    return impl_->Connect(pa_rtclock_now() + kConnectTimeout, why);
}

std::vector<SourceInfo> PulseSoundServer::Sources() {
    LoopLock lock(impl_->loop);
    if (!impl_->Connect(pa_rtclock_now() + kConnectTimeout, nullptr)) {
        return {};
    }
    SourceList list(impl_->loop);
    pa_operation* operation = pa_context_get_source_info_list(impl_->context, &AddSource, &list);
    if (!impl_->Finish(operation, pa_rtclock_now() + kOperationTimeout, list.finished)) {
        return {};
    }
    return list.sources;
}

std::string PulseSoundServer::DefaultSource() {
    LoopLock lock(impl_->loop);
    if (!impl_->Connect(pa_rtclock_now() + kConnectTimeout, nullptr)) {
        return {};
    }
    DefaultName answer(impl_->loop);
    pa_operation* operation = pa_context_get_server_info(impl_->context, &TakeDefault, &answer);
    impl_->Finish(operation, pa_rtclock_now() + kOperationTimeout, answer.finished);
    return answer.name;
}

void PulseSoundServer::WatchSources(std::function<void()> changed) {
    LoopLock lock(impl_->loop);
    if (impl_->loop == nullptr) {
        return;
    }
    impl_->watcher = std::move(changed);
    if (!impl_->watcher) {
        impl_->StopRetry();
        return;
    }
    if (impl_->ContextReady()) {
        impl_->Subscribe();
    } else if (impl_->context == nullptr ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->context))) {
        // Connects in the background; Subscribe follows when the server answers.
        if (!impl_->StartContext(nullptr)) {
            impl_->lost = true;
            impl_->StartRetry();
        }
    }
}

std::unique_ptr<SoundStream> PulseSoundServer::Open(const std::string& source, BlockHandler block,
                                                    FailureHandler failed, std::string* why) {
    LoopLock lock(impl_->loop);
    if (!impl_->Connect(pa_rtclock_now() + kConnectTimeout, why)) {
        return nullptr;
    }
    const pa_usec_t deadline = pa_rtclock_now() + kOperationTimeout;
    std::string name = source;
    if (name.empty()) {
        DefaultName answer(impl_->loop);
        pa_operation* operation = pa_context_get_server_info(impl_->context, &TakeDefault, &answer);
        if (!impl_->Finish(operation, deadline, answer.finished)) {
            SetWhy(why, impl_->ContextReady() ? kNoAnswer : kServerGone);
            return nullptr;
        }
        if (answer.name.empty()) {
            SetWhy(why, "The desktop has no default microphone");
            return nullptr;
        }
        name = answer.name;
        // The wait freed the lock: the connection may have gone meanwhile.
        if (!impl_->ContextReady()) {
            SetWhy(why, kServerGone);
            return nullptr;
        }
    }
    SourceFormat sourceInfo(impl_->loop);
    pa_operation* operation = pa_context_get_source_info_by_name(impl_->context, name.c_str(),
                                                                 &TakeSourceFormat, &sourceInfo);
    if (!impl_->Finish(operation, deadline, sourceInfo.finished)) {
        SetWhy(why, impl_->ContextReady() ? kNoAnswer : kServerGone);
        return nullptr;
    }
    if (!sourceInfo.found) {
        SetWhy(why, "No such microphone: " + name);
        return nullptr;
    }
    if (!impl_->ContextReady()) {
        SetWhy(why, kServerGone);
        return nullptr;
    }

    pa_sample_spec wanted{};
    wanted.format = PA_SAMPLE_S16LE;
    wanted.rate = sourceInfo.sampleFormat.rate;
    wanted.channels = static_cast<std::uint8_t>(sourceInfo.sampleFormat.channels >= 2 ? 2 : 1);
    pa_channel_map map{};
    pa_channel_map_init_auto(&map, wanted.channels, PA_CHANNEL_MAP_DEFAULT);

    auto core = std::make_shared<StreamCore>();
    core->server = impl_;
    core->format = SoundFormat{static_cast<int>(wanted.rate), wanted.channels};
    core->frameBytes = pa_frame_size(&wanted);
    core->times = ReportedCaptureTimes(static_cast<int>(wanted.rate));
    core->block = std::move(block);
    core->failed = std::move(failed);
    core->stream = pa_stream_new(impl_->context, "Recording", &wanted, &map);
    if (core->stream == nullptr) {
        SetWhy(why, pa_strerror(pa_context_errno(impl_->context)));
        return nullptr;
    }
    pa_stream_set_state_callback(core->stream, &StreamCore::OnState, core.get());
    pa_stream_set_read_callback(core->stream, &StreamCore::OnRead, core.get());

    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(-1);
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kBlockLength, &wanted));
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (!source.empty()) {
        // The chosen microphone or none: when it goes, the stream fails instead of
        // recording quietly from another one.
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    // An empty choice follows the desktop's default, wherever it moves.
    const char* device = source.empty() ? nullptr : name.c_str();
    if (pa_stream_connect_record(core->stream, device, &buffer, flags) < 0) {
        SetWhy(why, pa_strerror(pa_context_errno(impl_->context)));
        core->Close();
        return nullptr;
    }
    impl_->WaitUntil(deadline,
                     [&] { return pa_stream_get_state(core->stream) != PA_STREAM_CREATING; });
    const pa_stream_state_t state = pa_stream_get_state(core->stream);
    if (state != PA_STREAM_READY) {
        if (state == PA_STREAM_CREATING) {
            SetWhy(why, kNoAnswer);
        } else {
            SetWhy(why, core->FailureText());
        }
        core->Close();
        return nullptr;
    }
    core->opening = false;
    return std::make_unique<PulseStream>(std::move(core));
}

}  // namespace tl::audio
