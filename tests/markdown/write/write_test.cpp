/*
 * Converts Markdown to .docx packages and checks the XML that comes out, from single paragraphs up
 * to whole packages. Most tests go through docx, which runs the converter, and then read one part
 * back with part, body or paragraphs. Tracked changes are also judged by their effect: the output
 * is accepted or rejected by document_comparer and the remaining paragraph texts are compared. A
 * second group builds reference packages in memory and checks what the converter keeps, drops and
 * renumbers. The last tests cover size limits and the built-in style and numbering definitions.
 */
#include "markdown/write/write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_comparer/whole_document.h"
#include "markdown/critic.h"
#include "namespaces.h"
#include "opc/package.h"
#include "support/zip_builder.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

using markdown::DocxOptions;

// Records a failed conversion without stopping the test and then returns an empty string, so one
// bad case in a table does not hide the ones after it. Warnings from the converter are dropped
// here; a test that needs them calls markdown_to_docx itself.
std::string docx(std::string_view md, const DocxOptions& options = {}) {
  auto out = markdown::write::markdown_to_docx(md, options);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
  return out ? out->first : std::string();
}

// An unreadable package and an absent part both give an empty string. That lets a test state that
// no comments part was written, but it also means that a check for missing text should stand
// beside one for text that is present.
std::string part(const std::string& bytes, std::string_view name) {
  auto package = opc::PartFs::open(bytes);
  if (!package) return {};
  auto text = package->part_string(name);
  return text ? *text : std::string();
}

// The body without its final section properties, the default author and
// date left out of the revision attributes.
std::string body(const std::string& bytes) {
  std::string x = part(bytes, "word/document.xml");
  // The 8 is the length of the w:body tag, so the slice starts right after it. Searching backwards
  // for w:sectPr finds the section properties that close the body. The part has to hold both.
  const std::size_t from = x.find("<w:body>") + 8, to = x.rfind("<w:sectPr");
  x = x.substr(from, to - from);
  const std::string stamp = " w:author=\"Redline\" w:date=\"1970-01-01T00:00:00Z\"";
  // Only the exact default pair is erased. An author or date taken from the Markdown stays in the
  // result, which the attribution tests rely on.
  for (std::size_t at; (at = x.find(stamp)) != std::string::npos;) x.erase(at, stamp.size());
  return x;
}

// The paragraph texts of the body (cells included), tabs as "\t", breaks as "\n".
std::vector<std::string> paragraphs(const std::string& bytes) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, part(bytes, "word/document.xml"));
  std::vector<std::string> out;
  const auto root = dom.root(doc);
  if (!root) return out;
  // Paragraphs inside table cells are descendants too, so a table adds one entry per cell
  // paragraph, and an empty cell adds an empty string.
  for (const auto p : dom.descendants(*root, namespaces::W::p())) {
    std::string text;
    for (const auto e : dom.descendants(p)) {
      const auto name = dom.name(e);
      // Deleted text sits in w:delText and is not collected here. Tracked output therefore goes
      // through accepted or rejected first, which leave plain w:t runs for whatever survives.
      if (name == namespaces::W::t()) text += dom.value(e);
      else if (name == namespaces::W::name("tab")) text += '\t';
      else if (name == namespaces::W::name("br")) text += '\n';
    }
    out.push_back(text);
  }
  return out;
}

// Taking a change out can leave a space at the edge of a paragraph that a Markdown parser would
// have stripped. Accepting the cell "{--gone--} x" leaves " x", while the resolved Markdown gives
// "x". Spaces inside the text are kept.
std::vector<std::string> trimmed(std::vector<std::string> texts) {
  for (std::string& t : texts) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  }
  return texts;
}

// Reads the document as it stands once the insertions have become plain text and the deletions are
// gone. A failure is recorded and gives an empty list, so the caller's comparison still runs.
std::vector<std::string> accepted(const std::string& bytes) {
  auto out = document_comparer::accept_revisions(bytes);
  EXPECT_TRUE(out.has_value());
  return out ? paragraphs(*out) : std::vector<std::string>{};
}

// The counterpart of accepted: insertions vanish and deleted text comes back.
std::vector<std::string> rejected(const std::string& bytes) {
  auto out = document_comparer::reject_revisions(bytes);
  EXPECT_TRUE(out.has_value());
  return out ? paragraphs(*out) : std::vector<std::string>{};
}

constexpr std::string_view P_QUOTE = "<w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr>";

