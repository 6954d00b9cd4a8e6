// Test support for the package comparison: small Word packages built from a
// body's XML and extra parts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../support/zip_builder.h"

namespace doctest_support {

// Tests pass this to their own w: root elements; build_docx spells the same URI out for the main
// part, so the two must stay equal for elements to match across parts.
inline constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// One extra part: name, bytes, optional content type override.
struct ExtraPart {
  // Written without a leading slash, as the zip entry is named: "word/header1.xml" becomes
  // PartName "/word/header1.xml" in the override.
  std::string name;
  std::string bytes;
  // When empty, no Override is written and an .xml part falls back to the Default type
  // application/xml.
  std::string content_type;
};

// A package whose main part holds <w:body>{body}</w:body>; rels are the main
// part's relationships (Relationship elements); extra parts are added as given.
inline std::string build_docx(const std::string& body, const std::string& rels = "",
                              const std::vector<ExtraPart>& extra = {});

// A paragraph holding one run of text.
inline std::string para(const std::string& text);

// The pieces are joined as plain text, with no escaping or parsing, so body and rels must already
// be well-formed XML. The main part declares the w and r prefixes, which lets a body use r:id
// without declaring anything.
inline std::string build_docx(const std::string& body, const std::string& rels, const std::vector<ExtraPart>& extra) {
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)";
  for (const auto& part : extra) {
    if (!part.content_type.empty()) {
      types += "<Override PartName=\"/" + part.name + "\" ContentType=\"" + part.content_type + "\"/>";
    }
  }
  types += "</Types>";
  std::vector<testzip::RawEntry> entries = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
       R"(</Relationships>)"},
      {"word/document.xml",
       std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" +
           body + "</w:body></w:document>"},
  };
  // With empty rels the relationships part is left out altogether, so a body that uses r:id has to
  // come with the Relationship of that id.
  if (!rels.empty()) {
    entries.emplace_back("word/_rels/document.xml.rels",
                         std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                             rels + "</Relationships>");
  }
  // Extras are appended after the fixed parts. One named like a fixed part would be a second
  // entry, not a replacement.
  for (const auto& part : extra) entries.emplace_back(part.name, part.bytes);
  return testzip::build(entries);
}

// The text goes in unescaped, so & and < must come as entities; xml:space="preserve" keeps spaces
// at either end.
inline std::string para(const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

}  // namespace doctest_support
