/*
 * Runs four passes that move hyperlinks and simple fields in or out of w:ins and w:del, and
 * compares the resulting XML with the expected XML. A table row gives a name, an input and the
 * expected output, and the loop under the table feeds the rows to one pass through
 * norm_test::after. The passes are tested apart, not as a chain, though the simple fields with
 * revisions inside that hoisting leaves are the kind of input the whole-field pass takes. Many
 * rows expect their input back unchanged and so pin down when a pass must keep its hands off.
 */
#include "comparer/finalize/normalize/hyperlinks.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// The argument must be a string literal, since the pieces are joined by literal concatenation when
// the file is compiled.
#define RUN(x) "<w:r><w:t>" x "</w:t></w:r>"
#define FLD(t) "<w:r><w:fldChar w:fldCharType=\"" t "\"/></w:r>"

// When a link leaves a revision, the revision is cut into pieces before, inside and after it,
// which keep author and date but get new ids above the highest id present: with ids 9 and 4 in the
// input, the pieces get 10, 11 and 12. A piece without content is dropped, so a bare hyperlink
// ends up with no revision at all. Insertions are handled before deletions, hence id 1 on the
// later w:ins and 2 on the earlier w:del. A simple field without a result has nothing to carry the
// deletion, so it stays inside as a begin/separate/end field.
const Case HOIST_CASES[] = {
    {"split around a hyperlink",
     "<w:p w:id=\"9\"><w:ins w:author=\"A\" w:id=\"4\" w:date=\"D\">" RUN("A") "<w:hyperlink r:id=\"rId1\">" RUN("B")
     "</w:hyperlink>" RUN("C") "</w:ins></w:p>",
     "<w:p w:id=\"9\"><w:ins w:author=\"A\" w:id=\"10\" w:date=\"D\">" RUN("A") "</w:ins><w:hyperlink r:id=\"rId1\">"
     "<w:ins w:author=\"A\" w:id=\"11\" w:date=\"D\">" RUN("B") "</w:ins></w:hyperlink>"
     "<w:ins w:author=\"A\" w:id=\"12\" w:date=\"D\">" RUN("C") "</w:ins></w:p>"},
    {"only child, no empty wrapper left",
     "<w:p><w:del w:id=\"1\"><w:hyperlink>" RUN("B") "</w:hyperlink></w:del></w:p>",
     "<w:p><w:hyperlink><w:del w:id=\"2\">" RUN("B") "</w:del></w:hyperlink></w:p>"},
    {"bare hyperlink", "<w:p><w:del><w:hyperlink/></w:del></w:p>", "<w:p><w:hyperlink/></w:p>"},
    {"simple field without result in a deletion",
     "<w:p><w:del><w:fldSimple w:instr=\"PAGE\"/></w:del></w:p>",
     "<w:p><w:del w:id=\"1\">" FLD("begin") "<w:r><w:delInstrText>PAGE</w:delInstrText></w:r>" FLD("separate") FLD("end")
     "</w:del></w:p>"},
    {"simple field with result hoisted",
     "<w:p><w:ins><w:fldSimple w:instr=\"PAGE\">" RUN("1") "</w:fldSimple></w:ins></w:p>",
     "<w:p><w:fldSimple w:instr=\"PAGE\"><w:ins w:id=\"1\">" RUN("1") "</w:ins></w:fldSimple></w:p>"},
    {"two hyperlinks with a run between",
     "<w:p><w:ins><w:hyperlink>" RUN("a") "</w:hyperlink>" RUN("b") "<w:hyperlink>" RUN("c") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:hyperlink><w:ins w:id=\"1\">" RUN("a") "</w:ins></w:hyperlink><w:ins w:id=\"2\">" RUN("b")
     "</w:ins><w:hyperlink><w:ins w:id=\"3\">" RUN("c") "</w:ins></w:hyperlink></w:p>"},
    {"insertions first",
     "<w:p><w:del><w:hyperlink/>" RUN("x") "</w:del><w:ins>" RUN("y") "<w:hyperlink/></w:ins></w:p>",
     "<w:p><w:hyperlink/><w:del w:id=\"2\">" RUN("x") "</w:del><w:ins w:id=\"1\">" RUN("y") "</w:ins><w:hyperlink/></w:p>"},
};

