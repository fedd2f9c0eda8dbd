#pragma once

#include <cstdint>
#include <functional>

namespace tl {

// Milliseconds since an arbitrary start as an unsigned 32-bit counter that wraps
// around after about 49.7 days. Differences are taken modulo 2^32, so code that
// subtracts two readings works across the wrap.
std::uint32_t TickCount();

// Where code that measures time gets its ticks; tests put a fake clock here.
using TickSource = std::function<std::uint32_t()>;

inline std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now) {
    return now - start;  // unsigned arithmetic: modulo 2^32 by definition
}

}  // namespace tl
