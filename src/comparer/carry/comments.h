// comparer comments: the comments of both inputs carried into the redline:
// which input's comment parts the redline keeps (or their union), every
// anchor mapped from its source text to the redline's view of that side, and
// the comments nothing anchors removed with their markers and entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::comments {

// One side: a package and its main part name.
using Side = std::pair<const opc::PartFs*, std::string_view>;

// A story of the redline besides the main one (a notes part): its root in the
// tree and the name of that part in the original and in the revised input
// (empty when the input has none).
struct NoteStory {
  xmllinq::NodeId root;
  std::string original_part;
  std::string revised_part;
};

using IdSet = std::unordered_set<std::string>;
using IdMap = std::unordered_map<std::string, std::string>;
// Comment id in the redline -> (start, end) placed in the side's text.
using Placements = std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// ---- Text segments and placement ----

// One stretch of a side's text: a w:t or w:delText (leaf) in its run, or a
// paragraph mark (leaf == run == the w:p, len 1).
struct Segment {
  std::size_t start = 0;
  std::size_t len = 0;
  xmllinq::NodeId leaf;
  xmllinq::NodeId run;
};

// A side's text (scalar values) and its segments, in document order.
struct SideText {
  std::u32string text;
  std::vector<Segment> segments;
};

// The text one side sees below root's w:body (or root): the original view
// reads w:t outside insertions and w:delText of author's deletions, the
// revised view w:t outside deletions; with_paragraph_marks adds one "\n" per
// paragraph whose mark the side sees.
SideText collect_segments(const xmllinq::Dom& dom, xmllinq::NodeId root, bool revised, std::string_view author,
                          bool with_paragraph_marks);

// A side's reading (collect_segments without paragraph marks) with its text
// kept as written: side's segments count scalar values as side.text would
// hold them, side.text itself made only by make_scalars.
struct ReadText {
  SideText side;
  std::string utf8;
  // The bytes of each text read, in order.
  std::vector<std::size_t> pieces;
  // Whether every text read is whole UTF-8 (no stray byte): then side.text
  // holds the scalar values of utf8 read at once.
  bool whole = true;
  // Fills side.text, text by text as collect_segments reads them.
  void make_scalars();
};
// What collect_segments(dom, root, revised, author, false) reads, its text
// kept as written.
ReadText read_segments(const xmllinq::Dom& dom, xmllinq::NodeId root, bool revised, std::string_view author);
// The nodes read_segments reads the story at root by: reading_nodes of its
// w:body (of root without one), no element wanted.
std::vector<xmllinq::NodeId> segment_nodes(const xmllinq::Dom& dom, xmllinq::NodeId root);
// read_segments from the nodes segment_nodes gives for the story as it
// stands (taken before changes that leave them as they are).
ReadText read_segments(const xmllinq::Dom& dom, xmllinq::NodeId root, bool revised, std::string_view author,
                       const std::vector<xmllinq::NodeId>& nodes);

// Appends the scalar values of UTF-8 text (a stray byte as U+FFFD); returns
// how many.
std::size_t append_scalars(std::u32string& out, std::string_view s);

// The nodes below story a reading of its text needs, in document order: the
// elements named one of names and the text nodes of every w:t and w:delText.
std::vector<xmllinq::NodeId> reading_nodes(const xmllinq::Dom& dom, xmllinq::NodeId story,
                                           std::span<const xmllinq::XName> names);
inline std::vector<xmllinq::NodeId> reading_nodes(const xmllinq::Dom& dom, xmllinq::NodeId story,
                                                  std::initializer_list<xmllinq::XName> names) {
  return reading_nodes(dom, story, std::span<const xmllinq::XName>(names.begin(), names.size()));
}

// True when an ancestor of node named name has w:author equal to author
// (absent counts as "").
bool has_ancestor(const xmllinq::Dom& dom, xmllinq::NodeId node, const xmllinq::XName& name,
                  std::string_view author);

// Attaches the detached node in front of the text at offset (splitting a
// text or run as needed); nothing with no segments.
void place_before_offset(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t offset, xmllinq::NodeId node);
// Attaches the detached node behind the offset characters before it.
void place_after_offset(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t offset, xmllinq::NodeId node);
// Splits the text segment at index after its first k characters.
void split_seg(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t index, std::size_t k);
// Makes the leaf of the segment at index the first content of its own run.
void split_run_before_leaf(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t index);
// The w:del of the paragraph mark (w:pPr/w:rPr/w:del), if any.
std::optional<xmllinq::NodeId> mark_deletion(const xmllinq::Dom& dom, xmllinq::NodeId paragraph);
// Attaches node at the start of the paragraph's content.
void add_at_paragraph_start(xmllinq::Dom& dom, xmllinq::NodeId paragraph, bool previous_mark_deleted,
                            xmllinq::NodeId node);

// ---- Identity ----

// A comments part read once: the ids its w:comment children define and, on
// demand, their definition fingerprints (a later repeat of an id wins).
class CommentDefinitions {
 public:
  CommentDefinitions(const opc::PartFs& package, std::string_view part);
  CommentDefinitions(const CommentDefinitions&) = delete;
  CommentDefinitions& operator=(const CommentDefinitions&) = delete;
  const IdSet& ids() const { return ids_; }
  const IdMap& fingerprints();

 private:
  xmllinq::Dom dom_;
  std::vector<std::pair<std::string, xmllinq::NodeId>> comments_;
  IdSet ids_;
  std::optional<IdMap> fingerprints_;
};

