/*
 * Checks how a WordprocessingML numbering part is read and how its lists produce paragraph labels.
 * Small builders assemble XML for levels, abstract definitions and lists; read() parses them into
 * a Numbering, whose maps are then inspected directly or exercised through lookups and
 * next_marker. Labels depend on call order, because next_marker advances counters kept inside the
 * Numbering, so tests construct a new object wherever a count must start afresh. The last tests
 * build a zip package in memory to check how the part and its bullet images are found through
 * relationships.
 */
#include "convert/numbering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/xml_access.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace convert {
namespace {

// Declares the prefixes w, r, v and mc on the root, so fragments in the tests can use them without
// declarations of their own.
std::string part(std::string_view body) {
  return std::string(
             "<w:numbering "
             "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
             "2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/"
             "2006/relationships\" "
             "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
             "xmlns:mc=\"http://schemas.openxmlformats.org/"
             "markup-compatibility/2006\">") +
         std::string(body) + "</w:numbering>";
}

// The default PictureReader is an empty function object, which suits parts without picture
// bullets.
Numbering read(std::string_view body, PictureReader pics = {}) {
  return parse_numbering_xml(part(body), pics);
}

// A w:lvl with the given index, format, pattern and extra children.
std::string lvl(int ilvl, std::string_view fmt, std::string_view text,
                std::string_view extra = "") {
  // The values are pasted in unescaped, so callers must pass text that is already valid inside an
  // attribute. Start is fixed at 1; a test needing another start writes its w:lvl by hand.
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) +
         "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + std::string(fmt) +
         "\"/><w:lvlText w:val=\"" + std::string(text) + "\"/>" +
         std::string(extra) + "</w:lvl>";
}

// Ids are text, not numbers, which lets tests use names such as "A" or "missing".
std::string abstract(std::string_view id, std::string_view levels) {
  return "<w:abstractNum w:abstractNumId=\"" + std::string(id) + "\">" +
         std::string(levels) + "</w:abstractNum>";
}

// The first argument is the id a paragraph refers to, the second the definition it points at.
// Extra children, such as w:lvlOverride, follow the reference.
std::string num(std::string_view id, std::string_view abs,
                std::string_view extra = "") {
  return "<w:num w:numId=\"" + std::string(id) + "\"><w:abstractNumId w:val=\"" +
         std::string(abs) + "\"/>" + std::string(extra) + "</w:num>";
}

// ---- Reading a level ----

NumLevel level_of(std::string_view lvl_xml) {
  // The level sits directly under the root, without an abstractNum, so one w:lvl can be parsed on
  // its own. The fragment must contain a w:lvl, because the search result is dereferenced
  // unchecked.
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(dom, part(lvl_xml));
  auto root = dom.root(doc);
  auto el = first_named(dom, *root, "lvl");
  return parse_num_level(dom, *el);
}

// An empty w:lvl equals a default-constructed NumLevel. The last check separates absent text,
// which becomes "%1.", from text given as empty, which stays empty.
TEST(NumLevelRead, Defaults) {
  NumLevel l = level_of("<w:lvl/>");
  EXPECT_EQ(l, NumLevel{});
  EXPECT_EQ(l.lvl_text, "%1.");
  EXPECT_EQ(l.fmt, NumFmt::decimal);
  EXPECT_EQ(l.start, 1u);
  EXPECT_EQ(level_of("<w:lvl><w:lvlText w:val=\"\"/></w:lvl>").lvl_text, "");
}

// Malformed values are replaced quietly rather than reported. A start must fit 32 unsigned bits:
// "+5" is read as 5, while 4294967296 and -3 both give the default 1.
TEST(NumLevelRead, ValuesAndEdges) {
  EXPECT_EQ(level_of("<w:lvl><w:start w:val=\"0\"/></w:lvl>").start, 0u);
  EXPECT_EQ(level_of("<w:lvl><w:start w:val=\"+5\"/></w:lvl>").start, 5u);
  EXPECT_EQ(level_of("<w:lvl><w:start w:val=\"4294967296\"/></w:lvl>").start, 1u);
  EXPECT_EQ(level_of("<w:lvl><w:start w:val=\"-3\"/></w:lvl>").start, 1u);
  EXPECT_EQ(level_of("<w:lvl><w:start w:val=\"4294967295\"/></w:lvl>").start,
            4294967295u);

  // Indents are written in twentieths of a point: 720 / 20 = 36 and 360 / 20 = 18.
  NumLevel ind = level_of(
      "<w:lvl><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>");
  EXPECT_FLOAT_EQ(ind.indent_left, 36);
  EXPECT_FLOAT_EQ(ind.hanging, 18);
  EXPECT_FLOAT_EQ(
      level_of("<w:lvl><w:pPr><w:ind w:start=\"720\"/></w:pPr></w:lvl>").indent_left,
      36);
  // A w:left that is present wins over w:start even if it is no number, so the result is 0 and not
  // the 36 that w:start would give.
  EXPECT_FLOAT_EQ(level_of("<w:lvl><w:pPr><w:ind w:left=\"x\" w:start=\"720\"/>"
                           "</w:pPr></w:lvl>")
                      .indent_left,
                  0);

  // The values of w:lvlJc and w:suff are compared without regard to case, unlike the w:jc value
  // below.
  EXPECT_TRUE(level_of("<w:lvl><w:lvlJc w:val=\"RIGHT\"/></w:lvl>").label_right);
  EXPECT_FALSE(level_of("<w:lvl><w:lvlJc w:val=\"center\"/></w:lvl>").label_right);
  EXPECT_FALSE(level_of("<w:lvl><w:suff w:val=\"space\"/></w:lvl>").suffix_nothing);
  EXPECT_TRUE(level_of("<w:lvl><w:suff w:val=\"Nothing\"/></w:lvl>").suffix_nothing);

  EXPECT_EQ(level_of("<w:lvl><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:lvl>").para_jc,
            Align::center);
  EXPECT_EQ(level_of("<w:lvl><w:pPr><w:jc w:val=\"both\"/></w:pPr></w:lvl>").para_jc,
            Align::justified);
  // Here case matters: "Center" is not recognised and ends up as start. A w:pPr without any w:jc
  // gives no value at all, so the two situations stay distinct.
  EXPECT_EQ(level_of("<w:lvl><w:pPr><w:jc w:val=\"Center\"/></w:pPr></w:lvl>").para_jc,
            Align::start);
  EXPECT_EQ(level_of("<w:lvl><w:pPr/></w:lvl>").para_jc, std::nullopt);

  // The stops come back sorted by position, 720 before 1440 despite the input order, and the
  // "clear" entry is dropped. A stop without w:val counts as left.
  NumLevel tabs = level_of(
      "<w:lvl><w:pPr><w:tabs><w:tab w:val=\"num\" w:pos=\"1440\"/>"
      "<w:tab w:val=\"clear\" w:pos=\"200\"/><w:tab w:pos=\"720\"/></w:tabs>"
      "</w:pPr></w:lvl>");
  ASSERT_EQ(tabs.tabs.size(), 2u);
  EXPECT_FLOAT_EQ(tabs.tabs[0].pos, 36);
  EXPECT_EQ(tabs.tabs[0].kind, TabKind::left);
  EXPECT_FLOAT_EQ(tabs.tabs[1].pos, 72);
}

