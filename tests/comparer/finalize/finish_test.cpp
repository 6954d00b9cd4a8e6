// Tests of comparer::finalize::story_reading, the two readings the finishing guard
// compares: nesting, move marks, joined paragraphs, rows and closing tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "xmllinq/serialize.h"

namespace {

using Strings = std::vector<std::string>;

struct ReadingCase {
  const char* name;
  std::string body;
  Strings accepted;
  Strings rejected;
};

const std::string DEL_MARK = "<w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr>";

TEST(StoryReading, ReadsBothSides) {
  const std::vector<ReadingCase> cases = {
      {"nested paragraph keeps its own text",
       "<w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbxContent>"
       "<w:t>b</w:t></w:r></w:p>",
       {"ab", "in"},
       {"ab", "in"}},
      {"moves", "<w:p><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>y</w:t></w:r></w:moveTo></w:p>",
       {"y"},
       {"x"}},
      {"deleted text", "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
       {"new"},
       {"gone"}},
      {"deleted mark joins the next paragraph",
       "<w:p>" + DEL_MARK + "<w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>two</w:t></w:r></w:p>",
       {"onetwo"},
       {"one", "two"}},
      {"deleted last mark stays as the last paragraph",
       "<w:p><w:r><w:t>c</w:t></w:r></w:p><w:p>" + DEL_MARK + "</w:p>",
       {"c", ""},
       {"c", ""}},
      {"deleted empty last mark in a closing table goes",
       "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p><w:p>" + DEL_MARK + "</w:p></w:tc></w:tr></w:tbl>",
       {"c"},
       {"c", ""}},
      {"deleted row",
       "<w:tbl><w:tr><w:trPr><w:del w:id=\"1\"/></w:trPr><w:tc><w:p><w:r><w:t>r</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "<w:p/>",
       {""},
       {"r", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto body = comparer_test::parse_body(dom, c.body);
    const auto root = *dom.parent(body);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), c.accepted);
    EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), c.rejected);
  }
}

TEST(StoryReading, ManyElementNamesKeepTheirRoles) {
  // More distinct names than the walk tells apart at once, interleaved with
  // the names it reads, so that names are told again after others.
  std::string body = "<w:p>";
  std::string accepted;
  std::string rejected;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    body += "<w:e" + n + "/><w:ins><w:r><w:t>i" + n + "</w:t></w:r></w:ins><w:f" + n + "><w:r><w:t>k" + n +
            "</w:t></w:r></w:f" + n + "><w:del><w:r><w:delText>d" + n + "</w:delText></w:r></w:del>";
    accepted += "i" + n + "k" + n;
    rejected += "k" + n + "d" + n;
  }
  body += "</w:p><w:p><w:r><w:t>end</w:t></w:r></w:p>";
  xmllinq::Dom dom;
  const auto body_node = comparer_test::parse_body(dom, body);
  const auto root = *dom.parent(body_node);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), (Strings{accepted, "end"}));
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), (Strings{rejected, "end"}));
}

TEST(StoryReading, DeepNestingNeedsNoRecursion) {
  std::string body = "<w:p><w:r><w:t>top</w:t></w:r></w:p>";
  for (int i = 0; i < 20000; ++i) body += "<w:sdt><w:sdtContent>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int i = 0; i < 20000; ++i) body += "</w:sdtContent></w:sdt>";
  xmllinq::Dom dom;
  const auto body_node = comparer_test::parse_body(dom, body);
  const auto root = *dom.parent(body_node);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), (Strings{"top", "deep"}));
}

}  // namespace

namespace {

// The finishing guard backs a story's body up as a detached copy and writes
// the copy out only to undo a pass: the copy's text must be the body's.
TEST(GuardBackup, CopyIsWrittenAsTheBody) {
  const std::vector<std::string> bodies = {
      "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b &lt;c&gt; </w:t></w:r></w:p>",
      "<w:p><w:pPr><w:rPr><w:del w:id=\"1\" w:author=\"x &quot;y&quot;\"/></w:rPr></w:pPr>"
      "<w:ins w:id=\"2\"><w:r><w:t>\xC3\xA9t\xC3\xA9</w:t></w:r></w:ins></w:p>",
      "<w:p><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline><a:graphic/></wp:inline>"
      "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape o:spid=\"_x0000_s1\"/></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:p>",
      "<w:p xmlns:x=\"urn:other\"><x:thing x:a=\"1\"/><!-- note --><?pi data?></w:p><w:sectPr/>",
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>",
  };
  for (const auto& inner : bodies) {
    SCOPED_TRACE(inner);
    xmllinq::Dom dom;
    const auto body = comparer_test::parse_body(dom, inner);
    // Edits of the kinds passes make: texts split, set and appended,
    // attributes and elements of a namespace declared nowhere.
    const auto first = dom.children(body)[0];
    dom.add_text(first, "\ttab\r\nline");
    dom.add_text(first, "next");
    dom.set_attribute_value(first, xmllinq::XName::get("extra", "urn:undeclared"), "v\"1\"");
    dom.add(body, dom.new_element(xmllinq::XName::get("late", "urn:undeclared")));
    const std::string text = xmllinq::serialize::serialize_element(dom, body);
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, dom.clone_subtree(body)), text);
  }
}

}  // namespace
