/*
 * Finds revision ids and part names that clash with nothing already present, and looks up and
 * escapes relationship data. Ids are gathered one element at a time into a running maximum plus a
 * list of all ids seen, and the next free id is computed from these on request. The answer holds
 * only for what was seen, so a walk must finish before asking. The part-name functions only read
 * the package, so a chosen name is not reserved until the caller stores a part under it.
 */
#include "document_comparer/ids.h"

#include <algorithm>

#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/escape.h"

namespace document_comparer {

std::optional<std::uint32_t> parse_revision_id(std::string_view text) { return util::ascii::parse_u32(text); }

void RevisionIds::see(const xmllinq::Dom& dom, xmllinq::NodeId element) {
  const xmllinq::XName& name = dom.name_ref(element);
  if (name.ns() != namespaces::W::URI) return;
  if (std::find(REVISION_ID_ELEMENTS.begin(), REVISION_ID_ELEMENTS.end(), name.local()) == REVISION_ID_ELEMENTS.end())
    return;
  const auto id = dom.attribute(element, namespaces::W::id());
  if (!id) return;
  const auto value = parse_revision_id(*id);
  if (!value) return;
  // Kept, duplicates included, for the search next_free() makes once the maximum cannot be raised.
  used_.push_back(*value);
  highest_ = std::max(highest_, *value);
}

std::uint32_t RevisionIds::next_free() const {
  if (highest_ < 0xFFFF'FFFFU) return highest_ + 1;
  // The largest id is taken: the smallest free one instead, never one in use.
  std::vector<std::uint32_t> used = used_;
  // Ascending order lets one pass find the gap: 0, 1, 1, 2, 4, 4294967295 moves candidate from 1
  // to 3, then stops at 4. Zeros and repeats lie below candidate and are passed over.
  std::sort(used.begin(), used.end());
  std::uint32_t candidate = 1;
  for (const std::uint32_t id : used) {
    if (id > candidate) break;
    if (id == candidate) ++candidate;
  }
  return candidate;
}

std::uint32_t next_free_revision_id(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  // One walk for all the revision elements (the answer does not depend on
  // the order the ids are met in).
  RevisionIds ids;
  for (const xmllinq::NodeId el : dom.descendants(root)) ids.see(dom, el);
  return ids.next_free();
}

std::string unique_part_name(const opc::PartFs& package, std::string_view wanted, std::string_view bytes) {
  auto free = [&](std::string_view name) {
    const auto existing = package.part_bytes(name);
    return !existing || *existing == bytes;
  };
  if (free(wanted)) return std::string(wanted);
  std::string folder = "word";
  std::string file(wanted);
  if (const auto slash = wanted.rfind('/'); slash != std::string_view::npos) {
    folder = std::string(wanted.substr(0, slash));
    file = std::string(wanted.substr(slash + 1));
  }
  std::string candidate = folder + "/redlineB_" + file;
  // "word/header1.xml" tries "word/redlineB_header1.xml", then "word/redlineB_1_header1.xml"; a
  // candidate already holding the same bytes is reused.
  for (std::uint64_t n = 1; !free(candidate); ++n) {
    candidate = folder + "/redlineB_" + std::to_string(n) + "_" + file;
  }
  return candidate;
}

std::string escape_rel_attribute(std::string_view text) {
  constexpr xmllinq::escape::Escaping escaping{
      xmllinq::escape::AMP | xmllinq::escape::LT | xmllinq::escape::GT | xmllinq::escape::QUOT | xmllinq::escape::APOS,
      xmllinq::escape::Controls::keep, xmllinq::escape::Beyond::keep};
  return xmllinq::escape::escaped(text, escaping);
}

std::optional<std::string> related_part(const opc::PartFs& package, std::string_view main, std::string_view suffix) {
  const opc::PartRels* rels = package.read_rels_for(main);
  if (!rels) return std::nullopt;
  for (const opc::Rel& rel : rels->rels) {
    // Matching only the type's ending accepts both Transitional and Strict relationship URIs.
    if (rel.external() || !rel.rel_type.ends_with(suffix)) continue;
    std::string name = opc::resolve_rel_target(main, rel.target);
    // A relationship whose target is absent does not end the search; a later match may still
    // serve.
    if (package.part_bytes(name)) return name;
  }
  return std::nullopt;
}

}  // namespace document_comparer
