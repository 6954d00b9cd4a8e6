// edit watermark: the text watermark of a plan as Word writes one into a
// header (a content control holding a VML text-path shape), and the readers
// and formatters that size it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xmllinq/dom.h"

namespace edit::watermark {

// The plan's one watermark request, as resolution checked it.
struct Spec {
  std::string text;
  std::string color = "C0C0C0";  // six upper-case hex digits
  std::string font = "Calibri";
  bool diagonal = true;
  friend bool operator==(const Spec&, const Spec&) = default;
};

// The text with &, <, > and " replaced by their entity references, in that
// order (the apostrophe stays).
std::string escape(std::string_view text);

// The number with two decimals (the exact value rounded, ties to even),
// trailing zeros and a trailing point removed: 527.85, 131.96, 36, 527.5.
std::string points(double value);

// The element's w:{local} attribute as a finite decimal number; nothing
// without an element, without the attribute, or for text that is no number.
std::optional<double> twips(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> element, std::string_view local);

// The watermark's XML text: one w:sdt of the "Watermarks" gallery holding a
// Header paragraph with a text-path shape numbered by shape (w:id and spid
// shape + 2048), width by height points, turned by 315 degrees when
// diagonal. The w, v, o and w10 prefixes are used undeclared.
std::string markup(const Spec& spec, std::uint32_t shape, double width, double height);

// The shape's size in points for a section's w:pgSz and w:pgMar: 527.85 by
// 131.95 on US Letter portrait or an unknown width, else 90% of the text
// width (at least 36, two decimals, halves away from zero) by a quarter of it.
std::pair<double, double> shape_size(const xmllinq::Dom& dom, std::optional<xmllinq::NodeId> page_size,
                                     std::optional<xmllinq::NodeId> page_margins);

}  // namespace edit::watermark
