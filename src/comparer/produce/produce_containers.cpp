// comparer produce, the containers: the property revisions of rebuilt
// tables, rows and cells, the repair of a table grid with fewer columns
// than its rows span, and the property texts and placements they use.
#include "comparer/produce/produce.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comparer/tables.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/produce_internal.h"
#include "comparer/finalize/normalize/chrome.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace comparer::produce {

using namespace detail;

namespace {

// A revision element with w:id first, then w:author and w:date.
NodeId id_first_rev(Dom& dom, const XName& name, const DuzAzizazuvSettings& settings,
                    std::uint32_t& revision_id) {
  const NodeId el = dom.new_element(name);
  dom.set_attribute_value(el, fixed_names().w_id, std::to_string(revision_id));
  ++revision_id;
  dom.set_attribute_value(el, fixed_names().w_author, settings.author);
  dom.set_attribute_value(el, fixed_names().w_date, settings.date);
  return el;
}

// Whether a table's look (its w:tblLook) shows nowhere in its document:
// the document, as its root is stamped with the styles under which a look
// decides what a table shows, has no styles part, or the style the table
// takes formats no rows or columns of their own. False where no root above
// the table carries that stamp.
bool look_shows_nothing(const Dom& dom, NodeId tbl) {
  for (const NodeId up : dom.ancestors(tbl)) {
    const auto text = dom.attribute(up, finalize::unstated_looks_name());
    if (!text) continue;
    std::optional<std::string_view> id;
    if (const auto tbl_pr = dom.element(tbl, fixed_names().w_tbl_pr))
      if (const auto style = dom.element(*tbl_pr, W::name("tblStyle"))) id = dom.attribute(*style, W::val());
    return !finalize::look_decides(finalize::unstated_looks_from_text(*text), id);
  }
  return false;
}

std::optional<NodeId> ancestor_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.ancestors() || a.ancestors()->size() <= level) return std::nullopt;
  return (*a.ancestors())[level];
}

std::optional<NodeId> paired_ancestor_at(const ComparisonUnitAtom& a, std::size_t level) {
  if (!a.paired()) return std::nullopt;
  return ancestor_at(*a.paired(), level);
}

}  // namespace

namespace detail {

// An unsigned decimal with an optional leading "+"; nothing on anything
// else or past the 64-bit range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace detail

namespace {

// A signed decimal with an optional "+" or "-"; nothing on overflow.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v))
      return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> signed_attr(const Dom& dom, std::optional<NodeId> el, const XName& name) {
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, name);
  if (!v) return std::nullopt;
  return parse_signed(*v);
}

// The grid columns a row spans, each cell's span clamped to the grid limit
// and the sum saturating there.
std::uint64_t row_span(const Dom& dom, NodeId row) {
  std::uint64_t total = 0;
  for (const NodeId tc : dom.elements(row, fixed_names().w_tc)) {
    std::uint64_t span = 1;
    if (const auto tc_pr = dom.element(tc, fixed_names().w_tc_pr)) {
      if (const auto gs = dom.element(*tc_pr, fixed_names().w_grid_span)) {
        if (const auto v = dom.attribute(*gs, fixed_names().w_val)) {
          if (const auto parsed = parse_unsigned(*v)) span = std::min(*parsed, MAX_GRID_COLUMNS);
        }
      }
    }
    total = std::min(total + span, MAX_GRID_COLUMNS);
  }
  return total;
}

}  // namespace

