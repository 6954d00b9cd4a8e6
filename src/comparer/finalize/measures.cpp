#include "comparer/finalize/measures.h"

#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"

namespace comparer::finalize {

const std::array<MeasureAttributes, 18> MEASURE_ATTRIBUTES = {{
    {"pgSz", {"w", "h"}},
    {"gridCol", {"w"}},
    {"pgMar", {"top", "right", "bottom", "left", "header", "footer", "gutter"}},
    {"ind", {"left", "right", "hanging", "firstLine", "start", "end"}},
    {"spacing", {"before", "after", "line"}},
    {"tab", {"pos"}},
    {"defaultTabStop", {"val"}},
    {"tblW", {"w"}},
    {"tcW", {"w"}},
    {"tblInd", {"w"}},
    {"tblCellSpacing", {"w"}},
    {"trHeight", {"val"}},
    {"top", {"w"}},
    {"bottom", {"w"}},
    {"left", {"w"}},
    {"right", {"w"}},
    {"start", {"w"}},
    {"end", {"w"}},
}};

const std::array<UnitFactor, 6> UNIT_FACTORS = {{
    {"pt", 20.0},
    {"in", 1440.0},
    {"cm", 1440.0 / 2.54},
    {"mm", 1440.0 / 25.4},
    {"pc", 240.0},
    {"pi", 240.0},
}};


std::optional<std::string> convert_measure(std::string_view value) {
  const std::string_view trimmed = trim_ws(value);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() >= 2) {
    const std::string_view suffix = trimmed.substr(trimmed.size() - 2);
    for (const auto& unit : UNIT_FACTORS) {
      if (unit.suffix != suffix) continue;
      const auto number = read_decimal_number(trim_ws(trimmed.substr(0, trimmed.size() - 2)));
      if (!number) return std::nullopt;
      return rounded_i64_text(*number * unit.factor);
    }
  }
  if (trimmed.find('.') != std::string_view::npos) {
    const auto number = read_decimal_number(trimmed);
    if (!number) return std::nullopt;
    return rounded_i64_text(*number);
  }
  return std::nullopt;
}

namespace {

// The measure elements' names and, per element, its attributes' names, in
// the table's order.
struct MeasureNames {
  std::vector<xmllinq::XName> elements;
  std::vector<std::vector<xmllinq::XName>> attributes;
};

const MeasureNames& measure_names() {
  static const MeasureNames names = [] {
    MeasureNames m;
    for (const auto& row : MEASURE_ATTRIBUTES) {
      m.elements.push_back(namespaces::W::name(row.element));
      auto& attrs = m.attributes.emplace_back();
      for (const auto attr : row.attributes) {
        if (attr.empty()) break;
        attrs.push_back(namespaces::W::name(attr));
      }
    }
    return m;
  }();
  return names;
}

}  // namespace

void normalize_universal_measures(xmllinq::Dom& tree, xmllinq::NodeId node) {
  const MeasureNames& m = measure_names();
  const auto normalize = [&](xmllinq::NodeId el) {
    const auto& n = tree.name_ref(el);
    for (std::size_t i = 0; i < m.elements.size(); ++i) {
      if (!n.eq(m.elements[i])) continue;
      for (const auto& name : m.attributes[i]) {
        const auto value = tree.attribute(el, name);
        if (!value) continue;
        if (auto converted = convert_measure(*value)) tree.set_attribute_value(el, name, *converted);
      }
      return;
    }
  };
  // Only elements of the table's names are read: the name index answers
  // for a part that holds few of them.
  if (tree.is_element(node)) normalize(node);
  for (const xmllinq::NodeId el : tree.descendants_any(node, m.elements)) normalize(el);
}

}  // namespace comparer::finalize
