/*
 * Cuts a TrueType font down to the glyphs a document shows without renumbering them, so glyph ids
 * already written elsewhere stay valid. subset_keep_gids checks the table directory, closes the
 * used ids over composite parts, rebuilds outlines, offsets and metrics, and takes a new character
 * map and name table from subset_cmap and postscript_name_table. It then passes views of old and
 * rebuilt tables to write_sfnt, which lays out directory and data. Missing or broken outline
 * tables give back the input bytes instead.
 */
#include "convert/pdf/subset.h"

#include <algorithm>
#include <map>

namespace convert::pdf {

namespace sfnt = font::sfnt;
using sfnt::tag;
using sfnt::u16;
using sfnt::u32;

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}
void set16(std::string& out, std::size_t at, std::uint32_t v) {
  if (at + 2 > out.size()) return;
  out[at] = static_cast<char>((v >> 8) & 0xFF);
  out[at + 1] = static_cast<char>(v & 0xFF);
}

// The full directory: fails when a record or a table lies outside the file.
std::optional<sfnt::Font> strict_directory(std::string_view data) {
  if (data.size() < 4) return std::nullopt;
  std::uint64_t dir = 0;
  if (u32(data, 0) == tag("ttcf")) {
    if (data.size() < 16) return std::nullopt;
    dir = u32(data, 12);
  }
  if (dir + 6 > data.size()) return std::nullopt;
  const std::uint16_t n = u16(data, dir + 4);
  sfnt::Font f;
  f.data = data;
  f.dir_offset = static_cast<std::uint32_t>(dir);
  f.version = u32(data, dir);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t at = dir + 12 + 16ull * i;
    if (at + 16 > data.size()) return std::nullopt;
    sfnt::TableRecord r{u32(data, at), u32(data, at + 4), u32(data, at + 8), u32(data, at + 12)};
    // Summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and
    // pass.
    if (std::uint64_t(r.offset) + r.length > data.size()) return std::nullopt;
    f.tables.push_back(r);
  }
  return f;
}

}  // namespace

bool has_truetype_outlines(std::string_view data) {
  const auto f = sfnt::open_directory(data, 0);
  return f && f->table(tag("glyf")) && f->table(tag("loca"));
}

std::string write_sfnt(std::uint32_t version, const std::vector<std::pair<std::uint32_t, std::string_view>>& tables) {
  std::string out;
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(tables.size(), 0xFFFF));
  // p is the largest power of two not above n and log its exponent, which the directory header
  // gives for binary search. For 13 tables p is 8 and log 3, so the three fields are 128, 3 and
  // 80.
  std::uint32_t p = 1, log = 0;
  while (p * 2 <= n) p *= 2, ++log;
  put32(out, version);
  put16(out, n);
  put16(out, (16 * p) & 0xFFFF);
  put16(out, log);
  put16(out, ((n - p) * 16) & 0xFFFF);
  std::uint64_t offset = 12 + 16ull * tables.size();
  for (const auto& [t, bytes] : tables) {
    std::uint32_t sum = 0;
    // The checksum adds big-endian 32-bit words modulo 2^32, the tail padded with zeros: bytes 01
    // 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t w = 0;
      for (std::size_t k = 0; k < 4; ++k)
        w = (w << 8) | (i + k < bytes.size() ? static_cast<std::uint8_t>(bytes[i + k]) : 0);
      sum += w;
    }
    put32(out, t);
    put32(out, sum);
    put32(out, offset >= (1ull << 32) ? 0 : offset);
    put32(out, bytes.size() >= (1ull << 32) ? 0 : bytes.size());
    // Must round up just as the data loop below pads, or later offsets point wrong; 5 bytes take
    // 8.
    offset += (bytes.size() + 3) / 4 * 4;
  }
  for (const auto& [t, bytes] : tables) {
    out.append(bytes);
    out.append((4 - bytes.size() % 4) % 4, '\0');
  }
  return out;
}

