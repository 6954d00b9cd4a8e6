#include "comparer/carry/bookmarks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "document_comparer/docx_builder.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using namespace comparer::bookmarks;
using doctest_support::build_docx;

constexpr const char* W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

struct Story {
  xmllinq::Dom dom;
  xmllinq::NodeId root;
  explicit Story(const std::string& body) {
    root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + body + "</w:body></w:document>"));
  }
  std::string body() const {
    std::string out = xmllinq::serialize::serialize_element(dom, *dom.element(root, namespaces::W::body()));
    return out.substr(out.find('>') + 1, out.rfind("</w:body>") - out.find('>') - 1);
  }
};

// The quick check a byte at a time: the name itself, or a byte the parser
// drops (a C0 control other than tab, line feed and carriage return, the
// three bytes of U+FFFE or U+FFFF).
bool may_hold_bookmark_start_bytewise(std::string_view b) {
  if (b.find("bookmarkStart") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xEF && i + 2 < b.size() && b.substr(i + 1, 2) >= "\xBF\xBE" && b.substr(i + 1, 2) <= "\xBF\xBF")
      return true;
  }
  return false;
}

TEST(CarryBookmarksQuickCheck, AgreesWithTheBytewiseRead) {
  const std::string cases[] = {
      "",
      "<w:p/>",
      "<w:bookmarkStart/>",
      "<w:bookmark\x01Start/>",
      std::string("<w:p>\0</w:p>", 12),
      "<w:p>\t\r\n</w:p>",
      "<w:p>\x1F</w:p>",
      "<w:p>\x7F\x80\xFF</w:p>",
      "<w:t>\xEF\xBF\xBE</w:t>",
      "<w:t>\xEF\xBF\xBF</w:t>",
      "<w:t>\xEF\xBF\xBD</w:t>",
      "<w:t>\xEF\xBC\x81 fullwidth</w:t>",
      "0123456789abcd\xEF\xBF",
      "0123456789abc\xEF\xBF\xBE",
      "0123456789abcdef0123456789abc\xEF\xBF\xBE",
      "0123456789abcdef\xEF\xBF\xBF",
      "0123456789abcde\xEF\xBF\xBF",
      "\xEF",
      "\xEF\xBF",
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(may_hold_bookmark_start(c), may_hold_bookmark_start_bytewise(c)) << testing::PrintToString(c);
  }
  // Plain text with one byte of each kind at every offset against the
  // sixteen-byte steps and the end.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string_view bytes :
           {std::string_view("\x01"), std::string_view("\x1F"), std::string_view("\t"), std::string_view("\x7F"),
            std::string_view("\xEF\xBF\xBE"), std::string_view("\xEF\xBF\xBF"), std::string_view("\xEF\xBF\xBD"),
            std::string_view("\xEF\xBE\xBF"), std::string_view("\xC3\xA9"), std::string_view(" ", 1)}) {
        std::string text(length, 'x');
        text.replace(at, std::min(bytes.size(), length - at), bytes.substr(0, length - at));
        EXPECT_EQ(may_hold_bookmark_start(text), may_hold_bookmark_start_bytewise(text))
            << testing::PrintToString(text);
      }
    }
  }
}

TEST(CarryBookmarksExtract, EdgeCases) {
  const auto package = *opc::PartFs::open(build_docx(
      "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"1\"/>"
      "<w:r><w:t>ab</w:t></w:r><w:bookmarkStart w:id=\"2\" w:name=\"twice\"/>"
      "<w:bookmarkStart w:id=\"3\" w:name=\"twice\"/><w:bookmarkEnd w:id=\"3\"/>"
      "<w:bookmarkStart w:id=\"4\" w:name=\"lost\"/><w:bookmarkStart w:id=\"4\" w:name=\"later\"/>"
      "<w:r><w:t>cd</w:t></w:r><w:bookmarkEnd w:id=\"4\"/></w:p>"
      "<w:p><w:bookmarkStart w:id=\"5\" w:name=\"cols\" w:colFirst=\"1\"/><w:bookmarkEnd w:id=\"5\"/>"
      "<w:bookmarkStart w:id=\"6\" w:name=\"last only\" w:colLast=\"2\"/><w:bookmarkEnd w:id=\"6\"/></w:p>"));
  const Extracted got = extract(package, "word/document.xml");
  EXPECT_EQ(got.text, U"abcd");
  std::vector<std::string> names;
  for (const Marker& m : got.markers) names.push_back(m.name);
  // "twice" never ends (its end has another id): at its start it follows
  // the ended "later", collapsed; "lost" was replaced under its id.
  EXPECT_EQ(names, (std::vector<std::string>{"later", "twice", "cols", "last only"}));
  EXPECT_EQ(got.markers[0].start, 2U);
  EXPECT_EQ(got.markers[0].end, 4U);
  EXPECT_EQ(got.markers[1].end, 2U);
  EXPECT_EQ(got.markers[2].columns, (std::pair<std::string, std::string>{"1", "1"}));
  EXPECT_TRUE(got.markers[2].at_paragraph_start);
  EXPECT_FALSE(got.markers[3].columns);
}

