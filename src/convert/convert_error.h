// The one error of the render operations; its text is the user's message.
#pragma once

#include <cstdint>
#include <string>

namespace convert {

struct ConvertError {
  enum class Kind : std::uint8_t { Open, NoMainPart, Pdf, Png, PageOutOfRange };
  Kind kind = Kind::Open;
  std::string text;         // Open, Pdf, Png
  std::uint64_t page = 0;   // PageOutOfRange: zero-based
  std::uint64_t count = 0;  // PageOutOfRange
  // The display text.
  std::string message() const;
};

}  // namespace convert
