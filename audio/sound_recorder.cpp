// The recorder: the stream's handler copies each block into a ring on the server's thread;
// a writer thread of the recorder's own places the blocks on the time line and writes them.
#include "audio/sound_recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/sound_placer.h"
#include "audio/wav_file.h"
#include "common/error.h"

namespace tl::audio {

namespace {

using namespace std::chrono_literals;

// About 2.7 s of 48 kHz stereo (5.4 s of mono), up to 1024 blocks: the writer empties the
// ring every 50 ms (about one wake-up per block of the server, 40 ms), so only a
// disk that stalls for seconds fills it.
constexpr std::size_t kRingSamples = std::size_t{1} << 19;
constexpr std::size_t kRingBlocks = 1024;
constexpr auto kDrainInterval = 50ms;
// How long Stop waits for a stream's destruction before it leaves it to a thread of its
// own: a stream's destructor is bounded itself, this bounds Stop whatever the server does.
constexpr auto kStreamStopLimit = 2s;
// How long Stop waits for sound captured up to the end to arrive (blocks come after their
// last frame was captured, plus the server's latency).
constexpr auto kDeliveryWait = 300ms;
// A capture time further ahead of the clock than this is the server's nonsense: the
// block is placed by count instead, so that one bad time cannot push all that follows.
constexpr SoundTime kFutureLimit = 1000000;
// How often a source that cannot be opened, or that went away, is tried again.
constexpr auto kRetryInterval = 1s;
// An open stream that delivers nothing for this long has stopped: blocks come 25 times a
// second, and a machine busy with a build held them up by 0.3 s at most. PipeWire's graph
// can stop a source for good when a cycle comes too late, while the stream stays open; a
// new stream starts it again.
constexpr auto kSilenceLimit = 1s;
// How much sound is kept while the time line's start is not known yet (the recording's
// first picture has not come): the newest, in seconds.
constexpr std::int64_t kHeldSeconds = 2;

// A format the file can hold.
bool Supported(SoundFormat format) {
    return format.channels >= 1 && format.channels <= 8 && format.rate >= 1 &&
           format.rate <= 384000;
}

// Blocks of sound on their way from the server's thread (the only producer) to the
// writer's thread (the only consumer), without a lock: the producer never waits. Each
// side owns its own position; the other side reads it with acquire, and a position is
// published with release only after the samples or the slot it covers are written or
// read, so neither side ever touches memory the other is still using.
class BlockRing {
  public:
    struct Block {
        SoundTime captured = 0;
        std::int64_t frames = 0;
        SoundFormat format;       // of the stream that delivered it
        std::uint64_t first = 0;  // position of its first sample in the sample ring
        std::size_t count = 0;    // samples
    };

    BlockRing() : samples_(kRingSamples), blocks_(kRingBlocks) {}

    // Producer. False (nothing taken) when the block does not fit now.
    bool Push(const std::int16_t* samples, std::size_t count, std::int64_t frames,
              SoundTime captured, SoundFormat format) {
        const std::uint64_t sampleTail = sampleTail_.load(std::memory_order_acquire);
        const std::uint64_t blockHead = blockHead_.load(std::memory_order_relaxed);
        if (count > kRingSamples - (sampleHead_ - sampleTail) ||
            blockHead - blockTail_.load(std::memory_order_acquire) >= kRingBlocks) {
            return false;
        }
        const std::size_t at = sampleHead_ % kRingSamples;
        const std::size_t first = std::min(count, kRingSamples - at);
        std::memcpy(&samples_[at], samples, first * sizeof(std::int16_t));
        std::memcpy(samples_.data(), samples + first, (count - first) * sizeof(std::int16_t));
        blocks_[blockHead % kRingBlocks] = Block{captured, frames, format, sampleHead_, count};
        sampleHead_ += count;
        blockHead_.store(blockHead + 1, std::memory_order_release);
        return true;
    }