namespace detail {

void repair_grid(Dom& dom, NodeId table, NodeId source) {
  const auto& n = names();
  const auto grid = dom.element(table, n.tbl_grid);
  if (!grid) return;
  // Where the table records the grid it had, that grid is the deleted
  // rows' own and rejecting gives it back: only the rows accepting keeps
  // need the present grid, which is then the modified table's.
  const bool recorded = dom.element(*grid, n.tbl_grid_change).has_value();
  const auto deleted_row = [&](NodeId tr) {
    const auto tr_pr = dom.element(tr, fixed_names().w_tr_pr);
    return tr_pr && dom.element(*tr_pr, fixed_names().w_del).has_value();
  };
  std::uint64_t cols = 0;
  for (const NodeId tr : dom.elements(table, fixed_names().w_tr))
    if (!recorded || !deleted_row(tr)) cols = std::max(cols, row_span(dom, tr));
  const auto existing = dom.elements(*grid, n.grid_col);
  if (cols <= 1 || existing.size() >= cols) return;

  std::int64_t total = 0;
  bool have_total = false;
  NodeId outer = source;
  for (const NodeId a : dom.ancestors(source)) outer = a;
  const auto sects = dom.descendants(outer, fixed_names().w_sect_pr);
  if (!sects.empty()) {
    const auto w = signed_attr(dom, dom.element(sects.front(), n.pg_sz), n.w_w);
    const auto mar = dom.element(sects.front(), n.pg_mar);
    const auto left = signed_attr(dom, mar, n.w_left);
    const auto right = signed_attr(dom, mar, n.w_right);
    std::int64_t t = 0;
    if (w && left && right && !__builtin_sub_overflow(*w, *left, &t) &&
        !__builtin_sub_overflow(t, *right, &t) && t > 0) {
      total = t;
      have_total = true;
    }
  }
  if (!have_total) {
    total = 0;
    for (const NodeId gc : existing) {
      if (const auto v = signed_attr(dom, gc, n.w_w)) {
        if (__builtin_add_overflow(total, *v, &total)) {
          total = 0;
          break;
        }
      }
    }
  }
  if (total <= 0) return;
  for (const NodeId gc : existing) dom.remove(gc);
  const auto count = static_cast<std::int64_t>(cols);
  const std::int64_t each = total / count;
  std::vector<NodeId> made;
  for (std::int64_t k = 0; k < count; ++k) {
    const NodeId gc = dom.new_element(n.grid_col);
    const std::int64_t width = k + 1 < count ? each : total - (count - 1) * each;
    dom.set_attribute_value(gc, n.w_w, std::to_string(width));
    made.push_back(gc);
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) dom.add_first(*grid, *it);
  if (const auto tbl_pr = dom.element(table, fixed_names().w_tbl_pr)) {
    auto tbl_w = dom.element(*tbl_pr, n.tbl_w);
    if (!tbl_w) {
      tbl_w = dom.new_element(n.tbl_w);
      add_tblpr_child_in_order(dom, *tbl_pr, *tbl_w);
    }
    dom.set_attribute_value(*tbl_w, n.w_w, "0");
    dom.set_attribute_value(*tbl_w, n.w_type, "auto");
  }
}

void table_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                              std::size_t level, const DuzAzizazuvSettings& settings,
                              std::uint32_t& revision_id) {
  const auto& n = names();
  std::optional<NodeId> counterpart;
  for (const ComparisonUnitAtom* a : group) {
    for (const auto cand : {ancestor_at(*a, level), paired_ancestor_at(*a, level)}) {
      if (cand && *cand != source && dom.is_element(*cand) && dom.name_ref(*cand).local() == "tbl") {
        counterpart = cand;
        break;
      }
    }
    if (counterpart) break;
  }
  if (!counterpart) return;
  bool source_is_original = false;
  for (const ComparisonUnitAtom* a : group) {
    if ((a->status == CorrelationStatus::Deleted && ancestor_at(*a, level) == source) ||
        paired_ancestor_at(*a, level) == source) {
      source_is_original = true;
      break;
    }
  }
  NodeId old_side = *counterpart;
  if (source_is_original) {
    for (const XName& prop : {fixed_names().w_tbl_pr, n.tbl_grid}) {
      for (const NodeId c : dom.elements(built, prop)) dom.remove(c);
      for (const NodeId c : dom.elements(*counterpart, prop)) dom.add(built, dom.clone_subtree(c));
    }
    old_side = source;
  }
  // Tables that read alike (their looks and widths) record nothing,
  // however each document writes them.
  const bool alike = formatchg::same_table_look(dom, source, *counterpart);
  // Tables whose styles read alike (each document's default where a table
  // names none), as the comparison stamps them on tables whose looks are
  // not read: the style each names is no difference.
  static const XName style_reading = PT::name("TableStyleReading");
  static const XName tbl_style = W::name("tblStyle");
  const auto reading_a = dom.attribute(source, style_reading);
  const auto reading_b = dom.attribute(*counterpart, style_reading);
  const bool styles_alike = reading_a && reading_b && *reading_a == *reading_b;
  // Where the look of neither table shows (no table style of rows or
  // columns of their own in its document), the looks they state are no
  // difference.
  static const XName tbl_look = W::name("tblLook");
  const bool looks_moot = !alike && look_shows_nothing(dom, old_side) &&
                          look_shows_nothing(dom, source_is_original ? *counterpart : source);
  // A table that writes no properties has empty ones: the built table
  // takes an element to hold its record, and an old table of none records
  // empty properties.
  std::optional<NodeId> empty_old_props, made_props;
  if (!alike) {
    const XName& tbl_pr = fixed_names().w_tbl_pr;
    if (!dom.element(built, tbl_pr)) {
      made_props = dom.new_element(tbl_pr);
      if (const auto grid = dom.element(built, n.tbl_grid))
        dom.add_before_self(*grid, *made_props);
      else
        dom.add_first(built, *made_props);
    }
    if (!dom.element(old_side, tbl_pr)) empty_old_props = dom.new_element(tbl_pr);
  }
  const auto old_of = [&](const XName& prop) -> std::optional<NodeId> {
    if (const auto old = dom.element(old_side, prop)) return old;
    return prop == fixed_names().w_tbl_pr ? empty_old_props : std::nullopt;
  };
  // Whether the old side's element of a name differs from the built one's.
  auto differs = [&](const XName& prop, const XName& change) {
    const auto now = dom.element(built, prop);
    const auto old = old_of(prop);
    if (!now || !old || alike) return false;
    const NodeId copy = dom.clone_subtree(*old);
    for (const NodeId c : dom.elements(copy, change)) dom.remove(c);
    if ((styles_alike || looks_moot) && prop == fixed_names().w_tbl_pr) {
      const NodeId theirs = finalize::drop_pt_bookkeeping(dom, copy);
      const NodeId mine = finalize::drop_pt_bookkeeping(dom, *now);
      for (const NodeId side : {theirs, mine}) {
        if (styles_alike)
          for (const NodeId c : dom.elements(side, tbl_style)) dom.remove(c);
        if (looks_moot)
          for (const NodeId c : dom.elements(side, tbl_look)) dom.remove(c);
      }
      return xmllinq::serialize::serialize_element(dom, theirs) != xmllinq::serialize::serialize_element(dom, mine);
    }
    // Identity annotations differ between the two documents' elements and
    // are no property: they take no part in the comparison.
    return xmllinq::serialize::serialize_element(dom, finalize::drop_pt_bookkeeping(dom, copy)) !=
           xmllinq::serialize::serialize_element(dom, finalize::drop_pt_bookkeeping(dom, *now));
  };
  // A grid record carries no author or date: the table's property record
  // stands for it, so a changed grid is written with one even where the
  // table's properties are the same.
  const bool grid_changed = differs(n.tbl_grid, n.tbl_grid_change);
  auto record = [&](const XName& prop, const XName& change, bool id_only, bool always) {
    const auto now = dom.element(built, prop);
    const auto old = old_of(prop);
    if (!now || !old || alike) return;
    if (!always && !differs(prop, change)) return;
    const NodeId copy = dom.clone_subtree(*old);
    for (const NodeId c : dom.elements(copy, change)) dom.remove(c);
    NodeId rev;
    if (id_only) {
      rev = dom.new_element(change);
      dom.set_attribute_value(rev, fixed_names().w_id, std::to_string(revision_id));
      ++revision_id;
    } else {
      rev = id_first_rev(dom, change, settings, revision_id);
    }
    dom.add(rev, copy);
    dom.add(*now, rev);
  };
  record(fixed_names().w_tbl_pr, n.tbl_pr_change, false, grid_changed);
  if (grid_changed) record(n.tbl_grid, n.tbl_grid_change, true, true);
  // Properties made for a record that none needed go again.
  if (made_props && dom.elements(*made_props).empty()) dom.remove(*made_props);
}

}  // namespace detail

