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

}  // namespace

void keep_control_paragraph_content_by_its_mark(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  // Inserted content of a paragraph in a block content control, then
  // deleted paragraphs (their marks among them), then the rest of that
  // paragraph up to its mark, which stands in both documents: each piece of
  // content is keyed to the paragraph of the next mark after it, so the
  // inserted content went with the first deleted paragraph, whose chain
  // lacks the control; the control came out twice and the inserted content
  // took a mark of its own, a paragraph too many in both readings. The
  // deleted paragraphs go first: an inserted piece and a deleted one read
  // the same in either order, in both readings.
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
    if (!last_deleted_mark) {
      i = j;
      continue;
    }
    std::size_t m = *last_deleted_mark + 1;
    while (m < atoms.size() && !is_mark(dom, atoms[m])) ++m;
    const bool own_mark = m < atoms.size() &&
                          (atoms[m].status == CorrelationStatus::Equal ||
                           atoms[m].status == CorrelationStatus::FormatChanged) &&
                          atoms[m].paired() && place_of(dom, atoms[m]).paragraph == place.paragraph;
    if (!own_mark) {
      i = j;
      continue;
    }
    std::rotate(atoms.begin() + static_cast<std::ptrdiff_t>(i), atoms.begin() + static_cast<std::ptrdiff_t>(j),
                atoms.begin() + static_cast<std::ptrdiff_t>(*last_deleted_mark + 1));
    i = *last_deleted_mark + 1;
  }
}

void keep_control_paragraph_content_by_its_text(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms) {
  if (!dom.find_name(fixed_names().w_sdt) && !dom.find_name(fixed_names().w_sdt_content)) return;
  // As above, but the paragraph goes on past the deleted paragraphs with
  // text both documents hold (its mark is inserted further on, or paired
  // with another paragraph's): the inserted content stood before a deleted
  // table or paragraph, took a mark of its own there and split the
  // paragraph in both readings. It goes behind the deleted paragraphs, next
  // to the text it runs on into.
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
    const bool runs_on = last_deleted_mark && k < atoms.size() && !is_mark(dom, atoms[k]) &&
                         (atoms[k].status == CorrelationStatus::Equal ||
                          atoms[k].status == CorrelationStatus::FormatChanged) &&
                         atoms[k].paired() && place_of(dom, atoms[k]).paragraph == place.paragraph;
    if (!runs_on) {
      i = j;
      continue;
    }
    std::rotate(atoms.begin() + static_cast<std::ptrdiff_t>(i), atoms.begin() + static_cast<std::ptrdiff_t>(j),
                atoms.begin() + static_cast<std::ptrdiff_t>(*last_deleted_mark + 1));
    i = *last_deleted_mark + 1;
  }
}

}  // namespace comparer::produce
