// comparer produce, the order of an atom list's changes where it decides
// which paragraph content is rebuilt in: inserted content of a paragraph in
// a block content control kept beside its own paragraph mark, or beside the
// paired text it runs on into.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "comparer/produce/produce.h"
#include "comparer/produce/produce_internal.h"

namespace comparer::produce {

using namespace detail;

namespace {

bool is_mark(const Dom& dom, const ComparisonUnitAtom& atom) { return dom.name_is(atom.content, W::p_pr()); }

// The innermost paragraph of the atom's chain, and whether a w:sdt or
// w:sdtContent stands above it.
struct Place {
  std::optional<NodeId> paragraph;
  bool in_control = false;
};

Place place_of(const Dom& dom, const ComparisonUnitAtom& atom) {
  Place out;
  if (!atom.ancestors()) return out;
  const auto& chain = *atom.ancestors();
  for (std::size_t k = chain.size(); k-- > 0;) {
    if (!dom.name_is(chain[k], fixed_names().w_p)) continue;
    out.paragraph = chain[k];
    for (std::size_t up = 0; up < k && !out.in_control; ++up)
      out.in_control = dom.name_is(chain[up], fixed_names().w_sdt) || dom.name_is(chain[up], fixed_names().w_sdt_content);
    break;
  }
  return out;
}

// Where inserted content of a paragraph in a block content control stands
// before deleted content holding paragraph marks, and after those what
// follows(place, k, last_deleted_mark) accepts (k the first atom past the
// deletions, the last deleted mark before it): the inserted run goes behind
// the last deleted mark. An inserted piece and a deleted one read the same
// in either order, in both readings.
template <typename Follows>
void move_control_insertions_behind_deletions(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                                              const Follows& follows) {
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  std::size_t i = 0;
  while (i < atoms.size()) {
    const ComparisonUnitAtom& first = atoms[i];
    if (first.status != CorrelationStatus::Inserted || is_mark(dom, first)) {
      ++i;
      continue;
    }
    const Place place = place_of(dom, first);
    if (!place.paragraph || !place.in_control) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < atoms.size() && atoms[j].status == CorrelationStatus::Inserted && !is_mark(dom, atoms[j]) &&
           place_of(dom, atoms[j]).paragraph == place.paragraph)
      ++j;
    std::optional<std::size_t> last_deleted_mark;
    std::size_t k = j;
    for (; k < atoms.size() && atoms[k].status == CorrelationStatus::Deleted; ++k)
      if (is_mark(dom, atoms[k])) last_deleted_mark = k;
    if (!last_deleted_mark || !follows(place, k, *last_deleted_mark)) {
      i = j;
      continue;
    }
    std::rotate(atoms.begin() + static_cast<std::ptrdiff_t>(i), atoms.begin() + static_cast<std::ptrdiff_t>(j),
                atoms.begin() + static_cast<std::ptrdiff_t>(*last_deleted_mark + 1));
    i = *last_deleted_mark + 1;
  }
}

// Whether the atom is content both documents hold in the paragraph.
bool paired_in(const Dom& dom, const ComparisonUnitAtom& atom, const Place& place) {
  return (atom.status == CorrelationStatus::Equal || atom.status == CorrelationStatus::FormatChanged) &&
         atom.paired() && place_of(dom, atom).paragraph == place.paragraph;
}

bool inserted_side(CorrelationStatus s) {
  return s == CorrelationStatus::Inserted || s == CorrelationStatus::MovedDestination;
}
bool deleted_side(CorrelationStatus s) {
  return s == CorrelationStatus::Deleted || s == CorrelationStatus::MovedSource;
}

// The innermost w:sdt above the atom's innermost paragraph.
std::optional<NodeId> control_of(const Dom& dom, const ComparisonUnitAtom& atom) {
  if (!atom.ancestors()) return std::nullopt;
  const auto& chain = *atom.ancestors();
  std::optional<NodeId> out;
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (dom.name_is(chain[k], fixed_names().w_sdt)) out = chain[k];
    if (dom.name_is(chain[k], fixed_names().w_p)) return out;
  }
  return std::nullopt;
}

}  // namespace

