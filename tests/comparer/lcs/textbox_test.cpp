/*
 * Tests the pass that takes a deleted picture and an inserted one with the same outer markup, puts
 * one picture in their place and compares the text boxes inside it again. The small builders write
 * paragraph XML, parse_body loads it into a Dom, and the pass then edits that tree in place. Most
 * results are read back through describe, which turns a paragraph into a short label string. The
 * pieces behind the pass have tests of their own: grouping neighbouring revisions, comparing
 * shells, and reading a text box as if its changes were accepted or rejected. Trees are not shared
 * between table cases, since a call under test may change or add nodes.
 */
#include "comparer/lcs/textbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "xmllinq/serialize.h"

namespace {

namespace tb = comparer::textbox;
using comparer::DuzAzizazuvSettings;
using comparer_test::parse_body;

// A picture run: a v:shape labelled by its style, with the given text boxes
// (each one paragraph of text; "" an empty text box).
std::string pic(std::string_view style, std::vector<std::string> boxes = {}, std::string_view id = "s1") {
  // The one id feeds three attributes: "s1" gives id s1, o:spid xs1 and type #ts1. Two pictures
  // with different ids therefore differ in all three, while the style stays the label that tells
  // whether they are the same picture.
  std::string s = "<w:r><w:pict><v:shape id=\"" + std::string(id) + "\" o:spid=\"x" + std::string(id) +
                  "\" type=\"#t" + std::string(id) + "\" style=\"" + std::string(style) + "\">";
  for (const auto& b : boxes) {
    // An empty string gives a w:txbxContent with no paragraph in it at all, which is a different
    // input from a box holding an empty paragraph.
    s += "<v:textbox><w:txbxContent>";
    if (!b.empty()) s += "<w:p><w:r><w:t xml:space=\"preserve\">" + b + "</w:t></w:r></w:p>";
    s += "</w:txbxContent></v:textbox>";
  }
  return s + "</v:shape></w:pict></w:r>";
}
// No xml:space here, so pass text without leading or trailing blanks; pic and the literal XML
// below set it where blanks matter.
std::string text_run(std::string_view t) { return "<w:r><w:t>" + std::string(t) + "</w:t></w:r>"; }
// With empty inner text this also serves as the mark of a revised paragraph mark inside w:rPr.
// Cases that hold a deletion and an insertion give them different ids, so that describe can show
// which wrapper a run ended up in.
std::string wrap(std::string_view name, std::string_view inner, std::string_view id = "1") {
  return "<w:" + std::string(name) + " w:id=\"" + std::string(id) + "\" w:author=\"A\" w:date=\"D\">" +
         std::string(inner) + "</w:" + std::string(name) + ">";
}

// "del(L1) ins(L2) r(t)": the paragraph's children with the labels of their
// runs (a picture's style, "t" for text); wrappers show their w:id.
std::string describe(const xmllinq::Dom& dom, xmllinq::NodeId p) {
  // The first shape met gives the label, so a picture nested in a text box does not change the
  // label of the run around it. Every shape looked at must carry a style, because the attribute is
  // dereferenced unchecked.
  auto label = [&](xmllinq::NodeId r) -> std::string {
    for (const auto e : dom.descendants(r))
      if (dom.is_element(e) && dom.name_ref(e).local() == "shape")
        return std::string(*dom.attribute(e, xmllinq::XName::get("style", "")));
    return "t";
  };
  std::string out;
  for (const auto c : dom.elements(p)) {
    if (!out.empty()) out += ' ';
    const auto local = std::string(dom.name_ref(c).local());
    if (local == "r") {
      out += "r(" + label(c) + ")";
      continue;
    }
    // A child that is not a run is taken for a revision wrapper and must have a w:id. Paragraphs
    // with a w:pPr are therefore not fit for this function.
    out += local + std::string(*dom.attribute(c, namespaces::W::id())) + "(";
    bool first = true;
    for (const auto r : dom.elements(c)) {
      out += (first ? "" : ",") + label(r);
      first = false;
    }
    out += ")";
  }
  return out;
}

TEST(ComparerTextbox, RevisionClusters) {
  xmllinq::Dom dom;
  // Plain runs split the revisions into del ins, del del and ins del. Two clusters are expected
  // out of these three neighbours, which fits a rule that a cluster needs both kinds, in either
  // order.
  const auto body = parse_body(dom, "<w:p>" + wrap("del", "") + wrap("ins", "") + text_run("x") + wrap("del", "") +
                                        wrap("del", "") + text_run("y") + wrap("ins", "") + wrap("del", "") +
                                        "</w:p>");
  const auto p = *dom.element(body, namespaces::W::p());
  const auto c = tb::revision_clusters(dom, p);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].size(), 2u);
  EXPECT_EQ(c[1].size(), 2u);
}

