#include "comparer/input/coalesce.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/parallel.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::input {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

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

// Appends the text of the w:t, w:delText and w:instrText elements below
// node, in document order, to out. A text element's value holds the text
// of whatever is nested in it (a run written inside a w:t): that text is
// read once, with it.
void append_text_of(const Dom& dom, NodeId node, std::string& out) {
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
    if (n == W::t() || n == W::del_text() || n == W::instr_text())
      out += dom.value_str(d).view();
    else
      push_children(d);
  }
}

const XName& space_name() {
  static const XName name = XName::get("space", xmllinq::XML_NS);
  return name;
}

NodeId text_element(Dom& dom, const XName& name, const std::string& text) {
    const NodeId t = dom.new_element(name);
  if (const auto space = finalize::xml_space_attr(text)) dom.set_attribute_value(t, space_name(), *space);
  dom.add_text(t, text);
  return t;
}

// How two subtrees compare node for node: kinds, names, attributes in
// stored order, and texts. Attribute values that differ are Apart unless
// allow(x, y) takes them; the walk then goes on and tells ValuesDiffer.
enum class Shapes { Apart, Same, ValuesDiffer };

template <class AllowValue>
Shapes compare_shapes(const Dom& dom, NodeId a, NodeId b, AllowValue allow) {
  // The pairs still to compare, on a stack kept by the thread.
  thread_local std::vector<std::pair<NodeId, NodeId>> stack;
  stack.clear();
  stack.emplace_back(a, b);
  bool differ = false;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    const xmllinq::NodeData& dx = dom.node(x);
    const xmllinq::NodeData& dy = dom.node(y);
    if (dx.kind() != dy.kind()) return Shapes::Apart;
    if (dx.is_element()) {
      if (!dx.name().eq(dy.name())) return Shapes::Apart;
      const auto ax = dx.attributes();
      const auto ay = dy.attributes();
      if (ax.size() != ay.size()) return Shapes::Apart;
      for (std::size_t i = 0; i < ax.size(); ++i) {
        if (!ax[i].name().eq(ay[i].name())) return Shapes::Apart;
        if (ax[i].value() == ay[i].value()) continue;
        if (!allow(ax[i], ay[i])) return Shapes::Apart;
        differ = true;
      }
      const auto cx = dx.children();
      const auto cy = dy.children();
      if (cx.size() != cy.size()) return Shapes::Apart;
      for (std::size_t i = 0; i < cx.size(); ++i) stack.emplace_back(cx[i], cy[i]);
    } else if (dx.is_pi()) {
      if (!(*dx.pi() == *dy.pi())) return Shapes::Apart;
    } else if (dx.text() != dy.text()) {
      return Shapes::Apart;
    }
  }
  return differ ? Shapes::ValuesDiffer : Shapes::Same;
}

// Whether two subtrees have one shape: node for node the same kinds, names,
// attributes in stored order, and texts.
bool same_shape(const Dom& dom, NodeId a, NodeId b) {
  return compare_shapes(dom, a, b, [](const auto&, const auto&) { return false; }) == Shapes::Same;
}

// Whether every byte of text is printable ASCII (0x20 to 0x7E), eight at a
// time.
bool printable_ascii(std::string_view text) {
  namespace swar = xmllinq::text::swar;
  const auto outside = [](std::uint64_t w) { return swar::below_or_high(w, 0x20) | swar::eq(w, 0x7f); };
  const std::size_t n = text.size();
  if (n == 0) return true;
  if (n < 8) return !outside(swar::load_short(text.data(), n));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (outside(swar::load(text.data() + i))) return false;
  return i == n || !outside(swar::load(text.data() + n - 8));
}

