// The edit benchmarks' shared step: a plan applied to a document and timed,
// or the refusal printed.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "edit/apply_plan.h"
#include "edit/plan.h"

namespace bench {

inline double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Seconds and result of applying the plan of `n` edits; nothing, with the
// refusal printed, when the plan or its application is refused.
inline std::optional<std::pair<double, edit::EditResult>> timed_apply(const std::string& docx,
                                                                      const std::string& plan_json, int n) {
  const auto plan = edit::EditPlan::from_json(plan_json);
  if (!plan) {
    std::printf("plan refused: %s\n", plan.error().serialize().c_str());
    return std::nullopt;
  }
  std::expected<edit::EditResult, edit::EditError> result = std::unexpected(edit::EditError{});
  const double apply = seconds_of([&] { result = edit::apply_plan(docx, *plan); });
  if (!result) {
    std::printf("%d edits refused: %s\n", n, result.error().serialize().c_str());
    return std::nullopt;
  }
  return std::pair{apply, std::move(*result)};
}

}  // namespace bench
