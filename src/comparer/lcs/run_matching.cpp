// Longest-common-run matching of the matching engine: the common run found
// for a region, its acceptance tests, and the pieces around it.
#include "comparer/lcs/lcs_internal.h"

namespace comparer::lcs {

using namespace detail;

// ---- Longest-common-run matching ----

namespace {
// A run has to spell one entry as a whole: stop_word_run joins its letters without gaps, so "of"
// followed by "the" gives "ofthe", which is not found here.
constexpr std::array<std::string_view, 20> RUN_STOP_WORDS = {
    "a", "an", "as", "at", "be", "by", "in", "is", "it", "of",
    "on", "or", "to", "and", "are", "for", "the", "from", "with", "text"};

// Judges an atom by its first character alone. The range 0x4E00 to 0x9FFF is the block of CJK
// unified ideographs; an atom with empty text gives false.
bool cjk_or_separator_start(const Dom& dom, const ComparisonUnitAtom& a, const DuzAzizazuvSettings& s) {
  const auto text = dom.value_str(a.content);
  bool hit = false;
  bool first = true;
  for_each_char(text.view(), [&](char32_t c) {
    // The callback returns nothing that could end the walk, so this flag makes it ignore the
    // characters after the first.
    if (!first) return;
    first = false;
    hit = (c >= 0x4E00 && c <= 0x9FFF) || is_separator(c, s);
  });
  return hit;
}

// A unit without atoms passes, because all_of holds on an empty range.
bool all_text_atoms(const Dom& dom, const ComparisonUnit& u) {
  const auto at = atoms_of(u);
  return std::all_of(at.begin(), at.end(), [&](const auto* a) { return is_text_atom(dom, *a); });
}

// Empty text counts as only separators, so a caller that must tell the two apart tests for
// emptiness first, as separator_only_unit does.
bool only_separators(std::string_view text, const DuzAzizazuvSettings& s) {
  bool ok = true;
  for_each_char(text, [&](char32_t c) { ok = ok && is_separator(c, s); });
  return ok;
}

// A unit with no atoms, a non-text atom or an empty text atom is refused here, so
// detail_threshold_test still counts it towards the size of the run.
bool separator_only_unit(const Dom& dom, const ComparisonUnit& u, const DuzAzizazuvSettings& s) {
  const auto at = atoms_of(u);
  if (at.empty()) return false;
  for (const auto* a : at) {
    if (!is_text_atom(dom, *a)) return false;
    const auto t = dom.value_str(a->content);
    if (t.empty() || !only_separators(t.view(), s)) return false;
  }
  return true;
}

// Whether the run's letters (ASCII, lowered) spell a stop word.
bool stop_word_run(const Dom& dom, UnitSpan run, bool strict) {
  // Digits, punctuation and non-ASCII letters are left out, so "The 7" is reduced to "the" and
  // counts as a stop word.
  std::string letters;
  for (const auto& u : run)
    for (const char c : unit_text(dom, u)) {
      if (c >= 'A' && c <= 'Z') letters.push_back(static_cast<char>(c - 'A' + 'a'));
      else if (c >= 'a' && c <= 'z') letters.push_back(c);
    }
  // In strict mode a run without a single ASCII letter, such as a comma and a space, is treated
  // like a stop word. Without strict it matches no entry and the answer is false.
  if (strict && letters.empty()) return true;
  return std::find(RUN_STOP_WORDS.begin(), RUN_STOP_WORDS.end(), letters) != RUN_STOP_WORDS.end();
}

bool has_mark_atom(const Dom& dom, const ComparisonUnit& u) {
  const auto at = atoms_of(u);
  return std::any_of(at.begin(), at.end(), [&](const auto* a) { return atom_is_ppr(dom, *a); });
}

// The repeated-paragraph test: the run's paragraph text recurs elsewhere.
bool run_paragraph_repeats(const Dom& dom, UnitSpan B, std::size_t i) {
  // One text per paragraph of B, the last entry being the one still open. A unit made only of
  // marks closes it, and a group that holds a mark gets an entry of its own. The words "x", mark,
  // "y", mark give "x", "y" and an empty text.
  std::vector<std::string> texts(1);
  std::size_t run_para = 0;
  for (std::size_t k = 0; k < B.size(); ++k) {
    const auto& u = B[k];
    // Noted before the unit is handled, so a run that starts on a mark belongs to the paragraph
    // which that mark ends.
    if (k == i) run_para = texts.size() - 1;
    const auto at = atoms_of(u);
    const bool all_marks =
        !at.empty() && std::all_of(at.begin(), at.end(), [&](const auto* a) { return atom_is_ppr(dom, *a); });
    if (all_marks) {
      texts.emplace_back();
    } else if (u.is_word() || !has_mark_atom(dom, u)) {
      texts.back() += unit_text(dom, u);
    } else {
      texts.push_back(unit_text(dom, u));
      if (k == i) run_para = texts.size() - 1;
      texts.emplace_back();
    }
  }
  const auto trimmed = trim_ws(texts[run_para]);
  // A blank paragraph is never a repeat. Without this test it would equal the empty entry left
  // open after the last mark.
  if (trimmed.empty()) return false;
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (k != run_para && texts[k] == trimmed) return true;
  return false;
}

// The longest common run of the two sides, with lone marks at its head
// trimmed off and a lone empty-paragraph mark paired with its like.
struct MatchedRun {
  // Unit B[i + k] is matched with A[j + k] for k below len. The acceptance tests refuse a run by
  // setting len to 0, and each of them does nothing once it is 0.
  std::size_t i, j, len;
  // Both flags are set when the run is found and are not updated when a later test moves or
  // shortens it.
  bool mark_bounded, single_mark;
};

MatchedRun trimmed_common_run(Dom& dom, MutSpan B, MutSpan A, const DuzAzizazuvSettings& settings, bool merge) {
  auto run = merge ? longest_common_run_with_dom(&dom, B, A, &settings)
                   : longest_common_run_with_dom(nullptr, B, A, nullptr);
  std::size_t i = run.i, j = run.j, len = run.len;
  bool mark_bounded = false;
  // The ends are looked at before the trimming, which would remove the very mark that bounds the
  // run at its head.
  if (len >= 2) {
    mark_bounded = is_lone_mark_word(dom, B[i]) || is_lone_mark_word(dom, B[i + len - 1]);
    // Both starts move together to keep the pairing. A run at i = 4, j = 2 with len 3 that opens
    // with two marks becomes i = 6, j = 4, len 1. At least one unit is kept, so a run of marks
    // alone shrinks to its last mark.
    while (len > 1 && is_lone_mark_word(dom, B[i])) {
      ++i;
      ++j;
      --len;
    }
  }
  const bool single_mark = len == 1 && is_lone_mark_word(dom, B[i]);
  // A lone mark that is a whole empty paragraph on one side pairs with an
  // empty paragraph of the other side where there is one, not with the
  // mark that ends a paragraph of text there: the empty paragraph then
  // stays unchanged and the text paragraph reads as one insertion or
  // deletion.
  if (single_mark && merge) {
    const bool empty_b = is_empty_paragraph_mark(dom, B[i]);
    // Only a disagreement needs repair: one side's mark is an empty paragraph and the other side's
    // is not.
    if (empty_b != is_empty_paragraph_mark(dom, A[j])) {
      const UnitSpan other = empty_b ? A : B;
      const ComparisonUnit& mark = empty_b ? B[i] : A[j];
      // The first empty paragraph with the same hash wins, and only the index on the side searched
      // is changed. If there is none, the run stays where it was found.
      for (std::size_t k = 0; k < other.size(); ++k)
        if (other[k].hash() == mark.hash() && is_lone_mark_word(dom, other[k]) &&
            is_empty_paragraph_mark(dom, other[k])) {
          (empty_b ? j : i) = k;
          break;
        }
    }
  }
  return {i, j, len, mark_bounded, single_mark};
}

// A short run made only of script characters or separators is no match.
void script_test(Dom& dom, MutSpan B, const DuzAzizazuvSettings& settings, MatchedRun& run) {
  // The bindings refer to the fields of run, so assigning len here changes the caller's run.
  auto& [i, j, len, mark_bounded, single_mark] = run;
  auto run_units = [&] { return B.subspan(i, len); };
  auto run_all_words = [&] { return all_words(run_units()); };
  if (len >= 1 && len <= 3 && run_all_words()) {
    // A run without any atom is not made of script characters.
    bool reject = false;
    // One atom that is not text, or that starts with another character, is enough to keep the run.
    // Runs of four or more units are not tested at all.
    bool keep = false;
    for (const auto& u : run_units())
      for (const auto* a : atoms_of(u)) {
        reject = true;
        if (!is_text_atom(dom, *a) || !cjk_or_separator_start(dom, *a, settings)) keep = true;
      }
    if (reject && !keep) len = 0;
  }
}

// A run too small against the longer side is no match, unless it is one whole word
// between marks or the paragraphs pair in order.
void detail_threshold_test(Dom& dom, MutSpan B, MutSpan A, const DuzAzizazuvSettings& settings, bool merge,
                           MatchedRun& run) {
  auto& [i, j, len, mark_bounded, single_mark] = run;
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  auto run_units = [&] { return B.subspan(i, len); };
  if (len > 0 && !single_mark) {
    // 3. Detail threshold.
    bool lone_word = false;
    // A run that touched a mark may be kept for one real word, however long the sides are: exactly
    // one unit with more than separators, at least four characters, all alphanumeric. "Summary"
    // qualifies, "the" does not.
    if (mark_bounded) {
      std::size_t text_words = 0;
      std::string word;
      for (const auto& u : run_units()) {
        if (!all_text_atoms(dom, u)) continue;
        auto t = unit_text(dom, u);
        if (only_separators(t, settings)) continue;
        ++text_words;
        // Holds the latest word seen, so it is only meaningful when text_words ends up as 1.
        word = std::move(t);
      }
      lone_word = text_words == 1 && char_count(word) >= 4 && alnum_count(word) == char_count(word);
    }
    const auto ru = run_units();
    // A run that contains a whole group is accepted whatever its share of the region.
    const bool any_group = std::any_of(ru.begin(), ru.end(), [](const auto& u) { return u.is_group(); });
    if (!any_group && !lone_word) {
      // With merged paragraphs the separators in the run do not count, while the divisor still
      // counts all units of the longer side. Five units with two spaces among them measure 3;
      // against 40 units that is 0.075, which a threshold of 0.1 refuses.
      std::size_t measure = len;
      if (merge)
        measure = static_cast<std::size_t>(
            std::count_if(ru.begin(), ru.end(), [&](const auto& u) { return !separator_only_unit(dom, u, settings); }));
      const double ratio = static_cast<double>(measure) / static_cast<double>(std::max(n1, n2));
      if (!(ratio >= settings.detail_threshold)) {
        if (!merge || !stream_paragraphs_pair_in_order(dom, B, A)) len = 0;
      }
    }
  }
}

// A short run of stop words between paragraphs that share almost no tokens is no match.
void short_run_token_test(Dom& dom, MutSpan B, MutSpan A, const DuzAzizazuvSettings& settings, bool merge,
                          MatchedRun& run) {
  // Applies only to runs of one to three words in regions made of words and rows. Two cases
  // follow: several paragraphs on a side, judged by token overlap, and one paragraph on each side,
  // judged by the run alone.
  auto& [i, j, len, mark_bounded, single_mark] = run;
  auto run_units = [&] { return B.subspan(i, len); };
  auto run_all_words = [&] { return all_words(run_units()); };
  if (merge && !single_mark && len >= 1 && len <= 3 && run_all_words()) {
    auto word_or_row = [](const ComparisonUnit& u) { return u.is_word() || is_group_of(u, ComparisonUnitGroupType::Row); };
    if (std::all_of(B.begin(), B.end(), word_or_row) && std::all_of(A.begin(), A.end(), word_or_row)) {
      auto pm = [&](UnitSpan s) {
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const auto& u) { return last_atom_is_mark(dom, u); }));
      };
      const std::size_t pm1 = pm(B);
      const std::size_t pm2 = pm(A);
      if ((pm1 >= 2 || pm2 >= 2) && !settings.no_paragraph_token_pairing) {
        // If either side has no significant tokens there is nothing to compare, and the run is
        // kept.
        const auto s1 = significant_tokens(para_text_tokens_from_units(dom, B));
        const auto s2 = significant_tokens(para_text_tokens_from_units(dom, A));
        if (!s1.empty() && !s2.empty()) {
          std::size_t inter = 0;
          for (const auto& t : s1) inter += s2.contains(t) ? 1 : 0;
          // The shared tokens are measured against the smaller set: 1 shared of 13 and 40 gives
          // 0.077 and may be refused, 1 of 12 gives 0.083 and is kept.
          const double ov = static_cast<double>(inter) / static_cast<double>(std::min(s1.size(), s2.size()));
          if (ov + 1e-12 < 0.08 && stop_word_run(dom, run_units(), true)) len = 0;
        }
      } else if (all_words(B) && all_words(A) && pm1 == 1 && pm2 == 1 && !settings.force_paragraph_window) {
        // Not strict here, so a run of punctuation alone survives between two single paragraphs.
        if (stop_word_run(dom, run_units(), false)) len = 0;
      }
    }
  }
}