// The label font is w:ascii when present. w:hAnsi stands in for bullets and for formats that write
// more than ASCII; a decimal level with just w:hAnsi gets an empty font name.
TEST(NumLevelRead, LabelRunProperties) {
  auto font = [](std::string_view fmt, std::string_view text,
                 std::string_view fonts) {
    return level_of("<w:lvl><w:numFmt w:val=\"" + std::string(fmt) +
                    "\"/><w:lvlText w:val=\"" + std::string(text) +
                    "\"/><w:rPr>" + std::string(fonts) + "</w:rPr></w:lvl>")
        .font;
  };
  EXPECT_EQ(font("decimal", "%1.", "<w:rFonts w:ascii=\"A\" w:hAnsi=\"H\"/>"), "A");
  EXPECT_EQ(font("decimal", "%1.", "<w:rFonts w:hAnsi=\"H\"/>"), "");
  EXPECT_EQ(font("bullet", "\xEF\x82\xB7", "<w:rFonts w:hAnsi=\"Symbol\"/>"),
            "Symbol");
  EXPECT_EQ(font("chineseCounting", "%1.", "<w:rFonts w:hAnsi=\"H\"/>"), "H");
  EXPECT_EQ(font("decimal", "%1.", "<w:rFonts w:ascii=\"\" w:hAnsi=\"H\"/>"), "");

  // w:sz counts half points, so 21 becomes 10.5. A bare w:b means on, while w:i needs its explicit
  // "false" to be off.
  NumLevel r = level_of(
      "<w:lvl><w:rPr><w:b/><w:i w:val=\"false\"/><w:u w:val=\"single\"/>"
      "<w:sz w:val=\"21\"/></w:rPr></w:lvl>");
  EXPECT_TRUE(r.bold);
  EXPECT_FALSE(r.italic);
  EXPECT_TRUE(r.underline);
  EXPECT_EQ(r.size, 10.5f);
  EXPECT_FALSE(level_of("<w:lvl><w:rPr><w:u w:val=\"NONE\"/></w:rPr></w:lvl>").underline);
  // An unreadable size leaves the value unset, which lets a caller tell it from a real size.
  EXPECT_EQ(level_of("<w:lvl><w:rPr><w:sz w:val=\"big\"/></w:rPr></w:lvl>").size,
            std::nullopt);
}

// Both branches would give decimal, so the font is what tells them apart: with "custom" from the
// Choice, w:hAnsi is used and gives "H"; with "decimal" from the Fallback the font would be empty.
TEST(NumLevelRead, AlternateContentTakesTheFirstBranch) {
  NumLevel l = level_of(
      "<w:lvl><mc:AlternateContent><mc:Choice Requires=\"w14\">"
      "<w:numFmt w:val=\"custom\" w:format=\"001, 002\"/></mc:Choice>"
      "<mc:Fallback><w:numFmt w:val=\"decimal\"/></mc:Fallback>"
      "</mc:AlternateContent><w:lvlText w:val=\"%1\"/>"
      "<w:rPr><w:rFonts w:hAnsi=\"H\"/></w:rPr></w:lvl>");
  EXPECT_EQ(l.fmt, NumFmt::decimal);
  EXPECT_EQ(l.font, "H");  // "custom" is not a plain ASCII format
}

// ---- Reading the part ----

