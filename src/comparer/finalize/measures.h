// Universal measures: length attributes written with a unit or a fraction
// become whole twentieths of a point.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// One element with the w attributes whose values are converted.
struct MeasureAttributes {
  std::string_view element;
  std::array<std::string_view, 7> attributes;  // empty views unused
};

// One unit suffix and the factor to twentieths of a point.
struct UnitFactor {
  std::string_view suffix;
  double factor;
};

extern const std::array<MeasureAttributes, 18> MEASURE_ATTRIBUTES;
extern const std::array<UnitFactor, 6> UNIT_FACTORS;

// Rewrites, in node and its descendants, the measure attributes written as a
// number with a unit (pt, in, cm, mm, pc, pi) or as a fraction into rounded
// integers of twentieths of a point; other values stay.
void normalize_universal_measures(xmllinq::Dom& tree, xmllinq::NodeId node);

// The measure text converted, or nothing when it stays as written.
std::optional<std::string> convert_measure(std::string_view value);

}  // namespace comparer::finalize
