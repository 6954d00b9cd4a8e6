/*
 * Builds the runs that carry complex field characters; the caller must add the returned run to the
 * tree itself.
 */
#include "fields/field_chars.h"

#include "namespaces.h"

namespace fields {

xmllinq::NodeId fld_char_run(xmllinq::Dom& dom, std::string_view char_type) {
  using namespaces::W;
  const xmllinq::NodeId run = dom.new_element(W::r());
  const xmllinq::NodeId fld = dom.new_element(W::fld_char());
  dom.set_attribute_value(fld, W::name("fldCharType"), char_type);
  dom.add(run, fld);
  return run;
}

}  // namespace fields
