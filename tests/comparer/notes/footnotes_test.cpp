// Tests of the note comparison inside the body comparison and of the note
// helpers the package comparison uses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "comparer/notes/footnotes.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using comparer::footnotes::NotePartRoots;
using comparer::footnotes::RectifyError;
using comparer_test::NS_DECLS;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Takes the local name of the root, so the same helper builds documents, note parts, numbering,
// styles and settings. Calls with the same dom put their trees side by side in it, as the
// comparison needs.
NodeId parse_with_root(Dom& dom, std::string_view root, std::string_view inner) {
  std::string text = "<w:" + std::string(root);
  text += NS_DECLS;
  text += ">";
  text += inner;
  text += "</w:" + std::string(root) + ">";
  return comparer_test::parse_root(dom, text);
}

// The note has no w:footnoteRef mark and no paragraph style, so either one found in a result was
// added by the code under test.
std::string note(std::string_view id, std::string_view text) {
  return "<w:footnote w:id=\"" + std::string(id) + "\"><w:p><w:r><w:t>" + std::string(text) +
         "</w:t></w:r></w:p></w:footnote>";
}

// The two structural notes that take ids -1 and 0. Renumbering must leave them alone, which makes
// 1 the first id free for ordinary notes.
const std::string SEPARATORS =
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
    "</w:footnote>";

// Each reference run is followed by a run with the text x, so two references are never adjacent.
// With times 2 the paragraph reads as the text, a reference, x, a reference, x. The result
// includes its own w:body.
std::string referencing(std::string_view text, std::string_view id, int times) {
  std::string out = "<w:body><w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
  for (int i = 0; i < times; ++i)
    out += "<w:r><w:footnoteReference w:id=\"" + std::string(id) + "\"/></w:r><w:r><w:t>x</w:t></w:r>";
  return out + "</w:p></w:body>";
}

TEST(BodyNotes, ANoteReferencedTwiceIsComparedTwiceAndRenumbered) {
  Dom dom;
  const NodeId doc_a = parse_with_root(dom, "document", referencing("Body ", "1001", 2));
  const NodeId doc_b = parse_with_root(dom, "document", referencing("Body ", "2001", 2));
  NotePartRoots notes;
  notes.original_footnotes = parse_with_root(dom, "footnotes", SEPARATORS + note("1001", "Old note text"));
  notes.modified_footnotes = parse_with_root(dom, "footnotes", SEPARATORS + note("2001", "New note text"));
  // The redline part starts with the same content as the original one. It is changed in place, so
  // the same root id gives access to the compared notes after the call.
  notes.redline_footnotes = parse_with_root(dom, "footnotes", SEPARATORS + note("1001", "Old note text"));
  auto result = comparer::try_compare_bodies_faithful_with_notes(
      dom, doc_a, doc_b, *dom.element(doc_a, W::body()), *dom.element(doc_b, W::body()),
      comparer::DuzAzizazuvSettings{}, notes);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  std::vector<std::string> ref_ids;
  for (NodeId r : dom.descendants(*result, W::name("footnoteReference")))
    ref_ids.emplace_back(*dom.attribute(r, W::name("id")));
  // Both references named one note before. Ids -1 and 0 are taken by the separators, so the
  // references get 1 and 2 in document order.
  EXPECT_EQ(ref_ids, (std::vector<std::string>{"1", "2"}));
  std::vector<std::string> note_ids;
  for (NodeId n : dom.elements(*notes.redline_footnotes, W::name("footnote")))
    note_ids.emplace_back(*dom.attribute(n, W::name("id")));
  // The definition 1001 is gone and each reference has its own copy, placed after the separators,
  // which kept their ids.
  EXPECT_EQ(note_ids, (std::vector<std::string>{"-1", "0", "1", "2"}));
  const std::string part = xmllinq::serialize::serialize_element(dom, *notes.redline_footnotes);
  // The comparison works by word inside the note: Old is deleted and New inserted, while the rest
  // of the text is common to both sides.
  EXPECT_NE(part.find("<w:delText>Old</w:delText>"), std::string::npos) << part;
  EXPECT_NE(part.find("<w:t>New</w:t>"), std::string::npos) << part;
  EXPECT_NE(part.find("<w:footnoteRef"), std::string::npos) << part;
}

