// Resolution of generated body pairs of 10, 100 and 500 pages with about 2%
// of the paragraphs edited: time of the matching engine alone, to show how
// it grows with length.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

// Ten paragraphs of 30 words a page, with a small table every 20 pages.
// With edit, 2% of the paragraphs change: of every 50, one has a word
// replaced, one is deleted, and one new paragraph is inserted.
std::string make_body(int pages, bool edit) {
  std::string s = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  const char* words[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty",
                         "days", "of", "notice", "payment", "term", "clause"};
  auto paragraph = [&](int p, bool changed) {
    s += "<w:p><w:r><w:t xml:space=\"preserve\">";
    s += "Section " + std::to_string(p) + " ";
    for (int w = 0; w < 30; ++w) {
      if (changed && w == 12)
        s += "CHANGED";
      else
        s += words[(p * 5 + w) % 14];
      s += w + 1 < 30 ? " " : ".";
    }
    s += "</w:t></w:r></w:p>";
  };
  for (int p = 0; p < pages * 10; ++p) {
    if (edit && p % 50 == 23) continue;
    paragraph(p, edit && p % 50 == 7);
    if (edit && p % 50 == 41) paragraph(1000000 + p, false);
    if (p % 200 == 100) {
      s += "<w:tbl>";
      for (int r = 0; r < 4; ++r) {
        s += "<w:tr>";
        for (int c = 0; c < 3; ++c)
          s += "<w:tc><w:p><w:r><w:t>r" + std::to_string(r) + "c" + std::to_string(c) + " p" + std::to_string(p) +
               "</w:t></w:r></w:p></w:tc>";
        s += "</w:tr>";
      }
      s += "</w:tbl>";
    }
  }
  s += "<w:sectPr/></w:body></w:document>";
  return s;
}

comparer::lcs::Units units(xmllinq::Dom& dom, const std::string& xml, const comparer::DuzAzizazuvSettings& s) {
  const auto doc = xmllinq::parse::parse_xdocument(dom, xml);
  const auto body = *dom.element(*dom.root(doc), namespaces::W::body());
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, body, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, body, s);
  return comparer::units::get_comparison_unit_list(dom, std::move(*atoms), s);
}

}  // namespace

int main() {
  const comparer::DuzAzizazuvSettings s;
  for (const int pages : {10, 100, 500, 1000}) {
    xmllinq::Dom dom;
    auto b = units(dom, make_body(pages, false), s);
    auto a = units(dom, make_body(pages, true), s);
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = comparer::lcs::lcs(dom, std::move(b), std::move(a), s);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("pages=%d pieces=%zu resolve_ms=%.1f\n", pages, out.size(),
                std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return 0;
}
