#pragma once

#include <stdexcept>
#include <string>

namespace tl {

// The one error type of the plain-C++ core. It carries the user-facing text; the
// GUI layer shows it. Errors never cross a thread: a worker catches and hands the
// text over through its own result channel.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tl
