/*
 * Turns laid-out pages into the bytes of a PDF 1.4 file. emit reserves the first three object
 * numbers, lets font_stage choose an encoding for each text operation and write the fonts, then
 * for each page stores images, has page_content write the drawing operators, and adds comment
 * annotations and the page object. The catalog and page tree are filled in last, when the page
 * numbers are known, and the cross-reference table follows from recorded offsets. ObjectList holds
 * the bodies that refer to one another by number, and FontStage carries the encoding choices from
 * the font code to the page code.
 */
#include "convert/pdf/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>

#include "convert/font/sfnt.h"
#include "util/utf8.h"
#include "convert/pdf/subset.h"

namespace convert::pdf {

namespace sfnt = font::sfnt;

namespace {

// "{}" placeholders filled in order with texts and integers.
void put_arg(std::string& out, std::string_view v) { out += v; }
void put_arg(std::string& out, const std::string& v) { out += v; }
void put_arg(std::string& out, const char* v) { out += v; }
// Takes integers of every width; a char is printed as its code, not as a letter.
template <typename I>
  requires std::is_integral_v<I>
void put_arg(std::string& out, I v) {
  out += std::to_string(v);
}

// Ends the recursion: the rest of the pattern is copied as it stands, so a placeholder without an
// argument stays visible as "{}".
void format_into(std::string& out, std::string_view f) { out += f; }
template <typename A, typename... R>
void format_into(std::string& out, std::string_view f, const A& a, const R&... rest) {
  const auto at = f.find("{}");
  if (at == std::string_view::npos) {
    out += f;
    return;
  }
  // Just the pattern after the placeholder is searched again, so an inserted text that itself
  // contains "{}" is not taken for a placeholder. Arguments beyond the last placeholder are
  // dropped.
  out += f.substr(0, at);
  put_arg(out, a);
  format_into(out, f.substr(at + 2), rest...);
}
template <typename... A>
std::string fmt(std::string_view f, const A&... args) {
  std::string out;
  out.reserve(f.size() + 16 * sizeof...(A));
  format_into(out, f, args...);
  return out;
}

}  // namespace

// --- Objects and streams --------------------------------------------------

std::uint32_t ObjectList::append(std::string body) {
  bodies.push_back(std::move(body));
  // Numbers start at 1 as PDF needs, so object n sits at bodies[n - 1]. Bodies may be replaced
  // later, but not removed or reordered, or references already written would point to other
  // objects.
  return static_cast<std::uint32_t>(bodies.size());
}

std::uint32_t ObjectList::intern_object(std::string body) {
  // The hash just picks a bucket; whole bodies are compared, so two texts with the same hash stay
  // separate objects. It has to be taken before append moves the body away. Objects added through
  // append alone are not found here.
  const std::size_t h = std::hash<std::string>{}(body);
  auto& numbers = interned_[h];
  for (std::uint32_t n : numbers)
    if (bodies[n - 1] == body) return n;
  const std::uint32_t n = append(std::move(body));
  numbers.push_back(n);
  return n;
}

std::pair<std::string, std::string> deflate(std::string_view bytes, bool on) {
  // The second value is the filter entry to paste into the stream dictionary. It is empty whenever
  // the bytes come back unpacked, on request or after a zlib failure, so data and dictionary
  // agree.
  if (!on) return {std::string(bytes), ""};
  // Streamed into an output that grows as it fills, so a large plane that
  // compresses well never takes its full size twice.
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) return {std::string(bytes), ""};
  std::string out;
  constexpr std::size_t CHUNK = 1 << 16;
  constexpr std::size_t STEP = std::size_t{1} << 30;  // input fed in steps that fit the counter
  std::size_t fed = 0;
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t n = std::min(bytes.size() - fed, STEP);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const std::size_t have = out.size();
    // Each pass offers a fresh chunk and then trims the output to what zlib filled, so out.size()
    // is the exact count of packed bytes.
    out.resize(have + CHUNK);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(CHUNK);
    // Z_FINISH is given once the last step of input has been handed over, and again on later
    // passes until zlib reports the end. Empty input gets it at once and still makes a valid
    // stream. Z_BUF_ERROR means no progress was possible this time, and the loop goes on with new
    // room.
    rc = ::deflate(&z, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    out.resize(have + CHUNK - z.avail_out);
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {std::string(bytes), ""};
  out.shrink_to_fit();
  return {std::move(out), " /Filter /FlateDecode"};
}

// --- Numbers --------------------------------------------------------------

std::string fixed(float v, int decimals) {
  // PDF has no notation for NaN or infinity. The largest finite float has 39 digits before the
  // point, which fits the buffer with the few decimals used here.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, double(v));
  return buf;
}

namespace {

std::string f2(float v) { return fixed(v, 2); }
std::string f3(float v) { return fixed(v, 3); }
std::string f4(float v) { return fixed(v, 4); }

// Font units scaled to 1000 per em, rounded half away from zero, saturated.
std::int32_t per_mille(float v, float upem) {
  // 1638 units at 2048 per em give 799.8, so 800. With zero units per em, 0 turns into NaN and
  // then 0, and other values become infinite and saturate.
  const float x = v * 1000.0f / upem;
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  // Compared before the cast, because converting a float outside the integer's range is undefined
  // behaviour. The constant is 2^31 as a float.
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::int64_t hundredths(float v) {
  if (std::isnan(v)) return 0;
  // Widened to double before scaling, so the product is not rounded to float precision first: 72.5
  // becomes 7250.
  if (std::fabs(v) < 10000000.0f) return static_cast<std::int64_t>(std::rint(double(v) * 100.0));
  // Far values (and infinities) never reach a PDF as such: 0.
  if (!std::isfinite(v)) return 0;
  const double d = std::rint(double(v) * 100.0);
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

void push_hundredths(std::string& out, std::int64_t n) {
  const bool neg = n < 0;
  // Negated as unsigned, since the most negative 64-bit value has no positive counterpart in the
  // signed type.
  const std::uint64_t m = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (neg) out += '-';
  out += std::to_string(m / 100);
  const unsigned frac = static_cast<unsigned>(m % 100);
  // Trailing zeros are left off: 1250 gives 12.5, 1205 gives 12.05, 300 gives 3 and -5 gives
  // -0.05.
  if (frac != 0) {
    out += '.';
    out += char('0' + frac / 10);
    if (frac % 10 != 0) out += char('0' + frac % 10);
  }
}

// --- Pane geometry --------------------------------------------------------

std::optional<PanePlacement> markup_chrome(float W, float H, float R) {
  // The sum is the divisor of the fit below apart from small constants; a margin so wide that it
  // is not positive, or a NaN, gives no pane.
  if (!(257.3f + (W - R + 9.15f) > 0)) return std::nullopt;
  // Points to pixels at 300 per inch: 612 x 792 becomes 2550 x 3300. The negated test also sends
  // NaN to 0, and large values are capped before the cast.
  auto px = [](float v) -> std::uint32_t {
    const float x = std::round(v * 300.0f / 72.0f);
    if (!(x > 0)) return 0;
    if (x >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(x);
  };
  const std::uint32_t w = px(W), h = px(H), r = px(R);
  struct Row {
    std::uint32_t w, h, r, n, g;
  };
  // Rows are page width, height and right margin in pixels, then the scale in 300ths and the gap
  // in steps of 0.24 points. A row applies just on an exact match of the first three.
  static constexpr Row TABLE[] = {
      {2480, 3508, 189, 215, 494}, {2480, 3508, 236, 218, 476}, {2480, 3508, 300, 223, 452},
      {2480, 3508, 319, 224, 444}, {2480, 3508, 354, 226, 430}, {2480, 3508, 374, 228, 422},
      {2480, 3508, 501, 237, 367}, {2550, 3300, 225, 219, 443}, {2550, 3300, 295, 224, 417},
      {2550, 3300, 300, 224, 416}, {2550, 3300, 375, 229, 388}, {2550, 3300, 450, 235, 358},
      {2479, 3508, 302, 223, 451}, {3508, 2480, 300, 241, 244},
  };
  // Fit for sizes outside the table, replaced when a row matches. For 612 x 792 with a margin of
  // 72, e is about 0.7489, so n is 224 and g 416, the same as the row {2550, 3300, 300}.
  const float e = (W - 8.64f) / (W - R + 265.68f);
  float n = std::floor(300.0f * e);
  float g = std::floor(((1.0f - e) * H * 0.5f + 0.54f) / 0.24f);
  for (const auto& row : TABLE)
    if (row.w == w && row.h == h && row.r == r) {
      n = float(row.n);
      g = float(row.g);
      break;
    }
  PanePlacement p;
  p.scale = n / 300.0f;
  // Puts the gap g above the shrunken page, as y grows upwards. In the example the scale is 224 /
  // 300, so this is 792 - 99.84 - 591.36 = 100.8.
  p.offset_y = H - 0.24f * g - H * p.scale;
  p.offset_x = 0.96f;
  p.pane_x = (W - R + 9.15f) * p.scale + 0.96f;
  p.pane_y = p.offset_y;
  p.pane_w = 257.3f * p.scale;
  p.pane_h = H * p.scale;
  return p;
}

// --- Fonts ----------------------------------------------------------------

namespace {

// Characters of codes 0x80 to 0x9F; 0 marks a code without one. winansi_char and winansi_byte both
// read this table, so text encoded by one is measured correctly through the other.
constexpr char32_t WIN_80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The character of a WinAnsi code 32..255 (undefined codes as a space).
char32_t winansi_char(unsigned code) {
  if (code == 0x7F) return 0x20;
  if (code >= 0x80 && code <= 0x9F) return WIN_80[code - 0x80] ? WIN_80[code - 0x80] : 0x20;
  return code;
}

// The operator setting a character spacing other than none.
std::string spacing_op(float tc) { return tc == 0 ? std::string() : fixed(tc, 4) + " Tc "; }

// A glyph's width as the font dictionaries list it: thousandths of an em,
// cut towards zero.
std::int64_t glyph_width(const font::Face& face, std::uint16_t g) {
  if (g >= face.advances.size() || face.units_per_em == 0) return 0;
  // Integer division does the cutting: 1139 units at 2048 per em are 556.15 thousandths, listed as
  // 556. Font widths and fit_show share this value, so the fit starts from the widths a PDF reader
  // will use.
  return static_cast<std::int64_t>(std::int64_t(face.advances[g]) * 1000 / std::int64_t(face.units_per_em));
}

// Positions a show whose operation gives its glyphs' advances: `size` is
// the text size written, `spacing` the character spacing (text space) and
// `scale` the horizontal factor of the matrix it is written in. What the
// glyphs gain or lose on the whole (character spacing, a size painted other
// than measured) goes into the character spacing, which the text layer
// counts in each character's width; the rest into the show's positioning.
// The character spacing to write.
float fit_show(Show& show, const font::Face& face, const std::vector<float>& advances, float size, float spacing,
               float scale) {
  if (advances.empty() || !(scale > 0)) return spacing;
  std::vector<float> natural;
  // Width the reader will give the glyph, in the page units of the advances: thousandths times
  // size, plus spacing, times the matrix's horizontal factor.
  auto add = [&](std::uint16_t g) { natural.push_back((float(glyph_width(face, g)) / 1000 * size + spacing) * scale); };
  // A literal holds WinAnsi bytes, so each goes back through its character to a glyph; otherwise
  // the show lists glyph ids directly.
  if (const auto* lit = std::get_if<std::string_view>(&show.kind)) {
    for (char c : *lit) {
      const unsigned code = static_cast<unsigned char>(c);
      add(code < 32 ? 0 : face.glyph_of(winansi_char(code)));
    }
  } else {
    for (auto g : std::get<std::vector<std::uint16_t>>(show.kind)) add(g);
  }
  // Without one advance per glyph they cannot be paired, and the show is left as it was.
  if (natural.size() != advances.size()) return spacing;
  double gain = 0;
  // The last glyph is left out, since no glyph of this show follows it. Three glyphs of natural
  // width 5 with advances 5.1, 5.1 and 5 gain 0.2 over two gaps, so 0.1 each.
  for (std::size_t i = 0; i + 1 < natural.size(); ++i) gain += double(advances[i]) - double(natural[i]);
  if (natural.size() > 1) gain /= double(natural.size() - 1);
  if (!std::isfinite(gain) || std::fabs(gain) < 0.01) gain = 0;
  // Divided by scale because character spacing is given in text space, and rounded to the four
  // decimals spacing_op prints. The rounded value goes into natural, so the fit corrects against
  // the spacing actually written.
  const float extra = static_cast<float>(std::round(gain / scale * 10000) / 10000);
  for (float& n : natural) n += extra * scale;
  show.fit(natural, advances, size * scale / 1000);
  return spacing + extra;
}

}  // namespace

std::optional<std::uint8_t> winansi_byte(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  // The non-breaking hyphen has no WinAnsi code and is written as a plain hyphen.
  if (c == 0x2011) return 0x2D;
  // Empty slots are skipped, or character 0 would match one and come out as 0x81. A character
  // found nowhere gives nothing, which makes font_stage send its whole operation to a Type0 font.
  for (unsigned i = 0; i < 32; ++i)
    if (WIN_80[i] != 0 && WIN_80[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

std::string uniquify(std::string_view name, std::vector<std::string>& used) {
  std::string candidate(name);
  // The first use keeps the bare name; repeats of "Arial" become "Arial-2", then "Arial-3". The
  // result is recorded in used, so later calls must pass the same list.
  for (int k = 2; std::find(used.begin(), used.end(), candidate) != used.end(); ++k)
    candidate = fmt("{}-{}", name, k);
  used.push_back(candidate);
  return candidate;
}

namespace {

bool is_symbol_face(const font::Face& face) {
  const auto f = sfnt::open(face.data, 0);
  if (!f) return false;
  // Platform 3 with encoding 0 is the Windows symbol character map, whose codes usually lie in the
  // private range from 0xF000.
  for (const auto& s : sfnt::cmap_subtables(*f))
    if (s.platform == 3 && s.encoding == 0) return true;
  return false;
}

char32_t meaning(const font::Face& face, char32_t c, bool symbol_face) {
  // Gives the character to report for text extraction, not the one to draw. In a symbol face
  // 0xF041 becomes "A" by dropping 0xF000, while faces named Symbol have exceptions such as 0xF0B7
  // to the bullet 0x2022.
  if (symbol_face) {
    if (c >= 0xF020 && c <= 0xF0FF) {
      if (std::string_view(face.pdf_name).starts_with("Symbol")) {
        switch (c) {
          case 0xF06D: return 0x00B5;
          case 0xF0A4: return 0x2044;
          case 0xF0A6: return 0x0192;
          case 0xF0B7: return 0x2022;
          case 0xF0B8: return 0x00F7;
          case 0xF0BC: return 0x2026;
          case 0xF0D8: return 0x00AC;
          default: break;
        }
      }
      return c - 0xF000;
    }
    return c;
  }
  return face.symbol_stand_in(c).value_or(c);
}

// Whether a text holds right-to-left letters (Hebrew, Arabic and their
// presentation forms).
bool right_to_left(const std::u32string& chars) {
  for (char32_t c : chars)
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return true;
  return false;
}

// Points into the operation it came from, so the pages must not change while a view is in use.
struct TextView {
  const std::vector<std::uint16_t>* glyphs;
  const std::string* text;
  font::FaceRef face;
};

std::optional<TextView> text_view(const Op& op) {
  if (const auto* t = std::get_if<Text>(&op)) return TextView{&t->glyphs, &t->text, t->face};
  if (const auto* w = std::get_if<Watermark>(&op)) return TextView{&w->glyphs, &w->text, w->face};
  return std::nullopt;
}

}  // namespace

std::map<std::uint16_t, std::u32string> face_unicode_map(const font::Face& face, const std::vector<const Op*>& ops,
                                                         bool symbol_face) {
  // Two sources are gathered: by_char asks the face which glyph a character has, by_pos pairs
  // glyphs with characters by position. Each operation in ops must be a Text or a Watermark, since
  // the view is used unchecked; font_stage filters them so.
  const bool parses = sfnt::open(face.data, 0).has_value();
  std::set<std::uint16_t> glyph_set;
  std::map<std::uint16_t, std::u32string> by_char, by_pos;
  for (const Op* op : ops) {
    const auto v = text_view(*op);
    for (auto g : *v->glyphs) glyph_set.insert(g);
    const auto chars = util::utf8::decode(*v->text);
    if (parses) {
      for (char32_t c : chars) {
        std::uint16_t g = face.glyph_of(c);
        if (g == 0 && !symbol_face) g = face.glyph_of(meaning(face, c, symbol_face));
        if (g == 0) continue;
        by_char.emplace(g, std::u32string(1, meaning(face, c, symbol_face)));
      }
    }
    const auto& glyphs = *v->glyphs;
    if (right_to_left(chars) && face.shaper) {
      // Right-to-left glyphs stand in visual order, not the text's: each
      // glyph stands for the letters of its cluster.
      const auto shaped = face.shape_kern(*v->text, false, 11);
      const auto texts = face.glyph_texts(*v->text, false);
      bool same = shaped.size() == glyphs.size() && texts.size() == glyphs.size();
      // The text is shaped again to learn the clusters. They are trusted just when the glyph ids
      // come out identical; otherwise the code falls through to pairing by position.
      for (std::size_t i = 0; same && i < glyphs.size(); ++i) same = shaped[i].glyph == glyphs[i];
      if (same) {
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
          if (texts[i].empty()) continue;
          // A ligature's letters are listed in visual order too, as a
          // reader of right-to-left text turns them back.
          std::u32string t;
          for (char32_t c : util::utf8::decode(texts[i])) t.insert(t.begin(), meaning(face, c, symbol_face));
          by_pos.emplace(glyphs[i], std::move(t));
        }
        continue;
      }
    }
    if (!glyphs.empty() && glyphs.size() == chars.size()) {
      // With equal counts the n-th glyph is taken for the n-th character. This is what covers a
      // face that does not parse.
      for (std::size_t i = 0; i < glyphs.size(); ++i)
        by_pos.emplace(glyphs[i], std::u32string(1, meaning(face, chars[i], symbol_face)));
    } else if (glyphs.size() == 1 && !chars.empty()) {
      // One glyph for several characters, such as a ligature for "ffi", stands for all of them.
      std::u32string all;
      for (char32_t c : chars) all += meaning(face, c, symbol_face);
      by_pos.emplace(glyphs[0], all);
    }
  }
  // emplace keeps what is there, so a character-map answer beats a positional one. Then glyph 0
  // and glyphs not shown in these operations are removed.
  for (auto& [g, t] : by_pos) by_char.emplace(g, t);
  for (auto it = by_char.begin(); it != by_char.end();) {
    if (it->first == 0 || !glyph_set.contains(it->first)) it = by_char.erase(it);
    else ++it;
  }
  return by_char;
}

namespace {

std::string cmap_text(const std::map<std::uint16_t, std::u32string>& map) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> "
      "<FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint16_t, const std::u32string*>> entries;
  for (const auto& [g, t] : map) entries.emplace_back(g, &t);
  char buf[16];
  // The CMap format allows at most 100 entries in a block: 250 glyphs make blocks of 100, 100 and
  // 50.
  for (std::size_t i = 0; i < entries.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
    out += fmt("{} beginbfchar\n", n);
    for (std::size_t k = i; k < i + n; ++k) {
      std::snprintf(buf, sizeof buf, "<%04X> <", unsigned(entries[k].first));
      out += buf;
      for (char32_t c : *entries[k].second) {
        if (c >= 0x10000) {
          // Characters above 0xFFFF go out as a UTF-16 surrogate pair: 0x1F600 leaves 0xF600,
          // whose upper part gives D83D and lower ten bits DE00.
          const std::uint32_t v = c - 0x10000;
          std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(0xD800 + (v >> 10)), unsigned(0xDC00 + (v & 0x3FF)));
        } else {
          std::snprintf(buf, sizeof buf, "%04X", unsigned(c));
        }
        out += buf;
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  return out;
}

std::string stream_body(const std::string& dict_prefix, const std::pair<std::string, std::string>& stored) {
  // /Length counts the bytes as stored, after packing. The line break before endstream is not part
  // of it.
  return fmt("<< {}/Length {}{} >>\nstream\n", dict_prefix, stored.first.size(), stored.second) +
         stored.first + "\nendstream";
}

struct FontStage {
  // A set entry holds the WinAnsi bytes of that operation and means it is shown through a simple
  // font; an empty one means glyph ids through a Type0 font, or no text at all.
  std::vector<std::vector<std::optional<std::string>>> winansi;  // [page][op]
  std::vector<FontResource> simple;
  std::vector<FontResource> type0;
};

FontStage font_stage(const font::Fonts& fonts, const std::vector<Page>& pages, bool compress, ObjectList& objects) {
  FontStage st;
  std::vector<font::FaceRef> in_use;
  for (const auto& p : pages)
    for (const auto& op : p.ops)
      if (auto v = text_view(op); v && std::find(in_use.begin(), in_use.end(), v->face) == in_use.end())
        in_use.push_back(v->face);
  // With no text on the pages the default face is written as a Type0 font, so one font is still
  // written.
  if (in_use.empty()) in_use.push_back(font::FaceRef{});

  std::vector<font::FaceRef> simple_set, type0_set;
  auto join = [](std::vector<font::FaceRef>& set, font::FaceRef f) {
    if (std::find(set.begin(), set.end(), f) == set.end()) set.push_back(f);
  };
  std::map<font::FaceRef, bool> truetype_faces;
  auto truetype_face = [&](font::FaceRef ref, const font::Face& face) {
    auto it = truetype_faces.find(ref);
    if (it == truetype_faces.end()) it = truetype_faces.emplace(ref, has_truetype_outlines(face.data)).first;
    return it->second;
  };
  st.winansi.resize(pages.size());
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    st.winansi[pi].resize(pages[pi].ops.size());
    for (std::size_t oi = 0; oi < pages[pi].ops.size(); ++oi) {
      const auto v = text_view(pages[pi].ops[oi]);
      if (!v) continue;
      const font::Face& face = fonts.get(v->face);
      const auto chars = util::utf8::decode(*v->text);
      // Faces without TrueType outlines are shown through Type0 fonts only.
      bool ok = !chars.empty() && chars.size() == v->glyphs->size() && truetype_face(v->face, face);
      std::string bytes;
      for (char32_t c : chars) {
        if (!ok) break;
        const auto b = winansi_byte(c);
        if (!b) ok = false;
        else bytes += static_cast<char>(*b);
      }
      if (ok) {
        st.winansi[pi][oi] = std::move(bytes);
        join(simple_set, v->face);
      } else {
        join(type0_set, v->face);
      }
    }
  }
  if (simple_set.empty() && type0_set.empty()) type0_set.push_back(font::FaceRef{});

  std::vector<std::string> used_names;
  // A face can land in both sets. It then gets one font file and one descriptor, shared by a
  // simple and a Type0 font object.
  for (const font::FaceRef ref : in_use) {
    const bool simple = std::find(simple_set.begin(), simple_set.end(), ref) != simple_set.end();
    const bool cid = std::find(type0_set.begin(), type0_set.end(), ref) != type0_set.end();
    if (!simple && !cid) continue;
    const font::Face& face = fonts.get(ref);
    std::vector<const Op*> ops;
    for (const auto& p : pages)
      for (const auto& op : p.ops)
        if (auto v = text_view(op); v && v->face == ref) ops.push_back(&op);
    // Glyphs the subset must keep: glyph 0, those the operations list, and those the character map
    // gives for their texts. The last matter because a reader resolves WinAnsi text through the
    // embedded character map, not through our glyph ids.
    std::vector<bool> marked(65536, false);
    marked[0] = true;
    const bool parses = sfnt::open(face.data, 0).has_value();
    std::unordered_map<char32_t, std::uint16_t> glyph_of;
    for (const Op* op : ops) {
      const auto v = text_view(*op);
      for (auto g : *v->glyphs) marked[g] = true;
      if (!parses) continue;
      std::size_t pos = 0;
      const std::string& t = *v->text;
      while (pos < t.size()) {
        const char32_t c = util::utf8::next(t, pos);
        auto it = glyph_of.find(c);
        if (it == glyph_of.end()) it = glyph_of.emplace(c, face.glyph_of(c)).first;
        if (it->second != 0) marked[it->second] = true;
      }
    }
    std::set<std::uint16_t> used;
    // Walked in ascending order, so the hint at the end makes each insertion cheap, and the /W
    // runs below rely on the set's order.
    for (std::uint32_t g = 0; g < 65536; ++g)
      if (marked[g]) used.insert(used.end(), static_cast<std::uint16_t>(g));
    const bool truetype = has_truetype_outlines(face.data);
    const std::string file = truetype ? subset_keep_gids(face.data, used) : std::string(face.data);
    // Font files are packed even when compress is off.
    const auto stored = deflate(file, true);
    // A TrueType file needs /Length1, its size before packing; an OpenType file is embedded whole
    // and named by its subtype.
    const std::uint32_t file_obj =
        objects.append(truetype ? fmt("<< /Length {} /Length1 {}{} >>\nstream\n", stored.first.size(),
                                              file.size(), stored.second) +
                                      stored.first + "\nendstream"
                                : stream_body("/Subtype /OpenType ", stored));
    const float upem = face.units_per_em;
    const std::int32_t ascent = per_mille(face.ascent, upem);
    const std::uint32_t desc_obj = objects.append(fmt(
        "<< /Type /FontDescriptor /FontName /{} /Flags 32 /FontBBox [{} {} {} {}] /ItalicAngle 0 /Ascent {} "
        "/Descent {} /CapHeight {} /StemV 80 /{} {} 0 R >>",
        face.pdf_name, per_mille(face.bbox[0], upem), per_mille(face.bbox[1], upem), per_mille(face.bbox[2], upem),
        per_mille(face.bbox[3], upem), ascent, per_mille(face.typo_descender, upem), ascent,
        truetype ? "FontFile2" : "FontFile3", file_obj));
    auto width = [&](std::uint16_t g) { return glyph_width(face, g); };
    if (simple) {
      std::string widths;
      // 224 widths, one for each code from FirstChar to LastChar; leaving one out would shift
      // those after it.
      for (unsigned code = 32; code <= 255; ++code) {
        if (!widths.empty()) widths += ' ';
        widths += std::to_string(width(face.glyph_of(winansi_char(code))));
      }
      const std::uint32_t obj = objects.append(
          fmt("<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar 32 /LastChar 255 /Widths [{}] "
                      "/Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
                      face.pdf_name, widths, desc_obj));
      st.simple.push_back({obj, ref, uniquify(face.pdf_name, used_names)});
    }
    if (cid) {
      // Consecutive glyph ids share one bracket: glyphs 0, 3 and 4 with widths 500, 250 and 300
      // give "0 [500] 3 [250 300]". Glyphs past the advance list are skipped and take the default
      // of 500.
      std::string w;
      std::optional<std::uint16_t> prev;
      for (std::uint16_t g : used) {
        if (g >= face.advances.size()) continue;
        if (prev && g == *prev + 1) {
          w += fmt(" {}", width(g));
        } else {
          if (prev) w += "] ";
          w += fmt("{} [{}", g, width(g));
        }
        prev = g;
      }
      if (prev) w += "]";
      const std::uint32_t cid_obj = objects.append(fmt(
          "<< /Type /Font /Subtype /{} /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
          "/Supplement 0 >> /FontDescriptor {} 0 R /DW 500 /W [{}]{} >>",
          truetype ? "CIDFontType2" : "CIDFontType0", face.pdf_name, desc_obj, w,
          truetype ? " /CIDToGIDMap /Identity" : ""));
      const auto map = face_unicode_map(face, ops, is_symbol_face(face));
      const std::uint32_t tu_obj = objects.append(stream_body("", deflate(cmap_text(map), compress)));
      const std::uint32_t t0 = objects.append(
          fmt("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                      "/ToUnicode {} 0 R >>",
                      face.pdf_name, cid_obj, tu_obj));
      // These are resource names for page content, and page_content lists them by name, so two
      // fonts must not share one. The suffix separates the Type0 font from the simple font of the
      // same face; uniquify handles different faces with equal names.
      st.type0.push_back({t0, ref, uniquify(simple ? face.pdf_name + "CID" : face.pdf_name, used_names)});
    }
  }
  return st;
}

const FontResource* font_resource_for(const FontStage& st, font::FaceRef face, bool winansi) {
  // Prefers the kind of font that matches the encoding and falls back to the other. nullptr means
  // the face has no font here, and callers then skip the show.
  const auto& first = winansi ? st.simple : st.type0;
  const auto& second = winansi ? st.type0 : st.simple;
  for (const auto& r : first)
    if (r.face == face) return &r;
  for (const auto& r : second)
    if (r.face == face) return &r;
  return nullptr;
}

// --- Page content -----------------------------------------------------------

bool upright(char32_t c) {
  // True for East Asian characters that must be turned back to stand upright on a turned page. The
  // exceptions below, such as the long-vowel mark, dashes and brackets, run along the line and
  // turn with it.
  const bool in = (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
                  (c >= 0x20000 && c <= 0x2FA1F);
  if (!in) return false;
  switch (c) {
    case 0x3000: case 0x30FC: case 0xFF08: case 0xFF09: case 0xFF0D: case 0xFF1D: case 0xFF3B: case 0xFF3D:
    case 0xFF5B: case 0xFF5D: case 0xFF5E: return false;
    default: break;
  }
  if ((c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301C)) return false;
  return true;
}

std::string rotate_about_centre(const std::string& text, float x, float y, float w, float h, float angle) {
  if (std::fabs(angle) < 0.05f) return text;
  const float a = angle * 0.017453292f;
  float c = std::cos(a), s = std::sin(a);
  // In float a quarter turn's cosine is a tiny number, not 0; it is snapped to zero.
  if (std::fabs(c) < 0.0001f) c = 0;
  if (std::fabs(s) < 0.0001f) s = 0;
  const float cx = x + w * 0.5f, cy = y + h * 0.5f;
  // PDF applies the last matrix first: the centre moves to the origin, the turn follows, then the
  // centre moves back. q and Q keep the turn from what comes after.
  return fmt("q 1 0 0 1 {} {} cm {} {} {} {} 0 0 cm 1 0 0 1 {} {} cm {}Q\n", f2(cx), f2(cy), f4(c), f4(s),
                     f4(-s), f4(c), f2(-cx), f2(-cy), text);
}

std::string paint_image(const std::optional<ImageCrop>& crop, unsigned n, float x, float y, float w, float h,
                        float angle) {
  std::string text;
  if (crop && std::fabs(crop->left) + std::fabs(crop->top) + std::fabs(crop->right) + std::fabs(crop->bottom) > 0.001f) {
    // w is the visible width and the crop shares are fractions of the whole picture. With a
    // quarter cut from both sides, 100 points show a picture 200 wide placed at x - 50, clipped to
    // the box. The lower bound keeps the divisor above zero.
    const float W = w / std::max(1.0f - crop->left - crop->right, 0.001f);
    const float H = h / std::max(1.0f - crop->top - crop->bottom, 0.001f);
    text = fmt("q {} {} {} {} re W n {} 0 0 {} {} {} cm /Im{} Do Q\n", f2(x), f2(y), f2(w), f2(h), f2(W), f2(H),
                       f2(x - W * crop->left), f2(y - H * crop->bottom), n);
  } else {
    text = fmt("q {} 0 0 {} {} {} cm /Im{} Do Q\n", f2(w), f2(h), f2(x), f2(y), n);
  }
  return rotate_about_centre(text, x, y, w, h, angle);
}

struct PageContent {
  std::string content;
  std::string font_resources;
};

PageContent page_content(const font::Fonts& fonts, const Page& page, const FontStage& st,
                         const std::vector<std::optional<std::string>>& winansi) {
  PageContent pc;
  std::string& out = pc.content;
  std::optional<PanePlacement> pane;
  if (page.comment_pane) pane = markup_chrome(page.width, page.height, page.right_margin);
  // Maps (x, y) to (y, width - x), a quarter turn clockwise. emit swaps the media box and moves
  // the annotations by the same rule, so the three must change together.
  if (page.vertical) out += fmt("q 0 -1 1 0 0 {} cm\n", f2(page.width));
  // The pane is painted at page scale before the shrinking matrix is set; that matrix stays in
  // force until its Q at the end of the page.
  if (pane)
    out += fmt("0.949 0.949 0.949 rg {} {} {} {} re f\nq {} 0 0 {} {} {} cm\n", f2(pane->pane_x),
                       f2(pane->pane_y), f2(pane->pane_w), f2(pane->pane_h), f4(pane->scale), f4(pane->scale),
                       f2(pane->offset_x), f2(pane->offset_y));
  // Font resources of the page.
  std::vector<std::pair<std::string, std::uint32_t>> res;
  for (std::size_t i = 0; i < page.ops.size(); ++i) {
    const auto v = text_view(page.ops[i]);
    if (!v || v->glyphs->empty()) continue;
    // Asks with the same arguments as most shows below, so the names they write are listed among
    // the page's resources.
    const FontResource* r = font_resource_for(st, v->face, winansi[i].has_value());
    if (!r) continue;
    if (std::find_if(res.begin(), res.end(), [&](const auto& e) { return e.first == r->name; }) == res.end())
      res.emplace_back(r->name, r->object);
  }
  for (const auto& [name, obj] : res) pc.font_resources += fmt("/{} {} 0 R ", name, obj);

  // State of the text object kept open across Text operations: its font, size and colour as a key,
  // its character spacing, and the origin of its last show in hundredths.
  std::optional<std::string> open_key;
  float open_tc = 0;  // the character spacing of the open text object
  std::int64_t last_hx = 0, last_hy = 0;
  auto close_text = [&] {
    if (open_key) {
      // The character spacing is graphics state and outlives the text
      // object: set back to none, so text written after it is not spaced.
      out += open_tc != 0 ? "0 Tc ET\n" : "ET\n";
      open_key.reset();
      open_tc = 0;
    }
  };
  auto rgb = [](const Rgb& c) { return fmt("{} {} {}", f3(c.r), f3(c.g), f3(c.b)); };
  auto path_text = [](const auto& points, bool close) {
    std::string t;
    // A path needs two points; for fewer nothing is returned, and the callers paint nothing when
    // the whole path is empty.
    if (points.size() < 2) return t;
    t += fmt(" {} {} m", f2(points[0].x), f2(points[0].y));
    for (std::size_t i = 1; i < points.size(); ++i) t += fmt(" {} {} l", f2(points[i].x), f2(points[i].y));
    if (close) t += " h";
    return t;
  };
  // Must count Jpeg and Raster operations just as emit does, since both derive the names /Im1,
  // /Im2 and so on from it.
  unsigned n_img = 0;
  std::size_t clips = 0;  // clips begun and not yet ended
  for (std::size_t i = 0; i < page.ops.size(); ++i) {
    const Op& op = page.ops[i];
    // Path, image and state operators may not stand inside a text object, so it is closed before
    // them. On vertical pages it is closed before text as well.
    if (!std::holds_alternative<Text>(op) || page.vertical) close_text();
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, Text>) {
            const font::Face& face = fonts.get(o.face);
            const auto& wa = winansi[i];
            if (o.invisible) {
              const FontResource* r = font_resource_for(st, o.face, wa.has_value());
              if (!r) return;
              Show s;
              if (wa) s.kind = std::string_view(*wa);
              else s.kind = o.glyphs;
              s.actual_text = o.text;
              const float tc = fit_show(s, face, o.advances, o.size, 0, 1);
              std::string show;
              s.write(show);
              close_text();
              // Placed glyphs carry the scale in their advances.
              const std::string scale = o.advances.empty() && std::fabs(o.h_scale - 1) > 0.001f
                                            ? fmt("{} Tz ", f2(o.h_scale * 100))
                                            : "";
              // Render mode 3 neither fills nor strokes, so the text can be searched and copied
              // but is not seen. The mode is graphics state, and q and Q keep it from later text.
              // Tz is a percentage: a scale of 0.9 is written as 90.00.
              out += fmt("q BT /{} {} Tf 3 Tr {}{}{} {} Td {} ET Q\n", r->name, f2(o.size), scale, spacing_op(tc),
                         f2(o.x), f2(o.y), show);
              return;
            }
            const auto chars = util::utf8::decode(o.text);
            // Characters are placed one by one here, which needs a glyph for each. One upright
            // character is enough to take this path for the whole text.
            if (page.vertical && chars.size() == o.glyphs.size() &&
                std::any_of(chars.begin(), chars.end(), upright)) {
              const FontResource* r = font_resource_for(st, o.face, false);
              if (!r) return;
              float pen = o.x;
              for (std::size_t k = 0; k < chars.size(); ++k) {
                const char32_t c = chars[k];
                const float a = vertical_page_advance(face, o, c);
                std::string piece;
                util::utf8::append(piece, c);
                Show s = Show::make(face, {o.glyphs[k]}, std::nullopt, piece);
                std::vector<std::uint16_t> one{o.glyphs[k]};
                s.kind = one;
                std::string show;
                s.write(show);
                const std::string prefix =
                    std::fabs(o.h_scale - 1) > 0.001f ? fmt("{} 0 0 1 0 0 cm ", f4(o.h_scale)) : "";
                if (upright(c)) {
                  // Turns the character back about the middle of its cell. At size 10 with advance
                  // 10 it is drawn at (-5, -3.8) from that centre; the comma 0x3001 is shifted by
                  // 5.5 both ways, to (0.5, 1.7).
                  const float cx = pen + a / 2, cy = o.y + 0.38f * o.size;
                  const float d = vertical_page_punctuation_offset(c, o.size);
                  out += fmt("q 1 0 0 1 {} {} cm {}0 1 -1 0 0 0 cm BT /{} {} Tf {} rg {} {} Td {} ET Q\n",
                                     f2(cx), f2(cy), prefix, r->name, f2(o.size), rgb(o.color), f2(d - a / 2),
                                     f2(d - 0.38f * o.size), show);
                } else if (prefix.empty()) {
                  out += fmt("BT /{} {} Tf {} rg {} {} Td {} ET\n", r->name, f2(o.size), rgb(o.color), f2(pen),
                                     f2(o.y), show);
                } else {
                  out += fmt("q 1 0 0 1 {} {} cm {}BT /{} {} Tf {} rg 0 0 Td {} ET Q\n", f2(pen), f2(o.y),
                                     prefix, r->name, f2(o.size), rgb(o.color), show);
                }
                // The layout's own advances win when there is one per character, so following
                // characters land where they were measured.
                pen += o.advances.size() == chars.size() ? o.advances[k] : a;
              }
              return;
            }
            if (o.glyphs.empty()) return;
            const FontResource* r = font_resource_for(st, o.face, wa.has_value());
            if (!r) return;
            Show s = Show::make(face, o.glyphs, wa, o.text);
            // The replacement text a show already has goes first; the operation's fills in when
            // there is none.
            if (o.actual_text && !s.actual_text) s.actual_text = *o.actual_text;
            // These two sizes are whole multiples of 0.24: 46 x 0.24 = 11.04 and 67 x 0.24 =
            // 16.08. Unturned text of such a size is written with the whole number under a 0.24
            // matrix.
            const bool s1104 = std::fabs(o.size - 11.04f) < 0.02f, s1608 = std::fabs(o.size - 16.08f) < 0.02f;
            const bool snapped = (s1104 || s1608) && std::fabs(o.rotation) <= 0.01f;
            const float own_tc = snapped ? (s1104 ? -0.0015f : -0.0018f) : 0;
            // Size, spacing and scale must be those of the matrix written below, so the snapped
            // case passes 46 or 67 with 0.24 while the other passes the size in points.
            const float tc = snapped ? fit_show(s, face, o.advances, s1104 ? 46 : 67, own_tc, 0.24f * o.h_scale)
                                     : fit_show(s, face, o.advances, o.size, 0, o.h_scale);
            std::string show;
            s.write(show);
            if (std::fabs(o.rotation) > 0.01f) {
              // Turned text: its own matrix about its origin.
              close_text();
              const float a = o.rotation * 0.017453292f;
              const float c = std::cos(a), sn = std::sin(a);
              const std::string scale = std::fabs(o.h_scale - 1) > 0.001f ? fmt("{} 0 0 1 0 0 cm ", f4(o.h_scale)) : "";
              out += fmt("q 1 0 0 1 {} {} cm {} {} {} {} 0 0 cm {}BT /{} {} Tf {} rg {}0 0 Td {} ET Q\n", f2(o.x), f2(o.y),
                         f4(c), f4(sn), f4(-sn), f4(c), scale, r->name, f2(o.size), rgb(o.color), spacing_op(tc), show);
              return;
            }
            if (snapped) {
              close_text();
              // Snaps the baseline to steps of 0.24 counted from the top of the page: at height
              // 792, y = 700 is 383.33 steps down, rounded to 383, which gives 700.08.
              const float yy = page.height - std::floor((page.height - o.y) / 0.24f + 0.5f) * 0.24f;
              const std::string factor = std::fabs(o.h_scale - 1) > 0.001f ? f4(o.h_scale * 0.24f) : "0.24";
              out += fmt("q {} 0 0 0.24 {} {} cm BT /{} {} Tf {} rg {} Tc 0 0 Td {} ET Q\n", factor, f2(o.x),
                                 f2(yy), r->name, s1104 ? 46 : 67, rgb(o.color), f4(tc), show);
              return;
            }
            if (std::fabs(o.h_scale - 1) > 0.001f) {
              close_text();
              out += fmt("q {} 0 0 1 {} {} cm BT /{} {} Tf {} rg {}0 0 Td {} ET Q\n", f4(o.h_scale), f2(o.x),
                                 f2(o.y), r->name, f2(o.size), rgb(o.color), spacing_op(tc), show);
              return;
            }
            const std::string key = fmt("/{} {} Tf {} rg ", r->name, f2(o.size), rgb(o.color));
            // Moves are differences of rounded absolute positions, so rounding errors do not add
            // up along the page. From 72 to 100.5 the move is 10050 - 7200 = 2850, written 28.5.
            const std::int64_t hx = hundredths(o.x), hy = hundredths(o.y);
            // Used just when the text object goes on. A return to none has to be written out,
            // because spacing_op gives an empty text for 0.
            const std::string spacing = tc != open_tc ? (tc == 0 ? std::string("0 Tc ") : spacing_op(tc)) : "";
            // Td moves from the start of the previous show, not from its end, which is why the
            // last origin is remembered and not the width.
            if (open_key && *open_key == key) {
              out += spacing;
              push_hundredths(out, hx - last_hx);
              out += ' ';
              push_hundredths(out, hy - last_hy);
              out += " Td " + show + "\n";
            } else {
              close_text();
              out += fmt("BT {}{}{} {} Td {}\n", key, spacing_op(tc), f2(o.x), f2(o.y), show);
              open_key = key;
            }
            last_hx = hx;
            last_hy = hy;
            open_tc = tc;
          } else if constexpr (std::is_same_v<T, Line>) {
            // The dash pattern would outlive this line, so it is set back to solid after the
            // stroke. A dash that is zero, negative or not finite draws a solid line.
            if (o.dash > 0 && std::isfinite(o.dash))
              out += fmt("[{} {}] 0 d {} w {} RG {} {} m {} {} l S [] 0 d\n", fixed(o.dash, 4), fixed(o.dash, 4),
                         f2(o.width), rgb(o.color), f2(o.x1), f2(o.y1), f2(o.x2), f2(o.y2));
            else
              out += fmt("{} w {} RG {} {} m {} {} l S\n", f2(o.width), rgb(o.color), f2(o.x1), f2(o.y1),
                         f2(o.x2), f2(o.y2));
          } else if constexpr (std::is_same_v<T, FillRect>) {
            out += fmt("{} rg {} {} {} {} re f\n", rgb(o.color), f2(o.x), f2(o.y), f2(o.w), f2(o.h));
          } else if constexpr (std::is_same_v<T, StrokeRect>) {
            out += fmt("{} w {} RG {} {} {} {} re S\n", f2(o.width), rgb(o.color), f2(o.x), f2(o.y), f2(o.w),
                               f2(o.h));
          } else if constexpr (std::is_same_v<T, FillPolygon> || std::is_same_v<T, StrokePolygon>) {
            if (o.points.empty()) return;
            if constexpr (std::is_same_v<T, FillPolygon>) out += fmt("{} rg", rgb(o.color));
            else out += fmt("{} w {} RG", f2(o.width), rgb(o.color));
            out += fmt(" {} {} m", f2(o.points[0].x), f2(o.points[0].y));
            for (std::size_t k = 1; k < o.points.size(); ++k)
              out += fmt(" {} {} l", f2(o.points[k].x), f2(o.points[k].y));
            out += std::is_same_v<T, FillPolygon> ? " h f\n" : " h S\n";
          } else if constexpr (std::is_same_v<T, FillPath>) {
            std::string p;
            for (const auto& sp : o.subpaths) p += path_text(sp, true);
            if (!p.empty()) out += fmt("{} rg{} {}\n", rgb(o.color), p, o.even_odd ? "f*" : "f");
          } else if constexpr (std::is_same_v<T, StrokePath>) {
            std::string p;
            for (const auto& sp : o.subpaths) p += path_text(sp.points, sp.closed);
            if (!p.empty()) out += fmt("{} w {} RG{} S\n", f2(o.width), rgb(o.color), p);
          } else if constexpr (std::is_same_v<T, StrokeCurve>) {
            out += fmt("{} w {} RG {} {} m", f2(o.width), rgb(o.color), f2(o.start.x), f2(o.start.y));
            for (const auto& s : o.segments)
              out += fmt(" {} {} {} {} {} {} c", f2(s.c1.x), f2(s.c1.y), f2(s.c2.x), f2(s.c2.y), f2(s.end.x),
                                 f2(s.end.y));
            out += " S\n";
          } else if constexpr (std::is_same_v<T, Jpeg> || std::is_same_v<T, Raster>) {
            ++n_img;
            if (!o.oval) {
              out += paint_image(o.crop, n_img, o.x, o.y, o.w, o.h, o.rotation);
            } else {
              // k is the usual control-point factor for drawing a quarter ellipse with one cubic
              // curve. Four of them start at the right edge and run counterclockwise.
              const float rx = o.w / 2, ry = o.h / 2, cx = o.x + rx, cy = o.y + ry, k = 0.5522848f;
              const std::string path = fmt(
                  "{} {} m {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c {} {} {} {} {} {} c h",
                  f2(cx + rx), f2(cy), f2(cx + rx), f2(cy + k * ry), f2(cx + k * rx), f2(cy + ry), f2(cx), f2(cy + ry),
                  f2(cx - k * rx), f2(cy + ry), f2(cx - rx), f2(cy + k * ry), f2(cx - rx), f2(cy), f2(cx - rx),
                  f2(cy - k * ry), f2(cx - k * rx), f2(cy - ry), f2(cx), f2(cy - ry), f2(cx + k * rx), f2(cy - ry),
                  f2(cx + rx), f2(cy - k * ry), f2(cx + rx), f2(cy));
              // Painted with angle 0 because the turn is applied once around clip and picture
              // together.
              const std::string pic = paint_image(o.crop, n_img, o.x, o.y, o.w, o.h, 0);
              out += rotate_about_centre(fmt("q {} W n {}Q\n", path, pic), o.x, o.y, o.w, o.h, o.rotation);
            }
          } else if constexpr (std::is_same_v<T, Clip>) {
            if (!o.begin) {
              // An end without a begin is ignored; its Q would otherwise undo the pane's or the
              // vertical page's matrix.
              if (clips > 0) out += "Q\n", --clips;
              return;
            }
            const bool finite = std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.w) && std::isfinite(o.h);
            // A box that is not finite still saves the state without clipping, so the matching end
            // has something to restore.
            out += finite ? fmt("q {} {} {} {} re W n\n", f2(o.x), f2(o.y), f2(o.w), f2(o.h)) : std::string("q\n");
            ++clips;
          } else if constexpr (std::is_same_v<T, Watermark>) {
            if (o.glyphs.empty()) return;
            const font::Face& face = fonts.get(o.face);
            float w = 0;
            // Summed to centre the text: it starts half its width left of the origin and 0.35 of
            // the size below, then turns about that point.
            for (const auto& g : face.shape_kern(o.text, false, o.size)) w += g.advance;
            const FontResource* r = font_resource_for(st, o.face, winansi[i].has_value());
            if (!r) return;
            const Show s = Show::make(face, o.glyphs, winansi[i], o.text);
            std::string show;
            s.write(show);
            const float a = o.rotation * 0.017453292f;
            const float c = std::cos(a), sn = std::sin(a);
            // /WmGs is the half-opacity state that emit adds to the resources of pages with a
            // watermark; the two names must match.
            out += fmt("q /WmGs gs 1 0 0 1 {} {} cm {} {} {} {} 0 0 cm BT /{} {} Tf {} rg {} {} Td {} ET Q\n",
                               f2(o.x), f2(o.y), f4(c), f4(sn), f4(-sn), f4(c), r->name, f2(o.size), rgb(o.color),
                               f2(-w / 2), f2(-0.35f * o.size), show);
          }
        },
        op);
  }
  close_text();
  // States are restored innermost first: clips left open, then the pane, then the vertical page.
  for (; clips > 0; --clips) out += "Q\n";
  if (pane) out += "Q\n";
  if (page.vertical) out += "Q\n";
  return pc;
}

// Compares planes by content, so equal pictures in different operations share a key; the sizes
// come first because the same bytes can be a 2 x 3 or a 3 x 2 picture. The pointers lead into the
// pages, which must outlive the cache.
struct RasterKey {
  std::uint32_t w, h;
  const Plane* rgb;
  const std::optional<Plane>* alpha;
  bool operator<(const RasterKey& o) const {
    if (w != o.w) return w < o.w;
    if (h != o.h) return h < o.h;
    if (*rgb != *o.rgb) return *rgb < *o.rgb;
    return *alpha < *o.alpha;
  }
};

}  // namespace

bool upright_on_vertical_page(char32_t c) { return upright(c); }

float vertical_page_advance(const font::Face& face, const Text& op, char32_t c) {
  char32_t look = c == 0x2011 ? U'-' : c;
  if (auto sub = face.symbol_stand_in(look)) look = *sub;
  const std::uint16_t g = face.glyph_of(look);
  float adv;
  if (g != 0) adv = g < face.advances.size() ? face.advances[g] : 0;
  else if (font::is_wide(c)) adv = face.units_per_em;
  else adv = face.advances.empty() ? 0 : face.advances[0];
  return (op.size * adv / face.units_per_em + font::size_correction(op.size)) * op.h_scale;
}

float vertical_page_punctuation_offset(char32_t c, float size) {
  return (c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF0E) ? 0.55f * size : 0;
}

std::string emit(const font::Fonts& fonts, const std::vector<Page>& pages, bool compress,
                 std::uint8_t revision_style) {
  ObjectList objects;
  // Holds numbers 1 to 3 for the catalog, page tree and document information. Pages name "2 0 R"
  // as their parent before that body exists.
  objects.append("");
  objects.append("");
  objects.append("");
  const FontStage st = font_stage(fonts, pages, compress, objects);
  std::map<RasterKey, std::uint32_t> raster_cache;
  std::vector<std::uint32_t> kids;
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const Page& page = pages[pi];
    std::string xobjects;
    unsigned n_img = 0;
    bool watermark = false;
    for (const Op& op : page.ops) {
      if (std::holds_alternative<Watermark>(op)) watermark = true;
      if (const auto* j = std::get_if<Jpeg>(&op)) {
        const char* cs = j->components == 1 ? "/DeviceGray" : j->components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
        // Inverts all four channels of a CMYK picture; the JPEG bytes themselves are embedded as
        // they are.
        const char* decode = j->components == 4 ? " /Decode [1 0 1 0 1 0 1 0]" : "";
        const std::uint32_t obj = objects.intern_object(
            fmt("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
                        "/Filter /DCTDecode{} /Length {} >>\nstream\n",
                        j->px_width, j->px_height, cs, decode, j->data.size()) +
            j->data + "\nendstream");
        xobjects += fmt("/Im{} {} 0 R ", ++n_img, obj);
      } else if (const auto* r = std::get_if<Raster>(&op)) {
        const RasterKey key{r->px_width, r->px_height, &r->rgb, &r->alpha};
        std::uint32_t obj;
        // A hit saves packing the same picture again; intern_object alone would merge the objects,
        // but after the work is done.
        if (auto it = raster_cache.find(key); it != raster_cache.end()) {
          obj = it->second;
        } else {
          std::string mask;
          if (r->alpha) {
            const auto a = deflate(*r->alpha, true);
            // The mask is stored first because the picture's dictionary needs its number.
            const std::uint32_t m = objects.intern_object(
                fmt("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                            "/BitsPerComponent 8{} /Length {} >>\nstream\n",
                            r->px_width, r->px_height, a.second, a.first.size()) +
                a.first + "\nendstream");
            mask = fmt(" /SMask {} 0 R", m);
          }
          const auto c = deflate(r->rgb, true);
          obj = objects.intern_object(
              fmt("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8{}{} /Length {} >>\nstream\n",
                          r->px_width, r->px_height, c.second, mask, c.first.size()) +
              c.first + "\nendstream");
          raster_cache.emplace(key, obj);
        }
        // A shared picture still gets a name of its own, as page_content counts operations and not
        // objects.
        xobjects += fmt("/Im{} {} 0 R ", ++n_img, obj);
      }
    }
    const PageContent pc = page_content(fonts, page, st, st.winansi[pi]);
    const auto stored = deflate(pc.content, compress);
    const std::uint32_t content_obj = objects.append(stream_body("", stored));
    std::string annots;
    if (revision_style != REVISIONS_WORD) {
      std::optional<PanePlacement> pane;
      if (page.comment_pane) pane = markup_chrome(page.width, page.height, page.right_margin);
      for (const auto& c : page.comments) {
        float x = c.x, y = c.y, w = c.w, h = c.h;
        // Annotations lie outside the content stream, so its matrices do not move them. The pane's
        // scale and the vertical turn are applied by hand, in the order in which they act on the
        // content.
        if (pane) x = x * pane->scale + pane->offset_x, y = y * pane->scale + pane->offset_y, w *= pane->scale,
                  h *= pane->scale;
        if (page.vertical) {
          // On a page 612 wide, a box at (100, 200) of 50 x 20 goes to (200, 462) with the sides
          // swapped to 20 x 50.
          const float nx = y, ny = page.width - x - w;
          x = nx, y = ny;
          std::swap(w, h);
        }
        const std::uint32_t a = objects.append(fmt(
            "<< /Type /Annot /Subtype /Text /Rect [{} {} {} {}] /Contents {} /T {} /Name /Comment /F 0 /C [1 0.92 "
            "0.4] >>",
            f2(x), f2(y), f2(x + std::max(w, 12.0f)), f2(y + std::max(h, 12.0f)), pdf_text_string(c.text),
            pdf_text_string(c.author)));
        annots += fmt("{} 0 R ", a);
      }
    }
    const float mw = page.vertical ? page.height : page.width;
    const float mh = page.vertical ? page.width : page.height;
    kids.push_back(objects.append(fmt(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R /Resources << /Font << {} >> /XObject << "
        "{} >>{} >>{} >>",
        f2(mw), f2(mh), content_obj, pc.font_resources, xobjects,
        watermark ? " /ExtGState << /WmGs << /Type /ExtGState /ca 0.5 >> >>" : "",
        annots.empty() ? "" : fmt(" /Annots [{}]", annots))));
  }
  objects.bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kid_text;
  for (std::size_t i = 0; i < kids.size(); ++i) kid_text += (i ? " " : "") + fmt("{} 0 R", kids[i]);
  objects.bodies[1] = fmt("<< /Type /Pages /Kids [{}] /Count {} >>", kid_text, kids.size());
  objects.bodies[2] = "<< /Producer (quorvel) /Creator (quorvel) >>";

  // The four bytes above 127 in the comment line tell transfer programs that the file is binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.bodies.size(); ++i) {
    // Taken before the object's header is written, since the cross-reference table must point at
    // its number.
    offsets.push_back(out.size());
    out += fmt("{} 0 obj\n", i + 1);
    out += objects.bodies[i];
    if (objects.bodies[i].empty() || objects.bodies[i].back() != '\n') out += '\n';
    out += "endobj\n";
  }
  const std::size_t xref = out.size();
  out += fmt("xref\n0 {}\n0000000000 65535 f \n", objects.bodies.size() + 1);
  char entry[32];
  for (std::size_t off : offsets) {
    // Entries must be exactly 20 bytes long, the space before the line break included, because
    // readers find entry n by multiplication. The count above is one more than the bodies for the
    // free entry 0.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    out += entry;
  }
  out += fmt("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", objects.bodies.size() + 1,
                     xref);
  return out;
}

}  // namespace convert::pdf
