// The Markdown reader: cmark-gfm's tree walked as enter and exit events into
// the document items of each story.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <set>

#include "document_comparer/whole_document.h"
#include "markdown/extensions.h"
#include "markdown/package.h"
#include "markdown/write/picture.h"
#include "markdown/write/write.h"
#include "markdown/write/writer.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace markdown::write {

using xml::RunContent;

namespace {

// Indexed by the heading level minus one.
constexpr std::array<std::string_view, 6> HEADINGS{"Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6"};

// 720 twips are half an inch. The product is formed in 64 bits and capped, so very deep nesting
// cannot wrap to a small indent.
std::uint32_t saturating_twips(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n * 720, std::numeric_limits<std::uint32_t>::max()));
}

// Visible content: text that is not all white space, a note reference or a picture.
bool visible(const RunContent& content) {
  // push uses this to decide whether a run separates highlights from a later comment; tabs and
  // breaks do not.
  switch (content.kind) {
    case RunContent::Kind::Text: return !util::utf8::trim_white(content.text).empty();
    case RunContent::Kind::NoteReference:
    case RunContent::Kind::Picture: return true;
    default: return false;
  }
}

// Strips any mix of quotes from both ends without matching them in pairs, then trims the white
// space that was inside them.
std::string trim_quotes(std::string_view value) {
  value = util::utf8::trim_white(value);
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return std::string(util::utf8::trim_white(value));
}

// The metadata block at the start of the text ("---" to "---" or "..."),
// as (block text, rest of the Markdown); none when there is none.
std::optional<std::pair<std::string_view, std::string_view>> metadata_block(std::string_view text) {
  const auto line_end = [&](std::size_t at) {
    const std::size_t n = text.find('\n', at);
    return n == std::string_view::npos ? text.size() : n;
  };
  const auto line = [&](std::size_t at) {
    std::string_view l = text.substr(at, line_end(at) - at);
    if (l.ends_with('\r')) l.remove_suffix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    return l;
  };
  if (line(0) != "---") return std::nullopt;
  std::size_t at = line_end(0) + 1;
  // A blank line after the opening "---" means that it is a thematic break, not metadata.
  if (at >= text.size() || util::utf8::trim_white(line(at)).empty()) return std::nullopt;
  const std::size_t body = at;
  while (at < text.size()) {
    const std::string_view l = line(at);
    if (l == "---" || l == "...") {
      // If the closing line is the last and has no line feed, line_end + 1 lies past the text and
      // substr would throw; the minimum gives an empty rest instead.
      const std::size_t next = std::min(line_end(at) + 1, text.size());
      return std::pair{text.substr(body, at - body), text.substr(next)};
    }
    at = line_end(at) + 1;
  }
  // An unclosed block is no metadata, so the text is read as Markdown from its first line.
  return std::nullopt;
}

// Rows wider than this cost cmark-gfm time in the square of their cells, and
// no word processor keeps such a table; the text is read as paragraphs.
constexpr std::uint64_t MAX_COLUMNS = 1024;

