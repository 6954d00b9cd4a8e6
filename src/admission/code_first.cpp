/*
 * Finds the first piece of an error text that exactly equals a listed code and rebuilds the text
 * with that piece in front, working on views into the caller's text until the result string is
 * built.
 */
#include "admission/code_first.h"

#include <algorithm>
#include <vector>

namespace admission {
namespace {

constexpr std::string_view SEPARATOR = ": ";

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(SEPARATOR, start);
    if (at == std::string_view::npos) {
      // The tail is pushed even when it is empty, so the result has at least one piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + SEPARATOR.size();
  }
}

}  // namespace

std::optional<std::string> code_first(std::string_view text) { return code_first(text, ADMISSION_CODES); }

std::optional<std::string> code_first(std::string_view text, std::span<const std::string_view> codes) {
  const std::vector<std::string_view> pieces = split_pieces(text);
  const auto code = std::find_if(pieces.begin(), pieces.end(), [&](std::string_view piece) {
    return std::find(codes.begin(), codes.end(), piece) != codes.end();
  });
  if (code == pieces.end()) return std::nullopt;

  std::string out(*code);
  auto append = [&out](std::string_view piece) {
    out += SEPARATOR;
    out += piece;
  };
  for (auto it = pieces.begin(); it != code; ++it) {
    if (it->empty() || *it == "I/O error") continue;
    append(*it);
  }
  for (auto it = code + 1; it != pieces.end(); ++it) append(*it);
  return out;
}

}  // namespace admission
