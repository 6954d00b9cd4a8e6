// Tests of the word-level re-meshing passes: body pairs through the whole
// driver, each redline read back with the revision processor both ways, and
// the passes on small hand-made stories.
#include "comparer/finalize/remesh/remesh.h"
#include "comparer/finalize/reshape/steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "support/compare_read_back.h"
#include "xmllinq/serialize.h"

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;

using compare_read_back::parse_document;

// Paragraphs as read with their formatting: each w:t's text, bold stretches
// between asterisks, italic between underscores.
std::vector<std::string> formatted_paragraphs(const Dom& dom, NodeId root, bool with_format = true) {
  // Only w:t is read, so text still held in w:delText does not show; a redline has to be accepted
  // or rejected before its reading means anything.
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string line;
    std::string open;
    for (NodeId t : dom.descendants(p, W::t())) {
      // The mark is "", "*", "_" or "*_". The mere presence of w:b or w:i sets it, without a look
      // at any value on the element. With with_format false it stays empty and the line is plain
      // text.
      std::string mark;
      if (const auto r = dom.parent(t); r && with_format)
        if (const auto rpr = dom.element(*r, W::r_pr())) {
          if (dom.element(*rpr, W::name("b"))) mark += "*";
          if (dom.element(*rpr, W::name("i"))) mark += "_";
        }
      // Marks are written only where the format changes, so neighbouring runs of one format read
      // as one stretch however the text is cut into runs. Bold "Pay" and bold "ment" followed by
      // plain " is due" give "*Payment* is due". Without this, a pass that splits a run would seem
      // to change the story.
      if (mark != open) {
        line += open + mark;
        open = mark;
      }
      line += dom.value_str(t).view();
    }
    // Closes a stretch that runs to the paragraph's end. As open starts empty for the next
    // paragraph, bold across two paragraphs reads as two closed stretches.
    line += open;
    out.push_back(line);
  }
  return out;
}

// The redline as XML with four paragraph lists. The driver tests hold accepted against modified
// and rejected against original.
struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

// The same formatted reader is handed in for the comparison's readings, so a lost or added bold
// shows up as a difference just as changed words do.
Result run(std::string_view a, std::string_view b, const Settings& settings = Settings::default_settings()) {
  auto r = compare_read_back::run(a, b, settings, [](const Dom& d, NodeId r) { return formatted_paragraphs(d, r); });
  return {std::move(r.xml), std::move(r.accepted), std::move(r.rejected), std::move(r.original), std::move(r.modified)};
}

// Shortens failure messages to the part from the body on. XML without that exact tag comes back
// whole, so a broken result can still be seen.
std::string body_of(const std::string& xml) {
  const auto at = xml.find("<w:body>");
  return at == std::string::npos ? xml : xml.substr(at);
}

// ---- Hand-made stories ----

const Settings SETTINGS = Settings::default_settings();
// A run property block to pass as rpr to the builders below; they put it first in the run, where
// WordprocessingML wants it.
const std::string BOLD = "<w:rPr><w:b/></w:rPr>";