TEST(NumberingRead, LevelsOverridesAndLinks) {
  // Covers list-specific definitions. An override holding a w:lvl gives the list its own copy of
  // the definition under the key "1@7", whereas one holding just a w:startOverride leaves the list
  // on the shared definition.
  Numbering n = read(
      abstract("1", lvl(0, "decimal", "%1.") + lvl(1, "lowerLetter", "%2)") +
                        "<w:lvl><w:lvlText w:val=\"no index\"/></w:lvl>" +
                        "<w:lvl w:ilvl=\"-1\"><w:lvlText w:val=\"neg\"/></w:lvl>") +
      num("7", "1",
          "<w:lvlOverride w:ilvl=\"0\">" + lvl(5, "upperRoman", "A") +
              "</w:lvlOverride><w:lvlOverride w:ilvl=\"0\">" +
              lvl(5, "upperRoman", "B") + "</w:lvlOverride>") +
      num("8", "1", "<w:lvlOverride w:ilvl=\"1\"><w:startOverride w:val=\"4\"/></w:lvlOverride>") +
      num("9", "1",
          "<w:lvlOverride w:ilvl=\"2\"><w:startOverride w:val=\"x\"/>"
          "<w:lvl><w:start w:val=\"7\"/><w:isLgl/></w:lvl></w:lvlOverride>") +
      num("10", "99"));
  // Of the three level-0 entries the last wins.
  EXPECT_EQ(n.abstracts.at("1").at(0).lvl_text, "neg");
  // A missing index and -1 both count as level 0, so the four entries collapse into levels 0 and
  // 1.
  EXPECT_EQ(n.abstracts.at("1").size(), 2u);
  EXPECT_EQ(n.num_abstract.at("7"), "1@7");
  // The index on w:lvlOverride decides where the level goes, not the 5 on the inner w:lvl. Two
  // overrides of one level leave the later one, "B".
  EXPECT_EQ(n.abstracts.at("1@7").at(0).lvl_text, "B");
  // Levels that were not overridden are carried into the copy from the base definition.
  EXPECT_EQ(n.abstracts.at("1@7").at(1).lvl_text, "%2)");
  EXPECT_EQ(n.num_abstract.at("8"), "1");
  EXPECT_EQ(n.start_overrides.at({"8", 1}), 4u);
  // Absence and false mean different things in legal_overrides: an override without a w:lvl says
  // nothing about legal numbering, while the one for list 7 records an explicit false.
  EXPECT_FALSE(n.legal_overrides.contains({"8", 1}));
  // A w:startOverride that is no number restarts nothing, and the
  // overriding level's w:start is no restart either.
  EXPECT_FALSE(n.start_overrides.contains({"9", 2}));
  // Level 2 does not exist in the base definition, so the override adds it to the copy.
  EXPECT_EQ(n.abstracts.at("1@9").at(2).start, 7u);
  EXPECT_TRUE(n.legal_overrides.at({"9", 2}));
  EXPECT_EQ(n.legal_overrides.at({"7", 0}), false);
  // A list naming an abstract numbering that does not exist is still mapped.
  EXPECT_EQ(n.num_abstract.at("10"), "99");
  EXPECT_EQ(n.level("10", 0), nullptr);
}

// These per-level settings live in maps keyed by definition id and level, apart from NumLevel
// itself, so building a list's own definition has to carry them over as well.
TEST(NumberingRead, PerLevelMapsAndLegal) {
  Numbering n = read(
      abstract("3", "<w:lvl w:ilvl=\"0\"><w:isLgl/><w:lvlRestart w:val=\"0\"/>"
                    "<w:pStyle w:val=\"\"/><w:lvlPicBulletId w:val=\"2\"/></w:lvl>"
                    "<w:lvl w:ilvl=\"1\"><w:isLgl w:val=\"false\"/></w:lvl>"
                    "<w:lvl w:ilvl=\"2\"><w:isLgl w:val=\"False\"/></w:lvl>") +
      num("5", "3", "<w:lvlOverride w:ilvl=\"1\"><w:lvl/></w:lvlOverride>"));
  EXPECT_TRUE(n.legal_levels.contains({"3", 0}));
  // Just the exact lowercase "false" switches w:isLgl off here; "False" on level 2 leaves it on.
  EXPECT_FALSE(n.legal_levels.contains({"3", 1}));
  EXPECT_TRUE(n.legal_levels.contains({"3", 2}));
  EXPECT_EQ(n.restarts.at({"3", 0}), 0u);
  // An empty style name is still stored, so callers can find an entry whose value is the empty
  // string.
  EXPECT_EQ(n.level_styles.at({"3", 0}), "");
  EXPECT_EQ(n.pic_bullets.at({"3", 0}), 2u);
  // The override definition takes restarts, picture bullets and legal levels
  // but no linked styles.
  EXPECT_EQ(n.restarts.at({"3@5", 0}), 0u);
  EXPECT_EQ(n.pic_bullets.at({"3@5", 0}), 2u);
  EXPECT_TRUE(n.legal_levels.contains({"3@5", 2}));
  EXPECT_FALSE(n.level_styles.contains({"3@5", 0}));
  // The list resolves to "3@5", which has no style entries, so the lookup gives null although the
  // base definition has one for that level.
  EXPECT_EQ(n.linked_style("5", 0), nullptr);
}

// A definition can stand for another through a style name. List 1 points at 5, whose link "ListA"
// leads to 9; the link that 9 itself has to "ListB" is not followed. List 2 names "ListA"
// directly, lands on 9 and then takes that one step, reaching 11. Limiting the chain to one step
// also means links that form a circle cannot loop.
TEST(NumberingRead, StyleLinkRedirectsOneStep) {
  Numbering n = read(
      "<w:abstractNum w:abstractNumId=\"5\"><w:numStyleLink w:val=\"ListA\"/>"
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"9\"><w:styleLink w:val=\"ListA\"/>"
      "<w:numStyleLink w:val=\"ListB\"/>" + lvl(0, "decimal", "%1.") +
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"11\"><w:styleLink w:val=\"ListB\"/>"
      "</w:abstractNum>" +
      num("1", "5") +
      "<w:num w:numId=\"2\"><w:numStyleLink w:val=\"ListA\"/></w:num>"
      "<w:num w:numId=\"3\"><w:numStyleLink w:val=\"Nope\"/></w:num>"
      "<w:num><w:abstractNumId w:val=\"5\"/></w:num>");
  EXPECT_EQ(n.num_abstract.at("1"), "9");
  EXPECT_EQ(n.num_abstract.at("2"), "11");
  // A link to an unknown style leaves the list unmapped, and a w:num without an id has no key, so
  // two entries remain.
  EXPECT_FALSE(n.num_abstract.contains("3"));
  EXPECT_EQ(n.num_abstract.size(), 2u);
}

