#include "comparer/finalize/coalesce.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

const XName& abstract_num_id() {
  static const XName name = PT::name("AbstractNumId");
  return name;
}

// The stamp attributes' values, '\x01' between them (an absent one empty).
std::string stamp(const Dom& dom, NodeId run) {
  const std::vector<XName>& names = stamp_names();
  std::array<std::optional<std::string_view>, 6> values;
  for (const xmllinq::Attr& a : dom.attrs(run)) {
    if (a.name().ns_str() != names.front().ns_str()) continue;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!values[i] && a.name().eq(names[i])) {
        values[i] = a.value();
        break;
      }
    }
  }
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '\x01';
    if (values[i]) out += *values[i];
  }
  return out;
}

// Element children of a run other than its properties.
std::size_t content_count(const Dom& dom, NodeId run) {
  std::size_t n = 0;
  for (const NodeId c : dom.children(run))
    if (dom.is_element(c) && !dom.name_is(c, W::r_pr())) ++n;
  return n;
}

// The text of the w:t, w:delText and w:instrText elements below node, in
// document order.
std::string text_of(const Dom& dom, NodeId node) {
  std::string out;
  thread_local std::vector<NodeId> stack;
  const std::size_t base = stack.size();
  const auto push_children = [&](NodeId n) {
    const auto kids = dom.children(n);
    for (std::size_t i = kids.size(); i-- > 0;)
      if (dom.is_element(kids[i])) stack.push_back(kids[i]);
  };
  push_children(node);
  while (stack.size() > base) {
    const NodeId d = stack.back();
    stack.pop_back();
    const XName& n = dom.name_ref(d);
    if (n == W::t() || n == W::del_text() || n == W::instr_text()) out += dom.value_str(d).view();
    push_children(d);
  }
  return out;
}

const XName& space_name() {
  static const XName name = XName::get("space", xmllinq::XML_NS);
  return name;
}

NodeId text_element(Dom& dom, const XName& name, const std::string& text) {
    const NodeId t = dom.new_element(name);
  if (const auto space = xml_space_attr(text)) dom.set_attribute_value(t, space_name(), *space);
  dom.add_text(t, text);
  return t;
}

// Whether two subtrees have one shape: node for node the same kinds, names,
// attributes in stored order, and texts.
bool same_shape(const Dom& dom, NodeId a, NodeId b) {
  std::vector<std::pair<NodeId, NodeId>> stack{{a, b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    const xmllinq::NodeData& dx = dom.node(x);
    const xmllinq::NodeData& dy = dom.node(y);
    if (dx.kind() != dy.kind()) return false;
    if (dx.is_element()) {
      if (!dx.name().eq(dy.name())) return false;
      const auto ax = dx.attributes();
      const auto ay = dy.attributes();
      if (ax.size() != ay.size()) return false;
      for (std::size_t i = 0; i < ax.size(); ++i)
        if (!ax[i].name().eq(ay[i].name()) || ax[i].value() != ay[i].value()) return false;
      const auto cx = dx.children();
      const auto cy = dy.children();
      if (cx.size() != cy.size()) return false;
      for (std::size_t i = 0; i < cx.size(); ++i) stack.emplace_back(cx[i], cy[i]);
    } else if (dx.is_pi()) {
      if (!(*dx.pi() == *dy.pi())) return false;
    } else if (dx.text() != dy.text()) {
      return false;
    }
  }
  return true;
}

// Whether the written text of the subtree at element tells its shape apart
// from that of every other such subtree: elements only, no namespace
// declarations or markup-compatibility attributes among the stored ones,
// attribute values of printable ASCII.
bool written_text_is_faithful(const Dom& dom, NodeId element) {
  std::vector<NodeId> stack{element};
  while (!stack.empty()) {
    const xmllinq::NodeData& d = dom.node(stack.back());
    stack.pop_back();
    if (!d.is_element()) return false;
    for (const xmllinq::Attr& a : d.attributes()) {
      const std::string_view ns = a.name().ns();
      if (ns == xmllinq::XMLNS_NS || ns == namespaces::MC::URI || (ns.empty() && a.name().local() == "xmlns"))
        return false;
      for (const char c : a.value())
        if (c < 0x20 || c > 0x7e) return false;
    }
    for (const NodeId c : d.children()) stack.push_back(c);
  }
  return true;
}

// The parts of a child's coalesce key, so that keys of neighbours compare
// without writing out run properties: equal exactly when the keys are.
struct KeyParts {
  enum class Kind { Dont, Run, Other } kind = Kind::Dont;
  std::string text;               // Run: prefix, '\x02', stamp; Other: the key
  std::optional<NodeId> r_pr;     // Run: its first w:rPr
  mutable std::optional<bool> faithful;  // written_text_is_faithful of r_pr, once asked
};

bool faithful(const Dom& dom, const KeyParts& k) {
  if (!k.faithful) k.faithful = written_text_is_faithful(dom, *k.r_pr);
  return *k.faithful;
}

KeyParts key_parts(const Dom& dom, NodeId child) {
  KeyParts k;
  if (!dom.is_element(child)) return k;
  if (dom.name_is(child, W::r())) {
    if (content_count(dom, child) != 1 || dom.attribute(child, abstract_num_id())) return k;
    if (dom.element(child, W::t()))
      k.text = "Wt";
    else if (dom.element(child, W::instr_text()))
      k.text = "WinstrText";
    else
      return k;
    k.kind = KeyParts::Kind::Run;
    k.text += '\x02';
    k.text += stamp(dom, child);
    k.r_pr = dom.element(child, W::r_pr());
    return k;
  }
  k.text = coalesce_key(dom, child);
  if (k.text != DONT) k.kind = KeyParts::Kind::Other;
  return k;
}

// Whether two children's coalesce keys are equal. Run keys hold the
// written run properties between prefix and stamp (the text between the
// prefix and the first U+0002); properties of one shape are written alike.
bool same_key(const Dom& dom, const KeyParts& a, const KeyParts& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == KeyParts::Kind::Dont) return true;
  if (a.text != b.text) return false;
  if (a.kind == KeyParts::Kind::Other) return true;
  if (!a.r_pr || !b.r_pr) return a.r_pr.has_value() == b.r_pr.has_value();
  if (same_shape(dom, *a.r_pr, *b.r_pr)) return true;
  if (faithful(dom, a) && faithful(dom, b)) return false;
  return xmllinq::serialize::serialize_element(dom, *a.r_pr) == xmllinq::serialize::serialize_element(dom, *b.r_pr);
}

}  // namespace

