// edit sections: the page values of a page_setup operation (scope, paper
// size, orientation, margins) and their readers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "json/value.h"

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

}  // namespace edit::sections
