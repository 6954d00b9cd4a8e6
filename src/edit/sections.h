// edit sections: the page values of a page_setup operation (scope, paper
// size, orientation, margins) and their readers; the page geometry of a
// section, the schema order of w:sectPr children, and the recording of
// inner sections' page changes in a redline as tracked section changes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/error.h"

#include "json/value.h"
#include "xmllinq/dom.h"

namespace edit::sections {

enum class SectionScope : std::uint8_t { Last, All };
enum class Orientation : std::uint8_t { Portrait, Landscape };

inline constexpr std::array<std::string_view, 2> SECTION_SCOPE_NAMES = {"last", "all"};
inline constexpr std::array<std::string_view, 2> ORIENTATION_NAMES = {"portrait", "landscape"};
inline constexpr std::array<std::string_view, 2> PAPER_NAMES = {"letter", "a4"};

// A custom page in twentieths of a point.
struct CustomPage {
  std::uint32_t width_dxa = 0;
  std::uint32_t height_dxa = 0;
  friend bool operator==(const CustomPage&, const CustomPage&) = default;
};

// A named paper size or a custom page.
struct PageSize {
  enum class Form : std::uint8_t { Letter, A4, Custom };
  Form form = Form::Letter;
  CustomPage custom;  // Custom
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

// Page margins in twentieths of a point, each optional.
struct Margins {
  std::optional<std::int32_t> top;
  std::optional<std::uint32_t> right;
  std::optional<std::int32_t> bottom;
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> header;
  std::optional<std::uint32_t> footer;
  friend bool operator==(const Margins&, const Margins&) = default;
};

inline constexpr std::array<std::string_view, 6> MARGIN_KEYS = {"top", "right", "bottom", "left", "header", "footer"};

std::expected<SectionScope, json::Error> read_section_scope(const json::Document& doc, json::NodeId id);
std::expected<Orientation, json::Error> read_orientation(const json::Document& doc, json::NodeId id);
// "letter", "a4" (or their one-key object form), then an object of
// width_dxa and height_dxa or an array of the two; else "data did not match
// any variant of untagged enum PageSize".
std::expected<PageSize, json::Error> read_page_size(const json::Document& doc, json::NodeId id);
// An object of the six optional keys (others refused) or an array of up to six.
std::expected<Margins, json::Error> read_margins(const json::Document& doc, json::NodeId id);

// The page geometry of one section, in twips.
struct Geometry {
  std::int64_t top = 1440;
  std::int64_t right = 1440;
  std::int64_t bottom = 1440;
  std::int64_t left = 1440;
  std::int64_t header = 720;
  std::int64_t footer = 720;
  std::int64_t gutter = 0;
  std::uint32_t width = 12240;
  std::uint32_t height = 15840;
  bool landscape = false;
  bool size_unchanged = true;
  friend bool operator==(const Geometry&, const Geometry&) = default;

  // The geometry of a w:sectPr (its first w:pgSz and w:pgMar), every field
  // at its default for what is missing; all defaults without a w:sectPr.
  static Geometry of(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> sect_pr);
  // The w:{local} attribute of node, trimmed, as a signed 64-bit decimal
  // (optional sign, digits only), or nothing.
  static std::optional<std::int64_t> number(const xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view local);
};

// The mid-document w:sectPr elements under body in document order: every
// one but the body's own child and those kept inside a w:pPrChange or
// w:sectPrChange.
std::vector<xmllinq::NodeId> mid_sections(const xmllinq::Dom& dom, xmllinq::NodeId body);

// The schema order of w:sectPr children by local name, exactly; every name
// not listed ranks after them all.
inline constexpr std::array<std::string_view, 22> SECT_CHILD_ORDER = {
    "headerReference", "footerReference", "footnotePr", "endnotePr", "type",          "pgSz",
    "pgMar",           "paperSrc",        "pgBorders",  "lnNumType", "pgNumType",     "cols",
    "formProt",        "vAlign",          "noEndnote",  "titlePg",   "textDirection", "bidi",
    "rtlGutter",       "docGrid",         "printerSettings", "sectPrChange"};

// The rank of a w:sectPr child's local name (22 for an unlisted one).
std::size_t sect_rank(std::string_view local);

// The first w:{local} child of the w:sectPr, created empty and inserted
// after the last WordprocessingML child of equal or lower rank (first when
// there is none) when missing.
xmllinq::NodeId sect_child(xmllinq::Dom& dom, xmllinq::NodeId sect_pr, std::string_view local);

// Writes every field of the geometry into the w:sectPr's w:pgSz and w:pgMar
// (creating them in schema order): w:w, w:h, w:orient only when landscape,
// w:code dropped when the size changed; the seven margins.
void write_geometry(xmllinq::Dom& dom, xmllinq::NodeId sect_pr, const Geometry& geometry);

// The attributes of a w:sectPr's first w:pgSz and of its first w:pgMar, each
// as (name in {namespace}local form, value as stored) pairs sorted by name
// then value; an absent element gives no pairs.
using Attributes = std::vector<std::pair<std::string, std::string>>;
using Signature = std::array<std::pair<std::string_view, Attributes>, 2>;
Signature geometry_signature(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr);

// Records in the redline every inner section whose page size or margins
// differ from the base's section at the same position (both bodies must
// hold as many inner sections) as a w:sectPrChange by the author at the
// date, holding the base section without its header and footer references;
// sections that already carry a change are left alone. The redline comes
// back unchanged when nothing was recorded. COMPARE_FAILED when either
// document cannot be opened, PACKAGE_WRITE when the package cannot be saved.
std::expected<std::string, EditError> record_mid_changes(std::string_view redline, std::string_view base,
                                                        std::string_view author, std::string_view date);

}  // namespace edit::sections
