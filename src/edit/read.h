// edit reading helpers: the typed mapping's record, name and integer forms
// that the plan's value and operation readers share. Messages are those of
// the JSON mapping ("invalid type: {}, expected {}" and its kin).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"

namespace edit {

using ReadResult = std::expected<void, json::Error>;
using FieldVisit = std::function<ReadResult(std::size_t key, json::NodeId value)>;

// A record: an object whose members are visited in their order (each known
// key handed to `visit` with its index; others refused with "unknown field
// `{}`, expected {}", or skipped when `skip_unknown`), or, when `positional`,
// an array whose elements are visited as the keys in order, an array longer
// than the key list then refused as "fewer elements in array". Anything else
// is refused expecting "struct {record}". `seen` (when given) receives which
// keys were present; required keys are the caller's.
ReadResult read_record(const json::Document& doc, json::NodeId id, std::string_view record,
                       json::Names keys, bool skip_unknown, bool positional, const FieldVisit& visit,
                       std::vector<bool>* seen = nullptr);

// "missing field `{key}`", without a position.
json::Error missing(std::string_view key);

// A named value: a string naming one of `names`, or an object with one key
// naming one and a null value. Refuses another name ("unknown variant"), an
// object with no or several keys ("invalid value: map, expected map with a
// single key"), a non-null value in the object form ("expected unit") and
// other types ("expected string or map").
std::expected<std::size_t, json::Error> read_named(const json::Document& doc, json::NodeId id,
                                                    json::Names names);

// A JSON integer within 0..max; a fraction or another type is refused as an
// invalid type, an integer outside the range as an invalid value, both
// expecting `expected` ("u32", "usize", "u8").
std::expected<std::uint64_t, json::Error> read_unsigned(const json::Document& doc, json::NodeId id,
                                                         std::uint64_t max, std::string_view expected);

// A JSON integer within min..max, as `read_unsigned` ("i32").
std::expected<std::int64_t, json::Error> read_signed(const json::Document& doc, json::NodeId id,
                                                      std::int64_t min, std::int64_t max,
                                                      std::string_view expected);

// Stores a read value into `slot`, or passes its error on.
template <typename T, typename Slot>
ReadResult store(std::expected<T, json::Error>&& value, Slot& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

// An optional value: null leaves `slot` unset, anything else is read by `read`.
template <typename T, typename Read>
ReadResult store_optional(const json::Document& doc, json::NodeId id, Read&& read, std::optional<T>& slot) {
  if (json::is_null(doc, id)) {
    slot.reset();
    return {};
  }
  auto v = read(doc, id);
  if (!v) return std::unexpected(std::move(v.error()));
  slot = std::move(*v);
  return {};
}

}  // namespace edit
