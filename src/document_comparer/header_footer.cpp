#include "document_comparer/header_footer.h"

#include <algorithm>
#include <map>

#include "comparer/driver.h"
#include "comparer/finalize/normalize/chrome.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/notes/parts.h"
#include "document_comparer/field_forms.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/tab_forms.h"
#include "namespaces.h"
#include "revision_processor/parts.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view XMLNS_NS = "http://www.w3.org/2000/xmlns/";
constexpr std::array<std::string_view, 9> REL_ATTRIBUTES = {"embed", "link", "id", "cs", "dm", "lo", "qs", "href",
                                                            "pict"};

bool is_rel_attribute(const XName& name) {
  if (name.ns() != R_NS) return false;
  for (const std::string_view local : REL_ATTRIBUTES) {
    if (name.local() == local) return true;
  }
  return false;
}

using namespaces::is_w;

// Whether a part of the same bytes in both packages holds a link whose
// relationship leads elsewhere in one than in the other (another outside
// target, or none).
bool links_lead_elsewhere(const opc::PartFs& a, std::string_view a_part, const opc::PartFs& b,
                          std::string_view b_part) {
  const auto bytes = a.part_bytes(a_part);
  if (!bytes || !util::bytes::contains(*bytes, "hyperlink")) return false;
  const opc::PartRels* rels_a = a.read_rels_for(a_part);
  const opc::PartRels* rels_b = b.read_rels_for(b_part);
  const auto links = [](const opc::PartRels* rels) {
    std::map<std::string, std::pair<std::string, bool>> out;
    if (rels)
      for (const opc::Rel& rel : rels->rels)
        if (rel.rel_type.ends_with("/hyperlink")) out.emplace(rel.id, std::pair{rel.target, rel.external()});
    return out;
  };
  return links(rels_a) != links(rels_b);
}

bool has_w_descendant(const Dom& dom, NodeId el, std::initializer_list<std::string_view> locals) {
  for (const NodeId d : dom.descendants(el)) {
    for (const std::string_view local : locals) {
      if (is_w(dom, d, local)) return true;
    }
  }
  return false;
}

// Whether the story holds any revision element.
bool holds_revision(const Dom& dom, NodeId root) {
  for (const NodeId d : dom.descendants(root)) {
    const XName& name = dom.name_ref(d);
    if (name.ns() != W::URI) continue;
    for (const std::string_view local : REVISION_ID_ELEMENTS) {
      if (name.local() == local) return true;
    }
  }
  return false;
}

std::optional<NodeId> first_child_named(const Dom& dom, NodeId parent, std::string_view local) {
  for (const NodeId c : dom.elements(parent)) {
    if (is_w(dom, c, local)) return c;
  }
  return std::nullopt;
}

bool is_markable(const Dom& dom, NodeId child) {
  const XName& name = dom.name_ref(child);
  if (name.local() == "AlternateContent") return true;
  if (name.ns() != W::URI) return false;
  for (const std::string_view local : {"r", "hyperlink", "sdt", "drawing", "fldSimple"}) {
    if (name.local() == local) return true;
  }
  return false;
}

// Marks a header or footer story's content wholly deleted or inserted.
// closing: the last w:p child keeps its mark (its properties recorded as
// change records instead), as a story's final paragraph must.
void mark_story(Dom& dom, NodeId root, const comparer::DuzAzizazuvSettings& settings, bool deleted, bool closing,
                std::uint32_t& counter) {
  const XName wrapper_name = deleted ? W::del() : W::ins();
  const std::string_view default_style = dom.name_is(root, W::ftr()) ? "Footer" : "Header";
  std::optional<NodeId> last_p;
  for (const NodeId c : dom.elements(root, W::p())) last_p = c;
  auto rev = [&](const XName& name) {
    return hf_revision_element(dom, name, settings.author, settings.date, counter);
  };
  for (const NodeId p : dom.descendants(root, W::p())) {
    if (has_w_descendant(dom, p, {"ins", "del"})) continue;
    std::vector<NodeId> content;
    bool markable = false;
    for (const NodeId c : dom.elements(p)) {
      if (is_w(dom, c, "pPr")) continue;
      content.push_back(c);
      markable = markable || is_markable(dom, c);
    }
    if (!deleted && !markable) continue;
    if (markable) {
      const NodeId wrapper = rev(wrapper_name);
      dom.add_before_self(content.front(), wrapper);
      for (const NodeId c : content) {
        dom.remove(c);
        if (deleted) {
          for (const NodeId t : dom.descendants(c, W::t())) dom.set_name(t, W::del_text());
        }
        dom.add(wrapper, c);
      }
    }
    const auto parent = dom.parent(p);
    if (deleted && parent && is_w(dom, *parent, "sdtContent")) {
      std::optional<NodeId> last_in_sdt;
      for (const NodeId c : dom.elements(*parent, W::p())) last_in_sdt = c;
      if (last_in_sdt == p) continue;
    }
    auto ppr = first_child_named(dom, p, "pPr");
    // An inserted story keeps its closing paragraph mark: rejecting it must
    // leave a story with one paragraph, not an empty part.
    if (!deleted && p == last_p) continue;
    if (closing && p == last_p) {
      if (!ppr) continue;
      std::vector<NodeId> reset;
      for (const NodeId c : dom.elements(*ppr)) {
        const std::string_view local = dom.name_ref(c).local();
        if (local == "pPrChange" || local == "rPr" || local == "sectPr") continue;
        if (is_w(dom, c, "pStyle") && dom.attribute(c, W::val()) == std::optional<std::string_view>(default_style)) continue;
        reset.push_back(c);
      }
      if (!reset.empty() && !first_child_named(dom, *ppr, "pPrChange")) {
        const NodeId change = rev(W::p_pr_change());
        const NodeId old = dom.new_element(W::p_pr());
        for (const NodeId c : dom.elements(*ppr)) {
          const std::string_view local = dom.name_ref(c).local();
          if (local == "rPr" || local == "sectPr" || local == "pPrChange") continue;
          dom.add(old, dom.clone_subtree(c));
        }
        for (const NodeId c : reset) dom.remove(c);
        dom.add(change, old);
        dom.add(*ppr, change);
      }
      if (const auto rpr = first_child_named(dom, *ppr, "rPr")) {
        std::vector<NodeId> reset2;
        for (const NodeId c : dom.elements(*rpr)) {
          const std::string_view local = dom.name_ref(c).local();
          if (local == "ins" || local == "del" || local == "moveFrom" || local == "moveTo" || local == "rPrChange") continue;
          reset2.push_back(c);
        }
        if (!reset2.empty() && !first_child_named(dom, *rpr, "rPrChange")) {
          const NodeId change = rev(W::name("rPrChange"));
          const NodeId old = dom.new_element(W::r_pr());
          for (const NodeId c : reset2) {
            dom.remove(c);
            dom.add(old, c);
          }
          dom.add(change, old);
          dom.add(*rpr, change);
        }
      }
      continue;
    }
    if (!ppr) {
      if (!deleted) continue;
      const NodeId created = dom.new_element(W::p_pr());
      const auto children = dom.elements(p);
      if (children.empty()) dom.add(p, created); else dom.add_before_self(children.front(), created);
      ppr = created;
    }
    auto rpr = first_child_named(dom, *ppr, "rPr");
    if (!rpr) {
      const NodeId created = dom.new_element(W::r_pr());
      std::optional<NodeId> before;
      for (const NodeId c : dom.elements(*ppr)) {
        const std::string_view local = dom.name_ref(c).local();
        if ((deleted && (local == "sectPr" || local == "pPrChange")) || (!deleted && is_w(dom, c, "pPrChange"))) {
          before = c;
          break;
        }
      }
      if (before) dom.add_before_self(*before, created); else dom.add(*ppr, created);
      rpr = created;
    }
    if (first_child_named(dom, *rpr, "ins") || first_child_named(dom, *rpr, "del")) continue;
    dom.add_first(*rpr, rev(wrapper_name));
  }
  for (const NodeId tr : dom.descendants(root, W::name("tr"))) {
    const NodeId trpr = comparer::lcs_table::row_properties(dom, tr);
    if (first_child_named(dom, trpr, "ins") || first_child_named(dom, trpr, "del")) continue;
    comparer::lcs_table::add_row_mark(dom, trpr, rev(wrapper_name));
  }
}

void mark_part(opc::PartFs& package, std::string_view part, const comparer::DuzAzizazuvSettings& settings,
               bool deleted) {
  const auto text = package.part_string(part);
  if (!text) return;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return;
  std::uint32_t counter = next_free_revision_id(dom, *root);
  mark_story(dom, *root, settings, deleted, deleted, counter);
  package.set_part(part, xmllinq::serialize::serialize_element(dom, *root));
}



}  // namespace