    // Consumer: hands every waiting block to `use(block, part, partCount, rest, restCount)`
    // (its samples in at most two parts, as they wrap around the ring), then frees it.
    template <class Use>
    void Drain(Use&& use) {
        const std::uint64_t blockHead = blockHead_.load(std::memory_order_acquire);
        std::uint64_t blockTail = blockTail_.load(std::memory_order_relaxed);
        for (; blockTail != blockHead; ++blockTail) {
            const Block& block = blocks_[blockTail % kRingBlocks];
            const std::size_t at = block.first % kRingSamples;
            const std::size_t part = std::min(block.count, kRingSamples - at);
            use(block, &samples_[at], part, samples_.data(), block.count - part);
            sampleTail_.store(block.first + block.count, std::memory_order_release);
            blockTail_.store(blockTail + 1, std::memory_order_release);
        }
    }

  private:
    std::vector<std::int16_t> samples_;
    std::vector<Block> blocks_;
    std::uint64_t sampleHead_ = 0;  // the producer's alone
    std::atomic<std::uint64_t> sampleTail_{0};
    std::atomic<std::uint64_t> blockHead_{0};
    std::atomic<std::uint64_t> blockTail_{0};
};

// What the stream's handlers share with the recorder. The handlers hold it too, so that
// a stream whose destruction hangs (left to a thread of its own) still finds it alive.
struct Shared {
    BlockRing ring;
    std::atomic<bool> closed{false};  // the recorder stopped: handlers do nothing
    // No stream delivers: none opened yet, or the one there was ended. The writer thread
    // tries to open one.
    std::atomic<bool> failed{true};
    std::atomic<float> peak{0.0F};
    std::atomic<std::int64_t> overruns{0};
    std::atomic<std::int64_t> blocksTaken{0};
    std::atomic<SoundTime> deliveredUntil{0};  // end of the newest block with a capture time

    // Protects problem, which the server's thread sets and the GUI reads.
    std::mutex problemMutex;
    std::string problem;

    void SetProblem(const std::string& why) {
        const std::lock_guard lock(problemMutex);
        if (problem.empty()) {
            problem = why;
        }
    }

