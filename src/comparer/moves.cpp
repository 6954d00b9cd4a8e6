/*
 * Each function here returns its input unchanged or an empty result, and reads neither the tree
 * nor the settings. Atoms and sequences pass through as they are, and grouping atoms gives no
 * blocks.
 */
#include "comparer/moves.h"

namespace comparer::moves {

// Not built yet.
void detect_moves_memoized(const xmllinq::Dom&, std::vector<atoms::ComparisonUnitAtom>&,
                           const DuzAzizazuvSettings&) {}

std::vector<AtomBlock> group_consecutive_atoms_by_status(std::span<const ComparisonUnitAtom>, CorrelationStatus) {
  return {};
}
std::vector<AtomBlock> split_block_on_paragraphs(const xmllinq::Dom&, std::span<const ComparisonUnitAtom>,
                                                 const AtomBlock& block) {
  return {block};
}
BlockText precompute_block(const xmllinq::Dom&, std::span<const ComparisonUnitAtom>, std::span<const std::size_t>,
                           const DuzAzizazuvSettings&) {
  return {};
}
std::unordered_set<std::string> tokenize(std::string_view, const DuzAzizazuvSettings&) { return {}; }
// The separators are not consulted: "a b" comes back as one element even when a space is given,
// and an empty text gives a list holding one empty string.
std::vector<std::string> split_by_chars(std::string_view text, std::span<const char32_t>) {
  return {std::string(text)};
}

// Not built yet.
std::vector<atoms::CorrelatedSequence> promote_skip_ahead_equals_inner(
    const xmllinq::Dom&, std::vector<atoms::CorrelatedSequence> sequences) {
  return sequences;
}
std::set<xmllinq::NodeId> promote_skip_ahead_equals_inner(const xmllinq::Dom&, const atoms::ComparisonUnit&) {
  return {};
}

}  // namespace comparer::moves
