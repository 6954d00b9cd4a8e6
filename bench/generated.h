// Generated Word documents for the benchmarks: numbered paragraphs of 30
// words, ten a page, with optional seeded edits.
#pragma once

#include <string>
#include <string_view>

#include "zip/writer.h"

namespace bench {

inline const char* const WORDS[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty",
                             "days", "of", "notice", "payment", "term", "clause"};

// A package holding only a main part whose body is body (a closing w:sectPr
// is added); namespaces declares further prefixes on w:document.
inline std::string docx_of_body(const std::string& body, std::string_view namespaces = "") {
  zip::Writer writer(1);
  (void)writer.add("[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  (void)writer.add("_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  (void)writer.add("word/document.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
                   "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"" +
                       std::string(namespaces) + "><w:body>" +
                       body + "<w:sectPr/></w:body></w:document>");
  return writer.finish().value_or("");
}

inline std::string paragraph(int p, bool changed) {
  std::string s = "<w:p><w:r><w:t xml:space=\"preserve\">Section " + std::to_string(p) + " ";
  for (int w = 0; w < 30; ++w) {
    s += changed && w == 12 ? "CHANGED" : WORDS[(p * 5 + w) % 14];
    s += w + 1 < 30 ? " " : ".";
  }
  return s + "</w:t></w:r></w:p>";
}

// Ten paragraphs of 30 words a page. With edit: of every 50 paragraphs one
// has a word replaced, one is deleted and one inserted; every 100 pages one
// paragraph moves 30 paragraphs further on.
inline std::string make_docx(int pages, bool edit) {
  std::string body;
  std::string moved;
  for (int p = 0; p < pages * 10; ++p) {
    if (edit && p % 1000 == 500) {
      moved = paragraph(p, false);
      continue;
    }
    if (edit && p % 1000 == 530 && !moved.empty()) body += moved;
    if (edit && p % 50 == 23) continue;
    body += paragraph(p, edit && p % 50 == 7);
    if (edit && p % 50 == 41) body += paragraph(1000000 + p, false);
  }
  return docx_of_body(body);
}

}  // namespace bench
