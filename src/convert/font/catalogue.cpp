// The built-in catalogue: 47 slots over 13 families, their built-in data,
// the installed files that replace it, and the names faces carry.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "convert/font/fonts.h"
#include "convert/font/sfnt.h"
#include "util/ascii.h"
#include "util/stop.h"

extern "C" {
// Declares one embedded font as a C symbol pair. The array has no bound here, so its length must
// come from the matching size symbol.
#define QRV_FONT(sym) \
  extern const char qrv_font_##sym[]; \
  extern const unsigned long long qrv_font_##sym##_size;
QRV_FONT(carlito_r)
QRV_FONT(carlito_b)
QRV_FONT(carlito_i)
QRV_FONT(carlito_bi)
QRV_FONT(sans_r)
QRV_FONT(sans_b)
QRV_FONT(sans_i)
QRV_FONT(sans_bi)
QRV_FONT(serif_r)
QRV_FONT(serif_b)
QRV_FONT(serif_i)
QRV_FONT(serif_bi)
QRV_FONT(mono_r)
QRV_FONT(mono_b)
QRV_FONT(mono_i)
QRV_FONT(mono_bi)
#undef QRV_FONT
}

namespace convert::font {

namespace {

// The sixteen built-in files: Carlito, Liberation Sans, Serif, Mono; each
// regular, bold, italic, bold italic.
std::string_view builtin_file(int i) {
// Makes a view straight onto the embedded bytes, without a copy. The order of FILES has to follow
// the Data values, four styles to a family.
#define F(sym) std::string_view(qrv_font_##sym, static_cast<std::size_t>(qrv_font_##sym##_size))
  static const std::array<std::string_view, 16> FILES = {
      F(carlito_r), F(carlito_b), F(carlito_i), F(carlito_bi), F(sans_r),  F(sans_b),  F(sans_i),  F(sans_bi),
      F(serif_r),   F(serif_b),   F(serif_i),   F(serif_bi),   F(mono_r),  F(mono_b),  F(mono_i),  F(mono_bi)};
#undef F
  return FILES[static_cast<std::size_t>(i)];
}

// Each value is the index of a family's regular file in builtin_file; adding a style from 0 to 3
// picks the file, so SERIF + 2 is 10, the serif italic.
enum Data : int { CARLITO = 0, SANS = 4, SERIF = 8, MONO = 12 };
// Selects one of the search orders in folder_list.
enum Folders : std::uint8_t { A, B, C };

// One family and its run of consecutive slots, starting at first. The files array is indexed by
// style and not by position in the run, so a family of two leaves its bold entries empty. The data
// field names the embedded family used when no installed file serves.
struct Group {
  FaceId first;
  std::uint8_t count;  // 4, 2 (regular and italic) or 1
  std::string_view family;
  int data;
  std::string_view pdf_base;  // "Carlito" -> "Carlito-Bold" ...
  std::array<std::vector<std::string_view>, 4> files;  // R, B, I, BI
  Folders folders;
};

// The runs must follow each other without gaps or overlaps, since slot_info finds a slot by range.
// The first values are also written out as numbers in mapped_face, and 24 in slot_builtin_name, so
// renumbering a family means changing those too.
const std::vector<Group>& groups() {
  static const std::vector<Group> G = {
      {0, 4, "Calibri", CARLITO, "Carlito",
       {{{"Calibri.ttf", "calibri.ttf"},
         {"Calibrib.ttf", "Calibri Bold.ttf", "calibrib.ttf"},
         {"Calibrii.ttf", "Calibri Italic.ttf", "calibrii.ttf"},
         {"Calibriz.ttf", "Calibri Bold Italic.ttf", "calibriz.ttf"}}},
       A},
      {4, 4, "Arial", SANS, "LiberationSans",
       {{{"Arial.ttf", "arial.ttf"}, {"Arial Bold.ttf", "arialbd.ttf"}, {"Arial Italic.ttf", "ariali.ttf"},
         {"Arial Bold Italic.ttf", "arialbi.ttf"}}},
       A},
      {8, 4, "Times New Roman", SERIF, "LiberationSerif",
       {{{"Times New Roman.ttf", "times.ttf"}, {"Times New Roman Bold.ttf", "timesbd.ttf"},
         {"Times New Roman Italic.ttf", "timesi.ttf"}, {"Times New Roman Bold Italic.ttf", "timesbi.ttf"}}},
       B},
      {12, 4, "Courier New", MONO, "LiberationMono",
       {{{"Courier New.ttf", "cour.ttf"}, {"Courier New Bold.ttf", "courbd.ttf"}, {"Courier New Italic.ttf", "couri.ttf"},
         {"Courier New Bold Italic.ttf", "courbi.ttf"}}},
       A},
      {16, 4, "Aptos", CARLITO, "Aptos",
       {{{"Aptos.ttf"}, {"Aptos-Bold.ttf"}, {"Aptos-Italic.ttf"}, {"Aptos-Bold-Italic.ttf"}}},
       A},
      {20, 4, "Aptos Display", CARLITO, "AptosDisplay",
       {{{"AptosDisplay-Regular.ttf", "AptosDisplay.ttf"}, {"AptosDisplay-Bold.ttf"}, {"AptosDisplay-Italic.ttf"},
         {"AptosDisplay-BoldItalic.ttf"}}},
       A},
      {24, 2, "Calibri Light", CARLITO, "Calibri-Light",
       {{{"calibril.ttf", "Calibri Light.ttf", "CalibriL.ttf"}, {}, {"calibrili.ttf", "Calibri Light Italic.ttf"}, {}}},
       A},
      {26, 4, "Verdana", SANS, "Verdana",
       {{{"Verdana.ttf"}, {"Verdana Bold.ttf", "Verdanab.ttf"}, {"Verdana Italic.ttf", "Verdanai.ttf"},
         {"Verdana Bold Italic.ttf", "Verdanaz.ttf"}}},
       A},
      {30, 4, "Cambria", SERIF, "Cambria",
       {{{"Cambria.ttf", "Cambria.ttc"}, {"Cambriab.ttf", "Cambria Bold.ttf"}, {"Cambriai.ttf", "Cambria Italic.ttf"},
         {"Cambriaz.ttf", "Cambria Bold Italic.ttf"}}},
       A},
      {34, 4, "Consolas", MONO, "Consolas",
       {{{"Consola.ttf", "Consolas.ttf", "consola.ttf"}, {"Consolab.ttf", "Consolas Bold.ttf", "consolab.ttf"},
         {"Consolai.ttf", "Consolas Italic.ttf", "consolai.ttf"},
         {"Consolaz.ttf", "Consolas Bold Italic.ttf", "consolaz.ttf"}}},
       A},
      {38, 4, "Georgia", SERIF, "Georgia",
       {{{"Georgia.ttf", "georgia.ttf"}, {"Georgia Bold.ttf", "georgiab.ttf"}, {"Georgia Italic.ttf", "georgiai.ttf"},
         {"Georgia Bold Italic.ttf", "georgiaz.ttf"}}},
       A},
      {42, 4, "Book Antiqua", SERIF, "BookAntiqua",
       {{{"Book Antiqua.ttf", "pala.ttf"}, {"Book Antiqua Bold.ttf", "palab.ttf"}, {"Book Antiqua Italic.ttf", "palai.ttf"},
         {"Book Antiqua Bold Italic.ttf", "palabi.ttf"}}},
       A},
      {46, 1, "Symbol", SANS, "Symbol", {{{"Symbol.ttf", "symbol.ttf"}, {}, {}, {}}}, C},
  };
  return G;
}

// The style number doubles as two flags, bit 0 for bold and bit 1 for italic, which slot_is_bold
// and slot_is_italic rely on. The group pointer leads into the static table and stays valid.
struct SlotInfo {
  const Group* group;
  int style;  // 0 R, 1 B, 2 I, 3 BI
};

SlotInfo slot_info(FaceId slot) {
  // Slots out of range are treated as slot 0, the first family's regular face.
  if (slot >= SLOT_COUNT) slot = 0;
  for (const auto& g : groups()) {
    if (slot < g.first || slot >= g.first + g.count) continue;
    const int k = slot - g.first;
    // In a family of two the second face is italic, not bold: slot 25 has k 1 and gets style 2.
    // Elsewhere the offset is the style itself, so slot 31 is style 1, bold.
    const int style = g.count == 2 ? (k == 1 ? 2 : 0) : k;
    return {&g, style};
  }
  return {&groups().front(), 0};
}

// The order is the priority, as system_override stops at the first folder with a match. The lists
// for A and B hold the same folders in different orders; the one for C leaves out the general
// system folders.
const std::vector<std::string_view>& folder_list(Folders f) {
  static const std::vector<std::string_view> LA = {"/Applications/Microsoft Word.app/Contents/Resources/DFonts",
                                                   "/Library/Fonts/Microsoft", "/System/Library/Fonts/Supplemental",
                                                   "/Library/Fonts"};
  static const std::vector<std::string_view> LB = {"/System/Library/Fonts/Supplemental", "/Library/Fonts",
                                                   "/Applications/Microsoft Word.app/Contents/Resources/DFonts",
                                                   "/Library/Fonts/Microsoft"};
  static const std::vector<std::string_view> LC = {"/Applications/Microsoft Word.app/Contents/Resources/DFonts",
                                                   "/Library/Fonts/Microsoft"};
  return f == A ? LA : f == B ? LB : LC;
}

// Guards root_storage. Both are function-local statics, so they are built on first use whatever
// the order of start-up.
std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}
std::string& root_storage() {
  static std::string r;
  return r;
}

// Remembers the outcome of system_override for each slot. A missing key means not searched yet,
// while a key holding nullopt means searched without a find, so failures are not repeated on disk
// either.
struct OverrideCache {
  std::mutex mutex;
  std::map<FaceId, std::optional<std::string>> map;
};
OverrideCache& override_cache() {
  static OverrideCache c;
  return c;
}

// stat follows symbolic links, so a link to a font file counts, while a directory of the same name
// does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file gives an empty string, not nullopt.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// (PostScript name, path) of the Office cloud fonts of the user.
const std::vector<std::pair<std::string, std::string>>& cloud_fonts() {
  // The folder is scanned once per process and the list kept, even when it is empty because HOME
  // is unset or the folder cannot be opened. Fonts added later are not noticed, and the font root
  // plays no part in this path.
  static const std::vector<std::pair<std::string, std::string>> LIST = [] {
    std::vector<std::pair<std::string, std::string>> out;
    const char* home = std::getenv("HOME");
    if (!home) return out;
    const std::filesystem::path dir =
        std::filesystem::path(home) / "Library/Group Containers/UBF8T346G9.Office/FontCache/4/CloudFonts/Aptos Display";
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto name = it->path().filename().string();
      const auto dot = name.rfind('.');
      // Only names with something before a lower-case "ttf" extension pass; a file called just
      // ".ttf" is skipped.
      if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "ttf") continue;
      const auto bytes = read_file(it->path().string());
      if (!bytes) continue;
      auto ps = ttf_postscript_name(*bytes);
      if (!ps) continue;
      out.emplace_back(std::move(*ps), it->path().string());
    }
    return out;
  }();
  return LIST;
}

