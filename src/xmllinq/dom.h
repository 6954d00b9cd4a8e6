// The XML tree arena: every node of every tree one engine step works on
// lives in one Dom and is addressed by a NodeId.
//
// Three rules every caller relies on:
// - nodes are created detached and join a tree only when attached;
// - attaching a node that already has a parent attaches a deep copy of it
//   (copy-on-attach); detach first with remove() to move a node;
// - detaching frees nothing: a slot stays valid until the Dom is dropped and
//   slots are never reused.
//
// Lifetime of views: every string_view, span and reference the Dom hands out
// points into storage that never moves while the Dom lives (node slots,
// texts and names are kept in chunks that are only ever appended to). Creating
// nodes never invalidates them. A span of children or attributes, and the
// text of a node, show the state at the time of the call: after an edit of
// that same node they still point to valid memory but may show the old state,
// so re-read after editing. Everything dies with the Dom.
//
// Misuse by calling code (attaching under a non-container, beneath itself or
// beneath its own descendant, a positional insert next to a node without a
// parent, an id that is not a slot of this Dom) throws util::stop::InternalStop
// with a message naming the broken rule. Operations that do not apply to a
// node's kind do nothing.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/pages.h"

#include "xmllinq/name.h"

namespace xmllinq {

namespace parse {
class Parser;
}
class NameIndex;

// Index of a node slot in one Dom; meaningless in any other Dom. Ids are
// handed out in creation order (a later node has a higher id).
struct NodeId {
  std::uint32_t index = 0;
  constexpr auto operator<=>(const NodeId&) const = default;
};

// Debug text: "NodeId(7)".
std::string to_string(NodeId id);
std::ostream& operator<<(std::ostream& os, NodeId id);

// What a slot holds, in this order.
enum class NodeKind : std::uint8_t {
  Element,                // with its XName
  Text,                   // UTF-8 text
  Comment,                // UTF-8 text without "<!--" and "-->"
  ProcessingInstruction,  // PiData
  Document,               // optional XDeclaration
};

// A processing instruction: target and data. The data keeps the white space
// that followed the target; target and data are written with nothing between.
struct PiData {
  std::string target;
  std::string data;
  bool operator==(const PiData&) const = default;
};

// The pseudo-attributes of an XML declaration, values without quotes.
struct XDeclaration {
  std::optional<std::string> version;
  std::optional<std::string> encoding;
  std::optional<std::string> standalone;
  bool operator==(const XDeclaration&) const = default;
};

// One stored attribute: its name and its unescaped value, both views into
// the Dom (valid while the Dom lives). Namespace declarations are ordinary
// attributes: xmlns is the local name xmlns in no namespace, xmlns:p the local
// name p in XMLNS_NS.
//
// Attributes are held by the million, so one is two words: the value's
// address shares the second with its length (addresses of user memory leave
// the top sixteen bits clear), and the name record's address, the one read
// most, stands alone. A value of LONG bytes or more is stored with its
// length in the eight bytes before it, and the word holds LONG. Only the Dom
// and its reader make attributes, from values they stored.
class Attr {
 public:
  static constexpr std::size_t LONG = 0xFFFF;
  // The reads below are kept in line wherever they are called: every pass
  // reads attributes and slots in its innermost loop.
  [[gnu::always_inline]] const XName& name() const noexcept { return *name_; }
  [[gnu::always_inline]] std::string_view value() const noexcept {
    const auto* p = reinterpret_cast<const char*>(bits_ & ADDRESS);
    std::size_t n = bits_ >> LENGTH_SHIFT;
    if (n == LONG) [[unlikely]]
      n = long_length(p);
    return {p, n};
  }