namespace {

bool is_props_noise(const Dom& dom, NodeId c) {
  const auto local = dom.name_ref(c).local();
  return local == "trPrChange" || local == "tcPrChange" || local == "ins" || local == "del";
}

}  // namespace

namespace {

// The original's and the modified's elements of a kind that a group of
// atoms stands in at a level (none of a side the group does not reach).
std::pair<std::optional<NodeId>, std::optional<NodeId>> sides_at(const Dom& dom, Refs group, std::size_t level,
                                                                 const XName& kind) {
  std::optional<NodeId> original;
  std::optional<NodeId> modified;
  for (const ComparisonUnitAtom* a : group) {
    const bool old_side =
        a->status == CorrelationStatus::Deleted || a->status == CorrelationStatus::MovedSource;
    if (!original) {
      const auto cand = old_side ? ancestor_at(*a, level) : paired_ancestor_at(*a, level);
      if (cand && dom.name_is(*cand, kind)) original = cand;
    }
    if (!modified && !old_side) {
      const auto cand = ancestor_at(*a, level);
      if (cand && dom.name_is(*cand, kind)) modified = cand;
    }
  }
  return {original, modified};
}

const XName& grid_filler_name() {
  static const XName name = PT::name("GridFiller");
  return name;
}

// Whether a cell of the row element stands for grid columns the other row
// of its pair skips.
bool fills_skipped_columns(const Dom& dom, NodeId row) {
  for (const NodeId tc : dom.elements(row, fixed_names().w_tc))
    if (dom.attribute(tc, grid_filler_name())) return true;
  return false;
}

// Whether two rows read alike: their own looks and, cell by cell, their
// cells' looks and widths.
bool rows_read_alike(const Dom& dom, NodeId a, NodeId b) {
  if (!formatchg::same_table_look(dom, a, b)) return false;
  const auto ca = dom.elements(a, fixed_names().w_tc);
  const auto cb = dom.elements(b, fixed_names().w_tc);
  if (ca.size() != cb.size()) return false;
  for (std::size_t k = 0; k < ca.size(); ++k)
    if (!formatchg::same_table_look(dom, ca[k], cb[k])) return false;
  return true;
}

// Whether the exceptions of two read rows give them alike what their
// tables do not (pt:ExceptionLook, none where they give nothing).
bool exceptions_give_alike(const Dom& dom, NodeId a, NodeId b) {
  static const XName look = PT::name("Look");
  static const XName given = PT::name("ExceptionLook");
  if (!dom.attribute(a, look) || !dom.attribute(b, look)) return false;
  return dom.attribute(a, given).value_or("") == dom.attribute(b, given).value_or("");
}

// The row exceptions (w:tblPrEx) of a rebuilt row: the modified row's,
// with a w:tblPrExChange holding the original row's where they are
// written otherwise, the rows do not read alike and the exceptions give
// them otherwise.
void row_exception_revision(Dom& dom, NodeId built, NodeId original, NodeId modified,
                            const DuzAzizazuvSettings& settings, std::uint32_t& revision_id) {
  const XName& ex_name = names().tbl_pr_ex;
  static const XName change_name = W::name("tblPrExChange");
  const auto old_ex = dom.element(original, ex_name);
  const auto new_ex = dom.element(modified, ex_name);
  if (!old_ex && !new_ex) return;
  const auto signature = [&](std::optional<NodeId> ex) {
    std::string s;
    if (ex)
      for (const NodeId c : dom.elements(*ex))
        if (!dom.name_is(c, change_name)) s += props_signature(dom, c);
    return s;
  };
  if (signature(old_ex) == signature(new_ex)) return;
  for (const NodeId c : dom.elements(built, ex_name)) dom.remove(c);
  NodeId now = new_ex ? dom.clone_subtree(*new_ex) : dom.new_element(ex_name);
  for (const NodeId c : dom.elements(now, change_name)) dom.remove(c);
  dom.add_first(built, now);
  if (rows_read_alike(dom, original, modified) || exceptions_give_alike(dom, original, modified)) {
    if (dom.elements(now).empty()) dom.remove(now);
    return;
  }
  const NodeId old_copy = old_ex ? dom.clone_subtree(*old_ex) : dom.new_element(ex_name);
  for (const NodeId c : dom.elements(old_copy, change_name)) dom.remove(c);
  const NodeId rev = id_first_rev(dom, change_name, settings, revision_id);
  dom.add(rev, old_copy);
  dom.add(now, rev);
}

}  // namespace

