// Test helper of the comparer tests: small WordprocessingML bodies parsed
// into a Dom.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace comparer_test {

// Each declaration begins with a space, so the whole string can follow a tag name directly, as in
// "<w:document" plus NS_DECLS.
inline constexpr std::string_view NS_DECLS =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\""
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:a14=\"http://schemas.microsoft.com/office/drawing/2010/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:pt=\"urn:quorvel:annotations\"";

// Parses <w:document><w:body>inner</w:body></w:document>; returns the body.
inline xmllinq::NodeId parse_body(xmllinq::Dom& dom, std::string_view inner) {
  // inner is pasted in unescaped: it must be XML content, with &lt; for a literal "<", and may use
  // each prefix of NS_DECLS without declaring it.
  std::string text = "<w:document";
  text += NS_DECLS;
  text += "><w:body>";
  text += inner;
  text += "</w:body></w:document>";
  const auto doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto root = dom.root(doc);
  // The result is an id into dom, so it is of use only together with that same dom.
  return *dom.element(*root, namespaces::W::body());
}

// Parses any XML text; returns its root element.
inline xmllinq::NodeId parse_root(xmllinq::Dom& dom, std::string_view text) {
  const auto doc = xmllinq::parse::parse_xdocument(dom, text);
  // Nothing is wrapped around text here: it must bring its own namespace declarations and a root
  // element, since the lookup is dereferenced directly.
  return *dom.root(doc);
}

// Reads a file of tests/fixtures.
inline std::string read_fixture(const std::string& relative) {
  // Binary mode keeps line ends as stored. A file that does not open gives an empty string, not an
  // error.
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace comparer_test

// NS_DECLS spells the URI out by hand; if the constant changed alone, lookups of pt names would
// find nothing in these bodies, so the build stops instead.
static_assert(namespaces::PT::URI == "urn:quorvel:annotations",
              "test bodies declare the annotation prefix pt with this URI");