// Holds the loaded faces, each slot with its own once_flag so that loading one does not wait for
// another. override_bytes owns the contents of an installed file, of which the face was given a
// view, and must stay unchanged while that face is in use.
struct Catalogue {
  std::array<std::once_flag, SLOT_COUNT> once;
  std::array<std::unique_ptr<Face>, SLOT_COUNT> faces;
  std::array<std::string, SLOT_COUNT> override_bytes;
};
Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

bool contains(std::string_view s, std::string_view t) { return s.find(t) != std::string_view::npos; }

}  // namespace

std::string_view slot_family(FaceId slot) { return slot_info(slot).group->family; }

std::string_view slot_builtin_name(FaceId slot) {
  // All names are built on the first call, so the returned views stay valid. Slot 7, for example,
  // is "LiberationSans" plus "-BoldItalic".
  static const std::array<std::string, SLOT_COUNT> NAMES = [] {
    std::array<std::string, SLOT_COUNT> n;
    static constexpr std::string_view SUFFIX[4] = {"", "-Bold", "-Italic", "-BoldItalic"};
    for (FaceId s = 0; s < SLOT_COUNT; ++s) {
      const auto info = slot_info(s);
      // The usual rule would give "Calibri-Light-Italic" for the second face, so both names of
      // this family are written out.
      if (info.group->first == 24) n[s] = s == 24 ? "Calibri-Light" : "Calibri-LightItalic";
      else n[s] = std::string(info.group->pdf_base) + std::string(SUFFIX[info.style]);
    }
    return n;
  }();
  return NAMES[slot < SLOT_COUNT ? slot : 0];
}

