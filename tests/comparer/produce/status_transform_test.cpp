/*
 * Checks how status annotations on runs, paragraph properties and simple fields are turned into
 * tracked-change markup. Each table case parses a snippet, transforms its first element, and
 * compares the serialised replacements and the id counter, which the transform advances through a
 * reference. The same input then runs again on a node without a parent. The later tests cover
 * annotations that must stop the transform, and stored old properties, whose result inside a
 * transform must equal parsing each text by itself.
 */
#include "comparer/produce/status_transform.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml;
using comparer::DuzAzizazuvSettings;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace produce = comparer::produce;

// Ends inside the open quote of w:id, and DATE begins with the closing quote, so the number must
// go between them. The order author, id, date has to match the serialised attribute order, since
// results are compared as text.
constexpr const char* REV = "w:author=\"quorvel\" w:id=\"";
constexpr const char* DATE = "\" w:date=\"1970-01-01T00:00:00Z\"";

std::string rev(int id) { return std::string(REV) + std::to_string(id) + DATE; }

struct Case {
  const char* name;
  std::string input;
  std::string expected;  // the replacement nodes, serialised one after the other
  // The next free id after the transform. Counting starts at 10, so 11 means one id was used and
  // 10 means none.
  std::uint32_t counter_after;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Case. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StatusTransform : public ::testing::TestWithParam<Case> {};

TEST_P(StatusTransform, RebuildsAnnotatedMarkup) {
  const Case& c = GetParam();
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, c.input);
  const NodeId node = dom.elements(body).front();
  std::uint32_t id = 10;
  const auto out = produce::mark_content_transform(dom, node, DuzAzizazuvSettings{}, id);
  std::string got;
  for (const NodeId n : out) got += xml(dom, n);
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(id, c.counter_after);
  // The body is read again after the call because the transform edits the tree in place. The
  // returned ids must be the body's children, in the same order, with nothing of the old node left
  // beside them.
  const auto now = dom.children(body);
  EXPECT_EQ(std::vector<NodeId>(now.begin(), now.end()), out) << "the replacements stand where the node stood";
  // A node without a parent gives the same, its replacements left detached.
  Dom alone;
  const NodeId first = alone.elements(comparer_test::parse_body(alone, c.input)).front();
  // Detached before the transform, in a tree of its own, because the first tree has already been
  // changed. The counter restarts at 10 as well, so the same expected text applies.
  alone.remove(first);
  std::uint32_t id2 = 10;
  std::string got2;
  for (const NodeId n : produce::mark_content_transform(alone, first, DuzAzizazuvSettings{}, id2)) {
    EXPECT_FALSE(alone.parent(n).has_value());
    got2 += xml(alone, n);
  }
  EXPECT_EQ(got2, c.expected);
}

// Escaped once, so that it can stand inside a double-quoted attribute. Parsing the body undoes the
// escaping, and the attribute value is then XML text for a w:rPr holding w:b.
const std::string OLD_B = "&lt;w:rPr xmlns:w=&quot;http://schemas.openxmlformats.org/wordprocessingml/2006/main&quot;&gt;&lt;w:b/&gt;&lt;/w:rPr&gt;";

