/*
 * Takes deleted cells out of table rows and gives their columns to the live cell before them. Each
 * row's child elements get a key, and neighbours with equal keys form a group: a live cell and the
 * deleted cells right after it share one, while everything else stands alone. A group led by a
 * live cell becomes one new cell with a larger w:gridSpan and its properties back in schema order.
 * Cell content goes through the same rebuild, so nested tables are settled in the same pass.
 */
#include "revision_processor/deleted_cells.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "revision_processor/names.h"
#include "revision_processor/rebuild.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

struct Rank {
  std::string_view local;
  std::int32_t rank;
};
constexpr std::array<Rank, 14> TC_PR_RANKS = {{
    {"cnfStyle", 10},
    {"tcW", 20},
    {"gridSpan", 30},
    {"hMerge", 40},
    {"vMerge", 50},
    {"tcBorders", 60},
    {"shd", 70},
    {"noWrap", 80},
    {"tcMar", 90},
    {"textDirection", 100},
    {"tcFitText", 110},
    {"vAlign", 120},
    {"hideMark", 130},
    {"headers", 140},
}};

// The span text read as a signed 32-bit number ("+"/"-" then digits).
std::optional<std::int32_t> parse_i32(std::string_view s) {
  // std::from_chars takes a leading minus but not a plus, so the plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s[0] == '-' ? s.substr(1) : s;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone do not ensure a fit: 3000000000 passes the check above but is out of range here,
  // and the caller then keeps its span of 1.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_deleted_cell(const Dom& dom, NodeId c) {
  if (!dom.is_element(c) || !(dom.name_ref(c) == n::tc())) return false;
  // Only the cell's own properties are read, so a deleted cell in a nested table does not mark the
  // outer cell as deleted.
  for (NodeId pr : dom.elements(c, n::tc_pr())) {
    if (dom.element(pr, n::cell_del())) return true;
  }
  return false;
}

bool is_live_cell(const Dom& dom, NodeId c) {
  return dom.is_element(c) && dom.name_ref(c) == n::tc() && !is_deleted_cell(dom, c);
}

std::vector<NodeId> sorted_tc_pr_children(const Dom& dom, std::vector<NodeId> kids) {
  // The sort is stable, so children of equal rank, such as unknown ones at 999, keep their
  // relative order.
  std::stable_sort(kids.begin(), kids.end(), [&](NodeId a, NodeId b) {
    return order_tc_pr(dom.name_ref(a)) < order_tc_pr(dom.name_ref(b));
  });
  return kids;
}

}  // namespace

std::int32_t order_tc_pr(const XName& name) {
  if (!n::in_w(name)) return 999;
  for (const Rank& r : TC_PR_RANKS) {
    if (r.local == name.local_name()) return r.rank;
  }
  return 999;
}

NodeId accept_deleted_cells_transform(Dom& dom, NodeId node) {
  // Without a cell deletion the rebuild below would hand the root back.
  if (!dom.name_is(node, n::cell_del()) && !dom.has_descendant(node, n::cell_del())) return node;
  const rebuild::SubtreeFlags has_cell_del(rebuild::SubtreeFlags::ByName{}, dom, node, n::cell_del());
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !has_cell_del.at(x)) return rebuild::kept(dom, x, node);
    NodeId built = rebuild::shallow_copy(dom, x);
    if (!(dom.name_ref(x) == n::tr())) return rebuild::children_into(dom, x, built);
    // A row: key its element children and handle the groups.
    const std::vector<NodeId> kids = dom.elements(x);
    // Groups are runs of equal keys. For live A, deleted D1 and D2, then live B, the keys are
    // (true, A) three times and then (false, B), which gives two groups.
    struct Key {
      bool deletion;
      std::optional<NodeId> anchor;
      bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;
    keys.reserve(kids.size());
    std::optional<NodeId> last_live;  // nearest preceding live cell
    std::vector<std::optional<NodeId>> next_cells(kids.size());
    // Filled from the right so that each entry names the nearest following cell, passing over
    // children that are not cells; the last entry stays empty.
    for (std::size_t i = kids.size(); i-- > 1;) {
      next_cells[i - 1] = dom.name_ref(kids[i]) == n::tc() ? std::optional<NodeId>(kids[i]) : next_cells[i];
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
      NodeId c = kids[i];
      const bool is_tc = dom.name_ref(c) == n::tc();
      const std::optional<NodeId> next_cell = next_cells[i];
      const bool live = is_tc && !is_deleted_cell(dom, c);
      if (!is_tc || (live && (!next_cell || !is_deleted_cell(dom, *next_cell)))) {
        keys.push_back({false, c});
      } else {
        // A live cell anchors itself. Deleted cells with no live cell before them get an empty
        // anchor and form a group of their own.
        keys.push_back({true, live ? std::optional<NodeId>(c) : last_live});
      }
      if (live) last_live = c;
    }
    Plan p;
    p.built = built;
    // A deletion group that does not begin with a live cell adds no items, which is how its cells
    // leave the row.
    for (std::size_t g = 0; g < kids.size();) {
      std::size_t end = g + 1;
      while (end < kids.size() && keys[end] == keys[g]) ++end;
      if (!keys[g].deletion) {
        for (std::size_t i = g; i < end; ++i) p.items.push_back({kids[i], built, true});
      } else if (is_live_cell(dom, kids[g])) {
        const NodeId a = kids[g];
        auto tcpr = dom.element(a, n::tc_pr());
        std::int64_t span = 1;
        if (tcpr) {
          if (auto gs = dom.element(*tcpr, n::grid_span())) {
            if (auto v = dom.attribute(*gs, n::val())) {
              if (auto parsed = parse_i32(*v)) span = *parsed;
            }
          }
        }
        // A span below one is not a span: count it as one column.
        span = std::max<std::int64_t>(span, 1);
        // The group size counts the anchor too, hence the minus one: a span of 2 followed by two
        // deleted cells gives 2 + 3 - 1 = 4. The 64-bit sum cannot overflow before it is capped to
        // the 32-bit range.
        std::int64_t widened = span + static_cast<std::int64_t>(end - g) - 1;
        widened = std::min<std::int64_t>(widened, std::numeric_limits<std::int32_t>::max());
        NodeId gs = dom.new_element(n::grid_span());
        dom.set_attribute_value(gs, n::val(), std::to_string(widened));
        std::vector<NodeId> props{gs};
        if (tcpr) {
          for (NodeId c : dom.elements(*tcpr)) {
            // The old w:gridSpan is left out because the new one is already in props.
            if (!(dom.name_ref(c) == n::grid_span())) props.push_back(dom.clone_subtree(c));
          }
        }
        NodeId new_pr = dom.new_element(n::tc_pr());
        for (NodeId c : sorted_tc_pr_children(dom, std::move(props))) dom.add(new_pr, c);
        NodeId cell = dom.new_element(n::tc());
        dom.add(cell, new_pr);
        // The new cell is listed before its content, whose items name it as their parent. It is
        // already built, so it is not entered, while the content is.
        p.items.push_back({cell, built, false});
        for (NodeId c : dom.elements(a)) {
          if (!(dom.name_ref(c) == n::tc_pr())) p.items.push_back({c, cell, true});
        }
      }
      g = end;
    }
    return p;
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  return out.empty() ? node : out.front();
}

}  // namespace revision_processor