namespace detail {

void row_cell_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                                 std::size_t level, const DuzAzizazuvSettings& settings,
                                 std::uint32_t& revision_id) {
  const bool row = dom.name_is(source, fixed_names().w_tr);
  const XName props_name = row ? fixed_names().w_tr_pr : fixed_names().w_tc_pr;
  const XName change_name = W::name(row ? "trPrChange" : "tcPrChange");
  const XName& kind = dom.name_ref(source);
  const auto [original, modified] = sides_at(dom, group, level, kind);
  if (!original || !modified || *original == *modified) return;
  if (row) row_exception_revision(dom, built, *original, *modified, settings, revision_id);
  if (*modified != source) {
    for (const NodeId c : dom.elements(built, props_name)) dom.remove(c);
    if (const auto mp = dom.element(*modified, props_name))
      place_row_cell_props(dom, built, dom.clone_subtree(*mp));
  }
  const std::optional<NodeId> original_props = dom.element(*original, props_name);
  auto new_props = dom.element(built, props_name);
  if (!new_props) {
    new_props = dom.new_element(props_name);
    place_row_cell_props(dom, built, *new_props);
  }
  // The properties but their noise, read where they stand: the original's
  // are copied only for a record of them.
  auto signature = [&](std::optional<NodeId> props) {
    std::string s;
    if (props)
      for (const NodeId c : dom.elements(*props))
        if (!is_props_noise(dom, c)) s += props_signature(dom, c);
    return s;
  };
  // Only properties written otherwise are asked whether they read alike.
  if (signature(new_props) != signature(original_props)) {
    // Where a row's cells stand for the columns the other row skips, its
    // record keeps the skip (w:gridBefore, w:gridAfter) for rejecting,
    // however alike the rows read.
    // The cells of such rows read alike by the reading that pairs them.
    const auto row_of = [&](NodeId el) { return row ? std::optional<NodeId>(el) : dom.parent(el); };
    const auto ro = row_of(*original), rm = row_of(*modified);
    const bool filled = ro && rm && (fills_skipped_columns(dom, *ro) || fills_skipped_columns(dom, *rm));
    // A cell reads alike beside its own table: where the two tables do not,
    // the table's record gives the original's table back on rejecting, and
    // a cell whose borders or margins the original writes on the cell and
    // the modified on its table (as programs move them) must give back its
    // own with it, or they are lost.
    const auto table_of = [&](NodeId el) -> std::optional<NodeId> {
      const auto tables = dom.ancestors(el, fixed_names().w_tbl);
      return tables.empty() ? std::nullopt : std::optional<NodeId>(tables.front());
    };
    const auto moved_from_table = [&]() {
      if (row) return false;
      const auto to = table_of(*original), tm = table_of(*modified);
      if (!to || !tm || formatchg::same_table_look(dom, *to, *tm)) return false;
      const auto written = [&](std::optional<NodeId> parent, const XName& name) {
        const auto el = parent ? dom.element(*parent, name) : std::nullopt;
        return el ? props_signature(dom, *el) : std::string();
      };
      const auto tbl_pr_o = dom.element(*to, fixed_names().w_tbl_pr), tbl_pr_m = dom.element(*tm, fixed_names().w_tbl_pr);
      static const XName tbl_borders = W::name("tblBorders"), tc_borders = W::name("tcBorders"),
                         tbl_mar = W::name("tblCellMar"), tc_mar = W::name("tcMar");
      // Only a side the original's cell writes and the modified's leaves to
      // its table can be lost: what the modified's cell writes stands beside
      // the original's table as it did beside its own.
      const auto lost = [&](const XName& table_name, const XName& cell_name) {
        const auto old_cell = original_props ? dom.element(*original_props, cell_name) : std::nullopt;
        if (!old_cell || written(tbl_pr_o, table_name) == written(tbl_pr_m, table_name)) return false;
        const auto new_cell = dom.element(*new_props, cell_name);
        for (const NodeId side : dom.elements(*old_cell))
          if (!new_cell || !dom.element(*new_cell, dom.name_ref(side))) return true;
        return false;
      };
      return lost(tbl_borders, tc_borders) || lost(tbl_mar, tc_mar);
    };
    const bool alike = (filled ? !row && formatchg::same_filled_table_look(dom, *original, *modified)
                               : formatchg::same_table_look(dom, *original, *modified)) &&
                       !moved_from_table();
    if (!alike) {
      const NodeId old_props = original_props ? dom.clone_subtree(*original_props) : dom.new_element(props_name);
      for (const NodeId c : dom.elements(old_props))
        if (is_props_noise(dom, c)) dom.remove(c);
      const NodeId rev = id_first_rev(dom, change_name, settings, revision_id);
      dom.add(rev, old_props);
      dom.add(*new_props, rev);
      return;
    }
  }
  if (dom.elements(*new_props).empty()) dom.remove(*new_props);
}

}  // namespace detail

