/*
 * Reads big-endian font data straight from a byte view and answers questions about its tables,
 * names and glyphs. open_directory builds a Font from the table directory, open adds the checks on
 * head and maxp, and the other readers fetch their table by tag from that Font. cmap_subtables
 * cuts the cmap into views that cmap_lookup, cmap_enumerate and unicode_glyph read on demand, with
 * no index built. Font, NameRecord and CmapSubtable hold views and not copies, so the caller's
 * bytes must outlive them.
 */
#include "convert/font/sfnt.h"

#include <algorithm>

#include "util/utf8.h"

namespace convert::font::sfnt {

std::uint8_t u8(std::string_view d, std::size_t off) {
  return off < d.size() ? static_cast<std::uint8_t>(d[off]) : 0;
}
std::uint16_t u16(std::string_view d, std::size_t off) {
  // Testing off first keeps the subtraction from wrapping to a huge remainder, and off + 2, which
  // could overflow, is not computed at all.
  if (off > d.size() || d.size() - off < 2) return 0;
  return static_cast<std::uint16_t>((u8(d, off) << 8) | u8(d, off + 1));
}
std::int16_t i16(std::string_view d, std::size_t off) { return static_cast<std::int16_t>(u16(d, off)); }
std::uint32_t u32(std::string_view d, std::size_t off) {
  if (off > d.size() || d.size() - off < 4) return 0;
  return (std::uint32_t(u8(d, off)) << 24) | (std::uint32_t(u8(d, off + 1)) << 16) |
         (std::uint32_t(u8(d, off + 2)) << 8) | std::uint32_t(u8(d, off + 3));
}

namespace {

// Takes 64-bit values so that sums of 32-bit file fields arrive unwrapped. An empty range that
// starts exactly at the end still fits.
bool fits(std::string_view d, std::uint64_t off, std::uint64_t len) {
  return off <= d.size() && len <= d.size() - off;
}

constexpr std::uint32_t TTCF = tag("ttcf");

}  // namespace

std::optional<std::string_view> Font::table(std::uint32_t t) const {
  // substr throws for an offset past the end, so this relies on open_directory storing a record
  // only after fits accepted it.
  for (const auto& r : tables)
    if (r.tag == t) return data.substr(r.offset, r.length);
  return std::nullopt;
}

std::uint32_t member_count(std::string_view data) {
  if (data.size() < 4) return 0;
  if (u32(data, 0) != TTCF) return 1;
  if (data.size() < 12) return 0;
  // A 12-byte header is followed by one 4-byte offset per member, so a 20-byte file declaring 1000
  // members yields (20 - 12) / 4 = 2.
  const std::uint64_t room = (data.size() - 12) / 4;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(u32(data, 8), room));
}

std::optional<Font> open_directory(std::string_view data, std::uint32_t member) {
  if (data.size() < 12) return std::nullopt;
  Font f;
  f.data = data;
  if (u32(data, 0) == TTCF) {
    if (member >= member_count(data)) return std::nullopt;
    const std::uint64_t at = 12 + std::uint64_t(member) * 4;
    if (!fits(data, at, 4)) return std::nullopt;
    // Only the directory moves with the member. Table offsets count from the start of the whole
    // file even in a collection, so data stays the full view.
    f.dir_offset = u32(data, at);
  } else if (member != 0) {
    return std::nullopt;
  }
  if (!fits(data, f.dir_offset, 12)) return std::nullopt;
  f.version = u32(data, f.dir_offset);
  if (f.version != 0x00010000 && f.version != tag("OTTO") && f.version != tag("true") &&
      f.version != tag("typ1"))
    return std::nullopt;
  const std::uint16_t n = u16(data, f.dir_offset + 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t at = std::uint64_t(f.dir_offset) + 12 + 16 * std::uint64_t(i);
    // Records follow each other, so once one runs past the end the later ones do too. A record
    // that is present but points outside is skipped alone, since its successors may be usable.
    if (!fits(data, at, 16)) break;
    TableRecord r{u32(data, at), u32(data, at + 4), u32(data, at + 8), u32(data, at + 12)};
    if (!fits(data, r.offset, r.length)) continue;
    f.tables.push_back(r);
  }
  return f;
}

std::optional<Font> open(std::string_view data, std::uint32_t member) {
  auto f = open_directory(data, member);
  if (!f) return std::nullopt;
  const auto head = f->table(tag("head"));
  const auto maxp = f->table(tag("maxp"));
  // With these sizes assured, units per em at 18 and the glyph count at 4 come from real bytes and
  // not from the 0 that u16 gives for a short table.
  if (!head || head->size() < 54 || !maxp || maxp->size() < 6) return std::nullopt;
  const std::uint16_t upem = u16(*head, 18);
  if (upem < 16 || upem > 16384) return std::nullopt;
  return f;
}

