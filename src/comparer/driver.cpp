// comparer: the body comparison driver: input, matching and production
// stages, then the finishing stage (finish.cpp).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <unordered_set>

#include "comparer/cross_para/cross_para.h"
#include "comparer/driver.h"
#include "comparer/finalize/normalize/ids.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/finalize/predicates.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/produce/cleanup.h"
#include "comparer/input/coalesce.h"
#include "comparer/produce/fixups.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/input/input_normalize.h"
#include "comparer/produce/moves.h"
#include "comparer/input/own_revisions.h"
#include "comparer/produce/produce.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/produce/status_transform.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "revision_processor/tracked.h"
#include "unid.h"
#include "util/background.h"
#include "util/parallel.h"
#include "util/stages.h"
#include "util/stop.h"

namespace comparer {

namespace {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using namespaces::W;
using xmllinq::XName;

XName w(std::string_view local) { return W::name(local); }

// A flat list of this many atoms is freed on another thread: freeing a
// million atoms takes a few hundredths of a second.
constexpr std::size_t FREE_ELSEWHERE_FROM_ATOMS = std::size_t{1} << 16;

bool is_true_value(std::string_view v) { return v == "1" || v == "on" || v == "true"; }

// Paragraphs of two stories together from which their readings are taken
// on two threads: fewer are read faster on one.
constexpr std::size_t PARAGRAPHS_WORTH_A_THREAD = 2000;

// Whether the two stories' units are grouped on a core each (where two are
// usable and the lists are long). The units the helper thread makes stay in
// a heap of its own, whose pages freed meanwhile this thread does not take
// again: a long pair's peak memory grows by a few MiB with it, which the
// main part no longer held through the comparison leaves room for.
constexpr bool UNITS_AT_ONCE = true;

// Concatenated w:t text of a paragraph: what finalize::w_text reads, the
// w:t elements met in document order in one walk without listing them.
std::string paragraph_w_text(const Dom& dom, NodeId p) {
  static const XName t_name = W::t();
  std::string out;
  revision_processor::for_each_descendant_element(dom, p, [&](NodeId el, const xmllinq::NodeData& data) {
    if (xmllinq::same_name(data.name(), t_name)) out += dom.value_str(el).view();
  });
  return out;
}

// Schema rank of a w:sectPr child (CT_SectPr sequence); unknown names last.
int sectpr_child_rank(const XName& name) {
  static constexpr std::array<std::string_view, 21> order = {
      "headerReference", "footerReference", "footnotePr", "endnotePr", "type",   "pgSz",
      "pgMar",           "paperSrc",        "pgBorders",  "lnNumType", "pgNumType", "cols",
      "formProt",        "vAlign",          "noEndnote",  "titlePg",   "textDirection", "bidi",
      "rtlGutter",       "docGrid",         "printerSettings"};
  if (name.namespace_uri() != W::URI) return 100;
  const auto local = name.local_name();
  if (local == "sectPrChange") return 200;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == local) return static_cast<int>(i);
  return 100;
}

// Puts N's children into schema order (stable).
void order_sectpr_children(Dom& dom, NodeId n) {
  auto kids = dom.elements(n);
  std::vector<std::pair<int, NodeId>> ranked;
  for (NodeId k : kids) ranked.emplace_back(sectpr_child_rank(dom.name_ref(k)), k);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (NodeId k : kids) dom.remove(k);
  for (const auto& [r, k] : ranked) dom.add(n, k);
}

NodeId element_with_attrs(Dom& dom, std::string_view local,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  const NodeId e = dom.new_element(w(local));
  for (const auto& [k, v] : attrs) dom.set_attribute_value(e, w(k), v);
  return e;
}

NodeId default_section(Dom& dom, bool cols_num) {
  const NodeId s = dom.new_element(w("sectPr"));
  dom.add(s, element_with_attrs(dom, "type", {{"val", "nextPage"}}));
  dom.add(s, element_with_attrs(dom, "pgSz", {{"w", "12240"}, {"h", "15840"}}));
  dom.add(s, element_with_attrs(dom, "pgMar",
                                {{"top", "1440"},
                                 {"right", "1440"},
                                 {"bottom", "1440"},
                                 {"left", "1440"},
                                 {"header", "720"},
                                 {"footer", "720"},
                                 {"gutter", "0"}}));
  const NodeId cols = element_with_attrs(dom, "cols", {{"space", "720"}});
  if (cols_num) dom.set_attribute_value(cols, w("num"), "1");
  dom.add(s, cols);
  dom.add(s, element_with_attrs(dom, "docGrid", {{"linePitch", "360"}}));
  return s;
}

bool is_reference(const Dom& dom, NodeId e) {
  return dom.name_is(e, w("headerReference")) || dom.name_is(e, w("footerReference"));
}

// A w:sectPrChange (author and date, no id yet) holding the whole old
// section: what a change record may hold, no header or footer references
// and no nested change.
NodeId section_change_record(Dom& dom, NodeId old_section, const DuzAzizazuvSettings& settings) {
  const NodeId change = dom.new_element(w("sectPrChange"));
  dom.set_attribute_value(change, W::author(), settings.author);
  dom.set_attribute_value(change, w("date"), settings.date);
  const NodeId inner = dom.new_element(w("sectPr"));
  for (const auto& [name, value] : dom.attributes(old_section)) {
    if (name.namespace_uri() == W::URI && name.local_name().starts_with("rsid")) continue;
    if (name.namespace_uri() == namespaces::PT::URI) continue;
    dom.set_attribute_value(inner, name, value);
  }
  for (NodeId c : dom.elements(old_section)) {
    if (is_reference(dom, c) || dom.name_is(c, w("sectPrChange"))) continue;
    dom.add(inner, dom.clone_subtree(c));
  }
  order_sectpr_children(dom, inner);
  dom.add(change, inner);
  return change;
}

// The section breaks carried by paragraph marks under root, in order (the
// body's own section, hoisted into the closing mark, left out).
std::vector<NodeId> paragraph_sections(const Dom& dom, NodeId root) {
  const XName hoist = body_section_hoist();
  const XName sect_pr = w("sectPr");
  const XName& p_pr = W::p_pr();
  std::vector<NodeId> out;
  // The section properties below root whose parents are paragraph
  // properties below it, which a walk of the paragraph properties meets in
  // document order unless paragraph properties hold others: then they are
  // walked.
  for (NodeId sp : dom.descendants(root, sect_pr)) {
    const auto ppr = dom.parent(sp);
    if (!ppr || *ppr == root || !dom.name_is(*ppr, p_pr)) continue;
    for (auto up = dom.parent(*ppr); up && *up != root; up = dom.parent(*up)) {
      if (!dom.name_is(*up, p_pr)) continue;
      out.clear();
      for (NodeId nested : dom.descendants(root, p_pr))
        for (NodeId held : dom.elements(nested, sect_pr))
          if (!dom.attribute(held, hoist)) out.push_back(held);
      return out;
    }
    if (!dom.attribute(sp, hoist)) out.push_back(sp);
  }
  return out;
}

// A section break the result took from the modified document names its
// headers and footers by the modified relationship ids; the section of the
// original it stands for names them by the original's, which the redline
// holds and which the header and footer comparison pairs section by
// section. The result's section takes the original's references; one of a
// slot (kind and type) the original's section does not fill stays, marked
// pt:ModifiedReference for the relationship pass, which carries the
// modified part for it.
void take_original_references(Dom& dom, NodeId result_section, NodeId original_section) {
  const auto ppr = dom.parent(result_section);
  const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
  if (rpr && dom.element(*rpr, W::del())) return;  // the original's own
  auto slot = [&](NodeId ref) {
    const auto type = dom.attribute(ref, w("type"));
    return std::pair{std::string(dom.name_ref(ref).local()), std::string(type ? *type : "default")};
  };
  std::set<std::pair<std::string, std::string>> original_slots;
  std::vector<NodeId> originals;
  for (NodeId c : dom.elements(original_section))
    if (is_reference(dom, c)) {
      original_slots.insert(slot(c));
      originals.push_back(c);
    }
  std::vector<NodeId> theirs;
  for (NodeId c : dom.elements(result_section))
    if (is_reference(dom, c)) theirs.push_back(c);
  for (NodeId c : theirs) {
    if (original_slots.contains(slot(c))) {
      dom.remove(c);
    } else {
      dom.set_attribute_value(c, namespaces::PT::name("ModifiedReference"), "1");
    }
  }
  for (auto it = originals.rbegin(); it != originals.rend(); ++it) dom.add_first(result_section, dom.clone_subtree(*it));
  order_sectpr_children(dom, result_section);
}

// Sections before the last: the result's section breaks that are not
// inserted stand for the original's, in order; one whose properties changed
// records the original's in a w:sectPrChange, as the body's last section
// does, so that rejecting gives the original's section back. True when one
// was recorded.
bool track_paragraph_section_changes(Dom& dom, NodeId result, NodeId original_story,
                                     const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  std::vector<NodeId> kept;
  for (NodeId sp : paragraph_sections(dom, result)) {
    const auto ppr = dom.parent(sp);
    const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
    if (rpr && dom.element(*rpr, W::ins())) continue;
    kept.push_back(sp);
  }
  const std::vector<NodeId> old = paragraph_sections(dom, original_story);
  if (kept.size() != old.size()) return false;
  bool recorded = false;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    take_original_references(dom, kept[i], old[i]);
    if (dom.element(kept[i], w("sectPrChange"))) continue;
    if (same_section_properties(dom, old[i], kept[i])) continue;
    const NodeId change = section_change_record(dom, old[i], settings);
    dom.set_attribute_value(change, w("id"), std::to_string(counter));
    ++counter;
    dom.add(kept[i], change);
    order_sectpr_children(dom, kept[i]);
    recorded = true;
  }
  return recorded;
}