namespace {

constexpr std::string_view HEADER_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
constexpr std::string_view FOOTER_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";
constexpr std::string_view HEADER_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
constexpr std::string_view FOOTER_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";

std::optional<std::pair<std::string, std::string>> slot_of(const Dom& dom, NodeId el) {
  const bool header = is_w(dom, el, "headerReference");
  if (!header && !is_w(dom, el, "footerReference")) return std::nullopt;
  return std::pair{std::string(header ? "header" : "footer"),
                   std::string(dom.attribute(el, W::name("type")).value_or("default"))};
}

bool even_pages_shown(const opc::PartFs& package);

// Whether a section shows a first page of its own (w:titlePg on), as it
// stands or as its change record gives it: in either reading.
bool title_page_in_either_reading(const Dom& dom, NodeId sect) {
  const auto on = [&](NodeId s) {
    const auto flag = first_child_named(dom, s, "titlePg");
    return flag && !on_off_is_off(dom, *flag);
  };
  if (on(sect)) return true;
  for (const NodeId change : dom.elements(sect, W::name("sectPrChange")))
    for (const NodeId old : dom.elements(change, W::name("sectPr")))
      if (on(old)) return true;
  return false;
}

// Paragraph properties that show with no text: a border drawn, shading of
// a fill or a pattern, a list number, a frame. Borders of no line
// (nil, none), clear shading of the automatic fill and numbering 0 (as a
// writer stating every property writes them) draw nothing.
bool draws_without_text(const Dom& dom, std::optional<NodeId> ppr) {
  if (!ppr) return false;
  const auto val = [&](NodeId el, std::string_view attribute) {
    return dom.attribute(el, W::name(attribute)).value_or("");
  };
  if (const auto borders = first_child_named(dom, *ppr, "pBdr"))
    for (const NodeId side : dom.elements(*borders))
      if (const auto line = val(side, "val"); line != "nil" && line != "none") return true;
  if (const auto shd = first_child_named(dom, *ppr, "shd")) {
    const auto pattern = val(*shd, "val");
    const auto fill = val(*shd, "fill");
    if ((pattern != "clear" && pattern != "nil") || (!fill.empty() && fill != "auto")) return true;
  }
  if (const auto num = first_child_named(dom, *ppr, "numPr")) {
    const auto id = first_child_named(dom, *num, "numId");
    if (!id || val(*id, "val") != "0") return true;
  }
  return first_child_named(dom, *ppr, "framePr").has_value();
}

// Whether the paragraph style of that id (the default one for none), the
// styles it rests on or the document defaults of the package draw a
// paragraph with no text.
bool style_draws_without_text(const opc::PartFs& package, std::optional<std::string_view> style_id) {
  const auto name = related_part(package, main_part_name(package), "/styles");
  if (!name) return false;
  std::string owned;
  const auto text = part_text_view(package, *name, owned);
  if (!text) return false;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return false;
  if (const auto defaults = dom.element(*root, W::name("docDefaults")))
    if (const auto p = dom.element(*defaults, W::name("pPrDefault")))
      if (draws_without_text(dom, dom.element(*p, W::p_pr()))) return true;
  std::map<std::string, NodeId, std::less<>> by_id;
  std::optional<std::string> default_id;
  for (const NodeId st : dom.elements(*root, W::name("style"))) {
    if (dom.attribute(st, W::name("type")).value_or("") != "paragraph") continue;
    const std::string id(dom.attribute(st, W::name("styleId")).value_or(""));
    by_id.emplace(id, st);
    if (!default_id && dom.attribute(st, W::name("default")).value_or("0") != "0" &&
        dom.attribute(st, W::name("default")).value_or("") != "false")
      default_id = id;
  }
  std::string id = style_id ? std::string(*style_id) : default_id.value_or("");
  std::set<std::string> seen;
  // A chain ends where a style is missing or met again; no chain is longer
  // than the styles part.
  while (seen.insert(id).second) {
    const auto st = by_id.find(id);
    if (st == by_id.end()) break;
    if (draws_without_text(dom, dom.element(st->second, W::p_pr()))) return true;
    const auto based = dom.element(st->second, W::name("basedOn"));
    if (!based) break;
    id = std::string(dom.attribute(*based, W::val()).value_or(""));
  }
  return false;
}

// What a story of the package is stamped with for the comparison to read
// its tables as the body's: whether the styles define a default table
// style (the style a table naming none takes), and the table styles under
// which a table stating no look shows none (none without a styles part).
struct TableReadings {
  bool default_table_style = false;
  std::optional<std::string> unstated_looks;
};

TableReadings table_readings(const opc::PartFs& package) {
  TableReadings out;
  const auto name = related_part(package, main_part_name(package), "/styles");
  if (!name) return out;
  std::string owned;
  const auto text = part_text_view(package, *name, owned);
  if (!text) return out;
  out.unstated_looks = comparer::finalize::unstated_looks_text(unstated_looks_of(*text));
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return out;
  for (const NodeId st : dom.elements(*root, W::name("style"))) {
    const auto def = dom.attribute(st, W::name("default"));
    if (dom.attribute(st, W::name("type")) == std::optional<std::string_view>("table") && def &&
        (*def == "true" || *def == "1"))
      out.default_table_style = true;
  }
  return out;
}

// Whether a header or footer part of the package shows nothing: one
// paragraph holding no content (runs of properties alone, bookmarks,
// proofing marks) that neither its properties nor its style draw.
bool part_shows_nothing(const opc::PartFs& package, std::string_view part) {
  std::string owned;
  const auto text = part_text_view(package, part, owned);
  if (!text) return false;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return false;
  const auto blocks = dom.elements(*root);
  if (blocks.size() != 1 || !is_w(dom, blocks.front(), "p")) return false;
  for (const NodeId c : dom.elements(blocks.front())) {
    if (is_w(dom, c, "pPr") || is_w(dom, c, "bookmarkStart") || is_w(dom, c, "bookmarkEnd") ||
        is_w(dom, c, "proofErr"))
      continue;
    if (!is_w(dom, c, "r")) return false;
    for (const NodeId k : dom.elements(c))
      if (!is_w(dom, k, "rPr")) return false;
  }
  const auto ppr = first_child_named(dom, blocks.front(), "pPr");
  if (draws_without_text(dom, ppr)) return false;
  std::optional<std::string_view> style;
  if (ppr)
    if (const auto ps = first_child_named(dom, *ppr, "pStyle")) style = dom.attribute(*ps, W::val());
  return !style_draws_without_text(package, style);
}

std::optional<std::string_view> media_content_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> TABLE = {{
      {"bmp", "image/bmp"}, {"emf", "image/x-emf"}, {"gif", "image/gif"}, {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
      {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"wmf", "image/x-wmf"},
  }};
  for (const auto& [e, type] : TABLE) {
    if (e == ext) return type;
  }
  return std::nullopt;
}

// Writes the adopted part's relationships, copying the parts they lead to.
void copy_adopted_relationships(opc::PartFs& redline, const opc::PartFs& modified, std::string_view source,
                                std::string_view adopted) {
  const opc::PartRels* rels = modified.read_rels_for(source);
  if (!rels) return;
  std::string text =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const opc::Rel& rel : rels->rels) {
    std::string target = rel.target;
    if (!rel.external()) {
      const std::string q = opc::resolve_rel_target(source, rel.target);
      if (const auto bytes = modified.part_bytes(q)) {
        const std::string m = unique_part_name(redline, q, *bytes);
        if (!redline.part_bytes(m)) redline.set_part(m, std::string(*bytes));
        if (m != q) target = opc::relative_rel_target(adopted, m);
        if (const auto type = media_content_type(m)) {
          redline.add_default_type(m.substr(m.rfind('.') + 1), *type);
        }
      }
    }
    text += "<Relationship Id=\"" + escape_rel_attribute(rel.id) + "\" Type=\"" + escape_rel_attribute(rel.rel_type) +
            "\" Target=\"" + escape_rel_attribute(target) + "\"";
    if (rel.target_mode) text += " TargetMode=\"" + escape_rel_attribute(*rel.target_mode) + "\"";
    text += "/>";
  }
  text += "</Relationships>";
  const std::size_t slash = adopted.rfind('/');
  const std::string name = slash == std::string_view::npos
                               ? "_rels/" + std::string(adopted) + ".rels"
                               : std::string(adopted.substr(0, slash)) + "/_rels/" +
                                     std::string(adopted.substr(slash + 1)) + ".rels";
  redline.set_part(name, text);
}

}  // namespace

void adopt_revised_header_footer(Dom& dom, NodeId story, const opc::PartFs& modified, opc::PartFs& redline,
                                 std::string_view main_part, const comparer::DuzAzizazuvSettings& settings) {
  if (!may_reference_header_footer(modified)) return;
  adopt_revised_header_footer(dom, story, modified, parse_main_part(modified), redline, main_part, settings);
}

