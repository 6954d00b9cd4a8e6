#include "revision_processor/comments.h"

#include "namespaces.h"
#include "revision_processor/parts.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace revision_processor::comments {

std::optional<Parsed> Parsed::load(const opc::PartFs& package, std::string_view name) {
  auto text = package.part_string(name);
  if (!text) return std::nullopt;
  Parsed p;
  p.name = std::string(name);
  p.doc = xmllinq::parse::parse_xdocument(p.dom, *text);
  auto root = p.dom.root(p.doc);
  if (!root) return std::nullopt;
  p.root = *root;
  return p;
}

std::vector<xmllinq::NodeId> Parsed::w(std::string_view local) const {
  return dom.descendants(root, namespaces::W::name(local));
}

void Parsed::store(opc::PartFs& package) const {
  package.set_part(name, xmllinq::serialize::serialize_document(dom, doc));
}

std::optional<std::string> comments_part_name(const opc::PartFs& package) {
  const std::string main = main_part_or_default(package);
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    if (rel.external() || rel_type_last_segment(rel.rel_type) != "comments") continue;
    return opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target));
  }
  return std::nullopt;
}

}  // namespace revision_processor::comments
