/*
 * Compares the header and footer relationships of the main part with the ids its references name,
 * and removes the unnamed ones with their parts. The overload taking a package builds its own
 * trees and passes them on. If the main part or its relationships cannot be had, the package stays
 * as it is.
 */
#include "revision_processor/word_save.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "revision_processor/comments.h"
#include "revision_processor/parts.h"

namespace revision_processor::word_save {

namespace {
constexpr std::string_view R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

void drop_unreferenced_headers_footers(opc::PartFs& package) {
  comments::Trees trees(package);
  drop_unreferenced_headers_footers(trees);
}

void drop_unreferenced_headers_footers(comments::Trees& trees) {
  opc::PartFs& package = trees.package();
  const std::string main = main_part_or_default(package);
  const comments::Parsed* parsed = trees.get(main);
  if (parsed == nullptr) return;
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return;
  auto names_header_or_footer = [](const opc::Rel& rel) {
    return ends_with(rel.rel_type, "/header") || ends_with(rel.rel_type, "/footer");
  };
  // Without a header or footer relationship there is nothing to drop: the
  // story is not walked for its references.
  if (std::none_of(rels->rels.begin(), rels->rels.end(), names_header_or_footer)) return;
  // The reference carries its id as r:id, in the relationships namespace, so a plain or w: id
  // would not match.
  const xmllinq::XName r_id = xmllinq::XName::get("id", R_NS);
  std::set<std::string> referenced;
  for (const std::vector<xmllinq::NodeId>& refs : parsed->w({"headerReference", "footerReference"})) {
    for (xmllinq::NodeId ref : refs) {
      if (auto id = parsed->dom.attribute(ref, r_id)) referenced.emplace(*id);
    }
  }
  // The ids are copied out first, because removing a part changes the relationships this loop
  // reads.
  std::vector<std::string> drop;
  for (const opc::Rel& rel : rels->rels) {
    if (names_header_or_footer(rel) && !referenced.contains(rel.id)) drop.push_back(rel.id);
  }
  for (const std::string& id : drop) package.remove_related_part(main, id);
}

}  // namespace revision_processor::word_save
