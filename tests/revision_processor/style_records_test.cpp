/*
 * Checks how style properties are cut into slots, compared as text and written back. A slot is an
 * element or one group of its attributes, and its value text is the common form in which blocks,
 * numbering levels, parent styles and built-in values are compared. The tests go from single
 * elements over numbering levels, style chains and edits of one block up to
 * restore_against_built_ins, which works on a whole w:styles tree. Fragments are written without a
 * namespace declaration: parse adds it and show takes it out again, so that input and expected
 * text look alike.
 */
#include "revision_processor/style_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <string>
#include <vector>

#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using namespace revision_processor::style_records;
using xmllinq::NodeId;

// W_DECL is built from W_NS at start-up, so the two have to stay in this order. W_DECL begins with
// a space because it is inserted right behind a tag name.
const std::string W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string W_DECL = " xmlns:w=\"" + W_NS + "\"";

// A fragment with the w prefix declared on its first element.
NodeId parse(xmllinq::Dom& dom, std::string xml) {
  // Finds the first space, slash or closing bracket, which is the end of the first tag name: for
  // an empty w:b the declaration goes in before the slash. The fragment must begin with its
  // element, since a comment or XML declaration in front would receive the insertion instead.
  const auto space = xml.find_first_of(" />");
  xml.insert(space, W_DECL);
  return *dom.root(xmllinq::parse::parse_xdocument(dom, xml));
}

// The element serialised without the declaration parse added.
std::string show(const xmllinq::Dom& dom, NodeId n) {
  // Expected texts close empty elements without a space, so the blank before each closing slash is
  // erased as well. After an erase the search goes on from the same position, which by then holds
  // the slash.
  std::string out = xmllinq::serialize::serialize_element(dom, n);
  if (auto at = out.find(W_DECL); at != std::string::npos) out.erase(at, W_DECL.size());
  for (auto at = out.find(" />"); at != std::string::npos; at = out.find(" />", at)) out.erase(at, 1);
  return out;
}

// An empty key means that the whole element is one slot, as for w:sz. Elements such as w:spacing
// are split, with one slot and one key for each group of attributes.
Slot w(std::string local, std::string key = "") { return Slot{W_NS, std::move(local), std::move(key)}; }

// "key=value-text;" per slot of the element, in the order prop_slots gives.
std::string slots_of(const std::string& xml) {
  xmllinq::Dom dom;
  const NodeId e = parse(dom, xml);
  std::string out;
  for (auto& [slot, pairs] : prop_slots(dom, e)) {
    out += slot.local + "/" + slot.key + "=" + slot_value(dom, e, slot, pairs) + ";";
  }
  return out;
}

TEST(StyleSlots, ValueTexts) {
  struct Case {
    const char* xml;
    // An empty text means no slot at all. That holds for the change record, w:sectPr, w:rsid and a
    // w:spacing without attributes; a w:jc without attributes still has its one slot, with an
    // empty pair list. An attribute that belongs to no group, like w:odd on w:rFonts, becomes a
    // slot under its own name.
    const char* expected;
  } cases[] = {
      {"<w:b/>", "b/=on;"},
      {"<w:b w:val=\"1\"/>", "b/=on;"},
      {"<w:b w:val=\"true\"/>", "b/=on;"},
      {"<w:b w:val=\"none\"/>", "b/=on;"},
      {"<w:b w:val=\"0\"/>", "b/=off;"},
      {"<w:b w:val=\"false\"/>", "b/=off;"},
      {"<w:b w:val=\"off\"/>", "b/=off;"},
      {"<w:spacing w:before=\"0\" w:after=\"120\" w:line=\"240\"/>",
       R"(spacing/before=[("before", "0")];spacing/after=[("after", "120")];spacing/line=[("line", "240"), ("lineRule", "auto")];)"},
      {"<w:spacing w:beforeAutospacing=\"0\" w:before=\"0\"/>", R"(spacing/before=[("before", "0")];)"},
      {"<w:spacing w:beforeAutospacing=\"1\" w:before=\"0\"/>",
       R"(spacing/before=[("before", "0"), ("beforeAutospacing", "1")];)"},
      {"<w:rFonts w:ascii=\"A\" w:asciiTheme=\"minorHAnsi\" w:cs=\"C\" w:odd=\"x\"/>",
       R"(rFonts/ascii=[("ascii", "A"), ("asciiTheme", "minorHAnsi")];rFonts/cs=[("cs", "C")];rFonts/odd=[("odd", "x")];)"},
      {"<w:lang w:val=\"en-US\" w:eastAsia=\"ja-JP\"/>", R"(lang/val=[("val", "en-US")];lang/eastAsia=[("eastAsia", "ja-JP")];)"},
      {"<w:spacing/>", ""},
      {"<w:jc/>", "jc/=[];"},
      {"<w:sz w:val=\"a&quot;b\\\"/>", R"(sz/=[("val", "a\"b\\")];)"},
      {"<w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>", "tabs/=[]tab(pos=720,val=left){};"},
      {"<w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange>", ""},
      {"<w:sectPr><w:pgSz/></w:sectPr>", ""},
      {"<w:rsid/>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(slots_of(c.xml), c.expected) << c.xml;
}

