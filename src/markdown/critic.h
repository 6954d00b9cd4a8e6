// markdown::critic: CriticMarkup protected from the Markdown parser. Every
// delimiter of a well-formed mark becomes one private-use sentinel character;
// literal sentinels are escaped with U+F0000. Readers turn the sentinels back
// into tokens, strip them, or resolve the marks to one side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace markdown::critic {

// One sentinel read back (U+2E0E to U+2E16, then U+2E18 and U+2E19).
enum class Token : std::uint8_t {
  InsertOpen,
  InsertClose,
  DeleteOpen,
  DeleteClose,
  SubstituteOpen,
  SubstituteSeparator,
  SubstituteClose,
  HighlightOpen,
  HighlightClose,
  CommentOpen,
  CommentClose,
};

// The allowed-kinds mask bits.
inline constexpr std::uint8_t INSERTION = 1, DELETION = 2, SUBSTITUTION = 4, HIGHLIGHT = 8, COMMENT = 16, ALL = 31;

// The UTF-8 sentinel of a token; the escape character U+F0000.
std::string_view sentinel(Token token);
inline constexpr std::string_view ESCAPE = "\xF3\xB0\x80\x80";

// For one source text, the ascending unescaped positions of "++}", "--}",
// "~~}", "==}", "<<}" and "~>", found left to right without overlap.
struct Closers {
  std::array<std::pair<std::string_view, std::vector<std::size_t>>, 6> lists;

  static Closers of(std::string_view text);
  // The first listed position of the closing text at or after from, found
  // when the text ends at or before end. An unknown text is never found.
  std::pair<bool, std::size_t> find(std::string_view closing, std::size_t from, std::size_t end) const;
};

// The text with every well-formed mark's delimiters as sentinels. With
// lift_notes, a mark at a line start whose content begins with a footnote
// label "[^x]:" keeps the label outside the mark.
std::string encode_spans(std::string_view text, bool lift_notes);

// The worker of encode_spans over [start, end) with the allowed kinds mask.
void encode_range(std::string_view text, const Closers& closers, std::size_t start, std::size_t end,
                  std::uint8_t allowed, bool lift_notes, std::string& out);

// Appends the text with every sentinel and every U+F0000 escaped.
void push_escaped(std::string& out, std::string_view text);

// The text with every sentinel dropped and every escape undone.
std::string decode(std::string_view text);

// One piece of an encoded text: a token, or plain text.
struct Piece {
  std::optional<Token> token;
  std::string text;
};

// The pieces of an encoded text (no empty plain piece). escape carries a
// pending escape in and out: set when the text ends with U+F0000, and when
// set on entry the first character is plain.
std::vector<Piece> pieces(std::string_view text, bool& escape);

// The text with its marks resolved: insertions and new parts kept when
// accept, deletions and old parts kept otherwise, comments dropped. With
// drop_emptied_lines a marked line left without visible characters goes with
// its line feed.
std::string resolve_with_policy(std::string_view text, bool accept, bool drop_emptied_lines);

}  // namespace markdown::critic
