/*
 * Collects the fonts a document needs and puts their installed faces into one map. Raw XML is
 * scanned as plain text, for the family names in its font attributes and for the scripts its
 * characters belong to. The add functions then fill the map, whose key is family, bold and italic:
 * real families go in under lower-case names, fallbacks under pseudo names such as "@cjk". They
 * take their faces from cached_faces, a mutex-guarded cache that lives as long as the process, so
 * maps share font bytes instead of loading them again.
 */
#include "convert/font/doc_faces.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "convert/font/fonts.h"
#include "convert/font/symbol_fonts.h"
#include "util/ascii.h"
#include "util/utf8.h"
#include "convert/word_subst.h"

namespace convert {

// Values come back as written: entities stay undecoded and case counts, so "Arial" and "arial" are
// two names. Empty values are dropped.
std::vector<std::string> font_attr_names(std::string_view xml, const std::vector<std::string_view>& patterns) {
  std::vector<std::string> out;
  for (const auto pattern : patterns) {
    std::size_t pos = 0;
    while ((pos = xml.find(pattern, pos)) != std::string_view::npos) {
      const std::size_t start = pos + pattern.size();
      const std::size_t end = xml.find('"', start);
      // An unclosed value ends the search for this pattern only; the next pattern starts again
      // from the top of the text.
      if (end == std::string_view::npos) break;
      const std::string value(xml.substr(start, end - start));
      if (!value.empty() && std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
      pos = end;
    }
  }
  return out;
}

std::vector<std::string> rfont_names(std::string_view xml) {
  return font_attr_names(xml, {"w:ascii=\"", "w:hAnsi=\"", "w:eastAsia=\"", "w:cs=\"", "typeface=\""});
}

// The last range holds the enclosed alphanumerics, so a circled digit such as U+2460 counts as
// CJK. It also lies in the 2300 to 24FF range of takes_symbol_faces, so one such character sets
// both needs.
bool takes_cjk_fallback(char32_t c) {
  return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0x2460 && c <= 0x24FF);
}
bool is_thaana(char32_t c) { return c >= 0x0780 && c <= 0x07BF; }
bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool is_devanagari(char32_t c) { return (c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF); }
bool is_arabic(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
bool is_hebrew(char32_t c) { return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F); }
bool takes_symbol_faces(char32_t c) {
  return (c >= 0x0530 && c <= 0x058F) || (c >= 0x07C0 && c <= 0x07FF) || (c >= 0x0E80 && c <= 0x0EFF) ||
         (c >= 0x10A0 && c <= 0x10FF) || (c >= 0x1200 && c <= 0x16FF) || (c >= 0x2300 && c <= 0x24FF) ||
         (c >= 0x2500 && c <= 0x2BFF) || (c >= 0x2D00 && c <= 0x2D7F) || (c >= 0x1D400 && c <= 0x1D7FF) ||
         (c >= 0x1F000 && c <= 0x1FAFF);
}

void ScriptNeeds::merge(const ScriptNeeds& o) {
  cjk = cjk || o.cjk;
  thaana = thaana || o.thaana;
  thai = thai || o.thai;
  devanagari = devanagari || o.devanagari;
  arabic = arabic || o.arabic;
  hebrew = hebrew || o.hebrew;
  symbols = symbols || o.symbols;
}

// Every character is tested, markup included, and a flag once set stays set. Counting too much
// costs at most an unneeded fallback.
ScriptNeeds scripts_in(std::string_view xml) {
  ScriptNeeds n;
  auto note = [&](char32_t c) {
    n.cjk = n.cjk || takes_cjk_fallback(c);
    n.thaana = n.thaana || is_thaana(c);
    n.thai = n.thai || is_thai(c);
    n.devanagari = n.devanagari || is_devanagari(c);
    n.arabic = n.arabic || is_arabic(c);
    n.hebrew = n.hebrew || is_hebrew(c);
    n.symbols = n.symbols || (c >= 0x0530 && takes_symbol_faces(c));
  };
  std::size_t pos = 0;
  while (pos < xml.size()) {
    if (xml[pos] == '&' && pos + 2 < xml.size() && xml[pos + 1] == '#') {
      const bool hex = xml[pos + 2] == 'x' || xml[pos + 2] == 'X';
      // For "&#x4E2D;" the digits start three characters in, v ends as 0x4E2D and pos moves past
      // the semicolon. A decimal reference starts its digits one character earlier.
      std::size_t p = pos + (hex ? 3 : 2);
      std::uint32_t v = 0;
      std::size_t digits = 0;
      // Eight digits keep v within 32 bits: hex FFFFFFFF just fits. With a ninth digit p stops on
      // a digit instead of the semicolon, so the reference is not accepted.
      for (; p < xml.size() && digits < 8; ++p, ++digits) {
        const char c = xml[p];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        v = v * (hex ? 16 : 10) + std::uint32_t(d);
      }
      // A malformed reference leaves pos on the ampersand, and its characters are then read one by
      // one as ordinary text.
      if (digits > 0 && p < xml.size() && xml[p] == ';') {
        note(v);
        pos = p + 1;
        continue;
      }
    }
    note(util::utf8::next(xml, pos));
  }
  return n;
}

}  // namespace convert

