#include "comparer/finalize/scratch.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::PT;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

// Drops the element's attributes in the annotation namespace. Attribute
// names point into the Dom's own name table, so they stay valid while the
// list changes.
void drop_annotation_attributes(Dom& tree, NodeId el) {
  thread_local std::vector<const XName*> drop;
  drop.clear();
  for (const auto& attr : tree.attrs(el))
    if (attr.name().ns() == PT::URI) drop.push_back(&attr.name());
  for (const XName* name : drop) tree.set_attribute_value(el, *name, std::nullopt);
}

}  // namespace

void remove_vovevizeda_scratch_markup(Dom& tree, NodeId node) {
  each_element_and_self(tree, node, [&](NodeId el) { drop_annotation_attributes(tree, el); });
}

void strip_annotation_namespace(Dom& tree, NodeId root) {
  // Prefixes bound to the annotation namespace anywhere in the part; pt and
  // pt14 are its conventional prefixes and count even where the declaration
  // was dropped earlier.
  std::set<std::string, std::less<>> prefixes = {"pt", "pt14"};
  std::set<std::string, std::less<>> bound;
  std::set<std::string, std::less<>> foreign;
  const XName ignorable = namespaces::MC::name("Ignorable");
  // The elements carrying a list of ignorable prefixes, met in the walk;
  // neither step of the walk changes such a list.
  std::vector<NodeId> listing;
  // One walk drops, element by element, the annotation attributes and then
  // the declarations of the annotation namespace (the prefix sets do not
  // depend on the order the elements are met in).
  each_element_and_self(tree, root, [&](NodeId el) {
    drop_annotation_attributes(tree, el);
    thread_local std::vector<const XName*> drop;
    drop.clear();
    bool lists = false;
    for (const auto& attr : tree.attrs(el)) {
      const auto& n = attr.name();
      const bool prefixed = n.ns() == xmllinq::XMLNS_NS;
      const bool default_decl = n.ns().empty() && n.local() == "xmlns";
      if ((prefixed || default_decl) && attr.value() == PT::URI) {
        drop.push_back(&n);
        if (prefixed) bound.insert(std::string(n.local()));
      } else if (prefixed) {
        foreign.insert(std::string(n.local()));
      } else if (!lists && n.eq(ignorable)) {
        lists = true;
      }
    }
    for (const XName* name : drop) tree.set_attribute_value(el, *name, std::nullopt);
    if (lists) listing.push_back(el);
  });
  for (const auto& p : foreign) prefixes.erase(p);
  prefixes.insert(bound.begin(), bound.end());
  for (const NodeId el : listing) {
    const auto value = tree.attribute(el, ignorable);
    if (!value) continue;
    std::string kept;
    bool changed = false;
    std::string token;
    auto flush = [&]() {
      if (token.empty()) return;
      if (prefixes.count(token)) {
        changed = true;
      } else {
        if (!kept.empty()) kept += ' ';
        kept += token;
      }
      token.clear();
    };
    const std::string text(*value);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t ws = xmllinq::text::ws_len_at(text, pos);
      if (ws > 0) {
        flush();
        pos += ws;
        continue;
      }
      token += text[pos];
      ++pos;
    }
    flush();
    if (!changed) continue;
    if (kept.empty()) {
      tree.set_attribute_value(el, ignorable, std::nullopt);
    } else {
      tree.set_attribute_value(el, ignorable, kept);
    }
  }
}

}  // namespace comparer::finalize
