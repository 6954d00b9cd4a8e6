// The numbering part (word/numbering.xml) as layout reads it: numbering
// definitions looked up by list id (the w:numId text) and level index, and
// the running list counters that the list-label code advances in document
// order. Reading never fails: what cannot be used is left out.
//
// Level indexes: Word uses levels 0 to 8. A w:lvl or w:lvlOverride whose
// index is above MAX_LEVEL is ignored, so every defined level, and every
// level a paragraph resolves to, lies in 0..8 and no loop over levels can
// run longer than that, whatever index a paragraph names.
//
// Nesting: a w:numPicBullet, w:abstractNum, w:lvl, w:num or w:lvlOverride
// that lies inside another element of the same name is not read on its own
// (it is part of the outer one), so reading stays linear in the part's size
// however deeply a broken part nests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/image.h"
#include "convert/number_format.h"
#include "convert/para_align.h"
#include "convert/tabs.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// The deepest list level a numbering definition can hold.
inline constexpr std::uint32_t MAX_LEVEL = 8;

// One numbering level.
struct NumLevel {
  std::string lvl_text = "%1.";  // label pattern; "%k" is level k's number
  NumFmt fmt = NumFmt::decimal;
  std::uint32_t start = 1;
  float indent_left = 0;  // points
  float hanging = 0;      // points
  std::vector<TabStop> tabs;
  std::optional<Align> para_jc;
  bool label_right = false;     // w:lvlJc right or end
  bool suffix_nothing = false;  // w:suff nothing
  std::string font;             // label font family; empty for none
  std::optional<float> size;    // label size, points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // The label's w:color: its value ("auto" or hex) and theme colour name.
  std::optional<std::string> color;
  std::optional<std::string> theme_color;
  bool operator==(const NumLevel&) const = default;
};

// A (definition or list id, level index) key.
using LevelKey = std::pair<std::string, std::uint32_t>;

// Numbering properties of a paragraph or style: list id as written, level.
struct NumPr {
  std::optional<std::string> num_id;
  std::uint32_t ilvl = 0;
  bool operator==(const NumPr&) const = default;
};

// The numbering definitions of one document with the running counters.
// Copying copies everything, counters and the shadow included.
struct Numbering {
  // list id -> definition id (abstract id, or "abs@list" for overrides)
  std::map<std::string, std::string> num_abstract;
  // definition id -> level index -> level
  std::map<std::string, std::map<std::uint32_t, NumLevel>> abstracts;
  // (abstract definition id, level) -> the number that level shows next:
  // lists of one definition count on together
  std::map<LevelKey, std::uint32_t> counters;
  // (list id, level) -> the w:startOverride of the list's w:lvlOverride, which
  // restarts the shared count where the list first uses the level
  std::map<LevelKey, std::uint32_t> start_overrides;
  // (list id, level) whose start override has restarted the count
  std::set<LevelKey> overrides_used;
  // (definition id, level) -> w:lvlRestart
  std::map<LevelKey, std::uint32_t> restarts;
  // (definition id, level) with w:isLgl on
  std::set<LevelKey> legal_levels;
  // (list id, level) -> w:isLgl of the list's overriding level
  std::map<LevelKey, bool> legal_overrides;
  // picture-bullet id -> image bytes
  std::map<std::uint32_t, std::vector<std::uint8_t>> pic_images;
  // picture-bullet id -> (width, height) in points
  std::map<std::uint32_t, std::pair<float, float>> pic_sizes;
  // (definition id, level) -> picture-bullet id
  std::map<LevelKey, std::uint32_t> pic_bullets;
  // (definition id, level) -> linked paragraph style id
  std::map<LevelKey, std::string> level_styles;
  // the label a paragraph showed before a tracked numbering change
  std::optional<std::string> prior_label;
  // the shadow numbering that counts as before tracked changes
  std::unique_ptr<Numbering> prior;

  Numbering() = default;
  Numbering(const Numbering& other);
  Numbering& operator=(const Numbering& other);
  Numbering(Numbering&&) noexcept = default;
  Numbering& operator=(Numbering&&) noexcept = default;

  // The nearest defined level of a definition: `level` when defined, else
  // the highest defined level below it, else `level` unchanged.
  std::uint32_t resolve_ilvl(std::string_view def_id, std::uint32_t level) const;

  // The level a paragraph of the list at that level uses, or nothing.
  const NumLevel* level(std::string_view num_id, std::uint32_t level) const;

  // The paragraph style id the level links to (w:pStyle), or nothing.
  const std::string* linked_style(std::string_view num_id,
                                  std::uint32_t level) const;

  // The image bytes of the level's picture bullet, or nothing.
  const std::vector<std::uint8_t>* pic_bytes(std::string_view num_id,
                                             std::uint32_t level) const;

  // The size in points of the level's picture bullet, or nothing.
  std::optional<std::pair<float, float>> pic_size(std::string_view num_id,
                                                  std::uint32_t level) const;

  // The level's picture bullet decoded, or nothing (also for bytes that are
  // no image). The record keeps its bytes.
  std::optional<ImageKind> pic_image(std::string_view num_id,
                                        std::uint32_t level) const;

  // The next label of the list at that level (empty for none), advancing
  // the list's counters (restarts, skipped levels, saturating at
  // 4,294,967,295).
  std::string next_marker(std::string_view num_id, std::uint32_t level);
  // The number the list's level shows next (0 when it has not counted).
  std::uint32_t next_number(std::string_view num_id, std::uint32_t level) const;
};

// Returns the bytes of the part a relationship id of the numbering part
// points to, or nothing.
using PictureReader =
    std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)>;

// Reads the document's numbering part (found through the main part's
// numbering relationship, else word/numbering.xml); the empty record when
// the package has none. Picture bullets resolve against the part's own
// relationships.
Numbering load_numbering(const opc::PartFs& fs);

// Reads a numbering part's text (already valid UTF-8) into a record.
Numbering parse_numbering_xml(std::string_view text,
                              const PictureReader& pictures);

// Reads one w:lvl element.
NumLevel parse_num_level(const xmllinq::Dom& dom, xmllinq::NodeId lvl);

// The numbering properties below an element (a w:pPr): the first w:numPr
// outside tracked-change snapshots, its w:ilvl (0 when missing or not a
// valid number) and its w:numId text.
NumPr num_pr(const xmllinq::Dom& dom, xmllinq::NodeId element);

// Whether a level pattern holds a placeholder ("%" and one digit d) for a
// level deeper than `level` (d > level + 1).
bool names_deeper_level(std::string_view text, std::uint32_t level);

}  // namespace convert
