/*
 * Turns rejection into acceptance: a first pass puts old properties back from their change records
 * and drops inserted cells and numbering, a second swaps insertions with deletions and the two
 * halves of moves, and the result, freed of rsids, goes through the acceptance pipeline. The order
 * matters, because live marks carried onto restored properties still have to be swapped by the
 * second pass. Both passes run on the rebuild engine, with name flags computed beforehand so that
 * subtrees they do not act on pass through whole.
 */
#include "revision_processor/rejection.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "markup_simplifier.h"
#include "namespaces.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rebuild.h"
#include "revision_processor/tracked.h"
#include "util/stop.h"

namespace revision_processor {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// (element, change record, old properties) in checking order.
constexpr std::array<std::array<std::string_view, 3>, 7> PROPERTY_CHANGES = {{
    {"pPr", "pPrChange", "pPr"},
    {"sectPr", "sectPrChange", "sectPr"},
    {"tblGrid", "tblGridChange", "tblGrid"},
    {"tcPr", "tcPrChange", "tcPr"},
    {"trPr", "trPrChange", "trPr"},
    {"tblPrEx", "tblPrExChange", "tblPrEx"},
    {"tblPr", "tblPrChange", "tblPr"},
}};

// Local names rebuilt under their counterpart when reversing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> SWAPS = {{
    {"moveFrom", "moveTo"},
    {"moveFromRangeStart", "moveToRangeStart"},
    {"moveFromRangeEnd", "moveToRangeEnd"},
    {"moveTo", "moveFrom"},
    {"moveToRangeStart", "moveFromRangeStart"},
    {"moveToRangeEnd", "moveFromRangeEnd"},
    {"customXmlDelRangeStart", "customXmlInsRangeStart"},
    {"customXmlDelRangeEnd", "customXmlInsRangeEnd"},
    {"customXmlInsRangeStart", "customXmlDelRangeStart"},
    {"customXmlInsRangeEnd", "customXmlDelRangeEnd"},
    {"customXmlMoveFromRangeStart", "customXmlMoveToRangeStart"},
    {"customXmlMoveFromRangeEnd", "customXmlMoveToRangeEnd"},
    {"customXmlMoveToRangeStart", "customXmlMoveFromRangeStart"},
    {"customXmlMoveToRangeEnd", "customXmlMoveFromRangeEnd"},
    {"delInstrText", "instrText"},
    {"delText", "t"},
}};

bool is_w_el(const Dom& dom, NodeId n, std::string_view local) {
  return dom.is_element(n) && names::is_w(dom.name_ref(n), local);
}

std::optional<NodeId> first_w_child(const Dom& dom, NodeId n, std::string_view local) {
  for (NodeId c : dom.children(n)) {
    if (is_w_el(dom, c, local)) return c;
  }
  return std::nullopt;
}

bool is_revision_mark(const Dom& dom, NodeId n) {
  return is_w_el(dom, n, "ins") || is_w_el(dom, n, "del") || is_w_el(dom, n, "moveFrom") ||
         is_w_el(dom, n, "moveTo");
}

// Live revision marks of a row or a paragraph mark survive the restore of
// its properties, so that rejecting still removes an inserted row or mark
// that also carries a property change.
void carry_live_marks(Dom& dom, NodeId from, NodeId to) {
  for (NodeId c : dom.children(from)) {
    // A mark type already in the target is left out: if to holds a w:ins, a w:ins in from adds
    // nothing, while a w:del is still copied. Marks added by earlier turns count too.
    if (is_revision_mark(dom, c) && !first_w_child(dom, to, dom.name_ref(c).local_name())) {
      dom.add(to, dom.clone_subtree(c));
    }
  }
}

// A plan that transforms the detached replacement in node's place.
rebuild::Plan again(NodeId replacement) {
  rebuild::Plan p;
  p.built = rebuild::COLLECT;
  // The replacement goes through enter once more, so change records nested in it are restored too,
  // such as a w:rPrChange in the w:rPr copied onto a paragraph's properties.
  p.items.push_back({replacement, rebuild::COLLECT, true});
  return p;
}

// The WordprocessingML names the restoring pass rebuilds or drops (with
// their subtree), built once.
const std::vector<XName>& restored_or_dropped_names() {
  static const std::vector<XName> out = [] {
    std::vector<XName> list;
    // The records stand in for the elements that hold them: a match also flags its ancestors, so a
    // w:pPr is visited because of its w:pPrChange and a w:tc because of its w:cellIns.
    for (const auto& row : PROPERTY_CHANGES) list.push_back(names::w(row[1]));
    for (std::string_view local : {"numPr", "rPrChange", "numberingChange", "cellDel", "cellMerge", "cellIns"})
      list.push_back(names::w(local));
    return list;
  }();
  return out;
}

