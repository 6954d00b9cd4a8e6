// One parsed, shapeable font face: line measures, Unicode character maps,
// glyph advances and the two shaping caches; and the shaping operations that
// turn text into glyphs with advances.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "convert/font/sfnt.h"

struct hb_face_t;
struct hb_font_t;
struct hb_shape_plan_t;

namespace convert::font {

// One output glyph of the shaper: glyph id, advance in font units, and the
// UTF-8 byte offset of the first character of its cluster.
struct ShapedUnit {
  std::uint16_t glyph = 0;
  std::int32_t advance = 0;
  std::uint32_t cluster = 0;
  bool operator==(const ShapedUnit&) const = default;
};

// An immutable, shared run of shaped units.
using ShapedRun = std::shared_ptr<const std::vector<ShapedUnit>>;

// A glyph with its advance in points.
struct ScaledGlyph {
  std::uint16_t glyph = 0;
  float advance = 0;
  bool operator==(const ScaledGlyph&) const = default;
};

// The size correction added to every glyph advance at a size in points.
float size_correction(float size_pt);

// Whether a character gets a full em when the face has no glyph for it.
bool is_wide(char32_t c);

// The text shaper's view of the font bytes; owned by a Face.
struct Shaper {
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  ~Shaper();
};

class Face {
 public:
  std::optional<Shaper> shaper;
  std::string pdf_name;
  std::vector<std::uint16_t> advances;
  std::vector<sfnt::CmapSubtable> cmap;  // retained Unicode subtables, file order
  std::string_view data;                 // the whole font file, not owned
  std::array<std::int16_t, 4> bbox{};    // xMin, yMin, xMax, yMax
  float units_per_em = 1000;
  float typo_descender = 0;
  float line_height = 0;
  float descent = 0;
  float ascent = 0;
  float strike_pos = 0;
  float strike_size = 0;
  float avg_width_em = 0.5f;
  bool east_asian = false;
  bool serif = false;
  bool symbol = false;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  // Parses `data` (a single font or member 0 of a collection) into a face
  // named `pdf_name`; slot 46 marks the Symbol replacement. Nothing when the
  // parser rejects the data. The bytes must outlive the face.
  static std::unique_ptr<Face> from_bytes(std::uint32_t slot, std::string_view data, std::string pdf_name);

  // The first of the subtables that answers for the code point decides (even
  // with 0); 0 when none answers.
  static std::uint16_t cmap_glyph(const std::vector<sfnt::CmapSubtable>& subtables, std::uint32_t cp);
  std::uint16_t glyph_of(std::uint32_t cp) const { return cmap_glyph(cmap, cp); }

  // For a symbol-font private-use character (U+F020..U+F0FF) this face
  // cannot map: the ordinary character to look up instead.
  std::optional<char32_t> symbol_stand_in(char32_t ch) const;

  // The shaped run of a text (cached per text and kerning flag), its glyphs
  // in visual order: a text holding right-to-left characters is shaped one
  // level run at a time (base direction: its first strong letter), so that
  // Latin words and numbers inside it read left to right. Only for faces
  // with a shaper.
  ShapedRun shaped_units(std::string_view text, bool kern) const;

  // The run scaled to points with the size correction; one glyph per
  // character for a face without a shaper.
  std::vector<ScaledGlyph> shape_kern(std::string_view text, bool kern, float size_pt) const;

  // The advance in points of one character drawn alone.
  float advance_pt(char32_t ch, float size_pt) const;

  // Glyph ids of shape_kern without kerning at 11 pt.
  std::vector<std::uint16_t> glyphs(std::string_view text) const;

  // For each glyph of shape_kern (same text and flag), the text it stands for.
  std::vector<std::string> glyph_texts(std::string_view text, bool kern) const;

  // Number of shaped runs in the run cache.
  std::size_t run_cache_size() const;

 private:
  using RunKey = std::pair<std::string, bool>;
  struct RunKeyHash {
    std::size_t operator()(const RunKey& k) const noexcept;
  };
  using PlanKey = std::tuple<int, std::uint32_t, bool>;  // direction, script, kern
  struct PlanHolder;

  char32_t substitute(char32_t c) const;
  std::uint16_t char_glyph(char32_t c) const;
  void shape_into(std::vector<ShapedUnit>& units, std::string_view text, std::size_t begin, std::size_t end,
                  std::optional<bool> rtl, bool kern) const;

  mutable std::mutex plan_mutex_;
  mutable std::map<PlanKey, std::shared_ptr<PlanHolder>> plan_cache_;
  mutable std::mutex run_mutex_;
  mutable std::unordered_map<RunKey, ShapedRun, RunKeyHash> run_cache_;
};

// Most shaped runs a face keeps before its run cache is emptied.
inline constexpr std::size_t RUN_CACHE_LIMIT = 50000;

}  // namespace convert::font
