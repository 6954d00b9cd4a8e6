#include "comparer/input/input_normalize.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::input {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

using namespaces::MC;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// The kept properties of a content control, sorted.
constexpr std::array<std::string_view, 21> KEPT_SDT_PROPERTIES = {
    "alias",       "bibliography", "citation",    "comboBox",     "dataBinding",  "date",
    "docPartList", "docPartObj",   "dropDownList", "equation",    "group",        "id",
    "lock",        "picture",      "placeholder", "rPr",          "richText",     "showingPlcHdr",
    "tag",         "temporary",    "text"};

// Whether a default namespace declaration stands on node or an ancestor.
bool default_declaration_in_scope(const Dom& dom, NodeId node) {
  const XName xmlns = XName::get("xmlns", "");
  for (const NodeId e : dom.ancestors_and_self(node))
    if (dom.attribute(e, xmlns)) return true;
  return false;
}

// The namespace of Word's symbol extension (a character given by font and
// code point, w16se:symEx): its alternatives carry the same character as
// plain text in their fallback.
constexpr std::string_view SYMBOL_EXTENSION_NS = "http://schemas.microsoft.com/office/word/2015/wordml/symex";

// Whether the prefix declared nearest to node names the symbol extension.
bool names_symbol_extension(const Dom& dom, NodeId node, std::string_view prefix) {
  for (const NodeId el : dom.ancestors_and_self(node)) {
    for (const auto& attr : dom.attrs(el)) {
      if (attr.name().ns() == xmllinq::XMLNS_NS && attr.name().local() == prefix)
        return attr.value() == SYMBOL_EXTENSION_NS;
    }
  }
  return false;
}

// Whether one of the alternative's choices requires the symbol extension.
// Such an alternative (an emoji as w16se:symEx beside its plain-text
// fallback, in a run or its properties) stays whole: it is compared as it
// stands and written back as the document holds it.
bool symbol_extension_alternative(const Dom& dom, NodeId ac) {
  for (const NodeId choice : dom.elements(ac, MC::name("Choice"))) {
    const auto requires_attr = dom.attribute(choice, XName::get("Requires", ""));
    if (!requires_attr) continue;
    for (const auto& token : finalize::white_space_pieces(*requires_attr))
      if (token != "xmlns" && names_symbol_extension(dom, choice, token)) return true;
  }
  return false;
}

bool choice_applies(const Dom& dom, NodeId choice) {
  const auto requires_attr = dom.attribute(choice, XName::get("Requires", ""));
  if (!requires_attr) return true;
  for (const auto& token : finalize::white_space_pieces(*requires_attr)) {
    const bool in_scope = token == "xmlns" ? default_declaration_in_scope(dom, choice)
                                           : finalize::prefix_in_scope(dom, choice, token);
    if (!in_scope) return false;
  }
  return true;
}

}  // namespace

void resolve_alternate_content(Dom& dom, NodeId root) {
  const XName alternate = MC::name("AlternateContent");
  const XName choice_name = MC::name("Choice");
  const XName fallback_name = MC::name("Fallback");
  for (const NodeId ac : dom.descendants_and_self(root, alternate)) {
    if (!dom.parent(ac)) continue;
    if (dom.has_descendant(ac, W::drawing()) || dom.has_descendant(ac, W::pict())) continue;
    bool inside_drawing = false;
    for (const NodeId e : dom.ancestors_and_self(ac))
      if (dom.name_is(e, W::drawing())) inside_drawing = true;
    if (inside_drawing) continue;
    if (symbol_extension_alternative(dom, ac)) continue;
    std::optional<NodeId> branch;
    for (const NodeId choice : dom.elements(ac, choice_name)) {
      if (choice_applies(dom, choice)) {
        branch = choice;
        break;
      }
    }
    if (!branch) branch = dom.element(ac, fallback_name);
    if (!branch) continue;
    const auto content = dom.nodes(*branch);
    dom.replace_with(ac, content);
  }
}

void sanitize_sdt_properties(Dom& dom, NodeId root) {
  for (const NodeId sdt_pr : dom.descendants(root, W::sdt_pr())) {
    for (const NodeId c : dom.elements(sdt_pr)) {
      const XName& name = dom.name_ref(c);
      if (name.ns() != W::URI) continue;
      if (!std::binary_search(KEPT_SDT_PROPERTIES.begin(), KEPT_SDT_PROPERTIES.end(), name.local()))
        dom.remove(c);
    }
  }
}

}  // namespace comparer::input