bool slot_is_bold(FaceId slot) { return (slot_info(slot).style & 1) != 0 && slot < SLOT_COUNT; }
bool slot_is_italic(FaceId slot) { return (slot_info(slot).style & 2) != 0 && slot < SLOT_COUNT; }

// Adds the style to the family's starting index: slot 45 is SERIF plus 3, file 11, the serif bold
// italic. Slot 25 is CARLITO plus 2, the Carlito italic.
std::string_view slot_builtin_data(FaceId slot) {
  const auto info = slot_info(slot);
  return builtin_file(info.group->data + info.style);
}

// Paths found under the old root are forgotten, so the next system_override searches again. Faces
// that catalogue_get has already built are kept, so set the root before the first face is asked
// for. The two locks are taken one after the other and not held together.
void set_font_root(std::string root) {
  {
    std::lock_guard lock(root_mutex());
    root_storage() = std::move(root);
  }
  std::lock_guard lock(override_cache().mutex);
  override_cache().map.clear();
}

const std::string& font_root() {
  std::lock_guard lock(root_mutex());
  return root_storage();
}

// Expects a key like those catalogue_key makes, in lower case and without spaces, as the patterns
// show. The order of the tests matters because one name can fit several: "robotomono" contains
// "roboto", but the mono test comes first and sends it to slot 12.
std::optional<FaceId> mapped_face(std::string_view key, bool bold, bool italic) {
  const int b = bold ? 1 : 0, i = italic ? 1 : 0;
  // Follows the style numbering of four-face families: bold italic from 30 gives 30 + 2 + 1 = 33.
  auto group = [&](int g) { return static_cast<FaceId>(g + 2 * i + b); };
  const bool mono = contains(key, "courier") || contains(key, "monaco") || contains(key, "menlo") ||
                    contains(key, "cousine") || contains(key, "nimbusmono") ||
                    (key.ends_with("mono") && !contains(key, "dejavu"));
  const bool aptos_display = key.starts_with("aptos") && contains(key, "display");
  const bool aptos = key.starts_with("aptos") && !aptos_display;
  const bool verdana = key.starts_with("verdana");
  const bool sans_like = contains(key, "arial") || contains(key, "helvetica") || contains(key, "liberationsans") ||
                         contains(key, "opensans") || contains(key, "roboto") || contains(key, "tahoma") ||
                         contains(key, "trebuchet") || contains(key, "geneva") || key == "sansserif";
  if (contains(key, "symbol")) return FaceId{46};
  // Must come before the plain "calibri" test, which would take these names too. This family has
  // no bold faces, so bold is dropped and only italic moves the slot.
  if (contains(key, "calibrilight") || (contains(key, "calibri") && contains(key, "light")))
    return static_cast<FaceId>(24 + i);
  if (contains(key, "calibri") || contains(key, "carlito")) return group(0);
  if (contains(key, "cambria")) return group(30);
  if (contains(key, "consolas")) return group(34);
  if (contains(key, "georgia")) return group(38);
  // Compared as a whole, since these letters also occur inside longer, unrelated names.
  if (key == "inter") return group(30);
  if (contains(key, "bookantiqua") || contains(key, "palatino")) return group(42);
  if (mono) return group(12);
  if (aptos_display) return group(20);
  if (aptos) return group(16);
  if (verdana) return group(26);
  if (sans_like) return group(4);
  if (contains(key, "times") || contains(key, "caladea") || contains(key, "liberationserif")) return group(8);
  // Takes names such as "notoserif" and leaves out those that contain "sans" as well.
  if (contains(key, "serif") && !contains(key, "sans")) return group(8);
  return std::nullopt;
}

