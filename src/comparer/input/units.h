// comparer units: grouping the atoms of one story into the units the
// matching engine compares: words, nested into paragraph, table, row, cell
// and text-box groups after the elements that enclose them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::units {

using atoms::ComparisonUnit;
using atoms::ComparisonUnitAtom;
using atoms::ComparisonUnitWord;
using xmllinq::Dom;
using xmllinq::NodeId;

// One word with the grouping elements of its first atom and their keys,
// outermost first.
struct GroupingRecord {
  std::vector<std::string> keys;
  std::vector<NodeId> elements;
  ComparisonUnitWord word;
};

// The unit list of an atom list: the list is copied once into a shared list
// whose stretches the words are. Reads word_separators and
// merge_replaced_paragraphs. Never fails.
std::vector<ComparisonUnit> get_comparison_unit_list(const Dom& dom,
                                                     const std::vector<ComparisonUnitAtom>& atoms,
                                                     const DuzAzizazuvSettings& settings);

// The same, taking the list over instead of copying it (for callers that do
// not need the atom list afterwards).
std::vector<ComparisonUnit> get_comparison_unit_list(const Dom& dom,
                                                     std::vector<ComparisonUnitAtom>&& atoms,
                                                     const DuzAzizazuvSettings& settings);

// The unit lists of two atom lists, taken over, as the two calls above in
// order give them. With at_once, long lists are built at once on two cores
// where two are usable (the tree only read meanwhile).
std::pair<std::vector<ComparisonUnit>, std::vector<ComparisonUnit>> get_comparison_unit_lists(
    const Dom& dom, std::vector<ComparisonUnitAtom>&& first, std::vector<ComparisonUnitAtom>&& second,
    const DuzAzizazuvSettings& settings, bool at_once = false);

// "{local name}:{pt:Unid}" of an element ("p:0000...01"); the Unid part is
// empty without one, the name part for a node that is not an element.
std::string hierarchical_grouping_key(const Dom& dom, NodeId element);

// Nests records (consumed) into units from level on: runs of equal keys at a
// level become one group, records without a key there become words.
std::vector<ComparisonUnit> get_hierarchical_comparison_units(const Dom& dom,
                                                              std::vector<GroupingRecord> records,
                                                              std::size_t level);

// Character class of a w:t character when merge_replaced_paragraphs is on.
struct CharClass {
  bool own_word = false;     // always a word by itself
  std::uint8_t klass = 0;    // 0 letters/digits, 1 punctuation/symbols, 2 script
  std::uint8_t script = 0;   // meaningful for class 2
};
CharClass classify(char32_t c);

// One row of the class table: code points lo..hi and what they give.
struct ClassRange {
  char32_t lo;
  char32_t hi;
  enum class Result : std::uint8_t { Class1, Script, AlphabeticOr1, OwnWord } result;
  std::uint8_t script;
};
// The class table, sorted by code point, ranges disjoint.
extern const std::array<ClassRange, 63> CLASS_RANGES;

}  // namespace comparer::units
