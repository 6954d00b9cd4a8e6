#include "comparer/finalize/reshape/alike_runs.h"

#include <optional>
#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// What a deletion or insertion holds, when it holds plain text runs alone:
// each run's properties and text. A run holding anything else, or
// properties that record a change, gives nothing.
std::optional<std::string> plain_runs_key(const Dom& dom, NodeId wrapper, bool deleted) {
  const XName& text = deleted ? W::del_text() : W::t();
  std::string key;
  const auto runs = dom.elements(wrapper);
  if (runs.empty()) return std::nullopt;
  for (const NodeId run : runs) {
    if (!dom.name_is(run, W::r())) return std::nullopt;
    key += '\x02';
    bool any_text = false;
    for (const NodeId c : dom.elements(run)) {
      if (dom.name_is(c, W::r_pr())) {
        for (const NodeId p : dom.elements(c)) {
          const XName& name = dom.name_ref(p);
          if (name == W::r_pr_change() || name == W::ins() || name == W::del() || name == W::move_from() ||
              name == W::move_to())
            return std::nullopt;
        }
        xmllinq::serialize::serialize_element_into(dom, c, key);
      } else if (dom.name_is(c, text)) {
        key += '\x01';
        key += dom.value_str(c).view();
        any_text = true;
      } else {
        return std::nullopt;
      }
    }
    if (!any_text) return std::nullopt;
  }
  return key;
}

bool same_origin(const Dom& dom, NodeId a, NodeId b) {
  return dom.attribute(a, W::author()) == dom.attribute(b, W::author()) &&
         dom.attribute(a, W::date()) == dom.attribute(b, W::date());
}

// The stretch's deletion and insertion at one end hold alike: the deletion
// goes and the insertion's runs stand at that end. True when it did.
bool settle_end(Dom& dom, std::vector<NodeId>& stretch, bool last) {
  std::optional<std::size_t> del, ins;
  for (std::size_t k = 0; k < stretch.size(); ++k) {
    const std::size_t at = last ? stretch.size() - 1 - k : k;
    const bool deleted = dom.name_is(stretch[at], W::del());
    auto& slot = deleted ? del : ins;
    if (!slot) slot = at;
    if (del && ins) break;
  }
  if (!del || !ins || !same_origin(dom, stretch[*del], stretch[*ins])) return false;
  const auto a = plain_runs_key(dom, stretch[*del], true);
  if (!a || a != plain_runs_key(dom, stretch[*ins], false)) return false;
  const NodeId edge = last ? stretch.back() : stretch.front();
  const NodeId deletion = stretch[*del], insertion = stretch[*ins];
  const auto runs = dom.elements(insertion);
  for (const NodeId run : runs) dom.remove(run);
  if (last) {
    NodeId after = edge;
    for (const NodeId run : runs) {
      dom.add_after_self(after, run);
      after = run;
    }
  } else {
    for (const NodeId run : runs) dom.add_before_self(edge, run);
  }
  dom.remove(deletion);
  dom.remove(insertion);
  std::erase_if(stretch, [&](NodeId n) { return n == deletion || n == insertion; });
  return true;
}

void settle_stretch(Dom& dom, std::vector<NodeId> stretch) {
  while (stretch.size() >= 2 && settle_end(dom, stretch, true)) {
  }
  while (stretch.size() >= 2 && settle_end(dom, stretch, false)) {
  }
}

}  // namespace

void keep_runs_alike_on_both_sides(Dom& dom, NodeId root) {
  if (!dom.find_name(W::del()) || !dom.find_name(W::ins())) return;
  // The paragraphs that hold a deletion, each once, in order.
  std::vector<NodeId> paragraphs;
  for (const NodeId del : dom.descendants_any(root, {W::del()})) {
    const auto p = dom.parent(del);
    if (p && dom.name_is(*p, W::p()) && (paragraphs.empty() || paragraphs.back() != *p)) paragraphs.push_back(*p);
  }
  for (const NodeId p : paragraphs) {
    std::vector<std::vector<NodeId>> stretches(1);
    for (const NodeId c : dom.elements(p)) {
      if (dom.name_is(c, W::del()) || dom.name_is(c, W::ins())) {
        stretches.back().push_back(c);
      } else if (!stretches.back().empty()) {
        stretches.emplace_back();
      }
    }
    for (auto& stretch : stretches)
      if (stretch.size() >= 2) settle_stretch(dom, std::move(stretch));
  }
}

}  // namespace comparer::finalize