void adopt_revised_header_footer(Dom& dom, NodeId story, const opc::PartFs& modified,
                                 const MainPartTree& modified_main, opc::PartFs& redline, std::string_view main_part,
                                 const comparer::DuzAzizazuvSettings& settings) {
  const auto body = dom.element(story, W::body());
  if (!body) return;
  const auto final_sect = dom.element(*body, W::name("sectPr"));
  if (!final_sect) return;
  HeaderFooterSlots s1, s2;
  for (const NodeId c : dom.elements(*final_sect)) {
    if (auto slot = slot_of(dom, c)) s1.insert(*slot);
  }
  for (const NodeId sect : dom.descendants(*body, W::name("sectPr"))) {
    for (const NodeId c : dom.elements(sect)) {
      if (auto slot = slot_of(dom, c)) s2.insert(*slot);
    }
  }
  // Page kinds the last section shows in either reading. A part for a slot
  // no section of the redline fills shows nothing in either reading where
  // it is a first or even page part for a kind the section shows in
  // neither, a part of a type Word does not know, or where the part itself
  // shows nothing: it is carried as it stands, so that accepting gives the
  // modified document's part.
  const bool first_shown = title_page_in_either_reading(dom, *final_sect);
  const bool even_shown = even_pages_shown(redline);
  const std::string main_b = main_part_name(modified);
  const Dom& mod = modified_main.dom;
  const auto root = modified_main.root;
  if (!root) return;
  const auto mod_body = mod.element(*root, W::body());
  if (!mod_body) return;
  auto mod_sect = mod.element(*mod_body, W::name("sectPr"));
  if (!mod_sect) {
    const auto all = mod.descendants(*mod_body, W::name("sectPr"));
    if (all.empty()) return;
    mod_sect = all.back();
  }
  std::map<std::string, std::string> targets;
  if (const opc::PartRels* rels = modified.read_rels_for(main_b)) {
    for (const opc::Rel& rel : rels->rels) targets[rel.id] = rel.target;
  }
  const XName rid = XName::get("id", R_NS);
  for (const NodeId ref : mod.elements(*mod_sect)) {
    const auto slot = slot_of(mod, ref);
    if (!slot || s1.contains(*slot)) continue;
    const auto id = mod.attribute(ref, rid);
    if (!id) continue;
    const auto target = targets.find(std::string(*id));
    if (target == targets.end()) continue;
    const std::string part = opc::resolve_rel_target(main_b, target->second);
    const auto bytes = modified.part_bytes(part);
    if (!bytes) continue;
    // Present means a part of exactly that name, not one ending alike.
    if (s2.contains(*slot) && redline.part_bytes(part)) continue;
    const bool header = slot->first == "header";
    const bool known = slot->second == "default" || slot->second == "first" || slot->second == "even";
    const bool unseen = !s2.contains(*slot) && ((slot->second == "first" && !first_shown) ||
                                                (slot->second == "even" && !even_shown) || !known ||
                                                part_shows_nothing(modified, part));
    const std::string adopted = unique_part_name(redline, part, *bytes);
    if (!redline.part_bytes(adopted)) {
      redline.set_part(adopted, std::string(*bytes));
      if (!unseen) mark_adopted_hf_content_as_inserted(redline, adopted, settings);
    }
    redline.add_content_type_override("/" + adopted, header ? HEADER_CT : FOOTER_CT);
    copy_adopted_relationships(redline, modified, part, adopted);
    const std::string new_id =
        redline.part_rels_mut(main_part).add(header ? HEADER_REL : FOOTER_REL, opc::relative_rel_target(main_part, adopted));
    const NodeId el = dom.new_element(W::name(header ? "headerReference" : "footerReference"));
    dom.set_attribute_value(el, W::name("type"), slot->second);
    dom.set_attribute_value(el, rid, new_id);
    dom.add_first(*final_sect, el);
  }
}

HeaderFooterSlots final_header_footer_slots(const opc::PartFs& modified) {
  if (!may_reference_header_footer(modified)) return {};
  return final_header_footer_slots(parse_main_part(modified));
}

HeaderFooterSlots final_header_footer_slots(const MainPartTree& modified_main) {
  HeaderFooterSlots slots;
  const Dom& dom = modified_main.dom;
  const auto root = modified_main.root;
  if (!root) return slots;
  const auto body = dom.element(*root, W::body());
  if (!body) return slots;
  const auto sect = dom.element(*body, W::name("sectPr"));
  if (!sect) return slots;
  for (const NodeId ref : dom.elements(*sect)) {
    const bool header = is_w(dom, ref, "headerReference");
    if (!header && !is_w(dom, ref, "footerReference")) continue;
    slots.emplace(header ? "header" : "footer", std::string(dom.attribute(ref, W::name("type")).value_or("default")));
  }
  return slots;
}

void strip_final_sectpr_inherited_header_footer(Dom& dom, NodeId story, const HeaderFooterSlots& slots) {
  const auto body = dom.element(story, W::body());
  if (!body) return;
  const auto final_sect = dom.element(*body, W::name("sectPr"));
  if (!final_sect) return;
  // Without a reference of its own the final section loses nothing: the
  // other sections are not read.
  const auto own = dom.elements(*final_sect);
  if (std::none_of(own.begin(), own.end(), [&](NodeId c) { return slot_of(dom, c).has_value(); })) return;
  HeaderFooterSlots inherited;
  for (const NodeId sect : dom.descendants(*body, W::name("sectPr"))) {
    if (sect == *final_sect) continue;
    for (const NodeId c : dom.elements(sect)) {
      if (auto slot = slot_of(dom, c)) inherited.insert(*slot);
    }
  }
  if (inherited.empty()) return;
  std::vector<NodeId> collected;
  for (const NodeId c : dom.elements(*final_sect)) {
    const auto slot = slot_of(dom, c);
    if (slot && inherited.contains(*slot) && !slots.contains(*slot)) collected.push_back(c);
  }
  for (const NodeId c : collected) dom.remove(c);
}

std::vector<std::tuple<std::string, std::string, std::string>> header_footer_refs(const opc::PartFs& package) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& ref : header_footer_refs_by_section(package).second) out.emplace_back(ref.kind, ref.type, ref.part);
  return out;
}

bool may_reference_header_footer(const opc::PartFs& package) {
  const std::string main = main_part_name(package);
  // A text still to be made says whether it names either.
  const auto header = package.known_of(main, "headerReference");
  const auto footer = package.known_of(main, "footerReference");
  if (header && footer && !*header && !*footer) return false;
  const auto bytes = package.part_bytes(main);
  return bytes && (may_hold_element(*bytes, "headerReference") || may_hold_element(*bytes, "footerReference"));
}

void mark_a_only_hf_content_as_deleted(opc::PartFs& redline, const opc::PartFs& original, const opc::PartFs& modified,
                                       const comparer::DuzAzizazuvSettings& settings) {
  if (!may_reference_header_footer(original)) return;
  mark_a_only_hf_content_as_deleted(redline, header_footer_refs_by_section(original).second,
                                    header_footer_refs_by_section(modified).second, settings);
}

void mark_a_only_hf_content_as_deleted(opc::PartFs& redline, const std::vector<HeaderFooterRef>& original_refs,
                                       const std::vector<HeaderFooterRef>& modified_refs,
                                       const comparer::DuzAzizazuvSettings& settings) {
  std::set<std::string> handled;
  for (const HeaderFooterRef& ref : original_refs) {
    bool modified_has_kind = false;
    for (const HeaderFooterRef& entry : modified_refs) modified_has_kind = modified_has_kind || entry.kind == ref.kind;
    if (modified_has_kind || !handled.insert(ref.part).second) continue;
    // A part that shows nothing is as no part at all.
    if (part_shows_nothing(redline, ref.part)) continue;
    mark_hf_part_content_as_deleted(redline, ref.part, settings);
  }
}

void mark_hf_part_content_as_deleted(opc::PartFs& package, std::string_view part,
                                     const comparer::DuzAzizazuvSettings& settings) {
  mark_part(package, part, settings, true);
}

void mark_adopted_hf_content_as_inserted(opc::PartFs& package, std::string_view part,
                                         const comparer::DuzAzizazuvSettings& settings) {
  mark_part(package, part, settings, false);
}