// Whether the written text of the subtree at element tells its shape apart
// from that of every other such subtree: elements only, no namespace
// declarations or markup-compatibility attributes among the stored ones,
// attribute values of printable ASCII.
bool written_text_is_faithful(const Dom& dom, NodeId element) {
  thread_local std::vector<NodeId> stack;
  stack.clear();
  stack.push_back(element);
  while (!stack.empty()) {
    const xmllinq::NodeData& d = dom.node(stack.back());
    stack.pop_back();
    if (!d.is_element()) return false;
    for (const xmllinq::Attr& a : d.attributes()) {
      const std::string_view ns = a.name().ns();
      if (ns == xmllinq::XMLNS_NS || ns == namespaces::MC::URI || (ns.empty() && a.name().local() == "xmlns"))
        return false;
      if (!printable_ascii(a.value())) return false;
    }
    for (const NodeId c : d.children()) stack.push_back(c);
  }
  return true;
}

// Whether two subtrees have one shape but for the values of some plain
// attributes, of printable ASCII on both sides, at least one of which
// differs: their written texts then differ, for such a value is written as
// it stands (escaped alike) and nothing else written reads it. Plain are
// attributes other than namespace declarations and the markup-compatibility
// ones (whose values name prefixes).
bool differ_in_plain_values_only(const Dom& dom, NodeId a, NodeId b) {
  const auto plain = [](const XName& name) {
    const std::string_view ns = name.ns();
    if (ns.empty()) return name.local() != "xmlns" && name.local() != "Requires";
    return ns != xmllinq::XMLNS_NS && ns != namespaces::MC::URI;
  };
  return compare_shapes(dom, a, b, [&](const auto& x, const auto& y) {
           return plain(x.name()) && printable_ascii(x.value()) && printable_ascii(y.value());
         }) == Shapes::ValuesDiffer;
}

// The parts of a child's coalesce key, so that keys of neighbours compare
// without writing out run properties: equal exactly when the keys are.
struct KeyParts {
  enum class Kind { Dont, Run, Other } kind = Kind::Dont;
  // Run: prefix, '\x02', stamp; Other: the key, once asked (a deletion's key
  // is only written when a neighbour's is compared with it).
  mutable std::string text;
  std::optional<NodeId> r_pr;     // Run: its first w:rPr
  mutable std::optional<bool> faithful;  // written_text_is_faithful of r_pr, once asked
  mutable std::optional<std::string> written;  // the written r_pr, once asked
  NodeId child{};                 // Other: the child whose key it is
  mutable bool text_known = false;
};

bool faithful(const Dom& dom, const KeyParts& k) {
  if (!k.faithful) k.faithful = written_text_is_faithful(dom, *k.r_pr);
  return *k.faithful;
}

// The written text of a run key's properties, written once per key.
const std::string& written(const Dom& dom, const KeyParts& k) {
  if (!k.written) k.written = xmllinq::serialize::serialize_element(dom, *k.r_pr);
  return *k.written;
}

// The key text of an Other key, made when first asked.
const std::string& other_text(const Dom& dom, const KeyParts& k) {
  if (!k.text_known) {
    k.text = coalesce_key(dom, k.child);
    k.text_known = true;
  }
  return k.text;
}

// Whether a w:del child's coalesce key is other than DontConsolidate: its
// element children all runs, holding one content element among them, and
// a w:delText among those.
bool del_key_holds(const Dom& dom, NodeId child);

// The names a key is read by, looked up once per paragraph.
struct KeyNames {
  const XName& r = W::r();
  const XName& r_pr = W::r_pr();
  const XName& t = W::t();
  const XName& instr_text = W::instr_text();
  const XName& del = W::del();
};

