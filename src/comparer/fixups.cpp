#include "comparer/fixups.h"

namespace comparer::fixups {

// Not built yet.
void fix_up_doc_pr_ids(xmllinq::Dom&, xmllinq::NodeId) {}
// Not built yet.
void fix_up_shape_ids(xmllinq::Dom&, xmllinq::NodeId) {}
// Not built yet.
void fix_up_shape_type_ids(xmllinq::Dom&, xmllinq::NodeId) {}

// Not built yet: the package comes back as it was given.
std::expected<std::string, opc::PackageError> fix_up_drawing_ids_in_package(std::string_view package_bytes) {
  return std::string(package_bytes);
}

}  // namespace comparer::fixups
