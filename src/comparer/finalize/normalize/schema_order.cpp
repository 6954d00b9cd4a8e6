/*
 * Puts the children of WordprocessingML elements into schema sequence. Rank tables, one per kind
 * of parent, hold the sequence; SchemaOrdering picks the treatment of an element from its name,
 * and two entry points apply it to a root and the elements below it, one of them also stripping
 * old paragraph properties. Lookups by name are remembered in small tables where a colliding name
 * simply replaces the earlier one. A separate helper places a single new child into table
 * properties without sorting the rest.
 */
#include "comparer/finalize/normalize/schema_order.h"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"

namespace comparer::finalize {

// Only the comparison of two ranks matters, so the gaps have no effect and leave room for a new
// row. The array length is part of the type and has to grow with the rows.
const std::array<ChildRank, 36> PPR_CHILD_ORDER = {{
    {"pStyle", 10},           {"keepNext", 20},         {"keepLines", 30},         {"pageBreakBefore", 40},
    {"framePr", 50},          {"widowControl", 60},     {"numPr", 70},             {"suppressLineNumbers", 80},
    {"pBdr", 90},             {"shd", 100},             {"tabs", 120},             {"suppressAutoHyphens", 130},
    {"kinsoku", 140},         {"wordWrap", 150},        {"overflowPunct", 160},    {"topLinePunct", 170},
    {"autoSpaceDE", 180},     {"autoSpaceDN", 190},     {"bidi", 200},             {"adjustRightInd", 210},
    {"snapToGrid", 220},      {"spacing", 230},         {"ind", 240},              {"contextualSpacing", 250},
    {"mirrorIndents", 260},   {"suppressOverlap", 270}, {"jc", 280},               {"textDirection", 290},
    {"textAlignment", 300},   {"textboxTightWrap", 310}, {"outlineLvl", 320},      {"divId", 330},
    {"cnfStyle", 340},        {"rPr", 350},             {"sectPr", 360},           {"pPrChange", 370},
}};

// Serves the w:rPr of runs and of paragraph marks alike. The revision marks of a paragraph mark (5
// to 20) therefore come before all formatting, and w:rPrChange comes after it.
const std::array<ChildRank, 44> RPR_CHILD_ORDER = {{
    {"moveFrom", 5},   {"moveTo", 7},      {"ins", 10},        {"del", 20},       {"rStyle", 30},
    {"rFonts", 40},    {"b", 50},          {"bCs", 60},        {"i", 70},         {"iCs", 80},
    {"caps", 90},      {"smallCaps", 100}, {"strike", 110},    {"dstrike", 120},  {"outline", 130},
    {"shadow", 140},   {"emboss", 150},    {"imprint", 160},   {"noProof", 170},  {"snapToGrid", 180},
    {"vanish", 190},   {"webHidden", 200}, {"color", 210},     {"spacing", 220},  {"w", 230},
    {"kern", 240},     {"position", 250},  {"sz", 260},        {"szCs", 320},     {"highlight", 330},
    {"u", 340},        {"effect", 350},    {"bdr", 360},       {"shd", 370},      {"fitText", 380},
    {"vertAlign", 390}, {"rtl", 400},      {"cs", 410},        {"em", 420},       {"lang", 430},
    {"eastAsianLayout", 440}, {"specVanish", 450}, {"oMath", 460}, {"rPrChange", 1000},
}};

const std::array<ChildRank, 17> TBLPR_CHILD_ORDER = {{
    {"tblStyle", 10},  {"tblpPr", 20},      {"tblOverlap", 30},  {"bidiVisual", 40},
    {"tblStyleRowBandSize", 50}, {"tblStyleColBandSize", 60}, {"tblW", 70}, {"jc", 80},
    {"tblCellSpacing", 90}, {"tblInd", 100}, {"tblBorders", 110}, {"shd", 120},
    {"tblLayout", 130}, {"tblCellMar", 140}, {"tblLook", 150}, {"tblCaption", 160},
    {"tblDescription", 170},
}};

const std::array<ChildRank, 14> TCPR_CHILD_ORDER = {{
    {"cnfStyle", 10}, {"tcW", 20},     {"gridSpan", 30},     {"hMerge", 40},   {"vMerge", 50},
    {"tcBorders", 60}, {"shd", 70},    {"noWrap", 80},       {"tcMar", 90},    {"textDirection", 100},
    {"tcFitText", 110}, {"vAlign", 120}, {"hideMark", 130},  {"headers", 140},
}};

const std::array<ChildRank, 6> PBDR_CHILD_ORDER = {{
    {"top", 10}, {"left", 20}, {"bottom", 30}, {"right", 40}, {"between", 50}, {"bar", 60},
}};

const std::array<ChildRank, 4> NUMPR_CHILD_ORDER = {{
    {"ilvl", 10}, {"numId", 20}, {"numberingChange", 30}, {"ins", 40},
}};

// Here start ranks before left, while the table-level borders below rank left before start, so the
// two tables cannot share rows.
const std::array<ChildRank, 10> TCBORDERS_CHILD_ORDER = {{
    {"top", 10}, {"start", 20}, {"left", 30}, {"bottom", 40}, {"right", 50},
    {"end", 60}, {"insideH", 70}, {"insideV", 80}, {"tl2br", 90}, {"tr2bl", 100},
}};

const std::array<ChildRank, 8> TBLBORDERS_CHILD_ORDER = {{
    {"top", 10}, {"left", 20}, {"start", 30}, {"bottom", 40}, {"right", 50},
    {"end", 60}, {"insideH", 70}, {"insideV", 80},
}};

// Matches the local name alone, so callers check the namespace first. The spans view arrays that
// live as long as the program, which lets SchemaOrdering keep them and use their address as part
// of a key.
std::optional<std::span<const ChildRank>> child_order_for(std::string_view parent_local) {
  if (parent_local == "pPr") return std::span<const ChildRank>(PPR_CHILD_ORDER);
  if (parent_local == "rPr") return std::span<const ChildRank>(RPR_CHILD_ORDER);
  if (parent_local == "tcPr") return std::span<const ChildRank>(TCPR_CHILD_ORDER);
  if (parent_local == "pBdr") return std::span<const ChildRank>(PBDR_CHILD_ORDER);
  if (parent_local == "tblPr") return std::span<const ChildRank>(TBLPR_CHILD_ORDER);
  if (parent_local == "numPr") return std::span<const ChildRank>(NUMPR_CHILD_ORDER);
  if (parent_local == "tcBorders") return std::span<const ChildRank>(TCBORDERS_CHILD_ORDER);
  if (parent_local == "tblBorders") return std::span<const ChildRank>(TBLBORDERS_CHILD_ORDER);
  return std::nullopt;
}

// Gives nothing for an unlisted name and leaves the fallback to the caller: sorting substitutes
// UNLISTED_CHILD_RANK, while insertion stops in front of such a child.
std::optional<std::int32_t> child_rank_in(std::span<const ChildRank> table, std::string_view local) {
  for (const auto& row : table) {
    if (row.local == local) return row.rank;
  }
  return std::nullopt;
}

std::optional<std::int32_t> ppr_child_rank(std::string_view local) { return child_rank_in(PPR_CHILD_ORDER, local); }

std::optional<std::int32_t> rpr_child_rank(std::string_view local) { return child_rank_in(RPR_CHILD_ORDER, local); }

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Children are detached all at once and put back: detaching them one by one
// would move the rest of a long list at every step.
void set_children(Dom& tree, NodeId node, std::span<const NodeId> kids) {
  // A child missing from kids stays detached, which is how drop_non_elements discards nodes.
  tree.remove_nodes(node);
  for (const NodeId k : kids) tree.add(node, k);
}

// Removes text, comments and other non-element children. Whitespace ahead of a properties element
// would otherwise make it look as if it were not first.
void drop_non_elements(Dom& tree, NodeId node) {
  const auto all = tree.children(node);
  if (std::all_of(all.begin(), all.end(), [&](NodeId k) { return tree.is_element(k); })) return;
  const auto kept = tree.elements(node);
  set_children(tree, node, kept);
}

void order_properties_first(Dom& tree, NodeId node, const xmllinq::XName& props) {
  drop_non_elements(tree, node);
  const auto kids = tree.children(node);
  const auto first = std::find_if(kids.begin(), kids.end(),
                                  [&](NodeId k) { return tree.name_ref(k).eq(props); });
  if (first == kids.end() || first == kids.begin()) return;
  // One properties element (the usual case) is moved alone: the others keep
  // their order behind it either way.
  if (std::none_of(first + 1, kids.end(), [&](NodeId k) { return tree.name_ref(k).eq(props); })) {
    // The id is copied out before the tree changes, so nothing is read through the iterator
    // afterwards.
    const NodeId moved = *first;
    tree.remove(moved);
    tree.add_first(node, moved);
    return;
  }
  // Splits the children in two groups, each keeping its order: run, pPr A, run, pPr B becomes pPr
  // A, pPr B, run, run.
  std::vector<NodeId> front;
  std::vector<NodeId> rest;
  for (const NodeId k : kids) (tree.name_ref(k).eq(props) ? front : rest).push_back(k);
  front.insert(front.end(), rest.begin(), rest.end());
  set_children(tree, node, front);
}

// rank gives a child's rank by its name.
template <typename Rank>
void order_by_rank(Dom& tree, NodeId node, Rank&& rank) {
  drop_non_elements(tree, node);
  {
    // Children already in order (the most common case) are not listed.
    bool sorted = true;
    // Starts at the lowest value so that the first child passes whatever its rank; equal ranks
    // also count as sorted.
    std::int32_t last = std::numeric_limits<std::int32_t>::min();
    for (const NodeId k : tree.children(node)) {
      const std::int32_t r = rank(tree.name_ref(k));
      if (r < last) {
        sorted = false;
        break;
      }
      last = r;
    }
    if (sorted) return;
  }
  const auto kids = tree.elements(node);
  if (kids.size() < 2) return;
  // Rank, original position and node. The position breaks ties, so children of equal rank, such as
  // several unlisted ones, keep their document order: ranks 280, 10, 280 come out as the children
  // at positions 1, 0, 2.
  std::vector<std::tuple<std::int32_t, std::size_t, NodeId>> entries;
  entries.reserve(kids.size());
  for (std::size_t i = 0; i < kids.size(); ++i) entries.emplace_back(rank(tree.name_ref(kids[i])), i, kids[i]);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<NodeId> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(std::get<2>(e));
  set_children(tree, node, order);
}

// The slot of a name record (and table) in a remembered-name table.
std::size_t slot_of(const void* name, const void* table) {
  // Mixes in the table's address so that one name can land in different slots for different
  // tables. The top 8 bits of the product are the result, so a slot runs from 0 to 255 and the
  // arrays indexed with it need 256 entries.
  const auto key = reinterpret_cast<std::uintptr_t>(name) ^ (reinterpret_cast<std::uintptr_t>(table) >> 3);
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
}

}  // namespace

