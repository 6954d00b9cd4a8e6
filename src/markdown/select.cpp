// The caller's selection texts of the agent view: block lists and authors.
#include "markdown/from_docx/text.h"
#include "markdown/markdown.h"

namespace markdown {
namespace {

namespace text = from_docx::text;

std::string expected_message(std::string_view item) { return text::fill("{}: expected pN, pN-pM or tN", item); }

// Optional "+" then decimal digits fitting 64 bits.
std::optional<std::uint64_t> digits(std::string_view s) {
  // One sign at most is dropped, so "+7" reads as 7 while "++7" fails on its second "+".
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks that v * 10 + d fits before computing it. For 18446744073709551615 the last step has
    // v = 1844674407370955161 and d = 5, the limit equals v and it passes; a last digit of 6
    // lowers the limit by one and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// The item serves the error message alone, so a bad end of a range is reported with the whole
// range. One "p" is optional: "p12" and "12" both give 12.
std::expected<std::uint64_t, std::string> Select::parse_number(std::string_view item, std::string_view part) {
  std::string_view s = text::trim(part);
  if (s.starts_with('p')) s.remove_prefix(1);
  if (s.empty() || s == "+" || s == "-") return std::unexpected(expected_message(item));
  if (auto v = digits(s)) return *v;
  return std::unexpected(expected_message(item));
}

std::expected<Select, std::string> Select::parse(std::string_view t) {
  Ids ids;
  std::size_t at = 0;
  while (at <= t.size()) {
    const std::size_t comma = t.find(',', at);
    const std::string_view raw = t.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    // The last piece moves at past t.size(), which ends the loop; a trailing comma leaves one more
    // empty piece, which is skipped.
    at = comma == std::string_view::npos ? t.size() + 1 : comma + 1;
    const std::string_view piece = text::trim(raw);
    if (piece.empty()) continue;
    if (piece.starts_with('t')) {
      const auto n = digits(piece.substr(1));
      if (!n) return std::unexpected(expected_message(piece));
      ids.items.push_back(Table{*n});
      continue;
    }
    // Without this test a lone "-" would have two blank ends and select everything from 0.
    if (piece.find_first_of("0123456789") == std::string_view::npos) return std::unexpected(expected_message(piece));
    const std::size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
      auto n = parse_number(piece, piece);
      if (!n) return std::unexpected(n.error());
      ids.items.push_back(Range{*n, *n});
      continue;
    }
    const std::string_view left = piece.substr(0, dash);
    const std::string_view right = piece.substr(dash + 1);
    // A blank left end keeps 0, so "-p5" becomes Range{0, 5}, while "p3-" becomes From{3}.
    std::uint64_t first = 0;
    if (!text::all_ws(left)) {
      auto n = parse_number(piece, left);
      if (!n) return std::unexpected(n.error());
      first = *n;
    }
    if (text::all_ws(right)) {
      ids.items.push_back(From{first});
      continue;
    }
    auto last = parse_number(piece, right);
    if (!last) return std::unexpected(last.error());
    // Equal ends pass: "p5-p5" is the same Range as "p5".
    if (*last < first) return std::unexpected(text::fill("{}: the range runs backwards", piece));
    ids.items.push_back(Range{first, *last});
  }
  if (ids.items.empty()) return std::unexpected(std::string("no paragraphs selected"));
  return Select{std::move(ids)};
}

std::expected<std::string, std::string> author(std::string_view spec) {
  const std::string_view s = text::trim(spec);
  const auto refused = [] {
    return std::unexpected(std::string("needs an author: a handle such as AC, or the full name"));
  };
  if (s.empty()) return refused();
  if (s.starts_with('@')) {
    // The size test must come first, since s[1] does not exist for a lone "@". A handle that
    // passes is returned with its "@".
    if (s.size() == 1 || s[1] == '@') return refused();
    std::size_t n = 0;
    if (text::is_ws(text::decode(s, 1, n))) return refused();
  }
  return std::string(s);
}

}  // namespace markdown
