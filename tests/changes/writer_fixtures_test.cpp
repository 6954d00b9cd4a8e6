// Documents whose tracked changes a real word processor wrote: rejecting all
// gives the original's text and accepting all the edited one's, whether in
// one call or in selective steps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "changes/carriers.h"
#include "changes/resolve.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "opc/package.h"
#include "revision_processor/parts.h"
#include "xmllinq/parse.h"

namespace {

std::string read(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/changes/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of every paragraph of every story part (main part, headers,
// footers, notes; table cells included), one entry per paragraph after the
// part's name; deleted text would show as "[del:...]".
std::vector<std::string> paragraphs(const std::string& docx) {
  auto pkg = opc::PartFs::open(docx);
  if (!pkg) return {"unreadable"};
  std::vector<std::string> out;
  for (const auto& entry : revision_processor::revision_bearing_parts(*pkg)) {
    if (entry.styles) continue;
    auto xml = pkg->part_string(entry.name);
    if (!xml) continue;
    out.push_back("== " + entry.name);
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, *xml));
    for (xmllinq::NodeId p : dom.descendants(root, namespaces::W::p())) {
      std::string text;
      for (xmllinq::NodeId d : dom.descendants(p)) {
        const xmllinq::XName& n = dom.name_ref(d);
        if (n.eq(namespaces::W::t())) text += dom.value(d);
      if (n.eq(namespaces::W::name("delText"))) text += "[del:" + dom.value(d) + "]";
      }
      out.push_back(text);
    }
  }
  return out;
}

std::string resolve_all(const std::string& docx, const char* filter, bool reject) {
  auto out = changes::resolve(docx, *changes::change_filter_from_json(filter), reject);
  return out ? *out : "failed: " + out.error().display();
}

class WriterFixture : public testing::TestWithParam<const char*> {};

TEST_P(WriterFixture, RejectAllGivesTheOriginalAcceptAllTheEdit) {
  const std::string name = GetParam();
  const std::string tracked = read(name + ".tracked.docx");
  ASSERT_FALSE(tracked.empty());
  const auto original = paragraphs(read(name + ".docx"));
  const auto modified = paragraphs(read(name + ".modified.docx"));
  auto listed = changes::list_changes(tracked);
  ASSERT_TRUE(listed.has_value());
  ASSERT_FALSE(listed->empty());

  auto rejected = document_comparer::reject_revisions(tracked);
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(paragraphs(*rejected), original);
  auto accepted = document_comparer::accept_revisions(tracked);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(paragraphs(*accepted), modified);

  // The same in two selective steps: first one kind, then the rest.
  for (const char* first : {R"({"kinds":["deletion"]})", R"({"kinds":["insertion","formatting"]})"}) {
    const std::string half = resolve_all(tracked, first, true);
    EXPECT_EQ(paragraphs(resolve_all(half, "{}", true)), original) << first;
    const std::string half_accepted = resolve_all(tracked, first, false);
    EXPECT_EQ(paragraphs(resolve_all(half_accepted, "{}", false)), modified) << first;
  }
  EXPECT_EQ(*changes::list_changes_json(*rejected), "[]");
}

INSTANTIATE_TEST_SUITE_P(LibreOffice, WriterFixture, testing::Values("contract", "table", "notes", "header-lists"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
