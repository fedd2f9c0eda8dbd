#include "audio/drift_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <new>

namespace tl::audio {

namespace {

// Quality 4 of 10: a 64-tap filter, 32 frames (0.7 ms at 48 kHz) of delay; the ratio
// differs from 1 by at most a tenth of a percent, so nothing near the audible band moves.
constexpr int kQuality = 4;

}  // namespace

struct DriftResampler::State {
    SpeexResamplerState* speex = nullptr;
    std::vector<std::int16_t> silence;
    std::vector<std::int16_t> filtered;  // the filter's output while it is not taken
    std::vector<std::int16_t> delayed;   // the input, delayed as the filter delays it
    ~State() {
        if (speex != nullptr) {
            speex_resampler_destroy(speex);
        }
    }
};

DriftResampler::DriftResampler(int rate, int channels)
    : state_(std::make_unique<State>()),
      rate_(std::max(rate, 1)),
      channels_(std::max(channels, 1)),
      outputRate_(rate_) {
    int error = 0;
    state_->speex =
        speex_resampler_init(static_cast<spx_uint32_t>(channels_), static_cast<spx_uint32_t>(rate_),
                             static_cast<spx_uint32_t>(rate_), kQuality, &error);
    if (state_->speex == nullptr) {
        throw std::bad_alloc();
    }
    // What comes out starts with the first frame given, not with the filter's zeros.
    speex_resampler_skip_zeros(state_->speex);
}

DriftResampler::~DriftResampler() = default;

void DriftResampler::SetOutputRate(int outputRate) {
    // Within a tenth of a percent: a clock further off is no drift but a wrong rate.
    const int limit = std::max(1, rate_ / 1000);
    outputRate = std::clamp(outputRate, rate_ - limit, rate_ + limit);
    if (outputRate != outputRate_) {
        asItIs_ = false;
        outputRate_ = outputRate;
        speex_resampler_set_rate(state_->speex, static_cast<spx_uint32_t>(rate_),
                                 static_cast<spx_uint32_t>(outputRate_));
    }
}

void DriftResampler::Process(const std::int16_t* samples, std::int64_t frames,
                             std::vector<std::int16_t>& out) {
    if (frames <= 0) {
        return;
    }
    if (asItIs_) {
        // The filter runs all the same, so that it has what it needs when a ratio is asked
        // for; what comes out is the input, delayed by as many frames as the filter's.
        std::vector<std::int16_t>& delayed = state_->delayed;
        delayed.insert(delayed.end(), samples, samples + frames * channels_);
        state_->filtered.clear();
        Filter(samples, frames, state_->filtered);
        const std::size_t keep =
            static_cast<std::size_t>(speex_resampler_get_input_latency(state_->speex) * channels_);
        if (delayed.size() > keep) {
            const auto ready = static_cast<std::ptrdiff_t>(delayed.size() - keep);
            out.insert(out.end(), delayed.begin(), delayed.begin() + ready);
            delayed.erase(delayed.begin(), delayed.begin() + ready);
        }
        held_ = static_cast<std::int64_t>(delayed.size()) / channels_;
        return;
    }
    state_->delayed.clear();
    Filter(samples, frames, out);
    held_ = speex_resampler_get_input_latency(state_->speex);
}

void DriftResampler::Filter(const std::int16_t* samples, std::int64_t frames,
                            std::vector<std::int16_t>& out) {
    while (frames > 0) {
        // In parts the filter takes at once, with room for all they give.
        auto in = static_cast<spx_uint32_t>(std::min<std::int64_t>(frames, 4096));
        auto room = static_cast<spx_uint32_t>(in + in / 256 + 64);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
        speex_resampler_process_interleaved_int(state_->speex, samples, &in, out.data() + at,
                                                &room);
        out.resize(at + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
        samples += static_cast<std::size_t>(in) * static_cast<std::size_t>(channels_);
        frames -= in;
        if (in == 0 && room == 0) {
            break;  // never: the filter takes input while it has room to give
        }
    }
}

void DriftResampler::Flush(std::vector<std::int16_t>& out) {
    if (asItIs_) {
        out.insert(out.end(), state_->delayed.begin(), state_->delayed.end());
    } else if (held_ > 0) {
        // Silence after it pushes out what the filter holds.
        state_->silence.assign(static_cast<std::size_t>(held_ * channels_), 0);
        Filter(state_->silence.data(), held_, out);
    }
    state_->delayed.clear();
    speex_resampler_reset_mem(state_->speex);
    speex_resampler_skip_zeros(state_->speex);
    held_ = 0;
    asItIs_ = true;
    if (outputRate_ != rate_) {
        outputRate_ = rate_;
        speex_resampler_set_rate(state_->speex, static_cast<spx_uint32_t>(rate_),
                                 static_cast<spx_uint32_t>(rate_));
    }
}

}  // namespace tl::audio