// Among many notes, each reference gets its own note: the first definition
// of an id (a later one sharing it is never read), one changed, one deleted
// with its paragraph and one inserted with a new paragraph.
TEST(BodyNotes, EachOfManyNotesIsComparedWithItsOwnCounterpart) {
  constexpr int COUNT = 60;
  // Builds one paragraph with one reference for each number, the note id being id_base plus the
  // number. The modified side leaves out paragraph 40 and has an extra paragraph with note 2999
  // after paragraph 10, so positions shift between the two sides.
  const auto body = [](int id_base, bool modified) {
    std::string out = "<w:body>";
    for (int i = 1; i <= COUNT; ++i) {
      if (modified && i == 40) continue;
      out += "<w:p><w:r><w:t xml:space=\"preserve\">Para " + std::to_string(i) +
             " </w:t></w:r><w:r><w:footnoteReference w:id=\"" + std::to_string(id_base + i) + "\"/></w:r></w:p>";
      if (modified && i == 10)
        out += "<w:p><w:r><w:t xml:space=\"preserve\">Added para </w:t></w:r><w:r><w:footnoteReference "
               "w:id=\"2999\"/></w:r></w:p>";
    }
    return out + "</w:body>";
  };
  // Follows the same numbering as the body. Only note 25 changes its text, note 40 is missing on
  // the modified side, and the added note 2999 stands near the end of the part, away from its
  // place in the body.
  const auto notes_part = [](int id_base, bool modified) {
    std::string out = SEPARATORS;
    for (int i = 1; i <= COUNT; ++i) {
      if (modified && i == 40) continue;
      out += note(std::to_string(id_base + i), modified && i == 25 ? "note 25 was changed" : "note " + std::to_string(i));
    }
    if (modified) out += note("2999", "added note");
    // A second definition of an id already given: the first is the note.
    out += note(std::to_string(id_base + 10), "shadow");
    return out;
  };
  Dom dom;
  const NodeId doc_a = parse_with_root(dom, "document", body(1000, false));
  const NodeId doc_b = parse_with_root(dom, "document", body(2000, true));
  NotePartRoots notes;
  notes.original_footnotes = parse_with_root(dom, "footnotes", notes_part(1000, false));
  notes.modified_footnotes = parse_with_root(dom, "footnotes", notes_part(2000, true));
  // As with the original part, this copy holds id 1010 twice, so the stale definitions and the
  // shadow must both be gone once the notes are rewritten.
  notes.redline_footnotes = parse_with_root(dom, "footnotes", notes_part(1000, false));
  auto result = comparer::try_compare_bodies_faithful_with_notes(
      dom, doc_a, doc_b, *dom.element(doc_a, W::body()), *dom.element(doc_b, W::body()),
      comparer::DuzAzizazuvSettings{}, notes);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The references in document order, and the note each now names.
  std::map<std::string, std::string> note_by_id;
  // Notes are keyed by their new id. Two notes sharing an id would collapse into one entry, which
  // the size check below would reveal.
  for (NodeId n : dom.elements(*notes.redline_footnotes, W::name("footnote")))
    note_by_id[std::string(*dom.attribute(n, W::name("id")))] = xmllinq::serialize::serialize_element(dom, n);
  std::vector<std::string> seen;
  for (NodeId r : dom.descendants(*result, W::name("footnoteReference"))) {
    const std::string id(*dom.attribute(r, W::name("id")));
    // Stops at the first reference without a definition, since operator[] on the map would quietly
    // add an empty entry and spoil the size check.
    ASSERT_TRUE(note_by_id.contains(id)) << id;
    seen.push_back(note_by_id[id]);
  }
  // The redline holds all 60 original references, including the one in the deleted paragraph 40,
  // plus the inserted one: 61.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(COUNT + 1));
  // One note for each of the 61 references and the two separators make 63, so no old definition
  // was left behind.
  EXPECT_EQ(note_by_id.size(), static_cast<std::size_t>(COUNT + 3));
  for (std::size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string& part = seen[k];
    EXPECT_EQ(part.find("shadow"), std::string::npos) << part;
    if (k == 10) {  // the inserted paragraph's note
      EXPECT_NE(part.find("<w:ins "), std::string::npos) << part;
      EXPECT_NE(part.find("added note"), std::string::npos) << part;
      continue;
    }
    // Maps the position back to the note number. Positions 0 to 9 are notes 1 to 10 and position
    // 10 is the inserted note, so from position 11 on the position equals the number: 11 is note
    // 11 and 60 is note 60.
    const int i = static_cast<int>(k < 10 ? k + 1 : k);
    const std::string own = "note " + std::to_string(i);
    if (i == 25) {
      EXPECT_NE(part.find("<w:t>note 25</w:t>"), std::string::npos) << part;
      // The search starts at the closing bracket of the tag, so it matches whether or not w:t
      // carries a space attribute. The added words are a pure insertion, hence no w:del below.
      EXPECT_NE(part.find("> was changed</w:t>"), std::string::npos) << part;
      EXPECT_EQ(part.find("<w:del "), std::string::npos) << part;
    } else if (i == 40) {
      // The modified side has no note 40, so its whole text is expected as one deletion instead of
      // a word comparison.
      EXPECT_NE(part.find("<w:delText>" + own + "</w:delText>"), std::string::npos) << part;
    } else {
      // An unchanged note must show its text in one plain run with no revision marks. A reference
      // paired with a neighbour's note would show the number as changed.
      EXPECT_NE(part.find("<w:t>" + own + "</w:t>"), std::string::npos) << part;
      EXPECT_EQ(part.find("<w:ins "), std::string::npos) << part;
      EXPECT_EQ(part.find("<w:del "), std::string::npos) << part;
    }
  }
}

