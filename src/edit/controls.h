// edit controls: the content control a fill_control operation fills, the
// dates it writes, and the writer of its new content.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "xmllinq/dom.h"

namespace edit::controls {

// A control id as bare text, or an object with exactly one of id, tag, alias.
struct ControlSelector {
  enum class Form : std::uint8_t { Bare, Id, Tag, Alias };
  Form form = Form::Bare;
  std::string text;
  friend bool operator==(const ControlSelector&, const ControlSelector&) = default;
};

// The first form that fits, else "data did not match any variant of
// untagged enum ControlSelector".
std::expected<ControlSelector, json::Error> read_control_selector(const json::Document& doc, json::NodeId id);

// A calendar date written YYYY-MM-DD: (year, month, day), or nothing.
struct Date {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
};
std::optional<Date> parse_date(std::string_view text);

// The date shown by a Word date picture (M, d and y runs, quoted literals,
// every other character as it stands).
std::string format_date(std::string_view picture, std::int32_t year, std::int32_t month, std::int32_t day);

// Replaces the control's content by one run (the run properties copied when
// given and not empty) of one w:t holding the text, in a paragraph with a
// copy of the old first paragraph's properties (no w:pPrChange or
// w:sectPr) for a block-level control; the bookmark, permission and comment
// ranges of the old content stay, their starts before the run and their ends
// after it.
void write_content(xmllinq::Dom& dom, xmllinq::NodeId content, bool block, std::optional<xmllinq::NodeId> rpr,
                   std::string_view text);

}  // namespace edit::controls