std::uint16_t glyph_count(const Font& font) {
  const auto maxp = font.table(tag("maxp"));
  return maxp ? u16(*maxp, 4) : 0;
}

std::uint16_t units_per_em(const Font& font) {
  const auto head = font.table(tag("head"));
  return head ? u16(*head, 18) : 0;
}

std::vector<NameRecord> name_records(const Font& font) {
  std::vector<NameRecord> out;
  const auto name = font.table(tag("name"));
  if (!name || name->size() < 6) return out;
  const std::uint16_t count = u16(*name, 2);
  const std::uint16_t storage = u16(*name, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 12 * std::size_t(i);
    if (!fits(*name, at, 12)) break;
    NameRecord r;
    r.platform = u16(*name, at);
    r.encoding = u16(*name, at + 2);
    r.language = u16(*name, at + 4);
    r.name_id = u16(*name, at + 6);
    const std::uint64_t len = u16(*name, at + 8);
    // Both parts are 16-bit and can add up to 131070, so the sum is kept wide to stop it wrapping
    // back into the table.
    const std::uint64_t off = std::uint64_t(storage) + u16(*name, at + 10);
    if (r.platform > 4 || !fits(*name, off, len)) break;
    r.bytes = name->substr(off, len);
    out.push_back(r);
  }
  return out;
}

std::optional<std::string> name_text(const NameRecord& r) {
  if (r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1))) {
    // Once the size is known to be even, each unit read in the loop lies wholly inside the bytes.
    if (r.bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < r.bytes.size(); i += 2) {
      char32_t u = u16(r.bytes, i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 2 >= r.bytes.size()) return std::nullopt;
        const char32_t lo = u16(r.bytes, i + 2);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        // Moves onto the low half, which the loop's own step then passes.
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::nullopt;
      }
      util::utf8::append(out, u);
    }
    return out;
  }
  if (r.platform == 1 && r.encoding == 0) {
    // Bytes below 0x80 are the same in Macintosh Roman and UTF-8 and can be copied as they are.
    // One higher byte refuses the whole record.
    for (const char c : r.bytes)
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return std::string(r.bytes);
  }
  return std::nullopt;
}

std::vector<CmapSubtable> cmap_subtables(const Font& font) {
  std::vector<CmapSubtable> out;
  const auto cmap = font.table(tag("cmap"));
  if (!cmap || cmap->size() < 4) return out;
  const std::uint16_t n = u16(*cmap, 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + 8 * std::size_t(i);
    if (!fits(*cmap, at, 8)) break;
    const std::uint32_t off = u32(*cmap, at + 4);
    // Only the format field must be present here; the lookups check their deeper reads themselves.
    if (!fits(*cmap, off, 2)) continue;
    CmapSubtable s;
    s.platform = u16(*cmap, at);
    s.encoding = u16(*cmap, at + 2);
    s.format = u16(*cmap, off);
    std::string_view rest = cmap->substr(off);
    std::uint64_t len = rest.size();
    // The length field's place and width depend on the format: 16 bits at 2 in the older formats,
    // 32 bits at 4 after a padding word, and 32 bits at 2 in format 14. An unknown format keeps
    // everything up to the cmap's end.
    switch (s.format) {
      case 0: case 2: case 4: case 6: len = u16(rest, 2); break;
      case 8: case 10: case 12: case 13: len = u32(rest, 4); break;
      case 14: len = u32(rest, 2); break;
      default: break;
    }
    // A declared length that is too long is cut to the bytes present; a shorter one hides what
    // follows it from the lookups.
    s.bytes = rest.substr(0, std::min<std::uint64_t>(len, rest.size()));
    out.push_back(s);
  }
  return out;
}

bool is_unicode(const CmapSubtable& s) {
  return s.platform == 0 || (s.platform == 3 && s.encoding == 1) ||
         (s.platform == 3 && s.encoding == 10 && (s.format == 12 || s.format == 13));
}