TEST(ComparerTextbox, ShellIgnoresIdsAndTextBoxContent) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // The first pair differs in ids and in box text and still has one shell. The last pair agrees in
  // the text of its first box, but one box against two is a difference of shell.
  const std::vector<Case> cases = {
      {pic("L", {"old"}, "s1"), pic("L", {"new"}, "s9"), true},
      {pic("L"), pic("M"), false},
      {pic("L", {"x"}), pic("L", {"x", "y"}), false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto body = parse_body(dom, "<w:p>" + c.a + c.b + "</w:p>");
    const auto picts = dom.descendants(body, namespaces::W::pict());
    ASSERT_EQ(picts.size(), 2u);
    // Serialized before the shells are taken and compared again after them: taking a shell has to
    // strip a copy, not the picture in the document.
    const auto before = xmllinq::serialize::serialize_element(dom, picts[0]);
    EXPECT_EQ(tb::shell(dom, picts[0]) == tb::shell(dom, picts[1]), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, picts[0]), before);
  }
}

TEST(ComparerTextbox, PairsCollapseWithoutTextBoxes) {
  struct Case {
    const char* name;
    std::string inner;
    std::string want;
  };
  // In the case of pairs in order, the deletion holds L, M and the insertion M, L. Once L is
  // paired with L, the inserted M lies before that pair and the deleted M after it, so pairing
  // them would cross; both stay as revisions ahead of the collapsed L. When the picture stands in
  // the middle of an insertion, the runs around it end in two wrappers that both keep w:id 2.
  const std::vector<Case> cases = {
      {"separated by a plain run", wrap("del", pic("L")) + text_run("x") + wrap("ins", pic("L"), "2"),
       "del1(L) r(t) ins2(L)"},
      {"equal pictures collapse into the inserted one", wrap("del", pic("L")) + wrap("ins", pic("L"), "2"), "r(L)"},
      {"different pictures stay", wrap("del", pic("L")) + wrap("ins", pic("M"), "2"), "del1(L) ins2(M)"},
      {"the insertion is split around the picture",
       wrap("del", pic("L")) + wrap("ins", text_run("a") + pic("L") + text_run("b"), "2"), "ins2(t) r(L) ins2(t)"},
      {"the deletion keeps its other runs", wrap("del", text_run("a") + pic("L")) + wrap("ins", pic("L"), "2"),
       "del1(t) r(L)"},
      {"pairs in order, never backwards",
       wrap("del", pic("L") + pic("M")) + wrap("ins", pic("M") + pic("L"), "2"), "del1(M) ins2(M) r(L)"},
      {"text-box counts differ", wrap("del", pic("L", {"a"})) + wrap("ins", pic("L", {"a", "b"}), "2"),
       "del1(L) ins2(L)"},
      {"empty text boxes on both sides", wrap("del", pic("L", {""})) + wrap("ins", pic("L", {""}), "2"), "r(L)"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto body = parse_body(dom, "<w:p>" + c.inner + "</w:p>");
    // The pass returns nothing that is used here; its result is the changed body, so describe has
    // to look the paragraph up after the call.
    tb::diff_inside_replaced_text_boxes(dom, body, DuzAzizazuvSettings{});
    EXPECT_EQ(describe(dom, *dom.element(body, namespaces::W::p())), c.want) << c.name;
  }
}

TEST(ComparerTextbox, StoryAcceptsOrRejects) {
  xmllinq::Dom dom;
  const auto body = parse_body(dom, "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p>" +
                                        wrap("del", "<w:r><w:delText>old</w:delText></w:r>") +
                                        wrap("ins", text_run("new"), "2") +
                                        "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>");
  const auto box = dom.descendants(body, namespaces::W::name("txbxContent")).at(0);
  // Collects w:t and w:delText alike, so the rejected reading gives "old" whether or not the
  // rejection renames the deleted text. A revision left unresolved would show up as both words
  // together.
  auto text = [&](xmllinq::NodeId root) {
    std::string t;
    for (const auto e : dom.descendants(root))
      if (dom.is_element(e) && (dom.name_ref(e).local() == "t" || dom.name_ref(e).local() == "delText"))
        t += dom.value(e);
    return t;
  };
  EXPECT_EQ(text(tb::story(dom, box, true)), "new");
  EXPECT_EQ(text(tb::story(dom, box, false)), "old");
  // The story's content hangs under a w:hdr root rather than under the text box's own element; the
  // next test builds its reference under the same root name.
  EXPECT_EQ(dom.name_ref(tb::story(dom, box, true)).local(), "hdr");
}

// Each story of a text box is its content as a full acceptance or rejection
// of it in the comparison's own tree gives it, revisions or none.
TEST(ComparerTextbox, StoriesAreTheResolvedContent) {
  // A w:del inside the paragraph mark's run properties says that the mark itself is deleted, apart
  // from the runs of the paragraph.
  const std::string mark = "<w:pPr><w:rPr>" + wrap("del", "", "7") + "</w:rPr></w:pPr>";
  const std::string field = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:delInstrText xml:space=\"preserve\"> "
                            "PAGE </w:delInstrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  // The cases from the plainly deleted paragraphs to the one beside a kept paragraph vary a wholly
  // deleted paragraph by one feature at a time: a second run, paragraph properties, run
  // properties, a kept neighbour. Each has to come out exactly as the full revision processing
  // gives it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no revision", "<w:p w:rsidR=\"00A1\"><w:pPr><w:numPr/></w:pPr><w:r><w:t>plain</w:t></w:r></w:p>"},
      {"a deleted drawing's text",
       "<w:p w:rsidR=\"00A1\">" + mark + wrap("del", "<w:r w:rsidRPr=\"00B2\"><w:rPr><w:b/></w:rPr><w:delText "
                                                "xml:space=\"preserve\"> old </w:delText></w:r>") +
           "</w:p><w:p>" + mark + wrap("del", field, "8") + "</w:p>"},
      {"insertions and an empty cell",
       "<w:tbl><w:tr><w:tc><w:tcPr/></w:tc><w:tc><w:p>" + wrap("ins", text_run("new")) +
           "<w:r><w:t>kept</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:pPr><w:rPr>" + wrap("ins", "", "4") +
           "</w:rPr></w:pPr></w:p>"},
      {"plainly deleted paragraphs",
       "<w:p>" + mark + wrap("del", "<w:r><w:delText xml:space=\"preserve\"> old </w:delText></w:r>") + "</w:p><w:p>" +
           mark + wrap("del", "<w:r><w:delText>more</w:delText></w:r>", "8") + "</w:p>"},
      {"a deleted paragraph with two runs",
       "<w:p>" + mark + wrap("del", "<w:r><w:delText>a</w:delText></w:r><w:r><w:delText>b</w:delText></w:r>") +
           "</w:p>"},
      {"a deleted paragraph with properties",
       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr>" + wrap("del", "", "7") + "</w:rPr></w:pPr>" +
           wrap("del", "<w:r><w:delText>a</w:delText></w:r>") + "</w:p>"},
      {"a deleted run with properties",
       "<w:p>" + mark + wrap("del", "<w:r><w:rPr><w:i/></w:rPr><w:delText>a</w:delText></w:r>") + "</w:p>"},
      {"a deleted paragraph beside a kept one",
       "<w:p>" + mark + wrap("del", "<w:r><w:delText>a</w:delText></w:r>") + "</w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
      {"a paragraph-property change",
       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:pPrChange w:id=\"3\" w:author=\"A\" w:date=\"D\"><w:pPr/>"
       "</w:pPrChange></w:pPr><!--note--><w:r><w:t>x</w:t></w:r></w:p>"},
  };
  for (const auto& [name, content] : cases) {
    for (const bool accept : {true, false}) {
      xmllinq::Dom dom;
      const auto body = parse_body(dom, "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + content +
                                            "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>");
      const auto box = dom.descendants(body, namespaces::W::name("txbxContent")).at(0);
      const auto before = xmllinq::serialize::serialize_element(dom, box);
      const auto full = dom.new_element(namespaces::W::name("hdr"));
      // The reference is made from clones, so the text box itself stays as parsed for the story
      // call below. Only element children are copied; the XML comment in the last case lies inside
      // a paragraph and so comes along with its subtree.
      for (const auto k : dom.elements(box)) dom.add(full, dom.clone_subtree(k));
      // Serialized to a string before the story is taken, so nothing the story call does to the
      // tree can alter the expected value.
      const auto want = xmllinq::serialize::serialize_element(
          dom, accept ? revision_processor::accept_revisions_for_part_content(dom, full)
                      : revision_processor::reject_revisions_document(dom, full));
      const auto got = tb::story(dom, box, accept);
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, got), want) << name << (accept ? " accepted" : " rejected");
      // The story must be a detached tree of its own; together with the next check this shows that
      // the text box stays in place and unchanged.
      EXPECT_FALSE(dom.parent(got).has_value()) << name;
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, box), before) << name;
    }
  }
}

