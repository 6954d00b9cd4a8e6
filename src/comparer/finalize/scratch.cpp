#include "comparer/finalize/scratch.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::PT;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

void drop_annotation_attributes(Dom& tree, const std::vector<NodeId>& elements) {
  for (const NodeId el : elements) {
    std::vector<XName> drop;
    for (const auto& attr : tree.attrs(el)) {
      if (attr.name().ns() == PT::URI) drop.push_back(attr.name());
    }
    for (const auto& name : drop) tree.set_attribute_value(el, name, std::nullopt);
  }
}

}  // namespace

void remove_vovevizeda_scratch_markup(Dom& tree, NodeId node) {
  drop_annotation_attributes(tree, tree.descendants_and_self(node));
}

void strip_annotation_namespace(Dom& tree, NodeId root) {
  // Dropping attributes leaves the elements as they stand: one list serves
  // both steps.
  const auto elements = tree.descendants_and_self(root);
  drop_annotation_attributes(tree, elements);
  // Prefixes bound to the annotation namespace anywhere in the part; pt and
  // pt14 are its conventional prefixes and count even where the declaration
  // was dropped earlier.
  std::set<std::string, std::less<>> prefixes = {"pt", "pt14"};
  std::set<std::string, std::less<>> bound;
  std::set<std::string, std::less<>> foreign;
  for (const NodeId el : elements) {
    std::vector<XName> drop;
    for (const auto& attr : tree.attrs(el)) {
      const auto& n = attr.name();
      const bool prefixed = n.ns() == xmllinq::XMLNS_NS;
      const bool default_decl = n.ns().empty() && n.local() == "xmlns";
      if ((prefixed || default_decl) && attr.value() == PT::URI) {
        drop.push_back(n);
        if (prefixed) bound.insert(std::string(n.local()));
      } else if (prefixed) {
        foreign.insert(std::string(n.local()));
      }
    }
    for (const auto& name : drop) tree.set_attribute_value(el, name, std::nullopt);
  }
  for (const auto& p : foreign) prefixes.erase(p);
  prefixes.insert(bound.begin(), bound.end());
  const XName ignorable = namespaces::MC::name("Ignorable");
  for (const NodeId el : elements) {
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
