/*
 * Reads a finished redline back in two separate ways and leaves the tree unchanged. One rebuilds
 * the paragraph texts of the accepted or the rejected reading, deciding from each paragraph's mark
 * whether its text ends there or runs on into the next. The other walks the markup for revision
 * ids and then for child order, and gathers the breaches as messages instead of stopping at the
 * first. The entry point for XML text parses into a Dom of its own and hands the root to the same
 * checks.
 */
#include "comparer/finalize/normalize/norm_check.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/parse.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

enum class MarkState { Kept, Inserted, Deleted };

// Looks in the w:rPr inside the paragraph's own w:pPr, where revisions of the mark are kept; a
// paragraph lacking either is Kept. Deletion is tested before insertion, so a mark carrying both
// is Deleted.
MarkState mark_state(const Dom& tree, NodeId p) {
  const auto ppr = tree.element(p, W::p_pr());
  if (!ppr) return MarkState::Kept;
  const auto rpr = tree.element(*ppr, W::r_pr());
  if (!rpr) return MarkState::Kept;
  if (tree.element(*rpr, W::del()) || tree.element(*rpr, W::move_from())) return MarkState::Deleted;
  if (tree.element(*rpr, W::ins()) || tree.element(*rpr, W::move_to())) return MarkState::Inserted;
  return MarkState::Kept;
}

// Appends the text p shows in one reading: text and tabs whose nearest
// paragraph is p, outside its properties, not inside a revision the reading
// drops.
void reading_text(const Dom& tree, NodeId p, bool accept, std::string& out) {
  const auto ppr = tree.element(p, W::p_pr());
  std::vector<std::pair<NodeId, bool>> stack;  // (node, dropped)
  const auto kids = tree.elements(p);
  // Pushed last to first, so that the stack hands the children back in document order.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    // The w:tab elements inside w:pPr define tab stops; the walk below would take them for tab
    // characters.
    if (ppr && *it == *ppr) continue;
    stack.emplace_back(*it, false);
  }
  while (!stack.empty()) {
    const auto [node, dropped_above] = stack.back();
    stack.pop_back();
    const auto& n = tree.name_ref(node);
    if (n.ns() != W::URI) continue;
    const std::string_view local = n.local();
    if (local == "p" || local == "pPrChange" || local == "rPrChange") continue;
    // The flag passes down to everything inside, so text in a w:del within a w:ins is dropped in
    // both readings: by the w:del when accepting, by the w:ins when rejecting.
    bool dropped = dropped_above;
    if (accept && (local == "del" || local == "moveFrom")) dropped = true;
    if (!accept && (local == "ins" || local == "moveTo")) dropped = true;
    if (local == "t" || local == "delText") {
      if (!dropped) out += tree.value_str(node).view();
      continue;
    }
    if (local == "tab") {
      if (!dropped) out += '\t';
      continue;
    }
    const auto inner = tree.elements(node);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.emplace_back(*it, dropped);
  }
}

bool is_revision_local(std::string_view l) {
  static const std::set<std::string_view> names = {
      "ins", "del", "moveFrom", "moveTo", "moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart",
      "moveToRangeEnd", "rPrChange", "pPrChange", "tblPrChange", "tblGridChange", "trPrChange", "tcPrChange",
      "sectPrChange", "numberingChange", "cellIns", "cellDel", "cellMerge"};
  return names.count(l) > 0;
}

std::int32_t rank_of(std::span<const ChildRank> table, const xmllinq::XName& n) {
  if (n.ns() != W::URI) return UNLISTED_CHILD_RANK;
  return child_rank_in(table, n.local()).value_or(UNLISTED_CHILD_RANK);
}

}  // namespace

std::vector<std::string> paragraph_reading(const Dom& tree, NodeId root, bool accept) {
  std::vector<std::string> out;
  std::string pending;
  bool open = false;
  for (const NodeId p : body_paragraphs(tree, root)) {
    reading_text(tree, p, accept, pending);
    open = true;
    const MarkState m = mark_state(tree, p);
    // A mark that goes leaves pending unflushed. With "Hello " under a deleted mark followed by
    // "world", accepting gives the single entry "Hello world" and rejecting gives two entries.
    if (accept ? m == MarkState::Deleted : m == MarkState::Inserted) continue;
    out.push_back(std::move(pending));
    // A moved-from string has an unspecified value, so it is emptied before the next paragraph
    // appends to it.
    pending.clear();
    open = false;
  }
  // The last paragraph has no next one to join: when its mark goes, its text still makes an entry,
  // even an empty one.
  if (open) out.push_back(std::move(pending));
  return out;
}

