// Tests of comparer::finalize::merge_replaced_in_container through the whole
// body comparison driver: each replaced block in the body, a table cell, a
// text box and a content control, the edit it gets, and the redline read
// back as both inputs by accepting and by rejecting every change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"

namespace {

// The merge as the finishing passes run it, ids counted from 1.
void merge_in(xmllinq::Dom& dom, xmllinq::NodeId container, bool scope) {
  // Only the author is set; every other setting keeps its default. The name is the same one the
  // hand-written markup carries in REV.
  comparer::DuzAzizazuvSettings settings;
  settings.author = "quorvel";
  // The counter is local, so every call starts again at 1. The hand-written revisions all carry id
  // 9, which means ids are not unique in these stories, and the checks therefore look at text,
  // marks and order rather than at ids.
  std::uint32_t ids = 1;
  comparer::finalize::merge_replaced_in_container(dom, container, settings, ids, scope);
}


using namespace reshape_test;

// Searching from the body on keeps an expected fragment from matching markup that stands ahead of
// it. Without a body element the whole string is returned, so a failure message still shows what
// the driver produced.
std::string body_of(const std::string& xml) {
  const auto at = xml.find("<w:body>");
  return at == std::string::npos ? xml : xml.substr(at);
}

// ---- Redline markup for the direct cases ----

constexpr std::string_view REV = " w:author=\"quorvel\" w:id=\"9\" w:date=\"1970-01-01T00:00:00Z\"";

// The caller's properties go ahead of w:rPr, the order WordprocessingML asks for inside w:pPr. An
// empty props string leaves a w:pPr that holds the revised mark alone.
std::string mark_ppr(std::string_view kind, std::string_view props) {
  return "<w:pPr>" + std::string(props) + "<w:rPr><w:" + std::string(kind) + std::string(REV) + "/></w:rPr></w:pPr>";
}

// A wholly inserted paragraph.
std::string ins(std::string_view text, std::string_view props = "") {
  // Mark and run are both inserted, so rejecting removes the text together with the paragraph.
  // Inserting the run alone would leave an empty paragraph behind in the rejected reading, which
  // the reading comparison would show as an extra entry.
  return "<w:p>" + mark_ppr("ins", props) + "<w:ins" + std::string(REV) + "><w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:ins></w:p>";
}

// A wholly deleted paragraph.
std::string del(std::string_view text, std::string_view props = "") {
  // The counterpart of ins: mark and run are both deleted, so accepting removes the whole
  // paragraph. The text sits in w:delText because deleted runs do not use w:t, and a fragment
  // search for the bare text finds it in either element.
  return "<w:p>" + mark_ppr("del", props) + "<w:del" + std::string(REV) + "><w:r><w:delText xml:space=\"preserve\">" +
         std::string(text) + "</w:delText></w:r></w:del></w:p>";
}

// The kinds of container a block can stand in. place builds the markup around the block, and
// container_of finds the same element again after parsing, so a new value needs a branch in both.
enum class Where { Body, Cell, TextBox, ContentControl };

// In the body the content runs right up to the section properties, so the end of the content is
// the end of the story. The other three put a live "After." paragraph behind the container, which
// keeps the end of the container apart from the end of the body.
std::string place(Where where, const std::string& content) {
  switch (where) {
    case Where::Body: return content + "<w:sectPr/>";
    case Where::Cell: return "<w:tbl><w:tr><w:tc>" + content + "</w:tc></w:tr></w:tbl>" + p("After.") + "<w:sectPr/>";
    case Where::TextBox:
      // The box hangs inside a paragraph of its own. Since paragraph_texts gathers text from all
      // descendants, the host paragraph reads as "Box:" followed by the text of the box, and the
      // inner paragraphs are then listed once more by themselves.
      return "<w:p><w:r><w:t>Box:</w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + content +
             "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>" + p("After.") + "<w:sectPr/>";
    case Where::ContentControl:
      return "<w:sdt><w:sdtPr/><w:sdtContent>" + content + "</w:sdtContent></w:sdt>" + p("After.") + "<w:sectPr/>";
  }
  // Not reached for the four enumerators, which all return inside the switch; it gives the
  // function a value on every path.
  return content;
}

// Takes the first match in document order, which is the wrapper that place has written, since an
// outer cell or box comes before anything nested in its content. The root must have a body, as the
// optional is dereferenced without a test.
NodeId container_of(const Dom& dom, NodeId root, Where where) {
  const NodeId body = *dom.element(root, W::body());
  switch (where) {
    case Where::Body: return body;
    case Where::Cell: return dom.descendants(root, W::tc()).front();
    case Where::TextBox: return dom.descendants(root, W::txbx_content()).front();
    case Where::ContentControl: return dom.descendants(root, W::sdt_content()).front();
  }
  return body;
}


// The paragraphs of the container, serialised, in order.
std::vector<std::string> container_paragraphs(const Dom& dom, NodeId container) {
  std::vector<std::string> out;
  // Only direct children count. A paragraph in a table that follows the block does not appear
  // here, which is why the row with a fold before a table expects two paragraphs although the
  // story holds a third in its cell.
  for (NodeId c : dom.elements(container, W::p())) out.push_back(xmllinq::serialize::serialize_element(dom, c));
  return out;
}

// Reads the paragraph mark's revision from serialised text. A paragraph without a closing w:pPr
// tag has no marked properties and so a live mark.
bool mark_carries(const std::string& para, std::string_view kind) {
  const auto end = para.find("</w:pPr>");
  if (end == std::string::npos) return false;
  const auto rpr = para.find("<w:rPr>");
  // A w:rPr found beyond the paragraph properties belongs to a run. With centred properties and a
  // bold run, for instance, the first w:rPr lies after the end of w:pPr, and the mark counts as
  // live.
  if (rpr == std::string::npos || rpr > end) return false;
  // The space after the kind makes the element name match whole, so a longer name beginning with
  // the same letters does not count. It also relies on the revision having attributes, as all
  // those built here do.
  return para.substr(rpr, end - rpr).find("<w:" + std::string(kind) + " ") != std::string::npos;
}

// One story for a direct call of the merge, without the driver: where the content stands, the flag
// handed on, and the container's paragraphs as they must be afterwards.
struct DirectCase {
  const char* name;
  Where where;
  // Passed unchanged as the last argument of the merge. The same content can have different
  // results with it on and off: "Annual report 2021" inserted before "Annual report 2020" deleted,
  // ahead of "Tail.", folds into one paragraph with the flag and stays as two without it.
  bool scope;
  std::string content;
  // Each expected paragraph of the container: fragments in order, then
  // the mark it carries ("" for a live mark, "ins", "del").
  std::vector<std::pair<std::vector<std::string>, std::string>> expected;
};

// Parses the case, runs the merge once on the container, then checks three things in turn: both
// readings of the story, the number of paragraphs, and the text and mark of each one. Rows that
// expect an edit and rows that expect none go through the same steps.
void check_direct(const DirectCase& c) {
  SCOPED_TRACE(c.name);
  Dom dom;
  const NodeId root = parse_document(dom, place(c.where, c.content));
  // Taken before the merge, which edits the tree in place; afterwards the starting story exists
  // only in this string.
  const std::string before = xmllinq::serialize::serialize_element(dom, root);
  // The node is looked up once and used again after the merge, so the merge may replace paragraphs
  // in the container but has to leave the container element itself in place.
  const NodeId container = container_of(dom, root, c.where);
  merge_in(dom, container, c.scope);
  const std::string after = xmllinq::serialize::serialize_element(dom, root);
  // readings_of parses each string into a new tree for accepting and another for rejecting, so
  // resolving the revisions does not touch the tree whose paragraphs are examined next.
  EXPECT_EQ(redline::readings_of(after), redline::readings_of(before)) << after;
  const auto paras = container_paragraphs(dom, container);
  // This has to stop the case, since the loop below uses one index for both lists. It returns from
  // check_direct alone, so the caller goes on with the next row.
  ASSERT_EQ(paras.size(), c.expected.size()) << after;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    std::size_t at = 0;
    for (const auto& f : c.expected[i].first) {
      // Each search starts where the last fragment ended, so the fragments must come in the listed
      // order. For a fused paragraph this proves that the inserted text precedes the deleted one:
      // "Annual report 2021" is found first, and "Annual report 2020" must lie behind it.
      const auto found = paras[i].find(f, at);
      ASSERT_NE(found, std::string::npos) << "paragraph " << i << " misses " << f << ": " << paras[i];
      at = found + f.size();
    }
    const std::string& mark = c.expected[i].second;
    // Both kinds are tested for every paragraph. With "ins" expected, an inserted mark must be
    // there and a deleted one must not; with "" expected, either one fails the case.
    for (const char* kind : {"ins", "del"})
      EXPECT_EQ(mark_carries(paras[i], kind), mark == kind) << "paragraph " << i << " mark " << kind << ": " << paras[i];
  }
}

