/*
 * Turns the page settings of a plan from JSON into typed values, and reads, compares and rewrites
 * the page size and margins of a w:sectPr. Geometry::of gives a section's numbers with defaults
 * filled in; write_geometry puts such numbers back through sect_child, which keeps the children in
 * schema order. record_mid_changes works on whole packages: it pairs the inner sections of two
 * documents by position, compares their raw attributes and, where they differ, adds a tracked
 * change holding the base's properties.
 */
#include "edit/sections.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "edit/read.h"
#include "inspect/opened.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace edit::sections {
namespace {

constexpr std::array<std::string_view, 2> CUSTOM_PAGE_KEYS = {"width_dxa", "height_dxa"};

std::expected<std::uint32_t, json::Error> u32(const json::Document& doc, json::NodeId id) {
  auto v = read_unsigned(doc, id, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

std::expected<std::int32_t, json::Error> i32(const json::Document& doc, json::NodeId id) {
  auto v = read_signed(doc, id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                       "i32");
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::int32_t>(*v);
}

// Any failure gives nothing, since read_page_size puts its own message in place of the cause. Both
// sides are required: a width alone leaves seen[1] unset. The callback's key is the position in
// CUSTOM_PAGE_KEYS, so 0 has to stay the width.
std::optional<CustomPage> custom_page(const json::Document& doc, json::NodeId id) {
  CustomPage page;
  std::vector<bool> seen;
  auto r = read_record(doc, id, "CustomPage", CUSTOM_PAGE_KEYS, false, true,
                       [&](std::size_t key, json::NodeId v) -> ReadResult {
                         return store(u32(doc, v), key == 0 ? page.width_dxa : page.height_dxa);
                       },
                       &seen);
  if (!r || !seen[0] || !seen[1]) return std::nullopt;
  return page;
}

}  // namespace

// read_named yields the name's position in the list, which is cast straight to the enum: "all" is
// 1, hence SectionScope::All. Names and enumerators must keep the same order.
std::expected<SectionScope, json::Error> read_section_scope(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, SECTION_SCOPE_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<SectionScope>(*k);
}

std::expected<Orientation, json::Error> read_orientation(const json::Document& doc, json::NodeId id) {
  auto k = read_named(doc, id, ORIENTATION_NAMES);
  if (!k) return std::unexpected(std::move(k.error()));
  return static_cast<Orientation>(*k);
}

std::expected<PageSize, json::Error> read_page_size(const json::Document& doc, json::NodeId id) {
  // The error for an unknown name is dropped here, because the value may still be a custom page.
  if (auto k = read_named(doc, id, PAPER_NAMES)) {
    return PageSize{*k == 0 ? PageSize::Form::Letter : PageSize::Form::A4, {}};
  }
  if (auto page = custom_page(doc, id)) return PageSize{PageSize::Form::Custom, *page};
  return std::unexpected(json::Error{"data did not match any variant of untagged enum PageSize", {}});
}

std::expected<Margins, json::Error> read_margins(const json::Document& doc, json::NodeId id) {
  Margins m;
  // key is the position in MARGIN_KEYS, so the cases follow that array. Top and bottom use the
  // signed reader and can be negative, the other four cannot; the default case serves footer, key
  // 5.
  auto r = read_record(doc, id, "Margins", MARGIN_KEYS, false, true, [&](std::size_t key, json::NodeId v) -> ReadResult {
    switch (key) {
      case 0: return store_optional(doc, v, i32, m.top);
      case 1: return store_optional(doc, v, u32, m.right);
      case 2: return store_optional(doc, v, i32, m.bottom);
      case 3: return store_optional(doc, v, u32, m.left);
      case 4: return store_optional(doc, v, u32, m.header);
      default: return store_optional(doc, v, u32, m.footer);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

// Takes at most one sign, then gathers digits: " -720 " gives -720, while "12.5", "+-3" and a lone
// "-" give nothing. The magnitude is gathered unsigned so that it can hold 2^63, the size of the
// lowest signed value.
std::optional<std::int64_t> Geometry::number(const xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view local) {
  const auto v = dom.attribute(node, namespaces::W::name(local));
  if (!v) return std::nullopt;
  std::string_view t = *v;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before the multiplication can wrap. Nothing valid is lost: a value refused here would
    // reach at least 18446744073709551610, far above the signed limit tested below.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  // 2^63 does not fit a signed 64-bit integer, so this one magnitude cannot be cast and then
  // negated like the rest.
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// size_unchanged keeps its default of true here; a caller that alters the width or height has to
// clear it, or write_geometry leaves the old w:code in place.
Geometry Geometry::of(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> sect_pr) {
  Geometry g;
  if (!sect_pr) return g;
  if (const auto sz = dom.element(*sect_pr, namespaces::W::name("pgSz"))) {
    auto side = [&](std::string_view local, std::uint32_t fallback) {
      const auto v = number(dom, *sz, local);
      // The sides are 32-bit, so a negative or larger number counts as missing: a w:w of -5 gives
      // 12240. The margins below take any signed 64-bit value.
      if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return fallback;
      return static_cast<std::uint32_t>(*v);
    };
    g.width = side("w", 12240);
    g.height = side("h", 15840);
    g.landscape = dom.attribute(*sz, namespaces::W::name("orient")) == std::optional<std::string_view>("landscape");
  }
  if (const auto mar = dom.element(*sect_pr, namespaces::W::name("pgMar"))) {
    auto margin = [&](std::string_view local, std::int64_t fallback) { return number(dom, *mar, local).value_or(fallback); };
    g.top = margin("top", 1440);
    g.right = margin("right", 1440);
    g.bottom = margin("bottom", 1440);
    g.left = margin("left", 1440);
    g.header = margin("header", 720);
    g.footer = margin("footer", 720);
    g.gutter = margin("gutter", 0);
  }
  return g;
}

std::vector<xmllinq::NodeId> mid_sections(const xmllinq::Dom& dom, xmllinq::NodeId body) {
  const auto final_section = dom.element(body, namespaces::W::sect_pr());
  std::vector<xmllinq::NodeId> out;
  for (const auto s : dom.descendants(body, namespaces::W::sect_pr())) {
    if (final_section && s == *final_section) continue;
    bool kept_old = false;
    for (const auto a : dom.ancestors(s)) {
      // A w:sectPr inside a change record is an old state, not a live section; counting it would
      // shift the positions by which record_mid_changes pairs sections.
      const auto local = dom.name_ref(a).local();
      if (local == "pPrChange" || local == "sectPrChange") kept_old = true;
    }
    if (!kept_old) out.push_back(s);
  }
  return out;
}

std::size_t sect_rank(std::string_view local) {
  const auto at = std::find(SECT_CHILD_ORDER.begin(), SECT_CHILD_ORDER.end(), local);
  return static_cast<std::size_t>(at - SECT_CHILD_ORDER.begin());
}

xmllinq::NodeId sect_child(xmllinq::Dom& dom, xmllinq::NodeId sect_pr, std::string_view local) {
  if (const auto found = dom.element(sect_pr, namespaces::W::name(local))) return *found;
  const xmllinq::NodeId made = dom.new_element(namespaces::W::name(local));
  const std::size_t rank = sect_rank(local);
  const auto kids = dom.elements(sect_pr);
  // Walks back to the last child that may stand before the new one. With headerReference (rank 0)
  // and cols (11) present, a new pgSz (5) passes over cols and lands right after headerReference.
  // Children of other namespaces are passed over too, as the ranks do not apply to them.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    const auto& name = dom.name_ref(*it);
    if (name.namespace_uri() == namespaces::W::URI && sect_rank(name.local_name()) <= rank) {
      dom.add_after_self(*it, made);
      return made;
    }
  }
  dom.add_first(sect_pr, made);
  return made;
}

// Defaults filled in by Geometry::of become explicit here: a section without w:pgMar, read and
// written back, gains one with 1440 on each side, 720 for header and footer, and gutter 0.
void write_geometry(xmllinq::Dom& dom, xmllinq::NodeId sect_pr, const Geometry& g) {
  using namespaces::W;
  const xmllinq::NodeId size = sect_child(dom, sect_pr, "pgSz");
  dom.set_attribute_value(size, W::name("w"), std::to_string(g.width));
  dom.set_attribute_value(size, W::name("h"), std::to_string(g.height));
  // An empty optional removes the attribute, so a page turned back to portrait keeps no w:orient.
  dom.set_attribute_value(size, W::name("orient"),
                          g.landscape ? std::optional<std::string_view>("landscape") : std::nullopt);
  if (!g.size_unchanged) dom.set_attribute_value(size, W::name("code"), std::nullopt);
  const xmllinq::NodeId margins = sect_child(dom, sect_pr, "pgMar");
  const std::pair<std::string_view, std::int64_t> values[] = {{"top", g.top},       {"right", g.right},
                                                              {"bottom", g.bottom}, {"left", g.left},
                                                              {"header", g.header}, {"footer", g.footer},
                                                              {"gutter", g.gutter}};
  for (const auto& [local, v] : values) dom.set_attribute_value(margins, W::name(local), std::to_string(v));
}

// Values are kept as text, so 720 and 0720 count as different. Sorting makes attribute order
// irrelevant, and attributes that Geometry does not hold take part as well. An element without
// attributes equals a missing one.
Signature geometry_signature(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr) {
  Signature out{std::pair<std::string_view, Attributes>{"pgSz", {}}, std::pair<std::string_view, Attributes>{"pgMar", {}}};
  for (auto& [local, pairs] : out) {
    const auto e = dom.element(sect_pr, namespaces::W::name(local));
    if (!e) continue;
    for (const auto& [name, value] : dom.attributes(*e)) pairs.emplace_back(name.clark(), value);
    std::sort(pairs.begin(), pairs.end());
  }
  return out;
}

namespace {

// The first w:id of an element as an unsigned decimal ("+" allowed), or
// nothing.
std::optional<std::uint64_t> numeric_id(const xmllinq::Dom& dom, xmllinq::NodeId e) {
  const auto v = dom.attribute(e, namespaces::W::id());
  if (!v) return std::nullopt;
  std::string_view t = *v;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The bound is exact for the digit at hand, so the largest 64-bit value still passes: after
    // 1844674407370955161 a 5 is accepted and a 6 refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A w:sectPr in the redline's tree holding copies of the base section's
// children but its references and change record, carried over as text.
xmllinq::NodeId old_properties(xmllinq::Dom& into, const xmllinq::Dom& base, xmllinq::NodeId section) {
  // The children belong to another tree, so they cross over as text; the wrapper declares the w
  // prefix so that this text parses on its own.
  std::string text = std::string("<w:sectPr xmlns:w=\"") + std::string(namespaces::W::URI) + "\">";
  for (const auto c : base.elements(section)) {
    const auto local = base.name_ref(c).local_name();
    if (local == "sectPrChange" || local == "headerReference" || local == "footerReference") continue;
    xmllinq::serialize::serialize_element_into(base, c, text);
  }
  text += "</w:sectPr>";
  const xmllinq::NodeId made = into.new_element(namespaces::W::sect_pr());
  // The parsed text becomes a separate document in the same tree, and made receives clones of its
  // children. The redline is later written from r->document, which leaves this helper document
  // out.
  const xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(into, text);
  if (const auto wrapper = into.root(doc)) {
    for (const auto c : into.elements(*wrapper)) into.add(made, into.clone_subtree(c));
  }
  return made;
}

}  // namespace

std::expected<std::string, EditError> record_mid_changes(std::string_view redline, std::string_view base,
                                                        std::string_view author, std::string_view date) {
  auto r = inspect::Opened::open(redline);
  if (!r) return std::unexpected(step_failed("COMPARE_FAILED", r.error().display()));
  const auto b = inspect::Opened::open(base);
  if (!b) return std::unexpected(step_failed("COMPARE_FAILED", b.error().display()));
  const auto ours = mid_sections(r->dom, r->body);
  const auto theirs = mid_sections(b->dom, b->body);
  // Sections are matched by position alone, so with unequal counts the pairs would mean nothing.
  if (ours.size() != theirs.size()) return std::string(redline);
  std::uint64_t next = 1;
  for (const auto e : r->dom.descendants(r->body)) {
    // The largest 64-bit id is left out because adding 1 would wrap to 0. With ids 3 and 17 in the
    // body, next becomes 18.
    if (const auto n = numeric_id(r->dom, e); n && *n != std::numeric_limits<std::uint64_t>::max()) {
      next = std::max(next, *n + 1);
    }
  }
  bool changed = false;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (r->dom.element(ours[i], namespaces::W::name("sectPrChange"))) continue;
    if (geometry_signature(r->dom, ours[i]) == geometry_signature(b->dom, theirs[i])) continue;
    const xmllinq::NodeId change = r->dom.new_element(namespaces::W::name("sectPrChange"));
    r->dom.set_attribute_value(change, namespaces::W::id(), std::to_string(next));
    r->dom.set_attribute_value(change, namespaces::W::author(), author);
    r->dom.set_attribute_value(change, namespaces::W::date(), date);
    r->dom.add(change, old_properties(r->dom, b->dom, theirs[i]));
    if (next != std::numeric_limits<std::uint64_t>::max()) ++next;
    // sectPrChange is the last name in SECT_CHILD_ORDER, so it goes at the end without a call to
    // sect_child.
    r->dom.add(ours[i], change);
    changed = true;
  }
  if (!changed) return std::string(redline);
  // Up to here the changes live in the tree alone; the part has to be replaced before to_zip packs
  // it.
  r->package.set_part(r->main_part, xmllinq::serialize::serialize_document(r->dom, r->document));
  auto bytes = r->package.to_zip();
  if (!bytes) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, bytes.error().display()));
  return std::move(*bytes);
}

}  // namespace edit::sections
