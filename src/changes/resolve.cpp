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
  // A row inserted or deleted whole is listed as one change: selecting it
  // selects the insertions or deletions of its cells too.
  ChangeFilter widened = filter;
  if (widened.ids) {
    const std::unordered_set<std::string_view> chosen(filter.ids->begin(), filter.ids->end());
    const auto rows = enclosing_rows(*listed);
    for (std::size_t i = 0; i < listed->size(); ++i)
      if (rows[i] && chosen.contains(*rows[i]) && !chosen.contains((*listed)[i].id))
        widened.ids->push_back((*listed)[i].id);
  }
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