// The names are fetched once here and reused for each element. Members are initialised in the
// order the class declares them, and w_ns_ reads p_, so p_ has to be declared ahead of it.
SchemaOrdering::SchemaOrdering(NodeId root, bool repair_changes)
    : root_(root),
      repair_changes_(repair_changes),
      p_(W::p()),
      r_(W::r()),
      p_pr_(W::p_pr()),
      r_pr_(W::r_pr()),
      sect_pr_(W::sect_pr()),
      change_(W::p_pr_change()),
      w_ns_(p_.ns_str()) {}

// Finds the treatment for a name by the address of its record, which ties a SchemaOrdering to one
// Dom. The reference returned points into the slot, so a later call with a colliding name
// overwrites what it shows.
const SchemaOrdering::Known& SchemaOrdering::kind_of(const xmllinq::XName& n) const {
  Known& k = kinds_[slot_of(&n, nullptr)];
  if (k.name == &n) return k;
  // The slot is claimed as NONE before the namespace test, so names from other namespaces are
  // remembered too and leave early next time.
  k = {&n, {}, NONE};
  if (n.ns_str() != w_ns_) return k;
  if (n.eq(p_)) {
    k.what = PARAGRAPH;
  } else if (n.eq(r_)) {
    k.what = RUN;
  } else if (const auto table = child_order_for(n.local())) {
    k.what = RANKED;
    k.table = *table;
  } else if (n.eq(change_)) {
    k.what = CHANGE;
  }
  return k;
}

