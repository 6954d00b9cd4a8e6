// The agent view's pure operations: handles, tags, predicates, stamps, table
// id lines, page counts, the block selection and the selection texts.
#include <gtest/gtest.h>

#include "markdown/from_docx/agent.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/markdown.h"

namespace {

using namespace markdown::from_docx;
using ooxml::Element;

// Binds the w prefix on the wrapper element, so the fragments in the cases can use w: names
// without declaring it. The mc prefix is not covered, which is why fragments with
// mc:AlternateContent bring their own declaration.
constexpr const char* W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The wrapper w:root lets a case pass several siblings, or nothing at all, and still be one
// well-formed document. What a case is about is therefore a child of the result, reached with
// child("p") or the like. A fragment that does not parse is reported with its text and replaced by
// an empty element, so the test runs on.
Element xml(const std::string& inner) {
  auto e = ooxml::parse(std::string("<w:root ") + W + ">" + inner + "</w:root>");
  EXPECT_TRUE(e.has_value()) << inner;
  return e ? *e : Element{};
}

// An empty date leaves the w:date attribute out altogether instead of writing a blank one. Author
// and text are pasted in unescaped, so they must already be valid inside XML; an apostrophe as in
// O'Brook is fine because the attribute uses double quotes.
std::string ins(int id, const std::string& author, const std::string& text = "x", const std::string& date = "") {
  return "<w:ins w:id=\"" + std::to_string(id) + "\" w:author=\"" + author + "\"" +
         (date.empty() ? "" : " w:date=\"" + date + "\"") + "><w:r><w:t>" + text + "</w:t></w:r></w:ins>";
}

// Deleted text sits in w:delText, not w:t, as WordprocessingML requires inside w:del.
std::string del(int id, const std::string& author) {
  return "<w:del w:id=\"" + std::to_string(id) + "\" w:author=\"" + author +
         "\"><w:r><w:delText>x</w:delText></w:r></w:del>";
}

// Each comment gets the same id 9, which is enough where just the author, initials and date
// matter. Empty initials drop the attribute, so a case for blank initials has to pass spaces.
std::string comment(const std::string& author, const std::string& initials = "", const std::string& date = "") {
  std::string c = "<w:comment w:id=\"9\" w:author=\"" + author + "\"";
  if (!initials.empty()) c += " w:initials=\"" + initials + "\"";
  if (!date.empty()) c += " w:date=\"" + date + "\"";
  return c + "/>";
}

// Empty comments are passed on as a null pointer, which stands for a document with no comments,
// and not as an empty list. The size check holds the ordered author list and the author map to one
// entry per author each.
std::map<std::string, std::string> handles_of(const std::string& body, const std::string& comments = "") {
  const Element doc = xml(body);
  const Element cs = xml(comments);
  const agent::Handles h = agent::handles(doc, {}, comments.empty() ? nullptr : &cs);
  EXPECT_EQ(h.authors.size(), h.by_author.size());
  return h.by_author;
}

TEST(AgentHandles, InitialsNamesAndSuffixes) {
  using M = std::map<std::string, std::string>;
  // All three names reduce to AC. The author met in the body takes the bare handle, then the
  // comment authors follow in their order and get AC2 and AC3.
  EXPECT_EQ(handles_of("<w:p>" + ins(1, "Alpha Charlie") + "</w:p>", comment("Apple Cherry") + comment("Amber Coast")),
            (M{{"Alpha Charlie", "AC"}, {"Apple Cherry", "AC2"}, {"Amber Coast", "AC3"}}));
  // Initials written in the comment win over the name: " a.c. " loses its spaces and dots and
  // keeps its lower case. The second comment by the same author brings XY, but the handle from the
  // first one stays.
  EXPECT_EQ(handles_of("", comment("Alpha Charlie", " a.c. ") + comment("Alpha Charlie", "XY")),
            (M{{"Alpha Charlie", "ac"}}));
  // Initials of nothing but spaces count as missing, so the handle falls back to the first letters
  // of the name.
  EXPECT_EQ(handles_of("", comment("Zed One", "  ")), (M{{"Zed One", "ZO"}}));
  EXPECT_EQ(handles_of("<w:p>" + ins(1, "sea-lion park") + ins(2, "Acre  O'Brook") + ins(3, "(Bravo) Sierra") +
                       ins(4, "---") + ins(5, "- -") + ins(6, "ßeta gamma") + "</w:p>"),
            (M{{"sea-lion park", "SP"},
               {"Acre  O'Brook", "AO"},
               {"(Bravo) Sierra", "BS"},
               {"---", "??"},
               {"- -", "??2"},
               {"ßeta gamma", "SSG"}}));
  // A base that ends in a digit competes with the suffixes of a shorter base.
  EXPECT_EQ(handles_of("", comment("Ann Two", "AC2") + comment("Alpha Charlie") + comment("Apple Cherry")),
            (M{{"Ann Two", "AC2"}, {"Alpha Charlie", "AC"}, {"Apple Cherry", "AC3"}}));
  // A property change in a text box counts; the Fallback beside a Choice does not.
  EXPECT_EQ(handles_of("<w:txbxContent><w:rPrChange w:author=\"Box Author\"/></w:txbxContent>"
                       "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice>" + ins(1, "Choice One") +
                       "</mc:Choice><mc:Fallback>" + ins(2, "Fall Back") + "</mc:Fallback></mc:AlternateContent>"),
            (M{{"Box Author", "BA"}, {"Choice One", "CO"}}));
}

// The author at index 0 gets AC and the one at index i gets AC followed by i + 1, so 2999 ends at
// AC3000. The scale matters: a suffix search that began again at 2 for each author would make
// about 4.5 million tries here.
TEST(AgentHandles, ManyAuthorsWithTheSameInitials) {
  std::string comments;
  for (int i = 0; i < 3000; ++i) comments += comment("Alpha Charlie " + std::to_string(i) + "x", "AC");
  const Element cs = xml(comments);
  const agent::Handles h = agent::handles(xml(""), {}, &cs);
  ASSERT_EQ(h.by_author.size(), 3000u);
  EXPECT_EQ(h.by_author.at("Alpha Charlie 0x"), "AC");
  EXPECT_EQ(h.by_author.at("Alpha Charlie 1x"), "AC2");
  EXPECT_EQ(h.by_author.at("Alpha Charlie 2999x"), "AC3000");
}

// An author needs dates on the changes only when the dates differ. A B has two changes with one
// shared timestamp, so the date would tell nothing apart.
TEST(AgentHandles, DatesDecideWhetherChangesCarryThem) {
  const Element doc = xml("<w:p>" + ins(1, "A B", "x", "2024-01-01T00:00:00Z") + ins(2, "A B", "y", "2024-01-01T00:00:00Z") +
                          ins(3, "C D", "x", "2024-01-01T00:00:00Z") + "</w:p>");
  // C D has a single change, but this comment carries another date, and comment dates count
  // together with change dates.
  const Element cs = xml(comment("C D", "", "2024-02-01T00:00:00Z"));
  const agent::Handles h = agent::handles(doc, {}, &cs);
  EXPECT_FALSE(h.needs_date(std::string_view("A B")));
  EXPECT_TRUE(h.needs_date(std::string_view("C D")));
  // An author without any entry, or no author at all, needs no date and must not fail the lookup.
  EXPECT_FALSE(h.needs_date(std::string_view("Nobody")));
  EXPECT_FALSE(h.needs_date(std::nullopt));
}

TEST(AgentTags, CompactJoinedAndDisplayForms) {
  agent::Handles h;
  h.by_author = {{"Alpha Charlie", "AC"}};
  EXPECT_EQ(agent::tag_of({{"w:id", "12"}, {"w:author", "Alpha Charlie"}}, h), "12@AC");
  EXPECT_EQ(agent::tag_of({{"w:author", "Alpha Charlie"}}, h), "?@AC");
  EXPECT_EQ(agent::tag_of({{"w:id", "12"}}, h), "12@??");
  EXPECT_EQ(agent::tag_of({{"w:id", "12"}, {"w:author", "Zulu"}}, h), "12@??");
  // In the compact form | parts groups of different origin and + joins ids within a group. The
  // display form puts # before each group and a space before @. An empty group still prints its #,
  // so "12@AC|" ends in a lone #.
  const std::pair<const char*, const char*> display[] = {
      {"12@AC", "#12 @AC"}, {"12+13@AC", "#12+13 @AC"}, {"12@AC|13@BD", "#12 @AC; #13 @BD"},
      {"", "#"},            {"12@AC|", "#12 @AC; #"},   {"?@AC", "#? @AC"},
  };
  for (const auto& [in, want] : display) EXPECT_EQ(agent::format_tag(in), want) << in;
  // Ids merge with + when both sides are single groups with the same handle. Otherwise the right
  // side is appended after |: "12@AC|13@BD" joined with "14@BD" stays in three groups although the
  // last two handles agree. Ids with no handle at all are not merged either.
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"12@AC", "13@AC", "12+13@AC"},        {"12+13@AC", "14@AC", "12+13+14@AC"},
      {"12@AC", "13@BD", "12@AC|13@BD"},     {"12@AC|13@BD", "14@BD", "12@AC|13@BD|14@BD"},
      {"12@AC", "13", "12@AC|13"},           {"12", "13", "12|13"},
  };
  for (const auto& [a, b, want] : joins) EXPECT_EQ(agent::join_tags(a, b), want) << a << " " << b;
}