// The text goes in unescaped, so it must hold no "<" or "&". The xml:space attribute keeps spaces
// at the ends of a run, which the stories need as words are often split from their neighbours
// right at a space.
std::string run_xml(std::string_view text, std::string_view rpr = "") {
  return "<w:r>" + std::string(rpr) + "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}
// The ids are fixed: 1 on insertions, 2 on deletions, 3 on the paragraph marks of para(). Repeats
// within a story are accepted here, and a fragment asking for another id can only match something
// the pass wrote.
std::string ins(std::string_view text, std::string_view rpr = "", std::string_view author = "Ann") {
  return "<w:ins w:id=\"1\" w:author=\"" + std::string(author) + "\" w:date=\"2024-01-01T00:00:00Z\"><w:r>" +
         std::string(rpr) + "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:ins>";
}
// Deleted text stands in w:delText, not w:t, so formatted_paragraphs sees it only once a rejection
// has turned it back into live text.
std::string del(std::string_view text, std::string_view rpr = "", std::string_view author = "Ann") {
  return "<w:del w:id=\"2\" w:author=\"" + std::string(author) + "\" w:date=\"2024-01-01T00:00:00Z\"><w:r>" +
         std::string(rpr) + "<w:delText xml:space=\"preserve\">" + std::string(text) + "</w:delText></w:r></w:del>";
}
// A paragraph; mark is "", "ins" or "del".
std::string para(std::string_view content, std::string_view mark = "") {
  // The mark concerns the paragraph's end, not its content. When a deleted mark is accepted, or an
  // inserted one rejected, the paragraph runs together with the one after it. Many cases below
  // rest on this: text may cross such a mark without changing the reading in which the mark goes
  // away.
  std::string out = "<w:p>";
  if (!mark.empty())
    out += "<w:pPr><w:rPr><w:" + std::string(mark) + " w:id=\"3\" w:author=\"Ann\" w:date=\"2024-01-01T00:00:00Z\"/>"
           "</w:rPr></w:pPr>";
  return out + std::string(content) + "</w:p>";
}

// Both readings of a story through the revision processor, each on a fresh
// tree, with formatting.
std::pair<std::vector<std::string>, std::vector<std::string>> readings(const Dom& dom, NodeId root,
                                                                      bool with_format = true) {
  // Serialized once, so both readings start from the same text and the caller's tree is left as it
  // was. That lets the tests read a story, run a pass on the same tree and read it again.
  const std::string xml = xmllinq::serialize::serialize_element(dom, root);
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  // The accepted reading fills first and the rejected one second; callers rely on this order when
  // they pair them with the modified and the original input.
  for (bool accept : {true, false}) {
    Dom d;
    NodeId r = comparer_test::parse_root(d, xml);
    r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
               : revision_processor::reject_revisions_document(d, r);
    (accept ? out.first : out.second) = formatted_paragraphs(d, r, with_format);
  }
  return out;
}

// The body's children as one string for comparing and searching. The root must have a body, as the
// lookup is dereferenced unchecked.
std::string clean_body(const Dom& dom, NodeId root) {
  std::string out;
  for (NodeId c : dom.elements(*dom.element(root, W::body())))
    out += xmllinq::serialize::serialize_element(dom, c);
  std::string clean;
  // Each child is serialized on its own and may carry namespace declarations, which would break up
  // fragments such as "<w:p><w:del". They are cut out here and the other characters are copied as
  // they are.
  for (std::size_t i = 0; i < out.size();) {
    // Seven is the length of " xmlns:" with its leading space. The inner find reaches the opening
    // quote of the value, the outer one the closing quote, and the last + 1 steps past it, so the
    // copy goes on with the next attribute or the tag's end.
    if (out.compare(i, 7, " xmlns:") == 0) {
      i = out.find('"', out.find('"', i) + 1) + 1;
      continue;
    }
    clean += out[i++];
  }
  return clean;
}

// One story for a pass and what should come of it. Cases where the pass must hold back leave the
// fragments empty, since the body is then required to be the same text as before.
struct PassCase {
  const char* name;
  // The body's children only, as built by para().
  std::string body;
  // Measured on the text of clean_body, so a change of ids or attributes alone also counts as
  // acting.
  bool acts;
  std::vector<std::string> fragments;  // in order, in the rewritten body
  // Whether the guard's own reading stays too (it keeps a trailing empty
  // paragraph that an inserted last mark cannot remove; the driver then
  // compares with the inputs).
  bool guard_same = true;
};

// The whole finishing stage on the story: its guard keeps the pass (the
// fragments stand in order) and the story reads as before.
void expect_finish_keeps(const PassCase& c) {
  // Tells a failure in this second check from one in check_pass, which makes the same comparisons
  // under the same case name.
  SCOPED_TRACE("finishing stage");
  Dom dom;
  // The story is parsed afresh from the case, so the stage gets the story before the pass and not
  // the pass's output.
  const NodeId root = *dom.parent(comparer_test::parse_body(dom, c.body));
  const auto read_before = readings(dom, root);
  comparer::BodyState st;
  // The two inputs are stood in for by empty documents; what they read as is supplied through the
  // paragraph lists below.
  st.original_root = parse_document(dom, "");
  st.modified_root = parse_document(dom, "");
  // As the driver knows them: the paragraphs of the two inputs.
  const auto plain = readings(dom, root, false);
  // A hand-made redline has no real inputs, so they are derived from it: accepting gives the
  // modified paragraphs, rejecting the original ones. They are read without format marks, because
  // asterisks would otherwise stand in the text as if they were part of it.
  st.readings_known = true;
  st.modified_paragraphs = plain.first;
  st.original_paragraphs = plain.second;
  comparer::finalize::run_finishing_stage(dom, root, SETTINGS, st);
  const std::string after = clean_body(dom, root);
  const auto read_after = readings(dom, root);
  EXPECT_EQ(read_after.first, read_before.first) << after;
  EXPECT_EQ(read_after.second, read_before.second) << after;
  // Each search starts where the last match ended, so the fragments have to stand in the given
  // order, and a repeated fragment such as "<w:ins" must be found again further on.
  std::size_t at = 0;
  for (const auto& f : c.fragments) {
    // Fragments that name a revision id are checked only on the bare pass, so this check does not
    // depend on the ids the whole stage leaves behind.
    if (f.find("w:id=") != std::string::npos) continue;
    const auto found = after.find(f, at);
    ASSERT_NE(found, std::string::npos) << "missing " << f << " in " << after;
    at = found + f.size();
  }
}

// Runs the pass on each story: it acts or not as the case says, the story
// reads as before both ways (text and formatting), and the fragments stand
// in order.
template <typename Pass>
void check_pass(const std::vector<PassCase>& cases, Pass pass) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId root = *dom.parent(comparer_test::parse_body(dom, c.body));
    // Taken before the pass because it rewrites the tree in place; the three kinds of reading
    // below are likewise taken on both sides of the call.
    const std::string before = clean_body(dom, root);
    const auto read_before = readings(dom, root);
    // The finishing stage's own reader is checked beside the revision processor. A pass could keep
    // one reading and upset the other, and the two can differ, which is what guard_same allows
    // for.
    const auto guard_before = std::make_pair(comparer::finalize::story_reading(dom, root, true),
                                             comparer::finalize::story_reading(dom, root, false));
    pass(dom, root);
    const std::string after = clean_body(dom, root);
    // Works both ways: a case with acts false fails if the pass touches anything in the body, and
    // one with acts true fails if nothing changed.
    EXPECT_EQ(after != before, c.acts) << after;
    const auto read_after = readings(dom, root);
    EXPECT_EQ(read_after.first, read_before.first) << after;
    EXPECT_EQ(read_after.second, read_before.second) << after;
    if (c.guard_same) {
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), guard_before.first);
      EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), guard_before.second);
    }
    std::size_t at = 0;
    for (const auto& f : c.fragments) {
      const auto found = after.find(f, at);
      // A missing fragment ends the whole function, so the cases after it are not run; the EXPECT
      // checks above let the loop go on.
      ASSERT_NE(found, std::string::npos) << "missing " << f << " in " << after;
      at = found + f.size();
    }
    // Only stories the pass rewrites are taken through the whole stage. Where the pass holds back,
    // another step of the stage may still have work to do, so nothing is asserted.
    if (c.acts) expect_finish_keeps(c);
  }
}

