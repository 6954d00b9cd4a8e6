// Tests of the blank-insertion passes of comparer::finalize through the
// whole body comparison driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/finalize/reshape.h"
#include "comparer/mod.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using Settings = comparer::DuzAzizazuvSettings;
using namespaces::W;

// Returns the w:document root, not the body, so callers look up w:body themselves. The inner
// markup is pasted in unescaped and must already be well-formed.
NodeId parse_document(Dom& dom, std::string_view body_inner) {
  std::string text = "<w:document";
  text += comparer_test::NS_DECLS;
  text += "><w:body>";
  text += body_inner;
  text += "</w:body></w:document>";
  return comparer_test::parse_root(dom, text);
}

// Gives one entry per w:p in document order, with an empty string for a paragraph without text, so
// a gained or lost blank paragraph changes the result. Only w:t is read: text held in w:delText
// does not show.
std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  std::vector<std::string> out;
  for (NodeId p : dom.descendants(root, W::p())) {
    std::string t;
    for (NodeId x : dom.descendants(p, W::t())) t += dom.value_str(x).view();
    out.push_back(t);
  }
  return out;
}

// The accepted reading belongs beside the modified input and the rejected one beside the original.
// When the comparison yields nothing, the xml and both readings stay empty.
struct Result {
  std::string xml;
  std::vector<std::string> accepted, rejected, original, modified;
};

// Both inputs live in one Dom because the comparison takes a single Dom with two roots. Their
// texts are read first, so they describe the inputs whatever the comparison does to the trees.
Result run(std::string_view a, std::string_view b) {
  Dom dom;
  const NodeId root_a = parse_document(dom, a), root_b = parse_document(dom, b);
  Result out;
  out.original = paragraph_texts(dom, root_a);
  out.modified = paragraph_texts(dom, root_b);
  auto result = comparer::try_compare_bodies_faithful_with_notes(dom, root_a, root_b, *dom.element(root_a, W::body()),
                                                                 *dom.element(root_b, W::body()),
                                                                 Settings::default_settings(), std::nullopt);
  EXPECT_TRUE(result.has_value());
  // EXPECT_TRUE records a failure but lets the function continue, so this return keeps the empty
  // result from being dereferenced below.
  if (!result) return out;
  out.xml = xmllinq::serialize::serialize_element(dom, *result);
  // Each direction parses the serialized redline into its own Dom, so accepting cannot affect what
  // rejecting sees, and the written form is what gets read back.
  for (bool accept : {true, false}) {
    Dom d;
    NodeId r = comparer_test::parse_root(d, out.xml);
    r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
               : revision_processor::reject_revisions_document(d, r);
    (accept ? out.accepted : out.rejected) = paragraph_texts(d, r);
  }
  return out;
}

// The second argument is raw markup for inside w:pPr, which is left out when empty. Preserved
// space keeps a paragraph of two blanks distinct from an empty one.
std::string p(std::string_view text, std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  return out + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// Brackets make blank paragraphs visible: the texts "a" and "" print as [a][].
std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "]";
  return out;
}

// Prints each redline with its readings for comparison by eye; the only expectation is the one in
// run, that a redline comes back.
TEST(Explore, Print) {
  const std::string a0 = p("Intro stays the same here.");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {a0 + p("The old clause about rain and the coast stays no more.") + p("Old tail sentence here."),
       a0 + p("New words.") + p("  ") + p("Fresh tail sentence now.")},
      {a0 + p("The old clause about rain and the coast stays no more.") + p("Old tail sentence here."),
       a0 + p("  ") + p("Fresh tail sentence now.")},
      {a0 + p("Old one here now.") + p("Old two is here."), a0 + p("Something new.") + "<w:p/>"},
      {a0 + p("Old one here now.") + p("Old two is here.") + p("Old three is here."), a0 + p("Something new.") + "<w:p/><w:p/>"},
  };
  for (const auto& [a, b] : cases) {
    const auto r = run(a + "<w:sectPr/>", b + "<w:sectPr/>");
    // Printing from the body on leaves out the root's long namespace declarations.
    const auto at = r.xml.find("<w:body>");
    std::printf("----\n%s\nacc %s mod %s\nrej %s orig %s\n", r.xml.substr(at).c_str(), join(r.accepted).c_str(),
                join(r.modified).c_str(), join(r.rejected).c_str(), join(r.original).c_str());
  }
}


// The leading space lets this follow an element name directly.
constexpr std::string_view REV = " w:author=\"quorvel\" w:id=\"9\" w:date=\"1970-01-01T00:00:00Z\"";
// Puts the revision in the paragraph mark's own run properties, so it covers the mark and not the
// text; other properties go before w:rPr.
std::string mark_ppr(std::string_view kind, std::string_view props = "") {
  return "<w:pPr>" + std::string(props) + "<w:rPr><w:" + std::string(kind) + std::string(REV) + "/></w:rPr></w:pPr>";
}
// Mark and run are both inserted, so rejecting concerns the whole paragraph and not just its
// words.
std::string ins(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("ins", props) + "<w:ins" + std::string(REV) + "><w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:ins></w:p>";
}
// Deleted text goes in w:delText, the counterpart of w:t inside w:del.
std::string del(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("del", props) + "<w:del" + std::string(REV) + "><w:r><w:delText xml:space=\"preserve\">" +
         std::string(text) + "</w:delText></w:r></w:del></w:p>";
}
std::string empty_ins() { return "<w:p>" + mark_ppr("ins") + "</w:p>"; }

// Feeds handwritten redlines straight to acceptance and rejection, without the comparison, to show
// how each treats blank insertions beside deletions. The last body repeats the second with a kept
// paragraph after the deletion, where the second ends on the deleted mark.
TEST(Explore, Direct) {
  const std::vector<std::string> bodies = {
      p("A") + empty_ins() + del("Old one here now.") + del("Old two is here."),
      p("A") + ins("  ") + del("Old one here now is long enough."),
      p("A") + del("Old one here now.") + del("Old two is here."),
      p("A") + ins("  ") + del("Old one here now is long enough.") + p("B"),
  };
  for (const auto& b : bodies) {
    const std::string xml = std::string("<w:document") + std::string(comparer_test::NS_DECLS) + "><w:body>" + b +
                            "<w:sectPr/></w:body></w:document>";
    for (bool accept : {true, false}) {
      Dom d;
      NodeId r = comparer_test::parse_root(d, xml);
      r = accept ? revision_processor::accept_revisions_for_part_content(d, r)
                 : revision_processor::reject_revisions_document(d, r);
      std::printf("%s %s\n", accept ? "acc" : "rej", join(paragraph_texts(d, r)).c_str());
    }
  }
}

}  // namespace
