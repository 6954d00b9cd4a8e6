/*
 * Reduces Markdown source to plain text by removing escapes, change marks, one block prefix and
 * emphasis marks. The work is done on UTF-32 text, where one element is one code point, with
 * decoding on entry and encoding on exit. The passes depend on their order: escaped characters
 * first move into a private range where the later passes do not recognize them, and they return
 * only after the marks are gone. The scanner for change marks also serves the entry point that
 * strips a single pair of delimiters.
 */
#include "markdown/anchor.h"

#include <optional>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace markdown::anchor {
namespace {

using Text = std::u32string;

// Protected escapes live in this private-use block, one code per ASCII character.
constexpr char32_t PROTECTED = 0xF0000;

Text decode(std::string_view s) {
  Text out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  // ICU indexes with a signed 32-bit integer, so no more than INT32_MAX bytes are read.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const Text& t) {
  std::string out;
  out.reserve(t.size());
  for (char32_t c : t) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Digits of every numeric category count, so "²" is alphanumeric here as well as "2".
bool alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  const auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool escapable(char32_t c) {
  static constexpr std::u32string_view SET = U"\\`*_{}[]()#+-.!|<>~=";
  return SET.find(c) != std::u32string_view::npos;
}

Text strip(const Text& text, std::u32string_view open, std::u32string_view close, StripMode mode) {
  Text out;
  out.reserve(text.size());
  std::size_t pos = 0;
  const std::u32string_view view(text);
  for (;;) {
    const std::size_t at = view.find(open, pos);
    if (at == std::u32string_view::npos) {
      out.append(view.substr(pos));
      return out;
    }
    out.append(view.substr(pos, at - pos));
    const std::size_t inner = at + open.size();
    const std::size_t end = view.find(close, inner);
    if (end == std::u32string_view::npos) {
      // An opening mark without its close ends the search, and the rest is copied with the mark
      // included.
      out.append(view.substr(at));
      return out;
    }
    const std::u32string_view content = view.substr(inner, end - inner);
    switch (mode) {
      case StripMode::Keep: out.append(content); break;
      case StripMode::Drop: break;
      case StripMode::Substitution: {
        // The last arrow decides: "old~>new" leaves "new". Content without an arrow is kept whole.
        const std::size_t arrow = content.rfind(U"~>");
        out.append(arrow == std::u32string_view::npos ? content : content.substr(arrow + 2));
        break;
      }
    }
    pos = end + close.size();
  }
}

// Pairing is not checked: removing "**" from "***" leaves "*".
Text remove_all(const Text& text, std::u32string_view mark) {
  Text out;
  out.reserve(text.size());
  const std::u32string_view view(text);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = view.find(mark, pos);
    if (at == std::u32string_view::npos) break;
    out.append(view.substr(pos, at - pos));
    pos = at + mark.size();
  }
  out.append(view.substr(pos));
  return out;
}

// The length of a block prefix at `s` (after leading white space), or nothing.
std::optional<std::size_t> block_prefix(std::u32string_view s) {
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == U'#') ++hashes;
  // "## Title" gives 3, the two hashes and the space; seven hashes are no prefix.
  if (hashes >= 1 && hashes <= 6 && hashes < s.size() && s[hashes] == U' ') return hashes + 1;
  if (s.size() >= 2 && s[1] == U' ' && (s[0] == U'>' || s[0] == U'-' || s[0] == U'+' || s[0] == U'*')) return 2;
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= U'0' && s[digits] <= U'9') ++digits;
  if (digits >= 1 && digits <= 9 && digits + 1 < s.size() && (s[digits] == U'.' || s[digits] == U')') &&
      s[digits + 1] == U' ') {
    return digits + 2;
  }
  return std::nullopt;
}

// Removes all the asterisks that count or none: "a * b *c*" has two and becomes "a * b c", while
// an odd count returns the text unchanged.
Text single_asterisks(const Text& t) {
  std::vector<bool> mark(t.size(), false);
  std::size_t count = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != U'*') continue;
    const bool spaced = i > 0 && i + 1 < t.size() && white(t[i - 1]) && white(t[i + 1]);
    if (!spaced) {
      mark[i] = true;
      ++count;
    }
  }
  if (count % 2 != 0) return t;
  Text out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!mark[i]) out.push_back(t[i]);
  }
  return out;
}

