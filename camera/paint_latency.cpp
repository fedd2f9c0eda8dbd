#include "camera/paint_latency.h"

#include <algorithm>
#include <vector>

namespace tl::camera {

namespace {

constexpr std::uint32_t kWindowMs = 1000;

}  // namespace

void PaintLatency::Add(std::uint32_t arrival, std::uint32_t painted) {
    entries_.push_back({painted, painted - arrival});
    // A frame that never gets asked about must not grow the list without end.
    while (entries_.size() > 1000) {
        entries_.pop_front();
    }
}

PaintLatency::Figures PaintLatency::LastSecond(std::uint32_t now) {
    while (!entries_.empty() && now - entries_.front().painted > kWindowMs) {
        entries_.pop_front();
    }
    Figures f;
    f.count = static_cast<int>(entries_.size());
    if (entries_.empty()) {
        return f;
    }
    std::vector<std::uint32_t> sorted;
    sorted.reserve(entries_.size());
    for (const Entry& e : entries_) {
        sorted.push_back(e.latency);
    }
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // Nearest rank: the smallest value with at least p percent of the values at or below.
    const auto rank = [n](std::size_t percent) { return (percent * n + 99) / 100 - 1; };
    f.median = static_cast<int>(sorted[rank(50)]);
    f.p95 = static_cast<int>(sorted[rank(95)]);
    return f;
}

}  // namespace tl::camera
