/*
 * Cleans each story part in a fixed order: wrong paragraph style references, then table joins,
 * then empty property elements. The order matters, because a join replaces the root and the lists
 * of property elements must be taken from the new tree. The style ids are collected once from the
 * main part's styles and used for all story parts.
 */
#include "revision_processor/tidy.h"

#include <set>

#include "namespaces.h"
#include "revision_processor/comments.h"
#include "revision_processor/parts.h"
#include "revision_processor/table_merge.h"
#include "xmllinq/parse.h"

namespace revision_processor {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::set<std::string> non_paragraph_style_ids(comments::Trees& trees) {
  // Collects only styles that state a type other than paragraph; one without w:type or w:styleId
  // is passed over. A missing relationship list, styles relationship or styles tree gives an empty
  // set, and then no style reference is dropped. The first relationship ending in /styles decides.
  const opc::PartFs& package = trees.package();
  std::set<std::string> out;
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return out;
  for (const opc::Rel& rel : rels->rels) {
    if (!ends_with(rel.rel_type, "/styles")) continue;
    const comments::Parsed* styles =
        trees.get(opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target)));
    if (styles == nullptr) return out;
    const xmllinq::XName w_type = namespaces::W::name("type");
    const xmllinq::XName w_style_id = namespaces::W::name("styleId");
    for (xmllinq::NodeId s : styles->w("style")) {
      auto type = styles->dom.attribute(s, w_type);
      auto id = styles->dom.attribute(s, w_style_id);
      if (type && *type != "paragraph" && id) out.emplace(*id);
    }
    return out;
  }
  return out;
}

bool parent_is(const xmllinq::Dom& dom, xmllinq::NodeId n, const xmllinq::XName& name) {
  auto p = dom.parent(n);
  return p && dom.is_element(*p) && dom.name_ref(*p).eq(name);
}

}  // namespace

void tidy_story_parts(comments::Trees& trees, const std::vector<std::string>& story_parts) {
  const std::set<std::string> non_para = non_paragraph_style_ids(trees);
  const xmllinq::XName w_val = namespaces::W::name("val");
  const xmllinq::XName w_r = namespaces::W::r();
  const xmllinq::XName w_p = namespaces::W::p();
  const xmllinq::XName w_ppr = namespaces::W::p_pr();
  const xmllinq::XName w_rpr = namespaces::W::r_pr();
  for (const std::string& part : story_parts) {
    comments::Parsed* parsed = trees.get(part);
    if (parsed == nullptr) continue;
    xmllinq::Dom& dom = parsed->dom;
    bool changed = false;
    // One walk lists the properties with the paragraph styles; dropping a
    // style reference leaves the other lists as they are, and only a table
    // join, which builds new elements, makes them list again.
    std::vector<std::vector<xmllinq::NodeId>> props =
        non_para.empty() ? parsed->w({"rPr", "pPr"}) : parsed->w({"rPr", "pPr", "pStyle"});
    if (!non_para.empty()) {
      // The lists come in the order the names were asked for, so index 2 is w:pStyle, and it is
      // there only when non_para is not empty.
      for (xmllinq::NodeId ps : props[2]) {
        auto v = dom.attribute(ps, w_val);
        if (v && non_para.contains(std::string(*v))) {
          dom.remove(ps);
          changed = true;
        }
      }
    }
    const xmllinq::NodeId merged = merge_adjacent_tables(dom, parsed->root, true);
    // A different id means a rebuilt tree. Both the document and parsed->root must take it, or the
    // steps below would work on the tree that was replaced.
    if (merged != parsed->root) {
      dom.replace_with(parsed->root, {merged});
      parsed->root = merged;
      changed = true;
      props = parsed->w({"rPr", "pPr"});
    }
    // Tables that stood apart before the resolution lose the mark that kept
    // them apart.
    clear_standing_apart_marks(dom, parsed->root);
    // Dropping an empty w:rPr can leave its w:pPr empty, so the w:pPr come
    // second.
    for (xmllinq::NodeId rpr : props[0]) {
      // The parent test limits this to run and paragraph properties; an empty w:rPr elsewhere
      // stays. An element already detached has no parent and is skipped.
      if (dom.child_count(rpr) == 0 && (parent_is(dom, rpr, w_r) || parent_is(dom, rpr, w_ppr))) {
        dom.remove(rpr);
        changed = true;
      }
    }
    for (xmllinq::NodeId ppr : props[1]) {
      if (dom.child_count(ppr) == 0 && parent_is(dom, ppr, w_p)) {
        dom.remove(ppr);
        changed = true;
      }
    }
    if (changed) trees.changed(*parsed);
  }
}

}  // namespace revision_processor
