/*
 * Checks how edits are written as tracked changes, down to the exact markup and revision ids. The
 * primitives are tried first on single paragraphs; emitted() then takes a JSON plan along the
 * whole road of start, resolve, check and emit, and returns the resulting body. One Stamp carries
 * the author, the date and the next free id through all writing, so the ids in the expected markup
 * also record the order in which things were written. Reordering the passes, or the steps within
 * one, therefore fails these tests even when the document would read the same. The last tests
 * cover refused operations and the choice of the first free id.
 */
#include "edit/tracked.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/plan.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "support/xml_tree.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// The stamp, the plan and the text that bare() removes all use this one value. If they drifted
// apart, the dates would stay in the markup and no expected string would match.
constexpr const char* DATE = "2026-01-01T00:00:00Z";

// Markup in the short form, without the stamp's author and date (the ids stay).
std::string bare(std::string s) {
  // Author and date are removed only as this exact pair, in this order. A revision by somebody
  // else, such as the w:author="O" in a deletion case below, stays complete and shows that it was
  // not touched.
  const std::string stamp = std::string(R"( w:author="T" w:date=")") + DATE + "\"";
  return testxml::bare(std::move(s), {stamp});
}

struct Tree : testxml::Tree {
  using testxml::Tree::Tree;
  // Hides the base version so that trees in these tests compare without the stamp. With no node
  // given, the base decides what is serialized, which the tests use for the whole tree.
  std::string xml(std::optional<NodeId> node = std::nullopt) const { return bare(testxml::Tree::xml(node)); }
};

// The author has to stay "T", since bare() looks for that name when it strips the stamp.
edit::tracked::Stamp stamp_at(std::uint64_t id) { return edit::tracked::Stamp{"T", DATE, id}; }

TEST(TrackedPrimitives, ContainersTakeOneCounterInOrder) {
  Dom dom;
  // A different author and date from the usual stamp, so that bare() leaves them in and the full
  // attribute order of a container can be checked.
  auto stamp = edit::tracked::Stamp{"A", "D", 7};
  const NodeId a = stamp.container(dom, W::ins());
  const NodeId b = stamp.container(dom, W::del());
  EXPECT_EQ(bare(xmllinq::serialize::serialize_element(dom, a)), R"(<w:ins w:id="7" w:author="A" w:date="D"/>)");
  EXPECT_EQ(dom.attribute(b, W::id()), std::optional<std::string_view>("8"));
  // next_id is the first id not yet used: after 7 for the insertion and 8 for the deletion it
  // stands at 9.
  EXPECT_EQ(stamp.next_id, 9u);
}

