// Searches in byte strings.
#pragma once

#include <cstring>
#include <string_view>

namespace util::bytes {

// Whether needle occurs in text. memmem skips ahead far quicker than a
// search led by the needle's first byte, which is common in XML.
inline bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace util::bytes
