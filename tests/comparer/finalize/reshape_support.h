// Test support of the reshaping tests: a body comparison run through the
// whole driver and read back as both inputs, by accepting and by rejecting
// every change.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/body.h"
#include "comparer/mod.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "xmllinq/serialize.h"

namespace reshape_test {

using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;
using namespaces::W;


// Takes the children of w:body as raw markup, so the caller must pass well-formed XML. The wrapper
// puts a w:body directly under the root, which run relies on.
inline NodeId parse_document(Dom& dom, std::string_view body_inner) {
  std::string text = "<w:document";
  text += comparer_test::NS_DECLS;
  text += "><w:body>";
  text += body_inner;
  text += "</w:body></w:document>";
  return comparer_test::parse_root(dom, text);
}

// Gives one entry per w:p in the subtree, so an empty paragraph yields an empty string. Only w:t
// is read: text in w:delText is left out. A paragraph nested in another adds its text to both
// entries.
inline std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p, W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

inline Result run(std::string_view a, std::string_view b) {
  Dom dom;
  const NodeId root_a = parse_document(dom, a), root_b = parse_document(dom, b);
  Result out;
  // Both texts are taken before the comparison, which gets the same trees in the same Dom and may
  // edit them.
  out.original = paragraph_texts(dom, root_a);
  out.modified = paragraph_texts(dom, root_b);
  auto result = comparer::try_compare_bodies_faithful_with_notes(dom, root_a, root_b, *dom.element(root_a, W::body()),
                                                                 *dom.element(root_b, W::body()),
                                                                 Settings::default_settings(), std::nullopt);
  EXPECT_TRUE(result.has_value());
  // A failed comparison is reported above, then returns with xml, accepted and rejected empty.
  if (!result) return out;
  out.xml = xmllinq::serialize::serialize_element(dom, *result);
  // Each pass parses the markup into its own Dom, so the accepting pass can't disturb what the
  // rejecting one reads.
  for (bool accept : {true, false}) {
    Dom d;
    NodeId r = comparer_test::parse_root(d, out.xml);
    r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
               : revision_processor::reject_revisions_document(d, r);
    (accept ? out.accepted : out.rejected) = paragraph_texts(d, r);
  }
  return out;
}

// Text and ppr go in unescaped; with an empty ppr no w:pPr is written at all.
inline std::string p(std::string_view text, std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  return out + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

}  // namespace reshape_test
