// The body comparison on the main stories of real-writer documents: every
// redline reads as the modified story once accepted and as the original once
// rejected, with and without the Word-like finishing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "xmllinq/serialize.h"

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p, W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

// The paragraphs of a story with its own revisions accepted (or rejected).
std::vector<std::string> resolved(const std::string& xml, bool accept) {
  Dom d;
  NodeId r = comparer_test::parse_root(d, xml);
  r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
             : revision_processor::reject_revisions_document(d, r);
  return paragraph_texts(d, *d.element(r, W::body()));
}

TEST(BodyFixtures, RedlinesOfRealDocumentsReadAsBothInputs) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"contract.document.xml", "contract.modified.document.xml"},
      {"table.document.xml", "table.modified.document.xml"},
      {"header-lists.document.xml", "header-lists.modified.document.xml"},
      {"notes.document.xml", "notes.modified.document.xml"},
      {"review.document.xml", "review.modified.document.xml"},
      {"contract.modified.document.xml", "contract.document.xml"},
      {"contract.document.xml", "contract.tracked.document.xml"},
      {"table.document.xml", "table.tracked.document.xml"},
      {"header-lists.document.xml", "header-lists.tracked.document.xml"},
  };
  for (const auto& [a, b] : pairs) {
    for (bool gate : {true, false}) {
      SCOPED_TRACE(a + (gate ? " gate on" : " gate off"));
      const std::string text_a = comparer_test::read_fixture("comparer/" + a);
      const std::string text_b = comparer_test::read_fixture("comparer/" + b);
      ASSERT_FALSE(text_a.empty());
      ASSERT_FALSE(text_b.empty());
      // Inputs that carry tracked changes of their own are compared in their
      // accepted form, as the package comparison does before it compares.
      const auto original = resolved(text_a, true);
      const auto modified = resolved(text_b, true);
      Dom dom;
      const NodeId root_a = comparer_test::parse_root(dom, text_a);
      const NodeId root_b = comparer_test::parse_root(dom, text_b);
      comparer::DuzAzizazuvSettings settings;
      settings.merge_replaced_paragraphs = gate;
      auto result = comparer::try_compare_bodies_faithful_with_notes(
          dom, root_a, root_b, *dom.element(root_a, W::body()), *dom.element(root_b, W::body()), settings,
          std::nullopt);
      ASSERT_TRUE(result.has_value()) << result.error().display();
      const std::string xml = xmllinq::serialize::serialize_element(dom, *result);
      EXPECT_EQ(resolved(xml, true), modified);
      // With the gate on the inputs' own revisions are carried into the
      // redline, so its rejected reading is not the accepted original's (the
      // package comparison accepts tracked inputs before it compares them).
      if (gate && (a.starts_with("review") || b.find("tracked") != std::string::npos)) continue;
      EXPECT_EQ(resolved(xml, false), original);
    }
  }
}

}  // namespace

namespace {

TEST(BodyFixtures, NotesOfARealDocumentAreComparedAndRenumbered) {
  Dom dom;
  const auto load = [&](const std::string& name) {
    return comparer_test::parse_root(dom, comparer_test::read_fixture("comparer/" + name));
  };
  const NodeId root_a = load("notes.document.xml"), root_b = load("notes.modified.document.xml");
  comparer::footnotes::NotePartRoots notes;
  notes.original_footnotes = load("notes.footnotes.xml");
  notes.modified_footnotes = load("notes.modified.footnotes.xml");
  notes.original_endnotes = load("notes.endnotes.xml");
  notes.modified_endnotes = load("notes.modified.endnotes.xml");
  notes.redline_footnotes = load("notes.footnotes.xml");
  notes.redline_endnotes = load("notes.endnotes.xml");
  auto result = comparer::try_compare_bodies_faithful_with_notes(dom, root_a, root_b, *dom.element(root_a, W::body()),
                                                                 *dom.element(root_b, W::body()),
                                                                 comparer::DuzAzizazuvSettings{}, notes);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Every reference names a note of the redline part, and no note is left
  // that no reference names.
  for (const auto& [ref, def, root] :
       {std::tuple{"footnoteReference", "footnote", *notes.redline_footnotes},
        std::tuple{"endnoteReference", "endnote", *notes.redline_endnotes}}) {
    std::set<std::string> referenced, defined;
    for (NodeId r : dom.descendants(*result, W::name(ref))) referenced.insert(std::string(*dom.attribute(r, W::name("id"))));
    for (NodeId n : dom.elements(root, W::name(def)))
      if (!comparer::footnotes::is_structural_note(dom, n)) defined.insert(std::string(*dom.attribute(n, W::name("id"))));
    EXPECT_FALSE(referenced.empty()) << ref;
    EXPECT_EQ(referenced, defined) << ref;
  }
}

}  // namespace
