// debug::text_lines: the lines of one story for the document text view: one
// line per paragraph, table and table row, nested content indented, tracked
// insertions and deletions marked in the plain or the CriticMarkup form.
// Names are matched by local name only; the walk only reads the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xmllinq/dom.h"

namespace debug::text_lines {

// The lines gathered so far and the form of the marks.
struct Walk {
  std::vector<std::string> lines;
  bool critic_marks = false;
};

enum class State : std::uint8_t { Plain, Inserted, Deleted };

// A stretch of paragraph text in one revision state.
struct Piece {
  State state = State::Plain;
  std::string text;
};

// Appends the lines of the node's content at the depth (indent 2d + 2).
void walk(const xmllinq::Dom& dom, xmllinq::NodeId node, std::size_t depth, Walk& w);

// Appends the pieces of the node's content read in the state; a piece that
// follows one of the same state is merged into it.
void runs(const xmllinq::Dom& dom, xmllinq::NodeId node, State state, std::vector<Piece>& pieces);

// "+" when the node's child of that name ("pPr" through its rPr, or "trPr")
// marks it inserted or moved to, "-" deleted or moved from, else " ".
char mark(const xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view child);

// Appends the lines of the text box stories below the paragraph, one level
// deeper.
void nested(const xmllinq::Dom& dom, xmllinq::NodeId node, std::size_t depth, Walk& w);

}  // namespace debug::text_lines
