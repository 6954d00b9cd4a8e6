#include "comparer/finalize/reshape/alike_runs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/finalize/reshape/reshape_internal.h"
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

constexpr std::string_view RIGHT_QUOTE = "\u2019";

// The last text of the last run of a deletion or insertion, when the run
// ends in it and records no change of its properties.
std::optional<NodeId> closing_text(const Dom& dom, NodeId wrapper, bool deleted) {
  const auto runs = dom.elements(wrapper);
  if (runs.empty() || !dom.name_is(runs.back(), W::r())) return std::nullopt;
  const auto kids = dom.elements(runs.back());
  if (kids.empty() || !dom.name_is(kids.back(), deleted ? W::del_text() : W::t())) return std::nullopt;
  if (const auto r_pr = dom.element(runs.back(), W::r_pr()); r_pr && dom.element(*r_pr, W::r_pr_change()))
    return std::nullopt;
  return kids.back();
}

// Gives a text element the one text node text.
void set_text(Dom& dom, NodeId element, std::string_view text) {
  for (const NodeId c : dom.nodes(element)) dom.remove(c);
  dom.add(element, dom.new_text(text));
}

std::string properties_of(const Dom& dom, NodeId run) {
  const auto r_pr = dom.element(run, W::r_pr());
  return r_pr ? xmllinq::serialize::serialize_element(dom, *r_pr) : std::string();
}

// A replaced word ending in the right single quote of a plural possessive
// ("parties’" for "owners’"): the quote both words end in stays, after the
// stretch, in the inserted run's look. The stretch's last deletion and last
// insertion end in that quote after a character that is not white space,
// in runs of equal properties.
void keep_closing_quote(Dom& dom, const std::vector<NodeId>& stretch) {
  std::optional<NodeId> del, ins;
  for (auto it = stretch.rbegin(); it != stretch.rend() && (!del || !ins); ++it) {
    auto& slot = dom.name_is(*it, W::del()) ? del : ins;
    if (!slot) slot = *it;
  }
  if (!del || !ins || !same_origin(dom, *del, *ins)) return;
  const auto del_text = closing_text(dom, *del, true);
  const auto ins_text = closing_text(dom, *ins, false);
  if (!del_text || !ins_text) return;
  const auto ends_in_quote = [](std::string_view text) {
    if (!text.ends_with(RIGHT_QUOTE) || text.size() == RIGHT_QUOTE.size()) return false;
    const char before = text[text.size() - RIGHT_QUOTE.size() - 1];
    return before != ' ' && before != '\t' && before != '\n';
  };
  const std::string old_text = dom.value_str(*del_text).str();
  const std::string new_text = dom.value_str(*ins_text).str();
  if (!ends_in_quote(old_text) || !ends_in_quote(new_text)) return;
  const NodeId ins_run = *dom.parent(*ins_text);
  if (properties_of(dom, *dom.parent(*del_text)) != properties_of(dom, ins_run)) return;
  set_text(dom, *del_text, std::string_view(old_text).substr(0, old_text.size() - RIGHT_QUOTE.size()));
  set_text(dom, *ins_text, std::string_view(new_text).substr(0, new_text.size() - RIGHT_QUOTE.size()));
  const NodeId run = dom.new_element(W::r());
  if (const auto r_pr = dom.element(ins_run, W::r_pr())) dom.add(run, dom.clone_subtree(*r_pr));
  const NodeId text = dom.new_element(W::t());
  dom.add(text, dom.new_text(RIGHT_QUOTE));
  dom.add(run, text);
  dom.add_after_self(stretch.back(), run);
}

void settle_stretch(Dom& dom, std::vector<NodeId> stretch) {
  while (stretch.size() >= 2 && settle_end(dom, stretch, true)) {
  }
  while (stretch.size() >= 2 && settle_end(dom, stretch, false)) {
  }
  if (stretch.size() >= 2) keep_closing_quote(dom, stretch);
}

}  // namespace

void keep_runs_alike_on_both_sides(Dom& dom, NodeId root) {
  if (!dom.find_name(W::del()) || !dom.find_name(W::ins())) return;
  const std::vector<NodeId> paragraphs = reshape_internal::paragraphs_holding_deletions(dom, root);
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