// The text with a blank line put before each table row that would take the
// tables' cells past the budget, and before the delimiter row of a table of
// more than MAX_COLUMNS; none when nothing changes. cmark-gfm fills every
// short row up to the header's columns, so a few hundred bytes of rows under
// a wide header would otherwise ask for rows times columns cells; the rows
// past the budget are read as text instead. Columns are counted from the
// delimiter row's pipes, an upper bound.
std::optional<std::string> bound_tables(std::string_view text, std::uint64_t budget) {
  std::string out;
  // Everything before this index is already in out. An insertion needs an earlier line and so
  // cannot happen at index 0, which lets 0 mean that nothing changed.
  std::size_t copied = 0;
  std::uint64_t cells = 0, columns = 0;
  std::string_view previous;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view bare = text.substr(at, end - at);
    while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t' || bare.front() == '>')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t' || bare.back() == '\r')) bare.remove_suffix(1);
    // A blank line ends the table, and a line with nothing but quote marks counts as blank.
    if (bare.empty()) {
      columns = 0;
    } else if (columns == 0) {
      // A delimiter row needs a non-blank line above it, at least one dash, and no characters
      // besides pipes, colons, dashes and blanks. "|---|---|" has three pipes and so counts as 4
      // columns, although the table has 2.
      if (!previous.empty() && bare.find('-') != std::string_view::npos &&
          bare.find_first_not_of("|:- \t") == std::string_view::npos) {
        columns = static_cast<std::uint64_t>(std::count(bare.begin(), bare.end(), '|')) + 1;
        if (columns > MAX_COLUMNS) {
          out.append(text.substr(copied, at - copied));
          out += '\n';
          copied = at;
          columns = 0;
        } else {
          cells += 2 * columns;  // the header and the delimiter row
        }
      }
    } else if (cells + columns > budget) {
      out.append(text.substr(copied, at - copied));
      out += '\n';
      copied = at;
      columns = 0;
    } else {
      cells += columns;
    }
    previous = bare;
    at = end + 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

// Selects where items go: the body, or the footnote definition being read. Asking for a
// definition's story creates it when absent. Indexes such as para_start are valid only within the
// story they were taken from.
std::vector<xml::Item>& Writer::story() {
  if (!definition) return document.body;
  return definitions[*definition];
}

// Starts a paragraph whose style comes from the enclosing blocks. A heading wins over a code
// block, then come lists, quotes and footnotes, so a quoted list item is styled as a list
// paragraph. It then resets the per-paragraph state that settle_mark reads.
void Writer::begin_paragraph() {
  xml::ParagraphStart p;
  bool first = false;
  if (!list_stack.empty()) {
    ListEntry& top = list_stack.back();
    // Only an item's first paragraph shows the number or bullet. Later ones are indented to line
    // up below it: at level 1 that is (1 + 1) × 720 = 1440 twips.
    first = top.item_paragraphs == 0;
    if (top.item_paragraphs < std::numeric_limits<std::uint32_t>::max()) ++top.item_paragraphs;
    p.numbering = top.numbering;
    p.level = top.level;
  }
  if (heading) {
    p.style = HEADINGS[static_cast<std::size_t>(std::clamp(*heading, 1, 6) - 1)];
  } else if (code_block) {
    p.style = "SourceCode";
    if (!list_stack.empty()) p.indent = (p.level + 1) * 720;
  } else if (!list_stack.empty()) {
    p.style = "ListParagraph";
    if (first) p.numbered = true;
    else p.indent = (p.level + 1) * 720;
  } else if (quote_depth == 1) {
    p.style = "Quote";
  } else if (quote_depth >= 2) {
    p.style = "Quote";
    p.indent = saturating_twips(quote_depth);
  } else if (definition) {
    p.style = "FootnoteText";
  }
  if (in_cell && cell_alignment) p.alignment = cell_alignment;
  if (p.style) document.styles.insert(*p.style);
  std::vector<xml::Item>& items = story();
  items.emplace_back(std::move(p));
  in_paragraph = true;
  // Kept as an index because adding items can reallocate the vector, which would leave a pointer
  // dangling.
  para_start = items.size() - 1;
  ++paragraph_count;
  runs = 0;
  task_markers.clear();
  // A paragraph begun inside an open change counts as changed from its start only if the paragraph
  // before it was wholly changed. Otherwise the change had begun partway through that one, and
  // this is its continuation.
  changed_from_start = current_kind != xml::UNCHANGED && closed_whole_in_change;
}

// Does nothing when no paragraph is open, so the block handlers can call it first without
// checking.
void Writer::end_paragraph() {
  if (!in_paragraph) return;
  in_paragraph = false;
  // A comment that runs across a paragraph's end gets a paragraph break of its own.
  if (comment) comment->paragraphs.emplace_back();
  settle_mark();
  story().emplace_back(xml::ParagraphEnd{});
}