// Fills k (as it stands when default made) with the key parts of child.
void fill_key_parts(const Dom& dom, NodeId child, const KeyNames& names, KeyParts& k) {
  const xmllinq::NodeData& d = dom.node(child);
  if (!d.is_element()) return;
  const XName& name = d.name();
  if (name.eq(names.r)) {
    // One look at the children: the content elements other than
    // properties (exactly one is wanted), and the first properties.
    std::optional<NodeId> content;
    for (const NodeId c : d.children()) {
      const xmllinq::NodeData& cd = dom.node(c);
      if (!cd.is_element()) continue;
      if (cd.name().eq(names.r_pr)) {
        if (!k.r_pr) k.r_pr = c;
        continue;
      }
      if (content) return;
      content = c;
    }
    if (!content) return;
    // One look at the annotation attributes: the list marker, and whether
    // any of the stamp's is there (without, the stamp is the empty one).
    // Within the annotation namespace the local names tell them apart.
    // The names that count all open with 'P' (the stamp's, "Pre...") or
    // 'A' (the marker): others, the looks among them, are passed over
    // before their namespace is read.
    bool stamped = false;
    const std::string_view marker = abstract_num_id().local();
    for (const xmllinq::Attr& a : d.attributes()) {
      const std::string_view local = a.name().local();
      if (local.empty() || (local[0] != 'P' && local[0] != 'A')) continue;
      if (a.name().ns() != PT::URI) continue;
      if (local.starts_with("Pre")) {
        if (!stamped)
          for (const XName& stamp_name : stamp_names())
            if (local == stamp_name.local()) {
              stamped = true;
              break;
            }
      } else if (local == marker) {
        return;
      }
    }
    const XName& content_name = dom.name_ref(*content);
    bool text = false;
    if (content_name.eq(names.t))
      text = true;
    else if (!content_name.eq(names.instr_text))
      return;
    k.kind = KeyParts::Kind::Run;
    if (stamped) {
      k.text = text ? "Wt" : "WinstrText";
      k.text += '\x02';
      k.text += stamp(dom, child);
    } else {
      // The prefix, the separator and the empty stamp.
      k.text = text ? std::string_view("Wt\x02\x01\x01\x01\x01\x01")
                    : std::string_view("WinstrText\x02\x01\x01\x01\x01\x01");
    }
    return;
  }
  // coalesce_key gives DontConsolidate for every element but a run or a
  // deletion.
  if (!name.eq(names.del)) return;
  if (!del_key_holds(dom, child)) return;
  k.kind = KeyParts::Kind::Other;
  k.child = child;
  k.text_known = false;
}

// Whether two deletions' keys are equal, told piece by piece where that
// shows: equal when the author, the date and, run for run, the stamp and
// properties of one shape (written alike) are the same; unequal when, with
// the same author and date, each holds one run with the same stamp and
// their properties are there on one side only, or are of two shapes whose
// written texts tell shapes apart. Nothing when only the written keys can
// tell.
std::optional<bool> same_deletion_parts(const Dom& dom, NodeId x, NodeId y) {
  if (dom.attribute(x, W::author()).value_or("") != dom.attribute(y, W::author()).value_or("") ||
      dom.attribute(x, W::date()).value_or("") != dom.attribute(y, W::date()).value_or(""))
    return std::nullopt;
  const auto xs = dom.elements(x);
  const auto ys = dom.elements(y);
  if (xs.size() != ys.size()) return std::nullopt;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const auto px = dom.element(xs[i], W::r_pr());
    const auto py = dom.element(ys[i], W::r_pr());
    if (px.has_value() != py.has_value() || (px && !same_shape(dom, *px, *py))) {
      if (xs.size() != 1 || stamp(dom, xs[i]) != stamp(dom, ys[i])) return std::nullopt;
      if (px.has_value() != py.has_value()) return false;
      if (written_text_is_faithful(dom, *px) && written_text_is_faithful(dom, *py)) return false;
      if (differ_in_plain_values_only(dom, *px, *py)) return false;
      return std::nullopt;
    }
    if (stamp(dom, xs[i]) != stamp(dom, ys[i])) return std::nullopt;
  }
  return true;
}