using Para = std::pair<std::vector<std::string>, std::string>;

// A paragraph with a live mark that holds the given text. An empty string is found at once at
// position 0, so plain("") checks the mark and asserts nothing about the text.
Para plain(std::string text) { return {{std::move(text)}, ""}; }

// Blocks that must be edited. A fold joins a deleted and an inserted paragraph: Intro, del 2020,
// ins 2021, Tail goes from four paragraphs to three, the middle one holding both texts under a
// live mark. Accepting then reads Intro, 2021, Tail and rejecting reads Intro, 2020, Tail, as
// before. A reorder keeps the number of paragraphs and moves the inserted ones ahead of the
// deleted ones.
TEST(MergeReplacedInContainer, EditsKeepBothReadings) {
  // Several rows are close pairs that show what decides the edit. "Old words" deleted, two
  // insertions and a closing empty paragraph in a text box give five paragraphs, merely reordered,
  // with the flag off; with it on they give four, because "Old words" joins "New two". Changing
  // one row of such a pair takes away the meaning of the other.
  const std::vector<DirectCase> cases = {
      {"pair fold, next paragraph unrevised: the mark is released", Where::Body, true,
       p("Intro.") + del("Annual report 2020") + ins("Annual report 2021") + p("Tail."),
       {plain("Intro."), {{"<w:ins ", "Annual report 2021", "<w:del ", "Annual report 2020"}, ""}, plain("Tail.")}},
      {"pair fold before a table: the mark is made live all the same", Where::Body, true,
       p("Intro.") + del("Annual report 2020") + ins("Annual report 2021") +
           "<w:tbl><w:tr><w:tc>" + p("cell") + "</w:tc></w:tr></w:tbl>",
       {plain("Intro."), {{"Annual report 2021", "Annual report 2020"}, ""}}},
      {"pair fold before a mixed paragraph with an inserted mark: live mark", Where::Cell, true,
       p("Intro.") + del("Annual report 2020") + ins("Annual report 2021") +
           "<w:p>" + mark_ppr("ins", "") + "<w:r><w:t xml:space=\"preserve\">Kept </w:t></w:r><w:ins" +
           std::string(REV) + "><w:r><w:t>added</w:t></w:r></w:ins></w:p>" + p("Tail."),
       {plain("Intro."), {{"Annual report 2021", "Annual report 2020"}, ""}, {{"Kept ", "added"}, "ins"},
        plain("Tail.")}},
      {"pair fold with the deleted paragraph's structure: live mark", Where::TextBox, false,
       p("Intro.") + del("Annual report 2020", "<w:jc w:val=\"center\"/>") + ins("Annual report 2021") +
           p("Tail."),
       {plain("Intro."), {{"<w:jc w:val=\"center\"", "Annual report 2021", "Annual report 2020"}, ""},
        plain("Tail.")}},
      {"pair fold ending the body: the inserted mark stands", Where::Body, false,
       p("Intro.") + del("Annual report 2020") + ins("Annual report 2021"),
       {plain("Intro."), {{"Annual report 2021", "Annual report 2020"}, "ins"}}},
      {"pair fold of an insertion inside a hyperlink", Where::Body, true,
       p("Intro.") + del("Annual report 2020") + "<w:p>" + mark_ppr("ins", "") + "<w:hyperlink><w:ins" +
           std::string(REV) + "><w:r><w:t>Annual report 2021</w:t></w:r></w:ins></w:hyperlink></w:p>" + p("Tail."),
       {plain("Intro."), {{"<w:hyperlink>", "Annual report 2021", "Annual report 2020"}, ""}, plain("Tail.")}},
      {"without the scope flag no story-tail fusion: the run is reordered", Where::TextBox, false,
       p("Intro.") + del("Old words") + ins("New one") + ins("New two") + "<w:p/>",
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two"}, "ins"}, {{"Old words"}, "del"}, plain("")}},
      {"pair reorder of unrelated paragraphs", Where::ContentControl, false,
       p("Intro.") + del("Alpha beta gamma") + ins("Zulu yankee xray") + p("Tail."),
       {plain("Intro."), {{"Zulu yankee xray"}, "ins"}, {{"Alpha beta gamma"}, "del"}, plain("Tail.")}},
      {"run reorder after an insertion when no deleted item is nested", Where::Body, false,
       ins("Lead") + del("Old item", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>") +
           del("Old b") + ins("N1") + ins("N2") + p("Tail."),
       {{{"Lead"}, "ins"}, {{"N1"}, "ins"}, {{"N2"}, "ins"}, {{"Old item"}, "del"}, {{"Old b"}, "del"},
        plain("Tail.")}},
      {"run reorder", Where::Body, false,
       p("Intro.") + del("Old one") + del("Old two") + ins("New one") + ins("New two") + p("Tail."),
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two"}, "ins"}, {{"Old one"}, "del"}, {{"Old two"}, "del"},
        plain("Tail.")}},
      {"run reorder with story-end fusion in a cell", Where::Cell, false,
       p("Intro.") + del("Old words") + ins("New one") + ins("New two"),
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two", "Old words"}, ""}}},
      {"run reorder with story-end fusion at the end of the body", Where::Body, false,
       p("Intro.") + del("Old words") + ins("New one") + ins("New two"),
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two", "Old words"}, ""}}},
      {"story-tail fusion, deletion first", Where::TextBox, true,
       p("Intro.") + del("Old words") + ins("New one") + ins("New two") + "<w:p/>",
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two", "Old words"}, ""}, plain("")}},
      // The fused mark stays in both readings, so accepting shows the
      // properties it holds: the inserted paragraph's, the deleted one's
      // recorded.
      {"story-tail fusion, deletion first, properties differ: live mark", Where::Body, true,
       p("Intro.") + del("Old words", "<w:jc w:val=\"right\"/>") + ins("New one") + "<w:p/>",
       {plain("Intro."), {{"<w:pPrChange ", "<w:jc w:val=\"right\"", "</w:pPrChange>", "New one", "Old words"}, ""},
        plain("")}},
      {"story-tail fusion, insertion first, properties differ: live mark", Where::Body, true,
       p("Intro.") + ins("New one") + del("Old words", "<w:jc w:val=\"right\"/>") + "<w:p/>",
       {plain("Intro."), {{"<w:pPrChange ", "<w:jc w:val=\"right\"", "</w:pPrChange>", "New one", "Old words"}, ""},
        plain("")}},
      {"story-tail fusion, insertion first, the inserted paragraph centred", Where::Body, true,
       p("Intro.") + ins("New one", "<w:jc w:val=\"center\"/>") + del("Old words") + "<w:p/>",
       {plain("Intro."), {{"<w:jc w:val=\"center\" /><w:pPrChange ", "<w:pPr />", "</w:pPrChange>", "New one",
                           "Old words"}, ""},
        plain("")}},
      {"story-tail fusion, insertion first, properties alike: none recorded", Where::Body, true,
       p("Intro.") + ins("New one", "<w:jc w:val=\"right\"/>") + del("Old words", "<w:jc w:val=\"right\"/>") +
           "<w:p/>",
       {plain("Intro."), {{"<w:jc w:val=\"right\" /></w:pPr>", "New one", "Old words"}, ""}, plain("")}},
      {"story-tail fusion, insertion first", Where::ContentControl, true,
       p("Intro.") + ins("New one") + ins("New two") + del("Old words") + "<w:p/>",
       {plain("Intro."), {{"New one"}, "ins"}, {{"New two", "Old words"}, ""}, plain("")}},
      {"partner fold", Where::Body, true,
       p("Intro.") + ins("Annual report 2021") + del("Annual report 2020") + p("Tail."),
       {plain("Intro."), {{"Annual report 2021", "Annual report 2020"}, ""}, plain("Tail.")}},
      // The mark stays in both readings, so accepting shows the properties
      // it holds: the inserted paragraph's, the deleted one's recorded.
      {"partner fold of a single pair, mark live: the deleted paragraph's other properties recorded", Where::Cell,
       true,
       p("Intro.") + ins("Brand new text") + "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del" + std::string(REV) +
           "/></w:rPr></w:pPr></w:p>" + p("Tail."),
       {plain("Intro."), {{"<w:pPrChange ", "<w:jc w:val=\"center\"", "</w:pPrChange>", "Brand new text"}, ""},
        plain("Tail.")}},
      {"partner fold of the first of two deleted paragraphs", Where::Cell, true,
       p("Intro.") + ins("Brand new text") + del("Old first line") + del("Old second line"),
       {plain("Intro."), {{"Brand new text", "Old first line"}, ""}, {{"Old second line"}, "del"}}},
  };
  for (const auto& c : cases) check_direct(c);
}

// A paragraph inserted over deleted empty paragraphs folds into the first
// of them with a live mark: it keeps its own properties, recording the
// deleted paragraph's where they differ, and records nothing where the two
// are alike.
TEST(MergeReplacedInContainer, FoldOverEmptyParagraphsKeepsTheInsertedProperties) {
  // A deleted mark with no run at all: accepting removes the paragraph, and rejecting gives an
  // empty paragraph.
  const std::string empty_del = "<w:p><w:pPr><w:rPr><w:del" + std::string(REV) + "/></w:rPr></w:pPr></w:p>";
  // The same with centring, so that the deleted paragraph has properties to compare with those of
  // the inserted one.
  const std::string centred_del =
      "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del" + std::string(REV) + "/></w:rPr></w:pPr></w:p>";
  const struct {
    const char* name;
    std::string content;
    // Whether the fused paragraph must hold a w:pPrChange. A heading over plain paragraphs differs
    // and is recorded; centred over centred and plain over plain are alike and leave no record.
    bool recorded;
  } cases[] = {
      {"a heading over two empty paragraphs", ins("Cell compartments", "<w:pStyle w:val=\"Heading1\"/>") + empty_del +
                                                   empty_del,
       true},
      {"a centred paragraph over centred empty ones",
       ins("Cell compartments", "<w:jc w:val=\"center\"/>") + centred_del + centred_del, false},
      {"a plain paragraph over empty plain ones", ins("Cell compartments") + empty_del + empty_del, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // A table follows the block, so no paragraph comes after it in the body. The paragraph in the
    // table's cell is not among the container's direct children and cannot be mistaken for part of
    // the block.
    const NodeId root = parse_document(dom, place(Where::Body, c.content + "<w:tbl><w:tr><w:tc>" + p("cell") +
                                                                    "</w:tc></w:tr></w:tbl>"));
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    merge_in(dom, container_of(dom, root, Where::Body), true);
    const std::string after = xmllinq::serialize::serialize_element(dom, root);
    EXPECT_EQ(redline::readings_of(after), redline::readings_of(before)) << after;
    const auto paras = container_paragraphs(dom, container_of(dom, root, Where::Body));
    // Guards the calls of front() below. Being an assertion in the test body itself, it ends the
    // whole test, and the remaining rows do not run.
    ASSERT_FALSE(paras.empty());
    // A live mark is needed because the paragraph stands in both readings: accepting shows the
    // inserted text, and rejecting shows the first of the empty paragraphs.
    EXPECT_FALSE(mark_carries(paras.front(), "ins") || mark_carries(paras.front(), "del")) << paras.front();
    EXPECT_EQ(paras.front().find("<w:pPrChange ") != std::string::npos, c.recorded) << paras.front();
    // Only the heading row gets here. Its deleted paragraphs have no properties, so the record of
    // the former state must be without a style.
    if (c.recorded) {
      // The heading stands, the record after it holds no style.
      const auto style = paras.front().find("Heading1"), change = paras.front().find("<w:pPrChange ");
      // The style has to come before the record, which makes it the paragraph's present property
      // and not its former one. Were the style lost, find would return npos, the largest value,
      // and the comparison would fail.
      EXPECT_LT(style, change) << paras.front();
      EXPECT_EQ(paras.front().find("pStyle", change), std::string::npos) << paras.front();
    }
  }
}

// The last deleted paragraph of the body fused into the last inserted one:
// the fused mark closes the body in both readings, so it keeps the inserted
// paragraph's properties and records the deleted one's where they differ.
TEST(MergeReplacedInContainer, StoryEndFusionKeepsTheInsertedProperties) {
  // The inserted paragraphs are plain in every row; only the properties of the deleted one vary,
  // and with them whether there is a difference to record.
  const struct {
    const char* name;
    const char* deleted_props;
    bool recorded;
  } cases[] = {
      {"a heading", "<w:pStyle w:val=\"Heading1\"/>", true},
      {"a styled paragraph", "<w:pStyle w:val=\"BodyText\"/>", true},
      {"a plain paragraph", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // No paragraph follows "New two", so it closes the body. Moving "Old words" behind it unfused
    // would leave a deleted mark as the last one of the story.
    const NodeId root =
        parse_document(dom, place(Where::Body, p("Intro.") + del("Old words", c.deleted_props) + ins("New one") +
                                                   ins("New two")));
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    // The flag is off here, so this fusion at the end of the story does not depend on it, unlike
    // the one ahead of a closing empty paragraph.
    merge_in(dom, container_of(dom, root, Where::Body), false);
    const std::string after = xmllinq::serialize::serialize_element(dom, root);
    EXPECT_EQ(redline::readings_of(after), redline::readings_of(before)) << after;
    const auto paras = container_paragraphs(dom, container_of(dom, root, Where::Body));
    // Four paragraphs go in: Intro, Old words, New one, New two. Three come out, as "Old words"
    // joins "New two", and the check makes back() below refer to that fused paragraph.
    ASSERT_EQ(paras.size(), 3u) << after;
    const std::string& fused = paras.back();
    EXPECT_NE(fused.find("Old words"), std::string::npos) << fused;
    EXPECT_FALSE(mark_carries(fused, "ins") || mark_carries(fused, "del")) << fused;
    const auto change = fused.find("<w:pPrChange ");
    EXPECT_EQ(change != std::string::npos, c.recorded) << fused;
    // The deleted paragraph's style stands in the record alone.
    if (c.recorded) {
      // The first pStyle of the paragraph is also the first one from the record on, so no style
      // stands ahead of the record. A style there would show the deleted paragraph's look after
      // accepting.
      EXPECT_EQ(fused.find("pStyle"), fused.find("pStyle", change)) << fused;
    }
  }
}

// Blocks the merge must leave as they are: each expected list names the input's paragraphs in the
// input's order, with the marks they came with. Many differ in one detail from a row that is
// edited. A deleted list item at level 1 after "Lead" blocks the reorder here, while the same
// story with the item at level 0 is reordered in the test of edits.
TEST(MergeReplacedInContainer, BlocksLeftAlone) {
  // Three deletions opening with "Memorandum", placed at the very start of the container. With the
  // five insertions and the tail they make nine paragraphs, all expected in their first order.
  const std::string memo = del("Memorandum to staff") + del("Old b") + del("Old c");
  std::string five_new;
  // Each insertion gets a different text, so a changed order would show up in the fragment check.
  for (const char* t : {"N1", "N2", "N3", "N4", "N5"}) five_new += ins(t);
  const std::vector<DirectCase> cases = {
      {"no block", Where::Body, true, p("One.") + ins("Two") + p("Three."),
       {plain("One."), {{"Two"}, "ins"}, plain("Three.")}},
      {"a deleted run ending the container", Where::Cell, true, p("One.") + del("Two"),
       {plain("One."), {{"Two"}, "del"}}},
      {"insertion first without the scope flag", Where::Body, false,
       p("Intro.") + ins("Annual report 2021") + del("Annual report 2020") + p("Tail."),
       {plain("Intro."), {{"Annual report 2021"}, "ins"}, {{"Annual report 2020"}, "del"}, plain("Tail.")}},
      {"cell ending in live empty paragraphs", Where::Cell, true,
       p("Intro.") + del("Annual report 2020") + ins("Annual report 2021") + "<w:p/>",
       {plain("Intro."), {{"Annual report 2020"}, "del"}, {{"Annual report 2021"}, "ins"}, plain("")}},
      {"memo header at the start of the container", Where::Body, false, memo + five_new + p("Tail."),
       {{{"Memorandum"}, "del"}, {{"Old b"}, "del"}, {{"Old c"}, "del"}, {{"N1"}, "ins"}, {{"N2"}, "ins"},
        {{"N3"}, "ins"}, {{"N4"}, "ins"}, {{"N5"}, "ins"}, plain("Tail.")}},
      {"unrelated insertion first in mid-story", Where::Cell, true,
       p("Intro.") + ins("Zulu yankee xray") + del("Alpha beta gamma") + p("Tail."),
       {plain("Intro."), {{"Zulu yankee xray"}, "ins"}, {{"Alpha beta gamma"}, "del"}, plain("Tail.")}},
      {"nested list item deleted after an insertion", Where::Body, false,
       ins("Lead") + del("Old item", "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr>") +
           del("Old b") + ins("N1") + ins("N2") + p("Tail."),
       {{{"Lead"}, "ins"}, {{"Old item"}, "del"}, {{"Old b"}, "del"}, {{"N1"}, "ins"}, {{"N2"}, "ins"},
        plain("Tail.")}},
      {"no reorder leaving a deleted mark closing a cell", Where::Cell, false,
       p("Intro.") + del("Old one") + del("Old two") + ins("New one"),
       {plain("Intro."), {{"Old one"}, "del"}, {{"Old two"}, "del"}, {{"New one"}, "ins"}}},
      {"no pair reorder leaving a deleted mark closing the body", Where::Body, false,
       p("Intro.") + del("Alpha beta gamma") + ins("Zulu yankee xray"),
       {plain("Intro."), {{"Alpha beta gamma"}, "del"}, {{"Zulu yankee xray"}, "ins"}}},
      // Deleted text under a live mark stands for an empty paragraph of the
      // accepted reading that one folded paragraph cannot hold as well.
      {"no fold the readings cannot keep", Where::ContentControl, true,
       p("Intro.") + "<w:p><w:del" + std::string(REV) + "><w:r><w:delText>Annual report 2020</w:delText></w:r></w:del></w:p>" +
           ins("Annual report 2021") + p("Tail."),
       {plain("Intro."), {{"Annual report 2020"}, ""}, {{"Annual report 2021"}, "ins"}, plain("Tail.")}},
      {"three empty inserted paragraphs", Where::Cell, true,
       p("Intro.") + "<w:p>" + mark_ppr("ins", "") + "</w:p><w:p>" + mark_ppr("ins", "") + "</w:p><w:p>" +
           mark_ppr("ins", "") + "</w:p>" + del("Old words") ,
       {plain("Intro."), {{}, "ins"}, {{}, "ins"}, {{}, "ins"}, {{"Old words"}, "del"}}},
  };
  for (const auto& c : cases) check_direct(c);
}

// The insertion-first tests one row each: whether the block is folded (the
// container loses a paragraph) or left as it is, both readings kept.
struct CountCase {
  // The number that opens a name groups rows about the same test. Rows with the same number mostly
  // differ in one property of the block, so compare them with one another when one fails.
  const char* name;
  Where where;
  bool scope;
  std::string content;
  // A fold joins two paragraphs, so the count falls by one from the input. Intro, two insertions,
  // a deletion and the tail make five: 4 means folded, 5 means not folded.
  std::size_t paragraphs;  // in the container afterwards
};

// Each group varies one property near a limit of the tests. Under 19, one insertion against two
// deletions after the intro makes four paragraphs: a first deletion of two words leaves 4, and one
// of three words folds to 3. Under 12, three blank insertions leave all 8 paragraphs, and two let
// the 7 become 6.
TEST(MergeReplacedInContainer, InsertionFirstTestsActOrSkip) {
  // Numbering at level 0, which turns the deleted paragraph of a row into a list item while its
  // text stays the same as in the row of plain prose.
  const std::string num = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  // Only the mark is inserted and there is no run. This differs from ins(" "), which has a run
  // holding a space, and the rows use both.
  const std::string empty_ins = "<w:p>" + mark_ppr("ins", "") + "</w:p>";
  // Live paragraphs around the block. Rows that leave out the tail let the block close its
  // container; rows that leave out the intro put it at the container's start.
  const std::string intro = p("Intro."), tail = p("Tail.");
  std::string ten_new;
  // The texts run from "new 0" to "new 9". With the intro and one blank deletion the story has
  // twelve paragraphs, and the row expects all twelve to remain.
  for (int k = 0; k < 10; ++k) ten_new += ins("new " + std::to_string(k));
  // Text and drawing sit in two runs of one deletion. The text alone would pair with the inserted
  // line, as its twin row shows by folding four paragraphs into three; the drawing is the one
  // thing that differs.
  const std::string picture = "<w:p>" + mark_ppr("del", "") + "<w:del" + std::string(REV) +
                              "><w:r><w:delText>Annual report 2020</w:delText></w:r><w:r><w:drawing/></w:r></w:del></w:p>";
  // The line break is in the same run as the text, and this paragraph serves both rows, so the
  // break by itself does not prevent the fold.
  const std::string with_break = "<w:p>" + mark_ppr("ins", "") + "<w:ins" + std::string(REV) +
                                 "><w:r><w:t>Annual report 2021</w:t><w:br/></w:r></w:ins></w:p>";
  const std::string heading = "<w:pStyle w:val=\"Heading1\"/>";
  // Thirteen words, the long deletion that the blank insertions are paired with. The short "x y"
  // behind it makes the deleted side two paragraphs.
  const std::string thirteen = "one two three four five six seven eight nine ten eleven twelve thirteen";
  // A deletion with no text to compare, only a mark. The row beside it replaces this with "Zulu
  // two old" and is folded, so the missing text decides.
  const std::string empty_del = "<w:p>" + mark_ppr("del", "") + "</w:p>";
  // five_labels is filled further down, after five_old.
  std::string three_new, five_labels;
  for (const char* t : {"Zulu yankee xray a", "Zulu yankee xray b", "Zulu yankee xray c"}) three_new += ins(t);
  std::string five_old;
  // The old texts share "Zulu yankee xray" with the new ones, so the two rows that use them differ
  // only in whether an insertion follows the deletions: ten paragraphs remain ten with it, and
  // nine become eight without it.
  for (int k = 1; k <= 5; ++k) five_old += del("Zulu yankee xray old " + std::to_string(k));
  // Five labels of one word each, set against a long deleted sentence. The rows keep the labels
  // and change the sentence: the plain wording folds, while the two that speak of ooxml or of a
  // demonstrated sample do not.
  for (const char* t : {"Zulu", "Yank", "Xray", "Whis", "Vict"}) five_labels += ins(t);
  const std::vector<CountCase> cases = {
      {"3: a deletion of the mark only under two insertions", Where::Cell, true,
       intro + ins("Zulu one") + ins("Zulu two") + empty_del + tail, 5},
      {"3: the same with deleted text", Where::Cell, true, intro + ins("Zulu one") + ins("Zulu two") + del("Zulu two old") + tail,
       4},
      {"4: one insertion, two deletions, then an insertion", Where::Cell, true,
       intro + ins("Zulu yankee xray") + del("Zulu yankee xray old") + del("Zulu yankee more") + ins("Later new") + tail, 6},
      {"4: without the insertion after", Where::Cell, true,
       intro + ins("Zulu yankee xray") + del("Zulu yankee xray old") + del("Zulu yankee more") + tail, 4},
      {"5: at the container's start, five deletions, then an insertion", Where::Cell, true,
       three_new + five_old + ins("Later new") + tail, 10},
      {"5: without the insertion after", Where::Cell, true, three_new + five_old + tail, 8},
      {"12: three blank insertions end the run of a blank partner", Where::Cell, true,
       intro + ins("Zulu") + ins("Yankee") + ins(" ") + ins(" ") + ins(" ") + del(thirteen) + del("x y"), 8},
      {"12: two blank insertions", Where::Cell, true,
       intro + ins("Zulu") + ins("Yankee") + ins(" ") + ins(" ") + del(thirteen) + del("x y"), 6},
      {"16: a blank partner of a long deletion", Where::Cell, true,
       intro + ins("Zulu") + ins("Yankee") + ins(" ") + del(thirteen) + del("x y"), 5},
      {"16: a partner of digits only", Where::Cell, true,
       intro + ins("Zulu") + ins("Yankee") + ins("2024") + del("Alpha beta gamma delta") + del("x y"), 6},
      {"16: a partner of a letter and digits", Where::Cell, true,
       intro + ins("Zulu") + ins("Yankee") + ins("Y2024") + del("Alpha beta gamma delta") + del("x y"), 5},
      {"18: markup vocabulary under one-word labels", Where::Cell, true,
       intro + five_labels + del("This paragraph shows ooxml bold and italic runs in many words") + del("Old b"), 8},
      {"18: the same words without it", Where::Cell, true,
       intro + five_labels + del("This paragraph shows plain bold and italic runs in many words") + del("Old b"), 7},
      {"18: a demonstrated sample", Where::Cell, true,
       intro + five_labels + del("This document demonstrates a sample of bold and italic runs in words") + del("Old b"), 8},
      {"20: a heading partner over a two-token deletion", Where::Cell, true,
       intro + ins("x1") + ins("Zulu yankee xray", heading) + del("Alpha beta") + del("Old b"), 5},
      {"20: over a three-token deletion", Where::Cell, true,
       intro + ins("x1") + ins("Zulu yankee xray", heading) + del("Alpha beta gamma") + del("Old b"), 4},
      {"6: no shared significant word with a blank last insertion", Where::Cell, true,
       intro + ins("Zulu yankee") + empty_ins + del("Alpha beta gamma") + tail, 5},
      {"6: the last paragraph with text shares a word", Where::Cell, true,
       intro + ins("Zulu yankee") + empty_ins + del("Zulu gamma delta") + tail, 4},
      {"7: a title match folds into the first insertion without the scope flag", Where::Body, false,
       intro + ins("Annual overview") + ins("n2 x") + ins("n3 y") + ins("n4 z") + ins("n5 w") +
           del("Annual summary") + tail,
       7},
      {"9: unrelated texts in mid-story", Where::Cell, true, intro + ins("Zulu yankee") + del("Alpha beta") + tail, 4},
      {"13: a cover line among many insertions", Where::Cell, true,
       intro + ins("a1") + ins("b2") + ins("c3") + ins("Prepared by Ann") + del("Five words of old text"), 6},
      {"13: an unmarked line among many insertions", Where::Cell, true,
       intro + ins("a1") + ins("b2") + ins("c3") + ins("Signed by Ann") + del("Five words of old text"), 5},
      {"14: an empty deletion after ten insertions", Where::Cell, true, intro + ten_new + del(" "), 12},
      {"14: an empty deletion after two insertions with text", Where::Cell, true,
       intro + ins("one") + ins("two") + del(" "), 4},
      {"15: a picture against a line break", Where::Cell, true, intro + with_break + picture + tail, 4},
      {"15: the same without the picture", Where::Cell, true,
       intro + with_break + del("Annual report 2020") + tail, 3},
      {"17: sample phrasing", Where::Cell, true,
       intro + ins("a1") + ins("b2") + ins("Zulu") + del("The sample text here demonstrates many odd features") +
           del("Old b"),
       6},
      {"17: sample phrasing that begins with this document", Where::Cell, true,
       intro + ins("a1") + ins("b2") + ins("Zulu") + del("This document demonstrates many odd features here") +
           del("Old b"),
       5},
      {"19: a two-token deletion against one insertion", Where::Cell, true,
       intro + ins("Zulu yankee xray") + del("Alpha beta") + del("Gamma"), 4},
      {"19: a three-token deletion", Where::Cell, true,
       intro + ins("Zulu yankee xray") + del("Alpha beta gamma") + del("Delta"), 3},
      {"21: a partner of one character", Where::Cell, true, intro + ins("x") + del("Alpha beta gamma") + del("Delta"),
       4},
      {"23: prose against a list item", Where::Cell, true,
       intro + ins("Zulu yankee xray whiskey victor") + del("Alpha beta gamma", num), 3},
      {"23: prose against prose", Where::Cell, true,
       intro + ins("Zulu yankee xray whiskey victor") + del("Alpha beta gamma"), 2},
      {"24: a long partner against a one-token deletion", Where::Cell, true,
       intro + ins("a") + ins("b") + ins("Zulu yankee xray whiskey victor") + del("Alpha"), 5},
      {"26: a short heading after long prose", Where::Cell, true,
       intro + ins("a1") + ins("b2") + ins("Zulu yankee xray whiskey victor") +
           del("Alpha beta", "<w:pStyle w:val=\"Heading1\"/>") + del("Old b"),
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId root = parse_document(dom, place(c.where, c.content));
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    // Found before the merge and counted after it, on the same node.
    const NodeId container = container_of(dom, root, c.where);
    merge_in(dom, container, c.scope);
    const std::string after = xmllinq::serialize::serialize_element(dom, root);
    // The count alone would accept a fold that lost text, so both readings are compared for every
    // row, including those expected to stay unfolded.
    EXPECT_EQ(redline::readings_of(after), redline::readings_of(before)) << after;
    EXPECT_EQ(dom.elements(container, W::p()).size(), c.paragraphs) << after;
  }
}

// ---- Through the whole driver ----

std::string table_cell(const std::string& content) {
  // Unlike place, these wrappers add no following paragraph and no section properties. The rows
  // set the surrounding text themselves, since it takes part in the comparison as unchanged
  // content.
  return "<w:tbl><w:tr><w:tc>" + content + "</w:tc></w:tr></w:tbl>";
}

// The same box markup as in place. The table put into it by one row gives a cell within a box, a
// container nested in another one.
std::string text_box(const std::string& content) {
  return "<w:p><w:r><w:t>Box:</w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + content +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}

std::string content_control(const std::string& content) {
  return "<w:sdt><w:sdtPr/><w:sdtContent>" + content + "</w:sdtContent></w:sdt>";
}

// Two plain bodies without revisions; the driver has to find the changes itself, so a row depends
// on how paragraphs are aligned as well as on the merge.
struct DriverCase {
  const char* name;
  std::string original, modified;
  std::vector<std::string> expected;  // fragments of the redline body, in order
};

// The same edits reached from two ordinary documents. Fragments show where the edit landed, and
// the readings show that the redline still stands for both inputs. A row can therefore fail
// because of another step of the comparison even when the direct cases pass.
TEST(MergeReplacedInContainer, DriverRedlinesShowTheEditsAndReadAsBothInputs) {
  // Identical on both sides, so the driver has unchanged text to align on, and the replaced part
  // lies between the two.
  const std::string intro = p("Intro stays the same here."), tail = p("Tail stays too.");
  // Old and new texts have hardly a word in common, so the replacement shows as whole paragraphs
  // and not as small edits within one.
  const std::string old1 = p("Old first paragraph about rain."), old2 = p("Old second line on the coast.");
  const std::string new1 = p("Brand new text."), new2 = p("Second fresh line here.");
  // Matches an inserted paragraph mark and not an inserted run, because the properties must open
  // the fragment. It fits paragraphs whose w:pPr holds nothing ahead of the mark.
  const std::string ins_mark = "<w:pPr><w:rPr><w:ins ";
  const std::string del_mark = "<w:pPr><w:rPr><w:del ";
  // A live mark shows in the fragments by what is absent. A paragraph tag followed directly by an
  // insertion means that the paragraph has no properties and so no revised mark; this is how the
  // rows recognise a fused paragraph. The closing tags of the cell or content control at the end
  // then prove that this paragraph is its last one.
  const std::vector<DriverCase> cases = {
      // Two new paragraphs where an empty one stood: the insertion-first
      // gate (no deleted text, more than one insertion) leaves the block,
      // the empty paragraph's deleted mark after the new ones.
      {"new lines over an empty paragraph in the body", p("Intro.") + "<w:p/>" + p("Tail."),
       p("Intro.") + p("Zulu one") + p("Zulu two") + p("Tail."),
       {ins_mark, "Zulu one</w:t></w:r></w:ins></w:p>", ins_mark, "Zulu two</w:t></w:r></w:ins></w:p><w:p>" + del_mark,
        "Tail."}},
      {"new lines over an empty paragraph in a cell", table_cell(p("Intro.") + "<w:p/>" + p("Tail.")),
       table_cell(p("Intro.") + p("Zulu one") + p("Zulu two") + p("Tail.")),
       {ins_mark, "Zulu one</w:t></w:r></w:ins></w:p>", ins_mark, "Zulu two</w:t></w:r></w:ins></w:p><w:p>" + del_mark,
        "Tail."}},
      // One paragraph replaced by two in mid-body: the new ones move ahead
      // of the old one.
      {"run reorder in the body", intro + old1 + tail, intro + new1 + new2 + tail,
       {ins_mark, "Brand new text.", ins_mark, "Second fresh line here.", del_mark,
        "Old first paragraph about rain.", "Tail stays too."}},
      // The same at the end of a cell: the old paragraph is fused into the
      // last new one, whose mark closes a paragraph in both readings.
      {"run reorder and story-end fusion in a cell", intro + table_cell(p("Keep.") + old1) + tail,
       intro + table_cell(p("Keep.") + new1 + new2) + tail,
       {"Keep.", ins_mark, "Brand new text.", "</w:p><w:p><w:ins ", "Second fresh line here.", "<w:del ",
        "Old first paragraph about rain.", "</w:p></w:tc>"}},
      {"run reorder and story-end fusion in a content control", intro + content_control(p("Keep.") + old1) + tail,
       intro + content_control(p("Keep.") + new1 + new2) + tail,
       {"Keep.", ins_mark, "Brand new text.", "</w:p><w:p><w:ins ", "Second fresh line here.", "<w:del ",
        "Old first paragraph about rain.", "</w:p></w:sdtContent>"}},
      // A text box compared as a story of its own is not walked at its top
      // level; a cell inside it is.
      {"run reorder and story-end fusion in a cell of a text box",
       intro + text_box(table_cell(p("Keep.") + old1)) + tail,
       intro + text_box(table_cell(p("Keep.") + new1 + new2)) + tail,
       {"Keep.", ins_mark, "Brand new text.", "</w:p><w:p><w:ins ", "Second fresh line here.", "<w:del ",
        "Old first paragraph about rain.", "</w:p></w:tc>"}},
      // Two paragraphs replaced by one at the end of a cell: moving the new
      // one ahead would leave a deleted mark closing the cell, which cannot
      // go; the block stays and the new text joins the last old paragraph.
      {"no reorder leaving a deleted mark at a cell's end", intro + table_cell(p("Keep.") + old1 + old2) + tail,
       intro + table_cell(p("Keep.") + new1) + tail,
       {"Keep.", del_mark, "Old first paragraph about rain.", "<w:p><w:del ", "Old second line on the coast.",
        "<w:ins ", "Brand new text.", "</w:p></w:tc>"}},
      {"no reorder leaving a deleted mark at a content control's end",
       intro + content_control(p("Keep.") + old1 + old2) + tail, intro + content_control(p("Keep.") + new1) + tail,
       {"Keep.", del_mark, "Old first paragraph about rain.", "<w:p><w:del ", "Old second line on the coast.",
        "<w:ins ", "Brand new text.", "</w:p></w:sdtContent>"}},
      // Unchanged closing paragraphs keep the body's inserted-first blocks
      // apart.
      {"insertion-first block left alone in the body", intro + old1 + old2 + tail, intro + new1 + tail,
       {ins_mark, "Brand new text.", del_mark, "Old first paragraph about rain.", del_mark,
        "Old second line on the coast.", "Tail stays too."}},
      // A cell ending in an empty paragraph keeps its replacement as it is.
      {"cell ending in a live empty paragraph", intro + table_cell(p("Keep.") + old1 + "<w:p/>") + tail,
       intro + table_cell(p("Keep.") + new1 + new2 + "<w:p/>") + tail,
       {"Keep.", del_mark, "Old first paragraph about rain.", ins_mark, "Brand new text.", ins_mark,
        "Second fresh line here.", "<w:p /></w:tc>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the comparison and returns the redline along with four lists of paragraph texts:
    // accepted, rejected, and the two inputs.
    const auto r = run(c.original, c.modified);
    // Lists of texts are compared, so a missing, extra or reordered paragraph fails here, whereas
    // a difference in properties alone does not.
    EXPECT_EQ(r.accepted, r.modified) << r.xml;
    EXPECT_EQ(r.rejected, r.original) << r.xml;
    const std::string body = body_of(r.xml);
    std::size_t at = 0;
    for (const auto& fragment : c.expected) {
      const auto found = body.find(fragment, at);
      // An assertion in the test body: the first missing fragment ends the test, and later rows
      // are not reported in that run.
      ASSERT_NE(found, std::string::npos) << "missing " << fragment << " in " << body;
      // Moving past the match matters where a fragment occurs twice in a row's list, such as the
      // inserted mark of two new paragraphs: the second search must find a second mark.
      at = found + fragment.size();
    }
  }
}

// Long containers: each edit is followed by the blocks it could have changed
// only, so a container the walk has finished must be one a fresh walk leaves
// as it is, and the edits keep both readings. Drawn bodies mix every kind of
// block, including those whose tests look far ahead (content after the
// block, late insertions, the container's word count) or behind (a deleted
// nested list item before the block).
TEST(MergeReplacedInContainer, LongContainersSettleAsAFreshWalkLeavesThem) {
  // A fixed start, so that every run of the same build draws the same bodies and a failing round
  // can be repeated. Changing the seed, or adding or removing a draw, changes all the bodies drawn
  // after it.
  std::uint64_t seed = 20;
  const auto draw = [&](std::uint32_t bound) {
    // A linear congruential step. Unsigned arithmetic wraps modulo 2 to the 64th, which the
    // language defines, so no overflow handling is needed.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the upper 31 bits, as the low bits of such a generator repeat after short
    // periods. The result lies between 0 and bound - 1, and bound must not be zero.
    return static_cast<std::uint32_t>(seed >> 33) % bound;
  };
  // Levels count from 0, so this is an item of the second level: the nested kind, whose deletion
  // can hold back a reorder after it.
  const std::string nested = "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"4\"/></w:numPr>";
  // The length of this list and the bound of 8 used to index it have to change together. So small
  // a vocabulary makes drawn texts share words often, giving related and unrelated pairs alike.
  const char* const words[] = {"agreement", "party", "shall", "deliver", "services", "within", "thirty", "notice"};
  const auto text = [&](int n) {
    std::string t;
    // The separator is added before every word but the first, so the text has neither a leading
    // nor a trailing space. Words are drawn independently and can repeat.
    for (int i = 0; i < n; ++i) t += std::string(i ? " " : "") + words[draw(8)];
    return t;
  };
  // Each round builds one body and merges it twice with the flag on and twice with it off, each
  // flag on a tree of its own.
  for (int round = 0; round < 40; ++round) {
    std::string content;
    // Between 5 and 64 blocks. The number is drawn once in the loop's initialiser, not again at
    // each step.
    for (int b = 0, blocks = 5 + static_cast<int>(draw(60)); b < blocks; ++b) {
      // About one block in three gets an unchanged paragraph ahead of it. Without one,
      // neighbouring blocks run together: a deletion and insertion followed by an insertion and
      // deletion becomes one stretch of del, ins, ins, del, which no single case below produces.
      if (draw(3) == 0) content += p("Kept " + text(6));
      switch (draw(10)) {
        case 0: content += del("Old " + text(8)) + ins("New " + text(8)); break;
        // The two texts have nothing in common but the block number, unlike the drawn texts, which
        // may share words.
        case 1: content += del("Removed " + std::to_string(b)) + ins("Zulu xray " + std::to_string(b)); break;
        // Two against two, the last insertion being just two drawn words.
        case 2: content += del("Old " + text(5)) + del("Old " + text(5)) + ins("New " + text(5)) + ins(text(2)); break;
        case 3: content += ins("Updated " + text(9)) + del("Earlier " + text(9)); break;
        // An inserted nested item over a deleted empty paragraph: there is no deleted text to
        // compare, and the properties of the two differ.
        case 4: content += ins("Item " + std::to_string(b), nested) + "<w:p>" + mark_ppr("del", "") + "</w:p>"; break;
        // A blank insertion against seven deleted words, so the pair has no words to match on.
        case 5: content += ins(" ") + del(text(7)); break;
        // Leaves a deleted nested item in the story, which can bear on blocks that come after it.
        case 6: content += ins("Yes") + ins("Yes") + del("Old item " + text(4), nested) + del("Old " + text(4)); break;
        case 7:
          // Five insertions, the first a long line containing "licence" and the rest single words,
          // against a short deleted title that also contains that word. The two deletions of
          // twenty words behind it add to the container's length.
          content += ins("Zebra licence terms covering xylophone quartz vessels jade nimbus") + ins("Yak") + ins("Quill") +
                     ins("Jet") + ins("Oxen") + del("Licence overview") + del(text(20)) + del(text(20));
          break;
        // Both sides are list items with equal numbering, so there is no difference in properties
        // for a fold to record.
        case 8: content += del("Old " + text(6), nested) + ins("New " + text(6), nested); break;
        // A live empty paragraph in the middle of the story followed by a lone insertion, so that
        // empty paragraphs do not occur only at the container's end.
        default: content += "<w:p/>" + ins(text(3)); break;
      }
    }
    // Each setting parses the content anew, since the merge changes its tree and the second
    // setting must start from the same story.
    for (const bool scope : {true, false}) {
      SCOPED_TRACE("round " + std::to_string(round) + (scope ? " with scope" : " without scope"));
      Dom dom;
      // A closing paragraph: a body that ends in a replaced block reads, at
      // its very end, with or without a last empty paragraph.
      const NodeId root = parse_document(dom, content + p("Closing.") + "<w:sectPr/>");
      const NodeId body = *dom.element(root, W::body());
      // Read straight from the tree before the merge. These are the readings the finishing step
      // uses, where the direct cases go through the accept and reject of the revision processor.
      const auto accepted = comparer::finalize::story_reading(dom, root, true);
      const auto rejected = comparer::finalize::story_reading(dom, root, false);
      merge_in(dom, body, scope);
      const std::string once = xmllinq::serialize::serialize_element(dom, body);
      // The second walk starts at the beginning with nothing remembered from the first. If it
      // still finds something to edit, the first one failed to return to a block that its own
      // later edit had changed.
      merge_in(dom, body, scope);
      // Compared as serialised text, so even a moved paragraph or a new property record in the
      // second walk fails, although both readings might still agree.
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, body), once);
      // Checked after both walks, so an edit in either of them that altered a reading is caught.
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), accepted);
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), rejected);
    }
  }
}

}  // namespace