namespace detail {

bool joined_cell_revision(Dom& dom, NodeId built, Refs group, NodeId source, std::size_t level,
                          const DuzAzizazuvSettings& settings, std::uint32_t& revision_id) {
  static const XName owner = PT::name("JoinOwner");
  const auto stamp = dom.attribute(source, owner);
  if (!stamp) return false;
  // A copy: the tree grows below, which may move its attribute texts.
  const std::optional<std::string> absorbed_text{std::string(*stamp)};
  const XName& tc = fixed_names().w_tc;
  const XName& tc_pr = fixed_names().w_tc_pr;
  const auto [original, modified] = sides_at(dom, group, level, tc);
  // Cells paired otherwise than the merge or split read them are built
  // as any other cell.
  const auto stamped = [&](NodeId cell) {
    const auto v = dom.attribute(cell, owner);
    return v && *v == *absorbed_text;
  };
  if (!original || !modified || *original == *modified || !stamped(*original) || !stamped(*modified)) return false;
  const auto cleaned = [&](NodeId cell) {
    const auto props = dom.element(cell, tc_pr);
    const NodeId copy = props ? dom.clone_subtree(*props) : dom.new_element(tc_pr);
    for (const NodeId c : dom.elements(copy))
      if (is_props_noise(dom, c)) dom.remove(c);
    return copy;
  };
  // The modified cell's properties, its span less one column for each
  // deleted cell after it that accepting folds into it.
  for (const NodeId c : dom.elements(built, tc_pr)) dom.remove(c);
  const NodeId now = cleaned(*modified);
  // Digits the matcher wrote; the reading stays bounded whatever they are.
  const auto digits = [](std::string_view text) {
    std::uint64_t value = 0;
    for (const char ch : text)
      if (ch >= '0' && ch <= '9' && value < (std::uint64_t{1} << 40)) value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    return value;
  };
  const std::size_t colon = absorbed_text->find(':');
  const std::uint64_t absorbed =
      digits(colon == std::string::npos ? std::string_view(*absorbed_text)
                                        : std::string_view(*absorbed_text).substr(colon + 1));
  if (absorbed > 0) {
    if (const auto span = dom.element(now, fixed_names().w_grid_span)) {
      const std::uint64_t value = digits(dom.attribute(*span, fixed_names().w_val).value_or("1"));
      if (value <= absorbed + 1)
        dom.remove(*span);
      else
        dom.set_attribute_value(*span, fixed_names().w_val, std::to_string(value - absorbed));
    }
  }
  place_row_cell_props(dom, built, now);
  const NodeId old_props = cleaned(*original);
  const auto signature = [&](NodeId props) {
    std::string s;
    for (const NodeId c : dom.elements(props)) s += props_signature(dom, c);
    return s;
  };
  // Rejecting must give the original cell's span and width back.
  if (signature(now) != signature(old_props)) {
    const NodeId rev = id_first_rev(dom, W::name("tcPrChange"), settings, revision_id);
    dom.add(rev, old_props);
    dom.add(now, rev);
  } else if (dom.elements(now).empty()) {
    dom.remove(now);
  }
  return true;
}

void grid_filler_mark(Dom& dom, NodeId built, Refs group, NodeId source, const DuzAzizazuvSettings& settings,
                      std::uint32_t& revision_id) {
  static const XName joined = PT::name("JoinedCell");
  if ((!dom.attribute(source, grid_filler_name()) && !dom.attribute(source, joined)) || group.empty()) return;
  // A cell merged away may hold text moved into the cell it joined (and a
  // cell split off text moved out of the one it left): moved counts with
  // its side.
  const bool moves = !dom.attribute(source, grid_filler_name());
  const auto side = [&](CorrelationStatus s) {
    if (moves && s == CorrelationStatus::MovedSource) return CorrelationStatus::Deleted;
    if (moves && s == CorrelationStatus::MovedDestination) return CorrelationStatus::Inserted;
    return s;
  };
  const CorrelationStatus status = side(group.front()->status);
  if (status != CorrelationStatus::Inserted && status != CorrelationStatus::Deleted) return;
  for (const ComparisonUnitAtom* a : group)
    if (side(a->status) != status) return;
  auto tc_pr = dom.element(built, fixed_names().w_tc_pr);
  if (!tc_pr) {
    tc_pr = dom.new_element(fixed_names().w_tc_pr);
    place_row_cell_props(dom, built, *tc_pr);
  }
  const NodeId mark = finalize::rev_el(dom, status == CorrelationStatus::Inserted ? W::cell_ins() : W::cell_del(),
                                       settings, revision_id);
  if (const auto change = dom.element(*tc_pr, W::name("tcPrChange")))
    dom.add_before_self(*change, mark);
  else
    dom.add(*tc_pr, mark);
}

}  // namespace detail

