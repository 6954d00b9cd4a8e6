/*
 * Turns parsed JSON, or JSON text, into a ChangeFilter. change_filter_from_json hands the parsed
 * value to read_change_filter, which lets json::read_fields walk the keys and fills one list per
 * key, with read_kind reading each entry of the kinds list. The first error ends the read and is
 * returned in place of a filter.
 */
#include "changes/filter.h"

#include "json/record.h"

namespace changes {
namespace {

// A kind is its name, or an object whose one member is the name with a null
// value.
std::expected<ChangeKind, json::Error> read_kind(const json::Document& doc, json::NodeId id) {
  if (doc.kind(id) == json::Kind::Object) {
    const auto members = doc.fields(id);
    // {"move": null} is accepted like "move"; two members or a value other than null are refused
    // as the wrong type before the name is looked at.
    if (members.size() != 1 || !json::is_null(doc, members[0].value)) {
      return std::unexpected(json::invalid_type(doc, id, "enum ChangeKind"));
    }
    const std::string_view name = doc.key(members[0]);
    for (std::size_t k = 0; k < CHANGE_KIND_NAMES.size(); ++k) {
      // The index becomes the enum value, so CHANGE_KIND_NAMES must keep the order of ChangeKind.
      if (CHANGE_KIND_NAMES[k] == name) return static_cast<ChangeKind>(k);
    }
    return std::unexpected(json::Error{"unknown variant `" + std::string(name) + "`, expected " +
                                           json::expected_names(CHANGE_KIND_NAMES),
                                       doc.key_end(members[0])});
  }
  auto index = json::read_variant(doc, id, CHANGE_KIND_NAMES, "enum ChangeKind");
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ChangeKind>(*index);
}

auto read_texts(const json::Document& doc, json::NodeId id) {
  return json::read_optional(doc, id, [](const json::Document& d, json::NodeId v) {
    return json::read_array(d, v, json::read_string);
  });
}

}  // namespace

std::expected<ChangeFilter, json::Error> read_change_filter(const json::Document& doc,
                                                            json::NodeId id) {
  ChangeFilter filter;
  auto r = json::read_fields(
      doc, id, json::Fields{"ChangeFilter", CHANGE_FILTER_KEYS},
      [&](std::size_t key, json::NodeId value) -> std::expected<void, json::Error> {
        // key is the position in CHANGE_FILTER_KEYS: 0 ids, 1 authors, 2 kinds. Reordering those
        // keys without changing these numbers would fill the wrong list.
        if (key == 2) {
          auto kinds = json::read_optional(doc, value, [](const json::Document& d, json::NodeId v) {
            return json::read_array(d, v, read_kind);
          });
          if (!kinds) return std::unexpected(std::move(kinds.error()));
          filter.kinds = std::move(*kinds);
          return {};
        }
        auto texts = read_texts(doc, value);
        if (!texts) return std::unexpected(std::move(texts.error()));
        (key == 0 ? filter.ids : filter.authors) = std::move(*texts);
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return filter;
}

std::expected<ChangeFilter, json::Error> change_filter_from_json(std::string_view text) {
  return json::read_text(text, read_change_filter);
}

}  // namespace changes
