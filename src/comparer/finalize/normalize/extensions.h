// Word's extension namespaces declared and ignorable on a part root, and
// well-known prefixes named by markup-compatibility attributes bound.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// A prefix and the namespace it names.
struct PrefixUri {
  std::string_view prefix;
  std::string_view uri;
};

// Word's extension namespaces, in the order they join mc:Ignorable.
extern const std::array<PrefixUri, 10> EXTENSION_NAMESPACES;
// Prefixes a compatibility attribute may name without binding them.
extern const std::array<PrefixUri, 37> KNOWN_NAMESPACE_PREFIXES;

// Declares on root every extension namespace the part uses (element or
// non-declaration attribute namespaces) and lists its prefix in the root's
// mc:Ignorable. A prefix the root binds to another URI is left out.
void declare_extension_namespaces_ignorable(xmllinq::Dom& tree, xmllinq::NodeId root);

// Marks in used (one flag per EXTENSION_NAMESPACES row) the extension
// namespaces the element and its non-declaration attributes are in.
void mark_extension_namespace_use(const xmllinq::Dom& tree, xmllinq::NodeId element,
                                  std::array<bool, 10>& used);

// Declares on root every known prefix that a prefix-list attribute of root or
// an element below it names but that is not in scope there.
void bind_compatibility_prefixes(xmllinq::Dom& tree, xmllinq::NodeId root);

// declare_extension_namespaces_ignorable, then bind_compatibility_prefixes,
// the elements holding a prefix list found in the declaring walk.
void declare_ignorable_and_bind_prefixes(xmllinq::Dom& tree, xmllinq::NodeId root);

// The declaring pass (and with bind, the binding one) in steps, for a walk
// over the part shared with other passes: visit on each element of the
// part in document order (root first), then finish on the root. The walk
// may change what visit does not read (children, annotation attributes).
class IgnorableDeclaring {
 public:
  explicit IgnorableDeclaring(bool bind) : bind_(bind) {}
  void visit(const xmllinq::Dom& tree, xmllinq::NodeId el);
  void finish(xmllinq::Dom& tree, xmllinq::NodeId root);

 private:
  // What a name gives the walk, read once per name record: the rows of
  // its namespace, whether it declares a namespace, and whether it names a
  // prefix list (ALWAYS, NEVER, or BY_ELEMENT where that depends on the
  // element holding it).
  enum List : std::uint8_t { NEVER, ALWAYS, BY_ELEMENT };
  struct NameSlot {
    const xmllinq::XName* name = nullptr;
    std::uint16_t rows = 0;
    bool declaration = false;
    List list = NEVER;
  };
  const NameSlot& slot_of(const xmllinq::XName& name);
  std::uint16_t rows_of(const xmllinq::SharedStr& ns);
  bool bind_;
  std::array<bool, 10> used_{};
  std::uint16_t used_rows_ = 0;  // the rows marked used, one bit per row
  std::vector<std::pair<const void*, std::uint16_t>> rows_of_;
  std::pair<const void*, std::uint16_t> last_{};  // the instance met last
  std::array<NameSlot, 128> names_{};
  // The elements holding a prefix list, in document order.
  std::vector<xmllinq::NodeId> listing_;
};

}  // namespace comparer::finalize
