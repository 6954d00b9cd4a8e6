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

// The bytes a name of the quick pass may hold after its first: ASCII
// letters and digits, "_", ":", "-", "." and every byte not ASCII.
bool name_byte(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}

TEST(XmlPullReadsCleanly, NamesEndAtTheFirstByteThatIsNotANameByte) {
  // Element names and attribute keys of every length up to well past two
  // blocks of sixteen, with each of the 256 bytes at each place: the tag
  // reads cleanly exactly when that byte may stand in a name. Each tail
  // sets where the name stops against the end of the text, so the blocks
  // and the byte-by-byte end are all reached.
  const char* tails[] = {"/>", " x=\"1\"/>", "></n>", " x='1' y=\"0123456789abcdef0123\"/>"};
  for (std::size_t before = 0; before <= 40; before += (before < 20 ? 1 : 7)) {
    for (int b = 0; b < 256; ++b) {
      // Something follows the byte, so a blank there never ends the tag.
      const std::string name =
          "n" + std::string(before, 'q') + static_cast<char>(b) + std::string(1 + before % 5, 'z');
      const bool want = name_byte(static_cast<unsigned char>(b));
      for (const char* tail : tails) {
        const bool paired = std::string_view(tail).starts_with("></");
        // "<n>z></n>z>" is a tag and text, and reads cleanly.
        if (paired && b == '>') continue;
        const std::string element = paired ? "<" + name + "></" + name + ">" : "<" + name + tail;
        SCOPED_TRACE(testing::Message() << "byte " << b << " after " << before << ": " << element);
        EXPECT_EQ(reads_cleanly(element, 8), want);
        const std::string attribute = "<a " + name + "=\"v\"" + tail;
        if (!paired) {
          EXPECT_EQ(reads_cleanly(attribute, 8), want);
        }
        if (want) {
          EXPECT_TRUE(reader_reads_cleanly(element, 8));
        }
      }
    }
  }
}

TEST(XmlPullReadsCleanly, TrickyPartsAndEveryCutOfThem) {
  const std::string long_name(70, 'w');
  const std::string deep = [] {
    std::string s;
    for (int k = 0; k < 6; ++k) s += "<w:p>";
    for (int k = 0; k < 6; ++k) s += "</w:p>";
    return s;
  }();
  const Case cases[] = {
      {"<a x=\"&amp;&lt;&#65;&#x42;\" y='\"'>t &gt; &quot;u&quot;</a>", 8, true},
      {"<a y=\"'\" z='>' w=\"a long value of more than sixteen bytes > and <\"/>", 8, true},
      {"<a><![CDATA[ <b> ]] > ]]><!-- - -- --><?target a ? b?></a>", 8, true},
      {"<a>text of more than sixteen bytes before the end tag</a>", 8, true},
      {"<a>\xC3\xA9\xE2\x80\x94 text</a>", 8, true},
      {deep.c_str(), 6, true},
      {deep.c_str(), 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reads_cleanly(c.text, c.depth), c.quick);
    if (c.quick) {
      EXPECT_TRUE(reader_reads_cleanly(c.text, c.depth));
    }
  }
  const std::string names = "<" + long_name + " " + long_name + "=\"" + long_name + "\"></" + long_name + ">";
  EXPECT_TRUE(reads_cleanly(names, 8));
  // Every text cut short of its end leaves a tag, a value or an element
  // open: none reads cleanly.
  for (const Case& c : cases) {
    const std::string whole = c.text;
    for (std::size_t k = 1; k < whole.size(); ++k) {
      const std::string cut = whole.substr(0, k);
      if (reads_cleanly(cut, 8)) {
        ADD_FAILURE() << "cut at " << k << ": " << cut;
      }
    }
  }
  for (std::size_t k = 1; k < names.size(); ++k) EXPECT_FALSE(reads_cleanly(names.substr(0, k), 8)) << k;
}

