// A small bounds-checked reader of TrueType and OpenType font files: the
// table directory (of a single font or of one collection member), name
// records, OS/2 and metric fields, and character-map subtables. Every read
// is checked against the data; a field beyond its table reads as 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace convert::font::sfnt {

// A four-byte table tag as a big-endian number ("head" = 0x68656164).
constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// Big-endian reads from a view; 0 when the field does not lie inside it.
std::uint8_t u8(std::string_view d, std::size_t off);
std::uint16_t u16(std::string_view d, std::size_t off);
std::int16_t i16(std::string_view d, std::size_t off);
std::uint32_t u32(std::string_view d, std::size_t off);

// One table directory record; offset and length lie inside the file.
struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One parsed font: the table directory of the file or of one member.
struct Font {
  std::string_view data;  // the whole file
  std::uint32_t dir_offset = 0;
  std::uint32_t version = 0;
  std::vector<TableRecord> tables;  // in directory order, all inside the file
  // The bytes of the first table with that tag, or nothing.
  std::optional<std::string_view> table(std::uint32_t t) const;
};

// Reads the table directory of a single font, or of member `member` of a
// collection ("ttcf"). Records that point outside the file are dropped.
// Nothing when the data is no font file.
std::optional<Font> open_directory(std::string_view data, std::uint32_t member = 0);

// A font the face builders accept: a table directory with a head table of
// at least 54 bytes whose unitsPerEm lies in 16..16384 and a maxp table of
// at least 6 bytes.
std::optional<Font> open(std::string_view data, std::uint32_t member = 0);

// The number of members a collection can hold: its declared count, capped
// at what its length leaves room for ((length - 12) / 4); 1 for a single
// font, 0 for data that is neither.
std::uint32_t member_count(std::string_view data);

// Glyph count (maxp numGlyphs) and units per em (head).
std::uint16_t glyph_count(const Font& font);
std::uint16_t units_per_em(const Font& font);

// One name record; its string lies inside the table's string storage.
struct NameRecord {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t language = 0;
  std::uint16_t name_id = 0;
  std::string_view bytes;
};

// The name records in table order; the walk ends at the first record with a
// platform above 4 or a string outside the storage.
std::vector<NameRecord> name_records(const Font& font);

// The text of a record: Unicode records (platform 0, or 3 with encoding 0
// or 1) as UTF-16BE (nothing for an unpaired surrogate); Macintosh Roman
// records made only of ASCII bytes as those bytes; nothing otherwise.
std::optional<std::string> name_text(const NameRecord& record);

// One character-map subtable, in file order.
struct CmapSubtable {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t format = 0;
  std::string_view bytes;  // from the subtable's start to the cmap's end
};

// All subtables of the cmap table, in the order of its encoding records.
std::vector<CmapSubtable> cmap_subtables(const Font& font);

// Unicode subtables: platform 0; platform 3 encoding 1; platform 3
// encoding 10 in format 12 or 13.
bool is_unicode(const CmapSubtable& sub);

// The subtable's answer for a code point: nothing when the code point lies
// outside its ranges (format 0: also an entry of 0); formats 8 and 14 never
// answer.
std::optional<std::uint16_t> cmap_lookup(const CmapSubtable& sub, std::uint32_t cp);

// Calls `visit` for every code point the subtable covers with its glyph, in
// ascending code point order within each range; stops after trying `limit`
// code points.
void cmap_enumerate(const CmapSubtable& sub,
                    const std::function<void(std::uint32_t, std::uint16_t)>& visit,
                    std::size_t limit = 1u << 21);

// The first Unicode subtable (in file order) that maps the code point
// decides; 0 when none does.
std::uint16_t unicode_glyph(const std::vector<CmapSubtable>& subs, std::uint32_t cp);

// UTF-16BE bytes of a text (surrogate pairs above U+FFFF).
std::string utf16be(std::string_view utf8);

}  // namespace convert::font::sfnt
