/*
 * Adds to a document body the table and comment markup that Word writes itself, filling gaps and
 * leaving stated values alone. One pass runs three independent steps: table looks, row margin
 * exceptions, then comment reference runs. The first step asks the given style records whether
 * adding a look would change what a table shows. Those records can be written to a text and read
 * back, and both directions rely on the same line format and on sorted id lists.
 */
#include "comparer/finalize/normalize/chrome.h"

#include <algorithm>
#include <vector>

#include "comparer/finalize/normalize/schema_order.h"
#include "namespaces.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::int32_t TBL_LOOK_RANK = 150;

NodeId new_with_val(Dom& tree, std::string_view local, std::string_view val) {
  const NodeId el = tree.new_element(W::name(local));
  tree.set_attribute_value(el, W::val(), val);
  return el;
}

// A missing side, or a side without w:w, counts as zero. The comparison is on the text, so just
// "0" itself passes as a stated zero.
bool zero_side(const Dom& tree, NodeId cell_mar, std::string_view side) {
  const auto el = tree.element(cell_mar, W::name(side));
  if (!el) return true;
  const auto w = tree.attribute(*el, W::name("w"));
  return !w || *w == "0";
}

// Whether table properties state a w:tblCellMar of zero top and bottom.
bool zero_top_and_bottom(const Dom& tree, NodeId tbl_pr) {
  const auto mar = tree.element(tbl_pr, W::name("tblCellMar"));
  return mar && zero_side(tree, *mar, "top") && zero_side(tree, *mar, "bottom");
}

// Builds the element detached; the caller places it. Top comes before bottom, as the schema orders
// them.
NodeId zero_row_margins(Dom& tree) {
  const NodeId ex = tree.new_element(W::name("tblPrEx"));
  const NodeId mar = tree.new_element(W::name("tblCellMar"));
  for (const auto side : {"top", "bottom"}) {
    const NodeId s = tree.new_element(W::name(side));
    tree.set_attribute_value(s, W::name("w"), "0");
    tree.set_attribute_value(s, W::name("type"), "dxa");
    tree.add(mar, s);
  }
  tree.add(ex, mar);
  return ex;
}

}  // namespace

// Both lists must be sorted, since they are searched by halving. With known {Grid, Plain},
// formatting {Grid} and by_default true, Plain gives false, while an unknown id or none gives
// true.
bool look_decides(const UnstatedLooks& looks, std::optional<std::string_view> id) {
  const auto has = [](const std::vector<std::string>& ids, std::string_view v) {
    return std::binary_search(ids.begin(), ids.end(), v, std::less<>());
  };
  if (id && has(looks.known, *id)) return has(looks.formatting, *id);
  return looks.by_default;
}

const xmllinq::XName& unstated_looks_name() {
  static const xmllinq::XName name = namespaces::PT::name("UnstatedLooks");
  return name;
}

// A flag for the default style, then one line per known id: '+' where it
// formats rows or columns, '-' where not.
std::string unstated_looks_text(const UnstatedLooks& looks) {
  // With by_default true, known {A, B} and formatting {A} the text is "1+A", a line break, "-B", a
  // line break. An id found in formatting but not in known is not written.
  std::string out(1, looks.by_default ? '1' : '0');
  for (const std::string& id : looks.known) {
    out += std::binary_search(looks.formatting.begin(), looks.formatting.end(), id) ? '+' : '-';
    out += id;
    out += '\n';
  }
  return out;
}

UnstatedLooks unstated_looks_from_text(std::string_view text) {
  UnstatedLooks out;
  // Empty text gives a record without ids and with by_default false.
  if (text.empty()) return out;
  out.by_default = text.front() == '1';
  text.remove_prefix(1);
  while (!text.empty()) {
    // A last line without a line break runs to the end of the text; the clamp here and the one
    // below keep remove_prefix within range.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // An empty line has no sign to read, and front() on it would be undefined.
    if (line.empty()) continue;
    out.known.emplace_back(line.substr(1));
    if (line.front() == '+') out.formatting.emplace_back(line.substr(1));
  }
  // Sorting again makes the result fit for look_decides whatever the order of the lines.
  std::sort(out.known.begin(), out.known.end());
  std::sort(out.formatting.begin(), out.formatting.end());
  return out;
}

