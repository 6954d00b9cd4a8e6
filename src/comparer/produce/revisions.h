// comparer revisions: the revision list of a story. Adjacent content with the
// same revision status and the same revision attributes reads as one
// revision; run property changes read as format changes; deleted and
// inserted text that is the same text elsewhere reads as one move.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer {

// The kind of a listed revision; values fixed (0 to 3).
enum class DuzAzizazuvRevisionType : std::uint8_t {
  Inserted = 0,
  Deleted = 1,
  Moved = 2,
  FormatChanged = 3,
};

// "Inserted", "Deleted", "Moved" or "FormatChanged".
std::string_view to_string(DuzAzizazuvRevisionType type);

}  // namespace comparer

namespace comparer::atoms {

// One listed revision.
struct DuzAzizazuvRevision {
  DuzAzizazuvRevisionType type = DuzAzizazuvRevisionType::Inserted;
  std::optional<std::string> author;
  std::optional<std::string> date;  // as written
  std::string part;                 // package-relative part name
  std::optional<std::int32_t> move_group_id;  // never negative; shared by both sides of a move
  std::optional<bool> is_move_source;         // true on the moved-from side
  std::optional<std::vector<std::string>> format_change;  // changed property names
  std::optional<std::string> text;

  bool operator==(const DuzAzizazuvRevision&) const = default;
};

}  // namespace comparer::atoms

namespace comparer::revisions {

using atoms::DuzAzizazuvRevision;
using xmllinq::Dom;
using xmllinq::NodeId;

// A run of adjacent atoms sharing one key (status name, then for any status
// but Equal the revision element's name and attributes without its ids).
struct RevisionGroup {
  std::string key;
  std::vector<atoms::ComparisonUnitAtom> atoms;
};

// Friendly property name -> value text, ordered by name.
using PropertyDictionary = std::map<std::string, std::string>;

// The revision groups of a story in document order, or the atomisation's
// refusal text ("Document contains {}", "Invalid document: multiple
// body-level sectPr"). Atomises the story (annotations and scratch nodes are
// added to the tree).
std::expected<std::vector<RevisionGroup>, std::string> keyed_groups(Dom& dom, NodeId story,
                                                                    const DuzAzizazuvSettings& settings);

// The text of one group: nothing when it begins with an equation or a
// drawing (a w:drawing, a VML picture holding a text box, or an
// mc:AlternateContent showing either); otherwise a
// line feed per paragraph mark, nothing for a drawing, the shown branch's
// text for any other mc:AlternateContent, and the text value of every other
// atom's content.
std::optional<std::string> group_text(const Dom& dom, const std::vector<atoms::ComparisonUnitAtom>& atoms);

// The text boxes (w:txbxContent) below the story root that a reader is
// shown (changes::shown_below), in document order, boxes inside boxes included.
std::vector<NodeId> shown_text_boxes(const Dom& dom, NodeId story);

// The records of one story with move information from its move markup, then
// those of each text box it shows, each box read as a story of its own; or
// the atomisation's refusal text.
std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_body(
    Dom& dom, NodeId story, const std::string& part, const DuzAzizazuvSettings& settings);

// The records of one note and of the text boxes it shows (moves listed as
// insertions, no move fields).
std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_note(
    Dom& dom, NodeId note, const std::string& part, const DuzAzizazuvSettings& settings);

// One FormatChanged record per w:rPrChange below each root that a reader is
// shown (changes::shown_below), roots in order.
std::vector<DuzAzizazuvRevision> get_format_change_revisions(
    const Dom& dom, const std::vector<std::pair<NodeId, std::string>>& roots);

// The comparable properties of a run-properties element (empty for none).
PropertyDictionary extract_property_dictionary(const Dom& dom, std::optional<NodeId> rpr);

// Gives the move groups of the list one id space: ids read from move markup
// become 1, 2, 3 in order of first use (one per range name).
void number_move_groups(std::vector<DuzAzizazuvRevision>& list);

// Pairs deleted and inserted records of (nearly) the same text as moves,
// with group ids above every id already in the list. Nothing when
// move_detection is off.
void detect_moves(std::vector<DuzAzizazuvRevision>& list, const DuzAzizazuvSettings& settings);

}  // namespace comparer::revisions
