#pragma once

#include <cstdint>
#include <deque>

namespace tl::camera {

// The time from a sample's arrival from the camera to the paint that first shows it,
// over the last second: what a user feels as the picture's lag. Times are milliseconds
// of the 32-bit tick counter (wrap-around handled).
class PaintLatency {
  public:
    // A frame that arrived at `arrival` was painted at `painted`.
    void Add(std::uint32_t arrival, std::uint32_t painted);

    struct Figures {
        int count = 0;   // frames painted in the last second
        int median = 0;  // milliseconds; 0 without frames
        int p95 = 0;     // the 95th percentile (nearest rank)
    };
    // The figures of the frames painted within the second up to `now`.
    Figures LastSecond(std::uint32_t now);

  private:
    struct Entry {
        std::uint32_t painted;
        std::uint32_t latency;
    };
    std::deque<Entry> entries_;
};

}  // namespace tl::camera