// The ids word/comments.xml of the package defines.
IdSet comment_ids_of(const opc::PartFs& package, std::string_view part = "word/comments.xml");
// Comment id -> definition fingerprint (a later repeat wins).
IdMap comment_id_fingerprint_of(const opc::PartFs& package, std::string_view part = "word/comments.xml");
// Collapsed w:t text, author, date and initials joined by U+0000.
std::string comment_definition_fingerprint(const xmllinq::Dom& dom, xmllinq::NodeId comment);
// The text split at Unicode white space, pieces joined by one space.
std::string collapse_white_space(std::u32string_view text);

// ---- Anchor events ----

// One anchored comment of a source story, as offsets into its anchor text.
struct Range {
  std::string id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t order = 0;  // all bits set for a reference-only comment
};

struct Events {
  std::u32string text;
  std::vector<Range> ranges;
};

// The anchor text (w:t text, "\n" per paragraph) and ranges of the part's
// story: its w:body, or for a part without one (notes) the root itself when
// whole_part. Nothing without the part, its root or (not whole_part) w:body.
std::optional<Events> extract_events(const opc::PartFs& package, std::string_view part, bool whole_part = false);
// Comment id -> fingerprint and the text around its anchor in the main part.
IdMap comment_anchor_identities(const opc::PartFs& package, std::string_view main_part,
                                std::string_view comments_part = "word/comments.xml");
// The same from the comments part's fingerprints and the main part's events.
IdMap comment_anchor_identities(const IdMap& fingerprints, const std::optional<Events>& events);

// ---- Injection ----

// Places the anchors of the source story's comments into the redline story
// under root, in the side's view; ids renamed through id_map; with a filter,
// only those source ids. A range that cannot be located is placed collapsed
// at its proportional estimate. Returns the placements by redline id.
Placements inject_side(xmllinq::Dom& dom, xmllinq::NodeId root, const Events& source, bool revised,
                       std::string_view author, const IdMap& id_map, const IdSet* filter);
// The same, reading the source story from the package part.
Placements inject_side(xmllinq::Dom& dom, xmllinq::NodeId root, Side side, bool whole_part, bool revised,
                       std::string_view author, const IdMap& id_map, const IdSet* filter);
// A detached w:commentRangeStart (is_start) or w:commentRangeEnd with w:id.
xmllinq::NodeId new_anchor(xmllinq::Dom& dom, bool is_start, std::string_view id);

// Where a source range lands in a side text: (start, end), or nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> locate(std::u32string_view source, std::u32string_view side,
                                                              std::uint64_t start, std::uint64_t end);
// The position of needle in hay nearest to target (the smaller on equal
// distance), or nothing; linear in the texts at worst.
std::optional<std::size_t> nearest_occurrence(std::u32string_view hay, std::u32string_view needle,
                                              std::size_t target);
// The first position of needle in hay at or after from, or nothing.
std::optional<std::size_t> first_occurrence(std::u32string_view hay, std::u32string_view needle, std::size_t from);
// floor(offset * side_len / source_len), 0 for an empty source.
std::uint64_t proportional_estimate(std::uint64_t offset, std::uint64_t source_len, std::uint64_t side_len);

// ---- Union of the comment parts ----

// The text with a-z upper-cased, as paragraph and durable ids (hex digits)
// are compared.
std::string upper_ascii(std::string_view text);

// The comment family part names of a package: where the main part's
// relationships point, else the fixed names.
std::array<std::string, 4> family_part_names(const opc::PartFs& package, std::string_view main_part);

// Appends the original's comments the redline's comment parts (the revised
// input's) lack, renumbering clashing comment, paragraph and durable ids,
// with their extension entries. Returns original id -> redline id.
IdMap union_comments_xml(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& original,
                         std::string_view original_main);

// Declares on the target root what the detached copy's prefix lists and the
// source root's ignorable namespaces need, renaming prefixes that clash.
void preserve_cloned_namespace_context(xmllinq::Dom& dom, xmllinq::NodeId source_root, xmllinq::NodeId target_root,
                                       xmllinq::NodeId copy);
// prefix (or "xmlns") -> URI declared on the element itself.
std::unordered_map<std::string, std::string> namespace_declarations(const xmllinq::Dom& dom, xmllinq::NodeId element);

// ---- Carry-over ----

// Makes the redline's comment family equal to the source's.
void install_parts_from(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& source,
                        std::string_view source_main);
// Removes one family member: the part, its Override and the main part's
// relationships of the type.
void remove_family_part(opc::PartFs& package, std::string_view main_part, std::string_view part,
                        std::string_view rel_type);

// Removes the redline's comments whose id is not kept, with their entries
// in the extension parts (replies to them lose their parent); removes the
// whole family when none is kept.
void drop_orphans(opc::PartFs& redline, std::string_view main_part, const IdSet& kept);

// Re-creates the comments of both sources in the redline: the comment parts
// taken or united, each comment's anchors placed on its side of the main
// story and of the note stories, duplicates and unanchored comments removed
// with their markers and extension entries.
void carry_comments(xmllinq::Dom& dom, xmllinq::NodeId story, Side original, Side modified,
                    std::pair<opc::PartFs*, std::string_view> redline, std::string_view author,
                    std::span<const NoteStory> notes = {});

}  // namespace comparer::comments
