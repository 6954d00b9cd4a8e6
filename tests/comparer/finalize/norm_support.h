// Test support of the normalisation passes: snippets parsed inside a root
// that declares the usual prefixes, a pass run over them, and the result
// written back as text for exact comparison.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace norm_test {

inline constexpr std::string_view ROOT_OPEN =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:pt=\"urn:quorvel:annotations\">";
inline constexpr std::string_view ROOT_CLOSE = "</w:document>";

inline std::string wrap(std::string_view inner) {
  return std::string(ROOT_OPEN) + std::string(inner) + std::string(ROOT_CLOSE);
}

// A parsed document and its root element.
struct Doc {
  xmllinq::Dom dom;
  xmllinq::NodeId root{};
};

inline Doc load_full(std::string_view xml) {
  Doc d;
  const auto doc = xmllinq::parse::parse_xdocument(d.dom, xml);
  d.root = *d.dom.root(doc);
  return d;
}

inline Doc load(std::string_view inner) { return load_full(wrap(inner)); }

inline std::string text(const Doc& d) { return xmllinq::serialize::serialize_element(d.dom, d.root); }

// The snippet as the serializer writes it (for expected values).
inline std::string canon(std::string_view inner) { return text(load(inner)); }
inline std::string canon_full(std::string_view xml) { return text(load_full(xml)); }

// The snippet after the pass, as text.
inline std::string after(std::string_view inner,
                         const std::function<void(xmllinq::Dom&, xmllinq::NodeId)>& pass) {
  Doc d = load(inner);
  pass(d.dom, d.root);
  return text(d);
}

inline std::string after_full(std::string_view xml,
                              const std::function<void(xmllinq::Dom&, xmllinq::NodeId)>& pass) {
  Doc d = load_full(xml);
  pass(d.dom, d.root);
  return text(d);
}

// One table row: a case name, the input snippet and the expected snippet.
struct Case {
  const char* name;
  const char* input;
  const char* expected;
};

}  // namespace norm_test