std::vector<NodeId> collect_leave(NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
  return rebuild::default_leave(built, std::move(collected));
}

}  // namespace

void carry_kept_revisions(Dom& dom, NodeId from, NodeId to, bool at_front) {
  std::vector<NodeId> kept;
  for (NodeId c : dom.children(from)) {
    if (dom.is_element(c) && dom.name_ref(c).ns() == names::FROZEN_NS) kept.push_back(dom.clone_subtree(c));
  }
  if (at_front) {
    // Each add_first pushes the earlier ones back, so the walk runs backwards: A and B are placed
    // as B, then A, and end up as A, B.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) dom.add_first(to, *it);
  } else {
    for (NodeId k : kept) dom.add(to, k);
  }
}

std::optional<NodeId> reject_revisions_for_part_transform(Dom& dom, NodeId node) {
  // A subtree without any element this pass acts on comes out as it went
  // in: it is moved rather than copied.
  const rebuild::SubtreeFlags acted_on(rebuild::SubtreeFlags::ByName{}, dom, node,
                                       std::span<const XName>(restored_or_dropped_names()));
  auto enter = [&](NodeId n) -> rebuild::Plan {
    // Nodes created during the pass lie outside the flags and do not count as clear, so a
    // replacement from again() still reaches the rules below.
    if (acted_on.clear_below(n)) return rebuild::kept(dom, n, node);
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const XName& name = dom.name_ref(n);
    if (!names::in_w(name)) return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
    const std::string_view local = name.local_name();
    if (local == "numPr" && first_w_child(dom, n, "ins")) return rebuild::finished({});
    for (const auto& row : PROPERTY_CHANGES) {
      if (local != row[0]) continue;
      auto record = first_w_child(dom, n, row[1]);
      if (!record) break;
      auto old = first_w_child(dom, *record, row[2]);
      // A record without old properties restores to an empty element, so the current settings
      // still go.
      const NodeId replacement = old ? dom.clone_subtree(*old) : dom.new_element(namespaces::W::name(row[2]));
      if (local == "pPr") {
        // The mark's run properties are added ahead of w:sectPr, the order the WordprocessingML
        // schema sets for w:pPr.
        if (auto rpr = first_w_child(dom, n, "rPr")) dom.add(replacement, dom.clone_subtree(*rpr));
        // The paragraph keeps its section break: the old properties of a
        // paragraph property change never hold the current section.
        if (auto sect = first_w_child(dom, n, "sectPr")) {
          if (!first_w_child(dom, replacement, "sectPr")) dom.add(replacement, dom.clone_subtree(*sect));
        }
      } else if (local == "sectPr") {
        // The schema gives the old w:sectPr in a change record no place for header and footer
        // references, so the current ones are copied in front, in their original order.
        std::vector<NodeId> refs;
        for (NodeId c : dom.children(n)) {
          if (is_w_el(dom, c, "headerReference") || is_w_el(dom, c, "footerReference")) {
            refs.push_back(dom.clone_subtree(c));
          }
        }
        for (auto it = refs.rbegin(); it != refs.rend(); ++it) dom.add_first(replacement, *it);
      } else if (local == "trPr") {
        carry_live_marks(dom, n, replacement);
      }
      // Frozen records stand for changes a selective resolve leaves pending; copied onto the
      // replacement they survive the restore, and thaw can later rename them.
      carry_kept_revisions(dom, n, replacement, false);
      return again(replacement);
    }
    if (local == "rPr") {
      if (auto record = first_w_child(dom, n, "rPrChange")) {
        auto old = first_w_child(dom, *record, "rPr");
        const NodeId replacement = old ? dom.clone_subtree(*old) : dom.new_element(namespaces::W::r_pr());
        carry_live_marks(dom, n, replacement);
        carry_kept_revisions(dom, n, replacement, true);
        return again(replacement);
      }
    }
    // Only the marker goes here, so a cell marked as deleted or merged stays in its row.
    if (local == "numberingChange" || local == "cellDel" || local == "cellMerge") return rebuild::finished({});
    if (local == "tc") {
      // Decided at the cell, before its w:tcPr is visited: restoring w:tcPr from a w:tcPrChange
      // would leave w:cellIns behind, and the inserted cell would stay.
      for (NodeId c : dom.children(n)) {
        if (is_w_el(dom, c, "tcPr") && first_w_child(dom, c, "cellIns")) return rebuild::finished({});
      }
    }
    return rebuild::children_into(dom, n, rebuild::shallow_copy(dom, n));
  };
  auto out = rebuild::run(dom, node, enter, collect_leave);
  if (out.empty()) return std::nullopt;
  return out.front();
}