// Next to tables, a run with no visible text is no match.
void table_neighbourhood_test(Dom& dom, MutSpan B, MutSpan A, bool merge, MatchedRun& run) {
  auto& [i, j, len, mark_bounded, single_mark] = run;
  auto run_units = [&] { return B.subspan(i, len); };
  if (merge && len > 0) {
    auto tabular = [](const ComparisonUnit& u) {
      return is_group_of(u, ComparisonUnitGroupType::Table) || is_group_of(u, ComparisonUnitGroupType::Row);
    };
    // A table or row on either side is enough to require visible text, meaning one text atom in
    // the run with more than white space.
    if (std::any_of(B.begin(), B.end(), tabular) || std::any_of(A.begin(), A.end(), tabular)) {
      bool visible = false;
      for (const auto& u : run_units())
        for (const auto* a : atoms_of(u))
          if (is_text_atom(dom, *a) && !trim_ws(dom.value_str(a->content).view()).empty()) visible = true;
      if (!visible) len = 0;
    }
  }
}

// A run of blank paragraphs is no match, unless it closes both sides; blank
// paragraphs at its head are dropped from it.
void blank_paragraph_runs(Dom& dom, MutSpan B, MutSpan A, bool merge, MatchedRun& run) {
  auto& [i, j, len, mark_bounded, single_mark] = run;
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  bool paired_closing = false;
  // A run that starts both sides is left alone.
  if (merge && len > 0 && !(i == 0 && j == 0)) {
    std::size_t t = 0;
    while (t < len && unit_is_textless_paragraph_matter(dom, B[i + t])) ++t;
    bool exempt = false;
    // Blank matter that reaches the end of A is kept when both sides end in a closing unit and no
    // paragraph of B ends before the run.
    if (i > 0 && j + len == n2 && closing(dom, A.back()) && closing(dom, B.back())) {
      exempt = true;
      for (std::size_t k = 0; k < i; ++k)
        if (is_paragraph_end(dom, B[k])) exempt = false;
    }
    if (t == len && !exempt) {
      bool accepted = false;
      if (i + len == n1 && j + len == n2)
        accepted = closing(dom, B[i + len - 1]) || interior_blank_chain_holds(dom, B.first(i), A.first(j));
      if (!accepted) {
        // The refused run may still be replaced by the last units of both sides, if these are
        // equal blank closings. With 10 and 7 units the run becomes i = 9, j = 6, len 1.
        if (B.back().hash() == A.back().hash() && unit_is_textless_paragraph_matter(dom, B.back()) &&
            closing(dom, B.back()) && closing(dom, A.back())) {
          i = n1 - 1;
          j = n2 - 1;
          len = 1;
          paired_closing = true;
        } else {
          len = 0;
        }
      }
    } else if (!paired_closing && t > 0 && t < len && !interior_blank_chain_holds(dom, B.first(i), A.first(j))) {
      // The blank units dropped here fall into the part before the run, which emit_common_run
      // hands to the cascade.
      i += t;
      j += t;
      len -= t;
    }
  }
}