 private:
  friend class Dom;
  friend class parse::Parser;
  static constexpr unsigned LENGTH_SHIFT = 48;
  static constexpr std::uint64_t ADDRESS = (std::uint64_t{1} << LENGTH_SHIFT) - 1;
  // value is text the Dom stored: stored with its length before it when it
  // is LONG bytes or more.
  Attr(const XName* name, std::string_view value) noexcept
      : name_(name),
        bits_(reinterpret_cast<std::uintptr_t>(value.data()) |
              (std::uint64_t{value.size() < LONG ? value.size() : LONG} << LENGTH_SHIFT)) {}
  static std::size_t long_length(const char* value) noexcept;
  const XName* name_;
  std::uint64_t bits_;
};
static_assert(sizeof(Attr) == 16, "an attribute is two words");

// An owned copy of one attribute, as Dom::attributes returns it.
using AttrPair = std::pair<XName, std::string>;

// One node slot, read through Dom::node(). Kind-specific accessors answer
// with an empty value for other kinds.
class NodeData {
 public:
  [[gnu::always_inline]] NodeKind kind() const noexcept { return static_cast<NodeKind>(u_ >> KIND_SHIFT); }
  [[gnu::always_inline]] bool is_element() const noexcept { return u_ < (std::uint64_t{1} << KIND_SHIFT); }
  [[gnu::always_inline]] bool is_text() const noexcept { return kind() == NodeKind::Text; }
  bool is_comment() const noexcept { return kind() == NodeKind::Comment; }
  bool is_pi() const noexcept { return kind() == NodeKind::ProcessingInstruction; }
  bool is_document() const noexcept { return kind() == NodeKind::Document; }
  // Elements and document nodes hold children.
  bool is_container() const noexcept { return is_element() || is_document(); }
  // The element's name; an empty XName for other kinds.
  [[gnu::always_inline]] const XName& name() const noexcept {
    return is_element() && u_ ? *element_name() : no_name();
  }
  // The element's name record, or null for other kinds: name() for tests by
  // record identity, kept in line.
  [[gnu::always_inline]] const XName* name_record() const noexcept { return is_element() ? element_name() : nullptr; }
  // The text of a text or comment node; empty for other kinds.
  [[gnu::always_inline]] std::string_view text() const noexcept {
    const NodeKind k = kind();
    return (k == NodeKind::Text || k == NodeKind::Comment) ? std::string_view(payload<const char>(), text_len_)
                                                           : std::string_view();
  }
  // The processing instruction's target and data; nullptr for other kinds.
  const PiData* pi() const noexcept { return is_pi() ? payload<PiData>() : nullptr; }
  // The document's declaration; nullptr for other kinds or without one.
  const XDeclaration* declaration() const noexcept;
  [[gnu::always_inline]] std::span<const NodeId> children() const noexcept { return {children_, n_children_}; }
  [[gnu::always_inline]] std::span<const Attr> attributes() const noexcept { return {attr_list(), n_attrs_}; }
  std::optional<NodeId> parent() const noexcept {
    return parent_ == NO_PARENT ? std::nullopt : std::optional<NodeId>(NodeId{parent_});
  }
  bool has_parent() const noexcept { return parent_ != NO_PARENT; }

