/*
 * Turns a requested family name and style into a face handle and records, per thread, how requests
 * were settled. The name helpers bring family names into comparable forms; resolve uses them to
 * try the document's own faces, then the catalogue, alternative names from the active font table,
 * substitution rows and a guess from the font class. Its FaceRef is turned back into a Face by the
 * same Fonts object. The report and the font table are thread-local and swapped in by scope
 * guards, so resolve sees what its own thread installed.
 */
#include "convert/font/fonts.h"

#include <set>

#include "util/ascii.h"
#include "util/utf8.h"
#include "convert/word_subst.h"

namespace convert::font {

// --- Name forms -----------------------------------------------------------

namespace {

// Unicode white space at the front or back of a view, trimmed.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty()) {
    std::size_t p = 0;
    if (!util::utf8::is_space(util::utf8::next(s, p))) break;
    s.remove_prefix(p);
  }
  // UTF-8 has to be decoded from a character's first byte, so the inner loop steps back over
  // continuation bytes. For a trailing U+3000, stored as E3 80 80, start moves two bytes back.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!util::utf8::is_space(util::utf8::next(s, p))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string strip_blanks_hyphens_lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::string_view family_token(std::string_view s) {
  // A list is cut at its first comma and keeps any quotes; a single name loses one matching pair.
  // A list that begins with "Arial" in quotes gives a quoted token, which resolve does not look up
  // in the catalogue.
  if (const auto comma = s.find(','); comma != std::string_view::npos) return trim_ws(s.substr(0, comma));
  s = trim_ws(s);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    s = trim_ws(s.substr(1, s.size() - 2));
  return s;
}

std::string fold_family(std::string_view s) {
  std::string out;
  for (char32_t c : util::utf8::decode(s)) {
    // Full-width forms are mapped first so that the tests below see plain ASCII: U+FF21 ends as
    // "a", and U+FF0D becomes a hyphen and is dropped.
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (util::utf8::is_space(c) || c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    util::utf8::append(out, c);
  }
  return out;
}

std::string names_family(std::string_view s) {
  std::string out = strip_blanks_hyphens_lower(s);
  // The longer ending is tested first, since "psmt" also ends in "mt": "TimesNewRomanPSMT" becomes
  // "timesnewroman", not "timesnewromanps".
  if (out.ends_with("psmt")) out.resize(out.size() - 4);
  else if (out.ends_with("mt")) out.resize(out.size() - 2);
  return out;
}

// Removes the pair wherever it stands, also where dropping a blank brought the letters together.
// It is a single pass, so "mmtt" gives "mt".
std::string catalogue_key(std::string_view s) {
  std::string k = strip_blanks_hyphens_lower(s);
  std::string out;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k[i] == 'm' && i + 1 < k.size() && k[i + 1] == 't') {
      ++i;
      continue;
    }
    out += k[i];
  }
  return out;
}

