#include "document_comparer/chrome.h"

#include <array>
#include <map>
#include <set>
#include <vector>

#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "util/bytes.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

const std::string_view FACTORY_SETTINGS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:zoom w:percent=\"100\"/>\n"
    "  <w:defaultTabStop w:val=\"720\"/>\n"
    "  <w:characterSpacingControl w:val=\"doNotCompress\"/>\n"
    "  <w:compat/>\n"
    "</w:settings>";
const std::string_view FACTORY_WEB_SETTINGS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:webSettings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:optimizeForBrowser/>\n"
    "  <w:allowPNG/>\n"
    "</w:webSettings>";
const std::string_view FACTORY_FONT_TABLE_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:fonts xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:font w:name=\"Calibri\"><w:panose1 w:val=\"020F0502020204030204\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"swiss\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "  <w:font w:name=\"Times New Roman\"><w:panose1 w:val=\"02020603050405020304\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"roman\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "  <w:font w:name=\"Arial\"><w:panose1 w:val=\"020B0604020202020204\"/><w:charset w:val=\"00\"/>"
    "<w:family w:val=\"swiss\"/><w:pitch w:val=\"variable\"/></w:font>\n"
    "</w:fonts>";
// The factory theme is not built into this engine yet: a redline without a
// theme keeps none.
const std::string_view FACTORY_THEME_XML = "";

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml";

bool main_has_rel_ending(const opc::PartFs& package, std::string_view main_part, std::string_view suffix) {
  if (const opc::PartRels* rels = package.read_rels_for(main_part)) {
    for (const opc::Rel& rel : rels->rels) {
      if (rel.rel_type.ends_with(suffix)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> merge_revised_font_table(std::string_view redline_text, std::string_view modified_text) {
  Dom dom;
  const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, redline_text));
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, modified_text));
  if (!r || !b) return std::nullopt;
  const xmllinq::XName font = W::name("font");
  const xmllinq::XName name = W::name("name");
  std::set<std::string> known;
  for (const NodeId f : dom.elements(*r, font)) {
    if (auto n = dom.attribute(f, name)) known.insert(std::string(*n));
  }
  bool added = false;
  for (const NodeId f : dom.elements(*b, font)) {
    const auto n = dom.attribute(f, name);
    if (!n || known.contains(std::string(*n))) continue;
    const NodeId copy = dom.clone_subtree(f);
    for (const NodeId c : dom.elements(copy)) {
      const xmllinq::XName& cn = dom.name_ref(c);
      if (cn.ns() == W::URI && cn.local().starts_with("embed")) dom.remove(c);
    }
    dom.add(*r, copy);
    added = true;
  }
  if (!added) return std::nullopt;
  return xmllinq::serialize::serialize_element(dom, *r);
}

void ensure_factory_package_chrome(opc::PartFs& redline, std::string_view main_part) {
  struct Factory {
    std::string_view name, content_type, suffix, kind, target, text;
  };
  const std::array<Factory, 3> parts = {{
      {"word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml",
       "/settings", "settings", "settings.xml", FACTORY_SETTINGS_XML},
      {"word/webSettings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml",
       "/webSettings", "webSettings", "webSettings.xml", FACTORY_WEB_SETTINGS_XML},
      {"word/fontTable.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml",
       "/fontTable", "fontTable", "fontTable.xml", FACTORY_FONT_TABLE_XML},
  }};
  for (const Factory& f : parts) {
    if (redline.part_bytes(f.name)) continue;
    redline.set_part(f.name, std::string(f.text));
    redline.add_content_type_override("/" + std::string(f.name), f.content_type);
    if (!main_has_rel_ending(redline, main_part, f.suffix)) {
      redline.part_rels_mut(main_part).add(std::string(REL_BASE) + std::string(f.kind), f.target);
    }
  }
}

