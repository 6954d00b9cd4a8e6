// Test support of the comparer tests: two bodies compared through the whole
// driver, and the redline read back as both inputs, by accepting and by
// rejecting every change, each on a fresh tree.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/body.h"
#include "comparer/driver.h"
#include "comparer/state.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "xmllinq/serialize.h"

namespace compare_read_back {

// What a test reads of a body: one string a paragraph.
using Reading = std::function<std::vector<std::string>(const xmllinq::Dom&, xmllinq::NodeId)>;

struct ReadBack {
  bool compared = false;
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

// Parses <w:document><w:body>inner</w:body></w:document>; returns the root.
inline xmllinq::NodeId parse_document(xmllinq::Dom& dom, std::string_view body_inner) {
  std::string text = "<w:document";
  text += comparer_test::NS_DECLS;
  text += "><w:body>";
  text += body_inner;
  text += "</w:body></w:document>";
  return comparer_test::parse_root(dom, text);
}

// Compares body a with body b and reads the inputs, the accepted redline and
// the rejected one with `read`. `redline`, when given, sees the redline in the
// comparison's own tree before it is read back.
inline ReadBack run(std::string_view a, std::string_view b, const comparer::DuzAzizazuvSettings& settings,
                    const Reading& read,
                    const std::function<void(const xmllinq::Dom&, xmllinq::NodeId)>& redline = {}) {
  using namespaces::W;
  xmllinq::Dom dom;
  const xmllinq::NodeId root_a = parse_document(dom, a), root_b = parse_document(dom, b);
  ReadBack out;
  out.original = read(dom, root_a);
  out.modified = read(dom, root_b);
  auto result = comparer::try_compare_bodies_faithful_with_notes(
      dom, root_a, root_b, *dom.element(root_a, W::body()), *dom.element(root_b, W::body()), settings, std::nullopt);
  EXPECT_TRUE(result.has_value());
  if (!result) return out;
  out.compared = true;
  out.xml = xmllinq::serialize::serialize_element(dom, *result);
  if (redline) redline(dom, *result);
  for (bool accept : {true, false}) {
    xmllinq::Dom d;
    xmllinq::NodeId r = comparer_test::parse_root(d, out.xml);
    r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
               : revision_processor::reject_revisions_document(d, r);
    (accept ? out.accepted : out.rejected) = read(d, r);
  }
  return out;
}

}  // namespace compare_read_back
