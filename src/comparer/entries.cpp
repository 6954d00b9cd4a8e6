// comparer: the body comparison driver's entries and small operations.
#include "comparer/driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/predicates.h"
#include "comparer/lcs/lcs.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/stop.h"

namespace comparer {

namespace {

using namespaces::W;

bool is_true_value(std::string_view v) { return v == "1" || v == "on" || v == "true"; }

// Takes the namespace declarations off a detached copy's elements: a
// program that declares a prefix again on each element writes the same
// section.
void drop_namespace_declarations(Dom& dom, NodeId copy) {
  std::vector<xmllinq::XName> drop;
  for (const NodeId e : dom.descendants_and_self(copy)) {
    drop.clear();
    for (const auto& a : dom.attrs(e))
      if (a.name().ns() == xmllinq::XMLNS_NS || (a.name().ns().empty() && a.name().local() == "xmlns"))
        drop.push_back(a.name());
    for (const auto& name : drop) dom.set_attribute_value(e, name, std::nullopt);
  }
}

}  // namespace

std::string BodyCompareError::display() const {
  if (const auto* a = std::get_if<atomize::AtomizeError>(&error)) return a->message;
  return std::get<footnotes::RectifyError>(error).display();
}

NodeId compare_bodies_faithful_with_notes(Dom& dom, NodeId original_root, NodeId modified_root,
                                          NodeId original_story, NodeId modified_story,
                                          const DuzAzizazuvSettings& settings,
                                          const std::optional<footnotes::NotePartRoots>& notes) {
  auto result = try_compare_bodies_faithful_with_notes(dom, original_root, modified_root, original_story,
                                                       modified_story, settings, notes);
  if (!result) util::stop::fail(result.error().display());
  return *result;
}

std::expected<NodeId, atomize::AtomizeError> compare_bodies_faithful(Dom& dom, NodeId original_root,
                                                                     NodeId modified_root, NodeId original_story,
                                                                     NodeId modified_story,
                                                                     const DuzAzizazuvSettings& settings) {
  auto result = try_compare_bodies_faithful_with_notes(dom, original_root, modified_root, original_story,
                                                       modified_story, settings, std::nullopt);
  if (result) return *result;
  if (result.error().is_refusal()) return std::unexpected(std::get<atomize::AtomizeError>(result.error().error));
  util::stop::fail(result.error().display());
}

std::optional<NodeId> story_section_properties(const Dom& dom, NodeId story_root) {
  if (const auto child = dom.element(story_root, W::name("sectPr"))) return child;
  const auto all = dom.descendants(story_root, W::name("sectPr"));
  if (all.empty()) return std::nullopt;
  return all.back();
}

bool ends_in_empty_paragraph(const Dom& dom, std::span<const atoms::ComparisonUnit> units) {
  if (units.empty()) return false;
  const auto p = lcs::story_closing_paragraph(dom, units.back());
  if (!p) return false;
  for (NodeId t : dom.descendants(*p, W::t()))
    if (!finalize::trim_white(dom.value_str(t).view()).empty()) return false;
  return true;
}

bool final_empty_paragraphs_paired(const Dom& dom, std::span<const atoms::ComparisonUnit> before,
                                   std::span<const atoms::ComparisonUnit> after) {
  return ends_in_empty_paragraph(dom, before) && ends_in_empty_paragraph(dom, after);
}

void canonicalize_attr_order(Dom& dom, NodeId node) {
  for (NodeId e : dom.descendants_and_self(node)) {
    auto attrs = dom.attributes(e);
    if (attrs.size() < 2) continue;
    std::stable_sort(attrs.begin(), attrs.end(), [](const auto& a, const auto& b) {
      if (a.first.local_name() != b.first.local_name()) return a.first.local_name() < b.first.local_name();
      return a.first.namespace_uri() < b.first.namespace_uri();
    });
    for (const auto& [name, value] : attrs) dom.set_attribute_value(e, name, std::nullopt);
    for (const auto& [name, value] : attrs) dom.set_attribute_value(e, name, value);
  }
}

namespace {

// Whether the document of a section has a reference of that kind
// ("headerReference", "footerReference") in any of its sections.
bool document_has(const Dom& dom, NodeId sectpr, std::string_view reference) {
  if (!dom.elements(sectpr, W::name(reference)).empty()) return true;
  NodeId top = sectpr;
  for (std::size_t up = 0; up < 64; ++up) {
    const auto parent = dom.parent(top);
    if (!parent) break;
    top = *parent;
  }
  return !dom.descendants(top, W::name(reference)).empty();
}

// Whether a section is its document's first (no section break precedes it).
bool first_section(const Dom& dom, NodeId sectpr) {
  NodeId top = sectpr;
  for (std::size_t up = 0; up < 64; ++up) {
    const auto parent = dom.parent(top);
    if (!parent) break;
    top = *parent;
  }
  const auto all = dom.descendants(top, W::name("sectPr"));
  return all.empty() || all.front() == sectpr;
}

// Paper sizes in twips (portrait). Programs write one paper in sizes a few
// twips apart (whole points, whole millimetres, the exact size).
constexpr std::array<std::pair<long, long>, 6> PAPERS = {
    {{11906, 16838}, {12240, 15840}, {12240, 20160}, {8391, 11906}, {16838, 23811}, {10319, 14571}}};
constexpr long PAPER_SLACK = 20;

// The size as its paper's, where it is within a point of one.
void read_as_paper(Dom& dom, NodeId size) {
  dom.set_attribute_value(size, W::name("code"), std::nullopt);
  const auto number = [&](std::string_view k) -> std::optional<long> {
    const auto v = dom.attribute(size, W::name(k));
    if (!v) return std::nullopt;
    long out = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return out;
  };
  const auto w = number("w"), h = number("h");
  if (!w || !h) return;
  for (const auto& [pw, ph] : PAPERS)
    for (const auto& [x, y] : {std::pair{pw, ph}, std::pair{ph, pw}})
      if (std::abs(*w - x) <= PAPER_SLACK && std::abs(*h - y) <= PAPER_SLACK) {
        dom.set_attribute_value(size, W::name("w"), std::to_string(x));
        dom.set_attribute_value(size, W::name("h"), std::to_string(y));
        return;
      }
}

// Leaves out of a section's copy what its columns and grid say only in
// form: a line between columns switched off (no line is drawn either way),
// and a character pitch in a grid of lines alone, which lays out no
// characters.
void drop_unseen_section_settings(Dom& dom, NodeId section) {
  if (const auto cols = dom.element(section, W::name("cols"))) {
    const xmllinq::XName sep = W::name("sep");
    if (const auto v = dom.attribute(*cols, sep); v && (*v == "0" || *v == "false" || *v == "off"))
      dom.set_attribute_value(*cols, sep, std::nullopt);
  }
  if (const auto grid = dom.element(section, W::name("docGrid")))
    if (dom.attribute(*grid, W::name("type")) == std::optional<std::string_view>("lines"))
      dom.set_attribute_value(*grid, W::name("charSpace"), std::nullopt);
}

std::string section_identity(Dom& dom, NodeId sectpr, bool header_shown, bool footer_shown, bool first) {
  const NodeId n = dom.new_element(W::name("sectPr"));
  static const std::array<std::string_view, 6> kept = {"type", "pgSz", "pgMar", "cols", "titlePg", "docGrid"};
  for (auto local : kept)
    if (const auto c = dom.element(sectpr, W::name(local))) dom.add(n, dom.clone_subtree(*c));
  if (const auto type = dom.element(n, W::name("type"))) {
    const auto v = dom.attribute(*type, W::name("val"));
    // The first section starts the first page however it starts.
    if (!v || *v == "nextPage" || (first && *v == "continuous")) dom.remove(*type);
  }
  drop_unseen_section_settings(dom, n);
  if (const auto cols = dom.element(n, W::name("cols"))) {
    const xmllinq::XName eq_w = W::name("equalWidth");
    if (const auto v = dom.attribute(*cols, eq_w); v && is_true_value(*v)) dom.set_attribute_value(*cols, eq_w, std::nullopt);
    bool all_default = dom.elements(*cols).empty();
    for (const auto& [name, value] : dom.attributes(*cols)) {
      if (!all_default) break;
      const auto ns = name.namespace_uri();
      const auto local = name.local_name();
      if (local.starts_with("rsid")) continue;
      if (!ns.empty() && ns != W::URI) continue;
      if (local == "num" && value == "1") continue;
      // The space between columns shows only where there are several.
      if (local == "space") continue;
      if (local == "equalWidth" && is_true_value(value)) continue;
      all_default = false;
    }
    if (all_default) dom.remove(*cols);
  }
  // A section that names no page size or margins has those of the
  // default section.
  const auto with_attrs = [&](std::string_view local,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
    const NodeId e = dom.new_element(W::name(local));
    for (const auto& [k, v] : attrs) dom.set_attribute_value(e, W::name(k), v);
    return e;
  };
  if (!dom.element(n, W::name("pgSz"))) dom.add(n, with_attrs("pgSz", {{"w", "12240"}, {"h", "15840"}}));
  if (const auto size = dom.element(n, W::name("pgSz"))) {
    if (dom.attribute(*size, W::name("orient")) == std::optional<std::string_view>("portrait"))
      dom.set_attribute_value(*size, W::name("orient"), std::nullopt);
    read_as_paper(dom, *size);
  }
  if (!dom.element(n, W::name("pgMar")))
    dom.add(n, with_attrs("pgMar", {{"top", "1440"}, {"right", "1440"}, {"bottom", "1440"}, {"left", "1440"},
                                    {"header", "720"}, {"footer", "720"}}));
  // The distance of the header (footer) from the page's edge shows only
  // where there is a header (footer).
  if (const auto margins = dom.element(n, W::name("pgMar"))) {
    if (!header_shown) dom.set_attribute_value(*margins, W::name("header"), std::nullopt);
    if (!footer_shown) dom.set_attribute_value(*margins, W::name("footer"), std::nullopt);
    // A gutter of none says what no gutter says.
    if (dom.attribute(*margins, W::name("gutter")) == std::optional<std::string_view>("0"))
      dom.set_attribute_value(*margins, W::name("gutter"), std::nullopt);
  }
  // A grid of the default type is no grid: its pitches lay out nothing.
  // Extra character spacing of none says what no such attribute says.
  if (const auto grid = dom.element(n, W::name("docGrid"))) {
    if (dom.attribute(*grid, W::name("type")).value_or("default") == "default")
      dom.remove(*grid);
    else if (dom.attribute(*grid, W::name("charSpace")) == std::optional<std::string_view>("0"))
      dom.set_attribute_value(*grid, W::name("charSpace"), std::nullopt);
  }
  drop_namespace_declarations(dom, n);
  canonicalize_attr_order(dom, n);
  return finalize::sectpr_identity(dom, n);
}

}  // namespace

std::string section_properties_identity(Dom& dom, NodeId sectpr) {
  return section_identity(dom, sectpr, true, true, false);
}

bool same_section_properties(Dom& dom, NodeId a, NodeId b) {
  // The redline's section names the original's headers and footers, which
  // rejecting shows at the original's distance.
  const bool headers = document_has(dom, a, "headerReference");
  const bool footers = document_has(dom, a, "footerReference");
  const bool first = first_section(dom, a) && first_section(dom, b);
  return section_identity(dom, a, headers, footers, first) == section_identity(dom, b, headers, footers, first);
}

}  // namespace comparer