// Adds one run with the formatting and change now in force. The formats are counters rather than
// flags, so the inner end of nested emphasis does not switch off the outer one.
void Writer::push(RunContent content) {
  if (!in_paragraph) begin_paragraph();
  xml::Run run;
  run.bold = bold > 0;
  run.italic = italic > 0;
  run.strike = strike > 0;
  run.underline = underline > 0;
  run.superscript = superscript > 0;
  run.subscript = subscript > 0;
  run.code = code_spans > 0;
  if (run.code) document.styles.insert("VerbatimChar");
  run.link = links > 0;
  if (highlight_open) run.highlight = highlight_number;
  run.change_kind = current_kind;
  run.change_id = current_id;
  // Worked out before content is moved away, because the moved text can no longer be tested.
  const bool shows = visible(content);
  run.content = std::move(content);
  story().emplace_back(std::move(run));
  ++runs;
  // A comment belongs to a change or highlight only when it follows directly, and this run now
  // stands between them.
  pending_anchor = {};
  content_after_close = true;
  // Visible text outside a highlight ends the group. White space does not, so two highlights with
  // a space between them can share a comment.
  if (shows && !highlight_open) pending_highlights.clear();
}

void Writer::plain(std::string_view text) {
  if (text.empty()) return;
  if (comment) {
    comment->paragraphs.back() += text;
    return;
  }
  const auto piece = [&](std::string_view part) {
    // "a\tb" becomes a text run, a tab run and a text run; empty chunks add no run.
    for (std::size_t from = 0;;) {
      const std::size_t tab = part.find('\t', from);
      const std::string_view chunk = part.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
      if (!chunk.empty()) push(RunContent{RunContent::Kind::Text, std::string(chunk), 0});
      if (tab == std::string_view::npos) break;
      push(RunContent{RunContent::Kind::Tab, {}, 0});
      from = tab + 1;
    }
  };
  if (!code_block) {
    piece(text);
    return;
  }
  // Line feeds become breaks in code blocks alone; elsewhere line ends arrive as separate soft or
  // hard break nodes.
  for (std::size_t from = 0;;) {
    const std::size_t lf = text.find('\n', from);
    piece(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
    if (lf == std::string_view::npos) break;
    push(RunContent{RunContent::Kind::Break, {}, 0});
    from = lf + 1;
  }
}

// The image test comes first, so markup in alt text is collected as text and cannot open a change.
// With the critic option off the text goes straight to plain.
void Writer::text(std::string_view t) {
  if (image) {
    image->second += critic::decode(t);
    return;
  }
  if (!options.critic) {
    plain(t);
    return;
  }
  for (critic::Piece& p : critic::pieces(t, escape_pending)) {
    if (p.token) token(*p.token);
    else plain(p.text);
  }
}

namespace {

// The handling of one cmark event.
class Reader {
 public:
  // source must be the very text given to the parser, because written_label uses the nodes' line
  // and column numbers to index it.
  Reader(Writer& w, std::string_view source) : w(w), source(source) {}

  void enter(cmark_node* node);
  void exit(cmark_node* node);

 private:
  Writer& w;
  std::string_view source;               // the text cmark-gfm read
  std::vector<std::size_t> line_starts;  // built on first use
  // Counts footnote definitions as they are entered; the count is the key that references look up.
  std::uint64_t definitions_seen = 0;
  // Alt text can itself contain images. Counting them lets the end of the outermost one alone
  // finish the picture.
  std::uint64_t image_depth = 0;
  std::optional<bool> task;  // a task item's marker, made at its first paragraph

  // cmark gives null for a node without literal text, and building a string from null is
  // undefined.
  static std::string literal(cmark_node* node) {
    const char* l = cmark_node_get_literal(node);
    return l ? l : "";
  }
  static std::string_view kind(cmark_node* node) {
    const char* t = cmark_node_get_type_string(node);
    return t ? t : "";
  }
  void hard_break() {
    if (w.comment) w.comment->paragraphs.emplace_back();
    else w.push(RunContent{RunContent::Kind::Break, {}, 0});
  }
  void inline_html(std::string_view html);
  std::string written_label(cmark_node* node);
  void image_end();
};

// Understands a few formatting tags and ignores the rest. Dropping white space and lowering the
// case makes "<BR />" and "<br>" equivalent, but a tag with attributes matches nothing.
void Reader::inline_html(std::string_view html) {
  std::string tag;
  for (const char c : html) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    tag += util::ascii::lower(c);
  }
  // A closing tag without an opening one leaves the counter at 0; a plain decrement would wrap and
  // leave the format on.
  const auto down = [](std::uint32_t& n) { n = n > 0 ? n - 1 : 0; };
  if (tag == "<u>" || tag == "<ins>") ++w.underline;
  else if (tag == "</u>" || tag == "</ins>") down(w.underline);
  else if (tag == "<br>" || tag == "<br/>") hard_break();
  else if (tag == "<sup>") ++w.superscript;
  else if (tag == "</sup>") down(w.superscript);
  else if (tag == "<sub>") ++w.subscript;
  else if (tag == "</sub>") down(w.subscript);
}

// A footnote reference as written, "[^label]", read back from the source
// by the node's position: cmark-gfm's own text of it is the note's ordinal.
std::string Reader::written_label(cmark_node* node) {
  // The first entry is pushed whatever the source holds, so the table is built once even for a
  // text without line feeds.
  if (line_starts.empty()) {
    line_starts.push_back(0);
    for (std::size_t i = 0; i < source.size(); ++i)
      if (source[i] == '\n') line_starts.push_back(i + 1);
  }
  const int line = cmark_node_get_start_line(node), first = cmark_node_get_start_column(node);
  const int last_line = cmark_node_get_end_line(node), last = cmark_node_get_end_column(node);
  // Columns start at 1 and the last one is inclusive. "[^ab]" at columns 3 to 7 gives the offsets
  // 2 to 7 in its line, and dropping two characters in front and one behind leaves "ab". A
  // position that does not fit falls through to the node's own text.
  if (line >= 1 && line == last_line && first >= 1 && last >= first && static_cast<std::size_t>(line) <= line_starts.size()) {
    const std::size_t from = line_starts[static_cast<std::size_t>(line - 1)] + static_cast<std::size_t>(first - 1);
    const std::size_t to = line_starts[static_cast<std::size_t>(line - 1)] + static_cast<std::size_t>(last);
    if (to <= source.size()) {
      const std::string_view written = source.substr(from, to - from);
      if (written.size() > 3 && written.starts_with("[^") && written.ends_with(']'))
        return critic::decode(written.substr(2, written.size() - 3));
    }
  }
  return critic::decode(literal(node));
}

// Finishes the outermost image: a picture if the loader returns bytes that read_picture accepts,
// otherwise the alt text. The warning is given only when a loader was set, since without one no
// picture was expected.
void Reader::image_end() {
  auto [destination, alt] = std::move(*w.image);
  // Cleared before anything is written, so that the text after the image goes to the story and no
  // longer to the alt text.
  w.image.reset();
  const std::string trimmed(util::utf8::trim_white(alt));
  if (w.options.load_image) {
    if (auto bytes = w.options.load_image(destination))
      if (auto picture = read_picture(std::move(*bytes), trimmed)) {
        w.document.pictures.push_back(std::move(*picture));
        w.push(RunContent{RunContent::Kind::Picture, {}, w.document.pictures.size() - 1});
        return;
      }
    w.document.warnings.push_back("image '" + destination + "' was written as its alt text");
  }
  w.plain(trimmed);
}

// Handles the start of a node, and the whole of a leaf, which has no exit event. Block nodes first
// end any open paragraph, because a tight structure may not have closed it. Inline nodes mostly
// raise counters that push copies into each run.
void Reader::enter(cmark_node* node) {
  const cmark_node_type type = cmark_node_get_type(node);
  const std::string_view name = kind(node);
  switch (type) {
    case CMARK_NODE_PARAGRAPH:
      w.end_paragraph();
      w.begin_paragraph();
      if (task) {
        const bool ticked = *task;
        task.reset();
        w.push(RunContent{RunContent::Kind::Text, ticked ? "\u2612 " : "\u2610 ", 0});
        // The box is not counted as a run, so a change that begins right after it still begins the
        // paragraph. Writer::open finds the box through task_markers and gives it the same change.
        --w.runs;
        w.task_markers.push_back(w.story().size() - 1);
      }
      return;
    case CMARK_NODE_HEADING:
      w.end_paragraph();
      // Set before the paragraph begins, as begin_paragraph reads it to pick the style.
      w.heading = cmark_node_get_heading_level(node);
      w.begin_paragraph();
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      w.end_paragraph();
      if (w.quote_depth < std::numeric_limits<std::uint32_t>::max()) ++w.quote_depth;
      return;
    case CMARK_NODE_CODE_BLOCK:
      // A leaf: start, text and end at once.
      w.end_paragraph();
      w.code_block = true;
      w.begin_paragraph();
      w.text(literal(node));
      if (!w.story().empty())
        if (const auto* run = std::get_if<xml::Run>(&w.story().back()); run && run->content.kind == RunContent::Kind::Break) {
          w.story().pop_back();
          if (w.runs > 0) --w.runs;
        }
      w.end_paragraph();
      w.code_block = false;
      return;
    // Block HTML is dropped with its contents.
    case CMARK_NODE_HTML_BLOCK: return;
    case CMARK_NODE_LIST: {
      w.end_paragraph();
      // Word lists have nine levels, 0 to 8; deeper nesting stays at the last.
      const std::uint32_t level = static_cast<std::uint32_t>(std::min<std::size_t>(w.list_stack.size(), 8));
      std::uint64_t numbering;
      if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
        const int start = cmark_node_get_list_start(node);
        // Each ordered list gets an entry of its own, which gives it its own start number. Bullets
        // have nothing to count, so all bullet lists share one entry.
        w.document.lists.push_back(xml::List{level, static_cast<std::uint32_t>(std::max(start, 0)), true});
        numbering = w.document.lists.size() - 1;
      } else {
        if (!w.bullet_list) {
          w.document.lists.push_back(xml::List{0, 1, false});
          w.bullet_list = w.document.lists.size() - 1;
        }
        numbering = *w.bullet_list;
      }
      w.list_stack.push_back(Writer::ListEntry{numbering, level, 0});
      return;
    }
    case CMARK_NODE_ITEM:
      w.end_paragraph();
      // Makes the next paragraph the item's first, the one that shows the number or bullet.
      if (!w.list_stack.empty()) w.list_stack.back().item_paragraphs = 0;
      task.reset();
      // Held until the item's first paragraph, because there is no paragraph yet to take the box.
      if (name == "tasklist") task = cmark_gfm_extensions_get_tasklist_item_checked(node);
      return;
    case CMARK_NODE_FOOTNOTE_DEFINITION: {
      w.end_paragraph();
      // cmark-gfm hands the referenced definitions in reference order, each
      // once; a reference names its definition by that ordinal.
      const std::string label = std::to_string(++definitions_seen);
      w.definition = w.definitions.contains(label) ? std::string(1, '\0') + label : label;
      return;
    }
    case CMARK_NODE_TEXT: w.text(literal(node)); return;
    case CMARK_NODE_CODE:
      // The counter is raised just around the text, so every run made from it is marked as code.
      ++w.code_spans;
      w.text(literal(node));
      --w.code_spans;
      return;
    case CMARK_NODE_HTML_INLINE: inline_html(literal(node)); return;
    case CMARK_NODE_FOOTNOTE_REFERENCE: {
      if (w.comment) {
        // Comment text is plain strings with no place for a note, so the reference is written back
        // as it stood in the source.
        w.comment->paragraphs.back() += "[^" + written_label(node) + "]";
        return;
      }
      const std::string label = critic::decode(literal(node));
      // The change open at the reference is stored with it; read gives it to this reference's copy
      // of the note once all definitions are known.
      w.note_refs.push_back(Writer::NoteRef{label, w.current_kind, w.current_id});
      w.document.styles.insert("FootnoteReference");
      w.document.styles.insert("FootnoteText");
      // The number is the reference's position counted from 1, taken after the entry was added.
      // read later adds the footnotes in the same order.
      w.push(RunContent{RunContent::Kind::NoteReference, {},
                        std::min<std::uint64_t>(w.note_refs.size(), std::numeric_limits<std::uint32_t>::max())});
      return;
    }
    case CMARK_NODE_SOFTBREAK: w.text(" "); return;
    case CMARK_NODE_LINEBREAK: hard_break(); return;
    case CMARK_NODE_THEMATIC_BREAK: {
      w.end_paragraph();
      w.begin_paragraph();
      // A thematic break is an empty paragraph with its rule flag set, which has to happen before
      // another paragraph moves para_start.
      std::get<xml::ParagraphStart>(w.story()[w.para_start]).rule = true;
      w.end_paragraph();
      return;
    }
    case CMARK_NODE_EMPH: ++w.italic; return;
    case CMARK_NODE_STRONG: ++w.bold; return;
    case CMARK_NODE_LINK: {
      // Comments and alt text keep the link's text but not the link; exit makes the same test.
      if (w.comment || w.image) return;
      if (!w.in_paragraph) w.begin_paragraph();
      const char* url = cmark_node_get_url(node);
      const std::string destination = critic::decode(url ? url : "");
      // "#intro" becomes an internal link to "intro"; anything else is kept as an external
      // destination.
      if (destination.starts_with('#')) w.story().push_back(xml::LinkStart{true, destination.substr(1)});
      else w.story().push_back(xml::LinkStart{false, destination});
      w.document.styles.insert("Hyperlink");
      ++w.links;
      return;
    }
    case CMARK_NODE_IMAGE: {
      // The depth rises even for a nested image that is otherwise ignored, so that the exits
      // balance.
      if (image_depth++ > 0 || w.image) return;
      const char* url = cmark_node_get_url(node);
      w.image = std::pair{critic::decode(url ? url : ""), std::string()};
      return;
    }
    default: break;
  }
  // The extensions' node types get their values when they are registered at run time and cannot be
  // case labels, so these nodes are told apart by name.
  if (name == "strikethrough") {
    ++w.strike;
  } else if (name == "table") {
    w.end_paragraph();
    const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const std::uint8_t* align = cmark_gfm_extensions_get_table_alignments(node);
    std::vector<std::optional<std::string_view>> alignments;
    for (std::uint16_t i = 0; i < columns; ++i) {
      const std::uint8_t a = align ? align[i] : 0;
      alignments.push_back(a == 'l' ? std::optional<std::string_view>("left")
                           : a == 'c' ? std::optional<std::string_view>("center")
                           : a == 'r' ? std::optional<std::string_view>("right")
                                      : std::nullopt);
    }
    w.story().push_back(xml::TableStart{alignments});
    // TableStart has already taken its copy, so the list can be moved; the cells look up their
    // alignment in it by column.
    w.alignments = std::move(alignments);
    w.document.styles.insert("TableGrid");
  } else if (name == "table_header" || name == "table_row") {
    w.column = 0;
    w.story().push_back(xml::RowStart{xml::UNCHANGED, 0, name == "table_header"});
    // Passes the index of the RowStart just added, which row_ended will fill in once the cells are
    // known.
    w.row_started(w.story().size() - 1);
  } else if (name == "table_cell") {
    std::optional<std::string_view> alignment;
    if (w.alignments && w.column < w.alignments->size()) alignment = (*w.alignments)[w.column];
    ++w.column;
    // Set before the cell's content, because begin_paragraph reads it for the alignment and
    // settle_mark for the row.
    w.in_cell = true;
    w.cell_alignment = alignment;
    w.story().push_back(xml::CellStart{alignment});
  }
}

