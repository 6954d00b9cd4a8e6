// The converter's small pure operations and whole packages through the entry.
#include <gtest/gtest.h>

#include "markdown/from_docx/critic.h"
#include "markdown/from_docx/ooxml.h"
#include "markdown/from_docx/styles.h"
#include "markdown/markdown.h"
#include "support/zip_builder.h"

namespace {

using namespace markdown::from_docx;

// The result is the first argument that no switch owns, with or without quotes. An argument after
// \o or \l is consumed with its switch, so a lone \l "part2" yields nothing, and an empty target
// counts as none. A missing closing quote is tolerated: the target then runs to the end of the
// text.
TEST(HyperlinkInstruction, Cases) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"HYPERLINK \"docs/a b.html\"", "docs/a b.html"},
      {"  HYPERLINK   docs/page.html \\o \"tip\"  ", "docs/page.html"},
      {"HYPERLINK \"docs/page.html\" \\l \"part2\"", "docs/page.html"},
      {"HYPERLINK \\l \"part2\"", std::nullopt},
      {"HYPERLINK \"\"", std::nullopt},
      {"HYPERLINK \"docs/page.html", "docs/page.html"},
      {"hyperlink \"docs/page.html\"", std::nullopt},
      {"HYPERLINK", std::nullopt},
      {"", std::nullopt},
      // Mended: the name must end at white space; leading switches are skipped.
      {"HYPERLINKS x", std::nullopt},
      {"HYPERLINK \\o \"tip\" \"docs/page.html\"", "docs/page.html"},
      {"HYPERLINK \\o \"tip\" \\l \"x\"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hyperlink_instruction(in), want) << in;
}

TEST(JoinMarked, Cases) {
  using critic::Mark;
  using critic::Part;
  // A part holding only a space vanishes instead of getting separators of its own, so three parts
  // give one <br>.
  EXPECT_EQ(critic::join_marked({{"a", {}, false, false}, {" ", {}, false, false}, {"b", {}, false, false}}, "<br>"),
            "a<br>b");
  // Both parts carry the same change, id and author alike, so they fuse into one insertion that
  // takes in the separator and the comment is written once.
  EXPECT_EQ(critic::join_marked({{"{++x++}{>>#3 @AC<<}", {}, false, false}, {"{++y++}{>>#3 @AC<<}", {}, false, false}},
                                "<br>"),
            "{++x<br>y++}{>>#3 @AC<<}");
  // Different ids keep the changes apart. The separator then belongs to the later one and goes
  // inside its opening mark.
  EXPECT_EQ(critic::join_marked({{"{++x++}{>>#3 @AC<<}", {}, false, false}, {"{++y++}{>>#4 @BD<<}", {}, false, false}},
                                "<br>"),
            "{++x++}{>>#3 @AC<<}{++<br>y++}{>>#4 @BD<<}");
  std::string t = "a";
  // Neither side is marked here, but the break itself was inserted, so the separator alone is
  // wrapped.
  critic::splice(t, "<br>", "", "b", ooxml::Change{Mark::Insert, std::nullopt}, false);
  EXPECT_EQ(t, "a{++<br>++}b");
  // Text counts as one whole change only when a single mark spans it with at most one comment
  // behind it; two marks side by side or two comments do not qualify.
  EXPECT_FALSE(critic::whole_change("{++a++}{++b++}"));
  EXPECT_FALSE(critic::whole_change("{++a++}{>>x<<}{>>y<<}"));
  EXPECT_EQ(critic::escape("{++}"), "{\\++\\}");
}

TEST(CriticInline, NestingAndSubstitution) {
  using critic::Mark;
  critic::Critic c;
  c.open(Mark::Insert, std::nullopt);
  c.push_styled("a", false, false, false, std::nullopt);
  c.open(Mark::Highlight, std::nullopt);
  c.push_styled("b", false, false, false, std::nullopt);
  // The insertion closes while the highlight opened inside it is still open. CriticMarkup spans
  // must nest, so the highlight is closed with the insertion and reopened after it, which splits
  // it into {==b==} and {==c==}.
  c.close(Mark::Insert);
  c.push_styled("c", false, false, false, std::nullopt);
  c.close(Mark::Highlight);
  EXPECT_EQ(std::move(c).into_inline().render(true), "{++a{==b==}++}{==c==}");
  critic::Critic s;
  s.open(Mark::Insert, "A");
  s.push_styled("new", false, false, false, std::nullopt);
  s.close(Mark::Insert);
  // An insertion directly followed by a deletion of the same author becomes one substitution. The
  // old text is written first whatever the order of the calls, and the author's comment appears
  // once.
  s.open(Mark::Delete, "A");
  s.push_styled("old", false, false, false, std::nullopt);
  s.close(Mark::Delete);
  EXPECT_EQ(std::move(s).into_inline().render(true), "{~~old~>new~~}{>>A<<}");
}

