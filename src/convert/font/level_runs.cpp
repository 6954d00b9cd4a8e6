/*
 * Resolves how mixed-direction text is embedded and turns the answer into byte ranges of the UTF-8
 * input. The bytes are decoded to code points, `char_levels` re-encodes these as UTF-16 for ICU
 * and brings back one level per code point, and the two stretch builders cut the text where levels
 * change. `level_runs` then reorders its runs for display, while `paragraph_level_stretches` keeps
 * logical order. An ICU failure yields the base level throughout.
 */
#include "convert/font/level_runs.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

#include "util/utf8.h"

namespace convert::font {
namespace {

bool right_to_left(char32_t c) {
  if (c < 0x0590) return false;
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    // Arabic digits read left to right themselves but take level 2 in a left-to-right paragraph,
    // so a text holding them is not flat.
    case U_ARABIC_NUMBER:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
      return true;
    default:
      return false;
  }
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};

UBiDiLevel para_level(BaseDirection base) {
  return base == BaseDirection::rtl ? 1 : base == BaseDirection::ltr ? 0 : UBIDI_DEFAULT_LTR;
}

}  // namespace

bool needs_levels(std::u32string_view chars) {
  for (char32_t c : chars)
    if (right_to_left(c)) return true;
  return false;
}

bool needs_levels(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // U+0590 is encoded D6 90, so a character with a lead byte below D6 needs no property lookup.
    if (static_cast<unsigned char>(text[i]) < 0xD6) {  // below U+0590
      std::size_t skip = i;
      util::utf8::next(text, skip);
      i = skip;
      continue;
    }
    if (right_to_left(util::utf8::next(text, i))) return true;
  }
  return false;
}

std::vector<std::uint8_t> char_levels(std::u32string_view chars, BaseDirection base) {
  const std::uint8_t plain = base == BaseDirection::rtl ? 1 : 0;
  std::vector<std::uint8_t> out(chars.size(), plain);
  if (chars.empty() || chars.size() > MAX_LEVEL_CHARS) return out;
  // Right-to-left paragraphs go to ICU even without such letters: Latin text in them resolves to
  // level 2, not to the base level 1.
  if (base != BaseDirection::rtl && !needs_levels(chars)) return out;
  std::u16string units;
  std::vector<std::size_t> first_unit;  // the UTF-16 index of every character
  units.reserve(chars.size());
  first_unit.reserve(chars.size());
  for (char32_t c : chars) {
    first_unit.push_back(units.size());
    // Surrogate values would pair up or stand alone in UTF-16, so they become U+FFFD. U+1F600,
    // less 0x10000, is 0xF600 and gives D83D DE00.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_openSized(static_cast<int32_t>(units.size()), 0, &err));
  if (U_FAILURE(err) || !bidi) return out;
  // ICU keeps a pointer to the text, so `units` must outlive `bidi`; being declared first, it is
  // destroyed last.
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                para_level(base), nullptr, &err);
  if (U_FAILURE(err)) return out;
  const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &err);
  if (U_FAILURE(err) || !levels) return out;
  // ICU counts in UTF-16 units: with a surrogate pair in the middle of three characters the
  // indices are 0, 1 and 3.
  for (std::size_t i = 0; i < chars.size(); ++i) out[i] = levels[first_unit[i]];
  return out;
}

namespace {

// The characters of a text with their levels.
struct Levels {
  std::vector<util::utf8::Char> chars;
  std::vector<std::uint8_t> levels;
};

Levels levels_of(std::string_view text, BaseDirection base) {
  Levels out;
  out.chars = util::utf8::chars(text);
  std::u32string cps;
  cps.reserve(out.chars.size());
  for (const auto& ch : out.chars) cps.push_back(ch.c);
  out.levels = char_levels(cps, base);
  return out;
}

}  // namespace

std::vector<LevelRun> paragraph_level_stretches(std::string_view text, BaseDirection base) {
  if (text.empty()) return {};
  const Levels lv = levels_of(text, base);
  const std::uint8_t para = base == BaseDirection::rtl ? 1 : 0;
  std::vector<LevelRun> out;
  for (std::size_t i = 0; i < lv.chars.size(); ++i) {
    const bool above = lv.levels[i] > para;
    if (!out.empty() && (out.back().level > para) == above) {
      // Levels 0 1 2 1 0 in a left-to-right paragraph give three stretches of levels 0, 1 and 0.
      // The minimum stays on the same side of `para`, so the test above keeps working.
      out.back().level = std::min(out.back().level, lv.levels[i]);
      continue;
    }
    if (!out.empty()) out.back().end = lv.chars[i].offset;
    out.push_back({lv.chars[i].offset, text.size(), lv.levels[i]});
  }
  return out;
}

std::vector<LevelRun> level_runs(std::string_view text, BaseDirection base) {
  if (text.empty()) return {};
  const Levels lv = levels_of(text, base);
  const auto& chars = lv.chars;
  const auto& levels = lv.levels;
  std::vector<LevelRun> runs;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!runs.empty() && runs.back().level == levels[i]) continue;
    if (!runs.empty()) runs.back().end = chars[i].offset;
    runs.push_back({chars[i].offset, text.size(), levels[i]});
  }
  if (runs.size() < 2) return runs;
  // Rule L2 on the runs: from the highest level down to the lowest odd
  // one, reverse every stretch of runs at that level or above.
  int high = 0, low = 255;
  for (const LevelRun& r : runs) high = std::max<int>(high, r.level), low = std::min<int>(low, r.level);
  const int low_odd = low | 1;
  // Logical runs A B C D E of levels 0 1 2 1 0: level 2 turns C alone, level 1 turns B C D,
  // leaving A D C B E. Bytes inside a run stay in logical order.
  for (int lv = high; lv >= low_odd; --lv)
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < lv) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= lv) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  return runs;
}

}  // namespace convert::font
