// preview_json's engine on generated documents: plans of 100, 1,000 and
// 10,000 mixed operations (ten kinds, ten operations a paragraph) on 100- and
// 500-page documents, with the growth in operations and in pages; then the
// same plans on a document holding tracked insertions that the plan accepts,
// which settles twice (the document and its marked copy for the origin map).
#include <chrono>
#include <cstdio>
#include <string>

#include "edit/plan.h"
#include "edit/preview.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string word(int p, int w) { return bench::WORDS[(p * 5 + w) % 14]; }

// Ten operations of ten kinds on each of the first operations / 10
// paragraphs, spread over the document; none clashes with another.
std::string plan_of(int operations, int paragraphs, bool accept) {
  std::string plan = R"({"schema_version":1,"author":"Bench","date":"2026-01-01T00:00:00Z",)";
  plan += accept ? R"("existing_revisions":"accept",)" : "";
  plan += R"("operations":[)";
  const int used = (operations + 9) / 10;
  const int stride = paragraphs / used > 0 ? paragraphs / used : 1;
  for (int i = 0; i < operations; ++i) {
    if (i) plan += ',';
    const int p = (i / 10) * stride % paragraphs;
    const std::string at = "\"p" + std::to_string(p) + "\"";
    const std::string head = R"({"paragraph":)" + at + ",";
    auto pair = [&](int w) { return word(p, w) + " " + word(p, w + 1); };
    switch (i % 10) {
      case 0: plan += head + R"("kind":"replace","find":"Section )" + std::to_string(p) + R"(","replacement":"Clause"})"; break;
      case 1: plan += head + R"("kind":"comment","text":"Check this clause."})"; break;
      case 2: plan += head + R"("kind":"format_paragraph","alignment":"justify"})"; break;
      case 3: plan += head + R"j("kind":"insert","position":"end","text":" (amended)"})j"; break;
      case 4: plan += head + R"("kind":"format_run","find":".","format":{"bold":true}})"; break;
      case 5: plan += head + R"("kind":"insert_footnote","after":".","text":"A note."})"; break;
      case 6: plan += head + R"("kind":"delete","find":")" + pair(0) + R"(","occurrence":1})"; break;
      case 7: plan += head + R"("kind":"redact","find":")" + pair(2) + R"(","occurrence":1})"; break;
      case 8: plan += head + R"("kind":"insert","before":")" + pair(4) + R"(","occurrence":1,"text":"new "})"; break;
      default: plan += head + R"("kind":"format_run","find":")" + pair(6) + R"(","occurrence":1,"format":{"italic":true}})"; break;
    }
  }
  return plan + "]}";
}

// The generated document with one tracked insertion in every 50th paragraph.
std::string tracked_docx(int pages) {
  std::string body;
  for (int p = 0; p < pages * 10; ++p) {
    std::string para = bench::paragraph(p, false);
    if (p % 50 == 10) {
      para.insert(para.size() - 6, "<w:ins w:id=\"" + std::to_string(p) +
                                       "\" w:author=\"A\"><w:r><w:t xml:space=\"preserve\"> added</w:t></w:r></w:ins>");
    }
    body += para;
  }
  return bench::docx_of_body(body);
}

}  // namespace

int main() {
  for (const bool accept : {false, true}) {
    std::printf(accept ? "with tracked insertions accepted (two settles):\n" : "clean documents:\n");
    double by_pages[2][3] = {};
    for (int d = 0; d < 2; ++d) {
      const int pages = d == 0 ? 100 : 500;
      const std::string docx = accept ? tracked_docx(pages) : bench::make_docx(pages, false);
      double previous = 0;
      for (int k = 0; k < 3; ++k) {
        const int n = k == 0 ? 100 : k == 1 ? 1000 : 10000;
        auto plan = edit::EditPlan::from_json(plan_of(n, pages * 10, accept));
        if (!plan) {
          std::printf("plan refused: %s\n", plan.error().serialize().c_str());
          return 1;
        }
        std::string outcome;
        const double t = seconds_of([&] {
          auto r = edit::preview(docx, *plan);
          outcome = r ? "ok" : "refused: " + r.error().code + " " + r.error().message.substr(0, 100);
        });
        by_pages[d][k] = t;
        std::printf("  %3d pages, %5d operations: %.3f s (%s)", pages, n, t, outcome.c_str());
        if (previous > 0) std::printf(", x%.1f for 10x the operations", t / previous);
        if (d == 1) std::printf(", x%.1f for 5x the pages", t / by_pages[0][k]);
        std::printf(", peak RSS %ld MiB\n", bench::peak_rss_kib() / 1024);
        previous = t;
      }
    }
  }
}
