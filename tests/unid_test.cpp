#include "unid.h"

#include <gtest/gtest.h>

#include "namespaces.h"
#include "xmllinq/parse.h"

namespace {

TEST(Unid, TextForm) {
  EXPECT_EQ(unid::unid_text(1), std::string(31, '0') + "1");
  EXPECT_EQ(unid::unid_text(255), std::string(30, '0') + "ff");
  EXPECT_EQ(unid::unid_text(UINT64_MAX), std::string(16, '0') + std::string(16, 'f'));
  EXPECT_EQ(unid::unid_text(0x0123456789abcdefULL), std::string(16, '0') + "0123456789abcdef");
  EXPECT_EQ(unid::unid_text(0x100), std::string(29, '0') + "100");
  const std::string a = unid::next_unid();
  const std::string b = unid::next_unid();
  EXPECT_EQ(std::stoull(b, nullptr, 16), std::stoull(a, nullptr, 16) + 1);
}

TEST(Unid, AssignToAllElements) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:footnote " + w + "><w:p>text<!--c--><?pi x?><w:r/></w:p><w:p/></w:footnote>");
  const auto root = dom.children(doc)[0];
  const auto pt = namespaces::PT::unid();
  const auto second_p = dom.children(root)[1];
  dom.set_attribute_value(second_p, pt, "same");
  const std::uint64_t before = unid::UNID_COUNTER.load();
  unid::assign_to_all_elements(dom, root);
  EXPECT_EQ(unid::UNID_COUNTER.load(), before + 3);  // root, first p, r
  EXPECT_EQ(*dom.attribute(root, pt), unid::unid_text(before));
  EXPECT_EQ(*dom.attribute(dom.children(root)[0], pt), unid::unid_text(before + 1));
  EXPECT_EQ(*dom.attribute(second_p, pt), "same");
  for (auto id : dom.descendants(root)) {
    if (!dom.is_element(id)) {
      EXPECT_TRUE(dom.attrs(id).empty());
    }
  }
  unid::assign_to_all_elements(dom, root);
  EXPECT_EQ(unid::UNID_COUNTER.load(), before + 3);

  xmllinq::Dom body_dom;
  const auto bdoc = xmllinq::parse::parse_xdocument(body_dom, "<w:body " + w + "><w:p/></w:body>");
  const auto body = body_dom.children(bdoc)[0];
  unid::assign_to_all_elements(body_dom, body);
  EXPECT_FALSE(body_dom.attribute(body, pt));
  EXPECT_TRUE(body_dom.attribute(body_dom.children(body)[0], pt));

  // Identities the text already held are kept in a tree given none before.
  xmllinq::Dom held_dom;
  const auto hdoc = xmllinq::parse::parse_xdocument(
      held_dom, "<w:body " + w + " xmlns:pt=\"" + std::string(pt.ns()) + "\"><w:p pt:Unid=\"held\"/><w:p/></w:body>");
  const auto held_body = held_dom.children(hdoc)[0];
  unid::assign_to_all_elements(held_dom, held_body);
  EXPECT_EQ(*held_dom.attribute(held_dom.children(held_body)[0], pt), "held");
  EXPECT_EQ(held_dom.attrs(held_dom.children(held_body)[0]).size(), 1u);
  EXPECT_EQ(held_dom.attribute(held_dom.children(held_body)[1], pt)->size(), 32u);
}

// Identities given in a row are written as the digits of their numbers
// however many digits the step from one to the next carries over.
TEST(Unid, AssignedTextsAcrossCarries) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const auto pt = namespaces::PT::unid();
  // The counter only moves on: it is taken to a few numbers below a whole
  // 2^20, then to a few below 2^36, so that the steps carry over 5 and 9 digits.
  for (const int bits : {20, 36}) {
    const std::uint64_t whole = std::uint64_t{1} << bits;
    if (unid::UNID_COUNTER.load() < whole - 40) unid::UNID_COUNTER.store(whole - 12);
    std::string text = "<w:body " + w + ">";
    for (int i = 0; i < 30; ++i) text += i % 3 == 0 ? "<w:p><w:r><w:t>x</w:t></w:r></w:p>" : "<w:p/>";
    text += "</w:body>";
    xmllinq::Dom dom;
    const auto body = dom.children(xmllinq::parse::parse_xdocument(dom, text))[0];
    const std::uint64_t first = unid::UNID_COUNTER.load();
    unid::assign_to_all_elements(dom, body);
    std::uint64_t number = first;
    for (const auto id : dom.descendants(body)) {
      if (!dom.is_element(id)) continue;
      EXPECT_EQ(*dom.attribute(id, pt), unid::unid_text(number)) << number;
      ++number;
    }
    EXPECT_EQ(unid::UNID_COUNTER.load(), number);
  }
}

}  // namespace