NodeId hf_revision_element(Dom& dom, const XName& name, std::string_view author, std::string_view date,
                           std::uint32_t& counter) {
  const NodeId el = dom.new_element(name);
  dom.set_attribute_value(el, W::author(), author);
  dom.set_attribute_value(el, W::date(), date);
  dom.set_attribute_value(el, W::id(), std::to_string(counter));
  if (counter < 0xFFFF'FFFFU) ++counter;
  return el;
}

namespace {

// The settings children that stand before w:evenAndOddHeaders.
constexpr std::array<std::string_view, 46> SETTINGS_BEFORE_EVEN_AND_ODD = {
    "writeProtection", "view", "zoom", "removePersonalInformation", "removeDateAndTime",
    "doNotDisplayPageBoundaries", "displayBackgroundShape", "printPostScriptOverText",
    "printFractionalCharacterWidth", "printFormsData", "embedTrueTypeFonts", "embedSystemFonts",
    "saveSubsetFonts", "saveFormsData", "mirrorMargins", "alignBordersAndEdges", "bordersDoNotSurroundHeader",
    "bordersDoNotSurroundFooter", "gutterAtTop", "hideSpellingErrors", "hideGrammaticalErrors",
    "activeWritingStyle", "proofState", "formsDesign", "attachedTemplate", "linkStyles",
    "stylePaneFormatFilter", "stylePaneSortMethod", "documentType", "mailMerge", "revisionView",
    "trackRevisions", "doNotTrackMoves", "doNotTrackFormatting", "documentProtection", "autoFormatOverride",
    "styleLockTheme", "styleLockQFSet", "defaultTabStop", "autoHyphenation", "consecutiveHyphenLimit",
    "hyphenationZone", "doNotHyphenateCaps", "showEnvelope", "summaryLength", "clickAndTypeStyle"};

struct SettingsTree {
  std::string part;
  Dom dom;
  std::optional<NodeId> root;
  std::optional<NodeId> even_and_odd;  // the element, when it is on
};

SettingsTree read_settings(const opc::PartFs& package) {
  SettingsTree tree;
  tree.part = related_part(package, main_part_name(package), "/settings").value_or("");
  std::string owned;
  const auto text = tree.part.empty() ? std::nullopt : part_text_view(package, tree.part, owned);
  if (!text) return tree;
  tree.root = tree.dom.root(xmllinq::parse::parse_xdocument(tree.dom, *text));
  if (!tree.root) return tree;
  if (const auto el = first_child_named(tree.dom, *tree.root, "evenAndOddHeaders")) {
    const auto val = tree.dom.attribute(*el, W::val());
    if (!val || (*val != "0" && *val != "false" && *val != "off")) tree.even_and_odd = *el;
  }
  return tree;
}

bool even_pages_shown(const opc::PartFs& package) { return read_settings(package).even_and_odd.has_value(); }

// Turns the setting on in the settings part and gives every section of the
// main part even-page references naming its own default parts.
void show_default_parts_on_even_pages(opc::PartFs& package, SettingsTree& settings) {
  MainPartTree main = parse_main_part(package);
  if (!main.root || !settings.root) return;
  Dom& dom = main.dom;
  for (const NodeId s : section_props(dom, *main.root)) {
    const auto refs = revision_processor::sections::references(dom, s);
    std::vector<NodeId> made;
    for (const NodeId el : refs) {
      if (dom.attribute(el, W::name("type")).value_or("default") == "even") {
        dom.remove(el);
      } else if (dom.attribute(el, W::name("type")).value_or("default") == "default") {
        const NodeId copy = dom.clone_subtree(el);
        dom.set_attribute_value(copy, W::name("type"), "even");
        made.push_back(copy);
      }
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) dom.add_first(s, *it);
  }
  package.set_part(main_part_name(package), xmllinq::serialize::serialize_element(dom, *main.root));

  Dom& sdom = settings.dom;
  if (const auto old = first_child_named(sdom, *settings.root, "evenAndOddHeaders")) sdom.remove(*old);
  const NodeId flag = sdom.new_element(W::name("evenAndOddHeaders"));
  std::optional<NodeId> before;
  for (const NodeId child : sdom.elements(*settings.root)) {
    const auto name = sdom.name(child);
    if (!name) continue;
    const auto local = name->local();
    if (name->ns() != W::val().ns() ||
        std::find(SETTINGS_BEFORE_EVEN_AND_ODD.begin(), SETTINGS_BEFORE_EVEN_AND_ODD.end(), local) ==
            SETTINGS_BEFORE_EVEN_AND_ODD.end()) {
      before = child;
      break;
    }
  }
  if (before) {
    sdom.add_before_self(*before, flag);
  } else {
    sdom.add(*settings.root, flag);
  }
  package.set_part(settings.part, xmllinq::serialize::serialize_element(sdom, *settings.root));
}

}  // namespace

void align_even_page_headers(opc::PartFs& original, opc::PartFs& modified) {
  SettingsTree a = read_settings(original);
  SettingsTree b = read_settings(modified);
  if (!a.root || !b.root || a.even_and_odd.has_value() == b.even_and_odd.has_value()) return;
  if (a.even_and_odd) {
    show_default_parts_on_even_pages(modified, b);
  } else {
    show_default_parts_on_even_pages(original, a);
  }
}

MainPartTree parse_main_part(const opc::PartFs& package) {
  MainPartTree tree;
  std::string owned;
  if (const auto text = part_text_view(package, main_part_name(package), owned)) {
    tree.root = tree.dom.root(xmllinq::parse::parse_xdocument(tree.dom, *text));
  }
  return tree;
}

std::pair<std::uint32_t, std::vector<HeaderFooterRef>> header_footer_refs_by_section(const opc::PartFs& package) {
  return header_footer_refs_by_section(package, parse_main_part(package));
}

std::pair<std::uint32_t, std::vector<HeaderFooterRef>> header_footer_refs_by_section(const opc::PartFs& package,
                                                                                     const MainPartTree& main_tree) {
  const std::string main = main_part_name(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (!rels) return {0, {}};
  std::map<std::string, std::string> targets;
  for (const opc::Rel& rel : rels->rels) targets[rel.id] = rel.target;
  const Dom& dom = main_tree.dom;
  const auto root = main_tree.root;
  if (!root) return {0, {}};
  const auto sections = section_props(dom, *root);
  std::vector<HeaderFooterRef> refs;
  const XName rid = XName::get("id", R_NS);
  for (const auto& [local, kind] : {std::pair{"headerReference", "header"}, std::pair{"footerReference", "footer"}}) {
    for (const NodeId el : dom.descendants(*root, W::name(local))) {
      HeaderFooterRef ref;
      ref.kind = kind;
      ref.type = std::string(dom.attribute(el, W::name("type")).value_or("default"));
      const auto parent = dom.parent(el);
      for (std::size_t i = 0; parent && i < sections.size(); ++i) {
        if (sections[i] == *parent) ref.section = static_cast<std::uint32_t>(i);
      }
      const auto id = dom.attribute(el, rid);
      if (!id) continue;
      const auto target = targets.find(std::string(*id));
      if (target == targets.end()) continue;
      ref.part = opc::resolve_rel_target(main, target->second);
      if (!package.part_bytes(ref.part) && target->second.size() >= 5 && target->second.starts_with("word/") &&
          package.part_bytes(target->second)) {
        ref.part = target->second;
      }
      refs.push_back(std::move(ref));
    }
  }
  return {static_cast<std::uint32_t>(sections.size()), std::move(refs)};
}

std::vector<NodeId> section_props(const Dom& dom, NodeId root) {
  std::vector<NodeId> out;
  for (const NodeId s : dom.descendants(root, W::name("sectPr"))) {
    const auto parent = dom.parent(s);
    if (parent && (dom.name_is(*parent, W::p_pr()) || dom.name_is(*parent, W::body()))) out.push_back(s);
  }
  return out;
}

std::optional<SectionMap> section_pairing(std::string_view redline_main, std::uint32_t original_sections,
                                          std::uint32_t modified_sections) {
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, redline_main));
  if (!root) return std::nullopt;
  return section_pairing(dom, *root, original_sections, modified_sections);
}

std::optional<SectionMap> section_pairing(const Dom& dom, NodeId redline_root, std::uint32_t original_sections,
                                          std::uint32_t modified_sections) {
  const auto root = std::optional<NodeId>(redline_root);
  SectionMap map;
  std::uint32_t k = 0;
  for (const NodeId s : section_props(dom, *root)) {
    const bool deleted = section_break_marked(dom, s, W::del());
    const bool inserted = section_break_marked(dom, s, W::ins());
    if (!inserted) map.push_back(deleted ? std::nullopt : std::optional<std::uint32_t>(k));
    if (!deleted) ++k;
  }
  if (map.size() != original_sections || k != modified_sections) return std::nullopt;
  return map;
}

bool section_break_marked(const Dom& dom, NodeId sect_pr, const XName& name) {
  const auto ppr = dom.parent(sect_pr);
  if (!ppr || !dom.name_is(*ppr, W::p_pr())) return false;
  const auto rpr = dom.element(*ppr, W::r_pr());
  return rpr && dom.element(*rpr, name).has_value();
}

std::optional<std::uint32_t> surviving_section(const SectionMap& map, const OriginalKeys& keys,
                                               const HeaderFooterRef& ref) {
  for (std::size_t i = ref.section; i < map.size(); ++i) {
    if (i > ref.section && keys.contains({static_cast<std::uint32_t>(i), ref.kind, ref.type})) return std::nullopt;
    if (map[i]) return map[i];
  }
  return std::nullopt;
}