void align_word_table_and_comment_chrome(Dom& tree, NodeId root, std::span<const UnstatedLooks> looks) {
  const auto body_opt = tree.element(root, W::body());
  if (!body_opt) return;
  const NodeId body = *body_opt;
  const auto tbl_look = W::name("tblLook");
  const auto tbl_pr_change = W::name("tblPrChange");
  // 1. Table look.
  for (const NodeId tbl_pr : tree.descendants(body, W::tbl_pr())) {
    // Table properties inside a w:tblPrChange are the recorded old ones; a look added there would
    // alter what rejecting the change restores.
    if (!tree.ancestors(tbl_pr, tbl_pr_change).empty()) continue;
    if (tree.element(tbl_pr, tbl_look)) continue;
    // Where the look decides which row and column formats show, a table
    // stating none shows what Word takes for none: it is left so.
    if (!looks.empty()) {
      std::optional<std::string_view> id;
      if (const auto s = tree.element(tbl_pr, W::name("tblStyle"))) id = tree.attribute(*s, W::val());
      // One record under which the look decides is enough to leave the table alone.
      if (std::any_of(looks.begin(), looks.end(), [&](const UnstatedLooks& l) { return look_decides(l, id); }))
        continue;
    }
    const NodeId look = tree.new_element(tbl_look);
    // The val bits repeat the attributes beside it: 0x0020 first row + 0x0080 first column +
    // 0x0400 no vertical bands = 0x04A0.
    for (const auto& [name, value] : {std::pair{"val", "04A0"}, {"firstRow", "1"}, {"lastRow", "0"},
                                      {"firstColumn", "1"}, {"lastColumn", "0"}, {"noHBand", "0"},
                                      {"noVBand", "1"}}) {
      tree.set_attribute_value(look, W::name(name), value);
    }
    // The schema fixes the order of table properties, so the look goes in by rank instead of at
    // the end.
    insert_tblpr_child_in_order(tree, tbl_pr, look, TBL_LOOK_RANK);
  }
  // 2. Zero row margins.
  const auto tbl_pr_ex = W::name("tblPrEx");
  for (const NodeId tbl : tree.descendants(body, W::tbl())) {
    const auto tbl_pr = tree.element(tbl, W::tbl_pr());
    if (!tbl_pr) continue;
    if (!zero_top_and_bottom(tree, *tbl_pr)) continue;
    // The rows keep their exceptions on rejecting: where the table's old
    // properties give other margins, rows given zero ones would no longer
    // read as the original's.
    if (const auto change = tree.element(*tbl_pr, tbl_pr_change)) {
      const auto old = tree.element(*change, W::tbl_pr());
      if (!old || !zero_top_and_bottom(tree, *old)) continue;
    }
    // Takes the rows directly under the table; rows of a nested table are reached when the outer
    // loop comes to that table.
    for (const NodeId tr : tree.elements(tbl, W::tr())) {
      // A row with exceptions of its own keeps them whole, even if they say nothing of margins.
      if (tree.element(tr, tbl_pr_ex)) continue;
      const NodeId ex = zero_row_margins(tree);
      // w:tblPrEx must precede w:trPr and the cells, hence before the row properties, else before
      // the first child; a row with no child elements just receives it.
      if (const auto tr_pr = tree.element(tr, W::tr_pr())) {
        tree.add_before_self(*tr_pr, ex);
      } else if (const auto kids = tree.elements(tr); !kids.empty()) {
        tree.add_before_self(kids.front(), ex);
      } else {
        tree.add(tr, ex);
      }
    }
  }
  // 3. Comment reference runs.
  for (const NodeId ref : tree.descendants(body, W::name("commentReference"))) {
    const auto runs = tree.ancestors(ref, W::r());
    if (runs.empty()) continue;
    // Ancestors come nearest first, so this is the run that directly encloses the reference.
    const NodeId run = runs.front();
    auto rpr = tree.element(run, W::r_pr());
    if (!rpr) {
      // Run properties have to be the first child of their run.
      rpr = tree.new_element(W::r_pr());
      tree.add_first(run, *rpr);
    }
    // Each of the three properties is added on its own and only when absent, so a run with its own
    // size still gets the style. Sizes are in half-points: 20 is 10 pt.
    if (!tree.element(*rpr, W::name("rStyle"))) tree.add(*rpr, new_with_val(tree, "rStyle", "CommentReference"));
    if (!tree.element(*rpr, W::name("sz"))) tree.add(*rpr, new_with_val(tree, "sz", "20"));
    if (!tree.element(*rpr, W::name("szCs"))) tree.add(*rpr, new_with_val(tree, "szCs", "20"));
  }
}

}  // namespace comparer::finalize