// A deletion and an insertion directly side by side, after unchanged text with a letter in it, are
// cut into smaller replacements. In the first case "The" and "shall deliver" become unchanged
// text. "goods" occurs on both sides but stays in the last replacement, as "all goods" against
// "goods promptly". Hyphens part words: "2-year" and "3-year" differ only in the digit, and "-year
// lease, as" is kept.
TEST(Remesh, BookendedReplacement) {
  // In the two cases about the shared word, "must" and "wares" replace "shall" and "goods", so
  // that "deliver" is the word under test. "The" still matches in the first of them, which shows
  // that it alone does not set the pass off.
  check_pass(
      {
          {"the shared word and the common edges read unchanged",
           para(run_xml("Clause 4: ") + del("The contractor shall deliver goods promptly") +
                ins("The supplier shall deliver all goods")),
           true,
           {">Clause 4: <", ">The <", "<w:ins", ">supplier<", "<w:del", ">contractor<", "> shall deliver <", "<w:ins",
            ">all goods<", "<w:del", ">goods promptly<"}},
          {"punctuation, apostrophes, digits and hyphens are kept",
           para(run_xml("Under ") + del("the tenant's 2-year lease, as signed") +
                ins("the landlord's 3-year lease, as amended")),
           true,
           {">the <", ">landlord's 3<", ">tenant's 2<", ">-year lease, as <", ">amended<", ">signed<"}},
          {"each piece keeps its side's author and format",
           para(run_xml("Clause 4: ") + del("The contractor shall deliver goods promptly", BOLD, "Bea") +
                ins("The supplier shall deliver goods today", BOLD, "Ann")),
           true,
           {"w:author=\"Ann\"", "supplier", "<w:del w:id=\"2\" w:author=\"Bea\"", "<w:b />", "contractor"}},
          {"an unchanged run between the wrappers",
           para(run_xml("Clause 4: ") + del("The contractor shall deliver goods promptly") + run_xml(" and ") +
                ins("The supplier shall deliver all goods")),
           false,
           {}},
          {"the shared word spelled differently",
           para(run_xml("Clause 4: ") + del("The contractor shall Deliver goods promptly") +
                ins("The supplier must deliver all wares")),
           false,
           {}},
          {"the shared word formatted differently",
           para(run_xml("Clause 4: ") + del("The contractor shall deliver goods promptly", BOLD) +
                ins("The supplier must deliver all wares")),
           false,
           {}},
          {"three words on a side", para(run_xml("Clause 4: ") + del("deliver goods promptly") +
                                         ins("The supplier shall deliver all goods")),
           false,
           {}},
          {"no letter in the unchanged text",
           para(run_xml(": ") + del("The contractor shall deliver goods promptly") +
                ins("The supplier shall deliver all goods")),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::free_mesh_bookended_ins_del(dom, root); });
}

// Here the replacement makes up the paragraph, with no lettered unchanged run around it. Matching
// is by exact spelling: "Approved" against "approved" and "ANNUAL" against "annual" stay replaced,
// and the "the" between them is swallowed into the replacement, so the first kept text is " budget
// report ". Four words on a side are too few, and an insertion ending in a space is left alone.
TEST(Remesh, WholesaleRewording) {
  check_pass(
      {
          {"shared words stay, commas and the period too",
           para(del("Yesterday, the committee's members approved our annual budget report.") +
                ins("Today, the board's directors approved the annual budget report.")),
           true,
           {">Today, the board's directors<", ">Yesterday, the committee's members<", "> approved <",
            ">the<", ">our<", "> annual budget report.<"}},
          {"the example sentence",
           para(del("The committee approved the annual budget report yesterday") +
                ins("The board approved the revised annual budget report today")),
           true,
           {">The <", ">board<", ">committee<", "> approved the <", ">revised <", ">annual budget report <",
            ">yesterday<", ">today<"}},
          {"a word matched in other case stays a replacement",
           para(del("Members Approved the ANNUAL budget report yesterday") +
                ins("Directors approved the annual budget report today")),
           true,
           {">Directors approved the annual<", ">Members Approved the ANNUAL<", "> budget report <"}},
          {"an unchanged run with a letter", para(run_xml("x ") + del("The committee approved the annual budget report") +
                                                   ins("The board approved the revised annual budget report")),
           false,
           {}},
          {"four words on a side",
           para(del("approved annual budget report") + ins("The board approved the revised annual budget report")),
           false,
           {}},
          {"an inserted text ending in a space",
           para(del("The committee approved the annual budget report") +
                ins("The board approved the revised annual budget report ")),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::free_mesh_wholesale_body_mix(dom, root); });
}

// For titles too short for the passes above. "Draft Budget" against "Annual Budget Overview"
// becomes inserted "Annual", deleted "Draft", unchanged " Budget" and inserted " Overview"; the
// space goes with the shared word. The shared word must be the last of the deleted title and
// spelled alike, and the paragraph may hold no unchanged run.
TEST(Remesh, TitleMesh) {
  check_pass(
      {
          {"a reworded title", para(del("Draft Budget") + ins("Annual Budget Overview")), true,
           {">Annual<", ">Draft<", "> Budget<", "> Overview<"}},
          {"the old period is kept", para(del("Draft Budget.") + ins("Annual Budget.")), true,
           {">Annual<", ">Draft<", "> Budget.<"}},
          {"the deleted words keep their format", para(del("Draft Budget", BOLD) + ins("Annual Budget Overview", BOLD)),
           true,
           {"<w:b />", ">Annual<", "<w:b />", ">Draft<", "<w:b />", "> Budget<"}},
          {"the shared word in other case", para(del("Draft budget") + ins("Annual Budget Overview")), false, {}},
          {"the shared word not last", para(del("Budget Draft") + ins("Annual Budget Overview")), false, {}},
          {"an unchanged run", para(run_xml("x") + del("Draft Budget") + ins("Annual Budget Overview")), false, {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::free_mesh_shared_title_token_in_mix(dom, root); });
}

TEST(Remesh, TrailingDeletionsPeeledIntoTheInsertionAfter) {
  // Unchanged text plus an insertion, so that a deletion added after it makes a paragraph with all
  // three kinds of content.
  const std::string mixed_head = run_xml("Keep this text. ") + ins("New words");
  // An inserted paragraph with an inserted mark, the kind of neighbour that can take the deletion.
  const std::string next = para(ins("A completely new paragraph follows here."), "ins");
  // Moving the deletion keeps both readings because the mark it crosses is inserted. Rejecting
  // joins the paragraphs and drops the new text, so "the old closing sentence goes away here now"
  // still follows "Keep this text. "; accepting removes it in either place. In the last-pair case
  // the crossed mark is live at first, so it has to become inserted, with the new id 4. Three
  // words stay put, while the five of "is what we used before" move and the same clause opening
  // with "was" does not.
  check_pass(
      {
          {"eight deleted words move", para(mixed_head + del("the old closing sentence goes away here now"), "ins") + next,
           true,
           {"Keep this text", "New words", "</w:p>", "A completely new", "the old closing sentence"}},
          {"three deleted words stay", para(mixed_head + del("the old sentence"), "ins") + next, false, {}},
          {"a closing period after the deletions",
           para(mixed_head + del("the old closing sentence goes away here now") + run_xml("."), "ins") + next, false,
           {}},
          {"a lead-in word", para(mixed_head + del("is what we used before"), "ins") +
                                 para(ins("Nothing here shares any word with that deleted clause."), "ins"),
           true,
           {}},
          {"no lead-in word", para(mixed_head + del("was what we used before"), "ins") +
                                  para(ins("Nothing here shares any word with that deleted clause."), "ins"),
           false,
           {}},
          {"a tab in the next paragraph",
           para(mixed_head + del("the old closing sentence goes away here now"), "ins") +
               para("<w:ins w:id=\"5\"><w:r><w:tab/><w:t>A completely new paragraph follows.</w:t></w:r></w:ins>",
                    "ins"),
           false,
           {}},
          {"the story's last pair takes the next mark",
           para(mixed_head + del("the old closing sentence goes away here now")) + next, true,
           {"<w:rPr><w:ins w:id=\"4\"", "</w:p>", "A completely new", "the old closing sentence"},
           false},
          {"unchanged text in the next paragraph",
           para(mixed_head + del("the old closing sentence goes away here now"), "ins") +
               para(run_xml("Kept words of the next paragraph."), "ins"),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::peel_trailing_del_from_mix_into_following_pure_ins(dom, root); });
}

// An inserted paragraph of only a short label is merged with a deleted one nearby, on either side
// of it. Further deleted paragraphs may lie between the two, but an inserted or unchanged one
// stops the merge.
TEST(Remesh, ShortLabelsFoldIntoTheirDeletedParagraph) {
  const std::string intro = para(run_xml("Intro stays."));
  const std::string tail = para(run_xml("Tail stays."));
  // Ends in the very label the cases insert. One live paragraph can then serve both readings:
  // deleted "Scope of the works " and unchanged "A" read as "A" when accepted and as "Scope of the
  // works A" when rejected.
  const std::string d = para(del("Scope of the works A"), "del");
  // Merging paragraphs and sharing the word are separate steps. A lower-case "a" is folded in but
  // stays an insertion beside the whole deleted text, and so does "2" in the paragraph about an
  // outline level, with which it shares nothing. "Annex A" shows that two deleted words are too
  // few, "iii" that three characters are too long for a label.
  check_pass(
      {
          {"a label after its deleted paragraph", intro + d + para(ins("A"), "ins") + tail, true,
           {"<w:p><w:del", ">Scope of the works <", "<w:r><w:t>A</w:t></w:r></w:p>",
            "Tail stays"}},
          {"a label with a period", intro + d + para(ins("A."), "ins") + tail, true,
           {">Scope of the works <", "<w:t>A</w:t>", "<w:ins", ">.<"}},
          {"a label before its deleted paragraph", intro + para(ins("A"), "ins") + d + tail, true,
           {"Intro stays", ">Scope of the works <", "<w:t>A</w:t>", "Tail stays"}},
          {"deleted paragraphs between", intro + d + para(del("Old words go."), "del") + para(ins("A"), "ins") + tail,
           true,
           {">Scope of the works <", "<w:t>A</w:t>", "Old words go."}},
          {"the deleted paragraph next to the label takes it",
           intro + d + para(ins("New words come."), "ins") + para(del("Terms of the works A"), "del") +
               para(ins("A"), "ins") + tail,
           true,
           {">Scope of the works A<", "New words come.", ">Terms of the works <", "<w:t>A</w:t>"}},
          {"an inserted paragraph between",
           intro + d + para(ins("New words come."), "ins") + para(ins("A"), "ins") + tail, false, {}},
          {"an unchanged paragraph between", intro + d + para(run_xml("Kept.")) + para(ins("A"), "ins") + tail, false,
           {}},
          {"a lower-case label is folded but not meshed", intro + d + para(ins("a"), "ins") + tail, true,
           {"<w:ins", ">a<", "<w:del", ">Scope of the works A<"}},
          {"a level paragraph", intro + para(del("Outline level heading text"), "del") + para(ins("2"), "ins") + tail,
           true,
           {"<w:ins", ">2<", "<w:del", "Outline level"}},
          {"the first short label after a long one takes the level paragraph",
           intro + para(ins("Many new words here"), "ins") + para(del("Outline level heading text"), "del") +
               para(ins("2"), "ins") + tail,
           true,
           {"Many new words here", "<w:ins", ">2<", "<w:del", "Outline level"}},
          {"long labels leave a level paragraph",
           intro + para(ins("Many new words here"), "ins") + para(del("Outline level heading text"), "del") + tail,
           false,
           {}},
          {"two words only", intro + para(del("Annex A"), "del") + para(ins("A"), "ins") + tail, false, {}},
          {"a label of three characters", intro + para(del("Scope of works iii"), "del") + para(ins("iii"), "ins") + tail,
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::residual_short_label_zip_with_settings(dom, root, SETTINGS); });
}

// The echoed word turns into unchanged text in the inserted paragraph. As that paragraph's mark is
// inserted, rejecting joins it to the next one and gives "Definitions apply to this" as before,
// while accepting still gives "Definitions of terms" and "apply to this whole". The spelling has
// to agree in full: "DEFINITIONS: " is no echo of "definitions". Unchanged text ahead of the
// deletion, or a deleted mark on its paragraph, also holds the pass back.
TEST(Remesh, HeadDeletionEchoedByTheInsertionBefore) {
  check_pass(
      {
          {"the echoed word becomes unchanged",
           para(ins("Definitions of terms"), "ins") + para(del("Definitions ") + run_xml("apply to this") + ins(" whole")),
           true,
           {"<w:t xml:space=\"preserve\">Definitions </w:t>", "<w:ins", ">of terms<", "</w:p>", ">apply to this<"}},
          {"the deletion written otherwise",
           para(ins("definitions of terms"), "ins") + para(del("DEFINITIONS: ") + run_xml("apply") + ins(" here")), false,
           {}},
          {"unchanged text before the deletion",
           para(ins("Definitions of terms"), "ins") +
               para(run_xml("The ") + del("Definitions ") + run_xml("apply") + ins(" here")),
           false,
           {}},
          {"a deleted mark", para(ins("Definitions of terms"), "ins") +
                                 para(del("Definitions ") + run_xml("apply") + ins(" here"), "del"),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::drop_head_del_echoing_preceding_pure_ins(dom, root); });
}

// The mixed-paragraph splits and moves of the driver's own passes.

TEST(Remesh, LeadingInsertionsFoldIntoTheDeletionBefore) {
  // Opens with the insertion that is to move and keeps both unchanged and deleted text after it.
  const std::string mixed = para(ins("Overview ") + run_xml("of the project") + del(" plan"));
  // "Overview " may move up only because the mark of "Introduction" is deleted. Accepting joins
  // the two paragraphs, so it still reads "Overview of the project"; rejecting drops it and leaves
  // "Introduction" on its own. With a live mark the moved word would end up in a paragraph of its
  // own, so that case must stay untouched.
  check_pass(
      {
          {"the new title joins the old one", para(del("Introduction"), "del") + mixed, true,
           {"<w:ins", ">Overview <", "<w:del", ">Introduction<", "</w:p>", ">of the project<"}},
          {"the old title's mark is live", para(del("Introduction")) + mixed, false, {}},
          {"a shared word", para(del("Introduction"), "del") + para(ins("Introduction and scope ") + run_xml("x") + del("y")),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::fold_leading_ins_from_mix_into_preceding_pure_del(dom, root); });
}

// The insertion crosses a deleted mark into the paragraph after it. Accepting joins both
// paragraphs and still reads "We send the budget and the annual report"; rejecting drops the
// insertion wherever it stands. With a live first mark the accepted text would be torn in two, and
// a period after the insertion would end up in front of it.
TEST(Remesh, TrailingInsertionsPeeledIntoTheDeletionAfter) {
  const std::string deleted = para(del("The annual report is attached below."), "del");
  check_pass(
      {
          {"the insertion opens the deleted paragraph",
           para(run_xml("We send the budget") + ins(" and the annual report"), "del") + deleted, true,
           {">We send the budget<", "</w:p>", "<w:ins", "> and the annual report<", "<w:del",
            ">The annual report is attached below.<"}},
          {"the first mark is live", para(run_xml("We send the budget") + del(" today") + ins(" and the annual report")) +
                                         deleted,
           false,
           {}},
          {"a period after the insertion",
           para(run_xml("We send the budget") + del(" today") + ins(" and the annual report") + run_xml("."), "del") +
               deleted,
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::peel_trailing_ins_into_following_pure_del(dom, root); });
}

TEST(Remesh, ShortTitleSplitOffALongDeletion) {
  // Fourteen words, none of them shared with the titles used below; the nine-word case shows the
  // other side of the limit on length.
  const std::string passage = "the old opening passage of this agreement ran on for well over ten words";
  // The old passage goes into a paragraph of its own with a deleted mark, so accepting removes
  // that paragraph along with its text and leaves "Quarterly Report" before "Tail.". Shared words
  // are compared here without regard to case, unlike in the meshing passes: "REPORT" counts as
  // "Report", and "RÉSUMÉ" as "Résumé", so a lower-casing limited to ASCII would fail.
  check_pass(
      {
          {"the title keeps its paragraph", para(ins("Quarterly Report") + del(passage)) + para(run_xml("Tail.")), true,
           {">Quarterly Report<", "</w:p><w:p><w:pPr><w:rPr><w:del", passage, "Tail."}},
          {"a shared word", para(ins("Quarterly Report") + del(passage + " in the REPORT")) + para(run_xml("Tail.")),
           false,
           {}},
          {"a shared word in other case beyond ASCII",
           para(ins("Résumé Notes") + del("RÉSUMÉ " + passage)) + para(run_xml("Tail.")), false, {}},
          {"nine deleted words", para(ins("Quarterly Report") + del("one two three four five six seven eight nine")) +
                                     para(run_xml("Tail.")),
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::split_head_short_title_long_del_mix(dom, root); });
}

// An inserted "12" ahead of deleted words is parted from them into its own paragraph. One letter,
// as in "12a", is enough to prevent it, and so is having no deleted text: a deleted mark after
// unchanged words does not count.
TEST(Remesh, NumericInsertionsSplitOff) {
  check_pass(
      {
          {"the inserted number gets a paragraph", para(ins("12") + del("Old words here.")) + para(run_xml("Tail.")),
           true,
           {"<w:ins", ">12<", "</w:p><w:p>", "Old words here."}},
          {"a letter among the digits", para(ins("12a") + del("Old words here.")) + para(run_xml("Tail.")), false, {}},
          {"only the mark deleted", para(ins("12") + run_xml("Old words here."), "del") + para(run_xml("Tail.")), false,
           {}},
      },
      [](Dom& dom, NodeId root) {
        // Set anew on each call, so a case does not depend on how far an earlier one counted. The
        // start lies above the ids 1 to 3 that the hand-made stories use.
        std::uint32_t counter = 50;
        comparer::finalize::split_numeric_insertions_off_mixed_paragraph(dom, root, SETTINGS, counter);
      });
}

TEST(Remesh, TrailingForPeeledOntoTheNextParagraph) {
  // Its deletion ends in "for", the word that the insertion in the paragraph before it holds as
  // well.
  const std::string next = para(del("Setup notes for") + run_xml(" the installer") + ins(" today"));
  // "Tools" stays behind and " for" becomes the unchanged text both sides share. Accepted, the
  // deleted mark joins the paragraphs: "See the Tools" + " for" + " Windows" + " the installer
  // today". Rejected, the second paragraph reads "Setup notes" + " for" + " the installer". Both
  // are as before. If both sides end in a space it goes along, as " for " and "Windows ". A live
  // first mark or "FOR" leaves the story alone.
  check_pass(
      {
          {"the shared 'for' reads unchanged", para(run_xml("See the ") + del("old") + ins("Tools for Windows"), "del") + next,
           true,
           {">Tools<", "</w:p>", ">Setup notes<", "> for<", "<w:ins", "> Windows<", "> the installer<"}},
          {"the spaces as they stand",
           para(run_xml("See the ") + del("old") + ins("Tools for  Windows 11 "), "del") +
               para(del("Setup notes for ") + run_xml("the installer") + ins(" today")),
           false,
           {}},
          {"a trailing space on the deletion",
           para(run_xml("See the ") + del("old") + ins("Tools for Windows "), "del") +
               para(del("Setup notes for ") + run_xml("the installer") + ins(" today")),
           true,
           {">Tools<", ">Setup notes<", "> for <", ">Windows <", ">the installer<"}},
          {"the first mark live", para(run_xml("See the ") + del("old") + ins("Tools for Windows")) + next, false, {}},
          {"'for' spelled otherwise", para(run_xml("See the ") + del("old") + ins("Tools FOR Windows"), "del") + next,
           false,
           {}},
      },
      [](Dom& dom, NodeId root) { comparer::finalize::peel_trailing_for_word_onto_next_mix(dom, root); });
}

// ---- Through the whole driver ----

std::string plain_para(std::initializer_list<std::pair<std::string_view, bool>> runs) {
  // An input paragraph without any revisions, one run for each pair of text and bold flag.
  std::string out = "<w:p>";
  // The conditional yields a temporary string that run_xml only views; this is sound because
  // run_xml copies it into its result before the statement ends.
  for (const auto& [text, bold] : runs) out += run_xml(text, bold ? BOLD : "");
  return out + "</w:p>";
}

// Nothing is asserted here about which pass acts or how the redline is cut up. What must hold is
// that accepting gives the modified input and rejecting the original one, formatting included.
TEST(Remesh, RewordedSentencesReadBackExactly) {
  struct Case {
    const char* name;
    std::string original, modified;
  };
  // The first cases reword within one paragraph; the later ones change the paragraphs themselves,
  // with replaced blocks, a label left of a sentence, a split and a join, where marks and text
  // must be moved together.
  const std::vector<Case> cases = {
      {"commas, apostrophes, digits and hyphens",
       plain_para({{"The tenant's 2-year lease, signed in March, ends on 31 May.", false}}),
       plain_para({{"The landlord's 3-year lease, signed in April, ends on 30 June.", false}})},
      {"mixed case", plain_para({{"ACME Corp. shall PAY the fee of EUR 1,500 by Friday.", false}}),
       plain_para({{"Acme Corp. shall pay the Fee of EUR 1,750 by Monday.", false}})},
      {"bold words", plain_para({{"Payment", true}, {" is due within thirty days of the invoice.", false}}),
       plain_para({{"Payment", true}, {" is due within ", false}, {"sixty", true}, {" days of the invoice date.", false}})},
      {"a word made bold", plain_para({{"The Client may terminate this agreement at any time.", false}}),
       plain_para({{"The Client may ", false}, {"not", true}, {" terminate this agreement at any time.", false}})},
      {"a replaced block of title and sentence",
       plain_para({{"Draft Budget", false}}) + plain_para({{"Old words vanish totally.", false}}) +
           plain_para({{"Tail stays here.", false}}),
       plain_para({{"Annual Budget Overview", false}}) + plain_para({{"New content appears instead here.", false}}) +
           plain_para({{"Tail stays here.", false}})},
      {"a label left of its sentence",
       plain_para({{"Intro stays here.", false}}) + plain_para({{"Scope of the works A", false}}) +
           plain_para({{"Old words vanish totally.", false}}),
       plain_para({{"Intro stays here.", false}}) + plain_para({{"A", false}}) +
           plain_para({{"New content appears instead here.", false}})},
      {"a split paragraph",
       plain_para({{"Definitions apply to this agreement and to every schedule attached to it.", false}}),
       plain_para({{"Definitions", false}}) +
           plain_para({{"These apply to this agreement and to every schedule attached to it.", false}})},
      {"joined paragraphs",
       plain_para({{"The parties agree as follows.", false}}) +
           plain_para({{"Each party shall keep the terms confidential.", false}}),
       plain_para({{"The parties agree that each party shall keep the terms confidential.", false}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.original, c.modified);
    EXPECT_EQ(r.accepted, r.modified) << body_of(r.xml);
    EXPECT_EQ(r.rejected, r.original) << body_of(r.xml);
  }
}

// Generated pairs: paragraphs of words with apostrophes, commas, hyphens,
// digits, mixed case and bold, edited by word changes, deletions,
// insertions, bold toggles, splits and added paragraphs.
TEST(Remesh, GeneratedRewordingsReadBackExactly) {
  // The generator below draws with rnd(20), so that number has to follow the length of this list.
  const char* words[] = {"The", "tenant's", "lease,", "2-year", "shall", "Deliver", "goods", "promptly.", "ACME", "fee",
                         "1,500", "of", "the", "annual", "budget", "report", "Section", "A", "within", "days;"};
  // A fixed seed, so the rounds do not change from run to run and a reported round can be run
  // again.
  unsigned seed = 12345;
  const auto rnd = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    // The upper half of the state is used, because the low bits of a generator that wraps at a
    // power of two repeat after short cycles. n must not be zero.
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    // Paragraphs as lists of words with a bold flag; the edits work on these and XML is made only
    // at the end.
    std::vector<std::vector<std::pair<std::string, bool>>> a;
    const unsigned paras = 1 + rnd(4);
    for (unsigned p = 0; p < paras; ++p) {
      std::vector<std::pair<std::string, bool>> ws;
      const unsigned n = 1 + rnd(14);
      for (unsigned w = 0; w < n; ++w) ws.emplace_back(words[rnd(20)], rnd(8) == 0);
      a.push_back(ws);
    }
    // Edits go to the copy, so a remains the original that the rejected reading has to match.
    auto b = a;
    // Every third round, from round 0 on, makes up to 16 edits and the others up to 6, so heavy
    // rewrites are mixed with light ones.
    const unsigned edits = 1 + rnd(round % 3 == 0 ? 16 : 6);
    for (unsigned e = 0; e < edits; ++e) {
      // A reference into b, which the push_back of kinds 4 and 5 may leave dangling. It must not
      // be used after those calls.
      auto& line = b[rnd(static_cast<unsigned>(b.size()))];
      // One kind per edit. An edit can come to nothing, when the same word is drawn again or the
      // paragraph is too short for it, so some pairs may differ less than the count suggests.
      const unsigned kind = rnd(6);
      if (kind == 0 && !line.empty()) line[rnd(static_cast<unsigned>(line.size()))].first = words[rnd(20)];
      // The last word of a paragraph is not removed, so the generator makes no empty paragraphs.
      if (kind == 1 && line.size() > 1) line.erase(line.begin() + rnd(static_cast<unsigned>(line.size())));
      // The + 1 lets the new word go after the last one as well; the added word is plain.
      if (kind == 2) line.insert(line.begin() + rnd(static_cast<unsigned>(line.size()) + 1), {words[rnd(20)], false});
      if (kind == 3 && !line.empty()) line[rnd(static_cast<unsigned>(line.size()))].second ^= true;
      if (kind == 4 && line.size() > 2) {
        // Gives a cut from 1 to size - 1, so both halves keep a word: with five words it falls
        // after the first to the fourth.
        const unsigned at = 1 + rnd(static_cast<unsigned>(line.size()) - 1);
        // Copied before the erase below, which would otherwise destroy the words.
        std::vector<std::pair<std::string, bool>> tail(line.begin() + at, line.end());
        line.erase(line.begin() + at, line.end());
        // The tail goes to the end of the story and not after its own paragraph, so with several
        // paragraphs a split is a move too.
        b.push_back(tail);
      }
      if (kind == 5) b.push_back({{words[rnd(20)], false}, {words[rnd(20)], false}});
    }
    const auto render = [](const std::vector<std::vector<std::pair<std::string, bool>>>& ps) {
      std::string out;
      for (const auto& p : ps) {
        out += "<w:p>";
        // Each word is a run of its own, and the space after it belongs to that run and shares its
        // bold. The last word gets none, so paragraphs do not end in a space.
        for (std::size_t k = 0; k < p.size(); ++k)
          out += run_xml(p[k].first + (k + 1 < p.size() ? " " : ""), p[k].second ? BOLD : "");
        out += "</w:p>";
      }
      return out;
    };
    SCOPED_TRACE(round);
    // Both inputs are rendered in the same way, so they differ only by the edits made above.
    const auto r = run(render(a), render(b));
    EXPECT_EQ(r.accepted, r.modified) << body_of(r.xml);
    EXPECT_EQ(r.rejected, r.original) << body_of(r.xml);
  }
}

}  // namespace