// Drops non-ASCII characters altogether, so "MS 明朝" gives just "ms". Code that matches on this key
// has to check its length first.
std::string compact_key(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Aliases have to be in the form fold_family returns, because cjk_family compares them as they
// stand; "ＭＳ 明朝" is found as "ms明朝". The installed-font search prefers files of earlier stems when
// ranks are equal.
const std::vector<CjkFamily>& cjk_family_table() {
  static const std::vector<CjkFamily> T = {
      {{"msmincho", "ms明朝", "mspmincho", "msp明朝"}, {"msmincho"}},
      {{"msgothic", "msゴシック", "mspgothic", "mspゴシック", "msuigothic"}, {"msgothic"}},
      {{"yugothic", "游ゴシック", "yugothicui", "yugothicmedium", "yugothiclight", "游ゴシックmedium", "游ゴシックlight"},
       {"yugothr", "yugothm", "yugothb", "yugothl"}},
      {{"yumincho", "游明朝", "yuminchodemibold", "yumincholight", "游明朝demibold", "游明朝light"},
       {"yumin", "yumindb", "yuminl"}},
      {{"meiryo", "メイリオ", "meiryoui"}, {"meiryo", "meiryob"}},
      {{"microsoftyahei", "微软雅黑", "microsoftyaheiui", "microsoftyaheilight"}, {"msyh", "msyhbd", "msyhl"}},
      {{"microsoftjhenghei", "微軟正黑體", "microsoftjhengheiui"}, {"msjh", "msjhbd"}},
      {{"simsun", "宋体", "nsimsun", "新宋体"}, {"simsun"}},
      {{"simhei", "黑体"}, {"simhei"}},
      {{"fangsong", "仿宋", "fangsonggb2312", "仿宋gb2312"}, {"fangsong"}},
      {{"kaiti", "楷体", "kaitigb2312", "楷体gb2312"}, {"kaiti"}},
      {{"mingliu", "細明體", "pmingliu", "新細明體", "mingliuhkscs"}, {"mingliu", "mingliub"}},
      {{"batang", "바탕", "batangche", "gungsuh", "궁서"}, {"batang"}},
      {{"gulim", "굴림", "gulimche", "dotum", "돋움", "dotumche"}, {"gulim"}},
      {{"malgungothic", "맑은고딕"}, {"malgun", "malgunbd"}},
      {{"dengxian", "等线", "dengxianlight"}, {"deng", "dengb", "dengl"}},
      {{"hg創英角ｺﾞｼｯｸub", "hgp創英角ｺﾞｼｯｸub", "hgs創英角ｺﾞｼｯｸub", "hgsoeikakugothicub", "hgpsoeikakugothicub",
        "hgssoeikakugothicub"},
       {"hgrsgu"}},
      {{"hgｺﾞｼｯｸe", "hgpｺﾞｼｯｸe", "hgsｺﾞｼｯｸe", "hggothice", "hgpgothice", "hgsgothice"}, {"hgrge"}},
      {{"hg明朝e", "hgp明朝e", "hgs明朝e", "hgminchoe", "hgpminchoe", "hgsminchoe"}, {"hgrme"}},
  };
  return T;
}

const CjkFamily* cjk_family(std::string_view family) {
  const std::string f = fold_family(family);
  for (const auto& row : cjk_family_table())
    for (auto a : row.aliases)
      if (a == f) return &row;
  return nullptr;
}

// --- Font report ----------------------------------------------------------

std::string_view step_name(ResolutionStep s) {
  switch (s) {
    case ResolutionStep::embedded: return "embedded";
    case ResolutionStep::explicit_: return "explicit";
    case ResolutionStep::alt_name: return "altName";
    case ResolutionStep::theme: return "theme";
    case ResolutionStep::word_substitution: return "word_substitution";
    case ResolutionStep::open_fallback: return "open_fallback";
    case ResolutionStep::generic: return "generic";
    case ResolutionStep::unknown: return "unknown";
  }
  return "unknown";
}

namespace {

// Blanks and "-" removed, Unicode lower case.
std::string reduce_family(std::string_view s) {
  // Keeps underscores and full-width letters, unlike fold_family. Outside ASCII, lower case is a
  // fixed distance per block: U+00C9 plus 0x20 gives U+00E9, U+0401 plus 0x50 gives U+0451.
  std::string out;
  for (char32_t c : util::utf8::decode(s)) {
    if (c == ' ' || c == '-') continue;
    char32_t l = c;
    if (c >= 'A' && c <= 'Z') l = c - 'A' + 'a';
    else if (c >= 0x80) {
      // Latin-1 and the common Latin blocks; other scripts keep their case.
      if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) l = c + 0x20;
      else if (c >= 0x100 && c <= 0x17F && (c % 2 == 0) && c != 0x130 && c != 0x138) l = c + 1;
      else if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) l = c + 0x20;
      else if (c >= 0x410 && c <= 0x42F) l = c + 0x20;
      else if (c >= 0x400 && c <= 0x40F) l = c + 0x50;
    }
    util::utf8::append(out, l);
  }
  return out;
}

}  // namespace

// "LiberationSans-Bold" is cut at its hyphen and then equals "Liberation Sans" in reduced form.
// Without a hyphen the whole physical name is compared.
bool FontReportEntry::physical_is_requested_family() const {
  const std::string req = reduce_family(family_token(requested));
  const std::string_view phys = std::string_view(physical).substr(0, physical.find('-'));
  return !req.empty() && req == reduce_family(phys);
}

// The first four steps honour the request. An open fallback is a substitution unless the face
// carries the requested name; the steps under default count whatever the face is called.
bool FontReportEntry::substituted() const {
  switch (step) {
    case ResolutionStep::embedded:
    case ResolutionStep::explicit_:
    case ResolutionStep::alt_name:
    case ResolutionStep::theme: return false;
    case ResolutionStep::open_fallback: return !physical_is_requested_family();
    default: return true;
  }
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : util::utf8::decode(text)) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
      continue;
    }
    util::utf8::append(out, c);
  }
  out += '"';
  return out;
}

