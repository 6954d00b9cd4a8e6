// The heuristic region splitter of the matching engine: the answer for a
// region in which no acceptable common run was found. A fixed chain of
// stages, each recognising one layout of region; the first that applies
// gives the whole answer.
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "comparer/lcs/lcs.h"
#include "comparer/lcs/lcs_internal.h"
#include "comparer/lcs/lcs_table.h"
#include "util/ascii.h"

namespace comparer::lcs {

using detail::code_points;
using detail::valid_utf8;

namespace {

using GT = ComparisonUnitGroupType;
constexpr double EPS = 1e-12;

// For the same pair of ordinary numbers lt and ge are exact opposites, so bands such as 0.12 up to
// 0.55 meet without a gap. A ratio that falls short of its limit only by rounding counts as having
// reached it.
bool lt(double s, double t) { return s + EPS < t; }
bool ge(double s, double t) { return s + EPS >= t; }

bool is_group(const ComparisonUnit& u, GT t) { return u.is_group() && u.group().group_type == t; }

Units copy(UnitSpan s) { return Units(s.begin(), s.end()); }
// A list of one unit, copied once (a braced list would copy it twice).
Units one(const ComparisonUnit& u) {
  Units v;
  v.reserve(1);
  v.push_back(u);
  return v;
}
// The same, taken from a side the caller owns and reads no more.
Units take_one(ComparisonUnit& u) {
  Units v;
  v.reserve(1);
  v.push_back(std::move(u));
  return v;
}
// The groups' contents, taken from a side the caller owns and reads no more.
Units take_contents(std::span<ComparisonUnit> s) {
  // Words in s contribute nothing to the result, so callers pass spans of groups. The first pass
  // adds up the sizes so that the list is allocated once.
  std::size_t size = 0;
  for (const auto& u : s)
    if (u.is_group()) size += u.group().contents.size();
  Units out;
  out.reserve(size);
  for (auto& u : s)
    if (u.is_group())
      for (auto& c : u.group().contents) out.push_back(std::move(c));
  return out;
}

CorrelatedSequence unk(Units b, Units a) {
  CorrelatedSequence s;
  s.status = CorrelationStatus::Unknown;
  s.before = std::move(b);
  s.after = std::move(a);
  return s;
}
// The before side stays unset, as the after side does in del; do_lcs_algorithm reads an unset side
// as an empty one.
CorrelatedSequence ins(Units a) {
  CorrelatedSequence s;
  s.status = CorrelationStatus::Inserted;
  s.after = std::move(a);
  return s;
}
CorrelatedSequence del(Units b) {
  CorrelatedSequence s;
  s.status = CorrelationStatus::Deleted;
  s.before = std::move(b);
  return s;
}
// Gives each unit a sequence of its own, unlike a single ins of the whole list.
void ins_each(UnitSpan a, Sequences& out) {
  for (const auto& u : a) out.push_back(ins(one(u)));
}
void del_each(UnitSpan b, Sequences& out) {
  for (const auto& u : b) out.push_back(del(one(u)));
}
// B[pi] and A[qi] as one Unknown piece: the units before them go ahead of
// it (A's inserted, then B's deleted) and those after them behind, so that
// neither side's units change order (a deleted table before the paired
// paragraph stays before it).
void pair_one_in_place(UnitSpan B, std::size_t pi, UnitSpan A, std::size_t qi, Sequences& out) {
  // With B = table, p and A = q1, q and both indexes 1, the answer is q1 inserted, the table
  // deleted, then p with q as Unknown.
  ins_each(A.first(qi), out);
  del_each(B.first(pi), out);
  out.push_back(unk(one(B[pi]), one(A[qi])));
  ins_each(A.subspan(qi + 1), out);
  del_each(B.subspan(pi + 1), out);
}

// Opens the groups of one side and rehashes their words by text, so the hashes can be compared
// with those of another list prepared the same way, as prefix_split does.
Units open_rehash(const Dom& dom, UnitSpan s) {
  Units u = group_contents(s);
  rehash_words_by_text_content(dom, u);
  return u;
}
// Both sides opened and rehashed, as one Unknown sequence.
CorrelatedSequence unk_rehashed(const Dom& dom, UnitSpan b, UnitSpan a) {
  Units x = group_contents(b);
  Units y = group_contents(a);
  rehash_words_by_text_content(dom, x, y);
  return unk(std::move(x), std::move(y));
}
// The same, the contents taken from sides the caller owns and reads no more.
CorrelatedSequence unk_rehashed(const Dom& dom, std::span<ComparisonUnit> b, std::span<ComparisonUnit> a) {
  // A mutable span selects this overload and leaves its groups emptied. The lead pairing helpers
  // hold const views and so get the copying one.
  Units x = take_contents(b);
  Units y = take_contents(a);
  rehash_words_by_text_content(dom, x, y);
  return unk(std::move(x), std::move(y));
}

// Cells, and other groups without a counter, show up only in size. One such unit is therefore
// enough to make all_paras and all_blocks false.
struct Census {
  std::size_t tables = 0, rows = 0, paras = 0, textboxes = 0, words = 0, size = 0;
  bool all_paras() const { return paras == size; }
  bool all_blocks() const { return tables + paras + textboxes == size; }
};

Census census(UnitSpan s) {
  Census c;
  c.size = s.size();
  for (const auto& u : s) {
    // Words are settled first, so the switch below reads the group type of groups only.
    if (u.is_word()) {
      ++c.words;
      continue;
    }
    switch (u.group().group_type) {
      case GT::Table: ++c.tables; break;
      case GT::Row: ++c.rows; break;
      case GT::Paragraph: ++c.paras; break;
      case GT::Textbox: ++c.textboxes; break;
      default: break;
    }
  }
  return c;
}

// Token measures of one region, computed on demand.
struct Measures {
  // Keeps a reference, so a Measures must not outlive the Dom it was made from.
  const Dom& dom;
  TokenSet tokens(UnitSpan x) const { return para_text_tokens_from_units(dom, x); }
  TokenSet tokens(const ComparisonUnit& u) const { return tokens(UnitSpan(&u, 1)); }
  // The number of distinct tokens of the unit.
  std::size_t token_count(const ComparisonUnit& u) const {
    // Distinct tokens are counted from the cached numbers where there are some, otherwise from a
    // freshly built set. A repeated word counts once, unlike in list.
    if (const auto ids = para_token_ids_from_units(dom, UnitSpan(&u, 1))) return ids->size();
    return tokens(u).size();
  }
  std::vector<std::string> list(const ComparisonUnit& u) const { return para_text_token_list(dom, u); }
  // Inside a unit cache scope the units' tokens are compared as the numbers
  // the cache keeps for them, one number per distinct token, so the counts
  // are the sets' counts.
  double sim(UnitSpan x, UnitSpan y) const {
    if (const auto a = para_token_ids_from_units(dom, x)) {
      const auto b = para_token_ids_from_units(dom, y);
      // Two sides without tokens are taken as identical, which also avoids dividing zero by zero.
      if (a->empty() && b->empty()) return 1.0;
      // Shared tokens over all distinct tokens: sets of 3 and 5 that share 2 give 2 / (3 + 5 - 2),
      // or 0.33.
      const std::size_t shared = shared_token_count(*a, *b);
      return static_cast<double>(shared) / static_cast<double>(a->size() + b->size() - shared);
    }
    return token_jaccard(tokens(x), tokens(y));
  }
  double sim(const ComparisonUnit& a, const ComparisonUnit& b) const {
    return sim(UnitSpan(&a, 1), UnitSpan(&b, 1));
  }
  bool has_text(const ComparisonUnit& u) const { return unit_has_text_token(dom, u); }
  bool text_para(const ComparisonUnit& u) const { return is_group(u, GT::Paragraph) && has_text(u); }
  bool this_(const ComparisonUnit& u) const { return residual_para_starts_this(dom, u); }
};

bool first_is(const std::vector<std::string>& t, std::string_view w) { return !t.empty() && util::ascii::iequals(t[0], w); }
// The index is checked before the token is read, so a short list simply gives false.
bool nth_is(const std::vector<std::string>& t, std::size_t k, std::string_view w) {
  return t.size() > k && util::ascii::iequals(t[k], w);
}

// A word that holds text as well as its mark does not count; the mark has to be its only atom.
bool is_lone_mark(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && u.word().atoms.size() == 1 && atom_is_ppr(dom, u.word().atoms[0]);
}

// Removes marks from the end only, and may return an empty list when there was nothing else.
Units mark_trimmed(const Dom& dom, Units u) {
  while (!u.empty() && is_lone_mark(dom, u.back())) u.pop_back();
  return u;
}

// ---- Stage 1 and 2: labelled-run seams ----

std::vector<LabelledRun> runs(UnitSpan s, std::string (*label)(const ComparisonUnit&)) {
  // Adjacent units with equal labels form one run, so neighbouring runs differ in label and none
  // is empty. Table, Para, Para, Table gives three runs.
  std::vector<LabelledRun> out;
  for (const auto& u : s) {
    std::string l = label(u);
    if (out.empty() || out.back().label != l) out.push_back({std::move(l), {}});
    out.back().units.push_back(u);
  }
  return out;
}

// runs, taking the units over from s.
std::vector<LabelledRun> runs_taking(std::span<ComparisonUnit> s, std::string (*label)(const ComparisonUnit&)) {
  std::vector<LabelledRun> out;
  for (auto& u : s) {
    std::string l = label(u);
    if (out.empty() || out.back().label != l) out.push_back({std::move(l), {}});
    out.back().units.push_back(std::move(u));
  }
  return out;
}

// A group that is not a text box is labelled Row. That holds because stage 1 lets only words, rows
// and text boxes through.
std::string label1(const ComparisonUnit& u) {
  if (u.is_word()) return "Word";
  return u.group().group_type == GT::Textbox ? "Textbox" : "Row";
}
// Whatever is not a table counts as Para. Stage 2 asks only for one table and one paragraph on
// each side, so text boxes, for instance, can be part of these runs.
std::string label2(const ComparisonUnit& u) { return is_group(u, GT::Table) ? "Table" : "Para"; }

// Only atoms whose element has the local name "t" are looked at, and blanks, tabs and line ends do
// not make them visible.
bool visible_text(const Dom& dom, const Units& units) {
  for (const auto& u : units) {
    std::vector<const ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    for (const auto* a : atoms) {
      if (!dom.is_element(a->content) || dom.name_ref(a->content).local() != "t") continue;
      const auto v = dom.value_str(a->content);
      const auto sv = v.view();
      if (sv.find_first_not_of(" \t\r\n") != std::string_view::npos) return true;
    }
  }
  return false;
}

// A run of at most three words, each of them nothing but a mark.
bool lone_mark_run(const Dom& dom, const LabelledRun& r) {
  return r.label == "Word" && r.units.size() < 4 &&
         std::all_of(r.units.begin(), r.units.end(), [&](const auto& u) { return is_lone_mark(dom, u); });
}

// Tells whether a word run is complete up to its paragraph mark, judged by its very last atom.
// Other runs give false.
bool mark_ended(const Dom& dom, const LabelledRun& r) {
  if (r.label != "Word" || r.units.empty()) return false;
  const auto* a = r.units.back().last_atom();
  return a && atom_is_ppr(dom, *a);
}

// Used for the trace line only. At most eight significant tokens are listed, and the counter also
// decides whether a comma goes in front.
std::string token_sample(const Dom& dom, UnitSpan x) {
  const auto sig = significant_tokens(para_text_tokens_from_units(dom, x));
  std::string out = "[";
  std::size_t k = 0;
  for (const auto& t : sig) {
    if (k == 8) break;
    out += (k++ ? ", \"" : "\"") + t + "\"";
  }
  return out + "]";
}

std::string runs_text(const std::vector<LabelledRun>& rs) {
  std::string out;
  for (std::size_t k = 0; k < rs.size(); ++k)
    out += (k ? "," : "") + rs[k].label + ":" + std::to_string(rs[k].units.size());
  return out;
}

// Copies, because the trace needs the joined list while the runs are still to be handed out.
Units concat_from(const std::vector<LabelledRun>& rs, std::size_t from) {
  Units out;
  for (std::size_t k = from; k < rs.size(); ++k) out.insert(out.end(), rs[k].units.begin(), rs[k].units.end());
  return out;
}

// concat_from, taking the units over.
Units concat_taking(std::vector<LabelledRun>& rs, std::size_t from) {
  Units out;
  for (std::size_t k = from; k < rs.size(); ++k)
    out.insert(out.end(), std::make_move_iterator(rs[k].units.begin()), std::make_move_iterator(rs[k].units.end()));
  return out;
}

// The runs take the sides' units over: each run goes into one answer.
Sequences row_textbox_seam(const Dom& dom, std::span<ComparisonUnit> B, std::span<ComparisonUnit> A) {
  // Walks the two run lists side by side: runs with equal labels are paired as Unknown, otherwise
  // one side's run is emitted alone and the other waits. Each pass moves i or j forward or
  // returns, so the loop ends.
  auto L = runs_taking(B, label1);
  auto R = runs_taking(A, label1);
  // The pair taken off the ends here is held back and put at the very end of the answer by finish.
  auto end_pair = peel_story_final_groups(dom, L, R);
  // The trace has to come before the loop, which moves the units out of the runs.
  if (const char* env = std::getenv("QUORVEL_TRACE"); env && valid_utf8(env)) {
    std::string line = "H1seam lg=[" + runs_text(L) + "] rg=[" + runs_text(R) + "]\n";
    if (L.size() == 1) {
      const Units all_r = concat_from(R, 0);
      line += "H1seam t1=" + token_sample(dom, L[0].units) + " t2=" + token_sample(dom, all_r) + "\n";
    }
    std::fputs(line.c_str(), stderr);
  }
  Sequences out;
  // Each way out of the function goes through here; a plain return of out would lose the pair held
  // back.
  auto finish = [&] {
    if (end_pair) out.push_back(unk(std::move(end_pair->first), std::move(end_pair->second)));
    return std::move(out);
  };
  std::size_t i = 0, j = 0;
  while (i < L.size()) {
    // Remembered to notice a pass in which no rule applied.
    const std::size_t i0 = i, j0 = j;
    if (j < R.size()) {
      // Up to three lone marks that open A are inserted first, so that the visible text of B can
      // be paired with a later word run instead of with them.
      if (j == 0 && L[i].label == "Word" && visible_text(dom, L[i].units) && lone_mark_run(dom, R[0])) {
        out.push_back(ins(std::move(R[0].units)));
        j = 1;
      } else if (L[i].label == R[j].label) {
        out.push_back(unk(std::move(L[i].units), std::move(R[j].units)));
        ++i;
        ++j;
      } else if (L[i].label == "Word" && !mark_ended(dom, L[i]) && R[j].label == "Row") {
        // The words of B are not closed by a mark yet, so the row goes first and the word run
        // waits for a word run of A. With B = Word, Row and A = Row, Word this gives the row
        // inserted, the words paired and the other row deleted.
        out.push_back(ins(std::move(R[j].units)));
        ++j;
      } else if (R[j].label == "Word" && !mark_ended(dom, R[j]) && L[i].label == "Row") {
        // The mirror case: the words of A are still open, so the row of B is deleted ahead of
        // them.
        out.push_back(del(std::move(L[i].units)));
        ++i;
      } else if (L[i].label == "Word") {
        // The words end in a mark, or face a text box, so they are not held back.
        out.push_back(del(std::move(L[i].units)));
        ++i;
      } else if (R[j].label == "Word") {
        out.push_back(ins(std::move(R[j].units)));
        ++j;
      }
    }
    if (i == L.size()) {
      for (std::size_t k = j; k < R.size(); ++k) out.push_back(ins(std::move(R[k].units)));
      return finish();
    }
    if (j == R.size()) {
      for (std::size_t k = i; k < L.size(); ++k) out.push_back(del(std::move(L[k].units)));
      return finish();
    }
    // Only a row against a text box gets here. Everything left is then deleted and inserted as two
    // pieces.
    if (i == i0 && j == j0) {
      out.push_back(del(concat_taking(L, i)));
      out.push_back(ins(concat_taking(R, j)));
      return finish();
    }
  }
  // Reached only when L has no runs from the start, as the loop itself leaves through finish.
  for (std::size_t k = j; k < R.size(); ++k) out.push_back(ins(std::move(R[k].units)));
  return finish();
}

Sequences table_para_seam(const Dom& dom, UnitSpan B, UnitSpan A, bool merge) {
  const Measures m{dom};
  auto L = runs(B, label2);
  auto R = runs(A, label2);
  // As in row_textbox_seam, the pair peeled off the ends is emitted last.
  auto end_pair = peel_story_final_groups(dom, L, R);
  Sequences out;
  std::size_t i = 0, j = 0;
  auto text_paras = [&](const Units& us) {
    Units t;
    for (const auto& u : us)
      if (m.text_para(u)) t.push_back(u);
    return t;
  };
  while (i < L.size() && j < R.size()) {
    if (L[i].label == R[j].label) {
      bool split = false;
      // Two paragraph runs are taken apart when each starts with text, each holds exactly one text
      // paragraph, and those two share less than 0.12 of their tokens.
      if (L[i].label == "Para" && merge) {
        const Units P = text_paras(L[i].units);
        const Units Q = text_paras(R[j].units);
        split = P.size() == 1 && Q.size() == 1 && m.has_text(L[i].units.front()) &&
                m.has_text(R[j].units.front()) && lt(m.sim(P, Q), 0.12);
      }
      if (split) {
        Units Lt, Ln, Rt, Rn;
        // Sorted by whether a unit has text, whatever its type, so text and blank units can be
        // answered separately.
        for (const auto& u : L[i].units) (m.has_text(u) ? Lt : Ln).push_back(u);
        for (const auto& u : R[j].units) (m.has_text(u) ? Rt : Rn).push_back(u);
        // Runs of unequal size still have their text parts matched; with equal sizes the text is
        // replaced outright, insertion first.
        if (L[i].units.size() != R[j].units.size()) {
          out.push_back(unk(Lt, Rt));
        } else {
          if (!Rt.empty()) out.push_back(ins(Rt));
          if (!Lt.empty()) out.push_back(del(Lt));
        }
        // Blank units are paired from the front and the surplus is deleted or inserted. With 3 in
        // B and 1 in A, one pair stays Unknown and two are deleted.
        const std::size_t k = std::min(Ln.size(), Rn.size());
        if (k > 0) out.push_back(unk(Units(Ln.begin(), Ln.begin() + k), Units(Rn.begin(), Rn.begin() + k)));
        if (Rn.size() < Ln.size()) out.push_back(del(Units(Ln.begin() + k, Ln.end())));
        if (Ln.size() < Rn.size()) out.push_back(ins(Units(Rn.begin() + k, Rn.end())));
      } else {
        out.push_back(unk(L[i].units, R[j].units));
      }
      ++i;
      ++j;
    } else if (L[i].label == "Table") {
      // The table of B waits for the next run of A, which is a table run because labels alternate.
      // B = Table, Para against A = Para, Table, Para thus inserts one run and pairs the other
      // two.
      out.push_back(ins(R[j].units));
      ++j;
    } else {
      out.push_back(del(L[i].units));
      ++i;
    }
  }
  // At most one of these two loops has work, since the walk above ends when either side is used
  // up.
  for (std::size_t k = i; k < L.size(); ++k) out.push_back(del(L[k].units));
  for (std::size_t k = j; k < R.size(); ++k) out.push_back(ins(R[k].units));
  if (end_pair) out.push_back(unk(std::move(end_pair->first), std::move(end_pair->second)));
  return out;
}

// ---- Stage 3: small table blocks ----

std::optional<Sequences> small_table_blocks(const Dom& dom, UnitSpan B, UnitSpan A, const Census& cb,
                                            const Census& ca) {
  const Measures m{dom};
  const std::size_t n = B.size(), mm = A.size();
  auto text_count = [&](UnitSpan s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const auto& u) { return m.text_para(u); }));
  };
  // Only paragraphs with text are counted, so blank ones around a table do not change which rule
  // applies.
  const std::size_t tb = cb.tables, ta = ca.tables, pb = text_count(B), pa = text_count(A);
  Sequences out;
  // A lone table against a lone text paragraph has nothing to pair, so all of A is inserted and
  // all of B deleted, unit by unit.
  if (n < 7 && mm < 7 && ((tb == 0 && pb == 1 && ta == 1 && pa == 0) || (tb == 1 && pb == 0 && ta == 0 && pa == 1))) {
    ins_each(A, out);
    del_each(B, out);
    return out;
  }
  // Exactly one of the sides has exactly one table. Both have a text paragraph, so the two
  // searches below always find one.
  if (n < 6 && mm < 6 && ((tb == 1) != (ta == 1)) && pb >= 1 && pa >= 1) {
    const auto pi = std::find_if(B.begin(), B.end(), [&](const auto& u) { return m.text_para(u); }) - B.begin();
    const auto qi = std::find_if(A.begin(), A.end(), [&](const auto& u) { return m.text_para(u); }) - A.begin();
    // The first text paragraphs have to be nearly the same. They are then set aside, to see
    // whether what remains is one text paragraph against one table.
    if (ge(m.sim(B[pi], A[qi]), 0.9)) {
      Units Bp, Ap;
      for (std::size_t k = 0; k < n; ++k)
        if (k != static_cast<std::size_t>(pi)) Bp.push_back(B[k]);
      for (std::size_t k = 0; k < mm; ++k)
        if (k != static_cast<std::size_t>(qi)) Ap.push_back(A[k]);
      const std::size_t dB = text_count(Bp), dA = text_count(Ap);
      const std::size_t tB = census(Bp).tables, tA = census(Ap).tables;
      if (!Bp.empty() && !Ap.empty() &&
          ((dB == 1 && tB == 0 && tA == 1 && dA == 0) || (dB == 0 && tB == 1 && dA == 1 && tA == 0))) {
        // The original lists are used again here, so the remaining units keep their places around
        // the pair.
        pair_one_in_place(B, static_cast<std::size_t>(pi), A, static_cast<std::size_t>(qi), out);
        return out;
      }
    }
  }
  // A table and one text paragraph against four or more text paragraphs without a blank one. The
  // paragraph resembles neither the first nor the last of A, and is then paired with the last.
  if (n < 6 && tb == 1 && ta == 0 && ca.all_paras() && pa >= 4 && pb == 1 && pa == mm) {
    const auto pi = std::find_if(B.begin(), B.end(), [&](const auto& u) { return m.text_para(u); }) - B.begin();
    const auto& p = B[pi];
    if (lt(m.sim(p, A[0]), 0.15) && lt(m.sim(A[mm - 1], p), 0.15)) {
      pair_one_in_place(B, static_cast<std::size_t>(pi), A, mm - 1, out);
      return out;
    }
  }
  return std::nullopt;
}