 private:
  friend class Dom;
  friend class NameIndex;
  friend class parse::Parser;
  static constexpr std::uint32_t NO_PARENT = 0xFFFFFFFFu;
  // Slots are held by the million, so a slot is five words. Addresses of
  // user memory leave the top sixteen bits clear: the payload's word keeps
  // the kind in its top byte (an element's is zero, so an element's word is
  // its name record's address as it stands), and the attribute list's word
  // keeps the list's room in its top sixteen bits. A room of FAR_ROOM or
  // more stands in the eight bytes before the list, and the word holds
  // FAR_ROOM.
  static constexpr unsigned KIND_SHIFT = 56;
  static constexpr unsigned ROOM_SHIFT = 48;
  static constexpr std::uint64_t ADDRESS = (std::uint64_t{1} << ROOM_SHIFT) - 1;
  static constexpr std::uint32_t FAR_ROOM = 0xFFFF;
  [[gnu::always_inline]] const XName* element_name() const noexcept { return reinterpret_cast<const XName*>(u_); }
  // The empty name other kinds answer, kept out of line.
  [[gnu::cold]] static const XName& no_name() noexcept;
  template <class T>
  T* payload() const noexcept {
    return reinterpret_cast<T*>(u_ & ADDRESS);
  }
  void set_payload(const void* p) noexcept { u_ = (u_ & ~ADDRESS) | reinterpret_cast<std::uintptr_t>(p); }
  void set_kind(NodeKind k) noexcept { u_ = (u_ & ADDRESS) | (std::uint64_t{static_cast<std::uint8_t>(k)} << KIND_SHIFT); }
  [[gnu::always_inline]] Attr* attr_list() const noexcept { return reinterpret_cast<Attr*>(attrs_ & ADDRESS); }
  std::uint32_t attr_room() const noexcept {
    const auto room = static_cast<std::uint32_t>(attrs_ >> ROOM_SHIFT);
    if (room != FAR_ROOM) [[likely]]
      return room;
    std::uint64_t far = 0;
    std::memcpy(&far, reinterpret_cast<const char*>(attr_list()) - sizeof far, sizeof far);
    return static_cast<std::uint32_t>(far);
  }
  std::uint64_t u_ = 0;
  NodeId* children_ = nullptr;
  std::uint64_t attrs_ = 0;
  // A text or comment node holds no children, a container no text: the
  // length of the one and the room for children of the other share a word.
  union {
    std::uint32_t text_len_ = 0;   // text and comment nodes
    std::uint32_t cap_children_;   // elements and document nodes
  };
  std::uint32_t n_children_ = 0;
  std::uint32_t n_attrs_ = 0;
  std::uint32_t parent_ = NO_PARENT;
};

// Marks the Dom's small reads that the hot loops of every pass call, so that
// the compiler keeps them in line even in the largest translation units.
#define XMLLINQ_HOT [[gnu::always_inline]] inline

// Whether a and b are the same name, as XName::eq answers, in line and
// quicker on the common miss: two local names of one length usually differ
// in their first byte.
XMLLINQ_HOT bool same_name(const XName& a, const XName& b) noexcept {
  const SharedStr& x = a.local_str();
  const SharedStr& y = b.local_str();
  if (!x.same_instance(y)) {
    const std::string_view u = x.view();
    const std::string_view v = y.view();
    if (u.size() != v.size() || (!u.empty() && u[0] != v[0]) || u != v) return false;
  }
  const SharedStr& p = a.ns_str();
  const SharedStr& q = b.ns_str();
  return p.same_instance(q) || p.view() == q.view();
}

// An optional name filter: absent lets every element pass, present only
// elements whose name equals it. Built implicitly from an XName, an
// optional XName or std::nullopt; it borrows the caller's name for the call.
class NameFilter {
 public:
  NameFilter() noexcept = default;
  NameFilter(std::nullopt_t) noexcept {}
  NameFilter(const XName& name) noexcept : name_(&name) {}
  NameFilter(const std::optional<XName>& name) noexcept : name_(name ? &*name : nullptr) {}
  const XName* get() const noexcept { return name_; }
  XMLLINQ_HOT bool passes(const XName& name) const noexcept { return !name_ || same_name(*name_, name); }

 private:
  const XName* name_ = nullptr;
};

// Text value of a node: a view into the tree or an owned string.
class ValueStr {
 public:
  static ValueStr borrowed(std::string_view v) { ValueStr s; s.view_ = v; s.borrowed_ = true; return s; }
  static ValueStr owned(std::string v) { ValueStr s; s.owned_ = std::move(v); return s; }
  std::string_view view() const noexcept { return borrowed_ ? view_ : std::string_view(owned_); }
  operator std::string_view() const noexcept { return view(); }
  bool is_borrowed() const noexcept { return borrowed_; }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return view().empty(); }
  std::size_t size() const noexcept { return view().size(); }
  friend bool operator==(const ValueStr& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  std::string owned_;
  std::string_view view_;
  bool borrowed_ = false;
};

// The arena tree. One Dom belongs to one thread at a time: even its const
// reads may bring the name index up to date, so two threads must not read
// the same Dom at once.
class Dom {
 public:
  // An empty Dom.
  Dom();
  ~Dom();
  Dom(Dom&&) noexcept;
  Dom& operator=(Dom&&) noexcept;
  Dom(const Dom&) = delete;
  Dom& operator=(const Dom&) = delete;

