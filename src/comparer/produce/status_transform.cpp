#include "comparer/produce/status_transform.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "comparer/tables.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/stop.h"
#include "xmllinq/parse.h"

namespace comparer::produce {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

using namespaces::MC;
using namespaces::PT;
using namespaces::W;

struct Names {
  XName move_name = PT::name("MoveName");
  XName old_r_pr = PT::name("OldRPr");
  XName old_p_pr = PT::name("OldPPr");
  XName alternate_content = MC::name("AlternateContent");
  XName w_name = W::name("name");
};

const Names& names() {
  static const Names n;
  return n;
}

// The names the rules test on every node, looked up once per call rather
// than per node.
struct RuleNames {
  const XName& r = W::r();
  const XName& p_pr = W::p_pr();
  const XName& fld_simple = W::fld_simple();
  const XName& t = W::t();
  const XName& del_text = W::del_text();
  const XName& pict = W::pict();
  const XName& object = W::object();
  const XName& txbx_content = W::txbx_content();
  const XName& status = PT::status();
  const XName& alternate_content = names().alternate_content;
  const tables::NameSet& run_children = tables::ALLOWABLE_RUN_CHILDREN();
};

const RuleNames& rule_names() {
  static const RuleNames n;
  return n;
}

bool is_content_element(const Dom& dom, const RuleNames& n, NodeId e) {
  if (!dom.is_element(e)) return false;
  const XName& name = dom.name_ref(e);
  return xmllinq::same_name(name, n.t) || xmllinq::same_name(name, n.del_text) ||
         xmllinq::same_name(name, n.alternate_content) || xmllinq::same_name(name, n.pict) ||
         xmllinq::same_name(name, n.object) || n.run_children.contains(name);
}

struct Ctx {
  Dom& dom;
  const DuzAzizazuvSettings& settings;
  std::uint32_t& id;
  const RuleNames& names = rule_names();
  // Stored property texts parsed in this call, by stored_key: detached
  // copies of their root elements without annotations (none for a text
  // without one), kept as they were made.
  std::unordered_map<std::string, std::optional<NodeId>> parsed{};
};

bool is_hex32(std::string_view v) {
  if (v.size() != 32) return false;
  for (const char ch : v)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
  return true;
}

// The bytes stored_key reads as name bytes: ASCII letters, digits, "_-.:".
constexpr std::array<bool, 256> NAME_BYTES = [] {
  std::array<bool, 256> t{};
  for (int ch = 0; ch < 256; ++ch)
    t[static_cast<std::size_t>(ch)] = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                      (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.' || ch == ':';
  return t;
}();

// Writes into key the stored text with its annotation ids left out: the
// attributes named Unid whose prefix is bound, where they stand, to the
// annotation namespace, each with the white space before it. Texts of one
// key parse into trees that differ only in those attributes, which
// drop_pt_bookkeeping drops. Only plain markup is read so (elements and
// attributes in double quotes, names of ASCII letters, digits and "_-.:",
// end tags matching, nothing but white space around the root, no comments,
// instructions or declarations); any other text is its own key.
void stored_key(std::string_view text, std::string& key) {
  key.clear();
  const auto whole = [&] { key.assign(text); };
  struct Binding {
    std::string_view prefix;
    bool annotation;
  };
  // An attribute named Unid with a prefix: where it stands with the white
  // space before it, its prefix and its value.
  struct Id {
    std::size_t from;
    std::size_t to;
    std::string_view prefix;
    std::string_view value;
  };
  // Scratch lists kept by the thread from call to call.
  thread_local std::vector<Binding> bindings;
  thread_local std::vector<std::pair<std::string_view, std::size_t>> open;  // tag name, bindings mark
  thread_local std::vector<Id> ids;
  bindings.clear();
  open.clear();
  const auto blank = [](std::string_view t) { return t.find_first_not_of(" \t\r\n") == std::string_view::npos; };
  const auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  const auto name_end = [&](std::size_t j) {
    while (j < text.size() && NAME_BYTES[static_cast<unsigned char>(text[j])]) ++j;
    return j;
  };
  bool rooted = false;
  std::size_t copied = 0;  // key holds the text before this, ids left out
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      if (!open.empty() || !blank(text.substr(i))) return whole();
      break;
    }
    if (open.empty() && !blank(text.substr(i, lt - i))) return whole();
    std::size_t j = lt + 1;
    if (j >= n || text[j] == '!' || text[j] == '?') return whole();
    if (text[j] == '/') {
      const std::size_t gt = text.find('>', j);
      if (gt == std::string_view::npos || open.empty() || text.substr(j + 1, gt - j - 1) != open.back().first)
        return whole();
      bindings.resize(open.back().second);
      open.pop_back();
      i = gt + 1;
      continue;
    }
    if (open.empty() && rooted) return whole();
    j = name_end(lt + 1);
    if (j == lt + 1) return whole();
    const std::string_view tag = text.substr(lt + 1, j - lt - 1);
    const std::size_t mark = bindings.size();
    ids.clear();
    bool closed = false;
    for (;;) {
      const std::size_t space = j;
      while (j < n && white(text[j])) ++j;
      if (j >= n) return whole();
      if (text[j] == '>') break;
      if (text[j] == '/') {
        if (j + 1 >= n || text[j + 1] != '>') return whole();
        closed = true;
        ++j;
        break;
      }
      if (j == space) return whole();
      const std::size_t attr_from = j;
      j = name_end(j);
      if (j == attr_from || j + 1 >= n || text[j] != '=' || text[j + 1] != '"') return whole();
      const std::string_view attr_name = text.substr(attr_from, j - attr_from);
      const std::size_t value_from = j + 2;
      const std::size_t quote = text.find('"', value_from);
      if (quote == std::string_view::npos) return whole();
      const std::string_view value = text.substr(value_from, quote - value_from);
      if (value.find('<') != std::string_view::npos) return whole();
      if (attr_name.starts_with("xmlns:"))
        bindings.push_back({attr_name.substr(6), value == namespaces::PT::URI});
      else if (attr_name.size() > 5 && attr_name.ends_with(":Unid"))
        ids.push_back({space, quote + 1, attr_name.substr(0, attr_name.size() - 5), value});
      j = quote + 1;
    }
    for (const Id& id : ids) {
      if (id.prefix == "xmlns" || id.prefix == "xml" || !is_hex32(id.value)) continue;
      bool annotation = false;
      for (std::size_t b = bindings.size(); b-- > 0;)
        if (bindings[b].prefix == id.prefix) {
          annotation = bindings[b].annotation;
          break;
        }
      if (!annotation) continue;
      key.append(text.substr(copied, id.from - copied));
      copied = id.to;
    }
    // A closed tag's bindings end with it, an open one's at its end tag.
    if (closed)
      bindings.resize(mark);
    else
      open.emplace_back(tag, mark);
    rooted = true;
    i = j + 1;
  }
  if (!open.empty() || !rooted) return whole();
  key.append(text.substr(copied));
}