TEST(FinalizeHyperlinks, HoistsHyperlinksOutOfRevisions) {
  for (const auto& c : HOIST_CASES) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed name tells which
    // row failed.
    EXPECT_EQ(norm_test::after(c.input, hoist_hyperlinks_out_of_revisions), norm_test::canon(c.expected)) << c.name;
  }
}

// A simple field turns into a begin/separate/end field when its whole result lies in revisions of
// one kind. The opening parts go into the first revision and the end mark into the last, so with
// insertions 1 and 2 the field starts in 1 and closes in 2, and both keep their ids. The
// instruction is w:delInstrText in a deletion and w:instrText in an insertion.
const Case WHOLE_FIELD_CASES[] = {
    {"deleted result",
     "<w:p><w:fldSimple w:instr=\"PAGE\"><w:del w:id=\"1\">" RUN("1") "</w:del></w:fldSimple></w:p>",
     "<w:p><w:del w:id=\"1\">" FLD("begin") "<w:r><w:delInstrText>PAGE</w:delInstrText></w:r>" FLD("separate") RUN("1")
     FLD("end") "</w:del></w:p>"},
    {"inserted result in two revisions",
     "<w:p><w:fldSimple w:instr=\"PAGE\"><w:ins w:id=\"1\">" RUN("1") "</w:ins><w:ins w:id=\"2\">" RUN("2")
     "</w:ins></w:fldSimple></w:p>",
     "<w:p><w:ins w:id=\"1\">" FLD("begin") "<w:r><w:instrText>PAGE</w:instrText></w:r>" FLD("separate") RUN("1")
     "</w:ins><w:ins w:id=\"2\">" RUN("2") FLD("end") "</w:ins></w:p>"},
    // Content of the field that stays, or revisions of two kinds, keep the
    // simple field.
    {"result partly kept",
     "<w:p><w:fldSimple w:instr=\"PAGE\">" RUN("1") "<w:del w:id=\"1\">" RUN("2") "</w:del></w:fldSimple></w:p>",
     "<w:p><w:fldSimple w:instr=\"PAGE\">" RUN("1") "<w:del w:id=\"1\">" RUN("2") "</w:del></w:fldSimple></w:p>"},
    {"result replaced",
     "<w:p><w:fldSimple w:instr=\"PAGE\"><w:ins w:id=\"1\">" RUN("2") "</w:ins><w:del w:id=\"2\">" RUN("1")
     "</w:del></w:fldSimple></w:p>",
     "<w:p><w:fldSimple w:instr=\"PAGE\"><w:ins w:id=\"1\">" RUN("2") "</w:ins><w:del w:id=\"2\">" RUN("1")
     "</w:del></w:fldSimple></w:p>"},
};

TEST(FinalizeHyperlinks, KeepsFieldsWholeInRevisions) {
  for (const auto& c : WHOLE_FIELD_CASES) {
    EXPECT_EQ(norm_test::after(c.input, keep_fields_whole_in_revisions), norm_test::canon(c.expected)) << c.name;
  }
}

// Expected instruction for an external target; the doubled backslash yields a single one before
// the h switch.
#define INSTR(t) "<w:r><w:instrText>HYPERLINK \"" t "\" \\h</w:instrText></w:r>"