std::optional<std::string> pair_header_footer(const opc::PartFs& original, const opc::PartFs& modified,
                                              const std::vector<HeaderFooterRef>& modified_refs,
                                              const HeaderFooterRef& original_ref, std::uint32_t occurrence,
                                              const MappedSection& mapped) {
  std::vector<const HeaderFooterRef*> candidates;
  for (const auto& ref : modified_refs) {
    if (ref.kind == original_ref.kind && ref.type == original_ref.type) candidates.push_back(&ref);
  }
  const HeaderFooterRef* chosen = nullptr;
  if (mapped.known) {
    if (!mapped.index) return std::nullopt;
    for (const auto* c : candidates) {
      if (c->section <= *mapped.index) chosen = c;
    }
  } else if (!candidates.empty()) {
    chosen = occurrence < candidates.size() ? candidates[occurrence] : candidates.back();
  }
  if (!chosen) return std::nullopt;
  // Only the chosen counterpart decides whether the part is unchanged.
  if (original.part_bytes(original_ref.part) == modified.part_bytes(chosen->part)) return std::nullopt;
  return chosen->part;
}

std::string story_text(const Dom& dom, NodeId node) {
  std::string out;
  for (const NodeId t : dom.descendants(node, W::t())) out += dom.value_str(t).view();
  return out;
}

std::expected<void, opc::PackageError> compare_header_footer_pairs(const opc::PartFs& original,
                                                                   const opc::PartFs& modified,
                                                                   opc::PartFs& redline, std::string_view main_part,
                                                                   const comparer::DuzAzizazuvSettings& settings) {
  // Without references in the original there is no pair to compare.
  if (!may_reference_header_footer(original)) return {};
  MainTree main(redline, std::string(main_part));
  auto done = compare_header_footer_pairs(original, modified, main, settings, header_footer_refs_by_section(original),
                                          header_footer_refs_by_section(modified));
  main.write();
  return done;
}

namespace {

// The modified document's part copied into the redline as a wholly inserted
// story, with its relationships, and related from the main part: its id.
// Fresh: never the redline's part of those bytes, which may stand unmarked.
std::optional<std::string> adopt_modified_part(opc::PartFs& redline, const opc::PartFs& modified, std::string_view part,
                                               bool header, std::string_view main_part,
                                               const comparer::DuzAzizazuvSettings& settings, bool fresh = false) {
  const auto bytes = modified.part_bytes(part);
  if (!bytes) return std::nullopt;
  std::string adopted = unique_part_name(redline, std::string(part), *bytes);
  if (fresh && redline.part_bytes(adopted)) {
    const std::size_t slash = adopted.rfind('/');
    const std::string folder = slash == std::string::npos ? "word" : adopted.substr(0, slash);
    const std::string file(part.substr(part.rfind('/') == std::string_view::npos ? 0 : part.rfind('/') + 1));
    for (std::uint64_t n = 1; redline.part_bytes(adopted); ++n)
      adopted = folder + "/redlineB_" + std::to_string(n) + "_" + file;
  }
  if (!redline.part_bytes(adopted)) {
    redline.set_part(adopted, std::string(*bytes));
    mark_adopted_hf_content_as_inserted(redline, adopted, settings);
  }
  redline.add_content_type_override("/" + adopted, header ? HEADER_CT : FOOTER_CT);
  copy_adopted_relationships(redline, modified, part, adopted);
  return redline.part_rels_mut(main_part).add(header ? HEADER_REL : FOOTER_REL,
                                              opc::relative_rel_target(main_part, adopted));
}

// A copy of the redline's part (bytes, content type, own relationships)
// under a free name, related from the main part: its relationship id.
std::string copy_header_footer_part(opc::PartFs& redline, std::string_view main_part, std::string_view part,
                                    std::string_view rel_type) {
  std::string folder = "word";
  std::string file(part);
  if (const std::size_t slash = part.rfind('/'); slash != std::string_view::npos) {
    folder = std::string(part.substr(0, slash));
    file = std::string(part.substr(slash + 1));
  }
  std::string stored = folder + "/section1_" + file;
  for (std::uint64_t n = 2; redline.part_bytes(stored); ++n) stored = folder + "/section" + std::to_string(n) + "_" + file;
  if (const auto content_type = redline.content_type_for(part)) redline.add_content_type_override("/" + stored, *content_type);
  if (const opc::PartRels* own = redline.read_rels_for(part)) {
    const opc::PartRels rels = *own;
    redline.part_rels_mut(stored) = rels;
  }
  redline.set_part(stored, std::string(redline.part_bytes(part).value_or("")));
  return redline.part_rels_mut(main_part).add(rel_type, opc::relative_rel_target(main_part, stored));
}

// The modified part a modified section shows for a slot: its own reference,
// else the nearest earlier section's (nothing when none has one).
std::optional<std::string> effective_part(const std::vector<HeaderFooterRef>& refs, std::uint32_t section,
                                          std::string_view kind, std::string_view type) {
  const HeaderFooterRef* best = nullptr;
  for (const auto& ref : refs) {
    if (ref.kind != kind || ref.type != type || ref.section > section) continue;
    if (!best || ref.section >= best->section) best = &ref;
  }
  if (!best) return std::nullopt;
  return best->part;
}

// One original part a redline section shows, with the modified part its
// modified section shows for that slot.
struct SectionPair {
  std::string original_part;  // the original's part the redline section references
  std::string redline_part;   // the part the comparison writes
  std::optional<std::string> counterpart;
  // Whether a page of the sections that show it shows its slot's kind in
  // either reading (a first page with w:titlePg, an even page with
  // w:evenAndOddHeaders).
  bool shown = true;
};

// Whether a slot of the type shows on some page of the section (none: not
// known) in either reading: a first page only with w:titlePg, an even page
// only with w:evenAndOddHeaders; a type Word does not know on none.
bool slot_shown(const Dom& dom, std::optional<NodeId> sect, std::string_view type, bool even_shown) {
  if (type == "first") return sect && title_page_in_either_reading(dom, *sect);
  if (type == "even") return even_shown;
  return type == "default";
}

// The redline's sections that survive in both documents may reference one
// original header or footer part while their modified sections show
// different parts (a section that inherited the part in the original has
// its own in the modified document, or the final section took the
// original's references). One part cannot be compared against two
// counterparts: every further counterpart gets its own copy of the
// original's part, referenced by the sections that show it. Returns, per
// original part a surviving section shows, the pairs to compare, the first
// keeping the part itself; even_shown tells whether even pages show parts
// of their own.
std::map<std::string, std::vector<SectionPair>> share_out_original_parts(
    const opc::PartFs& modified, MainTree& main, const std::vector<HeaderFooterRef>& refs_a,
    const std::vector<HeaderFooterRef>& refs_b, bool even_shown, const comparer::DuzAzizazuvSettings& settings) {
  opc::PartFs& redline = main.package();
  const std::string_view main_part = main.part();
  std::map<std::string, std::vector<SectionPair>> out;
  const opc::PartRels* rels = redline.read_rels_for(main_part);
  if (!redline.part_bytes(main_part) || !rels) return out;
  std::set<std::string> original_parts;
  for (const auto& ref : refs_a) original_parts.insert(ref.part);
  // Copies: the walk below adds relationships to the main part.
  std::map<std::string, opc::Rel> by_id;
  for (const opc::Rel& rel : rels->rels)
    if (!rel.external()) by_id.emplace(rel.id, rel);
  const auto root = main.root();
  if (!root) return out;
  Dom& dom = main.dom();
  const XName rid = XName::get("id", R_NS);
  struct Use {
    NodeId element;
    std::string part, kind, rel_type;
    std::optional<std::string> counterpart;
    bool shown;
  };
  std::vector<Use> uses;
  std::map<std::string, std::string> id_of_part;
  for (const auto& [id, rel] : by_id) id_of_part.try_emplace(opc::resolve_rel_target(main_part, rel.target), id);
  bool changed = false;
  std::uint32_t i = 0;
  std::uint32_t k = 0;
  bool before_inserted = false;
  bool before_deleted = false;
  std::optional<NodeId> before;
  // The slots the modified document fills in its section k or an earlier one.
  auto modified_slots = [&](std::uint32_t section) {
    std::set<std::pair<std::string, std::string>> slots;
    for (const auto& ref : refs_b)
      if (ref.section <= section) slots.insert({ref.kind, ref.type});
    return slots;
  };
  for (const NodeId s : section_props(dom, *root)) {
    const bool deleted = section_break_marked(dom, s, W::del());
    const bool inserted = section_break_marked(dom, s, W::ins());
    // The original's parts this section shows, its own or inherited.
    std::map<std::pair<std::string, std::string>, const HeaderFooterRef*> shown;
    if (!inserted)
      for (const auto& ref : refs_a)
        if (ref.section <= i) {
          auto& best = shown[{ref.kind, ref.type}];
          if (!best || ref.section >= best->section) best = &ref;
        }
    auto original_id = [&](const std::pair<std::string, std::string>& slot) -> std::optional<std::string> {
      const auto ref = shown.find(slot);
      if (ref == shown.end()) return std::nullopt;
      const auto id = id_of_part.find(ref->second->part);
      if (id == id_of_part.end()) return std::nullopt;
      return id->second;
    };
    const auto own = revision_processor::sections::references(dom, s);
    // Resolving the changes carries the references of a section break that
    // goes to the next section without references of its own. A section
    // that stays where the break before it goes names the parts it shows in
    // that reading: the original's (the copies below give a surviving
    // section their modified counterparts), or for an inserted section the
    // modified document's, adopted as inserted stories.
    const bool carried_on_reject = before_inserted && !inserted;
    const bool carried_on_accept = before_deleted && !deleted;
    if (own.empty() && (carried_on_reject || carried_on_accept)) {
      std::vector<NodeId> made;
      auto reference = [&](const std::string& kind, const std::string& type, const std::string& id) {
        const NodeId el = dom.new_element(W::name(kind == "header" ? "headerReference" : "footerReference"));
        dom.set_attribute_value(el, W::name("type"), type);
        dom.set_attribute_value(el, rid, id);
        made.push_back(el);
      };
      if (inserted) {
        for (const auto& [kind, type] : modified_slots(k))
          if (const auto part = effective_part(refs_b, k, kind, type))
            if (auto id = adopt_modified_part(redline, modified, *part, kind == "header", main_part, settings))
              reference(kind, type, *id);
      } else {
        for (const auto& [slot, ref] : shown)
          if (const auto id = original_id(slot)) reference(slot.first, slot.second, *id);
        // Where the original shows no part at all, rejecting would carry the
        // inserted break's references here and show the modified's parts:
        // the section names the parts the modified document shows for it,
        // adopted as inserted stories, so that rejecting leaves them empty.
        if (made.empty() && carried_on_reject && before && !revision_processor::sections::references(dom, *before).empty())
          for (const auto& [kind, type] : modified_slots(k))
            if (const auto part = effective_part(refs_b, k, kind, type))
              if (auto id = adopt_modified_part(redline, modified, *part, kind == "header", main_part, settings, true))
                reference(kind, type, *id);
      }
      for (auto it = made.rbegin(); it != made.rend(); ++it) dom.add_first(s, *it);
      changed = changed || !made.empty();
    }
    if (!deleted && !inserted) {
      for (const NodeId el : own) {
        // A reference to the modified document's part, in a slot where the
        // original's section shows a part of its own or inherited, names
        // the original's part instead: rejecting gives that part back, and
        // its copy below is compared with the modified one.
        const bool header = dom.name_is(el, W::name("headerReference"));
        const auto rel = by_id.find(std::string(dom.attribute(el, rid).value_or("")));
        if (rel == by_id.end() || original_parts.contains(opc::resolve_rel_target(main_part, rel->second.target)))
          continue;
        const auto slot = std::pair{std::string(header ? "header" : "footer"),
                                    std::string(dom.attribute(el, W::name("type")).value_or("default"))};
        if (const auto id = original_id(slot)) {
          dom.set_attribute_value(el, rid, *id);
          changed = true;
        }
      }
    }
    before_inserted = inserted;
    before_deleted = deleted;
    before = s;
    if (!deleted && !inserted) {
      for (const NodeId el : dom.elements(s)) {
        const bool header = dom.name_is(el, W::name("headerReference"));
        if (!header && !dom.name_is(el, W::name("footerReference"))) continue;
        const auto id = dom.attribute(el, rid);
        if (!id) continue;
        const auto rel = by_id.find(std::string(*id));
        if (rel == by_id.end()) continue;
        std::string part = opc::resolve_rel_target(main_part, rel->second.target);
        if (!original_parts.contains(part)) continue;
        const std::string kind = header ? "header" : "footer";
        const std::string type(dom.attribute(el, W::name("type")).value_or("default"));
        uses.push_back(Use{el, std::move(part), kind, rel->second.rel_type, effective_part(refs_b, k, kind, type),
                           slot_shown(dom, s, type, even_shown)});
      }
    }
    if (!inserted) ++i;
    if (!deleted) ++k;
  }
  // Counterparts told apart by their bytes; the first seen keeps the part.
  auto key = [&](const std::optional<std::string>& part) -> std::optional<std::string_view> {
    if (!part) return std::nullopt;
    return modified.part_bytes(*part);
  };
  std::map<std::string, std::vector<const Use*>> by_part;
  for (const Use& use : uses) by_part[use.part].push_back(&use);
  for (const auto& [part, list] : by_part) {
    std::vector<std::pair<std::optional<std::string_view>, std::string>> seen;  // counterpart bytes -> id
    std::vector<SectionPair> pairs;
    for (const Use* use : list) {
      const auto bytes = key(use->counterpart);
      auto found = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == bytes; });
      if (found == seen.end()) {
        std::string id;
        std::string written = part;
        if (!seen.empty()) {
          id = copy_header_footer_part(redline, main_part, part, use->rel_type);
          written = opc::resolve_rel_target(main_part, redline.read_rels_for(main_part)->rels.back().target);
        }
        seen.emplace_back(bytes, id);
        pairs.push_back(SectionPair{part, written, use->counterpart, false});
        found = seen.end() - 1;
      }
      pairs[static_cast<std::size_t>(found - seen.begin())].shown |= use->shown;
      if (!found->second.empty()) {
        dom.set_attribute_value(use->element, rid, found->second);
        changed = true;
      }
    }
    out.emplace(part, std::move(pairs));
  }
  if (changed) main.edited();
  return out;
}

}  // namespace

