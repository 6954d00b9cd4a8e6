#include "namespaces.h"

#include <gtest/gtest.h>

#include <thread>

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
  std::thread t1([&] { a = namespaces::W::t(); c = namespaces::W::name("t"); });
  std::thread t2([&] { b = namespaces::W::t(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, namespaces::W::name("t"));
  EXPECT_EQ(a.hash(), namespaces::W::name("t").hash());
}

}  // namespace