// The key holds the table as well as the name because a rank depends on the parent: w:shd is 100
// in w:pPr, 370 in w:rPr, 120 in w:tblPr and 70 in w:tcPr. A slot counts as a hit only when both
// match.
std::int32_t SchemaOrdering::rank(const xmllinq::XName& n, std::span<const ChildRank> table) const {
  Rank& k = ranks_[slot_of(&n, table.data())];
  if (k.name == &n && k.table == table.data()) return k.rank;
  const std::int32_t rank =
      n.ns() == W::URI ? child_rank_in(table, n.local()).value_or(UNLISTED_CHILD_RANK) : UNLISTED_CHILD_RANK;
  k = {&n, table.data(), rank};
  return rank;
}

void SchemaOrdering::visit(Dom& tree, NodeId el) const {
  // What an element of a name gets, and the ranks of its children, are
  // remembered by the name's record in the Dom: the walk drops no name.
  const Known& kind = kind_of(tree.name_ref(el));
  switch (kind.what) {
    case NONE:
      return;
    case PARAGRAPH:
      order_properties_first(tree, el, p_pr_);
      return;
    case RUN:
      order_properties_first(tree, el, r_pr_);
      return;
    case RANKED: {
      const std::span<const ChildRank> table = kind.table;
      order_by_rank(tree, el, [&](const xmllinq::XName& n) { return rank(n, table); });
      return;
    }
    case CHANGE:
      // A w:pPrChange that is itself the root of the walk keeps its contents, as does each one
      // when repair is off.
      if (!repair_changes_ || el == root_) return;
      // The old properties lose what they may not hold before they are
      // entered: what is left keeps the order ranking gives it either way.
      for (const NodeId old : tree.elements(el, p_pr_)) {
        for (const NodeId k : tree.elements(old)) {
          const auto& kn = tree.name_ref(k);
          if (kn.eq(r_pr_) || kn.eq(sect_pr_) || kn.eq(change_)) tree.remove(k);
        }
      }
      return;
  }
}

