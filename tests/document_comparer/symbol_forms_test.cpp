/*
 * Checks how a symbol's hex code turns into text, and when symbol runs in one story are rewritten
 * as text runs to match another story. The first test passes codes straight to symbol_character.
 * The second parses two w:body stories into one Dom, calls align_symbol_forms on them, and
 * compares both the returned flag and the serialised first story with the expected outcome.
 */
#include "document_comparer/symbol_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "docx_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

TEST(SymbolCharacter, ReadsOneToFourHexDigitsOfACharacterThatCanStandInText) {
  struct Case {
    std::string code;
    std::optional<std::string> expected;
  };
  // The expected strings are UTF-8: F0FC is U+F0FC, bytes EF 83 BC, and DA with or without leading
  // zeros is U+00DA, bytes C3 9A. F020 stays U+F020 and is not folded to its low byte, so it
  // converts although 20 does not.
  const std::vector<Case> cases = {
      {"F0FC", "\xEF\x83\xBC"}, {"00DA", "\xC3\x9A"}, {"DA", "\xC3\x9A"}, {"f0a8", "\xEF\x82\xA8"},
      {"41", "A"},
      // A space, control characters, surrogates and non-characters stay
      // symbols; so do codes that are no number or too long.
      {"20", std::nullopt}, {"F020", "\xEF\x80\xA0"}, {"0009", std::nullopt}, {"D800", std::nullopt},
      {"FFFE", std::nullopt}, {"", std::nullopt}, {"12345", std::nullopt}, {"zz", std::nullopt},
      {"-41", std::nullopt}, {"0x41", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(document_comparer::symbol_character(c.code), c.expected) << c.code;
}

// The stories of the original (a) and the modified (b) in one tree, as
// the comparison holds them.
struct Stories {
  xmllinq::Dom dom;
  xmllinq::NodeId a, b;
};

// Fills s in place because the ids in a and b are only meaningful together with s.dom. Both
// fragments must be well-formed, since they are pasted under one root that declares the w prefix
// for them.
void read_stories(Stories& s, const std::string& a, const std::string& b) {
  const std::string ns = std::string(" xmlns:w=\"") + doctest_support::W_NS + "\"";
  const auto doc = xmllinq::parse::parse_xdocument(
      s.dom, "<root" + ns + "><w:body>" + a + "</w:body><w:body>" + b + "</w:body></root>");
  const auto bodies = s.dom.elements(*s.dom.root(doc));
  s.a = bodies[0];
  s.b = bodies[1];
}

TEST(SymbolForms, RewritesASymbolOnlyWhereTheModifiedWritesItsParagraphAsText) {
  // The theme font and hint must vanish in a rewrite while the size survives, so this run carries
  // all three.
  const std::string sym = R"(<w:r><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:hint="eastAsia"/><w:sz w:val="28"/></w:rPr>)"
                          R"(<w:sym w:font="Wingdings" w:char="F0FC"/></w:r>)";
  const std::string text = "<w:r><w:rPr><w:rFonts w:ascii=\"Wingdings\"/></w:rPr><w:t>\xEF\x83\xBC</w:t></w:r>";
  struct Case {
    const char* name;
    std::string a, b;
    bool rewritten;
  };
  // Each refused case departs from the first one in a single respect, such as "Undone " for "Done
  // ", so a wrong result points to the condition that failed.
  const std::vector<Case> cases = {
      {"the same paragraph as text", "<w:p><w:r><w:t>Done </w:t></w:r>" + sym + "</w:p>",
       "<w:p><w:r><w:t>Done </w:t></w:r>" + text + "</w:p>", true},
      {"another paragraph's text", "<w:p><w:r><w:t>Done </w:t></w:r>" + sym + "</w:p>",
       "<w:p><w:r><w:t>Undone </w:t></w:r>" + text + "</w:p>", false},
      {"the modified writes symbols itself", "<w:p><w:r><w:t>Done </w:t></w:r>" + sym + "</w:p>",
       "<w:p><w:r><w:t>Done </w:t></w:r>" + text + "</w:p><w:p>" + sym + "</w:p>", false},
      {"a symbol sharing its run with text",
       R"(<w:p><w:r><w:t>Done </w:t><w:sym w:font="Wingdings" w:char="F0FC"/></w:r></w:p>)",
       "<w:p><w:r><w:t>Done </w:t></w:r>" + text + "</w:p>", false},
      {"a symbol of no font", R"(<w:p><w:r><w:t>Done </w:t></w:r><w:r><w:sym w:char="F0FC"/></w:r></w:p>)",
       "<w:p><w:r><w:t>Done </w:t></w:r>" + text + "</w:p>", false},
  };
  for (const auto& c : cases) {
    Stories s;
    read_stories(s, c.a, c.b);
    EXPECT_EQ(document_comparer::align_symbol_forms(s.dom, s.a, s.b), c.rewritten) << c.name;
    const std::string out = xmllinq::serialize::serialize_element(s.dom, s.a);
    // Only story a is serialised, so the symbol that b holds in the third case cannot disturb this
    // search. A refused case must still contain its w:sym.
    EXPECT_EQ(out.find("w:sym") == std::string::npos, c.rewritten) << c.name << ": " << out;
    if (c.rewritten) {
      // The run names the symbol's font for every script, its theme font
      // and hint gone, its other properties kept.
      EXPECT_NE(out.find(R"(w:ascii="Wingdings")"), std::string::npos) << out;
      EXPECT_NE(out.find(R"(w:cs="Wingdings")"), std::string::npos) << out;
      EXPECT_EQ(out.find("asciiTheme"), std::string::npos) << out;
      EXPECT_EQ(out.find("w:hint"), std::string::npos) << out;
      EXPECT_NE(out.find(R"(<w:sz w:val="28")"), std::string::npos) << out;
      EXPECT_NE(out.find("<w:t>\xEF\x83\xBC</w:t>"), std::string::npos) << out;
    }
  }
}

}  // namespace
