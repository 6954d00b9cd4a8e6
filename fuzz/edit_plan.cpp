// The plan reader and the report reader over arbitrary text: every input
// gives a plan or a refusal, a report or a reading fault, never a stop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "edit/plan.h"
#include "edit/plan_writer.h"
#include "edit/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plan = edit::EditPlan::from_json(text)) {
    // A plan that reads is written in a form that reads back the same.
    const std::string written = edit::plan_json(*plan);
    auto again = edit::EditPlan::from_json(written);
    if (!again || edit::plan_json(*again) != written) __builtin_trap();
  } else {
    (void)plan.error().serialize();
  }
  if (auto report = edit::EditReport::from_json(text)) {
    (void)report->to_jsonl();
    (void)report->serialize();
  } else {
    (void)report.error().display();
  }
  return 0;
}