  // Number of slots created so far (ids 0 .. size()-1 are valid).
  std::size_t size() const noexcept { return size_; }
  // Bytes held by the arena (slots, lists, texts, names): for benchmarks.
  std::size_t arena_bytes() const noexcept;
  // A count that grows with every call that may change an existing node
  // (attaching, detaching, renaming, attributes, texts, declarations).
  // When it reads the same at two moments, no tree of this Dom changed in
  // between. Reading and creating detached nodes or copies do not count.
  std::uint64_t version() const noexcept { return version_; }
  // Told once, right before the next change that moves version() on, while
  // every tree still stands as it was, and then forgotten (a watcher that
  // wants the changes after it arms itself again). touched is the node the
  // change touches, as the change log names it. The watcher must only read
  // the Dom.
  struct ChangeWatch {
    virtual void before_change(NodeId touched) = 0;

   protected:
    ~ChangeWatch() = default;
  };
  // Arms w (or disarms, for nullptr); returns the watcher it replaces.
  ChangeWatch* watch_next_change(ChangeWatch* w) noexcept {
    ChangeWatch* was = watch_;
    watch_ = w;
    noted_ = watch_ || change_log_;
    return was;
  }
  // While a log is set, every change that moves version() on appends the
  // node it changed to it (attaching and detaching append the parent: a
  // detached subtree itself does not change), so that a reader can tell
  // which parts of a tree changed. Sets log (or none, for nullptr); returns the one it
  // replaces.
  std::vector<NodeId>* log_changes_to(std::vector<NodeId>* log) noexcept {
    std::vector<NodeId>* was = change_log_;
    change_log_ = log;
    noted_ = watch_ || change_log_;
    return was;
  }

  // ---- Raw slot access ----
  // The slot of id (stable reference, see the header comment).
  XMLLINQ_HOT const NodeData& node(NodeId id) const {
    if (id.index >= size_) [[unlikely]] fail_out_of_range(id);
    return slot(id.index);
  }
  XMLLINQ_HOT NodeKind kind(NodeId id) const { return node(id).kind(); }
  XMLLINQ_HOT bool is_element(NodeId id) const { return node(id).is_element(); }
  XMLLINQ_HOT std::optional<NodeId> parent(NodeId id) const { return node(id).parent(); }
  XMLLINQ_HOT std::span<const NodeId> children(NodeId id) const { return node(id).children(); }
  XMLLINQ_HOT std::size_t child_count(NodeId id) const { return node(id).children().size(); }
  XMLLINQ_HOT std::span<const Attr> attrs(NodeId id) const { return node(id).attributes(); }
  const PiData* pi_data(NodeId id) const { return node(id).pi(); }
  // The document's declaration, if node is a document node that has one.
  std::optional<XDeclaration> declaration(NodeId id) const;

  // ---- Creation (new detached slots, appended at the end) ----
  NodeId new_element(const XName& name);
  NodeId new_text(std::string_view text);
  NodeId new_comment(std::string_view text);
  // Document and processing-instruction nodes: for the parser and for
  // builders of whole documents.
  NodeId new_document(std::optional<XDeclaration> declaration = std::nullopt);
  NodeId new_pi(std::string_view target, std::string_view data);
  // A new detached element with element's name and attributes in stored
  // order, without children: what new_element and setting each attribute in
  // turn give (a repeated attribute name keeps its first place and takes
  // its last value), the values shared rather than stored again.
  NodeId clone_element_shell(NodeId element);
  // Deep copy of node and its subtree in new slots (pre-order, so the copy's
  // ids ascend in document order); returns the copy's root, detached.
  NodeId clone_subtree(NodeId node);
  // The same for an element or text of another Dom: the copy's names,
  // texts and attribute values are this Dom's own.
  NodeId import_subtree(const Dom& from, NodeId node);
  // Moves every node of from into this Dom after its own, in from's order
  // and as they stand: from's node i becomes NodeId{size() + i}, with its
  // names this Dom's own and its texts, values and lists kept where from
  // stored them. The same ids, trees and texts as making those nodes here
  // in turn; returns the id from's first node takes. from is left empty.
  // Both Doms must be free of watchers and change logs (fatal otherwise).
  NodeId take_nodes(Dom&& from);
  // Replaces a document node's declaration (absent removes it); other kinds:
  // nothing.
  void set_declaration(NodeId node, std::optional<XDeclaration> declaration);

