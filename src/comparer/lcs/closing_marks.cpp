// Closing paragraph marks and textless units of the matching engine: the
// story-closing paragraph, blank chains and the pairing of final marks.
#include "comparer/lcs/lcs_internal.h"

#include "comparer/tables.h"

#include <optional>
#include <utility>

namespace comparer::lcs {

using namespace detail;

// ---- Closing paragraph marks and textless units ----

bool atom_is_ppr(const Dom& dom, const ComparisonUnitAtom& atom) {
  // The name is read in line from the slot's record: the matching asks of
  // atom after atom.
  const xmllinq::XName* record = dom.node(atom.content).name_record();
  return record && is_w(*record, "pPr");
}

bool ends_with_mark(const Dom& dom, UnitSpan units) {
  if (units.empty()) return false;
  const auto& u = units.back();
  if (is_lone_mark_word(dom, u)) return true;
  return is_group_of(u, ComparisonUnitGroupType::Paragraph) && !u.group().contents.empty() &&
         is_lone_mark_word(dom, u.group().contents.back());
}

std::optional<NodeId> story_closing_paragraph(const Dom& dom, const ComparisonUnit& unit) {
  const auto* a = unit.last_atom();
  if (!a || !a->ancestors()) return std::nullopt;
  std::optional<NodeId> p;
  for (auto it = a->ancestors()->rbegin(); it != a->ancestors()->rend(); ++it) {
    if (is_w(dom, *it, "p")) {
      p = *it;
      break;
    }
  }
  if (!p) return std::nullopt;
  const auto parent = dom.parent(*p);
  if (!parent || !(is_w(dom, *parent, "body") || is_w(dom, *parent, "tc") || is_w(dom, *parent, "txbxContent")))
    return std::nullopt;
  // Read from the end: the paragraph closes the story when no element
  // after it holds content of its own (range ends of bookmarks, comments
  // and permissions, and the section properties after the last paragraph
  // hold none).
  const auto kids = dom.children(*parent);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (*it == *p) return p;
    if (dom.is_element(*it) && !tables::ELEMENTS_TO_THROW_AWAY().contains(dom.name_ref(*it))) return std::nullopt;
  }
  return std::nullopt;
}

bool unit_is_textless(const Dom& dom, const ComparisonUnit& unit) {
  return unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    const auto id = a.content;
    if (!dom.is_element(id)) return atoms::Visit::Continue;
    const auto& n = dom.name_ref(id);
    if (n.ns() == namespaces::M::URI) return atoms::Visit::Stop;
    if (n.ns() != W::URI) return atoms::Visit::Continue;
    const auto l = n.local();
    if (l == "drawing" || l == "pict" || l == "object" || l == "sym") return atoms::Visit::Stop;
    if (l == "t" && !trim_ws(dom.value_str(id).view()).empty()) return atoms::Visit::Stop;
    return atoms::Visit::Continue;
  });
}

bool unit_is_textless_paragraph_matter(const Dom& dom, const ComparisonUnit& unit) {
  return (is_group_of(unit, ComparisonUnitGroupType::Paragraph) || (unit.is_word() && last_atom_is_mark(dom, unit))) &&
         unit_is_textless(dom, unit);
}

std::vector<ClosingParagraph> closing_paragraphs(const Dom& dom, UnitSpan units) {
  std::vector<ClosingParagraph> out;
  std::size_t end = units.size();
  while (end > 0) {
    const auto& u = units[end - 1];
    std::size_t start;
    if (is_group_of(u, ComparisonUnitGroupType::Paragraph)) {
      start = end - 1;
    } else if (u.is_group()) {
      break;
    } else if (!last_atom_is_mark(dom, u)) {
      break;
    } else {
      start = end - 1;
      while (start > 0) {
        const auto& v = units[start - 1];
        if (v.is_group() || last_atom_is_mark(dom, v)) break;
        --start;
      }
    }
    bool blank = true;
    for (std::size_t k = start; k < end && blank; ++k) blank = unit_is_textless(dom, units[k]);
    out.push_back({start, blank});
    end = start;
  }
  return out;
}

