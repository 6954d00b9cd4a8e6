/*
 * Turns JSON text into optional limit overrides and compares each outcome as one string. A parsed
 * result becomes seven comma-separated slots in a fixed order, with a dash where a field was
 * absent or null. A refusal becomes an exclamation mark followed by the exact error text.
 */
#include "admission/input_limit_overrides.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string run(std::string_view text) {
  auto o = admission::input_limit_overrides_from_json(text);
  if (!o) return "!" + o.error().display();
  // Tests presence and not the value, so an explicit zero prints as 0 while null prints as a dash.
  auto v = [](const std::optional<std::uint64_t>& x) { return x ? std::to_string(*x) : std::string("-"); };
  return v(o->max_compressed_bytes) + "," + v(o->max_entries) + "," + v(o->max_part_bytes) + "," +
         v(o->max_uncompressed_bytes) + "," + v(o->max_xml_depth) + "," + v(o->max_comparison_bytes) + "," +
         v(o->max_decoded_pixels);
}

// Columns in the messages count from 1 and name the last character read: in `{"max_depth":3}` the
// closing quote of the key is character 12. The largest 64-bit value must come through without
// rounding.
TEST(AdmissionInputLimitOverrides, Table) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"{}", "-,-,-,-,-,-,-"},
      {R"({"max_entries":5})", "-,5,-,-,-,-,-"},
      {R"({"max_entries":0,"max_xml_depth":null})", "-,0,-,-,-,-,-"},
      {R"({"max_compressed_bytes":1,"max_entries":2,"max_part_bytes":3,"max_uncompressed_bytes":4,"max_xml_depth":5,)"
       R"("max_comparison_bytes":6,"max_decoded_pixels":7})",
       "1,2,3,4,5,6,7"},
      {R"({"max_xml_depth":18446744073709551615})", "-,-,-,-,18446744073709551615,-,-"},
      {R"({"max_depth":3})",
       "!unknown field `max_depth`, expected one of `max_compressed_bytes`, `max_entries`, `max_part_bytes`, "
       "`max_uncompressed_bytes`, `max_xml_depth`, `max_comparison_bytes`, `max_decoded_pixels` at line 1 column 12"},
      {R"({"max_entries":1,"max_entries":2})", "!duplicate field `max_entries` at line 1 column 30"},
      {R"({"max_entries":-1})", "!invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"max_entries":"5"})", "!invalid type: string \"5\", expected u64 at line 1 column 18"},
      {R"({"max_entries":5} x)", "!trailing characters at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

}  // namespace