std::optional<std::string> subset_cmap(const sfnt::Font& font, const std::set<std::uint16_t>& kept) {
  std::map<std::uint32_t, std::uint16_t> map;
  bool any = false;
  for (const auto& sub : sfnt::cmap_subtables(font)) {
    if (!sfnt::is_unicode(sub)) continue;
    any = true;
    sfnt::cmap_enumerate(sub, [&](std::uint32_t cp, std::uint16_t g) {
      // Format 4 holds 16-bit codes, and 0xFFFF belongs to the closing segment. The first subtable
      // to map a code wins, since emplace does not overwrite.
      if (cp >= 0x10000 || cp == 0xFFFF || !kept.contains(g)) return;
      map.emplace(cp, g);
    });
  }
  if (!any) return std::nullopt;
  struct Seg {
    std::uint32_t start, end, delta;
  };
  std::vector<Seg> segs;
  for (const auto& [cp, g] : map) {
    // Modulo 65536: code 65 to glyph 36 gives 65507, and a reader's 65 + 65507 wraps back to 36.
    // If code 66 maps to glyph 37 the delta is equal, so the segment grows.
    const std::uint32_t delta = (std::uint32_t(g) - cp) & 0xFFFF;
    if (!segs.empty() && cp == segs.back().end + 1 && delta == segs.back().delta) segs.back().end = cp;
    else segs.push_back({cp, cp, delta});
  }
  // The format needs a last segment ending at 0xFFFF; delta 1 sends that code to glyph 0.
  segs.push_back({0xFFFF, 0xFFFF, 1});
  const std::size_t count = segs.size();
  if (count >= 65536) return std::nullopt;
  std::uint32_t p = 1, log = 0;
  while (p * 2 <= count) p *= 2, ++log;
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 3);
  put16(out, 1);
  put32(out, 12);
  put16(out, 4);
  put16(out, static_cast<std::uint32_t>(16 + 8 * count));
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(2 * count));
  put16(out, 2 * p);
  put16(out, log);
  put16(out, static_cast<std::uint32_t>(2 * count - 2 * p));
  for (const auto& s : segs) put16(out, s.end);
  put16(out, 0);
  for (const auto& s : segs) put16(out, s.start);
  for (const auto& s : segs) put16(out, s.delta);
  // Zero range offsets make a reader take the glyph from code plus delta, so no glyph array
  // follows.
  for (std::size_t i = 0; i < count; ++i) put16(out, 0);
  return out;
}

std::optional<std::string> postscript_name_table(const sfnt::Font& font) {
  for (const auto& r : sfnt::name_records(font)) {
    if (r.name_id != 6) continue;
    if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) continue;
    const auto text = sfnt::name_text(r);
    if (!text) continue;
    const std::string bytes = sfnt::utf16be(*text);
    if (bytes.size() >= 65536) return std::nullopt;
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, 18);
    put16(out, 3);
    put16(out, 1);
    put16(out, 0x0409);
    put16(out, 6);
    put16(out, static_cast<std::uint32_t>(bytes.size()));
    put16(out, 0);
    out += bytes;
    return out;
  }
  return std::nullopt;
}