TEST(AgentTags, ParagraphChangesMergedAndPaired) {
  agent::Handles h;
  h.by_author = {{"A", "AC"}, {"B", "BO"}};
  const std::string bookmark = "<w:bookmarkStart w:id=\"0\"/>";
  const std::string run = "<w:r><w:t>y</w:t></w:r>";
  // Neighbouring changes of one kind and author merge first, then a deletion and an insertion side
  // by side pair into sub, even across authors. The deletion's id comes first whichever of the two
  // came first in the XML. A bookmark between changes does not part them, a plain run does.
  // Content controls and links are looked into, but only through w:sdtContent, and a text box
  // keeps its changes to itself.
  const std::pair<std::string, std::string> cases[] = {
      {del(3, "A") + ins(4, "A"), "sub:3+4@AC"},
      {ins(4, "A") + del(3, "A"), "sub:3+4@AC"},
      {del(7, "A") + ins(8, "B"), "sub:7@AC|8@BO"},
      {ins(5, "A") + bookmark + ins(6, "A"), "ins:5+6@AC"},
      {ins(5, "A") + run + ins(6, "A"), "ins:5@AC ins:6@AC"},
      {ins(5, "A") + ins(6, "B"), "ins:5@AC ins:6@BO"},
      {del(1, "A") + ins(2, "A") + del(3, "A"), "sub:1+2@AC del:3@AC"},
      {del(1, "A") + del(2, "A") + ins(3, "A"), "sub:1+2+3@AC"},
      {"<w:sdt><w:sdtContent><w:hyperlink>" + ins(5, "A") + "</w:hyperlink></w:sdtContent></w:sdt>", "ins:5@AC"},
      {"<w:r><w:drawing><w:txbxContent><w:p>" + ins(5, "A") + "</w:p></w:txbxContent></w:drawing></w:r>", ""},
      {"<w:sdt>" + ins(5, "A") + "</w:sdt>", ""},
  };
  for (const auto& [inner, want] : cases) {
    // The root needs a name of its own: child("p") points into it, and a temporary would be gone
    // before the loop below reads the paragraph.
    const Element root = xml("<w:p>" + inner + "</w:p>");
    std::string got;
    for (const agent::RevTag& t : agent::revision_tags(*root.child("p"), h))
      got += (got.empty() ? "" : " ") + t.kind + ":" + t.tag;
    EXPECT_EQ(got, want) << inner;
  }
  // When two authors share one substitution, the entry names the author of the deletion, while the
  // tag still shows both handles.
  const Element mixed = xml("<w:p>" + del(7, "A") + ins(8, "B") + "</w:p>");
  const auto tags = agent::revision_tags(*mixed.child("p"), h);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].author, "A");
}

