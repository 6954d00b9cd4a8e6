#include "comparer/finalize/coalesce.h"

#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace comparer::finalize {

namespace {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::string_view DONT = "DontConsolidate";

const std::vector<XName>& stamp_names() {
  static const std::vector<XName> names = {PT::name("PreIns"),    PT::name("PreInsAuthor"),
                                           PT::name("PreInsDate"), PT::name("PreDelete"),
                                           PT::name("PreDelAuthor"), PT::name("PreDelDate")};
  return names;
}

std::string stamp(const Dom& dom, NodeId run) {
  std::string out;
  bool first = true;
  for (const XName& n : stamp_names()) {
    if (!first) out += '\x01';
    first = false;
    out += dom.attribute(run, n).value_or("");
  }
  return out;
}

std::vector<NodeId> content_children(const Dom& dom, NodeId run) {
  std::vector<NodeId> out;
  for (const NodeId c : dom.elements(run))
    if (!dom.name_is(c, W::r_pr())) out.push_back(c);
  return out;
}

std::string text_of(const Dom& dom, NodeId node) {
  std::string out;
  for (const NodeId d : dom.descendants(node)) {
    const XName& n = dom.name_ref(d);
    if (n == W::t() || n == W::del_text() || n == W::instr_text()) out += dom.value_str(d).view();
  }
  return out;
}

NodeId text_element(Dom& dom, const XName& name, const std::string& text) {
  const NodeId t = dom.new_element(name);
  if (const auto space = xml_space_attr(text))
    dom.set_attribute_value(t, XName::get("space", xmllinq::XML_NS), *space);
  dom.add_text(t, text);
  return t;
}

}  // namespace

std::string coalesce_key(const Dom& dom, NodeId child) {
  if (!dom.is_element(child)) return std::string(DONT);
  if (dom.name_is(child, W::r())) {
    const auto content = content_children(dom, child);
    if (content.size() != 1 || dom.attribute(child, PT::name("AbstractNumId"))) return std::string(DONT);
    std::string prefix;
    if (dom.element(child, W::t()))
      prefix = "Wt";
    else if (dom.element(child, W::instr_text()))
      prefix = "WinstrText";
    else
      return std::string(DONT);
    return prefix + rpr_string(dom, child) + '\x02' + stamp(dom, child);
  }
  if (dom.name_is(child, W::del())) {
    std::size_t items = 0;
    bool has_del_text = false;
    const auto kids = dom.elements(child);
    for (const NodeId c : kids) {
      // A wrapper holding anything but runs is never merged: its other
      // children would be lost in the merged copy.
      if (!dom.name_is(c, W::r())) return std::string(DONT);
      items += content_children(dom, c).size();
      if (dom.element(c, W::del_text())) has_del_text = true;
    }
    if (items != 1 || !has_del_text) return std::string(DONT);
    std::string key = "Wdel";
    key += dom.attribute(child, W::author()).value_or("");
    key += dom.attribute(child, W::date()).value_or("");
    for (const NodeId r : kids)
      if (const auto r_pr = dom.element(r, W::r_pr())) key += xmllinq::serialize::serialize_element(dom, *r_pr);
    key += '\x02';
    bool first = true;
    for (const NodeId r : kids) {
      if (!first) key += '\x01';
      first = false;
      key += stamp(dom, r);
    }
    return key;
  }
  return std::string(DONT);
}

NodeId coalesce_adjacent_runs(Dom& dom, NodeId paragraph) {
  const auto kids = dom.elements(paragraph);
  std::vector<std::string> keys;
  keys.reserve(kids.size());
  for (const NodeId c : kids) keys.push_back(coalesce_key(dom, c));
  const NodeId out = dom.new_element(dom.name_ref(paragraph));
  copy_attrs(dom, paragraph, out, false);
  std::size_t i = 0;
  while (i < kids.size()) {
    std::size_t j = i + 1;
    while (j < kids.size() && keys[j] == keys[i]) ++j;
    const NodeId first = kids[i];
    if (keys[i] == DONT) {
      for (std::size_t k = i; k < j; ++k) dom.add(out, dom.clone_subtree(kids[k]));
    } else {
      std::string text;
      for (std::size_t k = i; k < j; ++k) text += text_of(dom, kids[k]);
      if (dom.name_is(first, W::r())) {
        const NodeId r = dom.new_element(W::r());
        copy_attrs(dom, first, r, false);
        if (const auto r_pr = dom.element(first, W::r_pr())) dom.add(r, dom.clone_subtree(*r_pr));
        dom.add(r, text_element(dom, dom.element(first, W::instr_text()) ? W::instr_text() : W::t(), text));
        dom.add(out, r);
      } else if (dom.name_is(first, W::del())) {
        const NodeId d = dom.new_element(W::del());
        copy_attrs(dom, first, d, false);
        const NodeId r = dom.new_element(W::r());
        if (const auto first_run = dom.element(first, W::r())) {
          copy_attrs(dom, *first_run, r, false);
          if (const auto r_pr = dom.element(*first_run, W::r_pr())) dom.add(r, dom.clone_subtree(*r_pr));
        }
        dom.add(r, text_element(dom, W::del_text(), text));
        dom.add(d, r);
        dom.add(out, d);
      } else {
        for (std::size_t k = i; k < j; ++k) dom.add(out, dom.clone_subtree(kids[k]));
      }
    }
    i = j;
  }
  return out;
}

void coalesce_all_paragraphs(Dom& dom, NodeId root) {
  for (const NodeId p : dom.descendants(root, W::p())) {
    const NodeId merged = coalesce_adjacent_runs(dom, p);
    dom.remove_nodes(p);
    for (const NodeId c : dom.nodes(merged)) {
      dom.remove(c);
      dom.add(p, c);
    }
  }
}

}  // namespace comparer::finalize
