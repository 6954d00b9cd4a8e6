// Tests of the paragraph predicates and text helpers of the finishing passes.
#include "comparer/finalize/predicates.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "comparer/body.h"
#include "namespaces.h"

namespace {

using namespace comparer::finalize;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// The markup must hold a w:p directly under the body, since the result is dereferenced without a
// check. Further blocks are ignored. It may be called again on the same Dom, each call giving the
// paragraph of its own body.
NodeId first_paragraph(Dom& dom, std::string_view inner) {
  const NodeId body = comparer_test::parse_body(dom, inner);
  return *dom.element(body, W::p());
}

// The rows fill these fields by position. The two class numbers are the answers with and without
// moves taken into account.
struct ParagraphCase {
  const char* name;
  const char* xml;
  bool pure_deleted, pure_inserted, mixed;
  int klass_moves, klass_plain;
};

// The two pure predicates are not mirror images. Unchanged visible text beside an insertion still
// leaves a paragraph purely inserted, but beside a deletion it prevents purely deleted; a no-break
// space or a bookmark does not. The paragraph mark counts as well, so deleted content under an
// inserted mark is mixed, as is an empty paragraph whose mark carries both.
TEST(FinalizePredicates, ParagraphRevisionClasses) {
  const std::vector<ParagraphCase> cases = {
      {"deleted run and deleted mark",
       "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>", true,
       false, false, 0, 0},
      {"deleted mark, unchanged visible text", "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>",
       false, false, false, 2, 2},
      {"deleted run beside a no-break space",
       "<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del><w:r><w:t>\u00a0</w:t></w:r></w:p>", true, false,
       false, 2, 2},
      {"deleted run, inserted mark",
       "<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>", false,
       false, true, 0, 0},
      {"inserted run beside unchanged text", "<w:p><w:ins><w:r><w:t>a</w:t></w:r></w:ins><w:r><w:t>b</w:t></w:r></w:p>",
       false, true, false, 2, 2},
      {"moved-from content with deleted mark",
       "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom></w:p>", false,
       false, false, 0, 2},
      {"empty paragraph with both marks", "<w:p><w:pPr><w:rPr><w:del/><w:ins/></w:rPr></w:pPr></w:p>", false, false,
       true, 0, 0},
      {"insertion inside a hyperlink", "<w:p><w:hyperlink><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:hyperlink></w:p>",
       false, true, false, 1, 1},
      {"insertion inside a content control",
       "<w:p><w:sdt><w:sdtContent><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:sdtContent></w:sdt></w:p>", false, true,
       false, 2, 2},
      {"bookmarks beside a deletion",
       "<w:p><w:bookmarkStart/><w:del><w:r><w:delText>a</w:delText></w:r></w:del><w:bookmarkEnd/></w:p>", true, false,
       false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId p = first_paragraph(dom, c.xml);
    EXPECT_EQ(para_is_pure_deleted(dom, p), c.pure_deleted);
    EXPECT_EQ(para_is_pure_inserted(dom, p), c.pure_inserted);
    EXPECT_EQ(para_is_mixed_revision(dom, p), c.mixed);
    // The moved-from row is the one where the flag matters: its content counts as revised with
    // moves on, giving 0, and as ordinary content with moves off, giving 2. An insertion in a
    // hyperlink gives 1 either way, one in a content control 2.
    EXPECT_EQ(para_replacement_class_with_moves(dom, p, true), c.klass_moves);
    EXPECT_EQ(para_replacement_class_with_moves(dom, p, false), c.klass_plain);
  }
}

TEST(FinalizePredicates, MemoGivesStaleAnswersOnlyWhileInstalledAndPerTree) {
  Dom a, b;
  const NodeId pa = first_paragraph(a, "<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>");
  const NodeId pb = first_paragraph(b, "<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  ParagraphMemoScope scope;
  install_paragraph_memos();
  // This first question fills the memo, so it has to come before the removal below; otherwise
  // there would be no old answer to give.
  EXPECT_TRUE(para_is_pure_deleted(a, pa));
  // A node of another tree is another paragraph, whatever its id.
  EXPECT_FALSE(para_is_pure_deleted(b, pb));
  // Deliberately stale within the window.
  a.remove(*a.element(pa, W::del()));
  // The paragraph is empty by now, so a fresh reading would say false. Code that edits paragraphs
  // while the memos are installed must therefore clear them before it relies on a new answer.
  EXPECT_TRUE(para_is_pure_deleted(a, pa));
  clear_paragraph_memos();
  EXPECT_FALSE(para_is_pure_deleted(a, pa));
}

// Unlike the memo of the test above, this one must never lag behind the tree: every edit between
// two questions has to show in the next answer, without any clearing call.
TEST(FinalizePredicates, RevisionKindsFollowEveryChangeOfTheirTree) {
  Dom a, b;
  const NodeId pa = first_paragraph(a, "<w:p><w:ins><w:r><w:t>x</w:t></w:r></w:ins></w:p>");
  const NodeId pb = first_paragraph(b, "<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>");
  // The scope is tied to the first tree alone, which lets the test ask about a second tree while
  // it is open.
  const RevisionKindScope scope(a);
  EXPECT_TRUE(para_is_pure_inserted(a, pa));
  EXPECT_FALSE(para_is_mixed_revision(a, pa));
  // A node of another tree is read as it stands.
  EXPECT_TRUE(para_is_pure_deleted(b, pb));
  EXPECT_FALSE(para_is_pure_inserted(b, pb));
  // Adding a deletion, then taking the insertion away.
  const NodeId del = a.new_element(W::del());
  // An empty w:del is enough, since these predicates look for the element and not for text in it.
  // With the w:ins still there the paragraph turns from purely inserted to mixed.
  a.add(pa, del);
  EXPECT_FALSE(para_is_pure_inserted(a, pa));
  EXPECT_TRUE(para_is_mixed_revision(a, pa));
  a.remove(*a.element(pa, W::ins()));
  EXPECT_FALSE(has_ins_below(a, pa));
  EXPECT_TRUE(has_del_below(a, pa));
  // Renaming the deletion.
  a.set_name(del, W::ins());
  // The renamed element is now the sole revision, so the answer flips although no node was added
  // or removed.
  EXPECT_TRUE(para_is_pure_inserted(a, pa));
  EXPECT_FALSE(has_del_below(a, pa));
}

// The memo remembers whether a paragraph is wholly deleted only while its
// tree stands as it was read.
TEST(FinalizePredicates, WhollyDeletedAnswersFollowEveryChangeOfTheirTree) {
  Dom a;
  const NodeId p = first_paragraph(
      a, "<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>");
  const RevisionKindScope scope(a);
  EXPECT_TRUE(para_is_pure_deleted(a, p));
  // Asked twice on purpose: the first call may work the answer out and the second may take it from
  // the memo, and both must agree. The same is done for the false answer below.
  EXPECT_TRUE(para_is_pure_deleted(a, p));
  // The blank text outside the deletion is given a letter, then blanked.
  const NodeId text = a.children(*a.element(*a.element(p, W::r()), W::t()))[0];
  // The edit is made on the text node inside w:t, so no element changes. It still has to reach the
  // kept answer, because visible text outside the deletion decides it.
  a.set_text_value(text, "y");
  EXPECT_FALSE(para_is_pure_deleted(a, p));
  EXPECT_FALSE(para_is_pure_deleted(a, p));
  a.set_text_value(text, " ");
  EXPECT_TRUE(para_is_pure_deleted(a, p));
  // An insertion added below, then taken away.
  const NodeId ins = a.new_element(W::ins());
  // An insertion without any text already stops the paragraph from being wholly deleted.
  a.add(p, ins);
  EXPECT_FALSE(para_is_pure_deleted(a, p));
  a.remove(ins);
  EXPECT_TRUE(para_is_pure_deleted(a, p));
  // The deletion renamed.
  a.set_name(*a.element(p, W::del()), W::ins());
  EXPECT_FALSE(para_is_pure_deleted(a, p));
}

// The memo's walk, which learns both kinds at once, against a plain search
// for each, over random paragraphs: revisions at any depth, names sharing
// the local names in another namespace, and either kind asked first.
TEST(FinalizePredicates, RevisionKindsMatchAPlainSearch) {
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(20261216);
  // Near misses are mixed in with the real names: "inn" differs from "ins" in its last letter, and
  // the two urn:other names match in local name but not in namespace. A walk that compares names
  // loosely would fail on them.
  const std::vector<xmllinq::XName> names = {
      W::r(), W::ins(), W::del(), W::hyperlink(), W::t(), W::name("sdt"), W::name("moveFrom"), W::name("inn"),
      xmllinq::XName::get("ins", "urn:other"), xmllinq::XName::get("del", "urn:other")};
  Dom dom;
  const NodeId body = dom.new_element(W::body());
  std::vector<NodeId> paragraphs;
  for (int i = 0; i < 400; ++i) {
    const NodeId p = dom.new_element(W::p());
    dom.add(body, p);
    paragraphs.push_back(p);
    // Nodes still to be given children, each with its depth, worked off as a stack so that no
    // recursion is needed.
    std::vector<std::pair<NodeId, int>> open{{p, 0}};
    while (!open.empty()) {
      const auto [parent, depth] = open.back();
      open.pop_back();
      // Nodes at depth 0 to 4 get between zero and three children and those at depth 5 get none,
      // which bounds the tree and also leaves some paragraphs empty.
      const int kids = depth < 5 ? static_cast<int>(random() % 4) : 0;
      for (int k = 0; k < kids; ++k) {
        const NodeId c = dom.new_element(names[random() % names.size()]);
        dom.add(parent, c);
        if (random() % 3 == 0) dom.add_text(c, "x");
        open.emplace_back(c, depth + 1);
      }
    }
  }
  const RevisionKindScope scope(dom);
  for (const NodeId p : paragraphs) {
    // The expected values come from the Dom's own descendant search, which does not go through the
    // predicates under test.
    const bool ins = dom.has_descendant(p, W::ins());
    const bool del = dom.has_descendant(p, W::del());
    // Whichever kind is asked first may trigger the walk that learns both, so the order is varied
    // to check that the second answer is right too.
    if (random() % 2) {
      EXPECT_EQ(has_ins_below(dom, p), ins);
      EXPECT_EQ(has_del_below(dom, p), del);
    } else {
      EXPECT_EQ(has_del_below(dom, p), del);
      EXPECT_EQ(has_ins_below(dom, p), ins);
    }
    // Here the two predicates reduce to which kinds occur below the paragraph. The purely deleted
    // one is left out because it also depends on the visible text.
    EXPECT_EQ(para_is_pure_inserted(dom, p), ins && !del);
    EXPECT_EQ(para_is_mixed_revision(dom, p), ins && del);
  }
}

// Answers kept for paragraphs no edit touched, forgotten for the ones an
// edit reached: random edits of every kind the Dom logs (elements added,
// removed, moved between paragraphs, renamed, texts set, subtrees edited
// while detached and put back), each followed by the memo's answers for
// every paragraph against a plain search.
TEST(FinalizePredicates, RevisionKindsFollowEditsOfOtherParagraphs) {
  std::mt19937 random(20261220);
  const std::vector<xmllinq::XName> names = {W::r(), W::ins(), W::del(), W::hyperlink(), W::t()};
  Dom dom;
  const NodeId body = dom.new_element(W::body());
  std::vector<NodeId> paragraphs;
  std::vector<NodeId> inner;
  // Each paragraph gets three children with one child each, so there are 40 * 3 * 2 = 240 inner
  // nodes to begin with.
  for (int i = 0; i < 40; ++i) {
    const NodeId p = dom.new_element(W::p());
    dom.add(body, p);
    paragraphs.push_back(p);
    for (int k = 0; k < 3; ++k) {
      const NodeId c = dom.new_element(names[random() % names.size()]);
      dom.add(p, c);
      inner.push_back(c);
      const NodeId d = dom.new_element(names[random() % names.size()]);
      dom.add(c, d);
      dom.add_text(d, "x");
      inner.push_back(d);
    }
  }
  // Opened once the setup is done and kept open through all the steps, so answers from earlier
  // steps are there to go stale if an edit is missed.
  const RevisionKindScope scope(dom);
  // The list must not be empty, as its size is the divisor. Neither list shrinks here: removed
  // nodes stay in inner, so later steps also pick detached ones.
  const auto pick = [&](const std::vector<NodeId>& from) { return from[random() % from.size()]; };
  // Whether a is b or lies below it.
  const auto within = [&](NodeId a, NodeId b) {
    for (std::optional<NodeId> cur = a; cur; cur = dom.parent(*cur))
      if (*cur == b) return true;
    return false;
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const NodeId n = pick(inner);
    switch (random() % 6) {
      case 0: {
        const NodeId c = dom.new_element(names[random() % names.size()]);
        // The chosen node may be detached, and then the new element lies below no paragraph until
        // a later step puts its subtree back.
        dom.add(n, c);
        inner.push_back(c);
        break;
      }
      case 1:
        // The node may have been detached by an earlier step, so this also covers removing one
        // that has no parent.
        dom.remove(n);
        break;
      case 2: {
        const NodeId to = random() % 2 ? pick(paragraphs) : pick(inner);
        // The check comes before the removal, so a refused move leaves the tree untouched.
        if (within(to, n)) break;
        dom.remove(n);
        dom.add(to, n);
        break;
      }
      case 3:
        if (dom.is_element(n)) dom.set_name(n, names[random() % names.size()]);
        break;
      case 4: {
        // Edited while detached, then put back where it stood or elsewhere.
        const auto parent = dom.parent(n);
        // A node that is already detached has no place to return to, so the step does nothing.
        if (!parent) break;
        dom.remove(n);
        // The new revision is added while its subtree hangs under no paragraph. The paragraph that
        // receives the subtree must still learn of it, and the one it left must forget what it
        // held.
        const NodeId c = dom.new_element(random() % 2 ? W::ins() : W::del());
        dom.add(n, c);
        inner.push_back(c);
        const NodeId to = random() % 2 ? *parent : pick(paragraphs);
        if (!within(to, n)) dom.add(to, n);
        break;
      }
      default: {
        const NodeId p = pick(paragraphs);
        // The node is added without being removed first, so it may still have a parent. No loop
        // can arise, since the paragraphs sit directly under the body and are not themselves
        // moved.
        dom.add(p, n);
        break;
      }
    }
    // Asking about every paragraph after each step also refills the memo, so the next edit always
    // meets kept answers.
    for (const NodeId p : paragraphs) {
      EXPECT_EQ(has_ins_below(dom, p), dom.has_descendant(p, W::ins()));
      EXPECT_EQ(has_del_below(dom, p), dom.has_descendant(p, W::del()));
    }
  }
}

// The paragraph and block lists kept while a scope is open are the lists a
// search gives after every kind of edit, and are given again where nothing
// changed.
TEST(FinalizePredicates, ParagraphListFollowsEdits) {
  // A plain function pointer is enough because the edits capture nothing; whatever they need they
  // find from the body.
  struct Edit {
    const char* name;
    void (*apply)(Dom& dom, NodeId body);
  };
  // The edits differ in which list they touch. A run renamed a paragraph joins the paragraph list
  // from inside another paragraph but is no block; added section properties change neither list;
  // an attribute changes neither. Moving a paragraph into the cell takes it from the blocks and
  // keeps it among the paragraphs.
  const std::vector<Edit> edits = {
      {"nothing", [](Dom&, NodeId) {}},
      {"a paragraph added",
       [](Dom& dom, NodeId body) { dom.add(body, dom.new_element(W::p())); }},
      {"a paragraph removed", [](Dom& dom, NodeId body) { dom.remove(*dom.element(body, W::p())); }},
      {"a paragraph moved into a cell",
       [](Dom& dom, NodeId body) {
         // The search covers the body's direct children, so this is the last top-level paragraph
         // and not the one already in the cell.
         const NodeId p = dom.elements(body, W::p()).back();
         dom.remove(p);
         dom.add(*dom.element(*dom.element(*dom.element(body, W::tbl()), W::tr()), W::tc()), p);
       }},
      {"a run renamed a paragraph",
       [](Dom& dom, NodeId body) { dom.set_name(*dom.element(*dom.element(body, W::p()), W::r()), W::p()); }},
      {"a paragraph renamed a run", [](Dom& dom, NodeId body) { dom.set_name(*dom.element(body, W::p()), W::r()); }},
      {"an attribute set", [](Dom& dom, NodeId body) {
         dom.set_attribute_value(*dom.element(body, W::p()), W::val(), "x");
       }},
      {"section properties added", [](Dom& dom, NodeId body) { dom.add(body, dom.new_element(W::sect_pr())); }},
      {"a table renamed section properties",
       [](Dom& dom, NodeId body) { dom.set_name(*dom.element(body, W::tbl()), W::sect_pr()); }},
      {"a block moved to the front", [](Dom& dom, NodeId body) {
         // The same blocks remain and just their order changes, so a check by count alone would
         // miss it.
         const NodeId last = dom.elements(body).back();
         dom.remove(last);
         dom.add_first(body, last);
       }}};
  // The blocks as a search finds them: the body's element children but its
  // section properties.
  const auto blocks = [](const Dom& dom, NodeId body) {
    std::vector<NodeId> out;
    for (const NodeId c : dom.elements(body))
      if (!dom.name_is(c, W::sect_pr())) out.push_back(c);
    return out;
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // Each edit starts from a fresh tree, since the edits are not undone.
    Dom dom;
    const NodeId body = comparer_test::parse_body(
        dom, "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/><w:p/>");
    const RevisionKindScope scope(dom);
    // Asked before the edit so that both lists are already kept when it happens; otherwise the
    // later questions would test a first search and no update.
    EXPECT_EQ(paragraphs_below(dom, body), dom.descendants(body, W::p()));
    EXPECT_EQ(body_blocks_of(dom, body), blocks(dom, body));
    edit.apply(dom, body);
    EXPECT_EQ(paragraphs_below(dom, body), dom.descendants(body, W::p()));
    EXPECT_EQ(body_blocks_of(dom, body), blocks(dom, body));
    // Repeated with nothing changed in between, so that a list given again is compared as well as
    // one just made.
    EXPECT_EQ(body_blocks_of(dom, body), blocks(dom, body));
    EXPECT_EQ(paragraphs_below(dom, *dom.element(body, W::tbl())), dom.descendants(*dom.element(body, W::tbl()), W::p()));
  }
}

TEST(FinalizePredicates, TextMeasures) {
  Dom dom;
  const NodeId p = first_paragraph(
      dom,
      "<w:p><w:del><w:r><w:delText>xy</w:delText></w:r></w:del><w:r><w:t>Ab</w:t></w:r>"
      "<w:ins><w:r><w:t>c</w:t></w:r></w:ins></w:p>");
  // Deleted text comes after the text that stays, although it is first in the paragraph, and each
  // piece is followed by a space, including the last.
  EXPECT_EQ(para_revision_body_text(dom, p), "Ab c xy ");
  // Deleted characters count as well: two in Ab, one in c and two in xy make 5.
  EXPECT_EQ(para_body_alnum_len(dom, p), 5u);
  // The tokens are lowercased, so Ab becomes ab, and the set drops repeats and order.
  EXPECT_EQ(body_token_set(para_revision_body_text(dom, p)), (std::set<std::string>{"ab", "c", "xy"}));
  EXPECT_EQ(para_side_word_count(dom, p, true), 1u);
  EXPECT_EQ(para_side_word_count(dom, p, false), 1u);
  EXPECT_FALSE(para_has_no_text(dom, p));

  Dom d2;
  const NodeId br = first_paragraph(d2, "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
  // A page break stops a paragraph from counting as without text, although its body text holds
  // nothing but whitespace. The two predicates are not interchangeable, and a tab, tested next,
  // does not have this effect.
  EXPECT_FALSE(para_has_no_text(d2, br));
  EXPECT_TRUE(para_body_text_is_whitespace_only(d2, br));
  const NodeId tab = first_paragraph(d2, "<w:p><w:r><w:tab/></w:r></w:p>");
  EXPECT_TRUE(para_has_no_text(d2, tab));
}

TEST(FinalizePredicates, AcceptedTextJoinsParagraphsWithDeletedMarks) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom,
      "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>A</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>B</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>C</w:t></w:r><w:del><w:r><w:t>gone</w:t></w:r></w:del></w:p>");
  const auto blocks = dom.elements(body);
  // Accepting the deletion of a paragraph mark merges that paragraph into the next, so A and B run
  // on into C. The text inside w:del is dropped even though it stands in w:t.
  EXPECT_EQ(accepted_text(dom, blocks, blocks[2]), "ABC");
  // Leaving out the first block shows that the joining goes no further back than the list it is
  // given, whatever precedes it in the body.
  const std::vector<NodeId> tail(blocks.begin() + 1, blocks.end());
  EXPECT_EQ(accepted_text(dom, tail, blocks[2]), "BC");
}

TEST(FinalizePredicates, DemoTitles) {
  // The word must stand whole, in either case: Demonstration and "Dem o" fail while DEMO passes.
  // Finding it is not enough, as "Demo Product", "Demo 2024" and the nine-word title are refused.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"Product Demo", true},    {"Demo", true},        {"Demo of X", true}, {"Live demo 2", true},
      {"Demo 3D", true},         {"Product Demonstration", false},           {"Demo Product", false},
      {"Demo 2024", false},      {"a b c d e f g h Demo", false},          {"D\u00e9mo", false},
      {"Our DEMO day", true},    {"Dem o", false}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    Dom dom;
    // The text is pasted into the markup as it is, so a row must not contain characters that XML
    // reserves.
    const NodeId p = first_paragraph(dom, std::string("<w:p><w:r><w:t>") + text + "</w:t></w:r></w:p>");
    EXPECT_EQ(para_looks_like_demo_title(dom, p), expected);
  }
}

// The word "demo" is looked for in the paragraph's texts where they stand:
// paragraphs whose texts are split, deleted, nested or of other elements
// read as their body text reads.
TEST(FinalizePredicates, DemoTitlesOverManyTexts) {
  // Texts are not glued together, so "De" and "mo" in two runs make no word. Deleted text,
  // hyperlinks and text box content all count, while field instructions do not. Demo followed by
  // Product in another run is refused just as it is within a single text.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"<w:r><w:t>Product </w:t></w:r><w:r><w:t>Demo</w:t></w:r>", true},
      {"<w:r><w:t>De</w:t></w:r><w:r><w:t>mo</w:t></w:r>", false},
      {"<w:del><w:r><w:delText>Old demo</w:delText></w:r></w:del>", true},
      {"<w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del><w:r><w:delText>DEMO</w:delText></w:r></w:del>", true},
      {"<w:hyperlink><w:r><w:t>Live demo</w:t></w:r></w:hyperlink>", true},
      {"<w:r><w:instrText>demo</w:instrText></w:r>", false},
      {"<w:r><w:t>Demo</w:t></w:r><w:r><w:t>Product</w:t></w:r>", false},
      {"<w:r><w:t>Product</w:t></w:r><w:r><w:t>Demonstration</w:t></w:r>", false},
      {"<w:r><w:t>Title</w:t><w:txbxContent><w:p><w:r><w:t>demo</w:t></w:r></w:p></w:txbxContent></w:r>", true},
      {"<w:r><w:t></w:t></w:r>", false},
  };
  for (const auto& [inner, expected] : cases) {
    SCOPED_TRACE(inner);
    Dom dom;
    const NodeId p = first_paragraph(dom, std::string("<w:p>") + inner + "</w:p>");
    EXPECT_EQ(para_looks_like_demo_title(dom, p), expected);
  }
}

