/*
 * Checks the XML names that the namespace classes hand out: their local parts, their URIs, and
 * whether a static accessor, name() and XName::get agree on them. Names are compared by value, by
 * hash and, in the repeated-lookup test, by string instance. One test takes names from two threads
 * at once, another asks for the same names over several rounds.
 */
#include "namespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(Namespaces, Statics) {
  EXPECT_EQ(namespaces::W::p(), namespaces::W::name("p"));
  EXPECT_EQ(namespaces::W::jc_el().local(), "jc");
  EXPECT_EQ(namespaces::W::spacing_el().local(), "spacing");
  EXPECT_EQ(namespaces::W::move_from_range_start().local(), "moveFromRangeStart");
  EXPECT_EQ(namespaces::W::txbx_content().local(), "txbxContent");
  EXPECT_EQ(namespaces::PT::sha1_hash().local(), "SHA1Hash");
  EXPECT_EQ(namespaces::PT::has_default_table_style().local(), "HasDefaultTableStyle");
  EXPECT_EQ(namespaces::W::p().clark(), "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}p");
  EXPECT_EQ(namespaces::M::name("oMath").ns(), "http://schemas.openxmlformats.org/officeDocument/2006/math");
  EXPECT_EQ(namespaces::WP::name("docPr").ns(), "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");
  // The static and a name interned here share instances.
  EXPECT_TRUE(namespaces::W::r().local_str().same_instance(namespaces::W::r().local_str()));
}

TEST(Namespaces, OtherThreads) {
  xmllinq::XName a, b, c;
  // Each lambda writes variables the other does not touch, so once both joins have returned a, b
  // and c can be read without a lock.
  std::thread t1([&] { a = namespaces::W::t(); c = namespaces::W::name("t"); });
  std::thread t2([&] { b = namespaces::W::t(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, namespaces::W::name("t"));
  EXPECT_EQ(a.hash(), namespaces::W::name("t").hash());
}

// Names asked for again, among others that share slots of the memo, are
// still the names asked for, in the instances XName::get gives.
TEST(Namespaces, NamesAskedForAgain) {
  std::vector<std::string> locals = {"p", "r", "t", "sectPr", "pPr", "rPr", "tbl", "tr", "tc", "ins", "del",
                                     "moveFromRangeStartLongerThanMost", std::string(22, 'x'), std::string(23, 'x')};
  for (char c = 'a'; c <= 'z'; ++c) locals.push_back(std::string("n") + c + "Pr");
  // From the second round on, each name is asked for after all the others, so a memo slot that
  // another name took over must still give the right result.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& local : locals) {
      // The same local name is asked for under two URIs in a row, so a memo that matched on the
      // local part alone would fail the ns check.
      for (const auto& [name, uri] : {std::pair{namespaces::W::name(local), namespaces::W::URI},
                                      std::pair{namespaces::PT::name(local), namespaces::PT::URI}}) {
        const xmllinq::XName made = xmllinq::XName::get(local, uri);
        EXPECT_EQ(name.local(), local);
        EXPECT_EQ(name.ns(), uri);
        EXPECT_TRUE(name.local_str().same_instance(made.local_str())) << local;
        EXPECT_TRUE(name.ns_str().same_instance(made.ns_str())) << local;
      }
    }
  }
}

}  // namespace