// The element stored as text, as a detached copy without annotations (a
// new fallback element without text or root element): what parse_stored
// gives, texts of one stored_key parsed and cleaned once per call and
// copied from then on.
NodeId parse_stored_once(Ctx& c, std::optional<std::string_view> text, const XName& fallback) {
  if (text) {
    thread_local std::string key;
    stored_key(*text, key);
    auto it = c.parsed.find(key);
    if (it == c.parsed.end()) {
      const NodeId doc = xmllinq::parse::parse_xdocument(c.dom, *text);
      std::optional<NodeId> clean;
      if (const auto el = c.dom.root(doc)) clean = finalize::drop_pt_bookkeeping(c.dom, *el);
      it = c.parsed.emplace(key, clean).first;
    }
    if (it->second) return c.dom.clone_subtree(*it->second);
  }
  return c.dom.new_element(fallback);
}

enum class Post { None, DelText, FormatRpr };

// An element whose children are still to be transformed in place.
struct Frame {
  NodeId container{};
  std::size_t next = 0;
  Post post = Post::None;
  std::optional<std::string> old_rpr;
};

Frame frame_for(NodeId container, Post post = Post::None) {
  Frame f;
  f.container = container;
  f.post = post;
  return f;
}

// range start, wrapper, range end of one move side; the caller puts the
// content into the wrapper.
std::array<NodeId, 3> move_triple(Ctx& c, bool source_side, std::string_view move_name) {
  const std::string range_id = std::to_string(c.id);
  ++c.id;
  const NodeId start = c.dom.new_element(source_side ? W::move_from_range_start() : W::move_to_range_start());
  c.dom.set_attribute_value(start, W::id(), range_id);
  c.dom.set_attribute_value(start, names().w_name, move_name);
  c.dom.set_attribute_value(start, W::author(), c.settings.author);
  c.dom.set_attribute_value(start, W::date(), c.settings.date);
  const NodeId wrapper = finalize::rev_el(c.dom, source_side ? W::move_from() : W::move_to(), c.settings, c.id);
  const NodeId end = c.dom.new_element(source_side ? W::move_from_range_end() : W::move_to_range_end());
  c.dom.set_attribute_value(end, W::id(), range_id);
  return {start, wrapper, end};
}

