#include "comparer/finalize/normalize/strict_repairs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/scratch.h"
#include "namespaces.h"

namespace comparer::finalize {

const std::array<std::string_view, 12> CNF_FLAGS = {
    "firstRow",  "lastRow",   "firstColumn",         "lastColumn",         "oddVBand",           "evenVBand",
    "oddHBand",  "evenHBand", "firstRowFirstColumn", "firstRowLastColumn", "lastRowFirstColumn", "lastRowLastColumn"};

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::string_view WP14_URI = "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing";
constexpr std::string_view A_URI = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view C_URI = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view DGM_URI = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
constexpr std::string_view DSP_URI = "http://schemas.microsoft.com/office/drawing/2008/diagram";
constexpr std::string_view WNE_URI = "http://schemas.microsoft.com/office/word/2006/wordml";
constexpr std::string_view SHAPE_URI_PREFIX = "http://schemas.microsoft.com/office/word/2010/wordprocessing";

// Thousandths of a percentage written "p%" (p a decimal number); nothing
// when the text does not read so.
std::optional<std::string> percent_thousandths(std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  if (trimmed.empty() || trimmed.back() != '%') return std::nullopt;
  const std::string_view number = trim_ws(trimmed.substr(0, trimmed.size() - 1));
  if (number.empty()) return std::nullopt;
  const auto value = read_decimal_number(number);
  if (!value) return std::nullopt;
  return rounded_i64_text(*value * 1000.0);
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A paragraph or text id below 0x80000000: optional "+", hex digits.
bool id_in_range(std::string_view text) {
  std::string_view v = trim_ws(text);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : v) {
    if (!is_hex_digit(c)) return false;
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(d);
    if (value >= 0x80000000ull) return false;
  }
  return true;
}

}  // namespace

void remap_drawing_namespace(Dom& tree, NodeId element, std::string_view target_ns, const XName& stop) {
  std::vector<NodeId> stack{element};
  while (!stack.empty()) {
    const NodeId current = stack.back();
    stack.pop_back();
    const auto kids = tree.elements(current);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const NodeId child = *it;
      const XName name = tree.name_ref(child);
      if (name.eq(stop)) continue;
      if (name.ns() == namespaces::WP::URI) tree.set_name(child, XName::get(name.local(), target_ns));
      stack.push_back(child);
    }
  }
}