TEST(BodyNotes, MissingPartsAndDefinitionsAreReportedBeforeAnyChange) {
  // The flags say which note parts exist for the case, and reference_id is the note that the
  // modified body refers to. The original body refers to 1001 in every case.
  struct Case {
    const char* name;
    bool with_original, with_modified, with_redline;
    const char* reference_id;
    std::string message;
  };
  // The first two cases use the defined id 2001, so the absent part alone causes the error. The
  // last has all three parts but refers to 2007, which neither source defines.
  const std::vector<Case> cases = {
      {"no redline part", true, true, false, "2001",
       "Internal error: withRevisions footnotes part is absent, cannot write renumbered note definitions"},
      {"no modified part", true, false, true, "2001",
       "Internal error: a note reference needs the after document's footnotes part, which is absent"},
      {"definition missing", true, true, true, "2007",
       "Internal error: note definition id '2007' not found in the notes parts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId doc_a = parse_with_root(dom, "document", referencing("Body ", "1001", 1));
    const NodeId doc_b = parse_with_root(dom, "document", referencing("Body ", c.reference_id, 1));
    NotePartRoots notes;
    if (c.with_original) notes.original_footnotes = parse_with_root(dom, "footnotes", note("1001", "A"));
    if (c.with_modified) notes.modified_footnotes = parse_with_root(dom, "footnotes", note("2001", "A"));
    if (c.with_redline) notes.redline_footnotes = parse_with_root(dom, "footnotes", note("1001", "A"));
    auto result = comparer::try_compare_bodies_faithful_with_notes(
        dom, doc_a, doc_b, *dom.element(doc_a, W::body()), *dom.element(doc_b, W::body()),
        comparer::DuzAzizazuvSettings{}, notes);
    ASSERT_FALSE(result.has_value());
    // A failure in the notes must surface as an internal error and not as a refusal, so that
    // callers can tell the two apart.
    EXPECT_FALSE(result.error().is_refusal());
    EXPECT_EQ(result.error().display(), c.message);
  }
}

TEST(BodyNotes, ErrorMessages) {
  EXPECT_EQ(RectifyError::unsupported_reference_status("Unknown").display(),
            "Internal error: note reference with unsupported status Unknown");
  EXPECT_EQ(RectifyError::missing_source_part("before", "endnotes").display(),
            "Internal error: a note reference needs the before document's endnotes part, which is absent");
  Dom dom;
  NotePartRoots notes;
  // None of the note parts is set here, yet the error names the status: an unsupported status is
  // reported ahead of an absent part.
  const auto r = comparer::footnotes::find_note_defs(dom, notes, true, comparer::CorrelationStatus::Unknown,
                                                     std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RectifyError::Kind::UnsupportedReferenceStatus);
}

TEST(BodyNotes, RenumberingSkipsStructuralIds) {
  // Each case pairs the structural notes already in the redline part with the ids expected for
  // three references. New ids count up from 1 and skip the taken ones: with 0, 1 and 3 in use the
  // references get 2, 4 and 5. A structural note may carry a positive id, so starting at 1 without
  // looking would clash.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/>", {"1", "2", "3"}},
      {"<w:footnote w:id=\"0\"/><w:footnote w:id=\"1\" w:type=\"continuationSeparator\"/>", {"2", "3", "4"}},
      {"<w:footnote w:id=\"0\"/><w:footnote w:id=\"1\" w:type=\"continuationSeparator\"/>"
       "<w:footnote w:id=\"3\" w:type=\"continuationNotice\"/>",
       {"2", "4", "5"}},
  };
  for (const auto& [structural, expected] : cases) {
    SCOPED_TRACE(structural);
    Dom dom;
    const NodeId story = parse_with_root(
        dom, "body",
        "<w:p><w:r><w:footnoteReference w:id=\"7\"/></w:r><w:r><w:footnoteReference w:id=\"7\"/></w:r>"
        "<w:r><w:footnoteReference w:id=\"8\"/></w:r></w:p>");
    // The story refers to note 7 twice and to note 8 once. Its references carry no revision marks,
    // so the modified part alone is enough and the original one is passed as absent.
    const NodeId modified = parse_with_root(dom, "footnotes", note("7", "a") + note("8", "b"));
    // Note 5 is an ordinary note that no reference names. It is there to be removed and does not
    // reserve its id: the third case hands out 5 again.
    const NodeId redline = parse_with_root(dom, "footnotes", structural + note("5", "old"));
    // Planning comes first because it can fail; its result is checked before apply_rectify uses it
    // to rewrite the references and the redline part.
    const auto plan = comparer::footnotes::plan_rectify(dom, story, W::name("footnoteReference"),
                                                        W::name("footnote"), std::nullopt, modified, redline);
    ASSERT_TRUE(plan.has_value());
    comparer::footnotes::apply_rectify(dom, W::name("footnote"), redline, *plan);
    std::vector<std::string> ids;
    for (NodeId r : dom.descendants(story, W::name("footnoteReference")))
      ids.emplace_back(*dom.attribute(r, W::name("id")));
    EXPECT_EQ(ids, expected);
    // Structural notes stay, the old note is gone, one copy per reference.
    std::size_t copies = 0;
    for (NodeId n : dom.elements(redline, W::name("footnote")))
      if (!comparer::footnotes::is_structural_note(dom, n)) ++copies;
    // Two copies of note 7 and one of note 8. Had the old note 5 stayed, the count would be 4.
    EXPECT_EQ(copies, 3u);
  }
}

