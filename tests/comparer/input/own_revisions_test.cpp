/*
 * Follows revisions that a document already carries through both directions: tracked insertions
 * and deletions are flattened into pt: attributes on their runs, and those stamps are later turned
 * back into w:ins and w:del. A table names the step to run on each input, and one test body
 * dispatches on it and compares the children of the body. The stamps written by the flattening
 * steps have the same form as those the restoring entries start from. A separate test covers the
 * fingerprints by which deletions on the two sides are matched.
 */
#include "comparer/input/own_revisions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml;
using comparer::DuzAzizazuvSettings;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace input = comparer::input;

// The children of the body, serialised.
std::string inner(const Dom& dom, NodeId body) {
  std::string out;
  for (const NodeId c : dom.elements(body)) out += xml(dom, c);
  return out;
}

// The two deletion steps make the same call with different arguments, one for each side of the
// comparison.
enum class Step { StampIns, StampDelOriginal, StampDelModified, Restore };

struct Case {
  const char* name;
  Step step;
  std::string input;
  std::string expected;
  std::string fingerprint;  // original side: one fingerprint the modified holds
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OwnRevisions : public ::testing::TestWithParam<Case> {};

TEST_P(OwnRevisions, StampsAndRestores) {
  const Case& c = GetParam();
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, c.input);
  input::FingerprintSet set;
  // Only the step for the original side is handed this set, so the field has no effect in entries
  // for the other steps.
  if (!c.fingerprint.empty()) set.insert(c.fingerprint);
  // The first free id for wrappers that restoring creates. An entry that needs two of them expects
  // 50 and 51.
  std::uint32_t id = 50;
  switch (c.step) {
    // Each run inside the insertion gets the stamp, and with nested insertions the inner author
    // wins. A deletion inside an insertion is left as a plain deletion, without an insertion
    // stamp.
    case Step::StampIns: input::flatten_tracked_insertions_stamped(dom, body); break;
    // A deletion whose fingerprint is in the set is stamped rev, and otherwise orig: gone against
    // the set {gone} gives rev, against {other} orig. One without text has an empty fingerprint
    // and is orig. The deletion mark of the paragraph itself is removed on this side.
    case Step::StampDelOriginal: input::flatten_tracked_deletions(dom, body, false, &set); break;
    // Needs no set, since deletions on this side are stamped rev. Here the paragraph's own
    // deletion mark stays, and so does a w:del that holds a w:sdt and no run.
    case Step::StampDelModified: input::flatten_tracked_deletions(dom, body, true, nullptr); break;
    // A stamped run in the middle of an insertion splits it: a, b, c under id 3 become an
    // insertion with id 3, a deletion with id 50 and an insertion with id 51. A run alone in its
    // w:del passes its author to that wrapper, which keeps its id; if another run shares the
    // wrapper, only the stamps go. A stamp without a date gets the 1970 one.
    case Step::Restore: input::convert_stamped_preins(dom, body, DuzAzizazuvSettings{}, id); break;
  }
  EXPECT_EQ(inner(dom, body), c.expected);
}