std::expected<void, opc::PackageError> compare_header_footer_pairs(
    const opc::PartFs& original, const opc::PartFs& modified, MainTree& main,
    const comparer::DuzAzizazuvSettings& settings, const std::pair<std::uint32_t, std::vector<HeaderFooterRef>>& by_a,
    const std::pair<std::uint32_t, std::vector<HeaderFooterRef>>& by_b, std::map<std::string, std::string>* copies) {
  opc::PartFs& redline = main.package();
  const auto& [count_a, refs_a] = by_a;
  const auto& [count_b, refs_b] = by_b;
  std::optional<SectionMap> map;
  if (refs_a.empty()) {
    // Nothing of the original's to compare; a section after an inserted
    // break may still need parts of its own (share_out_original_parts).
    if (refs_b.empty()) return {};
    if (const auto root = main.root()) map = section_pairing(main.dom(), *root, count_a, count_b);
    if (map) share_out_original_parts(modified, main, refs_a, refs_b, even_pages_shown(redline), settings);
    return {};
  }
  if (const auto root = main.root()) map = section_pairing(main.dom(), *root, count_a, count_b);
  // Whether even pages show parts of their own, in both documents alike.
  const bool even_shown = even_pages_shown(redline);
  std::map<std::string, std::vector<SectionPair>> shared;
  if (map) shared = share_out_original_parts(modified, main, refs_a, refs_b, even_shown, settings);
  if (copies)
    for (const auto& [part, pairs] : shared)
      for (const SectionPair& pair : pairs)
        if (pair.redline_part != part) copies->emplace(pair.redline_part, part);

  // The original's text width, read once where a part holds positional
  // tabs or a table sized in percent; the modified's, for the latter.
  std::optional<std::optional<long long>> original_text_width, modified_text_width;
  // Each package's table readings, read once.
  std::optional<std::pair<TableReadings, TableReadings>> readings;
  // Compares the original's part with its counterpart and writes the result
  // over redline_part.
  auto compare_pair = [&](std::string_view original_part, std::string_view redline_part, std::string_view kind,
                          const std::string& counterpart) -> std::expected<void, opc::PackageError> {
    const bool same_bytes = original.part_bytes(original_part) == modified.part_bytes(counterpart);
    // A part of the same bytes is the same part unless a link in it leads
    // elsewhere by the modified part's relationships.
    if (same_bytes && !links_lead_elsewhere(original, original_part, modified, counterpart)) return {};
    const auto text_a = original.part_string(original_part);
    auto text_b = modified.part_string(counterpart);
    if (!text_a || !text_b) return {};
    bool carried_b = false;
    if (!part_rels_agree(original, original_part, modified, counterpart, *text_b)) {
      auto carried = carry_revised_part_relationships(redline, redline_part, modified, counterpart, *text_b);
      if (!carried) return {};
      text_b = std::move(*carried);
      carried_b = true;
    }
    Dom dom;
    const auto root_a = dom.root(xmllinq::parse::parse_xdocument(dom, *text_a));
    const auto root_b = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
    if (!root_a || !root_b) return {};
    const std::string old_text = story_text(dom, *root_a);
    const std::string new_text = story_text(dom, *root_b);
    const auto b_children = dom.elements(*root_b);
    const bool ends_with_table = !b_children.empty() && dom.name_is(b_children.back(), W::tbl());
    // Copies kept for a whole replacement (the comparison rewrites the roots).
    const NodeId copy_a = dom.clone_subtree(*root_a);
    const NodeId copy_b = dom.clone_subtree(*root_b);
    // A field the modified part writes in another form or spelling is read
    // in the modified part's, as in the body; links by each part's own
    // relationships (the modified part's as carried into the redline).
    align_field_forms(dom, *root_a, *root_b, link_targets(original.read_rels_for(original_part)),
                      link_targets(carried_b ? redline.read_rels_for(redline_part)
                                                  : modified.read_rels_for(counterpart)));
    if (text_a->find("ptab") != std::string::npos) {
      if (!original_text_width) original_text_width = shared_text_width(original);
      if (*original_text_width) align_tab_forms(dom, *root_a, *root_b, original, **original_text_width);
    }
    // Links read by where they lead, as the body's do.
    stamp_link_targets(dom, *root_a, original, original_part);
    if (carried_b)
      stamp_link_targets(dom, *root_b, redline, redline_part);
    else
      stamp_link_targets(dom, *root_b, modified, counterpart);
    stamp_property_readings(dom, std::span(&*root_a, 1), original);
    stamp_property_readings(dom, std::span(&*root_b, 1), modified);
    // Tables read as the body's: a bordered table is given cell margins of
    // its own only where its document has no default table style (where it
    // has one, the table takes that style's margins in both readings), and
    // a table stating no look under a style that formats rows or columns of
    // its own is given none.
    if (settings.merge_replaced_paragraphs) {
      if (!readings) readings.emplace(table_readings(original), table_readings(modified));
      for (const auto& [root, reading] : {std::pair{*root_a, &readings->first}, std::pair{*root_b, &readings->second}}) {
        if (reading->default_table_style) dom.set_attribute_value(root, namespaces::PT::has_default_table_style(), "1");
        if (reading->unstated_looks)
          dom.set_attribute_value(root, comparer::finalize::unstated_looks_name(), *reading->unstated_looks);
      }
    }
    const ShownScripts scripts = shown_scripts(original, modified);
    // A table sized as a share of the text width is as wide as a share of
    // the width every section of its document shares.
    const auto sized_in_percent = [](const std::string& text) {
      return text.find("<w:tbl") != std::string::npos && text.find("pct") != std::string::npos;
    };
    if (sized_in_percent(*text_a) || sized_in_percent(*text_b)) {
      if (!original_text_width) original_text_width = shared_text_width(original);
      if (!modified_text_width) modified_text_width = shared_text_width(modified);
    }
    stamp_looks(dom, std::span(&*root_a, 1), original, scripts, original_text_width.value_or(std::nullopt));
    stamp_looks(dom, std::span(&*root_b, 1), modified, scripts, modified_text_width.value_or(std::nullopt));
    auto compared = comparer::compare_bodies_faithful(dom, *root_a, *root_b, *root_a, *root_b, settings);
    if (!compared) return std::unexpected(opc::PackageError{opc::PackageError::Kind::Io, compared.error().message});
    const auto body = dom.element(*compared, W::body());
    if (!body) return {};
    const NodeId story = dom.new_element(kind == "header" ? W::hdr() : W::ftr());
    for (const auto& [name, value] : dom.attributes(*root_a)) {
      if (name.ns() == XMLNS_NS || name.local() == "Ignorable" || (name.ns().empty() && name.local() == "xmlns")) {
        dom.set_attribute_value(story, name, value);
      }
    }
    for (const NodeId child : dom.elements(*body)) {
      if (dom.name_is(child, W::name("sectPr"))) continue;
      dom.remove(child);
      dom.add(story, child);
    }
    if (ends_with_table) delete_story_closing_mark(dom, story, settings);
    if (holds_revision(dom, story) || story_text(dom, story) == old_text) {
      redline.set_part(redline_part, xmllinq::serialize::serialize_element(dom, story));
      return {};
    }
    if (old_text == new_text) return {};
    // The text differs but no revision came out: the part is replaced as a
    // whole, the original's content deleted and the modified's inserted.
    const NodeId whole = replace_story_wholly(dom, copy_a, copy_b, settings);
    redline.set_part(redline_part, xmllinq::serialize::serialize_element(dom, whole));
    return {};
  };

  // A part of the original whose section the modified document shows with
  // no part of that slot, its own or inherited, where a page shows the
  // slot: the modified document shows nothing there, so the part's content
  // is deleted, unless it shows nothing either. The redline's sections
  // standing for the original's, where the section map holds, tell the
  // pages shown in either reading; without it the original's own section
  // does (its main part parsed only for a first page part).
  std::vector<NodeId> original_sections;
  if (map)
    if (const auto root = main.root())
      for (const NodeId s : section_props(main.dom(), *root))
        if (!section_break_marked(main.dom(), s, W::ins())) original_sections.push_back(s);
  std::optional<MainPartTree> original_main;
  auto shown = [&](const HeaderFooterRef& ref) {
    if (ref.type != "first" || ref.section < original_sections.size()) {
      const auto sect = ref.section < original_sections.size() ? std::optional(original_sections[ref.section])
                                                               : std::nullopt;
      return slot_shown(main.dom(), sect, ref.type, even_shown);
    }
    if (!original_main) original_main.emplace(parse_main_part(original));
    if (!original_main->root) return false;
    const auto sections = section_props(original_main->dom, *original_main->root);
    return ref.section < sections.size() && slot_shown(original_main->dom, sections[ref.section], ref.type, even_shown);
  };
  // Whether the modified document fills no slot of the reference's kind and
  // type in the section it continues as, nor in an earlier one (any, without
  // a section map); a section the modified document does not keep fills
  // nothing to compare with.
  auto unfilled = [&](const HeaderFooterRef& ref, const MappedSection& mapped) {
    if (mapped.known && !mapped.index) return false;
    return std::none_of(refs_b.begin(), refs_b.end(), [&](const HeaderFooterRef& b) {
      return b.kind == ref.kind && b.type == ref.type && (!mapped.known || b.section <= *mapped.index);
    });
  };

  // Whether no page shows a slot of the type in either reading: a first
  // page part where no section of the redline shows a first page of its
  // own (w:titlePg, as it stands or in its change record), an even page
  // part where even pages show the odd pages' parts, a type Word does not
  // know.
  std::optional<bool> first_pages_shown;
  auto type_unseen = [&](std::string_view type) {
    if (type == "default") return false;
    if (type == "even") return !even_shown;
    if (type != "first") return true;
    if (!first_pages_shown) {
      first_pages_shown = false;
      if (const auto root = main.root())
        for (const NodeId s : section_props(main.dom(), *root))
          if (title_page_in_either_reading(main.dom(), s)) first_pages_shown = true;
    }
    return !*first_pages_shown;
  };
  // A part of the original that shows nothing (one empty paragraph, as no
  // part), for a slot no page shows in either reading, is no content to
  // compare: the modified part is carried over it unmarked, as one the
  // original lacks would be, so that accepting gives the modified
  // document's part; rejecting gives a part no page shows. False where its
  // relationships cannot be carried or it does not parse (the pair is then
  // compared).
  auto carry_unseen = [&](std::string_view original_part, std::string_view redline_part, std::string_view type,
                          const std::string& counterpart) {
    if (!type_unseen(type) || !part_shows_nothing(original, original_part)) return false;
    // Every slot the original fills with the part is one no page shows.
    for (const HeaderFooterRef& other : refs_a)
      if (other.part == original_part && !type_unseen(other.type)) return false;
    auto text_b = modified.part_string(counterpart);
    if (!text_b) return false;
    if (!part_rels_agree(original, original_part, modified, counterpart, *text_b)) {
      auto carried = carry_revised_part_relationships(redline, redline_part, modified, counterpart, *text_b);
      if (!carried) return false;
      text_b = std::move(*carried);
    }
    Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
    if (!root) return false;
    redline.set_part(redline_part, xmllinq::serialize::serialize_element(dom, *root));
    return true;
  };

  OriginalKeys keys;
  for (const auto& ref : refs_a) keys.insert({ref.section, ref.kind, ref.type});
  std::map<std::pair<std::string, std::string>, std::uint32_t> occurrences;
  std::set<std::string> handled;
  for (const HeaderFooterRef& ref : refs_a) {
    const std::uint32_t occurrence = occurrences[{ref.kind, ref.type}]++;
    if (!handled.insert(ref.part).second) continue;
    if (const auto it = shared.find(ref.part); it != shared.end()) {
      for (const SectionPair& pair : it->second) {
        if (!pair.counterpart) {
          if (pair.shown && !part_shows_nothing(original, pair.original_part))
            mark_hf_part_content_as_deleted(redline, pair.redline_part, settings);
          continue;
        }
        if (carry_unseen(pair.original_part, pair.redline_part, ref.type, *pair.counterpart)) continue;
        if (auto ok = compare_pair(pair.original_part, pair.redline_part, ref.kind, *pair.counterpart); !ok) return ok;
      }
      continue;
    }
    MappedSection mapped;
    if (map) {
      mapped.known = true;
      mapped.index = surviving_section(*map, keys, ref);
    }
    const auto counterpart = pair_header_footer(original, modified, refs_b, ref, occurrence, mapped);
    if (!counterpart) {
      if (unfilled(ref, mapped) && shown(ref) && !part_shows_nothing(original, ref.part))
        mark_hf_part_content_as_deleted(redline, ref.part, settings);
      continue;
    }
    if (carry_unseen(ref.part, ref.part, ref.type, *counterpart)) continue;
    if (auto ok = compare_pair(ref.part, ref.part, ref.kind, *counterpart); !ok) return ok;
  }
  return {};
}

