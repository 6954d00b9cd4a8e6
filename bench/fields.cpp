// Field update on generated 10-, 100- and 500-page documents: a table of
// contents of every heading, REF, PAGEREF and SEQ fields through the body and
// NUMPAGES in the footer. Beside it one layout of the same document, and
// LibreOffice headless exporting it to PDF in the same run, with the ratios.
//
//     build/bench/bench_fields [pages ...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "generated.h"
#include "convert/render.h"
#include "fields/update.h"
#include "peak_rss.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Builds a complex field: begin, instruction, separate, result and end, each in a run of its own
// and in that order. Both strings go in unescaped, so they must hold no raw markup characters. The
// result passed in is only a placeholder for the update to replace.
std::string fld(const std::string& instr, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instr +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + result +
         "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

std::string make(int pages) {
  const std::string W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  // The table of contents stands before all the headings it lists. Its range 1-3 matches the
  // Heading1 to Heading3 styles that the loop below hands out in turn.
  std::string body = "<w:p>" + fld(" TOC \\o \"1-3\" \\h ", "stale") + "</w:p>";
  for (int p = 0; p < pages; ++p) {
    // Each heading starts a new page and carries a bookmark, part0, part1 and so on, for the
    // reference fields to point at. As the contents paragraph already takes a page, the layout has
    // more pages than were asked for.
    body += "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(1 + p % 3) +
            "\"/><w:pageBreakBefore/></w:pPr><w:bookmarkStart w:id=\"" + std::to_string(p) + "\" w:name=\"part" +
            std::to_string(p) + "\"/><w:r><w:t>Part " + std::to_string(p + 1) + "</w:t></w:r><w:bookmarkEnd w:id=\"" +
            std::to_string(p) + "\"/></w:p>";
    // Numbers run on from part to part without overlap: part 2 takes paragraphs 16 to 23.
    for (int k = 0; k < 8; ++k) body += bench::paragraph(p * 8 + k, false);
    std::string refs = "<w:p><w:r><w:t xml:space=\"preserve\">Figure </w:t></w:r>" + fld("SEQ Figure", "0");
    // Even parts refer to the heading just before them, odd parts to the page of the one at half
    // their number: part 4 names part3, and part 7 also names part3. Both point backwards, so the
    // bookmark always exists; part 0 has nothing before it and gets neither.
    if (p % 2 == 0 && p > 0) refs += fld("REF part" + std::to_string(p - 1) + " \\h", "x");
    if (p % 2 == 1) refs += fld("PAGEREF part" + std::to_string(p / 2) + " \\h", "0");
    body += refs + "</w:p>";
  }
  // The id rIdF has to match the relationship in document.xml.rels, which leads to the footer
  // holding NUMPAGES.
  body += "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdF\"/></w:sectPr>";
  zip::Writer w(1);
  (void)w.add("[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
              "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "<Override PartName=\"/word/footer1.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/></Types>");
  (void)w.add("_rels/.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>");
  (void)w.add("word/_rels/document.xml.rels",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdF\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
              "Target=\"footer1.xml\"/></Relationships>");
  (void)w.add("word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + W +
                                       "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                       "relationships\"><w:body>" + body + "</w:body></w:document>");
  (void)w.add("word/footer1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:ftr xmlns:w=\"" + W + "\"><w:p>" +
                                      fld("NUMPAGES", "1") + "</w:p></w:ftr>");
  return w.finish().value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10, 100, 500};
  // The shell is asked once whether soffice can be found; without it our own figures are still
  // printed.
  const bool office = std::system("command -v soffice >/dev/null 2>&1") == 0;
  for (int pages : sizes) {
    const std::string docx = make(pages);
    // Layout and update are timed one after the other on the same bytes, so their ratio compares
    // equal input. An update of 300 ms beside a layout of 100 ms prints 3.00.
    auto t0 = Clock::now();
    auto facts = convert::layout_facts(docx);
    const double layout_ms = ms_since(t0);
    t0 = Clock::now();
    auto updated = fields::update_fields(docx);
    const double update_ms = ms_since(t0);
    if (!facts || !updated) {
      std::printf("%d pages: failed\n", pages);
      return 1;
    }
    std::printf("%d pages (%llu laid out): update_fields %.1f ms, %zu fields; one layout %.1f ms (ratio %.2f); peak %zu KB",
                pages, static_cast<unsigned long long>(updated->pages), update_ms, updated->updates.size(),
                layout_ms, update_ms / layout_ms, static_cast<std::size_t>(bench::peak_rss_kib()));
    if (office) {
      const std::string dir = "/tmp/qrv_bench_fields_" + std::to_string(pages);
      std::system(("mkdir -p " + dir).c_str());
      // The temporary stream closes at the end of this statement, so the file is complete before
      // soffice opens it and writing it stays out of the time.
      std::ofstream(dir + "/doc.docx", std::ios::binary) << docx;
      t0 = Clock::now();
      std::system(("soffice --headless --convert-to pdf --outdir " + dir + " " + dir + "/doc.docx >/dev/null 2>&1").c_str());
      // This includes starting the soffice process as well as the conversion, while our update
      // runs inside this one.
      const double lo_ms = ms_since(t0);
      std::printf("; LibreOffice to PDF %.1f ms (ratio %.2f)", lo_ms, update_ms / lo_ms);
      std::system(("rm -rf " + dir).c_str());
    }
    std::printf("\n");
    // Pushes the line out before the next, longer size begins, even when output goes to a pipe or
    // a file.
    std::fflush(stdout);
  }
  return 0;
}
