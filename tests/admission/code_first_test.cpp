#include "admission/code_first.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* input;
  std::optional<std::string> expected;
};

const Case CASES[] = {
    // No code anywhere: nothing.
    {"", std::nullopt},
    {"invalid package: not a docx", std::nullopt},
    {"rasterizing PNG: dpi 0 is outside 1..=1200", std::nullopt},
    // A code glued to other text is not a piece of its own.
    {"INPUT_LIMITS: x", std::nullopt},
    {"I/O error: INPUT_LIMIT:x", std::nullopt},
    {"input_limit: lower case", std::nullopt},
    // A bare code stays as it is.
    {"INPUT_LIMIT", "INPUT_LIMIT"},
    {"LEGACY_DOC", "LEGACY_DOC"},
    // Already first: unchanged.
    {"INVALID_XML: word/document.xml: XML nests deeper than 256",
     "INVALID_XML: word/document.xml: XML nests deeper than 256"},
    // The comparison's wrapped refusal: the I/O error piece goes.
    {"I/O error: INPUT_LIMIT: original document: input is 9 bytes; the limit is 5",
     "INPUT_LIMIT: original document: input is 9 bytes; the limit is 5"},
    // A caller's prefix moves after the code.
    {"DOCX refused: UNSUPPORTED_PACKAGE: an RTF file, not a .docx package",
     "UNSUPPORTED_PACKAGE: DOCX refused: an RTF file, not a .docx package"},
    {"invalid package: I/O error: DUPLICATE_PART: two ZIP entries have the same name",
     "DUPLICATE_PART: invalid package: two ZIP entries have the same name"},
    // Empty pieces before the code are dropped; after it they stay.
    {": INVALID_PACKAGE: not a ZIP file: : x", "INVALID_PACKAGE: not a ZIP file: : x"},
    {"opening DOCX: : I/O error: LEGACY_DOC: a Word 97-2003 (.doc)",
     "LEGACY_DOC: opening DOCX: a Word 97-2003 (.doc)"},
    // "I/O error" after the code is kept.
    {"INVALID_PACKAGE: I/O error: x", "INVALID_PACKAGE: I/O error: x"},
    // The first code wins; a later one is an ordinary piece.
    {"a: INVALID_XML: b: INPUT_LIMIT: c", "INVALID_XML: a: b: INPUT_LIMIT: c"},
    // Each of the six codes is recognised.
    {"x: DUPLICATE_PART", "DUPLICATE_PART: x"},
    {"x: UNSUPPORTED_PACKAGE", "UNSUPPORTED_PACKAGE: x"},
    {"x: INVALID_PACKAGE", "INVALID_PACKAGE: x"},
    // A colon without a blank does not split.
    {"a:INPUT_LIMIT: b", std::nullopt},
    // The code as the last piece.
    {"I/O error: wrapped: INPUT_LIMIT", "INPUT_LIMIT: wrapped"},
};

TEST(AdmissionCodeFirst, Table) {
  for (const Case& c : CASES) {
    EXPECT_EQ(admission::code_first(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(AdmissionCodeFirst, CodeTableOrder) {
  ASSERT_EQ(admission::ADMISSION_CODES.size(), 6u);
  EXPECT_EQ(admission::ADMISSION_CODES.front(), "INPUT_LIMIT");
  EXPECT_EQ(admission::ADMISSION_CODES.back(), "LEGACY_DOC");
}

}  // namespace