bool part_rels_agree(const opc::PartFs& a, std::string_view a_part, const opc::PartFs& b, std::string_view b_part,
                     std::string_view b_text) {
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, b_text));
  if (!root) return false;
  std::set<std::string> ids;
  for (const NodeId el : dom.descendants_and_self(*root)) {
    for (const auto& attr : dom.attrs(el)) {
      if (is_rel_attribute(attr.name())) ids.insert(std::string(attr.value()));
    }
  }
  if (ids.empty()) return true;
  const opc::PartRels* rels_a = a.read_rels_for(a_part);
  const opc::PartRels* rels_b = b.read_rels_for(b_part);
  if (!rels_a || !rels_b) return false;
  auto find = [](const opc::PartRels* rels, const std::string& id) -> const opc::Rel* {
    for (const opc::Rel& rel : rels->rels) {
      if (rel.id == id) return &rel;
    }
    return nullptr;
  };
  for (const std::string& id : ids) {
    const opc::Rel* ra = find(rels_a, id);
    const opc::Rel* rb = find(rels_b, id);
    if (!ra || !rb || ra->rel_type != rb->rel_type || ra->target_mode != rb->target_mode) return false;
    if (ra->external()) {
      if (ra->target != rb->target) return false;
      continue;
    }
    const auto bytes_a = a.part_bytes(opc::resolve_rel_target(a_part, ra->target));
    const auto bytes_b = b.part_bytes(opc::resolve_rel_target(b_part, rb->target));
    if (!bytes_a || !bytes_b || *bytes_a != *bytes_b) return false;
  }
  return true;
}

