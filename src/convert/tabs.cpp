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
  merge_tab_stops(out);
  return out;
}

void apply_tab_stops(const xmllinq::Dom& dom, xmllinq::NodeId p_pr, std::vector<TabStop>& stops) {
  auto tabs = first_named(dom, p_pr, "tabs");
  if (!tabs) return;
  // Stops by position; each entry removes those within 0.05 pt of it first.
  std::multimap<float, TabStop> by_pos;
  for (const TabStop& t : stops) by_pos.emplace(t.pos, t);
  const xmllinq::XName tab = namespaces::W::name("tab");
  for (xmllinq::NodeId t : dom.elements(*tabs, tab)) {
    auto pos_text = attr_any(dom, t, "pos");
    if (!pos_text) continue;
    auto pos = parse_len(*pos_text);
    if (!pos) continue;
    const float at = clamp_len(*pos);
    by_pos.erase(by_pos.upper_bound(at - 0.05f), by_pos.lower_bound(at + 0.05f));
    std::string_view val = attr_any(dom, t, "val").value_or("left");
    if (val == "clear") continue;
    by_pos.emplace(at, TabStop{at, kind_of(val), leader_of(attr_any(dom, t, "leader").value_or("none"))});
  }
  stops.clear();
  for (const auto& [pos, stop] : by_pos) stops.push_back(stop);
}

void merge_tab_stops(std::vector<TabStop>& stops) {
  std::stable_sort(stops.begin(), stops.end(),
                   [](const TabStop& a, const TabStop& b) { return a.pos < b.pos; });
}

}  // namespace convert
