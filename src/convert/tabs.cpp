/*
 * Turns the tab stops of paragraph properties into sorted lists, either read alone or laid over a
 * list the caller already holds. Applying runs in two passes over the same element: clears first,
 * straight from the XML, then the stops that parsing returns. Both passes put positions through
 * the same conversion and clamp, so they compare alike.
 */
#include "convert/tabs.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

TabKind kind_of(std::string_view v) {
  if (v == "center") return TabKind::center;
  if (v == "right" || v == "end") return TabKind::right;
  if (v == "decimal") return TabKind::decimal;
  if (v == "bar") return TabKind::bar;
  if (v == "num") return TabKind::num;
  // Unknown values land here too, as do "left" and "start".
  return TabKind::left;
}

TabLeader leader_of(std::string_view v) {
  if (v == "dot") return TabLeader::dot;
  if (v == "hyphen") return TabLeader::hyphen;
  if (v == "underscore") return TabLeader::underscore;
  if (v == "heavy") return TabLeader::heavy;
  if (v == "middleDot") return TabLeader::middle_dot;
  return TabLeader::none;
}

}  // namespace

std::vector<TabStop> parse_tab_stops(const xmllinq::Dom& dom,
                                     xmllinq::NodeId p_pr) {
  std::vector<TabStop> out;
  auto tabs = first_named(dom, p_pr, "tabs");
  if (!tabs) return out;
  const xmllinq::XName tab = namespaces::W::name("tab");
  for (xmllinq::NodeId t : dom.elements(*tabs, tab)) {
    std::string_view val = attr_any(dom, t, "val").value_or("left");
    // Must be skipped before kind_of, which would turn "clear" into a left stop.
    if (val == "clear") continue;
    auto pos_text = attr_any(dom, t, "pos");
    if (!pos_text) continue;
    auto pos = parse_len(*pos_text);
    if (!pos) continue;
    TabStop s;
    s.pos = clamp_len(*pos);
    s.kind = kind_of(val);
    s.leader = leader_of(attr_any(dom, t, "leader").value_or("none"));
    out.push_back(s);
  }
  // Duplicates stay in the list; being stable, the sort leaves the later entry last, so it wins in
  // apply_tab_stops.
  merge_tab_stops(out);
  return out;
}

void apply_tab_stops(const xmllinq::Dom& dom, xmllinq::NodeId p_pr, std::vector<TabStop>& stops) {
  auto tabs = first_named(dom, p_pr, "tabs");
  // Without a tabs element the caller's stops stay as they are, not even sorted.
  if (!tabs) return;
  // Stops by position. The entries that clear a stop go first, then each
  // new stop replaces those within 0.05 pt of it: a clear written after a
  // stop at the same place does not take that stop away.
  std::multimap<float, TabStop> by_pos;
  for (const TabStop& t : stops) by_pos.emplace(t.pos, t);
  // Both ends are open: for a stop at 36, one at 36.04 goes and one at 36.1 stays.
  const auto drop_near = [&](float at) { by_pos.erase(by_pos.upper_bound(at - 0.05f), by_pos.lower_bound(at + 0.05f)); };
  const xmllinq::XName tab = namespaces::W::name("tab");
  for (xmllinq::NodeId t : dom.elements(*tabs, tab)) {
    // A missing val compares unequal, so it is no clear.
    if (attr_any(dom, t, "val") != std::optional<std::string_view>("clear")) continue;
    if (auto pos_text = attr_any(dom, t, "pos"))
      if (auto pos = parse_len(*pos_text)) drop_near(clamp_len(*pos));
  }
  for (const TabStop& stop : parse_tab_stops(dom, p_pr)) {
    drop_near(stop.pos);
    by_pos.emplace(stop.pos, stop);
  }
  stops.clear();
  for (const auto& [pos, stop] : by_pos) stops.push_back(stop);
}

void merge_tab_stops(std::vector<TabStop>& stops) {
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TabStop& a, const TabStop& b) { return a.pos < b.pos; });
}

}  // namespace convert
