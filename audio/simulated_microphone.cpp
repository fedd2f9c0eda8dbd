/*
 * Plays a test microphone in front of an optional second sound server: silence with a short tone
 * at fixed scene times, delivered in blocks as if captured live. Open starts a stream whose own
 * thread waits for the end of each block, computes its samples and calls the block handler, until
 * the stream is destroyed or the microphone goes away. The server object and its streams share one
 * Microphone record, which lives as long as the last of them. Its mutex is taken before a stream's
 * own, so a pacing thread lets go of mutex_ before it calls Dropped.
 */
#include "audio/simulated_microphone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace tl::audio {

namespace {

constexpr char kUnplugged[] = "The microphone was unplugged";
// Blocks of 20 ms, the fragment the sound server hands this program's streams (a
// microphone's own period is often shorter, but the server gathers it to the size asked).
constexpr std::int64_t kBlocksPerSecond = 50;
constexpr std::int64_t kScenePeriodUs = 6000000;
constexpr std::int64_t kClickUs = 10000;
constexpr double kClickHz = 1000.0;
constexpr double kClickAmplitude = 16384.0;  // half of full scale

class SimulatedStream;

// The microphone's state, shared by the server and its streams' pacing threads.
struct Microphone {
    std::shared_ptr<SoundServer> other;
    SimulatedMicrophoneSetup setup;

    // Protects plugged, watcher, the drop window and streams.
    std::mutex mutex;
    bool plugged = true;
    std::function<void()> watcher;
    SoundTime dropFrom = 0;
    SoundTime dropUntil = 0;
    // Not owned: Open adds a stream and the stream's destructor removes it, both under the mutex,
    // so whoever holds the mutex finds only live streams here.
    std::vector<SimulatedStream*> streams;

    // Sources and Open ask this with the mutex held, the pacing threads without it. The function
    // in setup must therefore bear calls from several threads and must not call back into a method
    // that takes the mutex.
    bool Present() const { return !setup.present || setup.present(); }

    // Judges a block by its first frame alone, so blocks are lost whole. The initial window, 0 to
    // 0, matches nothing.
    bool Dropped(SoundTime captured) {
        const std::lock_guard lock(mutex);
        return captured >= dropFrom && captured < dropUntil;
    }
};

// One capture stream from the simulated microphone: a pacing thread that hands over each
// block when its last frame has been "captured", stamped with the time of its first.
class SimulatedStream final : public SoundStream {
  public:
    SimulatedStream(std::shared_ptr<Microphone> server, BlockHandler block, FailureHandler failed)
        : server_(std::move(server)),
          block_(std::move(block)),
          failed_(std::move(failed)),
          format_{server_->setup.rate, server_->setup.channels},
          opened_(SoundNow()) {
        thread_ = std::thread([this] { Run(); });
    }