// Image bytes and sizes are kept in separate maps, so a bullet may have either one without the
// other.
TEST(NumberingRead, PictureBullets) {
  std::vector<std::string> asked;
  PictureReader reader = [&](std::string_view id)
      -> std::optional<std::vector<std::uint8_t>> {
    // Records each request before answering, so the test can check both how often and in what
    // order the reader is called.
    asked.emplace_back(id);
    if (id == "rId1") return std::vector<std::uint8_t>{1, 2, 3};
    return std::nullopt;
  };
  Numbering n = read(
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict>"
      "<v:shape style=\"width:9pt;height:9pt\"><v:imagedata r:id=\"rId1\"/>"
      "</v:shape></w:pict></w:numPicBullet>"
      "<w:numPicBullet w:numPicBulletId=\"1\"><w:pict>"
      "<v:shape style=\"WIDTH: 0pt; height:9pt\"><v:imagedata r:id=\"rId1\"/>"
      "</v:shape></w:pict></w:numPicBullet>"
      "<w:numPicBullet w:numPicBulletId=\"2\"><w:pict>"
      "<v:shape style=\"width:0.5in;height:180\"><v:imagedata r:id=\"rId9\"/>"
      "</v:shape></w:pict></w:numPicBullet>"
      "<w:numPicBullet w:numPicBulletId=\"x\"/>",
      reader);
  EXPECT_EQ(n.pic_images.at(0), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(n.pic_sizes.at(0), (std::pair<float, float>{9, 9}));
  EXPECT_TRUE(n.pic_images.contains(1));
  // The zero width yields no size, but the image is kept.
  EXPECT_FALSE(n.pic_sizes.contains(1));
  EXPECT_FALSE(n.pic_images.contains(2));
  // 0.5in is 36 points, and the bare 180 is taken as twentieths of a point, giving 9. The size
  // survives although the reader had no image for rId9.
  EXPECT_EQ(n.pic_sizes.at(2), (std::pair<float, float>{36, 9}));
  // The reader is asked once per bullet in document order, and a repeated id is not cached. The
  // bullet whose id is no number causes no request.
  EXPECT_EQ(asked, (std::vector<std::string>{"rId1", "rId1", "rId9"}));
}

// Empty input and text that is not XML give an empty result instead of an error, so a document
// with a damaged numbering part can still be read.
TEST(NumberingRead, EmptyAndBrokenParts) {
  EXPECT_TRUE(parse_numbering_xml("", {}).abstracts.empty());
  EXPECT_TRUE(parse_numbering_xml("not xml at all", {}).num_abstract.empty());
  Numbering n = parse_numbering_xml(
      part(abstract("1", lvl(0, "decimal", "%1.")) + num("1", "1")).substr(0, 260),
      {});
  (void)n;  // a cut-off part reads what it can without failing
}

TEST(NumberingRead, DeeplyNestedElementsReadOnce) {
  // An unclosed run of w:lvl start tags nests them all; only the outermost
  // is a level, and reading stays linear.
  std::string deep = "<w:abstractNum w:abstractNumId=\"1\">";
  // Leaves 100,000 elements open inside each other. Rescanning descendants at every depth would
  // make the work quadratic.
  for (int i = 0; i < 50000; ++i) deep += "<w:lvl w:ilvl=\"1\"><w:abstractNum w:abstractNumId=\"2\">";
  Numbering n = read(deep + "</w:numbering>" + num("1", "1"));
  ASSERT_TRUE(n.abstracts.contains("1"));
  EXPECT_EQ(n.abstracts.at("1").size(), 1u);
  EXPECT_TRUE(n.abstracts.at("1").contains(1));
  // Definition 2 occurs solely as a nested element, not as a child of the root, so it must not be
  // registered.
  EXPECT_FALSE(n.abstracts.contains("2"));
}

// ---- Lookups ----

TEST(NumberingLookup, NearestDefinedLevel) {
  // Definition A has a gap between levels 1 and 5, B lacks level 0 and C has nothing but level 8.
  Numbering n = read(
      abstract("A", lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%2.") +
                        lvl(5, "decimal", "%6.")) +
      abstract("B", lvl(1, "decimal", "%2.") + lvl(2, "decimal", "%3.")) +
      abstract("C", lvl(8, "decimal", "%9.")) + num("1", "A") + num("2", "B") +
      num("3", "C") + num("4", "missing"));
  struct Row {
    std::string_view def;
    std::uint32_t asked, want;
  };
  // The rule is the deepest defined level at or above the one asked for: A with 3 falls back to 1,
  // and with 9 to 5. If nothing is defined there, the index comes back unchanged, as with B at 0
  // and C at 7.
  const Row rows[] = {{"A", 3, 1},         {"A", 5, 5},  {"A", 9, 5},
                      {"A", 0, 0},         {"B", 0, 0},  {"C", 7, 7},
                      {"C", 4294967295u, 8}, {"missing", 6, 6}};
  for (const Row& r : rows)
    EXPECT_EQ(n.resolve_ilvl(r.def, r.asked), r.want) << r.def << r.asked;
  // An unchanged index from resolve_ilvl may still name an undefined level, so level() can return
  // null and callers must test for it.
  EXPECT_EQ(n.level("2", 0), nullptr);
  EXPECT_EQ(n.level("3", 7), nullptr);
  // Fatal if null: the largest index has to reach level 8 without overflowing on the way.
  ASSERT_NE(n.level("3", 4294967295u), nullptr);
  EXPECT_EQ(n.level("1", 3)->lvl_text, "%2.");
  EXPECT_EQ(n.level("4", 0), nullptr);
  EXPECT_EQ(n.level("nope", 0), nullptr);
  EXPECT_EQ(n.linked_style("nope", 0), nullptr);
  EXPECT_FALSE(n.pic_image("nope", 0).has_value());
}

// Separates bytes that exist from an image that decodes: the reader returns three bytes that are
// no picture, so pic_bytes and pic_size succeed while pic_image is empty. Level 1 points at a
// bullet without a w:pict, where the bytes are missing too.
TEST(NumberingLookup, PictureBulletWithoutUsableImage) {
  PictureReader reader = [](std::string_view)
      -> std::optional<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>{'n', 'o', 't'};
  };
  Numbering n = read(
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict><v:shape "
      "style=\"width:9pt;height:9pt\"><v:imagedata r:id=\"rId1\"/></v:shape>"
      "</w:pict></w:numPicBullet>"
      "<w:numPicBullet w:numPicBulletId=\"1\"/>" +
          abstract("1", lvl(0, "bullet", "o", "<w:lvlPicBulletId w:val=\"0\"/>") +
                            lvl(1, "bullet", "o", "<w:lvlPicBulletId w:val=\"1\"/>")) +
          num("1", "1"),
      reader);
  ASSERT_NE(n.pic_bytes("1", 0), nullptr);
  EXPECT_FALSE(n.pic_image("1", 0).has_value());
  EXPECT_EQ(n.pic_size("1", 0), (std::pair<float, float>{9, 9}));
  EXPECT_EQ(n.pic_bytes("1", 1), nullptr);
  EXPECT_FALSE(n.pic_image("1", 1).has_value());
}

