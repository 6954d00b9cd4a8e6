/*
 * Pins how dates are parsed and shown, and how new content is written into content controls. The
 * date tests and the writer test call the functions directly, the latter on fragments parsed into
 * a bare Dom. The fill tests take the full path: docx builds a package around a body, filled sends
 * a one-operation plan through start, resolve and apply in that order, and the first control is
 * serialized. Expected strings carry no namespace declarations, so serialized XML goes through
 * strip before it is compared.
 */
#include "edit/controls.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/plan.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "support/xml_tree.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

// Both shape and calendar count: 2024-1-05 fails for its one-digit month, 2024-04-31 because April
// has 30 days. February 29 passes in the leap year 2024 but fails in 2023. Year 0000 is accepted.
TEST(ControlDates, ParseOnlyCalendarDates) {
  EXPECT_TRUE(edit::controls::parse_date("2024-02-29"));
  EXPECT_TRUE(edit::controls::parse_date("0000-01-01"));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-05", "2024/01/05", "2024-04-31", "2024-00-10"}) {
    EXPECT_FALSE(edit::controls::parse_date(bad)) << bad;
  }
}

TEST(ControlDates, FormatByPicture) {
  struct Case {
    const char* picture;
    const char* shown;
  };
  // Quotes mark literal text: 'Week' d gives Week 5, an empty pair gives nothing, and a quote left
  // open runs to the end. A picture with time fields comes back unchanged rather than half filled
  // in.
  const Case cases[] = {{"dddd d MMMM yyyy", "Tuesday 5 March 2024"}, {"dd/MM/yy", "05/03/24"},
                        {"'Week' d", "Week 5"},                      {"ddd d MMM", "Tue 5 Mar"},
                        {"''yyyy", "2024"},                          {"'open", "open"},
                        {"h:mm a", "h:mm a"}};
  for (const auto& c : cases) EXPECT_EQ(edit::controls::format_date(c.picture, 2024, 3, 5), c.shown) << c.picture;
  // The year is padded to four digits, so 987 gives 0987, and yy takes the last two, 87.
  EXPECT_EQ(edit::controls::format_date("yyyy yy", 987, 1, 1), "0987 87");
  EXPECT_EQ(edit::controls::format_date("dddd", 2024, 1, 1), "Monday");
}

}  // namespace

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr const char* NS = testxml::W_NS;
constexpr const char* NS14 = R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";

std::string strip(std::string s) { return testxml::bare(std::move(s), {NS14}); }

TEST(ControlContent, WriterKeepsRangesAndFirstParagraphProperties) {
  struct Case {
    const char* content;
    bool block;
    const char* rpr;
    const char* text;
    const char* expected;
  };
  // One new run replaces the old ones, while range markers stay around it: the comment start that
  // stood between a and b now precedes the run, and its end follows. The proofErr mark and the run
  // with a commentReference go. In block content the first paragraph keeps its style but loses its
  // sectPr, later paragraphs are dropped, and a table gives way to a new paragraph. An empty rPr
  // leaves none on the run.
  const Case cases[] = {
      {"<w:r><w:t>a</w:t></w:r><w:commentRangeStart w:id=\"1\"/><w:r><w:t>b</w:t></w:r><w:commentRangeEnd w:id=\"1\"/>"
       "<w:proofErr w:type=\"spellStart\"/><w:r><w:t>c</w:t></w:r>",
       false, "<w:rPr><w:b/></w:rPr>", " new ",
       "<w:sdtContent><w:commentRangeStart w:id=\"1\"/><w:r><w:rPr><w:b/></w:rPr><w:t> new </w:t></w:r>"
       "<w:commentRangeEnd w:id=\"1\"/></w:sdtContent>"},
      {"<w:p><w:pPr><w:pStyle w:val=\"S\"/><w:sectPr/></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       true, nullptr, "x",
       "<w:sdtContent><w:p><w:pPr><w:pStyle w:val=\"S\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent>"},
      {"<w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r><w:t>a</w:t></w:r></w:p>", true, "<w:rPr/>", "x",
       "<w:sdtContent><w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent>"},
      {"<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>", true, nullptr, "x",
       "<w:sdtContent><w:p><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent>"},
      {"<w:r><w:commentReference w:id=\"4\"/></w:r><w:permEnd w:id=\"2\"/>", false, nullptr, "y",
       "<w:sdtContent><w:r><w:t>y</w:t></w:r><w:permEnd w:id=\"2\"/></w:sdtContent>"},
  };
  for (const auto& c : cases) {
    Dom dom;
    const NodeId content = *dom.root(
        xmllinq::parse::parse_xdocument(dom, std::string("<w:sdtContent") + NS + ">" + c.content + "</w:sdtContent>"));
    std::optional<NodeId> rpr;
    // The properties go into the same Dom as the content, because write_content gets one Dom for
    // both ids. The w:wrap element supplies the namespace declaration that the fragment lacks.
    if (c.rpr) {
      rpr = *dom.root(xmllinq::parse::parse_xdocument(dom, std::string("<w:wrap") + NS + ">" + c.rpr + "</w:wrap>"));
      rpr = dom.elements(*rpr).at(0);
    }
    edit::controls::write_content(dom, content, c.block, rpr, c.text);
    EXPECT_EQ(strip(xmllinq::serialize::serialize_element(dom, content)), c.expected) << c.content;
  }
}

