#include "changes/change.h"

#include <algorithm>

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
  if (strip(main_part) == strip(part_name)) return "body";
  std::string_view last = part_name;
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
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace changes
