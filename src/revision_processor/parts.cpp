/*
 * Lists the parts to visit by following the main part's relationships, and picks the header and
 * footer references of a section. A part's kind is told by the last segment of its relationship
 * type, so the namespace in front of it and the part's file name play no role.
 */
#include "revision_processor/parts.h"

#include "namespaces.h"
#include "xmllinq/parse.h"

namespace revision_processor {

namespace {
constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
}  // namespace

std::string main_part_or_default(const opc::PartFs& package) {
  auto main = package.main_document_part();
  return main ? *main : std::string("word/document.xml");
}

std::string_view rel_type_last_segment(std::string_view rel_type) {
  const auto slash = rel_type.rfind('/');
  return slash == std::string_view::npos ? rel_type : rel_type.substr(slash + 1);
}

std::vector<PartEntry> revision_bearing_parts(const opc::PartFs& package) {
  const std::string main = main_part_or_default(package);
  std::vector<PartEntry> out{{main, false}};
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return out;
  // Kinds in output order: header, footer, endnotes, footnotes, styles.
  static constexpr std::string_view KINDS[] = {"header", "footer", "endnotes", "footnotes", "styles"};
  std::vector<std::string> by_kind[5];
  for (const opc::Rel& rel : rels->rels) {
    // An external target lies outside the package and names no part.
    if (rel.target_mode && *rel.target_mode == "External") continue;
    const std::string_view seg = rel_type_last_segment(rel.rel_type);
    for (std::size_t k = 0; k < 5; ++k) {
      if (seg == KINDS[k]) {
        // The target is still XML text, so it is unescaped before being resolved against the main
        // part's name.
        by_kind[k].push_back(opc::resolve_rel_target(main, xmllinq::parse::unescape_xml_text(rel.target)));
        break;
      }
    }
  }
  // Collecting by kind first makes the output order independent of the relationships: styles,
  // footer, header comes out as header, footer, styles. Index 4 is the styles kind.
  for (std::size_t k = 0; k < 5; ++k) {
    for (auto& name : by_kind[k]) out.push_back({std::move(name), k == 4});
  }
  return out;
}

}  // namespace revision_processor

namespace revision_processor::sections {

std::vector<xmllinq::NodeId> references(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr) {
  static const xmllinq::XName header_ref = namespaces::W::name("headerReference");
  static const xmllinq::XName footer_ref = namespaces::W::name("footerReference");
  static const xmllinq::XName r_id = xmllinq::XName::get("id", R_NS);
  std::vector<xmllinq::NodeId> out;
  for (xmllinq::NodeId child : dom.elements(sect_pr)) {
    const xmllinq::XName& n = dom.name_ref(child);
    // Without r:id a reference leads to no part, so it is left out.
    if ((n.eq(header_ref) || n.eq(footer_ref)) && dom.attribute(child, r_id)) out.push_back(child);
  }
  return out;
}

}  // namespace revision_processor::sections