TEST(CarryBookmarksSettle, FreshIdsByPair) {
  struct Case {
    const char* body;
    const char* expected;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"<w:p><w:ins w:id=\"57\"/><w:bookmarkStart w:id=\"0\" w:name=\"a\"/><w:bookmarkStart w:id=\"3\" w:name=\"b\"/>"
       "<w:bookmarkEnd w:id=\"3\"/><w:bookmarkEnd w:id=\"0\"/></w:p>",
       "<w:p><w:ins w:id=\"57\" /><w:bookmarkStart w:id=\"58\" w:name=\"a\" /><w:bookmarkStart w:id=\"59\" w:name=\"b\" />"
       "<w:bookmarkEnd w:id=\"59\" /><w:bookmarkEnd w:id=\"58\" /></w:p>",
       60},
      // Only the go-back pair goes; a bookmark sharing its id stays, with an id of its own.
      {"<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"1\"/>"
       "<w:bookmarkStart w:id=\"1\" w:name=\"kept\"/><w:bookmarkEnd w:id=\"1\"/></w:p>",
       "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"kept\" /><w:bookmarkEnd w:id=\"2\" /></w:p>", 3},
      // Two pairs sharing an old id get one id each.
      {"<w:p><w:bookmarkStart w:id=\"x\" w:name=\"a\"/><w:bookmarkEnd w:id=\"x\"/>"
       "<w:bookmarkStart w:id=\"x\" w:name=\"b\"/><w:bookmarkEnd w:id=\"x\"/></w:p>",
       "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\" /><w:bookmarkEnd w:id=\"1\" />"
       "<w:bookmarkStart w:id=\"2\" w:name=\"b\" /><w:bookmarkEnd w:id=\"2\" /></w:p>",
       3},
      // Past the largest 32-bit id the counter takes values nothing uses.
      {"<w:p><w:del w:id=\"4294967295\"/><w:ins w:id=\"0\"/><w:bookmarkStart w:id=\"99999999999\" w:name=\"a\"/>"
       "<w:bookmarkEnd w:id=\"99999999999\"/></w:p>",
       "<w:p><w:del w:id=\"4294967295\" /><w:ins w:id=\"0\" /><w:bookmarkStart w:id=\"1\" w:name=\"a\" />"
       "<w:bookmarkEnd w:id=\"1\" /></w:p>",
       4294967296},
  };
  for (const Case& c : cases) {
    Story s(c.body);
    const Settled settled = settle_present_bookmarks(s.dom, s.root);
    EXPECT_EQ(s.body(), c.expected);
    EXPECT_EQ(settled.ids.next, c.next) << c.body;
    EXPECT_FALSE(settled.present.contains("_GoBack"));
  }
}

TEST(CarryBookmarksMap, WindowsAndTheTextStart) {
  // Offset 0 without preference: only the two-sided windows, cut at the start.
  EXPECT_EQ(map_point(U"abcdef", U"xxabcdef", 0, 0, false), std::optional<std::size_t>(2));
  EXPECT_EQ(map_point(U"abcdef", U"zzzzzz", 3, 0, true), std::nullopt);
  // The occurrence nearest the estimate wins.
  EXPECT_EQ(map_point(U"0123456789abcdefghij", U"0123456789abcdefghij--0123456789abcdefghij", 10, 30, false),
            std::optional<std::size_t>(32));
}

