/*
 * The hyperlink steps here leave the story and the id counter as they are: the list of revisions
 * comes back empty and the field wrapping answers false. The only nodes made are a copy of the
 * wrapper, with no new id set on it, and an empty w:r.
 */
#include "comparer/finalize/hyperlinks.h"

#include "namespaces.h"

namespace comparer::finalize {

void hoist_hyperlinks_out_of_revisions(xmllinq::Dom&, xmllinq::NodeId) {}
std::vector<xmllinq::NodeId> revisions_holding_hyperlinks(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
void split_revision_around_hyperlinks(xmllinq::Dom&, xmllinq::NodeId, std::uint32_t&) {}
xmllinq::NodeId fresh_revision_wrapper(xmllinq::Dom& tree, xmllinq::NodeId wrapper, std::uint32_t&) { return tree.clone_subtree(wrapper); }
void rewrite_inserted_external_hyperlinks(xmllinq::Dom&, xmllinq::NodeId, const std::map<std::string, std::string>&, const std::set<std::string>&) {}
void unwrap_hyperlinks_to_styled_runs(xmllinq::Dom&, xmllinq::NodeId) {}
bool wrap_revised_hyperlink_as_field(xmllinq::Dom&, xmllinq::NodeId) { return false; }
xmllinq::NodeId hyperlink_field_char_run(xmllinq::Dom& tree, std::string_view) { return tree.new_element(namespaces::W::r()); }

}  // namespace comparer::finalize
