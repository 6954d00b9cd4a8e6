// edit_json's engine under existing_revisions "keep" on the generated
// 500-page document with about 2% of its paragraphs holding tracked changes
// of another author: plans of 10, 100 and 1,000 text edits (replace, insert,
// delete in turn, spread over the untracked paragraphs), written as
// revisions in place. No comparison runs on this road.
#include <cstdio>
#include <string>

#include "edit/apply_plan.h"
#include "edit/plan.h"
#include "edit_timing.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

constexpr int TRACKED_EVERY = 50;

bool tracked(int p) { return p % TRACKED_EVERY == 7; }

// One paragraph in 50 holds another author's insertion or deletion.
std::string tracked_docx(int pages) {
  std::string body;
  for (int p = 0; p < pages * 10; ++p) {
    std::string para = bench::paragraph(p, false);
    if (tracked(p)) {
      const std::string attrs = " w:id=\"" + std::to_string(p) + "\" w:author=\"Other\" w:date=\"2025-01-01T00:00:00Z\"";
      const std::string mark = (p / TRACKED_EVERY) % 2 == 0
                                   ? "<w:ins" + attrs + "><w:r><w:t xml:space=\"preserve\"> added later</w:t></w:r></w:ins>"
                                   : "<w:del" + attrs + "><w:r><w:delText xml:space=\"preserve\"> struck out</w:delText>"
                                                        "</w:r></w:del>";
      para.insert(para.size() - std::string("</w:p>").size(), mark);
    }
    body += para;
  }
  return bench::docx_of_body(body);
}

}  // namespace

int main() {
  const int pages = 500;
  const std::string docx = tracked_docx(pages);
  // One untimed run first, so that the first figure does not carry the
  // process's warm-up (page faults, the name pools).
  if (const auto warm = edit::EditPlan::from_json(bench::text_edit_plan(10, pages * 10, R"("existing_revisions":"keep",)", tracked))) {
    (void)edit::apply_plan(docx, *warm);
  }
  for (const int n : {10, 100, 1000}) {
    auto timed = bench::timed_apply(docx, bench::text_edit_plan(n, pages * 10, R"("existing_revisions":"keep",)", tracked), n);
    if (!timed) return 1;
    const auto& [apply, result] = *timed;
    std::printf("%d pages, 2%% tracked, %4d edits under keep: edit_json %.3f s (%.2f ms an edit), %llu revisions of "
                "the plan\n",
                pages, n, apply, apply * 1000.0 / n, static_cast<unsigned long long>(result.report.revisions.total));
  }
  std::printf("peak RSS %ld KiB\n", bench::peak_rss_kib());
  return 0;
}