  // ---- Attachment (copy-on-attach; see the header comment) ----
  // Appends child as parent's last child.
  void add(NodeId parent, NodeId child);
  // Inserts child as parent's first child.
  void add_first(NodeId parent, NodeId child);
  // Inserts new_node into node's parent directly after node.
  // Fatal "No parent for AddAfterSelf" when node has no parent.
  void add_after_self(NodeId node, NodeId new_node);
  // Inserts new_node into node's parent directly before node.
  // Fatal "No parent for AddBeforeSelf" when node has no parent.
  void add_before_self(NodeId node, NodeId new_node);
  // Puts the listed nodes, in order, where node stood and detaches node.
  // Fatal "No parent for ReplaceWith" when node has no parent.
  void replace_with(NodeId node, std::span<const NodeId> nodes);
  void replace_with(NodeId node, std::initializer_list<NodeId> nodes) {
    replace_with(node, std::span<const NodeId>(nodes.begin(), nodes.size()));
  }
  // Creates a text node holding text and appends it to parent.
  void add_text(NodeId parent, std::string_view text);
  // The check every attachment runs: fatal "cannot attach a node to a
  // non-container parent NodeId(n)", "cannot attach a node to itself",
  // "cannot attach an ancestor beneath its own descendant".
  void validate_attachment(NodeId parent, NodeId child) const;

  // ---- Detaching ----
  // Detaches node from its parent (nothing without one); keeps its subtree.
  void remove(NodeId node);
  // Detaches every child of node.
  void remove_nodes(NodeId node);

  // ---- Navigation (lists are snapshots owned by the caller) ----
  // First child of node that is an element (a document's root element).
  XMLLINQ_HOT std::optional<NodeId> root(NodeId node) const {
    for (NodeId c : this->node(node).children())
      if (slot(c.index).is_element()) return c;
    return std::nullopt;
  }
  // All children, every kind, in order.
  std::vector<NodeId> nodes(NodeId node) const;
  // Child at a zero-based position; fatal at or past the end.
  NodeId child_at(NodeId node, std::size_t index) const;
  // Element children passing the filter, in order.
  std::vector<NodeId> elements(NodeId node, NameFilter filter = {}) const;
  // First element child named name.
  XMLLINQ_HOT std::optional<NodeId> element(NodeId node, const XName& name) const {
    for (NodeId c : this->node(node).children()) {
      const NodeData& d = slot(c.index);
      if (d.is_element() && same_name(*d.element_name(), name)) return c;
    }
    return std::nullopt;
  }
  // Descendant elements passing the filter, pre-order; node excluded. Only
  // element children are entered.
  std::vector<NodeId> descendants(NodeId node, NameFilter filter = {}) const;
  // Whether some descendant element passes the filter (descendants(node,
  // filter) is not empty), without listing them.
  bool has_descendant(NodeId node, NameFilter filter = {}) const;
  // node first when it is an element passing the filter, then descendants.
  std::vector<NodeId> descendants_and_self(NodeId node, NameFilter filter = {}) const;
  // Descendant elements named one of names, pre-order; node excluded: what
  // descendants(node) lists, kept to those names. Meant for walks over whole
  // stories: it first finds the names among all the Dom holds (a scan of
  // them), then answers from the name index when they have few elements.
  std::vector<NodeId> descendants_any(NodeId node, std::span<const XName> names) const;
  std::vector<NodeId> descendants_any(NodeId node, std::initializer_list<XName> names) const {
    return descendants_any(node, std::span<const XName>(names.begin(), names.size()));
  }
  // The same for the elements of local name local, in any namespace.
  std::vector<NodeId> descendants_local(NodeId node, std::string_view local) const;
  // Ancestor elements passing the filter, nearest first; non-elements
  // (document nodes) are skipped.
  std::vector<NodeId> ancestors(NodeId node, NameFilter filter = {}) const;
  // Elements from node upward passing the filter, nearest first, stopping at
  // the first node that is not an element.
  std::vector<NodeId> ancestors_and_self(NodeId node, NameFilter filter = {}) const;
  // Siblings after node, every kind; empty without a parent.
  std::vector<NodeId> nodes_after_self(NodeId node) const;
  // Siblings before node, every kind, in document order; empty without parent.
  std::vector<NodeId> nodes_before_self(NodeId node) const;
  // First following sibling that is an element.
  std::optional<NodeId> next_element(NodeId node) const;
  // Nearest preceding sibling that is an element.
  std::optional<NodeId> previous_element(NodeId node) const;
  // Appends every descendant of node, every kind, in document order.
  void walk_descendant_nodes(NodeId node, std::vector<NodeId>& out) const;