// The run as equal, the text before it cascaded, the rest after it unknown.
void emit_common_run(Dom& dom, MutSpan B, MutSpan A, const MatchedRun& run, Sequences& out) {
  const auto& [i, j, len, mark_bounded, single_mark] = run;
  auto run_units = [&] { return B.subspan(i, len); };
  // Number of units directly before the run that belong to the paragraph in which it starts, in B
  // and in A.
  std::size_t hb = 0, ha = 0;
  {
    const auto ru = run_units();
    // Counted only when the run starts with a word and crosses a paragraph mark. The count goes
    // back to the nearest group or mark: "x", mark, "y", "z" before the run gives 2.
    if (B[i].is_word() && std::any_of(ru.begin(), ru.end(), [&](const auto& u) { return first_atom_is_mark(dom, u); })) {
      auto count = [&](UnitSpan s, std::size_t at) {
        std::size_t r = 0;
        while (r < at) {
          const auto& u = s[at - 1 - r];
          if (u.is_group() || first_atom_is_mark(dom, u)) break;
          ++r;
        }
        return r;
      };
      hb = count(B, i);
      ha = count(A, j);
    }
  }
  // Read before the pieces are emitted, since emission moves the units out of B and A.
  const auto& last = B[i + len - 1];
  const bool ends_inside = last.is_word() && !last.word().atoms.empty() && !atom_is_ppr(dom, last.word().atoms.back());
  // Earlier paragraphs are cascaded apart from the start of the run's own paragraph, so that text
  // of the two is not mixed. The spans must not overlap, because each unit may be moved only once.
  cascade_taking(B.first(i - hb), A.first(j - ha), out);
  cascade_taking(B.subspan(i - hb, hb), A.subspan(j - ha, ha), out);
  out.push_back(equal_seq(B.subspan(i, len), A.subspan(j, len)));
  const MutSpan T1 = B.subspan(i + len);
  const MutSpan T2 = A.subspan(j + len);
  // The run stops inside a paragraph, so the rest of that paragraph is matched apart from what
  // follows. With "x", "y", mark, "z" left, the cut is 2 and the mark opens the second piece.
  if (ends_inside) {
    auto first_end = [&](UnitSpan s) {
      for (std::size_t k = 0; k < s.size(); ++k)
        if (last_atom_is_mark(dom, s[k])) return k;
      return s.size();
    };
    const std::size_t k1 = first_end(T1);
    const std::size_t k2 = first_end(T2);
    out.push_back(unknown_seq(T1.first(k1), T2.first(k2)));
    out.push_back(unknown_seq(T1.subspan(k1), T2.subspan(k2)));
  } else {
    out.push_back(unknown_seq(T1, T2));
  }
}
}  // namespace