bool interior_blank_chain_holds(const Dom& dom, UnitSpan b, UnitSpan a) {
  const auto lb = closing_paragraphs(dom, b);
  const auto la = closing_paragraphs(dom, a);
  std::size_t bstart = b.size();
  std::size_t astart = a.size();
  bool mismatch = false;
  auto count_ends = [&](UnitSpan s, std::size_t upto) {
    std::size_t c = 0;
    for (std::size_t k = 0; k < upto; ++k) c += is_paragraph_end(dom, s[k]) ? 1 : 0;
    return c;
  };
  for (std::size_t i = 0; i < std::min(lb.size(), la.size()); ++i) {
    if (lb[i].blank) {
      bstart = lb[i].start;
      astart = la[i].start;
      if (!la[i].blank) mismatch = true;
      continue;
    }
    if (la[i].blank) return false;
    if (count_ends(b, bstart) != count_ends(a, astart)) return false;
    break;
  }
  if (!mismatch) return true;
  std::size_t f = b.size();
  for (std::size_t k = 0; k < b.size(); ++k)
    if (is_paragraph_end(dom, b[k])) {
      f = k;
      break;
    }
  if (f == b.size() || bstart == 0) return false;
  for (std::size_t k = 0; k < f; ++k)
    if (b[k].is_group()) return false;
  for (std::size_t k = 0; k <= f; ++k)
    if (!unit_is_textless(dom, b[k])) return true;
  return false;
}

std::optional<ComparisonUnit> split_final_mark(const Dom& dom, Units& units) {
  if (!ends_with_mark(dom, units)) return std::nullopt;
  if (is_lone_mark_word(dom, units.back())) {
    ComparisonUnit m = std::move(units.back());
    units.pop_back();
    return m;
  }
  ComparisonUnit g = std::move(units.back());
  units.pop_back();
  auto& c = g.group().contents;
  ComparisonUnit m = std::move(c.back());
  c.pop_back();
  for (auto& x : c) units.push_back(std::move(x));
  return m;
}

// Whether the mark a unit ends with carries a section break of its own (the
// body's section, moved into the closing mark for the comparison, is none).
bool mark_ends_section(const Dom& dom, const ComparisonUnit& u) {
  const auto* a = u.last_atom();
  if (!a || !atom_is_ppr(dom, *a)) return false;
  static const xmllinq::XName hoisted = namespaces::PT::name("BodySectPrHoist");
  for (const NodeId s : dom.elements(a->content, W::sect_pr()))
    if (!dom.attribute(s, hoisted)) return true;
  return false;
}

// Whether two marks may pair as one: a mark that ends a section pairs only
// with one that ends a section too, or the redline keeps one document's
// section break where the other's paragraph stands, and one reading gains
// or loses a section (with its headers and page settings).
bool marks_end_sections_alike(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b) {
  return mark_ends_section(dom, a) == mark_ends_section(dom, b);
}
namespace {
bool is_status(const CorrelatedSequence& s, CorrelationStatus st) { return s.status == st; }
bool piece_empty(const CorrelatedSequence& s) {
  return (!s.before || s.before->empty()) && (!s.after || s.after->empty());
}

// Whether the closing paragraphs of two units close stories of one kind: a
// cell's last mark is no body's closing mark, and pairing the two leaves
// one of the two stories' paragraphs unmarked on its side.
bool close_alike_stories(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b) {
  const auto pa = story_closing_paragraph(dom, a);
  const auto pb = story_closing_paragraph(dom, b);
  if (!pa || !pb) return false;
  const auto qa = dom.parent(*pa);
  const auto qb = dom.parent(*pb);
  return qa && qb && dom.name_ref(*qa) == dom.name_ref(*qb);
}

}  // namespace