std::string FontReportEntry::to_json() const {
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out = "{\"requested\":" + json_string(requested) + ",\"step\":" + json_string(step_name(step)) +
                    ",\"physical\":" + json_string(physical) + ",\"bold\":" + b(bold) + ",\"italic\":" + b(italic) +
                    ",\"synthetic\":" + b(synthetic) + ",\"substituted\":" + b(substituted()) + "}";
  return out;
}

std::optional<std::vector<FontReportEntry>>& font_report() {
  thread_local std::optional<std::vector<FontReportEntry>> REPORT;
  return REPORT;
}

// Moving from an optional leaves it engaged, so emplace is needed to start with an empty list.
// Scopes can nest, but each has to end on the thread that opened it.
ReportScope::ReportScope() : previous_(std::move(font_report())) { font_report().emplace(); }
ReportScope::~ReportScope() { font_report() = std::move(previous_); }
std::vector<FontReportEntry> ReportScope::take() {
  auto& r = font_report();
  return r ? *r : std::vector<FontReportEntry>{};
}

namespace {
font_table::FontTable& table_slot() {
  thread_local font_table::FontTable TABLE;
  return TABLE;
}
}  // namespace

const font_table::FontTable& active_font_table() { return table_slot(); }

// The guard first holds the new table; the swap leaves the old one in it, and its destructor swaps
// them back when work returns or throws. The new table dies with the guard, so pointers to its
// entries must not outlive the call.
void with_font_table(font_table::FontTable table, const std::function<void()>& work) {
  struct RestoreOnDrop {
    font_table::FontTable previous;
    ~RestoreOnDrop() { std::swap(table_slot(), previous); }
  } guard{std::move(table)};
  std::swap(table_slot(), guard.previous);
  work();
}

// The first entry for a request and style is kept. A generic result is also compared by physical
// name, so one request that ends at two different faces gives two entries.
void record_font_resolution(FontReportEntry entry) {
  auto& report = font_report();
  if (!report) return;
  for (const auto& e : *report)
    if (e.requested == entry.requested && e.bold == entry.bold && e.italic == entry.italic &&
        (entry.step != ResolutionStep::generic || e.physical == entry.physical))
      return;
  report->push_back(std::move(entry));
}

// --- Font set -------------------------------------------------------------

std::unique_ptr<Fonts> Fonts::for_document(const DocFaceMap& map) {
  // Faces only view their font bytes, so the bytes handle is kept at the same position in bytes_,
  // which is declared before faces_ and therefore destroyed after it.
  auto fonts = std::make_unique<Fonts>();
  for (const auto& [key, bytes] : map) {
    if (!bytes || !sfnt::open(*bytes, 0)) continue;
    std::string name = ttf_postscript_name(*bytes).value_or(key.family);
    auto face = Face::from_bytes(0, *bytes, sanitize_pdf_name(name));
    if (!face) continue;
    // Document handles store a 16-bit index, so 65535 is the last that fits.
    if (fonts->faces_.size() >= 65536) continue;
    const auto index = static_cast<std::uint16_t>(fonts->faces_.size());
    fonts->bytes_.push_back(bytes);
    fonts->faces_.push_back(std::move(face));
    fonts->slot_map_.clear();
    fonts->keys_[FaceKey{util::ascii::lower(key.family), key.bold, key.italic}] = index;
  }
  return fonts;
}

// Tries the exact style and then the other three, so a family with at least one document face
// gives a result. A bold request tries bold, regular, bold italic, italic.
std::optional<std::uint16_t> Fonts::embedded_index(std::string_view family, bool bold, bool italic) const {
  if (keys_.empty()) return std::nullopt;
  const std::string f = util::ascii::lower(family);
  struct Style {
    bool b, i;
  };
  Style order[4];
  if (!bold && !italic) order[0] = {0, 0}, order[1] = {0, 1}, order[2] = {1, 0}, order[3] = {1, 1};
  else if (bold && !italic) order[0] = {1, 0}, order[1] = {0, 0}, order[2] = {1, 1}, order[3] = {0, 1};
  else if (!bold && italic) order[0] = {0, 1}, order[1] = {0, 0}, order[2] = {1, 1}, order[3] = {1, 0};
  else order[0] = {1, 1}, order[1] = {0, 0}, order[2] = {1, 0}, order[3] = {0, 1};
  for (const auto& s : order)
    if (auto it = keys_.find(FaceKey{f, s.b, s.i}); it != keys_.end()) return it->second;
  return std::nullopt;
}

