// markdown::from_docx::agent: the agent view's operations: author handles
// and change tags, block stamps, tree predicates and collectors, paragraph
// change tags, page counts, table id lines and the block selection.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/from_docx/ooxml.h"
#include "markdown/markdown.h"

namespace markdown::from_docx::agent {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// The reply-to parent of each comment and the comments marked done.
struct Threads {
  std::map<std::string, std::string> parents;
  std::set<std::string> done;
};

// The authors of one conversion with their unique handles and change dates.
struct Handles {
  std::vector<std::string> authors;                            // first appearance order
  std::map<std::string, std::string> by_author;                // author -> handle
  std::map<std::string, std::set<std::string>> dates;          // author -> distinct dates

  // The handle of an author, if any.
  std::optional<std::string> of(std::string_view author) const;
  // Whether the author's changes and comments carry more than one date.
  bool needs_date(const std::optional<std::string_view>& author) const;
};

// Authors met in first-appearance order with their dates.
struct Authors {
  std::vector<std::string> list;
  std::set<std::string> seen;
  std::map<std::string, std::set<std::string>> dates;
  void add(std::string_view author, const std::optional<std::string_view>& date);
};

// The handles of the authors of the document root, the other story roots and
// the comments root.
Handles handles(const ooxml::Element& document, const std::vector<const ooxml::Element*>& others,
                const ooxml::Element* comments);

// Records the authors and dates of the revisions and property changes of a tree.
void walk_revision_authors(const ooxml::Element& e, Authors& authors);

// The compact tag "{id}@{handle}" of a revision element's attributes.
std::string tag_of(const Attrs& attrs, const Handles& handles);

// The display form "#{id} @{handle}" of a compact tag (or group of tags).
std::string format_tag(std::string_view compact);

// Display forms of several compact tags joined by "; ".
std::string format_tags(const std::vector<std::string>& compact);

// Two compact tags joined into one ("12@AC" and "13@AC" give "12+13@AC").
std::string join_tags(std::string_view a, std::string_view b);

// One reported tracked change.
struct RevTag {
  std::string tag;
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::string kind;  // ins, del, sub, mark, row, cell
};

// The content changes of a paragraph, merged and paired, in document order.
std::vector<RevTag> revision_tags(const ooxml::Element& p, const Handles& handles);

// The inline elements of a paragraph with transparent containers opened.
void flatten(const ooxml::Element& e, std::vector<const ooxml::Element*>& out);

// The insertions and deletions of a paragraph's mark, as compact tags.
std::pair<std::vector<std::string>, std::vector<std::string>> mark_tags(const ooxml::Element& p,
                                                                        const Handles& handles);

namespace format_change_tags {
// The rPrChange and pPrChange tags below an element.
void walk(const ooxml::Element& e, const Handles& handles, std::vector<std::string>& out);
}  // namespace format_change_tags

// The branch of an AlternateContent that is read: its Choice, else its
// Fallback; the Fallback when the Choice is a symbol extension, whose
// character the Fallback holds as text. Nothing without either.
const ooxml::Element* alternate_branch(const ooxml::Element& alternate);

// The child elements the view shows (one branch of an AlternateContent).
std::vector<const ooxml::Element*> shown_children(const ooxml::Element& e);

// ins, del, moveFrom, moveTo, cellIns, cellDel.
bool is_revision(std::string_view local);

using Predicate = bool (*)(const ooxml::Element&);

// The element or one below it satisfies the predicate, text boxes excluded.
bool holds(const ooxml::Element& e, Predicate pred);
bool holds(const ooxml::Node& n, Predicate pred);

// Elements at or below the nodes that satisfy the predicate, text boxes
// excluded.
std::uint64_t count(const std::vector<ooxml::Node>& nodes, Predicate pred);

// A w:br of type "page".
bool is_page_break(const ooxml::Element& e);
// A lastRenderedPageBreak.
bool is_rendered_break(const ooxml::Element& e);

std::uint64_t rendered_page_breaks(const std::vector<ooxml::Node>& nodes);
std::uint64_t page_breaks(const std::vector<ooxml::Node>& nodes);
// The paragraph's properties hold a sectPr.
bool has_section_break(const ooxml::Element& p);
// Some child of the paragraph holds a lastRenderedPageBreak.
bool has_rendered_page_break(const ooxml::Element& p);

// The line with its block-start characters escaped.
std::string escape_block_start(std::string_view line);

// Run text with a backslash before each character a Markdown or CriticMarkup
// reader would take as markup: "*", "\\" and "`" always; "_" unless between
// two letters or digits; "<" before an ASCII letter, "/" or "!"; "=" and "~"
// next to another of the same; "[" before "^"; "]" before "(" (a link); "&"
// that begins a character reference.
std::string escape_inline(std::string text);

// Stamps the body's paragraphs and tables with their numbers and change
// entries, continuing the counters (paragraphs, tables).
void stamp_in(ooxml::Element& body, const Handles& handles, std::uint64_t& paragraphs, std::uint64_t& tables);

// The stamp attribute names.
inline constexpr std::string_view INDEX = "\xEE\x80\x80quorvelIndex";
inline constexpr std::string_view REVS = "\xEE\x80\x80quorvelRevs";
inline constexpr std::string_view TABLE = "\xEE\x80\x80quorvelTable";

// The (kind, compact tag) change entries stamped on an element.
std::vector<std::pair<std::string, std::string>> stamped_revs(const Attrs& attrs);

// The readable paragraph number stamp of an element.
std::optional<std::uint64_t> index_of(const ooxml::Element& e);

// An id line "<!-- {id} -->" or "<!-- {id} {tags} -->".
std::string line(std::string_view id, const std::vector<std::string>& tags);

// The id line of a stamped top-level table, none without a table stamp.
std::optional<std::string> table_line(const ooxml::Element& tbl, bool resolved,
                                      const std::unordered_map<std::string, ooxml::Element>* comments,
                                      const std::vector<std::string>& open, const Handles& handles);

namespace comment_ids {
// The distinct comment ids anchored below an element, in first-seen order.
void walk(const ooxml::Element& e, std::vector<std::string>& out);
}  // namespace comment_ids

// Every change of a tree.
void collect_in(const ooxml::Element& e, const Handles& handles, std::vector<RevTag>& out);
// The (revision elements, property-change elements) of a tree.
std::pair<std::uint64_t, std::uint64_t> count_marks(const ooxml::Element& e);
// The ids of the comments anchored in a tree.
void comment_anchors(const ooxml::Element& e, std::set<std::string>& out);

namespace paragraphs {
// Every paragraph below, pre-order, text boxes excluded.
void walk(const ooxml::Element& e, std::vector<const ooxml::Element*>& out);
}  // namespace paragraphs
namespace tables {
// Every table below, pre-order, text boxes excluded.
void walk(const ooxml::Element& e, std::vector<const ooxml::Element*>& out);
}  // namespace tables
namespace format_change_authors {
// The author of every property change below, absent when it has none.
void walk(const ooxml::Element& e, std::vector<std::optional<std::string>>& out);
}  // namespace format_change_authors

// The rendered page breaks and the explicit page and section breaks below a
// body.
std::pair<std::uint64_t, std::uint64_t> page_counts(const ooxml::Element& body);

// The paragraph numbers whose section's next section starts a page.
std::set<std::uint64_t> page_sections(const ooxml::Element& body);

// The paragraph carries mark or formatting changes (or stamped ones).
bool holds_revision_facts(const ooxml::Element& p, bool stamps, const Handles& handles);

// Some element strictly below is a change by the wanted author (any author
// when none; "@H" names a handle, anything else a full name).
bool revised_by(const ooxml::Element& e, const std::optional<std::string>& wanted, const Handles& handles);

// A length in twips as inches ("1in", "0.75in").
std::string inches(double twips);

// What a block selection gives.
struct Selected {
  std::string text;
  std::vector<std::string> definitions;
  std::string range;
};

// Applies a selection to the agent view's body text and note definitions.
// `by` of a Changed selection arrives resolved. The error is the message.
std::expected<Selected, std::string> select_blocks(std::string_view body, const std::vector<std::string>& definitions,
                                                   const Select& select, std::uint64_t paragraph_count,
                                                   const std::unordered_map<std::string, ooxml::Element>& comments,
                                                   const Handles& handles);

// The paragraph numbers "pN" in a text, in order.
std::vector<std::uint64_t> numbers_after(std::string_view text);

// The label of a note definition line ("[^12]: ..." gives 12).
std::optional<std::string> note_label(std::string_view line);

// Whether the text names "@{handle}" not followed by a letter or digit.
bool names_handle(std::string_view text, std::string_view handle);

}  // namespace markdown::from_docx::agent
