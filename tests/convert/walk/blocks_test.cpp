/*
 * Checks how a document body becomes blocks: comment labels, endnote numbers, the text and look of
 * runs, built-in heading styles and automatic spacing around lists. The first tests call the
 * labeling and numbering functions directly, on a small tree or on blocks made by hand. The others
 * parse a body, open a minimal package, build a style sheet and pass all three to collect_blocks,
 * then compare the paragraphs that come back.
 */
#include "convert/walk/blocks.h"

#include <gtest/gtest.h>

#include "convert/stylesheet.h"
#include "convert/theme.h"
#include "opc/package.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

// A root gets the next number when its thread is first met, and answers get that number with R and
// a count that starts at 2.
TEST(Walk, CommentLabels) {
  // 5 is a root, 6 answers 5, 7 answers 6; 9 answers 8, which is met later;
  // 10 and 11 form a loop, followed 64 steps (back to 10: a root).
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p>"
           "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"6\"/></w:r>"
           "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"7\"/></w:r>"
           "<w:r><w:commentReference w:id=\"9\"/></w:r><w:r><w:commentReference w:id=\"8\"/></w:r>"
           "<w:r><w:commentReference w:id=\"10\"/></w:r><w:r><w:commentReference w:id=\"12\"/></w:r>"
           "</w:p></w:body>");
  std::map<std::string, CommentRec> comments;
  for (const char* id : {"5", "6", "7", "8", "9", "10", "12"}) comments[id] = {};
  // Maps each comment to the one it answers. 11 is only a link in the loop: it has no record and
  // is never referenced.
  const std::map<std::string, std::string> parents{{"6", "5"}, {"7", "6"}, {"9", "8"}, {"10", "11"}, {"11", "10"}};
  label_comments(dom, dom.children(doc)[0], parents, comments);
  // 7 answers 6, yet it is labeled under the root 5 as 1R3. 9 comes before its root 8, so thread 2
  // is opened by the answer and 8 takes the number when it is met. The second reference to 5
  // changes nothing.
  const std::pair<const char*, const char*> expected[] = {{"5", "1"},  {"6", "1R2"}, {"7", "1R3"}, {"9", "2R2"},
                                                          {"8", "2"},  {"10", "3"}, {"12", "4"}};
  for (auto [id, label] : expected) EXPECT_EQ(comments[id].label, label) << id;
}

// Numbers follow the order in which ids first appear, not the ids themselves: "2" comes first and
// becomes i, "1" becomes ii, and the repeated "2" is i again. A run without an id keeps its text.
TEST(Walk, EndnoteNumbers) {
  auto run = [](std::optional<std::string> id) {
    TextRun r;
    r.endnote_id = std::move(id);
    return r;
  };
  ParagraphBlock body;
  body.runs = {run("2"), run("1"), run("2"), run(std::nullopt)};
  body.runs.back().text = "plain";
  std::vector<Block> blocks{{body}};
  number_endnote_refs(blocks, NumFmt::lower_roman, 1);
  const auto& runs = std::get<ParagraphBlock>(blocks[0].v).runs;
  EXPECT_EQ(runs[0].text, "i");
  EXPECT_EQ(runs[1].text, "ii");
  EXPECT_EQ(runs[2].text, "i");
  EXPECT_EQ(runs[3].text, "plain");
  // The runs still have their ids, so a second pass replaces the earlier text. Counting from 5
  // gives "2" the number 5 and "1" the number 6.
  number_endnote_refs(blocks, NumFmt::decimal, 5);
  EXPECT_EQ(std::get<ParagraphBlock>(blocks[0].v).runs[1].text, "6");
}

constexpr const char* W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// The paragraphs of a body walked under a styles part (none when empty)
// and a theme's major font.
std::vector<ParagraphBlock> walk_body(const std::string& body, const std::string& styles = "",
                                      const std::string& major_font = "") {
  ThemeFonts theme;
  if (!major_font.empty()) theme.major_latin = major_font;
  // An empty string stands for a package without a styles part, which differs from a styles part
  // with nothing in it.
  StyleSheet sheet = stylesheet_from_xml(
      styles.empty() ? std::nullopt : std::optional<std::string>("<w:styles " + std::string(W_NS) + ">" + styles + "</w:styles>"),
      std::nullopt, std::move(theme));
  xmllinq::Dom dom;
  const auto d = xmllinq::parse::parse_xdocument(dom, "<w:body " + std::string(W_NS) + ">" + body + "</w:body>");
  auto fs = opc::PartFs::open(testzip::build(testzip::minimal_docx()));
  std::vector<ParagraphBlock> out;
  // A package that cannot be opened gives an empty list, which the callers' checks on the number
  // of paragraphs report.
  if (!fs) return out;
  // Blocks other than paragraphs are left out of the result.
  for (Block& b : collect_blocks(*fs, dom, *dom.root(d), sheet))
    if (auto* p = std::get_if<ParagraphBlock>(&b.v)) out.push_back(std::move(*p));
  return out;
}

