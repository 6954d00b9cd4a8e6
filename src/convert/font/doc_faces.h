// Gathering a render's fonts into the document face map: the family names
// its parts ask for, the installed faces of those families and of its font
// table, and the script fallback faces under "@" pseudo families.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/font/installed.h"
#include "convert/font_table.h"

namespace convert {

// The values after w:ascii=", w:hAnsi=", w:eastAsia=", w:cs=" and
// typeface=" in raw XML text, each once, search string by search string.
std::vector<std::string> rfont_names(std::string_view xml);
// The same scan with the caller's search strings (each ending in a quote).
std::vector<std::string> font_attr_names(std::string_view xml, const std::vector<std::string_view>& patterns);

// Characters that take the CJK fallback, and the Thaana, Thai and
// Devanagari blocks.
bool takes_cjk_fallback(char32_t c);
bool is_thaana(char32_t c);
bool is_thai(char32_t c);
bool is_devanagari(char32_t c);
// Characters of other scripts and of symbol blocks that the symbol faces
// serve when a run's face lacks them.
bool takes_symbol_faces(char32_t c);

// Which fallback scripts an XML text holds, numeric character references
// counting as the characters they stand for.
struct ScriptNeeds {
  bool cjk = false;
  bool thaana = false;
  bool thai = false;
  bool devanagari = false;
  bool arabic = false;
  bool hebrew = false;
  // Letters of other scripts and symbols (Armenian, Georgian, Ethiopic,
  // dingbats, box drawing ...) that the catalogue's faces lack.
  bool symbols = false;
  void merge(const ScriptNeeds& o);
};
ScriptNeeds scripts_in(std::string_view xml);

}  // namespace convert

namespace convert::font {

// Shared face list of a lookup name.
struct SharedFace {
  bool bold = false;
  bool italic = false;
  FontBytes bytes;
};
using SharedFaces = std::vector<SharedFace>;

// The cached lookup: `miss` runs only when the name was never looked up in
// this process; empty answers are cached too.
SharedFaces cached_faces(const std::string& name, const std::function<InstalledFaces()>& miss);

// Adds installed faces of the requested families and of the font table.
void add_installed_faces(DocFaceMap& map, const font_table::FontTable& table, const std::vector<std::string>& requested,
                         const std::vector<std::string>& explicit_families, bool cjk_needed);

// Registers the six CJK pseudo families, "@thaana", and a script pseudo
// family from the first candidate family that is installed.
void add_cjk_fallbacks(DocFaceMap& map);
void add_thaana_fallback(DocFaceMap& map);
void add_script_fallback(DocFaceMap& map, const std::string& pseudo, const std::vector<std::string>& candidates);
// Registers "@symbols" from the first installed family that draws the
// characters of the symbol fonts.
void add_symbol_faces(DocFaceMap& map);

}  // namespace convert::font
