/*
 * Turns JSON nodes into record fields, name indexes and range-checked integers, and returns a
 * json::Error at the first fault. read_record matches keys to indexes and leaves the values to the
 * caller's visitor, whose error ends the walk at once. The visitor can in turn use the name and
 * integer readers here for its values.
 */
#include "edit/read.h"

#include <limits>

namespace edit {

ReadResult read_record(const json::Document& doc, json::NodeId id, std::string_view record,
                       json::Names keys, bool skip_unknown, bool positional, const FieldVisit& visit,
                       std::vector<bool>* seen) {
  // Done before any check, so the caller gets one entry per key, with old contents cleared, even
  // if the read then fails.
  if (seen != nullptr) seen->assign(keys.size(), false);
  const json::Kind kind = doc.kind(id);
  if (kind == json::Kind::Array && positional) {
    const auto items = doc.items(id);
    // Elements that have a key are visited before the length is judged, so a fault in one of them
    // is reported ahead of the excess. With 3 keys and 5 elements, three are visited and then
    // length 5 is refused. A shorter array passes here and leaves its tail unset in seen.
    const std::size_t n = std::min(items.size(), keys.size());
    for (std::size_t k = 0; k < n; ++k) {
      if (seen != nullptr) (*seen)[k] = true;
      if (auto r = visit(k, items[k]); !r) return r;
    }
    if (items.size() > keys.size()) {
      return std::unexpected(json::invalid_length(doc, id, items.size(), "fewer elements in array"));
    }
    return {};
  }
  if (kind != json::Kind::Object) {
    return std::unexpected(json::invalid_type(doc, id, "struct " + std::string(record)));
  }
  for (const json::Member& m : doc.fields(id)) {
    const std::string_view key = doc.key(m);
    // The key count serves as the mark for "not found".
    std::size_t index = keys.size();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] == key) {
        index = k;
        break;
      }
    }
    if (index == keys.size()) {
      if (skip_unknown) continue;
      return std::unexpected(json::Error{
          "unknown field `" + std::string(key) + "`, expected " + json::expected_names(keys), doc.key_end(m)});
    }
    // Repeated keys are detected only when seen is given; without it, the visitor runs again for
    // the repeat.
    if (seen != nullptr) {
      if ((*seen)[index]) {
        return std::unexpected(json::Error{"duplicate field `" + std::string(key) + "`", doc.key_end(m)});
      }
      (*seen)[index] = true;
    }
    if (auto r = visit(index, m.value); !r) return r;
  }
  return {};
}

json::Error missing(std::string_view key) { return json::Error{"missing field `" + std::string(key) + "`", {}}; }

std::expected<std::size_t, json::Error> read_named(const json::Document& doc, json::NodeId id,
                                                    json::Names names) {
  const json::Kind kind = doc.kind(id);
  if (kind == json::Kind::String) return json::read_variant(doc, id, names, "string or map");
  if (kind != json::Kind::Object) return std::unexpected(json::invalid_type(doc, id, "string or map"));
  const auto members = doc.fields(id);
  if (members.size() != 1) {
    return std::unexpected(json::Error{"invalid value: map, expected map with a single key", doc.start(id)});
  }
  const std::string_view name = doc.key(members[0]);
  std::size_t index = names.size();
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) index = k;
  }
  if (index == names.size()) {
    return std::unexpected(json::Error{
        "unknown variant `" + std::string(name) + "`, expected " + json::expected_names(names),
        doc.key_end(members[0])});
  }
  if (!json::is_null(doc, members[0].value)) {
    return std::unexpected(json::invalid_type(doc, members[0].value, "unit variant"));
  }
  return index;
}

std::expected<std::uint64_t, json::Error> read_unsigned(const json::Document& doc, json::NodeId id,
                                                         std::uint64_t max, std::string_view expected) {
  const json::Node& n = doc.node(id);
  if (n.kind != json::Kind::Number || n.number_kind == json::NumberKind::Float) {
    return std::unexpected(json::invalid_type(doc, id, expected));
  }
  // The sign is tested first, so unsigned_value is not asked about a negative number. With a max
  // of 255, both 256 and -1 are invalid values, while 1.5 has already failed as an invalid type.
  if (n.number_kind == json::NumberKind::Negative || doc.unsigned_value(id) > max) {
    return std::unexpected(json::invalid_value(doc, id, expected));
  }
  return doc.unsigned_value(id);
}

std::expected<std::int64_t, json::Error> read_signed(const json::Document& doc, json::NodeId id,
                                                      std::int64_t min, std::int64_t max,
                                                      std::string_view expected) {
  const json::Node& n = doc.node(id);
  if (n.kind != json::Kind::Number || n.number_kind == json::NumberKind::Float) {
    return std::unexpected(json::invalid_type(doc, id, expected));
  }
  if (n.number_kind == json::NumberKind::Unsigned) {
    // Compared as unsigned, so a number above the int64 range is refused before the cast could
    // wrap it. This needs max to be zero or more.
    if (doc.unsigned_value(id) > static_cast<std::uint64_t>(max)) {
      return std::unexpected(json::invalid_value(doc, id, expected));
    }
    return static_cast<std::int64_t>(doc.unsigned_value(id));
  }
  // Only negative integers get here, and they lie below any max of zero or more, so min is the one
  // bound left to test.
  const std::int64_t v = doc.signed_value(id);
  if (v < min) return std::unexpected(json::invalid_value(doc, id, expected));
  return v;
}

}  // namespace edit