// A link becomes a field inside the insertion when its id has a target that the original does not
// link to, it has no anchor, and all its text that is not blank is inserted. A quotation mark in
// the target or tooltip keeps the link, because it would end the quoted argument of the
// instruction early. The insertion has to be a direct child or the direct wrapper: one inside a
// w:smartTag does not count. A blank run beside the insertion is left in the paragraph, outside
// the field.
const Case EXTERNAL_CASES[] = {
    {"in an insertion",
     "<w:p><w:ins><w:hyperlink r:id=\"rId5\">" RUN("x") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins>" FLD("begin") INSTR("http://new/") FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"holding the insertion",
     "<w:p><w:hyperlink r:id=\"rId5\"><w:ins>" RUN("x") RUN("y") "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:ins>" FLD("begin") INSTR("http://new/") FLD("separate") RUN("x") RUN("y") FLD("end") "</w:ins></w:p>"},
    {"target the original links to", "<w:p><w:ins><w:hyperlink r:id=\"rId6\">" RUN("x") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins><w:hyperlink r:id=\"rId6\">" RUN("x") "</w:hyperlink></w:ins></w:p>"},
    {"mixed content stays",
     "<w:p><w:hyperlink r:id=\"rId5\">" RUN("old") "<w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:hyperlink r:id=\"rId5\">" RUN("old") "<w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>"},
    {"blank text does not count",
     "<w:p><w:hyperlink r:id=\"rId5\">" RUN(" ") "<w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>",
     "<w:p>" RUN(" ") "<w:ins>" FLD("begin") INSTR("http://new/") FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"anchor, missing id, quote in target",
     "<w:p><w:ins><w:hyperlink w:anchor=\"a\" r:id=\"rId5\"/><w:hyperlink/><w:hyperlink r:id=\"rId7\"/>"
     "<w:hyperlink r:id=\"rId9\"/></w:ins></w:p>",
     "<w:p><w:ins><w:hyperlink w:anchor=\"a\" r:id=\"rId5\"/><w:hyperlink/><w:hyperlink r:id=\"rId7\"/>"
     "<w:hyperlink r:id=\"rId9\"/></w:ins></w:p>"},
    {"its tooltip and target frame kept as switches",
     "<w:p><w:ins><w:hyperlink r:id=\"rId5\" w:tooltip=\"See it\" w:tgtFrame=\"_blank\">" RUN("x")
     "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins>" FLD("begin")
     "<w:r><w:instrText>HYPERLINK \"http://new/\" \\h \\o \"See it\" \\t \"_blank\"</w:instrText></w:r>"
     FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"a tooltip of a quotation mark keeps the link",
     "<w:p><w:ins><w:hyperlink r:id=\"rId5\" w:tooltip=\"a &quot;b&quot;\">" RUN("x") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins><w:hyperlink r:id=\"rId5\" w:tooltip=\"a &quot;b&quot;\">" RUN("x") "</w:hyperlink></w:ins></w:p>"},
    {"insertion nested deeper",
     "<w:p><w:hyperlink r:id=\"rId5\"><w:smartTag><w:ins>" RUN("x") "</w:ins></w:smartTag></w:hyperlink></w:p>",
     "<w:p><w:hyperlink r:id=\"rId5\"><w:smartTag><w:ins>" RUN("x") "</w:ins></w:smartTag></w:hyperlink></w:p>"},
};

TEST(FinalizeHyperlinks, RewritesInsertedExternalHyperlinks) {
  // Maps relationship ids to targets. rId5 is the new target, rId6 the one the original has too,
  // rId7 holds a quotation mark, and rId9 is left out on purpose to stand for an id without a
  // target.
  const std::map<std::string, std::string> targets = {
      {"rId5", "http://new/"}, {"rId6", "http://old/"}, {"rId7", "http://q\"/"}};
  const std::set<std::string> original = {"http://old/"};
  for (const auto& c : EXTERNAL_CASES) {
    // The lambda binds the two extra arguments, so that this pass can be called with tree and root
    // like the other three.
    EXPECT_EQ(norm_test::after(c.input, [&](auto& t, auto r) { rewrite_inserted_external_hyperlinks(t, r, targets, original); }),
              norm_test::canon(c.expected))
        << c.name;
  }
}

// The element name is a parameter because the same instruction sits in w:instrText within an
// insertion and in w:delInstrText within a deletion.
#define LINSTR(e, t) "<w:r><w:" e ">HYPERLINK \\l \"" t "\"</w:" e "></w:r>"

