#include "markup_simplifier.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "namespaces.h"

namespace markup_simplifier {
namespace {

constexpr std::array<std::string_view, 8> RSID_ATTRIBUTES = {
    "rsid", "rsidDel", "rsidP", "rsidR", "rsidRDefault", "rsidRPr", "rsidSect", "rsidTr",
};

bool is_rsid_element(const xmllinq::Dom& dom, xmllinq::NodeId id) {
  if (!dom.is_element(id)) return false;
  const xmllinq::XName& name = dom.name_ref(id);
  return name.local() == "rsid" && name.ns() == namespaces::W::URI;
}

void strip_attributes(xmllinq::Dom& dom, xmllinq::NodeId id) {
  std::vector<xmllinq::XName> doomed;
  for (const xmllinq::Attr& a : dom.attrs(id)) {
    if (a.name().ns() != namespaces::W::URI) continue;
    if (std::find(RSID_ATTRIBUTES.begin(), RSID_ATTRIBUTES.end(), a.name().local()) != RSID_ATTRIBUTES.end())
      doomed.push_back(a.name());
  }
  for (const xmllinq::XName& name : doomed) dom.set_attribute_value(id, name, std::nullopt);
}

}  // namespace

bool remove_rsid_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  if (!dom.is_element(node)) return true;
  if (is_rsid_element(dom, node)) return false;
  std::vector<xmllinq::NodeId> stack{node};
  while (!stack.empty()) {
    const xmllinq::NodeId id = stack.back();
    stack.pop_back();
    strip_attributes(dom, id);
    const auto span = dom.children(id);
    const std::vector<xmllinq::NodeId> children(span.begin(), span.end());
    std::vector<xmllinq::NodeId> next;
    for (xmllinq::NodeId child : children) {
      if (!dom.is_element(child)) continue;
      if (is_rsid_element(dom, child)) dom.remove(child);
      else next.push_back(child);
    }
    // Children in order: push in reverse so the first is processed first.
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

}  // namespace markup_simplifier