NodeId first_rpr_or_new(Dom& dom, NodeId parent) {
  if (const auto r_pr = dom.element(parent, W::r_pr())) return *r_pr;
  const NodeId r_pr = dom.new_element(W::r_pr());
  dom.add_first(parent, r_pr);
  return r_pr;
}

// What the rule for one node left where the node stood: how many nodes now
// stand there, and the element whose children are still to be transformed.
struct Applied {
  std::size_t count = 1;
  std::optional<Frame> frame;
};

// Whether a run stands inside a revision named wrapper within its paragraph:
// a run of a ruby's text or base inside a run already wrapped whole. A text
// box's story is a scope of its own.
bool inside_revision(const Dom& dom, NodeId run, const XName& wrapper) {
  for (auto up = dom.parent(run); up && dom.is_element(*up); up = dom.parent(*up)) {
    const XName& name = dom.name_ref(*up);
    if (name == wrapper) return true;
    if (name == W::p() || name == W::txbx_content()) return false;
  }
  return false;
}

// Whether content stands in a run of its own below run: a ruby's text or
// base run, whose format change is that run's and not the outer one's.
bool in_nested_run(const Dom& dom, NodeId content, NodeId run) {
  for (auto up = dom.parent(content); up && *up != run && dom.is_element(*up); up = dom.parent(*up))
    if (dom.name_ref(*up) == W::r()) return true;
  return false;
}

// Puts wrapper where node stands and node into it.
void wrap(Dom& dom, NodeId node, NodeId wrapper) {
  dom.replace_with(node, {wrapper});
  dom.add(wrapper, node);
}

Applied apply_field(Ctx& c, NodeId node) {
  const auto status = c.dom.attribute(node, PT::status());
  const std::string value(status.value_or(""));
  if (value == "Inserted" || value == "Deleted") {
    const bool deleted = value == "Deleted";
    const NodeId w = finalize::rev_el(c.dom, deleted ? W::del() : W::ins(), c.settings, c.id);
    for (const NodeId r : finalize::complex_field_runs(c.dom, node, deleted)) c.dom.add(w, r);
    c.dom.replace_with(node, {w});
  } else if (value == "MovedSource" || value == "MovedDestination") {
    const std::string name(c.dom.attribute(node, names().move_name).value_or(""));
    const auto runs = finalize::complex_field_runs(c.dom, node, false);
    const auto triple = move_triple(c, value == "MovedSource", name);
    for (const NodeId r : runs) c.dom.add(triple[1], r);
    c.dom.replace_with(node, triple);
    return {3, std::nullopt};
  }
  return {};
}