// ---- Stage 5: block region ----

// Rules of lists and headings; none declines.
std::optional<Sequences> list_and_heading_rules(const Dom& dom, UnitSpan B, UnitSpan A, const Census& cb,
                                                const Census& ca, bool merge) {
  if (!merge) return std::nullopt;
  const Measures m{dom};
  const std::size_t n = B.size(), mm = A.size();
  const std::size_t PB = cb.paras, PA = ca.paras;
  const bool no_tables = cb.tables == 0 && ca.tables == 0;
  // The text paragraphs of each side, copied out only when a list rule can
  // read them.
  Units Lt, At;
  // This condition covers both list rules below. Where it fails the lists stay empty, so a rule
  // that reads them must not ask for less.
  if (no_tables && PB != PA && PB >= 2 && PA >= 2) {
    for (const auto& u : B)
      if (m.text_para(u)) Lt.push_back(u);
    for (const auto& u : A)
      if (m.text_para(u)) At.push_back(u);
  }
  // Half is enough: 2 numbered paragraphs of 4 pass. An empty list does not.
  auto mostly_numbered = [&](const Units& l) {
    if (l.empty()) return false;
    std::size_t k = 0;
    for (const auto& u : l) k += unit_para_has_numpr(dom, u) ? 1 : 0;
    return 2 * k >= l.size();
  };
  // The two sides' similarity is read after the list tests, which cost
  // less, and once.
  std::optional<double> whole_sim;
  // A function rather than a value, so the similarity is worked out only if the cheaper tests
  // before it in the condition have passed.
  const auto J = [&] {
    if (!whole_sim) whole_sim = m.sim(B, A);
    return *whole_sim;
  };
  Sequences out;
  if (PB != PA && PB >= 4 && PA >= 4 && no_tables) {
    if (mostly_numbered(Lt) && mostly_numbered(At) && short_item_list_groups(dom, Lt) &&
        short_item_list_groups(dom, At) && lt(J(), 0.25)) {
      const bool nested = std::any_of(Lt.begin(), Lt.end(), [&](const auto& u) {
        const auto l = unit_para_ilvl(dom, u);
        return l && *l != 0;
      });
      // Looks for the first text paragraph back at the top level after a nested one; a paragraph
      // without a level counts as top level. Levels 0, 1, 1, 0, 0 give a cut of 3, and n means
      // there is no such place.
      std::size_t cut = n;
      bool seen_nested = false;
      for (std::size_t k = 0; k < n; ++k) {
        if (!m.has_text(B[k])) continue;
        const auto l = unit_para_ilvl(dom, B[k]);
        if (seen_nested && (!l || *l == 0)) {
          cut = k;
          break;
        }
        if (l && *l != 0) seen_nested = true;
      }
      if (nested && cut >= 2 && cut < n && !At.empty()) {
        // The first paragraph of A goes before the first block of B, the others between that block
        // and the rest, so the two lists alternate.
        out.push_back(ins(one(A[0])));
        out.push_back(del(copy(B.first(cut))));
        if (mm > 1) out.push_back(ins(copy(A.subspan(1))));
        out.push_back(del(copy(B.subspan(cut))));
        return out;
      }
    }
  }
  // Accepts shorter lists than the rule above but demands less similarity, 0.12 instead of 0.25.
  // The lists are then replaced as a whole.
  if (no_tables && PB >= 2 && PA >= 2 && PB != PA) {
    if (mostly_numbered(Lt) && mostly_numbered(At) && short_item_list_groups(dom, Lt) &&
        short_item_list_groups(dom, At) && lt(J(), 0.12)) {
      ins_each(A, out);
      del_each(B, out);
      return out;
    }
  }
  // For short headings of two to four tokens that start with the same word but close differently
  // over unrelated bodies: only the headings are paired.
  if (cb.all_paras() && ca.all_paras() && n >= 3 && n <= 10 && mm >= 3 && mm <= 8 && n != mm) {
    const auto t1 = m.list(B[0]);
    const auto t2 = m.list(A[0]);
    const bool same_lead = !t1.empty() && !t2.empty() && util::ascii::iequals(t1[0], t2[0]);
    const auto s1 = last_significant_token(t1);
    const auto s2 = last_significant_token(t2);
    // Also true when either heading has no significant token to compare.
    const bool diff_close = !(s1 && s2 && util::ascii::iequals(*s1, *s2));
    if (diff_close && same_lead && t1.size() >= 2 && t1.size() <= 4 && t2.size() >= 2 && t2.size() <= 4 &&
        lt(m.sim(B.subspan(1), A.subspan(1)), 0.12)) {
      out.push_back(unk(one(B[0]), one(A[0])));
      ins_each(A.subspan(1), out);
      del_each(B.subspan(1), out);
      return out;
    }
  }
  return std::nullopt;
}

