// XML text into a Dom: the lenient parser, the strict well-formedness check
// and the reference decoder.
//
// The parser never fails: broken markup is read in a fixed, predictable way
// and yields a partial tree. Callers that must refuse malformed text run
// validate_xml first. Neither recurses per nesting level.
//
// Characters XML forbids (C0 controls other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, and the U+0000 a reference like "&#0;" stands for)
// are dropped from everything the parser stores, and bytes that are not
// UTF-8 are stored as U+FFFD, so a parsed tree always holds well-formed
// character data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace xmllinq::parse {

// Namespace bindings in force while reading one element: prefix to URI, the
// empty prefix standing for the default namespace. The nearest (last added)
// binding of a prefix wins.
class NsScope {
 public:
  // Binds prefix to uri in this scope (a later binding of the same prefix
  // wins over an earlier one).
  void bind(std::string_view prefix, std::string_view uri);
  // The URI bound to prefix, if any.
  std::optional<std::string_view> lookup(std::string_view prefix) const;
  // Number of bindings (a stack mark for unbinding).
  std::size_t mark() const noexcept { return bindings_.size(); }
  // Drops the bindings made after mark.
  void unbind_to(std::size_t mark);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::pair<std::string, std::string>> bindings_;
  // Each bound prefix's bindings, innermost last (positions in bindings_),
  // so a lookup costs the same however many prefixes are bound.
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> by_prefix_;
};

// A test of one start or empty-element tag of text: where its "<" stands
// and one past its ">".
using TagTest = bool (*)(std::string_view text, std::size_t at, std::size_t end);

// Parses text into a new detached document node of dom and returns it.
// A leading byte-order mark is dropped; the declaration (version "1.0" when
// missing), top-level comments, processing instructions and elements are
// kept; a DOCTYPE is skipped; text at the top level ends the parse.
NodeId parse_xdocument(Dom& dom, std::string_view text);
// The same, also telling in sound whether the text is surely one that
// faithful_xml(text, max_depth, tag_test, quick) passes with quick true:
// true says so; false says nothing (the check itself gives the answer).
NodeId parse_xdocument(Dom& dom, std::string_view text, std::size_t max_depth, TagTest tag_test, bool& sound);

// The state of one parse run. Positions are byte offsets into the UTF-8
// text; every rule works on whole characters.
class Parser {
 public:
  Parser(Dom& dom, std::string_view text);
  // Reads one element starting at its "<" (and everything it contains) with
  // the given scope, returns it detached. Iterative: no recursion per level.
  NodeId parse_element(NsScope& scope);
  // Reads one processing instruction starting at its "<?", returns it detached.
  NodeId parse_pi_node();
  // Reads a raw name up to white space, "/", "=", ">" or the end.
  std::string_view read_name();
  // First position at or after from where needle occurs.
  std::optional<std::size_t> index_of(std::string_view needle, std::size_t from) const;
  // Runs the whole document (what parse_xdocument does).
  NodeId parse_document();

  std::size_t position() const noexcept { return pos_; }
  void set_position(std::size_t pos) noexcept { pos_ = pos; }
  // Judges the text as it is read (see the judging parse_xdocument).
  void judge(std::size_t max_depth, TagTest tag_test) noexcept {
    judging_ = true;
    max_depth_ = max_depth;
    tag_test_ = tag_test;
  }
  // Whether everything read so far was judged surely faithful.
  bool sound() const noexcept { return judging_ && sound_; }

 private:
  // One remembered resolution of a raw name: the name's bytes (the first
  // and last eight, enough to compare names of up to 16 bytes), where it
  // stands in the text, and the scope generation it was resolved in.
  struct NameSlot {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    const char* raw = nullptr;
    std::uint32_t len = 0;
    std::uint32_t gen = 0;
    const XName* name = nullptr;
  };
  static constexpr std::size_t NAME_SLOTS = 512;

  // A new slot of the Dom, and text copied into its arena (fast paths of
  // the Dom's own).
  NodeId new_node(NodeKind kind);
  std::string_view keep(std::string_view text);
  std::string_view keep_slow(std::string_view text);
  void skip_ws();
  bool at_ws() const;
  std::size_t char_len(std::size_t pos) const;
  NodeId comment_at();
  void read_start_tag(NsScope& scope, NodeId& element, bool& empty, std::size_t& mark);
  const XName* resolve_cached(std::string_view raw, bool is_attribute, const NsScope& scope);
  void next_name_generation();
  NodeId make_text_node(std::string_view raw, bool decode);
  void finish_children(NodeId element, std::size_t from);
  std::string_view clean(std::string_view raw, bool decode);

