// comparer cross_para: matching text that moved across paragraph boundaries.
//
// After the matching engine, the restream looks at the changed paragraphs
// between equal anchors and, where words of one side's paragraphs reappear
// split or joined on the other side, rewrites the correlated sequences so
// that they match word by word.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::cross_para {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

// The English function words that must not tie two paragraphs together on
// their own (gap pairing, region segmentation, confetti slot records).
inline constexpr std::array<std::string_view, 110> STOP_WORDS = {
    "a", "an", "the", "and", "or", "but", "nor", "so", "yet", "of", "in", "on", "at", "by",
    "for", "with", "to", "from", "as", "into", "over", "under", "up", "down", "out", "off",
    "about", "after", "before", "between", "during", "through", "per", "via", "is", "are",
    "was", "were", "be", "been", "being", "am", "do", "does", "did", "have", "has", "had",
    "will", "would", "can", "could", "shall", "should", "may", "might", "must", "this", "that",
    "these", "those", "it", "its", "he", "she", "they", "them", "his", "her", "their", "we",
    "us", "our", "you", "your", "i", "me", "my", "not", "no", "if", "then", "than", "there",
    "here", "when", "where", "which", "who", "whom", "what", "why", "how", "all", "each",
    "both", "some", "any", "such", "same", "other", "another", "more", "most", "only", "just",
    "also", "too", "very", "own"};

// Whether the word equals an entry of STOP_WORDS, ASCII letters compared
// without regard to case and every other character exactly.
bool is_stop_word(std::string_view word);

// A unit whose paragraph must take the partner's unid (or a fresh one).
using UnitPair = std::pair<ComparisonUnit, std::optional<ComparisonUnit>>;

// Rewrites sequences where moved text is matched word by word; returns the
// unit pairs of every accepted region (empty, list unchanged, when none).
std::vector<UnitPair> restream(Dom& dom, std::vector<CorrelatedSequence>& sequences,
                               const DuzAzizazuvSettings& settings);

// The nearest w:p ancestor of the unit's first atom's content element.
std::optional<NodeId> paragraph_of_unit(const Dom& dom, const ComparisonUnit& unit);

// For each pair (u, o): u's paragraph takes o's paragraph unid, or a fresh
// unid when o is absent.
void resync_paragraph_unids(Dom& dom, const std::vector<UnitPair>& pairs);

}  // namespace comparer::cross_para
