/*
 * Checks that a text interned twice gives one instance, on the calling thread and across threads,
 * and that names still work once the string pool is full. XName::get takes the local name first
 * and the namespace second, and an empty namespace means none. The thread tests join before they
 * look at what the helper made. The last test then shows equality and hashing going by text, since
 * equal strings past the cap no longer share an address.
 */
#include "xmllinq/name.h"

#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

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

// A name made on a helper thread, whether the calling thread met its text
// first or not, is the instance the calling thread holds: a tree read here
// that takes it keeps one record per name, and its names compare by address.
TEST(Names, OneInstanceOnEveryThread) {
  const XName read_here = XName::get("readHere", "urn:threads");
  XName made_there, read_there;
  std::thread t([&] {
    made_there = XName::get("madeThere", "urn:threads");
    read_there = XName::get("readHere", "urn:threads");
  });
  t.join();
  const XName made_here = XName::get("madeThere", "urn:threads");
  for (const auto& [here, there] : {std::pair{read_here, read_there}, std::pair{made_here, made_there}}) {
    EXPECT_TRUE(here.local_str().same_instance(there.local_str())) << here.debug();
    EXPECT_TRUE(here.ns_str().same_instance(there.ns_str())) << here.debug();
  }
  xmllinq::Dom dom;
  const xmllinq::NodeId root = xmllinq::parse::parse_xdocument(dom, R"(<t:readHere xmlns:t="urn:threads"/>)");
  dom.new_element(read_there);
  dom.new_element(made_there);
  dom.new_element(made_here);
  // Four names that came from two threads now sit in one Dom; a second instance of either text
  // would count as a twin.
  EXPECT_FALSE(dom.has_twin_names());
  (void)root;
}

// The loop stops when the pool holds 16384 strings, whatever it held before. After that a new text
// gets a fresh instance at each call, so a and b differ by address but are equal, and their hashes
// must agree too. A text pooled earlier, such as "fill0", is still shared.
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