TEST(XmlPullReadsCleanly, ValuesTextsAndEndTagsOfEveryLength) {
  // Values in either quote holding the other quote, ">" and "<" at every
  // place, texts and end-tag names of every length around the blocks the
  // pass looks at in line, and end tags off by one byte at each place.
  for (std::size_t len = 0; len <= 40; ++len) {
    for (const char quote : {'"', '\''}) {
      const char other = quote == '"' ? '\'' : '"';
      for (std::size_t at = 0; at <= len; at += (len < 20 ? 1 : 7)) {
        std::string value(len, 'v');
        if (at < len) value[at] = other;
        if (len > 1) value[len / 2] = '>';
        const std::string text = "<a x=" + std::string(1, quote) + value + std::string(1, quote) + "/>";
        SCOPED_TRACE(text);
        EXPECT_TRUE(reads_cleanly(text, 8));
        EXPECT_TRUE(reader_reads_cleanly(text, 8));
        // The value never closed, so the tag is not either.
        EXPECT_FALSE(reads_cleanly("<a x=" + std::string(1, quote) + value + "/>", 8));
      }
    }
    const std::string body(len, 't');
    EXPECT_TRUE(reads_cleanly("<a>" + body + "</a>", 8)) << len;
    EXPECT_FALSE(reads_cleanly("<a>" + body, 8)) << len;
    if (len == 0) continue;
    const std::string name = "n" + std::string(len - 1, 'm');
    EXPECT_TRUE(reads_cleanly("<" + name + "></" + name + ">", 8)) << name;
    EXPECT_TRUE(reads_cleanly("<" + name + " x='1'>t</" + name + " >", 8)) << name;
    for (std::size_t k = 0; k < len; ++k) {
      std::string off = name;
      off[k] = 'q';
      const std::string text = "<" + name + "></" + off + ">";
      EXPECT_FALSE(reads_cleanly(text, 8)) << text;
      EXPECT_FALSE(reader_reads_cleanly(text, 8)) << text;
    }
  }
}

// UTF-8 checked one character at a time by the table of well-formed byte
// sequences: the reference the word and block steps of valid_utf8 must
// agree with.
bool simple_valid_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = b(i);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else return false;
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char d = b(i + k);
      if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

TEST(XmlPullValidUtf8, AgreesWithACharacterByCharacterCheck) {
  const char* cases[] = {"", "a", "plain ASCII text well past one block of sixty-four bytes, still ASCII.",
                         "\xC3\xA9", "\xC3", "\xE2\x80\x94", "\xE2\x80", "\xED\xA0\x80", "\xE0\x9F\xBF",
                         "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC0\xAF", "\x80", "\xFF"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(opc::xml_pull::valid_utf8(c), simple_valid_utf8(c));
  }
  // Runs of ASCII of every length around the block sizes, with a character
  // of each kind (well-formed, cut short, stray) before, inside and after
  // them, at every offset: each byte is read by one of the steps.
  const std::vector<std::string> kinds = {"\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xE2\x80", "\x80",
                                           "\xED\xA0\x80", "\xC3"};
  std::uint32_t state = 99;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  std::size_t valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int parts = 1 + static_cast<int>(next() % 5);
    for (int k = 0; k < parts; ++k) {
      text.append(next() % 140, static_cast<char>('a' + next() % 26));
      if (next() % 3) text += kinds[next() % 3];  // mostly well-formed
      else text += kinds[next() % kinds.size()];
    }
    text.append(next() % 70, 'z');
    const bool want = simple_valid_utf8(text);
    valid += want;
    EXPECT_EQ(opc::xml_pull::valid_utf8(text), want) << text.size();
  }
  EXPECT_GT(valid, 1000u);
}

// Two writings of one XML text read the same; any change of what the text
// says does not.
TEST(XmlPullSameXml, ComparesWhatTheTextsSay) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><a x=\"1\"/>", "<?xml version='1.0'?>\n<a x='1'></a>", true},
      {"<a x=\"1\" y=\"2\">t</a>", "<a y=\"2\" x=\"1\">t</a>", true},
      {"<a>&amp;&#65;<!-- note -->b</a>", "<a><![CDATA[&]]>Ab</a>", true},
      {"<a x=\"&quot;\"/>", "<a x='\"'/>", true},
      {"<a/>", "<a> </a>", false},
      {"<a x=\"1\"/>", "<a x=\"2\"/>", false},
      {"<a x=\"1\"/>", "<a x=\"1\" y=\"1\"/>", false},
      {"<a><b/></a>", "<a><c/></a>", false},
      {"<w:a/>", "<v:a/>", false},
      {"<a>t</a>", "<a>u</a>", false},
      {"<a><b/></a>", "<a><b/><b/></a>", false},
      {"<a>", "<a>", false},
      {"<a/>", "not XML", false},
      {"<a/>", "&x;<a/>", false},
      {"<a>&x;</a>", "<a>&amp;x;</a>", false},
      {"<a>&x;</a>", "<a>&x;</a>", false},
      {"<a/>", "\n<a/>\n", true},
      {"<a/>", "\xEF\xBB\xBF<a/>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(opc::xml_pull::same_xml(c.a, c.b), c.same);
    EXPECT_EQ(opc::xml_pull::same_xml(c.b, c.a), c.same);
  }
}

}  // namespace
