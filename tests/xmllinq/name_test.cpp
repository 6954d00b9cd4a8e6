#include "xmllinq/name.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using xmllinq::XName;

TEST(Names, InterningAndEquality) {
  EXPECT_TRUE(xmllinq::intern_str("same").same_instance(xmllinq::intern_str("same")));
  EXPECT_TRUE(xmllinq::intern_str("").same_instance(xmllinq::intern_str("")));
  EXPECT_NE(XName::get("a", "urn:x"), XName::get("a", "urn:y"));
  EXPECT_NE(XName::get("a", ""), XName::get("a", "urn:y"));
  EXPECT_EQ(XName::get("a", "").clark(), "a");
  EXPECT_EQ(XName::get("a", "urn:x").debug(), "XName(\"{urn:x}a\")");
  EXPECT_EQ(xmllinq::XNamespace::get(xmllinq::XML_NS).name("space"), XName::get("space", xmllinq::XML_NS));
}

TEST(Names, PoolCap) {
  std::thread t([] {
    for (int i = 0; xmllinq::str_pool_size() < 16384; ++i) xmllinq::intern_str("fill" + std::to_string(i));
    EXPECT_EQ(xmllinq::str_pool_size(), 16384u);
    auto a = xmllinq::intern_str("past the cap");
    auto b = xmllinq::intern_str("past the cap");
    EXPECT_FALSE(a.same_instance(b));
    EXPECT_EQ(a, b);
    XName na(a, xmllinq::intern_str("urn:x"));
    XName nb(b, xmllinq::intern_str("urn:x"));
    EXPECT_EQ(na, nb);
    EXPECT_EQ(na.hash(), nb.hash());
    EXPECT_EQ(xmllinq::str_pool_size(), 16384u);
    EXPECT_TRUE(xmllinq::intern_str("fill0").same_instance(xmllinq::intern_str("fill0")));
  });
  t.join();
}

}  // namespace
