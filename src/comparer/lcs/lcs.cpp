// The resolution driver of the matching engine: the work list that hands
// each Unknown piece to the first strategy that takes it (table rows, the
// paragraph window, hash pinning, common ends, longest-common-run matching).
#include "comparer/lcs/lcs_internal.h"

#include "comparer/lcs/lcs_table.h"

namespace comparer::lcs {

using namespace detail;

// ---- Resolution driver ----

namespace {
// The cascade over spans whose units are copied (const) or taken.
template <typename Span>
void cascade_of(Span before, Span after, Sequences& out) {
  if (!before.empty() && !after.empty())
    out.push_back(unknown_seq(before, after));
  else if (!after.empty())
    out.push_back(inserted_seq(after));
  else if (!before.empty())
    out.push_back(deleted_seq(before));
}
}  // namespace

void cascade(UnitSpan before, UnitSpan after, Sequences& out) { cascade_of(before, after, out); }

void cascade_taking(std::span<ComparisonUnit> before, std::span<ComparisonUnit> after, Sequences& out) {
  cascade_of(before, after, out);
}

Sequences lcs(Dom& dom, Units before, Units after, const DuzAzizazuvSettings& settings) {
  Sequences list;
  list.push_back(make_seq(std::move(before), std::move(after), CorrelationStatus::Unknown));
  return resolve_correlated_sequences(dom, std::move(list), settings);
}

namespace {
bool all_rows(UnitSpan s) {
  return std::all_of(s.begin(), s.end(), [](const auto& u) { return is_group_of(u, ComparisonUnitGroupType::Row); });
}

// Whether the paragraph window may take the sequence (merge on).
bool paragraph_window_applies(const Dom& dom, const CorrelatedSequence& s, const DuzAzizazuvSettings& settings) {
  if (!s.before || !s.after || s.before->empty() || s.after->empty()) return false;
  const auto& b = *s.before;
  const auto& a = *s.after;
  if (!all_words(b) || !all_words(a)) return false;
  for (const auto* side_units : {&b, &a})
    for (std::size_t k = 0; k + 1 < side_units->size(); ++k)
      if (last_atom_is_mark(dom, (*side_units)[k])) return false;
  std::size_t product = 0;
  if (__builtin_mul_overflow(b.size(), a.size(), &product) || product >= 100'000'001) return false;
  return (last_atom_is_mark(dom, b.back()) && last_atom_is_mark(dom, a.back())) || settings.force_paragraph_window;
}
}  // namespace

namespace {
// The element names of the group types, and of the note containers, built
// once per thread (names are pooled per thread).
struct AfterUnidNames {
  std::array<xmllinq::XName, 5> group = {W::name(element_local_name(ComparisonUnitGroupType::Paragraph)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Table)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Row)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Cell)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Textbox))};
  xmllinq::XName footnotes = W::name("footnotes");
  xmllinq::XName endnotes = W::name("endnotes");
  xmllinq::XName unid = namespaces::PT::unid();
};
}  // namespace

