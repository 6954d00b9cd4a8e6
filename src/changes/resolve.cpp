#include "changes/resolve.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "changes/carriers.h"
#include "revision_processor/resolve.h"

namespace changes {

namespace {

// Where some change rides with one the filter selects but is not selected
// itself, turns the filter into the ids of the changes it selects with
// their riders (through riders of riders, a bounded walk).
void widen_to_riders(const std::vector<Change>& listed, ChangeFilter& filter) {
  const FilterMatcher matcher(filter);
  std::vector<char> chosen(listed.size(), 0);
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (matcher(listed[i])) {
      chosen[i] = 1;
      ids.insert(listed[i].id);
    }
  bool widened = false;
  for (std::size_t round = 0; round < listed.size(); ++round) {
    bool grew = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const Change& c = listed[i];
      if (chosen[i] || !c.rides_with || !ids.contains(*c.rides_with)) continue;
      chosen[i] = 1;
      ids.insert(c.id);
      grew = widened = true;
    }
    if (!grew) break;
  }
  if (!widened) return;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (chosen[i]) out.push_back(listed[i].id);
  filter = ChangeFilter{std::move(out), std::nullopt, std::nullopt};
}

}  // namespace

std::expected<std::string, ChangeError> resolve(std::string_view docx, const ChangeFilter& filter, bool reject) {
  auto listed = list_changes(docx);
  if (!listed) return std::unexpected(listed.error());
  if (filter.ids) {
    std::unordered_set<std::string_view> known;
    for (const Change& c : *listed) known.insert(c.id);
    for (const std::string& id : *filter.ids) {
      if (!known.contains(id)) return std::unexpected(ChangeError{ChangeError::Kind::UnknownChange, id});
    }
  }
  // A row inserted or deleted whole is listed as one change: selecting it
  // selects the insertions or deletions of its cells too; so does selecting
  // a change select those that ride with it.
  ChangeFilter widened = filter;
  if (widened.ids) {
    const std::unordered_set<std::string_view> chosen(filter.ids->begin(), filter.ids->end());
    const auto rows = enclosing_rows(*listed);
    // A change rides with one half of a move; either half selects the move.
    std::unordered_set<std::string_view> moves;
    std::unordered_map<std::string_view, std::string_view> move_of;
    for (const Change& c : *listed) {
      if (!c.move_name) continue;
      move_of.emplace(c.id, *c.move_name);
      if (chosen.contains(c.id)) moves.insert(*c.move_name);
    }
    const auto selected = [&](const std::string& id) {
      if (chosen.contains(id)) return true;
      const auto it = move_of.find(id);
      return it != move_of.end() && moves.contains(it->second);
    };
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const Change& c = (*listed)[i];
      if (chosen.contains(c.id)) continue;
      if ((rows[i] && chosen.contains(*rows[i])) || (c.rides_with && selected(*c.rides_with)))
        widened.ids->push_back(c.id);
    }
  }
  // Selected by author or kind, a change takes those that ride with it as
  // well, though they carry no author (a table's grid record) or are of
  // another kind: the selection is then written as the ids it comes to.
  if (!widened.ids) widen_to_riders(*listed, widened);
  const FilterMatcher selects(widened);
  if (std::none_of(listed->begin(), listed->end(), [&](const Change& c) { return selects(c); })) {
    return std::string(docx);
  }
  auto package = open(docx);
  if (!package) return std::unexpected(package.error());
  if (auto refused = revision_processor::revision_mark_root(*package))
    return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, *refused});
  revision_processor::resolve(*package, reject, revision_processor::Selection{main_part(*package), widened}, true);
  auto bytes = package->to_zip();
  if (!bytes) return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, bytes.error().display()});
  return std::move(*bytes);
}

}  // namespace changes
