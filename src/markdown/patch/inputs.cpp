/*
 * Turns a docx and a Markdown text into two comparable lists and matches them up. paragraphs()
 * takes the non-blank paragraphs from inspect, while blocks() parses the Markdown with cmark and
 * walks the tree, feeding a Reader that collects text, formatting, pictures and ruby groups into
 * Blocks. align() then compares the two lists by key(), which evens out whitespace and drops a
 * leading enumerator, and returns Pair, Delete and Insert steps in order. Both lists assign kinds
 * by the same priority, heading before table cell before list item, and align() relies on the
 * table cell kind to keep cells and body text apart.
 */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "markdown/diff/diff.h"
#include "markdown/patch/patch.h"
#include "text_diff/sequence.h"
#include "util/utf8.h"
#include "markdown/extensions.h"

namespace markdown::patch {

namespace {

bool blank(std::string_view s) { return util::utf8::trim_white(s).empty(); }

// Accepts "Heading1" and "Heading+1" alike; "Heading", "Heading12" and "Heading 1" all give
// nullopt.
std::optional<std::uint8_t> heading_level(const std::optional<std::string>& style) {
  if (!style || !style->starts_with("Heading")) return std::nullopt;
  std::string_view rest = std::string_view(*style).substr(7);
  if (rest.starts_with("+")) rest.remove_prefix(1);
  // At most three digits get through, so the stoi below can neither throw nor overflow.
  if (rest.empty() || rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const int n = std::stoi(std::string(rest));
  if (n < 1 || n > 9) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

// A YAML-style metadata block at the very start: "---" through "---" or "...".
std::string_view skip_front_matter(std::string_view text) {
  // The opening "---" must be the whole first line, which also guarantees that the find below
  // succeeds.
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return text;
  std::size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A closing line that ends the text without a newline leaves an empty body.
    if (line == "---" || line == "...") return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Without a closing line nothing is metadata, and the whole text is kept, opening "---"
  // included.
  return text;
}

void ensure_extensions() {
  extensions::ensure_registered();
}

// The label of `num "…"` in a view's id line ("<!-- p3 num \"1.\" -->"),
// with its backslash escapes undone; "-" for the tag bullet.
std::optional<std::string> id_line_label(std::string_view html) {
  html = util::utf8::trim_white(html);
  if (!html.starts_with("<!-- p") || !html.ends_with("-->") || html.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t at = html.find(" num \"");
  if (at == std::string_view::npos) {
    // A bulleted heading's tag: the view writes "-" in front of its text.
    const std::string_view inner = html.substr(4, html.size() - 7);
    for (const std::string_view word : util::utf8::split_white(inner)) {
      if (word == "bullet") return std::string("-");
    }
    return std::nullopt;
  }
  std::string label;
  // The searched-for piece, from its leading space to the opening quote, is 6 bytes long, so the
  // label starts at at + 6. A backslash makes the next character literal, so an escaped quote does
  // not end the label. If no closing quote turns up, there is no label.
  for (std::size_t i = at + 6; i < html.size(); ++i) {
    if (html[i] == '"') return label;
    if (html[i] == '\\' && i + 1 < html.size()) ++i;
    label += html[i];
  }
  return std::nullopt;
}

// Whether a view's id line says its paragraph's mark is a tracked deletion
// ("<!-- p1 break-del #1 @SJ -->"): accepted, the paragraph joins the next.
bool mark_deleted(std::string_view html) {
  html = util::utf8::trim_white(html);
  if (!html.starts_with("<!-- p") || !html.ends_with("-->") || html.find('\n') != std::string_view::npos) return false;
  for (const std::string_view word : util::utf8::split_white(html.substr(4, html.size() - 7))) {
    if (word == "break-del") return true;
  }
  return false;
}

// The text of a node's inline content: its text and code literals in order.
std::string literal_text(cmark_node* node) {
  // Walks the subtree with its own stack instead of recursion. Children are pushed last to first,
  // so that they pop in document order.
  std::string out;
  std::vector<cmark_node*> stack;
  for (cmark_node* c = cmark_node_last_child(node); c != nullptr; c = cmark_node_previous(c)) stack.push_back(c);
  while (!stack.empty()) {
    cmark_node* n = stack.back();
    stack.pop_back();
    const cmark_node_type type = cmark_node_get_type(n);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
      if (const char* lit = cmark_node_get_literal(n)) out += lit;
    } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
      out += ' ';
    }
    for (cmark_node* c = cmark_node_last_child(n); c != nullptr; c = cmark_node_previous(c)) stack.push_back(c);
  }
  return out;
}

// Builds blocks from the events that blocks() passes on. At most one block is open, in current;
// end_block() moves it to out, and start_if_needed() opens the next when content arrives. The
// flags and counters describe the position in the tree and outlive single blocks, so whoever
// changes them must first end a block that belongs to the old state.
struct Reader {
  std::vector<Block> out;
  // Blocks of out whose paragraph mark the view shows deleted.
  std::set<std::size_t> joining;
  bool join_next = false;  // from the id line just before
  std::optional<std::string> heading_label;  // from the id line just before
  std::optional<Block> current;
  bool in_heading = false, in_code = false, in_cell = false, footnote = false;
  std::uint8_t level = 0;
  // Counters rather than flags, so that with nested markup the inner close does not switch off the
  // outer formatting.
  std::size_t list_depth = 0, strong = 0, emph = 0, underline = 0, sup = 0, sub = 0;
  // A ruby group being read: its base text, then (in <rt>) its reading.
  std::optional<std::pair<std::string, std::string>> ruby;
  bool reading = false;

  void end_block() {
    // Comes first because an unclosed ruby group may itself open the block that is then ended.
    if (ruby) end_ruby();
    // Returns with join_next untouched. An id line sets the flag before its paragraph is entered,
    // and the end_block() call on entering must not use it up.
    if (!current) return;
    Block b = std::move(*current);
    current.reset();
    const bool joins = join_next;
    // Cleared even if the block turns out blank and is dropped, so the flag cannot pass to a later
    // paragraph.
    join_next = false;
    if (blank(b.text()) && b.pictures.empty() && b.rubies.empty()) return;
    // Recorded before the push, when out.size() is the index this block is about to get.
    if (joins) joining.insert(out.size());
    out.push_back(std::move(b));
  }

  // Appends to the open block, so current must be set. Unformatted text gets nullopt for bold and
  // italic, not false.
  void add(std::string_view piece) {
    const std::optional<bool> bold = strong > 0 ? std::optional<bool>(true) : std::nullopt;
    const std::optional<bool> italic = emph > 0 ? std::optional<bool>(true) : std::nullopt;
    if (piece.empty()) return;
    const std::uint8_t mask = static_cast<std::uint8_t>(
        (bold ? edit::TextMarks::BOLD : 0) | (italic ? edit::TextMarks::ITALIC : 0) |
        (underline > 0 ? edit::TextMarks::UNDERLINE : 0) | (sup > 0 ? edit::TextMarks::SUPERSCRIPT : 0) |
        (sub > 0 ? edit::TextMarks::SUBSCRIPT : 0));
    // One mask per byte of text, which keeps marks.size() equal to the length of text(). The
    // heading number removal and the join offsets in blocks() depend on this.
    current->marks.insert(current->marks.end(), piece.size(), mask);
    auto& runs = current->runs;
    // Only bold and italic split runs; underline, superscript and subscript live in marks alone.
    // Pieces that cmark delivers separately but with equal formatting therefore end up in one run.
    if (!runs.empty() && runs.back().bold == bold && runs.back().italic == italic) {
      runs.back().text += piece;
    } else {
      edit::RunSpec r;
      r.text = std::string(piece);
      r.bold = bold;
      r.italic = italic;
      runs.push_back(std::move(r));
    }
  }

  void start_if_needed() {
    if (current) return;
    Block b;
    b.kind = in_heading ? Kind::Heading : in_cell ? Kind::TableCell : list_depth > 0 ? Kind::ListItem : Kind::Plain;
    b.level = level;
    current = std::move(b);
  }

  // Text inside a ruby group goes to its base or reading and not to the runs, so Block::text()
  // does not contain it.
  void text(std::string_view t) {
    if (ruby && !in_code) {
      (reading ? ruby->second : ruby->first) += t;
      return;
    }
    std::vector<std::string_view> pieces;
    // Each line of a code block becomes a block of its own: "a\nb\n" splits into "a", "b" and "",
    // and end_block() drops the empty last one, as it does blank lines between.
    if (in_code) {
      std::size_t s = 0;
      for (;;) {
        const std::size_t e = t.find('\n', s);
        pieces.push_back(t.substr(s, e == std::string_view::npos ? std::string_view::npos : e - s));
        if (e == std::string_view::npos) break;
        s = e + 1;
      }
    } else {
      pieces.push_back(t);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (in_code && k > 0) end_block();
      start_if_needed();
      std::string p(pieces[k]);
      // Swaps one byte for one byte, so lengths stay the same.
      for (char& c : p) {
        if (c == '\t' || c == '\r') c = ' ';
      }
      add(p);
    }
  }

  void push_run() {
    if (ruby) {
      (reading ? ruby->second : ruby->first) += ' ';
    } else if (current) {
      add(" ");
    }
  }

  // The HTML tags of a ruby group; false for any other tag.
  bool ruby_tag(std::string_view tag) {
    if (tag == "<ruby>") {
      // A group still open is stored first, so a missing "</ruby>" does not lose it.
      end_ruby();
      ruby.emplace();
    } else if (tag == "<rt>") {
      reading = ruby.has_value();
    } else if (tag == "</rt>") {
      reading = false;
    } else if (tag == "</ruby>") {
      end_ruby();
    } else {
      return false;
    }
    return true;
  }

  void end_ruby() {
    reading = false;
    if (!ruby) return;
    // A ruby group may be the first thing in a paragraph. It then opens the block, and end_block()
    // keeps that block even if it has no text.
    start_if_needed();
    current->rubies.push_back(std::move(*ruby));
    ruby.reset();
  }
};

}  // namespace

std::string Block::text() const {
  std::string out;
  for (const auto& r : runs) out += r.text;
  return out;
}

// Blank paragraphs are left out but the others keep their index from inspect, so the indexes in
// the result can have gaps. An error from inspect is handed on unchanged.
std::expected<std::vector<Paragraph>, inspect::InspectError> paragraphs(std::string_view docx) {
  auto list = inspect::paragraphs(docx);
  if (!list) return std::unexpected(list.error());
  std::vector<Paragraph> out;
  for (const auto& p : *list) {
    if (blank(p.text)) continue;
    Paragraph q{p.text, p.index, Kind::Plain, 0};
    // A heading style wins over being in a table, so a heading inside a cell is not a TableCell
    // here.
    if (const auto lvl = heading_level(p.style)) {
      q.kind = Kind::Heading;
      q.level = *lvl;
    } else if (p.in_table) {
      q.kind = Kind::TableCell;
    } else if (p.numbered) {
      q.kind = Kind::ListItem;
    }
    out.push_back(std::move(q));
  }
  return out;
}

// Returns the blocks in document order, and whether the text defines a footnote. The text of
// footnote definitions is not among the blocks.
std::pair<std::vector<Block>, bool> blocks(std::string_view markdown) {
  // Must run before the lookups below, which find only registered extensions; one that is not
  // found is passed over silently.
  ensure_extensions();
  const std::string_view body = skip_front_matter(markdown);
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, body.data(), body.size());
  cmark_node* doc = cmark_parser_finish(parser);
  Reader r;
  std::size_t skip = 0;
  cmark_iter* it = cmark_iter_new(doc);
  // Container nodes such as paragraphs come twice, on entering and on leaving, while leaves such
  // as text, code blocks and HTML come once. The cases that ignore enter are either leaves or want
  // the same action both times.
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    const cmark_node_type type = cmark_node_get_type(n);
    const std::string_view name = cmark_node_get_type_string(n);
    const bool enter = ev == CMARK_EVENT_ENTER;
    const bool skipper = type == CMARK_NODE_FOOTNOTE_DEFINITION || type == CMARK_NODE_IMAGE;
    // Inside a footnote definition or an image everything is ignored. Nested ones are counted, so
    // that reading resumes only when the outermost is left; its leaving event is used up here and
    // does not reach the switch.
    if (skip > 0) {
      if (skipper) {
        if (enter) {
          ++skip;
        } else {
          --skip;
        }
      }
      continue;
    }
    switch (type) {
      case CMARK_NODE_HTML_BLOCK: {
        r.end_block();
        const char* lit = cmark_node_get_literal(n);
        // Set after end_block(), which would otherwise use up the new join flag for the block
        // before. Any HTML block overwrites both values, so one that is no id line clears them.
        r.heading_label = id_line_label(lit != nullptr ? lit : "");
        r.join_next = mark_deleted(lit != nullptr ? lit : "");
        continue;
      }
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_BLOCK_QUOTE:
      case CMARK_NODE_ITEM:
        r.end_block();
        // A label counts only for a heading that directly follows its id line, so anything else in
        // between discards it.
        r.heading_label.reset();
        continue;
      case CMARK_NODE_HEADING:
        // Done on leaving, while the block is still open and its text complete. With the label
        // "1.", "1. Scope" becomes "Scope" and the first 3 marks go with it; "2. Scope" would stay
        // as it is.
        if (!enter && r.current && !r.current->runs.empty() && r.heading_label) {
          // The view writes a heading's number in front of its text; the
          // number is the paragraph's numbering, not its text.
          std::string& first = r.current->runs.front().text;
          const std::string lead = *r.heading_label + " ";
          if (first.starts_with(lead)) {
            first.erase(0, lead.size());
            auto& marks = r.current->marks;
            marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(std::min(lead.size(), marks.size())));
          }
        }
        // Ends the block before in_heading changes; the label is kept on entering because it is
        // needed on leaving.
        r.end_block();
        if (!enter) r.heading_label.reset();
        r.in_heading = enter;
        if (enter) r.level = static_cast<std::uint8_t>(cmark_node_get_heading_level(n));
        continue;
      case CMARK_NODE_CODE_BLOCK: {
        r.end_block();
        r.in_code = true;
        const char* lit = cmark_node_get_literal(n);
        if (lit != nullptr) r.text(lit);
        r.end_block();
        r.in_code = false;
        continue;
      }
      case CMARK_NODE_LIST:
        r.end_block();
        if (enter) {
          ++r.list_depth;
        } else if (r.list_depth > 0) {
          --r.list_depth;
        }
        continue;
      case CMARK_NODE_EMPH:
        if (enter) {
          ++r.emph;
        } else if (r.emph > 0) {
          --r.emph;
        }
        continue;
      case CMARK_NODE_STRONG:
        if (enter) {
          ++r.strong;
        } else if (r.strong > 0) {
          --r.strong;
        }
        continue;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        r.footnote = true;
        r.end_block();
        skip = 1;
        continue;
      case CMARK_NODE_IMAGE:
        r.start_if_needed();
        // The alternative text is collected here, since the skip below hides the image's children
        // from the loop.
        r.current->pictures.push_back(literal_text(n));
        skip = 1;
        continue;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(n)) r.text(lit);
        continue;
      case CMARK_NODE_HTML_INLINE: {
        const char* lit = cmark_node_get_literal(n);
        std::string low = lit != nullptr ? lit : "";
        for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Whitespace is removed for comparing, so "<u >" matches "<u>"; a tag with attributes does
        // not match. The break test below uses low, where "<br />" stays different from "<br>".
        std::string tag;
        for (const char c : low) {
          if (c != ' ' && c != '\t' && c != '\n' && c != '\r') tag += c;
        }
        // Reports whether the tag was one of the pair, which stops the chain below at the first
        // match. A close without an open is accepted but leaves the counter at zero.
        const auto depth = [&](std::size_t& counter, std::string_view open, std::string_view close) {
          if (tag == open) ++counter;
          if (tag == close && counter > 0) --counter;
          return tag == open || tag == close;
        };
        if (depth(r.underline, "<u>", "</u>") || depth(r.underline, "<ins>", "</ins>") ||
            depth(r.sup, "<sup>", "</sup>") || depth(r.sub, "<sub>", "</sub>") || r.ruby_tag(tag)) {
          continue;
        }
        if (r.in_cell && low == "<br>") {
          // The view writes a cell's paragraphs apart with "<br>" and a line
          // break inside one of them as "<br/>".
          r.end_block();
          Block b;
          b.kind = Kind::TableCell;
          b.level = r.level;
          r.current = std::move(b);
        } else if (low.starts_with("<br")) {
          r.push_run();
        }
        continue;
      }
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        r.push_run();
        continue;
      case CMARK_NODE_THEMATIC_BREAK:
        r.end_block();
        continue;
      default:
        break;
    }
    // Table node types are assigned when the extension is registered, so they are no constants for
    // the switch and are told apart by name.
    if (name == "table") {
      r.end_block();
    } else if (name == "table_cell") {
      r.end_block();
      if (enter) {
        Block b;
        b.kind = Kind::TableCell;
        b.level = r.level;
        r.current = std::move(b);
      }
      r.in_cell = enter;
    }
  }
  cmark_iter_free(it);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  // Ends what is still open at the end of the text. The Reader holds copies, so freeing the tree
  // first does no harm.
  r.end_block();
  if (r.joining.empty()) return {std::move(r.out), r.footnote};
  // A paragraph whose mark is deleted reads, accepted, as one paragraph with
  // the next, which keeps its own kind.
  std::vector<Block> joined;
  // True while the last joined block still waits for its successor. A chain works too: if the
  // first two of three blocks are marked, all three become one.
  bool open = false;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    Block& b = r.out[i];
    if (open) {
      Block& into = joined.back();
      // The byte offset where the next paragraph's text begins: joining "ab" and "cd" records 2.
      into.joins.push_back(into.marks.size());
      into.runs.insert(into.runs.end(), b.runs.begin(), b.runs.end());
      into.marks.insert(into.marks.end(), b.marks.begin(), b.marks.end());
      into.kind = b.kind;
      into.level = b.level;
    } else {
      joined.push_back(std::move(b));
    }
    // The last block has nothing to join with and stays as it is.
    open = r.joining.contains(i) && i + 1 < r.out.size();
  }
  return {std::move(joined), r.footnote};
}

