// comparer moves: relabelling deleted and inserted content that moved.
//
// Move detection works on a story's flat atom list: deleted and inserted
// runs of atoms are cut into one-paragraph blocks, each block's text and
// word set computed once, and every deleted block takes the most similar
// free inserted block by the Jaccard similarity of their word sets under a
// strict threshold. Paired atoms become MovedSource / MovedDestination with
// a shared group id and name ("move1", "move2", ...). With the environment
// variable DURERARI_DEBUG_MOVES set, "[moves]" trace lines go to stderr.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::moves {

using atoms::ComparisonUnitAtom;

// A run of consecutive atoms of a flat atom list: their positions, ascending
// and consecutive, and the first of them.
struct AtomBlock {
  std::vector<std::size_t> atom_indices;
  std::size_t first_index = 0;
  friend bool operator==(const AtomBlock&, const AtomBlock&) = default;
};

// The text summary of one block, computed once before any pairing.
struct BlockText {
  // Atom values run together, a line feed for each paragraph mark.
  std::string text;
  // text with every run of white space made one blank, trimmed.
  std::string normalized;
  // The distinct tokens of normalized.
  std::unordered_set<std::string> tokens;
  // The number of tokens of normalized, repetitions counted.
  std::size_t word_count = 0;
  // The number of Unicode scalar values of text.
  std::size_t char_count = 0;
};

// Pairs deleted and inserted blocks of the story's flat atom list as moves
// (changed in place); does nothing with move_detection off.
void detect_moves_memoized(const xmllinq::Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                           const DuzAzizazuvSettings& settings);

// The maximal runs of consecutive atoms with that status, in order.
std::vector<AtomBlock> group_consecutive_atoms_by_status(std::span<const ComparisonUnitAtom> atoms,
                                                         CorrelationStatus status);

// The block cut after every paragraph-mark atom (the mark stays with the
// text before it); an empty block comes back as the only piece.
std::vector<AtomBlock> split_block_on_paragraphs(const xmllinq::Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                                                 const AtomBlock& block);

// The text summary of the atoms at those positions.
BlockText precompute_block(const xmllinq::Dom& dom, std::span<const ComparisonUnitAtom> atoms,
                           std::span<const std::size_t> indices, const DuzAzizazuvSettings& settings);

// The distinct non-empty pieces of the text between word separators,
// upper-cased when case_insensitive is on.
std::unordered_set<std::string> tokenize(std::string_view text, const DuzAzizazuvSettings& settings);

// The pieces of the text between any of the separator characters, in order,
// empty pieces kept (an empty text gives one empty piece).
std::vector<std::string> split_by_chars(std::string_view text, std::span<const char32_t> separators);

}  // namespace comparer::moves
