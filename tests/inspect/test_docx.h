// Test helpers for inspection and comments: small XML bodies and whole
// packages built in memory.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/zip_builder.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace testdocx {

// The leading space lets this be appended straight after an element name. A prefix used in test
// XML has to be declared here, or in part_xml's attrs, for a namespace-aware parser to resolve it.
inline constexpr std::string_view NS_DECLS =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
    " xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\""
    " xmlns:w16cid=\"http://schemas.microsoft.com/office/word/2016/wordml/cid\""
    " xmlns:w16cex=\"http://schemas.microsoft.com/office/word/2018/wordml/cex\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"";

// A main document part around a body's inner XML.
inline std::string document_xml(std::string_view body_inner) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document";
  s += NS_DECLS;
  s += "><w:body>";
  // Inserted as raw markup without escaping, so the caller passes well-formed XML and writes a
  // literal ampersand as an entity.
  s += body_inner;
  s += "</w:body></w:document>";
  return s;
}

// A part root element with the usual namespace declarations.
inline std::string part_xml(std::string_view root_qname, std::string_view inner, std::string_view attrs = "") {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><";
  s += root_qname;
  s += NS_DECLS;
  // Needs its own leading space, since NS_DECLS ends in a closing quote and XML requires white
  // space between attributes.
  s += attrs;
  s += ">";
  s += inner;
  s += "</";
  s += root_qname;
  s += ">";
  return s;
}

// Parses a body's inner XML; gives the w:body element.
inline xmllinq::NodeId parse_body(xmllinq::Dom& dom, std::string_view body_inner) {
  const auto doc = xmllinq::parse::parse_xdocument(dom, document_xml(body_inner));
  const auto root = *dom.root(doc);
  // document_xml writes w:body as the root's first child element, so the front one is the body.
  // front() does not check for an empty list and relies on that layout.
  return dom.elements(root).front();
}

struct Rel {
  std::string type;  // last segment under the officeDocument relationships base, or a full URI
  std::string target;
  std::string mode;  // "" or "External"
};

// Text containing "://" counts as a full URI and is returned unchanged. Anything else is appended
// to the base, so "image" gives a type ending in /relationships/image.
inline std::string rel_type_uri(const std::string& type) {
  if (type.find("://") != std::string::npos) return type;
  return "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type;
}

// A package: main part word/document.xml (unless main_part is given empty),
// extra parts with their content types, and the main part's relationships.
struct Package {
  // Complete XML of the main part, such as document_xml returns. build() writes it as given, so an
  // empty string yields an empty word/document.xml entry.
  std::string document;
  std::vector<std::pair<std::string, std::string>> parts;          // name, bytes
  // Names have no leading slash, as build() adds it. A part without an entry here falls back on
  // the extension defaults for rels, xml and png.
  std::map<std::string, std::string> overrides;                     // name, content type
  std::vector<Rel> rels;                                            // of word/document.xml
  // Set to false to get a package whose root relationships part exists but points to no main
  // document.
  bool office_document_rel = true;

  // Assembles the content types and both relationship parts as strings, then zips them with the
  // document and the extra parts. Values are spliced in unescaped, so names, types and targets
  // must already be valid inside XML attributes.
  std::string build() const {
    std::string ct =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
    for (const auto& [name, type] : overrides) {
      ct += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
    }
    ct += "</Types>";
    std::string pkg_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    if (office_document_rel) {
      pkg_rels +=
          "<Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"word/document.xml\"/>";
    }
    pkg_rels += "</Relationships>";
    std::string doc_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Ids follow the order of rels from rId1, so body XML can refer to the second entry as rId2.
    // Reordering the vector changes which target a reference reaches.
    int n = 1;
    for (const Rel& r : rels) {
      doc_rels += "<Relationship Id=\"rId" + std::to_string(n++) + "\" Type=\"" + rel_type_uri(r.type) +
                  "\" Target=\"" + r.target + "\"";
      // Leaving TargetMode out means an internal target under the packaging rules.
      if (!r.mode.empty()) doc_rels += " TargetMode=\"" + r.mode + "\"";
      doc_rels += "/>";
    }
    doc_rels += "</Relationships>";
    std::vector<testzip::RawEntry> entries;
    entries.emplace_back("[Content_Types].xml", ct);
    entries.emplace_back("_rels/.rels", pkg_rels);
    entries.emplace_back("word/document.xml", document);
    entries.emplace_back("word/_rels/document.xml.rels", doc_rels);
    // Extra parts go last, in their given order. Their names must differ from the four fixed
    // entries above, since nothing here merges or replaces duplicates.
    for (const auto& [name, bytes] : parts) entries.emplace_back(name, bytes);
    return testzip::build(entries);
  }
};

// Ends with a dot so that a suffix completes the type: adding document.main+xml gives the one
// build() declares for the main part.
inline constexpr std::string_view CT_PREFIX = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

}  // namespace testdocx
