/*
 * Checks how content controls are collected from a body and described: kind, properties, choices,
 * text and the paragraphs they touch. Two helpers parse a body and collect its controls, one for a
 * whole body and one for a single control built around the given properties. Tables of cases cover
 * the properties one at a time. The last test uses one larger body to check how numbering,
 * nesting, text boxes and tables act together.
 */
#include "inspect/controls.h"

#include <gtest/gtest.h>

#include "inspect/test_docx.h"

namespace {

using xmllinq::Dom;

// The Dom ends with this function, so the tests read the records after the tree they came from is
// gone.
std::vector<inspect::ContentControl> controls_of(std::string_view body) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  return inspect::collect_controls(dom, b);
}

// The properties go before the content, as in a real document, and an empty string leaves them out
// altogether. The content is one paragraph with the text "x".
inspect::ContentControl one_control(std::string_view sdt_pr) {
  std::string body = "<w:sdt>";
  body += sdt_pr;
  body += "<w:sdtContent><w:p><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent></w:sdt>";
  auto list = controls_of(body);
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? inspect::ContentControl{} : list.front();
}

struct KindCase {
  const char* sdt_pr;
  const char* kind;
};

// The first child that says something about the kind settles it. Children such as id, alias, tag,
// showingPlcHdr and rPr are passed over, and so are w14 and w15 elements that are not recognised:
// `w14:foo` does not hide the repeating section after it. An unrecognised element in the main
// namespace or a foreign one does settle it, as "unknown", even when `w:text` follows.
const KindCase KIND_CASES[] = {
    {"", "rich_text"},
    {"<w:sdtPr/>", "rich_text"},
    {"<w:sdtPr><w:id w:val=\"1\"/><w:alias w:val=\"A\"/><w:tag w:val=\"T\"/><w:showingPlcHdr/></w:sdtPr>", "rich_text"},
    {"<w:sdtPr><w:text/></w:sdtPr>", "text"},
    {"<w:sdtPr><w:rPr/><w:picture/></w:sdtPr>", "picture"},
    {"<w:sdtPr><w:date/></w:sdtPr>", "date"},
    {"<w:sdtPr><w:comboBox/></w:sdtPr>", "combo_box"},
    {"<w:sdtPr><w:dropDownList/></w:sdtPr>", "drop_down"},
    {"<w:sdtPr><w:docPartObj/></w:sdtPr>", "building_block"},
    {"<w:sdtPr><w:docPartList/></w:sdtPr>", "building_block"},
    {"<w:sdtPr><w:group/></w:sdtPr>", "group"},
    {"<w:sdtPr><w:citation/></w:sdtPr>", "citation"},
    {"<w:sdtPr><w:equation/></w:sdtPr>", "equation"},
    {"<w:sdtPr><w:bibliography/></w:sdtPr>", "bibliography"},
    {"<w:sdtPr><w:richText/><w:text/></w:sdtPr>", "rich_text"},
    {"<w:sdtPr><w:somethingNew/><w:text/></w:sdtPr>", "unknown"},
    {"<w:sdtPr><w:alias w:val=\"a\"/><x:foo xmlns:x=\"urn:x\"/><w:text/></w:sdtPr>", "unknown"},
    {"<w:sdtPr><w15:color/><w14:checkbox/></w:sdtPr>", "checkbox"},
    {"<w:sdtPr><w14:foo/><w15:repeatingSection/></w:sdtPr>", "repeating"},
    {"<w:sdtPr><w15:repeatingSectionItem/></w:sdtPr>", "repeating"},
};

TEST(InspectControls, KindIsDecidedByTheFirstDecidingChild) {
  for (const auto& c : KIND_CASES) {
    SCOPED_TRACE(c.sdt_pr);
    EXPECT_EQ(one_control(c.sdt_pr).kind, c.kind);
  }
}

// A control without properties still has its number, its text and its paragraph.
TEST(InspectControls, PropertiesWithoutSdtPrAreDefaults) {
  const auto c = one_control("");
  EXPECT_EQ(c.id, "body:sdt:0");
  EXPECT_FALSE(c.tag);
  EXPECT_FALSE(c.alias);
  EXPECT_FALSE(c.locked);
  EXPECT_TRUE(c.choices.empty());
  EXPECT_FALSE(c.checked);
  EXPECT_FALSE(c.placeholder);
  EXPECT_EQ(c.text, "x");
  EXPECT_EQ(c.paragraph_ids, (std::vector<std::string>{"body:p:0"}));
}

