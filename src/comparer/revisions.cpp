/*
 * Gives each revision type its name as text. The other functions here read none of their
 * arguments: they hand back an empty result, or leave the list they were given as it is.
 */
#include "comparer/revisions.h"

namespace comparer {

std::string_view to_string(DuzAzizazuvRevisionType type) {
  // The switch has no default, so a compiler that checks switches over enums can point out an
  // enumerator without a case.
  switch (type) {
    case DuzAzizazuvRevisionType::Inserted: return "Inserted";
    case DuzAzizazuvRevisionType::Deleted: return "Deleted";
    case DuzAzizazuvRevisionType::Moved: return "Moved";
    case DuzAzizazuvRevisionType::FormatChanged: return "FormatChanged";
  }
  // Reached when type holds a value that no case names, for instance one cast from an integer; it
  // then reads as "Inserted".
  return "Inserted";
}

}  // namespace comparer

namespace comparer::revisions {

// The empty vector is the expected value, not the error: a caller that tests the result sees
// success with zero groups.
std::expected<std::vector<RevisionGroup>, std::string> keyed_groups(Dom&, NodeId, const DuzAzizazuvSettings&) {
  return std::vector<RevisionGroup>{};
}

// No value at all, which a caller can tell apart from a text that is empty.
std::optional<std::string> group_text(const Dom&, const std::vector<atoms::ComparisonUnitAtom>&) {
  return std::nullopt;
}

std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_body(Dom&, NodeId, const std::string&,
                                                                                     const DuzAzizazuvSettings&) {
  return std::vector<DuzAzizazuvRevision>{};
}

std::expected<std::vector<DuzAzizazuvRevision>, std::string> get_revisions_from_note(Dom&, NodeId, const std::string&,
                                                                                     const DuzAzizazuvSettings&) {
  return std::vector<DuzAzizazuvRevision>{};
}

std::vector<DuzAzizazuvRevision> get_format_change_revisions(const Dom&,
                                                             const std::vector<std::pair<NodeId, std::string>>&) {
  return {};
}

PropertyDictionary extract_property_dictionary(const Dom&, std::optional<NodeId>) { return {}; }

void number_move_groups(std::vector<DuzAzizazuvRevision>&) {}

void detect_moves(std::vector<DuzAzizazuvRevision>&, const DuzAzizazuvSettings&) {}

}  // namespace comparer::revisions