  // ---- Names ----
  // A copy of the element's name; nothing for other kinds.
  std::optional<XName> name(NodeId node) const;
  // The element's name by reference (an empty XName for other kinds).
  XMLLINQ_HOT const XName& name_ref(NodeId node) const { return this->node(node).name(); }
  XMLLINQ_HOT bool name_is(NodeId node, const XName& name) const {
    const NodeData& d = this->node(node);
    return d.is_element() && d.u_ && same_name(*d.element_name(), name);
  }
  // Renames an element; other kinds: nothing.
  void set_name(NodeId node, const XName& name);

  // ---- Attributes ----
  // Owned copies of the attributes, in stored order.
  std::vector<AttrPair> attributes(NodeId node) const;
  // Value of the first attribute named name (a view valid while the Dom
  // lives; it keeps showing the old value after that attribute is set again).
  XMLLINQ_HOT std::optional<std::string_view> attribute(NodeId node, const XName& name) const {
    for (const Attr& a : this->node(node).attributes())
      if (same_name(a.name(), name)) return a.value();
    return std::nullopt;
  }
  // With a value: replaces the first attribute named name in place, else
  // appends. Without: removes every attribute named name.
  void set_attribute_value(NodeId node, const XName& name, std::optional<std::string_view> value);
  // Removes, in one pass, every attribute of node whose name drop(context,
  // name) answers true for; the others keep their order. The same as
  // removing each such name in turn. False (and no change) when none goes.
  bool remove_attributes_if(NodeId node, bool (*drop)(const void* context, const XName& name), const void* context);
  // Replaces all of the element's attributes by attrs, in order, in one pass
  // (the caller keeps their names distinct).
  void set_attributes(NodeId node, std::span<const AttrPair> attrs);
  // Appends an attribute the element does not hold yet, named by this
  // Dom's own copy of the name (from intern_name): neither is looked up.
  void append_attribute(NodeId node, const XName& interned, std::string_view value);
  // set_attribute_value with the value the attribute named name holds on
  // from, whose stored text both then share: elements given one value by
  // the thousand keep one copy of it. Nothing when from holds no such
  // attribute.
  void share_attribute_value(NodeId node, NodeId from, const XName& name);
  // The same with this Dom's own copy of the name (from intern_name):
  // attributes are found by the record's address first and the name is not
  // interned again.
  void share_interned_value(NodeId node, NodeId from, const XName& interned);
  // Value of the first attribute named interned, this Dom's own copy of the
  // name (from intern_name): what attribute() answers, the record's address
  // compared first.
  XMLLINQ_HOT std::optional<std::string_view> interned_attribute(NodeId node, const XName& interned) const {
    const auto attrs = this->node(node).attributes();
    if (!twin_names_) [[likely]] {
      // No two records of this Dom name alike: the address decides.
      for (const Attr& a : attrs)
        if (&a.name() == &interned) return a.value();
      return std::nullopt;
    }
    for (const Attr& a : attrs)
      if (&a.name() == &interned || same_name(a.name(), interned)) return a.value();
    return std::nullopt;
  }
  // Whether two of this Dom's name records hold the same name (from
  // strings of different pools): until they do, records equal by address
  // are the only equal ones.
  bool has_twin_names() const noexcept { return twin_names_; }
  // Room for count attributes in all on an element: setting attributes up
  // to that count then does not move its list.
  void reserve_attributes(NodeId node, std::size_t count);
  // Room for extra attributes more than they hold on every element the
  // reader makes in this Dom from now on (none at the start): a tree whose
  // elements each take one more attribute soon after it is read keeps
  // their lists where they are.
  void set_read_room(std::uint32_t extra) noexcept { read_room_ = extra; }

