// json: the engine's own JSON reader. Text is parsed into a compact value
// tree held in one arena, keeping object members in source order (repeated
// keys included) and the source position of every value and key.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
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

// One value of the tree. Containers and texts refer into the document's
// shared arrays; read them through the Document accessors.
struct Node {
  Kind kind = Kind::Null;
  NumberKind number_kind = NumberKind::Unsigned;
  bool boolean = false;
  std::uint32_t first = 0;   // first element or member, or the text's offset
  std::uint32_t count = 0;   // elements, members, or the text's length
  std::uint64_t number = 0;  // the number's bits (unsigned, two's complement or double)
  std::uint32_t start = 0;   // byte offset of the value's first character
  std::uint32_t end = 0;     // byte offset of its last character
};

// One object member: its key (in the document's text pool), the offset of
// the key's closing quote, and its value.
struct Member {
  std::uint32_t key_offset = 0;
  std::uint32_t key_length = 0;
  std::uint32_t key_end = 0;
  NodeId value = 0;
};

// A parsed text: every node in one vector, the root first.
struct Document {
  std::vector<Node> nodes;
  std::vector<NodeId> elements;      // array elements, each array's run contiguous
  std::vector<Member> members;       // object members, each object's run contiguous
  std::string texts;                 // decoded strings and keys
  std::vector<std::uint32_t> lines;  // byte offset of each line's first character

  NodeId root() const { return 0; }
  const Node& node(NodeId id) const { return nodes[id]; }
  Kind kind(NodeId id) const { return nodes[id].kind; }
  // The elements of an array (empty for other kinds).
  std::span<const NodeId> items(NodeId id) const;
  // The members of an object in text order (empty for other kinds).
  std::span<const Member> fields(NodeId id) const;
  std::string_view key(const Member& m) const { return std::string_view(texts).substr(m.key_offset, m.key_length); }
  // A string's decoded text.
  std::string_view text(NodeId id) const;
  std::uint64_t unsigned_value(NodeId id) const { return nodes[id].number; }
  std::int64_t signed_value(NodeId id) const;
  double float_value(NodeId id) const;
  // Positions of a value's first and last characters and of a key's closing quote.
  Position start(NodeId id) const { return position(nodes[id].start); }
  Position end(NodeId id) const { return position(nodes[id].end); }
  Position key_end(const Member& m) const { return position(m.key_end); }
  // The line and column of a byte offset.
  Position position(std::uint32_t offset) const;
};

// The nesting depth at which parsing stops: a text whose arrays and objects
// nest this many levels deep is refused with "recursion limit exceeded".
inline constexpr std::size_t DEFAULT_MAX_DEPTH = 128;

// Parses exactly one JSON value, white space allowed around it. Refuses
// malformed text, anything but white space after the value ("trailing
// characters"), nesting of `max_depth` levels or more, and texts of 4 GiB or
// more; the error carries the position where reading stopped. Never
// recurses per nesting level; the tree takes a small fixed number of bytes
// per value beyond the text itself.
std::expected<Document, Error> parse(std::string_view text,
                                     std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The value of the last member named `key` of an object node, if any.
std::optional<NodeId> member(const Document& doc, NodeId object, std::string_view key);

}  // namespace json