TEST(StyleSlots, ChildrenCompareWithoutOrder) {
  // Both the two tabs and the attributes within them are swapped, so the text must not depend on
  // either order.
  EXPECT_EQ(slots_of(R"(<w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="right" w:pos="9000"/></w:tabs>)"),
            slots_of(R"(<w:tabs><w:tab w:pos="9000" w:val="right"/><w:tab w:val="left" w:pos="720"/></w:tabs>)"));
  EXPECT_NE(slots_of(R"(<w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs>)"),
            slots_of(R"(<w:tabs><w:tab w:val="left" w:pos="721"/></w:tabs>)"));
  // A toggle's children never matter.
  EXPECT_EQ(slots_of("<w:b><w:x/></w:b>"), "b/=on;");
}

TEST(StyleSlots, BuiltInValues) {
  // The built-in value has the same text form as a value read from an element, lineRule included,
  // so the two can be compared as plain strings.
  EXPECT_EQ(w("spacing", "line").built_in_value(), R"([("line", "240"), ("lineRule", "auto")])");
  EXPECT_EQ(w("sz").built_in_value(), R"([("val", "20")])");
  EXPECT_EQ(w("szCs").built_in_value(), R"([("val", "20")])");
  EXPECT_EQ(w("rFonts", "hAnsi").built_in_value(), R"([("hAnsi", "Times New Roman")])");
  EXPECT_EQ(w("widowControl").built_in_value(), "on");
  EXPECT_EQ(w("keepNext").built_in_value(), "off");
  EXPECT_EQ(w("color").built_in_value(), R"([("val", "auto")])");
  EXPECT_EQ((Slot{"http://schemas.microsoft.com/office/word/2010/wordml", "ligatures", ""}.built_in_value()),
            R"([("val", "none")])");
  // Pairs are what would be written as attributes. For a toggle that is on there are none, since
  // the bare element already reads as on.
  EXPECT_EQ(w("widowControl").built_in(), Pairs{});
  // No built-in value is an answer of its own, different from an empty one. The last entry shows
  // that the key must fit: w:sz has a value only under the empty key, not under "val".
  for (const Slot& none : {w("rFonts", "hint"), w("spacing", "beforeLines"), w("lang", "val"), w("ind"),
                           Slot{"urn:other", "sz", ""}, w("sz", "val")}) {
    EXPECT_FALSE(none.built_in_value().has_value()) << none.local << "/" << none.key;
  }
  EXPECT_TRUE(w("suppressAutoHyphens").is_toggle());
  EXPECT_FALSE(w("u").is_toggle());
  EXPECT_FALSE((Slot{"urn:other", "b", ""}.is_toggle()));
}

TEST(StyleSlots, SlotOrderAndBlockValues) {
  EXPECT_LT(w("rFonts", "ascii"), w("rFonts", "asciiTheme"));
  // The local name is compared before the key; a comparison of the joined text "bz" with "bCs"
  // would give the opposite answer.
  EXPECT_LT(w("b", "z"), w("bCs"));
  xmllinq::Dom dom;
  const NodeId block = parse(dom, R"(<w:pPr><w:sz w:val="20"/><w:numPr><w:numId w:val="3"/></w:numPr><w:sz w:val="24"/>text<w:rPr><w:b/></w:rPr><w:sectPr/><w:pPrChange/></w:pPr>)");
  const SlotMap map = slot_values(dom, block);
  // Three slots remain: w:sz, w:numPr and w:rPr. The text, w:sectPr and w:pPrChange give none, and
  // of the two w:sz the later one wins with 24. Elements with children are taken whole, as their
  // own pairs in brackets followed by each child with its attributes and its children in braces.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(w("sz")), R"([("val", "24")])");
  EXPECT_EQ(map.at(w("numPr")), "[]numId(val=3){}");
  EXPECT_EQ(map.at(w("rPr")), "[]b(){}");
}

TEST(StyleSlots, DeepSignatureUsesNoCallStackPerLevel) {
  xmllinq::Dom dom;
  const NodeId top = dom.new_element(xmllinq::XName::get("tabs", W_NS));
  NodeId at = top;
  for (int i = 0; i < 3000; ++i) {
    const NodeId next = dom.new_element(xmllinq::XName::get("x", W_NS));
    dom.add(at, next);
    at = next;
  }
  // An element without attributes adds its name, a pair of parentheses and a pair of braces: 8
  // characters for tabs and 5 for each of the 3000 nested x, 15008 together.
  EXPECT_EQ(signature(dom, top).size(), 8u + 3000u * 5u);
}

// The odd entries are deliberate input: a level numbered "+2" beside one numbered "2", a w:lvl
// without a number, a definition and an instance without an id, and the instance 13 given twice.
const std::string NUMBERING = R"(<w:numbering>
  <w:abstractNum w:abstractNumId="1">
    <w:lvl w:ilvl="0"><w:pPr><w:ind w:left="720"/></w:pPr></w:lvl>
    <w:lvl w:ilvl="1"/>
    <w:lvl w:ilvl="+2"><w:pPr><w:jc w:val="a"/></w:pPr></w:lvl>
    <w:lvl w:ilvl="2"><w:pPr><w:jc w:val="b"/></w:pPr></w:lvl>
  </w:abstractNum>
  <w:abstractNum w:abstractNumId="2"><w:numStyleLink w:val="ListStyle"/></w:abstractNum>
  <w:abstractNum w:abstractNumId="3"><w:styleLink w:val="ListStyle"/><w:lvl><w:pPr><w:ind w:left="99"/></w:pPr></w:lvl></w:abstractNum>
  <w:abstractNum><w:lvl w:ilvl="0"/></w:abstractNum>
  <w:num w:numId="10"><w:abstractNumId w:val="1"/></w:num>
  <w:num w:numId="11"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="1"><w:lvl w:ilvl="1"><w:pPr><w:ind w:left="5"/></w:pPr></w:lvl></w:lvlOverride><w:lvlOverride><w:lvl w:ilvl="5"/></w:lvlOverride></w:num>
  <w:num w:numId="12"><w:abstractNumId w:val="2"/></w:num>
  <w:num><w:abstractNumId w:val="1"/></w:num>
  <w:num w:numId="13"><w:abstractNumId w:val="1"/></w:num>
  <w:num w:numId="13"><w:abstractNumId w:val="3"/></w:num>