bool is_rule_target(const RuleNames& n, const XName& name);

Applied apply_run(Ctx& c, NodeId run) {
  Dom& dom = c.dom;
  // Attribute values are views that stay valid while the Dom lives.
  std::vector<std::string_view> statuses;
  // Scratch lists reused from run to run (the transform never enters a run
  // while another is being read here).
  thread_local std::vector<NodeId> below;
  thread_local std::vector<NodeId> stack;
  thread_local std::vector<NodeId> contents;
  below.clear();
  contents.clear();
  const RuleNames& n = c.names;
  append_descendants_trimmed(dom, run, n.txbx_content, below, stack);
  // Only content elements carrying a status give one; the content list
  // itself is read only for a run that has a status. A run whose elements
  // below are none of the rules' (its properties and content, none in a
  // text box) and that has no status is left as it stands.
  bool targets = false;
  for (const NodeId d : below) {
    const xmllinq::NodeData& nd = dom.node(d);
    if (!nd.is_element()) continue;
    if (!targets && (is_rule_target(n, nd.name()) || xmllinq::same_name(nd.name(), n.txbx_content))) targets = true;
    const auto s = dom.attribute(d, n.status);
    if (!s || !is_content_element(dom, n, d)) continue;
    if (*s == "FormatChanged" && in_nested_run(dom, d, run)) continue;
    if (std::find(statuses.begin(), statuses.end(), *s) == statuses.end()) statuses.push_back(*s);
  }
  if (!statuses.empty())
    for (const NodeId d : below)
      if (is_content_element(dom, n, d)) contents.push_back(d);
  if (statuses.empty()) return targets ? Applied{1, frame_for(run)} : Applied{};
  if (statuses.size() > 1) util::stop::fail("Internal error - both deleted and inserted text in the same run");
  const std::string status(statuses.front());
  if (status == "Inserted" || status == "Deleted") {
    const bool deleted = status == "Deleted";
    const XName& kind = deleted ? W::del() : W::ins();
    if (inside_revision(dom, run, kind)) return {1, frame_for(run)};
    wrap(dom, run, finalize::rev_el(dom, kind, c.settings, c.id));
    return {1, frame_for(run, deleted ? Post::DelText : Post::None)};
  }
  if (status == "MovedSource" || status == "MovedDestination") {
    std::string name = "move1";
    for (const NodeId e : contents) {
      if (const auto m = dom.attribute(e, names().move_name)) {
        name = std::string(*m);
        break;
      }
    }
    if (inside_revision(dom, run, status == "MovedSource" ? W::move_from() : W::move_to())) return {1, frame_for(run)};
    const auto triple = move_triple(c, status == "MovedSource", name);
    dom.replace_with(run, triple);
    dom.add(triple[1], run);
    return {3, frame_for(run)};
  }
  if (status == "FormatChanged") {
    std::optional<std::string> old;
    for (const NodeId e : contents) {
      if (const auto o = dom.attribute(e, names().old_r_pr)) {
        old = std::string(*o);
        break;
      }
    }
    // The run keeps its attributes but the annotation ones.
    thread_local std::vector<XName> drop;
    drop.clear();
    for (const xmllinq::Attr& a : dom.attrs(run))
      if (a.name().ns() == PT::URI) drop.push_back(a.name());
    for (const XName& name : drop) dom.set_attribute_value(run, name, std::nullopt);
    Frame f = frame_for(run, Post::FormatRpr);
    f.old_rpr = std::move(old);
    return {1, std::move(f)};
  }
  util::stop::fail("Internal error - unknown run status: " + status);
}