const std::string R = "<w:r><w:t>x</w:t></w:r>";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnRevisions,
    ::testing::Values(
        Case{"InsertionStamped", Step::StampIns,
             "<w:p><w:ins w:id=\"1\" w:author=\"A\" w:date=\"D\"><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
             "<w:p><w:r pt:PreIns=\"1\" pt:PreInsAuthor=\"A\" pt:PreInsDate=\"D\"><w:t>a</w:t></w:r>"
             "<w:r pt:PreIns=\"1\" pt:PreInsAuthor=\"A\" pt:PreInsDate=\"D\"><w:t>b</w:t></w:r></w:p>", ""},
        Case{"NestedInsertionKeepsInnerAuthor", Step::StampIns,
             "<w:p><w:ins w:author=\"Outer\"><w:ins w:author=\"Inner\">" + R + "</w:ins></w:ins></w:p>",
             "<w:p><w:r pt:PreIns=\"1\" pt:PreInsAuthor=\"Inner\"><w:t>x</w:t></w:r></w:p>", ""},
        Case{"InsertedThenDeletedIsOnlyADeletion", Step::StampIns,
             "<w:p><w:ins w:author=\"A\"><w:del w:author=\"B\">" + R + "</w:del></w:ins></w:p>",
             "<w:p><w:del w:author=\"B\"><w:r><w:t>x</w:t></w:r></w:del></w:p>", ""},
        Case{"InsertedMarkRemoved", Step::StampIns, "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr></w:p>",
             "<w:p><w:pPr><w:rPr/></w:pPr></w:p>", ""},
        Case{"OriginalDeletionOrig", Step::StampDelOriginal,
             "<w:p><w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr><w:del w:author=\"A\" w:date=\"D\"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>",
             "<w:p><w:pPr><w:rPr/></w:pPr><w:r pt:PreDelete=\"orig\" pt:PreDelAuthor=\"A\" pt:PreDelDate=\"D\"><w:t>gone</w:t></w:r></w:p>", "other"},
        Case{"OriginalDeletionTheModifiedHoldsToo", Step::StampDelOriginal,
             "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>",
             "<w:p><w:r pt:PreDelete=\"rev\"><w:t>gone</w:t></w:r></w:p>", "gone"},
        Case{"EmptyFingerprintIsOrig", Step::StampDelOriginal, "<w:p><w:del><w:r><w:drawing/></w:r></w:del></w:p>",
             "<w:p><w:r pt:PreDelete=\"orig\"><w:drawing/></w:r></w:p>", "gone"},
        Case{"ModifiedDeletion", Step::StampDelModified,
             "<w:p><w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr><w:del w:author=\"A\"><w:r><w:delInstrText>I</w:delInstrText></w:r></w:del>"
             "<w:del><w:sdt/></w:del></w:p>",
             "<w:p><w:pPr><w:rPr><w:del w:id=\"9\"/></w:rPr></w:pPr><w:r pt:PreDelete=\"rev\" pt:PreDelAuthor=\"A\"><w:instrText>I</w:instrText></w:r>"
             "<w:del><w:sdt/></w:del></w:p>", ""},
        Case{"RestoreDeletionInsideInsertion", Step::Restore,
             "<w:p><w:ins w:author=\"quorvel\" w:id=\"3\" w:date=\"X\"><w:r><w:t>a</w:t></w:r>"
             "<w:r pt:PreDelete=\"rev\" pt:PreDelAuthor=\"A\" pt:PreDelDate=\"D\"><w:t>b</w:t></w:r><w:r><w:t>c</w:t></w:r></w:ins></w:p>",
             "<w:p><w:ins w:author=\"quorvel\" w:id=\"3\" w:date=\"X\"><w:r><w:t>a</w:t></w:r></w:ins>"
             "<w:del w:author=\"A\" w:id=\"50\" w:date=\"D\"><w:r><w:delText>b</w:delText></w:r></w:del>"
             "<w:ins w:author=\"quorvel\" w:id=\"51\" w:date=\"X\"><w:r><w:t>c</w:t></w:r></w:ins></w:p>", ""},
        Case{"RestoreDeletionAloneInADeletion", Step::Restore,
             "<w:p><w:del w:author=\"quorvel\" w:id=\"3\"><w:r pt:PreDelete=\"orig\" pt:PreDelAuthor=\"A\"><w:delText>b</w:delText></w:r></w:del>"
             "<w:del w:author=\"quorvel\" w:id=\"4\"><w:r pt:PreDelete=\"orig\" pt:PreDelAuthor=\"A\"><w:delText>c</w:delText></w:r><w:r/></w:del></w:p>",
             "<w:p><w:del w:author=\"A\" w:id=\"3\"><w:r><w:delText>b</w:delText></w:r></w:del>"
             "<w:del w:author=\"quorvel\" w:id=\"4\"><w:r><w:delText>c</w:delText></w:r><w:r/></w:del></w:p>", ""},
        Case{"RestoreInsertionAloneInADeletion", Step::Restore,
             "<w:p><w:del w:author=\"quorvel\" w:id=\"3\" w:date=\"X\"><w:r pt:PreIns=\"1\" pt:PreInsAuthor=\"A\" pt:PreInsDate=\"D\"><w:delText>b</w:delText></w:r></w:del></w:p>",
             "<w:p><w:ins w:author=\"A\" w:id=\"50\" w:date=\"D\"><w:r><w:t>b</w:t></w:r></w:ins></w:p>", ""},
        Case{"RestoreUnwrappedRun", Step::Restore,
             "<w:p><w:r pt:PreIns=\"1\" pt:PreInsAuthor=\"A\"><w:t>b</w:t></w:r><w:r pt:PreDelete=\"rev\"><w:t>c</w:t></w:r></w:p>",
             "<w:p><w:ins w:author=\"A\" w:id=\"51\" w:date=\"1970-01-01T00:00:00Z\"><w:r><w:t>b</w:t></w:r></w:ins>"
             "<w:del w:author=\"quorvel\" w:id=\"50\" w:date=\"1970-01-01T00:00:00Z\"><w:r><w:delText>c</w:delText></w:r></w:del></w:p>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OwnRevisionsFingerprint, DeletedTextAndInstructions) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom, "<w:del><w:r><w:delText>a</w:delText><w:delInstrText>b</w:delInstrText></w:r><w:r><w:delText>c</w:delText></w:r></w:del>"
           "<w:del><w:r><w:drawing/></w:r></w:del>");
  const auto dels = dom.elements(body);
  // Deleted text and deleted instructions are joined in document order across the runs, with
  // nothing between them: a, b and c give abc.
  EXPECT_EQ(input::pending_deletion_fingerprint(dom, dels[0]), "abc");
  EXPECT_EQ(input::pending_deletion_fingerprint(dom, dels[1]), "");
  // The drawing's empty fingerprint is left out of the set. Otherwise deletions without text would
  // match each other whatever they hold.
  EXPECT_EQ(input::pending_deletion_fingerprints(dom, body), input::FingerprintSet{"abc"});
}

}  // namespace
