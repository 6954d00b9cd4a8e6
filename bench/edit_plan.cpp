// Reading edit plans and writing reports as JSON lines: plans of 2,000 and
// 20,000 mixed operations (about 5 MB at the larger size) through
// EditPlan::from_json, and reports with as many outcomes through
// EditReport::to_jsonl, with the growth from the smaller to the larger.
#include <chrono>
#include <cstdio>
#include <string>

#include "edit/plan.h"
#include "edit/report.h"
#include "peak_rss.h"

namespace {

// Runs fn once and returns the seconds it took. Results leave through the lambda's captures, and
// whatever fn creates locally is also destroyed inside the measured time.
double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Paragraph numbers wrap at 5000, a multiple of 4, so a repeated paragraph meets the same kind
// again: operations 7, 5007, 10007 and 15007 are all inserts on p7. With 2,000 operations no
// paragraph repeats.
std::string plan_of(int operations) {
  std::string plan = R"({"schema_version":1,"author":"Bench","date":"2026-01-01T00:00:00Z","operations":[)";
  for (int i = 0; i < operations; ++i) {
    if (i) plan += ',';
    // The quotes are part of p, so it can be pasted into the JSON as a complete string value.
    const std::string p = "\"p" + std::to_string(i % 5000) + "\"";
    switch (i % 4) {
      case 0: plan += R"({"kind":"replace","paragraph":)" + p + R"(,"find":"thirty days of notice","replacement":"forty-five days of written notice","id":"op)" + std::to_string(i) + "\"}"; break;
      case 1: plan += R"({"kind":"delete","paragraph":)" + p + R"(,"find":"at its sole discretion"})"; break;
      case 2: plan += R"({"kind":"comment","paragraph":)" + p + R"(,"find":"the Supplier","text":"Please check the party named here against the order form."})"; break;
      default: plan += R"({"kind":"insert","paragraph":)" + p + R"(,"after":"Supplier","text":" and its subcontractors"})"; break;
    }
  }
  return plan + "]}";
}

}  // namespace

int main() {
  double previous_read = 0, previous_write = 0;
  for (const int n : {2000, 20000}) {
    const std::string text = plan_of(n);
    std::size_t ops = 0;
    std::string refusal;
    // The plan lives inside the lambda, so the time includes freeing it. Only the operation count
    // or the refusal text gets out; after a refusal the count stays 0.
    const double read = seconds_of([&] {
      auto plan = edit::EditPlan::from_json(text);
      if (plan)
        ops = plan->operations.size();
      else
        refusal = plan.error().serialize();
    });
    edit::EditReport report;
    report.author = "Bench";
    for (int i = 0; i < n; ++i)
      report.operations.push_back({"op" + std::to_string(i), "replace", "ok", "body:p:" + std::to_string(i), 1,
                                   std::string("thirty days of notice"), std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt});
    std::size_t bytes = 0;
    // The report was filled before the clock started, so this measures the writing alone.
    const double write = seconds_of([&] { bytes = report.to_jsonl().size(); });
    std::printf("%6d operations: plan %.1f MB read in %.4f s (%zu operations%s%s), report lines %zu bytes in %.4f s",
                n, static_cast<double>(text.size()) / 1e6, read, ops, refusal.empty() ? "" : ", refused: ",
                refusal.substr(0, 120).c_str(), bytes, write);
    // Zero marks the first size, which has nothing to be compared with. Linear cost would show as
    // about x10: 0.004 s and then 0.044 s prints x11.0.
    if (previous_read > 0)
      std::printf("; growth x%.1f and x%.1f for 10x the operations", read / previous_read, write / previous_write);
    std::printf(", peak RSS %ld MiB\n", bench::peak_rss_kib() / 1024);
    previous_read = read;
    previous_write = write;
  }
}
