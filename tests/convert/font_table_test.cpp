/*
 * Builds small word-processing packages in memory and checks what is read from their font tables
 * and embedded fonts. `package` wraps a font table and its relationships in a minimal document and
 * opens it. load_font_table then reads the entries, and load_embedded_fonts takes the package
 * together with that table and returns font data keyed by family name and style. The signature
 * parser is tested on its own, with plain strings.
 */
#include "convert/font_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/zip_builder.h"

namespace convert::font_table {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string here, not an
// error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 32 hex digits, so 16 key bytes. The same text goes into w:fontKey below, which lets the loader
// undo what the test applied.
constexpr const char* KEY = "{12345678-9ABC-DEF0-1122-334455667788}";

opc::PartFs package(const std::string& font_table, const std::string& rels,
                    std::vector<testzip::RawEntry> extra = {}) {
  auto entries = testzip::minimal_docx();
  entries.push_back({"word/_rels/document.xml.rels",
                     R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable" Target="fontTable.xml"/>)"
                     R"(</Relationships>)"});
  entries.push_back({"word/fontTable.xml", font_table});
  // An empty string leaves the relationships part out altogether, which differs from a part that
  // lists none.
  if (!rels.empty()) entries.push_back({"word/_rels/fontTable.xml.rels", rels});
  for (auto& e : extra) entries.push_back(std::move(e));
  auto fs = opc::PartFs::open(testzip::build(entries));
  EXPECT_TRUE(fs.has_value());
  return std::move(*fs);
}

TEST(Signature, Table) {
  struct Row {
    std::string_view text;
    std::uint32_t want;
  };
  // Values are hexadecimal with an optional plus sign, and malformed text gives 0. The limit is on
  // the value, not the length: nine digits of 123456789 overflow 32 bits and give 0, while the ten
  // digits of 00000000FF still give 255.
  const Row rows[] = {{"E0002AFF", 0xE0002AFF}, {"+1F", 31}, {"-1", 0}, {"1G", 0}, {"", 0}, {"+", 0},
                      {"123456789", 0},         {"00000000FF", 255}};
  for (const auto& r : rows) EXPECT_EQ(parse_signature(r.text), r.want) << r.text;
}

TEST(FontTableRead, Entries) {
  auto fs = package(
      R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:font w:name="Calibri"><w:charset w:val="00"/><w:family w:val="swiss"/><w:sig w:usb0="E0002AFF" w:usb1="+1F"/></w:font>)"
      R"(<w:font w:name="MS Mincho"><w:altName w:val="ＭＳ 明朝"/><w:charset w:val="80"/><w:family w:val="roman"/></w:font>)"
      R"(<w:font><w:charset w:val="00"/></w:font>)"
      R"(<w:font w:name="Calibri"><w:family w:val="auto"/></w:font>)"
      R"(</w:fonts>)",
      "");
  const auto table = load_font_table(fs);
  // Four w:font elements leave two entries: the one without a name is dropped, and the two named
  // Calibri share one entry.
  ASSERT_EQ(table.entries.size(), 2u);
  // Lookup ignores case, but it needs the whole name, as the Calibri Light check shows.
  const FontEntry* calibri = table.get("calibri");
  ASSERT_TRUE(calibri);
  EXPECT_EQ(calibri->family, FamilyClass::other);  // the later entry replaced the first
  // Replacement is not a merge: the later entry has no charset, so the 00 of the first must not
  // survive.
  EXPECT_FALSE(calibri->charset);
  EXPECT_EQ(table.get("Calibri Light"), nullptr);
  const FontEntry* mincho = table.get("MS Mincho");
  ASSERT_TRUE(mincho);
  EXPECT_EQ(mincho->alt_name, "ＭＳ 明朝");
  EXPECT_EQ(mincho->charset, "80");
  EXPECT_EQ(mincho->family, FamilyClass::roman);
  EXPECT_TRUE(load_embedded_fonts(fs, table).empty());  // no relationships
}

TEST(EmbeddedFonts, DeobfuscatedAndPlain) {
  std::string font = fixture("typo.ttf");
  std::string obfuscated = font;
  deobfuscate(obfuscated, KEY);  // the XOR is its own inverse
  ASSERT_NE(obfuscated, font);
  std::string twice = obfuscated;
  deobfuscate(twice, KEY);
  EXPECT_EQ(twice, font);
  std::string short_key = obfuscated;
  // A key with too few digits must leave the data untouched instead of applying part of it.
  deobfuscate(short_key, "{1234}");
  EXPECT_EQ(short_key, obfuscated);

  auto fs = package(
      std::string(R"(<w:fonts xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                  R"(<w:font w:name="Foo Sans"><w:embedRegular r:id="rId1" w:fontKey=")") +
          KEY +
          R"("/><w:embedBold r:id="rId2" w:fontKey="{00}"/><w:embedItalic r:id="rId3" w:fontKey=")" + KEY +
          R"("/><w:embedBoldItalic r:id="rId404"/></w:font>)"
          R"(<w:font w:name="Cambria"><w:embedRegular r:id="rId2"/></w:font></w:fonts>)",
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/font" Target="fonts/font1.odttf"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/font" Target="fonts/font2.odttf"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/font" Target="fonts/font3.odttf"/>)"
      R"(</Relationships>)",
      {{"word/fonts/font1.odttf", obfuscated}, {"word/fonts/font2.odttf", obfuscated}, {"word/fonts/font3.odttf", font}});
  const auto map = load_embedded_fonts(fs, load_font_table(fs));
  // Regular de-obfuscated; bold has a short key and stays unreadable; the
  // italic part is a plain font and is taken as it is; Cambria is painted by
  // the catalogue.
  ASSERT_EQ(map.size(), 2u);
  // Keys hold the family name in lower case, and the last flag marks italic.
  EXPECT_EQ(*map.at({"foo sans", false, false}), font);
  EXPECT_EQ(*map.at({"foo sans", false, true}), font);
}

}  // namespace
}  // namespace convert::font_table