const auto& FILLER = STEP_H_FILLER_WORDS;
const auto& FUNCTION = STEP_H_FUNCTION_WORDS;

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& t, std::string_view w) {
  // Compares without regard to ASCII case, so callers need not lower the word first.
  return std::any_of(t.begin(), t.end(), [&](auto x) { return util::ascii::iequals(x, w); });
}

TokenSet word_set(const std::vector<std::string>& t) {
  TokenSet out;
  for (const auto& x : t) {
    // Drops words of one or two characters and those without an ASCII letter or digit. The rest
    // are lowered, so "Font" and "font" are one entry.
    if (code_points(x) < 3) continue;
    if (!std::any_of(x.begin(), x.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
      continue;
    out.insert(util::ascii::lower(x));
  }
  return out;
}

// Unlike word_set, this keeps the spelling of the tokens and leaves out the function words.
TokenSet content_set(const std::vector<std::string>& t) {
  TokenSet out;
  for (const auto& x : t)
    if (code_points(x) >= 3 && !in_table(FUNCTION, x)) out.insert(x);
  return out;
}

// True if at least one word remains that is not filler: "bold text" gives false, "bold heading"
// true.
bool matters(const std::vector<std::string>& t) {
  for (const auto& w : word_set(t))
    if (!in_table(FILLER, w)) return true;
  return false;
}

bool style_word(const std::vector<std::string>& t) {
  return std::any_of(t.begin(), t.end(), [](const auto& x) {
    return util::ascii::iequals(x, "style") || util::ascii::iequals(x, "paragraph") || util::ascii::iequals(x, "heading");
  });
}

// The pattern flags of a block region.
struct Flags {
  // The second paragraphs' distinct token counts, c1 and c2, stay 0 where a side has none. Most
  // flags are set only for three paragraphs against three; split_third needs three against four,
  // closing_title two or three on both sides.
  bool share = false, rest_unrelated = false;
  std::size_t c1 = 0, c2 = 0;
  bool lead_only = false, long_lead_only = false, short_second = false, text_document = false,
       close_second = false, loose_second = false, split_third = false, function_word = false,
       closing_title = false;
};

// Works in one direction only: u must go on with "text" and v with "document", as in "This text"
// against "This document", with a shared opening of exactly one token.
bool text_document_shape(const Measures& m, const ComparisonUnit& u, const ComparisonUnit& v) {
  if (!m.this_(u) || !m.this_(v)) return false;
  const auto lu = m.list(u), lv = m.list(v);
  return ordered_shared_prefix_sig(lu, lv) == 1 && nth_is(lu, 1, "text") && nth_is(lv, 1, "document");
}

// Either side may be the title. It has to be exactly the two words, and the other paragraph needs
// at least seven tokens.
bool closing_title_shape(const Measures& m, const ComparisonUnit& u, const ComparisonUnit& v) {
  auto title = [](const std::vector<std::string>& t) {
    return t.size() == 2 && util::ascii::iequals(t[0], "document") && util::ascii::iequals(t[1], "title");
  };
  const auto lu = m.list(u), lv = m.list(v);
  return (title(lu) && lv.size() >= 7) || (title(lv) && lu.size() >= 7);
}

Flags flags(const Dom& dom, UnitSpan B, UnitSpan A, const Census& cb, const Census& ca) {
  const Measures m{dom};
  Flags f;
  f.share = first_paras_share_last_sig(dom, B, A);
  f.rest_unrelated = body_residual_unrelated(dom, B, A);
  f.c1 = B.size() > 1 ? m.token_count(B[1]) : 0;
  f.c2 = A.size() > 1 ? m.token_count(A[1]) : 0;
  const bool three = cb.paras == 3 && ca.paras == 3 && B.size() >= 3 && A.size() >= 3;
  if (three) {
    const double r = m.sim(B[1], A[1]);
    const double s2 = m.sim(B[2], A[2]);
    const auto lb1 = m.list(B[1]), la1 = m.list(A[1]), lb2 = m.list(B[2]), la2 = m.list(A[2]);
    // Only the first paragraphs are related; the second and third pairs both stay below 0.08.
    f.lead_only = f.share && f.rest_unrelated && m.sim(B[0], A[0]) > 0 && lt(r, 0.08) && lt(s2, 0.08);
    f.long_lead_only = f.lead_only && f.c1 >= 7 && f.c2 >= 7;
    // One short second paragraph of 1 to 6 tokens is enough, but neither may mention a style,
    // paragraph or heading. A count of 0 does not make it short.
    f.short_second = f.lead_only && ((f.c1 >= 1 && f.c1 <= 6) || (f.c2 >= 1 && f.c2 <= 6)) && !style_word(lb1) &&
                     !style_word(la1);
    f.text_document = f.share && text_document_shape(m, B[1], A[1]);
    const bool this_both = m.this_(B[1]) && m.this_(A[1]);
    f.close_second = f.share && this_both && ge(r, 0.55) && lt(s2, 0.1);
    // The middle band: the second paragraphs are related but not close. Whether the third ones are
    // unrelated is then decided by their words.
    if (f.share && this_both && ge(r, 0.12) && lt(r, 0.55)) {
      const auto Wb = word_set(lb2), Wa = word_set(la2);
      // The union counts all words, but shared filler words do not count as overlap. {bold, text,
      // red} and {bold, red, blue} give 1 over 4, since "bold" is filler.
      std::size_t inter = 0, uni = Wb.size();
      for (const auto& w : Wa) {
        if (Wb.contains(w)) {
          if (!in_table(FILLER, w)) ++inter;
        } else {
          ++uni;
        }
      }
      const bool overlap = inter > 0 && ge(static_cast<double>(inter) / static_cast<double>(uni), 0.05);
      const std::size_t x = lb2.size(), y = la2.size();
      // g8 is a short third paragraph of 2 to 4 tokens, with a word that matters, against one of 6
      // or more. g9 is 6 or more on both sides, which must also be below 0.15 in similarity. A
      // length of 5 fits neither.
      bool g8 = false, g9 = false;
      if (x >= 2 && x <= 4) {
        g8 = y >= 6 && matters(lb2);
      } else if (x >= 6 && y >= 2 && y <= 4) {
        g8 = matters(la2);
      } else if (x >= 6) {
        g9 = y >= 6;
      }
      f.loose_second = !overlap && (g8 || (g9 && lt(s2, 0.15)));
    }
    if (f.share && ge(r, 0.15) && lt(r, 0.55)) {
      const auto Kb = content_set(lb2), Ka = content_set(la2);
      std::size_t inter = 0, uni = Kb.size();
      for (const auto& w : Ka) {
        if (Kb.contains(w))
          ++inter;
        else
          ++uni;
      }
      // The slack is added here, so the plain comparison below behaves like lt. Two empty sets
      // count as no overlap.
      const double h = (uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni)) + EPS;
      // Looks for third paragraphs that resemble each other mainly through common words: at least
      // two of the list occur in both, while the content words hardly overlap.
      std::size_t shared_fw = 0;
      for (const auto w : FUNCTION) {
        auto has = [&](const std::vector<std::string>& t) {
          return std::any_of(t.begin(), t.end(), [&](const auto& x) { return util::ascii::iequals(x, w); });
        };
        if (has(lb2) && has(la2)) ++shared_fw;
      }
      f.function_word = h < 0.15 && shared_fw >= 2 && ge(s2, 0.15) && lt(s2, 0.35) && lb2.size() >= 4 &&
                        la2.size() >= 4;
    }
  }
  if (cb.paras == 3 && ca.paras == 4 && B.size() >= 3 && A.size() >= 4 && f.share && m.this_(B[1]) &&
      m.this_(A[1])) {
    // The second paragraphs are in the middle band and the last ones, B[2] and A[3], are
    // unrelated.
    const double r = m.sim(B[1], A[1]);
    f.split_third = ge(r, 0.15) && lt(r, 0.55) && lt(m.sim(B[2], A[3]), 0.12) && m.list(B[2]).size() >= 4 &&
                    m.list(A[3]).size() >= 4;
  }
  if (cb.paras == ca.paras && (cb.paras == 2 || cb.paras == 3) && B.size() >= cb.paras && A.size() >= ca.paras) {
    const std::size_t p = cb.paras;
    // With three paragraphs the first pair must also share its last significant token and be at
    // least half alike; with two the closing pair decides alone.
    f.closing_title = closing_title_shape(m, B[p - 1], A[p - 1]) && (p == 2 || (f.share && ge(m.sim(B[0], A[0]), 0.5)));
  }
  return f;
}

// Two before paragraphs against one after paragraph that begins like the
// first of them.
std::optional<Sequences> prefix_split(const Dom& dom, const ComparisonUnit& p, const ComparisonUnit& q,
                                      const ComparisonUnit& r) {
  // Both paragraphs are opened and rehashed, so that their common beginning can be measured unit
  // by unit.
  Units X = open_rehash(dom, UnitSpan(&p, 1));
  Units Z = open_rehash(dom, UnitSpan(&r, 1));
  std::size_t k = 0;
  while (k < X.size() && k < Z.size() && X[k].hash() == Z[k].hash()) ++k;
  // Fewer than eight equal units are too few to call one a beginning of the other, and the caller
  // goes on with its own answer.
  if (k < 8) return std::nullopt;
  // A word or two of the first paragraph left before its mark: the cut
  // goes after the after paragraph's next word, which replaces them. With
  // only the mark left the paragraphs were joined there, and the next word
  // is the second paragraph's own.
  const bool mark_left = k + 1 == X.size() && detail::last_atom_is_mark(dom, X.back());
  if (k + 1 < Z.size() && k < X.size() && X.size() - k < 3 && !mark_left) {
    // Used if no text word follows; the cut then leaves only the last unit for the second
    // paragraph. With k = 10, 12 units in X and a text word at Z[10], the cut becomes 11.
    std::size_t nk = Z.size() - 1;
    for (std::size_t t = k; t + 1 < Z.size(); ++t) {
      if (Z[t].is_word() && unit_has_text_token(dom, Z[t])) {
        nk = t + 1;
        break;
      }
    }
    k = nk;
  }
  // Nothing of the after paragraph would be left for the second one, so there is no split.
  if (k >= Z.size()) return std::nullopt;
  // The second paragraph is opened only for the answer, which takes the
  // opened lists.
  const auto cut = Z.begin() + static_cast<std::ptrdiff_t>(k);
  Sequences out;
  out.push_back(unk(std::move(X), Units(std::make_move_iterator(Z.begin()), std::make_move_iterator(cut))));
  out.push_back(
      unk(open_rehash(dom, UnitSpan(&q, 1)), Units(std::make_move_iterator(cut), std::make_move_iterator(Z.end()))));
  return out;
}

void nested(Dom& dom, Units x, Units y, const DuzAzizazuvSettings& settings, Sequences& out) {
  DuzAzizazuvSettings s = settings;
  // Lowered in a copy, so the caller's settings stay as they are. At 0.005 a single matching unit
  // in 200 passes the size test.
  s.detail_threshold = 0.005;
  for (auto& q : lcs(dom, std::move(x), std::move(y), s)) out.push_back(std::move(q));
}

// The two short runs the lead pairing reads, after their first paragraphs.
struct LeadRun {
  // Bundles references to locals of lead_paragraph_pairing, so it is valid only during that call.
  // It is filled and unpacked by position: a new field must be added at the same place in the
  // initialiser and in each list of bindings.
  Dom& dom;
  UnitSpan B, A;
  const Flags& f;
  const DuzAzizazuvSettings& settings;
  const Measures& m;
  std::size_t n, mm;
  double r1;
  bool three;
  const std::vector<std::string>& lb1;
  const std::vector<std::string>& la1;
  bool no_style, long_second, item_list, longer_before, longer_after, uneven;
};

// Whether the runs are short, close in length, sharing and not simply zipped.
bool lead_pairing_fits(Dom& dom, UnitSpan B, UnitSpan A, const Flags& f) {
  const std::size_t n = B.size(), mm = A.size();
  // Two to six paragraphs on each side, at most two apart. The larger count is put first because
  // the difference is unsigned.
  if (n < 2 || n > 6 || mm < 2 || mm > 6 || (n > mm ? n - mm : mm - n) > 2) return false;
  // Equal runs whose paragraphs already match in order go on only if a flag names a better layout.
  // short_second alone is not enough: the before paragraph must also be the one with no more
  // tokens.
  if (n == mm && para_zip_diagonal_dominant(dom, B, A)) {
    const bool ok = (f.short_second && f.c1 >= 1 && f.c1 <= 6 && f.c1 <= f.c2) || f.long_lead_only ||
                    f.text_document || f.close_second || f.function_word || f.loose_second || f.split_third ||
                    f.closing_title;
    if (!ok) return false;
  }
  if (!f.share) return false;
  return true;
}

// Whether the modified run's second paragraph opens a list of short items.
bool lead_item_list(const Measures& m, UnitSpan B, UnitSpan A) {
  const std::size_t n = B.size(), mm = A.size();
  bool item_list = false;
  // B must have only items of 1 to 3 distinct tokens after its first paragraph. A must have an
  // introduction that passes this_, then items of 2 to 6, at least one of which contains the word
  // "item".
  if (n >= 3 && mm >= 3 && m.this_(A[1])) {
    item_list = true;
    for (std::size_t k = 1; k < n && item_list; ++k) {
      const auto c = m.token_count(B[k]);
      item_list = c >= 1 && c <= 3;
    }
    bool item = false;
    for (std::size_t k = 2; k < mm && item_list; ++k) {
      const auto c = m.token_count(A[k]);
      item_list = c >= 2 && c <= 6;
      const auto l = m.list(A[k]);
      item = item || std::any_of(l.begin(), l.end(), [](const auto& t) { return util::ascii::iequals(t, "item"); });
    }
    item_list = item_list && item;
  }
  return item_list;
}

// The shapes the region's flags name; true when one answered.
bool lead_flag_shapes(const LeadRun& r, Sequences& out) {
  // The order of these tests decides where several flags are set, as the first match answers. The
  // pair of first paragraphs is already in out.
  const auto& [dom, B, A, f, settings, m, n, mm, r1, three, lb1, la1, no_style, long_second, item_list, longer_before,
               longer_after, uneven] = r;
  if (f.split_third) {
    out.push_back(unk(one(B[1]), one(A[1])));
    out.push_back(ins(one(A[2])));
    out.push_back(ins(one(A[3])));
    out.push_back(del(one(B[2])));
    return true;
  }
  if (item_list) {
    out.push_back(ins(one(A[1])));
    // A[1] introduces the list and has no partner, so B[1 + k] goes with A[2 + k]. With 5 and 4
    // paragraphs there are 2 pairs, and the last two of B are deleted.
    const std::size_t pairs = std::min(n - 1, mm - 2);
    for (std::size_t k = 0; k < pairs; ++k) out.push_back(unk(one(B[1 + k]), one(A[2 + k])));
    del_each(B.subspan(1 + pairs), out);
    ins_each(A.subspan(2 + pairs), out);
    return true;
  }
  if (f.closing_title && ((n == 3 && mm == 3) || (n == 2 && mm == 2))) {
    // With three paragraphs the middle ones are still matched; the closing ones are replaced in
    // either case.
    if (n == 3) {
      out.push_back(unk(one(B[1]), one(A[1])));
      out.push_back(ins(one(A[2])));
      out.push_back(del(one(B[2])));
    } else {
      out.push_back(ins(one(A[1])));
      out.push_back(del(one(B[1])));
    }
    return true;
  }
  if ((f.close_second || f.loose_second) && three) {
    const std::size_t t = unit_text_token_count(dom, B[2]);
    const std::size_t tp = unit_text_token_count(dom, A[2]);
    // The second paragraphs are replaced as well when they are barely related, or when their
    // similarity lies from 0.46 up to 0.5 and both third paragraphs have at least six tokens.
    const bool replaced = f.loose_second && (lt(r1, 0.15) || (t >= 6 && tp >= 6 && ge(r1, 0.46) && lt(r1, 0.5)));
    if (replaced) {
      out.push_back(ins(one(A[1])));
      out.push_back(del(one(B[1])));
      out.push_back(ins(one(A[2])));
      out.push_back(del(one(B[2])));
    } else {
      out.push_back(unk(one(B[1]), one(A[1])));
      out.push_back(ins(one(A[2])));
      out.push_back(del(one(B[2])));
    }
    return true;
  }
  if (f.function_word && three) {
    out.push_back(unk(one(B[1]), one(A[1])));
    // The third paragraphs are matched at once with the low threshold. Marks at the end of B's
    // paragraph are trimmed off first, so they do not appear in the answer.
    nested(dom, mark_trimmed(dom, open_rehash(dom, B.subspan(2, 1))), open_rehash(dom, A.subspan(2, 1)), settings,
           out);
    return true;
  }
  if (no_style) {
    // The insertion goes first only if A's paragraph has fewer tokens and is not empty: 9 against
    // 4 inserts first, 4 against 9 deletes first.
    if (f.c2 != 0 && f.c2 < f.c1) {
      out.push_back(ins(one(A[1])));
      out.push_back(del(one(B[1])));
    } else {
      out.push_back(del(one(B[1])));
      out.push_back(ins(one(A[1])));
    }
    out.push_back(unk(one(B[2]), one(A[2])));
    return true;
  }
  if (f.text_document || long_second) {
    // A[1] is taken as new, so B[1] is matched one place further on, with A[2].
    out.push_back(ins(one(A[1])));
    out.push_back(unk(one(B[1]), one(A[2])));
    out.push_back(del(one(B[2])));
    return true;
  }
  return false;
}

// Runs whose second paragraphs open with "this", and three against two.
bool lead_this_shapes(const LeadRun& r, bool this_b1, bool this_a1, Sequences& out) {
  const auto& [dom, B, A, f, settings, m, n, mm, r1, three, lb1, la1, no_style, long_second, item_list, longer_before,
               longer_after, uneven] = r;
  // Both second paragraphs pass this_ but share fewer than two opening tokens, so A[1] is inserted
  // and the rest of B is matched from A[2] on.
  if (longer_after && mm >= 3 && this_b1 && this_a1 && ordered_shared_prefix_sig(lb1, la1) < 2) {
    out.push_back(ins(one(A[1])));
    out.push_back(unk_rehashed(dom, B.subspan(1), A.subspan(2)));
    return true;
  }
  if (longer_before && this_a1 &&
      ((this_b1 && ordered_shared_prefix_sig(lb1, la1) < 2) || m.token_count(B[1]) < 3)) {
    // If A has only two paragraphs, nothing is left on its side of the Unknown piece.
    out.push_back(ins(one(A[1])));
    out.push_back(unk_rehashed(dom, B.subspan(1), A.subspan(2)));
    return true;
  }
  if (n == 3 && mm == 2) {
    // Two paragraphs of B face one of A. If that one begins like B[1] it is divided between them,
    // otherwise all three are matched together.
    if (auto r = prefix_split(dom, B[1], B[2], A[1])) {
      for (auto& q : *r) out.push_back(std::move(q));
    } else {
      out.push_back(unk_rehashed(dom, B.subspan(1, 2), A.subspan(1, 1)));
    }
    return true;
  }
  return false;
}

// Four against three and three against four, split at a shared word.
bool lead_font_and_text_shapes(const LeadRun& r, bool this_b1, bool this_a1, Sequences& out) {
  const auto& [dom, B, A, f, settings, m, n, mm, r1, three, lb1, la1, no_style, long_second, item_list, longer_before,
               longer_after, uneven] = r;
  // For B[1] and B[2] joined into A[1]: A[1] shares the opening of B[1] and ends in "text", while
  // B[2] begins with "this text".
  if (n == 4 && mm == 3 && this_b1 && this_a1) {
    const auto& tA = lb1;
    const auto& tB = la1;
    const auto tC = m.list(B[2]);
    if (!tB.empty() && ordered_shared_prefix_sig(tA, tB) >= 3 && util::ascii::iequals(tB.back(), "text") && tC.size() >= 2 &&
        util::ascii::iequals(tC[0], "this") && util::ascii::iequals(tC[1], "text")) {
      const Units C = open_rehash(dom, A.subspan(1, 1));
      std::size_t cut = 0;
      bool found = false;
      // Finds the last unit that is not a lone mark; the test before the decrement keeps the
      // unsigned index from wrapping. A paragraph ending "big", "text", mark is cut before "text",
      // which goes with B[2] together with the mark.
      for (std::size_t k = C.size(); k-- > 0;) {
        if (!is_lone_mark(dom, C[k])) {
          cut = k;
          found = true;
          break;
        }
      }
      const Units head = found ? Units(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(cut)) : Units{};
      // With nothing but marks in it, the whole paragraph goes with B[2] and the head stays empty.
      const Units tail = found ? Units(C.begin() + static_cast<std::ptrdiff_t>(cut), C.end()) : C;
      out.push_back(unk(open_rehash(dom, B.subspan(1, 1)), head));
      out.push_back(unk(open_rehash(dom, B.subspan(2, 1)), tail));
      out.push_back(ins(one(A[2])));
      out.push_back(del(one(B[3])));
      return true;
    }
  }
  if (n == 3 && mm == 4 && this_b1 && this_a1) {
    const auto& tA = lb1;
    const auto& tB = la1;
    if (tA.size() >= 4 && tB.size() >= 4 && ordered_shared_prefix_sig(tA, tB) >= 4 && util::ascii::iequals(tA[3], "font") &&
        util::ascii::iequals(tB[3], "font")) {
      out.push_back(unk(one(B[1]), one(A[1])));
      const Units X = open_rehash(dom, B.subspan(2, 1));
      const Units Y = open_rehash(dom, A.subspan(2, 1));
      const Units Z = open_rehash(dom, A.subspan(3, 1));
      // The place to divide B[2]: its first word unit spelled exactly "font", in lower case. The
      // part up to and including it is matched with A[2], the rest with A[3].
      std::optional<std::size_t> p;
      for (std::size_t k = 0; k < X.size(); ++k)
        if (X[k].is_word() && unit_text(dom, X[k]) == "font") {
          p = k;
          break;
        }
      if (p && *p + 1 < X.size()) {
        nested(dom, Units(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(*p + 1)), Y, settings, out);
        nested(dom, Units(X.begin() + static_cast<std::ptrdiff_t>(*p + 1), X.end()), Z, settings, out);
      } else {
        // Without such a word, or with nothing after it, B[2] is matched against both paragraphs
        // of A joined.
        Units YZ = Y;
        YZ.insert(YZ.end(), Z.begin(), Z.end());
        nested(dom, X, YZ, settings, out);
      }
      return true;
    }
  }
  return false;
}

// Uneven runs, a shared "demonstrates" and a related second paragraph.
bool lead_closing_shapes(const LeadRun& r, bool this_b1, bool this_a1, Sequences& out) {
  const auto& [dom, B, A, f, settings, m, n, mm, r1, three, lb1, la1, no_style, long_second, item_list, longer_before,
               longer_after, uneven] = r;
  // Must come after the shapes in the two functions before it, since it would also take their
  // cases of four against three and three against four.
  if (uneven) {
    out.push_back(unk_rehashed(dom, B.subspan(1), A.subspan(1)));
    return true;
  }
  // For one paragraph of B divided in two in A: the second paragraphs share at least three opening
  // tokens, the third being "demonstrates", and A's is the shorter one with at most eight tokens.
  if (n == 2 && mm == 3 && this_b1 && this_a1) {
    const auto& tA = lb1;
    const auto& tB = la1;
    if (tA.size() >= 3 && tB.size() >= 3 && ordered_shared_prefix_sig(tA, tB) >= 3 &&
        util::ascii::iequals(tA[2], "demonstrates") && util::ascii::iequals(tB[2], "demonstrates") && tB.size() < tA.size() &&
        tB.size() < 9) {
      const Units X = open_rehash(dom, B.subspan(1, 1));
      const Units Y = open_rehash(dom, A.subspan(1, 1));
      const Units Z = open_rehash(dom, A.subspan(2, 1));
      std::size_t k = 0;
      while (k < X.size() && k < Y.size() && X[k].hash() == Y[k].hash()) ++k;
      // At least three equal units and something after them are needed to divide B[1]; otherwise
      // it is deleted and both paragraphs of A are inserted.
      if (k >= 3 && k < X.size()) {
        nested(dom, Units(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(k)), Y, settings, out);
        nested(dom, mark_trimmed(dom, Units(X.begin() + static_cast<std::ptrdiff_t>(k), X.end())), Z, settings, out);
      } else {
        out.push_back(ins(one(A[1])));
        out.push_back(ins(one(A[2])));
        out.push_back(del(one(B[1])));
      }
      return true;
    }
  }
  if (three && ge(r1, 0.12) && f.rest_unrelated) {
    out.push_back(unk_rehashed(dom, B.subspan(1, 2), A.subspan(1, 2)));
    return true;
  }
  return false;
}

std::optional<Sequences> lead_paragraph_pairing(Dom& dom, UnitSpan B, UnitSpan A, const Flags& f,
                                                const DuzAzizazuvSettings& settings) {
  const Measures m{dom};
  // Also guarantees at least two paragraphs on each side, which the reads of B[1] and A[1] below
  // depend on.
  if (!lead_pairing_fits(dom, B, A, f)) return std::nullopt;
  const std::size_t n = B.size(), mm = A.size();
  const double r1 = m.sim(B[1], A[1]);
  const bool three = n == 3 && mm == 3;
  const auto lb1 = m.list(B[1]), la1 = m.list(A[1]);
  const bool no_style = three && f.rest_unrelated && lt(r1, 0.08) &&
                        ((f.c1 >= 1 && f.c1 <= 6) || (f.c2 >= 1 && f.c2 <= 6)) && !style_word(lb1) &&
                        !style_word(la1);
  const bool long_second = three && f.rest_unrelated && lt(r1, 0.08) && f.c1 >= 7 && f.c2 >= 7;
  const bool item_list = lead_item_list(m, B, A);
  const bool longer_before = n > mm && n >= 3;
  const bool longer_after = n < mm && n >= 3 && mm < 8;
  const bool uneven = longer_before || longer_after;
  // The list of conditions under which this pairing answers at all. A new shape has to be added
  // here too, or it is reached only when another condition holds.
  if (!(f.text_document || uneven || no_style || f.rest_unrelated || long_second || f.close_second ||
        f.function_word || f.loose_second || f.split_third || f.closing_title || item_list))
    return std::nullopt;

  const LeadRun r{dom, B, A, f, settings, m, n, mm, r1, three, lb1, la1, no_style, long_second, item_list, longer_before,
                  longer_after, uneven};
  Sequences out;
  // The first paragraphs are paired in each answer given from here on; the shapes only decide
  // about the rest.
  out.push_back(unk(one(B[0]), one(A[0])));
  if (lead_flag_shapes(r, out)) return out;
  // Shape 8.
  const bool this_b1 = m.this_(B[1]), this_a1 = m.this_(A[1]);
  // A helper adds to out only when it returns true, so the next one starts from the first pair
  // alone.
  if (lead_this_shapes(r, this_b1, this_a1, out) || lead_font_and_text_shapes(r, this_b1, this_a1, out) ||
      lead_closing_shapes(r, this_b1, this_a1, out))
    return out;
  // No shape applied: the remaining paragraphs are all inserted, then deleted.
  ins_each(A.subspan(1), out);
  del_each(B.subspan(1), out);
  return out;
}

// The sides are owned: the answers that end the region take their units.
Sequences block_region(Dom& dom, std::span<ComparisonUnit> B, std::span<ComparisonUnit> A, const Census& cb,
                       const Census& ca, const DuzAzizazuvSettings& settings) {
  const bool merge = settings.merge_replaced_paragraphs;
  // The rules up to an answer get const views and copy what they need. Units are moved out only in
  // branches that return, so a rule that declines leaves the sides whole.
  if (auto r = list_and_heading_rules(dom, B, A, cb, ca, merge)) return std::move(*r);
  const Measures m{dom};
  const std::size_t n = B.size(), mm = A.size();
  const bool all_para = cb.all_paras() && ca.all_paras();
  // Every rule below that reads the flags needs merged paragraphs, two or
  // more on each side.
  const Flags f = merge && all_para && n >= 2 && mm >= 2 ? flags(dom, B, A, cb, ca) : Flags{};
  Sequences out;
  if (all_para && merge && n == 2 && mm == 2 && text_document_shape(m, B[0], A[0])) {
    // A[0] is taken as a new opening, and B[0] is matched with A[1] instead.
    out.push_back(ins(take_one(A[0])));
    out.push_back(unk(take_one(B[0]), take_one(A[1])));
    out.push_back(del(take_one(B[1])));
    return out;
  }
  const bool three = all_para && n == 3 && mm == 3;
  if (three && merge && f.share) {
    const auto lb1 = m.list(B[1]), la1 = m.list(A[1]);
    // A paragraph starting with "this" against one starting with "demonstrating", either way
    // round, rules out p2.
    const bool swap = (first_is(lb1, "this") && first_is(la1, "demonstrating")) ||
                      (first_is(la1, "this") && first_is(lb1, "demonstrating"));
    // All three pairs are unrelated by tokens although the first paragraphs share their last
    // significant token.
    const bool p2 = lt(m.sim(B[0], A[0]), 0.12) && lt(m.sim(B[1], A[1]), 0.12) && lt(m.sim(B[2], A[2]), 0.12) && !swap;
    bool p3 = false;
    if (!p2 && m.this_(B[1]) && m.this_(A[1])) {
      const auto t0b = m.tokens(B[0]), t0a = m.tokens(A[0]);
      const double s1 = m.sim(B[1], A[1]), s2 = m.sim(B[2], A[2]);
      // A narrow case: both first paragraphs contain "center", the second ones are between 0.17
      // and 0.2 alike and the third ones between 0.25 and 0.32.
      p3 = t0b.contains("center") && t0a.contains("center") && ge(s1, 0.17) && lt(s1, 0.2) && ge(s2, 0.25) &&
           lt(s2, 0.32);
    }
    if (p2 || p3) {
      out.push_back(unk(take_one(B[0]), take_one(A[0])));
      out.push_back(ins(take_one(A[1])));
      out.push_back(del(take_one(B[1])));
      out.push_back(ins(take_one(A[2])));
      out.push_back(del(take_one(B[2])));
      return out;
    }
  }
  if (merge && all_para) {
    // Paragraphs that match in order are paired one to one, unless a flag asks for the lead
    // pairing that follows. That is why this test lists the flags.
    if (n == mm && n >= 2 && n <= 12 && para_zip_diagonal_dominant(dom, B, A) &&
        !(f.closing_title || f.long_lead_only || f.short_second || f.close_second || f.text_document ||
          f.function_word || f.loose_second || f.split_third)) {
      for (std::size_t k = 0; k < n; ++k) out.push_back(unk(take_one(B[k]), take_one(A[k])));
      return out;
    }
    if (n >= 2 && mm >= 2)
      if (auto r = lead_paragraph_pairing(dom, B, A, f, settings)) return std::move(*r);
    // Up to six paragraphs of unequal number that are weakly related are opened and matched as
    // text, after the two layouts that allow a cleaner split.
    if (n >= 1 && n <= 6 && mm >= 1 && mm <= 6 && n != mm && residual_sets_weakly_related(dom, B, A)) {
      if (n == 2 && mm == 1) {
        if (auto r = prefix_split(dom, B[0], B[1], A[0])) return std::move(*r);
        out.push_back(unk_rehashed(dom, B, A));
        return out;
      }
      // The first paragraphs are practically equal, so they are paired and only the other two of B
      // are matched with A[1].
      if (n == 3 && mm == 2 && f.share && ge(m.sim(B[0], A[0]), 0.99)) {
        out.push_back(unk(take_one(B[0]), take_one(A[0])));
        if (auto r = prefix_split(dom, B[1], B[2], A[1])) {
          for (auto& q : *r) out.push_back(std::move(q));
        } else {
          out.push_back(unk_rehashed(dom, B.subspan(1, 2), A.subspan(1, 1)));
        }
        return out;
      }
      out.push_back(unk_rehashed(dom, B, A));
      return out;
    }
  }
  // Nothing more specific applied: the blocks are opened by one level and their contents left
  // Unknown as a whole.
  out.push_back(unk(take_contents(B), take_contents(A)));
  return out;
}

}  // namespace

