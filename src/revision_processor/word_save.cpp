#include "revision_processor/word_save.h"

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
  const xmllinq::XName r_id = xmllinq::XName::get("id", R_NS);
  std::set<std::string> referenced;
  for (const std::vector<xmllinq::NodeId>& refs : parsed->w({"headerReference", "footerReference"})) {
    for (xmllinq::NodeId ref : refs) {
      if (auto id = parsed->dom.attribute(ref, r_id)) referenced.emplace(*id);
    }
  }
  const opc::PartRels* rels = package.read_rels_for(main);
  if (rels == nullptr) return;
  std::vector<std::string> drop;
  for (const opc::Rel& rel : rels->rels) {
    if ((ends_with(rel.rel_type, "/header") || ends_with(rel.rel_type, "/footer")) && !referenced.contains(rel.id)) {
      drop.push_back(rel.id);
    }
  }
  for (const std::string& id : drop) package.remove_related_part(main, id);
}

}  // namespace revision_processor::word_save
