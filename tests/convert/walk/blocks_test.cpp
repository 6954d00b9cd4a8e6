#include "convert/walk/blocks.h"

#include <gtest/gtest.h>

#include "xmllinq/parse.h"

namespace convert {
namespace {

TEST(Walk, CommentLabels) {
  // 5 is a root, 6 answers 5, 7 answers 6; 9 answers 8, which is met later;
  // 10 and 11 form a loop, followed 64 steps (back to 10: a root).
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p>"
           "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"6\"/></w:r>"
           "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"7\"/></w:r>"
           "<w:r><w:commentReference w:id=\"9\"/></w:r><w:r><w:commentReference w:id=\"8\"/></w:r>"
           "<w:r><w:commentReference w:id=\"10\"/></w:r><w:r><w:commentReference w:id=\"12\"/></w:r>"
           "</w:p></w:body>");
  std::map<std::string, CommentRec> comments;
  for (const char* id : {"5", "6", "7", "8", "9", "10", "12"}) comments[id] = {};
  const std::map<std::string, std::string> parents{{"6", "5"}, {"7", "6"}, {"9", "8"}, {"10", "11"}, {"11", "10"}};
  label_comments(dom, dom.children(doc)[0], parents, comments);
  const std::pair<const char*, const char*> expected[] = {{"5", "1"},  {"6", "1R2"}, {"7", "1R3"}, {"9", "2R2"},
                                                          {"8", "2"},  {"10", "3"}, {"12", "4"}};
  for (auto [id, label] : expected) EXPECT_EQ(comments[id].label, label) << id;
}

TEST(Walk, EndnoteNumbers) {
  auto run = [](std::optional<std::string> id) {
    TextRun r;
    r.endnote_id = std::move(id);
    return r;
  };
  ParagraphBlock body;
  body.runs = {run("2"), run("1"), run("2"), run(std::nullopt)};
  body.runs.back().text = "plain";
  std::vector<Block> blocks{{body}};
  number_endnote_refs(blocks, NumFmt::lower_roman, 1);
  const auto& runs = std::get<ParagraphBlock>(blocks[0].v).runs;
  EXPECT_EQ(runs[0].text, "i");
  EXPECT_EQ(runs[1].text, "ii");
  EXPECT_EQ(runs[2].text, "i");
  EXPECT_EQ(runs[3].text, "plain");
  number_endnote_refs(blocks, NumFmt::decimal, 5);
  EXPECT_EQ(std::get<ParagraphBlock>(blocks[0].v).runs[1].text, "6");
}

}  // namespace
}  // namespace convert