// Gives a slot for any name: a family that mapped_face does not know falls to the Cambria slots,
// 30 to 33 by style.
FaceId face_from_physical(std::string_view family, bool bold, bool italic) {
  if (auto s = mapped_face(catalogue_key(family), bold, italic)) return *s;
  return static_cast<FaceId>(30 + 2 * (italic ? 1 : 0) + (bold ? 1 : 0));
}

std::optional<std::string> system_override(FaceId slot) {
  if (slot >= SLOT_COUNT) return std::nullopt;
  auto& cache = override_cache();
  {
    // The lock covers only the lookup, not the disk search below. Two threads may therefore search
    // for the same slot at once, and each stores its own result.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.map.find(slot); it != cache.map.end()) return it->second;
  }
  const auto info = slot_info(slot);
  const std::string root = font_root();
  std::optional<std::string> found;
  // Folders are the outer loop, so an earlier folder wins even if it holds only a later spelling
  // of the file name.
  for (std::string_view folder : folder_list(info.group->folders)) {
    for (std::string_view file : info.group->files[static_cast<std::size_t>(info.style)]) {
      std::string path = root + std::string(folder) + "/" + std::string(file);
      if (regular_file(path)) {
        found = std::move(path);
        break;
      }
    }
    if (found) break;
  }
  // The user's cloud fonts are the last resort. They are matched by the PostScript name inside the
  // file, which must equal the slot's built-in name exactly: "AptosDisplay-Bold" serves slot 21.
  if (!found) {
    const auto name = slot_builtin_name(slot);
    for (const auto& [ps, path] : cloud_fonts())
      if (ps == name) {
        found = path;
        break;
      }
  }
  std::lock_guard lock(cache.mutex);
  cache.map[slot] = found;
  return found;
}

