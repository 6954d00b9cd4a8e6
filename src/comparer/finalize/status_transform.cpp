#include "comparer/finalize/status_transform.h"

#include "namespaces.h"

namespace comparer::finalize {

std::vector<xmllinq::NodeId> mark_content_transform(xmllinq::Dom& dom, xmllinq::NodeId node,
                                                    const DuzAzizazuvSettings&, std::uint32_t&) {
  return {dom.clone_subtree(node)};
}

xmllinq::NodeId rebuild_run(xmllinq::Dom& dom, xmllinq::NodeId run, const DuzAzizazuvSettings&,
                            std::uint32_t&, bool) {
  return dom.clone_subtree(run);
}

void convert_run_text_to_del_text(xmllinq::Dom&, xmllinq::NodeId) {}

std::vector<xmllinq::NodeId> descendants_trimmed(const xmllinq::Dom&, xmllinq::NodeId,
                                                 const xmllinq::XName&) {
  return {};
}

xmllinq::NodeId parse_rpr(xmllinq::Dom& dom, std::optional<std::string_view>) {
  return dom.new_element(namespaces::W::r_pr());
}

xmllinq::NodeId parse_ppr(xmllinq::Dom& dom, std::string_view) {
  return dom.new_element(namespaces::W::p_pr());
}

}  // namespace comparer::finalize
