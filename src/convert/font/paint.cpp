/*
 * Decides which family and face draw a run's text, and cuts the text where one face is not enough.
 * Characters are sorted by code point range, a family is taken from the run's style, and glyph 0
 * in its face marks a gap that sends the text on to script, symbol and catalogue faces. The pieces
 * handed back are views into the caller's text and must not outlive it. Symbol-font codes, spacing
 * between scripts, drawn sizes and a per-thread math setting are handled beside this.
 */
#include "convert/font/paint.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "convert/font/symbol_fonts.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace convert {

namespace {


bool east_asian(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}
// Enclosed characters such as U+2460 count here but not in `east_asian`: they do not select the
// East Asian family, yet a CJK fallback face may draw them.
bool ideographic(char32_t c) {
  return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x2460 && c <= 0x24FF);
}
bool hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF);
}
bool rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
bool thaana(char32_t c) { return c >= 0x0780 && c <= 0x07BF; }
bool hebrew(char32_t c) { return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F); }
bool arabic(char32_t c) { return rtl(c) && !thaana(c) && !hebrew(c); }
bool thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool devanagari(char32_t c) { return (c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF); }
bool needs_check(char32_t c) { return rtl(c) || east_asian(c) || (c >= 0x2460 && c <= 0x24FF) || devanagari(c) || thai(c); }
bool alnum(char32_t c) {
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(UChar32(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool any(std::string_view text, bool (*pred)(char32_t)) {
  for (char32_t c : util::utf8::decode(text))
    if (pred(c)) return true;
  return false;
}

}  // namespace

bool east_asia_hint_applies(std::string_view text) {
  const auto chars = util::utf8::decode(text);
  bool has_alnum = false, ascii = true;
  // An ellipsis and a full stop together pass, since one non-ASCII character is enough; a letter
  // or number of any script, even the circled U+2460, rules the hint out.
  for (char32_t c : chars) has_alnum = has_alnum || alnum(c), ascii = ascii && c < 0x80;
  return !chars.empty() && !has_alnum && !ascii;
}

std::string_view paint_family(const RunStyle& style, std::string_view text) {
  const auto chars = util::utf8::decode(text);
  if (style.east_asia_family) {
    // One East Asian character anywhere claims the whole text, before complex scripts are
    // considered, so a mixed run gets both its families only after `script_pieces` has cut it.
    if (any(text, east_asian)) return *style.east_asia_family;
    if (style.hint == FontHint::east_asia && east_asia_hint_applies(text)) return *style.east_asia_family;
  }
  if (style.cs_family) {
    if (any(text, rtl)) return *style.cs_family;
    bool ascii_alnum = false;
    for (char32_t c : chars)
      ascii_alnum = ascii_alnum || (c < 0x80 && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')));
    if (style.hint == FontHint::cs && !ascii_alnum) return *style.cs_family;
  }
  return style.family;
}

bool shaped_lacks_ink(const std::u32string& chars, const std::vector<font::ScaledGlyph>& glyphs) {
  // Equal counts are read as one glyph per character, which lets a space without a glyph be
  // pardoned. With three characters in two glyphs, say after a ligature, the indices no longer
  // match and any glyph 0 counts unless the text is all white space.
  if (glyphs.size() == chars.size()) {
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (!util::utf8::is_space(chars[i]) && glyphs[i].glyph == 0) return true;
    return false;
  }
  bool all_space = true;
  for (char32_t c : chars) all_space = all_space && util::utf8::is_space(c);
  if (all_space) return false;
  for (const auto& g : glyphs)
    if (g.glyph == 0) return true;
  return false;
}

bool face_lacks_ink(const font::Face& face, std::string_view text) {
  return shaped_lacks_ink(util::utf8::decode(text), face.shape_kern(text, false, 11.0f));
}

std::optional<font::FaceRef> script_glyph_fallback(const font::Fonts& fonts, const RunStyle& style,
                                                   std::string_view text) {
  auto find = [&](std::string_view pseudo) -> std::optional<font::FaceRef> {
    if (auto i = fonts.embedded_index(pseudo, false, false)) return font::FaceRef::document(*i);
    return std::nullopt;
  };
  // The first script found settles the matter: Hangul text without an "@cjk-ko" face gets nothing
  // rather than a general CJK face. The faces are looked up in regular style whatever the run's
  // is.
  if (any(text, thaana)) return find("@thaana");
  if (any(text, hangul)) return find("@cjk-ko");
  if (any(text, thai)) return find("@thai");
  if (any(text, devanagari)) return find("@devanagari");
  const bool gothic = !style.east_asia_family || font::fold_family(*style.east_asia_family) == "timesnewroman";
  auto f = find(gothic ? "@cjk-gothic" : "@cjk-mincho");
  if (!f) f = find("@cjk");
  if (!f || !any(text, ideographic)) return std::nullopt;
  return f;
}

std::optional<font::FaceRef> script_face(const font::Fonts& fonts, const RunStyle& style, std::string_view text,
                                         font::FaceRef own) {
  const std::string_view pseudo = any(text, thaana)       ? "@thaana"
                                  : any(text, arabic)     ? "@arabic"
                                  : any(text, hebrew)     ? "@hebrew"
                                  : any(text, thai)       ? "@thai"
                                  : any(text, devanagari) ? "@devanagari"
                                                          : "";
  if (pseudo.empty() || !face_lacks_ink(fonts.get(own), text)) return std::nullopt;
  auto index = fonts.embedded_index(pseudo, style.bold, style.italic);
  if (!index) return std::nullopt;
  const font::FaceRef stand = font::FaceRef::document(*index);
  const font::Face& face = fonts.get(stand);
  // `rtl` spans both Arabic and Hebrew, so an Arabic face without the Hebrew letters of a mixed
  // text is refused. Latin letters and punctuation are not tested.
  for (char32_t c : util::utf8::decode(text))
    if ((rtl(c) || thai(c) || devanagari(c)) && face.glyph_of(c) == 0) return std::nullopt;
  return stand;
}

font::FaceRef ink_face(const font::Fonts& fonts, const RunStyle& style, std::string_view text) {
  const font::FaceRef r = fonts.resolve(paint_family(style, text), style.bold, style.italic);
  if (!any(text, needs_check)) return r;
  if (!face_lacks_ink(fonts.get(r), text)) return r;
  // Neither this face nor the catalogue one below is tested for the glyphs, as some face has to be
  // returned. `fallback_ink` tests its candidates and may return nothing.
  if (auto f = script_glyph_fallback(fonts, style, text)) return *f;
  return fonts.catalogue_slot(style.bold ? 5 : 4);
}

std::optional<font::FaceRef> fallback_ink(const font::Fonts& fonts, const RunStyle& style, std::string_view text) {
  std::vector<font::FaceRef> chain;
  auto pseudo = [&](std::string_view family, bool styled) {
    if (auto i = fonts.embedded_index(family, styled && style.bold, styled && style.italic))
      chain.push_back(font::FaceRef::document(*i));
  };
  if (any(text, arabic)) pseudo("@arabic", true);
  if (any(text, hebrew)) pseudo("@hebrew", true);
  if (auto f = script_glyph_fallback(fonts, style, text)) chain.push_back(*f);
  chain.push_back(fonts.catalogue_slot(style.bold ? 5 : 4));
  pseudo(font::SYMBOL_FACES, true);
  for (const font::FaceRef f : chain)
    if (!face_lacks_ink(fonts.get(f), text)) return f;
  return std::nullopt;
}

std::vector<InkPiece> ink_pieces(const font::Fonts& fonts, const RunStyle& style, std::string_view text,
                                 font::FaceRef own, std::string_view family) {
  const font::Face& face = fonts.get(own);
  bool mapped = true;
  for (std::size_t pos = 0; pos < text.size() && mapped;) {
    const char32_t c = util::utf8::next(text, pos);
    mapped = util::utf8::is_space(c) || face.glyph_of(c) != 0;
  }
  // An unmapped character is not proof of a gap, as shaping may still compose or replace it, so
  // the whole text is shaped before it is cut. When all characters are mapped the shaping is
  // spared.
  if (mapped || !face_lacks_ink(face, text)) return {};
  // Stretches of characters the face inks and of characters it lacks; white
  // space and marks the face lacks go with what stands before them, so
  // letters and their marks are shaped together.
  struct Stretch {
    std::size_t start, end;
    bool lacks;
  };
  std::vector<Stretch> stretches;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = util::utf8::next(text, pos);
    const bool space = util::utf8::is_space(c);
    const bool mark = (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
    const bool lacks = !space && face_lacks_ink(face, text.substr(start, pos - start));
    // White space joins any stretch before it, and a mark joins a lacking stretch even when the
    // own face has it, because base and mark from two faces could not be shaped together. As equal
    // neighbours merge too, adjacent stretches differ in `lacks`.
    if (!stretches.empty() && (space || (mark && stretches.back().lacks) || stretches.back().lacks == lacks))
      stretches.back().end = pos;
    else
      stretches.push_back({start, pos, lacks});
  }
  // White space after a lacking stretch stands with what follows it (the
  // direction of a right-to-left stretch ends with its letters).
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    Stretch& st = stretches[i];
    if (!st.lacks) continue;
    std::size_t end = st.end;
    while (end > st.start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    // With a face lacking Hebrew and a text of two Hebrew letters, a space and "cd", the stretches
    // [0,5) and [5,7) become [0,4) and [4,7). A lacking stretch at the end of the text gets a new
    // stretch for its space instead.
    if (end == st.end || end == st.start) continue;
    if (i + 1 < stretches.size() && !stretches[i + 1].lacks) stretches[i + 1].start = end;
    else stretches.insert(stretches.begin() + static_cast<std::ptrdiff_t>(i) + 1, Stretch{end, st.end, false});
    // Indexed again rather than through `st`, since the insertion may have moved the vector's
    // elements and left that reference dangling.
    stretches[i].end = end;
  }
  std::vector<InkPiece> out;
  bool any_found = false;
  for (const Stretch& st : stretches) {
    const std::string_view piece = text.substr(st.start, st.end - st.start);
    std::optional<font::FaceRef> f = st.lacks ? fallback_ink(fonts, style, piece) : std::nullopt;
    if (f && *f == own) f.reset();
    if (f) {
      any_found = true;
      const font::Face& used = fonts.get(*f);
      font::record_font_resolution(
          {std::string(family), used.pdf_name, style.bold, style.italic, false, font::ResolutionStep::generic});
    }
    // A stretch no fallback can ink has no face either, so it merges back with its inked
    // neighbours. Both views lie in `text`, which makes the pointer difference a byte offset.
    if (!out.empty() && out.back().face == f) {
      const std::size_t from = static_cast<std::size_t>(out.back().text.data() - text.data());
      out.back().text = text.substr(from, st.end - from);
    } else {
      out.push_back({piece, f});
    }
  }
  if (!any_found) return {};
  return out;
}

std::optional<std::vector<std::string_view>> script_pieces(const RunStyle& style, std::string_view text) {
  if (!style.east_asia_family || !any(text, east_asian)) return std::nullopt;
  const auto& lang = style.east_asia_lang;
  // Lenient runs count curly quotes and dashes as East Asian: a quoted ideograph stays whole there
  // and falls into three pieces otherwise.
  const bool lenient = style.hint == FontHint::east_asia ||
                       (lang && lang->size() >= 2 && (lang->starts_with("zh") || lang->starts_with("ja") ||
                                                      lang->starts_with("ko")));
  const auto chars = util::utf8::chars(text);
  std::vector<bool> ea;
  bool all = true;
  for (const auto& ch : chars) {
    const bool is = east_asian(ch.c) || (lenient && ch.c > 0x7F && !alnum(ch.c));
    ea.push_back(is);
    all = all && is;
  }
  if (all) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The extra turn at `chars.size()` closes the last piece. For "ab" and one three-byte ideograph
  // the offsets are 0, 1, 2 and the pieces [0,2) and [2,5).
  for (std::size_t i = 1; i <= chars.size(); ++i) {
    if (i < chars.size() && ea[i] == ea[i - 1]) continue;
    const std::size_t end = i < chars.size() ? chars[i].offset : text.size();
    pieces.push_back(text.substr(chars[start].offset, end - chars[start].offset));
    start = i;
  }
  return pieces;
}

float script_gap_pt(const RunStyle& style, float avg_em, float size, std::string_view before, std::string_view after) {
  if (before.empty() || after.empty()) return 0;
  const std::u32string tail = util::utf8::decode(before), head = util::utf8::decode(after);
  if (tail.empty() || head.empty()) return 0;
  const char32_t a = tail.back(), b = head.front();
  if (east_asian(a) == east_asian(b)) return 0;
  // At size 10 with `avg_em` 0.44 the gap is 2.5 after East Asian text and 2.2 before it.
  const float factor = east_asian(a) ? 0.25f : 0.5f * avg_em;
  const char32_t looked = east_asian(a) ? b : a;
  const bool digit = (looked >= '0' && looked <= '9') ||
                     (looked > 0xB1 && (U_GET_GC_MASK(static_cast<UChar32>(looked)) & U_GC_N_MASK) != 0);
  // Roman numeral signs such as U+2167 are alphabetic and numbers at once; testing digits first
  // puts them under the digit switch.
  const bool letter = !digit && (((looked | 0x20) >= 'a' && (looked | 0x20) <= 'z') ||
                                 (looked >= 0x80 && u_hasBinaryProperty(UChar32(looked), UCHAR_ALPHABETIC)));
  if (digit ? style.no_auto_space_dn : letter ? style.no_auto_space_de : true) return 0;
  return factor * size;
}

bool shapes_rtl(std::string_view text) {
  for (char32_t c : util::utf8::decode(text)) {
    const bool letter = c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                                 : u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) != 0;
    if (letter) return rtl(c);
  }
  return false;
}

void symbol_font_text(const font::Fonts& fonts, RunStyle& style, std::string& text) {
  const font::SymbolFont kind = font::symbol_font(style.family);
  if (kind == font::SymbolFont::none) return;
  std::u32string chars = util::utf8::decode(text);
  if (std::none_of(chars.begin(), chars.end(), [](char32_t c) { return font::symbol_code(c).has_value(); })) return;
  std::vector<std::vector<char32_t>> choices;
  for (char32_t c : chars) {
    const auto code = font::symbol_code(c);
    auto options = code ? font::symbol_characters(kind, *code) : std::vector<char32_t>{};
    // No list may be empty, since `pick` falls back to its first entry; a code without known
    // characters keeps its own character.
    choices.push_back(options.empty() ? std::vector<char32_t>{c} : std::move(options));
  }
  // The first choice the face maps for each character; how many it maps
  // and how far down their lists they are (the fewer, the truer).
  struct Fit {
    std::u32string text;
    std::size_t mapped = 0, rank = 0;
    // Coverage outweighs rank: four mapped with rank 9 beat three with rank 0, and a full tie
    // keeps the own face.
    bool better_than(const Fit& o) const { return mapped > o.mapped || (mapped == o.mapped && rank < o.rank); }
  };
  auto pick = [&](const font::Face& face) {
    Fit fit;
    for (const auto& options : choices) {
      auto hit = std::find_if(options.begin(), options.end(), [&](char32_t c) { return face.glyph_of(c) != 0; });
      if (hit != options.end()) ++fit.mapped, fit.rank += static_cast<std::size_t>(hit - options.begin());
      fit.text.push_back(hit != options.end() ? *hit : options.front());
    }
    return fit;
  };
  Fit own = pick(fonts.get(fonts.resolve(style.family, style.bold, style.italic)));
  if (own.mapped < choices.size() || own.rank > 0)
    if (auto index = fonts.embedded_index(font::SYMBOL_FACES, style.bold, style.italic))
      if (Fit stand = pick(fonts.get(font::FaceRef::document(*index))); stand.better_than(own)) {
        style.family = std::string(font::SYMBOL_FACES);
        own = std::move(stand);
      }
  // The text now holds ordinary characters; a hint left in place could make `paint_family` choose
  // another family than the one whose glyphs were just matched.
  style.hansi_family.reset();
  style.hint = FontHint::none;
  text.clear();
  for (char32_t c : own.text) util::utf8::append(text, c);
}

bool family_is_aptos(std::string_view name) { return util::ascii::lower(name).find("aptos") != std::string::npos; }

float paint_size(std::string_view family, float size) {
  const auto near = [&](float v) { return std::fabs(size - v) < 0.05f; };
  if (family_is_aptos(family)) {
    if (near(14)) return 13.92f;
    if (near(28)) return 28.08f;
  }
  // Sizes go to the nearest multiple of 0.24: 10 / 0.24 is 41.67, so 42 steps make 10.08, while 32
  // goes down to 133 steps, 31.92.
  if (near(10) || near(11) || near(16) || near(32)) return std::round(size / 0.24f) * 0.24f;
  return size;
}

void math_text_style(RunStyle& style) {
  style.family = "Cambria Math";
  style.hansi_family.reset();
  // With these left set, `paint_family` would pick them over the math family for East Asian or
  // complex-script characters. Bold is kept.
  style.east_asia_family.reset();
  style.cs_family.reset();
  style.italic = false;
}

namespace {
MathFace& math_slot() {
  // One value per thread, so a guard must be destroyed on the thread that created it; its
  // destructor writes to the slot of the thread it runs on.
  thread_local MathFace SLOT;
  return SLOT;
}
}  // namespace

const MathFace& math_face() { return math_slot(); }

// The guard holds the value it displaced, so nested guards must end in reverse order: if the outer
// one ended first, the inner one would later put the outer's value back. A discarded result
// restores the old value at once.
MathAlphanumerics MathAlphanumerics::set(MathFace value) {
  MathFace previous = std::move(math_slot());
  math_slot() = std::move(value);
  return MathAlphanumerics(std::move(previous));
}

MathAlphanumerics::MathAlphanumerics(MathAlphanumerics&& other) noexcept
    : previous_(std::move(other.previous_)), active_(other.active_) {
  // Without this the moved-from guard would write its leftover value into the slot when destroyed.
  other.active_ = false;
}

MathAlphanumerics::~MathAlphanumerics() {
  if (active_) math_slot() = std::move(previous_);
}

}  // namespace convert