void apply_mark(Ctx& c, NodeId p_pr) {
  Dom& dom = c.dom;
  const std::string status(dom.attribute(p_pr, PT::status()).value_or(""));
  if (status == "Deleted" || status == "MovedSource" || status == "Inserted" ||
      status == "MovedDestination") {
    const bool deleted = status == "Deleted" || status == "MovedSource";
    const NodeId r_pr = first_rpr_or_new(dom, p_pr);
    dom.add(r_pr, finalize::rev_el(dom, deleted ? W::del() : W::ins(), c.settings, c.id));
    return;
  }
  if (status == "FormatChanged") {
    dom.set_attribute_value(p_pr, PT::status(), std::nullopt);
    if (const auto old = dom.attribute(p_pr, names().old_r_pr)) {
      const std::string text(*old);
      dom.set_attribute_value(p_pr, names().old_r_pr, std::nullopt);
      const NodeId r_pr = first_rpr_or_new(dom, p_pr);
      if (!dom.element(r_pr, W::r_pr_change())) {
        const NodeId change = finalize::rev_el(dom, W::r_pr_change(), c.settings, c.id);
        dom.add(change, parse_stored_once(c, text, W::r_pr()));
        dom.add(r_pr, change);
      }
    }
    if (const auto old = dom.attribute(p_pr, names().old_p_pr)) {
      const std::string text(*old);
      dom.set_attribute_value(p_pr, names().old_p_pr, std::nullopt);
      const NodeId change = finalize::rev_el(dom, W::p_pr_change(), c.settings, c.id);
      dom.add(change, parse_stored_once(c, text, W::p_pr()));
      dom.add(p_pr, change);
    }
    return;
  }
  util::stop::fail("Internal error - unknown pPr status: " + status);
}

// Whether the rules act on an element of this name: a run, paragraph
// properties or a simple field. Every other element only has its children
// transformed.
bool is_rule_target(const RuleNames& n, const XName& name) {
  return xmllinq::same_name(name, n.r) || xmllinq::same_name(name, n.p_pr) || xmllinq::same_name(name, n.fld_simple);
}

// Whether an element below node (node left out) is one the rules act on:
// without one, transforming node's children leaves them as they are.
bool holds_rule_target(const Dom& dom, const RuleNames& n, NodeId node) {
  thread_local std::vector<NodeId> stack;
  stack.clear();
  for (const NodeId k : dom.children(node)) stack.push_back(k);
  while (!stack.empty()) {
    const xmllinq::NodeData& d = dom.node(stack.back());
    stack.pop_back();
    if (!d.is_element()) continue;
    if (is_rule_target(n, d.name())) return true;
    for (const NodeId k : d.children()) stack.push_back(k);
  }
  return false;
}

// Whether an element holds elements at all.
bool holds_elements(const Dom& dom, NodeId node) {
  for (const NodeId k : dom.children(node))
    if (dom.is_element(k)) return true;
  return false;
}

// The rule for one node, applied where it stands.
Applied apply(Ctx& c, NodeId node) {
  Dom& dom = c.dom;
  if (!dom.is_element(node)) return {};
  const RuleNames& n = c.names;
  const XName& name = dom.name_ref(node);
  if (xmllinq::same_name(name, n.fld_simple) && dom.elements(node).empty()) return apply_field(c, node);
  if (xmllinq::same_name(name, n.r)) return apply_run(c, node);
  if (xmllinq::same_name(name, n.p_pr)) {
    if (dom.attribute(node, n.status)) {
      apply_mark(c, node);
      return {};
    }
    // Paragraph properties hold property elements alone, mostly: their
    // children are only walked when something below is a rule's.
    if (!holds_rule_target(dom, n, node)) return {};
  }
  // An element without element children has nothing to transform.
  if (!holds_elements(dom, node)) return {};
  return {1, frame_for(node)};
}

void finish(Ctx& c, const Frame& f) {
  if (f.post == Post::DelText) {
    convert_run_text_to_del_text(c.dom, f.container);
  } else if (f.post == Post::FormatRpr) {
    const NodeId r_pr = first_rpr_or_new(c.dom, f.container);
    const NodeId old =
        parse_stored_once(c, f.old_rpr ? std::optional<std::string_view>(*f.old_rpr) : std::nullopt, W::r_pr());
    const NodeId change = finalize::rev_el(c.dom, W::r_pr_change(), c.settings, c.id);
    c.dom.add(change, old);
    c.dom.add(r_pr, change);
  }
}