// An anchor link becomes a field when a revision wraps it or holds all of its runs. Text outside
// the revision blocks this, even if it stands in the link next to it with the same anchor: after
// an unrevised piece for A the inserted piece for A stays a link, while after one for B it is
// rewritten. A tooltip counts by its presence, so an empty one still gives an \o switch with an
// empty argument.
const Case INTERNAL_CASES[] = {
    // A link that becomes no field stays as it is: its runs keep their
    // properties, and the link stays in both readings.
    {"plain internal link",
     "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"S\"/></w:rPr>"
     "<w:t>y</w:t></w:r>" RUN("z") "</w:hyperlink></w:p>",
     "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"S\"/>"
     "</w:rPr><w:t>y</w:t></w:r>" RUN("z") "</w:hyperlink></w:p>"},
    {"external link untouched", "<w:p><w:hyperlink r:id=\"rId1\">" RUN("x") "</w:hyperlink></w:p>",
     "<w:p><w:hyperlink r:id=\"rId1\">" RUN("x") "</w:hyperlink></w:p>"},
    {"no anchor, no field", "<w:p><w:ins><w:hyperlink>" RUN("x") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins><w:hyperlink>" RUN("x") "</w:hyperlink></w:ins></w:p>"},
    {"in an insertion",
     "<w:p><w:ins><w:hyperlink w:anchor=\"A\">" RUN("x") "</w:hyperlink></w:ins></w:p>",
     "<w:p><w:ins>" FLD("begin") LINSTR("instrText", "A") FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"in a deletion",
     "<w:p><w:del><w:hyperlink w:anchor=\"A\"><w:r><w:delText>x</w:delText></w:r></w:hyperlink></w:del></w:p>",
     "<w:p><w:del>" FLD("begin") LINSTR("delInstrText", "A") FLD("separate")
     "<w:r><w:delText>x</w:delText></w:r>" FLD("end") "</w:del></w:p>"},
    {"tooltip, also empty",
     "<w:p><w:ins><w:hyperlink w:anchor=\"A\" w:tooltip=\"\"/></w:ins></w:p>",
     "<w:p><w:ins>" FLD("begin") "<w:r><w:instrText>HYPERLINK \\l \"A\" \\o \"\"</w:instrText></w:r>" FLD("separate")
     FLD("end") "</w:ins></w:p>"},
    {"holding one insertion",
     "<w:p><w:hyperlink w:anchor=\"A\"><w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:ins>" FLD("begin") LINSTR("instrText", "A") FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"text outside the insertion gets no field",
     "<w:p><w:hyperlink w:anchor=\"A\">" RUN("o") "<w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:hyperlink w:anchor=\"A\">" RUN("o") "<w:ins>" RUN("x") "</w:ins></w:hyperlink></w:p>"},
    {"a piece of a link whose other piece stands gets no field",
     "<w:p><w:hyperlink w:anchor=\"A\">" RUN("o") "</w:hyperlink><w:hyperlink w:anchor=\"A\"><w:ins>" RUN("x")
     "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:hyperlink w:anchor=\"A\">" RUN("o") "</w:hyperlink><w:hyperlink w:anchor=\"A\"><w:ins>" RUN("x")
     "</w:ins></w:hyperlink></w:p>"},
    {"a piece of another anchor's link does not count",
     "<w:p><w:hyperlink w:anchor=\"B\">" RUN("o") "</w:hyperlink><w:hyperlink w:anchor=\"A\"><w:ins>" RUN("x")
     "</w:ins></w:hyperlink></w:p>",
     "<w:p><w:hyperlink w:anchor=\"B\">" RUN("o") "</w:hyperlink><w:ins>" FLD("begin") LINSTR("instrText", "A")
     FLD("separate") RUN("x") FLD("end") "</w:ins></w:p>"},
    {"only deleted runs",
     "<w:p><w:hyperlink w:anchor=\"A\"><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:hyperlink></w:p>",
     "<w:p><w:del>" FLD("begin") LINSTR("delInstrText", "A") FLD("separate")
     "<w:r><w:delText>x</w:delText></w:r>" FLD("end") "</w:del></w:p>"},
};

TEST(FinalizeHyperlinks, UnwrapsInternalHyperlinks) {
  for (const auto& c : INTERNAL_CASES) {
    // This pass needs no target map, as the anchor on the link itself names the place in the
    // document. Links that have only a relationship id come back unchanged.
    EXPECT_EQ(norm_test::after(c.input, unwrap_hyperlinks_to_styled_runs), norm_test::canon(c.expected)) << c.name;
  }
}

}  // namespace
