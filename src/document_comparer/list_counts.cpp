/*
 * Keeps running numbers for list paragraphs. The constructor indexes the numbering part's
 * definitions and lists by id, and next() then has to be called once per list paragraph in
 * document order, since each call moves the count on. Lists of one abstract definition share one
 * set of counts, while start overrides wait in each list until its first paragraph of that level
 * uses them up.
 */
#include "document_comparer/list_counts.h"

#include <charconv>
#include <limits>

#include "namespaces.h"

namespace document_comparer {

using namespaces::W;
using xmllinq::NodeId;

namespace {

// The whole text must be a number in range: "", "2x" and an overflowing value all give nothing.
std::optional<long long> number(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Accepts 0 to 8 only, so a result can index the nine-slot arrays directly.
std::optional<std::size_t> level_index(std::string_view s) {
  const auto v = number(s);
  if (!v || *v < 0 || *v > 8) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

}  // namespace

ListCounter::ListCounter(const xmllinq::Dom& dom, std::optional<NodeId> numbering) : dom_(dom) {
  if (!numbering) return;
  // The names read for every definition and list, made once.
  const xmllinq::XName abstract_num_id = W::name("abstractNumId"), lvl_override = W::name("lvlOverride"),
                       ilvl = W::name("ilvl"), start_override = W::name("startOverride"), num_id = W::name("numId");
  for (const NodeId a : dom_.elements(*numbering, W::name("abstractNum")))
    abstracts_.emplace(std::string(dom_.attribute(a, abstract_num_id).value_or("")), a);
  for (const NodeId n : dom_.elements(*numbering, W::name("num"))) {
    List list;
    list.num = n;
    if (const auto ref = dom_.element(n, abstract_num_id))
      list.abstract = std::string(dom_.attribute(*ref, W::val()).value_or(""));
    for (const NodeId o : dom_.elements(n, lvl_override)) {
      // Set even when the level below is unreadable or only its start is overridden, so such a
      // list gets level records of its own.
      list.overrides = true;
      const auto k = level_index(dom_.attribute(o, ilvl).value_or(""));
      if (!k) continue;
      if (const auto start = dom_.element(o, start_override))
        list.pending[*k] = number(dom_.attribute(*start, W::val()).value_or("0")).value_or(0);
    }
    lists_.emplace(std::string(dom_.attribute(n, num_id).value_or("")), std::move(list));
  }
}

// An override without a w:lvl of its own falls through to the abstract definition. Levels are
// matched as text, so "01" does not match level 1.
std::optional<NodeId> ListCounter::level(const List& list, std::size_t k) const {
  const std::string ilvl = std::to_string(k);
  for (const NodeId o : dom_.elements(*list.num, W::name("lvlOverride")))
    if (dom_.attribute(o, W::name("ilvl")).value_or("") == ilvl)
      if (const auto lvl = dom_.element(o, W::name("lvl"))) return lvl;
  const auto a = abstracts_.find(list.abstract);
  if (a == abstracts_.end()) return std::nullopt;
  for (const NodeId lvl : dom_.elements(a->second, W::name("lvl")))
    if (dom_.attribute(lvl, W::name("ilvl")).value_or("") == ilvl) return lvl;
  return std::nullopt;
}

std::vector<long long> ListCounter::next(std::string_view num_id, std::string_view ilvl) {
  const auto at = level_index(ilvl);
  const auto found = lists_.find(num_id);
  if (!at || found == lists_.end() || !abstracts_.contains(found->second.abstract)) return {};
  List& list = found->second;
  if (!list.levels) {
    // The prefix keeps list 3 and definition 3 apart. Map entries stay put as others are added, so
    // these pointers remain valid.
    list.levels = &levels_[(list.overrides ? "n" + std::string(num_id) : "a" + list.abstract)];
    list.counts = &counts_[list.abstract];
  }
  Level& here = (*list.levels)[*at];
  if (!here.read) {
    here.read = true;
    if (const auto lvl = level(list, *at)) {
      here.found = true;
      if (const auto s = dom_.element(*lvl, W::name("start")))
        here.start = number(dom_.attribute(*s, W::val()).value_or("0")).value_or(0);
      for (std::size_t k = *at + 1; k < 9; ++k) {
        long long restart = -1;
        if (const auto deeper = level(list, k))
          if (const auto r = dom_.element(*deeper, W::name("lvlRestart")))
            restart = number(dom_.attribute(*r, W::val()).value_or("0")).value_or(0);
        // With lvlRestart 2, a paragraph at index 1 restarts the deeper level (1 > 1 fails) but
        // one at index 2 does not; 0 never restarts, and no element always does.
        if (restart == 0 || (restart > 0 && static_cast<long long>(*at) > restart - 1)) continue;
        here.resets.push_back(k);
      }
    }
  }
  // Returns before any count or pending override changes.
  if (!here.found) return {};
  Counts& counts = *list.counts;
  if (list.pending[*at]) {
    counts[*at] = list.pending[*at];
    list.pending[*at].reset();
  } else if (counts[*at]) {
    // A start written near the limit of the type counts no further.
    if (*counts[*at] < std::numeric_limits<long long>::max()) *counts[*at] += 1;
  } else {
    counts[*at] = here.start;
  }
  // An emptied count makes that level's next paragraph show its start again.
  for (const std::size_t k : here.resets) counts[k].reset();
  std::vector<long long> out;
  out.reserve(*at + 1);
  // Levels not yet counted show 0: a first paragraph at index 2 starting at 1 gives 0, 0, 1.
  for (std::size_t k = 0; k <= *at; ++k) out.push_back(counts[k].value_or(0));
  return out;
}

}  // namespace document_comparer