// Pairs runs of underscores through a stack of openers, much as CommonMark does for emphasis, and
// removes only the paired ones: "__a_" gives "_a".
Text underscores(const Text& t) {
  struct Opener {
    std::size_t start;
    std::size_t end;  // current end (the opener shrinks from its right)
    std::size_t found_length;
    bool both;  // can open and close
  };
  std::vector<Opener> stack;
  std::vector<bool> removed(t.size(), false);
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != U'_') {
      ++i;
      continue;
    }
    const std::size_t s = i;
    while (i < t.size() && t[i] == U'_') ++i;
    const std::size_t e = i;
    const std::optional<char32_t> before = s > 0 ? std::optional<char32_t>(t[s - 1]) : std::nullopt;
    const std::optional<char32_t> after = e < t.size() ? std::optional<char32_t>(t[e]) : std::nullopt;
    // In "snake_case" the letters on both sides forbid opening and closing, so the underscore
    // stays.
    const bool can_open = after && !white(*after) && (!before || !alphanumeric(*before));
    const bool can_close = before && !white(*before) && (!after || !alphanumeric(*after));
    const std::size_t length = e - s;
    const bool both = can_open && can_close;
    std::size_t cs = s;
    if (can_close) {
      while (cs < e) {
        std::optional<std::size_t> found;
        for (std::size_t j = stack.size(); j-- > 0;) {
          const Opener& o = stack[j];
          const std::size_t sum = o.found_length + length;
          // Uses the full run lengths, not what is left of them. Runs of 1 and 2, one of them able
          // to both open and close, sum to 3 and do not pair; runs of 3 and 3 do.
          const bool refused = (o.both || both) && sum % 3 == 0 && !(o.found_length % 3 == 0 && length % 3 == 0);
          if (!refused) {
            found = j;
            break;
          }
        }
        if (!found) break;
        Opener& o = stack[*found];
        const std::size_t u = (o.end - o.start >= 2 && e - cs >= 2) ? 2 : 1;
        // The underscores nearest the enclosed text go first: the opener's right end and the
        // closer's left.
        for (std::size_t k = o.end - u; k < o.end; ++k) removed[k] = true;
        for (std::size_t k = cs; k < cs + u; ++k) removed[k] = true;
        o.end -= u;
        cs += u;
        const bool used_up = o.end == o.start;
        // Openers above the matched one are dropped, since pairs may not cross; the matched one
        // stays while it has underscores left.
        stack.resize(used_up ? *found : *found + 1);
      }
    }
    if (cs < e && can_open) stack.push_back(Opener{cs, e, length, both});
  }
  Text out;
  out.reserve(t.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!removed[k]) out.push_back(t[k]);
  }
  return out;
}

}  // namespace

std::string strip_between(std::string_view text, std::string_view open, std::string_view close, StripMode mode) {
  return encode(strip(decode(text), decode(open), decode(close), mode));
}

std::string plain_anchor(std::string_view input) {
  const Text source = decode(input);
  // 1. Escapes.
  Text t;
  t.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == U'\\' && i + 1 < source.size()) {
      const char32_t next = source[i + 1];
      if (escapable(next)) {
        // The escapable characters are ASCII, so the sum stays within the range that step 7 maps
        // back.
        t.push_back(PROTECTED + next);
        ++i;
        continue;
      }
      if (next == U'\n') continue;  // the backslash goes, the line feed stays
    }
    t.push_back(source[i]);
  }
  // 2. CriticMarkup.
  t = strip(t, U"{>>", U"<<}", StripMode::Drop);
  t = strip(t, U"{--", U"--}", StripMode::Drop);
  // These marks contain "~~" and "==", which step 4 deletes, so they must be resolved before it.
  t = strip(t, U"{~~", U"~~}", StripMode::Substitution);
  t = strip(t, U"{++", U"++}", StripMode::Keep);
  t = strip(t, U"{==", U"==}", StripMode::Keep);
  // 3. One block prefix.
  std::size_t lead = 0;
  while (lead < t.size() && white(t[lead])) ++lead;
  // Leading white space goes only together with a prefix, and one prefix at most: "> # T" becomes
  // "# T".
  if (auto prefix = block_prefix(std::u32string_view(t).substr(lead))) t.erase(0, lead + *prefix);
  // 4. Paired marks.
  for (std::u32string_view mark : {U"**", U"~~", U"==", U"<u>", U"</u>"}) t = remove_all(t, mark);
  // 5. Single asterisks; 6. underscores.
  t = underscores(single_asterisks(t));
  // 7. Protected escapes back to their characters.
  for (char32_t& c : t) {
    if (c >= PROTECTED && c <= PROTECTED + 0x7F) c -= PROTECTED;
  }
  return encode(t);
}

}  // namespace markdown::anchor