// A move takes two ids: with the counter at 10, the range start and end share 10, the wrapper gets
// 11, and 12 is left. Without a stored name it is called move1. In a deleted run w:instrText is
// renamed too, although only w:t carries the status. Paragraph marks get an empty w:ins or w:del
// inside w:rPr, and a moved mark counts as a plain insertion. An empty field is spelled out as
// runs, with xml:space only where the instruction has outer blanks (" PAGE " but not "PAGE"); a
// field with a result stays a field.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusTransform,
    ::testing::Values(
        Case{"Deleted", "<w:r><w:t pt:Status=\"Deleted\">x</w:t><w:instrText>i</w:instrText></w:r>",
             "<w:del " + rev(10) + "><w:r><w:delText pt:Status=\"Deleted\">x</w:delText><w:delInstrText>i</w:delInstrText></w:r></w:del>", 11},
        Case{"Inserted", "<w:r w:rsidR=\"1\"><w:t pt:Status=\"Inserted\">x</w:t></w:r>",
             "<w:ins " + rev(10) + "><w:r w:rsidR=\"1\"><w:t pt:Status=\"Inserted\">x</w:t></w:r></w:ins>", 11},
        Case{"MovedSource", "<w:r><w:t pt:Status=\"MovedSource\" pt:MoveName=\"move3\">x</w:t></w:r>",
             "<w:moveFromRangeStart w:id=\"10\" w:name=\"move3\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"/>"
             "<w:moveFrom " + rev(11) + "><w:r><w:t pt:Status=\"MovedSource\" pt:MoveName=\"move3\">x</w:t></w:r></w:moveFrom>"
             "<w:moveFromRangeEnd w:id=\"10\"/>", 12},
        Case{"MoveWithoutName", "<w:r><w:t pt:Status=\"MovedDestination\">x</w:t></w:r>",
             "<w:moveToRangeStart w:id=\"10\" w:name=\"move1\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"/>"
             "<w:moveTo " + rev(11) + "><w:r><w:t pt:Status=\"MovedDestination\">x</w:t></w:r></w:moveTo>"
             "<w:moveToRangeEnd w:id=\"10\"/>", 12},
        Case{"FormatChangedWithoutRPr", "<w:r pt:Unid=\"u\"><w:t pt:Status=\"FormatChanged\" pt:OldRPr=\"" + OLD_B + "\">x</w:t></w:r>",
             "<w:r><w:rPr><w:rPrChange " + rev(10) + "><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr>"
             "<w:t pt:Status=\"FormatChanged\" pt:OldRPr=\"" + OLD_B + "\">x</w:t></w:r>", 11},
        Case{"FormatChangedWithoutOld", "<w:r><w:rPr><w:i/></w:rPr><w:t pt:Status=\"FormatChanged\">x</w:t></w:r>",
             "<w:r><w:rPr><w:i/><w:rPrChange " + rev(10) + "><w:rPr/></w:rPrChange></w:rPr><w:t pt:Status=\"FormatChanged\">x</w:t></w:r>", 11},
        Case{"DelInstrTextIsNoContent", "<w:r><w:delInstrText pt:Status=\"Deleted\">x</w:delInstrText></w:r>",
             "<w:r><w:delInstrText pt:Status=\"Deleted\">x</w:delInstrText></w:r>", 10},
        Case{"DeletedMark", "<w:pPr pt:Status=\"Deleted\"><w:jc w:val=\"center\"/><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr>",
             "<w:pPr pt:Status=\"Deleted\"><w:jc w:val=\"center\"/><w:rPr><w:ins w:id=\"1\"/><w:del " + rev(10) + "/></w:rPr></w:pPr>", 11},
        Case{"InsertedMarkWithoutRPr", "<w:pPr pt:Status=\"MovedDestination\"><w:jc w:val=\"center\"/></w:pPr>",
             "<w:pPr pt:Status=\"MovedDestination\"><w:rPr><w:ins " + rev(10) + "/></w:rPr><w:jc w:val=\"center\"/></w:pPr>", 11},
        Case{"FormatChangedMark",
             "<w:pPr pt:Status=\"FormatChanged\" pt:OldRPr=\"" + OLD_B + "\" pt:OldPPr=\"&lt;w:pPr xmlns:w=&quot;http://schemas.openxmlformats.org/wordprocessingml/2006/main&quot;&gt;&lt;w:ind w:left=&quot;5&quot;/&gt;&lt;/w:pPr&gt;\"><w:jc w:val=\"center\"/></w:pPr>",
             "<w:pPr><w:rPr><w:rPrChange " + rev(10) + "><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr><w:jc w:val=\"center\"/>"
             "<w:pPrChange " + rev(11) + "><w:pPr><w:ind w:left=\"5\"/></w:pPr></w:pPrChange></w:pPr>", 12},
        Case{"DeletedField", "<w:fldSimple w:instr=\" PAGE \" pt:Status=\"Deleted\"/>",
             "<w:del " + rev(10) + "><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:delInstrText xml:space=\"preserve\"> PAGE </w:delInstrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:del>", 11},
        Case{"MovedField", "<w:fldSimple w:instr=\"PAGE\" pt:Status=\"MovedSource\" pt:MoveName=\"m\"/>",
             "<w:moveFromRangeStart w:id=\"10\" w:name=\"m\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"/>"
             "<w:moveFrom " + rev(11) + "><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:moveFrom>"
             "<w:moveFromRangeEnd w:id=\"10\"/>", 12},
        Case{"FieldWithResultIsCopied", "<w:fldSimple w:instr=\"PAGE\" pt:Status=\"Deleted\"><w:r><w:t pt:Status=\"Deleted\">1</w:t></w:r></w:fldSimple>",
             "<w:fldSimple w:instr=\"PAGE\" pt:Status=\"Deleted\"><w:del " + rev(10) + "><w:r><w:delText pt:Status=\"Deleted\">1</w:delText></w:r></w:del></w:fldSimple>", 11},
        Case{"PlainParagraph", "<w:p pt:Unid=\"1\"><w:r><w:t>x</w:t></w:r></w:p>", "<w:p pt:Unid=\"1\"><w:r><w:t>x</w:t></w:r></w:p>", 10},
        Case{"TextBoxRunsOnTheirOwn",
             "<w:r><w:drawing><w:txbxContent><w:p><w:r><w:t pt:Status=\"Inserted\">in</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r>",
             "<w:r><w:drawing><w:txbxContent><w:p><w:ins " + rev(10) + "><w:r><w:t pt:Status=\"Inserted\">in</w:t></w:r></w:ins></w:p></w:txbxContent></w:drawing></w:r>", 11},
        // What the rules act on is found however deep it stands below
        // elements they pass over: plain paragraph properties, a run without
        // a status, a wrapper.
        Case{"RunBelowPlainParagraphProperties",
             "<w:pPr><w:jc w:val=\"center\"/><w:rPr><w:r><w:t pt:Status=\"Inserted\">x</w:t></w:r></w:rPr></w:pPr>",
             "<w:pPr><w:jc w:val=\"center\"/><w:rPr><w:ins " + rev(10) + "><w:r><w:t pt:Status=\"Inserted\">x</w:t></w:r></w:ins></w:rPr></w:pPr>", 11},
        Case{"FieldInARunWithoutStatus",
             "<w:r><w:rPr><w:b/></w:rPr><w:fldSimple w:instr=\"PAGE\" pt:Status=\"Deleted\"/></w:r>",
             "<w:r><w:rPr><w:b/></w:rPr><w:del " + rev(10) + "><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:delInstrText>PAGE</w:delInstrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:del></w:r>", 11},
        Case{"MarkInARunWithoutStatus",
             "<w:r><w:t>x</w:t><w:pPr pt:Status=\"Inserted\"/></w:r>",
             "<w:r><w:t>x</w:t><w:pPr pt:Status=\"Inserted\"><w:rPr><w:ins " + rev(10) + "/></w:rPr></w:pPr></w:r>", 11},
        Case{"RunInAWrapper",
             "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:hyperlink><w:sdt><w:sdtContent><w:r><w:t pt:Status=\"Inserted\">x</w:t></w:r></w:sdtContent></w:sdt></w:hyperlink></w:p>",
             "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:hyperlink><w:sdt><w:sdtContent><w:ins " + rev(10) + "><w:r><w:t pt:Status=\"Inserted\">x</w:t></w:r></w:ins></w:sdtContent></w:sdt></w:hyperlink></w:p>", 11}),
    [](const auto& info) { return std::string(info.param.name); });