std::string docx(const std::string& body) {
  auto entries = testzip::minimal_docx();
  for (auto& e : entries) {
    if (e.name == "word/document.xml") {
      e.data = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document") + NS + NS14 + "><w:body>" + body +
               "</w:body></w:document>";
    }
  }
  return testzip::build(entries);
}

// The first control of the body after a plan of one fill_control.
std::string filled(const std::string& body, const std::string& value) {
  // The value is a whole JSON member, such as "text":"x", so each case chooses its own value key.
  auto plan = edit::EditPlan::from_json(
      R"({"schema_version":1,"author":"T","date":"2026-01-01T00:00:00Z","operations":[{"kind":"fill_control",)"
      R"("control":"body:sdt:0",)" + value + "}]}");
  EXPECT_TRUE(plan.has_value());
  const std::string doc = docx(body);
  auto t = edit::Transaction::start(doc, *plan);
  // A failure at this or a later stage is returned as its JSON, so the failed comparison shows the
  // refusal in place of the XML.
  if (!t) return t.error().serialize();
  if (auto resolved = t->resolve(); !resolved) return resolved.error().serialize();
  if (auto done = t->apply(); !done) return done.error().serialize();
  const auto sdt = t->opened.dom.descendants(t->opened.body, namespaces::W::sdt()).at(0);
  return strip(xmllinq::serialize::serialize_element(t->opened.dom, sdt));
}

TEST(ControlFills, PinnedPerValue) {
  struct Case {
    const char* control;
    const char* value;
    const char* expected;
  };
  // In the second case the bold of run b is used, although the first run has no properties. A
  // missing sdtContent or sdtPr is created. The checkbox gains w14:checked ahead of checkedState,
  // and its character comes from the hex value 2612, which is E2 98 92 in UTF-8, with the named
  // font set on the run. A date is stored in fullDate and shown through the control's own picture.
  const Case cases[] = {
      // The placeholder goes, its run's look stays without its style.
      {"<w:sdtPr><w:showingPlcHdr/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:rStyle w:val=\"PlaceholderText\"/>"
       "<w:i/></w:rPr><w:t>Click</w:t></w:r></w:sdtContent>",
       R"("text":"Filled")",
       "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:i/></w:rPr><w:t>Filled</w:t></w:r>"
       "</w:sdtContent></w:sdt>"},
      {"<w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>b</w:t></w:r>"
       "</w:sdtContent>",
       R"("text":"x")",
       "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r></w:sdtContent>"
       "</w:sdt>"},
      {"<w:sdtPr><w:text/></w:sdtPr>", R"("text":"x")",
       "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent><w:r><w:t>x</w:t></w:r></w:sdtContent></w:sdt>"},
      {"<w:sdtContent><w:r><w:t>old</w:t></w:r></w:sdtContent>", R"("text":"x")",
       "<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>x</w:t></w:r></w:sdtContent></w:sdt>"},
      {"<w:sdtPr><w14:checkbox><w14:checkedState w14:val=\"2612\" w14:font=\"MS Gothic\"/></w14:checkbox></w:sdtPr>"
       "<w:sdtContent><w:r><w:t>\xE2\x98\x90</w:t></w:r></w:sdtContent>",
       R"("checked":true)",
       "<w:sdt><w:sdtPr><w14:checkbox><w14:checked w14:val=\"1\"/><w14:checkedState w14:val=\"2612\" "
       "w14:font=\"MS Gothic\"/></w14:checkbox></w:sdtPr><w:sdtContent><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\" "
       "w:hAnsi=\"MS Gothic\" w:eastAsia=\"MS Gothic\" w:cs=\"MS Gothic\" w:hint=\"eastAsia\"/></w:rPr>"
       "<w:t>\xE2\x98\x92</w:t></w:r></w:sdtContent></w:sdt>"},
      {"<w:sdtPr><w:date><w:dateFormat w:val=\"d MMMM yyyy\"/></w:date></w:sdtPr><w:sdtContent><w:r><w:t>x</w:t></w:r>"
       "</w:sdtContent>",
       R"("date":"2024-03-05")",
       "<w:sdt><w:sdtPr><w:date w:fullDate=\"2024-03-05T00:00:00Z\"><w:dateFormat w:val=\"d MMMM yyyy\"/></w:date>"
       "</w:sdtPr><w:sdtContent><w:r><w:t>5 March 2024</w:t></w:r></w:sdtContent></w:sdt>"},
  };
  for (const auto& c : cases) {
    const std::string body = std::string("<w:p><w:r><w:t>Before </w:t></w:r><w:sdt>") + c.control + "</w:sdt></w:p>";
    EXPECT_EQ(filled(body, c.value), c.expected) << c.control;
  }
  // A block control keeps its first paragraph's properties.
  EXPECT_EQ(filled("<w:sdt><w:sdtPr><w:text w:multiLine=\"1\"/></w:sdtPr><w:sdtContent><w:p><w:pPr><w:jc w:val=\"center\"/>"
                   "</w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p/></w:sdtContent></w:sdt><w:p/>",
                   R"("text":"x")"),
            "<w:sdt><w:sdtPr><w:text w:multiLine=\"1\"/></w:sdtPr><w:sdtContent><w:p><w:pPr><w:jc w:val=\"center\"/>"
            "</w:pPr><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent></w:sdt>");
}

}  // namespace