struct NumPrCase {
  std::string_view ppr;
  NumPr want;
};

// A paragraph's list id is kept as raw text, including the blank in " 4" and the value "0", and is
// unset when w:numId or its value is missing. The level falls back to 0 if absent or unreadable.
// Numbering inside w:pPrChange describes earlier formatting and must not be picked up.
TEST(NumberingLookup, NumPrTable) {
  const NumPrCase rows[] = {
      {"<w:pPr/>", {std::nullopt, 0}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"2\"/></w:numPr></w:pPr>", {std::nullopt, 2}},
      {"<w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>", {"0", 0}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"two\"/><w:numId w:val=\"4\"/></w:numPr></w:pPr>",
       {"4", 0}},
      {"<w:pPr><w:numPr><w:ilvl w:val=\"4294967295\"/><w:numId w:val=\" 4\"/>"
       "</w:numPr></w:pPr>",
       {" 4", 4294967295u}},
      {"<w:pPr><w:numPr><w:numId/></w:numPr></w:pPr>", {std::nullopt, 0}},
      {"<w:pPr><w:pPrChange><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr>"
       "</w:pPr></w:pPrChange></w:pPr>",
       {std::nullopt, 0}},
  };
  for (const auto& r : rows) {
    xmllinq::Dom dom;
    auto doc = xmllinq::parse::parse_xdocument(dom, part(r.ppr));
    // Finds the outer w:pPr first, which matters in the last row, where a second one is nested
    // inside it.
    auto ppr = first_named(dom, *dom.root(doc), "pPr");
    EXPECT_EQ(num_pr(dom, *ppr), r.want) << r.ppr;
  }
}

// ---- Counters and labels ----

struct Step {
  std::string_view num_id;
  std::uint32_t ilvl;
  // The complete label with its suffix, usually a tab. An empty string means the paragraph shows
  // no label.
  std::string_view want;
};

// Takes the Numbering by mutable reference because each call moves a counter on. Steps must run in
// document order, and a later run_steps on the same object continues from where the previous one
// stopped.
void run_steps(Numbering& n, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(n.next_marker(s.num_id, s.ilvl), s.want)
        << "step " << i << " list " << s.num_id << " level " << s.ilvl;
    ++i;
  }
}

// Level 1 shows its parent's number before its own, so a label such as "2.1" reveals whether a new
// parent has reset the child's count.
const std::string TWO_LEVELS =
    lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2");

TEST(ListCounters, RestartAndLevels) {
  Numbering n = read(abstract("1", TWO_LEVELS) + num("1", "1"));
  run_steps(n, {{"1", 0, "1.\t"}, {"1", 1, "1.1\t"}, {"1", 1, "1.2\t"},
                {"1", 0, "2.\t"}, {"1", 1, "2.1\t"}});
}

// With a restart value of 0 the deeper count goes on across parents: after 1.2 and a new level-0
// paragraph the label is 2.3, not 2.1.
TEST(ListCounters, RestartZeroNeverRestarts) {
  Numbering n = read(
      abstract("1", lvl(0, "decimal", "%1.") +
                        lvl(1, "decimal", "%1.%2", "<w:lvlRestart w:val=\"0\"/>")) +
      num("1", "1"));
  run_steps(n, {{"1", 0, "1.\t"}, {"1", 1, "1.1\t"}, {"1", 1, "1.2\t"},
                {"1", 0, "2.\t"}, {"1", 1, "2.3\t"}});
}

// The value is a one-based level number: 1 means that a level-0 paragraph resets level 2 but a
// level-1 paragraph does not.
TEST(ListCounters, RestartNamesTheDeepestRestartingLevel) {
  auto three = [](std::string_view restart) {
    return read(abstract("1", lvl(0, "decimal", "%1.") +
                                  lvl(1, "decimal", "%1.%2.") +
                                  lvl(2, "decimal", "%1.%2.%3.",
                                      std::string(restart))) +
                num("1", "1"));
  };
  Numbering r1 = three("<w:lvlRestart w:val=\"1\"/>");
  // Level 2 shows 1.1.1, then after a level-1 paragraph 1.2.2, its own count going on. Just the
  // new level-0 paragraph brings it back to 1, giving 2.1.1.
  run_steps(r1, {{"1", 0, "1.\t"}, {"1", 2, "1.1.1.\t"}, {"1", 1, "1.2.\t"},
                 {"1", 2, "1.2.2.\t"}, {"1", 0, "2.\t"}, {"1", 2, "2.1.1.\t"}});
  // 3 names level 2 itself: as if absent, a level-1 paragraph restarts it.
  Numbering r3 = three("<w:lvlRestart w:val=\"3\"/>");
  run_steps(r3, {{"1", 0, "1.\t"}, {"1", 2, "1.1.1.\t"}, {"1", 1, "1.2.\t"},
                 {"1", 2, "1.2.1.\t"}});
}

