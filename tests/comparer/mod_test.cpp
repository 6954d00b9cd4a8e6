// Tests of the body comparison driver: small body pairs through the whole
// driver, each redline checked against both inputs (accept all gives the
// modified paragraphs, reject all the original ones).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/mod.h"
#include "comparer/mod_state.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "comparer/body.h"
#include "xmllinq/serialize.h"

namespace {

using comparer_test::NS_DECLS;
using xmllinq::Dom;
using xmllinq::NodeId;

// Both documents are parsed into the one Dom, since the driver takes a single tree store with
// roots and bodies of both sides. The node ids are meaningful only together with this dom.
struct Pair {
  Dom dom;
  NodeId root_a{}, root_b{}, body_a{}, body_b{};
};

// The namespace declarations go on the root so that the w: prefix in body_inner resolves. The
// inner markup is inserted as it is and must be well formed.
NodeId parse_document(Dom& dom, std::string_view body_inner) {
  std::string text = "<w:document";
  text += NS_DECLS;
  text += "><w:body>";
  text += body_inner;
  text += "</w:body></w:document>";
  return comparer_test::parse_root(dom, text);
}

// The body lookups are dereferenced unchecked, which holds because parse_document writes a w:body
// into each document.
void load(Pair& pair, std::string_view a, std::string_view b) {
  pair.root_a = parse_document(pair.dom, a);
  pair.root_b = parse_document(pair.dom, b);
  pair.body_a = *pair.dom.element(pair.root_a, namespaces::W::body());
  pair.body_b = *pair.dom.element(pair.root_b, namespaces::W::body());
}

// Paragraph texts of a story (w:t only, after resolution).
std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, namespaces::W::p())) {
    std::string t;
    // Runs are joined without a separator, so a paragraph split into several runs by the redline
    // still equals its unsplit source. Text in w:delText is not collected.
    for (NodeId x : dom.descendants(p, namespaces::W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

// The text is not escaped, so it must not contain raw markup characters. Preserving space keeps
// leading and trailing blanks significant.
std::string para(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

std::string paras(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += para(t);
  return out;
}

struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

Result run(std::string_view a, std::string_view b,
           const comparer::DuzAzizazuvSettings& settings = comparer::DuzAzizazuvSettings::default_settings()) {
  Pair pair;
  load(pair, a, b);
  Result out;
  {
    // The expected texts come from a separate Dom, so nothing the comparison does to pair.dom can
    // leak into them.
    Dom ref;
    const NodeId ra = parse_document(ref, a), rb = parse_document(ref, b);
    out.original = paragraph_texts(ref, ra);
    out.modified = paragraph_texts(ref, rb);
  }
  auto result = comparer::try_compare_bodies_faithful_with_notes(pair.dom, pair.root_a, pair.root_b, pair.body_a,
                                                                 pair.body_b, settings, std::nullopt);
  // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a value. On
  // failure accepted and rejected stay empty, so expect_invariant also fails for inputs with
  // paragraphs.
  EXPECT_TRUE(result.has_value());
  if (!result) return out;
  out.xml = xmllinq::serialize::serialize_element(pair.dom, *result);
  // Both readings through the revision processor, on fresh trees.
  {
    Dom d;
    NodeId r = comparer_test::parse_root(d, out.xml);
    r = revision_processor::accept_revisions_for_part_content(d, r);
    out.accepted = paragraph_texts(d, r);
  }
  {
    Dom d;
    NodeId r = comparer_test::parse_root(d, out.xml);
    r = revision_processor::reject_revisions_document(d, r);
    out.rejected = paragraph_texts(d, r);
  }
  return out;
}

// The whole redline is attached to both checks, so a failure shows the markup that resolved
// wrongly.
void expect_invariant(const Result& r) {
  EXPECT_EQ(r.accepted, r.modified) << r.xml;
  EXPECT_EQ(r.rejected, r.original) << r.xml;
}

TEST(BodyDriver, ProbeOutput) {
  const auto r = run(paras({"The quick brown fox jumps.", "Second paragraph stays."}),
                     paras({"The quick red fox jumps.", "Second paragraph stays."}));
  std::cerr << r.xml << "\n";
  expect_invariant(r);
}

}  // namespace
