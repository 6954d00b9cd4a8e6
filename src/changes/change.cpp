/*
 * Names the story a part belongs to, tests changes against a filter, writes change lists and
 * filters as compact JSON, and widens a selection to both halves of a move. The selection rule
 * stands here twice, in matches for a single test and in FilterMatcher for many, and both must
 * keep giving the same answer. Nothing here opens a package: the functions work on values the
 * caller hands in.
 */
#include "changes/change.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace changes {

std::string ChangeError::display() const {
  return (kind == Kind::InvalidPackage ? "invalid package: " : "no tracked change ") + detail;
}

std::string story_id(std::string_view main_part, std::string_view part_name) {
  auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return s;
  };
  // With leading slashes stripped, "/word/document.xml" and "word/document.xml" name the same
  // part.
  if (strip(main_part) == strip(part_name)) return "body";
  std::string_view last = part_name;
  // A name without a slash is its own last segment: "/word/footnotes.xml" gives "footnotes",
  // "styles.xml" gives "styles".
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (last.size() >= 4 && last.substr(last.size() - 4) == ".xml") last.remove_suffix(4);
  return std::string(last);
}

bool matches(const ChangeFilter& filter, const Change& change) {
  if (filter.ids && std::find(filter.ids->begin(), filter.ids->end(), change.id) == filter.ids->end()) {
    return false;
  }
  if (filter.authors) {
    if (!change.author) return false;
    if (std::find(filter.authors->begin(), filter.authors->end(), *change.author) == filter.authors->end()) {
      return false;
    }
  }
  if (filter.kinds && std::find(filter.kinds->begin(), filter.kinds->end(), change.kind) == filter.kinds->end()) {
    return false;
  }
  return true;
}

// The sets hold views into the filter's strings, so the filter must outlive the matcher and stay
// unmodified while it is in use. operator() asks the filter, not the sets, whether a list was
// given; an empty list therefore still selects nothing.
FilterMatcher::FilterMatcher(const ChangeFilter& filter) : filter_(filter) {
  if (filter.ids) ids_.insert(filter.ids->begin(), filter.ids->end());
  if (filter.authors) authors_.insert(filter.authors->begin(), filter.authors->end());
}

bool FilterMatcher::operator()(const Change& change) const {
  if (filter_.ids && !ids_.contains(change.id)) return false;
  if (filter_.authors && (!change.author || !authors_.contains(*change.author))) return false;
  if (filter_.kinds && std::find(filter_.kinds->begin(), filter_.kinds->end(), change.kind) == filter_.kinds->end()) {
    return false;
  }
  return true;
}

std::string change_list_json(const std::vector<Change>& changes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Change& c : changes) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = c.id;
    o["kind"] = CHANGE_KIND_NAMES[static_cast<std::size_t>(c.kind)];
    o["target"] = c.target;
    if (c.author) o["author"] = *c.author;
    if (c.date) o["date"] = *c.date;
    o["text"] = c.text;
    if (c.move_name) o["move_name"] = *c.move_name;
    if (c.move_side) o["move_side"] = *c.move_side == MoveSide::From ? "from" : "to";
    if (c.inside) o["inside"] = *c.inside;
    out.push_back(std::move(o));
  }
  // The indent of -1 keeps everything on one line, and the replace handler swaps invalid UTF-8 for
  // U+FFFD where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string change_filter_json(const std::optional<ChangeFilter>& filter) {
  if (!filter) return "null";
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (filter->ids) out["ids"] = *filter->ids;
  if (filter->authors) out["authors"] = *filter->authors;
  if (filter->kinds) {
    nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
    for (ChangeKind k : *filter->kinds) kinds.push_back(CHANGE_KIND_NAMES[static_cast<std::size_t>(k)]);
    out["kinds"] = std::move(kinds);
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> move_partners(const std::vector<Change>& listed, const std::vector<Change>& selected) {
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> move_names;
  for (const Change& s : selected) {
    ids.insert(s.id);
    if (s.move_name) move_names.insert(*s.move_name);
  }
  std::vector<std::string> out;
  for (const Change& c : listed) {
    // With only the "from" half of a move selected, the "to" half has another id but gets in by
    // the shared name.
    if (ids.contains(c.id) || (c.move_name && move_names.contains(*c.move_name))) out.push_back(c.id);
  }
  return out;
}

}  // namespace changes