namespace {

// Format 2: the sub-header and index for a code point.
std::optional<std::uint16_t> format2(std::string_view d, std::uint32_t cp) {
  if (cp > 0xFFFF) return std::nullopt;
  const std::uint32_t hi = cp >> 8;
  const std::uint32_t lo = cp & 0xFF;
  std::uint32_t k;
  std::uint32_t index;
  if (hi == 0) {
    // The 256 keys at offset 6 hold a sub-header number times 8. Key 0 marks a byte that is a
    // character by itself, so a one-byte code needs k == 0 and a two-byte code needs its high byte
    // to have k != 0.
    k = u16(d, 6 + 2 * lo) / 8;
    if (k != 0) return std::nullopt;  // a lead byte, not a character
    index = lo;
  } else {
    k = u16(d, 6 + 2 * hi) / 8;
    if (k == 0) return std::nullopt;
    index = lo;
  }
  // Sub-headers start after the keys, 8 bytes each: k = 1 lies at 6 + 512 + 8 = 526.
  const std::size_t sh = 6 + 512 + 8 * std::size_t(k);
  if (!fits(d, sh, 8)) return std::nullopt;
  const std::uint16_t first = u16(d, sh);
  const std::uint16_t count = u16(d, sh + 2);
  const std::int16_t delta = i16(d, sh + 4);
  const std::uint16_t range = u16(d, sh + 6);
  if (index < first || index >= std::uint32_t(first) + count) return std::nullopt;
  // The range offset counts from its own field at sh + 6, not from the start of the subtable.
  const std::size_t at = sh + 6 + range + 2 * std::size_t(index - first);
  if (!fits(d, at, 2)) return std::nullopt;
  std::uint16_t g = u16(d, at);
  // Glyph 0 means missing and must not be shifted by the delta into a real glyph. The cast wraps
  // the sum modulo 65536, which is how negative deltas work.
  if (g != 0) g = static_cast<std::uint16_t>(g + delta);
  return g;
}

std::optional<std::uint16_t> format4(std::string_view d, std::uint32_t cp) {
  if (cp > 0xFFFF) return std::nullopt;
  const std::size_t segx2 = u16(d, 6) & ~1u;
  const std::size_t seg = segx2 / 2;
  // Four parallel arrays of segx2 bytes, with a 2-byte pad after the end codes. For four segments
  // segx2 is 8, which puts ends at 14, starts at 24, deltas at 32 and ranges at 40.
  const std::size_t ends = 14, starts = 16 + segx2, deltas = 16 + 2 * segx2, ranges = 16 + 3 * segx2;
  // The range array comes last, so if it fits the three before it do too.
  if (!fits(d, ranges, segx2)) return std::nullopt;
  // Binary search the first segment whose end code is at least cp.
  std::size_t lo = 0, hi = seg;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (u16(d, ends + 2 * mid) < cp) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= seg) return std::nullopt;
  const std::uint16_t start = u16(d, starts + 2 * lo);
  if (start > cp) return std::nullopt;
  const std::uint16_t delta = u16(d, deltas + 2 * lo);
  const std::uint16_t range = u16(d, ranges + 2 * lo);
  // The sum wraps modulo 65536: code 0x41 with delta 0xFFE3 (-29) gives glyph 36.
  if (range == 0) return static_cast<std::uint16_t>(cp + delta);
  // The offset counts from the segment's own range field. With ranges at 40, segment 1, range 6
  // and a code 2 past the start, the glyph is at 40 + 2 + 6 + 4 = 52.
  const std::size_t at = ranges + 2 * lo + range + 2 * std::size_t(cp - start);
  // The segment does cover the code point, so the answer is glyph 0 and not nothing; unicode_glyph
  // therefore stops here instead of trying the next subtable.
  if (!fits(d, at, 2)) return std::uint16_t{0};
  std::uint16_t g = u16(d, at);
  if (g != 0) g = static_cast<std::uint16_t>(g + delta);
  return g;
}

}  // namespace