void repair_missing_core_relationships(opc::PartFs& redline, std::string_view main_part) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CORE = {{
      {"word/styles.xml", "styles"},
      {"word/settings.xml", "settings"},
      {"word/webSettings.xml", "webSettings"},
      {"word/fontTable.xml", "fontTable"},
      {"word/theme/theme1.xml", "theme"},
  }};
  for (const auto& [part, kind] : CORE) {
    if (!redline.part_bytes(part)) continue;
    if (main_has_rel_ending(redline, main_part, "/" + std::string(kind))) continue;
    redline.part_rels_mut(main_part).add(std::string(REL_BASE) + std::string(kind),
                                         opc::relative_rel_target(main_part, part));
  }
}

std::optional<std::string> custom_props_part(const opc::PartFs& package) {
  for (const opc::Rel& rel : package.package_rels.rels) {
    if (rel.rel_type != "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties") continue;
    std::string name = opc::denorm(rel.target);
    if (package.part_bytes(name)) return name;
    return std::nullopt;
  }
  return std::nullopt;
}

void merge_custom_properties(opc::PartFs& redline, const opc::PartFs& modified) {
  const auto source = custom_props_part(modified);
  if (!source) return;
  const auto text_b = modified.part_string(*source);
  if (!text_b) return;
  const auto target = custom_props_part(redline);
  if (!target) {
    if (redline.part_bytes(*source)) return;
    redline.set_part(*source, *text_b);
    redline.add_content_type_override("/" + *source, "application/vnd.openxmlformats-officedocument.custom-properties+xml");
    redline.package_rels.add("http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
                             *source);
    return;
  }
  const auto text_r = redline.part_string(*target);
  if (!text_r) return;
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text_r);
  const auto r = dom.root(doc);
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
  if (!r || !b) return;
  const auto name_attr = xmllinq::XName::get("name", "");
  const auto pid_attr = xmllinq::XName::get("pid", "");
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  std::uint32_t highest = 0;
  std::set<std::string> known;
  for (const NodeId p : dom.elements(*r)) {
    if (auto pid = dom.attribute(p, pid_attr)) {
      if (auto v = parse_revision_id(*pid)) highest = std::max(highest, *v);
    }
    if (auto n = dom.attribute(p, name_attr)) known.insert(lower(*n));
  }
  if (highest == 0) highest = 1;
  bool added = false;
  for (const NodeId p : dom.elements(*b)) {
    const auto n = dom.attribute(p, name_attr);
    if (!n || !known.insert(lower(*n)).second) continue;
    const NodeId copy = dom.clone_subtree(p);
    if (highest < 0xFFFF'FFFFU) ++highest;
    dom.set_attribute_value(copy, pid_attr, std::to_string(highest));
    dom.add(*r, copy);
    added = true;
  }
  if (added) redline.set_part(*target, xmllinq::serialize::serialize_document(dom, doc));
}

bool may_hold_paragraph_ids(std::string_view text) {
  // Led by its "I", far rarer in the markup than its "p".
  return util::bytes::contains_led_by(text, "paraId", 4);
}

std::optional<std::string> restore_deleted_paragraph_spacing(std::string_view original_main,
                                                             std::string_view redline_main) {
  if (!may_hold_paragraph_ids(original_main)) return std::nullopt;
  Dom dom;
  const auto r = dom.root(xmllinq::parse::parse_xdocument(dom, redline_main));
  if (!r || !restore_deleted_paragraph_spacing(original_main, dom, *r)) return std::nullopt;
  return xmllinq::serialize::serialize_element(dom, *r);
}