// The inserted and deleted texts below text box `which` under e.
std::pair<std::string, std::string> box_changes(const xmllinq::Dom& dom, xmllinq::NodeId e, std::size_t which) {
  // Boxes are counted over all descendants of e, nested ones included, and at() throws when there
  // are fewer than asked for.
  const auto box = dom.descendants(e, namespaces::W::name("txbxContent")).at(which);
  std::string ins, del;
  // Texts of several insertions or deletions are joined without a separator, so an exact match
  // also proves that no further text was marked as changed.
  for (const auto d : dom.descendants(box)) {
    if (!dom.is_element(d)) continue;
    const auto local = dom.name_ref(d).local();
    if (local == "ins") ins += dom.value(d);
    if (local == "del") del += dom.value(d);
  }
  return {ins, del};
}

TEST(ComparerTextbox, ReplacedTextBoxIsComparedAgain) {
  xmllinq::Dom dom;
  const auto body = parse_body(dom, "<w:p>" + wrap("del", pic("L", {"one two three"})) +
                                        wrap("ins", pic("L", {"one two four"}, "s2"), "2") + "</w:p>");
  tb::diff_inside_replaced_text_boxes(dom, body, DuzAzizazuvSettings{});
  const auto p = *dom.element(body, namespaces::W::p());
  EXPECT_EQ(describe(dom, p), "r(L)");
  const auto box = dom.descendants(p, namespaces::W::name("txbxContent")).at(0);
  // Only the differing words are looked for, not the exact extent of the marked text, so the
  // comparison may mark more than the one word.
  const auto [ins, del] = box_changes(dom, p, 0);
  EXPECT_NE(ins.find("four"), std::string::npos) << xmllinq::serialize::serialize_element(dom, box);
  EXPECT_NE(del.find("three"), std::string::npos) << xmllinq::serialize::serialize_element(dom, box);
}