std::vector<std::string> redline_problems(const Dom& tree, NodeId root) {
  std::vector<std::string> problems;
  std::set<std::uint32_t> comment_ids;
  std::vector<NodeId> marks;
  // Comment ids are gathered in full before any revision id is checked, because a comment mark
  // further down may hold a number the revisions have to skip.
  for (const NodeId el : tree.descendants(root)) {
    const auto& n = tree.name_ref(el);
    if (n.ns() != W::URI) continue;
    if (is_revision_local(n.local())) {
      marks.push_back(el);
    } else if (n.local() == "commentRangeStart" || n.local() == "commentRangeEnd" || n.local() == "commentReference") {
      if (const auto v = tree.attribute(el, W::id())) {
        if (const auto id = util::ascii::parse_u32(*v)) comment_ids.insert(*id);
      }
    }
  }
  // 64 bits wide, so that the successor of id 4294967295 does not wrap to 0.
  std::uint64_t expected = 1;
  std::set<std::uint32_t> seen;
  // Ids given to range marks; a later range end may share one.
  std::set<std::uint32_t> range_ids;
  for (const NodeId el : marks) {
    const auto v = tree.attribute(el, W::id());
    if (!v) continue;
    const std::string_view local = tree.name_ref(el).local();
    const auto id = util::ascii::parse_u32(*v);
    if (!id) {
      problems.push_back("revision " + std::string(local) + " has id '" + std::string(*v) + "'");
      continue;
    }
    const bool range_end = local == "moveFromRangeEnd" || local == "moveToRangeEnd";
    // An end that shares a known range id uses up no number, so expected stays where it is.
    if (range_end && range_ids.count(*id)) continue;
    while (comment_ids.count(static_cast<std::uint32_t>(expected))) ++expected;
    if (*id != expected) {
      problems.push_back("revision " + std::string(local) + " has id " + std::to_string(*id) + ", expected " +
                         std::to_string(expected));
    }
    if (!seen.insert(*id).second) problems.push_back("revision id " + std::to_string(*id) + " used twice");
    if (range_end || local == "moveFromRangeStart" || local == "moveToRangeStart") range_ids.insert(*id);
    // Counting goes on from the id found, so one gap is reported once: 1, 5, 6 gives a message for
    // 5 alone. With a comment holding 2, the ids 1, 3, 4 pass.
    expected = static_cast<std::uint64_t>(*id) + 1;
  }
  for (const NodeId el : tree.descendants_and_self(root)) {
    const auto& n = tree.name_ref(el);
    if (n.ns() != W::URI) continue;
    if (n.local() == "p" || n.local() == "r") {
      const auto props = n.local() == "p" ? W::p_pr() : W::r_pr();
      const auto kids = tree.elements(el);
      const auto first = std::find_if(kids.begin(), kids.end(), [&](NodeId k) { return tree.name_ref(k).eq(props); });
      if (first != kids.end() && first != kids.begin()) problems.push_back(std::string(n.local()) + " properties not first");
      continue;
    }
    const auto table = child_order_for(n.local());
    if (!table) continue;
    std::int32_t last = -1;
    for (const NodeId k : tree.elements(el)) {
      const std::int32_t r = rank_of(*table, tree.name_ref(k));
      if (r < last) {
        problems.push_back(std::string(tree.name_ref(k).local()) + " out of order in " + std::string(n.local()));
      }
      // Keeps the highest rank so far, so each child behind it is measured against that one: after
      // w:spacing (230) in a w:pPr, both w:numPr (70) and w:shd (100) are reported.
      last = std::max(last, r);
    }
  }
  return problems;
}

std::vector<std::string> redline_part_problems(std::string_view xml) {
  if (const auto error = xmllinq::parse::validate_xml(xml)) return {"not well-formed: " + *error};
  Dom tree;
  const NodeId doc = xmllinq::parse::parse_xdocument(tree, xml);
  const auto root = tree.root(doc);
  if (!root) return {"no root element"};
  return redline_problems(tree, *root);
}

}  // namespace comparer::finalize