namespace {

// Whether two units are the marks of two paragraphs that stand as one in the
// redline: lone marks whose paragraphs carry one unid (set_after_unids).
bool marks_of_one_paragraph(const Dom& dom, const ComparisonUnit& before, const ComparisonUnit& after) {
  if (!is_lone_mark_word(dom, before) || !is_lone_mark_word(dom, after)) return false;
  const auto& a = before.word().atoms[0].ancestors();
  const auto& b = after.word().atoms[0].ancestors();
  if (!a || !b || a->empty() || b->empty() || !dom.name_is(a->back(), W::p()) || !dom.name_is(b->back(), W::p()))
    return false;
  const auto ua = dom.attribute(a->back(), namespaces::PT::unid());
  const auto ub = dom.attribute(b->back(), namespaces::PT::unid());
  return ua && ub && *ua == *ub;
}

// Where the match of such a paragraph's content gives it all deleted and all
// inserted, marks included, the marks pair: one paragraph cannot close with
// a deleted mark and an inserted one, and built as one it would lose the
// inserted mark, joining the paragraph with the next on accepting. Marks of
// which only one ends a section stay on their sides: paired, one reading
// would gain or lose the section break.
void pair_marks_of_replaced_content(const Dom& dom, Sequences& pieces) {
  if (pieces.size() != 2) return;
  const std::size_t d = pieces[0].status == CorrelationStatus::Deleted ? 0 : 1;
  const std::size_t i = 1 - d;
  if (pieces[d].status != CorrelationStatus::Deleted || pieces[i].status != CorrelationStatus::Inserted) return;
  if (!pieces[d].before || !pieces[i].after || pieces[d].before->empty() || pieces[i].after->empty()) return;
  if (!marks_end_sections_alike(dom, pieces[d].before->back(), pieces[i].after->back())) return;
  CorrelatedSequence marks;
  marks.status = CorrelationStatus::Equal;
  marks.before.emplace();
  marks.after.emplace();
  marks.before->push_back(std::move(pieces[d].before->back()));
  marks.after->push_back(std::move(pieces[i].after->back()));
  pieces[d].before->pop_back();
  pieces[i].after->pop_back();
  Sequences out;
  for (CorrelatedSequence& piece : pieces) {
    const auto& units = piece.status == CorrelationStatus::Deleted ? piece.before : piece.after;
    if (!units->empty()) out.push_back(std::move(piece));
  }
  out.push_back(std::move(marks));
  pieces = std::move(out);
}

}  // namespace

void set_after_unids(Dom& dom, const CorrelatedSequence& s) {
  if (!s.before || !s.after || s.before->size() != 1 || s.after->size() != 1) return;
  const auto& ub = s.before->front();
  const auto& ua = s.after->front();
  if (!ub.is_group() || !ua.is_group() || ub.group().group_type != ua.group().group_type) return;
  thread_local const AfterUnidNames names;
  const auto type = static_cast<std::size_t>(ub.group().group_type);
  if (type >= names.group.size()) return;
  const xmllinq::XName& gname = names.group[type];
  const ComparisonUnitAtom* bfirst = ub.first_atom();
  if (!bfirst) return;
  const xmllinq::XName& unid_name = names.unid;
  // The source's unids are copied (the records below edit the tree); the
  // copies and the records reuse this thread's storage from one pair of
  // units to the next, most of them a paragraph's few.
  thread_local std::vector<std::pair<NodeId, std::string>> source_values;
  std::size_t sources = 0;
  if (bfirst->ancestors()) {
    for (const auto id : *bfirst->ancestors()) {
      if (const auto v = dom.attribute(id, unid_name)) {
        if (sources == source_values.size()) source_values.emplace_back();
        source_values[sources].first = id;
        source_values[sources].second.assign(*v);
        ++sources;
      }
      if (dom.name_is(id, gname)) break;
    }
  }
  const std::span<const std::pair<NodeId, std::string>> source(source_values.data(), sources);
  // Each record names the source entry whose value it takes.
  thread_local std::vector<std::pair<NodeId, std::size_t>> records;
  records.clear();
  // A list's records are read from its elements up to the group element
  // only: a list that agrees there with the one whose records were made
  // last would only repeat them.
  const NodeId* made = nullptr;
  std::size_t made_g = 0;
  auto record = [&](const std::vector<NodeId>& anc) {
    std::size_t g = anc.size();
    for (std::size_t k = 0; k < anc.size(); ++k)
      if (dom.name_is(anc[k], gname)) {
        g = k;
        break;
      }
    if (g == anc.size()) return;
    if (made && made_g == g && std::equal(anc.begin(), anc.begin() + static_cast<std::ptrdiff_t>(g) + 1, made)) return;
    made = anc.data();
    made_g = g;
    std::size_t src = source.size();
    for (std::size_t k = g + 1; k-- > 0 && src > 0;) {
      --src;
      const auto me = anc[k];
      const auto se = source[src].first;
      if (!dom.name_ref(me).eq(dom.name_ref(se))) break;
      if (dom.name_is(me, names.footnotes) || dom.name_is(me, names.endnotes)) continue;
      if (dom.attribute(me, unid_name)) records.emplace_back(me, src);
    }
  };
  // Neighbouring atoms mostly share one ancestor list; a list just walked
  // would only repeat the same records. The atoms are read in place, a
  // paragraph's word by word.
  const std::vector<NodeId>* last = nullptr;
  auto visit = [&](const ComparisonUnitAtom& a) {
    if (a.ancestors().get() == last || !a.ancestors()) return;
    last = a.ancestors().get();
    record(*a.ancestors());
  };
  const auto& contents = ua.group().contents;
  if (std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) {
    // Atoms holding the lineage record of the atom visited last hold its
    // list too: they are passed over without reading it.
    const atoms::Lineage* last_lineage = nullptr;
    for (const auto& c : contents) {
      const auto& word_atoms = c.word().atoms;
      for (const ComparisonUnitAtom *a = word_atoms.begin(), *end = word_atoms.end(); a != end; ++a) {
        const atoms::Lineage* lineage = a->lineage.get();
        if (lineage == last_lineage && lineage) continue;
        last_lineage = lineage;
        if (a->ancestors().get() != last) visit(*a);
      }
    }
  } else {
    for_each_unit_atom(ua, visit);
  }
  for (const auto& [e, from] : records) dom.set_attribute_value(e, unid_name, source[from].second);
}

