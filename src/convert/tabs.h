// Tab stops of paragraph properties.
#pragma once

#include <vector>

#include "xmllinq/dom.h"

namespace convert {

// Alignment of text at a tab stop (w:tab w:val; start and end as left and
// right).
enum class TabKind : std::uint8_t { left, center, right, decimal, bar, num };

// Fill drawn up to a tab stop (w:tab w:leader).
enum class TabLeader : std::uint8_t {
  none,
  dot,
  hyphen,
  underscore,
  heavy,
  middle_dot
};

// One tab stop: position in points from the left indent origin, kind, leader.
struct TabStop {
  float pos = 0;
  TabKind kind = TabKind::left;
  TabLeader leader = TabLeader::none;
  bool operator==(const TabStop&) const = default;
};

// The stops of the w:tab children of the first w:tabs below a w:pPr, sorted
// by position (stable). A "clear" stop is left out; a missing val is left;
// a stop whose position does not convert is left out.
std::vector<TabStop> parse_tab_stops(const xmllinq::Dom& dom,
                                     xmllinq::NodeId p_pr);

// Updates a stop list by the first w:tabs below a w:pPr: a "clear" entry
// removes the stops within 0.05 pt of its position, every other entry
// replaces them; positions are held to the length limit; sorted by position.
void apply_tab_stops(const xmllinq::Dom& dom, xmllinq::NodeId p_pr, std::vector<TabStop>& stops);

// Orders stops by position, ascending, keeping the order of equal positions.
void merge_tab_stops(std::vector<TabStop>& stops);

}  // namespace convert