std::string coalesce_key(const Dom& dom, NodeId child) {
  if (!dom.is_element(child)) return std::string(DONT);
  if (dom.name_is(child, W::r())) {
    if (content_count(dom, child) != 1 || dom.attribute(child, abstract_num_id())) return std::string(DONT);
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
      items += content_count(dom, c);
      if (dom.element(c, W::del_text())) has_del_text = true;
    }
    if (items != 1 || !has_del_text) return std::string(DONT);
    std::string key = "Wdel";
    key += dom.attribute(child, W::author()).value_or("");
    key += dom.attribute(child, W::date()).value_or("");
    for (const NodeId r : kids) key += rpr_string(dom, r);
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

namespace {

// Turns a detached run into the run a group led by it merges into, in place,
// when the run already has that shape up to its text: its children are an
// optional first w:rPr and one text element holding one text node. Its
// attributes, properties and the name of its text element then stand as a
// rebuilt run would have them; the text element is left with the xml:space
// marker the text needs as its only attribute, and the text. False (the run
// untouched) for any other shape.
bool merge_into_run(Dom& dom, NodeId run, const std::string& text) {
  const auto kids = dom.children(run);
  if (kids.empty() || kids.size() > 2) return false;
  if (kids.size() == 2 && !dom.name_is(kids[0], W::r_pr())) return false;
  const NodeId content = kids.back();
  const xmllinq::NodeData& c = dom.node(content);
  if (!c.is_element()) return false;
  const auto content_kids = c.children();
  if (content_kids.size() != 1 || !dom.node(content_kids[0]).is_text()) return false;
  // Properties holding a paragraph stay rebuilt: the walk over paragraphs
  // must meet the copy it met before.
  if (kids.size() == 2 && dom.has_descendant(kids[0], W::p())) return false;
  const std::optional<std::string> space = xml_space_attr(text);
  const auto attrs = c.attributes();
  const bool as_built = space ? attrs.size() == 1 && attrs[0].name().eq(space_name()) && attrs[0].value() == *space
                              : attrs.empty();
  if (!as_built) {
    dom.set_attributes(content, {});
    if (space) dom.set_attribute_value(content, space_name(), *space);
  }
  if (dom.node(content_kids[0]).text() != text) dom.set_text_value(content_kids[0], text);
  return true;
}

// Appends the coalesced form of a paragraph's element children to out. With
// reuse the children are detached and one kept as it stands is moved, not
// copied (unless it holds paragraphs of its own: those stay in the walk's
// list of paragraphs as they were).
void coalesce_into(Dom& dom, std::span<const NodeId> kids, NodeId out, bool reuse) {
  const auto keep = [&](NodeId k) { dom.add(out, reuse && !dom.has_descendant(k, W::p()) ? k : dom.clone_subtree(k)); };
  std::vector<KeyParts> keys;
  keys.reserve(kids.size());
  for (const NodeId c : kids) keys.push_back(key_parts(dom, c));
  std::size_t i = 0;
  while (i < kids.size()) {
    std::size_t j = i + 1;
    while (j < kids.size() && same_key(dom, keys[j], keys[i])) ++j;
    const NodeId first = kids[i];
    if (keys[i].kind == KeyParts::Kind::Dont) {
      for (std::size_t k = i; k < j; ++k) keep(kids[k]);
    } else {
      std::string text;
      for (std::size_t k = i; k < j; ++k) text += text_of(dom, kids[k]);
      if (dom.name_is(first, W::r())) {
        if (reuse && merge_into_run(dom, first, text)) {
          dom.add(out, first);
          i = j;
          continue;
        }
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
        for (std::size_t k = i; k < j; ++k) keep(kids[k]);
      }
    }
    i = j;
  }
}

}  // namespace

NodeId coalesce_adjacent_runs(Dom& dom, NodeId paragraph) {
  const auto kids = dom.elements(paragraph);
  const NodeId out = dom.new_element(dom.name_ref(paragraph));
  copy_attrs(dom, paragraph, out, false);
  coalesce_into(dom, kids, out, false);
  return out;
}

void coalesce_all_paragraphs(Dom& dom, NodeId root) {
  for (const NodeId p : dom.descendants(root, W::p())) {
    const auto kids = dom.elements(p);
    dom.remove_nodes(p);
    coalesce_into(dom, kids, p, true);
  }
}

}  // namespace comparer::finalize
