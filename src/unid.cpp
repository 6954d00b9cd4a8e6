#include "unid.h"

#include "namespaces.h"

namespace unid {

std::atomic<std::uint64_t> UNID_COUNTER{1};

std::string unid_text(std::uint64_t number) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 31; i >= 16 && number != 0; --i) {
    out[static_cast<std::size_t>(i)] = HEX[number & 0xF];
    number >>= 4;
  }
  return out;
}

std::string next_unid() { return unid_text(UNID_COUNTER.fetch_add(1, std::memory_order_seq_cst)); }

void assign_to_all_elements(xmllinq::Dom& dom, xmllinq::NodeId root) {
  const xmllinq::XName unid_name = namespaces::PT::unid();
  const bool note = dom.is_element(root) && (dom.name_is(root, namespaces::W::footnote()) ||
                                              dom.name_is(root, namespaces::W::endnote()));
  if (note && !dom.attribute(root, unid_name)) dom.set_attribute_value(root, unid_name, next_unid());
  for (xmllinq::NodeId id : dom.descendants(root)) {
    if (!dom.is_element(id) || dom.attribute(id, unid_name)) continue;
    dom.set_attribute_value(id, unid_name, next_unid());
  }
}

}  // namespace unid