TEST(ListCounters, SkippedLevelsAndDeeperPlaceholders) {
  Numbering n = read(
      abstract("1", lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%3") +
                        lvl(2, "decimal", "%1.%2.%3")) +
      num("1", "1"));
  // First paragraph at level 2: the levels above show 1.
  run_steps(n, {{"1", 2, "1.1.1\t"}});
  Numbering m = read(
      abstract("1", lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%3") +
                        lvl(2, "decimal", "%1.%2.%3")) +
      num("1", "1"));
  // The text of level 1 contains %3, which names a deeper level, so its label is empty. The
  // paragraphs still count: after two of them level 2 shows 1.2.1.
  run_steps(m, {{"1", 1, ""}, {"1", 1, ""}, {"1", 2, "1.2.1\t"}});
  Numbering p = read(abstract("1", lvl(0, "decimal", "%1.") +
                                       lvl(1, "decimal", "%1.%2.") +
                                       lvl(2, "decimal", "%1.%2.%3.")) +
                     num("1", "1"));
  run_steps(p, {{"1", 2, "1.1.1.\t"}});
}

TEST(ListCounters, StartValuesAndSharedDefinitions) {
  // Lists of one definition count on together; a start override restarts
  // the count where its list first uses the level.
  Numbering n = read(
      abstract("1", "<w:lvl w:ilvl=\"0\"><w:start w:val=\"0\"/></w:lvl>") +
      abstract("2", lvl(0, "decimal", "%1.")) + num("1", "1") + num("2", "2") +
      num("3", "2", "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>"));
  // List 3 starts at its override, 5, and list 2 then goes on with 6, because both share the
  // counter of definition 2. The override applies once, so list 3 returns with 7. A stored start
  // of 0 is shown as 1 for list 1.
  run_steps(n, {{"1", 0, "1.\t"}, {"2", 0, "1.\t"}, {"3", 0, "5.\t"},
                {"2", 0, "6.\t"}, {"3", 0, "7.\t"}, {"9", 0, ""}});
  // Asking for an unknown list must not leave a counter behind.
  EXPECT_FALSE(n.counters.contains({"9", 0}));
}

