// comparer parts: the relationships of parts the comparison writes. Every
// relationship id a story uses must name the right relationship in the part
// it is stored as; missing ones are carried from the source packages with the
// parts they lead to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::parts {

// The relationship Type suffix the element's reference expects ("/image"
// for blip and imagedata, ...), or nothing.
std::optional<std::string_view> required_rel_type_suffix(std::string_view local);

// Whether a relationship points outside the package (hyperlinks, targets
// with a URI scheme).
bool is_external_relationship(std::string_view rel_type, std::string_view target);

// A free part name in the redline for a part carried from the modified
// package (the same bytes already stored under a candidate reuse it).
std::string dest_uri_for_reconciled_part(const opc::PartFs& redline, std::string_view source_part,
                                         std::string_view bytes);

// Source part name -> part name it was carried as.
using CarriedParts = std::map<std::string, std::string>;

// Copies the relationships the subtree's references use from the source part
// to the destination part (parts copied recursively under new names) and
// rewrites the references to the new ids.
void carry_subtree_relationships(opc::PartFs& destination, std::string_view destination_part,
                                 const opc::PartFs& source, std::string_view source_part, xmllinq::Dom& dom,
                                 xmllinq::NodeId subtree, CarriedParts* carried = nullptr);

// Re-creates, in the redline package, the relationships the redline main
// story references but the redline main part lacks, from the source package
// that has them (the original first).
void reconcile_dangling_relationships(xmllinq::Dom& dom, xmllinq::NodeId story, opc::PartFs& redline,
                                      std::string_view main_part, const opc::PartFs& original,
                                      const opc::PartFs& modified);

// Relationship ids referenced in the redline's parts but missing from their
// relationships are carried from the sources.
void reconcile_part_relationships(opc::PartFs& redline, std::string_view main_part, const opc::PartFs& original,
                                  const opc::PartFs& modified);

}  // namespace comparer::parts
