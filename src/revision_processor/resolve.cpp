#include "revision_processor/resolve.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <variant>
#include <vector>

#include "changes/carriers.h"

#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/tracked.h"
#include "revision_processor/annotation_ids.h"
#include "revision_processor/comments.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/parts.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "revision_processor/style_records.h"
#include "revision_processor/styles.h"
#include "revision_processor/table_merge.h"
#include "revision_processor/tidy.h"
#include "revision_processor/word_save.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace revision_processor {

namespace {

// The attribute freeze puts on every element it renames, so that thaw
// brings back only what this call froze, never frozen-namespace markup the
// input already held.
const xmllinq::XName& frozen_mark() {
  static const xmllinq::XName mark = xmllinq::XName::get("frozen", names::FROZEN_NS);
  return mark;
}

// The header and footer references of a section whose closing paragraph mark
// vanishes on accepting are carried to the next section that has none of its
// own. On rejecting nothing is carried: an inserted break goes, and the
// section after it shows what it shows in the original, which that break's
// references never reached.
void carry_section_references(xmllinq::Dom& dom, xmllinq::NodeId root) {
  const xmllinq::XName w_sect_pr = namespaces::W::sect_pr();
  const xmllinq::XName w_ppr = namespaces::W::p_pr();
  const std::vector<xmllinq::NodeId> sects = dom.descendants(root, w_sect_pr);
  if (sects.size() < 2) return;
  for (std::size_t i = 0; i + 1 < sects.size(); ++i) {
    const xmllinq::NodeId s = sects[i];
    const xmllinq::NodeId next = sects[i + 1];
    auto ppr = dom.parent(s);
    if (!ppr || !dom.is_element(*ppr) || !dom.name_ref(*ppr).eq(w_ppr)) continue;
    auto para = dom.parent(*ppr);
    if (!para || !dom.is_element(*para)) continue;
    if (!paragraph_mark_is_deleted_or_moved_from(dom, *para) || !sections::references(dom, next).empty()) continue;
    const std::vector<xmllinq::NodeId> refs = sections::references(dom, s);
    for (auto it = refs.rbegin(); it != refs.rend(); ++it) dom.add_first(next, dom.clone_subtree(*it));
  }
}

// The paragraph properties of the numbering levels, from the part the main
// part's first internal numbering relationship names; empty without one.
style_records::Levels numbering_levels(const opc::PartFs& package) {
  auto main = package.main_document_part();
  if (!main) return {};
  const opc::PartRels* rels = package.read_rels_for(*main);
  if (rels == nullptr) return {};
  for (const opc::Rel& rel : rels->rels) {
    if (rel.target_mode && *rel.target_mode == "External") continue;
    if (rel_type_last_segment(rel.rel_type) != "numbering") continue;
    auto text = package.part_string(opc::resolve_rel_target(*main, xmllinq::parse::unescape_xml_text(rel.target)));
    if (!text) return {};
    return style_records::Levels::parse(*text);
  }
  return {};
}

// (style id, block) for every paragraph or character style whose first
// w:pPr or w:rPr holds a live change record, w:pPr before w:rPr.
std::vector<std::pair<std::string, std::string>> restore_list(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  std::vector<std::pair<std::string, std::string>> out;
  const xmllinq::XName w_type = namespaces::W::name("type");
  const xmllinq::XName w_style_id = namespaces::W::name("styleId");
  for (xmllinq::NodeId style : dom.elements(root, namespaces::W::name("style"))) {
    auto type = dom.attribute(style, w_type);
    if (type && *type != "paragraph" && *type != "character") continue;
    auto id = dom.attribute(style, w_style_id);
    static constexpr std::pair<std::string_view, std::string_view> BLOCKS[] = {{"pPr", "pPrChange"},
                                                                               {"rPr", "rPrChange"}};
    for (const auto& [block, record] : BLOCKS) {
      auto b = dom.element(style, namespaces::W::name(block));
      if (b && dom.element(*b, namespaces::W::name(record))) out.emplace_back(id ? std::string(*id) : "", block);
    }
  }
  return out;
}

}  // namespace

