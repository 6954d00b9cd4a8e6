// Trees back to compact XML text, and the element and structure hashes.
//
// Output is compact: no indentation or line breaks of our own. Prefixes are
// chosen while writing: from the element's own declaration attributes, then
// KNOWN_PREFIXES, then generated ns0, ns1, ... A namespace is declared on the
// element that first needs it; ancestors of the element a run starts at are
// never consulted. Declarations come first among the attributes, sorted by
// prefix; then plain attributes in stored order; then markup-compatibility
// prefix-list attributes. Empty elements end in " />".
//
// Characters XML forbids are never written (they are dropped; bytes that are
// not UTF-8 come out as U+FFFD). Tab, line feed and carriage return in
// attribute values are written as "&#9;", "&#10;", "&#13;", and a carriage
// return in text as "&#13;", so a conforming reader reads back what the tree
// holds. Nothing recurses per nesting level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/sha1.h"
#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace xmllinq::serialize {

// One row of the conventional prefix table.
struct KnownPrefix {
  std::string_view uri;
  std::string_view prefix;
};

// The conventional prefixes of the Office namespaces, searched from the
// first row (37 rows: w, r, mc, w14, w15, w16cex, w16cid, w16se, a, wp, pic,
// m, v, o, w10, wne, wps, wp14, wpg, wpc, wpi, w16, w16sdtdh, w16sdtfl,
// w16du, a14, aink, am3d, cx, cx1 .. cx8).
extern const std::array<KnownPrefix, 37> KNOWN_PREFIXES;

// The prefix KNOWN_PREFIXES gives uri (first matching row), if any.
std::optional<std::string_view> known_prefix(std::string_view uri);

// The output sink: one operation, append a piece of UTF-8 text.
class XmlBuf {
 public:
  virtual ~XmlBuf() = default;
  virtual void push_str(std::string_view piece) = 0;
};

// The growing-string sink.
class StringXmlBuf final : public XmlBuf {
 public:
  StringXmlBuf() = default;
  explicit StringXmlBuf(std::string initial) : out(std::move(initial)) {}
  void push_str(std::string_view piece) override { out.append(piece); }
  std::string out;
};

// The streaming SHA-1 sink of the element hash: buffers output until the
// first ">" (the end of the first start tag), leaves the fixed piece
// ' xmlns="<WordprocessingML main namespace>"' out of that stretch once,
// then feeds everything straight into the digest.
class HashXmlBuf final : public XmlBuf {
 public:
  HashXmlBuf();
  void push_str(std::string_view piece) override;
  // Removes the fixed piece from the pending start tag, hashes it and
  // switches to streaming.
  void flush_open_tag();
  // Finishes the digest: 40 lower-case hex digits.
  std::string finish_hex();
  // Finishes the digest: the 20 raw bytes.
  std::array<std::uint8_t, 20> finish_digest();

 private:
  std::string pending_;
  util::sha1::Hasher digest_;
  bool open_tag_flushed_ = false;
};

// The fixed piece the element hash leaves out of the first start tag.
inline constexpr std::string_view HASH_OMITTED_DECLARATION =
    " xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Namespace bindings in force at one element during one run. Owns its two
// maps and borrows its parent.
class Scope {
 public:
  // The outermost scope of a run: xml bound to XML_NS, no parent.
  static Scope root();
  // The scope of element: the bindings its own declaration attributes make.
  static Scope child(const Scope& parent, const Dom& dom, NodeId element);
  // Makes this scope what child(parent, dom, element) returns, in place
  // (the lists keep their storage: a writer reuses one scope per depth).
  void become_child(const Scope& parent, const Dom& dom, NodeId element);

  // The URI prefix is bound to here (nearest binding outward).
  std::optional<std::string_view> active_prefix_uri(std::string_view prefix) const;
  // A prefix in force here bound to uri (the empty URI: the empty prefix).
  std::optional<std::string_view> prefix_for_uri(std::string_view uri) const;
  // Makes sure a prefix is in force for uri, binding a known or generated one
  // in this scope when none is.
  void ensure_prefix(std::uint64_t& ns_counter, std::string_view uri);
  // As ensure_prefix, for a name that cannot use the default namespace (an
  // attribute, a prefix-list token): a non-empty prefix is made sure of.
  void ensure_attribute_prefix(std::uint64_t& ns_counter, std::string_view uri);
  // Records xmlns="" on this scope (an element in no namespace below a
  // default namespace).
  void bind_default_reset() { bind("", ""); }

