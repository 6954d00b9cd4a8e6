// markdown::from_docx::Writer: the state of one conversion's writer and its
// operations: the block walker, paragraphs, inline content and runs, revision
// marks, tables, notes, comment ranges and list markers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/critic.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/from_docx/styles.h"

namespace markdown::from_docx {

using ooxml::Change;
using ooxml::Element;

// An ordered list of ids without repeats, with constant-time membership and
// removal.
class OrderedIds {
 public:
  bool contains(const std::string& id) const { return at_.contains(id); }
  // Appends unless present.
  void push(const std::string& id);
  // Removes when present.
  void remove(const std::string& id);
  std::vector<std::string> list() const;
  std::size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }
  void clear();

 private:
  std::vector<std::optional<std::string>> slots_;
  std::unordered_map<std::string, std::size_t> at_;
};

// One complex field open in a paragraph.
struct Field {
  std::string code;
  std::optional<std::string> url;
  bool separated = false;
};

// A note key: (is endnote, id).
using NoteKey = std::pair<bool, std::string>;

// The plain-view text of an author, a date and a note text.
std::string comment_note(const std::optional<std::string_view>& author, const std::optional<std::string_view>& date,
                         std::string_view text);
// The attribution of a revision element's attributes.
std::optional<std::string> attribution(const std::vector<std::pair<std::string, std::string>>& attrs);
// The marks of the revision children of a properties element.
std::vector<Change> revision_marks(const Element& properties);
// The author of a `by` text: "@" and the handle of a known handle or full
// name, else the text without its leading "@".
std::string resolve_author(std::string_view spec, const agent::Handles& handles);
// The revision of a paragraph's own mark.
std::optional<Change> paragraph_mark(const Element& paragraph);
// The elements below of a two-letter local name ("tr", "tc"), looking through
// sdt, sdtContent, customXml and ins.
void collect_named(const Element& e, std::string_view name, std::vector<const Element*>& out);
// Whether some descendant is a tracked change or a marker of a known comment.
bool has_markup(const Element& e, const std::unordered_map<std::string, Element>& comments);

struct Writer {
  // Options and context.
  bool agent = false;
  bool comments = true;
  bool verbatim = false;
  bool changes_resolved = false;
  bool dates = false;
  const Styles* styles = nullptr;
  const Numbering* numbering = nullptr;
  const ooxml::Rels* rels = nullptr;
  ooxml::Media* media = nullptr;
  agent::Handles handles;
  agent::Threads threads;
  std::optional<std::string> default_style;
  std::map<NoteKey, Element> note_map;
  std::unordered_map<std::string, Element> comment_map;
  std::set<std::string> referenced;

  // Working state.
  bool in_comment = false;
  unsigned cell_depth = 0;
  unsigned box_depth = 0;
  std::vector<Change> change_stack;
  OrderedIds open_comments;
  OrderedIds hidden_open_comments;
  OrderedIds block_comments;
  std::vector<std::string> pending_comment_notes;
  std::optional<std::string> note_prefix;
  std::vector<NoteKey> note_refs;
  std::vector<std::vector<Change>> note_marks;
  std::map<NoteKey, std::size_t> note_numbers;
  std::unordered_map<std::string, std::string> note_cache;
  std::map<std::string, std::array<std::optional<std::int64_t>, 9>> list_counters;
  std::set<std::string> started_nums;
  // The num id of the list the last top-level list item belongs to.
  std::string last_list;
  // The text of a drop cap paragraph, written in front of the next one,
  // and that paragraph's number (the agent view labels the joined block
  // with both).
  std::string drop_cap;
  std::optional<std::uint64_t> drop_cap_index;
  std::vector<std::uint64_t> empty_paragraphs;
  bool page_mode = false;
  std::uint64_t total_pages = 0;
  std::uint64_t page = 0;
  bool page_dirty = false;
  bool page_advance = false;
  std::optional<std::set<std::uint64_t>> page_starts;

  // Block walker: writes the block children of a container.
  void blocks(const Element& container, ooxml::Blocks& out, std::vector<std::size_t>& list_widths);
  // Writes the pending empty-paragraph lines (agent view).
  void flush_empty(ooxml::Blocks& out);
  // The pending comment notes as "{>>note<<}" texts; the list is emptied.
  std::string take_notes();
  // Writes the page marker lines owed before the next block.
  void page_lines(ooxml::Blocks& out, bool advance);
  // The text with block starts escaped line by line when `escape` is on.
  static std::string block_text(bool escape, std::string_view text);

  // One paragraph into the block list.
  void paragraph(const Element& p, ooxml::Blocks& out, std::vector<std::size_t>& list_widths);
  // The token list and trailing blocks of a paragraph.
  std::pair<critic::Critic, std::vector<std::string>> paragraph_inline(const Element& p);
  // The children of an element into the token list.
  void inline_children(const Element& e, const std::optional<std::string>& link, bool bold, bool italic,
                       std::vector<Field>& fields, critic::Critic& list, std::vector<std::string>& trailing);
  // One child of a run into the token list.
  void run_child(const Element& c, const std::optional<std::string>& link, std::array<bool, 3> style,
                 std::vector<Field>& fields, critic::Critic& list, std::vector<std::string>& trailing);

  // The mark entry of a revision element.
  Change change_of(const Element& revision) const;
  // Agent tags in the agent view, attributions otherwise.
  std::vector<Change> revision_marks_of(const Element& properties) const;
  // The coded agent tag of a revision element's attributes.
  std::string agent_tag(const std::vector<std::pair<std::string, std::string>>& attrs) const;

  // A table into the block list.
  void table(const Element& tbl, ooxml::Blocks& out, std::vector<std::size_t>& list_widths);
  // One cell on one line.
  std::string cell_text(const std::vector<Change>& row_marks, const Element& cell);
  // The parts of an element's block content.
  void cell_parts(const Element& e, std::vector<critic::Part>& out);

  // The note text of a comment id, cached.
  std::optional<std::string> note(const std::string& id);
  // The parts of one footnote or endnote paragraph.
  critic::Part note_paragraph(const Element& p);
  // A comment range marker, with the paragraph's token list when inside one.
  void comment_range(const Element& marker, critic::Critic* list);
  // The thread roots among the ids (agent view; empty otherwise).
  std::vector<std::string> threads_of(const std::vector<std::string>& ids) const;

  // The (marker, label) of a numbered paragraph; moves the counters.
  std::optional<std::pair<std::string, std::string>> list_marker(const std::string& num_id, unsigned level);

  // The agent id line of a paragraph, from the drop cap paragraph `first`
  // before it when there is one; true when the paragraph was recorded as
  // empty instead (agent view only).
  bool paragraph_id_line(const Element& p, std::optional<std::uint64_t> first, const std::optional<std::string>& style_id,
                         std::optional<unsigned> heading, bool blank,
                         const std::optional<std::pair<std::string, std::string>>& marker,
                         const std::optional<std::string>& heading_number, std::vector<std::string>& thread_ids,
                         const std::vector<std::string>& trailing, ooxml::Blocks& out);
};

namespace open_after {
// Updates the open list with the range markers below an element.
void walk(const Element& e, const std::unordered_map<std::string, Element>& comments, OrderedIds& ids);
}  // namespace open_after

}  // namespace markdown::from_docx
