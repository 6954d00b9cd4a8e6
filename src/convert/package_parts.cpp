/*
 * Follows package relationships to the parts they target, by the ending of the type from the main
 * document part or by id from a given part.
 */
#include "convert/package_parts.h"

namespace convert {

std::string main_rel_part(const opc::PartFs& fs, std::string_view suffix,
                          std::string_view fallback) {
  auto main = fs.main_document_part();
  if (!main) return std::string(fallback);
  const opc::PartRels* rels = fs.read_rels_for(*main);
  if (!rels) return std::string(fallback);
  // The slash makes the suffix match a whole last segment: "numbering" does not match a type
  // ending in "/prenumbering".
  const std::string ending = "/" + std::string(suffix);
  for (const opc::Rel& r : rels->rels) {
    // External relationships are passed over, so a later internal one of the same type is still
    // found; resolve_media instead gives up at an external match.
    if (r.external()) continue;
    if (r.rel_type.size() >= ending.size() &&
        r.rel_type.compare(r.rel_type.size() - ending.size(), ending.size(),
                           ending) == 0)
      return opc::resolve_rel_target(*main, r.target);
  }
  return std::string(fallback);
}

std::optional<std::vector<std::uint8_t>> resolve_media(const opc::PartFs& fs,
                                                       std::string_view part,
                                                       std::string_view rel_id) {
  const opc::PartRels* rels = fs.read_rels_for(part);
  if (!rels) return std::nullopt;
  for (const opc::Rel& r : rels->rels) {
    if (r.id != rel_id) continue;
    if (r.external()) return std::nullopt;
    auto bytes = fs.part_bytes(opc::resolve_rel_target(part, r.target));
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

}  // namespace convert
