/*
 * The functions here change neither the tree nor the caller's flags.
 */
#include "comparer/finalize/extensions.h"

namespace comparer::finalize {

// Empty braces value-initialise the entries: size() is still 10.
const std::array<PrefixUri, 10> EXTENSION_NAMESPACES{};
const std::array<PrefixUri, 37> KNOWN_NAMESPACE_PREFIXES{};
void declare_extension_namespaces_ignorable(xmllinq::Dom&, xmllinq::NodeId) {}
void mark_extension_namespace_use(const xmllinq::Dom&, xmllinq::NodeId, std::array<bool, 10>&) {}
void bind_compatibility_prefixes(xmllinq::Dom&, xmllinq::NodeId) {}
// False for any prefix, even one declared on the node itself.
bool prefix_in_scope(const xmllinq::Dom&, xmllinq::NodeId, std::string_view) { return false; }

}  // namespace comparer::finalize