// Transforms the remaining children of every frame on the stack, depth
// first, with an explicit stack. A frame's children are read by position:
// a rule puts its replacements where the child stood.
void drive(Ctx& c, std::vector<Frame>& stack) {
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < c.dom.child_count(top.container)) {
      const NodeId kid = c.dom.children(top.container)[top.next];
      Applied a = apply(c, kid);
      stack.back().next += a.count;
      if (a.frame) stack.push_back(std::move(*a.frame));
      continue;
    }
    const Frame done = std::move(top);
    stack.pop_back();
    finish(c, done);
  }
}

NodeId parse_stored(Dom& dom, std::optional<std::string_view> text, const XName& fallback) {
  if (text) {
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
    if (const auto el = dom.root(doc)) return finalize::drop_pt_bookkeeping(dom, *el);
  }
  return dom.new_element(fallback);
}

}  // namespace

std::vector<NodeId> mark_content_transform(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                           std::uint32_t& revision_id) {
  Ctx c{dom, settings, revision_id};
  // The rules put their replacements where a node stands: a node without a
  // parent is given one for the call.
  const auto parent = dom.parent(node);
  const NodeId holder = parent ? *parent : dom.new_element(W::body());
  if (!parent) dom.add(holder, node);
  const auto kids = dom.children(holder);
  const std::size_t at = static_cast<std::size_t>(std::find(kids.begin(), kids.end(), node) - kids.begin());
  Applied a = apply(c, node);
  std::vector<Frame> stack;
  if (a.frame) stack.push_back(std::move(*a.frame));
  drive(c, stack);
  const auto now = dom.children(holder);
  std::vector<NodeId> out(now.begin() + static_cast<std::ptrdiff_t>(at),
                          now.begin() + static_cast<std::ptrdiff_t>(at + a.count));
  if (!parent)
    for (const NodeId n : out) dom.remove(n);
  return out;
}

NodeId rebuild_run(Dom& dom, NodeId run, const DuzAzizazuvSettings& settings, std::uint32_t& revision_id,
                   bool skip_annotations) {
  Ctx c{dom, settings, revision_id};
  const NodeId r = dom.new_element(W::r());
  finalize::copy_attrs(dom, run, r, skip_annotations);
  for (const NodeId kid : dom.children(run)) dom.add(r, dom.clone_subtree(kid));
  std::vector<Frame> stack;
  stack.push_back(frame_for(r));
  drive(c, stack);
  return r;
}

void convert_run_text_to_del_text(Dom& dom, NodeId node) {
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    const auto kids = dom.elements(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const XName& name = dom.name_ref(*it);
      if (name == W::t()) {
        dom.set_name(*it, W::del_text());
      } else if (name == W::instr_text()) {
        dom.set_name(*it, W::del_instr_text());
      } else if (name != W::ins() && name != W::del() && name != W::move_from() && name != W::move_to()) {
        stack.push_back(*it);
      }
    }
  }
}

std::vector<NodeId> descendants_trimmed(const Dom& dom, NodeId node, const XName& stop) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack;
  append_descendants_trimmed(dom, node, stop, out, stack);
  return out;
}

void append_descendants_trimmed(const Dom& dom, NodeId node, const XName& stop, std::vector<NodeId>& out,
                                std::vector<NodeId>& stack) {
  stack.clear();
  auto push_kids = [&](NodeId n) {
    const auto kids = dom.children(n);
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  };
  push_kids(node);
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    out.push_back(n);
    if (dom.is_element(n) && !dom.name_is(n, stop)) push_kids(n);
  }
}

NodeId parse_rpr(Dom& dom, std::optional<std::string_view> text) { return parse_stored(dom, text, W::r_pr()); }

NodeId parse_ppr(Dom& dom, std::string_view text) { return parse_stored(dom, text, W::p_pr()); }

}  // namespace comparer::produce
