// Whole agent views of small built packages: the header, id lines, tags, the
// selection and the page markers, each compared with the exact text.
#include <gtest/gtest.h>

#include <map>

#include "markdown/from_docx/header.h"
#include "markdown/markdown.h"
#include "markdown/pages.h"
#include "support/zip_builder.h"

namespace {

using markdown::ChangeView;
using markdown::Select;
namespace header = markdown::from_docx::header;

// Unlike the fragments for single operations, whole documents also need the r prefix, as header
// references carry an r:id.
constexpr const char* W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// The pieces from which package() builds a docx. An empty string leaves its part out, except core:
// there an empty string still writes the part with nothing in it, and only "-" omits it. The
// header tells these two apart in its document_owner remark.
struct Doc {
  std::string body;
  std::string comments;  // <w:comment> elements
  std::string core;      // docProps/core.xml inner elements; "-" for none
  std::string settings;  // word/settings.xml inner elements
  std::string styles;    // word/styles.xml inner elements
  std::map<std::string, std::string> parts;  // extra parts (name -> xml)
  std::string rels;                          // main part relationships
};

std::string package(const Doc& d) {
  std::vector<testzip::RawEntry> entries = testzip::minimal_docx();
  // The minimal package already has a main part, so its content is replaced in place; a second
  // entry of the same name would make the archive ambiguous.
  for (auto& e : entries)
    if (e.name == "word/document.xml")
      e.data = std::string("<w:document ") + W + "><w:body>" + d.body + "</w:body></w:document>";
  if (!d.comments.empty())
    entries.emplace_back("word/comments.xml", std::string("<w:comments ") + W + ">" + d.comments + "</w:comments>");
  if (d.core != "-")
    entries.emplace_back("docProps/core.xml",
                         "<cp:coreProperties xmlns:cp=\"cp\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + d.core +
                             "</cp:coreProperties>");
  if (!d.settings.empty())
    entries.emplace_back("word/settings.xml", std::string("<w:settings ") + W + ">" + d.settings + "</w:settings>");
  if (!d.styles.empty())
    entries.emplace_back("word/styles.xml", std::string("<w:styles ") + W + ">" + d.styles + "</w:styles>");
  // Extra parts go in as they are, so the caller supplies the root element and its namespaces.
  for (const auto& [name, xml] : d.parts) entries.emplace_back(name, xml);
  if (!d.rels.empty())
    entries.emplace_back("word/_rels/document.xml.rels",
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                             d.rels + "</Relationships>");
  return testzip::build(entries);
}

// Renders the whole agent view as one string. A failure comes back as text beginning with "ERROR
// ", so a refusal can be compared the same way as a normal view. The source name is fixed, because
// the header prints it.
std::string view(const Doc& d, ChangeView mode = ChangeView::All, std::optional<Select> select = std::nullopt,
                 bool comments = true, std::optional<std::vector<std::string>> pages = std::nullopt,
                 bool page_markers = false) {
  markdown::MarkdownOptions o;
  o.agent_view = true;
  o.track_changes = mode;
  o.comments = comments;
  o.page_markers = page_markers;
  o.page_texts = std::move(pages);
  o.selection = std::move(select);
  o.source = "t.docx";
  auto out = markdown::docx_to_markdown(package(d), o);
  if (!out) return "ERROR " + out.error().display();
  return out->text;
}

// The body after the header.
std::string body_of(const std::string& v) {
  // The opening fence has no newline before it, so the search finds the closing one. Skipping its
  // 5 characters leaves the blank line that follows, which is why expected bodies start with a
  // newline. Text without a fence, such as an error, is returned whole.
  const std::size_t end = v.find("\n---\n");
  return end == std::string::npos ? v : v.substr(end + 5);
}

// The header lines between the fences.
std::string header_of(const std::string& v) {
  // Starts after the 4 characters of the opening fence. The length end - 3 reaches up to and
  // including the newline at end, so the last header line keeps its line break.
  const std::size_t end = v.find("\n---\n");
  return end == std::string::npos ? v : v.substr(4, end - 3);
}

// Without xml:space="preserve" the blank at the end of a run such as "The " may be lost, and the
// words would run together.
std::string run(const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; }
// Paragraph properties have to be the first child of w:p, so they are written before the runs, and
// left out when there are none.
std::string para(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
// The shared default date gives an author's changes one timestamp unless a case sets another; the
// authors lines of the header then show a single date and not a span.
std::string ins(int id, const std::string& author, const std::string& t, const std::string& date = "2024-01-01T00:00:00Z") {
  return "<w:ins w:id=\"" + std::to_string(id) + "\" w:author=\"" + author + "\" w:date=\"" + date + "\">" + run(t) +
         "</w:ins>";
}
std::string del(int id, const std::string& author, const std::string& t, const std::string& date = "2024-01-01T00:00:00Z") {
  return "<w:del w:id=\"" + std::to_string(id) + "\" w:author=\"" + author + "\" w:date=\"" + date +
         "\"><w:r><w:delText xml:space=\"preserve\">" + t + "</w:delText></w:r></w:del>";
}

TEST(AgentView, HeaderOfAPlainDocument) {
  Doc d;
  // The empty w:pgMar is deliberate input: present but without values, it yields the default
  // margins of 1in and 0.5in for header and footer. The page size, 11906 by 16838 twips, is
  // recognised as A4.
  d.body = para(run("Hello")) + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar/></w:sectPr>";
  // A creator of nothing but spaces counts as absent, so the owner comes from the last modifier,
  // and the remark on that line says so.
  d.core = "<dc:creator>  </dc:creator><cp:lastModifiedBy>Alpha</cp:lastModifiedBy>";
  EXPECT_EQ(view(d),
            "---\n"
            "source: t.docx\n"
            "view: tracked                      # revisions as CriticMarkup, comments inline\n"
            "track_changes: off                 # w:trackRevisions not set; new edits are not tracked unless edit sets it\n"
            "revisions: 0\n"
            "comments: 0\n"
            "authors:\n"
            "  document_owner: Alpha            # cp:lastModifiedBy; no dc:creator\n"
            "body: p0-p0, 0 tables, 1 page      # page count estimated from breaks\n"
            "page: A4 portrait, margins 1in, header/footer 0.5in\n"
            "styles:\n"
            "  Normal: Times New Roman 10pt, left  # default; unannotated paragraphs use it\n"
            "---\n"
            "\n"
            "<!-- p0 -->\n"
            "Hello\n");
  d.core = "-";
  // With no section properties left the page line disappears, and with no paragraphs the body line
  // says so instead of printing a span. One page is still reported.
  d.body.clear();
  EXPECT_EQ(header_of(view(d)),
            "source: t.docx\n"
            "view: tracked                      # revisions as CriticMarkup, comments inline\n"
            "track_changes: off                 # w:trackRevisions not set; new edits are not tracked unless edit sets it\n"
            "revisions: 0\n"
            "comments: 0\n"
            "authors:\n"
            "  document_owner: none             # no docProps/core.xml\n"
            "body: no paragraphs, 0 tables, 1 page  # page count estimated from breaks\n"
            "styles:\n"
            "  Normal: Times New Roman 10pt, left  # default; unannotated paragraphs use it\n");
}

TEST(AgentView, ChangesCommentsAndHandles) {
  Doc d;
  d.settings = "<w:trackRevisions/>";
  // Deletion 7 and insertion 8 touch, so they are one substitution. With insertion 9 and the
  // inserted paragraph mark 10 that makes 3 revisions out of 4 Word marks. On p2 the left indent
  // "abc" is no number and the start value is not used in its place, so only the first-line indent
  // is printed: 720 twips, 0.5in.
  d.body = para(run("The ") + del(7, "Alpha Charlie", "old") + ins(8, "Alpha Charlie", "new") + run(" text.")) +
           para(run("Said ") + "<w:commentRangeStart w:id=\"3\"/>" + run("this") + "<w:commentRangeEnd w:id=\"3\"/>" +
                "<w:r><w:commentReference w:id=\"3\"/></w:r>" + ins(9, "Apple Cherry", "!", "2024-02-01T10:00:00Z")) +
           para(run("Heading"), "<w:pStyle w:val=\"Heading2\"/><w:jc w:val=\"both\"/><w:ind w:firstLine=\"720\" w:left=\"abc\" w:start=\"1440\"/>") +
           para("", "<w:rPr><w:ins w:id=\"10\" w:author=\"Amber Coast\" w:date=\"2024-03-01T00:00:00Z\"/></w:rPr>");
  // The comment is older than its author's insertion, so Apple Cherry's line shows a span of two
  // dates, cut to the day. An author with a single date gets the full timestamp.
  d.comments = "<w:comment w:id=\"3\" w:author=\"Apple Cherry\" w:date=\"2024-01-05T00:00:00Z\"><w:p>" + run("Why?") +
               "</w:p></w:comment>";
  d.core = "<dc:creator>Owner Name</dc:creator>";
  // Handles follow the order in which authors appear in the body. The heading style shows up as ##
  // in the text and in the styles list, so p2's id line does not repeat it. The empty p3 prints an
  // id line alone, as its only content is the inserted mark.
  EXPECT_EQ(view(d),
            "---\n"
            "source: t.docx\n"
            "view: tracked                      # revisions as CriticMarkup, comments inline\n"
            "track_changes: on                  # w:trackRevisions set; edits are tracked\n"
            "revisions: 3                       # 1 insertion, 1 substitution, 1 paragraph mark (4 Word marks)\n"
            "comments: 1 thread open            # 1 comment: c3\n"
            "authors:\n"
            "  document_owner: Owner Name       # dc:creator\n"
            "  AC: Alpha Charlie                # 1 revision, 2024-01-01T00:00:00Z\n"
            "  AC2: Apple Cherry                # 1 revision, 1 comment, 2024-01-05..2024-02-01\n"
            "  AC3: Amber Coast                 # 1 revision, 2024-03-01T00:00:00Z\n"
            "body: p0-p3, 0 tables, 1 page      # page count estimated from breaks\n"
            "styles:\n"
            "  Normal: Times New Roman 10pt, left  # default; unannotated paragraphs use it\n"
            "  \"##\": Heading2, Times New Roman 10pt\n"
            "---\n"
            "\n"
            "<!-- p0 -->\n"
            "The {~~old~>new~~}{>>#7+8 @AC<<} text.\n"
            "\n"
            "<!-- p1 -->\n"
            "Said {==this==}{>>#c3 @AC2: Why?<<}{++!++}{>>#9 @AC2<<}\n"
            "\n"
            "<!-- p2 justify, first-line 0.5in -->\n"
            "## Heading\n"
            "\n"
            "<!-- p3 empty, break-ins #10 @AC3 -->\n");
  // Comments hidden: the paragraph names its comment on its id line.
  EXPECT_EQ(body_of(view(d, ChangeView::All, std::nullopt, false)).substr(0, 108),
            "\n<!-- p0 -->\nThe {~~old~>new~~}{>>#7+8 @AC<<} text.\n\n<!-- p1 comments #c3 -->\n"
            "Said this{++!++}{>>#9 @AC2<<}\n");
  // The accepted reading keeps the stamped tags on the id lines.
  EXPECT_EQ(body_of(view(d, ChangeView::Accept)),
            "\n<!-- p0 rev #7+8 @AC -->\nThe new text.\n\n<!-- p1 rev #9 @AC2 -->\n"
            "Said {==this==}{>>#c3 @AC2: Why?<<}!\n\n<!-- p2 justify, first-line 0.5in -->\n## Heading\n\n"
            "<!-- p3 empty, rev #10 @AC3 -->\n");
  // In a resolved view the text no longer marks the changes, so the view line carries how many
  // revisions were applied and by whom. Only that line is searched for here, as the rest of the
  // header is compared in full above.
  const std::string accepted_header = header_of(view(d, ChangeView::Accept));
  EXPECT_NE(accepted_header.find("view: accept-all                   # 3 revisions by AC, AC2, AC3 shown as accepted; "
                                 "file unchanged\n"),
            std::string::npos)
      << accepted_header;
}

TEST(AgentView, EmptyParagraphsNumberingAndSections) {
  Doc d;
  d.styles =
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Body\"><w:rPr><w:rFonts w:ascii=\"Calibri\"/>"
      "<w:sz w:val=\"22\"/></w:rPr><w:pPr><w:spacing w:after=\"160\" w:line=\"259\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"/>";
  // The empty p1 and p2 share one id line. p4 is empty too, but carries a section break and keeps
  // its own; its style is the default, so it is not named. The final section has no type and
  // therefore starts a new page, which gives the second page.
  d.body = para(run("a")) + para("") + para("") + para(run("b"), "<w:pStyle w:val=\"Quote\"/>") +
           para("", "<w:pStyle w:val=\"Body\"/><w:sectPr><w:type w:val=\"nextPage\"/></w:sectPr>") +
           para(run("c"), "<w:jc w:val=\"end\"/>") + para("") +
           "<w:sectPr><w:cols w:num=\"2\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1080\"/></w:sectPr>";
  // The last argument asks for page markers without page texts, so they are placed from the
  // breaks: the second one stands between the section break at p4 and p5. The sections list shows
  // only section 2, whose setup differs from the first.
  EXPECT_EQ(view(d, ChangeView::All, std::nullopt, true, std::nullopt, true),
            "---\n"
            "source: t.docx\n"
            "view: tracked                      # revisions as CriticMarkup, comments inline\n"
            "track_changes: off                 # w:trackRevisions not set; new edits are not tracked unless edit sets it\n"
            "revisions: 0\n"
            "comments: 0\n"
            "authors:\n"
            "  document_owner: none             # docProps/core.xml names no dc:creator or cp:lastModifiedBy\n"
            "body: p0-p6, 0 tables, 2 pages     # page count estimated from breaks\n"
            "page: Letter portrait\n"
            "styles:\n"
            "  Body: Calibri 11pt, after 8pt, line 1.08, left  # default; unannotated paragraphs use it\n"
            "sections:\n"
            "  2: {p5-p6, page: Letter portrait, margins top 1in, right 1in, bottom 1in, left 0.75in, header/footer "
            "0.5in, columns: 2}\n"
            "---\n"
            "\n"
            "<!-- page 1 of 2 -->\n\n"
            "<!-- p0 -->\n"
            "a\n\n"
            "<!-- p1-p2 empty -->\n\n"
            "<!-- p3 Quote -->\n"
            "b\n\n"
            "<!-- p4 section-break -->\n\n"
            "<!-- page 2 of 2 -->\n\n"
            "<!-- p5 right -->\n"
            "c\n\n"
            "<!-- p6 empty -->\n");
}

TEST(AgentView, SelectionRefusalsAndTheRangeLine) {
  Doc d;
  // The mark that ends p0 is deleted. Accepting the change joins p1 to p0, so p1 has no block of
  // its own in that view.
  d.body = para(run("one"), "<w:rPr><w:del w:id=\"1\" w:author=\"A\"/></w:rPr>") + para(run("two")) + para(run("three"));
  // The error has no header, so body_of hands it through unchanged and the full message can be
  // compared.
  EXPECT_EQ(body_of(view(d, ChangeView::Accept, Select{Select::Ids{{Select::Range{1, 1}}}})),
            "ERROR cannot read the document: ANCHOR_NOT_FOUND: p1 is part of p0 in this view (accepting or "
            "rejecting joined them); pick p0, or read the tracked view");
  // The tracked view keeps the deleted mark, so there p1 is still separate and can be picked.
  EXPECT_NE(view(d, ChangeView::All, Select{Select::Ids{{Select::Range{1, 2}}}}).find("\nrange: p1-p2 of p0-p2\n"),
            std::string::npos);
  // The caller's author text reaches the range line as one quoted scalar.
  const std::string hostile = view(d, ChangeView::All, Select{Select::Changed{"x\nview: accept-all"}});
  EXPECT_NE(hostile.find("\nrange: \"changed by x\\nview: accept-all (none) of p0-p2\"\n"), std::string::npos)
      << hostile;
  // A colon or a # after a space would change how YAML reads an unquoted value, so either one
  // brings the quotes.
  const std::string colon = view(d, ChangeView::All, Select{Select::Changed{"a: b #c"}});
  EXPECT_NE(colon.find("\nrange: \"changed by a: b #c (none) of p0-p2\"\n"), std::string::npos) << colon;
  // The @ needs no quotes here because it is not the first character of the value.
  EXPECT_NE(view(d, ChangeView::All, Select{Select::Changed{"@A"}}).find("\nrange: changed by @A (p0) of p0-p2\n"),
            std::string::npos);
}

TEST(AgentView, PageMarkersFromPageTexts) {
  Doc d;
  // Page 1 ends in the middle of the second paragraph: "Epsilon zeta" is on it and "eta" opens
  // page 2.
  d.body = para(run("Alpha beta gamma delta")) + para(run("Epsilon zeta eta")) + para(run("Theta iota kappa"));
  // A marker never splits a paragraph here, so the one for page 2 waits for the next block, p2.
  // The third page has no text to match and gets no marker, though it still counts in the total of
  // 3. Passing page texts is enough to get markers, as page_markers is left false.
  EXPECT_EQ(body_of(view(d, ChangeView::All, std::nullopt, true,
                         std::vector<std::string>{"Alpha beta gamma delta Epsilon zeta", "eta Theta iota kappa", ""})),
            "\n<!-- page 1 of 3 -->\n\n<!-- p0 -->\nAlpha beta gamma delta\n\n<!-- p1 -->\nEpsilon zeta eta\n\n"
            "<!-- page 2 of 3 -->\n\n<!-- p2 -->\nTheta iota kappa\n");
}

TEST(Paginate, Cases) {
  using markdown::pages::paginate;
  // With nothing to match, only the first marker is written, at the top. Without any pages, as in
  // the next case, the text stays as it was.
  EXPECT_EQ(paginate("", {"a", "b", "c"}), "<!-- page 1 of 3 -->\n\n");
  EXPECT_EQ(paginate("x", {}), "x");
  // The first page is blank, so its marker and that of page 2 both stand before the same block.
  EXPECT_EQ(paginate("Second page text\n", {"", "Second page text"}),
            "<!-- page 1 of 2 -->\n\n<!-- page 2 of 2 -->\n\nSecond page text\n");
  // No marker inside a fence, a list or a table; the block after gets it.
  const std::string md = "```\nfirst code\nsecond code\n```\n\n- item one\n- item two\n\n|a one|b|\n|-|-|\n|row two|c|\n\nafter";
  // Page 2 is held back to the list and page 3 to the table. Page 4 would have to wait until
  // "after", but page 5 begins there as well, and only the later marker is written.
  EXPECT_EQ(paginate(md, {"first code", "second code item one", "item two a one", "row two", "after"}),
            "<!-- page 1 of 5 -->\n\n```\nfirst code\nsecond code\n```\n\n<!-- page 2 of 5 -->\n\n- item one\n"
            "- item two\n\n<!-- page 3 of 5 -->\n\n|a one|b|\n|-|-|\n|row two|c|\n\n<!-- page 5 of 5 -->\n\nafter");
  // Image alt text, link destinations, notes and comments take no part.
  EXPECT_EQ(paginate("![alpha](x.png) [link](http://beta) {>>gamma<<}[^1] omega", {"alpha beta gamma", "link omega"}),
            "<!-- page 1 of 2 -->\n\n<!-- page 2 of 2 -->\n\n![alpha](x.png) [link](http://beta) {>>gamma<<}[^1] omega");
  // An autolink shows its own address on the page, so unlike a link destination it does take part.
  // The comparison drops punctuation, which is why the page text is given as one word of letters.
  // The rule above it has no letters and stays on page 1.
  EXPECT_EQ(paginate("---\n\n<https://example.org>\n", {"x", "httpsexampleorg"}),
            "<!-- page 1 of 2 -->\n\n---\n\n<!-- page 2 of 2 -->\n\n<https://example.org>\n");
  // An autolink is either an address with @ or a scheme with a colon, and a space rules it out, as
  // in "a b:c".
  EXPECT_TRUE(markdown::pages::autolink("a@b.c"));
  EXPECT_TRUE(markdown::pages::autolink("mailto:x"));
  EXPECT_FALSE(markdown::pages::autolink("a b:c"));
  // Indent and several digits are allowed before the ) of an item, but a dash without a space
  // after it starts no list.
  EXPECT_TRUE(markdown::pages::list_item("  12) x"));
  EXPECT_FALSE(markdown::pages::list_item("-x"));
}

TEST(HeaderScalar, Cases) {
  // Values are quoted where YAML could take them for something else: yes and No for booleans,
  // digits for numbers, a leading - or @ for syntax, an inner colon or # for a key or a comment.
  // "1.5in" is quoted while "3 revisions" is not. An empty value needs quotes to be visible, and a
  // tab is written as an escape.
  const std::pair<const char*, const char*> cases[] = {
      {"Calibri 11pt", "Calibri 11pt"}, {"yes", "\"yes\""},     {"No", "\"No\""},        {"2024", "\"2024\""},
      {"1.5in", "\"1.5in\""},           {"-x", "\"-x\""},       {"@x", "\"@x\""},        {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},             {"end:", "\"end:\""},   {" lead", "\" lead\""},  {"3 revisions", "3 revisions"},
      {"", "\"\""},                     {"tab\there", "\"tab\\there\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(header::scalar(in), want) << in;
  // True marks a value inside a {...} map, where a comma would end the entry. On a line of its own
  // the comma is harmless, so the next case stays plain.
  EXPECT_EQ(header::scalar("a, b", true), "\"a, b\"");
  EXPECT_EQ(header::scalar("a, b"), "a, b");
  // Remarks line up at column 35, with at least two spaces before the #. A text of 33 characters
  // just reaches it, 33 + 2 = 35; one of 34 keeps its two spaces and pushes the remark one column
  // further.
  std::string out;
  header::kv(out, std::string(33, 'x'), "c");
  header::kv(out, std::string(34, 'y'), "c");
  EXPECT_EQ(out, std::string(33, 'x') + "  # c\n" + std::string(34, 'y') + "  # c\n");
  EXPECT_EQ(out.find('#'), 35u);
}

TEST(HeaderPageSetup, Cases) {
  // Parses the inner elements as one w:sectPr. The result is dereferenced unchecked, so the
  // fragment has to be well-formed.
  const auto setup = [](const std::string& inner) {
    auto e = markdown::from_docx::ooxml::parse(std::string("<w:sectPr ") + W + ">" + inner + "</w:sectPr>");
    return header::page_setup(*e);
  };
  // No page size means Letter. Margins are mentioned only if w:pgMar exists, even an empty one, as
  // the next case shows.
  EXPECT_EQ(setup(""), "Letter portrait");
  EXPECT_EQ(setup("<w:pgMar/>"), "Letter portrait, margins 1in, header/footer 0.5in");
  // Wider than high reads as landscape, and the size is still matched to A4 with its sides
  // swapped.
  EXPECT_EQ(setup("<w:pgSz w:w=\"16838\" w:h=\"11906\"/>"), "A4 landscape");
  // The sides say portrait, but the explicit w:orient decides.
  EXPECT_EQ(setup("<w:pgSz w:w=\"11906\" w:h=\"16838\" w:orient=\"landscape\"/>"), "A4 landscape");
  EXPECT_EQ(setup("<w:pgSz w:w=\"12240\" w:h=\"20160\"/>"), "Legal portrait");
  // A size that matches no known name is printed in inches: 12240 / 1440 = 8.5 and 18720 / 1440 =
  // 13.
  EXPECT_EQ(setup("<w:pgSz w:w=\"12240\" w:h=\"18720\"/>"), "8.5x13in portrait");
  // The header distance 700 / 1440 is rounded to 0.49in. It now differs from the footer's default,
  // so the two are printed apart. The gutter, 360 twips, is 0.25in.
  EXPECT_EQ(setup("<w:pgMar w:gutter=\"360\" w:header=\"700\"/>"),
            "Letter portrait, margins 1in, header 0.49in, footer 0.5in, gutter 0.25in");
}

TEST(HeaderStyles, DescriptionsAndStoryText) {
  // Child takes its line spacing from Base, where 240 with the exact rule is in twentieths of a
  // point, so 12pt. The size 24 comes from the document defaults in half-points, also 12pt. Loop
  // is based on itself, and following the chain must still end.
  auto styles = markdown::from_docx::ooxml::parse(
      std::string("<w:styles ") + W +
      "><w:style w:styleId=\"Base\"><w:rPr><w:b/></w:rPr><w:pPr><w:spacing w:line=\"240\" w:lineRule=\"exact\"/></w:pPr>"
      "</w:style><w:style w:styleId=\"Child\"><w:basedOn w:val=\"Base\"/><w:rPr><w:b w:val=\"0\"/></w:rPr></w:style>"
      "<w:style w:styleId=\"Loop\"><w:basedOn w:val=\"Loop\"/></w:style>"
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>");
  EXPECT_EQ(header::describe(header::resolve(&*styles, nullptr, "Child"), nullptr),
            "Times New Roman bold 12pt, line 12pt exact, left");
  EXPECT_EQ(header::describe(header::resolve(&*styles, nullptr, "Loop"), nullptr), "Times New Roman 12pt, left");
  // One field is spelled out with begin, separate and end, the other is a w:fldSimple. Both hold a
  // stored result, 3 and 9, which would be stale in a template text, so the walk prints the
  // field's name instead, in upper case. Deleted text is left out and a tab is kept.
  auto footer = markdown::from_docx::ooxml::parse(
      std::string("<w:p ") + W +
      ">" + run("Page ") +
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>page</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run("3") +
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + run(" of ") + "<w:fldSimple w:instr=\" NUMPAGES \">" + run("9") +
      "</w:fldSimple>" + del(1, "A", "gone") + "<w:r><w:tab/></w:r></w:p>");
  header::story_text::State st;
  header::story_text::walk(*footer, st);
  EXPECT_EQ(st.out, "Page {PAGE} of {NUMPAGES}\t");
  // A field with no instruction has no name to show, so a general placeholder stands in.
  EXPECT_EQ(header::story_text::code(""), "{FIELD}");
}

TEST(AgentView, HeadersAndFootersOfSections) {
  Doc d;
  // A header part is a root element of its own, so it has to declare the namespaces again.
  const auto story = [](const std::string& kind, const std::string& paras) {
    return std::string("<w:") + kind + " " + W + ">" + paras + "</w:" + kind + ">";
  };
  // The first paragraph is empty, so the text sits in paragraph 1 counted from 0, and the id
  // becomes header1.p1. The other two headers have a single paragraph and are named by their part
  // alone.
  d.parts["word/header1.xml"] = story("hdr", para("") + para(run("Draft"), "<w:jc w:val=\"center\"/>"));
  d.parts["word/header2.xml"] = story("hdr", para(run("Title page")));
  d.parts["word/header3.xml"] = story("hdr", para(run("Even")));
  d.rels =
      "<Relationship Id=\"h1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/>"
      "<Relationship Id=\"h2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header2.xml\"/>"
      "<Relationship Id=\"h3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header3.xml\"/>";
  // The first section sets the default and the even header. No setting turns even and odd headers
  // on, so the even one is listed as inactive. The second section adds a first-page header and
  // inherits the rest, so its entry shows only what is new.
  d.body = para(run("a"), "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/>"
                          "<w:headerReference w:type=\"even\" r:id=\"h3\"/>"
                          "</w:sectPr>") +
           para(run("b")) + "<w:sectPr><w:titlePg/><w:headerReference w:type=\"first\" r:id=\"h2\"/></w:sectPr>";
  const std::string h = header_of(view(d));
  // Everything before the headers is covered by other cases, so the comparison begins there. The
  // assertion comes first because substr would throw on a position that was not found.
  const std::size_t at = h.find("headers:");
  ASSERT_NE(at, std::string::npos) << h;
  EXPECT_EQ(h.substr(at),
            "headers:\n"
            "  default: {id: header1.p1, text: Draft, center}\n"
            "  even: {id: header3, text: Even, inactive}  # defined, but even/odd headers are off\n"
            "sections:\n"
            "  2: {p1-p1, headers: {first: {id: header2, text: Title page}}}\n");
}

}  // namespace

namespace {

TEST(HeaderRender, CommentThreadsRangeAndFirstPageStories) {
  markdown::from_docx::agent::Handles handles;
  // The second author has no handle, and so gets no line under authors.
  handles.authors = {"Alpha Charlie", "No Handle"};
  handles.by_author = {{"Alpha Charlie", "AC"}};
  handles.dates = {{"Alpha Charlie", {"2024-01-01T10:00:00Z", "2024-03-04T10:00:00Z"}}};
  const std::set<std::string> done = {"2"};
  header::Facts f;
  f.source = "yes";
  // The facts hold plain pointers to handles and done, so both have to outlive each call to
  // render.
  f.handles = &handles;
  f.done = &done;
  f.paragraphs = 3;
  // The fields are id, author, the comment being answered, and whether the comment is anchored.
  // Comment 1 is an open thread, 2 is resolved through the done set, and 5 is unanchored. Comments
  // 3 and 4 are replies: they count among the 5 comments but start no thread.
  f.comments = {{"1", "Alpha Charlie", std::nullopt, true},
                {"2", std::nullopt, std::nullopt, true},
                {"3", std::nullopt, "1", true},
                {"4", std::nullopt, "3", true},
                {"5", std::nullopt, std::nullopt, false}};
  f.range = "changed by @AC (none)";
  // The range found no body block, and this flag adds the remark that sends the reader to the
  // headers and footers lines.
  f.range_hits_headers = true;
  header::SectionFact s;
  // A title page without a first-page story shows nothing on page 1. Both the headers and the
  // footers say so, and since the default footer holds {PAGE}, the remark there is about the
  // missing page number.
  s.title_page = true;
  s.stories = {{"footer1", "Page {PAGE}", "footer", "default", std::nullopt, true}};
  f.sections = {s};
  EXPECT_EQ(header::render(f),
            "---\n"
            "source: \"yes\"\n"
            "view: tracked                      # revisions as CriticMarkup, comments inline\n"
            "track_changes: off                 # w:trackRevisions not set; new edits are not tracked unless edit sets it\n"
            "revisions: 0\n"
            "comments: 1 thread open, 1 resolved, 1 unanchored  # 5 comments: c1 (+ reply c3), c2, c5 (unanchored: in "
            "no story, Word shows no balloon)\n"
            "authors:\n"
            "  document_owner: none             # no docProps/core.xml\n"
            "  AC: Alpha Charlie                # 1 comment, 2024-01-01..2024-03-04\n"
            "body: p0-p2, 0 tables, 1 page      # page count estimated from breaks\n"
            "range: changed by @AC (none) of p0-p2  # no body block; header and footer text is on the headers:/footers: "
            "lines\n"
            "styles:\n"
            "  Normal: Times New Roman 10pt, left  # default; unannotated paragraphs use it\n"
            "headers:\n"
            "  first: none                      # page 1 shows no header\n"
            "  default: none\n"
            "footers:\n"
            "  first: none                      # page 1 shows no page number\n"
            "  default: {id: footer1, text: \"Page {PAGE}\"}\n"
            "---\n");
  // The two comments answer each other, so neither starts a thread. Rendering must still end, with
  // 0 threads and an empty list after "2 comments:".
  f.comments = {{"1", std::nullopt, "2", true}, {"2", std::nullopt, "1", true}};
  f.view = header::View::RejectAll;
  // Formatting changes are counted apart, so revisions stays at 0 and they appear only in the
  // remark.
  f.format_changes = 2;
  const std::string out = header::render(f);
  // "comments: 0 threads open" has 24 characters, and 11 spaces bring the remark to column 35.
  EXPECT_NE(out.find("\ncomments: 0 threads open" + std::string(11, ' ') + "# 2 comments: \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nview: reject-all                   # 0 revisions shown as rejected; file unchanged\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nrevisions: 0                       # 2 formatting changes\n"), std::string::npos);
}

}  // namespace