void keep_replaced_paragraph_apart_from_its_control(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  // A paragraph of the modified's block content control that replaces an
  // original paragraph standing outside any control, with nothing of the
  // two paired: the comparison interleaves their content (inserted,
  // deleted, inserted, ... the original's mark, then the modified's). Each
  // piece is keyed to the paragraph of the next mark after it, so the
  // inserted pieces before the original's mark were rebuilt as paragraphs
  // without marks, each in a copy of the control: paragraphs neither
  // document holds, in both readings. The original's content and mark go
  // first, in their order, the modified's after them, in theirs. An
  // inserted piece and a deleted one read the same in either order, in
  // both readings.
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  // Each pair's stretch, from the first piece of the two paragraphs to the
  // modified's mark.
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (std::size_t m = 1; m < atoms.size(); ++m) {
    const ComparisonUnitAtom& mark = atoms[m];
    if (mark.status != CorrelationStatus::Inserted || !is_mark(dom, mark)) continue;
    const Place inserted = place_of(dom, mark);
    if (!inserted.paragraph || !inserted.in_control) continue;
    const std::size_t d = m - 1;
    if (atoms[d].status != CorrelationStatus::Deleted || !is_mark(dom, atoms[d])) continue;
    const Place deleted = place_of(dom, atoms[d]);
    if (!deleted.paragraph || deleted.in_control) continue;
    std::size_t s = d;
    bool mixed = false;
    while (s > 0 && !is_mark(dom, atoms[s - 1])) {
      const ComparisonUnitAtom& a = atoms[s - 1];
      const auto at = place_of(dom, a).paragraph;
      if (inserted_side(a.status) && at == inserted.paragraph) {
        mixed = true;
      } else if (!(deleted_side(a.status) && at == deleted.paragraph)) {
        break;
      }
      --s;
    }
    if (!mixed || (s > 0 && !is_mark(dom, atoms[s - 1]))) continue;
    stretches.emplace_back(s, m);
  }
  // Stretches of one control that follow each other, and the paragraphs of
  // that control wholly inserted right before them, are ordered as one: the
  // original's paragraphs all go first, else the control would be cut into
  // a copy on each side of every original paragraph.
  for (std::size_t k = 0; k < stretches.size();) {
    const auto control = control_of(dom, atoms[stretches[k].second]);
    std::size_t last = k;
    while (last + 1 < stretches.size() && stretches[last + 1].first == stretches[last].second + 1 &&
           control_of(dom, atoms[stretches[last + 1].second]) == control)
      ++last;
    std::size_t start = stretches[k].first;
    while (control && start > 0 && inserted_side(atoms[start - 1].status) &&
           control_of(dom, atoms[start - 1]) == control)
      --start;
    // Whole paragraphs only: the rest of one whose start is paired stays.
    while (start > 0 && start < stretches[k].first && !is_mark(dom, atoms[start - 1])) ++start;
    std::stable_partition(atoms.begin() + static_cast<std::ptrdiff_t>(start),
                          atoms.begin() + static_cast<std::ptrdiff_t>(stretches[last].second),
                          [](const ComparisonUnitAtom& a) { return deleted_side(a.status); });
    k = last + 1;
  }
}

void keep_control_paragraph_content_by_its_mark(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  // Inserted content of a paragraph in a block content control, then
  // deleted paragraphs (their marks among them), then the rest of that
  // paragraph up to its mark, which stands in both documents: each piece of
  // content is keyed to the paragraph of the next mark after it, so the
  // inserted content went with the first deleted paragraph, whose chain
  // lacks the control; the control came out twice and the inserted content
  // took a mark of its own, a paragraph too many in both readings. The
  // deleted paragraphs go first.
  move_control_insertions_behind_deletions(dom, atoms, [&](const Place& place, std::size_t, std::size_t last) {
    std::size_t m = last + 1;
    while (m < atoms.size() && !is_mark(dom, atoms[m])) ++m;
    return m < atoms.size() && paired_in(dom, atoms[m], place);
  });
}

void keep_control_paragraph_content_by_its_text(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  // As above, but the paragraph goes on past the deleted paragraphs with
  // text both documents hold (its mark is inserted further on, or paired
  // with another paragraph's): the inserted content stood before a deleted
  // table or paragraph, took a mark of its own there and split the
  // paragraph in both readings. It goes behind the deleted paragraphs, next
  // to the text it runs on into.
  move_control_insertions_behind_deletions(dom, atoms, [&](const Place& place, std::size_t k, std::size_t) {
    return k < atoms.size() && !is_mark(dom, atoms[k]) && paired_in(dom, atoms[k], place);
  });
}

}  // namespace comparer::produce
