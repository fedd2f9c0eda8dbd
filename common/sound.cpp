/*
 * Plays WAV clips in the background and sine tones in the calling thread, both through ALSA's
 * default device. A clip is parsed by the caller, then left in the one pending slot of a shared
 * player, whose thread takes it out and writes it in short chunks. A generation counter, raised by
 * every new clip and every stop, tells that thread between chunks to give up the current one.
 * Tones open a device of their own, so neither a new clip nor a stop cuts them short.
 */
#include "common/sound.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/wav.h"

namespace tl {
namespace {

// ALSA prints its own complaints (no card, no configuration) to stderr. A machine
// without sound is normal for this program, so they are silenced.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class Pcm {
  public:
    Pcm(int channels, int rate, int bits) {
        // Set before the open, which is the first call here that could complain.
        snd_lib_error_set_handler(QuietAlsa);
        if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            pcm_ = nullptr;
            return;
        }
        const snd_pcm_format_t format = bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        // The last two arguments let ALSA resample when the device lacks the rate, and ask for a
        // latency of 100000 microseconds, a tenth of a second.
        if (snd_pcm_set_params(pcm_, format, SND_PCM_ACCESS_RW_INTERLEAVED,
                               static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                               100000) < 0) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        frameBytes_ = static_cast<std::size_t>(channels) * (bits / 8);
    }
    ~Pcm() {
        if (pcm_ != nullptr) {
            snd_pcm_close(pcm_);
        }
    }
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    bool Ok() const { return pcm_ != nullptr; }

    // Writes whole frames; false when the device gave up.
    bool Write(const std::uint8_t* data, std::size_t frames) {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
            if (n < 0) {
                // Recovery handles an underrun or a suspend; on success the same frames are tried
                // again, as data and frames have not moved.
                n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
                if (n < 0) {
                    return false;
                }
                continue;
            }
            // A write may take fewer frames than asked; the loop goes on with the rest.
            data += static_cast<std::size_t>(n) * frameBytes_;
            frames -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void Drain() { snd_pcm_drain(pcm_); }
    void Drop() { snd_pcm_drop(pcm_); }

  private:
    snd_pcm_t* pcm_ = nullptr;
    std::size_t frameBytes_ = 1;
};

// One background thread plays one clip at a time. A newer request makes it drop the
// clip on show, as an asynchronous system sound call would.
class Player {
  public:
    // Destroying a std::thread that is still joinable would end the program.
    ~Player() { Stop(); }

    void Play(PcmClip clip) {
        std::lock_guard lock(mutex_);
        // A clip the thread has not yet taken is overwritten and never heard.
        pending_ = std::move(clip);
        ++generation_;
        // True on first use and after Stop, whose join leaves the thread unjoinable.
        if (!thread_.joinable()) {
            stopping_ = false;
            thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_one();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            ++generation_;
        }
        wake_.notify_one();
        // Joined outside the lock: the thread needs the mutex to see the stop and leave.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) {
                return;
            }
            PcmClip clip = std::move(*pending_);
            pending_.reset();
            // Read under the same lock that took the clip, so a request arriving after the unlock
            // counts as newer.
            const unsigned myGeneration = generation_;
            lock.unlock();
            PlayClip(clip, myGeneration);
            lock.lock();
        }
    }

    bool Superseded(unsigned myGeneration) {
        std::lock_guard lock(mutex_);
        return generation_ != myGeneration;
    }

    void PlayClip(const PcmClip& clip, unsigned myGeneration) {
        Pcm pcm(clip.channels, clip.sampleRate, clip.bitsPerSample);
        if (!pcm.Ok()) {
            return;
        }
        const std::size_t frameBytes =
            static_cast<std::size_t>(clip.channels) * (clip.bitsPerSample / 8);
        const std::size_t totalFrames = clip.samples.size() / frameBytes;
        // Chunks of about 20 ms, so a newer sound takes over without a noticeable wait.
        const std::size_t chunk = static_cast<std::size_t>(clip.sampleRate) / 50 + 1;
        // At 44100 Hz a chunk is 883 frames, so 2000 frames go out as 883, 883 and 234.
        for (std::size_t done = 0; done < totalFrames; done += chunk) {
            if (Superseded(myGeneration)) {
                // Throws away what is still buffered, where Drain would play it out first.
                pcm.Drop();
                return;
            }
            const std::size_t n = std::min(chunk, totalFrames - done);
            if (!pcm.Write(clip.samples.data() + done * frameBytes, n)) {
                return;
            }
        }
        pcm.Drain();
    }

    // Protects pending_, generation_ and stopping_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<PcmClip> pending_;
    unsigned generation_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Player& ThePlayer() {
    static Player player;
    return player;
}

}  // namespace

void PlaySoundFile(const std::string& fileName) {
    std::optional<PcmClip> clip;
    try {
        clip = ParseWav(ReadFileBytes(fileName));
    } catch (...) {
        return;  // a missing sound file plays nothing
    }
    if (clip && !clip->samples.empty()) {
        ThePlayer().Play(std::move(*clip));
    }
}

void PlayTone(int frequencyHz, int durationMs) {
    constexpr int kRate = 44100;
    if (frequencyHz <= 0 || durationMs <= 0) {
        return;
    }
    Pcm pcm(1, kRate, 16);
    if (!pcm.Ok()) {
        return;
    }
    // 500 ms gives 22050 frames, thus 44100 bytes.
    const std::size_t count = static_cast<std::size_t>(kRate) * durationMs / 1000;
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The peak of 12000 stays well inside the 16-bit range.
        const auto s = static_cast<std::int16_t>(
            std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * frequencyHz * t)));
        bytes[i * 2] = static_cast<std::uint8_t>(s);
        bytes[i * 2 + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
    }
    if (pcm.Write(bytes.data(), count)) {
        pcm.Drain();
    }
}

void StopSounds() {
    ThePlayer().Stop();
}

}  // namespace tl