namespace {

// Drops the unqualified attributes (not a default declaration) of a w
// element.
void drop_unqualified_attributes(Dom& tree, NodeId el) {
  std::vector<XName> drop;
  for (const auto& attr : tree.attrs(el)) {
    const auto& n = attr.name();
    if (n.ns().empty() && n.local() != "xmlns") drop.push_back(n);
  }
  for (const auto& n : drop) tree.set_attribute_value(el, n, std::nullopt);
}

// The inherited values repaired after the unqualified attributes went.
void repair_inherited_values(Dom& tree, NodeId root) {
  const auto val = W::val();
  for (const NodeId el : tree.descendants_and_self(root, W::name("shd"))) {
    if (!tree.attribute(el, val)) tree.set_attribute_value(el, val, "clear");
  }
  for (const NodeId el : tree.descendants_and_self(root, W::name("color"))) {
    if (!tree.attribute(el, val)) tree.set_attribute_value(el, val, "auto");
  }
  const auto r_pr = W::r_pr();
  const auto lvl = W::name("lvl");
  for (const NodeId el : tree.descendants(root, W::name("highlight"))) {
    const auto parent = tree.parent(el);
    if (!parent || !tree.name_ref(*parent).eq(r_pr)) continue;
    const auto grand = tree.parent(*parent);
    if (grand && tree.is_element(*grand) && tree.name_ref(*grand).eq(lvl)) tree.remove(el);
  }
}

// The strict repairs; with drop_inherited, the unqualified attributes of
// the w elements they leave (an old-namespace text box among them) go in
// the same walk, and with drop_scratch, every element's annotation
// attributes (no repair reads one).
void repair_strict(Dom& tree, NodeId root, bool drop_inherited, bool drop_scratch) {
  // A. Conditional-format flags.
  const auto val = W::val();
  for (const NodeId cnf : tree.descendants(root, W::name("cnfStyle"))) {
    if (tree.attribute(cnf, val)) continue;
    std::string flags;
    for (const auto flag : CNF_FLAGS) {
      const auto v = tree.attribute(cnf, W::name(flag));
      flags += (v && (*v == "1" || *v == "on" || *v == "true")) ? '1' : '0';
    }
    tree.set_attribute_value(cnf, val, flags);
  }
  // B. Drawing percentages.
  static const std::array<XName, 4> percentages = {XName::get("pctWidth", WP14_URI), XName::get("pctHeight", WP14_URI),
                                                   XName::get("pctPosHOffset", WP14_URI),
                                                   XName::get("pctPosVOffset", WP14_URI)};
  for (const NodeId el : tree.descendants_any(root, percentages)) {
    const std::string text = tree.value(el);
    if (auto converted = percent_thousandths(text)) {
      tree.remove_nodes(el);
      tree.add_text(el, *converted);
    }
  }
  // C. Paragraph and text ids, and G. DrawingML percentages, in one walk:
  // no step between them reads or writes what the other does (a converted
  // percentage never reads as a shape namespace). The steps between read no
  // unqualified attribute of a w element, and only E moves an element into
  // the w namespace (a descendant old-namespace text box).
  const auto para_id = namespaces::W14::name("paraId");
  const auto text_id = namespaces::W14::name("textId");
  const xmllinq::SharedStr w_ns = W::p().ns_str();
  const XName old_txbx = XName::get("txbxContent", WNE_URI);
  // What the walk asks of an attribute's name, told once per name record
  // (the records stay while the walk drops attributes).
  enum : std::uint8_t { KNOWN = 1, ANNOTATION = 2, UNQUALIFIED = 4, PARA_ID = 8, TEXT_ID = 16 };
  struct NameFacts {
    const XName* name = nullptr;
    std::uint8_t facts = 0;
  };
  std::array<NameFacts, 64> told{};
  const auto facts_of = [&](const XName& n) {
    NameFacts& slot = told[(reinterpret_cast<std::uintptr_t>(&n) >> 4) & (told.size() - 1)];
    if (slot.name == &n) return slot.facts;
    std::uint8_t f = KNOWN;
    if (n.ns() == namespaces::PT::URI) f |= ANNOTATION;
    if (n.ns().empty() && n.local() != "xmlns") f |= UNQUALIFIED;
    if (n.eq(para_id)) f |= PARA_ID;
    if (n.eq(text_id)) f |= TEXT_ID;
    slot = {&n, f};
    return f;
  };
  each_element_and_self(tree, root, [&](NodeId el) {
    // An id is read where it is first met; one out of range is dropped.
    bool para_seen = false;
    bool text_seen = false;
    bool para_bad = false;
    bool text_bad = false;
    bool scratch = false;
    bool unqualified = false;  // what drop_unqualified_attributes drops, which no step before it does
    for (const auto& attr : tree.attrs(el)) {
      const std::uint8_t f = facts_of(attr.name());
      if (drop_scratch && (f & ANNOTATION)) scratch = true;
      if (f & UNQUALIFIED) unqualified = true;
      if (!para_seen && (f & PARA_ID)) {
        para_seen = true;
        para_bad = !id_in_range(attr.value());
      } else if (!text_seen && (f & TEXT_ID)) {
        text_seen = true;
        text_bad = !id_in_range(attr.value());
      }
    }
    if (scratch) drop_annotation_attributes(tree, el);
    if (para_bad) tree.set_attribute_value(el, para_id, std::nullopt);
    if (text_bad) tree.set_attribute_value(el, text_id, std::nullopt);
    const XName& el_name = tree.name_ref(el);
    if (drop_inherited && (el_name.ns_str() == w_ns || (el != root && el_name.eq(old_txbx)))) {
      if (unqualified) drop_unqualified_attributes(tree, el);
      return;
    }
    const auto ns = el_name.ns();
    if (ns != A_URI && ns != C_URI && ns != DGM_URI && ns != DSP_URI) return;
    std::vector<std::pair<XName, std::string>> replacements;
    for (const auto& [name, value] : tree.attributes(el)) {
      if (auto converted = percent_thousandths(value)) replacements.emplace_back(name, std::move(*converted));
    }
    for (const auto& [name, value] : replacements) tree.set_attribute_value(el, name, value);
  });
  // D. Shapes in the word-processing drawing namespace.
  const auto drawing = W::drawing();
  const auto uri_name = XName::get("uri", "");
  for (const NodeId gd : tree.descendants(root, XName::get("graphicData", A_URI))) {
    const auto uri = tree.attribute(gd, uri_name);
    if (!uri || !uri->starts_with(SHAPE_URI_PREFIX)) continue;
    remap_drawing_namespace(tree, gd, std::string(*uri), drawing);
  }
  // E. Text-box content namespace.
  const auto txbx = W::txbx_content();
  for (const NodeId el : tree.descendants(root, XName::get("txbxContent", WNE_URI))) tree.set_name(el, txbx);
  // F. Start and end justification.
  for (const auto& name : {W::jc_el(), W::name("lvlJc")}) {
    for (const NodeId el : tree.descendants(root, name)) {
      const auto v = tree.attribute(el, val);
      if (!v) continue;
      if (*v == "start") {
        tree.set_attribute_value(el, val, "left");
      } else if (*v == "end") {
        tree.set_attribute_value(el, val, "right");
      }
    }
  }
}

}  // namespace

void fix_strict_validity_artifacts(Dom& tree, NodeId root) { repair_strict(tree, root, false, false); }

void repair_inherited_invalidity(Dom& tree, NodeId root) {
  const xmllinq::SharedStr w_ns = W::p().ns_str();
  each_element_and_self(tree, root, [&](NodeId el) {
    if (tree.name_ref(el).ns_str() == w_ns) drop_unqualified_attributes(tree, el);
  });
  repair_inherited_values(tree, root);
}

void repair_strict_and_inherited_invalidity(Dom& tree, NodeId root) {
  repair_strict(tree, root, true, false);
  repair_inherited_values(tree, root);
}

void repair_strict_and_inherited_invalidity_dropping_scratch(Dom& tree, NodeId root) {
  repair_strict(tree, root, true, true);
  repair_inherited_values(tree, root);
}

}  // namespace comparer::finalize