// "demo" is found at every place within a text, eight bytes at a time or
// byte by byte near the end.
TEST(FinalizePredicates, DemoTitlesAtEveryOffset) {
  // The word starts at byte k + 1, after the lead and a space, so it begins at bytes 1 to 20 and
  // meets every position within an eight-byte step. The tail " Dem" ends one letter short, where
  // the search must stop at the end of the text, and " demo." shows that punctuation ends the
  // word.
  for (std::size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string lead(k, 'x');
    for (const auto& [tail, expected] : std::vector<std::pair<std::string, bool>>{
             {" DeMo", true}, {" Dem", false}, {" demo.", true}, {" Dxmo", false}}) {
      Dom dom;
      const NodeId p = first_paragraph(dom, "<w:p><w:r><w:t>" + lead + tail + "</w:t></w:r></w:p>");
      EXPECT_EQ(para_looks_like_demo_title(dom, p), expected) << tail;
    }
  }
}

TEST(FinalizePredicates, WordHelpers) {
  // Punctuation separates tokens, so World-2 gives two, and letters are lowercased; the next
  // helper splits likewise but keeps the case.
  EXPECT_EQ(alnum_tokens("Hello, World-2"), (std::vector<std::string>{"hello", "world", "2"}));
  EXPECT_EQ(split_words_preserve("Hello, World"), (std::vector<std::string>{"Hello", "World"}));
  EXPECT_EQ(trailing_alnum_token("see Section 4."), std::optional<std::string>("4"));
  // The token is matched without regard to case and the period after it goes too, while the space
  // before it is kept. A text that does not end in the token gives no result, as the next check
  // shows.
  EXPECT_EQ(strip_trailing_alnum_token("Terms of Sale.", "sale"), std::optional<std::string>("Terms of "));
  EXPECT_FALSE(strip_trailing_alnum_token("Terms", "sale"));
  // Both halves keep the space next to the token, so joining them with the token restores the
  // spacing. With nothing but blanks around the token there is no split.
  const auto split = split_around_token("New Pricing Guide", "pricing");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "New ");
  EXPECT_EQ(split->second, " Guide");
  EXPECT_FALSE(split_around_token("  pricing ", "pricing"));
  // A side needs the period if it starts in lower case or with a digit and has no closing mark.
  // Leading blanks are skipped, as " 42" shows.
  EXPECT_TRUE(side_needs_borrowed_period("continues here"));
  EXPECT_FALSE(side_needs_borrowed_period("continues here?"));
  EXPECT_FALSE(side_needs_borrowed_period("Starts upper"));
  EXPECT_TRUE(side_needs_borrowed_period(" 42"));
  const std::vector<std::string> ins = {"the", "payment", "terms", "is", "due"};
  const std::vector<std::string> del = {"payment", "was", "terms", "due"};
  // Pairs hold an index into the first list, then one into the second. "payment" gives {1, 0} and
  // "terms" gives {2, 2}. The word "due" is common to both and in order, at 4 and 3, yet is left
  // out, so this is not a plain longest common subsequence.
  const auto pairs = word_lcs_indices_eligible(ins, del);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {2, 2}}));
}

