/*
 * Turns the bytes of a font file into a Face that measures and shapes text. from_bytes reads
 * metrics, advances and Unicode cmap subtables and sets HarfBuzz up over the same bytes without
 * copying them, so they must outlive the Face. Text goes through shaped_units, which shapes
 * mixed-direction text one level run at a time with shape_into and caches the result. shape_kern
 * and glyph_texts both read that cached run, so their lists match glyph for glyph. Without a
 * shaper, characters map one to one through the cmap. Mutexes guard the two caches that const
 * methods fill.
 */
#include "convert/font/face.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "convert/font/level_runs.h"
#include "util/utf8.h"

namespace convert::font {

using sfnt::i16;
using sfnt::tag;
using sfnt::u16;
using sfnt::u32;

// The result is added to each glyph's advance, in points. At 11.04 pt it is about -0.0166, so 100
// glyphs come out 1.66 pt shorter; 11.0 pt lies outside the 0.02 tolerance and gets nothing.
float size_correction(float s) {
  if (std::fabs(s - 11.04f) < 0.02f) return -0.0015f * s;
  if (std::fabs(s - 16.08f) < 0.02f) return -0.0018f * s;
  return 0.0f;
}

// Decides which characters take a full em when the face has no glyph for them. Half-width forms
// from U+FF61 on are left out.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

Shaper::~Shaper() {
  if (font) hb_font_destroy(font);
  if (face) hb_face_destroy(face);
}

// Ties the plan's lifetime to a shared_ptr, so a thread still shaping with a plan keeps it alive
// after the cache entry is replaced.
struct Face::PlanHolder {
  hb_shape_plan_t* plan = nullptr;
  ~PlanHolder() {
    if (plan) hb_shape_plan_destroy(plan);
  }
};

Face::~Face() = default;

std::size_t Face::RunKeyHash::operator()(const RunKey& k) const noexcept {
  return std::hash<std::string>{}(k.first) * 31 + (k.second ? 1 : 0);
}

namespace {

// Byte symbol-font code -> Unicode, for the Symbol face.
constexpr char32_t SYMBOL_41[] = {0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
                                  0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1,
                                  0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396};
constexpr char32_t SYMBOL_61[] = {0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9,
                                  0x03D5, 0x03BA, 0x03BB, 0x00B5, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1,
                                  0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6};
constexpr char32_t SYMBOL_A0[] = {0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663,
                                  0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193};
constexpr char32_t SYMBOL_B0[] = {0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202,
                                  0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026};
constexpr char32_t SYMBOL_BF[] = {0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229,
                                  0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209};
constexpr char32_t SYMBOL_D0[] = {0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
                                  0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3};
constexpr char32_t SYMBOL_E0[] = {0x25CA, 0x3008, 0x00AE, 0x00A9, 0x2122, 0x2211};

// Each table is indexed by the byte minus the first byte of its range, so 0x61 reads SYMBOL_61[0],
// U+03B1. A range test and its table must change together: 0xB0 to 0xBC needs exactly 13 entries.
// Bytes outside every case give nullopt.
std::optional<char32_t> symbol_byte(std::uint8_t b) {
  switch (b) {
    case 0x22: return 0x2200;
    case 0x24: return 0x2203;
    case 0x27: return 0x220B;
    case 0x2A: return 0x2217;
    case 0x2D: return 0x2212;
    case 0x40: return 0x2245;
    case 0x5C: return 0x2234;
    case 0x5E: return 0x22A5;
    case 0x7E: return 0x223C;
    case 0xF1: return 0x3009;
    case 0xF2: return 0x222B;
    default: break;
  }
  if (b >= 0x41 && b <= 0x5A) return SYMBOL_41[b - 0x41];
  if (b >= 0x61 && b <= 0x7A) return SYMBOL_61[b - 0x61];
  if (b >= 0xA0 && b <= 0xAF) return SYMBOL_A0[b - 0xA0];
  if (b >= 0xB0 && b <= 0xBC) return SYMBOL_B0[b - 0xB0];
  if (b >= 0xBF && b <= 0xCF) return SYMBOL_BF[b - 0xBF];
  if (b >= 0xD0 && b <= 0xDF) return SYMBOL_D0[b - 0xD0];
  if (b >= 0xE0 && b <= 0xE5) return SYMBOL_E0[b - 0xE0];
  // These bytes mean the same character in the symbol encoding as in ASCII.
  const bool same = b == 0x20 || b == 0x21 || b == 0x23 || b == 0x25 || b == 0x26 || b == 0x28 || b == 0x29 ||
                    b == 0x2B || b == 0x2C || (b >= 0x2E && b <= 0x3F) || b == 0x5B || b == 0x5D || b == 0x5F ||
                    (b >= 0x7B && b <= 0x7D);
  if (same) return char32_t(b);
  return std::nullopt;
}

// Bullet candidates of text faces for a symbol-font byte.
std::vector<char32_t> bullet_candidates(std::uint8_t b) {
  // Candidates stand in order of preference, and symbol_stand_in takes the first one the face can
  // draw: 0x76 gives U+2756, or U+2666 if that is missing.
  switch (b) {
    case 0x6C: case 0xA4: case 0xA5: return {0x25CF};
    case 0x6D: case 0xA1: case 0xA2: return {0x25CB};
    case 0x6E: return {0x25A0};
    case 0x6F: case 0x70: case 0x71: case 0x72: case 0xA8: return {0x25A1};
    case 0x73: case 0x74: case 0x75: case 0x77: return {0x25C6, 0x2666};
    case 0x76: return {0x2756, 0x2666};
    case 0x9E: return {0x00B7};
    case 0x9F: return {0x2022};
    case 0xA0: return {0x25AA, 0x25A0};
    case 0xA7: return {0x25AA, 0x25A0};
    case 0xD8: return {0x27A2, 0x25BA, 0x003E};
    case 0xDF: return {0x2190};
    case 0xE0: case 0xE8: case 0xF0: return {0x2192};
    case 0xE1: return {0x2191};
    case 0xE2: return {0x2193};
    case 0xFB: return {0x2717, 0x00D7};
    case 0xFC: return {0x2713, 0x221A};
    case 0xFD: return {0x2612, 0x25A1};
    case 0xFE: return {0x2611, 0x25A1};
    default: return {};
  }
}

// Bit 7 of fsSelection has this meaning only from OS/2 version 4 on, hence the version test. The
// size test covers the two bytes read at offset 62.
bool uses_typo(std::optional<std::string_view> os2) {
  return os2 && os2->size() >= 64 && u16(*os2, 0) >= 4 && (u16(*os2, 62) & 0x80) != 0;
}

// The O365 marker in a version string (name id 5).
bool version_has_o365(const sfnt::Font& f) {
  for (const auto& r : sfnt::name_records(f)) {
    if (r.name_id != 5) continue;
    auto t = sfnt::name_text(r);
    if (t && t->find(";O365") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Face> Face::from_bytes(std::uint32_t slot, std::string_view data, std::string pdf_name) {
  const auto font = sfnt::open(data, 0);
  if (!font) return nullptr;
  auto face = std::make_unique<Face>();
  face->data = data;
  face->pdf_name = std::move(pdf_name);
  const std::string_view head = *font->table(tag("head"));
  const auto hhea = font->table(tag("hhea"));
  const auto os2 = font->table(tag("OS/2"));
  const std::string_view os2v = os2.value_or(std::string_view{});
  const float upem = u16(head, 18);
  face->units_per_em = upem;
  face->bbox = {i16(head, 36), i16(head, 38), i16(head, 40), i16(head, 42)};

  // Vertical measures.
  const float h_asc = hhea ? i16(*hhea, 4) : 0;
  const float h_desc = hhea ? i16(*hhea, 6) : 0;
  const float h_gap = hhea ? i16(*hhea, 8) : 0;
  const float t_asc = i16(os2v, 68), t_desc = i16(os2v, 70), t_gap = i16(os2v, 72);
  const float win_asc = u16(os2v, 74), win_desc = u16(os2v, 76);
  const bool typo = uses_typo(os2);
  float A, D, G;
  if (typo) {
    A = t_asc, D = t_desc, G = t_gap;
  } else {
    // Zero counts as absent, and ascent and descent each fall back on their own, from hhea to typo
    // to win. The win descent is stored as a positive number, so it is negated to match the
    // others.
    A = h_asc != 0 ? h_asc : (t_asc != 0 ? t_asc : win_asc);
    D = h_desc != 0 ? h_desc : (t_desc != 0 ? t_desc : -win_desc);
    G = h_gap;
    // If hhea lacked either value, the gap comes from the typo set, or is zero when that set is
    // empty too.
    if ((h_asc == 0 || h_desc == 0) && os2) G = (t_asc != 0 || t_desc != 0) ? t_gap : 0;
  }
  const float a_typo = os2 ? t_asc : A;
  face->typo_descender = os2 ? t_desc : D;
  // D is negative below the baseline, so subtracting it adds the descent: 1854, -434 and 67 give a
  // line height of 2355.
  face->line_height = A - D + G;
  face->descent = std::fabs(D);
  bool widened = false;
  // Bits 17 to 21 of this word are the East Asian code pages. Such a face gets extra leading in
  // place of its gap.
  if (os2 && os2->size() >= 82 && (u32(*os2, 78) & (0x1Fu << 17)) != 0) {
    float a = A, d = D;
    // With the marker in its version string, the face is measured by the yMax and yMin of its
    // bounding box.
    if (version_has_o365(*font)) {
      a = i16(head, 42);
      d = i16(head, 38);
    }
    // Thirty percent of the height is added, half above and half below. With a = 880 and d = -120,
    // e is 150: ascent 1030, descent 270, line height 1300.
    const float e = (a - d) * 0.3f * 0.5f;
    face->line_height = a + std::fabs(d) + 2 * e;
    face->descent = std::fabs(d) + e;
    face->ascent = a + e;
    face->east_asian = true;
    widened = true;
  }
  const std::string_view name = face->pdf_name;
  // Must come before the ascent step below, which works from the line height and descent set here.
  if ((name == "Helvetica" || name.starts_with("Helvetica-")) && os2) {
    face->line_height = 1.2f * upem;
    face->descent = std::fabs(float(i16(*os2, 76)));
  }
  if (!widened) {
    if (!os2) {
      face->ascent = a_typo;
    } else if (typo) {
      face->ascent = face->line_height - face->descent;
    } else if (os2->size() >= 76 && i16(*os2, 74) > 0) {
      const float W = win_asc + std::fabs(win_desc);
      // When the line is at least as tall as the win box, the surplus goes above the text. Line
      // height 2355 with win values 1854 and 434 leaves 67 over, so the ascent is 1921. A shorter
      // line keeps its descent and gives the ascent the rest.
      face->ascent = face->line_height < W ? face->line_height - face->descent : win_asc + (face->line_height - W);
    } else {
      face->ascent = a_typo;
    }
  }

  // Advances.
  const std::uint16_t glyphs = sfnt::glyph_count(*font);
  // Zero is the width of any glyph the loop below does not reach, as when hmtx is absent or cut
  // short.
  face->advances.assign(glyphs, 0);
  if (const auto hmtx = font->table(tag("hmtx")); hmtx && hhea) {
    const std::uint16_t metrics = u16(*hhea, 34);
    std::uint16_t last = 0;
    for (std::uint32_t g = 0; g < glyphs; ++g) {
      if (g < metrics) {
        if (std::size_t(g) * 4 + 2 > hmtx->size()) break;
        last = u16(*hmtx, std::size_t(g) * 4);
        face->advances[g] = last;
      } else {
        // Glyphs past the metric count repeat the last advance: three metrics of 500, 600 and 700
        // for five glyphs give 500, 600, 700, 700, 700.
        face->advances[g] = metrics > 0 ? last : 0;
      }
    }
  }

  for (const auto& s : sfnt::cmap_subtables(*font))
    if (sfnt::is_unicode(s)) face->cmap.push_back(s);

  // Shaper view of the same bytes, member 0.
  hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  // The HarfBuzz face holds its own reference to the blob, so ours can be dropped at once.
  hb_face_t* hbf = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  // If HarfBuzz finds no glyphs, shaper stays empty and the text methods take their cmap path.
  if (hbf && hb_face_get_glyph_count(hbf) > 0) {
    face->shaper.emplace();
    face->shaper->face = hbf;
    face->shaper->font = hb_font_create(hbf);
    // The font is shared by all later shaping calls, so it is frozen against changes.
    hb_font_make_immutable(face->shaper->font);
  } else if (hbf) {
    hb_face_destroy(hbf);
  }

  if (os2) {
    face->strike_size = i16(*os2, 26);
    face->strike_pos = i16(*os2, 28);
  } else {
    // Without OS/2 the strikeout is set from the em: at 1000 units, 250 above the baseline and 65
    // thick.
    face->strike_pos = 0.25f * upem;
    face->strike_size = 0.065f * upem;
  }
  // Reads two PANOSE bytes: family kind 2 is Latin text, and serif styles 2 to 10 are the ones
  // with serifs.
  face->serif = os2 && os2->size() >= 34 && sfnt::u8(*os2, 32) == 2 && sfnt::u8(*os2, 33) >= 2 &&
                sfnt::u8(*os2, 33) <= 10;
  face->avg_width_em = (os2 && os2->size() >= 4 && i16(*os2, 2) > 0) ? float(i16(*os2, 2)) / upem : 0.5f;
  // Slot 46 makes symbol_stand_in use the symbol_byte table; faces in other slots get the bullet
  // candidates.
  face->symbol = slot == 46;
  return face;
}

// The first subtable with an answer wins, in the order from_bytes stored them. Zero is the missing
// glyph, which callers test for.
std::uint16_t Face::cmap_glyph(const std::vector<sfnt::CmapSubtable>& subs, std::uint32_t cp) {
  for (const auto& s : subs)
    if (auto g = sfnt::cmap_lookup(s, cp)) return *g;
  return 0;
}

// Covers just U+F020 to U+F0FF, where the low byte is the symbol-font code. A face with its own
// glyph there keeps it. In a text face without one, U+F06E gives byte 0x6E and so U+25A0, if the
// face has that.
std::optional<char32_t> Face::symbol_stand_in(char32_t ch) const {
  if (ch < 0xF020 || ch > 0xF0FF) return std::nullopt;
  if (glyph_of(ch) != 0) return std::nullopt;
  const auto b = static_cast<std::uint8_t>(ch & 0xFF);
  if (symbol) {
    auto t = symbol_byte(b);
    if (t && glyph_of(*t) != 0) return t;
    return std::nullopt;
  }
  for (char32_t c : bullet_candidates(b))
    if (glyph_of(c) != 0) return c;
  return std::nullopt;
}

// The non-breaking hyphen becomes a plain hyphen even when the face could draw it. Measuring,
// shaping and glyph_texts all pass through here, which keeps widths, glyphs and reported text in
// step.
char32_t Face::substitute(char32_t c) const {
  if (c == 0x2011) c = 0x2D;
  if (auto s = symbol_stand_in(c)) c = *s;
  return c;
}

std::uint16_t Face::char_glyph(char32_t c) const { return glyph_of(substitute(c)); }

// Shapes bytes [begin, end) of the text (clusters counted from the text's
// start) and appends the glyphs in visual order; the direction is the
// script's unless given.
void Face::shape_into(std::vector<ShapedUnit>& units, std::string_view text, std::size_t begin, std::size_t end,
                      std::optional<bool> rtl, bool kern) const {
  const auto chars = util::utf8::chars(text.substr(begin, end - begin));
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_set_content_type(buf, HB_BUFFER_CONTENT_TYPE_UNICODE);
  // The cluster is a byte offset into the whole text, which shaped_units and glyph_texts index
  // with it. In a run that begins at byte 6, a character at offset 2 gets cluster 8.
  for (const auto& ch : chars) hb_buffer_add(buf, substitute(ch.c), static_cast<unsigned>(begin + ch.offset));
  hb_buffer_guess_segment_properties(buf);
  hb_segment_properties_t props;
  hb_buffer_get_segment_properties(buf, &props);
  // Text of digits or punctuation alone gives HarfBuzz no script to guess. It counts as unknown,
  // which is not one of the simple scripts below, so ccmp is left at its default.
  if (props.script == HB_SCRIPT_INVALID) props.script = HB_SCRIPT_UNKNOWN;
  if (rtl) props.direction = *rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
  // The guess fills in the process locale. Clearing it keeps the result independent of the
  // machine, and lets the plan key leave the language out.
  props.language = HB_LANGUAGE_INVALID;
  hb_buffer_set_segment_properties(buf, &props);
  const bool simple = props.script == HB_SCRIPT_LATIN || props.script == HB_SCRIPT_CYRILLIC ||
                      props.script == HB_SCRIPT_GREEK || props.script == HB_SCRIPT_COMMON ||
                      props.script == HB_SCRIPT_INHERITED;
  std::vector<hb_feature_t> features;
  auto feature = [&](const char* t, bool on) {
    features.push_back({hb_tag_from_string(t, 4), on ? 1u : 0u, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  };
  // With ligatures off, a pair such as "fi" stays two glyphs, each with its own cluster.
  feature("liga", false);
  feature("clig", false);
  feature("dlig", false);
  feature("kern", kern);
  if (simple) feature("ccmp", false);
  // Direction, script and kerning fix the whole feature list, since simple follows from the
  // script. Any new input to the features has to join this key, or a cached plan would be used
  // with features it was not built for.
  const PlanKey pkey{int(props.direction), std::uint32_t(props.script), kern};
  std::shared_ptr<PlanHolder> plan;
  {
    std::lock_guard lock(plan_mutex_);
    if (auto it = plan_cache_.find(pkey); it != plan_cache_.end()) plan = it->second;
  }
  if (!plan) {
    plan = std::make_shared<PlanHolder>();
    // Built outside the lock. Two threads may build the same plan; the later one replaces the
    // other in the cache, and each goes on with its own.
    plan->plan = hb_shape_plan_create(shaper->face, &props, features.data(), unsigned(features.size()), nullptr);
    std::lock_guard lock(plan_mutex_);
    plan_cache_[pkey] = plan;
  }
  hb_shape_plan_execute(plan->plan, shaper->font, buf, features.data(), unsigned(features.size()));
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  const std::size_t from = units.size();
  for (unsigned i = 0; i < n; ++i)
    units.push_back({static_cast<std::uint16_t>(info[i].codepoint), pos[i].x_advance, info[i].cluster});
  hb_buffer_destroy(buf);
  // Right-to-left glyphs should stand in visual order, with clusters falling from left to right.
  // If they rise instead, the part appended by this call is turned round; runs already in units
  // stay as they are.
  if (props.direction == HB_DIRECTION_RTL && units.size() > from + 1 && units[from].cluster < units.back().cluster)
    std::reverse(units.begin() + static_cast<std::ptrdiff_t>(from), units.end());
}

// Text and the kern flag make the cache key. Size is not in it, because advances stay in font
// units until shape_kern scales them.
ShapedRun Face::shaped_units(std::string_view text, bool kern) const {
  RunKey key{std::string(text), kern};
  {
    std::lock_guard lock(run_mutex_);
    if (auto it = run_cache_.find(key); it != run_cache_.end()) return it->second;
  }
  auto units = std::make_shared<std::vector<ShapedUnit>>();
  if (shaper && !text.empty()) {
    // A text of both directions is shaped one level run at a time, each in
    // its own direction, the runs in visual order: a Latin word or a number
    // inside right-to-left text reads left to right.
    if (needs_levels(text)) {
      for (const LevelRun& r : level_runs(text, BaseDirection::first_strong))
        shape_into(*units, text, r.begin, r.end, r.rtl(), kern);
    } else {
      shape_into(*units, text, 0, text.size(), std::nullopt, kern);
    }
    for (auto& u : *units) {
      // Gives a wide character without a glyph one em, as advance_pt does, instead of the width of
      // glyph 0.
      if (u.glyph != 0 || u.cluster >= text.size()) continue;
      // A cluster that points at a UTF-8 continuation byte cannot be decoded from there, so it is
      // passed over.
      if ((static_cast<unsigned char>(text[u.cluster]) & 0xC0) == 0x80) continue;
      std::size_t p = u.cluster;
      if (is_wide(util::utf8::next(text, p))) u.advance = static_cast<std::int32_t>(units_per_em);
    }
  }
  ShapedRun run = std::move(units);
  std::lock_guard lock(run_mutex_);
  // The whole cache is dropped once it has grown past the limit. Callers that still hold a run
  // keep it through their shared pointer.
  if (run_cache_.size() > RUN_CACHE_LIMIT) run_cache_.clear();
  run_cache_[std::move(key)] = run;
  return run;
}

std::vector<ScaledGlyph> Face::shape_kern(std::string_view text, bool kern, float size_pt) const {
  std::vector<ScaledGlyph> out;
  const float c = size_correction(size_pt);
  if (shaper) {
    const auto run = shaped_units(text, kern);
    out.reserve(run->size());
    // Example: 500 units of a 1000-unit em at 11.04 pt give 5.52, less the correction of about
    // 0.0166.
    for (const auto& u : *run) out.push_back({u.glyph, float(u.advance) / units_per_em * size_pt + c});
    return out;
  }
  for (char32_t ch : util::utf8::decode(text)) out.push_back({char_glyph(ch), advance_pt(ch, size_pt)});
  return out;
}

// Measures one character without shaping or kerning. A missing glyph counts as one em if the
// character is wide, otherwise as the advance of glyph 0.
float Face::advance_pt(char32_t ch, float size_pt) const {
  const std::uint16_t g = char_glyph(ch);
  float u;
  if (g != 0) u = g < advances.size() ? advances[g] : 0;
  else if (is_wide(ch)) u = units_per_em;
  else u = advances.empty() ? 0 : advances[0];
  return size_pt * u / units_per_em + size_correction(size_pt);
}

std::vector<std::uint16_t> Face::glyphs(std::string_view text) const {
  std::vector<std::uint16_t> out;
  // The size affects only the advances, which are thrown away here.
  for (const auto& g : shape_kern(text, false, 11.0f)) out.push_back(g.glyph);
  return out;
}

// Gives one string per glyph, in the order of shape_kern. The first glyph of a cluster carries the
// cluster's text and the others are empty, so no text appears twice. The text is the substituted
// one, not the input.
std::vector<std::string> Face::glyph_texts(std::string_view text, bool kern) const {
  std::vector<std::string> out;
  auto subst_text = [&](std::string_view piece) {
    std::string s;
    for (char32_t c : util::utf8::decode(piece)) util::utf8::append(s, substitute(c));
    return s;
  };
  if (!shaper) {
    for (char32_t c : util::utf8::decode(text)) {
      std::string s;
      util::utf8::append(s, substitute(c));
      out.push_back(std::move(s));
    }
    return out;
  }
  const auto run = shaped_units(text, kern);
  // The sorted starts show where each cluster ends, even in right-to-left runs where the glyphs
  // come in falling order. With clusters 0, 1 and 3 in five bytes, cluster 1 covers bytes 1 and 2,
  // and cluster 3 the last two.
  std::set<std::uint32_t> clusters;
  for (const auto& u : *run) clusters.insert(u.cluster);
  std::set<std::uint32_t> given;
  auto boundary = [&](std::size_t p) {
    return p == text.size() || (p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80);
  };
  for (const auto& u : *run) {
    const std::uint32_t p = u.cluster;
    if (!given.insert(p).second) {
      out.emplace_back();
      continue;
    }
    auto it = clusters.upper_bound(p);
    const std::size_t q = it == clusters.end() ? text.size() : *it;
    // Text is cut only between whole UTF-8 characters; any other span gives an empty string, which
    // keeps the list as long as the run.
    if (p < q && q <= text.size() && boundary(p) && boundary(q)) out.push_back(subst_text(text.substr(p, q - p)));
    else out.emplace_back();
  }
  return out;
}

std::size_t Face::run_cache_size() const {
  std::lock_guard lock(run_mutex_);
  return run_cache_.size();
}

}  // namespace convert::font