std::string props_signature(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return std::string();
  // Explicit stack: enter pushes the element's opening text and schedules
  // its close after its children.
  std::string out;
  struct Frame {
    NodeId node;
    bool close;
  };
  std::vector<Frame> stack{{node, false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.close) {
      out += "</>";
      continue;
    }
    out += '<';
    out += dom.name_ref(f.node).local();
    std::vector<std::string> attrs;
    for (const auto& a : dom.attrs(f.node)) {
      if (a.name().ns() == PT::URI || a.name().local().starts_with("rsid")) continue;
      std::string s(a.name().local());
      s += '=';
      s += a.value();
      attrs.push_back(std::move(s));
    }
    std::sort(attrs.begin(), attrs.end());
    for (std::size_t k = 0; k < attrs.size(); ++k) {
      if (k) out += ' ';
      out += attrs[k];
    }
    out += '>';
    stack.push_back({f.node, true});
    const auto kids = dom.elements(f.node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

void place_row_cell_props(Dom& dom, NodeId row_or_cell, NodeId props) {
  if (const auto ex = dom.element(row_or_cell, names().tbl_pr_ex))
    dom.add_after_self(*ex, props);
  else
    dom.add_first(row_or_cell, props);
}

void add_tblpr_child_in_order(Dom& dom, NodeId tbl_pr, NodeId child) {
  static constexpr std::string_view BEFORE[] = {"tblStyle", "tblpPr", "tblOverlap", "bidiVisual",
                                                "tblStyleRowBandSize", "tblStyleColBandSize"};
  const auto kids = dom.elements(tbl_pr);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    const auto local = dom.name_ref(*it).local();
    if (std::find(std::begin(BEFORE), std::end(BEFORE), local) != std::end(BEFORE)) {
      dom.add_after_self(*it, child);
      return;
    }
  }
  dom.add_first(tbl_pr, child);
}

}  // namespace comparer::produce