TEST(InspectControls, CheckStatePlaceholderLockAndChoices) {
  struct Case {
    const char* pr;
    // Stays empty for a control that is no checkbox, which differs from an unchecked box, whose
    // value is false.
    std::optional<bool> checked;
    bool placeholder;
    bool locked;
    std::vector<std::string> choices;
  };
  // A checked element without a value counts as unchecked, and "yes" is not read as true. The lock
  // value sdtLocked protects the control but not its content, so it does not count as locked here.
  // A choice is its value, or its display text when it has no value, and an item with neither is
  // dropped. With both kinds of list present, the dropDownList supplies the choices even though it
  // comes second.
  const Case cases[] = {
      {"<w:sdtPr><w14:checkbox/></w:sdtPr>", false, false, false, {}},
      {"<w:sdtPr><w14:checkbox><w14:checked w14:val=\"true\"/></w14:checkbox></w:sdtPr>", true, false, false, {}},
      {"<w:sdtPr><w14:checkbox><w14:checked w14:val=\"0\"/></w14:checkbox></w:sdtPr>", false, false, false, {}},
      {"<w:sdtPr><w14:checkbox><w14:checked/></w14:checkbox></w:sdtPr>", false, false, false, {}},
      {"<w:sdtPr><w:showingPlcHdr/></w:sdtPr>", std::nullopt, true, false, {}},
      {"<w:sdtPr><w:showingPlcHdr w:val=\"false\"/></w:sdtPr>", std::nullopt, false, false, {}},
      {"<w:sdtPr><w:showingPlcHdr w:val=\"yes\"/></w:sdtPr>", std::nullopt, false, false, {}},
      {"<w:sdtPr><w:lock w:val=\"sdtLocked\"/></w:sdtPr>", std::nullopt, false, false, {}},
      {"<w:sdtPr><w:lock w:val=\"sdtContentLocked\"/></w:sdtPr>", std::nullopt, false, true, {}},
      {"<w:sdtPr><w:lock w:val=\"contentLocked\"/></w:sdtPr>", std::nullopt, false, true, {}},
      {"<w:sdtPr><w:dropDownList><w:listItem w:displayText=\"One\"/><w:listItem/><w:listItem w:displayText=\"D\" "
       "w:value=\"v\"/></w:dropDownList></w:sdtPr>",
       std::nullopt, false, false, {"One", "v"}},
      {"<w:sdtPr><w:comboBox><w:listItem w:value=\"c\"/></w:comboBox><w:dropDownList><w:listItem w:value=\"d\"/>"
       "</w:dropDownList></w:sdtPr>",
       std::nullopt, false, false, {"d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pr);
    const auto rec = one_control(c.pr);
    EXPECT_EQ(rec.checked, c.checked);
    EXPECT_EQ(rec.placeholder, c.placeholder);
    EXPECT_EQ(rec.locked, c.locked);
    EXPECT_EQ(rec.choices, c.choices);
  }
}

TEST(InspectControls, NumberingNestingTextBoxesAndPlacement) {
  // Paragraphs are numbered through the whole body: the two empty ones are 0 and 1, A and B are 2
  // and 3, the one holding the text box is 4, the one with the inline control is 5, and those in
  // the table are 6 to 8. The paragraph inside the text box takes no number.
  const auto list = controls_of(
      "<w:p/><w:p/>"
      "<w:sdt><w:sdtPr><w:tag w:val=\"outer\"/></w:sdtPr><w:sdtContent>"
      "<w:p><w:r><w:t>A</w:t></w:r></w:p>"
      "<w:sdt><w:sdtContent><w:p><w:r><w:t>B</w:t></w:r></w:p></w:sdtContent></w:sdt>"
      "</w:sdtContent></w:sdt>"
      "<w:p><w:r><w:drawing><w:txbxContent><w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt></w:txbxContent>"
      "</w:drawing></w:r></w:p>"
      "<w:p><w:r><w:t>before </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val=\"Inline\"/></w:sdtPr><w:sdtContent>"
      "<w:r><w:t>inside</w:t></w:r></w:sdtContent></w:sdt></w:p>"
      "<w:sdt><w:sdtPr/></w:sdt>"
      "<w:tbl><w:sdt><w:sdtContent><w:tr><w:tc><w:p><w:r><w:t>c1</w:t></w:r></w:p></w:tc><w:tc>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>n</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr>"
      "</w:sdtContent></w:sdt></w:tbl>");
  // The body holds six controls, and the one in the text box is not collected.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].tag, std::optional<std::string>("outer"));
  EXPECT_EQ(list[0].text, "A\nB");
  // An outer control includes the text and paragraphs of the control nested in it.
  EXPECT_EQ(list[0].paragraph_ids, (std::vector<std::string>{"body:p:2", "body:p:3"}));
  EXPECT_EQ(list[1].id, "body:sdt:1");
  EXPECT_EQ(list[1].paragraph_ids, (std::vector<std::string>{"body:p:3"}));
  // The text-box control takes no number.
  EXPECT_EQ(list[2].id, "body:sdt:2");
  EXPECT_EQ(list[2].alias, std::optional<std::string>("Inline"));
  EXPECT_EQ(list[2].text, "inside");
  // An inline control names the paragraph around it, while its text leaves out "before ".
  EXPECT_EQ(list[2].paragraph_ids, (std::vector<std::string>{"body:p:5"}));
  // A control with no content is still collected and keeps its place in the list.
  EXPECT_EQ(list[3].text, "");
  EXPECT_TRUE(list[3].paragraph_ids.empty());
  // Three paragraphs are joined by line breaks, and the last one is empty, hence the break at the
  // end.
  EXPECT_EQ(list[4].text, "c1\nn\n");
  EXPECT_EQ(list[4].paragraph_ids, (std::vector<std::string>{"body:p:6", "body:p:7", "body:p:8"}));
}

}  // namespace