bool restore_deleted_paragraph_spacing(std::string_view original_main, Dom& tree, NodeId redline_root) {
  // Paragraphs are matched by w14:paraId; without one nothing is restored.
  if (!may_hold_paragraph_ids(original_main)) return false;
  Dom dom;
  const auto a = dom.root(xmllinq::parse::parse_xdocument(dom, original_main));
  if (!a) return false;
  const auto para_id = xmllinq::XName::get("paraId", W14_NS);
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> spacing;
  for (const NodeId p : dom.descendants(*a, W::p())) {
    const auto id = dom.attribute(p, para_id);
    if (!id) continue;
    const auto ppr = dom.element(p, W::p_pr());
    const auto sp = ppr ? dom.element(*ppr, W::spacing_el()) : std::nullopt;
    if (!sp) continue;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const auto& [n, v] : dom.attributes(*sp)) {
      if (n.ns() == W::URI) attrs.emplace_back(std::string(n.local()), v);
    }
    if (!attrs.empty()) spacing[std::string(*id)] = std::move(attrs);
  }
  if (spacing.empty()) return false;
  bool changed = false;
  for (const NodeId p : tree.descendants(redline_root, W::p())) {
    const auto id = tree.attribute(p, para_id);
    if (!id) continue;
    const auto found = spacing.find(std::string(*id));
    if (found == spacing.end()) continue;
    const auto ppr = tree.element(p, W::p_pr());
    const auto rpr = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
    if (!rpr || !tree.element(*rpr, W::del()) || tree.element(*ppr, W::spacing_el())) continue;
    const NodeId sp = tree.new_element(W::spacing_el());
    for (const auto& [n, v] : found->second) tree.set_attribute_value(sp, W::name(n), v);
    insert_child_by_rank(tree, *ppr, sp, "spacing", ppr_child_rank);
    changed = true;
  }
  return changed;
}

bool is_empty_inserted_paragraph(const Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
  if (!rpr || !dom.element(*rpr, W::ins())) return false;
  for (const NodeId d : dom.descendants(paragraph)) {
    const xmllinq::XName& n = dom.name_ref(d);
    const std::string_view local = n.local();
    if ((n.ns() == W::URI && (local == "drawing" || local == "object" || local == "txbxContent" || local == "delText")) ||
        (local == "AlternateContent" && n.ns() == "http://schemas.openxmlformats.org/markup-compatibility/2006") ||
        (local == "imagedata" && n.ns() == "urn:schemas-microsoft-com:vml") ||
        (local == "txbxContent" && n.ns() == "http://schemas.microsoft.com/office/word/2006/wordml")) {
      return false;
    }
    if (n.ns() == W::URI && local == "t") {
      for (const char c : dom.value(d)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      }
    }
  }
  return true;
}

void remove_stray_final_inserted_paragraph(MainTree& main, const opc::PartFs& modified) {
  // The final paragraph is found by its w14:paraId: none, nothing to do.
  const auto bytes_b = modified.part_bytes(main_part_name(modified));
  if (!bytes_b || !may_hold_paragraph_ids(*bytes_b)) return;
  std::string owned_b;
  const auto text_b = part_text_view(modified, main_part_name(modified), owned_b);
  if (!text_b || !main.package().part_bytes(main.part())) return;
  Dom dom;
  const auto b = dom.root(xmllinq::parse::parse_xdocument(dom, *text_b));
  const auto b_body = b ? dom.element(*b, W::body()) : std::nullopt;
  if (!b_body) return;
  const auto b_paras = dom.elements(*b_body, W::p());
  if (b_paras.empty()) return;
  const auto para_id = xmllinq::XName::get("paraId", W14_NS);
  const auto key = dom.attribute(b_paras.back(), para_id);
  if (!key) return;
  const std::string wanted(*key);
  const auto r = main.root();
  Dom& tree = main.dom();
  const auto r_body = r ? tree.element(*r, W::body()) : std::nullopt;
  if (!r_body) return;
  const auto paras = tree.elements(*r_body, W::p());
  for (std::size_t i = 0; i + 1 < paras.size(); ++i) {
    if (tree.attribute(paras[i], para_id) != std::optional<std::string_view>(wanted)) continue;
    if (i > 0 && is_empty_inserted_paragraph(tree, paras[i]) && is_empty_inserted_paragraph(tree, paras[i - 1])) {
      tree.remove(paras[i]);
      main.edited();
    }
    return;
  }
}

}  // namespace document_comparer
