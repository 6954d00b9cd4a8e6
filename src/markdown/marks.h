// markdown::marks: the CriticMarkup marks of a text read as plain pieces and
// delimiter tokens. A mark is an opener not escaped by an odd run of
// backslashes whose closer (and, for a substitution, its "~>") follows;
// inside a change only highlights and comments count, inside a highlight
// everything but highlights, inside a comment nothing. Unmatched or escaped
// delimiters stay plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace markdown::marks {

enum class Token : std::uint8_t {
  InsertOpen, InsertClose, DeleteOpen, DeleteClose, SubstituteOpen, SubstituteSeparator, SubstituteClose,
  HighlightOpen, HighlightClose, CommentOpen, CommentClose,
};

// Plain text (a slice of the input) or one delimiter.
struct Piece {
  std::optional<Token> token;
  std::string_view text;
};

// The pieces of the text in order; plain pieces are never empty.
std::vector<Piece> read(std::string_view text);

}  // namespace markdown::marks