// Whether two children's coalesce keys are equal, when that shows without
// writing out run properties; nothing when only their written text can
// tell. Run keys hold the written run properties between prefix and stamp
// (the text between the prefix and the first U+0002); properties of one
// shape are written alike.
std::optional<bool> same_key_unwritten(const Dom& dom, const KeyParts& a, const KeyParts& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == KeyParts::Kind::Dont) return true;
  if (a.kind == KeyParts::Kind::Other) {
    if (const auto same = same_deletion_parts(dom, a.child, b.child)) return *same;
    return other_text(dom, a) == other_text(dom, b);
  }
  if (a.text != b.text) return false;
  if (!a.r_pr || !b.r_pr) return a.r_pr.has_value() == b.r_pr.has_value();
  if (same_shape(dom, *a.r_pr, *b.r_pr)) return true;
  if (faithful(dom, a) && faithful(dom, b)) return false;
  if (differ_in_plain_values_only(dom, *a.r_pr, *b.r_pr)) return false;
  return std::nullopt;
}

// Whether two children's coalesce keys are equal.
bool same_key(const Dom& dom, const KeyParts& a, const KeyParts& b) {
  if (const auto same = same_key_unwritten(dom, a, b)) return *same;
  return written(dom, a) == written(dom, b);
}

bool del_key_holds(const Dom& dom, NodeId child) {
  std::size_t items = 0;
  bool has_del_text = false;
  for (const NodeId c : dom.elements(child)) {
    if (!dom.name_is(c, W::r())) return false;
    items += content_count(dom, c);
    if (dom.element(c, W::del_text())) has_del_text = true;
  }
  return items == 1 && has_del_text;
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
    return prefix + finalize::rpr_string(dom, child) + '\x02' + stamp(dom, child);
  }
  if (dom.name_is(child, W::del())) {
    // A wrapper holding anything but runs is never merged: its other
    // children would be lost in the merged copy.
    if (!del_key_holds(dom, child)) return std::string(DONT);
    const auto kids = dom.elements(child);
    std::string key = "Wdel";
    key += dom.attribute(child, W::author()).value_or("");
    key += dom.attribute(child, W::date()).value_or("");
    for (const NodeId r : kids) key += finalize::rpr_string(dom, r);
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

// Whether text needs the xml:space marker (xml_space_attr gives one), told
// by its first and last bytes alone when both are ASCII.
bool needs_space_marker(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  if (first < 0x80 && last < 0x80) {
    const auto blank = [](unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; };
    return blank(first) || blank(last);
  }
  return finalize::xml_space_attr(text).has_value();
}

constexpr std::string_view PRESERVE = "preserve";

// Whether a text element's attributes are as merging builds them: the
// xml:space marker as the only one when the text needs it, else none.
bool attributes_as_built(std::span<const xmllinq::Attr> attrs, bool marked) {
  return marked ? attrs.size() == 1 && attrs[0].name().eq(space_name()) && attrs[0].value() == PRESERVE
                : attrs.empty();
}

// How a run stands against the run a group led by it merges into, given
// the group's text: Other when it has another shape (its children are not
// an optional first w:rPr and one text element holding one text node, or
// its properties hold a paragraph: the walk over paragraphs must meet the
// copy it met before); Reset when only the text element's attributes or
// text differ from what the merged run has (the xml:space marker the text
// needs as the only attribute, and the text); Merged when it is that run.
enum class RunShape { Other, Reset, Merged };

RunShape run_shape(const Dom& dom, NodeId run, std::string_view text) {
  const auto kids = dom.children(run);
  if (kids.empty() || kids.size() > 2) return RunShape::Other;
  if (kids.size() == 2 && !dom.name_is(kids[0], W::r_pr())) return RunShape::Other;
  const xmllinq::NodeData& c = dom.node(kids.back());
  if (!c.is_element()) return RunShape::Other;
  const auto content_kids = c.children();
  if (content_kids.size() != 1 || !dom.node(content_kids[0]).is_text()) return RunShape::Other;
  if (kids.size() == 2 && dom.has_descendant(kids[0], W::p())) return RunShape::Other;
  const bool as_built = attributes_as_built(c.attributes(), needs_space_marker(text));
  return as_built && dom.node(content_kids[0]).text() == text ? RunShape::Merged : RunShape::Reset;
}

// A run of the plain shape: its children an optional first w:rPr holding no
// paragraph and no text element, and one w:t, w:delText or w:instrText
// holding one text node. Its gathered text is that node's text, its
// run_shape for that text is never Other, and it is Merged exactly when the
// text element's attributes are as merging builds them.
struct PlainRun {
  NodeId content;
  std::string_view text;
};

// Whether name is w:p, w:t, w:delText or w:instrText (the length of the
// local name tells most other names apart without comparing).
bool is_text_or_paragraph(const XName& name) {
  switch (name.local().size()) {
    case 1: return name.eq(W::p()) || name.eq(W::t());
    case 7: return name.eq(W::del_text());
    case 9: return name.eq(W::instr_text());
    default: return false;
  }
}

// Whether no w:p, w:t, w:delText or w:instrText lies below node.
bool holds_no_text_or_paragraph(const Dom& dom, NodeId node) {
  // The children are looked at first; only a child with children of its own
  // takes the walk over the deeper levels.
  bool deeper = false;
  for (const NodeId c : dom.children(node)) {
    const xmllinq::NodeData& cd = dom.node(c);
    if (!cd.is_element()) continue;
    if (is_text_or_paragraph(cd.name())) return false;
    if (!cd.children().empty()) deeper = true;
  }
  if (!deeper) return true;
  thread_local std::vector<NodeId> stack;
  stack.clear();
  for (const NodeId c : dom.children(node))
    if (!dom.node(c).children().empty()) stack.push_back(c);
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    for (const NodeId c : dom.children(n)) {
      const xmllinq::NodeData& cd = dom.node(c);
      if (!cd.is_element()) continue;
      if (is_text_or_paragraph(cd.name())) return false;
      stack.push_back(c);
    }
  }
  return true;
}

