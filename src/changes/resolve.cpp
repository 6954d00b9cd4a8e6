#include "changes/resolve.h"

#include <algorithm>
#include <unordered_set>

#include "changes/carriers.h"
#include "revision_processor/resolve.h"

namespace changes {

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
  const FilterMatcher selects(filter);
  if (std::none_of(listed->begin(), listed->end(), [&](const Change& c) { return selects(c); })) {
    return std::string(docx);
  }
  auto package = open(docx);
  if (!package) return std::unexpected(package.error());
  if (auto refused = revision_processor::revision_mark_root(*package))
    return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, *refused});
  revision_processor::resolve(*package, reject, revision_processor::Selection{main_part(*package), filter}, true);
  auto bytes = package->to_zip();
  if (!bytes) return std::unexpected(ChangeError{ChangeError::Kind::InvalidPackage, bytes.error().display()});
  return std::move(*bytes);
}

}  // namespace changes