// Step 5 of the input stage: the result's body section properties.
std::optional<NodeId> build_result_section(Dom& dom, NodeId original_story, std::optional<NodeId> sa,
                                           std::optional<NodeId> sb, bool gate,
                                           const DuzAzizazuvSettings& settings) {
  std::optional<NodeId> s;
  if (gate) {
    if (sb) {
      s = sb;
    } else if (sa) {
      bool cols_num = false;
      if (const auto cols = dom.element(*sa, w("cols"))) cols_num = dom.attribute(*cols, w("num")).has_value();
      s = default_section(dom, cols_num);
    }
  } else {
    s = sa;
  }
  if (!s) return std::nullopt;

  const NodeId n = dom.new_element(w("sectPr"));
  for (const auto& [name, value] : dom.attributes(*s)) dom.set_attribute_value(n, name, value);

  // Header and footer references always come from the original, those of
  // a type Word does not know too (after the known ones, in the order the
  // original first names them): no page shows them, but rejecting must
  // give their parts back.
  const auto original_sections = dom.descendants(original_story, w("sectPr"));
  for (std::string_view kind : {"headerReference", "footerReference"}) {
    // Per type, the first reference of the last section that names one.
    std::map<std::string, NodeId, std::less<>> last_of;
    std::vector<std::string> types = {"even", "default", "first"};
    for (NodeId sect : original_sections) {
      std::set<std::string, std::less<>> in_section;
      for (NodeId ref : dom.elements(sect, w(kind))) {
        std::string type(dom.attribute(ref, w("type")).value_or("default"));
        if (!in_section.insert(type).second) continue;
        if (!last_of.contains(type) && type != "even" && type != "default" && type != "first") types.push_back(type);
        last_of.insert_or_assign(std::move(type), ref);
      }
    }
    for (const std::string& type : types)
      if (const auto found = last_of.find(type); found != last_of.end())
        dom.add(n, dom.clone_subtree(found->second));
  }

  // Every other child of the chosen section, in schema order (references
  // and an old change record excepted).
  for (NodeId c : dom.elements(*s)) {
    if (is_reference(dom, c) || dom.name_is(c, w("sectPrChange"))) continue;
    if (gate && dom.name_is(c, w("type"))) {
      const auto v = dom.attribute(c, w("val"));
      if (v && *v == "nextPage") continue;
    }
    if (dom.name_is(c, w("pgNumType")) && finalize::pg_num_type_is_implicit_decimal(dom, c)) continue;
    const NodeId copy = dom.clone_subtree(c);
    if (gate && dom.name_is(copy, w("cols"))) {
      const auto v = dom.attribute(copy, w("equalWidth"));
      if (v && is_true_value(*v)) dom.set_attribute_value(copy, w("equalWidth"), std::nullopt);
    }
    dom.add(n, copy);
  }
  // Page numbering and form protection fall back on the original's.
  if (sa && *s != *sa) {
    for (std::string_view local : {"pgNumType", "formProt"}) {
      if (dom.element(*s, w(local))) continue;
      const auto from = dom.element(*sa, w(local));
      if (!from) continue;
      if (local == "pgNumType" && finalize::pg_num_type_is_implicit_decimal(dom, *from)) continue;
      dom.add(n, dom.clone_subtree(*from));
    }
  }
  order_sectpr_children(dom, n);

  if (gate && sa && *s != *sa) {
    if (!same_section_properties(dom, *sa, *s)) {
      const NodeId change = section_change_record(dom, *sa, settings);
      const auto ncols = dom.element(n, w("cols"));
      const auto acols = dom.element(*sa, w("cols"));
      if (ncols && acols) {
        if (!dom.attribute(*ncols, w("num")) && dom.attribute(*acols, w("num")))
          dom.set_attribute_value(*ncols, w("num"), "1");
        if (!dom.attribute(*ncols, w("equalWidth")) && dom.attribute(*acols, w("equalWidth")))
          dom.set_attribute_value(*ncols, w("equalWidth"), "1");
      }
      if (!dom.element(n, w("docGrid")) && dom.element(*sa, w("docGrid"))) {
        dom.add(n, element_with_attrs(dom, "docGrid", {{"linePitch", "0"}, {"type", "default"}}));
        order_sectpr_children(dom, n);
      }
      dom.add(n, change);
    }
  }
  return n;
}