std::string joined(const ParagraphBlock& p) {
  std::string t;
  for (const TextRun& r : p.runs) t += r.text;
  return t;
}

// Each case walks one body under the same two hidden styles and compares the text that is left,
// and for some cases also how the runs are split and sized.
TEST(Walk, RunTextAndLook) {
  const std::string hidden_style =
      "<w:style w:type=\"character\" w:styleId=\"Secret\"><w:name w:val=\"Secret\"/><w:rPr><w:vanish/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Quiet\"><w:name w:val=\"Quiet\"/><w:rPr><w:vanish/></w:rPr></w:style>";
  struct Case {
    const char* name;
    std::string body;
    std::string text;                              // the paragraph's runs joined
    std::vector<std::pair<std::string, float>> sized;  // run texts with their sizes, when checked
  } cases[] = {
      // Hidden text by character and paragraph style.
      {"hidden character style", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Secret\"/></w:rPr><w:t>b</w:t></w:r></w:p>",
       "a", {}},
      {"shown by direct vanish off",
       "<w:p><w:r><w:rPr><w:rStyle w:val=\"Secret\"/><w:vanish w:val=\"0\"/></w:rPr><w:t>b</w:t></w:r></w:p>", "b", {}},
      {"unknown character style", "<w:p><w:r><w:rPr><w:rStyle w:val=\"Nope\"/></w:rPr><w:t>b</w:t></w:r></w:p>", "b", {}},
      {"hidden paragraph style", "<w:p><w:pPr><w:pStyle w:val=\"Quiet\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>q</w:t></w:r>"
       "<w:r><w:t>ok</w:t></w:r></w:p><w:p><w:r><w:t>z</w:t></w:r></w:p>", "z", {}},
      // White space of text that does not keep it.
      {"leading and trailing spaces", "<w:p><w:r><w:t>   x   </w:t></w:r></w:p>", " x ", {}},
      {"two spaces between words", "<w:p><w:r><w:t>a  b</w:t></w:r></w:p>", "a  b", {}},
      {"space and return", "<w:p><w:r><w:t>a \r b</w:t></w:r></w:p>", "a b", {}},
      {"line ends in a text", "<w:p><w:r><w:t>a\n  b</w:t></w:r><w:r><w:t xml:space=\"preserve\">c\nd</w:t></w:r></w:p>",
       "a bc d", {}},
      {"spaces around tabs", "<w:p><w:r><w:t>a  </w:t><w:tab/><w:t>  </w:t><w:tab/><w:t>  b</w:t></w:r></w:p>",
       "a\t\t b", {}},
      {"spaces after a break", "<w:p><w:r><w:t>a</w:t><w:br/><w:t>  b</w:t></w:r></w:p>", "ab", {}},
      {"kept spaces", "<w:p><w:r><w:t xml:space=\"preserve\">   x  </w:t></w:r></w:p>", "   x  ", {}},
      {"inside a tracked change", "<w:p><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>  x</w:t></w:r></w:ins></w:p>", "  x", {}},
      // Small capitals and the complex-script size.
      {"small capitals", "<w:p><w:r><w:rPr><w:smallCaps/><w:sz w:val=\"20\"/></w:rPr><w:t xml:space=\"preserve\">abc DEF</w:t></w:r></w:p>",
       "ABC DEF", {{"ABC", 8}, {" DEF", 10}}},
      {"right-to-left size", "<w:p><w:r><w:rPr><w:rtl/><w:sz w:val=\"20\"/><w:szCs w:val=\"28\"/></w:rPr><w:t>\u05d0</w:t></w:r>"
       "<w:r><w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"28\"/></w:rPr><w:t>a</w:t></w:r></w:p>",
       "\u05d0a", {{"\u05d0", 14}, {"a", 10}}},
  };
  for (const Case& c : cases) {
    auto paras = walk_body(c.body, hidden_style);
    ASSERT_FALSE(paras.empty()) << c.name;
    std::string all;
    // The text of all paragraphs is joined, so the hidden paragraph may add nothing, whether it is
    // dropped or left empty.
    for (const ParagraphBlock& p : paras) all += joined(p);
    EXPECT_EQ(all, c.text) << c.name;
    if (c.sized.empty()) continue;
    // The loop below indexes both lists together, so their lengths have to agree first.
    ASSERT_EQ(paras[0].runs.size(), c.sized.size()) << c.name;
    for (std::size_t i = 0; i < c.sized.size(); ++i) {
      EXPECT_EQ(paras[0].runs[i].text, c.sized[i].first) << c.name;
      EXPECT_FLOAT_EQ(paras[0].runs[i].style.size_pt, c.sized[i].second) << c.name;
    }
  }
}