TEST(AgentPredicates, EscapeBlockStart) {
  // The backslash is added only where the line would open a block, and it goes right before the
  // marker, after any indent. "#word", "-x" and "*x" lack the space after the marker, seven #
  // signs are too many, four spaces of indent rule a heading out, and a list number may have nine
  // digits at most, so the ten-digit one is left alone. A bare marker such as "+" or "2024." at
  // the line end does count.
  const std::pair<const char*, const char*> cases[] = {
      {"# Title", "\\# Title"}, {"#word", "#word"},       {"####### x", "####### x"}, {"  - item", "  \\- item"},
      {"-->", "-->"},           {"---", "\\---"},         {"--", "\\--"},             {"== ", "\\== "},
      {"1. word", "1\\. word"}, {"2024.", "2024\\."},     {"1234567890. x", "1234567890. x"},
      {"> q", "\\> q"},         {"|a|", "\\|a|"},         {"    # code", "    # code"}, {"", ""},
      {"+", "\\+"},             {"- x", "\\- x"},         {"-x", "-x"},               {"*x", "*x"},
      {"3) x", "3\\) x"},       {"######", "\\######"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(agent::escape_block_start(in), want) << in;
}

TEST(AgentEscape, RunTextReadsBackAsWritten) {
  // A character is escaped only where its neighbours could give it a meaning. An underscore
  // between word characters is left alone, and the bytes of é count as word characters, yet "1_ 2"
  // is escaped. In "[x](y)" the closing bracket gets the backslash, as only "](" makes a link. An
  // ampersand needs a name or number and a semicolon after it: "AT&T;" changes and "AT&T" does
  // not. A < at the very end is escaped, one before a space is not.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a*b_c [^x]", "a\\*b_c \\[^x]"}, {"_x", "\\_x"},           {"x_", "x\\_"},
      {"a<b", "a\\<b"},                  {"a < b", "a < b"},       {"</i>", "\\</i>"},
      {"<!--", "\\<!--"},                {"==", "\\=\\="},         {"a = b", "a = b"},
      {"~~s~", "\\~\\~s\\~"},              {"`c`", "\\`c\\`"},       {"a\\b", "a\\\\b"},
      {"\xC3\xA9_\xC3\xA9", "\xC3\xA9_\xC3\xA9"}, {"1_ 2", "1\\_ 2"},      {"[x](y)", "[x\\](y)"},
      {"[x] (y)", "[x] (y)"},            {"&amp; &", "\\&amp; &"}, {"&#x41;", "\\&#x41;"},
      {"AT&T;", "AT\\&T;"},           {"AT&T", "AT&T"},         {"~PLUS~", "\\~PLUS\\~"},
      {"a ~ b", "a ~ b"},                {"~5 mm", "\\~5 mm"},     {" <", " \\<"},
      {"<?x", "\\<?x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(agent::escape_inline(std::string(in)), want) << in;
}

TEST(AgentPredicates, BranchesAndBreaks) {
  // The first alternative lists Fallback before Choice, so the pick must go by name and not by
  // position. Fallback is used where Choice is absent, and an alternative with neither shows no
  // children.
  const Element alt = xml(
      "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Fallback/><mc:Choice/></mc:AlternateContent>"
      "<mc:AlternateContent xmlns:mc=\"mc\"><mc:Fallback/></mc:AlternateContent>"
      "<mc:AlternateContent xmlns:mc=\"mc\"/>");
  const auto alts = alt.elements();
  EXPECT_EQ(agent::shown_children(*alts[0]).at(0)->local(), "Choice");
  EXPECT_EQ(agent::shown_children(*alts[1]).at(0)->local(), "Fallback");
  EXPECT_TRUE(agent::shown_children(*alts[2]).empty());
  // Of the breaks in the outer run just one is a page break: the type is compared by exact case,
  // so "Page" does not count, nor does a break without a type. The text box holds one break of
  // each sort, and neither adds to the outer paragraph's counts.
  const Element p = xml(
      "<w:p><w:r><w:br w:type=\"page\"/><w:br w:type=\"Page\"/><w:br/><w:lastRenderedPageBreak/></w:r>"
      "<w:r><w:drawing><w:txbxContent><w:p><w:r><w:lastRenderedPageBreak/><w:br w:type=\"page\"/></w:r></w:p>"
      "</w:txbxContent></w:drawing></w:r></w:p>");
  const Element& para = *p.child("p");
  EXPECT_EQ(agent::page_breaks(para.children), 1u);
  EXPECT_EQ(agent::rendered_page_breaks(para.children), 1u);
  EXPECT_TRUE(agent::has_rendered_page_break(para));
  // The only mark sits inside a text box, so the paragraph around it must answer no.
  const Element boxed = xml("<w:p><w:r><w:txbxContent><w:lastRenderedPageBreak/></w:txbxContent></w:r></w:p>");
  EXPECT_FALSE(agent::has_rendered_page_break(*boxed.child("p")));
}

TEST(AgentStamps, NumbersAndChangeEntries) {
  agent::Handles h;
  h.by_author = {{"A", "AC"}, {"B", "BD"}};
  const std::string cell = "<w:tc><w:p/></w:tc>";
  // The paragraphs are p0 and p1, then p2 to p6 in the table (p4 in the nested one), p7 holding
  // the text box, p8 in the content control's table and p9 last: ten in all. The paragraph in the
  // text box gets no number. Two tables are counted, the outer one and the one in the content
  // control, since the nested table has none.
  Element body = xml(
      "<w:p/><w:p><w:pPr><w:rPr><w:del w:id=\"8\" w:author=\"A\"/></w:rPr></w:pPr>" + ins(5, "A") +
      "<w:r><w:rPr><w:rPrChange w:id=\"7\" w:author=\"B\"/></w:rPr></w:r></w:p>"
      "<w:tbl><w:tr><w:trPr><w:del w:id=\"9\" w:author=\"A\"/></w:trPr>" + cell +
      "<w:tc><w:tcPr><w:cellIns w:id=\"3\" w:author=\"A\"/></w:tcPr><w:p/><w:tbl><w:tr>" + cell +
      "</w:tr></w:tbl></w:tc></w:tr><w:tr>" + cell + cell + "</w:tr></w:tbl>"
      "<w:p><w:r><w:drawing><w:txbxContent><w:p/></w:txbxContent></w:drawing></w:r></w:p>"
      "<w:sdt><w:sdtContent><w:tbl><w:tr>" + cell + "</w:tr></w:tbl></w:sdtContent></w:sdt><w:p/>");
  // Both counters are taken by reference and go on from the value they hold, so they start at 0
  // and afterwards give the totals.
  std::uint64_t paragraphs = 0, tables = 0;
  agent::stamp_in(body, h, paragraphs, tables);
  EXPECT_EQ(paragraphs, 10u);
  EXPECT_EQ(tables, 2u);
  std::vector<const Element*> ps;
  agent::paragraphs::walk(body, ps);
  std::vector<std::string> numbers;
  // A paragraph that the walk returns without a stamp would show as "-", so a gap in the numbering
  // fails the comparison below instead of dereferencing an empty optional.
  for (const Element* p : ps) numbers.push_back(agent::index_of(*p) ? std::to_string(*agent::index_of(*p)) : "-");
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // The order of the stamps is fixed: text changes, then formatting, then the paragraph mark,
  // although the mark's w:del stands first in the XML.
  EXPECT_EQ(agent::stamped_revs(ps[1]->attrs),
            (std::vector<std::pair<std::string, std::string>>{{"ins", "5@AC"}, {"fmt", "7@BD"}, {"mark-del", "8@AC"}}));
  EXPECT_TRUE(agent::stamped_revs(ps[0]->attrs).empty());
  // Row 0 spans p2-p4 because the nested table's paragraph counts towards the outer row that holds
  // it; row 1 then has p5-p6.
  const Element* tbl = body.child("tbl");
  const Element* row = tbl->child("tr");
  EXPECT_EQ(agent::stamped_revs(row->attrs), (std::vector<std::pair<std::string, std::string>>{{"row", "9@AC"}}));
  // Index 0 of the row's elements is w:trPr and index 1 the first cell, so index 2 is the cell
  // that carries w:cellIns.
  EXPECT_EQ(agent::stamped_revs(row->elements()[2]->attrs),
            (std::vector<std::pair<std::string, std::string>>{{"cell", "3@AC"}}));
  // Stamps are read back by splitting at spaces. A double space yields no empty entry, and words
  // without the kind:tag shape are dropped.
  EXPECT_EQ(agent::stamped_revs({{std::string(agent::REVS), "ins:1@A  del:2@B"}}).size(), 2u);
  EXPECT_TRUE(agent::stamped_revs({{std::string(agent::REVS), "nothing here"}}).empty());
  // The nested table has no number; the outer ones do.
  EXPECT_EQ(agent::table_line(*tbl, false, nullptr, {}, h), "<!-- t0 2x2, cells r0 p2-p4 r1 p5-p6 -->");
}

struct TableCase {
  std::string xml;
  // Puts row changes on the line: the same inserted row reads "rev #12 @AC in r0" when true and is
  // left out when false. A changed paragraph mark in a cell is reported even when this is false.
  bool resolved;
  // True passes the comment map to table_line, which then lists comments by paragraph; false
  // passes null.
  bool hidden_comments;
  // Ids handed over as open comments. With {"2"} the line says "in #c2" when no comment map is
  // passed, and lists "comments #c2 in p0" when one is.
  std::vector<std::string> open;
  std::string want;
};

TEST(AgentTableLine, Cases) {
  agent::Handles h;
  h.by_author = {{"A", "AC"}};
  const auto cell = [](const std::string& inner = "") { return "<w:tc><w:p>" + inner + "</w:p></w:tc>"; };
  const std::string grid2 = "<w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>";
  // The same comment is referenced twice, yet the expected line names it once.
  const std::string ref2 = "<w:r><w:commentReference w:id=\"2\"/></w:r><w:r><w:commentReference w:id=\"2\"/></w:r>";
  // The short form "by row" needs exactly one paragraph in each cell, so that a cell can be found
  // by counting; rows of 3 and 4 cells still qualify and give 2x4, the longest row setting the
  // width. A cell with two paragraphs or a nested table forces a span per row. Columns are counted
  // in cells, so one cell spanning two grid columns is 1x1 with "merged cells".
  const TableCase cases[] = {
      {"<w:tbl>" + grid2 + "<w:tr>" + cell() + cell() + "</w:tr><w:tr>" + cell() + cell() + "</w:tr></w:tbl>", false,
       false, {}, "<!-- t0 2x2, cells p0-p3 by row -->"},
      {"<w:tbl>" + grid2 + "<w:tr>" + cell() + cell() + "</w:tr><w:tr><w:tc><w:p/><w:p/></w:tc>" + cell() +
           "</w:tr></w:tbl>",
       false, false, {}, "<!-- t0 2x2, cells r0 p0-p1 r1 p2-p4 -->"},
      {"<w:tbl><w:tr>" + cell() + cell() + cell() + "</w:tr><w:tr>" + cell() + cell() + cell() + cell() +
           "</w:tr></w:tbl>",
       false, false, {}, "<!-- t0 2x4, cells p0-p6 by row -->"},
      {"<w:tbl><w:tblPr><w:jc w:val=\"end\"/></w:tblPr><w:tr><w:trPr><w:tblHeader/></w:trPr>" + cell() + "</w:tr></w:tbl>",
       false, false, {}, "<!-- t0 right 1x1, cells p0-p0 by row, header row repeats -->"},
      {"<w:tbl><w:tblPr><w:jc w:val=\"start\"/></w:tblPr><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p/>"
       "</w:tc></w:tr></w:tbl>",
       false, false, {}, "<!-- t0 1x1, cells p0-p0 by row, merged cells -->"},
      {"<w:tbl><w:tr><w:trPr><w:ins w:id=\"12\" w:author=\"A\"/></w:trPr>" + cell() + "</w:tr></w:tbl>", true, false,
       {}, "<!-- t0 1x1, cells p0-p0 by row, rev #12 @AC in r0 -->"},
      {"<w:tbl><w:tr><w:trPr><w:ins w:id=\"12\" w:author=\"A\"/></w:trPr>" + cell() + "</w:tr></w:tbl>", false, false,
       {}, "<!-- t0 1x1, cells p0-p0 by row -->"},
      {"<w:tbl><w:tr>" + cell("<w:pPr><w:rPr><w:ins w:id=\"14\" w:author=\"A\"/></w:rPr></w:pPr>") + "</w:tr></w:tbl>",
       false, false, {}, "<!-- t0 1x1, cells p0-p0 by row, break-ins #14 @AC in p0 -->"},
      {"<w:tbl><w:tr>" + cell(ref2) + "</w:tr></w:tbl>", false, true, {"2"},
       "<!-- t0 1x1, cells p0-p0 by row, comments #c2 in p0 -->"},
      {"<w:tbl><w:tr>" + cell(ref2) + "</w:tr></w:tbl>", false, false, {"2"}, "<!-- t0 1x1, cells p0-p0 by row, in #c2 -->"},
      {"<w:tbl><w:tr><w:tc><w:p/><w:tbl><w:tr>" + cell() + "</w:tr></w:tbl></w:tc></w:tr></w:tbl>", false, false, {},
       "<!-- t0 1x1, cells r0 p0-p1 -->"},
  };
  for (const TableCase& c : cases) {
    // Each case gets its own body and counters, so its table is t0 and its first paragraph p0.
    Element body = xml(c.xml);
    std::uint64_t paragraphs = 0, tables = 0;
    agent::stamp_in(body, h, paragraphs, tables);
    std::unordered_map<std::string, Element> comments;
    comments.emplace("2", Element{});
    EXPECT_EQ(agent::table_line(*body.child("tbl"), c.resolved, c.hidden_comments ? &comments : nullptr, c.open, h),
              c.want)
        << c.xml;
    // The search for the cell has to go below direct children because a row lies between. A nested
    // table has no number, so it must get no line at all; among the cases only the last one has
    // such a table.
    const Element* nested = body.child("tbl")->find("tc")->child("tbl");
    if (nested) {
      EXPECT_EQ(agent::table_line(*nested, false, nullptr, {}, h), std::nullopt);
    }
  }
}

TEST(AgentPages, SectionsThatStartAPage) {
  // An empty type writes no w:type, the form that WordprocessingML reads as a section starting on
  // the next page.
  const auto sect = [](const std::string& type) {
    return "<w:sectPr>" + (type.empty() ? "" : "<w:type w:val=\"" + type + "\"/>") + "</w:sectPr>";
  };
  const auto ending = [](const std::string& s) { return "<w:p><w:pPr>" + s + "</w:pPr></w:p>"; };
  agent::Handles h;
  // A section's type says how that section itself begins. The second one is continuous, and only
  // the third, p2, starts a page; the result names the break before it, carried by p1.
  Element three = xml(ending(sect("continuous")) + ending(sect("continuous")) + "<w:p/>" + sect("nextPage"));
  std::uint64_t p = 0, t = 0;
  agent::stamp_in(three, h, p, t);
  EXPECT_EQ(agent::page_sections(three), (std::set<std::uint64_t>{1}));
  // There are no closing section properties here, so what follows p1 takes the default and starts
  // a page, while p1's own section is continuous.
  Element open = xml(ending(sect("")) + ending(sect("continuous")));
  p = t = 0;
  agent::stamp_in(open, h, p, t);
  EXPECT_EQ(agent::page_sections(open), (std::set<std::uint64_t>{1}));
  Element breaks = xml("<w:p><w:r><w:lastRenderedPageBreak/><w:lastRenderedPageBreak/><w:br w:type=\"page\"/></w:r></w:p>"
                       "<w:p><w:r><w:lastRenderedPageBreak/><w:br w:type=\"page\"/></w:r></w:p>" +
                       ending(sect("")) + "<w:p/>");
  // Stamping continues from the counters, so they go back to 0 or this body would not begin at p0.
  p = t = 0;
  agent::stamp_in(breaks, h, p, t);
  EXPECT_EQ(agent::page_counts(breaks), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
}

TEST(AgentRevisedBy, HandlesNamesAndAnyone) {
  agent::Handles h;
  h.by_author = {{"Alpha Charlie", "AC"}};
  const Element e = xml("<w:p>" + del(1, "Alpha Charlie") + "</w:p>");
  // A leading @ asks for a handle and anything else for the full name. Both are compared whole, so
  // @AC2 does not match AC.
  EXPECT_TRUE(agent::revised_by(e, "@AC", h));
  EXPECT_TRUE(agent::revised_by(e, "Alpha Charlie", h));
  EXPECT_FALSE(agent::revised_by(e, "@AC2", h));
  EXPECT_FALSE(agent::revised_by(e, "Zulu", h));
  // With no author given, a change of any author counts, even one such as this cell merge that
  // names none.
  EXPECT_TRUE(agent::revised_by(xml("<w:tc><w:tcPr><w:cellMerge/></w:tcPr></w:tc>"), std::nullopt, h));
  EXPECT_TRUE(agent::revised_by(xml("<w:tblGridChange/>"), std::nullopt, h));
  EXPECT_FALSE(agent::revised_by(xml("<w:p/>"), std::nullopt, h));
}

TEST(AgentLengths, Inches) {
  // The input is in twentieths of a point, 1440 to the inch: 1080 / 1440 gives 0.75. Trailing
  // zeros go only after the decimal point, so 14400 stays 10in.
  const std::pair<double, const char*> cases[] = {{1440, "1in"},    {1080, "0.75in"}, {1800, "1.25in"},
                                                  {12240, "8.5in"}, {0, "0in"},       {14400, "10in"}};
  for (const auto& [t, want] : cases) EXPECT_EQ(agent::inches(t), want);
}

// ---- Block selection --------------------------------------------------------------

using markdown::Select;

struct SelectCase {
  std::string body;
  Select select;
  // The paragraph count of the document, given apart from the body because the body can show fewer
  // id lines. It sets the upper bound: a body with p0-p11 and a count of 10 still refuses p12 as
  // past p9.
  std::uint64_t paragraphs;
  std::string want_text;  // "ERROR message" for a refusal
  // Stays empty for refusals, as the loop moves on before comparing it.
  std::string want_range;
};

Select ids(std::vector<Select::Item> items) { return Select{Select::Ids{std::move(items)}}; }

TEST(AgentSelect, Cases) {
  // A page marker goes along with the blocks chosen from its page, so picking p0 and p2 keeps both
  // markers, and picking p1 keeps just the first.
  const std::string paged =
      "<!-- page 1 of 2 -->\n\n<!-- p0 -->\nzero\n\n<!-- p1 -->\none\n\n<!-- page 2 of 2 -->\n\n<!-- p2 -->\ntwo";
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "<!-- p" + std::to_string(i) + " -->\nx\n\n";
  // A table is one block. Any paragraph inside its span, such as p5 in p4-p7, selects the whole
  // table.
  const std::string table = "<!-- p2 -->\ntwo\n\n<!-- t0 2x2, cells p4-p7 by row -->\n|a|b|\n|-|-|";
  // The range lists blocks by position and not in the order asked for. A table counts from its
  // first cell: t0 at p4 follows p2 in the text above, while here t0 begins at p2 and comes first.
  const std::string early = "<!-- t0 2x2, cells p2-p5 by row -->\n|a|b|\n|-|-|\n\n<!-- p2 -->\ntwo";
  // The id lines jump from p3 to p5, which is how a joined paragraph shows. A request for p4 is
  // refused and pointed to p3, whereas an id line reading p3-p4 accepts it.
  const std::string joined = "<!-- p3 -->\nthree four\n\n<!-- p5 -->\nfive";
  // One kind of change for each block: p3 has a tag on its id line, p4 a comment whose author is
  // found through the comment map, p5 a tag inside its text, and p6 none, only a note citation.
  const std::string changed =
      "<!-- p3 rev #12 @AC2 -->\nx\n\n<!-- p4 comments #c5 -->\ny\n\n<!-- p5 -->\na {++b++}{>>#7 @AC<<}\n\n<!-- p6 -->\n"
      "plain[^1]";
  const SelectCase cases[] = {
      {paged, Select{Select::Tail{1}}, 3, "<!-- page 2 of 2 -->\n\n<!-- p2 -->\ntwo", "tail 1 (p2)"},
      {paged, ids({Select::Range{0, 0}, Select::Range{2, 2}}), 3,
       "<!-- page 1 of 2 -->\n\n<!-- p0 -->\nzero\n\n<!-- page 2 of 2 -->\n\n<!-- p2 -->\ntwo", "p0, p2"},
      {paged, ids({Select::Range{1, 1}}), 3, "<!-- page 1 of 2 -->\n\n<!-- p1 -->\none", "p1"},
      {twelve, Select{Select::Head{50}}, 12, twelve.substr(0, twelve.size() - 2), "head 50 (p0-p11)"},
      {twelve, Select{Select::Head{0}}, 12, "ERROR INVALID_ARGUMENT: head needs a count above 0", ""},
      {twelve, Select{Select::Tail{0}}, 12, "ERROR INVALID_ARGUMENT: tail needs a count above 0", ""},
      {table, ids({Select::Range{5, 5}}), 8, "<!-- t0 2x2, cells p4-p7 by row -->\n|a|b|\n|-|-|", "p5"},
      {table, ids({Select::Table{0}, Select::Range{2, 2}}), 8, table, "p2, t0"},
      {early, ids({Select::Table{0}, Select::Range{2, 2}}), 8, early, "t0, p2"},
      {table, ids({Select::Table{3}}), 8, "ERROR ANCHOR_NOT_FOUND: t3 is not a table of this document", ""},
      {twelve, ids({Select::Range{12, 12}}), 10, "ERROR ANCHOR_NOT_FOUND: p12 is past the last paragraph p9", ""},
      {twelve, ids({Select::Range{5, 12}}), 10, "ERROR ANCHOR_NOT_FOUND: p12 is past the last paragraph p9", ""},
      {"<!-- p5 -->\nx", ids({Select::From{5}}), 10, "<!-- p5 -->\nx", "p5-p9"},
      {"", ids({Select::Range{0, 0}}), 0, "ERROR ANCHOR_NOT_FOUND: the body has no paragraphs", ""},
      {joined, ids({Select::Range{4, 4}}), 6,
       "ERROR ANCHOR_NOT_FOUND: p4 is part of p3 in this view (accepting or rejecting joined them); pick p3, or read the tracked view",
       ""},
      {"<!-- p3-p4 -->\nthree four\n\n<!-- p5 -->\nfive", ids({Select::Range{4, 4}}), 6, "<!-- p3-p4 -->\nthree four",
       "p4"},
      {"<!-- p2 -->\nx", ids({Select::Range{0, 0}}), 3, "", "p0"},
      {changed, Select{Select::Changed{"@AC"}}, 7, "<!-- p4 comments #c5 -->\ny\n\n<!-- p5 -->\na {++b++}{>>#7 @AC<<}",
       "changed by @AC (p4, p5)"},
      {changed, Select{Select::Changed{"@AC2"}}, 7, "<!-- p3 rev #12 @AC2 -->\nx", "changed by @AC2 (p3, [^2])"},
      {changed, Select{Select::Changed{"Zulu"}}, 7, "", "changed by Zulu (none)"},
      {changed, Select{Select::Changed{}}, 7, changed.substr(0, changed.find("\n\n<!-- p6")), "changed (p3, p4, p5, [^2])"},
      {"<!-- p0 -->\na\n\n\n\n   b", Select{Select::Head{1}}, 1, "<!-- p0 -->\na\n\nb", "head 1 (p0)"},
  };
  agent::Handles h;
  h.by_author = {{"Alpha Charlie", "AC"}, {"Apple Cherry", "AC2"}};
  std::unordered_map<std::string, Element> comments;
  Element c5;
  c5.attrs = {{"w:author", "Alpha Charlie"}};
  comments.emplace("5", c5);
  const std::vector<std::string> notes = {"[^1]: plain note", "{++[^2]: new note++}{>>#9 @AC2<<}"};
  for (const SelectCase& c : cases) {
    auto got = agent::select_blocks(c.body, notes, c.select, c.paragraphs, comments, h);
    // A refusal is stored as the message behind a prefix of six characters, hence the cut at 6.
    // The assertions stop the test because error() on a success, or a dereference of a refusal,
    // would be undefined.
    if (c.want_text.starts_with("ERROR ")) {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error(), c.want_text.substr(6));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->text, c.want_text) << c.want_range;
    EXPECT_EQ(got->range, c.want_range);
  }
  // Kept note definitions: those the selected text cites, and changed notes.
  auto kept = agent::select_blocks(changed, notes, ids({Select::Range{6, 6}}), 7, comments, h);
  EXPECT_EQ(kept->definitions, (std::vector<std::string>{"[^1]: plain note"}));
  // p3 cites no note, and choosing by id does not pull in the changed note 2.
  kept = agent::select_blocks(changed, notes, ids({Select::Range{3, 3}}), 7, comments, h);
  EXPECT_TRUE(kept->definitions.empty());
  // Choosing by change keeps note 2 for its own change. Note 1 drops out, since p6, the one block
  // that cites it, is not selected.
  kept = agent::select_blocks(changed, notes, Select{Select::Changed{}}, 7, comments, h);
  EXPECT_EQ(kept->definitions, (std::vector<std::string>{"{++[^2]: new note++}{>>#9 @AC2<<}"}));
}

TEST(AgentSelect, Helpers) {
  // Only numbers behind a p are taken: the row labels r0 and r1 are passed over, and a span gives
  // its two ends, not the 6 between them.
  EXPECT_EQ(agent::numbers_after("cells r0 p4 r1 p5-p7"), (std::vector<std::uint64_t>{4, 5, 7}));
  EXPECT_TRUE(agent::numbers_after("header row repeats").empty());
  EXPECT_EQ(agent::note_label("[^12]: text"), "12");
  EXPECT_EQ(agent::note_label("{++[^12]: text++}"), "12");
  // Without the colon it is a citation and not a definition, so there is no label.
  EXPECT_EQ(agent::note_label("[^12] text"), std::nullopt);
  EXPECT_TRUE(agent::names_handle("#12 @AC", "AC"));
  EXPECT_TRUE(agent::names_handle("@AC, ", "AC"));
  EXPECT_FALSE(agent::names_handle("@AC2", "AC"));
  // The longer handle comes first and must not end the search; the exact one after it still
  // counts.
  EXPECT_TRUE(agent::names_handle("@AC2 @AC", "AC"));
}

TEST(SelectParse, TextsAndRefusals) {
  // Prints the parsed items in a compact form: both ends of a range, a trailing .. for an open
  // end, and t with a number for a table. std::get would throw if the text were parsed into
  // something other than a list of ids.
  const auto show = [](const std::string& t) -> std::string {
    auto s = Select::parse(t);
    if (!s) return "ERROR " + s.error();
    std::string out;
    for (const Select::Item& i : std::get<Select::Ids>(s->value).items) {
      if (!out.empty()) out += " ";
      if (const auto* r = std::get_if<Select::Range>(&i)) out += std::to_string(r->first) + ".." + std::to_string(r->last);
      else if (const auto* f = std::get_if<Select::From>(&i)) out += std::to_string(f->first) + "..";
      else out += "t" + std::to_string(std::get<Select::Table>(i).number);
    }
    return out;
  };
  // The p is optional and a missing start means 0. Spaces are trimmed around an item and around
  // its dash, but not after the p, so "p 2" is refused. Empty items are skipped, yet a list of
  // nothing else is an error. The largest 64-bit number passes, and one more is refused rather
  // than wrapped.
  const std::pair<const char*, const char*> cases[] = {
      {"p3,p10-p20,t0", "3..3 10..20 t0"},
      {"p5-", "5.."},
      {"-p4", "0..4"},
      {"0-4", "0..4"},
      {" p1 - p 2 ", "ERROR p1 - p 2: expected pN, pN-pM or tN"},
      {"p1 - p2", "1..2"},
      {"p3,,p4", "3..3 4..4"},
      {" , ,", "ERROR no paragraphs selected"},
      {"p5-p2", "ERROR p5-p2: the range runs backwards"},
      {"t", "ERROR t: expected pN, pN-pM or tN"},
      {"t+4", "t4"},
      {"t-1", "ERROR t-1: expected pN, pN-pM or tN"},
      {"p3-p5-p7", "ERROR p3-p5-p7: expected pN, pN-pM or tN"},
      {"px", "ERROR px: expected pN, pN-pM or tN"},
      {"p18446744073709551616", "ERROR p18446744073709551616: expected pN, pN-pM or tN"},
      {"p18446744073709551615", "18446744073709551615..18446744073709551615"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(show(in), want) << in;
  const std::pair<const char*, std::optional<std::uint64_t>> numbers[] = {
      {"p12", 12}, {"12", 12}, {" +7 ", 7}, {"p007", 7}, {"p", std::nullopt}, {"p-3", std::nullopt},
      {"pp3", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& [in, want] : numbers) {
    // The first argument is just the label put before the error text; it plays no part in the
    // parsing.
    auto n = Select::parse_number("item", in);
    EXPECT_EQ(n ? std::optional<std::uint64_t>(*n) : std::nullopt, want) << in;
    if (!n) {
      EXPECT_EQ(n.error(), "item: expected pN, pN-pM or tN");
    }
  }
}

TEST(SelectAuthor, Cases) {
  // An empty expected value marks a refusal. Spaces around the text are trimmed, but a handle must
  // follow its @ directly, so "@ AC" and "@@AC" are refused along with a lone @.
  const std::pair<const char*, const char*> cases[] = {
      {" @AC ", "@AC"}, {"Copy Desk", "Copy Desk"}, {"", ""}, {"   ", ""}, {"@", ""}, {"@ AC", ""}, {"@@AC", ""},
  };
  for (const auto& [in, want] : cases) {
    auto a = markdown::author(in);
    if (*want) {
      EXPECT_EQ(a.value_or("ERROR"), want) << in;
    } else {
      ASSERT_FALSE(a.has_value()) << in;
      EXPECT_EQ(a.error(), "needs an author: a handle such as AC, or the full name");
    }
  }
}

}  // namespace
