// markdown::from_docx::ooxml: the converter's own light reading of a DOCX
// package: the ZIP archive over the caller's bytes, parts read by lenient
// name, relationships, a small owned element tree with local-name queries,
// and the Markdown pieces the writer builds (Inline, Blocks, Media).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "opc/xml_pull.h"
#include "zip/reader.h"

namespace markdown::from_docx {

// The converter's error: one message shown as it stands. `limit` marks the
// refusal of the conversion's inflation budget, which no optional part may
// swallow.
struct ConvertError {
  std::string message;
  bool limit = false;
};

namespace critic {
enum class Mark : std::uint8_t;
}

}  // namespace markdown::from_docx

namespace markdown::from_docx::ooxml {

// A ConvertError from any message text.
ConvertError invalid(std::string message);

// Largest part read (bytes, inflated); one byte more is refused.
inline constexpr std::uint64_t PART_LIMIT = 209'715'200;
// Largest total inflated by one conversion (the admission default).
inline constexpr std::uint64_t TOTAL_LIMIT = 268'435'456;
// Most entries an archive may have.
inline constexpr std::size_t ENTRY_LIMIT = 10'000;
// Deepest start-tag nesting a part may have.
inline constexpr std::size_t DEPTH_LIMIT = 512;

struct Node;

// One element of a part: its name as written, its attributes (normalised
// values) in order, and its children.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> children;

  // The local name (after the last ":").
  std::string_view local() const;
  bool is(std::string_view local_name) const { return local() == local_name; }
  // The child elements in order.
  std::vector<const Element*> elements() const;
  // The child elements of that local name, in order.
  std::vector<const Element*> children_named(std::string_view name) const;
  // The first child element of that local name.
  const Element* child(std::string_view name) const;
  // This element when its local name matches, else the first descendant in
  // document order.
  const Element* find(std::string_view name) const;
  // Appends the outermost descendants of that local name (self excluded).
  void find_all(std::string_view name, std::vector<const Element*>& out) const;
  // The value of the first attribute of that local name.
  std::optional<std::string_view> attr(std::string_view name) const;
  // The same among prefixed attributes only.
  std::optional<std::string_view> rel_attr(std::string_view name) const;
  // On/off state of the first property child of that name (none without one).
  std::optional<bool> toggle(std::string_view name) const;
  // All text below, depth first.
  std::string text() const;
  void collect_text(std::string& out) const;
};

// A child node: an element or a run of character data.
struct Node {
  bool is_text = false;
  std::string text;
  Element element;

  static Node of_text(std::string t) {
    Node n;
    n.is_text = true;
    n.text = std::move(t);
    return n;
  }
  static Node of(Element e) {
    Node n;
    n.element = std::move(e);
    return n;
  }
};

// An element without children from a start tag's name and attributes (as
// the pull reader gives them), or the attribute error text.
std::expected<Element, std::string> element_from(std::string_view name, opc::xml_pull::Attributes attributes);

// Appends character data to an element, extending its last text child.
void push_text(Element& e, std::string_view data);

// Parses part text (BOM-aware) into its document element; the errors are
// the bare reasons ("XML nesting too deep", ...).
std::expected<Element, std::string> parse(std::string_view bytes);

// One relationship.
struct Rel {
  std::string rel_type;
  std::string target;
  bool external = false;
};

// The relationships of one source part.
struct Rels {
  std::vector<std::string> ids;
  std::unordered_map<std::string, Rel> by_id;

  const Rel* first_of_type(std::string_view suffix) const;
  std::vector<std::string> targets_of_type(std::string_view suffix) const;
  const Rel* get(std::string_view id) const;
};

// The package as the converter reads it. Borrows the input bytes.
struct Package {
  zip::Archive archive;
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> index;  // exact name -> entry
  std::uint64_t inflated = 0;                          // total read so far

  // Opens the archive: "not a valid DOCX file: {}" or "container has {}
  // entries (limit 10000)".
  static std::expected<Package, ConvertError> open(std::string_view bytes);
  // The archive's spelling of the entry a name designates (leading "/"
  // dropped, then exact, then ASCII case-blind), or none.
  std::optional<std::string> resolve_name(std::string_view name) const;
  // The inflated bytes of a part, none when absent, or the error.
  std::expected<std::optional<std::string>, ConvertError> read(std::string_view name);
  // The relationships of a part ("" for the package).
  std::expected<Rels, ConvertError> rels(std::string_view source);
  // The part parsed, none when absent, or "{name}: {reason}".
  std::expected<std::optional<Element>, ConvertError> xml(std::string_view name);
};

// Resolves a relationship target against its source part's folder.
std::string resolve_target(std::string_view source, std::string_view target);

// One piece of rendered inline text.
struct Piece {
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// The content of one paragraph as styled, optionally linked pieces.
struct Inline {
  std::vector<Piece> pieces;
  bool agent = false;

  // The Markdown text; emphasis off writes no markers.
  std::string render(bool emphasis) const;
  // Whether the text begins / ends with TAB, SPACE or NO-BREAK SPACE.
  std::pair<bool, bool> edges() const;
};

// The text of consecutive pieces with emphasis markers.
std::string render_emphasis(const std::vector<const Piece*>& pieces, bool emphasis);

// A change mark with its optional tag.
struct Change {
  critic::Mark mark;
  std::optional<std::string> tag;
};

// The Markdown text under construction.
struct Blocks {
  std::string out;
  std::optional<Change> change;
  bool list_item = false;
  bool space_after = false;
  bool after_line = false;
  std::size_t line_indent = 0;  // blanks in front of standalone lines
  // The lists open at the end of the text: the indent of their items and
  // the character that ends their markers ("-", ".", ")").
  std::vector<std::pair<std::size_t, char>> lists;

  // Appends a block after "\n\n" (or "\n" after a line or between list
  // items); a blank text adds nothing.
  void push_paragraph(std::string_view prefix, std::string_view text, bool list_item, bool space_before,
                      bool space_after);
  // Appends a standalone line.
  void push_line(std::string_view line);

  // The indent, the number (ordered markers) and the last character of a
  // list item's marker prefix ("   17. ").
  static std::tuple<std::size_t, std::optional<unsigned long long>, char> list_marker(std::string_view prefix);
  // Whether the item's marker begins a new ordered list at a number other
  // than 1 (not continuing a list open at its indent with that delimiter).
  bool starts_list_not_at_one(std::string_view prefix) const;
};

}  // namespace markdown::from_docx::ooxml

namespace markdown::from_docx::media {

// Pictures exported to a folder: the folder and the files by name.
struct Extracted {
  std::string dir;
  std::map<std::string, std::string> files;
};

}  // namespace markdown::from_docx::media

namespace markdown::from_docx::ooxml {

// The pictures of one conversion.
struct Media {
  std::optional<media::Extracted> extracted;
  std::map<std::string, std::string> bytes;  // picture part name -> bytes

  // The image link for an alt source and an optional target, or none when
  // the picture is left out; may register an exported file.
  std::optional<std::string> markdown(std::string_view alt, const std::optional<std::string>& target);
};

}  // namespace markdown::from_docx::ooxml