// The styles here give only the latent list, without a definition for the headings, so their look
// has to come from built-in values. These depend on the theme's major font: Heading1 is 20 pt with
// Aptos Display but 14 pt with Calibri Light, and with no major font the family is Cambria.
TEST(Walk, BuiltInHeadingLook) {
  const std::string latent = "<w:latentStyles w:count=\"376\"/>";
  const std::string para = "<w:p><w:pPr><w:pStyle w:val=\"{}\"/></w:pPr><w:r><w:t>T</w:t></w:r></w:p>";
  struct Case {
    std::string id, styles, major;
    bool bold, italic;
    float size;
    std::string family;
  } cases[] = {
      {"Heading1", latent, "Aptos Display", true, false, 20, "Aptos Display"},
      {"Heading1", latent, "Calibri Light", true, false, 14, "Calibri Light"},
      {"Heading2", latent, "", true, true, 13, "Cambria"},
      {"Title", latent, "Calibri Light", false, false, 28, "Calibri Light"},
      // No latent styles, or a character style named: the base stays
      // (size 0: the base's).
      {"Heading1", "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>", "Calibri Light",
       false, false, 0, ""},
      {"Strong", latent + "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:rPr><w:b/><w:sz w:val=\"40\"/></w:rPr></w:style>",
       "", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    std::string body = para;
    body.replace(body.find("{}"), 2, c.id);
    // The second paragraph names no style and serves as the base to compare with.
    auto paras = walk_body(body + "<w:p><w:r><w:t>B</w:t></w:r></w:p>", c.styles, c.major);
    ASSERT_EQ(paras.size(), 2u) << c.id;
    const RunStyle& s = paras[0].runs.at(0).style;
    const RunStyle& base = paras[1].runs.at(0).style;
    // Size 0 marks the cases where the named style must have no effect. Strong is bold and 20 pt,
    // but it is a character style named as a paragraph style, so the run must equal the base in
    // every respect.
    if (c.size == 0) {
      EXPECT_EQ(s, base) << c.id;
      continue;
    }
    EXPECT_EQ(s.bold, c.bold) << c.id << " " << c.major;
    EXPECT_EQ(s.italic, c.italic) << c.id;
    EXPECT_FLOAT_EQ(s.size_pt, c.size) << c.id << " " << c.major;
    EXPECT_EQ(s.family, c.family) << c.id;
    EXPECT_EQ(paras[0].style.style_id, c.id);
  }
}

TEST(Walk, AutospacingOnlyAroundAList) {
  // Three list items between two plain paragraphs, all with automatic
  // spacing before and after (14 pt each).
  const std::string numbering =
      "<w:numbering " + std::string(W_NS) + "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  const std::string auto_spacing = "<w:spacing w:beforeAutospacing=\"1\" w:afterAutospacing=\"1\"/>";
  const std::string item = "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>" + auto_spacing +
                           "</w:pPr><w:r><w:t>i</w:t></w:r></w:p>";
  const std::string plain = "<w:p><w:pPr>" + auto_spacing + "</w:pPr><w:r><w:t>p</w:t></w:r></w:p>";
  xmllinq::Dom dom;
  const auto d = xmllinq::parse::parse_xdocument(
      dom, "<w:body " + std::string(W_NS) + ">" + plain + item + item + item + plain + "</w:body>");
  auto entries = testzip::minimal_docx();
  // The items refer to list 1, which is defined in this part, so it goes into the package before
  // the package is built.
  entries.emplace_back("word/numbering.xml", numbering);
  auto fs = opc::PartFs::open(testzip::build(entries));
  ASSERT_TRUE(fs);
  const StyleSheet sheet = stylesheet_from_xml(std::nullopt, std::nullopt, ThemeFonts{});
  std::vector<std::pair<float, float>> spacing;
  for (const Block& b : collect_blocks(*fs, dom, *dom.root(d), sheet))
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) spacing.emplace_back(p->style.space_before, p->style.space_after);
  // Pairs of space before and after. The list keeps 14 pt before its first item and after its
  // last, and the spacing between items drops to 0; the plain paragraphs keep both sides.
  const std::vector<std::pair<float, float>> expected{{14, 14}, {14, 0}, {0, 0}, {0, 14}, {14, 14}};
  EXPECT_EQ(spacing, expected);
}

}  // namespace
}  // namespace convert
