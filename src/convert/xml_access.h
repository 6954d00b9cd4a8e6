// Reading WordprocessingML elements the way the renderer does: property
// lookups that skip tracked-change snapshots, attributes by local name, and
// on/off values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/ascii.h"
#include "xmllinq/dom.h"

namespace convert {

// The first element in document order below `element` named `local` in the
// WordprocessingML main namespace, not counting elements inside a
// pPrChange, rPrChange, tblPrChange, trPrChange, tcPrChange, sectPrChange or
// numPrChange (any namespace) below `element`. Iterative.
std::optional<xmllinq::NodeId> first_named(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local);

// The element's attribute with that local name, trying no namespace, then
// the main, 2010 WordprocessingML, wordprocessingDrawing, DrawingML main and
// relationships namespaces; the first present wins.
std::optional<std::string_view> attr_any(const xmllinq::Dom& dom,
                                         xmllinq::NodeId element,
                                         std::string_view local);

// The w:val attribute (main namespace) of an element.
std::optional<std::string_view> w_val(const xmllinq::Dom& dom,
                                      xmllinq::NodeId element);

// Whether the node is an element with exactly that local name (any
// namespace).
bool local_name_is(const xmllinq::Dom& dom, xmllinq::NodeId node,
                   std::string_view name);

// True when the element is given and its w:val is exactly "0", "off" or
// "false".
bool val_is_false(const xmllinq::Dom& dom,
                  std::optional<xmllinq::NodeId> element);

// The first element below `element` (document order, any depth) whose local
// name is `local` in any namespace; with `attr` given, only elements that
// have that attribute (as attr_any finds it) count.
std::optional<xmllinq::NodeId> first_local(
    const xmllinq::Dom& dom, xmllinq::NodeId element, std::string_view local,
    std::optional<std::string_view> attr = std::nullopt);

// The first child element of `element` with that local name, any namespace.
std::optional<xmllinq::NodeId> child_local(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local);

// The value of an attribute found by local name in any namespace (the first
// in stored order).
std::optional<std::string_view> attr_local(const xmllinq::Dom& dom,
                                           xmllinq::NodeId element,
                                           std::string_view local);

// The concatenated values of the element's direct text and comment children.
std::string local_text(const xmllinq::Dom& dom, xmllinq::NodeId element);

// A valid unsigned number: decimal digits with an optional leading "+",
// at most 4,294,967,295; nothing for anything else.
using util::ascii::parse_u32;

// A finite decimal number filling the whole text once surrounding Unicode
// white space is trimmed, an optional leading "+" allowed; nothing else.
std::optional<double> parse_finite(std::string_view text);

}  // namespace convert