void Reader::exit(cmark_node* node) {
  const cmark_node_type type = cmark_node_get_type(node);
  const std::string_view name = kind(node);
  const auto down = [](std::uint32_t& n) { n = n > 0 ? n - 1 : 0; };
  switch (type) {
    case CMARK_NODE_PARAGRAPH:
    // An item that ends without a paragraph drops its waiting box here, so that it cannot turn up
    // in a later paragraph.
    case CMARK_NODE_ITEM: w.end_paragraph(); task.reset(); return;
    case CMARK_NODE_HEADING:
      w.end_paragraph();
      w.heading.reset();
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      w.end_paragraph();
      if (w.quote_depth > 0) --w.quote_depth;
      return;
    case CMARK_NODE_LIST:
      w.end_paragraph();
      if (!w.list_stack.empty()) w.list_stack.pop_back();
      return;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      w.end_paragraph();
      w.definition.reset();
      return;
    case CMARK_NODE_EMPH: down(w.italic); return;
    case CMARK_NODE_STRONG: down(w.bold); return;
    case CMARK_NODE_LINK:
      if (w.links > 0 && !w.comment && !w.image) {
        --w.links;
        w.story().push_back(xml::LinkEnd{});
      }
      return;
    case CMARK_NODE_IMAGE:
      // Nested images just lower the depth; the outermost one writes the picture or its text.
      if (image_depth > 0 && --image_depth == 0 && w.image) image_end();
      return;
    default: break;
  }
  if (name == "strikethrough") {
    down(w.strike);
  } else if (name == "table") {
    w.story().push_back(xml::TableEnd{});
    // A comment after the table must not reach back to a highlight inside it; the end of each cell
    // does the same.
    w.pending_highlights.clear();
    w.alignments.reset();
  } else if (name == "table_header" || name == "table_row") {
    w.story().push_back(xml::RowEnd{});
    w.row_ended();
  } else if (name == "table_cell") {
    // A Word table cell must contain a paragraph, so an empty cell gets an empty one.
    if (!w.in_paragraph) w.begin_paragraph();
    w.end_paragraph();
    // Cleared after end_paragraph, since settle_mark still has to see that the paragraph is in a
    // cell.
    w.in_cell = false;
    w.story().push_back(xml::CellEnd{});
    w.pending_highlights.clear();
  }
}