TEST(ListCounters, TwoListsOfOneDefinitionWithALevelRestart) {
  // List 2 restarts level 1 at 1 where it first uses it; the labels are
  // those LibreOffice shows for the same documents (scripts/lo_list_labels.py).
  const std::string defs =
      abstract("0", lvl(0, "decimal", "%1.") + lvl(1, "upperLetter", "%2.")) + num("1", "0") +
      num("2", "0", "<w:lvlOverride w:ilvl=\"1\"><w:startOverride w:val=\"1\"/></w:lvlOverride>");
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first row list 2 begins again at A after list 1 reached B. In the second, list 2 comes
  // first and list 1 goes on with C, since it has no override and shares the count. Level 0 is
  // shared throughout.
  const Row rows[] = {
      {"own list first", {{"1", 0, "1.\t"}, {"1", 1, "A.\t"}, {"1", 1, "B.\t"}, {"2", 1, "A.\t"}, {"2", 1, "B.\t"}, {"1", 0, "2.\t"}}},
      {"restarting list first", {{"1", 0, "1.\t"}, {"2", 1, "A.\t"}, {"2", 1, "B.\t"}, {"1", 1, "C.\t"}, {"1", 1, "D.\t"}, {"1", 0, "2.\t"}}},
      {"interleaved", {{"1", 0, "1.\t"}, {"1", 1, "A.\t"}, {"2", 1, "A.\t"}, {"2", 1, "B.\t"}, {"1", 1, "C.\t"}, {"2", 0, "2.\t"}}},
      {"level 0 shared",
       {{"1", 0, "1.\t"}, {"1", 0, "2.\t"}, {"2", 1, "A.\t"}, {"2", 1, "B.\t"}, {"1", 1, "C.\t"}, {"2", 0, "3.\t"}, {"1", 0, "4.\t"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each scenario needs a fresh object, as counters left by the preceding row would shift its
    // labels.
    Numbering n = read(defs);
    for (const Step& s : r.steps) EXPECT_EQ(n.next_marker(s.num_id, s.ilvl), s.want);
  }
}

// Shows how a level's own format affects the numbers of its parents, using an upper Roman parent
// throughout.
TEST(ListCounters, FormatsOfOtherLevels) {
  auto make = [](std::string_view fmt1, std::string_view extra1) {
    return read(abstract("1", lvl(0, "upperRoman", "%1.") +
                                  lvl(1, fmt1, "%1.%2", extra1)) +
                num("1", "1"));
  };
  Numbering dz = make("decimalZero", "");
  // Under a decimalZero level the parent is written in plain decimal, so the label is 1.01 and not
  // I.01.
  run_steps(dz, {{"1", 0, "I.\t"}, {"1", 1, "1.01\t"}, {"1", 1, "1.02\t"},
                 {"1", 1, "1.03\t"}});
  Numbering dec = make("decimal", "");
  run_steps(dec, {{"1", 0, "I.\t"}, {"1", 1, "I.1\t"}, {"1", 1, "I.2\t"},
                  {"1", 1, "I.3\t"}});
  Numbering legal = make("decimal", "<w:isLgl/>");
  // w:isLgl turns the parent's Roman number into decimal inside this label, while the level-0
  // paragraph itself still shows "I.".
  run_steps(legal, {{"1", 0, "I.\t"}, {"1", 1, "1.1\t"}, {"1", 1, "1.2\t"},
                    {"1", 1, "1.3\t"}});
  Numbering ex = read(abstract("1", lvl(0, "upperRoman", "%1.") +
                                        lvl(1, "decimal", "%1.%2")) +
                      num("1", "1"));
  run_steps(ex, {{"1", 0, "I.\t"}, {"1", 1, "I.1\t"}, {"1", 1, "I.2\t"},
                 {"1", 0, "II.\t"}, {"1", 1, "II.1\t"}});
}

// List 1 covers bullet characters, list 2 the suffix after a number. Bullets end in a blank where
// numbers end in a tab.
TEST(ListCounters, BulletsAndSuffixes) {
  const std::string f7 = "\xEF\x82\xB7";
  Numbering n = read(
      abstract("1", lvl(0, "bullet", f7,
                        "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr>") +
                        lvl(1, "bullet", f7, "<w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr>") +
                        lvl(2, "bullet", f7) +
                        lvl(3, "bullet", "", "<w:rPr><w:rFonts w:ascii=\"MS Symbol\"/></w:rPr>") +
                        lvl(4, "bullet", "") + lvl(5, "bullet", " o ")) +
      abstract("2", lvl(0, "decimal", "%1.", "<w:suff w:val=\"nothing\"/>") +
                        lvl(1, "decimal", "%2.", "<w:suff w:val=\"space\"/>") +
                        lvl(2, "decimal", "%3. ") + lvl(3, "decimal", "") +
                        lvl(4, "decimal", "", "<w:suff w:val=\"nothing\"/>")) +
      num("1", "1") + num("2", "2"));
  // The symbol character is kept when the font name contains "Symbol", as "MS Symbol" does, and
  // becomes an ordinary bullet for Arial or no font. Empty bullet text gets the character that
  // suits its font, and blanks around " o " are trimmed. For numbers, "space" still gives a tab,
  // "nothing" gives no suffix, and text that already ends in a blank gets no tab.
  run_steps(n, {{"1", 0, f7 + " "},
                {"1", 1, "\xE2\x80\xA2 "},
                {"1", 2, "\xE2\x80\xA2 "},
                {"1", 3, f7 + " "},
                {"1", 4, "\xE2\x80\xA2 "},
                {"1", 5, "o "},
                {"2", 0, "1."},
                {"2", 1, "1.\t"},
                {"2", 2, "1. "},
                {"2", 3, "\t"},
                {"2", 4, ""}});
}

// ---- Bounds on untrusted level indexes and values ----

TEST(ListCounters, HugeLevelIndexesStayBounded) {
  // Level 9 and level 4294967295 are valid 32-bit numbers but lie outside the nine levels 0 to 8,
  // so they test the range check rather than number parsing.
  Numbering n = read(
      abstract("1", lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2") +
                        "<w:lvl w:ilvl=\"4294967295\"><w:lvlText w:val=\"deep\"/></w:lvl>"
                        "<w:lvl w:ilvl=\"9\"><w:lvlText w:val=\"nine\"/></w:lvl>") +
      num("1", "1",
          "<w:lvlOverride w:ilvl=\"4294967295\"><w:startOverride w:val=\"3\"/>"
          "<w:lvl/></w:lvlOverride>"));
  // Levels beyond 8 are not defined, and a paragraph naming such a level
  // counts at the deepest defined level below it.
  EXPECT_EQ(n.abstracts.at("1").size(), 2u);
  // The override names an out-of-range level and is dropped as a whole, so the list gets no copy
  // of the definition and no start override.
  EXPECT_EQ(n.num_abstract.at("1"), "1");
  EXPECT_TRUE(n.start_overrides.empty());
  run_steps(n, {{"1", 4294967295u, "1.1\t"}, {"1", 4294967295u, "1.2\t"},
                {"1", 0, "2.\t"}});
  // Counters are stored under the resolved level, so huge indexes from paragraphs cannot make the
  // map grow.
  EXPECT_LE(n.counters.size(), 2u);
}

TEST(ListCounters, CountersSaturate) {
  Numbering n = read(
      abstract("1", "<w:lvl w:ilvl=\"0\"><w:start w:val=\"4294967294\"/></w:lvl>" +
                        lvl(1, "decimal", "%1.%2")) +
      abstract("2", "<w:lvl w:ilvl=\"0\"><w:start w:val=\"4294967295\"/>"
                    "<w:numFmt w:val=\"chicago\"/><w:lvlText w:val=\"%1\"/></w:lvl>"
                    "<w:lvl w:ilvl=\"1\"><w:start w:val=\"4294967295\"/>"
                    "<w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%2\"/></w:lvl>") +
      num("1", "1") + num("2", "2"));
  // A count that reaches 4294967295 stays there instead of wrapping to 0, so the third paragraph
  // repeats the second's label. For list 2, chicago falls back to digits at this size, and
  // lowerLetter gives ten letters because it repeats in cycles of 780.
  run_steps(n, {{"1", 0, "4294967294.\t"},
                {"1", 0, "4294967295.\t"},
                {"1", 0, "4294967295.\t"},
                {"1", 1, "4294967294.1\t"},
                {"2", 0, "4294967295\t"},
                {"2", 0, "4294967295\t"},
                {"2", 1, "uuuuuuuuuu\t"}});
}

// A Numbering can own another through prior, so a copy has to duplicate that object and its
// counters too.
TEST(ListCounters, CopiesCountOnTheirOwn) {
  Numbering n = read(abstract("1", TWO_LEVELS) + num("1", "1"));
  run_steps(n, {{"1", 0, "1.\t"}});
  // Taken after the first label, so the snapshot's next label is "2.", independent of how far n
  // itself goes on.
  n.prior = std::make_unique<Numbering>(n);
  Numbering copy = n;
  run_steps(n, {{"1", 0, "2.\t"}});
  run_steps(copy, {{"1", 0, "2.\t"}, {"1", 0, "3.\t"}});
  run_steps(*copy.prior, {{"1", 0, "2.\t"}});
  // Still gives "2." after copy.prior has moved on, which proves that the two snapshots do not
  // share counters.
  run_steps(*n.prior, {{"1", 0, "2.\t"}});
}

// Placeholders count from one and levels from zero, so "%3" names level 2 and is deeper than level
// 1. Just one digit is read after the percent sign.
TEST(ListCounters, NamesDeeperLevel) {
  EXPECT_FALSE(names_deeper_level("", 0));
  EXPECT_FALSE(names_deeper_level("%1.", 0));
  EXPECT_TRUE(names_deeper_level("%1.%3", 1));
  EXPECT_FALSE(names_deeper_level("%10", 0));  // reads %1
  EXPECT_FALSE(names_deeper_level("%9", 8));
  EXPECT_TRUE(names_deeper_level("%9", 7));
  EXPECT_FALSE(names_deeper_level("%9", 4294967290u));
  // At the largest index, adding one to compare with the placeholder would wrap to 0 and make "%9"
  // look deeper.
  EXPECT_FALSE(names_deeper_level("%9", 4294967295u));
  EXPECT_FALSE(names_deeper_level("100%", 0));
}

// ---- Finding the part in a package ----

opc::PartFs package(std::initializer_list<std::pair<std::string_view, std::string>> extra,
                    std::string_view doc_rels) {
  // Builds a minimal package in memory: content types, the root relationship to word/document.xml,
  // and the main part with the relationships a test supplies. Extra parts follow.
  zip::Writer w(6);
  // ASSERT_TRUE needs a function returning void, which this lambda is. A failed assertion leaves
  // the lambda but not the enclosing function.
  auto add = [&](std::string_view name, std::string_view data) {
    ASSERT_TRUE(w.add(name, data).has_value()) << name;
  };
  add("[Content_Types].xml",
      "<?xml version=\"1.0\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "</Types>");
  add("_rels/.rels",
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/officeDocument\" Target=\"word/document.xml\"/>"
      "</Relationships>");
  add("word/document.xml", "<w:document/>");
  // Written even when doc_rels is empty, so a test can model a main part that has no numbering
  // relationship.
  add("word/_rels/document.xml.rels",
      std::string("<?xml version=\"1.0\"?><Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                  "relationships\">") +
          std::string(doc_rels) + "</Relationships>");
  for (const auto& [name, data] : extra) add(name, data);
  auto bytes = w.finish();
  EXPECT_TRUE(bytes.has_value());
  auto fs = opc::PartFs::open(*bytes);
  EXPECT_TRUE(fs.has_value()) << (fs ? "" : fs.error().display());
  return std::move(*fs);
}

constexpr std::string_view NUMBERING_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";

// The two parts differ in their label pattern, "%1." against "(%1)", so the label shows which one
// was loaded.
TEST(NumberingLoad, FindsThePartThroughTheMainPart) {
  const std::string list = part(abstract("1", lvl(0, "decimal", "%1.")) + num("1", "1"));
  const std::string other = part(abstract("1", lvl(0, "decimal", "(%1)")) + num("1", "1"));
  {
    // A part with an unusual name and no word/numbering.xml beside it, so it can be found just
    // through the relationship.
    auto fs = package({{"word/num2.xml", list}},
                      "<Relationship Id=\"rId3\" Type=\"" + std::string(NUMBERING_REL) +
                          "\" Target=\"num2.xml\"/>");
    Numbering n = load_numbering(fs);
    EXPECT_EQ(n.next_marker("1", 0), "1.\t");
  }
  {
    // An external numbering relationship is passed over for the default path.
    auto fs = package({{"word/numbering.xml", other}, {"word/num2.xml", list}},
                      "<Relationship Id=\"rId3\" Type=\"" + std::string(NUMBERING_REL) +
                          "\" Target=\"num2.xml\" TargetMode=\"External\"/>");
    EXPECT_EQ(load_numbering(fs).next_marker("1", 0), "(1)\t");
  }
  {
    // With neither a relationship nor the default part, loading gives an empty Numbering and not
    // an error.
    auto fs = package({}, "");
    Numbering n = load_numbering(fs);
    EXPECT_TRUE(n.num_abstract.empty());
    EXPECT_TRUE(n.abstracts.empty());
  }
}

TEST(NumberingLoad, PictureBulletImagesResolveAgainstTheNumberingPart) {
  // A 1x1 opaque red PNG.
  const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
      0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
      0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
      0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00,
      0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  const std::string xml = part(
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict><v:shape "
      "style=\"width:9pt;height:9pt\"><v:imagedata r:id=\"rId1\"/></v:shape>"
      "</w:pict></w:numPicBullet>" +
      abstract("1", lvl(0, "bullet", "o", "<w:lvlPicBulletId w:val=\"0\"/>")) +
      num("1", "1"));
  // Image id rId1 is defined in the numbering part's own relationships, not in the main part's,
  // which are empty here. The target media/dot.png is relative to that part's folder and so
  // becomes word/media/dot.png.
  auto fs = package(
      {{"word/numbering.xml", xml},
       {"word/_rels/numbering.xml.rels",
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships/image\" Target=\"media/dot.png\"/>"
        "</Relationships>"},
       {"word/media/dot.png", std::string(reinterpret_cast<const char*>(png), sizeof png)}},
      "");
  Numbering n = load_numbering(fs);
  auto img = n.pic_image("1", 0);
  ASSERT_TRUE(img.has_value());
  // get_if returns null when the image holds another alternative, so the check below also confirms
  // that the PNG was decoded to pixels.
  const auto* r = std::get_if<RasterImage>(&img->v);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 1u);
  // The PNG has no transparency, so no alpha plane is created and three bytes describe the single
  // pixel.
  EXPECT_FALSE(r->alpha.has_value());
  EXPECT_EQ(r->rgb, (std::vector<std::uint8_t>{255, 0, 0}));
}

}  // namespace
}  // namespace convert
