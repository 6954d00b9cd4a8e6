// edit_json's engine on the generated 500-page document: plans of 10, 100
// and 1,000 text edits (replace, insert, delete in turn, spread over the
// document), each timed beside the comparison of the document against the
// plan's clean copy in the same run, with the ratio.
#include <cstdio>
#include <string>

#include "document_comparer/compare.h"
#include "edit_timing.h"
#include "generated.h"
#include "peak_rss.h"

int main() {
  const int pages = 500;
  const std::string docx = bench::make_docx(pages, false);
  for (const int n : {10, 100, 1000}) {
    auto timed = bench::timed_apply(docx, bench::text_edit_plan(n, pages * 10), n);
    if (!timed) return 1;
    const auto& [apply, result] = *timed;
    comparer::DuzAzizazuvSettings settings;
    settings.author = "Bench";
    const double compare = bench::seconds_of([&] {
      auto r = document_comparer::compare_documents_impl(docx, result.clean, settings);
      if (!r) std::printf("compare failed\n");
    });
    std::printf("%d pages, %4d edits: edit_json %.3f s, compare_documents of the clean copy %.3f s, ratio %.2f, "
                "%llu revisions\n",
                pages, n, apply, compare, apply / compare,
                static_cast<unsigned long long>(result.report.revisions.total));
  }
  std::printf("peak RSS %ld KiB\n", bench::peak_rss_kib());
  return 0;
}