std::string subset_keep_gids(std::string_view data, const std::set<std::uint16_t>& used) {
  const std::string unchanged(data);
  const auto dir = strict_directory(data);
  if (!dir) return unchanged;
  const auto head = dir->table(tag("head"));
  const auto glyf = dir->table(tag("glyf"));
  const auto loca = dir->table(tag("loca"));
  const auto maxp = dir->table(tag("maxp"));
  const auto hmtx = dir->table(tag("hmtx"));
  const auto hhea = dir->table(tag("hhea"));
  // The sizes cover the fields read below: the loca format at head 50, the glyph count at maxp 4,
  // the count of full metrics at hhea 34.
  if (!head || head->size() < 52 || !glyf || !loca || !maxp || maxp->size() < 6 || !hmtx || !hhea ||
      hhea->size() < 36)
    return unchanged;
  const std::uint32_t count = u16(*maxp, 4);
  const bool long_loca = u16(*head, 50) != 0;
  // Byte span of glyph g in glyf, from loca entries g and g + 1. Short entries hold half the
  // offset, so 50 and 80 mean bytes 100 to 160. An empty span is valid; a reversed one or one past
  // the table is not.
  auto range = [&](std::uint32_t g) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    std::uint64_t a, b;
    if (long_loca) {
      if (4ull * g + 8 > loca->size()) return std::nullopt;
      a = u32(*loca, 4 * g), b = u32(*loca, 4 * g + 4);
    } else {
      if (2ull * g + 4 > loca->size()) return std::nullopt;
      a = 2ull * u16(*loca, 2 * g), b = 2ull * u16(*loca, 2 * g + 2);
    }
    if (b < a || b > glyf->size()) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  };
  // Kept glyphs: the used ones closed over composite components.
  std::set<std::uint16_t> kept;
  std::vector<std::uint16_t> stack(used.begin(), used.end());
  while (!stack.empty()) {
    const std::uint16_t g = stack.back();
    stack.pop_back();
    // The kept test also ends the walk when composites refer to one another in a circle.
    if (g >= count || kept.contains(g)) continue;
    kept.insert(g);
    const auto r = range(g);
    if (!r) return unchanged;
    const std::string_view gd = glyf->substr(r->first, r->second - r->first);
    // A negative contour count marks a composite. Under 10 bytes there is no glyph header, as with
    // an empty glyph.
    if (gd.size() < 10 || sfnt::i16(gd, 0) >= 0) continue;
    std::size_t at = 10;
    for (;;) {
      if (at + 4 > gd.size()) return unchanged;
      const std::uint16_t flags = u16(gd, at);
      stack.push_back(u16(gd, at + 2));
      // Flags, glyph id and byte-sized arguments take 6 bytes; word arguments add 2, and a scale
      // or matrix 2, 4 or 8. Flags 0x29 thus step 10 bytes and end the list.
      at += 6;
      if (flags & 1) at += 2;
      if (flags & 8) at += 2;
      else if (flags & 0x40) at += 4;
      else if (flags & 0x80) at += 8;
      if (!(flags & 0x20)) break;
    }
  }
  std::string new_glyf, new_loca;
  for (std::uint32_t g = 0; g < count; ++g) {
    // Dropped glyphs get an offset too: it equals the next one, which makes them empty while their
    // ids stay.
    put32(new_loca, new_glyf.size());
    if (!kept.contains(static_cast<std::uint16_t>(g))) continue;
    const auto r = range(g);
    if (!r) return unchanged;
    new_glyf.append(glyf->substr(r->first, r->second - r->first));
    new_glyf.append((4 - new_glyf.size() % 4) % 4, '\0');
    if (new_glyf.size() >= (1ull << 32)) return unchanged;
  }
  put32(new_loca, new_glyf.size());
  std::string new_head(*head);
  // The old checkSumAdjustment no longer fits the new bytes, and the head checksum is taken with
  // this field zero.
  for (int i = 8; i < 12; ++i) new_head[i] = 0;
  set16(new_head, 50, 1);
  std::string new_hmtx(*hmtx);
  const std::uint32_t metrics = u16(*hhea, 34);
  for (std::uint32_t g = 0; g < count; ++g) {
    if (kept.contains(static_cast<std::uint16_t>(g))) continue;
    if (g < metrics) {
      const std::size_t at = 4ull * g;
      if (at + 4 <= new_hmtx.size()) new_hmtx.replace(at, 4, 4, '\0');
    } else {
      // Glyphs from metrics on have just a 2-byte bearing after the 4-byte pairs: with 3 pairs,
      // glyph 5 is at 12 + 4 = 16.
      const std::size_t at = 4ull * metrics + 2ull * (g - metrics);
      if (at + 2 <= new_hmtx.size()) new_hmtx.replace(at, 2, 2, '\0');
    }
  }
  std::optional<std::string> new_cmap, new_name, new_post;
  if (const auto parsed = sfnt::open(data, 0)) {
    new_cmap = subset_cmap(*parsed, kept);
    new_name = postscript_name_table(*parsed);
  }
  if (const auto post = dir->table(tag("post")); post && post->size() >= 32) {
    new_post = std::string(post->substr(0, 32));
    (*new_post)[0] = 0, (*new_post)[1] = 3, (*new_post)[2] = 0, (*new_post)[3] = 0;
  }
  static constexpr std::uint32_t KEEP[] = {tag("OS/2"), tag("cmap"), tag("cvt "), tag("fpgm"), tag("glyf"),
                                           tag("head"), tag("hhea"), tag("hmtx"), tag("loca"), tag("maxp"),
                                           tag("name"), tag("post"), tag("prep")};
  // The views may point into the new_ strings above, which must stay alive and unchanged until
  // write_sfnt has copied them.
  std::vector<std::pair<std::uint32_t, std::string_view>> tables;
  for (const auto& r : dir->tables) {
    if (std::find(std::begin(KEEP), std::end(KEEP), r.tag) == std::end(KEEP)) continue;
    std::string_view bytes = data.substr(r.offset, r.length);
    if (r.tag == tag("glyf")) bytes = new_glyf;
    else if (r.tag == tag("loca")) bytes = new_loca;
    else if (r.tag == tag("head")) bytes = new_head;
    else if (r.tag == tag("hmtx")) bytes = new_hmtx;
    else if (r.tag == tag("cmap") && new_cmap) bytes = *new_cmap;
    else if (r.tag == tag("name") && new_name) bytes = *new_name;
    else if (r.tag == tag("post") && new_post) bytes = *new_post;
    tables.emplace_back(r.tag, bytes);
  }
  std::stable_sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return write_sfnt(dir->version, tables);
}

}  // namespace convert::pdf