Sequences do_lcs_algorithm(Dom& dom, CorrelatedSequence sequence, const DuzAzizazuvSettings& settings) {
  Units empty_b;
  Units empty_a;
  Units& Bv = sequence.before ? *sequence.before : empty_b;
  Units& Av = sequence.after ? *sequence.after : empty_a;
  // Mutable views: the emission below moves the units out (each once).
  const MutSpan B(Bv);
  const MutSpan A(Av);
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  const bool merge = settings.merge_replaced_paragraphs;
  Sequences out;
  if (n1 == 0 && n2 == 0) return out;
  if (n1 == 0) {
    out.push_back(inserted_seq(A));
    return out;
  }
  if (n2 == 0) {
    out.push_back(deleted_seq(B));
    return out;
  }
  // Checked before the search for a run, so a region past the limit never reaches the exact
  // matching.
  if (past_exact_match_limit(n1, n2, settings)) return coarse_match(Bv, Av, settings);
  if (merge && all_words(B) && all_words(A)) {
    if (auto r = whole_span_replacement_gate(dom, B, A)) return std::move(*r);
  }
  MatchedRun run = trimmed_common_run(dom, B, A, settings, merge);
  script_test(dom, B, settings, run);
  detail_threshold_test(dom, B, A, settings, merge, run);
  // These names refer to run itself, so they show what the tests below change, and clearing len
  // here refuses the run.
  auto& [i, j, len, mark_bounded, single_mark] = run;
  auto run_all_words = [&] { return all_words(B.subspan(i, len)); };
  short_run_token_test(dom, B, A, settings, merge, run);
  // 5. Repeated-paragraph test.
  if (merge && !single_mark && len > 0 && run_all_words() && run_paragraph_repeats(dom, B, i)) len = 0;
  table_neighbourhood_test(dom, B, A, merge, run);
  blank_paragraph_runs(dom, B, A, merge, run);
  // No acceptable run is left. The heuristics take both lists over, and B and A must not be read
  // afterwards.
  if (len == 0) return step_h(dom, std::move(Bv), std::move(Av), settings);
  emit_common_run(dom, B, A, run, out);
  return out;
}

}  // namespace comparer::lcs