Sequences resolve_correlated_sequences(Dom& dom, Sequences list, const DuzAzizazuvSettings& settings) {
  // Pieces are handled in document order: a stack holds what is still to
  // come (next piece on top), so each replacement is spliced in place of the
  // piece it resolves without moving the resolved pieces.
  const UnitCacheScope cache_scope(dom, settings);
  Sequences out;
  out.reserve(list.size());
  Sequences pending;
  pending.reserve(list.size());
  // Beside each pending piece, the slice it is when pinning cut it.
  std::vector<PinSlice> slices;
  for (auto it = list.rbegin(); it != list.rend(); ++it) pending.push_back(std::move(*it));
  slices.resize(pending.size());
  list.clear();
  auto push_all = [&](Sequences&& pieces) {
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) pending.push_back(std::move(*it));
    slices.resize(pending.size());
  };
  while (!pending.empty()) {
    CorrelatedSequence s = std::move(pending.back());
    pending.pop_back();
    const PinSlice slice = std::move(slices.back());
    slices.pop_back();
    if (s.status != CorrelationStatus::Unknown) {
      out.push_back(std::move(s));
      continue;
    }
    if (s.before && s.after && all_rows(*s.before) && all_rows(*s.after)) {
      auto rows = lcs_table::rows_preserving_horizontal_partitions_with_word_context(
          dom, *s.before, *s.after, settings.merge_replaced_paragraphs);
      if (rows) {
        std::vector<std::pair<NodeId, std::optional<std::string>>> kept;
        for (const auto& u : *s.after) {
          if (const auto row = lcs_table::row_container(dom, u)) {
            const auto v = dom.attribute(*row, namespaces::PT::unid());
            kept.emplace_back(*row, v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
          }
        }
        set_after_unids(dom, s);
        for (const auto& [e, v] : kept)
          dom.set_attribute_value(e, namespaces::PT::unid(),
                                  v ? std::optional<std::string_view>(*v) : std::nullopt);
        push_all(std::move(*rows));
        continue;
      }
    }
    set_after_unids(dom, s);
    if (settings.merge_replaced_paragraphs && paragraph_window_applies(dom, s, settings)) {
      if (auto r = resolve_paragraph_window(dom, s, settings)) {
        push_all(std::move(*r));
        continue;
      }
    }
    if (auto r = pin_hashes(dom, s, settings.merge_replaced_paragraphs, slice)) {
      for (std::size_t k = r->pieces.size(); k-- > 0;) {
        pending.push_back(std::move(r->pieces[k]));
        slices.push_back(std::move(r->slices[k]));
      }
      continue;
    }
    if (auto r = common_ends(dom, s, settings.detail_threshold, settings.merge_replaced_paragraphs)) {
      push_all(std::move(*r));
      continue;
    }
    const bool one_paragraph = s.before && s.after && !s.before->empty() && !s.after->empty() &&
                               marks_of_one_paragraph(dom, s.before->back(), s.after->back());
    Sequences pieces = do_lcs_algorithm(dom, std::move(s), settings);
    if (one_paragraph) pair_marks_of_replaced_content(dom, pieces);
    push_all(std::move(pieces));
  }
  return out;
}

}  // namespace comparer::lcs
