// The per-render font set and its face handles, the built-in catalogue of
// 47 slots, family resolution and the font report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/font/face.h"
#include "convert/font_table.h"

namespace convert::font {

// A catalogue slot, 0..46.
using FaceId = std::uint8_t;
inline constexpr FaceId SLOT_COUNT = 47;

// A face of one render: a catalogue slot or a document face (by index).
// The value 0 is catalogue slot 0.
struct FaceRef {
  std::uint32_t value = 0;
  static constexpr FaceRef slot(FaceId s) { return FaceRef{std::uint32_t(s) << 8}; }
  static constexpr FaceRef document(std::uint16_t i) { return FaceRef{1u | (std::uint32_t(i) << 8)}; }
  constexpr bool is_document() const { return (value & 1u) != 0; }
  constexpr FaceId slot_id() const { return static_cast<FaceId>(value >> 8); }
  constexpr std::uint16_t index() const { return static_cast<std::uint16_t>(value >> 8); }
  constexpr auto operator<=>(const FaceRef&) const = default;
};

// --- Name forms -----------------------------------------------------------

// The first family of a family list (see the font set rules); a view into s.
std::string_view family_token(std::string_view s);
// Full-width ASCII made ASCII, white space, "-" and "_" dropped, ASCII lowered.
std::string fold_family(std::string_view s);
// ASCII lowered, blanks and "-" removed, then a trailing "psmt" or else "mt".
std::string names_family(std::string_view s);
// ASCII lowered, blanks and "-" removed, every "mt" removed.
std::string catalogue_key(std::string_view s);
// ASCII letters and digits, lowered.
std::string compact_key(std::string_view s);

// One row of the East Asian family table: folded aliases and file stems.
struct CjkFamily {
  std::vector<std::string_view> aliases;
  std::vector<std::string_view> stems;
};
const std::vector<CjkFamily>& cjk_family_table();
// The row whose aliases hold the folded family, or nullptr.
const CjkFamily* cjk_family(std::string_view family);

// --- Catalogue ------------------------------------------------------------

// The catalogue family of a slot ("Calibri" for 0..3 ...) and its built-in
// PDF name.
std::string_view slot_family(FaceId slot);
std::string_view slot_builtin_name(FaceId slot);
bool slot_is_bold(FaceId slot);
bool slot_is_italic(FaceId slot);
// The built-in font file bytes of a slot.
std::string_view slot_builtin_data(FaceId slot);

// The slot a catalogue key maps to, or nothing.
std::optional<FaceId> mapped_face(std::string_view key, bool bold, bool italic);
// The slot of a physical family name (the Cambria group when none maps).
FaceId face_from_physical(std::string_view family, bool bold, bool italic);
// The installed file that replaces a slot's built-in data, or nothing.
std::optional<std::string> system_override(FaceId slot);
// The face of a slot, loaded once per process.
const Face& catalogue_get(FaceId slot);
// Whether the catalogue's face for a family carries that family's name.
bool catalogue_paints_family(std::string_view family);
// The PostScript name of a font file, or nothing.
std::optional<std::string> ttf_postscript_name(std::string_view bytes);
// Every character but ASCII letters, digits, "+" and "-" made "-".
std::string sanitize_pdf_name(std::string_view name);

// The folder under which every absolute font folder is read (empty: the
// file system root). For sandboxes and tests; clears the override cache.
void set_font_root(std::string root);
const std::string& font_root();

// --- Font report ----------------------------------------------------------

enum class ResolutionStep : std::uint8_t {
  embedded,
  explicit_,
  alt_name,
  theme,
  word_substitution,
  open_fallback,
  generic,
  unknown,
};
std::string_view step_name(ResolutionStep step);

struct FontReportEntry {
  std::string requested;
  std::string physical;
  bool bold = false;
  bool italic = false;
  bool synthetic = false;
  ResolutionStep step = ResolutionStep::unknown;
  // Whether the entry counts as a font substitution.
  bool substituted() const;
  // Whether the physical face's family (up to its first "-") is the
  // requested family's first name, blanks and hyphens removed, lowered.
  bool physical_is_requested_family() const;
  // The entry as one JSON object.
  std::string to_json() const;
  bool operator==(const FontReportEntry&) const = default;
};

// A text as a JSON string literal.
std::string json_string(std::string_view text);

// The thread's font report: a list while a render collects one.
std::optional<std::vector<FontReportEntry>>& font_report();

// Installs an empty report for the guard's life and hands it out.
class ReportScope {
 public:
  ReportScope();
  ~ReportScope();
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;
  // The entries collected so far.
  std::vector<FontReportEntry> take();

 private:
  std::optional<std::vector<FontReportEntry>> previous_;
};

// The thread's active font table (empty outside a render).
const font_table::FontTable& active_font_table();
// Runs `work` with `table` as the thread's active font table, restoring the
// previous table afterwards (also when work throws).
void with_font_table(font_table::FontTable table, const std::function<void()>& work);

// --- Font set -------------------------------------------------------------

class Fonts {
 public:
  Fonts() = default;
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  Fonts(Fonts&&) = delete;

  // Builds the set from the document face map (map order); faces that do
  // not parse are skipped; at most 65,536 faces.
  static std::unique_ptr<Fonts> for_document(const DocFaceMap& map);

  // Resolves a family and style to a face; records one report entry.
  FaceRef resolve(std::string_view family, bool bold, bool italic) const;
  // The face of a handle (catalogue faces load on first use).
  const Face& get(FaceRef ref) const;
  const Face& get_slot(FaceId slot) const;
  // A document face for a family (ASCII lowered) with style fallbacks.
  std::optional<std::uint16_t> embedded_index(std::string_view family, bool bold, bool italic) const;
  // The handle standing for a catalogue slot in this render.
  FaceRef catalogue_slot(FaceId slot) const;
  // Whether a family is East Asian.
  bool family_is_east_asian(std::string_view family) const;
  std::size_t face_count() const { return faces_.size(); }

 private:
  std::vector<FontBytes> bytes_;
  std::vector<std::unique_ptr<Face>> faces_;
  std::map<FaceKey, std::uint16_t> keys_;
  mutable std::mutex slot_mutex_;
  mutable std::map<FaceId, FaceRef> slot_map_;
};

// Appends an entry to the thread's report unless one with the same
// requested text and style is there.
void record_font_resolution(FontReportEntry entry);

}  // namespace convert::font
