// Block hashing, atomization and unit grouping of generated bodies of 50 to
// 500 pages: time per stage and peak memory, to show how they grow.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <string>

#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "namespaces.h"
#include "peak_rss.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

// About one page: ten paragraphs of some 45 words in two runs, a field, a
// bookmark, and every third page a 4x3 table.
std::string make_body(int pages) {
  std::string s =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  const char* words[] = {"agreement", "party",  "shall",   "deliver", "the",   "services",
                         "within",    "thirty", "days",    "of",      "notice", "payment"};
  // n runs on across paragraphs and pages. Each paragraph uses 45 steps, and 45 % 12 is 9, so the
  // starting word moves through 0, 9, 6, 3 and the generated wording repeats every four
  // paragraphs.
  int n = 0;
  for (int page = 0; page < pages; ++page) {
    for (int para = 0; para < 10; ++para) {
      s += "<w:p w:rsidR=\"00AB12CD\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
      s += "<w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">";
      for (int w = 0; w < 20; ++w) {
        s += words[(n++) % 12];
        s += ' ';
      }
      s += "</w:t></w:r><w:r><w:t xml:space=\"preserve\">";
      for (int w = 0; w < 25; ++w) {
        // 7 shares no factor with 12, so this run also visits all twelve words, but in another
        // order than the first: n = 20 gives 140 % 12 = 8, "days", and n = 21 gives 147 % 12 = 3,
        // "deliver".
        s += words[(n++ * 7) % 12];
        s += w + 1 < 25 ? " " : ".";
      }
      s += "</w:t></w:r><w:bookmarkEnd w:id=\"1\"/>";
      // One complex field in the sixth paragraph of each page. Its begin, instruction, separator,
      // result and end sit in runs of their own and must stay in this order to form one field.
      if (para == 5)
        s += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText>"
             "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r>"
             "<w:fldChar w:fldCharType=\"end\"/></w:r>";
      s += "</w:p>";
    }
    // Page 0 counts, so 50 pages hold 17 tables, on pages 0, 3 and so on up to 48.
    if (page % 3 == 0) {
      s += "<w:tbl><w:tblPr/><w:tblGrid/>";
      for (int r = 0; r < 4; ++r) {
        s += "<w:tr>";
        for (int c = 0; c < 3; ++c)
          s += "<w:tc><w:tcPr><w:tcW w:w=\"3000\"/></w:tcPr><w:p><w:r><w:t>cell " +
               std::to_string(r * 3 + c) + "</w:t></w:r></w:p></w:tc>";
        s += "</w:tr>";
      }
      s += "</w:tbl>";
    }
  }
  s += "<w:sectPr/></w:body></w:document>";
  return s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// With an argument, only that many pages (clean peak-memory figures).
int main(int argc, char** argv) {
  std::vector<int> sizes = {50, 100, 250, 500};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  std::printf("%6s %9s %9s %9s %9s %9s %9s %11s %11s %11s %11s\n", "pages", "bytes", "atoms",
              "parse_ms", "hash_ms", "atoms_ms", "units_ms", "arena_KiB", "rss_hash", "rss_atoms",
              "rss_units");
  const comparer::DuzAzizazuvSettings settings;
  for (int pages : sizes) {
    const std::string text = make_body(pages);
    // A new Dom for each size, so that arena_KiB counts the nodes of this size alone.
    xmllinq::Dom dom;
    auto t0 = std::chrono::steady_clock::now();
    const auto doc = xmllinq::parse::parse_xdocument(dom, text);
    // Both dereferences rely on make_body writing a root and a w:body for any page count.
    const auto body = *dom.element(*dom.root(doc), namespaces::W::body());
    const double parse_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The three stages depend on each other: hashing works on the tree that atomization then
    // reads, and the atoms feed the grouping into units.
    comparer::preprocess::add_sha1_hash_to_block_level_content(dom, body, settings);
    const double hash_ms = ms_since(t0);
    // A peak never falls, so it is read after each stage, and the rise from one column to the next
    // is what that stage added. In a run over several sizes, a later size starts from the peak of
    // the earlier ones.
    const long rss_hash = bench::peak_rss_kib();
    t0 = std::chrono::steady_clock::now();
    auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, body, settings);
    const double atoms_ms = ms_since(t0);
    const long rss_atoms = bench::peak_rss_kib();
    // A refusal ends the whole run with status 1, and the remaining sizes are not measured.
    if (!atoms) {
      std::printf("atomization refused: %s\n", atoms.error().message.c_str());
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    // The count has to be taken before the list is moved into the grouping call below, since the
    // moved-from list no longer has a dependable size.
    const std::size_t atom_count = atoms->size();
    auto units = comparer::units::get_comparison_unit_list(dom, std::move(*atoms), settings);
    const double units_ms = ms_since(t0);
    std::printf("%6d %9zu %9zu %9.1f %9.1f %9.1f %9.1f %11zu %11ld %11ld %11ld\n", pages, text.size(),
                atom_count, parse_ms, hash_ms, atoms_ms, units_ms, dom.arena_bytes() / 1024,
                rss_hash, rss_atoms, bench::peak_rss_kib());
  }
  return 0;
}
