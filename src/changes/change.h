// changes: one tracked change as the change list gives it, the story ids
// inside change ids, the selection rule of a filter and the change list JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "changes/filter.h"

namespace changes {

// Which side of a move a move half is.
enum class MoveSide : std::uint8_t { From, To };

// One tracked change.
struct Change {
  std::string id;       // story id, ":rev:", the carrier's w:id text
  ChangeKind kind = ChangeKind::Insertion;
  std::string target;   // "text", "properties", "paragraph_mark", "table_row" or "table_cell"
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::string text;
  std::optional<std::string> move_name;
  std::optional<MoveSide> move_side;
  std::optional<std::string> inside;  // id of the nearest enclosing change
  // id of the change this one is part of and is listed and resolved with
  // (the story's closing paragraph taking on what a join beside it needs)
  std::optional<std::string> rides_with;
  bool operator==(const Change&) const = default;
};

// The failure of listing or selective resolution.
struct ChangeError {
  enum class Kind { InvalidPackage, UnknownChange };
  Kind kind = Kind::InvalidPackage;
  std::string detail;  // the package layer's message, or the unknown id

  // "invalid package: {}" or "no tracked change {}".
  std::string display() const;
};

// "body" for the main part (names compared without leading "/"), else the
// last segment of the part name without a trailing ".xml".
std::string story_id(std::string_view main_part, std::string_view part_name);

// True when the change passes every list the filter gives (ids, then
// authors, a change without author failing, then kinds).
bool matches(const ChangeFilter& filter, const Change& change);

// The selection rule of matches with the filter's lists hashed once, for
// testing many changes against one filter. Keeps a reference to the filter.
class FilterMatcher {
 public:
  explicit FilterMatcher(const ChangeFilter& filter);
  bool operator()(const Change& change) const;

 private:
  const ChangeFilter& filter_;
  std::unordered_set<std::string_view> ids_;
  std::unordered_set<std::string_view> authors_;
};

// The compact change list JSON: one object per change, members id, kind,
// target, author?, date?, text, move_name?, move_side?, inside? in that
// order, absent members left out.
std::string change_list_json(const std::vector<Change>& changes);

// The compact filter JSON: null for no filter, otherwise an object holding
// only the lists given, in the order ids, authors, kinds ({} for none).
std::string change_filter_json(const std::optional<ChangeFilter>& filter);

// The ids of the listed changes to resolve for a selection, in list order:
// every listed change that has the id of a selected change, or the move name
// of a selected move half. Each listed change is taken once.
std::vector<std::string> move_partners(const std::vector<Change>& listed, const std::vector<Change>& selected);

}  // namespace changes
