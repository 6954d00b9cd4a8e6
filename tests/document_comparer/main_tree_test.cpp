// The shared tree of the redline's main part: written back only when edited,
// and finishing an edited tree gives the bytes finishing its written text gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comparer/settings.h"
#include "docx_builder.h"
#include "document_comparer/finish.h"
#include "document_comparer/main_tree.h"
#include "namespaces.h"
#include "opc/package.h"

namespace {

using document_comparer::MainTree;

constexpr const char* MAIN = "word/document.xml";

TEST(MainTree, WritesBackOnlyWhatWasEdited) {
  auto package = opc::PartFs::open(doctest_support::build_docx(doctest_support::para("one")));
  ASSERT_TRUE(package);
  const std::string before(*package->part_bytes(MAIN));
  MainTree main(*package, MAIN);
  ASSERT_TRUE(main.root());
  std::string owned;
  EXPECT_EQ(*main.text(owned), before);  // read, not edited: the bytes stay
  EXPECT_FALSE(main.is_edited());

  // An edit through the Dom counts without being told.
  const auto p = main.dom().descendants(*main.root(), namespaces::W::p()).front();
  main.dom().add(p, main.dom().new_element(namespaces::W::r()));
  EXPECT_TRUE(main.is_edited());
  const std::string written(*main.text(owned));
  EXPECT_NE(written, before);
  EXPECT_FALSE(main.is_edited());

  // Bytes rewritten outside are read again.
  const auto runs = [&] { return main.dom().descendants(*main.root(), namespaces::W::r()).size(); };
  main.replace(written);
  EXPECT_EQ(runs(), 2U);
  main.replace(before);
  EXPECT_EQ(runs(), 1U);
}

// The Strict mark an edit brings into the tree is normalised as it is when
// the tree is written first, wherever the edit puts it.
TEST(MainTree, FinishingAnEditedTreeMatchesFinishingItsText) {
  const std::string docx = doctest_support::build_docx(doctest_support::para("one") + doctest_support::para("two"));
  const comparer::DuzAzizazuvSettings settings;
  const std::string strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  using Edit = std::function<void(xmllinq::Dom&, xmllinq::NodeId first, xmllinq::NodeId last)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"attribute value",
       [&](xmllinq::Dom& dom, xmllinq::NodeId p, xmllinq::NodeId) {
         dom.set_attribute_value(p, xmllinq::XName::get("note", "urn:x"), "see " + strict);
       }},
      {"element namespace",
       [&](xmllinq::Dom& dom, xmllinq::NodeId, xmllinq::NodeId p) {
         dom.add(p, dom.new_element(xmllinq::XName::get("x", strict + "/x")));
       }},
      {"attribute namespace met after a clean one",
       [&](xmllinq::Dom& dom, xmllinq::NodeId first, xmllinq::NodeId last) {
         dom.set_attribute_value(first, xmllinq::XName::get("a", "urn:a-namespace-longer-than-the-mark"), "1");
         dom.set_attribute_value(last, xmllinq::XName::get("a", strict + "/y"), "1");
       }},
      {"text", [&](xmllinq::Dom& dom, xmllinq::NodeId, xmllinq::NodeId p) { dom.add_text(p, strict); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    std::string results[2];
    for (const bool write_first : {false, true}) {
      auto redline = opc::PartFs::open(docx);
      const auto original = opc::PartFs::open(docx);
      ASSERT_TRUE(redline && original);
      MainTree main(*redline, MAIN);
      const auto paragraphs = main.dom().descendants(*main.root(), namespaces::W::p());
      edit(main.dom(), paragraphs.front(), paragraphs.back());
      main.edited();
      if (write_first) main.write();
      document_comparer::finish_redline_parts(main, *original, settings, std::nullopt);
      results[write_first] = std::string(*redline->part_bytes(MAIN));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0].find("purl.oclc.org"), std::string::npos) << results[0];
  }
}

}  // namespace