TEST(CarryBookmarksInject, PlacedInTheSideViewAndKeptWhenUnfound) {
  Story s("<w:p><w:r><w:t>alpha </w:t></w:r><w:del w:author=\"me\"><w:r><w:delText>beta </w:delText></w:r></w:del>"
          "<w:r><w:t>gamma</w:t></w:r></w:p>");
  IdCounter ids;
  ids.next = 7;
  std::vector<Marker> markers{{"on_beta", std::nullopt, 6, 10, false, false}};
  inject_side(s.dom, s.root, U"alpha beta gamma", markers, false, "me", ids);
  EXPECT_EQ(s.body(),
            "<w:p><w:r><w:t>alpha </w:t></w:r><w:del w:author=\"me\"><w:bookmarkStart w:id=\"7\" w:name=\"on_beta\" />"
            "<w:r><w:delText xml:space=\"preserve\">beta</w:delText></w:r><w:bookmarkEnd w:id=\"7\" /><w:r>"
            "<w:delText xml:space=\"preserve\"> </w:delText></w:r></w:del><w:r><w:t>gamma</w:t></w:r></w:p>");
  // Rewritten beyond recognition: kept, collapsed at the proportional estimate.
  Story t("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>");
  std::vector<Marker> lost{{"lost", std::nullopt, 20, 25, false, false}};
  inject_side(t.dom, t.root, U"qwertyuiopasdfghjklzxcvbnm,.-qwertyuiop", lost, true, "", ids);
  EXPECT_EQ(t.body(), "<w:p><w:r><w:t xml:space=\"preserve\">01234</w:t></w:r><w:bookmarkStart w:id=\"8\" w:name=\"lost\" />"
                      "<w:bookmarkEnd w:id=\"8\" /><w:r><w:t xml:space=\"preserve\">56789</w:t></w:r></w:p>");
}