  // ---- Text ----
  // Text of a text or comment node (a view); nothing for other kinds.
  std::optional<std::string_view> text_value(NodeId node) const;
  // Replaces the text of a text or comment node; other kinds: nothing.
  void set_text_value(NodeId node, std::string_view text);
  // The text of the only child when that is a text node (a view), else the
  // text of all descendant text nodes in document order (owned).
  ValueStr value_str(NodeId node) const;
  // value_str as an owned string.
  std::string value(NodeId node) const;
  // Appends the text of every text node below node, in document order
  // (comments and processing instructions skipped).
  void collect_text(NodeId node, std::string& out) const;

  // The Dom's stable copy of name (one per distinct name instance pair);
  // what Attr and NodeData point to.
  const XName* intern_name(const XName& name);
  // The Dom's copy of name when it has one, else null: a name the Dom never
  // took is on no element and no attribute of it. Names are compared by
  // their texts, so an answer of null costs a look at every name held.
  const XName* find_name(const XName& name) const;

 private:
  friend class parse::Parser;
  static constexpr unsigned CHUNK_BITS = 12;
  static constexpr std::uint32_t CHUNK_SIZE = 1u << CHUNK_BITS;

  NodeData& mut(NodeId id);
  [[noreturn]] static void fail_out_of_range(NodeId id);
  XMLLINQ_HOT NodeData& slot(std::uint32_t i) noexcept { return chunks_[i >> CHUNK_BITS][i & (CHUNK_SIZE - 1)]; }
  XMLLINQ_HOT const NodeData& slot(std::uint32_t i) const noexcept {
    return chunks_[i >> CHUNK_BITS][i & (CHUNK_SIZE - 1)];
  }
  NodeId new_slot(NodeKind kind);
  const char* store_text(std::string_view text, std::uint32_t* len);
  // The stored copy of an attribute's value, as Attr reads it back (see
  // there).
  std::string_view store_value(std::string_view value);
  void* alloc(std::size_t bytes);
  void append_to(NodeData& d, const XName& interned, std::string_view value);
  void append_stored(NodeData& d, const XName& interned, std::string_view stored);
  void grow_attributes(NodeData& d, std::uint32_t cap);
  // A new list of room attributes for d, which takes it (its old list is
  // left as it was).
  Attr* new_attr_list(NodeData& d, std::uint32_t room);
  void insert_child(NodeId parent, std::size_t pos, NodeId child);
  void erase_child_at(NodeData& parent, std::size_t pos);
  std::size_t position_in_parent(const NodeData& parent, NodeId node) const;
  NodeId attach_copy_if_needed(NodeId child);

  struct NameKey {
    const void* local;
    const void* ns;
    bool operator==(const NameKey&) const = default;
  };
  struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const noexcept {
      return std::hash<const void*>()(k.local) * 31 ^ std::hash<const void*>()(k.ns);
    }
  };

