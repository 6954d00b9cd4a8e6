// Attribute values shared between elements and room taken for attributes
// ahead: what a reader sees is what setting each value in turn gives.
#include <gtest/gtest.h>

#include <string>

#include "xmllinq/dom.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

XName n(std::string_view local) { return XName::get(local, "urn:t"); }

// The element's attributes as "local=value" in stored order.
std::string attrs(const Dom& dom, NodeId id) {
  std::string out;
  for (const auto& [name, value] : dom.attributes(id)) out += std::string(name.local()) + "=" + value + " ";
  return out;
}

TEST(DomSharedValues, SharedValueReadsAsSetAndOutlivesLaterEdits) {
  Dom dom;
  const NodeId from = dom.new_element(n("a"));
  dom.set_attribute_value(from, n("look"), "digest-1");
  const NodeId to = dom.new_element(n("b"));
  dom.set_attribute_value(to, n("x"), "1");
  // Appended when absent, in place when present.
  dom.share_attribute_value(to, from, n("look"));
  EXPECT_EQ(attrs(dom, to), "x=1 look=digest-1 ");
  dom.set_attribute_value(to, n("look"), "other");
  dom.share_attribute_value(to, from, n("look"));
  EXPECT_EQ(dom.attribute(to, n("look")), "digest-1");
  EXPECT_EQ(dom.node(to).attributes().size(), 2u);
  // A later value on the element shared from leaves the other as it was.
  dom.set_attribute_value(from, n("look"), "digest-2");
  EXPECT_EQ(dom.attribute(to, n("look")), "digest-1");
  EXPECT_EQ(dom.attribute(from, n("look")), "digest-2");
  // Nothing to share: nothing changes.
  dom.share_attribute_value(to, from, n("absent"));
  EXPECT_EQ(attrs(dom, to), "x=1 look=digest-1 ");
}

TEST(DomSharedValues, ReservedRoomKeepsOrderAndValues) {
  for (const std::size_t room : {0u, 1u, 2u, 3u, 8u}) {
    Dom dom;
    const NodeId el = dom.new_element(n("e"));
    dom.set_attribute_value(el, n("first"), "1");
    dom.reserve_attributes(el, room);
    const xmllinq::Attr* list = dom.node(el).attributes().data();
    dom.set_attribute_value(el, n("second"), "2");
    dom.set_attribute_value(el, n("third"), "3");
    EXPECT_EQ(attrs(dom, el), "first=1 second=2 third=3 ") << room;
    // Room for three or more: the list did not move.
    if (room >= 3) {
      EXPECT_EQ(dom.node(el).attributes().data(), list) << room;
    }
  }
  Dom dom;
  const NodeId text = dom.new_text("t");
  dom.reserve_attributes(text, 4);  // no attributes on a text node
  EXPECT_TRUE(dom.node(text).attributes().empty());
}

}  // namespace