// Reads simple "key: value" lines and ignores other keys. Each line is split at its first colon,
// so "title: Part 1: Start" gives "Part 1: Start". A repeated key replaces the earlier value, but
// an empty one does not.
void read_metadata(Writer& w, std::string_view block) {
  for (std::size_t from = 0; from <= block.size();) {
    const std::size_t lf = block.find('\n', from);
    std::string_view line = block.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    from = lf == std::string_view::npos ? block.size() + 1 : lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = util::utf8::trim_white(line.substr(0, colon));
    const std::string value = trim_quotes(line.substr(colon + 1));
    if (value.empty()) continue;
    if (key == "title") w.document.title = critic::decode(value);
    else if (key == "author") w.document.author = critic::decode(value);
  }
}

}  // namespace

// Runs the whole conversion to the document model: encode, take off the metadata, parse, walk the
// tree, then settle what depends on the complete text. The order matters at the end, because notes
// can be copied only after every definition has been read.
xml::Document read(std::string_view markdown, const DocxOptions& options) {
  Writer w(options);
  // source is a view into this string, and later perhaps into bounded, so both must live until the
  // walk is done.
  const std::string encoded = options.critic ? critic::encode_spans(markdown, true) : std::string(markdown);
  std::string_view source = encoded;
  if (const auto block = metadata_block(source)) {
    read_metadata(w, block->first);
    source = block->second;
  }

  extensions::ensure_registered();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8));
  for (const char* extension : {"table", "strikethrough", "tasklist"})
    if (cmark_syntax_extension* e = cmark_find_syntax_extension(extension)) cmark_parser_attach_syntax_extension(parser.get(), e);
  // Sources up to 65536 bytes get 262144 cells; above that the budget is four cells a byte, so
  // 100000 bytes allow 400000.
  const auto bounded = bound_tables(source, std::max<std::uint64_t>(262'144, 4 * static_cast<std::uint64_t>(source.size())));
  if (bounded) source = *bounded;
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
  if (root) {
    Reader reader(w, source);
    // Declared after root and so freed before it, as the iterator refers to the tree's nodes.
    std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(root.get()));
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(it.get());
      if (ev == CMARK_EVENT_ENTER) reader.enter(node);
      else if (ev == CMARK_EVENT_EXIT) reader.exit(node);
    }
  }

  // End of input.
  w.definition.reset();
  w.end_paragraph();
  if (w.comment) {
    w.document.comments.push_back(std::move(*w.comment));
    w.comment.reset();
  }
  // The body's last paragraph is known only now, and finish_story adjusts marks by looking back
  // from it.
  finish_story(w.document.body);
  // Every reference of a label copies its definition; past a budget the
  // repeats get the empty note, so a few bytes of references cannot copy
  // a long definition without bound.
  const std::uint64_t copy_budget = (std::uint64_t{1} << 20) + 16 * static_cast<std::uint64_t>(markdown.size());
  std::uint64_t copied = 0;
  std::set<std::string_view> used;
  // Makes one footnote per reference, in reference order. Each is a separate copy, because two
  // references to one definition can stand in different changes.
  for (const Writer::NoteRef& ref : w.note_refs) {
    xml::Note note;
    auto it = w.definitions.find(ref.label);
    if (it != w.definitions.end()) {
      std::uint64_t size = 0;
      for (const xml::Item& item : it->second) {
        size += sizeof(xml::Item);
        if (const auto* run = std::get_if<xml::Run>(&item)) size += run->content.text.size();
      }
      // The insert runs first and reports whether the label is new. A first use is thus copied
      // even beyond the budget, while repeats are held to it.
      if (!used.insert(ref.label).second && copied + size > copy_budget) it = w.definitions.end();
      else copied += size;
    }
    if (it != w.definitions.end()) {
      note.items = it->second;
    } else {
      xml::ParagraphStart start;
      start.style = "FootnoteText";
      note.items = {start, xml::ParagraphEnd{}};
    }
    // The reference's change is applied first, since finish_story moves the marks that are on the
    // paragraphs by then.
    Writer::settle_note(note, ref.kind, ref.id);
    finish_story(note.items);
    w.document.footnotes.push_back(std::move(note));
  }
  // The document is a member of a local object, so returning it without the move would copy it.
  return std::move(w.document);
}

// Builds the package with its tracked changes in place. If the caller wants them accepted or
// rejected, a second pass over the finished bytes does that. An error from either step is returned
// in place of the result; warnings travel with the bytes.
std::expected<std::pair<std::string, std::vector<std::string>>, MarkdownError> markdown_to_docx(
    std::string_view markdown, const DocxOptions& options) {
  const xml::Document document = read(markdown, options);
  std::vector<std::string> warnings = document.warnings;
  if (options.reference && options.page == Page::A4)
    warnings.push_back("page size a4 ignored: the reference document's page setup is used");
  auto bytes = package::assemble(document, options);
  if (!bytes) return std::unexpected(bytes.error());
  // Without the critic option no changes were read from the text, so there is nothing to resolve.
  if (options.critic && options.track_changes != ChangeView::All) {
    auto resolved = options.track_changes == ChangeView::Reject ? document_comparer::reject_revisions(*bytes)
                                                                : document_comparer::accept_revisions(*bytes);
    if (!resolved) return std::unexpected(MarkdownError{MarkdownError::Kind::Write, resolved.error().display()});
    *bytes = std::move(*resolved);
  }
  return std::pair{std::move(*bytes), std::move(warnings)};
}

}  // namespace markdown::write
