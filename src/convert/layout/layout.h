// The page layout engine's entry as the render pipeline calls it. Layout is
// not in this build: the entry lays out no pages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"
#include "convert/section.h"

namespace convert {

// What field update needs of a layout: the page count and the page number
// text of every bookmark.
struct LayoutFacts {
  std::uint64_t page_count = 0;
  std::map<std::string, std::string> bookmark_pages;
  bool operator==(const LayoutFacts&) const = default;
};

// Pages and facts of one layout.
struct LaidOut {
  std::vector<pdf::Page> pages;
  LayoutFacts facts;
};

// Lays the body of a document out into pages under its first section's
// geometry and compatibility mode.
LaidOut layout_with_facts(const font::Fonts& fonts, const SectionGeom& section, std::uint32_t compat_mode);

}  // namespace convert