// A document face for the slot's family goes before the catalogue face. The lock is released while
// the answer is worked out, so two threads may both do the work and the later one overwrites the
// entry.
FaceRef Fonts::catalogue_slot(FaceId slot) const {
  {
    std::lock_guard lock(slot_mutex_);
    if (auto it = slot_map_.find(slot); it != slot_map_.end()) return it->second;
  }
  const auto family = slot_family(slot);
  const bool b = slot_is_bold(slot), i = slot_is_italic(slot);
  FaceRef r;
  if (auto idx = embedded_index(family, b, i)) r = FaceRef::document(*idx);
  else r = FaceRef::slot(face_from_physical(family, b, i));
  std::lock_guard lock(slot_mutex_);
  slot_map_[slot] = r;
  return r;
}

const Face& Fonts::get_slot(FaceId slot) const {
  const FaceRef r = catalogue_slot(slot < SLOT_COUNT ? slot : 0);
  if (r.is_document() && r.index() < faces_.size()) return *faces_[r.index()];
  return catalogue_get(r.slot_id());
}

// A slot handle goes through catalogue_slot again and can still end at a document face. A document
// index has a meaning just within the Fonts object that issued it.
const Face& Fonts::get(FaceRef ref) const {
  if (ref.is_document()) {
    if (ref.index() < faces_.size()) return *faces_[ref.index()];
    return catalogue_get(0);
  }
  return get_slot(ref.slot_id());
}

namespace {

bool in_ranges(std::string_view s, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (char32_t c : util::utf8::decode(s))
    for (const auto& [lo, hi] : ranges)
      if (c >= lo && c <= hi) return true;
  return false;
}

bool trimmed_differs(std::string_view a, std::string_view b) { return trim_ws(a) != b; }

}  // namespace

