/*
 * Splits a text into plain slices and delimiter tokens in two passes. The constructor first
 * indexes the unescaped closers; range() then scans for openers, pairs each with the nearest
 * closer in its bounds, and calls itself on the content with a narrower set of marks. Output goes
 * through token() and flush(), which share plain_, the start of the text not yet written. The
 * pieces are views, so the input must outlive them.
 */
#include "markdown/marks.h"

#include <algorithm>
#include <array>
#include <string>

namespace markdown::marks {

namespace {

// Reads the well-formed marks of a text: an opener not escaped by an odd
// run of backslashes whose closer (and, for a substitution, separator)
// follows; inside a change only highlights and comments, inside a highlight
// everything but highlights, inside a comment nothing.
class MarkReader {
 public:
  explicit MarkReader(std::string_view text) : text_(text) {
    for (std::size_t k = 0; k < CLOSERS.size(); ++k) {
      const std::string_view c = CLOSERS[k];
      // Scanning forward leaves each list in ascending order, which the binary search in find()
      // depends on.
      for (std::size_t p = text.find(c); p != std::string_view::npos; p = text.find(c, p + c.size())) {
        if (!escaped(p)) positions_[k].push_back(p);
      }
    }
  }

  std::vector<Piece> run() {
    // 31 sets all five opener bits, so every kind of mark is allowed at the top level. "a{++b++}"
    // gives plain "a", InsertOpen, plain "b", InsertClose.
    range(0, text_.size(), 31);
    flush(text_.size());
    return std::move(out_);
  }

 private:
  static constexpr std::array<std::string_view, 6> CLOSERS = {"++}", "--}", "~~}", "==}", "<<}", "~>"};
  static constexpr std::array<std::string_view, 5> OPENERS = {"{++", "{--", "{~~", "{==", "{>>"};
  // Bit k allows OPENERS[k]. 24 is 8 + 16, highlight and comment; 23 is everything except the
  // highlight bit 8; 0 allows nothing.
  static constexpr std::array<unsigned, 5> INNER = {24, 24, 24, 23, 0};
  static constexpr std::array<Token, 5> OPEN = {Token::InsertOpen, Token::DeleteOpen, Token::SubstituteOpen,
                                                Token::HighlightOpen, Token::CommentOpen};
  static constexpr std::array<Token, 5> CLOSE = {Token::InsertClose, Token::DeleteClose, Token::SubstituteClose,
                                                 Token::HighlightClose, Token::CommentClose};

  bool escaped(std::size_t p) const {
    // Counts the backslashes directly before p. An even run is made of escaped backslashes and
    // leaves the delimiter active.
    std::size_t n = 0;
    while (p > n && text_[p - n - 1] == '\\') ++n;
    return (n & 1) != 0;
  }

  std::optional<std::size_t> find(std::size_t k, std::size_t from, std::size_t end) const {
    const auto& list = positions_[k];
    auto it = std::lower_bound(list.begin(), list.end(), from);
    // The closer must end within the current range, so a nested mark cannot take one that lies
    // beyond its parent's content.
    if (it == list.end() || *it + CLOSERS[k].size() > end) return std::nullopt;
    return *it;
  }

  void flush(std::size_t upto) {
    // Skipping empty slices keeps the promise that plain pieces are never empty.
    if (upto > plain_) out_.push_back({std::nullopt, text_.substr(plain_, upto - plain_)});
    plain_ = upto;
  }

  void token(Token t, std::size_t at, std::size_t len) {
    flush(at);
    out_.push_back({t, {}});
    plain_ = at + len;
  }

  void range(std::size_t start, std::size_t end, unsigned allowed) {
    std::size_t p = start;
    while (p < end) {
      bool done = false;
      for (std::size_t k = 0; k < OPENERS.size() && !done; ++k) {
        if ((allowed & (1u << k)) == 0 || text_.substr(p, 3) != OPENERS[k] || escaped(p)) continue;
        const std::size_t content = p + 3;
        const auto close = find(k, content, end);
        // Nothing has been written yet, so an opener without a closer simply stays in the pending
        // plain text.
        if (!close) continue;
        std::optional<std::size_t> sep;
        if (k == 2) {
          // Index 5 is "~>"; it must lie before the closer, otherwise the substitution is plain
          // text.
          sep = find(5, content, *close);
          if (!sep) continue;
        }
        token(OPEN[k], p, 3);
        // Limits add up with depth: an insertion inside a highlight has 31 & 23 & 24 = 16,
        // comments alone.
        const unsigned inner = allowed & INNER[k];
        if (sep) {
          range(content, *sep, inner);
          token(Token::SubstituteSeparator, *sep, 2);
          range(*sep + 2, *close, inner);
        } else {
          range(content, *close, inner);
        }
        token(CLOSE[k], *close, 3);
        p = *close + 3;
        done = true;
      }
      if (!done) ++p;
    }
  }

  std::string_view text_;
  std::array<std::vector<std::size_t>, 6> positions_;
  std::vector<Piece> out_;
  std::size_t plain_ = 0;
};

}  // namespace

std::vector<Piece> read(std::string_view text) { return MarkReader(text).run(); }

}  // namespace markdown::marks