namespace convert::font {

// The lock is not held while miss runs, so a slow font search does not hold up other names. Two
// threads that miss the same name together both search, and the later result replaces the earlier
// one in the cache. The name is the whole key, so a name must stand for the same search wherever
// it is used.
SharedFaces cached_faces(const std::string& name, const std::function<InstalledFaces()>& miss) {
  static std::mutex mutex;
  static std::map<std::string, SharedFaces> cache;
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  SharedFaces list;
  for (auto& f : miss()) list.push_back({f.bold, f.italic, std::make_shared<const std::string>(std::move(f.bytes))});
  std::lock_guard lock(mutex);
  cache[name] = list;
  return list;
}

namespace {

// Depends on FaceKey sorting by family first, with the regular upright style lowest. The probe
// then lands on the family's first face even when it has only a bold one.
bool present(const DocFaceMap& map, const std::string& family) {
  auto it = map.lower_bound(FaceKey{family, false, false});
  return it != map.end() && it->first.family == family;
}

void register_faces(DocFaceMap& map, const std::string& family, const SharedFaces& faces) {
  for (const auto& f : faces) map.insert_or_assign(FaceKey{family, f.bold, f.italic}, f.bytes);
}

SharedFaces lookup(const std::string& name) {
  return cached_faces(name, [&] { return installed_family_faces(name); });
}

}  // namespace

// The first pass handles requested names, the second the font table, whose entries can offer an
// alternative name or signature bits when the family itself is not installed. A family already in
// the map is skipped, so earlier registrations win.
void add_installed_faces(DocFaceMap& map, const font_table::FontTable& table, const std::vector<std::string>& requested,
                         const std::vector<std::string>& explicit_families, bool cjk_needed) {
  for (const auto& f : requested) {
    const std::string low = util::ascii::lower(f);
    const bool is_explicit = std::find(explicit_families.begin(), explicit_families.end(), f) != explicit_families.end();
    const bool cjk = cjk_family(f) != nullptr;
    // A CJK family is kept if it is explicit or the text needs CJK; any other must be explicit and
    // beyond what the catalogue paints.
    if (cjk ? !(is_explicit || cjk_needed) : !(is_explicit && !catalogue_paints_family(f))) continue;
    // Names the font table knows are left to the second pass, which has more ways to find a face
    // for them.
    if (table.get(f) || present(map, low)) continue;
    auto faces = lookup(f);
    if (faces.empty())
      if (auto sub = word_subst::word_name_substitute(f)) faces = lookup(std::string(*sub));
    register_faces(map, low, faces);
  }
  for (const auto& [name, entry] : table.entries) {
    if (catalogue_paints_family(name) || present(map, util::ascii::lower(name))) continue;
    auto faces = lookup(name);
    if (faces.empty())
      if (auto sub = word_subst::word_name_substitute(name)) faces = lookup(std::string(*sub));
    const bool cjk = cjk_family(name) != nullptr;
    // An alternative name shuts out the signature tests even when it yields no faces. Without one,
    // the first signature bit that is set decides, so Sylfaen goes before MV Boli when both are.
    if (faces.empty() && !cjk) {
      if (entry.alt_name) {
        if (!catalogue_paints_family(*entry.alt_name)) faces = lookup(*entry.alt_name);
      } else if (entry.signature[0] & (1u << 10)) {
        faces = lookup("Sylfaen");
      } else if (entry.signature[2] & (1u << 8)) {
        faces = lookup("MV Boli");
      }
    }
    if (faces.empty()) continue;
    // A CJK family's faces are also stored under its alternative name, so a run that uses either
    // name finds them.
    if (entry.alt_name && cjk && !present(map, util::ascii::lower(*entry.alt_name)))
      register_faces(map, util::ascii::lower(*entry.alt_name), faces);
    register_faces(map, util::ascii::lower(name), faces);
  }
}

void add_cjk_fallbacks(DocFaceMap& map) {
  struct Row {
    const char* pseudo;
    const char* family;
    std::vector<std::string_view> stems;
  };
  static const Row ROWS[] = {
      {"@cjk", "Microsoft YaHei", {"msyh", "msyhbd"}}, {"@cjk-ja", "Yu Gothic", {"yugothr", "yugothb"}},
      {"@cjk-ko", "Malgun Gothic", {"malgun", "malgunbd"}}, {"@cjk-ko-serif", "Batang", {"batang"}},
      {"@cjk-gothic", "MS Gothic", {"msgothic"}},          {"@cjk-mincho", "MS Mincho", {"msmincho"}},
  };
  // Faces of free fonts that cover the same scripts, for machines without
  // the Office ones, in order of preference.
  static const std::vector<std::string_view> CHINESE = {"Noto Sans CJK SC", "Noto Sans SC", "Source Han Sans SC",
                                                        "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback"};
  static const std::vector<std::string_view> JAPANESE = {"Noto Sans CJK JP", "Noto Sans JP", "IPAGothic", "IPAexGothic",
                                                         "TakaoGothic", "Droid Sans Fallback"};
  static const std::vector<std::string_view> KOREAN = {"Noto Sans CJK KR", "Noto Sans KR", "NanumGothic", "UnDotum",
                                                       "Droid Sans Fallback"};
  static const std::vector<std::string_view> KOREAN_SERIF = {"Noto Serif CJK KR", "NanumMyeongjo", "UnBatang",
                                                             "Noto Sans CJK KR", "Droid Sans Fallback"};
  static const std::vector<std::string_view> MINCHO = {"Noto Serif CJK JP", "IPAMincho", "IPAexMincho",
                                                       "Noto Sans CJK JP", "Droid Sans Fallback"};
  // Runs parallel to ROWS: entry n serves row n, and "@cjk-gothic" shares the Japanese list. A new
  // row needs an entry at the same place here, or the index would pair rows with the wrong list or
  // run past the end.
  const std::vector<std::string_view>* FREE[] = {&CHINESE, &JAPANESE, &KOREAN, &KOREAN_SERIF, &JAPANESE, &MINCHO};
  std::size_t row = 0;
  for (const auto& r : ROWS) {
    const auto* free = FREE[row++];
    register_faces(map, r.pseudo, cached_faces(r.pseudo, [&] {
                     auto faces = cjk_family_faces(r.family, r.stems);
                     // The free families are a second choice, tried in order until one has faces.
                     // All styles come from that one family, and if none is found the empty answer
                     // is cached as well.
                     if (faces.empty() && platform_font_search())
                       for (std::string_view f : *free)
                         if (faces = installed_family_faces(f); !faces.empty()) break;
                     return faces;
                   }));
  }
}

void add_thaana_fallback(DocFaceMap& map) {
  register_faces(map, "@thaana", cached_faces("@thaana", [] {
                   auto f = installed_family_faces("MV Boli");
                   return f.empty() ? installed_family_faces("Noto Sans Thaana") : f;
                 }));
}

// The cache key is the pseudo name without the candidates. The first call for a name therefore
// settles its faces for the whole process, and a later call with another list gets the same
// answer.
void add_script_fallback(DocFaceMap& map, const std::string& pseudo, const std::vector<std::string>& candidates) {
  register_faces(map, pseudo, cached_faces(pseudo, [&] {
                   for (const auto& c : candidates)
                     if (auto f = installed_family_faces(c); !f.empty()) return f;
                   return InstalledFaces{};
                 }));
}

void add_symbol_faces(DocFaceMap& map) {
  const std::string pseudo(SYMBOL_FACES);
  register_faces(map, pseudo, cached_faces(pseudo, [] {
                   for (std::string_view family : symbol_face_families())
                     if (auto f = installed_family_faces(family); !f.empty()) return f;
                   return InstalledFaces{};
                 }));
}

}  // namespace convert::font