  // The node slots, CHUNK_SIZE to a chunk, cut from chunk_runs_: one chunk
  // to a run while the tree is small, then runs long enough for huge pages.
  std::vector<NodeData*> chunks_;
  std::vector<util::pages::Block> chunk_runs_;
  struct RunLeft {
    std::byte* next = nullptr;
    std::uint32_t chunks = 0;
    RunLeft() = default;
    RunLeft(RunLeft&& o) noexcept : next(std::exchange(o.next, nullptr)), chunks(std::exchange(o.chunks, 0)) {}
    RunLeft& operator=(RunLeft&& o) noexcept {
      next = std::exchange(o.next, nullptr);
      chunks = std::exchange(o.chunks, 0);
      return *this;
    }
  };
  RunLeft run_left_;
  // Runs taken from another Dom (take_nodes) whose slots were copied out:
  // the next chunks are cut from them, last first, before a new run is
  // made, so that their memory serves again rather than being freed.
  std::vector<util::pages::Block> spare_runs_;
  void add_chunk();
  std::uint32_t size_ = 0;
  std::uint64_t version_ = 0;
  ChangeWatch* watch_ = nullptr;
  std::vector<NodeId>* change_log_ = nullptr;
  // Whether a watcher or a log waits for changes: one test on every change.
  bool noted_ = false;
  void bump_version(std::uint32_t touched) {
    if (noted_) [[unlikely]] note_change(touched);
    ++version_;
  }
  void note_change(std::uint32_t touched);
  // Bump arena for texts, children lists and attribute lists.
  std::vector<util::pages::Block> blocks_;
  std::byte* bump_ = nullptr;
  std::size_t bump_left_ = 0;
  std::size_t arena_used_ = 0;
  // Attributes of room the reader adds to each element's list.
  std::uint32_t read_room_ = 0;
  // One interned name, with the elements given it so far (dom.cpp, the
  // name index): kept up to date lazily by the reading walks, which is why
  // these parts may change under a const Dom.
  struct NameEntry : XName {
    explicit NameEntry(const XName& name) : XName(name) {}
    mutable std::vector<std::uint32_t> ids;
    mutable bool unindexed = false;
    // Set only while one walk over several names reads.
    mutable bool chosen = false;
    // The record of this name in the Dom that takes this one's nodes, set
    // only while take_nodes moves them.
    const XName* taken_as = nullptr;
  };
  friend class NameIndex;
  std::deque<NameEntry> names_;
  // Slots below this were entered in the name index when created.
  mutable std::uint32_t indexed_upto_ = 0;
  std::unordered_map<NameKey, const XName*, NameKeyHash> name_index_;
  // The records by their texts, to tell when a new one names what an older
  // one names.
  std::unordered_set<XName> name_texts_;
  bool twin_names_ = false;
  // The name interned last (callers intern the same name many times in a
  // row); a Dom moved from forgets it with its records.
  struct LastName {
    NameKey key{};
    const XName* record = nullptr;
    LastName() = default;
    LastName(LastName&& o) noexcept : key(o.key), record(std::exchange(o.record, nullptr)) {}
    LastName& operator=(LastName&& o) noexcept {
      key = o.key;
      record = std::exchange(o.record, nullptr);
      return *this;
    }
  };
  LastName last_name_;
  // The names interned lately, by their local name's address: most names
  // an engine step makes elements and attributes of are found here before
  // the index is asked. A Dom moved from forgets them with its records.
  struct RecentNames {
    static constexpr unsigned BITS = 6;
    std::array<LastName, std::size_t{1} << BITS> slots;
    RecentNames() = default;
    RecentNames(RecentNames&& o) noexcept = default;
    RecentNames& operator=(RecentNames&& o) noexcept = default;
    static std::size_t slot_of(const NameKey& key) noexcept {
      return static_cast<std::size_t>(
          ((reinterpret_cast<std::uintptr_t>(key.local) ^ (reinterpret_cast<std::uintptr_t>(key.ns) >> 4)) *
           0x9E3779B97F4A7C15ull) >>
          (64 - BITS));
    }
  };
  RecentNames recent_names_;
  std::deque<PiData> pis_;
  std::deque<std::optional<XDeclaration>> decls_;
};

}  // namespace xmllinq

template <>
struct std::hash<xmllinq::NodeId> {
  std::size_t operator()(xmllinq::NodeId id) const noexcept { return std::hash<std::uint32_t>()(id.index); }
};