FaceRef Fonts::resolve(std::string_view family, bool bold, bool italic) const {
  const font_table::FontTable& table = active_font_table();
  const std::string_view token = family_token(family);
  FaceRef result;
  ResolutionStep step = ResolutionStep::unknown;
  bool synthetic = false;

  auto catalogue_synthetic = [&](FaceId s) { return (bold && !slot_is_bold(s)) || (italic && !slot_is_italic(s)); };
  auto finish = [&] {
    const Face& face = get(result);
    // The render's own pseudo families are no family a document asked for.
    if (!family.starts_with('@'))
      record_font_resolution({std::string(family), face.pdf_name, bold, italic, synthetic, step});
    return result;
  };

  // 1. A document face.
  if (auto idx = embedded_index(token, bold, italic)) {
    result = FaceRef::document(*idx);
    step = ResolutionStep::embedded;
    // embedded_index may have answered with another style, so a styled request without an exact
    // key is marked synthetic.
    synthetic = (bold || italic) && !keys_.contains(FaceKey{util::ascii::lower(token), bold, italic});
    return finish();
  }
  // 2. East Asian pseudo family.
  {
    const font_table::FontEntry* entry = table.get(token);
    const auto cs = entry && entry->charset ? std::string_view(*entry->charset) : std::string_view{};
    const bool ea = cs == "80" || cs == "86" || cs == "88" || cs == "81" ||
                    in_ranges(token, {{0x2E80, 0x9FFF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}});
    if (ea) {
      const bool ja = cs == "80" || in_ranges(token, {{0x3040, 0x30FF}, {0xFF66, 0xFF9F}});
      const bool ko = cs == "81" || in_ranges(token, {{0xAC00, 0xD7A3}, {0x1100, 0x11FF}});
      // Japanese is tested before Korean. A name in Han characters alone, with neither of the two
      // charsets, ends at "@cjk".
      const std::string_view pseudo =
          ja ? "@cjk-ja"
             : ko ? (entry && entry->family == font_table::FamilyClass::roman ? "@cjk-ko-serif" : "@cjk-ko") : "@cjk";
      // The pseudo families are looked up among the document faces; if the set holds none, the
      // request goes on to the catalogue chain.
      if (auto idx = embedded_index(pseudo, bold, false)) {
        result = FaceRef::document(*idx);
        step = ResolutionStep::generic;
        return finish();
      }
    }
  }
  // 3. Catalogue chain.
  std::string current(family);
  std::set<std::string> visited;
  std::optional<std::string> guess;
  bool followed = false;
  bool decided = false;
  std::string tok;
  // Each round tries the current name in the catalogue and then moves to its alternative name. If
  // A names B and B names A, the third round finds A in visited and settles on the unknown face.
  for (;;) {
    tok = std::string(family_token(current));
    if (!tok.empty() && tok.front() != '"' && tok.front() != '\'') {
      if (auto slot = mapped_face(catalogue_key(tok), bold, italic)) {
        result = FaceRef::slot(*slot);
        // Explicit is provisional here: the corrections below keep it only if the asked name fits
        // the slot's family.
        step = system_override(*slot) ? ResolutionStep::explicit_ : ResolutionStep::open_fallback;
        decided = true;
        break;
      }
    }
    if (!visited.insert(util::ascii::lower(tok)).second) {
      result = FaceRef::slot(face_from_physical(word_subst::unknown_physical(), bold, italic));
      step = ResolutionStep::unknown;
      decided = true;
      break;
    }
    const font_table::FontEntry* e = table.get(tok);
    // Set once, from the first table entry the chain meets, so the class of a later alternative
    // name does not change it.
    if (!guess && e) {
      const auto cs = e->charset ? util::ascii::lower(*e->charset) : std::string{};
      if (cs == "b1" || cs == "b2" || (e->signature[0] & (1u << 11)) != 0) guess = "Arial";
      else if (e->family == font_table::FamilyClass::roman) guess = "Cambria";
      // The fixed-width class keeps the text's columns.
      else if (e->family == font_table::FamilyClass::modern) guess = "Courier New";
      else guess = "Calibri";
    }
    if (e && e->alt_name && !e->alt_name->empty()) {
      current = *e->alt_name;
      followed = true;
      continue;
    }
    const std::string_view trimmed = trim_ws(current);
    // They differ when the name was a list or was quoted. The table may hold the full text as a
    // name, so "Foo, Bar" is looked up whole after "Foo" led nowhere.
    if (trimmed_differs(current, tok)) {
      const font_table::FontEntry* t = table.get(trimmed);
      if (t && t->alt_name && !t->alt_name->empty()) {
        current = *t->alt_name;
        followed = true;
        continue;
      }
    }
    break;
  }
  if (!decided) {
    // 4. Substitution rows.
    const std::string key = catalogue_key(tok);
    const word_subst::SubstRow* row = nullptr;
    for (const auto& r : word_subst::rows())
      if (r.key != "*" && r.key == key) {
        row = &r;
        break;
      }
    if (row) {
      result = FaceRef::slot(face_from_physical(row->physical, bold, italic));
      step = ResolutionStep::word_substitution;
    } else if (guess) {
      result = FaceRef::slot(face_from_physical(*guess, bold, italic));
      step = ResolutionStep::generic;
    } else {
      result = FaceRef::slot(face_from_physical(word_subst::unknown_physical(), bold, italic));
      step = ResolutionStep::unknown;
    }
  }
  // 7. Corrections.
  if (followed) {
    step = ResolutionStep::alt_name;
  } else if (step == ResolutionStep::explicit_) {
    static const std::map<std::string, std::vector<std::string>> ALIASES = {
        {"arial", {"liberationsans", "arimo"}},
        {"couriernew", {"liberationmono", "cousine"}},
        {"calibri", {"carlito"}},
        {"cambria", {"caladea"}},
        {"timesnewroman", {"liberationserif", "tinos"}},
    };
    // A slot can serve families other than its own, so explicit stays only if the asked name is
    // the slot's family or a listed alias. "Arimo" on a slot of family "Arial" stays explicit; an
    // unlisted name becomes generic.
    const std::string t = names_family(token);
    const std::string f = names_family(slot_family(result.slot_id()));
    bool same = t == f;
    if (!same)
      if (auto it = ALIASES.find(f); it != ALIASES.end())
        for (const auto& a : it->second) same = same || a == t;
    if (!same) step = ResolutionStep::generic;
  }
  synthetic = catalogue_synthetic(result.slot_id());
  return finish();
}

bool Fonts::family_is_east_asian(std::string_view family) const {
  if (in_ranges(family, {{0x2E80, 0x9FFF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x20000, 0x2FFFF}}))
    return true;
  if (cjk_family(family)) return true;
  if (embedded_index(family, false, false) || catalogue_paints_family(family))
    return get(resolve(family, false, false)).east_asian;
  return false;
}

}  // namespace convert::font
