// Entry names: which are UTF-8, how names stand in error texts, and the
// UTF-8 flag the writer sets only over UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "zip/names.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace {

TEST(ZipNames, Utf8AndDisplay) {
  struct Row {
    std::string_view name;
    bool utf8;
    std::string_view display;
  };
  const Row rows[] = {
      {"word/document.xml", true, "word/document.xml"},
      {"m\xC3\xA9" "dia/a\\b.png", true, "m\xC3\xA9" "dia/a\\b.png"},
      {"word/endnotes.xm\xCF", false, "word/endnotes.xm\\xcf"},
      {"a\\b\xFF", false, "a\\\\b\\xff"},
      {"tab\there", true, "tab\\x09here"},
      {"\xED\xA0\x80", false, "\\xed\\xa0\\x80"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(zip::utf8_name(r.name), r.utf8) << r.name;
    EXPECT_EQ(zip::display_name(r.name), r.display) << r.name;
  }
}

TEST(ZipNames, TheUtf8FlagStandsOnlyOverUtf8) {
  zip::Writer w(1);
  ASSERT_TRUE(w.add("plain.xml", "<a/>"));
  ASSERT_TRUE(w.add("\xC3\xA9.xml", "<a/>"));
  ASSERT_TRUE(w.add("raw\xCF.xml", "<a/>"));
  const std::string bytes = *w.finish();
  auto archive = zip::open(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->entries.size(), 3u);
  EXPECT_EQ(archive->entries[0].flags, 0u);
  EXPECT_EQ(archive->entries[1].flags, 1u << 11);
  EXPECT_EQ(archive->entries[2].flags, 0u);
  EXPECT_EQ(archive->entries[2].name, "raw\xCF.xml");
}

}  // namespace
