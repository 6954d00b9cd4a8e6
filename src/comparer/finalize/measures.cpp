/*
 * Turns length attributes written with a unit or a fraction into whole twips, in place. A walk
 * over the elements named in one constant table passes each listed attribute to the text
 * conversion and writes back only what that returns. The qualified names are built once and shared
 * by later calls, and a small cache per walk saves comparing an element's name with the whole
 * table again.
 */
#include "comparer/finalize/measures.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"

namespace comparer::finalize {

// Side names such as top also name border elements; those carry no w:w, so the walk passes over
// them.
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

// Factors follow from 1 in = 72 pt = 1440 twips, so "2.54cm" gives 1440 and "12pt" gives 240.
const std::array<UnitFactor, 6> UNIT_FACTORS = {{
    {"pt", 20.0},
    {"in", 1440.0},
    {"cm", 1440.0 / 2.54},
    {"mm", 1440.0 / 25.4},
    {"pc", 240.0},
    {"pi", 240.0},
}};


std::optional<std::string> convert_measure(std::string_view value) {
  // A whole number of twips, the common case, holds neither a unit nor a
  // decimal point: nothing converts it.
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
    return std::nullopt;
  const std::string_view trimmed = trim_ws(value);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() >= 2) {
    const std::string_view suffix = trimmed.substr(trimmed.size() - 2);
    for (const auto& unit : UNIT_FACTORS) {
      if (unit.suffix != suffix) continue;
      const auto number = read_decimal_number(trim_ws(trimmed.substr(0, trimmed.size() - 2)));
      // A known unit after an unreadable number settles the matter: the value stays as written.
      if (!number) return std::nullopt;
      return rounded_i64_text(*number * unit.factor);
    }
  }
  if (trimmed.find('.') != std::string_view::npos) {
    const auto number = read_decimal_number(trimmed);
    if (!number) return std::nullopt;
    return rounded_i64_text(*number);
  }
  // Words and percentages end here: "50%" has no listed suffix and no point.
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
        // Unused slots sit at the end of a row, so the first empty one ends it.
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
  // The table's row of an element's name, found once per name record.
  struct Row {
    const xmllinq::XName* name = nullptr;
    std::size_t row = 0;
  };
  // Direct-mapped cache keyed by the address of the name record. The mask needs a power of two:
  // address 0x1230 gives 0x123 & 31 = slot 3. Two records sharing a slot evict each other, which
  // costs a new scan but no wrong answer, as the full address is compared.
  std::array<Row, 32> rows{};
  const auto normalize = [&](xmllinq::NodeId el) {
    const auto& n = tree.name_ref(el);
    Row& known = rows[(reinterpret_cast<std::uintptr_t>(&n) >> 4) & (rows.size() - 1)];
    if (known.name != &n) {
      // The row count stands for "not in the table", so misses are remembered as well.
      known = {&n, m.elements.size()};
      for (std::size_t i = 0; i < m.elements.size(); ++i)
        if (n.eq(m.elements[i])) {
          known.row = i;
          break;
        }
    }
    if (known.row == m.elements.size()) return;
    for (const auto& name : m.attributes[known.row]) {
      const auto value = tree.attribute(el, name);
      if (!value) continue;
      if (auto converted = convert_measure(*value)) tree.set_attribute_value(el, name, *converted);
    }
  };
  // Only elements of the table's names are read: the name index answers
  // for a part that holds few of them.
  if (tree.is_element(node)) normalize(node);
  for (const xmllinq::NodeId el : tree.descendants_any(node, m.elements)) normalize(el);
}

}  // namespace comparer::finalize
