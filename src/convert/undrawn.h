// Notes on content a render could not draw: each construct named once, in
// the order met, for the render report's "warnings".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

// The most distinct notes one render keeps.
inline constexpr std::size_t MAX_UNDRAWN_NOTES = 64;

// Notes that the thread's render met `what` and did not draw it; nothing
// outside a render (no scope installed) or once the note is there.
void note_undrawn(std::string_view what);

// Installs an empty list of notes for the guard's life, restoring the
// previous one on every exit.
class UndrawnScope {
 public:
  UndrawnScope();
  ~UndrawnScope();
  UndrawnScope(const UndrawnScope&) = delete;
  UndrawnScope& operator=(const UndrawnScope&) = delete;
  // The notes collected so far, in order.
  std::vector<std::string> take();

 private:
  std::optional<std::vector<std::string>> previous_;
};

}  // namespace convert