// Contradictory or unknown statuses must raise InternalStop rather than yield markup. The first
// row puts two different statuses on children of one run; the others use a value that has no rule
// for that element.
TEST(StatusTransformStops, BrokenAnnotations) {
  struct Row {
    const char* input;
    const char* message;
  };
  const Row rows[] = {
      {"<w:r><w:t pt:Status=\"Inserted\">a</w:t><w:tab pt:Status=\"Deleted\"/></w:r>",
       "Internal error - both deleted and inserted text in the same run"},
      {"<w:r><w:t pt:Status=\"Bogus\">a</w:t></w:r>", "Internal error - unknown run status: Bogus"},
      {"<w:pPr pt:Status=\"Equal\"/>", "Internal error - unknown pPr status: Equal"},
  };
  for (const auto& row : rows) {
    Dom dom;
    const NodeId body = comparer_test::parse_body(dom, row.input);
    std::uint32_t id = 1;
    try {
      produce::mark_content_transform(dom, dom.elements(body).front(), DuzAzizazuvSettings{}, id);
      // Reached only when the call returns normally, so a missing exception fails the test instead
      // of passing unnoticed.
      ADD_FAILURE() << row.input;
    } catch (const util::stop::InternalStop& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

// An absent text and one that is not XML both give an empty w:rPr instead of an exception. For
// paragraph properties, the annotation attribute is dropped from the result while the real content
// stays.
TEST(StatusTransformHelpers, ParsingStoredProperties) {
  Dom dom;
  EXPECT_EQ(xml(dom, produce::parse_rpr(dom, std::nullopt)), "<w:rPr/>");
  EXPECT_EQ(xml(dom, produce::parse_rpr(dom, std::string_view("not xml"))), "<w:rPr/>");
  EXPECT_EQ(xml(dom, produce::parse_ppr(dom, "<w:pPr xmlns:w=\"" + std::string(namespaces::W::URI) +
                                                   "\" xmlns:pt=\"urn:quorvel:annotations\" pt:Unid=\"1\"><w:jc/></w:pPr>")),
            "<w:pPr><w:jc/></w:pPr>");
}

// Stored properties met again in one transform are parsed once for texts
// that differ only in their annotation ids: every stored text, tricky ones
// among them, still gives what parsing it on its own gives.
TEST(StatusTransformHelpers, StoredPropertiesParsedOnceGiveWhatParsingGives) {
  const std::string w = " xmlns:w=\"" + std::string(namespaces::W::URI) + "\"";
  // The stored texts bind ns0, not pt, to the annotation namespace, so an annotation has to be
  // recognised by its namespace and not by a fixed prefix.
  const std::string pt = " xmlns:ns0=\"urn:quorvel:annotations\"";
  // Both ids have 32 characters and differ only in the last one, so texts built from them have
  // equal length.
  const std::string id1 = "0000000000000000000000000000000a";
  const std::string id2 = "0000000000000000000000000000000b";
  std::vector<std::string> texts;
  // Each pass adds the same 14 texts with another id, so texts[i] and texts[i + 14] differ only in
  // that id. These are the pairs for which one parse may serve twice.
  for (const std::string& id : {id1, id2}) {
    texts.push_back("<w:rPr" + w + "><w:b" + pt + " ns0:Unid=\"" + id + "\" /></w:rPr>");
    // The inner w:i binds ns0 to another namespace, so the same spelling is an annotation on w:b
    // but an ordinary attribute on w:i.
    texts.push_back("<w:rPr" + w + pt + "><w:b ns0:Unid=\"" + id + "\"/><w:i xmlns:ns0=\"urn:other\" ns0:Unid=\"" +
                    id + "\"/></w:rPr>");
    // On w:b the attribute comes before the declaration it depends on, which XML allows. On w:i
    // the prefix is out of scope, because the declaration belongs to the sibling.
    texts.push_back("<w:rPr" + w + "><w:b ns0:Unid=\"" + id + "\"" + pt + "/><w:i ns0:Unid=\"" + id + "\"/></w:rPr>");
    // ns9 is declared nowhere in the text, so the prefix cannot be resolved.
    texts.push_back("<w:rPr" + w + "><w:b ns9:Unid=\"" + id + "\"/></w:rPr>");
    texts.push_back("<w:rPr" + w + "><w:b w:val='1'" + pt + " ns0:Unid=\"" + id + "\"/></w:rPr>");
    // Here the attribute's spelling stands inside a comment, and in the next text inside CDATA.
    // Neither is an attribute, so a plain text search for the id would be misled.
    texts.push_back("<w:rPr" + w + pt + "><!-- ns0:Unid=\"" + id + "\" --><w:b/></w:rPr>");
    texts.push_back("<w:rPr" + w + pt + "><w:x><![CDATA[ ns0:Unid=\"" + id + "\" ]]></w:x></w:rPr>");
    // The apostrophes stand inside a double-quoted value and in element text, where they open no
    // quoted string. Code that pairs quotes without tracking its position would lose its place
    // here.
    texts.push_back("<w:rPr" + w + pt + "><w:b w:val=\"it's\" ns0:Unid=\"" + id + "\"/><w:x>it's</w:x></w:rPr>");
    texts.push_back("<w:rPr" + w + pt + "><w:x>a ns0:Unid=\"" + id + "\" b</w:x></w:rPr>");
    // Both attributes use the xmlns prefix, so they are namespace declarations: the id is the
    // value bound to a prefix called Unid, not an annotation.
    texts.push_back("<w:rPr" + w + "><w:b xmlns:xmlns=\"urn:quorvel:annotations\" xmlns:Unid=\"" + id + "\"/></w:rPr>");
    texts.push_back("<w:rPr" + w + pt + "><w:rFonts w:ascii=\"A&amp;B&gt;\" ns0:Unid=\"" + id + "\"/></w:rPr>");
    // w:b is never closed, and the next text has a second root element, so neither is a
    // well-formed document.
    texts.push_back("<w:rPr" + w + pt + "><w:b ns0:Unid=\"" + id + "\"></w:rPr>");
    texts.push_back("<w:rPr" + w + pt + "><w:b ns0:Unid=\"" + id + "\"/></w:rPr><w:i/>");
    // The annotations sit on the root itself, and the same id also appears under a second
    // attribute name.
    texts.push_back("<w:rPr" + w + pt + " ns0:Unid=\"" + id + "\" ns0:Other=\"" + id + "\"><w:b/></w:rPr>");
  }
  // These two ids differ as well, but are short and not hexadecimal, unlike the 32-character ones
  // above.
  texts.push_back("<w:rPr" + w + pt + "><w:b ns0:Unid=\"zz\"/></w:rPr>");
  texts.push_back("<w:rPr" + w + pt + "><w:b ns0:Unid=\"zy\"/></w:rPr>");
  // Works in one pass over the characters, so the ampersands it writes are not escaped again. An
  // &amp; already in a text becomes &amp;amp;, and parsing the paragraph gives back &amp;.
  // Apostrophes need no escape because the attribute is double-quoted.
  const auto escaped = [](const std::string& t) {
    std::string out;
    for (const char ch : t) {
      if (ch == '&') out += "&amp;";
      else if (ch == '<') out += "&lt;";
      else if (ch == '>') out += "&gt;";
      else if (ch == '"') out += "&quot;";
      else out += ch;
    }
    return out;
  };
  // All texts go into one paragraph so that a single transform call meets them together; separate
  // calls would not show whether texts met earlier affect later ones.
  std::string paragraph = "<w:p>";
  for (const std::string& t : texts)
    paragraph += "<w:r><w:t pt:Status=\"FormatChanged\" pt:OldRPr=\"" + escaped(t) + "\">x</w:t></w:r>";
  paragraph += "</w:p>";
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, paragraph);
  const NodeId p = dom.elements(body).front();
  std::uint32_t id = 10;
  (void)produce::mark_content_transform(dom, p, DuzAzizazuvSettings{}, id);
  // A format change adds no wrapper around its run, so run i still belongs to texts[i]. The size
  // check comes first because the loop indexes runs by the position in texts.
  const auto runs = dom.elements(p);
  ASSERT_EQ(runs.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto r_pr = dom.element(runs[i], namespaces::W::r_pr());
    ASSERT_TRUE(r_pr.has_value());
    const auto change = dom.element(*r_pr, namespaces::W::r_pr_change());
    ASSERT_TRUE(change.has_value());
    // Exactly one old property element is required even for the malformed texts.
    const auto kids = dom.elements(*change);
    ASSERT_EQ(kids.size(), 1u);
    // Compared as serialised text because the two sides are different nodes. The expected side is
    // a separate parse of the same text, not a literal, so the check holds whatever parse_rpr
    // makes of the odd inputs.
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, kids.front()),
              xmllinq::serialize::serialize_element(dom, produce::parse_rpr(dom, texts[i])));
  }
}

}  // namespace