// Adding or dropping a word changes a size, so a deliberate edit of either table has to be matched
// here. The entries checked by position also catch some reorderings.
TEST(FinalizePredicates, StopWordTablesArePinned) {
  EXPECT_EQ(FREE_MESH_STOP_WORDS.size(), 41u);
  EXPECT_EQ(FREE_MESH_STOP_WORDS.front(), "this");
  EXPECT_EQ(FREE_MESH_STOP_WORDS.back(), "out");
  EXPECT_EQ(TITLE_MESH_STOP_WORDS.size(), 29u);
  EXPECT_EQ(TITLE_MESH_STOP_WORDS[26], "text");
  EXPECT_EQ(TITLE_MESH_STOP_WORDS.back(), "simple");
}

TEST(FinalizePredicates, TextSides) {
  Dom dom;
  const NodeId p = first_paragraph(
      dom,
      "<w:p><w:r><w:t>a</w:t></w:r><w:moveTo><w:r><w:t>b</w:t></w:r></w:moveTo>"
      "<w:ins><w:r><w:delText>c</w:delText></w:r></w:ins><w:r><w:t>.</w:t></w:r></w:p>");
  const auto leaves = text_leaves_of(dom, p);
  // Must stop the test on failure, since the checks below index the leaves up to 3.
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(text_side(dom, leaves[0], p), "eq");
  // Text moved here counts as inserted, although no w:ins surrounds it.
  EXPECT_EQ(text_side(dom, leaves[1], p), "ins");
  // The w:delText decides over the w:ins around it.
  EXPECT_EQ(text_side(dom, leaves[2], p), "del");
  // The period qualifies because it is the last leaf and belongs to neither side.
  EXPECT_EQ(trailing_equal_period(dom, p), std::optional<NodeId>(leaves[3]));
  // Text of all sides is joined in document order with nothing between the pieces.
  EXPECT_EQ(collapsed_text(dom, p), std::optional<std::string>("abc."));
}

}  // namespace