// Placing by the source as written gives what placing by its scalar values
// does: texts written alike, texts read otherwise, a source written
// otherwise that reads alike (a stray byte the side reads as U+FFFD), and a
// character whose bytes two texts of the side share (each read as stray).
TEST(CarryBookmarksInject, TextAsWrittenPlacesAsItsScalars) {
  struct Case {
    const char* name;
    std::string body;
    std::string source;
    bool revised;
    std::vector<std::string> written;  // texts written over the w:t elements, in order
  };
  const std::vector<Case> cases = {
      {"alike", "<w:p><w:r><w:t>alpha </w:t></w:r><w:r><w:t>beta gamma</w:t></w:r></w:p>", "alpha beta gamma", true, {}},
      {"alike past ASCII", "<w:p><w:r><w:t>caf\xC3\xA9 </w:t></w:r><w:r><w:t>na\xC3\xAFve end</w:t></w:r></w:p>",
       "caf\xC3\xA9 na\xC3\xAFve end", false, {}},
      {"read otherwise", "<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>", "qwertyuiopasdfghjklzxcvbnm,.-qwertyuiop", true,
       {}},
      {"written otherwise, read alike", "<w:p><w:r><w:t>ab\xFF cd efgh</w:t></w:r></w:p>", "ab\xFF cd efgh", true, {}},
      {"a character split between two texts", "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:t>y</w:t></w:r></w:p>",
       "ab\xC3\xA9 tail text", true, {"ab\xC3", "\xA9 tail text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Story by_scalars(c.body);
    Story as_written(c.body);
    for (Story* s : {&by_scalars, &as_written}) {
      const auto texts = s->dom.descendants(s->root, namespaces::W::t());
      for (std::size_t k = 0; k < c.written.size() && k < texts.size(); ++k) {
        s->dom.remove_nodes(texts[k]);
        s->dom.add_text(texts[k], c.written[k]);
      }
    }
    const std::vector<Marker> markers{{"one", std::nullopt, 4, 8, false, false},
                                      {"two", std::nullopt, 6, 6, false, false}};
    IdCounter a, b;
    std::u32string scalars;
    comparer::comments::append_scalars(scalars, c.source);
    inject_side(by_scalars.dom, by_scalars.root, scalars, markers, c.revised, "", a);
    inject_side_read(as_written.dom, as_written.root, c.source, markers, c.revised, "", b);
    EXPECT_EQ(as_written.body(), by_scalars.body());
    EXPECT_EQ(a.next, b.next);
  }
}

TEST(CarryBookmarksCarry, RevisedNamesWinAndGetTheLowerIds) {
  const std::string both = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"shared\"/><w:r><w:t>one two</w:t></w:r>"
                           "<w:bookmarkEnd w:id=\"1\"/></w:p>";
  const auto original = *opc::PartFs::open(build_docx(
      both + "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"old\"/><w:r><w:t>three</w:t></w:r><w:bookmarkEnd w:id=\"2\"/></w:p>"));
  const auto modified = *opc::PartFs::open(build_docx(both));
  Story s("<w:p><w:r><w:t>one two</w:t></w:r></w:p><w:p><w:r><w:t>three</w:t></w:r></w:p>");
  carry_bookmarks(s.dom, s.root, {&original, "word/document.xml"}, {&modified, "word/document.xml"}, "");
  EXPECT_EQ(s.body(),
            "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"shared\" /><w:r><w:t>one two</w:t></w:r><w:bookmarkEnd w:id=\"1\" />"
            "</w:p><w:p><w:bookmarkStart w:id=\"2\" w:name=\"old\" /><w:r><w:t>three</w:t></w:r><w:bookmarkEnd w:id=\"2\" />"
            "</w:p>");
}

// A start at the start of a paragraph of no text (a picture's, an empty
// one) is carried into that paragraph, not to the text of the next one;
// one in a paragraph of text, or between paragraphs, goes by the text.
TEST(CarryBookmarksCarry, AStartInAParagraphOfNoTextStaysThere) {
  const std::string picture = "<w:r><w:drawing/></w:r>";
  struct Case {
    std::string source;  // the side's body, the bookmark "b" in it
    std::string story;   // the redline's body without it
    std::string placed;  // the redline's body after carrying
  };
  const std::string mark = "<w:bookmarkStart w:id=\"1\" w:name=\"b\" /><w:bookmarkEnd w:id=\"1\" />";
  const Case cases[] = {
      {"<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:bookmarkStart w:id=\"9\" w:name=\"b\"/>" + picture +
           "<w:bookmarkEnd w:id=\"9\"/></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p>" + picture + "</w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p>" + mark + "<w:r><w:drawing /></w:r></w:p><w:p><w:r><w:t>two</w:t>"
       "</w:r></w:p>"},
      // The second of two paragraphs of no text, the first of the story.
      {"<w:p/><w:p><w:bookmarkStart w:id=\"9\" w:name=\"b\"/><w:bookmarkEnd w:id=\"9\"/></w:p>"
       "<w:p><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p/><w:p/><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p /><w:p>" + mark + "</w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>"},
      // A paragraph of text: placed before its text, as before.
      {"<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p/><w:p><w:bookmarkStart w:id=\"9\" w:name=\"b\"/>"
       "<w:bookmarkEnd w:id=\"9\"/><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p /><w:p>" + mark + "<w:r><w:t>two</w:t></w:r></w:p>"},
  };
  const auto plain = *opc::PartFs::open(build_docx("<w:p/>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const auto marked = *opc::PartFs::open(build_docx(c.source));
    for (const bool revised : {false, true}) {
      Story s(c.story);
      const Side m{&marked, "word/document.xml"}, p{&plain, "word/document.xml"};
      carry_bookmarks(s.dom, s.root, revised ? p : m, revised ? m : p, "");
      EXPECT_EQ(s.body(), c.placed);
    }
  }
}

// A side whose part cannot hold a bookmark start is not read; every start a
// read of the part finds is still carried, also one whose name a dropped
// character splits in the bytes.
TEST(CarryBookmarksCarry, EverySideStartTheReadFindsIsCarried) {
  const std::string split_names[] = {"bookmarkStart", "bookmark\x01Start", "bookmark\xEF\xBF\xBEStart",
                                     "bookmark\xEF\xBF\xBFStart", "bookmark\xC3Start", "bookmarkEnd"};
  for (const std::string& local : split_names) {
    SCOPED_TRACE(local);
    const auto marked = *opc::PartFs::open(build_docx(
        "<w:p><w:" + local + " w:id=\"1\" w:name=\"mark\"/><w:r><w:t>one</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>"));
    const auto plain = *opc::PartFs::open(build_docx("<w:p><w:r><w:t>one</w:t></w:r></w:p>"));
    const std::size_t found = extract(marked, "word/document.xml").markers.size();
    for (const bool revised : {false, true}) {
      Story s("<w:p><w:r><w:t>one</w:t></w:r></w:p>");
      const Side m{&marked, "word/document.xml"}, p{&plain, "word/document.xml"};
      carry_bookmarks(s.dom, s.root, revised ? p : m, revised ? m : p, "");
      EXPECT_EQ(s.dom.descendants(s.root, namespaces::W::bookmark_start()).size(), found);
      // Read from the parts' parsed trees instead: the same redline.
      MainReadings readings;
      for (const bool of_revised : {false, true}) {
        const opc::PartFs& package = of_revised == revised ? marked : plain;
        xmllinq::Dom tree;
        const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, *package.part_string("word/document.xml")));
        ASSERT_TRUE(root);
        (of_revised ? readings.modified : readings.original) =
            read_tree_if_marked(package, "word/document.xml", tree, *root);
      }
      Story r("<w:p><w:r><w:t>one</w:t></w:r></w:p>");
      carry_bookmarks(r.dom, r.root, revised ? p : m, revised ? m : p, "", {}, readings);
      EXPECT_EQ(r.body(), s.body());
    }
  }
}

// The nodes the main story's revised side is read by are taken on a
// second core while its marks are found, in a story of many blocks: the
// redline is the same whatever the threads, and the same as a read of the
// revised part itself, also where settling takes out a go-back mark that
// holds text.
TEST(CarryBookmarksCarry, SameRedlineWhateverTheThreads) {
  const auto paragraphs = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) {
      const std::string n = std::to_string(i);
      out += i % 9 == 4 ? "<w:p><w:r><w:t>Paragraph " + n + " </w:t></w:r><w:ins w:id=\"" + n +
                              "\"><w:r><w:t>added</w:t></w:r></w:ins><w:del w:id=\"" + n +
                              "\"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>"
                        : "<w:p><w:r><w:t>Paragraph " + n + " of the story.</w:t></w:r></w:p>";
    }
    return out;
  };
  const std::string kept = "<w:bookmarkStart w:id=\"7\" w:name=\"kept\"/><w:bookmarkEnd w:id=\"7\"/>";
  struct Case {
    const char* name;
    std::string go_back;  // the go-back pair in the redline, at paragraph 150
  };
  const Case cases[] = {
      {"a go-back pair of no content", "<w:bookmarkStart w:id=\"3\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"3\"/>"},
      {"a go-back start holding text",
       "<w:bookmarkStart w:id=\"3\" w:name=\"_GoBack\"><w:r><w:t>held</w:t></w:r></w:bookmarkStart>"
       "<w:bookmarkEnd w:id=\"3\"/>"},
  };
  // The revised document marks the words after the go-back pair and a
  // paragraph late in the story.
  const std::string revised_body = paragraphs(0, 150) +
                                   "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"mid\"/><w:r><w:t>Middle.</w:t></w:r>"
                                   "<w:bookmarkEnd w:id=\"2\"/></w:p>" +
                                   paragraphs(150, 400) +
                                   "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"late\"/><w:r><w:t>Closing words.</w:t>"
                                   "</w:r><w:bookmarkEnd w:id=\"1\"/></w:p>";
  const auto marked = *opc::PartFs::open(build_docx(revised_body));
  const auto plain = *opc::PartFs::open(build_docx("<w:p/>"));
  const Side m{&marked, "word/document.xml"}, p{&plain, "word/document.xml"};
  MainReadings readings;
  {
    xmllinq::Dom tree;
    const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, *marked.part_string("word/document.xml")));
    ASSERT_TRUE(root);
    readings.modified = read_tree_if_marked(marked, "word/document.xml", tree, *root);
    ASSERT_TRUE(readings.modified && !readings.modified->markers.empty());
  }
  const char* was = std::getenv("QRV_THREADS");
  const std::optional<std::string> kept_env = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string story = paragraphs(0, 150) + "<w:p>" + c.go_back + kept + "<w:r><w:t>Middle.</w:t></w:r></w:p>" +
                              paragraphs(150, 400) + "<w:p><w:r><w:t>Closing words.</w:t></w:r></w:p>";
    Story part_read(story);
    carry_bookmarks(part_read.dom, part_read.root, p, m, "");
    ASSERT_NE(part_read.body().find("w:name=\"late\""), std::string::npos);
    ASSERT_NE(part_read.body().find("w:name=\"mid\""), std::string::npos);
    for (const char* cap : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string("threads ") + cap);
      setenv("QRV_THREADS", cap, 1);
      Story s(story);
      carry_bookmarks(s.dom, s.root, p, m, "", {}, readings);
      EXPECT_EQ(s.body(), part_read.body());
    }
  }
  if (kept_env) setenv("QRV_THREADS", kept_env->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

// The one-pass read of a part agrees with the parsed tree's wherever it
// answers, and leaves to the parser what it does not read the same way.
// A story read from a tree may be a paragraph, or lie inside one: its
// starts are then in that paragraph, with text before them when a w:t of
// it came first; a paragraph inside the story is the nearer one.
TEST(CarryBookmarksExtract, StoriesInsideParagraphsReadTheirStarts) {
  const std::string ns = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  struct Case {
    const char* story;  // the local name of the first element of that name, read as the story
    std::string body;   // the content of the document's w:body
    std::vector<std::pair<std::string, bool>> starts;  // each start's name, at its paragraph's start
  };
  const std::vector<Case> cases = {
      {"p", "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart w:id=\"1\" w:name=\"after\"/></w:p>", {{"after", false}}},
      {"p", "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"before\"/><w:r><w:t>a</w:t></w:r></w:p>", {{"before", true}}},
      {"p", "<w:p><w:r><w:t></w:t></w:r><w:bookmarkStart w:id=\"1\" w:name=\"empty\"/></w:p>", {{"empty", true}}},
      {"p",
       "<w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:bookmarkStart w:id=\"1\" w:name=\"inner\"/><w:r><w:t>b</w:t>"
       "</w:r><w:bookmarkStart w:id=\"2\" w:name=\"late\"/></w:p></w:txbxContent></w:r>"
       "<w:bookmarkStart w:id=\"3\" w:name=\"outer\"/></w:p>",
       {{"inner", true}, {"late", false}, {"outer", false}}},
      {"txbxContent",
       "<w:p><w:r><w:t>a</w:t><w:txbxContent><w:bookmarkStart w:id=\"1\" w:name=\"loose\"/><w:p>"
       "<w:bookmarkStart w:id=\"2\" w:name=\"inner\"/></w:p></w:txbxContent></w:r></w:p>",
       {{"loose", false}, {"inner", true}}},
      {"txbxContent",
       "<w:p><w:r><w:txbxContent><w:bookmarkStart w:id=\"1\" w:name=\"loose\"/><w:p><w:r><w:t>b</w:t></w:r>"
       "<w:bookmarkStart w:id=\"2\" w:name=\"inner\"/></w:p></w:txbxContent><w:t>a</w:t></w:r></w:p>",
       {{"loose", true}, {"inner", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string xml = "<w:document" + ns + "><w:body>" + c.body + "</w:body></w:document>";
    xmllinq::Dom tree;
    const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, xml));
    ASSERT_TRUE(root);
    const auto stories = tree.descendants(*root, namespaces::W::name(c.story));
    ASSERT_FALSE(stories.empty());
    const auto read = read_tree(tree, stories.front());
    ASSERT_TRUE(read);
    std::vector<std::pair<std::string, bool>> starts;
    for (const Marker& m : read->markers) {
      starts.emplace_back(m.name, m.at_paragraph_start);
      // No paragraph of the walk stands outside every other: none leads.
      EXPECT_FALSE(m.lead.has_value());
    }
    EXPECT_EQ(starts, c.starts);
  }
}

TEST(CarryBookmarksExtract, TheScanAgreesWithTheParse) {
  const std::string ns = std::string(" ") + W;
  const std::string doc = "<w:document" + ns + "><w:body>";
  const std::string end = "</w:body></w:document>";
  struct Case {
    std::string xml;
    bool scanned;  // the scan answers
  };
  const Case cases[] = {
      // References, CDATA, line ends and dropped characters in text and names.
      {doc + "<w:p><w:r><w:t>a&amp;b&#x263A;&#0;\r\nc\x01</w:t><w:t><![CDATA[<x>&amp;]]></w:t></w:r>"
             "<w:bookmarkStart w:id=\"&#49;\" w:name=\"n&amp;m\r\n\" w:colFirst=\"2\"/><w:bookmarkEnd w:id=\"1\"/></w:p>" + end,
       true},
      // Text before the first body is not the story; a second body is not either.
      {"<w:document" + ns + "><w:t>lost</w:t><w:bookmarkStart w:id=\"9\" w:name=\"before\"/><w:body><w:p><w:r>"
       "<w:t>kept</w:t></w:r><w:bookmarkEnd w:id=\"9\"/><w:bookmarkStart w:id=\"2\" w:name=\"in\"/></w:p></w:body>"
       "<w:body><w:p><w:r><w:t>second</w:t></w:r></w:p></w:body></w:document>",
       true},
      // No body: the root is the story (a notes part); the root's own tags are not read.
      {"<?xml version=\"1.0\"?>\r\n<!-- c --><w:footnotes" + ns + "><w:footnote><w:p><w:r><w:t>x</w:t></w:r>"
       "<w:bookmarkStart w:id=\"1\" w:name=\"f\"/></w:p></w:footnote><?pi <w:t>no</w:t>?><!-- <w:t>no</w:t> -->"
       "</w:footnotes>",
       true},
      // Namespaces: another prefix for the same URI, a default namespace, a
      // prefix rebound below, an unbound one, an unprefixed attribute, a URI
      // written with references, duplicated attributes (the later wins).
      {"<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body>"
       "<p xmlns=\"&#104;ttp://schemas.openxmlformats.org/wordprocessingml/2006/main\"><r><t>one</t></r>"
       "<bookmarkStart x:id=\"1\" x:name=\"dflt\" x:name=\"later\"/><bookmarkStart id=\"2\" name=\"plain\"/></p>"
       "<x:p xmlns:x=\"urn:other\"><x:bookmarkStart x:id=\"3\" x:name=\"other\"/><x:t>not</x:t></x:p>"
       "<x:p><y:bookmarkStart y:id=\"4\" y:name=\"unbound\"/><:bookmarkStart x:id=\"5\" x:name=\"colon\"/>"
       "<x:r><x:t xml:space = 'preserve' >two</x:t ></x:r><x:bookmarkStart\n\tx:id='6'x:name='tight'/></x:p>"
       "</x:body></x:document>",
       true},
      // Nested paragraphs, content controls, starts with content, quoted ">".
      {doc + "<w:sdt><w:sdtContent><w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:bookmarkStart w:id=\"1\" "
             "w:name=\"inner&gt;\" w:colLast=\"x>y\"><w:t>b</w:t></w:bookmarkStart></w:p></w:txbxContent></w:r>"
             "<w:bookmarkStart w:id=\"2\" w:name=\"outer\"/><w:r><w:t></w:t><w:t>\x02</w:t></w:r></w:p>"
             "</w:sdtContent></w:sdt><w:p><w:r><w:t/></w:r><w:bookmarkStart w:id=\"3\" w:name=\"start\"/></w:p>" + end,
       true},
      // A marker, or another element, between the texts of one w:t.
      {doc + "<w:p><w:r><w:t>a<w:bookmarkStart w:id=\"1\" w:name=\"mid\"/>b<w:x/>c</w:t><w:t>d</w:t></w:r>"
             "<w:bookmarkEnd w:id=\"1\"/></w:p>" + end,
       true},
      {"\xEF\xBB\xBF" + doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"bom\"/></w:p>" + end, true},
      // Left to the parser.
      {"<!DOCTYPE d [<!ENTITY e \"x\">]>" + doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\"/></w:p>" + end, false},
      // An end tag closes the innermost element whatever its name, as the parser reads it.
      {doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\"/></w:r></w:p>" + end, true},
      {doc + "<w:p><w:bookmarkStart w:id=1 w:name=\"a\"/></w:p>" + end, false},
      {doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\"/><!-- open" + end, false},
      {doc + "<w:p><w:bookmarkStart\x0Bw:id=\"1\" w:name=\"a\"/></w:p>" + end, false},
      {doc + "<w:p><w:bookmarkStart\xC2\xA0w:id=\"1\" w:name=\"a\"/></w:p>" + end, false},
      {doc + "<w:p><w:bookmark\x01Start w:id=\"1\" w:name=\"a\"/></w:p>" + end, false},
      {doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\" /><w:r><w:t>cut", false},
      {doc + "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\" w:hidden/></w:p>" + end, false},
      {"text" + doc + end, false},
      // Long text, ASCII around a character that is not.
      {doc + "<w:p><w:r><w:t>ascii of more than eight bytes \xE2\x98\xBA and more ascii after it</w:t></w:r>"
             "<w:bookmarkStart w:id=\"1\" w:name=\"late\"/></w:p>" + end,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const auto scanned = scan_xml(c.xml);
    EXPECT_EQ(scanned.has_value(), c.scanned);
    if (scanned) {
      EXPECT_EQ(*scanned, parse_xml(c.xml));
    }
    // The reading of the parsed tree, its text held as UTF-8, gives the same.
    xmllinq::Dom tree;
    if (const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, c.xml))) {
      const auto read = read_tree(tree, *root);
      ASSERT_TRUE(read);
      const Extracted parsed = parse_xml(c.xml);
      EXPECT_EQ(read->markers, parsed.markers);
      if (!parsed.markers.empty()) {
        EXPECT_EQ(read->extracted(), parsed);
      }
    }
  }
  // What the first cases read, spelled out.
  const Extracted first = extract_xml(cases[0].xml);
  EXPECT_EQ(first.text, U"a&b\u263A\r\nc<x>&amp;");
  ASSERT_EQ(first.markers.size(), 1U);
  EXPECT_EQ(first.markers[0].name, "n&m\r\n");
  const Extracted named = extract_xml(cases[3].xml);
  std::vector<std::string> names;
  for (const Marker& m : named.markers) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"later", "tight"}));
  EXPECT_EQ(named.text, U"onetwo");

  // A tree text that is not whole UTF-8 is left to the part's text.
  {
    xmllinq::Dom tree;
    const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, cases[4].xml));
    ASSERT_TRUE(root);
    const auto t = tree.descendants(*root, namespaces::W::t()).front();
    tree.add_text(t, "\xE2\x98");
    EXPECT_FALSE(read_tree(tree, *root));
  }

  // Every one-byte deletion or change of two marked parts: both roads agree.
  std::size_t taken = 0, variants = 0;
  for (const std::string& base : {cases[3].xml, cases[4].xml}) {
    for (std::size_t i = 0; i < base.size(); ++i) {
      std::vector<std::string> edits{base.substr(0, i) + base.substr(i + 1)};
      for (const char c : std::string("<>/\"' =&:x;!?")) edits.push_back(base.substr(0, i) + c + base.substr(i + 1));
      for (const std::string& xml : edits) {
        ++variants;
        const Extracted parsed = parse_xml(xml);
        xmllinq::Dom tree;
        if (const auto root = tree.root(xmllinq::parse::parse_xdocument(tree, xml))) {
          const auto read = read_tree(tree, *root);
          ASSERT_TRUE(read) << xml;
          ASSERT_EQ(read->markers, parsed.markers) << xml;
          if (!parsed.markers.empty()) {
            ASSERT_EQ(read->extracted(), parsed) << xml;
          }
        }
        const auto scanned = scan_xml(xml);
        if (!scanned) continue;
        ++taken;
        ASSERT_EQ(*scanned, parsed) << xml;
      }
    }
  }
  // Many of them keep to markup the scan reads.
  EXPECT_GT(taken, variants / 5);
}

}  // namespace
