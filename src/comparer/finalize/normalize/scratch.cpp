#include "comparer/finalize/normalize/scratch.h"

#include <algorithm>
#include <string>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/extensions.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "namespaces.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::PT;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

void AnnotationStripping::visit(Dom& tree, NodeId el) {
  // An annotation attribute is neither a declaration nor a list: the
  // element's attributes are read once, those dropped after.
  bool annotated = false;
  bool lists = false;
  bool drops = false;
  for (const auto& attr : tree.attrs(el)) {
    const auto& n = attr.name();
    if (n.ns() == PT::URI) {
      annotated = true;
      continue;
    }
    const bool prefixed = n.ns() == xmllinq::XMLNS_NS;
    const bool default_decl = n.ns().empty() && n.local() == "xmlns";
    if ((prefixed || default_decl) && attr.value() == PT::URI) {
      drops = true;
      if (prefixed) bound_.insert(std::string(n.local()));
    } else if (prefixed) {
      foreign_.insert(std::string(n.local()));
    } else if (!lists && n.eq(ignorable_)) {
      lists = true;
    }
  }
  if (annotated) drop_annotation_attributes(tree, el);
  if (drops) declaring_.push_back(el);
  if (lists) listing_.push_back(el);
}

void AnnotationStripping::finish(Dom& tree, NodeId root) {
  // The declarations of the annotation namespace.
  for (const NodeId el : declaring_) {
    thread_local std::vector<XName> drop;
    drop.clear();
    for (const auto& attr : tree.attrs(el)) {
      const auto& n = attr.name();
      if ((n.ns() == xmllinq::XMLNS_NS || (n.ns().empty() && n.local() == "xmlns")) && attr.value() == PT::URI)
        drop.push_back(n);
    }
    for (const XName& name : drop) tree.set_attribute_value(el, name, std::nullopt);
  }
  // Prefixes bound to the annotation namespace anywhere in the part; pt and
  // pt14 are its conventional prefixes and count even where the declaration
  // was dropped earlier.
  std::set<std::string, std::less<>> prefixes = {"pt", "pt14"};
  for (const auto& p : foreign_) prefixes.erase(p);
  prefixes.insert(bound_.begin(), bound_.end());
  // The root may have been given a list since the walk met it.
  if (tree.is_element(root) && (listing_.empty() || listing_.front() != root) && tree.attribute(root, ignorable_))
    listing_.insert(listing_.begin(), root);
  for (const NodeId el : listing_) {
    const auto value = tree.attribute(el, ignorable_);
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
      tree.set_attribute_value(el, ignorable_, std::nullopt);
    } else {
      tree.set_attribute_value(el, ignorable_, kept);
    }
  }
}

void strip_annotation_namespace(Dom& tree, NodeId root) {
  AnnotationStripping stripping;
  each_element_and_self(tree, root, [&](NodeId el) { stripping.visit(tree, el); });
  stripping.finish(tree, root);
}

void finish_part_markup(Dom& tree, NodeId root) {
  // Each element's children are ordered before the walk enters them, so the
  // later passes meet the elements of the ordered part in its order, and
  // each reads only what the ones before it have finished with: the
  // declaring pass reads no annotation attribute, and the annotation
  // declarations stay until the binding is done.
  const SchemaOrdering ordering(root, true);
  IgnorableDeclaring declaring(true);
  AnnotationStripping stripping;
  each_element_and_self(tree, root, [&](NodeId el) {
    ordering.visit(tree, el);
    declaring.visit(tree, el);
    stripping.visit(tree, el);
  });
  declaring.finish(tree, root);
  stripping.finish(tree, root);
}

}  // namespace comparer::finalize