// Length in bytes of a leading enumerator together with the whitespace after it, or nullopt. "1.
// x", "a) x" and "(iv) x" qualify. "1.2 Scope" gives 4, as a number with several parts needs no
// closing mark, while "2024 report" gives nullopt because a single number does.
std::optional<std::size_t> enumerator_len(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t p = 0;
  const bool paren = !t.empty() && t[0] == '(';
  if (paren) p = 1;
  const std::size_t body = p;
  bool multi = false;
  if (p < t.size() && digit(t[p])) {
    while (p < t.size() && digit(t[p])) ++p;
    // Takes a dot only if a digit follows, which leaves the final dot of "1.2." to the check for a
    // closing mark.
    while (p + 1 < t.size() && t[p] == '.' && digit(t[p + 1])) {
      ++p;
      while (p < t.size() && digit(t[p])) ++p;
      multi = true;
    }
  } else {
    while (p < t.size() && letter(t[p])) ++p;
    const std::string_view run = t.substr(body, p - body);
    // Only the letters are tested, not whether they form a valid numeral.
    const bool roman = !run.empty() && run.size() <= 6 && run.find_first_not_of("ivxlcdmIVXLCDM") == std::string_view::npos;
    if (!(run.size() == 1 || roman)) return std::nullopt;
  }
  if (p == body || p >= 13) return std::nullopt;
  // After an opening parenthesis only ")" closes, so "(1. x" is no enumerator.
  if (p < t.size() && (t[p] == ')' || (t[p] == '.' && !paren))) {
    ++p;
  } else if (paren || !multi) {
    return std::nullopt;
  }
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  const std::size_t w = p;
  while (p < t.size() && ws(t[p])) ++p;
  // Text has to follow, so a paragraph that is just "1." keeps it and its key does not become
  // empty.
  if (p == w || p == t.size()) return std::nullopt;
  return p;
}

