// Accepting every revision of generated bodies of 50 to 800 pages holding
// insertions, deletions, deleted paragraph marks inside content controls,
// moves and tables with deleted cells: time and peak memory, to show how
// they grow.
#include <chrono>
#include <cstdio>
#include <string>

#include "revision_processor/pipeline.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "peak_rss.h"

namespace {

// The text depends only on the page count, so two runs measure the same input. Ten paragraphs make
// a page, and pages 0, 3, 6 and so on end with a table; 50 pages hold 17 tables.
std::string make_body(int pages) {
  std::string s =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int page = 0; page < pages; ++page) {
    for (int para = 0; para < 10; ++para) {
      // Paragraphs 0, 3, 6 and 9 get a deleted paragraph mark, which joins a paragraph with what
      // follows it. Paragraph 9 is the hard case: next comes either the following page's paragraph
      // or, on every third page, a table.
      const bool joined = para % 3 == 0;
      s += "<w:p w:rsidR=\"00AB12CD\"><w:pPr><w:spacing w:after=\"120\"/>";
      if (joined) s += "<w:rPr><w:del w:id=\"1\"/></w:rPr>";
      // Bookmark ids are unique per paragraph and must match the bookmarkEnd below; the revision
      // ids are constants repeated throughout.
      s += "</w:pPr><w:bookmarkStart w:id=\"" + std::to_string(page * 10 + para) + "\" w:name=\"b\"/>";
      s += "<w:r><w:t xml:space=\"preserve\">The party shall deliver the services </w:t></w:r>";
      s += "<w:del w:id=\"2\"><w:r><w:delText>within thirty days </w:delText></w:r></w:del>";
      s += "<w:ins w:id=\"3\"><w:r><w:t>within forty-five days </w:t></w:r></w:ins>";
      s += "<w:bookmarkEnd w:id=\"" + std::to_string(page * 10 + para) + "\"/></w:p>";
      if (para == 4) {
        // The control holds a single paragraph whose mark is deleted, so there is no later
        // paragraph inside the control to join it with.
        s += "<w:sdt><w:sdtPr><w:tag w:val=\"t\"/></w:sdtPr><w:sdtContent><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr>"
             "<w:r><w:t>in control</w:t></w:r></w:p></w:sdtContent></w:sdt>";
        s += "<w:p><w:moveFromRangeStart w:id=\"9\"/><w:moveFrom><w:r><w:t>moved</w:t></w:r></w:moveFrom>"
             "<w:moveFromRangeEnd w:id=\"9\"/></w:p><w:p><w:moveTo><w:r><w:t>moved</w:t></w:r></w:moveTo></w:p>";
      }
    }
    if (page % 3 == 0) {
      s += "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
      for (int row = 0; row < 4; ++row) {
        s += "<w:tr>";
        for (int cell = 0; cell < 3; ++cell) {
          s += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>";
          // One cell of twelve is marked deleted, the last of the second row, so that row differs
          // from its neighbours under the same three-column grid.
          if (row == 1 && cell == 2) s += "<w:cellDel/>";
          s += "</w:tcPr><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc>";
        }
        s += "</w:tr>";
      }
      s += "</w:tbl>";
    }
  }
  s += "<w:sectPr/></w:body></w:document>";
  return s;
}

}  // namespace

int main() {
  std::printf("%6s %10s %10s %10s %10s %12s\n", "pages", "bytes", "parse_ms", "accept_ms", "slots", "peak_rss_kb");
  // Each size doubles the one before, so linear cost shows as times that double from row to row.
  for (int pages : {50, 100, 200, 400, 800}) {
    const std::string text = make_body(pages);
    xmllinq::Dom dom;
    auto t0 = std::chrono::steady_clock::now();
    const xmllinq::NodeId root = *dom.root(xmllinq::parse::parse_xdocument(dom, text));
    auto t1 = std::chrono::steady_clock::now();
    (void)revision_processor::accept_revisions_for_part_content(dom, root);
    auto t2 = std::chrono::steady_clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // The slot count is read after the accept, so it describes the tree as the accept left it, not
    // as parsed.
    std::printf("%6d %10zu %10.1f %10.1f %10zu %12ld\n", pages, text.size(), ms(t0, t1), ms(t1, t2), dom.size(),
                bench::peak_rss_kib());
  }
  return 0;
}
