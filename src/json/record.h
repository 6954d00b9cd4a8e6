// json record reading: small typed helpers that map a parsed value tree onto
// plain records, with the messages users see for values that do not fit
// ("invalid type: {}, expected {}", "unknown field `{}`, expected {}",
// "duplicate field `{}`", "missing field `{}`", "unknown variant `{}`,
// expected {}", "invalid length {}, expected {}"), each carrying the
// position of the offending value.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace json {

// The names of a record's keys or an enumeration's values, in their order.
using Names = std::span<const std::string_view>;

// An expectation listing names: "`a`" for one, "`a` or `b`" for two,
// "one of `a`, `b`, `c`" for more; "there are no fields" for none.
std::string expected_names(Names names);

// What was found, as type messages show it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Document& doc, NodeId id);

// Where a value is reported: the last character of a scalar, the opening
// bracket or brace of a container.
Position report_position(const Document& doc, NodeId id);

// "invalid type: {found}, expected {expected}" at the value.
Error invalid_type(const Document& doc, NodeId id, std::string_view expected);
// "invalid value: {found}, expected {expected}" at the value.
Error invalid_value(const Document& doc, NodeId id, std::string_view expected);
// "invalid length {length}, expected {expected}" at the value.
Error invalid_length(const Document& doc, NodeId id, std::size_t length, std::string_view expected);
// "missing field `{key}`" at the end of the record's value.
Error missing_field(const Document& doc, NodeId record, std::string_view key);

// Whether the value is JSON null.
bool is_null(const Document& doc, NodeId id);

// Scalars. Each refuses another JSON type with the type message.
std::expected<bool, Error> read_bool(const Document& doc, NodeId id);       // "a boolean"
std::expected<std::string, Error> read_string(const Document& doc, NodeId id);  // "a string"
std::expected<std::uint64_t, Error> read_u64(const Document& doc, NodeId id);   // "u64"
// A count that must fit 32 bits; larger integers are refused as invalid
// values expecting "u32".
std::expected<std::uint32_t, Error> read_u32(const Document& doc, NodeId id);

// An enumeration value written as its name: the index of the name in
// `names`, or "unknown variant `{}`, expected {names}"; a value that is not
// a string is refused with the type message expecting `expected`.
std::expected<std::size_t, Error> read_variant(const Document& doc, NodeId id, Names names,
                                               std::string_view expected);

// A value that may be null: null gives nothing, anything else is read by `read`.
template <typename Read>
auto read_optional(const Document& doc, NodeId id, Read&& read)
    -> std::expected<std::optional<typename decltype(read(doc, id))::value_type>, Error> {
  using T = typename decltype(read(doc, id))::value_type;
  if (is_null(doc, id)) return std::optional<T>{};
  auto v = read(doc, id);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>{std::move(*v)};
}

// An array read element by element with `read`; another type is refused
// with the type message expecting "a sequence".
template <typename Read>
auto read_array(const Document& doc, NodeId id, Read&& read)
    -> std::expected<std::vector<typename decltype(read(doc, id))::value_type>, Error> {
  using T = typename decltype(read(doc, id))::value_type;
  if (doc.kind(id) != Kind::Array) return std::unexpected(invalid_type(doc, id, "a sequence"));
  const auto items = doc.items(id);
  std::vector<T> out;
  out.reserve(items.size());
  for (NodeId child : items) {
    auto v = read(doc, child);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// What to do with an object key outside a record's key list.
enum class UnknownKeys : std::uint8_t { Refuse, Skip };

// The shape of a record read by `read_fields`.
struct Fields {
  std::string_view record;                 // the name in "struct {record}"
  Names keys;                              // the record's keys, in order
  UnknownKeys unknown = UnknownKeys::Refuse;
  bool positional = true;                  // also take an array of values in key order
};

// Called with the index of a key in the record's key list and its value.
using FieldVisitor = std::function<std::expected<void, Error>(std::size_t key, NodeId value)>;

// Reads a record: an object, its members in text order, each known key
// handed to `visit`; a key outside the list is refused ("unknown field")
// or skipped, a known key given twice is refused ("duplicate field").
// With `positional`, an array is read as the values in key order (an array
// longer than the key list is refused as "fewer elements in array"). Any
// other type is refused expecting "struct {record}". Required keys are the
// caller's to check, with `missing_field`.
std::expected<void, Error> read_fields(const Document& doc, NodeId id, const Fields& fields,
                                       const FieldVisitor& visit);

// Parses `text` and reads its root with `read`: the common path for a
// record given as a whole JSON text.
template <typename Read>
auto read_text(std::string_view text, Read&& read)
    -> decltype(read(std::declval<const Document&>(), NodeId{})) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read(*doc, doc->root());
}

}  // namespace json
