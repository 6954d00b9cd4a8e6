// The finishing stage of a body comparison on generated redline stories of
// 10, 100 and 500 pages (ten paragraphs of about 30 words a page) in which
// 10% of the paragraphs were reworded and come as one deletion beside one
// insertion after an unchanged lead: time of the whole stage, re-meshing and
// its guard included, to show how it grows with length. Then stories of the
// same lengths with 10% of their paragraphs replaced in blocks (lists, title
// pages, blank lines, tables), and stories of 100 to 5000 candidates of the
// passes that repeat until nothing changes.
#include <chrono>
#include <cstdio>
#include <string>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/settings.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "generated.h"
#include "namespaces.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

const char* DECLS = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// With peels, every tenth paragraph instead ends in an insertion that the
// wholly deleted paragraph after it takes over (the passes that start their
// scan again after each move).
std::string make_story(int pages, bool peels) {
  std::string s = std::string("<w:document") + DECLS + "><w:body>";
  const auto sentence = [&](int p, int shift) {
    std::string out;
    for (int w = 0; w < 14; ++w) {
      out += bench::WORDS[(p * 5 + w * (1 + shift)) % 14];
      out += w + 1 < 14 ? (w == 6 ? ", " : " ") : ".";
    }
    return out;
  };
  for (int p = 0; p < pages * 10; ++p) {
    const std::string lead = "Section " + std::to_string(p) + " ";
    if (peels && p % 10 == 3) {
      s += "<w:p><w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"quorvel\" w:date=\"d\"/></w:rPr></w:pPr>"
           "<w:r><w:t xml:space=\"preserve\">" + lead + "</w:t></w:r>";
      s += "<w:ins w:id=\"2\" w:author=\"quorvel\" w:date=\"d\"><w:r><w:t xml:space=\"preserve\"> and the "
           "annual payment notice</w:t></w:r></w:ins></w:p>";
      s += "<w:p><w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"quorvel\" w:date=\"d\"/></w:rPr></w:pPr>"
           "<w:del w:id=\"1\" w:author=\"quorvel\" w:date=\"d\"><w:r><w:delText>" + sentence(p, 0) +
           "</w:delText></w:r></w:del></w:p>";
    } else if (p % 10 == 3) {
      s += "<w:p><w:r><w:t xml:space=\"preserve\">" + lead + "</w:t></w:r>";
      s += "<w:del w:id=\"1\" w:author=\"quorvel\" w:date=\"2024-01-01T00:00:00Z\"><w:r><w:delText>" +
           sentence(p, 0) + "</w:delText></w:r></w:del>";
      s += "<w:ins w:id=\"2\" w:author=\"quorvel\" w:date=\"2024-01-01T00:00:00Z\"><w:r><w:t>" + sentence(p, 2) +
           "</w:t></w:r></w:ins></w:p>";
    } else {
      s += "<w:p><w:r><w:t xml:space=\"preserve\">" + lead + sentence(p, 0) + " " + sentence(p + 1, 0) +
           "</w:t></w:r></w:p>";
    }
  }
  s += "<w:sectPr/></w:body></w:document>";
  return s;
}

}  // namespace

int main() {
  const comparer::DuzAzizazuvSettings settings;
  std::uint32_t ids = 1;
  for (const bool peels : {false, true}) {
  double last = 0;
  for (const int pages : {10, 100, 500}) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, make_story(pages, peels)));
    comparer::BodyState st;
    st.original_root = *dom.root(xmllinq::parse::parse_xdocument(dom, std::string("<w:document") + DECLS + "><w:body/></w:document>"));
    st.modified_root = st.original_root;
    const auto t0 = std::chrono::steady_clock::now();
    comparer::finalize::run_finishing_stage(dom, root, settings, st);
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const auto body = *dom.element(root, namespaces::W::body());
    // Paragraphs that open with an insertion (the peeled ones).
    std::size_t opening = 0;
    for (const auto p : dom.elements(body, namespaces::W::p()))
      for (const auto c : dom.elements(p)) {
        if (dom.name_is(c, namespaces::W::p_pr())) continue;
        opening += dom.name_is(c, namespaces::W::ins()) ? 1 : 0;
        break;
      }
    std::printf("%s pages=%d finish_ms=%.1f insertions=%zu opening_insertions=%zu", peels ? "peels" : "reworded", pages,
                ms, dom.descendants(body, namespaces::W::ins()).size(), opening);
    if (last > 0) std::printf(" growth=%.2f", ms / last);
    std::printf("\n");
    last = ms;
  }
  }
  // Replaced blocks of every kind (lists, title pages, blank lines,
  // tables), the guard reading against the story's own readings; then the
  // repeating passes on thousands of candidates each.
  for (const bool candidates : {false, true}) {
    double last = 0;
    for (const int size : {10, 100, 500}) {
      xmllinq::Dom dom;
      const std::string text = candidates ? bench::candidates_story(size * 10) : bench::replaced_blocks_story(size);
      const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, text));
      comparer::BodyState st;
      st.original_root = *dom.root(
          xmllinq::parse::parse_xdocument(dom, std::string("<w:document") + DECLS + "><w:body/></w:document>"));
      st.modified_root = st.original_root;
      st.readings_known = true;
      st.modified_paragraphs = comparer::finalize::story_reading(dom, root, true);
      st.original_paragraphs = comparer::finalize::story_reading(dom, root, false);
      const auto t0 = std::chrono::steady_clock::now();
      comparer::finalize::run_finishing_stage(dom, root, settings, st);
      const auto t1 = std::chrono::steady_clock::now();
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      const bool kept = comparer::finalize::story_reading(dom, root, true) == st.modified_paragraphs &&
                        comparer::finalize::story_reading(dom, root, false) == st.original_paragraphs;
      std::printf("%s %s=%d finish_ms=%.1f paragraphs=%zu readings_kept=%d", candidates ? "candidates" : "replaced_blocks",
                  candidates ? "candidates" : "pages", candidates ? size * 10 : size, ms,
                  dom.descendants(root, namespaces::W::p()).size(), kept ? 1 : 0);
      if (last > 0) std::printf(" growth=%.2f", ms / last);
      // The replaced-block merge alone, on a fresh copy of the story.
      xmllinq::Dom copy;
      const auto again = *copy.root(xmllinq::parse::parse_xdocument(copy, text));
      const auto m0 = std::chrono::steady_clock::now();
      comparer::finalize::merge_replaced_in_container(copy, *copy.element(again, namespaces::W::body()),
                                                      settings, ids, true);
      const auto m1 = std::chrono::steady_clock::now();
      std::printf(" of_it_merge_alone_ms=%.1f\n", std::chrono::duration<double, std::milli>(m1 - m0).count());
      last = ms;
    }
  }
  return 0;
}