// With no styles loaded the level comes from the style id alone. Case is ignored, the digits must
// follow the word directly, and levels stop at Markdown's deepest heading, so 12 becomes 6.
TEST(Styles, HeadingLevelsOfIdsWithoutStylesPart) {
  Styles none;
  EXPECT_EQ(none.heading_level("Heading3"), 3u);
  EXPECT_EQ(none.heading_level("HEADING12"), 6u);
  EXPECT_EQ(none.heading_level("Title"), 1u);
  EXPECT_EQ(none.heading_level("Heading"), std::nullopt);
  EXPECT_EQ(none.heading_level("Heading 2"), std::nullopt);
  EXPECT_EQ(none.heading_level("Normal"), std::nullopt);
}

// Puts the body into the minimal package's main part and converts the result. The body is pasted
// in as raw XML and may use just the w and m prefixes, since no others are declared on the root.
std::string convert_body(const std::string& body, markdown::ChangeView view = markdown::ChangeView::All) {
  std::vector<testzip::RawEntry> entries = testzip::minimal_docx();
  for (auto& e : entries)
    if (e.name == "word/document.xml")
      e.data = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
               "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>" +
               body + "</w:body></w:document>";
  markdown::MarkdownOptions options;
  options.track_changes = view;
  auto out = markdown::docx_to_markdown(testzip::build(entries), options);
  // A failure comes back as text, so a test comparing the Markdown shows the error message instead
  // of touching an empty result.
  if (!out) return "ERROR " + out.error().display();
  return out->text;
}

