/*
 * Reads typed values out of a parsed JSON document and words the error when a value does not fit.
 * The single-value readers check the kind of a node, then return its value or an Error made of a
 * message and a position in the source. read_fields handles a whole record: it turns keys into
 * indices and hands each value to the caller's visitor, stopping at the first error. The document
 * itself is only read.
 */
#include "json/record.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace json {
namespace {

// std::to_chars gives the shortest text that reads back as the same double. ".0" is added when
// that text looks like an integer, so 3.0 prints as "3.0", while 1e+30 already has an exponent and
// stays as it is.
std::string float_text(double v) {
  if (!std::isfinite(v)) return v != v ? "NaN" : (v < 0 ? "-inf" : "inf");
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Escapes quotes, backslashes and control characters so that a quoted value stays on one line of
// the message. Bytes from 0x80 up pass through, which leaves UTF-8 sequences whole.
void escape_debug(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char HEX[] = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += HEX[static_cast<unsigned char>(c) >> 4];
          out += HEX[static_cast<unsigned char>(c) & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string expected_names(Names names) {
  std::string out;
  auto quoted = [&out](std::string_view n) {
    out += '`';
    out += n;
    out += '`';
  };
  switch (names.size()) {
    case 0:
      return "there are no fields";
    case 1:
      quoted(names[0]);
      return out;
    case 2:
      quoted(names[0]);
      out += " or ";
      quoted(names[1]);
      return out;
    default:
      out = "one of ";
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ", ";
        quoted(names[k]);
      }
      return out;
  }
}

// Scalars are shown with their value, and a string in full. Arrays and objects get only a type
// word, however much they hold.
std::string describe(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      switch (n.number_kind) {
        case NumberKind::Unsigned:
          return "integer `" + std::to_string(doc.unsigned_value(id)) + "`";
        case NumberKind::Negative:
          return "integer `" + std::to_string(doc.signed_value(id)) + "`";
        case NumberKind::Float:
          return "floating point `" + float_text(doc.float_value(id)) + "`";
      }
      // Reached only when the number kind is none of the three above; the result is then the plain
      // "value" at the end.
      break;
    case Kind::String: {
      std::string out = "string \"";
      escape_debug(out, doc.text(id));
      out += '"';
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

// An array or object is reported where it begins, since its end may lie far from the place to look
// at; a scalar is reported where it ends.
Position report_position(const Document& doc, NodeId id) {
  const Kind k = doc.kind(id);
  return k == Kind::Array || k == Kind::Object ? doc.start(id) : doc.end(id);
}

Error invalid_type(const Document& doc, NodeId id, std::string_view expected) {
  return Error{"invalid type: " + describe(doc, id) + ", expected " + std::string(expected),
               report_position(doc, id)};
}

// For a value of the right kind that is out of range, such as -1 read as u32; invalid_type is for
// the wrong kind.
Error invalid_value(const Document& doc, NodeId id, std::string_view expected) {
  return Error{"invalid value: " + describe(doc, id) + ", expected " + std::string(expected),
               report_position(doc, id)};
}

Error invalid_length(const Document& doc, NodeId id, std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected),
               doc.end(id)};
}

// A missing key has no place of its own in the source, so the end of the record stands in for it.
Error missing_field(const Document& doc, NodeId record, std::string_view key) {
  return Error{"missing field `" + std::string(key) + "`", doc.end(record)};
}

bool is_null(const Document& doc, NodeId id) { return doc.node(id).kind == Kind::Null; }

std::expected<bool, Error> read_bool(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.kind != Kind::Bool) return std::unexpected(invalid_type(doc, id, "a boolean"));
  return n.boolean;
}

std::expected<std::string, Error> read_string(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.kind != Kind::String) return std::unexpected(invalid_type(doc, id, "a string"));
  return std::string(doc.text(id));
}

// A number stored as Float is a wrong type here, even when it is whole; a negative integer is a
// wrong value.
std::expected<std::uint64_t, Error> read_u64(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.kind == Kind::Number && n.number_kind == NumberKind::Unsigned) return doc.unsigned_value(id);
  if (n.kind == Kind::Number && n.number_kind == NumberKind::Negative) {
    return std::unexpected(invalid_value(doc, id, "u64"));
  }
  return std::unexpected(invalid_type(doc, id, "u64"));
}

std::expected<std::uint32_t, Error> read_u32(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.kind == Kind::Number && n.number_kind == NumberKind::Unsigned) {
    // Compared at 64 bits before the cast, which would drop the high bits and turn 4294967296 into
    // 0.
    if (doc.unsigned_value(id) > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(invalid_value(doc, id, "u32"));
    }
    return static_cast<std::uint32_t>(doc.unsigned_value(id));
  }
  if (n.kind == Kind::Number && n.number_kind == NumberKind::Negative) {
    return std::unexpected(invalid_value(doc, id, "u32"));
  }
  return std::unexpected(invalid_type(doc, id, "u32"));
}

// The result is an index into names, so reordering that list changes what callers get back. The
// match is exact, including case.
std::expected<std::size_t, Error> read_variant(const Document& doc, NodeId id, Names names,
                                               std::string_view expected) {
  const Node& n = doc.node(id);
  if (n.kind != Kind::String) return std::unexpected(invalid_type(doc, id, expected));
  const std::string_view text = doc.text(id);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == text) return k;
  }
  return std::unexpected(Error{"unknown variant `" + std::string(text) + "`, expected " +
                                   expected_names(names),
                               doc.end(id)});
}

// Values reach the visitor in source order, each with its index in fields.keys. Keys that do not
// occur are not reported here, so the caller must notice which indices never came. After an error
// the visitor may already have taken earlier fields.
std::expected<void, Error> read_fields(const Document& doc, NodeId id, const Fields& fields,
                                       const FieldVisitor& visit) {
  const Kind kind = doc.kind(id);
  if (kind == Kind::Array && fields.positional) {
    const auto items = doc.items(id);
    // Only too many items fail: with three keys, an array of two visits indices 0 and 1 and
    // succeeds.
    if (items.size() > fields.keys.size()) {
      return std::unexpected(invalid_length(doc, id, items.size(), "fewer elements in array"));
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (auto r = visit(k, items[k]); !r) return r;
    }
    return {};
  }
  if (kind != Kind::Object) {
    return std::unexpected(invalid_type(doc, id, "struct " + std::string(fields.record)));
  }
  std::vector<bool> seen(fields.keys.size(), false);
  for (const Member& m : doc.fields(id)) {
    const std::string_view key = doc.key(m);
    // The key count, one past the last valid index, stands for "not found".
    std::size_t index = fields.keys.size();
    for (std::size_t k = 0; k < fields.keys.size(); ++k) {
      if (fields.keys[k] == key) {
        index = k;
        break;
      }
    }
    if (index == fields.keys.size()) {
      // Skipped before the check for repeats, so an unknown key may occur twice without an error.
      if (fields.unknown == UnknownKeys::Skip) continue;
      return std::unexpected(Error{"unknown field `" + std::string(key) + "`, expected " +
                                       expected_names(fields.keys),
                                   doc.key_end(m)});
    }
    // Checked before the visit, so the visitor gets each index at most once.
    if (seen[index]) {
      return std::unexpected(Error{"duplicate field `" + std::string(key) + "`", doc.key_end(m)});
    }
    seen[index] = true;
    if (auto r = visit(index, m.value); !r) return r;
  }
  return {};
}

}  // namespace json
