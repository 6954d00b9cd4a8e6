#include "comparer/finalize/measures.h"

namespace comparer::finalize {

const std::array<MeasureAttributes, 18> MEASURE_ATTRIBUTES{};
const std::array<UnitFactor, 6> UNIT_FACTORS{};
void normalize_universal_measures(xmllinq::Dom&, xmllinq::NodeId) {}
std::optional<std::string> convert_measure(std::string_view) { return std::nullopt; }

}  // namespace comparer::finalize