// The form in which paragraphs and blocks are compared. The enumerator is dropped on both sides,
// so "1. Scope" and "Scope" get the same key even if just one side writes the number.
std::string key(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("\xEF\xBF\xBC")) {
      // Together with the loop's own increment this passes all three bytes of the character.
      i += 2;  // an object (a picture, a symbol, a box's anchor), which the views write apart from the text
    } else if (text.substr(i).starts_with("\xC2\xAD")) {
      ++i;  // a soft hyphen, which the views do not write
    } else if (text.substr(i).starts_with("\xE2\x80\x91")) {
      spaced += '-';  // a no-break hyphen, which the views write as "-"
      i += 2;
    } else {
      spaced += text[i];
    }
  }
  std::string joined;
  for (std::string_view piece : util::utf8::split_white(spaced)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // Runs after the whitespace is evened out, because enumerator_len() expects the enumerator at
  // the very first byte. One enumerator is removed, so "1. 2. x" leaves "2. x".
  if (const auto n = enumerator_len(joined)) joined.erase(0, *n);
  return joined;
}

// Equal keys are paired by a sequence diff first. Within each differing stretch, similar items are
// then chosen as anchors, and what lies between anchors is paired by position or becomes deletes
// and inserts.
std::vector<Step> align(const std::vector<Paragraph>& paragraphs, const std::vector<Block>& blocks) {
  std::vector<std::string> pk, bk;
  for (const auto& p : paragraphs) pk.push_back(key(p.text));
  for (const auto& b : blocks) bk.push_back(key(b.text()));
  // These are views into pk and bk, which must stay unchanged while the diff uses them.
  const std::vector<std::string_view> pv(pk.begin(), pk.end()), bv(bk.begin(), bk.end());
  const auto ops = text_diff::sequence::diff_items(pv, bv, text_diff::sequence::Algorithm::Patience);
  std::vector<Step> steps;
  // The paragraph paired most recently, which an Insert carries as its position; empty if nothing
  // has been paired yet. Deletes do not move it.
  std::optional<std::size_t> last;
  auto compatible = [&](std::size_t p, std::size_t b) {
    return (paragraphs[p].kind == Kind::TableCell) == (blocks[b].kind == Kind::TableCell);
  };
  for (const auto& op : ops) {
    if (op.tag == text_diff::sequence::Tag::Equal) {
      for (std::size_t t = 0; t < op.old_len; ++t) {
        steps.push_back({Step::Type::Pair, op.old_index + t, op.new_index + t, std::nullopt});
      }
      last = op.old_index + op.old_len - 1;
      continue;
    }
    const std::size_t a0 = op.old_index, N = op.old_len, b0 = op.new_index, M = op.new_len;
    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    // Limits the tables to 2500 cells; with 50 blocks, at most 50 paragraphs. Dividing avoids
    // overflow in N * M. Larger stretches get no anchors and are paired by position alone.
    if (N > 0 && M > 0 && N <= 2500 / M) {
      // S holds the similarity of each pair, or -1 where kinds differ or it is below 0.3. D(i, j)
      // is the best similarity total reachable from paragraph i and block j onwards; its extra row
      // and column stay 0 as the end of the stretch.
      std::vector<double> S(N * M, -1.0), D((N + 1) * (M + 1), 0.0);
      for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < M; ++j) {
          if (!compatible(a0 + i, b0 + j)) continue;
          const double s = diff::similarity(pk[a0 + i], bk[b0 + j]);
          if (s >= 0.3) S[i * M + j] = s;
        }
      }
      auto d = [&](std::size_t i, std::size_t j) -> double& { return D[i * (M + 1) + j]; };
      // Filled from the end, since each cell needs its neighbours below and to the right. The walk
      // afterwards can then go forwards and yield anchors in order.
      for (std::size_t i = N; i-- > 0;) {
        for (std::size_t j = M; j-- > 0;) {
          double best = std::max(d(i + 1, j), d(i, j + 1));
          if (S[i * M + j] >= 0) best = std::max(best, S[i * M + j] + d(i + 1, j + 1));
          d(i, j) = best;
        }
      }
      std::size_t i = 0, j = 0;
      while (i < N && j < M) {
        const double s = S[i * M + j];
        // Follows the choice that gave the best total. With one paragraph and similarities 0.4 and
        // 0.9 to two blocks, D(0, 0) is 0.9, so the first block is passed over and the second
        // becomes the anchor. The tolerance absorbs rounding.
        if (s >= 0 && std::abs(d(i, j) - (s + d(i + 1, j + 1))) < 1e-9) {
          anchors.emplace_back(i, j);
          ++i;
          ++j;
        } else if (std::abs(d(i, j) - d(i + 1, j)) < 1e-9) {
          ++i;
        } else {
          ++j;
        }
      }
    }
    // An end marker, not a pair: it lets the loop handle the items after the last anchor, or the
    // whole stretch if there are no anchors.
    anchors.emplace_back(N, M);
    std::size_t oi = 0, ni = 0;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      const auto [ai, aj] = anchors[k];
      // Leftovers pair by position however little they resemble each other, as rewritten text
      // would. A gap of 3 paragraphs and 2 blocks of compatible kinds gives 2 pairs and 1 delete.
      // The first incompatible pair stops this, and the rest of the gap becomes deletes, then
      // inserts.
      while (oi < ai && ni < aj && compatible(a0 + oi, b0 + ni)) {
        steps.push_back({Step::Type::Pair, a0 + oi, b0 + ni, std::nullopt});
        last = a0 + oi;
        ++oi;
        ++ni;
      }
      for (; oi < ai; ++oi) steps.push_back({Step::Type::Delete, a0 + oi, 0, std::nullopt});
      for (; ni < aj; ++ni) steps.push_back({Step::Type::Insert, 0, b0 + ni, last});
      if (k + 1 < anchors.size()) {
        steps.push_back({Step::Type::Pair, a0 + ai, b0 + aj, std::nullopt});
        last = a0 + ai;
        oi = ai + 1;
        ni = aj + 1;
      }
    }
  }
  return steps;
}

}  // namespace markdown::patch
