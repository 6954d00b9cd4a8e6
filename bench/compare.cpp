// The package comparison end to end on generated pairs of 10, 100 and 500
// pages with about 2% of the paragraphs changed and a few paragraphs moved:
// time and peak memory of compare_documents_impl, to show how cost grows
// with length. Arguments: page counts to run (default 10 100 500); with
// --out DIR each redline is also written to DIR/redline-<pages>.docx so two
// builds can be compared byte for byte.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_comparer/compare.h"
#include "zip/writer.h"
#include "peak_rss.h"

namespace {

const char* const WORDS[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty",
                             "days", "of", "notice", "payment", "term", "clause"};

std::string paragraph(int p, bool changed) {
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
std::string make_docx(int pages, bool edit) {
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
                   "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                       body + "<w:sectPr/></w:body></w:document>");
  return writer.finish().value_or("");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> page_counts;
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      page_counts.push_back(std::atoi(arg.c_str()));
    }
  }
  if (page_counts.empty()) page_counts = {10, 100, 500};
  for (const int pages : page_counts) {
    const std::string original = make_docx(pages, false);
    const std::string modified = make_docx(pages, true);
    const auto start = std::chrono::steady_clock::now();
    auto redline = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!redline) {
      std::printf("%4d pages: failed: %s\n", pages, redline.error().display().c_str());
      continue;
    }
    std::printf("%4d pages: %8.3f s, redline %zu bytes, peak RSS %ld MiB\n", pages, seconds, redline->size(),
                bench::peak_rss_kib() / 1024);
    if (!out_dir.empty()) {
      const std::string path = out_dir + "/redline-" + std::to_string(pages) + ".docx";
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(redline->data(), 1, redline->size(), f);
        std::fclose(f);
      }
    }
  }
  return 0;
}