// Loads a slot on first use, trying the installed file first and the embedded data after it. The
// reference stays valid because the catalogue is static and a loaded face is not replaced.
const Face& catalogue_get(FaceId slot) {
  if (slot >= SLOT_COUNT) slot = 0;
  auto& cat = catalogue();
  std::call_once(cat.once[slot], [&] {
    if (auto path = system_override(slot)) {
      if (auto bytes = read_file(*path)) {
        // The bytes move into the catalogue before the view is taken; a view of the local string
        // would dangle once this block ends.
        cat.override_bytes[slot] = std::move(*bytes);
        const std::string_view data = cat.override_bytes[slot];
        std::string name = ttf_postscript_name(data).value_or(std::string(slot_builtin_name(slot)));
        cat.faces[slot] = Face::from_bytes(slot, data, sanitize_pdf_name(name));
        // A file that does not parse as a face is dropped, and the embedded data below takes its
        // place.
        if (!cat.faces[slot]) cat.override_bytes[slot].clear();
      }
    }
    if (!cat.faces[slot])
      cat.faces[slot] = Face::from_bytes(slot, slot_builtin_data(slot), std::string(slot_builtin_name(slot)));
    if (!cat.faces[slot]) util::stop::fail("built-in font data does not parse");
  });
  return *cat.faces[slot];
}

// Tells whether the face chosen for a family really bears its name or is a substitute. Names are
// reduced to lower-case letters and digits and compared by prefix: "Times New Roman" fits a face
// named "TimesNewRomanPSMT" but not "LiberationSerif". Asking may load the face.
bool catalogue_paints_family(std::string_view family) {
  const FaceId slot = face_from_physical(util::ascii::lower(family), false, false);
  const Face& face = catalogue_get(slot);
  auto reduce = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
  };
  const std::string f = reduce(family);
  // A name without ASCII letters or digits reduces to nothing, which would be a prefix of every
  // name, so it is refused first.
  return !f.empty() && reduce(face.pdf_name).starts_with(f);
}

// Looks for name record 6, the PostScript name, in two passes. Unicode records, of platform 0 or
// of platform 3 with encoding 0 or 1, are decoded first; failing those, a record of any platform
// is taken as raw bytes.
std::optional<std::string> ttf_postscript_name(std::string_view bytes) {
  const auto font = sfnt::open(bytes, 0);
  if (!font || !font->table(sfnt::tag("name"))) return std::nullopt;
  const auto records = sfnt::name_records(*font);
  for (const auto& r : records) {
    if (r.name_id != 6) continue;
    if (r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))
      if (auto t = sfnt::name_text(r)) return t;
  }
  for (const auto& r : records) {
    // Empty records must be skipped here, as all_of is true for an empty range.
    if (r.name_id != 6 || r.bytes.empty()) continue;
    // Printable ASCII without the space. UTF-16 text of ASCII letters fails this because of its
    // zero bytes.
    if (std::all_of(r.bytes.begin(), r.bytes.end(), [](char c) { return c >= 0x21 && c <= 0x7E; }))
      return std::string(r.bytes);
  }
  return std::nullopt;
}

// Keeps ASCII letters, digits, plus and hyphen and turns every other character into a hyphen, so
// "Aptos Display" becomes "Aptos-Display".
std::string sanitize_pdf_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char c = name[pos];
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
    if (keep) {
      out += c;
      ++pos;
      continue;
    }
    // One "-" per character, however many bytes it has.
    const auto b = static_cast<unsigned char>(c);
    // Reads the UTF-8 length from the lead byte: C3 A9 is one character of two bytes and gives one
    // hyphen. A stray continuation byte counts as 1, so the loop always advances.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off at the end of the name claims more bytes than remain; the minimum keeps
    // pos from passing the end.
    pos += std::min(len, name.size() - pos);
    out += '-';
  }
  return out;
}

}  // namespace convert::font