// Step 12 of the input stage: unique titles over tables with two blanks.
finalize::TableTitles revised_two_blank_table_titles(Dom& dom, NodeId modified_story) {
  finalize::TableTitles out;
  const auto c = dom.elements(modified_story);
  const auto has_text = [&](NodeId p) { return dom.name_is(p, W::p()) && !finalize::para_has_no_text(dom, p); };
  const auto blank = [&](NodeId p) {
    if (!dom.name_is(p, W::p()) || !finalize::para_has_no_text(dom, p)) return false;
    for (NodeId k : dom.elements(p)) {
      if (dom.name_is(k, W::p_pr())) {
        if (dom.has_descendant(k, w("sectPr"))) return false;
        if (revision_processor::element_has_tracked_revisions::walk(dom, k)) return false;
      } else if (dom.name_is(k, W::r())) {
        for (NodeId rk : dom.elements(k))
          if (!dom.name_is(rk, W::r_pr())) return false;
        if (revision_processor::element_has_tracked_revisions::walk(dom, k)) return false;
      } else {
        return false;
      }
    }
    return true;
  };
  // A title is a paragraph with text followed by exactly two blanks and a
  // table (a table is never blank). The shapes are found first: the texts
  // are read, and counted over the whole story, only when one is there.
  std::vector<std::size_t> shaped;
  for (std::size_t i = 0; i + 3 < c.size(); ++i)
    if (dom.name_is(c[i + 3], W::tbl()) && has_text(c[i]) && blank(c[i + 1]) && blank(c[i + 2])) shaped.push_back(i);
  if (shaped.empty()) return out;
  std::map<std::string, std::size_t> counts;
  for (NodeId p : c)
    if (has_text(p)) ++counts[paragraph_w_text(dom, p)];
  for (const std::size_t i : shaped) {
    const std::string t = paragraph_w_text(dom, c[i]);
    if (finalize::trim_white(t).empty() || counts[t] != 1) continue;
    out.emplace(t, std::make_pair(dom.clone_subtree(c[i + 1]), dom.clone_subtree(c[i + 2])));
  }
  return out;
}

void hash_onto(Dom& dom, NodeId target, NodeId source, const DuzAzizazuvSettings& settings,
               preprocess::ParagraphHashMemo* memo = nullptr,
               const preprocess::SimpleParagraphHashes* ahead = nullptr) {
  // A duplicate unid leaves the target without correlated hashes; the
  // matching then falls back on the blocks' own hashes.
  (void)preprocess::hash_block_level_content(dom, target, source, settings,
                                             preprocess::null_rel_resolver, memo, ahead);
}

bool is_lone_mark_word(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && u.word().atoms.size() == 1 && lcs::atom_is_ppr(dom, u.word().atoms.front());
}

std::size_t leading_textless_paragraphs(const Dom& dom, const std::vector<ComparisonUnit>& units) {
  std::size_t n = 0;
  while (n < units.size() && units[n].is_group() &&
         units[n].group().group_type == ComparisonUnitGroupType::Paragraph && lcs::unit_is_textless(dom, units[n]))
    ++n;
  return n;
}

// Splits a paragraph group ending in a lone mark word into (other contents,
// mark word).
std::optional<std::pair<std::vector<ComparisonUnit>, ComparisonUnit>> split_closing_mark(const Dom& dom,
                                                                                       const ComparisonUnit& u) {
  if (!u.is_group() || u.group().group_type != ComparisonUnitGroupType::Paragraph) return std::nullopt;
  const auto& contents = u.group().contents;
  if (contents.empty() || !is_lone_mark_word(dom, contents.back())) return std::nullopt;
  std::vector<ComparisonUnit> rest(contents.begin(), contents.end() - 1);
  return std::make_pair(std::move(rest), contents.back());
}

