// Test support for the style passes: a styles part parsed from its inner XML,
// and the markup of an element with namespace declarations left out.
#pragma once

#include <regex>
#include <string>

#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace styles_support {

// The w:styles root of a part holding inner.
inline xmllinq::NodeId parse_styles(xmllinq::Dom& dom, const std::string& inner) {
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">" + inner + "</w:styles>");
  return *dom.root(doc);
}

// The element parsed alone (w and w14 declared), in its own document.
inline xmllinq::NodeId parse_element(xmllinq::Dom& dom, const std::string& xml) {
  return dom.elements(parse_styles(dom, xml)).front();
}

// Serialised markup without namespace declarations and the blank before "/>".
inline std::string markup(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  static const std::regex DECL(R"( xmlns:[A-Za-z0-9]+="[^"]*")");
  std::string text = std::regex_replace(xmllinq::serialize::serialize_element(dom, node), DECL, "");
  for (std::size_t at; (at = text.find(" />")) != std::string::npos;) text.replace(at, 3, "/>");
  return text;
}

// The markup of the children of node, joined.
inline std::string inner_markup(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::string out;
  for (const auto c : dom.elements(node)) out += markup(dom, c);
  return out;
}

// The w:style whose w:styleId is id.
inline xmllinq::NodeId style_by_id(const xmllinq::Dom& dom, xmllinq::NodeId root, const std::string& id) {
  for (const auto s : dom.elements(root, namespaces::W::name("style"))) {
    if (dom.attribute(s, namespaces::W::name("styleId")) == std::optional<std::string_view>(id)) return s;
  }
  return root;
}

}  // namespace styles_support