void wml_order_elements_per_standard(Dom& tree, NodeId root) {
  // Each element's children are put in order before they are entered;
  // ordering one element's children depends on their names alone, so the
  // order elements are met in does not matter.
  const SchemaOrdering ordering(root, false);
  each_element_and_self(tree, root, [&](NodeId el) { ordering.visit(tree, el); });
}

// Differs from the ordering above in that the w:pPr inside a w:pPrChange also loses its w:rPr,
// w:sectPr and nested w:pPrChange.
void enforce_part_schema_order(Dom& tree, NodeId root) {
  const SchemaOrdering ordering(root, true);
  each_element_and_self(tree, root, [&](NodeId el) { ordering.visit(tree, el); });
}

// The caller supplies the child's rank, and the present children are expected to be in order
// already. The child goes before the first one that ranks higher or is unlisted, so it follows
// those of equal rank. With w:tblStyle (10), w:tblW (70) and w:tblLook (150) present, a w:jc of
// rank 80 lands before w:tblLook; an unlisted w:tblPrChange stays behind the new child.
void insert_tblpr_child_in_order(Dom& tree, NodeId tbl_pr, NodeId child, std::int32_t rank) {
  for (const NodeId k : tree.elements(tbl_pr)) {
    const auto listed = child_rank_in(TBLPR_CHILD_ORDER, tree.name_ref(k).local());
    if (!listed || *listed > rank) {
      tree.add_before_self(k, child);
      return;
    }
  }
  // Reached when no child ranks higher, and also when the properties are empty.
  tree.add(tbl_pr, child);
}

}  // namespace comparer::finalize