  // This scope's own bindings, prefix to URI, in the order first bound.
  const std::vector<std::pair<std::string, std::string>>& own_bindings() const noexcept {
    return uri_by_prefix_;
  }
  const Scope* parent() const noexcept { return parent_; }

 private:
  friend std::string resolve_prefix(Scope&, std::uint64_t&, std::string_view);
  void bind(std::string_view prefix, std::string_view uri);
  std::string choose_new_prefix(std::uint64_t& ns_counter, std::string_view uri) const;
  // Positions in prefix_by_uri_ by URI and in uri_by_prefix_ by prefix.
  std::optional<std::size_t> find_uri(std::string_view uri) const;
  std::optional<std::size_t> find_prefix(std::string_view prefix) const;
  std::vector<std::pair<std::string, std::string>> prefix_by_uri_;  // (uri, prefix)
  std::vector<std::pair<std::string, std::string>> uri_by_prefix_;  // (prefix, uri)
  // Indexes of the two lists, kept once a scope binds many names (a root
  // may declare thousands), so binding and lookup stay constant-time.
  std::unordered_map<std::string, std::size_t> uri_at_;
  std::unordered_map<std::string, std::size_t> prefix_at_;
  const Scope* parent_ = nullptr;
  const Scope* lookup_parent_ = nullptr;  // nearest enclosing scope with bindings
};

// The prefix to write for uri (empty for none), binding one like
// ensure_prefix when needed.
std::string resolve_prefix(Scope& scope, std::uint64_t& ns_counter, std::string_view uri);

// Whether the attribute's value is a list of namespace prefixes (mc:Ignorable,
// mc:ProcessContent, mc:MustUnderstand, mc:PreserveElements,
// mc:PreserveAttributes; Requires on mc:Choice).
bool is_namespace_prefix_list(const XName& element, const XName& attribute);

// Writes an element's declarations (from scope's own bindings, sorted by
// prefix), then the plain attributes, then the prefix-list attributes.
void write_attributes(XmlBuf& out, Scope& scope, std::uint64_t& ns_counter,
                      std::span<const Attr> plain, std::span<const Attr> prefix_lists);

// Text escaped for an attribute value as escape::ATTRIBUTE says: & < > " and
// tab, line feed, carriage return as references; forbidden characters
// dropped.
void write_escape_attr(XmlBuf& out, std::string_view text);
// Text escaped for character content as escape::TEXT says: & < > and
// carriage return as references; forbidden characters dropped.
void write_escape_text(XmlBuf& out, std::string_view text);

// Writes one element and its subtree into out, its namespaces resolved from
// enclosing outward. Fatal "emit: non-element node" for other kinds.
void emit(const Dom& dom, NodeId element, const Scope& enclosing, std::uint64_t& ns_counter,
          XmlBuf& out);
// As emit, but without text, comments and processing instructions; an
// element without element children is written empty. Fatal
// "emit_structure: non-element node" for other kinds.
void emit_structure(const Dom& dom, NodeId element, const Scope& enclosing,
                    std::uint64_t& ns_counter, XmlBuf& out);

// The XML text of a document node: its declaration when it has one, then its
// comments, processing instructions and white space, and its first element
// as its own run; further elements and other top-level text are left out, so
// the text is one well-formed document. For another kind of node only its
// children are written.
std::string serialize_document(const Dom& dom, NodeId node);
// The XML text of one element and its subtree, without declaration.
std::string serialize_element(const Dom& dom, NodeId element);
// As serialize_element, appending to out (for loops that reuse a buffer).
// The children of a child holding thousands (a part's body) are written
// half on a helper thread where two cores are usable; the text is the same.
void serialize_element_into(const Dom& dom, NodeId element, std::string& out);

// The element hash: SHA-1 of serialize_element's text with the fixed piece
// left out of the element's own start tag, as 40 lower-case hex digits.
std::string serialize_element_sha1_hex(const Dom& dom, NodeId element);
// The structure hash: the same through emit_structure.
std::string structure_sha1_hex(const Dom& dom, NodeId element);

}  // namespace xmllinq::serialize
