// fields results: number formats of the \* switch, the text of a field's
// current result, and the writer that replaces a result by one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fields/scan.h"
#include "xmllinq/dom.h"

namespace fields {

// The text a number takes when its format cannot show it.
inline constexpr std::string_view NUMBER_ERROR = "Error! Number cannot be represented in specified format.";

// How a field writes numbers.
struct NumberFormat {
  enum class Form : std::uint8_t { Arabic, Roman, Alphabetic };
  Form form = Form::Arabic;
  bool upper = false;
  bool operator==(const NumberFormat&) const = default;
  // The number in this format: decimal digits; roman numerals up to 32,767
  // and letters up to 780 (zero a single space); NUMBER_ERROR beyond.
  std::string write(std::uint32_t n) const;
};

// The format the \* switches ask for (the last deciding one wins; Arabic
// without any), or nothing when one is malformed or unsupported.
std::optional<NumberFormat> number_format(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& switches);

// The text of a field's current result: paragraphs joined by "\n", tabs as
// tab characters, deleted and fallback content left out.
std::string result_text(const xmllinq::Dom& dom, xmllinq::NodeId root, const Field& field);

// A new detached w:r holding a copy of rpr (when given) and a w:t with
// xml:space="preserve" holding text.
xmllinq::NodeId result_run(xmllinq::Dom& dom, std::optional<xmllinq::NodeId> rpr, std::string_view text);

// Replaces the field's result by one run of text formatted like the old
// result; false (tree unchanged) when the result does not lie in one
// container between the separate and the end.
bool write_result(xmllinq::Dom& dom, const Field& field, std::string_view text);

}  // namespace fields
