// Stage marks of the package comparison, for the benchmarks' stage profile:
// each stage calls begin("name") as it starts. Nothing is read or called
// unless a benchmark set a listener, so a mark costs one load and branch.
#pragma once

#include <string_view>

namespace util::stages {

// Called with the name of each stage as it begins.
using Listener = void (*)(std::string_view stage);

// The listener, or null (the default: marks do nothing).
inline Listener listener = nullptr;

// Marks made while this is above zero are dropped (a nested comparison's
// own stages count to the stage that runs it).
inline thread_local int quiet = 0;

// Tells the listener, if any, that the stage named begins.
inline void begin(std::string_view stage) {
  if (listener != nullptr && quiet == 0) [[unlikely]]
    listener(stage);
}

// Silences the marks for its lifetime.
struct Quiet {
  Quiet() { ++quiet; }
  ~Quiet() { --quiet; }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

}  // namespace util::stages