TEST(BodyNotes, PreparationAndStyleHelpers) {
  Dom dom;
  const NodeId notes = parse_with_root(dom, "footnotes", "<w:footnote w:id=\"3\"/>");
  // An empty note gets a styled paragraph with the reference mark, so it has the block content a
  // note needs. The true argument goes with the footnote names seen in the expected markup. The
  // serializer writes a blank before the closing slash.
  comparer::footnotes::fill_in_empty_footnotes_endnotes(dom, notes, true);
  EXPECT_NE(xmllinq::serialize::serialize_element(dom, *dom.element(notes, W::name("footnote"))).find(
            "w:id=\"3\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\" /></w:pPr><w:r><w:rPr><w:rStyle "
            "w:val=\"FootnoteReference\" /></w:rPr><w:footnoteRef /></w:r></w:p></w:footnote>"),
            std::string::npos);
  const NodeId styles = parse_with_root(
      dom, "styles", "<w:style w:styleId=\"A\"/><w:style w:styleId=\"\"/><w:style/>");
  // A style with an empty id and one with no id at all define nothing that a reference could name,
  // so only A is collected.
  EXPECT_EQ(comparer::footnotes::defined_style_ids(dom, styles), (std::set<std::string>{"A"}));
  const NodeId story = parse_with_root(
      dom, "body", "<w:p><w:pPr><w:pStyle w:val=\"A\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"B\"/></w:rPr></w:r></w:p>");
  // The return value counts the removed references: the run style B is not defined and goes, the
  // paragraph style A stays.
  EXPECT_EQ(comparer::footnotes::strip_unresolved_style_refs(dom, story, {"A"}), 1u);
  EXPECT_EQ(dom.descendants(story, W::name("rStyle")).size(), 0u);
  EXPECT_EQ(dom.descendants(story, W::name("pStyle")).size(), 1u);
  // References held by references: one held by a removed w:pStyle goes with
  // it uncounted; one held by a removed w:rStyle is counted as well.
  const NodeId held = parse_with_root(
      dom, "body",
      "<w:p><w:pPr><w:pStyle w:val=\"X\"><w:rStyle w:val=\"Y\"/></w:pStyle></w:pPr><w:r><w:rPr>"
      "<w:rStyle w:val=\"Y\"><w:rStyle w:val=\"Z\"/></w:rStyle><w:rStyle w:val=\"\"/></w:rPr></w:r></w:p>");
  // The count is made up of the paragraph style X, the run style Y and the Z held inside that Y.
  // The Y held inside X disappears with its parent and is not counted.
  EXPECT_EQ(comparer::footnotes::strip_unresolved_style_refs(dom, held, {"A"}), 3u);
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, held).find("Style w:val=\"X"), std::string::npos);
  // The one left has an empty value. It names no style, so it is not treated as unresolved.
  EXPECT_EQ(dom.descendants(held, W::name("rStyle")).size(), 1u);
  // Neighbours naming alternating styles are each looked up for their own
  // value; an empty id set strips every reference with a value.
  const NodeId alternating = parse_with_root(
      dom, "body",
      "<w:p><w:pPr><w:pStyle w:val=\"A\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"B\"/></w:rPr></w:r>"
      "<w:r><w:rPr><w:rStyle w:val=\"A\"/></w:rPr></w:r><w:r><w:rPr><w:rStyle w:val=\"B\"/></w:rPr></w:r>"
      "<w:r><w:rPr><w:rStyle w:val=\"C\"/></w:rPr></w:r><w:r><w:rPr><w:rStyle w:val=\"C\"/></w:rPr></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"B\"/></w:pPr></w:p>");
  // B occurs twice as a run style and once as a paragraph style, which gives 3. The run styles
  // that remain are A, C and C.
  EXPECT_EQ(comparer::footnotes::strip_unresolved_style_refs(dom, alternating, {"A", "C"}), 3u);
  const std::string kept = xmllinq::serialize::serialize_element(dom, alternating);
  EXPECT_EQ(kept.find("w:val=\"B\""), std::string::npos);
  EXPECT_EQ(dom.descendants(alternating, W::name("rStyle")).size(), 3u);
  // With no style defined, the four references kept by the previous call go too: the paragraph
  // style A and the run styles A, C and C.
  EXPECT_EQ(comparer::footnotes::strip_unresolved_style_refs(dom, alternating, {}), 4u);
  // A second pass over the same story finds nothing left, so stripping can be repeated without
  // effect.
  EXPECT_EQ(comparer::footnotes::strip_unresolved_style_refs(dom, alternating, {}), 0u);
}

}  // namespace