    void OnBlock(const SoundBlock& block) {
        if (closed.load(std::memory_order_relaxed) || block.samples == nullptr ||
            block.frames == 0 || block.frames > kRingSamples || !Supported(block.format)) {
            return;
        }
        const std::size_t count = block.frames * static_cast<std::size_t>(block.format.channels);
        int highest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int sample = block.samples[i];
            highest = std::max(highest, sample < 0 ? -sample : sample);
        }
        const float level = static_cast<float>(highest) / 32768.0F;
        float seen = peak.load(std::memory_order_relaxed);
        while (level > seen && !peak.compare_exchange_weak(seen, level)) {
        }
        SoundTime captured = block.captured;
        if (captured < 0 || captured > SoundNow() + kFutureLimit) {
            captured = 0;
        }
        const auto frames = static_cast<std::int64_t>(block.frames);
        if (!ring.Push(block.samples, count, frames, captured, block.format)) {
            overruns.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        blocksTaken.fetch_add(1, std::memory_order_relaxed);
        if (captured != 0) {
            deliveredUntil.store(captured + frames * 1000000 / block.format.rate,
                                 std::memory_order_relaxed);
        }
    }
};

// Destroys a stream on a thread of its own and waits for it at most kStreamStopLimit: a server
// that hangs keeps that thread, never the caller.
// Returns whether the stream is gone (false: its destruction still hangs).
bool DestroyStream(std::unique_ptr<SoundStream> stream) {
    if (!stream) {
        return true;
    }
    struct Done {
        std::mutex mutex;  // protects done
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([stream = std::move(stream), done]() mutable {
            stream.reset();
            {
                const std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the stream went with the lambda that could not start, its
        // destructor bounded by its own contract.
        return true;
    }
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, kStreamStopLimit, [&] { return done->done; });
}

}  // namespace

struct SoundRecorder::Impl {
    std::string wavPath;
    // Where the time line starts; 0 until the caller tells (StartAt), and then the
    // writer thread's, which reads it from startAt.
    SoundTime start = 0;
    std::atomic<SoundTime> startAt{0};
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    SoundServer* server = nullptr;
    // Which source, asked on the writer thread before each attempt: finding the camera's
    // own microphone lists the server's sources, which a hung server holds up.
    std::function<std::string(SoundServer&)> chooseSource;
    // Protects stream, which the writer thread replaces after a failure and Stop takes.
    std::mutex streamMutex;
    std::unique_ptr<SoundStream> stream;
    // The writer thread's: when it tries the source again after a failure, and whether
    // it gave up (a stream whose destruction hangs is never joined by a second one).
    std::chrono::steady_clock::time_point nextAttempt{};
    bool gaveUp = false;
    // The writer thread's: the blocks counted when it last looked, and when that count
    // last moved (or a stream was last asked for).
    std::int64_t blocksSeen = 0;
    std::chrono::steady_clock::time_point blocksMoved{};
    // The first stream's format, which the file keeps; the writer thread's until joined.
    SoundFormat format;
    std::thread writer;
    bool stopped = false;
    SoundReport report;

    // Protects stopping and end, which Stop hands to the writer thread.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    SoundTime end = 0;

    // The writer thread's alone until it is joined.
    std::unique_ptr<WavWriter> file;
    bool fileFailed = false;
    // The file as the placer writes it: every failure said (Note).
    class FileSink final : public SoundSink {
      public:
        explicit FileSink(Impl& impl) : impl_(impl) {}
        void Write(const std::int16_t* samples, std::int64_t frames) override {
            impl_.Note(impl_.file->Write(samples, frames));
        }
        void WriteSilence(std::int64_t frames) override {
            impl_.Note(impl_.file->WriteSilence(frames));
        }
        void Truncate(std::int64_t frames) override { impl_.Note(impl_.file->Truncate(frames)); }
        std::int64_t Frames() const override { return impl_.file->Frames(); }

      private:
        Impl& impl_;
    };
    FileSink sink{*this};
    std::unique_ptr<SoundPlacer> placer;  // once the start and the format are known
    // Blocks that came before the time line's start was known, oldest first.
    struct Held {
        SoundTime captured = 0;
        std::int64_t frames = 0;
        std::vector<std::int16_t> samples;
    };
    std::deque<Held> held;
    std::int64_t heldFrames = 0;
    int writeError = 0;
    std::int64_t framesWritten = 0;
    bool hadSound = false;
    std::vector<std::int16_t> joined;

    void Note(int error) {
        if (error != 0 && writeError == 0) {
            writeError = error;
            // Said while recording too, not only in the report.
            shared->SetProblem(std::string("The sound could not be written (") +
                               std::strerror(error) + ")");
        }
    }

    void Create() {
        try {
            file = std::make_unique<WavWriter>(wavPath, format);
        } catch (const Error& error) {
            fileFailed = true;
            shared->SetProblem(error.what());
        }
    }

    void Place(const BlockRing::Block& block, const std::int16_t* samples) {
        if (block.format.rate != format.rate || block.format.channels != format.channels) {
            // From a stream of another format, before it was turned down (TryAgain): its
            // time stays silent.
            return;
        }
        hadSound = true;
        if (!file && !fileFailed) {
            Create();
        }
        if (!file) {
            return;
        }
        if (!SetTimeline(0)) {
            Hold(block.captured, block.frames, samples);
            return;
        }
        Write(block.captured, block.frames, samples);
    }

    void Write(SoundTime captured, std::int64_t frames, const std::int16_t* samples) {
        placer->Place(captured, frames, samples);
    }

    // Keeps a block until the start is known, the newest kHeldSeconds of them.
    void Hold(SoundTime captured, std::int64_t frames, const std::int16_t* samples) {
        held.push_back({captured, frames,
                        std::vector<std::int16_t>(samples, samples + frames * format.channels)});
        heldFrames += frames;
        while (heldFrames > kHeldSeconds * format.rate && held.size() > 1) {
            heldFrames -= held.front().frames;
            held.pop_front();
        }
    }

    // Sets the time line up once its start is known (from StartAt, or `fallback` when
    // non-zero) and the file's format, and writes what was held for it. Whether it is set.
    bool SetTimeline(SoundTime fallback) {
        if (placer) {
            return true;
        }
        if (start == 0) {
            start = startAt.load();
        }
        if (start == 0) {
            start = fallback;
        }
        if (start == 0 || !file) {
            return false;
        }
        try {
            placer = std::make_unique<SoundPlacer>(start, format, sink);
        } catch (const std::bad_alloc&) {
            shared->SetProblem("No memory to record the sound");
            file.reset();  // nothing more goes in
            held.clear();
            return false;
        }
        for (const Held& h : held) {
            Write(h.captured, h.frames, h.samples.data());
        }
        held.clear();
        heldFrames = 0;
        return true;
    }

    void Drain() {
        shared->ring.Drain([this](const BlockRing::Block& block, const std::int16_t* part,
                                  std::size_t partCount, const std::int16_t* rest,
                                  std::size_t restCount) {
            if (restCount == 0) {
                Place(block, part);
                return;
            }
            // A block around the ring's end (a frame may straddle it) is put together first.
            joined.assign(part, part + partCount);
            joined.insert(joined.end(), rest, rest + restCount);
            Place(block, joined.data());
        });
    }

    std::unique_ptr<SoundStream> OpenStream(std::string* why) {
        const std::shared_ptr<Shared> handlers = shared;
        return server->Open(
            chooseSource(*server),
            [handlers](const SoundBlock& block) { handlers->OnBlock(block); },
            [handlers](const std::string& reason) {
                if (handlers->closed.load()) {
                    return;
                }
                handlers->SetProblem(reason.empty() ? "The sound source stopped" : reason);
                handlers->failed.store(true);
            },
            why);
    }

    // The source is opened here, off the caller's thread, and a source that cannot be
    // opened (the server not answering, the microphone not there) or that went away (a
    // microphone unplugged, the server restarted) is tried again once a second: sound
    // that comes is placed by its capture time, the gap before it silent, so what follows
    // stays in sync.
    void TryAgain() {
        const auto now = std::chrono::steady_clock::now();
        if (gaveUp || !shared->failed.load() || now < nextAttempt) {
            return;
        }
        nextAttempt = now + kRetryInterval;
        std::unique_ptr<SoundStream> old;
        {
            const std::lock_guard lock(streamMutex);
            old = std::move(stream);
        }
        if (!DestroyStream(std::move(old))) {
            gaveUp = true;  // a server that hangs: no second stream into the same ring
            return;
        }
        shared->failed.store(false);
        std::string why;
        std::unique_ptr<SoundStream> fresh;
        try {
            fresh = OpenStream(&why);
        } catch (const std::exception& error) {
            fresh.reset();
            why = error.what();
        }
        if (!fresh) {
            shared->SetProblem(why.empty() ? "The microphone could not be opened" : why);
            shared->failed.store(true);
            return;
        }
        const SoundFormat got = fresh->Format();
        if (!format.Valid() && Supported(got)) {
            format = got;  // the first stream's: the file's
        }
        if (got.rate != format.rate || got.channels != format.channels) {
            // Another format cannot go on in this file.
            shared->SetProblem(format.Valid() ? "The microphone's sound format changed"
                                              : "The microphone's sound format is not supported");
            if (!DestroyStream(std::move(fresh)) || !format.Valid()) {
                gaveUp = true;  // a format no file here can hold is not asked for again
            }
            shared->failed.store(true);
            return;
        }
        {
            const std::lock_guard lock(streamMutex);
            if (!shared->closed.load()) {
                stream = std::move(fresh);
                return;
            }
        }
        // Stop came meanwhile: this stream is the writer's to end.
        DestroyStream(std::move(fresh));
    }

    // A stream that stays open but stopped delivering is said, ended and opened anew
    // (TryAgain); what comes then goes in at its capture time.
    void WatchForSilence() {
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t taken = shared->blocksTaken.load(std::memory_order_relaxed);
        if (taken != blocksSeen || shared->failed.load()) {
            blocksSeen = taken;
            blocksMoved = now;
            return;
        }
        if (now - blocksMoved < kSilenceLimit) {
            return;
        }
        {
            const std::lock_guard lock(streamMutex);
            if (!stream) {
                return;
            }
        }
        blocksMoved = now;
        shared->SetProblem("The microphone stopped sending sound");
        shared->failed.store(true);
    }

    void Run() {
        for (;;) {
            WatchForSilence();
            TryAgain();
            Drain();
            std::unique_lock lock(wakeMutex);
            if (stopping) {
                break;
            }
            wake.wait_for(lock, kDrainInterval, [this] { return stopping; });
        }
        Drain();  // what the handler put in while Stop was being told
        SoundTime endAt = 0;
        {
            const std::lock_guard lock(wakeMutex);
            endAt = end;
        }
        if (!file) {
            return;
        }
        // No picture came to start the time line: the recording ends where it starts.
        if (!SetTimeline(endAt)) {
            return;
        }
        placer->End(endAt);
        framesWritten = file->Frames();
        Note(file->Finish());
    }
};

SoundRecorder::SoundRecorder(SoundServer& server, const std::string& source, std::string wavPath,
                             SoundTime start)
    : SoundRecorder(
          server, [source](SoundServer&) { return source; }, std::move(wavPath), start) {}

SoundRecorder::SoundRecorder(SoundServer& server,
                             std::function<std::string(SoundServer&)> chooseSource,
                             std::string wavPath, SoundTime start)
    : impl_(std::make_unique<Impl>()) {
    impl_->wavPath = std::move(wavPath);
    impl_->start = start;
    impl_->server = &server;
    impl_->chooseSource = std::move(chooseSource);
    try {
        impl_->writer = std::thread([impl = impl_.get()] { impl->Run(); });
    } catch (const std::system_error&) {
        impl_->shared->SetProblem("No thread to record the sound");
    }
}

SoundRecorder::~SoundRecorder() {
    if (!impl_->stopped) {
        Stop(SoundNow());
    }
}

void SoundRecorder::StartAt(SoundTime start) {
    SoundTime unset = 0;
    impl_->startAt.compare_exchange_strong(unset, start);
}

float SoundRecorder::TakePeak() {
    return impl_->shared->peak.exchange(0.0F);
}

std::string SoundRecorder::Problem() const {
    const std::lock_guard lock(impl_->shared->problemMutex);
    return impl_->shared->problem;
}

SoundReport SoundRecorder::Stop(SoundTime end) {
    Impl& impl = *impl_;
    if (impl.stopped) {
        return impl.report;
    }
    impl.stopped = true;
    Shared& shared = *impl.shared;
    if (impl.writer.joinable()) {
        // Sound captured up to the end arrives a little after it: wait for it (bounded),
        // unless the stream ended or there is no telling.
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryWait;
        while (!shared.failed.load() && std::chrono::steady_clock::now() < deadline) {
            const SoundTime until = shared.deliveredUntil.load(std::memory_order_relaxed);
            const bool any = shared.blocksTaken.load(std::memory_order_relaxed) > 0;
            if (any && (until == 0 || until >= end)) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::unique_ptr<SoundStream> stream;
    {
        // Closed under the lock: a stream the writer thread opens meanwhile is its own to
        // end (TryAgain).
        const std::lock_guard lock(impl.streamMutex);
        shared.closed.store(true);
        stream = std::move(impl.stream);
    }
    DestroyStream(std::move(stream));
    if (impl.writer.joinable()) {
        {
            const std::lock_guard lock(impl.wakeMutex);
            impl.stopping = true;
            impl.end = end;
        }
        impl.wake.notify_one();
        impl.writer.join();
    }

    SoundReport& report = impl.report;
    report.overruns = shared.overruns.load();
    if (impl.file) {
        report.path = impl.wavPath;
        report.format = impl.format;
        report.frames = impl.framesWritten;
        report.silenceFilled = impl.placer ? impl.placer->SilenceFilled() : 0;
        if (impl.placer) {
            report.gaps = impl.placer->Gaps();
        }
        report.framesTrimmed = impl.placer ? impl.placer->FramesTrimmed() : 0;
        report.error = impl.writeError;
    } else if (impl.format.Valid() && !impl.hadSound) {
        shared.SetProblem("The microphone gave no sound");
    }
    report.problem = Problem();
    return report;
}

}  // namespace tl::audio
