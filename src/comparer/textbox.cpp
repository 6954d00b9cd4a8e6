/*
 * Supplies definitions that leave the tree untouched or return empty values, except that story
 * asks the Dom for a new hdr element and returns its id.
 */
#include "comparer/textbox.h"

#include "namespaces.h"

namespace comparer::textbox {

// Not built yet.
void diff_inside_replaced_text_boxes(xmllinq::Dom&, xmllinq::NodeId, const DuzAzizazuvSettings&) {}
std::vector<std::vector<xmllinq::NodeId>> revision_clusters(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
std::string shell(xmllinq::Dom&, xmllinq::NodeId) { return {}; }
xmllinq::NodeId story(xmllinq::Dom& dom, xmllinq::NodeId, bool) {
  return dom.new_element(namespaces::W::name("hdr"));
}

}  // namespace comparer::textbox