CorrelatedSequence seq(std::optional<std::vector<ComparisonUnit>> before, std::optional<std::vector<ComparisonUnit>> after,
                       CorrelationStatus status) {
  CorrelatedSequence s;
  s.before = std::move(before);
  s.after = std::move(after);
  s.status = status;
  return s;
}

bool whole_replacement_shape(const std::vector<CorrelatedSequence>& list, std::size_t na, std::size_t nb) {
  return list.size() == 2 && list[0].status == CorrelationStatus::Inserted &&
         list[1].status == CorrelationStatus::Deleted && (!list[0].before || list[0].before->empty()) &&
         (!list[1].after || list[1].after->empty()) && list[0].after && list[0].after->size() == nb &&
         list[1].before && list[1].before->size() == na;
}

// A run of textless paragraphs standing on both sides of a replacement:
// where it starts in each and how long it is.
struct SharedRun {
  std::size_t a, b, length;
};

// The runs of two or more consecutive textless paragraphs, equal by hash,
// that the textless paragraphs of both sides share in order (their longest
// common subsequence, cut where either side is not consecutive). Nothing
// when the two counts multiply past a bound.
std::vector<SharedRun> shared_textless_runs(const Dom& dom, const std::vector<ComparisonUnit>& ra,
                                            const std::vector<ComparisonUnit>& rb) {
  static constexpr std::size_t MAX_CELLS = 1u << 20;
  const auto textless = [&](const std::vector<ComparisonUnit>& v) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (v[i].is_group() && v[i].group().group_type == ComparisonUnitGroupType::Paragraph &&
          lcs::unit_is_textless(dom, v[i]))
        out.push_back(i);
    return out;
  };
  const auto ta = textless(ra);
  const auto tb = textless(rb);
  if (ta.size() < 2 || tb.size() < 2 || ta.size() > MAX_CELLS / tb.size()) return {};
  const std::size_t n = ta.size(), m = tb.size();
  std::vector<std::uint32_t> len((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return len[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = ra[ta[i]].hash() == rb[tb[j]].hash() ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (ra[ta[i]].hash() == rb[tb[j]].hash() && at(i, j) == at(i + 1, j + 1) + 1) {
      pairs.emplace_back(ta[i], tb[j]);
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  std::vector<SharedRun> runs;
  for (std::size_t k = 0; k < pairs.size();) {
    std::size_t e = k + 1;
    while (e < pairs.size() && pairs[e].first == pairs[e - 1].first + 1 && pairs[e].second == pairs[e - 1].second + 1)
      ++e;
    if (e - k >= 2) runs.push_back({pairs[k].first, pairs[k].second, e - k});
    k = e;
  }
  return runs;
}

// Step 2a.3 to 2a.6: refining a whole-story replacement. The units are
// taken over, so each one is moved into its sequence rather than copied.
std::vector<CorrelatedSequence> refine_whole_replacement(Dom& dom, std::vector<ComparisonUnit> ra,
                                                         std::vector<ComparisonUnit> rb,
                                                         const DuzAzizazuvSettings& settings, bool& marks_paired) {
  using Moving = std::move_iterator<std::vector<ComparisonUnit>::iterator>;
  const auto moved = [](std::vector<ComparisonUnit>& v, std::size_t from, std::size_t to) {
    return std::vector<ComparisonUnit>(Moving(v.begin() + static_cast<std::ptrdiff_t>(from)),
                                       Moving(v.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  std::vector<CorrelatedSequence> lead;
  const std::size_t ka = leading_textless_paragraphs(dom, ra), kb = leading_textless_paragraphs(dom, rb);
  // Two stories of nothing but empty paragraphs share no text for the
  // verdict to find, which is no sign that they are unrelated: they are
  // matched as related ones are, so that an empty paragraph holding only
  // comment marks pairs with the other's empty one instead of replacing it.
  if (ka == ra.size() && kb == rb.size() && !ra.empty() && !rb.empty()) {
    std::vector<CorrelatedSequence> one;
    one.push_back(seq(std::move(ra), std::move(rb), CorrelationStatus::Unknown));
    return lcs::resolve_correlated_sequences(dom, std::move(one), settings);
  }
  const std::size_t k = std::min(ka, kb);
  if (k > 0 && k < ra.size() && k < rb.size()) {
    std::vector<CorrelatedSequence> one;
    one.push_back(seq(moved(ra, 0, k), moved(rb, 0, k), CorrelationStatus::Unknown));
    lead = lcs::resolve_correlated_sequences(dom, std::move(one), settings);
    ra.erase(ra.begin(), ra.begin() + static_cast<std::ptrdiff_t>(k));
    rb.erase(rb.begin(), rb.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // Runs of empty paragraphs both sides hold stay Equal: the replacement
  // falls into the stretches between them, the last of which takes the
  // closing-mark pairing below.
  if (const auto runs = shared_textless_runs(dom, ra, rb); !runs.empty()) {
    std::size_t pa = 0, pb = 0;
    for (const SharedRun& run : runs) {
      if (run.b > pb) lead.push_back(seq(std::nullopt, moved(rb, pb, run.b), CorrelationStatus::Inserted));
      if (run.a > pa) lead.push_back(seq(moved(ra, pa, run.a), std::nullopt, CorrelationStatus::Deleted));
      lead.push_back(seq(moved(ra, run.a, run.a + run.length), moved(rb, run.b, run.b + run.length),
                         CorrelationStatus::Equal));
      pa = run.a + run.length;
      pb = run.b + run.length;
    }
    ra = moved(ra, pa, ra.size());
    rb = moved(rb, pb, rb.size());
    if (ra.empty() || rb.empty()) {
      // Both stories end in the run: their closing marks are paired.
      marks_paired = ra.empty() && rb.empty();
      if (!rb.empty()) lead.push_back(seq(std::nullopt, std::move(rb), CorrelationStatus::Inserted));
      if (!ra.empty()) lead.push_back(seq(std::move(ra), std::nullopt, CorrelationStatus::Deleted));
      return lead;
    }
  }
  std::vector<CorrelatedSequence> tail;
  bool done = false;
  if (rb.size() >= 2 && !ra.empty()) {
    auto sa = split_closing_mark(dom, ra.back());
    auto sb = split_closing_mark(dom, rb.back());
    if (sa && sb && sb->first.empty() && lcs::marks_end_sections_alike(dom, sa->second, sb->second)) {
      tail.push_back(seq(std::nullopt, moved(rb, 0, rb.size() - 1), CorrelationStatus::Inserted));
      if (ra.size() >= 2) tail.push_back(seq(moved(ra, 0, ra.size() - 1), std::nullopt, CorrelationStatus::Deleted));
      if (!sa->first.empty()) tail.push_back(seq(std::move(sa->first), std::nullopt, CorrelationStatus::Deleted));
      std::vector<ComparisonUnit> mark_a, mark_b;
      mark_a.push_back(std::move(sa->second));
      mark_b.push_back(std::move(sb->second));
      tail.push_back(seq(std::move(mark_a), std::move(mark_b), CorrelationStatus::Equal));
      marks_paired = true;
      done = true;
    }
  }
  if (!done) {
    tail.push_back(seq(std::nullopt, std::move(rb), CorrelationStatus::Inserted));
    tail.push_back(seq(std::move(ra), std::nullopt, CorrelationStatus::Deleted));
  }
  lead.insert(lead.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return lead;
}

bool last_unit_in_closing_paragraph(const Dom& dom, const std::optional<std::vector<ComparisonUnit>>& list) {
  return list && !list->empty() && lcs::story_closing_paragraph(dom, list->back()).has_value();
}

// Declares the prefixes of both roots on the new document root and merges
// their mc:Ignorable lists.
NodeId new_document_root(Dom& dom, NodeId root_a, NodeId root_b) {
  const NodeId d = dom.new_element(w("document"));
  const XName xmlns_w = XName::get("w", "http://www.w3.org/2000/xmlns/");
  // The declarations are gathered with an index and stored once: a root can
  // declare thousands of prefixes.
  std::vector<xmllinq::AttrPair> declared{{xmlns_w, std::string(W::URI)}};
  std::unordered_set<XName> seen{xmlns_w};
  std::set<std::string> ignorable;
  const XName ign = namespaces::MC::name("Ignorable");
  for (NodeId root : {root_a, root_b}) {
    if (!dom.is_element(root)) continue;
    for (auto& [name, value] : dom.attributes(root)) {
      if (name.namespace_uri() == "http://www.w3.org/2000/xmlns/") {
        if (seen.insert(name).second) declared.emplace_back(name, std::move(value));
      } else if (name.eq(ign)) {
        std::string cur;
        for (char ch : value) {
          if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            if (!cur.empty()) ignorable.insert(cur);
            cur.clear();
          } else {
            cur += ch;
          }
        }
        if (!cur.empty()) ignorable.insert(cur);
      }
    }
  }
  dom.set_attributes(d, declared);
  if (!ignorable.empty()) {
    std::string joined;
    for (const auto& p : ignorable) {
      if (!joined.empty()) joined += ' ';
      joined += p;
    }
    dom.set_attribute_value(d, ign, joined);
  }
  return d;
}

// "Document contains {} inside {}" for the first paragraph, table, row or
// cell written inside a text element of the story: the document's reading
// takes its text as part of the text and the block as one of its own, which
// no redline can show both ways. Run content nested in a text element is
// read as the text's value, as the document's reading does.
std::optional<std::string> block_inside_text(const Dom& dom, NodeId story) {
  thread_local const std::array<XName, 4> texts = {W::t(), W::del_text(), W::instr_text(), w("delInstrText")};
  thread_local const std::array<XName, 4> blocks = {W::p(), W::tbl(), w("tr"), W::tc()};
  // A story holds far fewer blocks than text elements: the blocks are
  // looked up from first, and the text elements are read in order for the
  // first one only when some block stands inside one.
  const auto in_text = [&](NodeId block) {
    for (auto up = dom.parent(block); up && *up != story; up = dom.parent(*up))
      for (const XName& text : texts)
        if (dom.name_is(*up, text)) return true;
    return false;
  };
  const auto inside = dom.descendants_any(story, blocks);
  if (std::none_of(inside.begin(), inside.end(), in_text)) return std::nullopt;
  for (const NodeId t : dom.descendants_any(story, texts)) {
    // Most text elements hold their text alone: nothing to look through.
    const auto kids = dom.children(t);
    if (std::none_of(kids.begin(), kids.end(), [&](NodeId k) { return dom.is_element(k); })) continue;
    for (const NodeId e : dom.descendants(t)) {
      const XName& name = dom.name_ref(e);
      if (name == W::p() || name == W::tbl() || name == w("tr") || name == W::tc())
        return "Document contains " + std::string(name.local()) + " inside " + std::string(dom.name_ref(t).local());
    }
  }
  return std::nullopt;
}

// When the two closing marks pair as the story's last Equal piece, the
// modified closing paragraph is rebuilt under the original closing
// paragraph's Unid. It takes that Unid here: the re-keying of paired marks
// during production skips a mark whose properties changed, and the modified
// closing paragraph may still share its Unid with another original paragraph
// (its text matched that one's while its mark paired the closing one); both
// would then be rebuilt as one paragraph. Any other modified paragraph that
// carries the closing Unid (one the resolution or the restream keyed to the
// original closing paragraph while its own mark became an insertion) would be
// rebuilt into the closing paragraph and lose its mark; it gets a fresh Unid
// instead.
void keep_closing_paragraph_unid_unique(Dom& dom, const std::vector<CorrelatedSequence>& sequences,
                                        NodeId modified_story) {
  if (sequences.empty()) return;
  const auto& last = sequences.back();
  if (last.status != CorrelationStatus::Equal || !last.before || !last.after || last.before->size() != 1 ||
      last.after->size() != 1)
    return;
  const auto po = lcs::story_closing_paragraph(dom, last.before->front());
  const auto pm = lcs::story_closing_paragraph(dom, last.after->front());
  if (!po || !pm || *po == *pm) return;
  const auto u = dom.attribute(*po, namespaces::PT::unid());
  if (!u) return;
  const std::string target(*u);
  dom.set_attribute_value(*pm, namespaces::PT::unid(), target);
  for (NodeId p : dom.descendants(modified_story, W::p())) {
    if (p == *pm) continue;
    const auto v = dom.attribute(p, namespaces::PT::unid());
    if (v && *v == target) dom.set_attribute_value(p, namespaces::PT::unid(), unid::next_unid());
  }
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
thread_local int comparison_nesting = 0;
}  // namespace

int comparison_depth() noexcept { return comparison_nesting; }

ComparisonDepthScope::ComparisonDepthScope(int depth) noexcept : previous_(comparison_nesting) {
  comparison_nesting = depth;
}

ComparisonDepthScope::~ComparisonDepthScope() { comparison_nesting = previous_; }

std::expected<NodeId, BodyCompareError> try_compare_bodies_faithful_with_notes(
    Dom& dom, NodeId original_root, NodeId modified_root, NodeId original_story, NodeId modified_story,
    const DuzAzizazuvSettings& settings, const std::optional<footnotes::NotePartRoots>& notes) {
  // The paragraph memos never outlive this comparison, whatever the exit.
  finalize::ParagraphMemoScope memo_scope;
  const ComparisonDepthScope depth_scope(comparison_nesting + 1);
  BodyState st;
  st.nesting = comparison_nesting - 1;
  st.original_root = original_root;
  st.modified_root = modified_root;
  // A comparison nested in this one (of a note, of a text box) counts to
  // the stage that runs it.
  const auto stage = [](std::string_view name) {
    if (util::stages::listener != nullptr && comparison_nesting == 1) util::stages::begin(name);
  };

  // ---- Input stage ----
  stage("hashing");
  if (const auto closing = finalize::closing_paragraph_of_story(dom, modified_story))
    if (const auto ppr = dom.element(*closing, W::p_pr()))
      if (const auto sp = dom.element(*ppr, w("spacing")))
        st.modified_closing_spacing = finalize::sorted_attributes(dom, *sp);
  st.closing_ppr_a = finalize::closing_paragraph_properties(dom, original_story);
  st.closing_ppr_b = finalize::closing_paragraph_properties(dom, modified_story);
  // Whether the stories are long enough for their readings to be taken on
  // a core each.
  bool readings_at_once = false;
  {
    // The paragraphs are listed here, and read in two halves of each
    // story, on a core each where two are free: the reading reads the tree
    // alone, each half into records of its own, which are then joined (as
    // sets, whatever the order they were filled in).
    const XName jc_name = w("jc");
    const XName val_name = w("val");
    const std::vector<NodeId> paragraphs_a = dom.descendants(original_story, W::p());
    const std::vector<NodeId> paragraphs_b = dom.descendants(modified_story, W::p());
    const Dom& reading = dom;
    std::array<decltype(st.original_justified), 2> justified;
    std::array<decltype(st.modified_unjustified), 2> unjustified, unjustified_a;
    const auto half_of = [](const std::vector<NodeId>& all, std::size_t half) {
      const std::size_t middle = all.size() / 2;
      return half == 0 ? std::span(all).first(middle) : std::span(all).subspan(middle);
    };
    const auto read_half = [&](std::size_t half) {
      for (NodeId p : half_of(paragraphs_a, half)) {
        const auto ppr = reading.element(p, W::p_pr());
        const auto jc = ppr ? reading.element(*ppr, jc_name) : std::nullopt;
        if (!jc) {
          unjustified_a[half].insert(paragraph_w_text(reading, p));
          continue;
        }
        const auto v = reading.attribute(*jc, val_name);
        justified[half].emplace(paragraph_w_text(reading, p), v ? std::string(*v) : std::string());
      }
      for (NodeId p : half_of(paragraphs_b, half)) {
        const auto ppr = reading.element(p, W::p_pr());
        if (!ppr || !reading.element(*ppr, jc_name)) unjustified[half].insert(paragraph_w_text(reading, p));
      }
    };
    // Short stories are read here: a thread would cost more than it spares.
    readings_at_once = paragraphs_a.size() + paragraphs_b.size() >= PARAGRAPHS_WORTH_A_THREAD;
    util::parallel::both_if(readings_at_once, [&] { read_half(0); }, [&] { read_half(1); });
    st.original_justified = std::move(justified[0]);
    st.original_justified.merge(justified[1]);
    st.modified_unjustified = std::move(unjustified[0]);
    st.modified_unjustified.merge(unjustified[1]);
    st.original_unjustified = std::move(unjustified_a[0]);
    st.original_unjustified.merge(unjustified_a[1]);
  }
  const auto sa = story_section_properties(dom, original_story);
  st.gate = settings.merge_replaced_paragraphs;
  const bool gate = st.gate;
  const auto sb = gate ? story_section_properties(dom, modified_story) : std::nullopt;
  st.result_section = build_result_section(dom, original_story, sa, sb, gate, settings);
  if (gate) {
    // The section properties held by paragraph properties, found among the
    // stories' section properties by their parents (into a set, so the
    // order they are met in does not count).
    const XName sect_pr = w("sectPr");
    for (NodeId story : {original_story, modified_story})
      for (NodeId sp : dom.descendants(story, sect_pr))
        if (const auto parent = dom.parent(sp); parent && *parent != story && dom.name_is(*parent, W::p_pr()))
          st.paragraph_section_ids.insert(finalize::sectpr_identity(dom, sp));
  }
  const XName hoist = body_section_hoist();
  for (NodeId story : {original_story, modified_story})
    for (NodeId sp : dom.elements(story, w("sectPr"))) dom.set_attribute_value(sp, hoist, "1");
  for (NodeId story : {original_story, modified_story})
    if (auto refused = block_inside_text(dom, story))
      return std::unexpected(
          BodyCompareError{atomize::AtomizeError{atomize::AtomizeError::Kind::UnhandledContent, std::move(*refused)}});
  input::resolve_alternate_content(dom, original_story);
  input::resolve_alternate_content(dom, modified_story);
  input::sanitize_sdt_properties(dom, original_story);
  input::sanitize_sdt_properties(dom, modified_story);
  input::coalesce_all_paragraphs_of_both(dom, original_story, modified_story, readings_at_once);
  if (gate) {
    input::flatten_tracked_insertions_stamped(dom, original_story);
    const auto fingerprints = input::pending_deletion_fingerprints(dom, modified_story);
    input::flatten_tracked_deletions(dom, original_story, false, &fingerprints);
    input::flatten_tracked_deletions(dom, modified_story, true, nullptr);
  }
  unid::assign_to_all_elements(dom, original_story);
  unid::assign_to_all_elements(dom, modified_story);
  // A tree that never took a revision element's name holds none: the
  // stories are walked for one only when it took one.
  const bool may_hold_revisions = std::ranges::any_of(
      revision_processor::tracked_revision_names(), [&](const XName& name) { return dom.find_name(name) != nullptr; });
  const bool ha = may_hold_revisions && revision_processor::element_has_tracked_revisions::walk(dom, original_story);
  const bool hb = may_hold_revisions && revision_processor::element_has_tracked_revisions::walk(dom, modified_story);
  // The plain hashes of a story's simple paragraphs, taken while it is hashed
  // onto itself: a story without tracked revisions keeps what they read
  // through its acceptance below (only rsid attributes, annotations, empty
  // numbering properties and fills of empty cells change), and the readings
  // and titles only read it.
  preprocess::ParagraphHashMemo memo;
  // Where neither story holds tracked revisions and two cores are free, the
  // hashes of both stories' simple paragraphs are worked out ahead on a
  // core each (the working out only reads the tree); the hashing then
  // writes them. On one core the memo spares more.
  std::optional<preprocess::SimpleParagraphHashes> ahead_a, ahead_b;
  if (!ha && !hb && util::parallel::usable_cores() > 1) {
    const std::vector<NodeId> paragraphs_a = dom.descendants(original_story, W::p());
    const std::vector<NodeId> paragraphs_b = dom.descendants(modified_story, W::p());
    if (paragraphs_a.size() + paragraphs_b.size() >= PARAGRAPHS_WORTH_A_THREAD) {
      const Dom& reading = dom;
      util::parallel::both([&] { ahead_a = preprocess::simple_paragraph_hashes(reading, paragraphs_a, settings); },
                           [&] { ahead_b = preprocess::simple_paragraph_hashes(reading, paragraphs_b, settings); });
    }
  }
  // A story with tracked revisions is hashed onto a copy of it with them
  // settled (by settle), one without onto itself.
  const auto hash_story = [&](NodeId story, bool tracked, NodeId (*settle)(Dom&, NodeId),
                              const std::optional<preprocess::SimpleParagraphHashes>& ahead) {
    if (tracked) {
      NodeId copy = dom.clone_subtree(story);
      copy = settle(dom, copy);
      hash_onto(dom, story, copy, settings);
    } else {
      hash_onto(dom, story, story, settings, &memo, ahead ? &*ahead : nullptr);
    }
  };
  hash_story(original_story, ha, &revision_processor::accept_revisions_for_part_content, ahead_a);
  hash_story(modified_story, hb, &revision_processor::reject_revisions_document, ahead_b);
  ahead_a.reset();
  ahead_b.reset();
  // The hashing set attributes alone: what the walks above found holds.
  original_story = revision_processor::accept_revisions_for_part_content(dom, original_story, ha);
  modified_story = revision_processor::accept_revisions_for_part_content(dom, modified_story, hb);
  {
    // The two stories' readings only read the tree, each its own story into
    // a list of its own, and are taken on a core each where two are free.
    // Of the walks they make only those through a content control go by
    // name, and may bring the name index up to date: a walk of each story
    // by that name brings it up to date here first, wherever theirs could.
    const Dom& reading = dom;
    if (readings_at_once)
      for (const NodeId story : {original_story, modified_story}) (void)reading.descendants(story, W::sdt());
    util::parallel::both_if(
        readings_at_once, [&] { st.original_paragraphs = finalize::story_reading(reading, original_story, true); },
        [&] { st.modified_paragraphs = finalize::story_reading(reading, modified_story, true); });
  }
  st.readings_known = true;
  st.titles = revised_two_blank_table_titles(dom, modified_story);
  if (gate) {
    if (ha) hash_onto(dom, original_story, original_story, settings, &memo);
    if (hb) hash_onto(dom, modified_story, modified_story, settings, &memo);
  }
  preprocess::add_sha1_hash_to_block_level_content(dom, original_story, settings,
                                                   preprocess::null_rel_resolver, &memo);
  preprocess::add_sha1_hash_to_block_level_content(dom, modified_story, settings,
                                                   preprocess::null_rel_resolver, &memo);
  preprocess::set_section_breaks_apart(dom, original_story);
  preprocess::set_section_breaks_apart(dom, modified_story);
  // The memo's hashes and texts are not read past here.
  memo = {};

  // ---- Matching stage ----
  // Both sides are atomised (which changes the tree) before either is
  // grouped into units (which only reads it). The atom lists are taken
  // over by the units.
  stage("atomisation");
  auto atoms_a = atomize::create_comparison_unit_atom_list(dom, original_story, settings);
  if (!atoms_a) return std::unexpected(BodyCompareError{atoms_a.error()});
  auto atoms_b = atomize::create_comparison_unit_atom_list(dom, modified_story, settings);
  if (!atoms_b) return std::unexpected(BodyCompareError{atoms_b.error()});
  auto [units_a, units_b] = units::get_comparison_unit_lists(dom, std::move(*atoms_a), std::move(*atoms_b), settings,
                                                                UNITS_AT_ONCE);

  stage("matching");
  std::vector<CorrelatedSequence> sequences;
  bool marks_paired = false;
  if (gate) {
    bool found = false;
    {
      // The verdict and the resolution read the same units' text measures,
      // so one cache serves both. Between them units are only moved, and
      // the verdict stamps attributes alone: no unit's text changes while
      // the cache lives. It ends before restreaming rebuilds paragraphs.
      const lcs::UnitCacheScope cache_scope(dom, settings);
      auto verdict = lcs::unrelated_sources_verdict(dom, units_a, units_b, settings);
      auto& unrelated = verdict.sequences;
      found = verdict.whole || unrelated.has_value();
      if (!found) {
        std::vector<CorrelatedSequence> one;
        one.push_back(seq(std::move(units_a), std::move(units_b), CorrelationStatus::Unknown));
        sequences = lcs::resolve_correlated_sequences(dom, std::move(one), settings);
      } else if (!verdict.whole && !whole_replacement_shape(*unrelated, units_a.size(), units_b.size())) {
        sequences = std::move(*unrelated);
      } else {
        sequences = refine_whole_replacement(dom, std::move(units_a), std::move(units_b), settings, marks_paired);
      }
    }
    lcs::slide_changes_to_alike_formatting(dom, sequences);
    lcs::pair_story_final_marks(dom, sequences);
    if (found) lcs::pair_final_marks_behind_inserted_run(dom, sequences);
    if (dom.name_is(original_story, W::body())) {
      stage("restream");
      const auto pairs = cross_para::restream(dom, sequences, settings);
      cross_para::resync_paragraph_unids(dom, pairs);
    }
    keep_closing_paragraph_unid_unique(dom, sequences, modified_story);
    if (marks_paired) {
      st.final_empty_paired = true;
    } else if (!sequences.empty() && sequences.back().status == CorrelationStatus::Equal) {
      const auto& last = sequences.back();
      st.final_empty_paired = last.before && last.after &&
                              final_empty_paragraphs_paired(dom, *last.before, *last.after);
    }
  } else {
    std::vector<std::string> ha_hashes, hb_hashes;
    for (const auto& u : units_a)
      if (u.is_group()) ha_hashes.push_back(u.group().hash);
    for (const auto& u : units_b)
      if (u.is_group()) hb_hashes.push_back(u.group().hash);
    bool common = false;
    if (ha_hashes.size() >= 4 && hb_hashes.size() >= 4) {
      const std::set<std::string> hs(ha_hashes.begin(), ha_hashes.end());
      for (const auto& h : hb_hashes)
        if (hs.contains(h)) {
          common = true;
          break;
        }
    }
    if (ha_hashes.size() >= 4 && hb_hashes.size() >= 4 && !common) {
      sequences.push_back(seq(std::move(units_a), std::nullopt, CorrelationStatus::Deleted));
      sequences.push_back(seq(std::nullopt, std::move(units_b), CorrelationStatus::Inserted));
    } else {
      std::vector<CorrelatedSequence> one;
      one.push_back(seq(std::move(units_a), std::move(units_b), CorrelationStatus::Unknown));
      sequences = lcs::resolve_correlated_sequences(dom, std::move(one), settings);
      lcs::slide_changes_to_alike_formatting(dom, sequences);
    }
  }
  if (!sequences.empty() && sequences.back().status == CorrelationStatus::Equal)
    st.closing_matched = last_unit_in_closing_paragraph(dom, sequences.back().after);

  // ---- Production stage ----
  stage("production");
  st.counter = 1;
  lcs_table::mark_rows_as_deleted_or_inserted(dom, settings, sequences, st.counter);
  auto flattened = produce::flatten_to_comparison_unit_atom_list(dom, std::move(sequences));
  auto& flat = flattened.atoms;
  produce::split_pairs_of_other_text_or_links(dom, flat, settings);
  if (settings.move_detection) moves::detect_moves_memoized(dom, flat, settings);
  formatchg::detect_format_changes_in_atom_list(dom, flat, settings.track_format_changes);
  produce::assemble_ancestor_unids(dom, flat);
  const auto children = produce::produce_new_wml_markup_from_correlated_sequence(dom, flat, settings, st.counter);
  // Past the markup only the note step reads the atoms, and of them only
  // the note references: these are kept, and the flat list goes now, with
  // the copies of the before atoms its paired atoms stand in, before the
  // passes below grow the tree; a long one is freed on another thread.
  std::vector<footnotes::NoteReference> note_refs;
  if (notes) note_refs = footnotes::note_references(dom, flat);
  if (flat.size() >= FREE_ELSEWHERE_FROM_ATOMS)
    util::background::drop(std::move(flattened));
  else
    flattened = {};
  const NodeId d = new_document_root(dom, original_root, modified_root);
  {
    const NodeId body = dom.new_element(W::body());
    for (NodeId c : children) dom.add(body, c);
    dom.add(d, body);
  }
  const auto transformed = produce::mark_content_transform(dom, d, settings, st.counter);
  if (transformed.empty()) util::stop::fail("root transform yields one node");
  NodeId r = transformed.front();
  input::coalesce_all_paragraphs(dom, r);
  produce::ignore_pt14_namespace(dom, r);
  if (notes) {
    stage("notes");
    auto noted = footnotes::process_footnote_endnote(dom, r, note_refs, *notes, settings, st.counter);
    if (!noted) return std::unexpected(BodyCompareError{noted.error()});
  }
  stage("finalize");
  NodeId s = finalize::finish_story(dom, r, settings, st);
  // Ids in document order again, the new records included.
  if (gate && track_paragraph_section_changes(dom, s, original_story, settings, st.counter))
    finalize::fix_up_revision_ids(dom, s);
  return s;
}

}  // namespace comparer