TEST(Convert, BodiesToMarkdown) {
  // The rows pin the rules between runs: neighbouring bold runs share one pair of stars, a heading
  // drops its bold, and an insertion next to a deletion becomes a substitution. A pipe or
  // backslash in a cell is escaped, and a space in a field's link target becomes %20.
  const std::pair<std::string, std::string> cases[] = {
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Hello </w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:t>world</w:t></w:r></w:p>",
       "**Hello world**\n"},
      {"<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Title</w:t></w:r></w:p>",
       "## Title\n"},
      {"<w:p><w:r><w:t>a</w:t></w:r><w:ins w:author=\"Alpha\"><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
       "a{++b++}{>>Alpha<<}\n"},
      {"<w:p><w:r><w:t>a</w:t></w:r><w:ins w:author=\"Alpha\"><w:r><w:t>b</w:t></w:r></w:ins>"
       "<w:del><w:r><w:delText>c</w:delText></w:r></w:del></w:p>",
       "a{~~c~>b~~}{>>Alpha<<}\n"},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a|b</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>C:\\dir</w:t></w:r></w:p>"
       "</w:tc></w:tr></w:tbl>",
       "|a\\|b|C:\\\\dir|\n|-|-|\n"},
      {"<w:p><m:oMath><m:f><m:num><m:r><m:t>x+1</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f>"
       "</m:oMath></w:p>",
       "$\\frac{x+1}{2}$\n"},
      {"<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \"https://x.org/a b\"</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>site</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "[site](https://x.org/a%20b)\n"},
      {"", ""},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(convert_body(body), want) << body;
}

// Like convert_body, but adds further parts, each given as its path and the XML inside its root
// element. The parts are appended to the package and do not replace entries.
std::string convert_parts(const std::string& body, const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<testzip::RawEntry> entries = testzip::minimal_docx();
  const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  for (auto& e : entries)
    if (e.name == "word/document.xml") e.data = "<w:document " + ns + "><w:body>" + body + "</w:body></w:document>";
  for (const auto& [name, inner] : parts) {
    // Relationship parts use another namespace and root element than the word parts, so they are
    // wrapped separately.
    if (name.ends_with(".rels")) {
      entries.emplace_back(name, "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                                     inner + "</Relationships>");
      continue;
    }
    // A name other than the numbering and footnotes paths gets the comments root, so a new kind of
    // part needs its own case here.
    const std::string root = name == "word/numbering.xml" ? "numbering" : name == "word/footnotes.xml" ? "footnotes" : "comments";
    entries.emplace_back(name, "<w:" + root + " " + ns + ">" + inner + "</w:" + root + ">");
  }
  markdown::MarkdownOptions options;
  auto out = markdown::docx_to_markdown(testzip::build(entries), options);
  if (!out) return "ERROR " + out.error().display();
  return out->text;
}

// Wraps text in a run. The text is not escaped, so it must not contain & or <; the preserve
// attribute keeps the spaces at its ends.
std::string r(const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; }

TEST(Convert, ListsNotesCommentsAndLinks) {
  // Level 1 asks for lower-case letters in the form "1.a)", yet the expected Markdown has plain
  // "1." and "2.", because Markdown's ordered lists have only numbers. The three spaces before Sub
  // are the width of the parent's "1. ".
  const std::string numbering =
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/>"
      "<w:lvlText w:val=\"%1.%2)\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  const auto item = [&](int level, const std::string& t) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" + r(t) + "</w:p>";
  };
  EXPECT_EQ(convert_parts(item(0, "First") + item(1, "Sub") + item(1, "Sub") + item(0, "Second"),
                          {{"word/numbering.xml", numbering}}),
            "1. First\n   1. Sub\n   2. Sub\n2. Second\n");
  const auto note = [](int id, const std::string& t) {
    return "<w:footnote w:id=\"" + std::to_string(id) + "\"><w:p>" + r(t) + "</w:p></w:footnote>";
  };
  const auto ref = [](int id) { return "<w:r><w:footnoteReference w:id=\"" + std::to_string(id) + "\"/></w:r>"; };
  // Note 2 is referenced but has no entry: its reference stays and no definition is written. Note
  // 1 is referenced twice and defined once.
  EXPECT_EQ(convert_parts("<w:p>" + r("a") + ref(1) + r(" b") + ref(2) + r(" c") + ref(3) + ref(1) + "</w:p>",
                          {{"word/footnotes.xml", note(1, "one") + note(3, "three")}}),
            "a[^1] b[^2] c[^3][^1]\n\n[^1]: one\n[^3]: three\n");
  // The range markers give the highlighted words, and the comment's author, date and text follow
  // them.
  EXPECT_EQ(convert_parts("<w:p>" + r("Said ") + "<w:commentRangeStart w:id=\"4\"/>" + r("this") +
                              "<w:commentRangeEnd w:id=\"4\"/><w:r><w:commentReference w:id=\"4\"/></w:r></w:p>",
                          {{"word/comments.xml", "<w:comment w:id=\"4\" w:author=\"Alpha\" w:date=\"2024-01-02T03:04:05Z\">"
                                                 "<w:p>" + r("Why?") + "</w:p></w:comment>"}}),
            "Said {==this==}{>>Alpha (2024-01-02T03:04:05Z): Why?<<}\n");
  // Markdown emphasis may not start or end with a space, so the spaces of " both " move outside
  // the marks, and the one at the paragraph's end is dropped.
  EXPECT_EQ(convert_parts("<w:p><w:hyperlink r:id=\"h\">" + r("site") + "</w:hyperlink>" +
                              "<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\"> both </w:t></w:r></w:p>",
                          {{"word/_rels/document.xml.rels",
                            "<Relationship Id=\"h\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships/hyperlink\" Target=\"https://x.org/\" TargetMode=\"External\"/>"}}),
            "[site](https://x.org/) **_both_**\n");
}

TEST(Convert, AcceptAndRejectJoinParagraphs) {
  // The w:del inside the paragraph's own properties deletes its mark, that is the break after
  // "one", and not its words.
  const std::string body =
      "<w:p><w:pPr><w:rPr><w:del w:author=\"A\"/></w:rPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\"> two</w:t></w:r><w:ins w:author=\"A\"><w:r><w:t> three</w:t></w:r></w:ins></w:p>";
  // Accepting removes that break and keeps " three"; rejecting keeps the break and drops " three",
  // and the space before "two" goes as it now starts a paragraph.
  EXPECT_EQ(convert_body(body, markdown::ChangeView::Accept), "one two three\n");
  EXPECT_EQ(convert_body(body, markdown::ChangeView::Reject), "one\n\ntwo\n");
}

TEST(Convert, HostilePackages) {
  std::string deep;
  // The elements are never closed, so the depth limit has to stop the parser before it gets to the
  // mismatched end tags.
  for (int i = 0; i < 600; ++i) deep += "<w:sdt>";
  EXPECT_NE(convert_body(deep).find("INVALID_XML: word/document.xml: XML nests deeper than 256"), std::string::npos);
  std::string many;
  // These ranges never end and no comment belongs to them, so the paragraphs after them must come
  // out without marks.
  for (int i = 0; i < 3000; ++i) many += "<w:commentRangeStart w:id=\"" + std::to_string(i) + "\"/>";
  for (int i = 0; i < 50; ++i) many += "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  EXPECT_EQ(convert_body(many).substr(0, 4), "x\n\nx");
  markdown::MarkdownOptions options;
  // Searching backwards from position 0 tests for a prefix, which leaves the ZIP reader's own
  // detail after it free to change.
  EXPECT_EQ(markdown::docx_to_markdown("abc", options).error().display().rfind("cannot read the document: INVALID_PACKAGE: not a ZIP file: ", 0), 0u);
}

}  // namespace