namespace {

using comparer::footnotes::copy_missing_numbering;

// Writes the direct children of a numbering part as one line in document order, so a test can
// compare ids, links and placement at once. An id attribute follows a colon and the definition an
// instance uses follows an arrow: num:5>3 is instance 5 of definition 3. Children without an id,
// such as numIdMacAtCleanup, give just their name.
std::string numbering_ids(Dom& dom, NodeId root) {
  std::string out;
  for (NodeId c : dom.elements(root)) {
    out += std::string(dom.name_ref(c).local_name());
    for (const char* a : {"abstractNumId", "numId", "numPicBulletId"})
      if (const auto v = dom.attribute(c, W::name(a))) out += ":" + std::string(*v);
    // The link is a child element of w:num, unlike the attribute of the same name on
    // w:abstractNum, so the two lookups do not overlap.
    if (const auto inner = dom.element(c, W::name("abstractNumId")))
      out += ">" + std::string(*dom.attribute(*inner, W::name("val")));
    out += " ";
  }
  return out;
}

TEST(BodyNotes, NumberingMergeRenumbersConflictsAndReusesEquivalents) {
  Dom dom;
  const NodeId target = parse_with_root(
      dom, "numbering",
      "<w:abstractNum w:abstractNumId=\"1\"><w:nsid w:val=\"A\"/><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"3\"/></w:num><w:numIdMacAtCleanup w:val=\"1\"/>");
  const NodeId source = parse_with_root(
      dom, "numbering",
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict/></w:numPicBullet>"
      "<w:numPicBullet w:numPicBulletId=\"9\"><w:pict/></w:numPicBullet>"
      "<w:abstractNum w:abstractNumId=\"7\"><w:nsid w:val=\"B\"/><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:lvlPicBulletId w:val=\"0\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"7\"/></w:num>"
      "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"3\"/></w:num>"
      "<w:num w:numId=\"8\"><w:abstractNumId w:val=\"3\"/></w:num>");
  // The merge changes target in place and returns the new instance ids. Callers need these to
  // redirect paragraphs that came from the source document.
  const auto result = copy_missing_numbering(dom, target, source);
  // Definition 7 equals 1 up to its nsid; 3 conflicts and becomes 4 with its
  // picture bullet; instance 2 already uses definition 1; 5 conflicts.
  EXPECT_EQ(numbering_ids(dom, target),
            "numPicBullet:0 abstractNum:1 abstractNum:3 abstractNum:4 num:2>1 num:5>3 num:6>4 num:8>4 "
            "numIdMacAtCleanup ");
  // Instance 5 would now mean definition 4 but is taken by one using 3, so it moves to the free id
  // 6. Instances 2 and 8 keep their ids and are therefore absent from the map.
  EXPECT_EQ(result.num_id_remap, (std::map<std::string, std::string>{{"5", "6"}}));
  EXPECT_EQ(result.copied.size(), 1u);
}

// A later definition equal to a copied one as the copy was finished (its
// picture bullet renumbered) is another list of the source: it is copied
// on its own and its instance names it, not the copy.
TEST(BodyNotes, NumberingMergeKeepsALaterEqualDefinitionApartFromACopy) {
  Dom dom;
  const NodeId target = parse_with_root(
      dom, "numbering",
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict/></w:numPicBullet>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"2\"/></w:lvl></w:abstractNum>");
  const NodeId source = parse_with_root(
      dom, "numbering",
      "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict/></w:numPicBullet>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:lvlPicBulletId w:val=\"0\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"5\"><w:lvl w:ilvl=\"0\"><w:lvlPicBulletId w:val=\"1\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"5\"/></w:num>");
  // Bullet 0 is taken, so the source's bullet becomes 1, and source definition 1 becomes 2 with
  // its level pointing to bullet 1. From then on it reads exactly like source definition 5.
  // Matching 5 against the target as changed so far would link instance 3 to 2 instead of 5.
  copy_missing_numbering(dom, target, source);
  EXPECT_EQ(numbering_ids(dom, target),
            "numPicBullet:0 numPicBullet:1 abstractNum:1 abstractNum:2 abstractNum:5 num:3>5 ");
}

// A part that repeats one definition under two ids maps each source
// definition onto its own id: its instances are already there, none is
// copied or renumbered.
TEST(BodyNotes, NumberingMergeKeepsRepeatedDefinitionsApart) {
  Dom dom;
  const std::string part =
      "<w:abstractNum w:abstractNumId=\"0\"><w:nsid w:val=\"A\"/><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"1\"><w:nsid w:val=\"B\"/><w:lvl w:ilvl=\"0\"/></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>";
  const NodeId target = parse_with_root(dom, "numbering", part);
  const NodeId source = parse_with_root(dom, "numbering", part);
  // The definitions differ only in their nsid, which the match ignores, so both source definitions
  // equal target definition 0. If both were mapped to it, instance 2 would differ from the
  // target's 2>1 and be renumbered for no reason.
  const auto result = copy_missing_numbering(dom, target, source);
  EXPECT_EQ(numbering_ids(dom, target), "abstractNum:0 abstractNum:1 num:1>0 num:2>1 ");
  EXPECT_TRUE(result.num_id_remap.empty());
}

// Distinct definitions of the source that are written alike stay distinct
// lists: the first joins the target's equal definition (under its own id
// first), the other is copied. An instance of one id and definition that
// overrides its levels otherwise is another list and is renumbered; one
// whose overrides are written alike is the same.
TEST(BodyNotes, NumberingMergeJoinsOneSourceDefinitionPerTargetDefinition) {
  // The ids field is the expected target after the merge, in the form numbering_ids writes, and
  // remap holds the expected changes of instance ids.
  struct Case {
    const char* name;
    std::string target, source, ids;
    std::map<std::string, std::string> remap;
  };
  const std::string level = "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/></w:lvl>";
  const std::string def0 = "<w:abstractNum w:abstractNumId=\"0\">" + level + "</w:abstractNum>";
  const std::string def1 = "<w:abstractNum w:abstractNumId=\"1\">" + level + "</w:abstractNum>";
  const std::string def4 = "<w:abstractNum w:abstractNumId=\"4\">" + level + "</w:abstractNum>";
  // Without a start the instance takes its levels from the definition unchanged. With one, it
  // overrides the start of level 0, which makes it a different list even under the same
  // definition.
  const auto num = [](const char* id, const char* abs, const char* start = nullptr) {
    std::string out = std::string("<w:num w:numId=\"") + id + "\"><w:abstractNumId w:val=\"" + abs + "\"/>";
    if (start)
      out += std::string("<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"") + start +
             "\"/></w:lvlOverride>";
    return out + "</w:num>";
  };
  // In the second case definition 4 comes first in the source, yet 0 joins the target's 0 because
  // equal ids are matched before the others. In the third, 0 takes 0 and 4 takes the remaining 1,
  // so the source's 2>4 is already present as 2>1. In the last case the lost override alone makes
  // instance 2 another list, which becomes 3.
  const std::vector<Case> cases = {
      {"a second equal definition is copied", def0 + num("1", "0"), def0 + def1 + num("1", "0") + num("3", "1"),
       "abstractNum:0 abstractNum:1 num:1>0 num:3>1 ", {}},
      {"the same id joins first", def0 + num("1", "0"), def4 + def0 + num("1", "0") + num("2", "4"),
       "abstractNum:0 abstractNum:4 num:1>0 num:2>4 ", {}},
      {"two target definitions take two", def0 + def1 + num("1", "0") + num("2", "1"),
       def4 + def0 + num("1", "0") + num("2", "4"), "abstractNum:0 abstractNum:1 num:1>0 num:2>1 ", {}},
      {"another start under the same id", def0 + num("1", "0") + num("2", "0", "1"),
       def0 + num("1", "0") + num("2", "0", "5"), "abstractNum:0 num:1>0 num:2>0 num:3>0 ", {{"2", "3"}}},
      {"the same start under the same id", def0 + num("2", "0", "3"), def0 + num("2", "0", "3"),
       "abstractNum:0 num:2>0 ", {}},
      {"an override dropped under the same id", def0 + num("2", "0", "3"), def0 + num("2", "0"),
       "abstractNum:0 num:2>0 num:3>0 ", {{"2", "3"}}},
  };
  for (const Case& c : cases) {
    Dom dom;
    const NodeId target = parse_with_root(dom, "numbering", c.target);
    const NodeId source = parse_with_root(dom, "numbering", c.source);
    const auto result = copy_missing_numbering(dom, target, source);
    EXPECT_EQ(numbering_ids(dom, target), c.ids) << c.name;
    EXPECT_EQ(result.num_id_remap, c.remap) << c.name;
  }
}

// A definition laid out with indentation equals its compact writing (one
// program indents the part, another does not): nothing is copied.
TEST(BodyNotes, NumberingMergeReadsIndentedDefinitionsAsCompact) {
  // The target mixes line feeds, a carriage return and indentation between elements. If this white
  // space counted as content, definition 2 would look new and instance 1 would conflict.
  Dom dom;
  const NodeId target = parse_with_root(
      dom, "numbering",
      "\n  <w:abstractNum w:abstractNumId=\"1\">\n    <w:lvl w:ilvl=\"0\">\n      <w:start w:val=\"1\"/>\n"
      "    </w:lvl>\r\n  </w:abstractNum>\n  <w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>\n");
  const NodeId source = parse_with_root(
      dom, "numbering",
      "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"2\"/></w:num>");
  const auto result = copy_missing_numbering(dom, target, source);
  EXPECT_EQ(numbering_ids(dom, target), "abstractNum:1 num:1>1 ");
  EXPECT_TRUE(result.num_id_remap.empty());
  EXPECT_TRUE(result.copied.empty());
}

// Another program's save of one list: its kind, the levels' template codes
// and tentative marks dropped, a label font repeated in the complex-script
// slot. The definitions read alike: no copy is made.
TEST(BodyNotes, NumberingMergeReadsAnotherSaveOfOneListAsTheSameList) {
  Dom dom;
  const NodeId target = parse_with_root(
      dom, "numbering",
      "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>"
      "<w:lvl w:ilvl=\"0\" w:tplc=\"04090001\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/>"
      "<w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\" w:hint=\"default\"/></w:rPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num>");
  const NodeId source = parse_with_root(
      dom, "numbering",
      "<w:abstractNum w:abstractNumId=\"4\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
      "<w:numFmt w:val=\"bullet\"/><w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\" w:cs=\"Symbol\" "
      "w:hint=\"default\"/></w:rPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"4\"/></w:num>");
  // Source definition 4 has to join target definition 1 first. Only then does its instance 7 read
  // as the target's 7>1, and without that the instance would be renumbered.
  const auto result = copy_missing_numbering(dom, target, source);
  EXPECT_EQ(numbering_ids(dom, target), "abstractNum:1 num:7>1 ");
  EXPECT_TRUE(result.num_id_remap.empty());
  EXPECT_TRUE(result.copied.empty());
}

// Level forms that show alike: a number tab stop no text reaches (at 0, at
// or before where the label starts, at the indent the text takes after the
// label), a tab suffix, empty property sets, start justification written as
// left, a namespace declared for nothing. A tab stop between the label and
// the indent, another start or another indent is another list.
TEST(BodyNotes, NumberingMergeReadsLevelFormsThatShowAlikeAsOneList) {
  // The parts of a level that vary between cases. The tabs and extra fields hold ready markup and
  // may be empty; the others are attribute values.
  struct Level {
    std::string start, tabs, left, jc, extra;
  };
  // The hanging indent is fixed at 360, so the label starts at left minus 360. With left at 720
  // that is position 360, and the text after the label begins at 720.
  const auto level = [](const Level& l) {
    return "<w:lvl w:ilvl=\"0\"><w:start w:val=\"" + l.start + "\"/><w:numFmt w:val=\"decimal\"/>" + l.extra +
           "<w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"" + l.jc + "\"/><w:pPr>" + l.tabs + "<w:ind w:left=\"" +
           l.left + "\" w:hanging=\"360\"/></w:pPr><w:rPr></w:rPr></w:lvl>";
  };
  const auto tab = [](const char* kind, const char* pos) {
    return std::string("<w:tabs><w:tab w:val=\"") + kind + "\" w:pos=\"" + pos + "\"/></w:tabs>";
  };
  struct Case {
    const char* name;
    Level theirs;
    bool same;
  };
  // With the label at 360 and the text at 720, stops at 0, 360 and 720 change nothing, while one
  // at 540 would catch the text after the label. The harmless stop at 0 is ignored only for the
  // num kind. It also appears in the cases with another start or indent, to show that it does not
  // hide a real difference.
  const std::vector<Case> cases = {
      {"tab at 0", {"1", tab("num", "0"), "720", "left", ""}, true},
      {"tab where the label starts", {"1", tab("num", "360"), "720", "left", ""}, true},
      {"tab at the indent", {"1", tab("num", "720"), "720", "left", ""}, true},
      {"tab suffix, start justification", {"1", "", "720", "start", "<w:suff w:val=\"tab\"/>"}, true},
      {"tab between the label and the indent", {"1", tab("num", "540"), "720", "left", ""}, false},
      {"a tab stop of another kind", {"1", tab("left", "0"), "720", "left", ""}, false},
      {"another start", {"2", tab("num", "0"), "720", "left", ""}, false},
      {"another indent", {"1", tab("num", "0"), "1440", "left", ""}, false},
      {"another suffix", {"1", "", "720", "left", "<w:suff w:val=\"space\"/>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // The target's definition also carries a w15 namespace declaration and a restart attribute of
    // 0 that the source lacks. Every case expected to be the same therefore depends on these being
    // ignored as well.
    const NodeId target = parse_with_root(
        dom, "numbering",
        "<w:abstractNum xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\" w:abstractNumId=\"1\" "
        "w15:restartNumberingAfterBreak=\"0\">" +
            level(Level{"1", "", "720", "left", ""}) + "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
    const NodeId source = parse_with_root(
        dom, "numbering",
        "<w:abstractNum w:abstractNumId=\"1\">" + level(c.theirs) +
            "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
    const auto result = copy_missing_numbering(dom, target, source);
    // Both checks turn on the same decision. If the definitions differ, the source's is copied
    // under a new id, and its instance 1 then conflicts with the target's and must be renumbered.
    EXPECT_EQ(result.num_id_remap.empty(), c.same);
    EXPECT_EQ(numbering_ids(dom, target) == "abstractNum:1 num:1>1 ", c.same) << numbering_ids(dom, target);
  }
}

TEST(BodyNotes, DanglingNumberingAndSettingsNoteIds) {
  Dom dom;
  const NodeId numbering = parse_with_root(dom, "numbering", "<w:abstractNum w:abstractNumId=\"9\"/>");
  // Instances 5 and 7 are wanted but not defined. Both are created on one shared new definition,
  // whose id 10 is the next after the existing 9.
  comparer::footnotes::synthesize_dangling_numbering(dom, numbering, {"5", "7"});
  EXPECT_EQ(numbering_ids(dom, numbering), "abstractNum:9 abstractNum:10 num:5>10 num:7>10 ");
  const auto levels = dom.descendants(numbering, W::name("lvl"));
  // A fatal check, since levels.back() below is undefined on an empty list. Nine is the full
  // number of list levels, all in the one new definition.
  ASSERT_EQ(levels.size(), 9u);
  EXPECT_EQ(*dom.attribute(*dom.element(levels.back(), W::name("lvlText")), W::name("val")), "%9.");

  const NodeId settings = parse_with_root(
      dom, "settings",
      "<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/><w:footnote/></w:footnotePr>"
      "<w:endnotePr><w:endnote w:id=\"-1\"/></w:endnotePr>");
  // The two sets are the note ids present in the footnotes and endnotes parts. Footnote 0 is not
  // in its set and is dropped, while the extra id 1001 adds no entry. The endnote set is empty, so
  // the endnote entry goes even though its id -1 is in the footnote set.
  comparer::footnotes::sync_settings_special_note_ids(dom, settings, {"-1", "1001"}, {});
  EXPECT_EQ(dom.descendants(settings, W::name("footnote")).size(), 2u);  // -1 and the one without id
  EXPECT_EQ(dom.descendants(settings, W::name("endnote")).size(), 0u);
}

}  // namespace
