// Test support of the markup passes: elements written back as text for
// exact comparison, without namespace declarations and with empty elements
// closed as "/>".
#pragma once

#include <regex>
#include <string>

#include "xmllinq/dom.h"
#include "xmllinq/serialize.h"

namespace markup_test {

// The element as text: namespace declarations dropped, " />" written "/>",
// and the prefixes the serializer makes up ("ns0:", "ns1:" …) read as the
// annotation prefix "pt:".
inline std::string xml(const xmllinq::Dom& dom, xmllinq::NodeId e) {
  static const std::regex decl(R"( xmlns(:\w+)?="[^"]*")");
  static const std::regex empty(R"( />)");
  static const std::regex pt(R"(\bns\d+:)");
  return std::regex_replace(
      std::regex_replace(std::regex_replace(xmllinq::serialize::serialize_element(dom, e), decl, ""), pt, "pt:"),
      empty, "/>");
}

// As xml, but every prefix stays as the serializer writes it.
inline std::string xml_keeping_prefixes(const xmllinq::Dom& dom, xmllinq::NodeId e) {
  static const std::regex decl(R"( xmlns(:\w+)?="[^"]*")");
  static const std::regex empty(R"( />)");
  return std::regex_replace(std::regex_replace(xmllinq::serialize::serialize_element(dom, e), decl, ""), empty, "/>");
}

}  // namespace markup_test
