// markdown::pages: page markers of the agent view placed from the page texts
// of a layout pass, by aligning the letters of the Markdown with the letters
// of the pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace markdown::pages {

// The Markdown with "<!-- page N of M -->" markers before the blocks that
// start a new page; unchanged without page texts.
std::string paginate(std::string_view markdown, const std::vector<std::string>& page_texts);

// The letters and digits of a text, lower-cased with the full mapping.
std::u32string letters(std::string_view text);

// A list item start: "-", "*", "+" or digits and "." or ")", then the end,
// a space or a tab.
bool list_item(std::string_view line);

// Whether the text between "<" and ">" is a URI or e-mail autolink.
bool autolink(std::string_view text);

}  // namespace markdown::pages
