#include "opc/xml_pull.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using opc::xml_pull::Event;
using opc::xml_pull::Reader;
using opc::xml_pull::reads_cleanly;

// What the event-by-event read answers: true when every event and every
// attribute of every tag reads without error, no start tag opens deeper
// than max_depth and nothing is left open.
bool reader_reads_cleanly(std::string_view text, std::size_t max_depth) {
  Reader reader(text);
  for (;;) {
    auto ev = reader.next();
    if (!ev) return false;
    if (*ev == Event::Eof) return reader.depth() == 0;
    if (*ev == Event::Start || *ev == Event::Empty) {
      auto walk = reader.attributes();
      for (;;) {
        auto a = walk.next();
        if (!a) return false;
        if (!*a) break;
      }
    }
    if (*ev == Event::Start && reader.depth() > max_depth) return false;
  }
}

// Each row: text, the depth allowed, whether the quick pass takes it.
struct Case {
  const char* text;
  std::size_t depth;
  bool quick;
};

TEST(XmlPullReadsCleanly, AgreesWithTheReader) {
  const Case cases[] = {
      {"", 8, true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document xmlns:w=\"u\"><w:body/></w:document>",
       8, true},
      {"<a><b x='1' y = \"2\"/><c>text &amp; more</c><!-- note --><![CDATA[<x>]]><?pi data?></a>", 8, true},
      {"<a\tx=\"1\"\n/>", 8, true},
      {"<a></a >", 8, true},
      {"<a><b><c/></b></a>", 2, true},
      {"<a><b><c></c></b></a>", 2, false},  // one level too deep
      {"<a><b></a>", 8, false},               // end tag of another element
      {"</a>", 8, false},                     // nothing open
      {"<a>", 8, false},                      // left open
      {"<a x=\"1\"y=\"2\"/>", 8, false},      // no blank between attributes
      {"<a x/>", 8, false},                   // key without value
      {"<a x=1/>", 8, false},                 // value without quotes
      {"<a x=\"1/>", 8, false},               // quote never closed
      {"<a x=\"a>b\"/>", 8, true},            // ">" inside a value
      {"<1a/>", 8, false},                    // name starts with a digit
      {"< a/>", 8, false},
      {"<a/ >", 8, false},
      {"<!DOCTYPE a><a/>", 8, false},         // left to the Reader, which reads it
      {"<!ELEMENT a><a/>", 8, false},
      {"<a><!-- open", 8, false},
      {"<a><?pi", 8, false},
      {"<a", 8, false},
      {"<", 8, false},
      {"<a x:y-z.w=\"v\" \xC3\xA9=\"\"/>", 8, true},
      // End tags of every length class, matching and off by one byte.
      {"<ab></ab>", 8, true},
      {"<ab></ac>", 8, false},
      {"<w:p></w:p>", 8, true},
      {"<w:p></x:p>", 8, false},
      {"<w:tc></w:tc>", 8, true},
      {"<w:tc></w:tx>", 8, false},
      {"<w:rPr></w:rPx>", 8, false},
      {"<w:rPr></v:rPr>", 8, false},
      {"<w:rPr1></w:rPr1>", 8, true},
      {"<w:rPr1></w:rQr1>", 8, false},
      {"<w:rFonts></w:rFonts>", 8, true},
      {"<w:rFonts></w:rFontt>", 8, false},
      {"<w:rFonts></w:rFontss>", 8, false},
      {"<w:rFonts></w:rFont>", 8, false},
      {"<w:pStyleX></w:pStyleX>", 8, true},
      {"<w:pStyleX></w:qStyleX>", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reads_cleanly(c.text, c.depth), c.quick);
    // A quick yes is always the Reader's yes.
    if (c.quick) {
      EXPECT_TRUE(reader_reads_cleanly(c.text, c.depth));
    }
  }
}

TEST(XmlPullReadsCleanly, NeverSaysYesWhereTheReaderSaysNo) {
  // Single-byte edits of a small part, chosen by a fixed sequence: the quick
  // pass may decline what the Reader reads, never the other way round.
  const std::string base =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"u\"><w:body><w:p w:rsidR=\"00A1\"><w:r><w:t "
      "xml:space='preserve'>a &lt; b</w:t></w:r></w:p><!--c--><w:tbl/></w:body></w:document>";
  const std::string alphabet = "<>/=\"' \tax!?-[]:1\xC3";
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::size_t quick = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % (text.size() + 1);
      const char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    const std::size_t depth = next() % 2 ? 8 : 4;
    if (reads_cleanly(text, depth)) {
      ++quick;
      EXPECT_TRUE(reader_reads_cleanly(text, depth)) << text << " depth " << depth;
    }
  }
  // The edits leave many texts clean: the comparison was not vacuous.
  EXPECT_GT(quick, 1000u);
}

}  // namespace
