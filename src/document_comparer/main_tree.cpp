#include "document_comparer/main_tree.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "document_comparer/inputs.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace document_comparer {

namespace {

using xmllinq::Attr;
using xmllinq::AttrPair;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
namespace ser = xmllinq::serialize;

// Whether a name or prefix is written and read back as it stands: ASCII
// letters, digits, "_", "-" and ".", not led by a digit, "-" or ".".
bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  const char c = s.front();
  return !((c >= '0' && c <= '9') || c == '-' || c == '.') && s != "xmlns";
}

bool is_declaration(const XName& name) {
  return (name.ns().empty() && name.local() == "xmlns") || name.ns() == xmllinq::XMLNS_NS;
}

// Tokens of plain names split by single spaces: a prefix list the writer
// writes back with the same separators.
bool plain_token_list(std::string_view v) {
  std::size_t start = 0;
  while (start <= v.size()) {
    const std::size_t end = std::min(v.find(' ', start), v.size());
    if (!plain_name(v.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// A tree's attributes rewritten as the writer's text of it reads back: each
// element's namespace declarations are the ones the writer makes there,
// first and sorted by prefix, then its other attributes, then its prefix
// lists with the prefixes the writer chose. The writer's own rules run
// through its scope, so the prefixes are the ones it would write.
class ReadBack {
 public:
  explicit ReadBack(Dom& dom) : dom_(dom) {}

  // False where the tree holds what reading back changes otherwise; the
  // tree is left as it was then.
  bool run(NodeId root) {
    rewrites_.clear();
    if (!walk(root)) return false;
    for (const auto& [e, attrs] : rewrites_) dom_.set_attributes(e, attrs);
    return true;
  }

 private:
  bool walk(NodeId root) {
    State top;
    top.scope = &top_;
    std::vector<Frame> stack;
    if (!open(root, top, stack)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.children.size()) {
        stack.pop_back();
        continue;
      }
      const NodeId c = f.children[f.next++];
      const auto& d = dom_.node(c);
      if (d.is_element()) {
        f.last_text = false;
        State& state = *f.state;
        if (!open(c, state, stack)) return false;
        continue;
      }
      if (!d.is_text() || f.last_text || d.text().empty() || !clean(d.text())) return false;
      f.last_text = true;
    }
    return true;
  }

  // One prefix state: the scope of the nearest element that binds, and the
  // namespaces known to have a prefix there that is not empty (neither an
  // element nor an attribute in one of them binds anything).
  struct State {
    const ser::Scope* scope = nullptr;
    std::unique_ptr<ser::Scope> own;
    std::vector<std::string_view> settled;
    bool holds(std::string_view ns) const {
      for (const std::string_view n : settled)
        if (n.data() == ns.data() && n.size() == ns.size()) return true;
      return false;
    }
  };
  struct Frame {
    NodeId element;
    State* state;
    // The element's children: rewriting attributes leaves every list of
    // children where it is.
    std::span<const NodeId> children;
    std::size_t next = 0;
    bool last_text = false;
    // The state an element that binds makes, kept while its subtree is read.
    std::unique_ptr<State> made;
  };

  // What a name record allows, found once per record: an element's name
  // written plainly in a namespace of its own; an attribute's written
  // plainly, neither a declaration nor a possible prefix list.
  enum Kind : std::uint8_t { ELEMENT = 1, ATTRIBUTE = 2 };
  std::uint8_t kinds(const XName& n) {
    Known& k = known_[(reinterpret_cast<std::uintptr_t>(&n) * 0x9E3779B97F4A7C15ull) >> 56];
    if (k.name == &n) return k.kinds;
    const std::string_view ns = n.ns();
    const bool plain = plain_name(n.local());
    std::uint8_t kinds = 0;
    if (plain && !ns.empty() && ns != xmllinq::XML_NS && ns != xmllinq::XMLNS_NS) kinds |= ELEMENT;
    if (plain && !is_declaration(n) && ns != MC_NS && !(ns.empty() && n.local() == "Requires")) kinds |= ATTRIBUTE;
    k = {&n, kinds};
    return kinds;
  }
  static bool clean(std::string_view v) {
    return xmllinq::text::is_plain_short(v, false) || xmllinq::text::is_clean(v, false);
  }

  bool open(NodeId e, State& state, std::vector<Frame>& stack) {
    const XName& name = dom_.name_ref(e);
    const auto attrs = dom_.attrs(e);
    const bool in_namespace = kinds(name) & ELEMENT;
    if (!in_namespace && !(name.ns().empty() && plain_name(name.local()))) return false;
    // An element without declarations of its own whose names' prefixes are
    // settled in this state binds nothing and keeps its attributes. Its
    // attributes are read once for both.
    bool quick = in_namespace && state.holds(name.ns());
    for (const Attr& a : attrs) {
      if (!clean(a.value())) return false;
      if (!quick) continue;
      const XName& an = a.name();
      quick = (kinds(an) & ATTRIBUTE) && (an.ns().empty() || an.ns() == xmllinq::XML_NS || state.holds(an.ns()));
    }
    if (quick) {
      stack.push_back({e, &state, dom_.children(e), 0, false, nullptr});
      return true;
    }
    auto scope = std::make_unique<ser::Scope>();
    scope->become_child(*state.scope, dom_, e);
    if (name.ns().empty()) {
      const auto def = scope->active_prefix_uri("");
      if (def && !def->empty()) scope->bind_default_reset();
    }
    scope->ensure_prefix(counter_, name.ns());
    lists_.clear();
    for (const Attr& a : attrs) {
      const XName& an = a.name();
      if (is_declaration(an)) continue;
      if (!plain_name(an.local())) return false;
      scope->ensure_attribute_prefix(counter_, an.ns());
      if (ser::is_namespace_prefix_list(name, an)) {
        if (!plain_token_list(a.value())) return false;
        for_each_token(a.value(), [&](std::string_view token) {
          if (const auto uri = scope->active_prefix_uri(token)) scope->ensure_attribute_prefix(counter_, *uri);
        });
        lists_.push_back(&a);
      }
    }
    if (!scope->prefix_for_uri(name.ns())) ser::resolve_prefix(*scope, counter_, name.ns());
    // The attributes as read back.
    written_.clear();
    std::vector<const std::pair<std::string, std::string>*> bindings;
    for (const auto& b : scope->own_bindings()) bindings.push_back(&b);
    std::sort(bindings.begin(), bindings.end(), [](auto* x, auto* y) { return x->first < y->first; });
    for (const auto* b : bindings) {
      const auto& [prefix, uri] = *b;
      if (prefix == "xml" || prefix == "xmlns" || uri == xmllinq::XML_NS) continue;
      if (!xmllinq::text::is_clean(uri, false)) return false;
      if (prefix.empty()) {
        written_.emplace_back(XName::get("xmlns", ""), uri);
      } else if (!uri.empty()) {
        if (!plain_name(prefix)) return false;
        written_.emplace_back(XName::get(prefix, xmllinq::XMLNS_NS), uri);
      }
    }
    for (const Attr& a : attrs) {
      const XName& an = a.name();
      if (is_declaration(an) || (!lists_.empty() && ser::is_namespace_prefix_list(name, an))) continue;
      written_.emplace_back(an, std::string(a.value()));
    }
    for (const Attr* a : lists_) {
      std::string value;
      bool first = true;
      for_each_token(a->value(), [&](std::string_view token) {
        if (!first) value += ' ';
        first = false;
        const auto uri = scope->active_prefix_uri(token);
        if (!uri) {
          value += token;
          return;
        }
        const auto p = uri->empty() ? std::optional<std::string_view>(std::string_view()) : scope->prefix_for_uri(*uri);
        value += p && *p != token ? *p : token;
      });
      written_.emplace_back(a->name(), std::move(value));
    }
    bool same = written_.size() == attrs.size();
    for (std::size_t i = 0; same && i < attrs.size(); ++i)
      same = written_[i].first.eq(attrs[i].name()) && written_[i].second == attrs[i].value();
    // The tree is rewritten only once the whole of it reads back.
    if (!same) rewrites_.emplace_back(e, written_);
    State* here = &state;
    std::unique_ptr<State> made;
    if (!scope->own_bindings().empty()) {
      made = std::make_unique<State>();
      here = made.get();
      here->own = std::move(scope);
      here->scope = here->own.get();
    }
    // The names met here have their prefixes settled in this state.
    const ser::Scope& settled_in = *here->scope;
    const auto mark = [&](std::string_view ns) {
      if (ns.empty() || ns == xmllinq::XML_NS || here->holds(ns) || here->settled.size() >= 16) return;
      const auto p = settled_in.prefix_for_uri(ns);
      if (p && !p->empty()) here->settled.push_back(ns);
    };
    mark(name.ns());
    if (same) {
      for (const Attr& a : attrs) mark(a.name().ns());
    } else {
      for (const AttrPair& a : written_) mark(a.first.ns());
    }
    stack.push_back({e, here, dom_.children(e), 0, false, std::move(made)});
    return true;
  }

  template <typename F>
  static void for_each_token(std::string_view v, F&& f) {
    std::size_t start = 0;
    while (start <= v.size()) {
      const std::size_t end = std::min(v.find(' ', start), v.size());
      f(v.substr(start, end - start));
      start = end + 1;
    }
  }

  struct Known {
    const XName* name = nullptr;
    std::uint8_t kinds = 0;
  };
  static constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

  Dom& dom_;
  std::array<Known, 256> known_{};
  const ser::Scope top_ = ser::Scope::root();
  std::uint64_t counter_ = 0;
  std::vector<const Attr*> lists_;
  std::vector<AttrPair> written_;
  // The elements whose attributes read back otherwise, with what they read as.
  std::vector<std::pair<NodeId, std::vector<AttrPair>>> rewrites_;
};

}  // namespace

void MainTree::adopt(const xmllinq::Dom& from, xmllinq::NodeId element) {
  dom_ = xmllinq::Dom();
  doc_ = dom_.new_document();
  const xmllinq::NodeId copy = dom_.import_subtree(from, element);
  if (!ReadBack(dom_).run(copy)) {
    dom_ = xmllinq::Dom();
    root_.reset();
    parsed_ = false;
    edited_ = false;
    package_.set_part(part_, xmllinq::serialize::serialize_element(from, element));
    return;
  }
  dom_.add(doc_, copy);
  root_ = copy;
  parsed_ = true;
  edited_ = true;
  version_ = dom_.version();
}

void MainTree::adopt(xmllinq::Dom&& from, xmllinq::NodeId element) {
  dom_ = std::move(from);
  shared_ = true;
  if (dom_.parent(element)) dom_.remove(element);
  if (!ReadBack(dom_).run(element)) {
    root_.reset();
    parsed_ = false;
    edited_ = false;
    package_.set_part(part_, xmllinq::serialize::serialize_element(dom_, element));
    return;
  }
  doc_ = dom_.new_document();
  dom_.add(doc_, element);
  root_ = element;
  parsed_ = true;
  edited_ = true;
  version_ = dom_.version();
}

std::optional<xmllinq::NodeId> MainTree::root() {
  if (parsed_) return root_;
  parsed_ = true;
  edited_ = false;
  // A tree holding other trees as well keeps them: the part is parsed
  // beside them.
  if (!shared_) dom_ = xmllinq::Dom();
  root_.reset();
  std::string owned;
  const auto text = part_text_view(package_, part_, owned);
  if (!text) return std::nullopt;
  doc_ = xmllinq::parse::parse_xdocument(dom_, *text);
  root_ = dom_.root(doc_);
  version_ = dom_.version();
  return root_;
}

void MainTree::write() {
  if (!is_edited()) return;
  package_.set_part(part_, xmllinq::serialize::serialize_element(dom_, *root_));
  edited_ = false;
  version_ = dom_.version();
}

std::optional<std::string_view> MainTree::text(std::string& owned) {
  write();
  return part_text_view(package_, part_, owned);
}

void MainTree::replace(std::string text) {
  package_.set_part(part_, std::move(text));
  parsed_ = false;
  edited_ = false;
}

std::optional<revision_processor::comments::Parsed> MainTree::take() {
  write();
  if (!parsed_ || !root_) return std::nullopt;
  revision_processor::comments::Parsed parsed{part_, std::move(dom_), doc_, *root_};
  parsed_ = false;
  shared_ = false;
  dom_ = xmllinq::Dom();
  return parsed;
}

}  // namespace document_comparer
