// opc::xml_pull: the small streaming XML reader of the package layer. It reads
// events from UTF-8 text without building a tree; the package metadata reader
// and admission's checks use it. End tags must match the innermost open start
// tag; an end tag with no open element is refused; empty-element tags are
// reported as such; text is not trimmed and not examined.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace opc::xml_pull {

enum class Event { Start, Empty, End, Text, CData, Comment, Pi, Decl, DocType, Eof };

// One attribute as written: raw name, raw value (references not decoded) and
// the byte position of its name within the tag.
struct RawAttr {
  std::string_view name;
  std::string_view value;
  std::size_t position = 0;
};

// Walks the attributes of one start or empty-element tag in order.
class Attributes {
 public:
  explicit Attributes(std::string_view region, std::size_t base) : text_(region), base_(base) {}
  // The next attribute, nothing at the end, or the description of a
  // malformed attribute (after which the walk should stop).
  std::expected<std::optional<RawAttr>, std::string> next();

 private:
  std::string_view text_;
  std::size_t base_;
  std::size_t at_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // The next event, or the description of the first syntax problem.
  std::expected<Event, std::string> next();
  // The qualified name of the last Start, Empty or End event.
  std::string_view name() const { return name_; }
  // The raw content of the last Text, CData, Comment, Pi or Decl event.
  std::string_view content() const { return content_; }
  // The attributes of the last Start or Empty event.
  Attributes attributes() const { return Attributes(attrs_, attrs_base_); }
  // Number of start tags still open.
  std::size_t depth() const { return open_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string_view name_;
  std::string_view content_;
  std::string_view attrs_;
  std::size_t attrs_base_ = 0;
  std::vector<std::string_view> open_;
};

// A single quick pass over text that answers true only when a Reader reads
// it to its end without error, the attributes of every start and
// empty-element tag walk without error, no start tag opens deeper than
// max_depth and nothing is left open. False says nothing: the text may still
// read cleanly (a DOCTYPE, say, is left to the Reader) and a Reader must
// then be run to tell.
bool reads_cleanly(std::string_view text, std::size_t max_depth);

// Whether that quick pass takes the start or empty-element tag whose "<"
// stands at `at` in text as ending just before `end` (one past its ">").
bool reads_tag_cleanly(std::string_view text, std::size_t at, std::size_t end);

// Whether two texts read as the same XML: the same elements in the same
// order, each with the same attributes (in any order, values equal once
// normalised), and the same character content (references resolved, CDATA
// read as text, comments left out); an empty-element tag is the same as a
// start tag closed at once. The XML declaration, processing instructions and
// comments outside the root element are not compared. Names are compared
// as written, prefixes included. False when either text fails to read or
// holds anything but white space outside its root element.
// Reads both texts side by side and stops at the first difference.
bool same_xml(std::string_view a, std::string_view b);

// The text with the five predefined entity references and decimal and
// hexadecimal character references replaced; any other "&" is kept as written.
std::string decode_references(std::string_view text);

// Attribute-value normalisation: references resolved and tab, line feed and
// carriage return turned into blanks; nothing when a reference is unknown,
// malformed or names a character XML forbids.
std::optional<std::string> normalize_attribute(std::string_view raw);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes start with a UTF-16 byte-order mark (FE FF or FF FE).
bool has_utf16_bom(std::string_view bytes);

// The UTF-16 text after that byte-order mark as UTF-8 (big-endian after
// FE FF, little-endian after FF FE): an odd last byte is dropped and an
// unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::string_view bytes);

// Where the value of the encoding pseudo-attribute of the XML declaration at
// the start of text stands (offset and length; a UTF-8 byte-order mark may
// come first), or nothing without one.
std::optional<std::pair<std::size_t, std::size_t>> declared_encoding(std::string_view text);

// Whether an encoding name is one the engine reads: UTF-8 or UTF-16 (also
// UTF-16LE and UTF-16BE), ASCII case ignored.
bool readable_encoding(std::string_view name);

// The part of a qualified name after its first ":", the whole name otherwise.
std::string_view local_name(std::string_view qname);

}  // namespace opc::xml_pull