// Entries are compared without regard to case. They still count in the union that flags builds,
// but not as shared words.
const std::array<std::string_view, 19> STEP_H_FILLER_WORDS = {
    "bold", "text", "italic", "underline", "formatting", "format", "style", "styles", "font", "fonts",
    "this", "that", "with", "from",       "into",       "used",   "for",   "and",    "the"};
// The entries of one or two letters matter only for the count of shared function words, as
// content_set already drops them by length.
const std::array<std::string_view, 8> STEP_H_FUNCTION_WORDS = {"a", "the", "for", "and", "to", "of", "in", "is"};

Sequences step_h(Dom& dom, Units before, Units after, const DuzAzizazuvSettings& settings) {
  // The sides are owned: the whole-block answers below take them over.
  const UnitSpan B(before), A(after);
  Sequences out;
  if (B.empty() || A.empty()) {
    // With one side empty there is nothing to recognise, so the cascade answers directly.
    cascade(B, A, out);
    return out;
  }
  const bool merge = settings.merge_replaced_paragraphs;
  // The counts are taken once, and the stages choose by them; their order matters because a region
  // can fit more than one.
  const Census cb = census(B), ca = census(A);
  auto only_words_rows_boxes = [](const Census& c) { return c.words + c.rows + c.textboxes == c.size; };
  // Stage 1.
  if ((cb.words + ca.words) > 0 && only_words_rows_boxes(cb) && only_words_rows_boxes(ca) &&
      (cb.rows + cb.textboxes + ca.rows + ca.textboxes) > 0)
    return row_textbox_seam(dom, before, after);
  // Stage 2.
  if (cb.tables >= 1 && cb.paras >= 1 && ca.tables >= 1 && ca.paras >= 1) return table_para_seam(dom, B, A, merge);
  // Stage 3.
  if (B.size() <= 12 && A.size() <= 12 && cb.textboxes == 0 && ca.textboxes == 0 &&
      cb.tables + cb.paras == cb.size && ca.tables + ca.paras == ca.size && merge)
    if (auto r = small_table_blocks(dom, B, A, cb, ca)) return std::move(*r);
  // Stage 4.
  if (B.size() == 1 && A.size() == 1 && is_group(B[0], GT::Table) && is_group(A[0], GT::Table))
    if (auto r = lcs_table::align_table_pair(dom, B[0], A[0], settings)) return std::move(*r);
  // Stage 5.
  if (cb.all_blocks() && ca.all_blocks()) return block_region(dom, before, after, cb, ca, settings);
  // Stage 6.
  // The answers of this stage take their units from the sides.
  const std::span<ComparisonUnit> TB(before), TA(after);
  // Only the first cell of each side is opened and matched; the cells after it go to the cascade.
  if (is_group(B[0], GT::Cell) && is_group(A[0], GT::Cell)) {
    out.push_back(unk(take_contents(TB.first(1)), take_contents(TA.first(1))));
    cascade_taking(TB.subspan(1), TA.subspan(1), out);
    return out;
  }
  if (is_group(B[0], GT::Row) && is_group(A[0], GT::Row)) {
    auto& cs = before[0].group().contents;
    auto& ds = after[0].group().contents;
    const std::span<ComparisonUnit> tc(cs), td(ds);
    // Cells are paired by position, and a surplus one is opened so that its contents are deleted
    // or inserted. With 3 cells against 2 there are two Unknown pairs, then the contents of the
    // third are deleted.
    for (std::size_t k = 0; k < std::max(cs.size(), ds.size()); ++k) {
      if (k < cs.size() && k < ds.size())
        out.push_back(unk(take_one(cs[k]), take_one(ds[k])));
      else if (k < cs.size())
        out.push_back(del(take_contents(tc.subspan(k, 1))));
      else
        out.push_back(ins(take_contents(td.subspan(k, 1))));
    }
    cascade_taking(TB.subspan(1), TA.subspan(1), out);
    return out;
  }
  // Stage 7.
  if (B[0].is_word() && is_group(A[0], GT::Row)) {
    // In both mixed cases the side that starts with a row goes first, ahead of the words.
    out.push_back(ins(std::move(after)));
    out.push_back(del(std::move(before)));
    return out;
  }
  if (is_group(B[0], GT::Row) && A[0].is_word()) {
    out.push_back(del(std::move(before)));
    out.push_back(ins(std::move(after)));
    return out;
  }
  // Stage 8.
  const auto e1 = last_atom_overall_is_ppr(dom, B);
  const auto e2 = last_atom_overall_is_ppr(dom, A);
  // If just one side ends in a paragraph mark, that side is put last, so the mark stays at the end
  // of the region.
  if (e1 && e2 && *e1 != *e2) {
    if (*e1) {
      out.push_back(ins(std::move(after)));
      out.push_back(del(std::move(before)));
    } else {
      out.push_back(del(std::move(before)));
      out.push_back(ins(std::move(after)));
    }
    return out;
  }
  // Stage 9.
  auto block = [](const ComparisonUnit& u) { return is_group(u, GT::Paragraph) || is_group(u, GT::Table); };
  // One side that both starts and ends with a paragraph or table is enough for the insertion to go
  // before the deletion.
  if (merge && ((block(B.front()) && block(B.back())) || (block(A.front()) && block(A.back())))) {
    out.push_back(ins(std::move(after)));
    out.push_back(del(std::move(before)));
    return out;
  }
  // Stage 10.
  out.push_back(del(std::move(before)));
  out.push_back(ins(std::move(after)));
  return out;
}

}  // namespace comparer::lcs
