/*
 * Settles the revisions left in a subtree in one rebuild and returns the nodes that replace it.
 * rebuild::run is given two callbacks: enter picks a plan for a node, mostly by its name (take the
 * subtree as it is, drop it, put markers or a new element in its place, or go into its children),
 * and leave finishes an element once its children are done. The helpers above the transform decide
 * the cases where a name is not enough, such as equations, fractions and rows. They only read the
 * tree, so enter can call them before it commits to a plan.
 */
#include "revision_processor/other_revisions.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/rebuild.h"
#include "util/range_markers.h"
#include "revision_processor/tracked.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::COLLECT;
using rebuild::Plan;
using xmllinq::XName;

// Local names whose elements go with everything in them.
constexpr std::array<std::string_view, 24> DROPPED_WITH_CONTENT =
    util::range_markers::sorted_with<util::range_markers::TRACKED>(std::array<std::string_view, 12>{
        "cellIns", "delInstrText", "delText", "numberingChange", "pPrChange", "rPrChange", "sectPrChange",
        "tblGridChange", "tblPrChange", "tblPrExChange", "tcPrChange", "trPrChange"});

// The namespace is tested first because the table holds bare local names. The binary search needs
// the table in ascending order, so a new name belongs in the list given to sorted_with.
bool dropped_with_content(const XName& name) {
  if (!n::in_w(name)) return false;
  return std::binary_search(DROPPED_WITH_CONTENT.begin(), DROPPED_WITH_CONTENT.end(),
                            name.local_name());
}

// An empty string passes. Single bytes are tested first; otherwise a whole sequence from the table
// must match at i, and i advances by its full length, so it stays on a character boundary.
bool is_white_space_text(std::string_view s) {
  // Unicode white space, in UTF-8.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
      ++i;
      continue;
    }
    auto rest = s.substr(i);
    static constexpr std::array<std::string_view, 19> MB = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    bool hit = false;
    for (std::string_view m : MB) {
      if (rest.starts_with(m)) {
        i += m.size();
        hit = true;
        break;
      }
    }
    if (!hit) return false;
  }
  return true;
}

bool has_ancestor_named(const Dom& dom, NodeId node, const XName& name) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (dom.is_element(*p) && dom.name_ref(*p) == name) return true;
  }
  return false;
}

// Rule 4: an equation whose content is wholly deleted.
bool is_deleted_equation(const Dom& dom, NodeId eq) {
  // The tests run in turn, and the first that fails means the equation stays. An m:oMath whose one
  // m:r holds just a w:del passes; with an m:t beside that w:del, the m:t fails the run and the
  // result is false.
  const auto desc = dom.descendants(eq);
  bool any_run = false;
  for (NodeId d : desc) {
    const XName& nm = dom.name_ref(d);
    if (nm == n::m_r() || nm == n::m_ctrl_pr()) {
      any_run = true;
      // b. holds only deletions
      bool any_elem = false;
      for (NodeId c : dom.children(d)) {
        const auto& nd = dom.node(c);
        if (nd.is_element()) {
          any_elem = true;
          if (!(nd.name() == n::del())) return false;
        } else if (nd.is_text() || nd.is_comment()) {
          if (!is_white_space_text(nd.text())) return false;
        } else {
          return false;
        }
      }
      // A run with no element child holds no deletion, so it does not count as deleted.
      if (!any_elem) return false;
    }
  }
  // Without a run or control character nothing shows that the equation was deleted, so an empty
  // one is kept.
  if (!any_run) return false;
  // c. every nested m:oMath has a run or control character
  for (NodeId d : desc) {
    if (!(dom.name_ref(d) == n::m_o_math())) continue;
    bool has = false;
    for (NodeId e : dom.descendants(d)) {
      const XName& nm = dom.name_ref(e);
      if (nm == n::m_r() || nm == n::m_ctrl_pr()) {
        has = true;
        break;
      }
    }
    if (!has) return false;
  }
  // d. no live content
  for (NodeId d : desc) {
    const XName& nm = dom.name_ref(d);
    if (nm == n::del()) continue;
    // Whatever sits below a w:del goes with it, so its namespace and content do not matter.
    // Outside a w:del, an element that is not Office Math is live content.
    if (has_ancestor_named(dom, d, n::del())) continue;
    if (!n::in_m(nm)) return false;
    if (nm == n::m_r() || nm == n::m_ctrl_pr()) continue;
    if (nm.local_name().ends_with("Pr")) continue;
    bool under_pr = false;
    for (auto p = dom.parent(d); p; p = dom.parent(*p)) {
      if (!dom.is_element(*p)) continue;
      const XName& pn = dom.name_ref(*p);
      if (n::in_m(pn) && pn.local_name().ends_with("Pr")) {
        under_pr = true;
        break;
      }
    }
    if (under_pr) continue;
    // A childless math element outside properties counts as live. One with element children passes
    // here, because the loop reaches those children too and judges them.
    if (dom.elements(d).empty()) return false;
  }
  return true;
}

bool is_fraction_with_deleted_control(const Dom& dom, NodeId f) {
  auto fpr = dom.element(f, n::m_f_pr());
  if (!fpr) return false;
  auto ctrl = dom.element(*fpr, n::m_ctrl_pr());
  if (!ctrl) return false;
  return dom.element(*ctrl, n::del()).has_value();
}