</w:numbering>)";

std::string numbering_xml() {
  std::string xml = NUMBERING;
  xml.insert(std::string("<w:numbering").size(), W_DECL);
  return xml;
}

// "level:slot=value;..." of one instance, slots sorted.
std::string levels_of(const Levels& levels, const std::string& num_id) {
  const auto* inst = levels.instance(num_id);
  // "none" stands for an unknown instance. A known level without properties shows as its number
  // with nothing behind the colon, so the two stay apart.
  if (inst == nullptr) return "none";
  std::string out;
  for (const auto& [level, map] : *inst) {
    out += std::to_string(level) + ":";
    std::vector<std::string> parts;
    for (const auto& [slot, v] : map) parts.push_back(slot.local + "=" + v);
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) out += p;
    out += ";";
  }
  return out;
}

TEST(StyleLevels, ParseInstancesOverridesAndLinks) {
  const Levels levels = Levels::parse(numbering_xml());
  // "+2" and "2" are the same level, and the later one, with b, wins.
  EXPECT_EQ(levels_of(levels, "10"), R"(0:ind=[("left", "720")];1:;2:jc=[("val", "b")];)");
  // Instance 11 starts from the same definition as 10. Its first override gives level 1 an indent
  // of 5. The second override has no number of its own, but the w:lvl inside it says 5, so an
  // empty level 5 is added.
  EXPECT_EQ(levels_of(levels, "11"), R"(0:ind=[("left", "720")];1:ind=[("left", "5")];2:jc=[("val", "b")];5:;)");
  // Definition 2 has no levels and points to ListStyle by w:numStyleLink; definition 3 carries
  // that name in w:styleLink and supplies them. Its w:lvl has no number and counts as level 0.
  EXPECT_EQ(levels_of(levels, "12"), R"(0:ind=[("left", "99")];)");
  // The second entry for 13 replaces the first: only the one level of definition 3 is left,
  // nothing of definition 1.
  EXPECT_EQ(levels_of(levels, "13"), R"(0:ind=[("left", "99")];)");
  EXPECT_EQ(levels_of(levels, ""), "none");
  EXPECT_TRUE(Levels::parse("").empty());
  EXPECT_TRUE(Levels::parse("<w:numbering" + W_DECL + "/>").empty());
}

