// comparer cross_para: the cross-paragraph restream.
//
// No region is accepted yet: the restream reports no pairs and leaves the
// sequence list exactly as the matching engine made it.
#include "comparer/cross_para.h"

#include "namespaces.h"
#include "unid.h"

namespace comparer::cross_para {

// Only the word is lowered, not the entries, so an entry of STOP_WORDS holding a capital could
// never match: "The" becomes "the" and is found.
bool is_stop_word(std::string_view word) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const std::string_view entry : STOP_WORDS) {
    if (entry.size() != word.size()) continue;
    bool same = true;
    // The equal sizes checked above keep word[i] in range.
    for (std::size_t i = 0; i < entry.size() && same; ++i) same = lower(word[i]) == entry[i];
    if (same) return true;
  }
  return false;
}

std::vector<UnitPair> restream(Dom&, std::vector<CorrelatedSequence>&, const DuzAzizazuvSettings&) { return {}; }

std::optional<NodeId> paragraph_of_unit(const Dom& dom, const ComparisonUnit& unit) {
  std::vector<const atoms::ComparisonUnitAtom*> atoms;
  unit.collect_atoms(atoms);
  if (atoms.empty()) return std::nullopt;
  const NodeId content = atoms.front()->content;
  // The climb starts at the content element itself and stops at the innermost w:p, so a paragraph
  // nested in another yields the inner one.
  for (std::optional<NodeId> cur = content; cur; cur = dom.parent(*cur))
    if (dom.name_is(*cur, namespaces::W::p())) return cur;
  return std::nullopt;
}

// Pairs are applied in order: a later pair reads unids already rewritten by earlier ones, and the
// last pair naming a paragraph wins.
void resync_paragraph_unids(Dom& dom, const std::vector<UnitPair>& pairs) {
  for (const auto& [u, o] : pairs) {
    const auto p = paragraph_of_unit(dom, u);
    if (!p) continue;
    std::optional<std::string> unid;
    if (o) {
      if (const auto q = paragraph_of_unit(dom, *o))
        if (const auto v = dom.attribute(*q, namespaces::PT::unid())) unid = std::string(*v);
    }
    // A partner without atoms, paragraph or unid attribute also ends here, as an absent one does.
    if (!unid) unid = unid::next_unid();
    dom.set_attribute_value(*p, namespaces::PT::unid(), *unid);
  }
}

}  // namespace comparer::cross_para