bool row_has_deleted_mark(const Dom& dom, NodeId tr) {
  auto trpr = dom.element(tr, n::tr_pr());
  return trpr && dom.element(*trpr, n::del()).has_value();
}

constexpr int TAG_PLAIN = 0;
constexpr int TAG_HYPERLINK = 1;

}  // namespace

std::vector<NodeId> accept_all_other_revisions_transform(Dom& dom, NodeId node) {
  // Marks in advance which subtrees hold a tracked name, so that enter can take an unmarked one
  // whole instead of copying it.
  const rebuild::SubtreeFlags has_rev(rebuild::SubtreeFlags::ByName{}, dom, node,
                                       std::span<const XName>(tracked_revision_names()));
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !has_rev.at(x)) return rebuild::finished(take_subtree(dom, x));
    const XName& nm = dom.name_ref(x);
    // A w:moveTo or w:moveFrom that earlier steps left (one in a paragraph
    // mark whose group closed without a kept mark, one outside the block
    // containers) is settled like an insertion or a deletion, so that no
    // move markup survives acceptance.
    if (nm == n::ins() || nm == n::move_to()) return rebuild::children_into(dom, x, COLLECT);
    if (dropped_with_content(nm)) return rebuild::finished({});
    if (nm == n::m_o_math() || nm == n::m_o_math_para()) {
      // When this fails the node falls through to the general copy and its children are entered.
      // An m:oMathPara with one deleted and one live equation is therefore kept, and each m:oMath
      // is then tested by itself.
      if (is_deleted_equation(dom, x)) return rebuild::finished(hoist_range_markers_from(dom, x));
    }
    if (nm == n::m_f() && is_fraction_with_deleted_control(dom, x)) return rebuild::finished({});
    if (nm == n::tr() && row_has_deleted_mark(dom, x)) return rebuild::finished({});
    if (nm == n::tbl()) {
      auto rows = dom.elements(x, n::tr());
      // Starts false for a table without rows, since "all rows deleted" would otherwise hold for
      // no rows and remove it.
      bool all = !rows.empty();
      for (NodeId r : rows) {
        if (!row_has_deleted_mark(dom, r)) {
          all = false;
          break;
        }
      }
      if (all) return rebuild::finished({});
    }
    // The content goes, but copies of its range markers stay, because the other end of a bookmark
    // or comment range may lie outside the deletion.
    if (nm == n::del() || nm == n::move_from()) return rebuild::finished(hoist_range_markers_from(dom, x));
    // A cell-deletion mark waits for the deleted-cells step only where that
    // step finds it: in the properties of a cell of a row. Anywhere else it
    // marks nothing and goes.
    if (nm == n::cell_del()) {
      auto pr = dom.parent(x);
      auto cell = pr ? dom.parent(*pr) : std::nullopt;
      auto row = cell ? dom.parent(*cell) : std::nullopt;
      if (!(pr && dom.name_ref(*pr) == n::tc_pr() && cell && dom.name_ref(*cell) == n::tc() && row &&
            dom.name_ref(*row) == n::tr())) {
        return rebuild::finished({});
      }
    }
    if (nm == n::cell_merge()) {
      // A vMerge of "rest" on the record becomes a w:vMerge element with w:val "restart", and
      // "cont" becomes "continue". This applies directly under w:tcPr, where the new element takes
      // the record's place.
      auto parent = dom.parent(x);
      if (parent && dom.name_ref(*parent) == n::tc_pr()) {
        auto vm = dom.attribute(x, n::v_merge());
        if (vm && (*vm == "rest" || *vm == "cont")) {
          NodeId v = dom.new_element(n::v_merge());
          dom.set_attribute_value(v, n::val(), *vm == "rest" ? "restart" : "continue");
          return rebuild::finished({v});
        }
      }
      // Any other vertical-merge record carries no merge to keep.
      return rebuild::finished({});
    }
    // Reached by names that no case above settled, and by a w:cellDel in its proper place. The tag
    // tells leave whether the finished element needs the hyperlink test.
    NodeId built = rebuild::shallow_copy(dom, x);
    return rebuild::children_into(dom, x, built, nm == n::hyperlink() ? TAG_HYPERLINK : TAG_PLAIN);
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int tag) {
    // The test must wait until the children are settled: a hyperlink whose runs were all deleted
    // has no content left by now, though it had some on entry. It is then replaced by copies of
    // the markers in it. Bookmarks alone do not keep it.
    if (tag == TAG_HYPERLINK) {
      for (NodeId c : dom.children(built)) {
        if (!dom.is_element(c)) continue;
        const XName& cn = dom.name_ref(c);
        if (cn == n::r() || cn == n::smart_tag() || cn == n::ins() || cn == n::del() ||
            cn == n::hyperlink() || cn == n::fld_simple() || cn == n::sdt()) {
          return std::vector<NodeId>{built};
        }
      }
      return hoist_range_markers_from(dom, built);
    }
    return rebuild::default_leave(built, std::move(collected));
  };
  return rebuild::run(dom, node, enter, leave);
}

}  // namespace revision_processor
