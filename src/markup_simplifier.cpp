/*
 * Cleans a subtree in place with an explicit stack: each popped element loses its rsid attributes,
 * then its w:rsid children, and only then are its remaining child elements pushed. The name tests
 * compare namespace as well as local name, so a like-named item from another vocabulary stays.
 */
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

}  // namespace

bool is_rsid_element_name(const xmllinq::XName& name) {
  return name.local() == "rsid" && name.ns() == namespaces::W::URI;
}

bool is_rsid_attribute(const xmllinq::XName& name) {
  const std::string_view local = name.local();
  // Every name of the list starts with "rsid": most attributes fail there.
  if (!local.starts_with("rsid")) return false;
  // The prefix alone does not decide: w:rsidX gets this far but is not in the list, so it is kept.
  return name.ns() == namespaces::W::URI &&
         std::find(RSID_ATTRIBUTES.begin(), RSID_ATTRIBUTES.end(), local) != RSID_ATTRIBUTES.end();
}

namespace {

bool is_rsid_element(const xmllinq::Dom& dom, xmllinq::NodeId id) {
  return dom.is_element(id) && is_rsid_element_name(dom.name_ref(id));
}

void strip_attributes(xmllinq::Dom& dom, xmllinq::NodeId id) {
  const auto attrs = dom.attrs(id);
  if (std::none_of(attrs.begin(), attrs.end(), [](const xmllinq::Attr& a) { return is_rsid_attribute(a.name()); }))
    return;
  // Names are collected first because removing attributes while walking attrs could invalidate the
  // view.
  std::vector<xmllinq::XName> doomed;
  for (const xmllinq::Attr& a : attrs) {
    if (is_rsid_attribute(a.name())) doomed.push_back(a.name());
  }
  for (const xmllinq::XName& name : doomed) dom.set_attribute_value(id, name, std::nullopt);
}

}  // namespace

bool remove_rsid_transform(xmllinq::Dom& dom, xmllinq::NodeId node) {
  if (!dom.is_element(node)) return true;
  // The loop tests only children for removal, so the starting node is checked here, before any
  // change.
  if (is_rsid_element(dom, node)) return false;
  std::vector<xmllinq::NodeId> stack{node};
  while (!stack.empty()) {
    const xmllinq::NodeId id = stack.back();
    stack.pop_back();
    strip_attributes(dom, id);
    const auto span = dom.children(id);
    if (std::any_of(span.begin(), span.end(), [&](xmllinq::NodeId c) { return is_rsid_element(dom, c); })) {
      // Copied because remove changes the child list that span views.
      const std::vector<xmllinq::NodeId> children(span.begin(), span.end());
      for (xmllinq::NodeId child : children) {
        if (is_rsid_element(dom, child)) dom.remove(child);
      }
    }
    // Element children in order: pushed in reverse so the first is processed first.
    const auto kept = dom.children(id);
    // The index is tested before it is decremented, so three children give 2, 1, 0 and none skips
    // the loop.
    for (std::size_t i = kept.size(); i-- > 0;) {
      if (dom.is_element(kept[i])) stack.push_back(kept[i]);
    }
  }
  return true;
}

}  // namespace markup_simplifier
