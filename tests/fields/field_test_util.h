// Test helpers for field update: bodies parsed from XML and trees written
// back without the namespace declarations.
#pragma once

#include <string>
#include <string_view>

#include "inspect/test_docx.h"
#include "xmllinq/serialize.h"

namespace testfields {

// The element written out with its namespace declarations left out.
inline std::string xml_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::string s = xmllinq::serialize::serialize_element(dom, node);
  for (;;) {
    const std::size_t at = s.find(" xmlns:");
    if (at == std::string::npos) break;
    const std::size_t q1 = s.find('"', at);
    const std::size_t q2 = s.find('"', q1 + 1);
    s.erase(at, q2 + 1 - at);
  }
  return s;
}

// The inner XML of a body element.
inline std::string inner_of(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::string s = xml_of(dom, node);
  const std::size_t open = s.find('>');
  const std::size_t close = s.rfind("</");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return s.substr(open + 1, close - open - 1);
}

// XML text with every empty-element end written as the serializer does (" />").
inline std::string spaced(std::string s) {
  for (std::size_t at = s.find("/>"); at != std::string::npos; at = s.find("/>", at + 2))
    if (at > 0 && s[at - 1] != ' ') s.insert(at++, " ");
  return s;
}

// Complex-field markup: begin, instruction, separate, result runs, end.
inline std::string field(std::string_view instr, std::string_view result = "", bool separate = true) {
  std::string s = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">";
  s += instr;
  s += "</w:instrText></w:r>";
  if (separate) s += "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  s += result;
  s += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  return s;
}

}  // namespace testfields