std::optional<PlainRun> plain_run(const Dom& dom, NodeId run) {
  const auto kids = dom.children(run);
  if (kids.empty() || kids.size() > 2) return std::nullopt;
  if (kids.size() == 2 && (!dom.name_is(kids[0], W::r_pr()) || !holds_no_text_or_paragraph(dom, kids[0])))
    return std::nullopt;
  const xmllinq::NodeData& c = dom.node(kids.back());
  if (!c.is_element()) return std::nullopt;
  const XName& content_name = c.name();
  if (!content_name.eq(W::t()) && !content_name.eq(W::del_text()) && !content_name.eq(W::instr_text()))
    return std::nullopt;
  const auto content_kids = c.children();
  if (content_kids.size() != 1 || !dom.node(content_kids[0]).is_text()) return std::nullopt;
  return PlainRun{kids.back(), dom.node(content_kids[0]).text()};
}

// Whether a text element's attributes are those merging gives it for text:
// the xml:space marker the text needs as the only one, or none.
bool text_attributes_as_built(const Dom& dom, NodeId content, std::string_view text) {
  return attributes_as_built(dom.node(content).attributes(), needs_space_marker(text));
}

// Appends the text append_text_of gathers below run, read in place for a
// plain run.
void append_run_text(const Dom& dom, NodeId run, std::string& out) {
  if (const auto plain = plain_run(dom, run))
    out += plain->text;
  else
    append_text_of(dom, run, out);
}

// Turns a detached run into the run a group led by it merges into, in place,
// when the run already has that shape up to its text (run_shape is not
// Other). False (the run untouched) for any other shape.
void reset_run(Dom& dom, NodeId run, std::string_view text);

bool merge_into_run(Dom& dom, NodeId run, const std::string& text) {
  const RunShape shape = run_shape(dom, run, text);
  if (shape == RunShape::Other) return false;
  if (shape == RunShape::Reset) reset_run(dom, run, text);
  return true;
}