std::optional<std::uint16_t> cmap_lookup(const CmapSubtable& s, std::uint32_t cp) {
  const std::string_view d = s.bytes;
  switch (s.format) {
    case 0: {
      if (cp > 255 || !fits(d, 6 + cp, 1)) return std::nullopt;
      const std::uint8_t g = u8(d, 6 + cp);
      if (g == 0) return std::nullopt;
      return g;
    }
    case 2: return format2(d, cp);
    case 4: return format4(d, cp);
    case 6: {
      const std::uint16_t first = u16(d, 6);
      const std::uint16_t count = u16(d, 8);
      // The sum is taken in 32 bits, since first + count can exceed 65535.
      if (cp < first || cp >= std::uint32_t(first) + count) return std::nullopt;
      const std::size_t at = 10 + 2 * std::size_t(cp - first);
      if (!fits(d, at, 2)) return std::nullopt;
      return u16(d, at);
    }
    case 10: {
      const std::uint32_t first = u32(d, 12);
      const std::uint32_t count = u32(d, 16);
      if (cp < first || std::uint64_t(cp) >= std::uint64_t(first) + count) return std::nullopt;
      const std::uint64_t at = 20 + 2 * std::uint64_t(cp - first);
      if (!fits(d, at, 2)) return std::nullopt;
      return u16(d, at);
    }
    case 12:
    case 13: {
      const std::uint64_t groups = u32(d, 12);
      // Caps the declared count at the 12-byte groups that fit after the 16-byte header; the size
      // test keeps the subtraction from wrapping.
      const std::uint64_t have = d.size() >= 16 ? (d.size() - 16) / 12 : 0;
      std::uint64_t lo = 0, hi = std::min(groups, have);
      // The search relies on groups sorted by code point without overlap; in an unsorted table it
      // can miss a group that covers cp.
      while (lo < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        const std::size_t at = 16 + 12 * mid;
        const std::uint32_t start = u32(d, at), end = u32(d, at + 4);
        if (cp < start) hi = mid;
        else if (cp > end) lo = mid + 1;
        else {
          const std::uint32_t g0 = u32(d, at + 8);
          // Format 12 numbers glyphs consecutively through a group, so a group from 0x100 with
          // glyph 50 maps 0x102 to 52. Format 13 gives the whole group one glyph.
          const std::uint32_t g = s.format == 12 ? g0 + (cp - start) : g0;
          return static_cast<std::uint16_t>(g > 0xFFFF ? 0 : g);
        }
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

void cmap_enumerate(const CmapSubtable& s, const std::function<void(std::uint32_t, std::uint16_t)>& visit,
                    std::size_t limit) {
  // Every code point tried counts, found or not, so overlapping or hostile
  // ranges cannot make the walk run long.
  std::size_t calls = 0;
  auto emit = [&](std::uint32_t cp) {
    if (calls++ >= limit) return false;
    // Going through cmap_lookup keeps the walk and single lookups in agreement. A code point in
    // two overlapping ranges is visited twice, and glyph 0 is passed on when the lookup returns
    // it.
    if (auto g = cmap_lookup(s, cp)) visit(cp, *g);
    return true;
  };
  const std::string_view d = s.bytes;
  switch (s.format) {
    case 0:
    case 2:
      for (std::uint32_t cp = 0; cp < (s.format == 0 ? 256u : 0x10000u); ++cp)
        if (!emit(cp)) return;
      return;
    case 4: {
      const std::size_t seg = (u16(d, 6) & ~1u) / 2;
      for (std::size_t i = 0; i < seg; ++i) {
        const std::uint32_t end = u16(d, 14 + 2 * i);
        const std::uint32_t start = u16(d, 16 + 2 * seg + 2 * i);
        // cp must be wider than 16 bits: with end at 0xFFFF a 16-bit counter would wrap to 0 and
        // not leave the loop by itself.
        for (std::uint32_t cp = start; cp <= end; ++cp)
          if (!emit(cp)) return;
      }
      return;
    }
    case 6: {
      const std::uint32_t first = u16(d, 6), count = u16(d, 8);
      for (std::uint32_t i = 0; i < count; ++i)
        if (!emit(first + i)) return;
      return;
    }
    case 10: {
      const std::uint32_t first = u32(d, 12);
      // Each glyph takes 2 bytes, so half the subtable's size bounds the count whatever the header
      // declares.
      const std::uint64_t count = std::min<std::uint64_t>(u32(d, 16), d.size() / 2);
      for (std::uint64_t i = 0; i < count && first + i <= 0x10FFFF; ++i)
        if (!emit(static_cast<std::uint32_t>(first + i))) return;
      return;
    }
    case 12:
    case 13: {
      const std::uint64_t groups = u32(d, 12);
      const std::uint64_t have = d.size() >= 16 ? (d.size() - 16) / 12 : 0;
      for (std::uint64_t i = 0; i < std::min(groups, have); ++i) {
        const std::uint32_t start = u32(d, 16 + 12 * i);
        const std::uint32_t end = std::min<std::uint32_t>(u32(d, 16 + 12 * i + 4), 0x10FFFF);
        for (std::uint64_t cp = start; cp <= end; ++cp)
          if (!emit(static_cast<std::uint32_t>(cp))) return;
      }
      return;
    }
    default: return;
  }
}

std::uint16_t unicode_glyph(const std::vector<CmapSubtable>& subs, std::uint32_t cp) {
  for (const auto& s : subs) {
    if (!is_unicode(s)) continue;
    // An answer of glyph 0 also ends the search; only a subtable that gives nothing passes the
    // code point on.
    if (auto g = cmap_lookup(s, cp)) return *g;
  }
  return 0;
}

std::string utf16be(std::string_view text) {
  std::string out;
  auto put = [&](std::uint32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  for (char32_t c : util::utf8::decode(text)) {
    if (c >= 0x10000) {
      // Reverses the pairing in name_text: U+1F600 gives v = 0xF600, so the halves are 0xD800 +
      // 0x3D = D83D and 0xDC00 + 0x200 = DE00.
      const std::uint32_t v = c - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

}  // namespace convert::font::sfnt
