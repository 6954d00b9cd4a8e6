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

// A plan by "Bench" of text edits (replace, insert, delete in turn) spread
// evenly over the paragraphs of make_docx; extra_keys (each followed by a
// comma) go into the plan object before the operations; a paragraph that
// skip names gives its edit to the next one.
inline std::string text_edit_plan(int edits, int paragraphs, std::string_view extra_keys = "",
                                  bool (*skip)(int) = nullptr) {
  std::string plan = R"({"schema_version":1,"author":"Bench","date":"2026-01-01T00:00:00Z",)" +
                     std::string(extra_keys) + R"("operations":[)";
  const int stride = paragraphs / edits > 0 ? paragraphs / edits : 1;
  auto word = [](int p, int w) { return std::string(WORDS[(p * 5 + w) % 14]); };
  for (int i = 0; i < edits; ++i) {
    if (i) plan += ',';
    int p = i * stride % paragraphs;
    if (skip && skip(p)) ++p;
    const std::string head = R"({"paragraph":"p)" + std::to_string(p) + "\",";
    switch (i % 3) {
      case 0: plan += head + R"("kind":"replace","find":"Section )" + std::to_string(p) + R"(","replacement":"Clause"})"; break;
      case 1: plan += head + R"j("kind":"insert","position":"end","text":" (amended)"})j"; break;
      default: plan += head + R"("kind":"delete","find":")" + word(p, 0) + " " + word(p, 1) + R"(","occurrence":1})"; break;
    }
  }
  return plan + "]}";
}

// ---- Redline stories of replaced blocks (the finishing stage's input) ----

inline const char* const REV_ATTRS = " w:author=\"quorvel\" w:id=\"1\" w:date=\"2024-01-01T00:00:00Z\"";

inline std::string redline_mark(std::string_view kind, std::string_view props = "") {
  return "<w:pPr>" + std::string(props) + "<w:rPr><w:" + std::string(kind) + REV_ATTRS + "/></w:rPr></w:pPr>";
}
inline std::string redline_ins(const std::string& text, std::string_view props = "") {
  return "<w:p>" + redline_mark("ins", props) + "<w:ins" + REV_ATTRS + "><w:r><w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r></w:ins></w:p>";
}
inline std::string redline_del(const std::string& text, std::string_view props = "") {
  return "<w:p>" + redline_mark("del", props) + "<w:del" + REV_ATTRS + "><w:r><w:delText xml:space=\"preserve\">" +
         text + "</w:delText></w:r></w:del></w:p>";
}
inline std::string plain_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}
inline std::string words_of(int p, int n, int shift = 0) {
  std::string out;
  for (int w = 0; w < n; ++w) {
    out += WORDS[(p * 5 + w * (1 + shift)) % 14];
    out += w + 1 < n ? " " : ".";
  }
  return out;
}
inline std::string numbered_props(int level) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"4\"/></w:numPr>";
}
inline std::string redline_row_table(const std::string& cell_paragraph, std::string_view row_mark) {
  return "<w:tbl><w:tr><w:trPr><w:" + std::string(row_mark) + REV_ATTRS + "/></w:trPr><w:tc>" + cell_paragraph +
         "</w:tc><w:tc>" + cell_paragraph + "</w:tc></w:tr></w:tbl>";
}

// One replaced block of five paragraphs (its kind cycles with k): plain
// paragraphs, a nested list replaced by short labels, a title page over
// the old text, blank inserted lines before the deletions, a table.
inline std::string replaced_block(int k, int p) {
  std::string s;
  switch (k % 5) {
    case 0:
      for (int i = 0; i < 5; ++i) s += redline_del("Old " + words_of(p + i, 20));
      for (int i = 0; i < 5; ++i) s += redline_ins("New " + words_of(p + i, 20, 2));
      break;
    case 1:
      for (int i = 0; i < 5; ++i) s += redline_ins(i == 0 ? "List of new items " + words_of(p, 6) : WORDS[(p + i) % 14]);
      for (int i = 0; i < 5; ++i) s += redline_del("Old item " + words_of(p + i, 8), numbered_props(i % 3 == 1 ? 1 : 0));
      break;
    case 2:
      s += redline_ins("Prepared March 2031 for " + words_of(p, 3));
      for (int i = 0; i < 6; ++i) s += redline_ins(" ");
      for (int i = 0; i < 5; ++i) s += redline_del("Old " + words_of(p + i, 20));
      break;
    case 3:
      for (int i = 0; i < 5; ++i) {
        s += redline_ins("  ");
        s += redline_del(words_of(p + i, 10));
      }
      break;
    default:
      s += redline_row_table(redline_del("Old cell " + words_of(p, 6)), "del");
      s += redline_row_table(redline_ins("New cell " + words_of(p, 6, 1)), "ins");
      for (int i = 0; i < 4; ++i) s += redline_del("Old " + words_of(p + i, 12));
      s += redline_ins("New " + words_of(p, 12, 3));
      break;
  }
  return s;
}

// A redline story of pages (ten paragraphs a page) with 10% of its
// paragraphs replaced in blocks of five.
inline std::string replaced_blocks_story(int pages) {
  std::string s = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  int k = 0;
  for (int p = 0; p < pages * 10; ++p) {
    if (p % 50 == 20) {
      s += replaced_block(k++, p);
      p += 4;
      continue;
    }
    s += plain_paragraph("Section " + std::to_string(p) + " " + words_of(p, 30));
  }
  return s + plain_paragraph("Closing words.") + "<w:sectPr/></w:body></w:document>";
}

// A story whose repeating passes meet n candidates each: blank insertions
// before deletions, short deletions after a mixed paragraph, short numbered
// labels before empty deleted paragraphs.
inline std::string candidates_story(int n) {
  std::string s = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  s += redline_ins("New text opens the story here.");
  for (int i = 0; i < n; ++i) {
    switch (i % 3) {
      case 0:
        s += redline_ins(" ");
        s += redline_del(words_of(i, 8));
        break;
      case 1:
        s += "<w:p><w:ins" + std::string(REV_ATTRS) + "><w:r><w:t>New words " + std::to_string(i) +
             "</w:t></w:r></w:ins><w:del" + REV_ATTRS + "><w:r><w:delText>old words</w:delText></w:r></w:del></w:p>";
        s += redline_ins("A longer inserted line " + words_of(i, 6));
        s += redline_del("Short old.");
        break;
      default:
        s += redline_ins("Section " + std::to_string(i), numbered_props(0));
        s += "<w:p>" + redline_mark("del") + "</w:p>";
        s += plain_paragraph("Kept " + words_of(i, 5));
        break;
    }
  }
  s += redline_del(words_of(n, 12));
  return s + plain_paragraph("Closing words.") + "<w:sectPr/></w:body></w:document>";
}

}  // namespace bench