TEST(StyleLevels, LevelNumbers) {
  struct Case {
    const char* text;
    std::uint32_t level;
  } cases[] = {{"3", 3},          {"+4", 4},     {"", 0}, {"+", 0},  {"-", 0}, {"-1", 0},
               {"++1", 0},        {"1a", 0},     {" 1", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
  // One leading plus is accepted, and the rest has to be digits only. Text that does not fit, a
  // negative number and a number above the 32-bit maximum of 4294967295 all give level 0 instead
  // of an error.
  for (const auto& c : cases) EXPECT_EQ(level_number(c.text), c.level) << c.text;
}

TEST(StyleLevels, LookupOverBlocks) {
  const Levels levels = Levels::parse(numbering_xml());
  xmllinq::Dom dom;
  const NodeId holder = parse(dom, R"(<w:x>
    <w:pPr><w:numPr><w:ilvl w:val="1"/></w:numPr></w:pPr>
    <w:pPr><w:numPr><w:numId w:val="10"/></w:numPr></w:pPr>
    <w:pPr><w:numPr><w:numId w:val="99"/></w:numPr></w:pPr>
    <w:pPr><w:numPr><w:numId w:val="11"/><w:ilvl w:val="1"/></w:numPr></w:pPr>
    <w:pPr><w:numPr><w:numId w:val="10"/><w:ilvl w:val="7"/></w:numPr></w:pPr>
  </w:x>)");
  const std::vector<NodeId> b = dom.elements(holder);
  auto ind = [&](std::vector<NodeId> blocks) -> std::string {
    // A null result means that no level was found and shows as "none"; "-" means that a level was
    // found but has no indent.
    const SlotMap* m = levels.level_of(dom, blocks);
    if (m == nullptr) return "none";
    auto it = m->find(w("ind"));
    return it == m->end() ? "-" : it->second;
  };
  // The w:ilvl of 1 in the skipped block is not carried over: the indent of 720 belongs to level 0
  // of instance 10, whose level 1 has none.
  EXPECT_EQ(ind({b[0], b[1]}), R"([("left", "720")])");  // no numId: the search goes on
  EXPECT_EQ(ind({b[2], b[1]}), "none");                  // unknown instance ends it
  EXPECT_EQ(ind({b[3]}), R"([("left", "5")])");
  // Instance 10 exists, but it has no level 7, and no other level is taken in its place.
  EXPECT_EQ(ind({b[4]}), "none");
  EXPECT_EQ(ind({b[0]}), "none");
}

TEST(StyleRanks, TablesArePinned) {
  xmllinq::Dom dom;
  auto r = [&](const char* local, RankTable t) { return rank(dom, dom.new_element(xmllinq::XName::get(local, W_NS)), t); };
  EXPECT_EQ(r("pStyle", RankTable::Paragraph), 10);
  EXPECT_EQ(r("pPrChange", RankTable::Paragraph), 370);
  EXPECT_EQ(r("tabs", RankTable::Paragraph), 120);
  EXPECT_EQ(r("moveFrom", RankTable::Run), 5);
  EXPECT_EQ(r("szCs", RankTable::Run), 320);
  EXPECT_EQ(r("oMath", RankTable::Run), 460);
  // The largest 32-bit int marks an element the table does not list, so it sorts behind the listed
  // ones. The tables differ: w:oMath has a rank among run properties and none among paragraph
  // properties.
  EXPECT_EQ(r("oMath", RankTable::Paragraph), 2147483647);
  EXPECT_EQ(r("unknown", RankTable::Run), 2147483647);
  EXPECT_EQ(rank(dom, dom.new_element(xmllinq::XName::get("b", "urn:other")), RankTable::Run), 2147483647);
  EXPECT_EQ(rank(dom, dom.new_text("x"), RankTable::Run), 2147483647);
}

// A styles root from style elements.
std::string styles(const std::string& inner) { return "<w:styles>" + inner + "</w:styles>"; }

TEST(StyleChains, AncestorsAndLinks) {
  xmllinq::Dom dom;
  std::string inner = R"(<w:style w:styleId="Self"><w:basedOn w:val="Self"/></w:style>
    <w:style w:styleId="A"><w:basedOn w:val="B"/><w:link w:val="AChar"/></w:style>
    <w:style w:styleId="B"><w:basedOn w:val="A"/></w:style>
    <w:style w:type="character" w:styleId="AChar"/>)";
  // S0 to S39 are each based on the next, and S39 names an S40 that does not exist. Their links
  // all go to A, which has no w:type.
  for (int i = 0; i < 40; ++i) {
    inner += "<w:style w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" + std::to_string(i + 1) +
             "\"/><w:link w:val=\"A\"/></w:style>";
  }
  const NodeId root = parse(dom, styles(inner));
  const StyleIndex index = index_styles(dom, root);
  EXPECT_TRUE(ancestors(dom, index.at("Self"), index).empty());
  // A and B are based on each other. The walk stops when it comes back to A, which is not listed
  // as its own ancestor.
  EXPECT_EQ(ancestors(dom, index.at("A"), index), std::vector<NodeId>{index.at("B")});
  // S0 has 39 ancestors in the tree, but the walk ends after 32.
  EXPECT_EQ(ancestors(dom, index.at("S0"), index).size(), 32u);
  EXPECT_EQ(linked(dom, index, index.at("A"), "character"), index.at("AChar"));
  // The link does lead to AChar, but its type differs from the one asked for, so nothing is
  // returned.
  EXPECT_FALSE(linked(dom, index, index.at("A"), "paragraph"));
  // A linked style without w:type is a paragraph style.
  EXPECT_EQ(linked(dom, index, index.at("S0"), "paragraph"), index.at("A"));
  EXPECT_FALSE(linked(dom, index, index.at("S0"), "character"));
  EXPECT_FALSE(linked(dom, index, index.at("S0"), "paragraphs"));
}

TEST(StyleEditing, BlocksAndSlotsGoToTheirPlace) {
  // ensure_block leaves an existing block alone and otherwise creates one in its place: w:pPr
  // before w:rPr, and both before w:tblPr. write_slot puts a new element in by rank, so w:sz goes
  // after w:color and w:ind before w:jc. Where the element exists, only the attributes of the slot
  // change and the others stay.
  struct Case {
    const char* name;
    const char* block;  // the element edited
    std::function<void(xmllinq::Dom&, NodeId)> edit;
    const char* expected;
  } cases[] = {
      {"rpr_block_before_tblpr", R"(<w:style><w:name/><w:basedOn/><w:pPr/><w:tblPr/></w:style>)",
       [](xmllinq::Dom& d, NodeId s) { ensure_block(d, s, "rPr"); },
       "<w:style><w:name/><w:basedOn/><w:pPr/><w:rPr/><w:tblPr/></w:style>"},
      {"ppr_block_before_rpr", R"(<w:style><w:name/><w:rPr/></w:style>)",
       [](xmllinq::Dom& d, NodeId s) { ensure_block(d, s, "pPr"); }, "<w:style><w:name/><w:pPr/><w:rPr/></w:style>"},
      {"block_appended", R"(<w:style><w:name/></w:style>)", [](xmllinq::Dom& d, NodeId s) { ensure_block(d, s, "rPr"); },
       "<w:style><w:name/><w:rPr/></w:style>"},
      {"existing_block_kept", R"(<w:style><w:rPr><w:b/></w:rPr></w:style>)",
       [](xmllinq::Dom& d, NodeId s) { ensure_block(d, s, "rPr"); }, "<w:style><w:rPr><w:b/></w:rPr></w:style>"},
      {"sz_after_color", R"(<w:rPr><w:rFonts/><w:color/></w:rPr>)",
       [](xmllinq::Dom& d, NodeId b) { write_slot(d, b, "rPr", w("sz"), {{"val", "24"}}); },
       R"(<w:rPr><w:rFonts/><w:color/><w:sz w:val="24"/></w:rPr>)"},
      {"spacing_before_jc", R"(<w:pPr><w:jc/></w:pPr>)",
       [](xmllinq::Dom& d, NodeId b) { write_slot(d, b, "pPr", w("spacing", "after"), {{"after", "0"}}); },
       R"(<w:pPr><w:spacing w:after="0"/><w:jc/></w:pPr>)"},
      {"unknown_passed_over", R"(<w:pPr><w:jc/><w:odd/></w:pPr>)",
       [](xmllinq::Dom& d, NodeId b) { write_slot(d, b, "pPr", w("ind"), {}); },
       R"(<w:pPr><w:ind/><w:jc/><w:odd/></w:pPr>)"},
      {"existing_element_set_in_place", R"(<w:pPr><w:spacing w:before="5" w:after="9"/></w:pPr>)",
       [](xmllinq::Dom& d, NodeId b) { write_slot(d, b, "pPr", w("spacing", "after"), {{"after", "0"}, {"afterLines", "1"}}); },
       R"(<w:pPr><w:spacing w:before="5" w:after="0" w:afterLines="1"/></w:pPr>)"},
      {"drop_group_keeps_element", R"(<w:pPr><w:spacing w:after="0" w:afterLines="10" w:before="0"/></w:pPr>)",
       [](xmllinq::Dom& d, NodeId b) { drop_slot(d, b, w("spacing", "after")); },
       R"(<w:pPr><w:spacing w:before="0"/></w:pPr>)"},
      {"drop_last_group_drops_element", R"(<w:pPr><w:spacing w:after="0" w:afterLines="10" w:before="0"/></w:pPr>)",
       [](xmllinq::Dom& d, NodeId b) {
         // The first call removes after together with afterLines, which is in the same group, and
         // leaves the element with before. The second takes the last attribute, and an element
         // emptied this way is removed too.
         drop_slot(d, b, w("spacing", "after"));
         drop_slot(d, b, w("spacing", "before"));
       },
       "<w:pPr/>"},
      {"drop_plain", R"(<w:rPr><w:b/><w:sz w:val="1"/></w:rPr>)", [](xmllinq::Dom& d, NodeId b) { drop_slot(d, b, w("sz")); },
       "<w:rPr><w:b/></w:rPr>"},
      {"drop_missing", R"(<w:rPr><w:b/></w:rPr>)", [](xmllinq::Dom& d, NodeId b) { drop_slot(d, b, w("i")); },
       "<w:rPr><w:b/></w:rPr>"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const NodeId n = parse(dom, c.block);
    c.edit(dom, n);
    EXPECT_EQ(show(dom, n), c.expected) << c.name;
  }
}

TEST(StyleEditing, InsertInOrderRankRule) {
  xmllinq::Dom dom;
  const NodeId b = parse(dom, "<w:rPr><w:b/><w:odd/><w:sz/></w:rPr>");
  // The new w:i lands between w:b and the w:odd that has no rank. The second w:b is put beside the
  // first and replaces nothing, w:rStyle goes to the front, and w:other, which has no rank either,
  // goes to the end.
  insert_in_order(dom, b, dom.new_element(xmllinq::XName::get("i", W_NS)), RankTable::Run);
  insert_in_order(dom, b, dom.new_element(xmllinq::XName::get("b", W_NS)), RankTable::Run);
  insert_in_order(dom, b, dom.new_element(xmllinq::XName::get("rStyle", W_NS)), RankTable::Run);
  insert_in_order(dom, b, dom.new_element(xmllinq::XName::get("other", W_NS)), RankTable::Run);
  EXPECT_EQ(show(dom, b), "<w:rPr><w:rStyle/><w:b/><w:b/><w:i/><w:odd/><w:sz/><w:other/></w:rPr>");
}

TEST(StyleEditing, CompleteFromOriginalChain) {
  struct Case {
    const char* name;
    const char* parent_rpr;
    const char* expected;
  } cases[] = {
      {"built_in_size_not_added", R"(<w:sz w:val="20"/>)", "<w:rPr><w:b/></w:rPr>"},
      {"size_added", R"(<w:sz w:val="24"/>)", R"(<w:rPr><w:b/><w:sz w:val="24"/></w:rPr>)"},
      {"present_slot_kept", R"(<w:b w:val="0"/>)", "<w:rPr><w:b/></w:rPr>"},
      {"split_slot_written", R"(<w:rFonts w:ascii="Arial" w:hAnsi="Times New Roman"/>)",
       R"(<w:rPr><w:rFonts w:ascii="Arial"/><w:b/></w:rPr>)"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    // C has no run properties of its own, so whatever is added to the record comes from its parent
    // P. Slots the record already has are left alone, and so are values equal to the built-in
    // ones: of the two fonts only ascii Arial is written, because Times New Roman is built in for
    // hAnsi.
    const NodeId root = parse(dom, styles(std::string(R"(<w:style w:styleId="P"><w:rPr>)") + c.parent_rpr +
                                          R"(</w:rPr></w:style><w:style w:styleId="C"><w:basedOn w:val="P"/></w:style><w:rec><w:rPr><w:b/></w:rPr></w:rec>)"));
    const StyleIndex index = index_styles(dom, root);
    const NodeId record = dom.elements(*dom.element(root, xmllinq::XName::get("rec", W_NS))).front();
    const bool wrote = complete_from_original_chain(dom, root, index, index.at("C"), "rPr", record, nullptr);
    EXPECT_EQ(show(dom, record), c.expected) << c.name;
    // The return value has to say whether the record was changed.
    EXPECT_EQ(wrote, show(dom, record) != "<w:rPr><w:b/></w:rPr>") << c.name;
  }
  // Flipping toggles from a skipped ancestor are left out.
  xmllinq::Dom dom;
  const NodeId root = parse(dom, styles(R"(<w:style w:styleId="P"><w:rPr><w:i/><w:sz w:val="28"/></w:rPr></w:style><w:style w:styleId="C"><w:basedOn w:val="P"/></w:style><w:rec><w:rPr/></w:rec>)"));
  const StyleIndex index = index_styles(dom, root);
  const NodeId record = dom.elements(*dom.element(root, xmllinq::XName::get("rec", W_NS))).front();
  // P is in the skip set, yet its size of 28 is still taken. The set only holds back toggles, here
  // the w:i.
  const std::unordered_set<NodeId> skip{index.at("P")};
  EXPECT_TRUE(complete_from_original_chain(dom, root, index, index.at("C"), "rPr", record, &skip));
  EXPECT_EQ(show(dom, record), R"(<w:rPr><w:sz w:val="28"/></w:rPr>)");
}

struct RestoreCase {
  const char* name;
  std::string styles;                                         // w:styles children
  // Each entry names a style and the block restored in it, "pPr" or "rPr". An id without a style
  // is ignored, and an empty list changes nothing, not even a w:jc that repeats the built-in
  // value.
  std::vector<std::pair<std::string, std::string>> restore;  // (style id, block)
  // Toggles combine along the chain. With A and B restored and w:b on in both, B's is rewritten to
  // w:val="0"; B's w:i that is off over A's on is dropped. A toggle that B does not mention is not
  // pinned.
  std::string expected;                                       // w:styles children afterwards
  std::string numbering = "";
};

class RestoreStyles : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestoreStyles, BringsRestoredBlocksInLine) {
  const RestoreCase& c = GetParam();
  xmllinq::Dom dom;
  const NodeId root = parse(dom, styles(c.styles));
  std::string numbering = c.numbering;
  // The parameter is shared and const, so a copy is changed. The check is needed because inserting
  // at position 12 of an empty string throws.
  if (!numbering.empty()) numbering.insert(std::string("<w:numbering").size(), W_DECL);
  // A listed block need not exist. In the case with w:spacing after 200 and w:keepNext in the
  // parent, P has no w:pPr: one is created before w:rPr, and it sets after to 0 and w:keepNext to
  // 0 against the parent.
  restore_against_built_ins(dom, root, c.restore, Levels::parse(numbering));
  EXPECT_EQ(show(dom, root), styles(c.expected));
}

// This has to come before RESTORE_CASES, which joins it into its texts during start-up.
const std::string NORMAL_24 = R"(<w:style w:styleId="A"><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)";

// A slot missing from a restored block is pinned to its built-in value if the parent says
// otherwise: over a size of 24, w:sz 20 is written; over 20, nothing. A present value that repeats
// the built-in, the document default or the numbering level is dropped unless a parent differs, as
// jc left under center. Restoring P's w:rPr also rebuilds its linked character style from P's
// chain: size 24 from P beats 22 from Normal, lang equal to the default is left out, and the old
// w:i is gone.
const RestoreCase RESTORE_CASES[] = {
    {"empty_list_changes_nothing", R"(<w:style w:styleId="P"><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)", {},
     R"(<w:style w:styleId="P"><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)"},
    {"unknown_id_ignored", R"(<w:style w:styleId="P"><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)",
     {{"Q", "pPr"}}, R"(<w:style w:styleId="P"><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)"},
    {"size_pinned_against_parent",
     NORMAL_24 + R"(<w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:b/><w:color w:val="red"/></w:rPr></w:style>)",
     {{"P", "rPr"}},
     NORMAL_24 + R"(<w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:b/><w:color w:val="red"/><w:sz w:val="20"/></w:rPr></w:style>)"},
    {"size_equal_to_built_in_not_pinned",
     R"(<w:style w:styleId="A"><w:rPr><w:sz w:val="20"/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:b/></w:rPr></w:style>)",
     {{"P", "rPr"}},
     R"(<w:style w:styleId="A"><w:rPr><w:sz w:val="20"/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:b/></w:rPr></w:style>)"},
    {"built_in_alignment_dropped", R"(<w:style w:styleId="P"><w:pPr><w:jc w:val="left"/><w:ind w:left="1"/></w:pPr></w:style>)",
     {{"P", "pPr"}}, R"(<w:style w:styleId="P"><w:pPr><w:ind w:left="1"/></w:pPr></w:style>)"},
    {"alignment_kept_against_parent",
     R"(<w:style w:styleId="A"><w:pPr><w:jc w:val="center"/></w:pPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)",
     {{"P", "pPr"}},
     R"(<w:style w:styleId="A"><w:pPr><w:jc w:val="center"/></w:pPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)"},
    {"equal_to_document_default_dropped",
     R"(<w:docDefaults><w:pPrDefault><w:pPr><w:ind w:left="4"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:styleId="P"><w:pPr><w:ind w:left="4"/></w:pPr></w:style>)",
     {{"P", "pPr"}},
     R"(<w:docDefaults><w:pPrDefault><w:pPr><w:ind w:left="4"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:styleId="P"><w:pPr/></w:style>)"},
    {"equal_to_numbering_level_dropped",
     R"(<w:style w:styleId="P"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr><w:ind w:left="720"/></w:pPr></w:style>)",
     {{"P", "pPr"}}, R"(<w:style w:styleId="P"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:style>)",
     R"(<w:numbering><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:pPr><w:ind w:left="720"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)"},
    {"differing_from_numbering_level_kept",
     R"(<w:style w:styleId="P"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr><w:ind w:left="360"/></w:pPr></w:style>)",
     {{"P", "pPr"}},
     R"(<w:style w:styleId="P"><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr><w:ind w:left="360"/></w:pPr></w:style>)",
     R"(<w:numbering><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:pPr><w:ind w:left="720"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)"},
    {"dropped_block_recreated_with_built_ins",
     R"(<w:style w:styleId="A"><w:pPr><w:spacing w:after="200"/><w:keepNext/></w:pPr></w:style><w:style w:styleId="P"><w:name w:val="p"/><w:basedOn w:val="A"/><w:rPr/></w:style>)",
     {{"P", "pPr"}},
     R"(<w:style w:styleId="A"><w:pPr><w:spacing w:after="200"/><w:keepNext/></w:pPr></w:style><w:style w:styleId="P"><w:name w:val="p"/><w:basedOn w:val="A"/><w:pPr><w:keepNext w:val="0"/><w:spacing w:after="0"/></w:pPr><w:rPr/></w:style>)"},
    // A toggle a restored style leaves to the style above it flips nothing:
    // pinning it off would turn the parent's bold off.
    {"toggle_left_to_the_parent_not_pinned",
     R"(<w:style w:styleId="A"><w:rPr><w:b/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>)",
     {{"P", "rPr"}, {"A", "rPr"}},
     R"(<w:style w:styleId="A"><w:rPr><w:b/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="A"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>)"},
    {"toggles_flip_along_the_chain",
     R"(<w:style w:styleId="A"><w:rPr><w:b/><w:i/></w:rPr></w:style><w:style w:styleId="B"><w:basedOn w:val="A"/><w:rPr><w:b/><w:i w:val="0"/></w:rPr></w:style>)",
     {{"B", "rPr"}, {"A", "rPr"}},
     R"(<w:style w:styleId="A"><w:rPr><w:b/><w:i/></w:rPr></w:style><w:style w:styleId="B"><w:basedOn w:val="A"/><w:rPr><w:b w:val="0"/></w:rPr></w:style>)"},
    {"character_style_flipped_but_not_pinned",
     R"(<w:style w:type="character" w:styleId="A"><w:rPr><w:b/><w:sz w:val="30"/></w:rPr></w:style><w:style w:type="character" w:styleId="C"><w:basedOn w:val="A"/><w:rPr><w:b/><w:jc w:val="left"/></w:rPr></w:style>)",
     {{"A", "rPr"}, {"C", "rPr"}},
     R"(<w:style w:type="character" w:styleId="A"><w:rPr><w:b/><w:sz w:val="30"/></w:rPr></w:style><w:style w:type="character" w:styleId="C"><w:basedOn w:val="A"/><w:rPr><w:b w:val="0"/><w:jc w:val="left"/></w:rPr></w:style>)"},
    // P's chain merged slot by slot (P winning), minus the document defaults.
    {"linked_character_style_rebuilt",
     R"(<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-US"/></w:rPr></w:rPrDefault></w:docDefaults><w:style w:styleId="Normal"><w:rPr><w:rFonts w:ascii="Times New Roman"/><w:u w:val="single"/><w:lang w:val="en-US"/><w:sz w:val="22"/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="Normal"/><w:link w:val="PChar"/><w:rPr><w:b/><w:sz w:val="24"/></w:rPr></w:style><w:style w:type="character" w:styleId="PChar"><w:name w:val="c"/><w:rPr><w:i/></w:rPr><w:tblPr/></w:style>)",
     {{"P", "rPr"}},
     R"(<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-US"/></w:rPr></w:rPrDefault></w:docDefaults><w:style w:styleId="Normal"><w:rPr><w:rFonts w:ascii="Times New Roman"/><w:u w:val="single"/><w:lang w:val="en-US"/><w:sz w:val="22"/></w:rPr></w:style><w:style w:styleId="P"><w:basedOn w:val="Normal"/><w:link w:val="PChar"/><w:rPr><w:b/><w:sz w:val="24"/></w:rPr></w:style><w:style w:type="character" w:styleId="PChar"><w:name w:val="c"/><w:rPr><w:rFonts w:ascii="Times New Roman"/><w:b/><w:sz w:val="24"/><w:u w:val="single"/></w:rPr><w:tblPr/></w:style>)"},
    {"character_styles_based_on_rebuilt_follow",
     R"(<w:style w:styleId="P"><w:link w:val="PChar"/><w:rPr><w:b/></w:rPr></w:style><w:style w:styleId="Q"><w:link w:val="XChar"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style><w:style w:type="character" w:styleId="PChar"/><w:style w:type="character" w:styleId="XChar"><w:basedOn w:val="PChar"/><w:link w:val="Q"/></w:style><w:style w:styleId="YChar"><w:basedOn w:val="PChar"/><w:link w:val="Q"/></w:style>)",
     {{"P", "rPr"}},
     R"(<w:style w:styleId="P"><w:link w:val="PChar"/><w:rPr><w:b/></w:rPr></w:style><w:style w:styleId="Q"><w:link w:val="XChar"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style><w:style w:type="character" w:styleId="PChar"><w:rPr><w:b/></w:rPr></w:style><w:style w:type="character" w:styleId="XChar"><w:basedOn w:val="PChar"/><w:link w:val="Q"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style><w:style w:styleId="YChar"><w:basedOn w:val="PChar"/><w:link w:val="Q"/></w:style>)"},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. The suite is registered as Cases/RestoreStyles, apart from the plain
// RestoreStyles test below.
INSTANTIATE_TEST_SUITE_P(Cases, RestoreStyles, testing::ValuesIn(RESTORE_CASES),
                         [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Character styles linked to a paragraph style that keep their own run
// properties through a rejection: a record of their own, or properties that
// read otherwise than the paragraph style's chain (the document defaults
// left out); a style that mirrors its paragraph style is rebuilt.
TEST(RestoreStyles, LinkedCharacterStylesOfTheirOwn) {
  // Read through its chain, P has w:b of its own and w:sz 22 from Normal; the language comes from
  // the document defaults. Each case below adds a character style C linked from P.
  const std::string chain =
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-US"/></w:rPr></w:rPrDefault></w:docDefaults>)"
      R"(<w:style w:styleId="Normal"><w:rPr><w:sz w:val="22"/></w:rPr></w:style>)"
      R"(<w:style w:styleId="P"><w:basedOn w:val="Normal"/><w:link w:val="C"/><w:rPr><w:b/><w:rPrChange><w:rPr/></w:rPrChange></w:rPr></w:style>)";
  struct Case {
    const char* name;
    const char* character;
    // C mirrors P when it reads as w:b with w:sz 22. Repeating the default language as well makes
    // no difference. Having no properties at all does differ and is kept, and so is a C that reads
    // the same but has a w:rPrChange of its own.
    bool kept;
  } cases[] = {
      {"own_font", R"(<w:style w:type="character" w:styleId="C"><w:rPr><w:rFonts w:ascii="Consolas"/></w:rPr></w:style>)", true},
      {"no_properties", R"(<w:style w:type="character" w:styleId="C"/>)", true},
      {"mirrors_the_chain", R"(<w:style w:type="character" w:styleId="C"><w:rPr><w:b/><w:sz w:val="22"/></w:rPr></w:style>)", false},
      {"mirrors_with_a_default", R"(<w:style w:type="character" w:styleId="C"><w:rPr><w:b/><w:lang w:val="en-US"/><w:sz w:val="22"/></w:rPr></w:style>)", false},
      {"own_record", R"(<w:style w:type="character" w:styleId="C"><w:rPr><w:b/><w:sz w:val="22"/><w:rPrChange><w:rPr/></w:rPrChange></w:rPr></w:style>)", true},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const NodeId root = parse(dom, styles(chain + c.character));
    EXPECT_EQ(linked_styles_of_their_own(dom, root).contains("C"), c.kept) << c.name;
  }
  // A kept style stands as it is where the rebuild would write another.
  xmllinq::Dom dom;
  const std::string own = R"(<w:style w:type="character" w:styleId="C"><w:rPr><w:i/></w:rPr></w:style>)";
  const NodeId root = parse(dom, styles(R"(<w:style w:styleId="P"><w:link w:val="C"/><w:rPr><w:b/></w:rPr></w:style>)" + own));
  // The last argument names the styles to leave alone. Without it C would be rebuilt from P and
  // have w:b in place of its w:i.
  restore_against_built_ins(dom, root, {{"P", "rPr"}}, Levels{}, {"C"});
  EXPECT_NE(show(dom, root).find(own), std::string::npos) << show(dom, root);
}

// Cycles in w:basedOn and w:link end the walks: every style is handled once.
TEST(RestoreStylesCycles, EndWithoutLooping) {
  xmllinq::Dom dom;
  const NodeId root = parse(dom, styles(R"(<w:style w:styleId="A"><w:basedOn w:val="B"/><w:link w:val="C"/><w:rPr><w:b/></w:rPr></w:style>)"
                                        R"(<w:style w:styleId="B"><w:basedOn w:val="A"/><w:link w:val="C"/><w:rPr><w:b/></w:rPr></w:style>)"
                                        R"(<w:style w:type="character" w:styleId="C"><w:basedOn w:val="C"/><w:link w:val="A"/></w:style>)"));
  // A and B are based on each other, C on itself, and the links run in a circle between A and C. A
  // is listed twice, once for a w:pPr that it does not have.
  restore_against_built_ins(dom, root, {{"A", "rPr"}, {"B", "rPr"}, {"C", "rPr"}, {"A", "pPr"}}, Levels{});
  const std::string out = show(dom, root);
  // C is rebuilt once, from the chain of the first paragraph style popped.
  EXPECT_NE(out.find(R"(<w:style w:type="character" w:styleId="C"><w:basedOn w:val="C"/><w:link w:val="A"/><w:rPr>)"),
            std::string::npos)
      << out;
}

}  // namespace
