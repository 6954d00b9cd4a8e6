// json: the engine's own JSON reader. Text is parsed into a value tree held
// in one arena, keeping object members in source order (repeated keys
// included) and the source position of every value and key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// A place in the text: 1-based line, and the column of a character counted
// in bytes from the start of its line (1 for the first character; 0 before
// the first character of a line).
struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading fault: the message, and where in the text it was found when
// that is known.
struct Error {
  std::string message;
  std::optional<Position> position;
  // "{message} at line {line} column {column}", or the message alone.
  std::string display() const;
  friend bool operator==(const Error&, const Error&) = default;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// How a number was written: a non-negative integer that fits 64 bits, a
// negative one that fits 64 bits, or anything else (fraction, exponent or
// out of integer range), held as a double.
enum class NumberKind : std::uint8_t { Unsigned, Negative, Float };

using NodeId = std::uint32_t;

// One value of the tree.
struct Node {
  Kind kind = Kind::Null;
  NumberKind number_kind = NumberKind::Unsigned;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;               // a string's decoded text
  std::vector<NodeId> children;   // array elements, or object member values
  std::vector<std::string> keys;  // object member keys, parallel to children
  std::vector<Position> key_ends; // position of each key's closing quote
  Position start;                 // first character of the value
  Position end;                   // last character of the value
};

// A parsed text: every node in one vector, the root first.
struct Document {
  std::vector<Node> nodes;
  const Node& node(NodeId id) const { return nodes[id]; }
  NodeId root() const { return 0; }
};

// The nesting depth at which parsing stops: a text whose arrays and objects
// nest this many levels deep is refused with "recursion limit exceeded".
inline constexpr std::size_t DEFAULT_MAX_DEPTH = 128;

// Parses exactly one JSON value, white space allowed around it. Refuses
// malformed text, anything but white space after the value ("trailing
// characters"), and nesting of `max_depth` levels or more; the error carries
// the position where reading stopped. Never recurses per nesting level.
std::expected<Document, Error> parse(std::string_view text,
                                     std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The value of the last member named `key` of an object node, if any.
std::optional<NodeId> member(const Document& doc, NodeId object, std::string_view key);

}  // namespace json