std::optional<std::string> carry_revised_part_relationships(opc::PartFs& redline, std::string_view a_part,
                                                            const opc::PartFs& b, std::string_view b_part,
                                                            std::string_view b_text) {
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, b_text);
  const auto root = dom.root(doc);
  if (!root) return std::nullopt;
  std::map<std::pair<std::string, std::string>, std::string> memo;
  for (const NodeId el : dom.descendants_and_self(*root)) {
    for (const auto& [name, value] : dom.attributes(el)) {
      if (!is_rel_attribute(name)) continue;
      const std::string suffix(comparer::parts::required_rel_type_suffix(dom.name_ref(el).local()).value_or(""));
      const auto key = std::pair{value, suffix};
      if (auto it = memo.find(key); it != memo.end()) {
        dom.set_attribute_value(el, name, it->second);
        continue;
      }
      const opc::PartRels* rels = b.read_rels_for(b_part);
      if (!rels || rels->rels.empty()) return std::nullopt;
      const opc::Rel* used = nullptr;
      for (const opc::Rel& rel : rels->rels) {
        if (rel.id == value && rel.rel_type.ends_with(suffix)) {
          used = &rel;
          break;
        }
      }
      if (!used) return std::nullopt;
      std::string new_id;
      if (used->external() || comparer::parts::is_external_relationship(used->rel_type, used->target)) {
        new_id = redline.add_document_relationship_external(a_part, used->rel_type, used->target);
      } else {
        const std::string source = opc::resolve_rel_target(b_part, used->target);
        const auto bytes = b.part_bytes(source);
        if (!bytes) return std::nullopt;
        const auto type_b = b.content_type_for(source);
        if (used->rel_type.ends_with("/image")) {
          if (const opc::PartRels* mine = redline.read_rels_for(a_part)) {
            for (const opc::Rel& rel : mine->rels) {
              if (rel.rel_type != used->rel_type || rel.external() ||
                  comparer::parts::is_external_relationship(rel.rel_type, rel.target)) {
                continue;
              }
              const std::string target = opc::resolve_rel_target(a_part, rel.target);
              const auto existing = redline.part_bytes(target);
              if (existing && *existing == *bytes && redline.content_type_for(target) == type_b) {
                new_id = rel.id;
                break;
              }
            }
          }
        }
        if (new_id.empty()) {
          const std::string stored = comparer::parts::dest_uri_for_reconciled_part(redline, source, *bytes);
          if (type_b) redline.add_content_type_override("/" + stored, *type_b);
          redline.set_part(stored, std::string(*bytes));
          new_id = redline.part_rels_mut(a_part).add(used->rel_type, opc::relative_rel_target(a_part, stored));
        }
      }
      memo.emplace(key, new_id);
      dom.set_attribute_value(el, name, new_id);
    }
  }
  return xmllinq::serialize::serialize_document(dom, doc);
}

NodeId replace_story_wholly(Dom& dom, NodeId original_root, NodeId modified_root,
                            const comparer::DuzAzizazuvSettings& settings) {
  const NodeId whole = dom.new_element(dom.name_ref(original_root));
  for (const auto& [name, value] : dom.attributes(original_root)) {
    if (name.ns() == XMLNS_NS || name.local() == "Ignorable") dom.set_attribute_value(whole, name, value);
  }
  std::uint32_t counter =
      std::max(next_free_revision_id(dom, original_root), next_free_revision_id(dom, modified_root));
  mark_story(dom, original_root, settings, true, false, counter);
  mark_story(dom, modified_root, settings, false, false, counter);
  // The story keeps one closing paragraph: the original's last paragraph
  // content (deleted) joins the modified's last paragraph, whose mark stays.
  const auto a_children = dom.elements(original_root);
  const auto b_children = dom.elements(modified_root);
  if (!a_children.empty() && !b_children.empty() && dom.name_is(a_children.back(), W::p()) &&
      dom.name_is(b_children.back(), W::p())) {
    const NodeId a_last = a_children.back();
    const NodeId b_last = b_children.back();
    std::optional<NodeId> anchor;
    for (const NodeId c : dom.elements(b_last)) {
      if (!dom.name_is(c, W::p_pr())) {
        anchor = c;
        break;
      }
    }
    for (const NodeId c : dom.elements(a_last)) {
      if (dom.name_is(c, W::p_pr())) continue;
      dom.remove(c);
      if (anchor) dom.add_before_self(*anchor, c); else dom.add(b_last, c);
    }
    dom.remove(a_last);
    if (const auto ppr = dom.element(b_last, W::p_pr())) {
      if (const auto rpr = dom.element(*ppr, W::r_pr())) {
        for (const NodeId mark : dom.elements(*rpr, W::ins())) dom.remove(mark);
      }
    }
  }
  for (const NodeId side : {original_root, modified_root}) {
    for (const NodeId child : dom.elements(side)) {
      dom.remove(child);
      dom.add(whole, child);
    }
  }
  return whole;
}

void delete_story_closing_mark(Dom& dom, NodeId story, const comparer::DuzAzizazuvSettings& settings) {
  const auto children = dom.elements(story);
  if (children.empty() || !dom.name_is(children.back(), W::p())) return;
  const NodeId p = children.back();
  if (has_w_descendant(dom, p, {"t", "drawing", "pict", "object"})) return;
  auto ppr = dom.element(p, W::p_pr());
  if (!ppr) {
    ppr = dom.new_element(W::p_pr());
    dom.add_first(p, *ppr);
  }
  auto rpr = dom.element(*ppr, W::r_pr());
  if (rpr && (dom.element(*rpr, W::ins()) || dom.element(*rpr, W::del()))) return;
  if (const auto change = dom.element(*ppr, W::p_pr_change())) {
    dom.remove(*change);
    for (const NodeId c : dom.elements(*ppr)) {
      if (!dom.name_is(c, W::r_pr())) dom.remove(c);
    }
    if (const auto old = dom.element(*change, W::p_pr())) {
      for (const NodeId c : dom.elements(*old)) {
        const NodeId copy = dom.clone_subtree(c);
        if (rpr) dom.add_before_self(*rpr, copy); else dom.add(*ppr, copy);
      }
    }
  }
  if (!rpr) {
    rpr = dom.new_element(W::r_pr());
    dom.add(*ppr, *rpr);
  }
  const NodeId del = dom.new_element(W::del());
  dom.set_attribute_value(del, W::id(), std::to_string(next_free_revision_id(dom, story)));
  dom.set_attribute_value(del, W::author(), settings.author);
  dom.set_attribute_value(del, W::date(), settings.date);
  dom.add_first(*rpr, del);
}

}  // namespace document_comparer
