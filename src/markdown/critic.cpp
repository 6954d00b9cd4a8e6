/*
 * Turns CriticMarkup into sentinel characters and reads them back as tokens, as bare text or as
 * one resolved side. encode_spans first lists the closing texts through Closers::of, then
 * encode_range walks the text and calls itself on the content of each mark it accepts, with fewer
 * kinds allowed at each depth. Other text goes out through push_escaped, so an unescaped sentinel
 * in encoded text is a delimiter; decode and pieces rely on this. resolve_with_policy chains
 * encode_spans and pieces and uses a stack of modes to decide which text stays.
 */
#include "markdown/critic.h"

#include <algorithm>

#include "util/utf8.h"

namespace markdown::critic {

namespace {

// Indexed by Token, so the order must follow the enum. The code points skip U+2E17, which is why
// token_at treats the last two apart from the others.
constexpr std::array<std::string_view, 11> SENTINELS{
    "\xE2\xB8\x8E", "\xE2\xB8\x8F", "\xE2\xB8\x90", "\xE2\xB8\x91", "\xE2\xB8\x92", "\xE2\xB8\x93",
    "\xE2\xB8\x94", "\xE2\xB8\x95", "\xE2\xB8\x96", "\xE2\xB8\x98", "\xE2\xB8\x99",
};

// The five marks: opener, closing text, open and close tokens, mask bit.
struct Mark {
  std::string_view opener;
  std::string_view closer;
  Token open;
  Token close;
  std::uint8_t bit;
};
constexpr std::array<Mark, 5> MARKS{{
    {"{++", "++}", Token::InsertOpen, Token::InsertClose, INSERTION},
    {"{--", "--}", Token::DeleteOpen, Token::DeleteClose, DELETION},
    {"{~~", "~~}", Token::SubstituteOpen, Token::SubstituteClose, SUBSTITUTION},
    {"{==", "==}", Token::HighlightOpen, Token::HighlightClose, HIGHLIGHT},
    {"{>>", "<<}", Token::CommentOpen, Token::CommentClose, COMMENT},
}};

// The length of the UTF-8 character at i (1 for a stray byte).
std::size_t char_length(std::string_view t, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  // The top bits of the lead byte give the length: 110 means 2, 1110 means 3, 11110 means 4. A
  // stray byte counts as 1, so a scan still moves on.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A character cut off by the end of the text yields only the bytes that are there, so callers
  // can add n without running past the end. i must lie inside the text.
  return std::min(n, t.size() - i);
}

// The sentinel token at i, if any.
std::optional<Token> token_at(std::string_view t, std::size_t i) {
  if (i + 3 > t.size() || static_cast<unsigned char>(t[i]) != 0xE2 || static_cast<unsigned char>(t[i + 1]) != 0xB8)
    return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(t[i + 2]);
  // These nine values map straight onto the first nine tokens: 0x93 gives 5, SubstituteSeparator.
  if (c >= 0x8E && c <= 0x96) return static_cast<Token>(c - 0x8E);
  if (c == 0x98) return Token::CommentOpen;
  if (c == 0x99) return Token::CommentClose;
  return std::nullopt;
}

bool escape_at(std::string_view t, std::size_t i) { return t.substr(i, 4) == ESCAPE; }

// Counts the backslashes right before at. An odd run escapes; an even run is made of escaped
// backslashes, so a mark after two of them still counts.
bool escaped_by_backslash(std::string_view t, std::size_t at) {
  std::size_t n = 0;
  while (at > n && t[at - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

bool is_white(std::string_view ch) { return util::utf8::trim_white(ch).empty(); }

// The lifted footnote prefix "[^label]: " at c, ending at or before limit.
std::size_t note_prefix(std::string_view t, std::size_t c, std::size_t limit) {
  if (t.substr(c, 2) != "[^") return 0;
  const std::size_t close = t.find(']', c + 2);
  if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != ':') return 0;
  const std::string_view label = t.substr(c + 2, close - c - 2);
  if (label.empty()) return 0;
  for (std::size_t i = 0; i < label.size();) {
    const std::size_t n = char_length(label, i);
    if (is_white(label.substr(i, n))) return 0;
    i += n;
  }
  std::size_t end = close + 2;
  while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
  // Lifting beyond limit would pull the closing text or the "~>" out of the mark. For "[^a]: b" at
  // 0 the result is 6, the label with its blank.
  if (end > limit) return 0;
  return end - c;
}

}  // namespace

std::string_view sentinel(Token token) { return SENTINELS[static_cast<std::size_t>(token)]; }

Closers Closers::of(std::string_view text) {
  Closers c;
  constexpr std::array<std::string_view, 6> TEXTS{"++}", "--}", "~~}", "==}", "<<}", "~>"};
  for (std::size_t k = 0; k < TEXTS.size(); ++k) {
    c.lists[k].first = TEXTS[k];
    // The search resumes after the whole text found, escaped or not. The positions therefore
    // ascend, which the binary search in find needs.
    for (std::size_t at = text.find(TEXTS[k]); at != std::string_view::npos; at = text.find(TEXTS[k], at + TEXTS[k].size()))
      if (!escaped_by_backslash(text, at)) c.lists[k].second.push_back(at);
  }
  return c;
}

std::pair<bool, std::size_t> Closers::find(std::string_view closing, std::size_t from, std::size_t end) const {
  for (const auto& [text, positions] : lists) {
    if (text != closing) continue;
    const auto it = std::lower_bound(positions.begin(), positions.end(), from);
    // Later positions end even further right, so when the first candidate runs past end no other
    // one can fit.
    if (it == positions.end() || *it + text.size() > end) return {false, 0};
    return {true, *it};
  }
  return {false, 0};
}

// Copying single bytes is enough between matches: 0xE2 and 0xF3 are lead bytes, so neither test
// can match in the middle of another valid character.
void push_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (token_at(text, i)) {
      out += ESCAPE;
      out += text.substr(i, 3);
      i += 3;
    } else if (escape_at(text, i)) {
      out += ESCAPE;
      out += ESCAPE;
      i += 4;
    } else {
      out += text[i++];
    }
  }
}

void encode_range(std::string_view text, const Closers& closers, std::size_t start, std::size_t end,
                  std::uint8_t allowed, bool lift_notes, std::string& out) {
  std::size_t p = start;
  while (p < end) {
    const Mark* mark = nullptr;
    if (text[p] == '{' && p + 3 <= end)
      for (const Mark& m : MARKS)
        if ((allowed & m.bit) && text.substr(p, 3) == m.opener && !escaped_by_backslash(text, p)) mark = &m;
    if (mark) {
      const std::size_t content = p + 3;
      const auto [found, closer] = closers.find(mark->closer, content, end);
      // Marks other than a substitution need no separator, so the default lets them pass. A
      // substitution without "~>" before its closer is not a mark and stays text.
      std::pair<bool, std::size_t> separator{true, 0};
      if (found && mark->bit == SUBSTITUTION) separator = closers.find("~>", content, closer);
      if (found && separator.first) {
        // 23 is every kind but HIGHLIGHT, 24 is HIGHLIGHT and COMMENT. From ALL an insertion
        // passes on 24, and a highlight inside it 24 & 23 = 16, comments only. Each level loses
        // its own bit, which bounds the recursion.
        const std::uint8_t inner = mark->bit == COMMENT     ? 0
                                   : mark->bit == HIGHLIGHT ? allowed & 23
                                                            : allowed & 24;
        std::size_t from = content;
        if (lift_notes && mark->bit != COMMENT && (p == 0 || text[p - 1] == '\n')) {
          // In a substitution the label must end within the old part, so the separator is the
          // limit there and not the closer.
          const std::size_t limit = mark->bit == SUBSTITUTION ? separator.second : closer;
          const std::size_t n = note_prefix(text, content, limit);
          push_escaped(out, text.substr(content, n));
          from += n;
        }
        out += sentinel(mark->open);
        if (mark->bit == SUBSTITUTION) {
          encode_range(text, closers, from, separator.second, inner, false, out);
          out += sentinel(Token::SubstituteSeparator);
          from = separator.second + 2;
        }
        encode_range(text, closers, from, closer, inner, false, out);
        out += sentinel(mark->close);
        p = closer + 3;
        continue;
      }
    }
    // Takes a whole character, because push_escaped must see all bytes of a sentinel to escape it.
    // An opener without its closer also lands here: the brace goes out and the scan goes on right
    // behind it.
    const std::size_t n = std::min(char_length(text, p), end - p);
    push_escaped(out, text.substr(p, n));
    p += n;
  }
}

std::string encode_spans(std::string_view text, bool lift_notes) {
  const Closers closers = Closers::of(text);
  std::string out;
  out.reserve(text.size());
  encode_range(text, closers, 0, text.size(), ALL, lift_notes, out);
  return out;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (escape_at(text, i)) {
      // Skips the escape and copies the next character in one step, so an escaped sentinel is not
      // tested as a token. An escape at the very end is dropped.
      i += 4;
      if (i < text.size()) {
        const std::size_t n = char_length(text, i);
        out += text.substr(i, n);
        i += n;
      }
    } else if (token_at(text, i)) {
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::vector<Piece> pieces(std::string_view text, bool& escape) {
  std::vector<Piece> out;
  std::string plain;
  const auto flush = [&] {
    if (!plain.empty()) out.push_back(Piece{std::nullopt, std::move(plain)});
    // A moved-from string has an unspecified value, so it must be cleared before it is filled
    // again.
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // Tested first, so that the character after an escape is plain text even when it is a sentinel
    // or another escape.
    if (escape) {
      escape = false;
      const std::size_t n = char_length(text, i);
      plain += text.substr(i, n);
      i += n;
    } else if (escape_at(text, i)) {
      escape = true;
      i += 4;
    } else if (const auto token = token_at(text, i)) {
      flush();
      out.push_back(Piece{token, {}});
      i += 3;
    } else {
      plain += text[i++];
    }
  }
  flush();
  return out;
}

std::string resolve_with_policy(std::string_view text, bool accept, bool drop_emptied_lines) {
  enum class Mode : std::uint8_t { Plain, Insertion, Deletion, Old, New, Comment };
  const std::string encoded = encode_spans(text, false);
  bool escape = false;
  Mode mode = Mode::Plain;
  std::vector<Mode> stack;
  std::string out;
  out.reserve(text.size());
  bool marked = false, visible = false, previous_dropped = false;
  std::size_t line_start = 0;
  const auto pop = [&] {
    if (stack.empty()) {
      mode = Mode::Plain;
    } else {
      mode = stack.back();
      stack.pop_back();
    }
  };
  const auto cut_line = [&] {
    out.resize(line_start);
  };
  for (Piece& piece : pieces(encoded, escape)) {
    if (piece.token) {
      switch (*piece.token) {
        case Token::InsertOpen: stack.push_back(mode); mode = Mode::Insertion; break;
        // Only deletions and substitutions make a line one that may be cut. A line emptied by a
        // comment or a rejected insertion is handled as an ordinary blank line.
        case Token::DeleteOpen: stack.push_back(mode); mode = Mode::Deletion; marked = true; break;
        case Token::SubstituteOpen: stack.push_back(mode); mode = Mode::Old; marked = true; break;
        case Token::SubstituteSeparator: mode = Mode::New; break;
        // The mode stays as it is but is still pushed, because the close of a highlight pops like
        // the other closes.
        case Token::HighlightOpen: stack.push_back(mode); break;
        case Token::CommentOpen: stack.push_back(mode); mode = Mode::Comment; break;
        default: pop(); break;
      }
      continue;
    }
    bool keep = true;
    switch (mode) {
      case Mode::Plain: keep = true; break;
      case Mode::Comment: keep = false; break;
      case Mode::Insertion:
      case Mode::New: keep = accept; break;
      case Mode::Deletion:
      case Mode::Old: keep = !accept; break;
    }
    if (!keep) continue;
    if (!drop_emptied_lines) {
      out += piece.text;
      continue;
    }
    const std::string_view t = piece.text;
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t n = char_length(t, i);
      const std::string_view ch = t.substr(i, n);
      i += n;
      if (ch == "\n") {
        // With accept, "a", "{--b--}" and "c" on three lines give "a" and "c": the middle line is
        // marked, shows nothing, and loses its line feed too.
        if (marked && !visible) {
          cut_line();
          previous_dropped = true;
        } else {
          const bool empty = out.size() == line_start;
          // When the cut line stood between two blank lines, the second blank line is skipped, so
          // one is left and not two. A blank line after a cut at the very start goes as well.
          if (!(empty && previous_dropped && (out.empty() || out.ends_with("\n\n")))) out += '\n';
          previous_dropped = false;
        }
        line_start = out.size();
        marked = visible = false;
        continue;
      }
      out += ch;
      if (!is_white(ch)) visible = true;
    }
  }
  // The last line may have no line feed to trigger the check in the loop, so it is made once more
  // here.
  if (drop_emptied_lines && marked && !visible) cut_line();
  return out;
}

}  // namespace markdown::critic