TEST(ComparerTextbox, ManyReplacedTextBoxesEachGetTheirOwnComparison) {
  // More pairs than are compared at once, on several threads, every fourth
  // with two boxes (one such pair's boxes are compared in two batches):
  // every box must get its own changes, in its own paragraph.
  constexpr int PAIRS = 70;
  std::string body_xml;
  for (int k = 0; k < PAIRS; ++k) {
    const std::string ks = std::to_string(k);
    // The paragraph's number is part of the changed word, so a result put into the wrong box or
    // paragraph shows: k = 3 gives "same old3 words" against "same new3 words", and as 3 % 4 == 3
    // also "second was3" against "second is3". The 70 pairs hold 87 boxes on each side, as 17 of
    // them have two.
    std::vector<std::string> old_boxes = {"same old" + ks + " words"}, new_boxes = {"same new" + ks + " words"};
    if (k % 4 == 3) {
      old_boxes.push_back("second was" + ks);
      new_boxes.push_back("second is" + ks);
    }
    // Deletion ids start with 1 and insertion ids with 2, so no revision id occurs twice in the
    // body.
    body_xml += "<w:p>" + wrap("del", pic("L" + ks, old_boxes, "d" + ks), "1" + ks) +
                wrap("ins", pic("L" + ks, new_boxes, "i" + ks), "2" + ks) + "</w:p>";
  }
  xmllinq::Dom dom;
  const auto body = parse_body(dom, body_xml);
  tb::diff_inside_replaced_text_boxes(dom, body, DuzAzizazuvSettings{});
  const auto paragraphs = dom.elements(body, namespaces::W::p());
  ASSERT_EQ(paragraphs.size(), static_cast<std::size_t>(PAIRS));
  for (int k = 0; k < PAIRS; ++k) {
    const std::string ks = std::to_string(k);
    EXPECT_EQ(describe(dom, paragraphs[k]), "r(L" + ks + ")") << k;
    EXPECT_EQ(box_changes(dom, paragraphs[k], 0), std::make_pair("new" + ks, "old" + ks)) << k;
    if (k % 4 == 3) {
      EXPECT_EQ(box_changes(dom, paragraphs[k], 1), std::make_pair("is" + ks, "was" + ks)) << k;
    }
  }
}