namespace {

// Rows fill this by position, so the order of the fields must match both the rows and the way they
// are read. The last number is the count of words.
struct ClassifierCase {
  const char* xml;
  bool heading, heading_or_title, page_break, field_residue, live_pilcrow, visually_blank, digits_only;
  std::size_t words;
};

TEST(FinalizePredicates, StyleAndContentClassifiers) {
  const std::vector<ClassifierCase> cases = {
      {"<w:p><w:pPr><w:pStyle w:val=\"TITLE\"/></w:pPr><w:r><w:t>A b</w:t></w:r></w:p>", false, true, false, false,
       false, false, false, 2},
      {"<w:p><w:pPr><w:pStyle w:val=\"Heading\"/></w:pPr></w:p>", true, true, false, false, true, true, false, 0},
      {"<w:p><w:pPr><w:pStyle w:val=\"head\"/></w:pPr></w:p>", false, false, false, false, true, true, false, 0},
      {"<w:p><w:pPr><w:pStyle w:val=\"Subtitle\"/></w:pPr></w:p>", false, false, false, false, true, true, false, 0},
      {"<w:p><w:pPr><w:pStyle w:val=\"Heading 2\"/><w:pageBreakBefore w:val=\"0\"/></w:pPr></w:p>", true, true, true,
       false, true, true, false, 0},
      {"<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>", false, false, true, false, false, false, false, 0},
      {"<w:p><w:r><w:br w:type=\"column\"/></w:r></w:p>", false, false, false, false, false, false, false, 0},
      {"<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:del><w:r>"
       "<w:delText>3</w:delText></w:r></w:del><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       false, false, false, true, false, false, true, 1},
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t></w:t></w:r></w:p>", false, false, false, false, true, true, false, 0},
      {"<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:r><w:t></w:t></w:r></w:p>", false, false, false, false, false,
       true, false, 0},
      {"<w:p><w:r><w:rPr><w:ins/></w:rPr><w:t></w:t></w:r></w:p>", false, false, false, false, false, true, false, 0},
      {"<w:p><w:r><w:tab/></w:r></w:p>", false, false, false, false, false, true, false, 0},
      {"<w:p><w:r><w:t> </w:t></w:r></w:p>", false, false, false, false, false, true, false, 0},
      {"<w:p><w:r><w:t xml:space=\"preserve\"> 2024 </w:t></w:r></w:p>", false, false, false, false, false, false,
       true, 1},
      {"<w:p><w:r><w:t>12 34</w:t></w:r></w:p>", false, false, false, false, false, false, true, 2},
      {"<w:p><w:r><w:t>1.5</w:t></w:r></w:p>", false, false, false, false, false, false, false, 1},
      {"<w:p><m:oMathPara/></w:p>", false, false, false, false, false, false, false, 0},
      {"<w:p><w:bookmarkStart w:id=\"1\"/></w:p>", false, false, false, false, false, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    Dom dom;
    const NodeId p = first_paragraph(dom, c.xml);
    // "Heading" and "Heading 2" pass, while "head" is too short to match and Subtitle is no
    // heading.
    EXPECT_EQ(para_has_heading_style(dom, p), c.heading);
    // Adds the title style, matched whatever its case, as TITLE shows; Subtitle still fails.
    EXPECT_EQ(para_has_heading_or_title_style(dom, p), c.heading_or_title);
    // A w:pageBreakBefore counts by its presence, even with the value 0. Among w:br elements the
    // page type counts and the column type does not.
    EXPECT_EQ(para_carries_page_break(dom, p), c.page_break);
    EXPECT_EQ(para_is_field_residue(dom, p), c.field_residue);
    // Formatting on an empty run does no harm, but an inserted mark, a w:ins in the run's
    // properties, a tab, a blank or a bookmark each make the answer false.
    EXPECT_EQ(paragraph_has_live_empty_pilcrow(dom, p), c.live_pilcrow);
    // Tabs, blanks and bookmarks count as blank, while breaks of either type and math do not, so a
    // paragraph can be blank here without passing the check before.
    EXPECT_EQ(para_is_visually_blank(dom, p), c.visually_blank);
    // Blanks around or between digits are allowed, so "12 34" passes, but the point in "1.5" fails
    // it. A paragraph without text is not digits only, and a deleted "3" counts.
    EXPECT_EQ(para_body_is_digits_only(dom, p), c.digits_only);
    // Words are parted by blanks, so "12 34" is 2 and "1.5" is 1. The field instruction PAGE is
    // not counted: that row gives 1 for its deleted "3".
    EXPECT_EQ(para_word_atom_count(dom, p), c.words);
  }
}

TEST(FinalizePredicates, RevisedTextAndStoryFinalKeptBlank) {
  Dom dom;
  const NodeId p = first_paragraph(
      dom, "<w:p><w:r><w:t>a</w:t></w:r><w:del><w:r><w:t>gone</w:t></w:r></w:del><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>");
  // Reads the paragraph as if its revisions were accepted: the inserted b stays and the deleted
  // text goes, even though it stands in w:t.
  EXPECT_EQ(revised_text(dom, p), "ab");

  const std::string deleted = "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>";
  // The final paragraph must be blank and unrevised, and a deleted paragraph must come before it.
  // A break makes it not blank, an inserted mark means it was not kept, and blank paragraphs with
  // no deletion before them do not qualify.
  const std::vector<std::pair<std::string, bool>> cases = {
      {deleted + "<w:p><w:r><w:t> </w:t></w:r></w:p>", true},
      {deleted + "<w:p><w:bookmarkStart w:id=\"1\"/></w:p>", true},
      {deleted + "<w:p><w:r><w:br/></w:r></w:p>", false},
      {deleted + "<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr></w:p>", false},
      {"<w:p/><w:p/>", false},
      {"<w:p/>", false},
  };
  for (const auto& [xml, expected] : cases) {
    SCOPED_TRACE(xml);
    Dom d;
    const NodeId body = comparer_test::parse_body(d, xml);
    const auto blocks = d.elements(body);
    EXPECT_EQ(story_final_kept_blank(d, blocks), expected);
  }
}

}  // namespace