// Sets the text element of a run whose run_shape is Reset as merging sets it.
void reset_run(Dom& dom, NodeId run, std::string_view text) {
  const NodeId content = dom.children(run).back();
  const bool marked = needs_space_marker(text);
  if (!attributes_as_built(dom.node(content).attributes(), marked)) {
    dom.set_attributes(content, {});
    if (marked) dom.set_attribute_value(content, space_name(), PRESERVE);
  }
  const NodeId text_node = dom.children(content)[0];
  if (dom.node(text_node).text() != text) dom.set_text_value(text_node, text);
}

// Appends the coalesced form of a paragraph's element children to out. With
// reuse the children are detached and one kept as it stands is moved, not
// copied (unless it holds paragraphs of its own: those stay in the walk's
// list of paragraphs as they were).
void coalesce_into(Dom& dom, std::span<const NodeId> kids, NodeId out, bool reuse, std::span<const KeyParts> keys) {
  const auto keep = [&](NodeId k) { dom.add(out, reuse && !dom.has_descendant(k, W::p()) ? k : dom.clone_subtree(k)); };
  std::size_t i = 0;
  while (i < kids.size()) {
    std::size_t j = i + 1;
    while (j < kids.size() && same_key(dom, keys[j], keys[i])) ++j;
    const NodeId first = kids[i];
    if (keys[i].kind == KeyParts::Kind::Dont) {
      for (std::size_t k = i; k < j; ++k) keep(kids[k]);
    } else {
      if (reuse && j == i + 1 && dom.name_is(first, W::r())) {
        // A run merged alone into itself keeps its slot: a plain one needs
        // at most its text element's attributes set.
        if (const auto plain = plain_run(dom, first)) {
          if (!text_attributes_as_built(dom, plain->content, plain->text)) reset_run(dom, first, plain->text);
          dom.add(out, first);
          i = j;
          continue;
        }
      }
      std::string text;
      for (std::size_t k = i; k < j; ++k) append_run_text(dom, kids[k], text);
      if (dom.name_is(first, W::r())) {
        if (reuse && merge_into_run(dom, first, text)) {
          dom.add(out, first);
          i = j;
          continue;
        }
        const NodeId r = dom.new_element(W::r());
        finalize::copy_attrs(dom, first, r, false);
        if (const auto r_pr = dom.element(first, W::r_pr())) dom.add(r, dom.clone_subtree(*r_pr));
        dom.add(r, text_element(dom, dom.element(first, W::instr_text()) ? W::instr_text() : W::t(), text));
        dom.add(out, r);
      } else if (dom.name_is(first, W::del())) {
        const NodeId d = dom.new_element(W::del());
        finalize::copy_attrs(dom, first, d, false);
        const NodeId r = dom.new_element(W::r());
        if (const auto first_run = dom.element(first, W::r())) {
          finalize::copy_attrs(dom, *first_run, r, false);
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

namespace {

std::vector<KeyParts> keys_of(const Dom& dom, std::span<const NodeId> kids) {
  const KeyNames names;
  std::vector<KeyParts> keys(kids.size());
  for (std::size_t i = 0; i < kids.size(); ++i) fill_key_parts(dom, kids[i], names, keys[i]);
  return keys;
}

// A run a paragraph coalesced in place resets, and its text read in place
// (a view into the tree's text, which resetting other runs leaves as it is)
// or gathered.
struct Reset {
  NodeId run{};
  bool owned = false;
  std::string_view text;
  std::string gathered;
};

// Whether a paragraph is coalesced in place: when that gives its children
// back where they stand (every child an element, no two neighbours merged,
// every child kept as it is (none holds a paragraph, no deletion rebuilt),
// each run already the run it would be merged into up to its text
// element's attributes and text). The runs whose text element's attributes
// or text are then set as merging sets them go to resets[0, *n_resets),
// grown as needed. Reads the tree alone.
bool plan_in_place(const Dom& dom, NodeId paragraph, std::span<const NodeId> kids, std::span<const KeyParts> keys,
                   std::vector<Reset>& resets, std::size_t& n_resets) {
  n_resets = 0;
  if (kids.size() != dom.children(paragraph).size()) return false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const KeyParts& k = keys[i];
    switch (k.kind) {
      case KeyParts::Kind::Dont:
        if (dom.has_descendant(kids[i], W::p())) return false;
        continue;
      case KeyParts::Kind::Other:
        return false;
      case KeyParts::Kind::Run:
        break;
    }
    if (i + 1 < kids.size() && same_key(dom, keys[i + 1], k)) return false;
    if (resets.size() == n_resets) resets.emplace_back();
    Reset& reset = resets[n_resets];
    reset.run = kids[i];
    if (const auto plain = plain_run(dom, kids[i])) {
      if (text_attributes_as_built(dom, plain->content, plain->text)) continue;
      reset.owned = false;
      reset.text = plain->text;
      ++n_resets;
      continue;
    }
    reset.owned = true;
    reset.gathered.clear();
    append_text_of(dom, kids[i], reset.gathered);
    if (run_shape(dom, kids[i], reset.gathered) == RunShape::Other) return false;
    ++n_resets;
  }
  return true;
}

// Coalesces one paragraph as planned: in place, its runs reset, or rebuilt
// from its children.
void coalesce_as_planned(Dom& dom, NodeId paragraph, std::span<const NodeId> kids, std::span<const KeyParts> keys,
                         bool in_place, std::span<const Reset> resets) {
  if (in_place) {
    for (const Reset& reset : resets)
      reset_run(dom, reset.run, reset.owned ? std::string_view(reset.gathered) : reset.text);
    return;
  }
  dom.remove_nodes(paragraph);
  coalesce_into(dom, kids, paragraph, true, keys);
}

// Reads a paragraph's element children into kids and their keys into keys
// (grown as needed, each key emptied as a default one stands).
void read_keys(const Dom& dom, NodeId paragraph, const KeyNames& names, std::vector<NodeId>& kids,
               std::vector<KeyParts>& keys, std::size_t keys_from) {
  const std::size_t kids_from = kids.size();
  for (const NodeId c : dom.children(paragraph))
    if (dom.is_element(c)) kids.push_back(c);
  const std::size_t count = kids.size() - kids_from;
  // Keys read the children alone, attached or not.
  if (keys.size() < keys_from + count) keys.resize(keys_from + count);
  for (std::size_t i = 0; i < count; ++i) {
    KeyParts& k = keys[keys_from + i];
    k.kind = KeyParts::Kind::Dont;
    k.text.clear();
    k.r_pr.reset();
    k.faithful.reset();
    k.written.reset();
    fill_key_parts(dom, kids[kids_from + i], names, k);
  }
}

// What coalescing every paragraph of a story reads, read ahead of the
// coalescing: the paragraphs in document order, how each is coalesced, and
// one after another the runs to reset of those coalesced in place and the
// children and keys of the others. Read from the tree as it
// stands before the first paragraph is coalesced, it is what each
// paragraph reads in turn: coalescing a paragraph changes no child of
// another (the runs it resets and the children it moves are its own, and
// the children holding paragraphs of their own it copies, leaving them as
// they were).
struct StoryPlan {
  std::vector<NodeId> paragraphs;
  std::vector<NodeId> kids;
  std::vector<KeyParts> keys;
  // Per paragraph: the end of its children in kids and keys, and of its
  // resets in resets.
  std::vector<std::size_t> kids_end;
  std::vector<std::size_t> resets_end;
  std::vector<bool> in_place;
  std::vector<Reset> resets;
};

// Reads the plan of the paragraphs listed (the tree read alone).
StoryPlan plan_story(const Dom& dom, std::vector<NodeId> paragraphs) {
  const KeyNames names;
  StoryPlan plan;
  plan.paragraphs = std::move(paragraphs);
  plan.kids_end.reserve(plan.paragraphs.size());
  plan.resets_end.reserve(plan.paragraphs.size());
  plan.in_place.reserve(plan.paragraphs.size());
  std::vector<Reset> scratch;
  for (const NodeId p : plan.paragraphs) {
    const std::size_t from = plan.kids.size();
    read_keys(dom, p, names, plan.kids, plan.keys, from);
    const std::span<const NodeId> kids = std::span(plan.kids).subspan(from);
    std::size_t n_resets = 0;
    const bool in_place =
        plan_in_place(dom, p, kids, std::span<const KeyParts>(plan.keys).subspan(from, kids.size()), scratch, n_resets);
    if (in_place) {
      // A paragraph coalesced in place needs only its runs to reset.
      for (std::size_t r = 0; r < n_resets; ++r) plan.resets.push_back(std::move(scratch[r]));
      plan.kids.resize(from);
      plan.keys.resize(from);
    }
    plan.kids_end.push_back(plan.kids.size());
    plan.resets_end.push_back(plan.resets.size());
    plan.in_place.push_back(in_place);
  }
  return plan;
}

// Coalesces the paragraphs of a plan in order.
void coalesce_planned(Dom& dom, const StoryPlan& plan) {
  std::size_t kids_from = 0, resets_from = 0;
  for (std::size_t i = 0; i < plan.paragraphs.size(); ++i) {
    const std::size_t n = plan.kids_end[i] - kids_from;
    coalesce_as_planned(dom, plan.paragraphs[i], std::span(plan.kids).subspan(kids_from, n),
                        std::span(plan.keys).subspan(kids_from, n), plan.in_place[i],
                        std::span(plan.resets).subspan(resets_from, plan.resets_end[i] - resets_from));
    kids_from = plan.kids_end[i];
    resets_from = plan.resets_end[i];
  }
}

}  // namespace

NodeId coalesce_adjacent_runs(Dom& dom, NodeId paragraph) {
  const auto kids = dom.elements(paragraph);
  const NodeId out = dom.new_element(dom.name_ref(paragraph));
  finalize::copy_attrs(dom, paragraph, out, false);
  coalesce_into(dom, kids, out, false, keys_of(dom, kids));
  return out;
}

void coalesce_all_paragraphs(Dom& dom, NodeId root) {
  // The children and their keys are read into lists kept from paragraph to
  // paragraph.
  const KeyNames names;
  std::vector<NodeId> kids;
  std::vector<KeyParts> keys;
  thread_local std::vector<Reset> resets;
  for (const NodeId p : dom.descendants(root, W::p())) {
    kids.clear();
    read_keys(dom, p, names, kids, keys, 0);
    const std::span<const KeyParts> read = std::span<const KeyParts>(keys).first(kids.size());
    std::size_t n_resets = 0;
    const bool in_place = plan_in_place(dom, p, kids, read, resets, n_resets);
    coalesce_as_planned(dom, p, kids, read, in_place, std::span<const Reset>(resets).first(n_resets));
  }
}

void coalesce_all_paragraphs_of_both(Dom& dom, NodeId first, NodeId second, bool at_once) {
  if (!at_once || util::parallel::usable_cores() < 2) {
    coalesce_all_paragraphs(dom, first);
    coalesce_all_paragraphs(dom, second);
    return;
  }
  // The paragraphs are listed here: a walk by name over a long story brings
  // the name index up to date, so that the readings' walks by name (of a
  // child for a paragraph) read it alone.
  std::vector<NodeId> paragraphs_first = dom.descendants(first, W::p());
  std::vector<NodeId> paragraphs_second = dom.descendants(second, W::p());
  const Dom& reading = dom;
  std::optional<StoryPlan> plan_first, plan_second;
  util::parallel::both([&] { plan_first = plan_story(reading, std::move(paragraphs_first)); },
                       [&] { plan_second = plan_story(reading, std::move(paragraphs_second)); });
  coalesce_planned(dom, *plan_first);
  coalesce_planned(dom, *plan_second);
}

}  // namespace comparer::input