void freeze(xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view main_part, std::string_view part_name,
            const changes::ChangeFilter& filter) {
  const std::vector<changes::Carrier> found = changes::carriers(dom, root, changes::story_id(main_part, part_name));
  // The selected groups, by element and by move name.
  std::unordered_set<xmllinq::NodeId> selected_nodes;
  std::unordered_set<std::string> selected_names;
  auto is_selected = [&](const changes::Group& g) {
    if (const auto* node = std::get_if<xmllinq::NodeId>(&g.key)) return selected_nodes.contains(*node);
    return selected_names.contains(std::get<std::string>(g.key));
  };
  const changes::FilterMatcher selects(filter);
  for (const changes::Carrier& c : found) {
    if (!c.change || !selects(*c.change)) continue;
    if (const auto* node = std::get_if<xmllinq::NodeId>(&c.group.key)) {
      selected_nodes.insert(*node);
    } else {
      selected_names.insert(std::get<std::string>(c.group.key));
    }
  }
  static constexpr std::string_view RECORDS[] = {"pPrChange",    "rPrChange",     "cellMerge",     "tcPrChange",
                                                 "trPrChange",   "tblPrChange",   "sectPrChange",  "tblPrExChange",
                                                 "tblGridChange", "numberingChange"};
  const xmllinq::XName w_del = namespaces::W::del();
  std::vector<xmllinq::NodeId> list;
  for (const changes::Carrier& c : found) {
    if (is_selected(c.group)) continue;
    list.push_back(c.element);
    const xmllinq::XName& name = dom.name_ref(c.element);
    if (name.eq(w_del)) {
      for (xmllinq::NodeId d : dom.descendants(c.element)) {
        const xmllinq::XName& dn = dom.name_ref(d);
        if (!names::in_w(dn) || (dn.local_name() != "delText" && dn.local_name() != "delInstrText")) continue;
        auto nearest = dom.ancestors(d, w_del);
        if (!nearest.empty() && nearest.front() == c.element) list.push_back(d);
      }
    } else if (std::find(std::begin(RECORDS), std::end(RECORDS), name.local_name()) != std::end(RECORDS)) {
      for (xmllinq::NodeId d : dom.descendants(c.element)) {
        const xmllinq::XName& dn = dom.name_ref(d);
        const auto l = dn.local_name();
        if (names::in_w(dn) && (l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom")) list.push_back(d);
      }
    }
  }
  for (xmllinq::NodeId n : list) {
    if (!dom.is_element(n)) continue;
    const xmllinq::XName& name = dom.name_ref(n);
    if (name.ns() == names::FROZEN_NS) continue;
    dom.set_name(n, xmllinq::XName::get(name.local_name(), names::FROZEN_NS));
    dom.set_attribute_value(n, frozen_mark(), "1");
  }
}

bool thaw(xmllinq::Dom& dom, xmllinq::NodeId root) {
  std::vector<xmllinq::NodeId> frozen;
  NameCodes in_frozen_ns(dom, [](const xmllinq::XName& name) -> std::uint8_t {
    return name.ns() == names::FROZEN_NS ? 1 : 0;
  });
  auto check = [&](xmllinq::NodeId n) {
    if (in_frozen_ns.of(n) != 0 && dom.attribute(n, frozen_mark())) frozen.push_back(n);
  };
  if (dom.is_element(root)) check(root);
  for_each_descendant_element(dom, root, check);
  for (xmllinq::NodeId n : frozen) {
    dom.set_name(n, namespaces::W::name(dom.name_ref(n).local_name()));
    dom.set_attribute_value(n, frozen_mark(), std::nullopt);
  }
  return !frozen.empty();
}

void resolve(opc::PartFs& package, bool reject, const std::optional<Selection>& selection,
             bool renumber_annotation_ids) {
  resolve(package, reject, selection, renumber_annotation_ids, std::nullopt);
}

void resolve(opc::PartFs& package, bool reject, const std::optional<Selection>& selection,
             bool renumber_annotation_ids, std::optional<comments::Parsed> main_tree) {
  const std::vector<PartEntry> parts = revision_bearing_parts(package);
  // The numbering levels, read from the package as it came in and only
  // when a rejection restores style properties against them.
  std::optional<style_records::Levels> levels;
  auto levels_read = [&]() -> const style_records::Levels& {
    if (!levels) levels = numbering_levels(package);
    return *levels;
  };
  bool thawed = false;
  // The resolved trees stay parsed for the passes after the resolution,
  // which read and edit them; each is serialised once, at the end.
  comments::Trees trees(package);
  std::set<std::string> resolved_parts;
  for (const PartEntry& entry : parts) {
    // A part named twice is resolved again from what its first resolution wrote.
    if (!resolved_parts.insert(entry.name).second) {
      if (reject) levels_read();
      trees.store();
    }
    xmllinq::Dom dom;
    xmllinq::NodeId doc{};
    std::optional<xmllinq::NodeId> root;
    if (main_tree && main_tree->name == entry.name) {
      dom = std::move(main_tree->dom);
      doc = main_tree->doc;
      root = main_tree->root;
      main_tree.reset();
    } else {
      auto text = package.part_string(entry.name);
      if (!text) continue;
      doc = xmllinq::parse::parse_xdocument(dom, *text);
      root = dom.root(doc);
      if (!root) continue;
    }
    if (!entry.styles) mark_tables_standing_apart(dom, *root);
    if (selection) freeze(dom, *root, selection->main_part, entry.name, selection->filter);
    xmllinq::NodeId resolved = *root;
    if (entry.styles) {
      std::optional<xmllinq::NodeId> out;
      if (reject) {
        const auto restore = restore_list(dom, *root);
        // Character styles with run properties of their own keep the
        // definition the rejection restored, whatever their paragraph style.
        const std::set<std::string> kept =
            restore.empty() ? std::set<std::string>{} : style_records::linked_styles_of_their_own(dom, *root);
        out = reject_revisions_for_styles_transform(dom, *root);
        if (out) {
          if (!restore.empty()) style_records::restore_against_built_ins(dom, *out, restore, levels_read(), kept);
          out = accept_revisions_for_styles_transform(dom, *out);
        }
      } else {
        out = accept_revisions_for_styles_transform(dom, *root);
      }
      if (!out) continue;
      resolved = *out;
    } else {
      if (!reject) carry_section_references(dom, *root);
      resolved = reject ? reject_revisions_document(dom, *root) : accept_revisions_for_part_content(dom, *root);
    }
    // Without a selection this call froze nothing, so there is nothing to thaw.
    if (selection && thaw(dom, resolved)) thawed = true;
    if (resolved != *root) dom.replace_with(*root, {resolved});
    trees.adopt(comments::Parsed{entry.name, std::move(dom), doc, resolved});
  }
  std::vector<std::string> story_parts;
  for (const PartEntry& entry : parts) {
    if (!entry.styles) story_parts.push_back(entry.name);
  }
  comments::prune_orphan_comments(trees, story_parts);
  notes::prune_orphan_notes(trees, story_parts);
  if (renumber_annotation_ids && !thawed) annotation_ids::renumber(trees, story_parts);
  word_save::drop_unreferenced_headers_footers(trees);
  tidy_story_parts(trees, story_parts);
  trees.store();
}

std::optional<std::string> revision_mark_root(const opc::PartFs& package) {
  for (const PartEntry& entry : revision_bearing_parts(package)) {
    const auto bytes = package.part_bytes(entry.name);
    if (!bytes) continue;
    // Only the root's start tag is read: its name and the declaration of
    // its prefix, which stands on the same tag when it names a revision.
    opc::xml_pull::Reader reader(*bytes);
    for (;;) {
      const auto event = reader.next();
      if (!event || *event == opc::xml_pull::Event::Eof) break;
      if (*event != opc::xml_pull::Event::Start && *event != opc::xml_pull::Event::Empty) continue;
      const std::string_view qname = reader.name();
      const std::size_t colon = qname.find(':');
      const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
      const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
      const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
      std::optional<std::string> uri;
      auto attributes = reader.attributes();
      for (;;) {
        const auto attr = attributes.next();
        if (!attr || !*attr) break;
        if ((*attr)->name == declaration) uri = opc::xml_pull::decode_references((*attr)->value);
      }
      if (uri && *uri == namespaces::W::URI && is_tracked_revision_name(namespaces::W::name(local)))
        return entry.name + ": the root element is a revision mark (w:" + std::string(local) + ")";
      break;
    }
  }
  return std::nullopt;
}

}  // namespace revision_processor
