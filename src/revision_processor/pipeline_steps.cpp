#include "revision_processor/pipeline_steps.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "markup_simplifier.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"

namespace revision_processor {

namespace {

namespace n = names;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

bool is_empty_cell(const Dom& dom, NodeId node, const XName& cell, const XName& cell_props) {
  if (!dom.is_element(node) || !(dom.name_ref(node) == cell)) return false;
  for (NodeId c : dom.children(node)) {
    if (dom.is_element(c) && !(dom.name_ref(c) == cell_props)) return false;
  }
  return true;
}

}  // namespace

bool has_empty_table_cell::walk(const Dom& dom, NodeId node, const XName& cell, const XName& cell_props) {
  // Only elements of the cell's name can answer: the walk lists those alone.
  for (NodeId c : dom.descendants_and_self(node, cell)) {
    if (is_empty_cell(dom, c, cell, cell_props)) return true;
  }
  return false;
}

void collect_empty_table_cells(const Dom& dom, NodeId node, const XName& cell, const XName& cell_props,
                               std::vector<NodeId>& out) {
  for (NodeId e : dom.descendants_and_self(node, cell)) {
    if (is_empty_cell(dom, e, cell, cell_props)) out.push_back(e);
  }
}

void annotate_runs_and_paragraphs_with_unique_ids(Dom& dom, NodeId root) {
  std::size_t k = 0;
  for (NodeId r : dom.descendants(root, n::r())) {
    dom.set_attribute_value(r, n::pt_unique_id(), std::to_string(k++));
  }
  k = 0;
  for (NodeId p : dom.descendants(root, n::p())) {
    dom.set_attribute_value(p, n::pt_unique_id(), "p" + std::to_string(k++));
  }
}

void annotate_content_controls_with_run_ids(Dom& dom, NodeId root) {
  std::size_t k = 0;
  for (NodeId sdt : dom.descendants(root, n::sdt())) {
    std::string ids;
    bool first = true;
    std::vector<NodeId> st;
    auto kids = dom.children(sdt);
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
    while (!st.empty()) {
      NodeId cur = st.back();
      st.pop_back();
      if (!dom.is_element(cur)) continue;
      const XName& nm = dom.name_ref(cur);
      if (nm == n::r()) {
        if (auto v = dom.attribute(cur, n::pt_unique_id())) {
          if (!first) ids += ',';
          ids += *v;
          first = false;
        }
      }
      if (nm == n::txbx_content()) continue;
      auto c = dom.children(cur);
      for (std::size_t i = c.size(); i-- > 0;) st.push_back(c[i]);
    }
    dom.set_attribute_value(sdt, n::pt_run_ids(), ids);
    dom.set_attribute_value(sdt, n::pt_unique_id(), std::to_string(k++));
  }
}

void fill_empty_table_cells(Dom& dom, NodeId root) {
  std::vector<NodeId> cells;
  collect_empty_table_cells(dom, root, n::tc(), n::tc_pr(), cells);
  for (NodeId c : cells) dom.add(c, dom.new_element(n::p()));
}

void close_table_cells_with_paragraphs(Dom& dom, NodeId root) {
  // A cell ends with a paragraph: one whose blocks ended with a nested
  // table, or held only range markers, once its paragraphs went (a deleted
  // mark at the end of a cell) gets an empty one.
  std::vector<NodeId> open;
  for (NodeId tc : dom.descendants_and_self(root, n::tc())) {
    std::optional<NodeId> last;
    for (NodeId e : dom.elements(tc)) {
      const XName& nm = dom.name_ref(e);
      if (nm == n::tc_pr() || is_comment_or_bookmark_range_marker(nm)) continue;
      last = e;
    }
    if (!last || dom.name_ref(*last) == n::tbl()) open.push_back(tc);
  }
  for (NodeId c : open) dom.add(c, dom.new_element(n::p()));
}

namespace {

// The identity annotations of root and every element below it go, then
// every w:numPr below root left without an element child, in document
// order: one walk lists both.
void strip_ids_and_empty_num_pr(Dom& dom, NodeId root, bool ids, bool num_pr) {
  const XName& unique_id = n::pt_unique_id();
  const XName& run_ids = n::pt_run_ids();
  const XName& w_num_pr = n::num_pr();
  std::vector<NodeId> annotated, numbering;
  // Names are tested once per name record of the Dom.
  NameCodes annotation(dom, [&](const XName& name) -> std::uint8_t { return name == unique_id || name == run_ids; });
  NameCodes numbering_name(dom, [&](const XName& name) -> std::uint8_t { return name == w_num_pr; });
  auto check = [&](NodeId e) {
    const auto attrs = dom.attrs(e);
    if (ids && std::any_of(attrs.begin(), attrs.end(),
                           [&](const xmllinq::Attr& a) { return annotation.of_name(a.name()) != 0; })) {
      annotated.push_back(e);
    }
  };
  if (dom.is_element(root)) check(root);
  for_each_descendant_element(dom, root, [&](NodeId e) {
    check(e);
    if (num_pr && numbering_name.of(e) != 0) numbering.push_back(e);
  });
  for (NodeId e : annotated) {
    dom.set_attribute_value(e, unique_id, std::nullopt);
    dom.set_attribute_value(e, run_ids, std::nullopt);
  }
  for (NodeId e : numbering) {
    if (dom.elements(e).empty()) dom.remove(e);
  }
}

}  // namespace

void remove_unique_id_annotations(Dom& dom, NodeId root) { strip_ids_and_empty_num_pr(dom, root, true, false); }

void drop_empty_num_pr(Dom& dom, NodeId root) { strip_ids_and_empty_num_pr(dom, root, false, true); }

void remove_unique_id_annotations_and_empty_num_pr(Dom& dom, NodeId root) {
  strip_ids_and_empty_num_pr(dom, root, true, true);
}

bool tidy_revision_free_content(Dom& dom, NodeId root) {
  if (!dom.is_element(root)) return true;
  if (markup_simplifier::is_rsid_element_name(dom.name_ref(root))) return false;
  const XName& rsid = n::w("rsid");
  if (dom.has_descendant(root, rsid)) {
    // Settings-like content: the steps one by one.
    markup_simplifier::remove_rsid_transform(dom, root);
    fill_empty_table_cells(dom, root);
    remove_unique_id_annotations_and_empty_num_pr(dom, root);
    return true;
  }
  // No element goes with the rsids, so only attributes change before the
  // cells are filled: the elements that carry an rsid or an identity
  // annotation are listed in one walk, and only when the Dom holds one of
  // those names at all.
  const XName& unique_id = n::pt_unique_id();
  const XName& run_ids = n::pt_run_ids();
  enum : std::uint8_t { RSID = 1, ANNOTATION = 2 };
  const auto held = [&](const XName& name) { return dom.find_name(name) != nullptr; };
  bool any = held(unique_id) || held(run_ids);
  for (std::string_view local : {"rsid", "rsidDel", "rsidP", "rsidR", "rsidRDefault", "rsidRPr", "rsidSect", "rsidTr"})
    any = any || held(n::w(local));
  std::vector<NodeId> with_rsids, annotated;
  if (any) {
    NameCodes codes(dom, [&](const XName& name) -> std::uint8_t {
      return (markup_simplifier::is_rsid_attribute(name) ? RSID : 0) |
             (name == unique_id || name == run_ids ? ANNOTATION : 0);
    });
    const auto check = [&](NodeId e) {
      std::uint8_t seen = 0;
      for (const xmllinq::Attr& a : dom.attrs(e)) seen |= codes.of_name(a.name());
      if (seen & RSID) with_rsids.push_back(e);
      if (seen & ANNOTATION) annotated.push_back(e);
    };
    check(root);
    for_each_descendant_element(dom, root, check);
  }
  std::vector<XName> doomed;
  for (NodeId e : with_rsids) {
    doomed.clear();
    for (const xmllinq::Attr& a : dom.attrs(e))
      if (markup_simplifier::is_rsid_attribute(a.name())) doomed.push_back(a.name());
    for (const XName& name : doomed) dom.set_attribute_value(e, name, std::nullopt);
  }
  fill_empty_table_cells(dom, root);
  for (NodeId e : annotated) {
    dom.set_attribute_value(e, unique_id, std::nullopt);
    dom.set_attribute_value(e, run_ids, std::nullopt);
  }
  for (NodeId e : dom.descendants(root, n::num_pr()))
    if (dom.elements(e).empty()) dom.remove(e);
  return true;
}

}  // namespace revision_processor
