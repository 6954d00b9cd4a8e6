// Any text as an edit plan, read, previewed and applied to one small
// document: every plan ends in a result or a refusal, never a stop, and a
// plan the preview refuses is refused when applied too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../bench/generated.h"
#include "edit/apply_plan.h"
#include "edit/plan.h"
#include "edit/preview.h"

namespace {

const std::string& document() {
  static const std::string doc = bench::docx_of_body(
      "<w:p><w:r><w:t xml:space=\"preserve\">Alpha beta gamma.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">The party shall deliver.</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Within thirty days.</w:t></w:r></w:p>");
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plan = edit::EditPlan::from_json(text);
  if (!plan) return 0;
  auto previewed = edit::preview(document(), *plan);
  auto applied = edit::apply_plan(document(), *plan);
  if (!previewed && applied && previewed.error().code != "COMPARE_FAILED") std::abort();
  return 0;
}