TEST(ComparerTextbox, BoxesInsideComparedBoxesAreNotComparedAgain) {
  // The nested comparisons leave pictures inside their boxes whole, on
  // whichever thread they run.
  auto outer = [](const std::string& style, const std::string& inner_word, const std::string& id) {
    // The outer boxes differ only in the word of the picture inside them, so the nested comparison
    // has to mark that inner picture as replaced.
    return "<w:r><w:pict><v:shape id=\"o" + id + "\" style=\"" + style + "\"><v:textbox><w:txbxContent><w:p>" +
           text_run("kept") + pic("M", {inner_word}, "m" + id) + "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  };
  std::string body_xml;
  for (int k = 0; k < 6; ++k) {
    const std::string ks = std::to_string(k);
    body_xml += "<w:p>" + wrap("del", outer("L" + ks, "alpha", "a" + ks), "1" + ks) +
                wrap("ins", outer("L" + ks, "beta", "b" + ks), "2" + ks) + "</w:p>";
  }
  xmllinq::Dom dom;
  const auto body = parse_body(dom, body_xml);
  {
    // As the outermost comparison's finishing runs the pass.
    const comparer::ComparisonDepthScope outermost(1);
    tb::diff_inside_replaced_text_boxes(dom, body, DuzAzizazuvSettings{});
  }
  const auto paragraphs = dom.elements(body, namespaces::W::p());
  ASSERT_EQ(paragraphs.size(), 6U);
  for (std::size_t k = 0; k < paragraphs.size(); ++k) {
    // The outer pictures still collapse into one, and their label is read from the outer shape,
    // which precedes the inner one.
    EXPECT_EQ(describe(dom, paragraphs[k]), "r(L" + std::to_string(k) + ")") << k;
    // Two inner pictures must remain, the old and the new. A single one would mean that the pass
    // had run again inside the compared box and collapsed them.
    std::size_t inner_pictures = 0;
    for (const auto e : dom.descendants(paragraphs[k]))
      if (dom.is_element(e) && dom.name_ref(e).local() == "shape" &&
          dom.attribute(e, xmllinq::XName::get("style", "")) == std::optional<std::string_view>("M"))
        ++inner_pictures;
    EXPECT_EQ(inner_pictures, 2U) << k << ": " << xmllinq::serialize::serialize_element(dom, paragraphs[k]);
  }
}

}  // namespace