NodeId reverse_revisions_transform(Dom& dom, NodeId node) {
  auto enclosing = [&](NodeId n) -> std::optional<NodeId> {
    // Content control and smart tag wrappers are skipped, so a mark inside them is judged by the
    // container around them. The climb relies on n still having its source ancestors, which holds
    // because a flagged ancestor is not moved.
    for (auto p = dom.parent(n); p; p = dom.parent(*p)) {
      if (!dom.is_element(*p)) return std::nullopt;
      if (is_w_el(dom, *p, "sdtContent") || is_w_el(dom, *p, "sdt") || is_w_el(dom, *p, "smartTag")) continue;
      return *p;
    }
    return std::nullopt;
  };
  auto named = [&](NodeId n, const XName& name, bool copy_attributes) -> rebuild::Plan {
    NodeId e;
    if (copy_attributes) {
      e = rebuild::shallow_copy(dom, n);
      if (!dom.name_ref(e).eq(name)) dom.set_name(e, name);
    } else {
      e = dom.new_element(name);
    }
    return rebuild::children_into(dom, n, e);
  };
  // A subtree without a revision mark or a swapped name comes out as it
  // went in: it is moved rather than copied.
  static const std::vector<XName> acted_names = [] {
    std::vector<XName> list{names::w("ins"), names::w("del")};
    for (const auto& [from, to] : SWAPS) list.push_back(names::w(from));
    return list;
  }();
  const rebuild::SubtreeFlags acted_on(rebuild::SubtreeFlags::ByName{}, dom, node, std::span<const XName>(acted_names));
  auto enter = [&](NodeId n) -> rebuild::Plan {
    if (acted_on.clear_below(n)) return rebuild::kept(dom, n, node);
    if (!dom.is_element(n)) return rebuild::finished({dom.clone_subtree(n)});
    const XName& name = dom.name_ref(n);
    if (!names::in_w(name)) return named(n, name, true);
    const std::string_view local = name.local_name();
    if (local == "ins" || local == "del") {
      const bool del = local == "del";
      auto e = enclosing(n);
      // A marker in the w:rPr of a w:pPr speaks for the paragraph mark, one in w:trPr for the row,
      // so neither needs content. Elsewhere the content is kept: w:del around w:delText "x"
      // becomes w:ins around w:t "x".
      const bool mark_or_row =
          e && ((is_w_el(dom, *e, "rPr") && dom.parent(*e) && is_w_el(dom, *dom.parent(*e), "pPr")) ||
                is_w_el(dom, *e, "trPr"));
      const XName opposite = del ? namespaces::W::ins() : namespaces::W::del();
      if (mark_or_row) return rebuild::finished({dom.new_element(opposite)});
      return named(n, opposite, false);
    }
    // Attributes are kept, so the start and end of a renamed range still share their w:id.
    for (const auto& [from, to] : SWAPS) {
      if (local == from) return named(n, namespaces::W::name(to), true);
    }
    return named(n, name, true);
  };
  auto out = rebuild::run(dom, node, enter, collect_leave);
  // Each answer of enter yields exactly one node, so an empty result means a broken invariant, not
  // a dropped root.
  if (out.empty()) util::stop::fail("reject: reversal yielded no node");
  return out.front();
}

NodeId reject_revisions_document(Dom& dom, NodeId root) {
  // Without revisions both passes are skipped and root is edited in place, so the caller gets the
  // same node back.
  if (!element_has_tracked_revisions::walk(dom, root)) {
    if (!markup_simplifier::remove_rsid_transform(dom, root)) util::stop::fail("reject clean: root not dropped by rsid");
    return root;
  }
  auto restored = reject_revisions_for_part_transform(dom, root);
  // The restoring pass can drop the node it starts from, for example a w:tc with w:cellIns; a
  // story root must not be one of those.
  if (!restored) util::stop::fail("reject: root must not be dropped");
  const NodeId reversed = reverse_revisions_transform(dom, *restored);
  if (!markup_simplifier::remove_rsid_transform(dom, reversed)) util::stop::fail("reject: root not dropped by rsid");
  return accept_revisions_for_rsid_free_content(dom, reversed);
}

}  // namespace revision_processor
