// Internal stops: the one exception type that a broken invariant of calling
// code throws. It never reacts to input; the module boundary catches it (as a
// std::exception) and raises the binding layer's internal-stop exception.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace util::stop {

// A broken internal invariant; what() is the message naming the broken rule.
class InternalStop : public std::logic_error {
 public:
  explicit InternalStop(const std::string& message) : std::logic_error(message) {}
};

// Throws InternalStop with the message.
[[noreturn]] inline void fail(std::string_view message) {
  throw InternalStop(std::string(message));
}

}  // namespace util::stop
