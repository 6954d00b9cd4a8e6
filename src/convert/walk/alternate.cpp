/*
 * Rewrites a tree so that later readers meet no AlternateContent below the root.
 * settle_alternate_content walks the tree and asks branch_of which branch to keep; branch_of tests
 * each Choice with choice_understood, which resolves the prefixes it requires to URIs and looks
 * them up in UNDERSTOOD. The tree is changed in place, so this has to run before anything that
 * holds on to child positions.
 */
#include "convert/walk/alternate.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The namespaces whose elements the walk, the drawing code and the charts
// read, sorted.
constexpr std::array<std::string_view, 18> UNDERSTOOD = {
    "http://schemas.microsoft.com/office/word/2010/wordml",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
    "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
    "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "http://schemas.openxmlformats.org/drawingml/2006/diagram",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
    "http://schemas.openxmlformats.org/drawingml/2006/picture",
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
    "http://schemas.openxmlformats.org/markup-compatibility/2006",
    "http://schemas.openxmlformats.org/officeDocument/2006/math",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "urn:schemas-microsoft-com:office:excel",
    "urn:schemas-microsoft-com:office:office",
    "urn:schemas-microsoft-com:office:word",
    "urn:schemas-microsoft-com:vml",
};

// The URI a prefix is bound to at node, from the nearest declaration.
std::optional<std::string_view> prefix_uri(const Dom& dom, NodeId node, std::string_view prefix) {
  // The search stops at the first element that declares the prefix, so an inner declaration hides
  // an outer one. An empty prefix asks for the default namespace, declared by a plain xmlns
  // attribute; other prefixes are attributes in the XMLNS namespace.
  for (const NodeId el : dom.ancestors_and_self(node)) {
    if (!dom.is_element(el)) continue;
    for (const auto& attr : dom.attrs(el)) {
      const auto& name = attr.name();
      if (prefix.empty() ? (name.ns().empty() && name.local() == "xmlns")
                         : (name.ns() == xmllinq::XMLNS_NS && name.local() == prefix))
        return attr.value();
    }
  }
  return std::nullopt;
}

bool choice_understood(const Dom& dom, NodeId choice) {
  static const xmllinq::XName REQUIRES = xmllinq::XName::get("Requires", "");
  const auto requires_attr = dom.attribute(choice, REQUIRES);
  // A Choice without Requires is accepted, whereas one whose Requires holds only white space is
  // not: no prefix is read and any stays false.
  if (!requires_attr) return true;
  std::string_view rest = *requires_attr;
  bool any = false;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // For the last prefix find_first_of returns npos, which min turns into the remaining length.
    const std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
    const std::string_view prefix = rest.substr(0, end);
    rest.remove_prefix(end);
    any = true;
    const auto uri = prefix_uri(dom, choice, prefix == "xmlns" ? std::string_view{} : prefix);
    // One prefix that is undeclared or names an unlisted namespace rules out the whole Choice.
    if (!uri || !understood_namespace(*uri)) return false;
  }
  return any;
}

// The branch an alternative is read through, or nothing: the first Choice
// whose namespaces are understood, else the last Fallback.
std::optional<NodeId> branch_of(const Dom& dom, NodeId alternate) {
  std::optional<NodeId> fallback;
  for (NodeId c : dom.children(alternate)) {
    if (!dom.is_element(c) || dom.name_ref(c).ns() != namespaces::MC::URI) continue;
    const std::string_view local = dom.name_ref(c).local();
    // An understood Choice returns at once, even if a Fallback stood before it; the Fallback is
    // used only after all children have been seen.
    if (local == "Choice" && choice_understood(dom, c)) return c;
    if (local == "Fallback") fallback = c;  // of two, the last is read, as drawings read it
  }
  return fallback;
}

bool is_alternate(const Dom& dom, NodeId n) {
  return dom.is_element(n) && dom.name_ref(n).ns() == namespaces::MC::URI &&
         dom.name_ref(n).local() == "AlternateContent";
}

}  // namespace

// binary_search needs a sorted table, so an entry added out of order stops the build instead of
// being missed at run time.
static_assert(std::is_sorted(UNDERSTOOD.begin(), UNDERSTOOD.end()));

bool understood_namespace(std::string_view uri) {
  return std::binary_search(UNDERSTOOD.begin(), UNDERSTOOD.end(), uri);
}

// Only children are tested, so root itself is not replaced even if it is an AlternateContent.
void settle_alternate_content(Dom& dom, NodeId root) {
  std::vector<NodeId> stack{root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    std::vector<NodeId> walk_next;
    // The child list is read afresh on each pass because replace_with changes it. After a
    // replacement i stays put: the first node of the branch, or the next sibling when the branch
    // is empty, now stands at that index and still has to be tested.
    for (std::size_t i = 0; i < dom.children(n).size();) {
      const NodeId c = dom.children(n)[i];
      if (!is_alternate(dom, c)) {
        if (dom.is_element(c)) walk_next.push_back(c);
        ++i;
        continue;
      }
      // The branch's children take the alternative's place and are looked
      // at in turn: an alternative may stand directly inside a branch.
      std::vector<NodeId> content;
      // Without a usable branch content stays empty, and the replacement simply removes the
      // alternative.
      if (const auto branch = branch_of(dom, c)) content = dom.nodes(*branch);
      dom.replace_with(c, content);
    }
    // Pushed in reverse, so the elements are popped in document order.
    for (auto it = walk_next.rbegin(); it != walk_next.rend(); ++it) stack.push_back(*it);
  }
}

void settle_alternate_content(Dom& dom, NodeId root, std::string_view part_text) {
  // The name is sought without a prefix, since a document may bind the namespace to another one
  // than mc. A match in ordinary text only costs a walk that replaces nothing.
  if (part_text.find("AlternateContent") == std::string_view::npos) return;
  settle_alternate_content(dom, root);
}

}  // namespace convert