// The comparison covers the whole body as a string, so element order, attribute order and run
// boundaries all count. A change in the writer that Word would show in the same way can still fail
// here and needs the expected text updated.
TEST(MarkdownWrite, StoryFragments) {
  // Some expectations are easy to miss. Adjacent insertions keep separate ids 1 and 2, while
  // comment ids count on their own from 0. A highlight with a comment becomes a comment range, and
  // one without becomes yellow text. An image with no loader set falls back to its alt text. A
  // table that ends the body is followed by an empty paragraph, and its three columns share 9360
  // as 3120 each.
  struct Case {
    std::string md, xml;
  } cases[] = {
      {"", ""},
      {"# Title", "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Title</w:t></w:r></w:p>"},
      {"###### x", "<w:p><w:pPr><w:pStyle w:val=\"Heading6\"/></w:pPr><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {"> quote", "<w:p>" + std::string(P_QUOTE) + "<w:r><w:t xml:space=\"preserve\">quote</w:t></w:r></w:p>"},
      {"> > nested",
       "<w:p><w:pPr><w:pStyle w:val=\"Quote\"/><w:ind w:left=\"1440\"/></w:pPr><w:r><w:t "
       "xml:space=\"preserve\">nested</w:t></w:r></w:p>"},
      {"3. x",
       "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
       "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {"- a\n\n  b",
       "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
       "<w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:ind "
       "w:left=\"720\"/></w:pPr><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
      {"```\na\tb\nc\n```",
       "<w:p><w:pPr><w:pStyle w:val=\"SourceCode\"/></w:pPr><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:tab/></w:r>"
       "<w:r><w:t xml:space=\"preserve\">b</w:t></w:r><w:r><w:br/></w:r><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
      {"- [x] done",
       "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
       "<w:r><w:t xml:space=\"preserve\">\u2612 </w:t></w:r><w:r><w:t xml:space=\"preserve\">done</w:t></w:r></w:p>"},
      {"a\n\n***\n\nb",
       "<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p><w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" "
       "w:space=\"1\" w:color=\"auto\"/></w:pBdr></w:pPr></w:p><w:p><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
      {"a <u>b</u> c<BR />d<span>e</span>",
       "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t></w:r><w:r><w:rPr><w:u w:val=\"single\"/></w:rPr><w:t "
       "xml:space=\"preserve\">b</w:t></w:r><w:r><w:t xml:space=\"preserve\"> c</w:t></w:r><w:r><w:br/></w:r><w:r><w:t "
       "xml:space=\"preserve\">d</w:t></w:r><w:r><w:t xml:space=\"preserve\">e</w:t></w:r></w:p>"},
      {"[x](#sec) *i* **b** ~~s~~ `c` <sup>2</sup>",
       "<w:p><w:hyperlink w:anchor=\"sec\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t "
       "xml:space=\"preserve\">x</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:rPr><w:i/>"
       "<w:iCs/></w:rPr><w:t xml:space=\"preserve\">i</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:rPr>"
       "<w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r>"
       "<w:rPr><w:strike/></w:rPr><w:t xml:space=\"preserve\">s</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r>"
       "<w:rPr><w:rStyle w:val=\"VerbatimChar\"/></w:rPr><w:t xml:space=\"preserve\">c</w:t></w:r><w:r><w:t "
       "xml:space=\"preserve\"> </w:t></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t "
       "xml:space=\"preserve\">2</w:t></w:r></w:p>"},
      {"![alt](pic.png)", "<w:p><w:r><w:t xml:space=\"preserve\">alt</w:t></w:r></w:p>"},
      {"a {++b++}{++c++} {--d--}",
       "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t></w:r><w:ins w:id=\"1\"><w:r><w:t xml:space=\"preserve\">b</w:t></w:r>"
       "</w:ins><w:ins w:id=\"2\"><w:r><w:t xml:space=\"preserve\">c</w:t></w:r></w:ins><w:r><w:t xml:space=\"preserve\"> "
       "</w:t></w:r><w:del w:id=\"3\"><w:r><w:delText xml:space=\"preserve\">d</w:delText></w:r></w:del></w:p>"},
      {"{==key==}{>>why?<<} and {==lit==} x",
       "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t xml:space=\"preserve\">key</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
       "<w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/></w:rPr><w:commentReference w:id=\"0\"/></w:r><w:r><w:t "
       "xml:space=\"preserve\"> and </w:t></w:r><w:r><w:rPr><w:highlight w:val=\"yellow\"/></w:rPr><w:t "
       "xml:space=\"preserve\">lit</w:t></w:r><w:r><w:t xml:space=\"preserve\"> x</w:t></w:r></w:p>"},
      {"|a|b|c|\n|:-|:-:|-:|\n||x||",
       "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblLook w:val=\"04A0\" "
       "w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr>"
       "<w:tblGrid><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/></w:tblGrid><w:tr><w:trPr>"
       "<w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"left\"/>"
       "</w:pPr><w:r><w:t xml:space=\"preserve\">a</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/>"
       "</w:tcPr><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p></w:tc><w:tc>"
       "<w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t "
       "xml:space=\"preserve\">c</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/>"
       "</w:tcPr><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/>"
       "</w:tcPr><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p></w:tc><w:tc>"
       "<w:tcPr><w:tcW w:w=\"3120\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p></w:tc></w:tr>"
       "</w:tbl><w:p></w:p>"},
  };
  // The body helper has already removed the default author and date, which is why the expected
  // w:ins and w:del elements carry just an id.
  for (const auto& c : cases) EXPECT_EQ(body(docx(c.md)), c.xml) << c.md;
}

TEST(MarkdownWrite, CriticOffIsText) {
  DocxOptions options;
  options.critic = false;
  // Reject would drop the inserted x if the marks were read. With critic off they are ordinary
  // text, so the view must have no effect.
  options.track_changes = markdown::ChangeView::Reject;
  EXPECT_EQ(body(docx("{++x++}", options)), "<w:p><w:r><w:t xml:space=\"preserve\">{++x++}</w:t></w:r></w:p>");
}

// A note counts as an attribution when it starts with an optional author and a date with a time in
// parentheses. Exactly one space separates the two: "Editor(" fails, and so do two spaces with no
// author. The first parenthesis has to be the date, so "A (b) (...)" fails as well. Seconds and
// zone may be missing, but fields need two digits, a fraction needs a digit after its point, and
// an offset needs its colon.
TEST(MarkdownWrite, Named) {
  struct Case {
    const char* text;
    bool ok;
    const char* author;  // nullptr: none
    const char* date;
    // Whatever follows the closing parenthesis, taken as it stands: the colon and the space in ":
    // see below" are still there for the caller to handle.
    const char* rest;
  } cases[] = {
      {"Legal Review (2024-05-01T09:30:00Z)", true, "Legal Review", "2024-05-01T09:30:00Z", ""},
      {"Editor (2024-05-01T09:30:00.250+02:00): see below", true, "Editor", "2024-05-01T09:30:00.250+02:00", ": see below"},
      {"(2024-05-01T09:30Z)", true, nullptr, "2024-05-01T09:30Z", ""},
      {"Editor (2024-05-01T09:30)", true, "Editor", "2024-05-01T09:30", ""},
      {"Editor (2024-05-01T09:30:00Z) trailing", true, "Editor", "2024-05-01T09:30:00Z", " trailing"},
      {"Editor(2024-05-01T09:30:00Z)", false, nullptr, "", ""},
      {"Editor (May 1)", false, nullptr, "", ""},
      {"Editor (2024-05-01)", false, nullptr, "", ""},
      {"A (b) (2024-05-01T09:30:00Z)", false, nullptr, "", ""},
      {"Editor (2024-5-01T09:30:00Z)", false, nullptr, "", ""},
      {"Editor (2024-05-01T09:30:00+0200)", false, nullptr, "", ""},
      {"Editor (2024-05-01T09:30:00.)", false, nullptr, "", ""},
      {"Editor (2024-05-01T9:30)", false, nullptr, "", ""},
      {"  (2024-05-01T09:30)", false, nullptr, "", ""},
      {"no parenthesis", false, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = markdown::write::named(c.text);
    ASSERT_EQ(a.has_value(), c.ok);
    // A refused text has no fields to compare, and reading them would dereference an empty
    // optional.
    if (!a) continue;
    EXPECT_EQ(a->author.has_value(), c.author != nullptr);
    // The null check has to come before the comparison, because a null pointer cannot be compared
    // as a string.
    if (c.author) {
      EXPECT_EQ(*a->author, c.author);
    }
    EXPECT_EQ(a->date, c.date);
    EXPECT_EQ(a->rest, c.rest);
  }
}

// The tracked cases, read back as their accept-all and reject-all texts.
TEST(MarkdownWrite, TrackedChangesAcceptAndReject) {
  using V = std::vector<std::string>;
  // Paragraph marks are tracked along with the text. Rejecting "one{++\n\ntwo++}" must give one
  // paragraph and not leave an empty second one behind. An inserted list item takes its checkbox
  // with it, and a row whose cells are all inserted or deleted goes as a row. In the deleted-row
  // case the empty string left after accepting is the paragraph that follows a table at the end of
  // the body.
  struct Case {
    std::string md;
    V accept, reject;
  } cases[] = {
      {"a\n\n{++new paragraph++}", {"a", "new paragraph"}, {"a"}},
      {"a\n\n{++new paragraph++}\n\nb", {"a", "new paragraph", "b"}, {"a", "b"}},
      {"one{++\n\ntwo++}\n\nend", {"one", "two", "end"}, {"one", "end"}},
      {"{--para one\n\npara two--}\n\nend", {"end"}, {"para one", "para two", "end"}},
      {"{++a\n\nb++}\n\nend", {"a", "b", "end"}, {"end"}},
      {"x\n\n{--a\n\nb--}", {"x"}, {"x", "a", "b"}},
      {"x\n\n{--old--}\n\n{++new++}", {"x", "new"}, {"x", "old"}},
      {"x\n\n{++a++}\n\n{++b++}", {"x", "a", "b"}, {"x"}},
      {"|a|\n|-|\n|{++x++}|\n\nend", {"a", "x", "end"}, {"a", "end"}},
      {"|a|\n|-|\n|{--x--}|", {"a", ""}, {"a", "x", ""}},
      {"- [ ] {++new task++}\n- old", {"\u2610 new task", "old"}, {"old"}},
      {"a {~~old~>new~~} b", {"a new b"}, {"a old b"}},
      {"```\nkeep{--\ngone--}\n```", {"keep"}, {"keep\ngone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    // Both readings start from the same bytes, which shows that one tracked document holds both
    // versions.
    const std::string bytes = docx(c.md);
    EXPECT_EQ(accepted(bytes), c.accept);
    EXPECT_EQ(rejected(bytes), c.reject);
  }
}

// A table row of whole inserted cells is an inserted row.
TEST(MarkdownWrite, RowMarks) {
  // The row with x and y is inserted in full and gets a row mark. The row with p and q has one
  // plain cell, so just the text of q is marked.
  const std::string whole = body(docx("|a|b|\n|-|-|\n|{++x++}|{++y++}|\n|p|{++q++}|\n\nend"));
  EXPECT_NE(whole.find("<w:tr><w:trPr><w:ins w:id="), std::string::npos);
  // Searches again from one character past the first hit. Finding nothing proves that there is a
  // single marked row.
  EXPECT_EQ(whole.find("<w:tr><w:trPr><w:ins w:id=", whole.find("<w:tr><w:trPr><w:ins w:id=") + 1), std::string::npos);
}

TEST(MarkdownWrite, CommentsAndAttributions) {
  // Gives an empty string when the package has no comments part.
  const auto comments = [](const std::string& bytes) { return part(bytes, "word/comments.xml"); };
  {
    // A comment that is nothing but an attribution, placed directly after a change, supplies the
    // author and date of that change. It is used up by this, so no comment is written.
    const std::string bytes = docx("x {++new++}{>>Legal Review (2024-05-01T09:30:00Z)<<}");
    EXPECT_NE(body(bytes).find("<w:ins w:id=\"1\" w:author=\"Legal Review\" w:date=\"2024-05-01T09:30:00Z\">"),
              std::string::npos);
    EXPECT_EQ(comments(bytes), "");
  }
  {
    // A substitution is written as a deletion and an insertion, and two attributions after it are
    // handed out in that order: the first goes to the deletion and the second to the insertion.
    const std::string x = part(docx("{~~old~>new~~}{>>Editor (2024-05-01T09:30:00Z)<<}{>>Reviewer (2024-05-02T10:00:00Z)<<}"),
                               "word/document.xml");
    EXPECT_NE(x.find("<w:del w:id=\"1\" w:author=\"Editor\" w:date=\"2024-05-01T09:30:00Z\">"), std::string::npos);
    EXPECT_NE(x.find("<w:ins w:id=\"2\" w:author=\"Reviewer\" w:date=\"2024-05-02T10:00:00Z\">"), std::string::npos);
  }
  {
    // Text without a date is a real comment. Its range opens before the insertion, and it takes
    // the default author, whose initials are built from the first letter of the name.
    const std::string bytes = docx("x {++new++}{>>check this<<}");
    EXPECT_NE(body(bytes).find("<w:commentRangeStart w:id=\"0\"/><w:ins w:id=\"1\">"), std::string::npos);
    EXPECT_NE(comments(bytes).find("w:author=\"Redline\" w:date=\"1970-01-01T00:00:00Z\" w:initials=\"R\""), std::string::npos);
  }
  {
    // A space detaches the comment; its range is empty.
    const std::string b = body(docx("{++x++} {>>note<<}"));
    EXPECT_NE(b.find("<w:commentRangeStart w:id=\"0\"/><w:commentRangeEnd w:id=\"0\"/>"), std::string::npos);
  }
  {
    DocxOptions options;
    options.author = "Legal Review Team";
    // Three notes that follow no change, so each of them stays a comment. The first has an
    // attribution and a text, and the text loses the colon and space before it. The second takes
    // the author from the options, which turns Legal Review Team into LRT. The third is a bare
    // date with no change to describe, so it is kept as its literal text.
    const std::string c = comments(docx("p {>>Editor (2024-05-01T09:30:00Z): please check<<} {>>a\n\n\n<<}{>>(2024-05-01T09:30:00Z)<<}", options));
    EXPECT_NE(c.find("<w:comment w:id=\"0\" w:author=\"Editor\" w:date=\"2024-05-01T09:30:00Z\" w:initials=\"E\">"),
              std::string::npos);
    EXPECT_NE(c.find(">please check</w:t>"), std::string::npos);
    EXPECT_NE(c.find("w:initials=\"LRT\""), std::string::npos);
    // Equal first and last hits mean that the blank lines inside the second note did not split it
    // into two comments with the same id.
    EXPECT_EQ(c.find("<w:comment w:id=\"1\""), c.rfind("<w:comment w:id=\"1\""));
    EXPECT_NE(c.find(">(2024-05-01T09:30:00Z)</w:t>"), std::string::npos);
  }
  {
    // A date without an author still attributes the change and is combined with the default name.
    // "Editor (2024-05-01)" has no time, so it is no attribution: it becomes comment 0 around the
    // second insertion, which keeps the default date.
    const std::string x = part(docx("{++x++}{>>(2024-05-01T09:30:00Z)<<}{++y++}{>>Editor (2024-05-01)<<}"), "word/document.xml");
    EXPECT_NE(x.find("<w:ins w:id=\"1\" w:author=\"Redline\" w:date=\"2024-05-01T09:30:00Z\">"), std::string::npos);
    EXPECT_NE(x.find("<w:commentRangeStart w:id=\"0\"/><w:ins w:id=\"2\" w:author=\"Redline\" w:date=\"1970"), std::string::npos);
  }
}

TEST(MarkdownWrite, Footnotes) {
  // cmark-gfm's reading: an undefined label stays text, labels match without
  // case, the first definition wins, unreferenced definitions go.
  struct Case {
    std::string md;
    std::vector<std::string> body;
    // Counts notes in the output and not definitions. Two references to one label give two notes,
    // because each reference gets its own copy.
    std::size_t notes;
  } cases[] = {
      {"a[^1] b[^1]\n\n[^1]: same", {"a b"}, 2},
      {"a[^x]", {"a[^x]"}, 0},
      {"a[^One]\n\n[^one]: text", {"a"}, 1},
      {"a[^1]\n\n[^1]: first\n\n[^1]: second\n\n[^2]: unused", {"a"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    const std::string bytes = docx(c.md);
    EXPECT_EQ(paragraphs(bytes), c.body);
    const std::string notes = part(bytes, "word/footnotes.xml");
    std::size_t n = 0;
    // The search text includes w:id as the first attribute, so elements that start with w:type are
    // not counted. An absent footnotes part gives 0.
    for (std::size_t at = notes.find("<w:footnote w:id=\""); at != std::string::npos; at = notes.find("<w:footnote w:id=\"", at + 1)) ++n;
    EXPECT_EQ(n, c.notes);
  }
  const std::string notes = part(docx("a[^1] b[^1]\n\n[^1]: first\n\n[^1]: second"), "word/footnotes.xml");
  // A note opens with its own reference mark and a space before the text. The pattern runs on into
  // the start of note 2, which shows that the copy follows directly.
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
                       "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t>"
                       "</w:r><w:r><w:t xml:space=\"preserve\">first</w:t></w:r></w:p></w:footnote><w:footnote w:id=\"2\">"),
            std::string::npos);
  EXPECT_EQ(notes.find("second"), std::string::npos);
  // Repeated references copy a long definition only up to a budget.
  std::string many;
  // One definition of 50,000 characters referenced 20,000 times would come to about a billion
  // characters if it were copied in full each time. The output has to stay below 8 million, yet
  // the note with id 20000 must exist, so the budget cuts the content of copies and not the notes
  // themselves.
  for (int i = 0; i < 20000; ++i) many += "[^1]";
  many += "\n\n[^1]: ";
  for (int i = 0; i < 10000; ++i) many += "word ";
  const std::string copies = part(docx(many), "word/footnotes.xml");
  EXPECT_LT(copies.size(), 8'000'000u);
  EXPECT_NE(copies.find("<w:footnote w:id=\"20000\">"), std::string::npos);
  // A reference inside a comment stays its text, the label as written.
  const std::string commented = docx("x {>>see [^note] here<<} y[^b]\n\n[^note]: n\n\n[^b]: b\n");
  EXPECT_NE(part(commented, "word/comments.xml").find(">see [^note] here</w:t>"), std::string::npos);
  EXPECT_NE(part(commented, "word/footnotes.xml").find(">b</w:t>"), std::string::npos);
  // The label note is mentioned just inside the comment, which does not count as a reference, so
  // its definition is dropped. The line before shows that the part exists and holds the other
  // note.
  EXPECT_EQ(part(commented, "word/footnotes.xml").find(">n</w:t>"), std::string::npos);
  // A reference inside an insertion: the note is inserted as a whole.
  const std::string inserted = part(docx("a{++b[^n]++}\n\n[^n]: one\n\n    two"), "word/footnotes.xml");
  // The paragraph mark of the note is marked as inserted as well as its runs, starting with the
  // reference mark. Without that, rejecting the insertion would leave an empty paragraph in the
  // note.
  EXPECT_NE(inserted.find("<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/><w:rPr><w:ins w:id=\"1\""),
            std::string::npos);
  EXPECT_NE(inserted.find("<w:ins w:id=\"2\" w:author=\"Redline\" w:date=\"1970-01-01T00:00:00Z\"><w:r><w:rPr><w:rStyle "
                          "w:val=\"FootnoteReference\"/>"),
            std::string::npos);
}

TEST(MarkdownWrite, MetadataAndSkeleton) {
  // Covers both quote styles in the front matter. The closing tag right after the creator shows
  // that the key called other leaves nothing in the core properties.
  const std::string bytes = docx("---\ntitle: \"Report\"\nauthor: 'Editor'\nother: x\n---\n# H\n");
  EXPECT_NE(part(bytes, "docProps/core.xml").find("<dc:title>Report</dc:title><dc:creator>Editor</dc:creator></cp:coreProperties>"),
            std::string::npos);
  EXPECT_EQ(paragraphs(bytes), std::vector<std::string>{"H"});
  EXPECT_NE(part(bytes, "docProps/app.xml").find("<Application>quorvel</Application>"), std::string::npos);
  auto package = opc::PartFs::open(bytes);
  ASSERT_TRUE(package.has_value());
  // Plain text needs no numbering, footnotes or comments, so those parts must not be there. An
  // exact list also catches a part that is added by accident.
  EXPECT_EQ(package->parts(), (std::vector<std::string>{"docProps/app.xml", "docProps/core.xml", "word/document.xml",
                                                        "word/settings.xml", "word/styles.xml"}));
  // Built-in styles in byte order, only those asked for.
  const std::string styles = part(bytes, "word/styles.xml");
  const std::vector<std::string> order{"DefaultParagraphFont", "Heading1", "NoList", "Normal", "TableNormal"};
  // Each offset must be greater than the one before, which proves the order and not just the
  // presence of the ids.
  std::size_t last = 0;
  for (const std::string& id : order) {
    const std::size_t at = styles.find("w:styleId=\"" + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last) << id;
    last = at;
  }
  EXPECT_EQ(styles.find("w:styleId=\"Quote\""), std::string::npos);
  // An a4 page: 11906 by 16838, a 9026-twip text column.
  DocxOptions a4;
  a4.page = markdown::Page::A4;
  const std::string table = part(docx("|a|\n|-|\n|b|", a4), "word/document.xml");
  // The single column takes the full text width: 11906 less 2880 for the two side margins is 9026.
  EXPECT_NE(table.find("<w:gridCol w:w=\"9026\"/>"), std::string::npos);
  EXPECT_NE(table.find("w:w=\"11906\" w:h=\"16838\""), std::string::npos);
}

TEST(MarkdownWrite, SameInputSameBytesAndAcceptMatches) {
  const std::string md = "# T\n\nx {++a++} {--b--} {~~c~>d~~}{>>n<<}\n\n- l[^1]\n\n[^1]: note {++in++}\n";
  const std::string all = docx(md);
  // Two runs must agree byte for byte, so nothing in the package may depend on the clock, on
  // random values or on unordered iteration.
  EXPECT_EQ(all, docx(md));
  DocxOptions accept;
  accept.track_changes = markdown::ChangeView::Accept;
  // Compares whole packages and not just texts. Writing with the changes already accepted has to
  // give the same bytes as accepting them afterwards, down to the change inside the footnote. A
  // change to how either side writes its XML can break this equality.
  EXPECT_EQ(docx(md, accept), *document_comparer::accept_revisions(all));
  DocxOptions reject;
  reject.track_changes = markdown::ChangeView::Reject;
  EXPECT_EQ(docx(md, reject), *document_comparer::reject_revisions(all));
}

// Accepting all of the output reads as the accepted Markdown written without
// CriticMarkup, rejecting all as the rejected Markdown.
TEST(MarkdownWrite, AcceptAndRejectReadAsTheResolvedMarkdown) {
  const std::string samples[] = {
      "Intro.\n\n{++A new clause.++}\n\nThe rest {--of it--} stays.",
      "a {~~one~>two~~} b {==hi==}{>>c<<}\n\n- x\n- {--y--}\n- {++z++}",
      "p1{++ more\n\np2 added++}\n\np3",
      "# {--Old--}{++New++} title\n\n> {++quoted++}\n\n|h|\n|-|\n|{--gone--} x|\n|{++come++} y|\n\ntail",
      "a\n\n{--b\n\nc\n\nd--}\n\n{++e\n\nf++}\n\ng",
      "a\n\n{++b\n\nc++}",
      "{--First.\n\nSecond.--}\n\nThird {++fourth++}.",
  };
  // The Markdown on the right-hand side is resolved before it is converted, so it is read with
  // critic off and any mark left over would show up as text.
  DocxOptions plain;
  plain.critic = false;
  for (const std::string& md : samples) {
    SCOPED_TRACE(md);
    const std::string bytes = docx(md);
    // The two sides get there by different routes: one writes tracked changes and resolves them in
    // the .docx, the other resolves them in the Markdown and writes a clean file. Paragraph texts
    // are compared and not bytes, and just the first side is trimmed, since the Markdown parser
    // has already stripped the second.
    EXPECT_EQ(trimmed(accepted(bytes)), paragraphs(docx(markdown::critic::resolve_with_policy(md, true, false), plain)));
    EXPECT_EQ(trimmed(rejected(bytes)), paragraphs(docx(markdown::critic::resolve_with_policy(md, false, false), plain)));
  }
}

}  // namespace

namespace {

constexpr std::string_view W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves as the prefix for relationship types in rel and reference, and its length is used to cut
// that prefix off again when types are compared.
constexpr std::string_view REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An empty root gives the bare XML declaration, which one test uses as the expected start of a
// part.
std::string xml_part(std::string_view root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + std::string(root);
}

// A reference package: its main part, relationships and further parts.
std::string reference(std::string_view document, std::string_view rels, std::vector<testzip::RawEntry> extra,
                      std::string_view overrides = "") {
  // These four entries are the fixed frame: content types, the package relationship to the main
  // part, the main part, and its own relationships. Further parts with the xml extension fall
  // under the default content type unless an override is passed in.
  std::vector<testzip::RawEntry> entries{
      {"[Content_Types].xml",
       xml_part("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>" +
                std::string(overrides) + "</Types>")},
      {"_rels/.rels",
       xml_part("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                "Type=\"" + std::string(REL) + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>")},
      {"word/document.xml", xml_part(document)},
      {"word/_rels/document.xml.rels",
       xml_part("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + std::string(rels) +
                "</Relationships>")},
  };
  for (auto& e : extra) entries.push_back(std::move(e));
  return testzip::build(entries);
}

// The type is the last segment of the relationship URI, such as styles. The values are pasted in
// without escaping, so they must not contain quotes, ampersands or angle brackets.
std::string rel(std::string_view id, std::string_view type, std::string_view target, bool external = false) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(REL) + "/" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// Margins of 720 leave a text width of 11906 - 1440 = 10466, which differs from the converter's
// own A4 width of 9026, so a test can tell whose setup was used. The old text, the extra namespace
// v and the recorded section change are there to show what is dropped and what is kept.
const std::string NARROW_A4 =
    "<w:document xmlns:w=\"" + std::string(W_NS) + "\" xmlns:v=\"urn:v\"><w:body><w:p><w:r><w:t>old body</w:t></w:r></w:p>"
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"720\" w:right=\"720\" w:bottom=\"720\" w:left=\"720\"/>"
    "<w:sectPrChange w:id=\"9\"><w:sectPr/></w:sectPrChange></w:sectPr></w:body></w:document>";

TEST(MarkdownWriteReference, KeepsSetupStylesAndSeparatorsDropsTheOldBody) {
  // The relationships are a mix. Styles, footnotes and the header belong to the setup and should
  // survive, while the image, the hyperlink and the comments served the old body and should go
  // with it. Footnotes hold two separators, with ids -1 and 0, and two ordinary notes.
  const std::string ref = reference(
      NARROW_A4,
      rel("rId1", "styles", "styles.xml") + rel("rId2", "footnotes", "footnotes.xml") + rel("rId3", "image", "media/a.png") +
          rel("rId4", "hyperlink", "https://example.com", true) + rel("rId5", "comments", "comments.xml") +
          rel("rId6", "header", "header1.xml"),
      {{"word/styles.xml", xml_part("<w:styles xmlns:w=\"" + std::string(W_NS) +
                                    "\"><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"mine\"/>"
                                    "</w:style></w:styles>")},
       {"word/footnotes.xml",
        xml_part("<w:footnotes xmlns:w=\"" + std::string(W_NS) +
                 "\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote><w:footnote w:type=\"continuationSeparator\" "
                 "w:id=\"0\"><w:p/></w:footnote><w:footnote w:id=\"1\"><w:p><w:r><w:t>old</w:t></w:r></w:p></w:footnote>"
                 "<w:footnote w:id=\"3\"/></w:footnotes>")},
       {"word/media/a.png", "png"},
       {"word/comments.xml", xml_part("<w:comments xmlns:w=\"" + std::string(W_NS) + "\"/>")},
       {"word/header1.xml", xml_part("<w:hdr xmlns:w=\"" + std::string(W_NS) + "\"/>")},
       {"docProps/core.xml",
        xml_part("<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                 "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title></dc:title></cp:coreProperties>")}});
  DocxOptions options;
  options.reference = ref;
  options.page = markdown::Page::A4;
  auto out = markdown::write::markdown_to_docx("---\ntitle: New\n---\n# H\n\nx[^1]\n\n|a|b|\n|-|-|\n|c|d|\n\n[^1]: n\n", options);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // A page size that clashes with the reference is no error: the conversion succeeds and reports
  // the ignored option as a warning.
  EXPECT_EQ(out->second, std::vector<std::string>{"page size a4 ignored: the reference document's page setup is used"});
  const std::string& bytes = out->first;
  auto package = opc::PartFs::open(bytes);
  ASSERT_TRUE(package.has_value());
  EXPECT_FALSE(package->part_bytes("word/media/a.png"));
  EXPECT_FALSE(package->part_bytes("word/comments.xml"));
  EXPECT_TRUE(package->part_bytes("word/header1.xml"));
  std::vector<std::string> types;
  // Cuts the common prefix so that just the kind of relationship is compared. The three survivors
  // have to keep the order they had in the reference.
  for (const auto& r : package->read_rels_for("word/document.xml")->rels) types.push_back(r.rel_type.substr(REL.size()));
  EXPECT_EQ(types, (std::vector<std::string>{"/styles", "/footnotes", "/header"}));
  const std::string main = part(bytes, "word/document.xml");
  // The root element keeps the namespace declarations of the reference, even v, which the new body
  // does not use, and gains r after them.
  EXPECT_TRUE(main.starts_with(xml_part("") + "\n<w:document xmlns:w=\"" + std::string(W_NS) + "\" xmlns:v=\"urn:v\" xmlns:r="));
  EXPECT_EQ(main.find("old body"), std::string::npos);
  EXPECT_EQ(main.find("sectPrChange"), std::string::npos);
  EXPECT_NE(main.find("w:left=\"720\""), std::string::npos);
  EXPECT_NE(main.find("<w:gridCol w:w=\"5233\"/>"), std::string::npos);  // (11906 - 1440) / 2
  const std::string styles = part(bytes, "word/styles.xml");
  // A style that the reference defines wins over the built-in one of the same id, so the name
  // heading 1 must not appear. TableGrid is missing from the reference and is added because the
  // Markdown has a table.
  EXPECT_NE(styles.find("<w:name w:val=\"mine\"/>"), std::string::npos);
  EXPECT_EQ(styles.find("heading 1"), std::string::npos);
  EXPECT_NE(styles.find("w:styleId=\"TableGrid\""), std::string::npos);
  const std::string notes = part(bytes, "word/footnotes.xml");
  EXPECT_EQ(notes.find("old"), std::string::npos);
  EXPECT_EQ(notes.find("w:id=\"3\""), std::string::npos);
  // Old note 1 is gone, so its id is free again, and the separators at -1 and 0 do not stand in
  // the way.
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\">"), std::string::npos);
  // The empty title is filled in place and not followed by a second title element.
  EXPECT_NE(part(bytes, "docProps/core.xml").find("<dc:title>New</dc:title></cp:coreProperties>"), std::string::npos);
}

TEST(MarkdownWriteReference, NumberingIdsFollowTheReference) {
  std::string abstracts, nums;
  // Abstract ids 0 to 7 and list ids 1 to 9 are taken, so the first free ones are 8 and 10. Using
  // different ends for the two ranges shows that they are counted apart.
  for (int i = 0; i <= 7; ++i) abstracts += "<w:abstractNum w:abstractNumId=\"" + std::to_string(i) + "\"/>";
  for (int i = 1; i <= 9; ++i) nums += "<w:num w:numId=\"" + std::to_string(i) + "\"><w:abstractNumId w:val=\"0\"/></w:num>";
  const std::string ref = reference(NARROW_A4, rel("rId1", "numbering", "numbering.xml"),
                                    {{"word/numbering.xml", xml_part("<w:numbering xmlns:w=\"" + std::string(W_NS) + "\">" +
                                                                     abstracts + nums + "</w:numbering>")}});
  DocxOptions options;
  options.reference = ref;
  // Three separate lists: one bulleted, one numbered from 1, and one numbered from 3 after a plain
  // paragraph.
  const std::string bytes = docx("- a\n\n1. b\n\nx\n\n3. c\n", options);
  const std::string numbering = part(bytes, "word/numbering.xml");
  const std::size_t bullet = numbering.find("<w:abstractNum w:abstractNumId=\"8\">");
  const std::size_t decimal = numbering.find("<w:abstractNum w:abstractNumId=\"9\">");
  ASSERT_NE(bullet, std::string::npos);
  ASSERT_NE(decimal, std::string::npos);
  // The schema for the numbering part wants the abstract definitions before the w:num elements, so
  // new ones have to be inserted ahead of the old lists and not appended at the end.
  EXPECT_LT(decimal, numbering.find("<w:num w:numId=\"1\">"));
  // The new lists follow the last old one as 10, 11 and 12. Both numbered lists share abstract
  // definition 9 and differ in their start override, 1 and 3; without one, the second list would
  // carry on counting from the first. The bulleted list needs no override.
  EXPECT_NE(numbering.find("<w:num w:numId=\"9\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"10\"><w:abstractNumId "
                           "w:val=\"8\"/></w:num><w:num w:numId=\"11\"><w:abstractNumId w:val=\"9\"/><w:lvlOverride w:ilvl=\"0\">"
                           "<w:startOverride w:val=\"1\"/></w:lvlOverride></w:num><w:num w:numId=\"12\"><w:abstractNumId "
                           "w:val=\"9\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/></w:lvlOverride></w:num>"
                           "</w:numbering>"),
            std::string::npos);
  EXPECT_NE(part(bytes, "word/document.xml").find("<w:numId w:val=\"12\"/>"), std::string::npos);
}

// Fresh ids never repeat one the part holds, even when one above the
// largest would pass 32 bits.
TEST(MarkdownWriteReference, FreshIdsAvoidHeldIdsAtTheTop) {
  // The largest value of 32 unsigned bits, so adding one to the largest held id would wrap to 0 or
  // leave the range.
  const std::string top = "4294967295";
  // Each kind of id has its top value taken together with some low ones or none: abstract ids 1,
  // list ids 1 and 2, and drawing ids 1 in the header. The expected fresh ids are the lowest free
  // ones, which are 2 and 3, 3 and 4, and 2. For footnotes nothing low is taken, so the new note
  // gets 1.
  const std::string ref = reference(
      NARROW_A4, rel("rId1", "numbering", "numbering.xml") + rel("rId2", "footnotes", "footnotes.xml") + rel("rId3", "header", "header1.xml"),
      {{"word/numbering.xml",
        xml_part("<w:numbering xmlns:w=\"" + std::string(W_NS) + "\"><w:abstractNum w:abstractNumId=\"1\"/><w:abstractNum "
                 "w:abstractNumId=\"" + top + "\"/><w:num w:numId=\"1\"/><w:num w:numId=\"2\"/><w:num w:numId=\"" + top +
                 "\"/></w:numbering>")},
       {"word/footnotes.xml", xml_part("<w:footnotes xmlns:w=\"" + std::string(W_NS) + "\"><w:footnote w:type=\"separator\" w:id=\"" +
                                       top + "\"><w:p/></w:footnote></w:footnotes>")},
       {"word/header1.xml", xml_part("<w:hdr xmlns:w=\"" + std::string(W_NS) +
                                     "\" xmlns:wp=\"x\"><wp:docPr id=\"1\"/><wp:docPr id=\"" + top + "\"/></w:hdr>")}});
  DocxOptions options;
  options.reference = ref;
  options.load_image = [](std::string_view) -> std::optional<std::string> {
    // A PNG header for 2 by 1 pixels. The length 33 has to be given because the text contains zero
    // bytes, at which a plain C string would end.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01\x08\x02\0\0\0\0\0\0\0", 33);
    return png;
  };
  const std::string bytes = docx("- a\n\n1. b\n\nx[^1] ![p](p.png)\n\n[^1]: n\n", options);
  const std::string numbering = part(bytes, "word/numbering.xml");
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"2\">"), std::string::npos);
  EXPECT_NE(numbering.find("<w:abstractNum w:abstractNumId=\"3\">"), std::string::npos);
  EXPECT_NE(numbering.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/>"), std::string::npos);
  EXPECT_NE(numbering.find("<w:num w:numId=\"4\"><w:abstractNumId w:val=\"3\"/>"), std::string::npos);
  const std::string notes = part(bytes, "word/footnotes.xml");
  EXPECT_NE(notes.find("<w:footnote w:id=\"1\">"), std::string::npos);
  const std::string main = part(bytes, "word/document.xml");
  EXPECT_NE(main.find("<w:footnoteReference w:id=\"1\"/>"), std::string::npos);
  // The id is 2 because the header, a different part, already uses 1 for a drawing. The name
  // repeats the number, and the alt text becomes the description.
  EXPECT_NE(main.find("<wp:docPr id=\"2\" name=\"Picture 2\" descr=\"p\"/>"), std::string::npos);
  // 2 pixels by 1 pixel at 9525 units each.
  EXPECT_NE(main.find("<wp:extent cx=\"19050\" cy=\"9525\"/>"), std::string::npos);
  EXPECT_TRUE(opc::PartFs::open(bytes)->part_bytes("word/media/image1.png"));
}

TEST(MarkdownWriteReference, AdmittedAndTranslatedFirst) {
  // An entry that claims more than the admission budget.
  std::vector<testzip::RawEntry> bomb = testzip::minimal_docx();
  // The size is merely claimed, at just under 2 GiB, while the data in the entry stays small. The
  // refusal therefore has to come from the declared size.
  bomb[2].declared_size = 0x7FFFFFFFull;
  DocxOptions options;
  options.reference = testzip::build(bomb);
  auto refused = markdown::write::markdown_to_docx("x", options);
  ASSERT_FALSE(refused.has_value());
  // The start of the message names the reference as the cause, followed by a code. Too large an
  // input and an input that is no package must give different codes.
  EXPECT_TRUE(refused.error().display().starts_with("reference document: not a readable .docx: INPUT_LIMIT: "))
      << refused.error().display();
  options.reference = "not a zip at all";
  refused = markdown::write::markdown_to_docx("x", options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().display().starts_with("reference document: not a readable .docx: INVALID_PACKAGE: ")) << refused.error().display();

  // A Strict reference: its main part is found and written in Transitional.
  const std::string strict_w = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  const std::string strict_r = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  // The main relationship and the w namespace use the Strict addresses, while the package-level
  // namespaces are the usual ones. The main part can be found only if the Strict relationship type
  // is recognised.
  options.reference = testzip::build({
      {"[Content_Types].xml",
       xml_part("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
                "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")},
      {"_rels/.rels", xml_part("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                               "Id=\"rId1\" Type=\"" + strict_r + "/officeDocument\" Target=\"word/document.xml\"/></Relationships>")},
      {"word/document.xml", xml_part("<w:document xmlns:w=\"" + strict_w + "\" w:conformance=\"strict\"><w:body><w:p/><w:sectPr>"
                                     "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>")},
  });
  auto translated = markdown::write::markdown_to_docx("x", options);
  ASSERT_TRUE(translated.has_value()) << translated.error().display();
  const std::string main = part(translated->first, "word/document.xml");
  // No Strict address may remain in the main part. The page size check that follows shows that the
  // content came through the translation and was not replaced by defaults.
  EXPECT_EQ(main.find("purl.oclc.org"), std::string::npos);
  EXPECT_NE(main.find("<w:pgSz w:w=\"11906\""), std::string::npos);
}

}  // namespace

namespace {

// Short rows under a wide header are filled to the header's width only up
// to a budget; the rows past it are read as text.
TEST(MarkdownWrite, WideTablesStayBounded) {
  std::string md = "|";
  for (int i = 0; i < 1000; ++i) md += "a|";
  md += "\n|";
  for (int i = 0; i < 1000; ++i) md += "-|";
  md += "\n";
  for (int i = 0; i < 1000; ++i) md += "|x|\n";
  const std::string x = part(docx(md), "word/document.xml");
  std::size_t cells = 0;
  for (std::size_t at = x.find("<w:tc>"); at != std::string::npos; at = x.find("<w:tc>", at + 1)) ++cells;
  // Filling 1000 short rows to 1000 columns would make a million cells. The upper bound is the
  // budget of 262,144 plus the 1000 header cells, and the lower bound makes sure that rows are
  // filled until the budget is nearly used and not given up early.
  EXPECT_LE(cells, 262'144u + 1000u);
  EXPECT_GT(cells, 200'000u);
  // Starts looking after the last table, so the row text must stand in a normal paragraph and not
  // in a cell.
  EXPECT_NE(x.find("<w:p><w:r><w:t xml:space=\"preserve\">|x|</w:t>", x.rfind("</w:tbl>")), std::string::npos);
  // Past 1024 columns a table is read as paragraphs.
  std::string wide = "|", rule = "|";
  for (int i = 0; i < 1100; ++i) {
    wide += "a|";
    rule += "-|";
  }
  const std::string text = docx(wide + "\n" + rule + "\n" + wide);
  EXPECT_EQ(paragraphs(text).size(), 2u);
  EXPECT_EQ(part(text, "word/document.xml").find("<w:tbl>"), std::string::npos);
}

TEST(MarkdownXml, BuiltInDefinitions) {
  using markdown::xml::style_definition;
  const auto h4 = style_definition("Heading4");
  ASSERT_TRUE(h4);
  EXPECT_NE(h4->find("<w:name w:val=\"heading 4\"/>"), std::string::npos);
  // Outline levels count from 0, so heading 4 has level 3. Heading 4 is also italic, which heading
  // 1 must not be.
  EXPECT_NE(h4->find("<w:outlineLvl w:val=\"3\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:i/><w:iCs/><w:sz w:val=\"22\"/>"), std::string::npos);
  EXPECT_EQ(style_definition("Heading1")->find("<w:i/>"), std::string::npos);
  // Style ids are matched with their case, and headings run from 1 to 9, so 0 and 10 have no
  // definition.
  for (const char* unknown : {"Heading10", "Heading0", "heading1", "Strong", "normal", ""}) EXPECT_FALSE(style_definition(unknown)) << unknown;
  for (const char* known : {"Normal", "DefaultParagraphFont", "TableNormal", "NoList", "Title", "Quote", "Heading9", "SourceCode",
                            "ListParagraph", "FootnoteText", "CommentText", "Hyperlink", "VerbatimChar", "CommentReference",
                            "FootnoteReference", "TableGrid"}) {
    const auto d = style_definition(known);
    ASSERT_TRUE(d) << known;
    EXPECT_NE(d->find("w:styleId=\"" + std::string(known) + "\""), std::string::npos);
  }
  const std::string grid = *style_definition("TableGrid");
  std::size_t last = 0;
  // The order of the sides is fixed by the schema for table borders, so the offsets have to rise
  // from one to the next.
  for (const char* side : {"<w:top ", "<w:left ", "<w:bottom ", "<w:right ", "<w:insideH ", "<w:insideV "}) {
    const std::size_t at = grid.find(side);
    ASSERT_NE(at, std::string::npos) << side;
    EXPECT_GT(at, last);
    last = at;
  }
  const std::string bullet = markdown::xml::abstract_num(5, markdown::xml::Kind::Bullet);
  EXPECT_TRUE(bullet.starts_with("<w:abstractNum w:abstractNumId=\"5\"><w:multiLevelType w:val=\"hybridMultilevel\"/>"));
  // Levels count from 0 and each is indented by another 720: level 4 gives 5 * 720 = 3600, and the
  // 6480 checked next is 9 * 720, the ninth level.
  EXPECT_NE(bullet.find("<w:lvl w:ilvl=\"4\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u25E6\"/>"
                        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"3600\" w:hanging=\"360\"/></w:pPr></w:lvl>"),
            std::string::npos);
  EXPECT_NE(bullet.find("<w:ind w:left=\"6480\""), std::string::npos);
  // The placeholder in the level text counts from 1 while w:ilvl counts from 0, so level 2 shows
  // its number with %3.
  EXPECT_NE(markdown::xml::abstract_num(6, markdown::xml::Kind::Decimal).find("<w:lvl w:ilvl=\"2\"><w:start w:val=\"1\"/><w:numFmt "
                                                                               "w:val=\"decimal\"/><w:lvlText w:val=\"%3.\"/>"),
            std::string::npos);
  // The pair holds the level and its start value. Without a pair the override is left out, and the
  // list takes the start of its abstract definition.
  EXPECT_EQ(markdown::xml::num(12, 6, std::pair{0u, 3u}),
            "<w:num w:numId=\"12\"><w:abstractNumId w:val=\"6\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/>"
            "</w:lvlOverride></w:num>");
  EXPECT_EQ(markdown::xml::num(12, 6, std::nullopt), "<w:num w:numId=\"12\"><w:abstractNumId w:val=\"6\"/></w:num>");
}

}  // namespace
