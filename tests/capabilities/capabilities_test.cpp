/*
 * Pins the manifest's JSON text: its opening keys in order, two-space indentation, two sample
 * entries, no newline after the closing brace, and equal text on repeated calls.
 */
#include "capabilities/capabilities.h"

#include <gtest/gtest.h>

TEST(Capabilities, ManifestTextIsIndentedAndOrdered) {
  const std::string text = capabilities::to_json(capabilities::manifest());
  ASSERT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"engine_version\": \"0.12.0\",", 0), 0u);
  EXPECT_NE(text.find("\n    \"compare\": true,\n"), std::string::npos);
  EXPECT_NE(text.find("\"max_compressed_bytes\": 67108864"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text, capabilities::to_json(capabilities::manifest()));
}