namespace {
// Where the list ends in a run of Inserted pieces followed by a run of
// Deleted ones: the first piece of each run.
std::optional<std::pair<std::size_t, std::size_t>> inserted_then_deleted_tail(const Sequences& list) {
  const std::size_t n = list.size();
  if (n < 2 || !is_status(list.back(), CorrelationStatus::Deleted)) return std::nullopt;
  std::size_t d = n - 1;
  while (d > 0 && is_status(list[d - 1], CorrelationStatus::Deleted)) --d;
  if (d == 0 || !is_status(list[d - 1], CorrelationStatus::Inserted)) return std::nullopt;
  std::size_t i0 = d - 1;
  while (i0 > 0 && is_status(list[i0 - 1], CorrelationStatus::Inserted)) --i0;
  return std::pair{i0, d};
}

// Whether the inserted piece I and the deleted piece L both end in a mark
// that closes a story alike and ends a section alike, so the two may pair.
bool closing_marks_may_pair(const Dom& dom, const CorrelatedSequence& I, const CorrelatedSequence& L) {
  return ends_with_mark(dom, side(I.after)) && ends_with_mark(dom, side(L.before)) &&
         close_alike_stories(dom, I.after->back(), L.before->back()) &&
         marks_end_sections_alike(dom, I.after->back(), L.before->back());
}

// The closing marks of an inserted run followed by a deleted tail paired as
// one Equal piece at the end; with `after_equal`, only when the run opens
// the list or follows an Equal piece that ends with a mark.
bool pair_marks_behind_inserted_run(const Dom& dom, Sequences& list, bool after_equal) {
  const std::size_t n = list.size();
  const auto tail = inserted_then_deleted_tail(list);
  if (!tail) return false;
  const auto [i0, d] = *tail;
  if (after_equal && i0 > 0) {
    // The run follows an Equal piece that ends a paragraph, or one that
    // ends inside a paragraph the run and the deletions go on with: the
    // closing marks pair all the same, the inserted text staying in the
    // modified paragraph and the deleted text in the original one.
    const auto& e = list[i0 - 1];
    if (!is_status(e, CorrelationStatus::Equal)) return false;
    const bool inside = e.after && !e.after->empty() && e.after->back().is_word() &&
                        !last_atom_is_mark(dom, e.after->back());
    if (!inside && !ends_with_mark(dom, side(e.after))) return false;
  }
  const auto& pd = list[d];
  if (!pd.before || pd.before->empty()) return false;
  const auto& f = pd.before->front();
  if (!(f.is_word() || is_group_of(f, ComparisonUnitGroupType::Paragraph))) return false;
  auto& I = list[d - 1];
  auto& L = list.back();
  if (!closing_marks_may_pair(dom, I, L)) return false;
  auto ma = split_final_mark(dom, *I.after);
  auto mb = split_final_mark(dom, *L.before);
  list.push_back(make_seq(Units{std::move(*mb)}, Units{std::move(*ma)}, CorrelationStatus::Equal));
  // L sits right before the new piece, I at d - 1.
  if (piece_empty(list[n - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (piece_empty(list[d - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(d - 1));
  return true;
}
}  // namespace

bool pair_final_marks_behind_inserted_tail(const Dom& dom, Sequences& list) {
  return pair_marks_behind_inserted_run(dom, list, true);
}

bool pair_final_marks_behind_inserted_run(const Dom& dom, Sequences& list) {
  return pair_marks_behind_inserted_run(dom, list, false);
}

namespace {

// A list ending in `tail` pieces (one side only, `own`) right after an Equal
// piece E whose `other` side ends in the other story's closing mark, the last
// tail piece ending in this story's closing mark: E's `own` mark moves to the
// front of the first tail piece, and the two closing marks are paired as one
// Equal piece at the end.
bool pair_final_marks_past_tail(const Dom& dom, Sequences& list, CorrelationStatus tail,
                                std::optional<Units> CorrelatedSequence::*own,
                                std::optional<Units> CorrelatedSequence::*other) {
  const std::size_t n = list.size();
  if (n < 2 || !is_status(list.back(), tail)) return false;
  std::size_t d = n - 1;
  while (d > 0 && is_status(list[d - 1], tail)) --d;
  if (d == 0 || !is_status(list[d - 1], CorrelationStatus::Equal)) return false;
  auto& E = list[d - 1];
  if (!ends_with_mark(dom, side(E.before)) || !ends_with_mark(dom, side(E.after))) return false;
  if (!closing(dom, (E.*other)->back())) return false;
  auto& L = list.back();
  if (!ends_with_mark(dom, side(L.*own)) || !close_alike_stories(dom, (L.*own)->back(), (E.*other)->back()))
    return false;
  // E's own mark goes into the tail as a mark of its own side; the tail's
  // closing mark takes its place beside the other story's.
  if (!marks_end_sections_alike(dom, (L.*own)->back(), (E.*other)->back())) return false;
  auto own_mark = split_final_mark(dom, *(E.*own));
  auto other_mark = split_final_mark(dom, *(E.*other));
  auto tail_mark = split_final_mark(dom, *(L.*own));
  auto& first = list[d];
  if (!(first.*own)) (first.*own).emplace();
  (first.*own)->insert((first.*own)->begin(), std::move(*own_mark));
  CorrelatedSequence closing_pair = make_seq(std::nullopt, std::nullopt, CorrelationStatus::Equal);
  closing_pair.*own = Units{std::move(*tail_mark)};
  closing_pair.*other = Units{std::move(*other_mark)};
  list.push_back(std::move(closing_pair));
  if (piece_empty(list[n - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (piece_empty(list[d - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(d - 1));
  return true;
}

}  // namespace

bool pair_final_marks_past_deleted_tail(const Dom& dom, Sequences& list) {
  return pair_final_marks_past_tail(dom, list, CorrelationStatus::Deleted, &CorrelatedSequence::before,
                                    &CorrelatedSequence::after);
}

bool pair_final_marks_past_deleted_tail(const Dom& dom, UnitSpan units) {
  return !units.empty() && ends_with_mark(dom, units) && closing(dom, units.back());
}

bool pair_lone_deleted_final_mark(const Dom& dom, Sequences& list) {
  const std::size_t n = list.size();
  if (n < 4) return false;
  auto& L = list.back();
  if (!is_status(L, CorrelationStatus::Deleted) || !L.before || L.before->size() != 1 ||
      !is_lone_mark_word(dom, L.before->front()))
    return false;
  std::size_t t = n - 1;
  while (t > 0 && is_status(list[t - 1], CorrelationStatus::Deleted)) --t;
  if (t > n - 2 || t < 3) return false;
  const auto& e = list[t - 3];
  if (!is_status(e, CorrelationStatus::Equal) || !e.after || e.after->empty() ||
      !is_lone_mark_word(dom, e.after->back()))
    return false;
  const auto& del = list[t - 2];
  if (!is_status(del, CorrelationStatus::Deleted) || !del.before || del.before->empty() ||
      is_lone_mark_word(dom, del.before->front()))
    return false;
  auto& ins = list[t - 1];
  if (!is_status(ins, CorrelationStatus::Inserted) || !ins.after || ins.after->size() < 2 ||
      !is_lone_mark_word(dom, ins.after->back()))
    return false;
  if (!marks_end_sections_alike(dom, ins.after->back(), L.before->front())) return false;
  ComparisonUnit ma = std::move(ins.after->back());
  ins.after->pop_back();
  Units mb = std::move(*list.back().before);
  list.pop_back();
  std::swap(list[t - 2], list[t - 1]);
  list.push_back(make_seq(std::move(mb), Units{std::move(ma)}, CorrelationStatus::Equal));
  return true;
}

bool pair_final_marks_past_inserted_tail(const Dom& dom, Sequences& list) {
  return pair_final_marks_past_tail(dom, list, CorrelationStatus::Inserted, &CorrelatedSequence::after,
                                    &CorrelatedSequence::before);
}

namespace {

// A list ending in a Deleted piece then Inserted pieces (a table among them
// splits the insertion), with no insertion before the deleted piece: the
// deleted piece goes behind the insertions, where the closing marks of the
// two can pair; it reads the same in either place. Put back where they do
// not pair.
bool pair_final_marks_behind_deletion_before_insertions(const Dom& dom, Sequences& list) {
  const std::size_t n = list.size();
  std::size_t t = n;
  while (t > 0 && is_status(list[t - 1], CorrelationStatus::Inserted)) --t;
  if (t == n || t == 0 || !is_status(list[t - 1], CorrelationStatus::Deleted)) return false;
  if (t >= 2 && is_status(list[t - 2], CorrelationStatus::Inserted)) return false;
  const auto at = [&](std::size_t k) { return list.begin() + static_cast<std::ptrdiff_t>(k); };
  std::rotate(at(t - 1), at(t), list.end());
  if (pair_final_marks_behind_inserted_tail(dom, list)) return true;
  std::rotate(at(t - 1), at(n - 1), list.end());
  return false;
}

// An inserted run (opening the list, or after an Equal piece that ends a
// paragraph) followed by deletions that open with a table and end in the
// story's closing paragraph. The inserted text cannot share a paragraph with
// the deletions across the table, so where it stays in front it takes a
// paragraph of its own and accepting keeps one paragraph too many. The
// deletions go first instead, the inserted text follows in the closing
// paragraph, and the two closing marks pair as one Equal piece at the end.
bool pair_final_marks_behind_deleted_table(const Dom& dom, Sequences& list) {
  const std::size_t n = list.size();
  const auto tail = inserted_then_deleted_tail(list);
  if (!tail) return false;
  const auto [i0, d] = *tail;
  if (i0 > 0) {
    const auto& e = list[i0 - 1];
    if (!is_status(e, CorrelationStatus::Equal) || !ends_with_mark(dom, side(e.after))) return false;
  }
  const auto& pd = list[d];
  if (!pd.before || pd.before->empty() || !is_group_of(pd.before->front(), ComparisonUnitGroupType::Table))
    return false;
  auto& I = list[d - 1];
  auto& L = list.back();
  if (!closing_marks_may_pair(dom, I, L)) return false;
  auto ma = split_final_mark(dom, *I.after);
  auto mb = split_final_mark(dom, *L.before);
  const auto at = [&](std::size_t k) { return list.begin() + static_cast<std::ptrdiff_t>(k); };
  std::rotate(at(i0), at(d), list.end());
  list.push_back(make_seq(Units{std::move(*mb)}, Units{std::move(*ma)}, CorrelationStatus::Equal));
  // The inserted run's last piece now sits at n - 1, the last deleted
  // piece at i0 + (n - d) - 1.
  if (piece_empty(list[n - 1])) list.erase(at(n - 1));
  if (piece_empty(list[i0 + (n - d) - 1])) list.erase(at(i0 + (n - d) - 1));
  return true;
}

}  // namespace

void pair_story_final_marks(const Dom& dom, Sequences& list) {
  if (pair_final_marks_behind_inserted_tail(dom, list)) return;
  if (pair_final_marks_behind_deleted_table(dom, list)) return;
  if (pair_final_marks_behind_deletion_before_insertions(dom, list)) return;
  if (pair_final_marks_past_deleted_tail(dom, list)) return;
  if (pair_lone_deleted_final_mark(dom, list)) return;
  pair_final_marks_past_inserted_tail(dom, list);
}

}  // namespace comparer::lcs