TEST(TrackedPrimitives, MarkingTable) {
  // The operations share one table because each starts from a paragraph, and most of them from a
  // stamp. MarkDel and MarkIns call the same function with a different element name.
  enum class Op { MarkDel, MarkIns, Content, DeleteRuns, Rename, Isolate };
  struct Case {
    Op op;
    const char* paragraph;
    const char* expected;
    std::uint64_t next;  // the stamp's next id afterwards, from 1
  };
  // Ids are drawn in the order of writing. Content wraps the runs first and marks the paragraph
  // second, so they get 1 and 2, while an empty paragraph has nothing to wrap and its mark takes
  // 1. DeleteRuns opens a new w:del after a bookmark and again inside a hyperlink, giving 1, 2 and
  // 3, and it leaves runs within an existing w:ins alone. Rename and Isolate only reshape runs and
  // use no id. Renaming affects w:t and w:instrText; tabs and breaks have no deleted form and keep
  // their names.
  const Case cases[] = {
      // A mark already deleted or moved away stays; no id is used.
      {Op::MarkDel, "<w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr>",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr></w:p>", 1},
      {Op::MarkDel, "<w:pPr><w:rPr><w:moveFrom w:id=\"9\"/></w:rPr></w:pPr>",
       "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"9\"/></w:rPr></w:pPr></w:p>", 1},
      // A deletion goes after an insertion of the mark.
      {Op::MarkDel, "<w:pPr><w:rPr><w:b/><w:ins w:id=\"9\"/></w:rPr></w:pPr>",
       "<w:p><w:pPr><w:rPr><w:b/><w:ins w:id=\"9\"/><w:del w:id=\"1\"/></w:rPr></w:pPr></w:p>", 2},
      // No w:pPr: a new one first, holding a new w:rPr after the style.
      {Op::MarkIns, "<w:r><w:t>x</w:t></w:r>",
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>", 2},
      {Op::MarkIns, "<w:pPr><w:pStyle w:val=\"A\"/><w:jc w:val=\"left\"/></w:pPr>",
       "<w:p><w:pPr><w:pStyle w:val=\"A\"/><w:jc w:val=\"left\"/><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr></w:p>", 2},
      // Content first, then the mark.
      {Op::Content,
       "<w:bookmarkStart w:id=\"0\"/><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>",
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"2\"/></w:rPr></w:pPr><w:ins w:id=\"1\"><w:bookmarkStart w:id=\"0\"/>"
       "<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:ins></w:p>",
       3},
      {Op::Content, "", "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr></w:p>", 2},
      // One w:del per stretch, depth first; markup only separates.
      {Op::DeleteRuns,
       "<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkStart w:id=\"0\"/><w:r><w:t>c</w:t></w:r>"
       "<w:hyperlink><w:r><w:t>d</w:t></w:r><w:r><w:t>e</w:t></w:r></w:hyperlink>",
       "<w:p><w:del w:id=\"1\"><w:r><w:delText>a</w:delText></w:r><w:r><w:delText>b</w:delText></w:r></w:del>"
       "<w:bookmarkStart w:id=\"0\"/><w:del w:id=\"2\"><w:r><w:delText>c</w:delText></w:r></w:del><w:hyperlink>"
       "<w:del w:id=\"3\"><w:r><w:delText>d</w:delText></w:r><w:r><w:delText>e</w:delText></w:r></w:del>"
       "</w:hyperlink></w:p>",
       4},
      {Op::DeleteRuns, "<w:ins w:id=\"5\"><w:r><w:t>a</w:t></w:r></w:ins><w:sdt><w:sdtContent><w:r><w:t>b</w:t></w:r>"
                       "</w:sdtContent></w:sdt>",
       "<w:p><w:ins w:id=\"5\"><w:r><w:t>a</w:t></w:r></w:ins><w:sdt><w:sdtContent><w:del w:id=\"1\"><w:r>"
       "<w:delText>b</w:delText></w:r></w:del></w:sdtContent></w:sdt></w:p>",
       2},
      {Op::Rename, "<w:r><w:t>a</w:t><w:tab/><w:instrText>PAGE</w:instrText><w:br/></w:r>",
       "<w:p><w:r><w:delText>a</w:delText><w:tab/><w:delInstrText>PAGE</w:delInstrText><w:br/></w:r></w:p>", 1},
      // The second w:t alone in the run handed in, the rest in copies.
      {Op::Isolate, "<w:r><w:rPr><w:b/></w:rPr><w:t>1</w:t><w:tab/><w:t>2</w:t><w:br/><w:t>3</w:t></w:r>",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>1</w:t><w:tab/></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>2</w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:br/><w:t>3</w:t></w:r></w:p>",
       1},
      {Op::Isolate, "<w:r><w:rPr><w:b/></w:rPr><w:t>1</w:t><w:t>2</w:t></w:r>",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>1</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>2</w:t></w:r></w:p>", 1},
      {Op::Isolate, "<w:r><w:rPr><w:b/></w:rPr><w:t>2</w:t></w:r>",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>2</w:t></w:r></w:p>", 1},
  };
  for (const auto& c : cases) {
    // A fresh tree and a fresh stamp for each case keep the ids independent of the cases before
    // it.
    Tree t(c.paragraph);
    auto stamp = stamp_at(1);
    switch (c.op) {
      case Op::MarkDel: edit::tracked::mark(t.dom, t.root, W::del(), stamp); break;
      case Op::MarkIns: edit::tracked::mark(t.dom, t.root, W::ins(), stamp); break;
      case Op::Content: edit::tracked::insert_paragraph_content(t.dom, t.root, stamp); break;
      case Op::DeleteRuns: edit::tracked::delete_runs(t.dom, t.root, stamp); break;
      // Takes a run, not the paragraph, and no stamp: it only swaps element names, and the w:del
      // around the run is the caller's business.
      case Op::Rename: edit::tracked::rename_deleted_text(t.dom, t.first(W::r())); break;
      case Op::Isolate: {
        // Picks the second w:t where there is one, so that content on both sides has to be moved
        // out. With "1", tab, "2", break, "3" the paragraph ends up with three runs; a run holding
        // a single w:t is already isolated and stays as it is.
        const auto texts = t.dom.descendants(t.root, W::t());
        edit::tracked::isolate(t.dom, t.first(W::r()), texts.size() > 1 ? texts[1] : texts[0]);
        break;
      }
    }
    EXPECT_EQ(t.xml(), c.expected) << c.paragraph;
    // Catches an id that was drawn but never written. The markup of a single case would still look
    // right, yet every later revision would be numbered one too high.
    EXPECT_EQ(stamp.next_id, c.next) << c.paragraph;
  }
}

TEST(TrackedPrimitives, CleanCopiesAndPreviousParagraphs) {
  Tree r("<w:r><w:rPr><w:b/><w:ins w:id=\"1\"/><w:rPrChange w:id=\"2\"/></w:rPr></w:r>");
  const NodeId rpr = r.first(W::r_pr());
  // The result is a copy without the insertion mark and the formatting change, fit for a new run:
  // those two describe the history of the old run, not its look.
  EXPECT_EQ(r.xml(edit::tracked::clean_rpr(r.dom, rpr)), "<w:rPr><w:b/></w:rPr>");
  // The original must come through unchanged, since it still belongs to the run in the document.
  EXPECT_EQ(r.xml(rpr), "<w:rPr><w:b/><w:ins w:id=\"1\"/><w:rPrChange w:id=\"2\"/></w:rPr>");
  Tree body("<w:p/><w:tbl/><w:p/>", "w:body");
  const auto ps = body.dom.elements(body.root, W::p());
  // A table stands directly before this paragraph, and the search does not step over it to the
  // paragraph further up.
  EXPECT_FALSE(edit::tracked::previous_paragraph(body.dom, ps[1]).has_value());
  // The first paragraph has nothing before it, which gives the same empty result.
  EXPECT_FALSE(edit::tracked::previous_paragraph(body.dom, ps[0]).has_value());
}

std::string docx(const std::string& body) { return testzip::docx_with_body(body); }

edit::EditPlan keep_plan(const std::string& ops) {
  // "keep" leaves existing revisions in the document and is the mode whose edits are written by
  // edit::tracked. Author and date repeat those of stamp_at().
  auto plan = edit::EditPlan::from_json(std::string(R"({"schema_version":1,"author":"T","date":")") + DATE +
                                        R"(","existing_revisions":"keep","operations":)" + ops + "}");
  EXPECT_TRUE(plan.has_value()) << ops;
  // An empty plan stands in when parsing fails, so that the failure noted above is reported and
  // the test goes on without reading a plan that does not exist.
  return plan ? *plan : edit::EditPlan{};
}

// The body after emission with ids from 1; each operation that adds a comment
// gets the id 50 + its index.
std::string emitted(const std::string& body, const std::string& ops, std::size_t* tables = nullptr) {
  const auto plan = keep_plan(ops);
  // A failure at any stage comes back as text with the stage's name in front. The callers compare
  // it with expected markup, so the mismatch itself shows where the road ended.
  auto t = edit::Transaction::start(docx(body), plan);
  if (!t) return "start: " + t.error().serialize();
  // Has to come before the loop below and before emission, as it fills t->resolved, the entries
  // that tie each operation to its place in the document.
  if (auto r = t->resolve(); !r) return "resolve: " + r.error().serialize();
  if (auto c = edit::tracked::check(*t); !c) return "check: " + c.error().serialize();
  std::map<std::size_t, std::uint32_t> ids;
  // Collects only the operations that bring a comment. A text edit carries it in its resolved
  // entry, but for a deleted paragraph it is read from the plan, and the two comment kinds qualify
  // by their type alone.
  for (const auto& [op, entry] : t->resolved) {
    const auto* e = std::get_if<edit::TextEdit>(&entry);
    const auto* d = std::get_if<edit::DeleteParagraph>(&plan.operations[op].kind);
    if ((e && e->comment) || (d && d->comment) || std::holds_alternative<edit::TextComment>(entry) ||
        std::holds_alternative<edit::SpanComment>(entry)) {
      // Derived from the operation's index, so a comment that is the second operation gets 51
      // whether or not the first one has a comment. Starting at 50 keeps these ids apart from the
      // revision ids, which count from 1.
      ids[op] = static_cast<std::uint32_t>(50 + op);
    }
  }
  auto stamp = stamp_at(1);
  // Writes into the transaction's own tree, which is why the body is serialized from it
  // afterwards. The returned list has one entry for an inserted table, as the table test checks.
  const auto made = edit::tracked::emit(*t, ids, stamp);
  if (tables) *tables = made.size();
  std::string out = bare(xmllinq::serialize::serialize_element(t->opened.dom, t->opened.body));
  const std::string open = "<w:body>", close = "</w:body>";
  // Takes off the body element so that cases can give their expected markup as plain children.
  // Both ends are tested first, so a body that serializes in another form is returned whole and
  // shows up in the comparison.
  if (out.starts_with(open) && out.ends_with(close)) out = out.substr(open.size(), out.size() - open.size() - close.size());
  return out;
}

struct EmitCase {
  // States the rule behind the case and is printed when the case fails.
  const char* what;
  const char* body;
  // A JSON array of operations, placed into the plan as it is. Paragraphs are named p0, p1 and so
  // on, counting from the start of the body and including those inside tables.
  const char* ops;
  const char* expected;
};

TEST(TrackedEmission, TextEditsAndComments) {
  // Edits within a paragraph are written from back to front, so splitting runs for one does not
  // move the offsets of those still to come. Comments follow the edits and need their offsets
  // shifted: in "abcdef ghi" the word "ghi" starts at 7, and replacing the four bytes "bcde" with
  // one puts it at 4, deleted text not counted. An insertion at the same offset as a replacement
  // is written after it, hence id 3 for Q standing before id 2 for X. Redaction uses no ids: the
  // six letters become six blocks in an ordinary run.
  const EmitCase cases[] = {
      {"a replacement: the deletion takes n, the insertion n + 1 and the deleted run's properties",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>abc</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"b","replacement":"x"}])",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r><w:del w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr>"
       "<w:delText>b</w:delText></w:r></w:del><w:ins w:id=\"2\"><w:r><w:rPr><w:i/></w:rPr><w:t>x</w:t></w:r></w:ins>"
       "<w:r><w:rPr><w:i/></w:rPr><w:t>c</w:t></w:r></w:p>"},
      {"two runs with a bookmark between: two deletions, one insertion formatted like the first run and the edit",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"m\"/>"
       "<w:r><w:rPr><w:u w:val=\"single\"/></w:rPr><w:t>cd</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"bc","replacement":"X","format":{"bold":true}}])",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r><w:del w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr>"
       "<w:delText>b</w:delText></w:r></w:del><w:bookmarkStart w:id=\"0\" w:name=\"m\"/><w:del w:id=\"2\"><w:r>"
       "<w:rPr><w:u w:val=\"single\"/></w:rPr><w:delText>c</w:delText></w:r></w:del><w:ins w:id=\"3\"><w:r><w:rPr>"
       "<w:b/><w:bCs/><w:i/></w:rPr><w:t>X</w:t></w:r></w:ins><w:r><w:rPr><w:u w:val=\"single\"/></w:rPr>"
       "<w:t>d</w:t></w:r></w:p>"},
      {"an insertion after a run boundary joins the first run",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>",
       R"([{"kind":"insert","paragraph":"p0","after":"ab","text":"X"}])",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r><w:ins w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr><w:t>X</w:t>"
       "</w:r></w:ins><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"an insertion before a run boundary joins the second run",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>",
       R"([{"kind":"insert","paragraph":"p0","before":"cd","text":"X"}])",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r><w:ins w:id=\"1\"><w:r><w:t>X</w:t></w:r></w:ins>"
       "<w:r><w:t>cd</w:t></w:r></w:p>"},
      {"a replacement holding a tab, its comment over the whole new text",
       "<w:p><w:r><w:t>one two</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"two","replacement":"a\tb","comment":"c"}])",
       "<w:p><w:r><w:t>one </w:t></w:r><w:del w:id=\"1\"><w:r><w:delText>two</w:delText></w:r></w:del>"
       "<w:ins w:id=\"2\"><w:commentRangeStart w:id=\"50\"/><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"
       "<w:commentRangeEnd w:id=\"50\"/><w:r><w:commentReference w:id=\"50\"/></w:r></w:ins></w:p>"},
      {"two edits of one paragraph: the later one is written first and takes the lower ids",
       "<w:p><w:r><w:t>ab12cdefgh34ij</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"12","replacement":"x"},)"
       R"({"kind":"replace","paragraph":"p0","find":"34","replacement":"y"}])",
       "<w:p><w:r><w:t>ab</w:t></w:r><w:del w:id=\"3\"><w:r><w:delText>12</w:delText></w:r></w:del><w:ins w:id=\"4\">"
       "<w:r><w:t>x</w:t></w:r></w:ins><w:r><w:t>cdefgh</w:t></w:r><w:del w:id=\"1\"><w:r><w:delText>34</w:delText>"
       "</w:r></w:del><w:ins w:id=\"2\"><w:r><w:t>y</w:t></w:r></w:ins><w:r><w:t>ij</w:t></w:r></w:p>"},
      {"a redaction leaves no deleted text behind", "<w:p><w:r><w:t>a secret b</w:t></w:r></w:p>",
       R"([{"kind":"redact","paragraph":"p0","find":"secret"}])",
       "<w:p><w:r><w:t>a ██████ b</w:t></w:r></w:p>"},
      {"a comment behind a replacement that shortened the text by 3 bytes moves 3 bytes left",
       "<w:p><w:r><w:t>abcdef ghi</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"bcde","replacement":"X"},)"
       R"({"kind":"comment","paragraph":"p0","find":"ghi","text":"c"}])",
       "<w:p><w:r><w:t>a</w:t></w:r><w:del w:id=\"1\"><w:r><w:delText>bcde</w:delText></w:r></w:del><w:ins w:id=\"2\">"
       "<w:r><w:t>X</w:t></w:r></w:ins><w:r><w:t>f </w:t></w:r><w:commentRangeStart w:id=\"51\"/><w:r><w:t>ghi</w:t>"
       "</w:r><w:commentRangeEnd w:id=\"51\"/><w:r><w:commentReference w:id=\"51\"/></w:r></w:p>"},
      {"the tab inside a replaced range is deleted with the text around it",
       "<w:p><w:r><w:t>ab</w:t><w:tab/><w:t>cd</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"b\tc","replacement":"X"}])",
       "<w:p><w:r><w:t>a</w:t></w:r><w:del w:id=\"1\"><w:r><w:delText>b</w:delText><w:tab/><w:delText>c</w:delText>"
       "</w:r></w:del><w:ins w:id=\"2\"><w:r><w:t>X</w:t></w:r></w:ins><w:r><w:t>d</w:t></w:r></w:p>"},
      {"a range of a break alone is deleted, the new text placed at it",
       "<w:p><w:r><w:t>ab</w:t><w:br/><w:t>cd</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"\n","replacement":" "}])",
       "<w:p><w:r><w:t>ab</w:t></w:r><w:del w:id=\"1\"><w:r><w:br/></w:r></w:del><w:ins w:id=\"2\"><w:r>"
       "<w:t> </w:t></w:r></w:ins><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"an insertion at the start of a paragraph whose first text is replaced stands before the new text",
       "<w:p><w:r><w:t>abc</w:t></w:r></w:p>",
       R"([{"kind":"replace","paragraph":"p0","find":"ab","replacement":"X"},)"
       R"({"kind":"insert","paragraph":"p0","position":"start","text":"Q"}])",
       "<w:p><w:del w:id=\"1\"><w:r><w:delText>ab</w:delText></w:r></w:del><w:ins w:id=\"3\"><w:r><w:t>Q</w:t></w:r>"
       "</w:ins><w:ins w:id=\"2\"><w:r><w:t>X</w:t></w:r></w:ins><w:r><w:t>c</w:t></w:r></w:p>"},
      {"a run format keeps the old properties in a formatting change",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>one two</w:t></w:r></w:p>",
       R"([{"kind":"format_run","paragraph":"p0","find":"two","format":{"bold":true}}])",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>one </w:t></w:r><w:r><w:rPr><w:b/><w:bCs/><w:i/><w:rPrChange w:id=\"1\">"
       "<w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr><w:t>two</w:t></w:r></w:p>"},
  };
  // Every case is run even if an earlier one fails, since EXPECT does not end the test.
  for (const auto& c : cases) EXPECT_EQ(emitted(c.body, c.ops), c.expected) << c.what;
}

