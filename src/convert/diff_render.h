// Two documents compared by their rendered pages: both rendered to PNG at
// one resolution, pages paired by position and compared pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_error.h"
#include "convert/raster.h"
#include "convert/render.h"
#include "convert/revisions.h"

namespace convert::diff_render {

// Options of one comparison.
struct Options {
  float dpi = 100;
  RevisionStyle revisions;
  bool overlay = true;
};

// The result for one page position.
struct PageDiff {
  std::uint64_t index = 0;
  float changed_ratio = 0;
  std::optional<std::array<std::uint32_t, 4>> bbox;  // x0, y0, x1, y1 in pixels
  std::optional<std::string> only_in;                // "a" or "b"
  bool operator==(const PageDiff&) const = default;
};

struct RenderDiff {
  std::vector<PageDiff> pages;
  std::vector<std::string> a_pngs;
  std::vector<std::string> b_pngs;
  std::vector<std::optional<std::string>> overlays;
  RenderReport a_report;
  RenderReport b_report;
};

// A page PNG as RGBA, under the rasterizer's pixel cap; "decoding page PNG:
// ..." as a PNG error otherwise.
std::expected<raster::Rgba, ConvertError> decode(std::string_view png);

// Compares the pages of two renders (both PNG lists at one resolution).
std::expected<std::vector<PageDiff>, ConvertError> compare_pages(const std::vector<std::string>& a,
                                                                 const std::vector<std::string>& b, bool overlay,
                                                                 std::vector<std::optional<std::string>>& overlays);

// Renders both documents and compares their pages.
std::expected<RenderDiff, ConvertError> diff_render(std::string_view a, std::string_view b, const Options& options);

// The page comparison JSON: one compact object per page ("index",
// "changed_ratio", "bbox", and "only_in" when one document has the page).
std::string pages_json(const std::vector<PageDiff>& pages);

// A ratio as its shortest 32-bit float text: plain with a fraction for 0 and
// values from 0.000001 on, else with an exponent; null when not finite.
std::string ratio_text(float v);

}  // namespace convert::diff_render