  Dom& dom_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::vector<NodeId> child_stack_;
  std::vector<std::pair<std::string_view, std::string_view>> raw_attrs_;
  std::vector<Attr> attr_buf_;
  std::unordered_map<XName, std::size_t> attr_index_;
  // Raw name to resolved name (elements in the first half, attributes in
  // the second), valid while the scope generation is unchanged.
  std::vector<NameSlot> names_;
  std::uint32_t name_gen_ = 1;
  std::size_t scope_mark_seen_ = 0;
  // Byte length of the raw name of the start tag read last.
  std::size_t tag_name_len_ = 0;
  // The judging of the text (judge): what it is judged by, whether all
  // was sound so far (once not, nothing more is judged, so the checks
  // read no byte twice but where the reader's reading and theirs part),
  // and whether the last text cleaned went the long way.
  bool judging_ = false;
  bool sound_ = true;
  bool cleaned_slowly_ = false;
  std::size_t max_depth_ = 0;
  TagTest tag_test_ = nullptr;
};

// The XName of a raw name as written, resolved in scope (see the rules: xml
// and xmlns prefixes fixed; an unprefixed attribute is in no namespace; an
// unprefixed element is in the default namespace when that is bound to a
// non-empty URI). A prefix that is not bound (or bound to the empty URI) is
// dropped, leaving the local part in no namespace, when that part can stand
// as a name on its own: not empty, no ":", not starting with a digit, "-" or
// ".", and for an attribute not "xmlns". Otherwise the whole raw name is kept
// as the local name in no namespace, so writing the tree back and reading it
// again gives the same name (and never turns an attribute into a namespace
// declaration).
XName resolve(std::string_view raw_name, bool is_attribute, const NsScope& scope);

// Value of a pseudo-attribute of an XML declaration text, or nothing.
std::optional<std::string> extract_pseudo_attr(std::string_view declaration, std::string_view name);

// text with its entity and character references replaced (one level);
// unrecognised references and a "&" without ";" stay as written. Forbidden
// characters are not filtered here (a decoded "&#0;" gives U+0000).
std::string unescape_xml_text(std::string_view text);

// What a reference name (between "&" and ";") stands for: lt, gt, amp, quot,
// apos, "#" decimal or "#x"/"#X" hexadecimal digits (one "+" allowed after
// "#" or "#x") of a Unicode scalar value (0 included); nothing otherwise.
std::optional<std::string> decode_entity(std::string_view name);

// Strict check: nothing when text is one well-formed document under the
// engine's rules (one root, matched end tags, no DTD, only predefined and
// numeric references to allowed characters, unique well-formed attributes,
// at most 256 levels), else the description of the first problem.
std::optional<std::string> validate_xml(std::string_view text);

// The same check with the one allowance of the lenient parser that changes
// nothing it keeps: a document type declaration before the root is skipped
// (a reference to an entity it declares is still refused); besides, every
// namespace prefix must be bound, and nesting is bounded by max_depth.
// Nothing when the lenient parse of text keeps every character and name as
// written.
std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth);

// faithful_xml, also telling in quick whether the text passed and held no
// document type declaration, and every start tag not in the check's own
// quick form (ASCII names, values of printable ASCII with no references,
// written name="value") answered true to tag_test: a reader that takes
// that quick form, and those tags, reads the text without a second look.
std::optional<std::string> faithful_xml(std::string_view text, std::size_t max_depth, TagTest tag_test,
                                        bool& quick);

// For a reader judging a text as it reads it: one past the ">" of the start
// or empty-element tag at at (the root's when root) when the strict check
// passes that tag in its quick form (or with tag_test true), prefixes aside,
// and it holds bytes past ASCII only in attribute values; npos otherwise.
std::size_t faithful_tag_end(std::string_view text, std::size_t at, bool root, TagTest tag_test);

// Whether the strict check passes the text run below the root at at (up
// to the next "<" or the end).
bool faithful_text_run(std::string_view text, std::size_t at);

// Checks the attributes of one start tag or empty-element tag (the whole
// tag text from "<" to ">"): nothing when all are well formed, else the first
// problem.
std::optional<std::string> check_attributes(std::string_view start_tag);

// The maximum element nesting validate_xml accepts.
inline constexpr std::size_t MAX_VALIDATE_DEPTH = 256;

}  // namespace xmllinq::parse