TEST(TrackedEmission, BlocksInPassOrder) {
  // The last case shows the order of the passes: text edits take ids 1 and 2, the inserted
  // paragraph 3 and 4, formatting 5, deletion 6 and 7. A deleted mark joins a paragraph with the
  // next one, so a paragraph before a table or at the end of its container cannot use its own; the
  // mark of the one before it goes instead. That search passes over paragraphs the plan also
  // deletes: p2 takes id 1 for its text and 2 for the mark of p0, then p1 takes 3 and 4. Without a
  // paragraph before it, its own mark is deleted.
  const EmitCase cases[] = {
      {"two paragraphs and a table after one paragraph stand in plan order",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       R"([{"kind":"insert_paragraph","paragraph":"p0","runs":[{"text":"n1"}]},)"
       R"({"kind":"insert_paragraph","paragraph":"p0","runs":[{"text":"n2"}]},)"
       R"({"kind":"insert_table","paragraph":"p0","rows":[["c"]]}])",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:ins w:id=\"2\"/></w:rPr></w:pPr><w:ins w:id=\"1\">"
       "<w:r><w:t>n1</w:t></w:r></w:ins></w:p><w:p><w:pPr><w:rPr><w:ins w:id=\"4\"/></w:rPr></w:pPr><w:ins w:id=\"3\">"
       "<w:r><w:t>n2</w:t></w:r></w:ins></w:p><w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"9360\" "
       "w:type=\"dxa\"/><w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" "
       "w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"9360\"/>"
       "</w:tblGrid><w:tr><w:trPr><w:ins w:id=\"5\"/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"9360\" w:type=\"dxa\"/>"
       "</w:tcPr><w:p><w:pPr><w:rPr><w:ins w:id=\"7\"/></w:rPr></w:pPr><w:ins w:id=\"6\"><w:r><w:t>c</w:t></w:r>"
       "</w:ins></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
      {"paragraphs inserted before one paragraph stand in plan order",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p>",
       R"([{"kind":"insert_paragraph","paragraph":"p0","position":"before","runs":[{"text":"n1"}]},)"
       R"({"kind":"insert_paragraph","paragraph":"p0","position":"before","runs":[{"text":"n2"}]}])",
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"2\"/></w:rPr></w:pPr><w:ins w:id=\"1\"><w:r><w:t>n1</w:t></w:r></w:ins></w:p>"
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"4\"/></w:rPr></w:pPr><w:ins w:id=\"3\"><w:r><w:t>n2</w:t></w:r></w:ins></w:p>"
       "<w:p><w:r><w:t>a</w:t></w:r></w:p>"},
      {"formatting a paragraph without properties keeps an empty one in the change",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p>", R"([{"kind":"format_paragraph","paragraph":"p0","alignment":"center"}])",
       "<w:p><w:pPr><w:jc w:val=\"center\"/><w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange></w:pPr><w:r><w:t>a</w:t>"
       "</w:r></w:p>"},
      {"a merge without separator deletes the mark only",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       R"([{"kind":"merge_paragraphs","paragraph":"p0"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t>"
       "</w:r></w:p>"},
      {"a merge with a separator inserts it first",
       "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       R"([{"kind":"merge_paragraphs","paragraph":"p0","separator":" "}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r>"
       "<w:ins w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr><w:t> </w:t></w:r></w:ins></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
      {"deleting the paragraph before a table deletes the mark of the one before it",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr>"
       "</w:tbl><w:p/>",
       R"([{"kind":"delete_paragraph","paragraph":"p1"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:del w:id=\"1\">"
       "<w:r><w:delText>b</w:delText></w:r></w:del></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>"},
      {"deleting two paragraphs before a table in reverse order: the mark before both is deleted",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p>"
       "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>",
       R"([{"kind":"delete_paragraph","paragraph":"p2"},{"kind":"delete_paragraph","paragraph":"p1"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:rPr>"
       "<w:del w:id=\"4\"/></w:rPr></w:pPr><w:del w:id=\"3\"><w:r><w:delText>b</w:delText></w:r></w:del></w:p><w:p>"
       "<w:del w:id=\"1\"><w:r><w:delText>c</w:delText></w:r></w:del></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr>"
       "</w:tbl><w:p/>"},
      {"deleting the first paragraph, a table after it: its own mark is deleted",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r>"
       "</w:p>",
       R"([{"kind":"delete_paragraph","paragraph":"p0"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:del w:id=\"1\"><w:r><w:delText>a</w:delText></w:r>"
       "</w:del></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
      {"deleting the last paragraph of a cell deletes the mark of the paragraph before it",
       "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>a</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>",
       R"([{"kind":"delete_paragraph","paragraph":"p2"}])",
       "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:pPr><w:rPr><w:del w:id=\"2\"/>"
       "</w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:del w:id=\"1\"><w:r><w:delText>b</w:delText></w:r></w:del>"
       "</w:p></w:tc></w:tr></w:tbl><w:p/>"},
      {"deleting a paragraph whose next paragraph's mark is deleted deletes its own mark",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:del w:id=\"9\" w:author=\"O\" w:date=\"x\"/></w:rPr>"
       "</w:pPr><w:r><w:t>b</w:t></w:r></w:p><w:p/>",
       R"([{"kind":"delete_paragraph","paragraph":"p0"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:del w:id=\"1\"><w:r><w:delText>a</w:delText></w:r>"
       "</w:del></w:p><w:p><w:pPr><w:rPr><w:del w:id=\"9\" w:author=\"O\" w:date=\"x\"/></w:rPr></w:pPr><w:r>"
       "<w:t>b</w:t></w:r></w:p><w:p/>"},
      {"a commented deletion: the comment covers the text, its reference deleted with it",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>",
       R"([{"kind":"delete_paragraph","paragraph":"p0","comment":"why"}])",
       "<w:p><w:pPr><w:rPr><w:del w:id=\"3\"/></w:rPr></w:pPr><w:commentRangeStart w:id=\"50\"/><w:del w:id=\"1\">"
       "<w:r><w:delText>a</w:delText></w:r></w:del><w:commentRangeEnd w:id=\"50\"/><w:del w:id=\"2\">"
       "<w:r><w:commentReference w:id=\"50\"/></w:r></w:del></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
      {"the passes' order fixes the ids, whatever the plan's order",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p>",
       R"([{"kind":"delete_paragraph","paragraph":"p2"},)"
       R"({"kind":"format_paragraph","paragraph":"p1","alignment":"right"},)"
       R"({"kind":"insert_paragraph","paragraph":"p0","runs":[{"text":"n"}]},)"
       R"({"kind":"replace","paragraph":"p0","find":"a","replacement":"x"}])",
       "<w:p><w:del w:id=\"1\"><w:r><w:delText>a</w:delText></w:r></w:del><w:ins w:id=\"2\"><w:r><w:t>x</w:t></w:r>"
       "</w:ins></w:p><w:p><w:pPr><w:rPr><w:ins w:id=\"4\"/></w:rPr></w:pPr><w:ins w:id=\"3\"><w:r><w:t>n</w:t></w:r>"
       "</w:ins></w:p><w:p><w:pPr><w:jc w:val=\"right\"/><w:rPr><w:del w:id=\"7\"/></w:rPr><w:pPrChange w:id=\"5\">"
       "<w:pPr/></w:pPrChange></w:pPr><w:r><w:t>b</w:t></w:r></w:p><w:p><w:del w:id=\"6\"><w:r><w:delText>c</w:delText>"
       "</w:r></w:del></w:p>"},
  };
  // The ids in the expected markup are as binding as the elements: a pass moved to another place
  // keeps the structure but fails here.
  for (const auto& c : cases) EXPECT_EQ(emitted(c.body, c.ops), c.expected) << c.what;
}

TEST(TrackedEmission, TablesAndListsTakeTheirIds) {
  std::size_t tables = 0;
  // Ids run row by row. The first row takes 1 for itself, 2 and 3 for the content and mark of its
  // first cell, 4 and 5 for the second; the next row therefore starts at 6.
  const std::string table = emitted("<w:p><w:r><w:t>a</w:t></w:r></w:p>",
                                    R"([{"kind":"insert_table","paragraph":"p0","rows":[["c","d"],["e","f"]]}])", &tables);
  // Two rows of two cells are still one table, so the list holds a single entry and not one per
  // row or cell.
  EXPECT_EQ(tables, 1u);
  // Each row: its w:trPr insertion, then its cells' paragraphs (content, mark).
  for (const char* piece : {"<w:ins w:id=\"1\"/></w:trPr>", "<w:ins w:id=\"6\"/></w:trPr>", "<w:ins w:id=\"2\"><w:r>",
                            "<w:ins w:id=\"3\"/></w:rPr>"}) {
    // Pieces are searched for instead of comparing the whole table, so widths and borders can
    // change without touching this test.
    EXPECT_NE(table.find(piece), std::string::npos) << piece << " in " << table;
  }
  // p0 and p1 form one decimal list and p2 a bullet list, so three paragraphs change their
  // properties and take the ids 1 to 3 in document order.
  const std::string lists = emitted(
      "<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p><w:r><w:t>c</w:t></w:r></w:p>",
      R"([{"kind":"list","paragraphs":["p0","p1"],"kind_of_list":"decimal"},)"
      R"({"kind":"list","paragraphs":["p2"],"kind_of_list":"bullet"}])");
  // One w:pPrChange per numbered paragraph, the second list on an instance of its own.
  for (const char* piece : {"<w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange>", "<w:pPrChange w:id=\"2\">",
                            "<w:pPrChange w:id=\"3\">"}) {
    EXPECT_NE(lists.find(piece), std::string::npos) << piece << " in " << lists;
  }
  // The first match belongs to p0 and the last to p2, one from each list.
  const auto first = lists.find("<w:numId w:val=\"");
  const auto third = lists.rfind("<w:numId w:val=\"");
  // The searched text is 16 characters long, so 20 characters reach four into the value, enough to
  // tell the short numbers used here apart. Equal pieces would mean that both lists count on the
  // same instance.
  EXPECT_NE(lists.substr(first, 20), lists.substr(third, 20)) << lists;
}

TEST(TrackedCheck, KindsTheKeepRoadDoesNotWriteAreRefused) {
  // The final w:sectPr gives page_setup a section to work on, so that the operation resolves and
  // the refusal can come from the check.
  const std::string doc = docx("<w:p><w:r><w:t>alpha beta</w:t></w:r></w:p><w:sectPr/>");
  struct Case {
    const char* op;
    const char* kind;
  };
  const Case cases[] = {
      {R"({"kind":"insert_footnote","paragraph":"p0","after":"alpha","text":"n"})", "insert_footnote"},
      {R"({"kind":"page_setup","orientation":"landscape"})", "page_setup"},
  };
  for (const auto& c : cases) {
    // A supported operation goes first, which makes the refused one the second. The error then has
    // to point at "op-2" and not simply at the start of the plan.
    const auto plan = keep_plan(std::string("[{\"kind\":\"format_run\",\"paragraph\":\"p0\",\"find\":\"beta\","
                                            "\"format\":{\"bold\":true}},") + c.op + "]");
    auto t = edit::Transaction::start(doc, plan);
    // Both stages must succeed, or the test would not show that it is check() that refuses these
    // kinds, before anything is written.
    ASSERT_TRUE(t && t->resolve()) << c.kind;
    const auto refused = edit::tracked::check(*t);
    ASSERT_FALSE(refused.has_value()) << c.kind;
    EXPECT_EQ(refused.error().code, "UNSUPPORTED_STRUCTURE");
    EXPECT_EQ(refused.error().operation, std::optional<std::string>("op-2"));
    EXPECT_EQ(refused.error().message, std::string(c.kind) +
                                           " is not emitted as tracked changes under existing_revisions \"keep\" yet; "
                                           "accept or reject the existing revisions first");
    // There is an outcome for each operation in plan order: the first stays "ok" although the plan
    // as a whole is refused, and the second carries the error's code.
    EXPECT_EQ(refused.error().outcomes.at(0).status, "ok");
    EXPECT_EQ(refused.error().outcomes.at(1).code, std::optional<std::string>("UNSUPPORTED_STRUCTURE"));
  }
}

TEST(TrackedResult, NextIdIsAboveEveryIdAndEveryNewComment) {
  struct Case {
    const char* body;
    std::vector<std::uint32_t> comments;
    std::uint64_t next;
  };
  // The result is one more than the highest usable id, and 0 when there is none. New comments
  // count as well, so {3, 1} gives 4. In the third case "+41" is read as 41 and beats both the
  // insertion's 7 and the comment's 9, giving 42, while "x1" is skipped. The last case has a
  // number too large for 64 bits and a negative one; neither counts, which leaves 0.
  const Case cases[] = {
      {"<w:p><w:r><w:t>a</w:t></w:r></w:p>", {}, 0},
      {"<w:p><w:r><w:t>a</w:t></w:r></w:p>", {3, 1}, 4},
      {"<w:p><w:bookmarkStart w:id=\"+41\" w:name=\"b\"/><w:ins w:id=\"7\"/><w:r><w:t>a</w:t></w:r>"
       "<w:bookmarkEnd w:id=\"x1\"/></w:p>",
       {9},
       42},
      {"<w:p><w:ins w:id=\"99999999999999999999\"/><w:del w:id=\"-5\"/></w:p>", {}, 0},
  };
  for (const auto& c : cases) {
    // Works on the opened package directly, without a transaction or a plan, because the ids are
    // read from the stored parts.
    const auto package = opc::PartFs::open(docx(c.body));
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(edit::tracked::next_revision_id(*package, c.comments), c.next) << c.body;
  }
}

}  // namespace