    ~SimulatedStream() override {
        {
            // Leaves the list first, so that the server's Unplug cannot reach a stream under
            // destruction. This lock is released before the join: the pacing thread may be waiting
            // for it in Dropped and would never end.
            const std::lock_guard lock(server_->mutex);
            std::erase(server_->streams, this);
        }
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    SoundFormat Format() const override { return format_; }

    // The microphone went away: the stream ends (from its own thread, as a server's does).
    void Unplug() {
        {
            const std::lock_guard lock(mutex_);
            unplugged_ = true;
        }
        wake_.notify_all();
    }

  private:
    // 960 frames at 48000 Hz, 882 at 44100. The lower bound of 1 keeps Run moving forward at rates
    // below 50, where the division gives 0.
    std::int64_t BlockFrames() const {
        return std::max<std::int64_t>(1, format_.rate / kBlocksPerSecond);
    }

    // The frames the microphone takes in a second of the monotonic clock.
    long double TrueRate() const {
        return static_cast<long double>(format_.rate) *
               (1.0L + static_cast<long double>(server_->setup.clockPpm) * 1e-6L);
    }

    // The moment of frame `n` of the stream, to the microsecond below.
    SoundTime FrameTime(std::int64_t n) const {
        // Whole-number arithmetic for an exact clock: at 48000 Hz frame 960 lies 20000 us after
        // opened_. With clockPpm at 100 the true rate is 48004.8 and the same frame lies at 19998
        // us. Counting from opened_ each time keeps rounding errors from adding up.
        if (server_->setup.clockPpm == 0) {
            return opened_ + n * 1000000 / format_.rate;
        }
        return opened_ +
               static_cast<SoundTime>(std::floor(static_cast<long double>(n) * 1e6L / TrueRate()));
    }

    void Fill(std::vector<std::int16_t>& samples, std::int64_t first) const {
        std::fill(samples.begin(), samples.end(), std::int16_t{0});
        const SoundTime origin = server_->setup.sceneOrigin ? server_->setup.sceneOrigin() : 0;
        if (origin == 0) {
            return;
        }
        if (server_->setup.clockPpm != 0) {
            FillOffClock(samples, first, origin);
            return;
        }
        // Times as microseconds times the rate, so that every frame's distance from the
        // click's moment is exact: the click starts on the first frame at or after it.
        const std::int64_t rate = format_.rate;
        const std::int64_t period = kScenePeriodUs * rate;
        const std::int64_t click = kClickUs * rate;
        // One frame is 1000000 of these units, one microsecond is `rate` of them. At 48000 Hz, in
        // a stream opened 10 us before the origin, frame 0 gives -480000 and stays silent; frame 1
        // gives 520000, which is 10.83 us into the click.
        const std::int64_t since0 = first * 1000000 + (opened_ - origin) * rate;
        // From the block's first frame to its last. A block that straddles the origin must go
        // through the loop below, because the remainder of a negative since0 is no position within
        // the period.
        const std::int64_t span = (BlockFrames() - 1) * 1000000;
        // Most blocks fall between clicks: silence without looking at each frame.
        if (since0 + span < 0 ||
            (since0 >= 0 && since0 % period >= click && since0 % period + span < period)) {
            return;
        }
        for (std::int64_t i = 0; i < BlockFrames(); ++i) {
            const std::int64_t since = (first + i) * 1000000 + (opened_ - origin) * rate;
            if (since < 0 || since % period >= kClickUs * rate) {
                continue;
            }
            const double seconds =
                static_cast<double>(since % period) / 1e6 / static_cast<double>(rate);
            const auto value = static_cast<std::int16_t>(std::lround(
                kClickAmplitude * std::sin(2.0 * std::numbers::pi * kClickHz * seconds)));
            for (int c = 0; c < format_.channels; ++c) {
                samples[static_cast<std::size_t>(i * format_.channels + c)] = value;
            }
        }
    }

    // The same for a clock that runs off: each frame's moment from its own count.
    void FillOffClock(std::vector<std::int16_t>& samples, std::int64_t first,
                      SoundTime origin) const {
        const long double period = static_cast<long double>(kScenePeriodUs) * 1e-6L;
        const long double opened = static_cast<long double>(opened_ - origin) * 1e-6L;
        for (std::int64_t i = 0; i < BlockFrames(); ++i) {
            // Divided by the true rate, not the nominal one, so that the click stays at its moment
            // on the monotonic clock however long the stream runs.
            const long double t = opened + static_cast<long double>(first + i) / TrueRate();
            if (t < 0) {
                continue;
            }
            const long double since = std::fmod(t, period);
            if (since >= static_cast<long double>(kClickUs) * 1e-6L) {
                continue;
            }
            const auto value = static_cast<std::int16_t>(
                std::lround(kClickAmplitude * std::sin(2.0 * std::numbers::pi * kClickHz *
                                                       static_cast<double>(since))));
            for (int c = 0; c < format_.channels; ++c) {
                samples[static_cast<std::size_t>(i * format_.channels + c)] = value;
            }
        }
    }

    void Run() {
        std::vector<std::int16_t> samples(
            static_cast<std::size_t>(BlockFrames() * format_.channels));
        for (std::int64_t first = 0;; first += BlockFrames()) {
            const SoundTime captured = FrameTime(first);
            const SoundTime due = FrameTime(first + BlockFrames());
            {
                std::unique_lock lock(mutex_);
                // The deadline comes from opened_, not from the last wake-up, so a slow handler
                // delays blocks without shifting the schedule: overdue waits return at once until
                // the stream has caught up.
                wake_.wait_until(
                    lock, std::chrono::steady_clock::time_point(std::chrono::microseconds(due)),
                    [this] { return stop_ || unplugged_; });
                // Tested before unplugged_, so that a stream being destroyed ends without a call
                // to the failure handler.
                if (stop_) {
                    return;
                }
                if (unplugged_) {
                    lock.unlock();
                    failed_(kUnplugged);
                    return;
                }
            }
            if (!server_->Present()) {
                failed_(kUnplugged);
                return;
            }
            if (server_->Dropped(captured)) {
                // The frame count still advances, so the next block delivered carries its true,
                // later capture time.
                continue;
            }
            Fill(samples, first);
            // The next round overwrites this buffer, so the handler must copy what it wants to
            // keep.
            block_(SoundBlock{samples.data(), static_cast<std::size_t>(BlockFrames()), captured,
                              format_});
        }
    }

    std::shared_ptr<Microphone> server_;
    BlockHandler block_;
    FailureHandler failed_;
    SoundFormat format_;
    SoundTime opened_;

    // Protects stop_ and unplugged_, which end the pacing thread's wait.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool unplugged_ = false;
    std::thread thread_;
};

}  // namespace

// The base class lets Open pass impl_ to a stream as a shared_ptr<Microphone>.
struct SimulatedSoundServer::Impl : Microphone {};

SimulatedSoundServer::SimulatedSoundServer(std::shared_ptr<SoundServer> other,
                                           SimulatedMicrophoneSetup setup)
    : impl_(std::make_shared<Impl>()) {
    impl_->other = std::move(other);
    impl_->setup = std::move(setup);
}

SimulatedSoundServer::~SimulatedSoundServer() = default;

bool SimulatedSoundServer::Available(std::string* /*why*/) {
    return true;
}

std::vector<SourceInfo> SimulatedSoundServer::Sources() {
    std::vector<SourceInfo> sources;
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->plugged && impl_->Present()) {
            sources.push_back(SourceInfo{
                impl_->setup.name, impl_->setup.description, impl_->setup.sysfsPath, {}});
        }
    }
    // Asked outside the lock: `other` may be slow to answer, and the pacing threads need the mutex
    // in Dropped.
    if (impl_->other && impl_->other->Available()) {
        for (SourceInfo& source : impl_->other->Sources()) {
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

std::string SimulatedSoundServer::DefaultSource() {
    return impl_->setup.name;
}

void SimulatedSoundServer::WatchSources(std::function<void()> changed) {
    if (impl_->other) {
        impl_->other->WatchSources(changed);
    }
    const std::lock_guard lock(impl_->mutex);
    impl_->watcher = std::move(changed);
}

std::unique_ptr<SoundStream> SimulatedSoundServer::Open(const std::string& source,
                                                        BlockHandler block, FailureHandler failed,
                                                        std::string* why) {
    if (!source.empty() && source != impl_->setup.name) {
        if (impl_->other) {
            return impl_->other->Open(source, std::move(block), std::move(failed), why);
        }
        if (why != nullptr) {
            *why = "No sound source " + source;
        }
        return nullptr;
    }
    const SoundFormat format{impl_->setup.rate, impl_->setup.channels};
    if (!format.Valid()) {
        if (why != nullptr) {
            *why = "The simulated microphone has no format";
        }
        return nullptr;
    }
    // Held from the check until the stream is in the list. An Unplug on another thread thus comes
    // either before, and the open fails, or after, and finds the stream to end.
    const std::lock_guard lock(impl_->mutex);
    if (!impl_->plugged || !impl_->Present()) {
        if (why != nullptr) {
            *why = kUnplugged;
        }
        return nullptr;
    }
    auto stream = std::make_unique<SimulatedStream>(impl_, std::move(block), std::move(failed));
    impl_->streams.push_back(stream.get());
    return stream;
}

void SimulatedSoundServer::Unplug() {
    std::function<void()> watcher;
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->plugged = false;
        for (SimulatedStream* stream : impl_->streams) {
            stream->Unplug();
        }
        // Copied here and called after the lock is released, because a watcher that calls Sources
        // or Open would otherwise lock the mutex a second time.
        watcher = impl_->watcher;
    }
    if (watcher) {
        watcher();
    }
}

// Streams that were told to end stay ended, since nothing clears their unplugged_; the caller has
// to open a new one.
void SimulatedSoundServer::Replug() {
    std::function<void()> watcher;
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->plugged = true;
        watcher = impl_->watcher;
    }
    if (watcher) {
        watcher();
    }
}

void SimulatedSoundServer::DropNext(int ms) {
    const SoundTime now = SoundNow();
    const std::lock_guard lock(impl_->mutex);
    // Replaces an earlier window. With 20 ms blocks, 50 ms drops two or three of them; a block
    // whose first frame came before now is still delivered. A negative ms gives an empty window.
    impl_->dropFrom = now;
    impl_->dropUntil = now + static_cast<SoundTime>(std::max(ms, 0)) * 1000;
}

}  // namespace tl::audio
