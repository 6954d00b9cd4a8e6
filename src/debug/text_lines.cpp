/*
 * Renders a WordprocessingML subtree as text lines by mutual recursion. walk handles block
 * content; for a paragraph it has runs gather state-tagged pieces, mark read the paragraph mark's
 * own state and piece_text render the pieces. nested then looks for the text boxes that runs
 * stepped over and hands their content back to walk. Lines gather in the caller's Walk, a
 * paragraph ahead of its text boxes.
 */
#include "debug/text_lines.h"

#include "debug/package.h"
#include "markdown/diff/diff.h"

namespace debug::text_lines {

namespace {

// Merging lets neighbouring runs share one pair of marks: inserted runs "a" and "b" come out as
// {+ab+}, not {+a+}{+b+}.
void push(std::vector<Piece>& pieces, State state, std::string_view text) {
  if (!pieces.empty() && pieces.back().state == state) {
    pieces.back().text += text;
  } else {
    pieces.push_back({state, std::string(text)});
  }
}

std::string escaped(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    // Backslashes are doubled before escape_lines runs, because doubling afterwards would also
    // double a backslash that escape_lines itself had added.
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return markdown::diff::escape_lines(doubled);
}

std::string piece_text(const Piece& p, bool critic) {
  if (!critic) {
    switch (p.state) {
      case State::Plain: return p.text;
      case State::Inserted: return "{+" + p.text + "+}";
      case State::Deleted: return "[-" + p.text + "-]";
    }
  }
  switch (p.state) {
    case State::Plain: return escaped(p.text);
    case State::Inserted: return "{++" + escaped(p.text) + "++}";
    case State::Deleted: return "{--" + escaped(p.text) + "--}";
  }
  return {};
}

}  // namespace

void runs(const xmllinq::Dom& dom, xmllinq::NodeId node, State state, std::vector<Piece>& pieces) {
  for (const xmllinq::NodeId c : dom.children(node)) {
    if (!dom.is_element(c)) continue;
    const std::string_view l = local(dom, c);
    if (l == "t" || l == "delText") {
      push(pieces, state, dom.value_str(c).view());
    } else if (l == "tab") {
      push(pieces, state, "\xE2\x86\x92");
    } else if (l == "br" || l == "cr") {
      // A break becomes a symbol and not a newline, so the paragraph stays on one output line.
      push(pieces, state, "\xE2\x86\xB5");
    } else if (l == "footnoteReference") {
      push(pieces, state, "[f" + std::string(attr(dom, c, "id")) + "]");
    } else if (l == "endnoteReference") {
      push(pieces, state, "[e" + std::string(attr(dom, c, "id")) + "]");
    } else if (l == "commentReference") {
      push(pieces, state, "[c" + std::string(attr(dom, c, "id")) + "]");
    } else if (l == "ins" || l == "moveTo") {
      // The state passed down is replaced, not combined, so the innermost wrapper decides: a del
      // inside an ins reads as Deleted.
      runs(dom, c, State::Inserted, pieces);
    } else if (l == "del" || l == "moveFrom") {
      runs(dom, c, State::Deleted, pieces);
    } else if (l == "p" || l == "pPr" || l == "rPr" || l == "instrText" || l == "delInstrText" ||
               l == "txbxContent") {
      // Paragraphs and text boxes found here are left to nested; properties and field instructions
      // add no visible text.
      continue;
    } else {
      runs(dom, c, state, pieces);
    }
  }
}

char mark(const xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view child) {
  auto first = [&](xmllinq::NodeId n, std::string_view name) -> std::optional<xmllinq::NodeId> {
    for (const xmllinq::NodeId c : dom.children(n)) {
      if (dom.is_element(c) && local(dom, c) == name) return c;
    }
    return std::nullopt;
  };
  auto at = first(node, child);
  if (!at) return ' ';
  if (child == "pPr") {
    // A paragraph mark's revision sits in pPr/rPr, one level deeper than a row's, which is a
    // direct child of trPr.
    at = first(*at, "rPr");
    if (!at) return ' ';
  }
  for (const xmllinq::NodeId c : dom.children(*at)) {
    if (!dom.is_element(c)) continue;
    const std::string_view l = local(dom, c);
    if (l == "ins" || l == "moveTo") return '+';
    if (l == "del" || l == "moveFrom") return '-';
  }
  return ' ';
}

void nested(const xmllinq::Dom& dom, xmllinq::NodeId node, std::size_t depth, Walk& w) {
  for (const xmllinq::NodeId c : dom.children(node)) {
    if (!dom.is_element(c)) continue;
    const std::string_view l = local(dom, c);
    if (l == "txbxContent") {
      walk(dom, c, depth + 1, w);
    } else if (l != "p") {
      // Stopping at p avoids double output: walk calls nested itself for each paragraph it meets.
      nested(dom, c, depth, w);
    }
  }
}

void walk(const xmllinq::Dom& dom, xmllinq::NodeId node, std::size_t depth, Walk& w) {
  const std::string indent(2 * depth + 2, ' ');
  for (const xmllinq::NodeId c : dom.children(node)) {
    if (!dom.is_element(c)) continue;
    const std::string_view l = local(dom, c);
    if (l == "p") {
      std::vector<Piece> pieces;
      runs(dom, c, State::Plain, pieces);
      std::string line = indent + "\xC2\xB6";
      line += mark(dom, c, "pPr");
      line += ' ';
      for (const Piece& p : pieces) line += piece_text(p, w.critic_marks);
      w.lines.push_back(std::move(line));
      nested(dom, c, depth, w);
    } else if (l == "tbl") {
      w.lines.push_back(indent + "table");
      for (const xmllinq::NodeId row : dom.children(c)) {
        if (!dom.is_element(row) || local(dom, row) != "tr") continue;
        const char m = mark(dom, row, "trPr");
        std::string line = indent + " row";
        // An unmarked row ends without a trailing blank, a tracked one reads "row+" or "row-".
        if (m != ' ') line += m;
        w.lines.push_back(std::move(line));
        for (const xmllinq::NodeId cell : dom.children(row)) {
          if (dom.is_element(cell) && local(dom, cell) == "tc") walk(dom, cell, depth + 1, w);
        }
      }
    } else {
      // Other containers are transparent: their blocks keep the current depth.
      walk(dom, c, depth, w);
    }
  }
}

}  // namespace debug::text_lines
