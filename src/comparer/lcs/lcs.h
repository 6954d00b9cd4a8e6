// comparer lcs: the matching engine. Aligns the unit lists of two stories
// into correlated sequences (Equal, Deleted, Inserted) by a work-list driver
// and its strategies: table rows, the paragraph window, hash pinning, common
// ends and longest-common-run matching with its acceptance tests; plus the
// closing-mark pass, the paragraph predicates, the token measures and the
// unit helpers those strategies share.
//
// Every function here reads the tree unless it says otherwise; the ones that
// write change pt:Unid attributes only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::lcs {

using atoms::ComparisonUnit;
using atoms::ComparisonUnitAtom;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

using Units = std::vector<ComparisonUnit>;
using UnitSpan = std::span<const ComparisonUnit>;
// Units held elsewhere, in order.
using UnitView = std::span<const ComparisonUnit* const>;
using Sequences = std::vector<CorrelatedSequence>;
using TokenSet = std::unordered_set<std::string>;
// A set of tokens as the numbers the active unit cache gives them, ascending.
using TokenIds = std::vector<std::uint32_t>;

// Calls take(id) for each token two ascending token lists share, in order,
// until it answers true; true when one did.
template <typename Take>
bool find_shared_token(const TokenIds& a, const TokenIds& b, Take&& take) {
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      if (take(a[i])) return true;
      ++i, ++j;
    }
  }
  return false;
}

// The number of tokens two ascending token lists share.
inline std::size_t shared_token_count(const TokenIds& a, const TokenIds& b) {
  std::size_t n = 0;
  find_shared_token(a, b, [&](std::uint32_t) {
    ++n;
    return false;
  });
  return n;
}

// token_jaccard over sets as token numbers: one number per distinct token,
// so the counts, and the ratio, are those of the sets of texts.
inline double token_id_jaccard(const TokenIds& a, const TokenIds& b) {
  if (a.empty() && b.empty()) return 1.0;
  const std::size_t shared = shared_token_count(a, b);
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

// word_sets_pair_in_order over sets of any kind: shared(small, large)
// counts the members of the smaller set the larger holds.
template <typename GetSet, typename Shared>
bool sets_pair_in_order(std::size_t left_n, std::size_t right_n, GetSet&& set, Shared&& shared) {
  const bool left_shorter = left_n <= right_n;
  const std::size_t shorter = left_shorter ? left_n : right_n;
  const std::size_t longer = left_shorter ? right_n : left_n;
  if (shorter <= 3) return false;
  std::size_t c = 0;
  std::size_t m = 0;
  for (std::size_t k = 0; k < shorter; ++k) {
    // Settled: even a match for every set left would not reach half.
    if (2 * (m + (shorter - k)) < shorter) return false;
    const auto& a = set(!left_shorter, k);
    for (std::size_t e = 0; e < 8 && c + e < longer; ++e) {
      const auto& b = set(left_shorter, c + e);
      bool match = a.empty() && b.empty();
      if (!match) {
        const auto& small = a.size() <= b.size() ? a : b;
        const auto& large = a.size() <= b.size() ? b : a;
        const std::size_t inter = shared(small, large);
        const std::size_t uni = a.size() + b.size() - inter;
        match = uni > 0 && static_cast<double>(inter) / static_cast<double>(uni) >= 0.5;
      }
      if (match) {
        ++m;
        c = c + e + 1;
        break;
      }
    }
    if (2 * m >= shorter) return true;  // settled: m only grows
  }
  return 2 * m >= shorter;
}

// ---- Resolution driver ----

// Wraps the two lists into one Unknown sequence and resolves it.
Sequences lcs(Dom& dom, Units before, Units after, const DuzAzizazuvSettings& settings);

// Resolves every Unknown sequence of the list, in document order; resolved
// pieces keep their place and content.
Sequences resolve_correlated_sequences(Dom& dom, Sequences list, const DuzAzizazuvSettings& settings);

// Slides each lone Deleted or Inserted piece along the units of the Equal
// pieces beside it, where equal units follow one another, when the slide
// pairs more units whose formatting agrees: of the ways equal text could be
// paired, the one that keeps formatting is taken. The text of each side,
// and so what accepting or rejecting gives, is unchanged.
void slide_changes_to_alike_formatting(Dom& dom, Sequences& list);

// Appends at most one sequence for an unmatched stretch: Unknown (both
// non-empty), Inserted or Deleted (one side empty, the other absent), or
// nothing (both empty).
void cascade(UnitSpan before, UnitSpan after, Sequences& out);
// The same, moving the units out of lists the caller owns and reads no more.
void cascade_taking(std::span<ComparisonUnit> before, std::span<ComparisonUnit> after, Sequences& out);

// Gives the modified side's enclosing elements of a one-group-to-one-group
// sequence the original side's pt:Unid values.
void set_after_unids(Dom& dom, const CorrelatedSequence& sequence);

struct UnitCache;

// While it lives, per-unit text measures over `dom` (token lists, token
// counts, text weights) are computed once per unit and kept; inside a scope
// over the same document it does nothing. Resolution installs one, and so
// does the unrelated verdict.
class UnitCacheScope {
 public:
  UnitCacheScope(const Dom& dom, const DuzAzizazuvSettings& settings);
  ~UnitCacheScope();
  UnitCacheScope(const UnitCacheScope&) = delete;
  UnitCacheScope& operator=(const UnitCacheScope&) = delete;

 private:
  std::unique_ptr<UnitCache> own_;
  UnitCache* previous_ = nullptr;
};

// ---- Unrelated sources ----

// Whether the two stories are unrelated, wholly or region by region: none
// when they are related (the matching engine then runs); otherwise a
// complete alignment of both lists of whole Deleted and Inserted blocks with
// equal islands, used instead of the matching engine. May stamp the first
// tables of both sides with pt:WordTableMeshContext (see lcs_table.h); its
// building blocks are in unrelated/unrelated.h.
std::optional<Sequences> detect_unrelated_sources_word_mode_inner(Dom& dom, const Units& before, const Units& after,
                                                                  const DuzAzizazuvSettings& settings);

// The same verdict without copying the sides when the answer is the whole
// replacement (every modified unit Inserted, then every original unit
// Deleted): `whole` is then set and `sequences` left empty, and the caller
// builds that answer from units it owns. Related: neither is set.
struct UnrelatedVerdict {
  bool whole = false;
  std::optional<Sequences> sequences;
};
UnrelatedVerdict unrelated_sources_verdict(Dom& dom, const Units& before, const Units& after,
                                           const DuzAzizazuvSettings& settings);

// ---- Strategies ----

// Aligns the words of one paragraph on each side; none declines.
std::optional<Sequences> resolve_paragraph_window(Dom& dom, const CorrelatedSequence& sequence,
                                                  const DuzAzizazuvSettings& settings);

namespace weighted_lcs_pairs {
// Appends the pairs (i + a_offset, j + b_offset) of one maximum-weight
// common subsequence of a and b, in increasing order (key 0 never matches).
void go(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
        std::span<const std::uint32_t> weights, std::size_t a_offset, std::size_t b_offset,
        std::vector<std::pair<std::size_t, std::size_t>>& out);
}  // namespace weighted_lcs_pairs

// The last row of the weighted LCS table of a against b (|b| + 1 totals).
std::vector<std::uint64_t> weighted_lcs_row(std::span<const std::uint32_t> a,
                                            std::span<const std::uint32_t> b,
                                            std::span<const std::uint32_t> weights);

// Pins the heaviest run of groups whose correlated hashes agree; none
// declines (the sequence stays as it was).
std::optional<Sequences> process_correlated_hashes_in_story(const Dom& dom,
                                                            const CorrelatedSequence& sequence,
                                                            bool merge);

// A common prefix, else a common suffix, declared Equal; none answers nothing.
std::optional<Sequences> find_common_at_beginning_and_end(const Dom& dom,
                                                          const CorrelatedSequence& sequence,
                                                          double threshold, bool merge);

// One or two pieces: the units before the first unit beginning with a
// paragraph mark, and the rest from it.
std::vector<Units> split_at_paragraph_mark(const Dom& dom, UnitSpan units);

// Longest-common-run matching with its acceptance tests; always answers.
Sequences do_lcs_algorithm(Dom& dom, CorrelatedSequence sequence, const DuzAzizazuvSettings& settings);

// Whether a region of these side lengths is past the exact search's limit
// (the settings' exact_match_limit on the product of the two).
bool past_exact_match_limit(std::size_t before, std::size_t after, const DuzAzizazuvSettings& settings);

// The coarse road for a region past that limit: Equal runs grown from units
// found once on each side, in order, and Unknown, Deleted or Inserted pieces
// for the stretches between them, each within the limit. Moves the units
// out of both lists.
Sequences coarse_match(Units& before, Units& after, const DuzAzizazuvSettings& settings);

// The heuristic region splitter: the complete result for a region without
// an acceptable common run. Takes both lists over.
Sequences step_h(Dom& dom, Units before, Units after, const DuzAzizazuvSettings& settings);

// ---- Whole-span replacement gate ----

// The gate on two word lists (merge on); none when it is not taken. Writes
// the "[gate2]" trace line when QRV_TRACE is set.
std::optional<Sequences> whole_span_replacement_gate(const Dom& dom, UnitSpan before, UnitSpan after);

// The first identical paragraph-final word (before, after positions).
std::optional<std::pair<std::size_t, std::size_t>> paragraph_final_anchor(const Dom& dom, UnitSpan before,
                                                                          UnitSpan after);

// Appends the sequences of one region between anchors.
void seam_region(const Dom& dom, UnitSpan before, UnitSpan after, Sequences& out);

// Whether at least half the paragraphs with words are list items.
bool mostly_list_paras(const Dom& dom, const std::vector<Units>& paragraphs);
// Whether every paragraph with words holds at most 12 of them.
bool short_item_list_paras(const Dom& dom, const std::vector<Units>& paragraphs);

// ---- Common-run search ----

// A run: before start, after start, length (length 0: no run).
struct CommonRun {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t len = 0;
  friend bool operator==(const CommonRun&, const CommonRun&) = default;
};

// The best run of consecutive equal units; weighted by visible text when
// both dom and settings are given.
CommonRun longest_common_run_with_dom(const Dom* dom, UnitSpan before, UnitSpan after,
                                      const DuzAzizazuvSettings* settings);
// The same run over lists of units held by pointers (a side opened without
// copying its units); long lists are searched in time linear in their
// lengths, however often their units repeat.
CommonRun longest_common_run_with_dom(const Dom* dom, UnitView before, UnitView after,
                                      const DuzAzizazuvSettings* settings);

// Characters of the unit's w:t text that are neither separators nor white space.
std::size_t unit_non_separator_text_len(const Dom& dom, const ComparisonUnit& unit,
                                        const DuzAzizazuvSettings& settings);

// Whether the units all lie inside one paragraph.
bool within_one_paragraph(const Dom& dom, UnitSpan units);

// ---- Paragraph-stream order test ----

// Whether the two sides are the same stream of paragraphs, edited.
bool stream_paragraphs_pair_in_order(const Dom& dom, UnitSpan before, UnitSpan after);
// Whether the shorter list's sets pair in order with the longer's.
bool word_sets_pair_in_order(const std::vector<TokenSet>& left, const std::vector<TokenSet>& right);
// The same over lists of left_n and right_n sets made on demand: set(right,
// i) gives the i-th set of the right (else the left) list, asked only for
// the sets the pairing reaches before its answer is settled.
bool word_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                             const std::function<const TokenSet&(bool right, std::size_t i)>& set);
// The same over sets of token numbers.
bool word_id_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                                const std::function<const TokenIds&(bool right, std::size_t i)>& set);

// ---- Closing paragraph marks and textless units ----

// The atom's content is a w:pPr element.
bool atom_is_ppr(const Dom& dom, const ComparisonUnitAtom& atom);
// The list ends with a lone mark word (directly or as a paragraph's last unit).
bool ends_with_mark(const Dom& dom, UnitSpan units);
// The paragraph closing the unit's story, when the unit lies in it.
std::optional<NodeId> story_closing_paragraph(const Dom& dom, const ComparisonUnit& unit);
// Whether the mark a unit ends with carries a section break of its own (the
// body's section, moved into the closing mark for the comparison, is none).
bool mark_ends_section(const Dom& dom, const ComparisonUnit& unit);
// Whether the marks two units end with may pair: a mark that ends a section
// pairs only with one that ends a section too, or one reading gains or
// loses a section (with its headers and page settings).
bool marks_end_sections_alike(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b);
// The unit carries no text and no drawn or embedded content.
bool unit_is_textless(const Dom& dom, const ComparisonUnit& unit);
// The unit is a blank paragraph (group or mark-ended word, textless).
bool unit_is_textless_paragraph_matter(const Dom& dom, const ComparisonUnit& unit);

// One trailing paragraph of a list: its start and whether it is all blank.
struct ClosingParagraph {
  std::size_t start = 0;
  bool blank = false;
};
// The trailing paragraphs of the list, last first.
std::vector<ClosingParagraph> closing_paragraphs(const Dom& dom, UnitSpan units);
// Whether the blank paragraphs ending the two heads line up.
bool interior_blank_chain_holds(const Dom& dom, UnitSpan before, UnitSpan after);

// Removes and returns the list's final mark word (none when the list does
// not end with a mark; the list is then unchanged).
std::optional<ComparisonUnit> split_final_mark(const Dom& dom, Units& units);
// The closing-mark rules; each answers whether it changed the list.
bool pair_final_marks_behind_inserted_tail(const Dom& dom, Sequences& list);
// The same for an alignment of the unrelated-source verdict, whatever stands
// before the inserted run (a deletion too): left unpaired, the modified
// story's closing mark would stay inserted before the original's deleted one.
bool pair_final_marks_behind_inserted_run(const Dom& dom, Sequences& list);
bool pair_final_marks_past_deleted_tail(const Dom& dom, Sequences& list);
// The test of a trailing deleted list: not empty, ends with a mark, and its
// last unit lies in a story's closing paragraph.
bool pair_final_marks_past_deleted_tail(const Dom& dom, UnitSpan units);
bool pair_lone_deleted_final_mark(const Dom& dom, Sequences& list);
// A story that ends in insertions after an Equal piece whose original side
// holds the original's closing mark: the modified mark of that Equal piece
// opens the insertion and the two closing marks pair as a final Equal piece,
// so the closing mark is never left inserted.
bool pair_final_marks_past_inserted_tail(const Dom& dom, Sequences& list);
// The closing-mark pass: the rules in order, stopping after the first that
// changes the list.
void pair_story_final_marks(const Dom& dom, Sequences& list);

// ---- Tokens and similarity ----

// Words the paragraph-region patterns do not count as content (in order).
extern const std::array<std::string_view, 19> STEP_H_FILLER_WORDS;
// Function words of the paragraph-region patterns (in order).
extern const std::array<std::string_view, 8> STEP_H_FUNCTION_WORDS;
// Common words that do not, on their own, relate two texts (table order).
extern const std::array<std::string_view, 30> RESIDUAL_STOP_WORDS;

// The token rule: maximal runs of alphanumeric characters, A-Z lowered.
std::vector<std::string> tokenize_text(std::string_view text);
// Whether the character is a letter or a number.
bool is_alphanumeric(char32_t c);
// The concatenated w:t texts of the unit.
std::string unit_text(const Dom& dom, const ComparisonUnit& unit);
// Calls f with the w:t text of each atom of the units, in order, until f
// answers false; false when stopped.
bool for_each_unit_text(const Dom& dom, UnitSpan units, const std::function<bool(std::string_view)>& f);
// Whether the w:t texts of the units, run together and lowered, hold
// "file_", ".docx" or ".doc" (which ".docx" holds), read in place: the
// patterns are matched on the last five bytes read.
bool units_name_a_file(const Dom& dom, UnitSpan units);

std::vector<std::string> para_text_token_list(const Dom& dom, const ComparisonUnit& unit);
// The same without a copy: the list the active unit cache keeps, else the
// list made in `scratch`.
const std::vector<std::string>& para_text_token_list(const Dom& dom, const ComparisonUnit& unit,
                                                     std::vector<std::string>& scratch);
TokenSet para_text_tokens_from_units(const Dom& dom, UnitSpan units);
// The same as numbers, inside a unit cache scope over dom (else nothing).
std::optional<TokenIds> para_token_ids_from_units(const Dom& dom, UnitSpan units);
TokenSet significant_tokens(const TokenSet& set);
// significant_tokens(set).size() for the set as numbers that the active
// unit cache gave (para_token_ids_from_units inside its scope).
std::size_t significant_token_count(const TokenIds& ids);
std::optional<std::string> last_significant_token(const std::vector<std::string>& tokens);
double token_jaccard(const TokenSet& a, const TokenSet& b);
bool residual_para_starts_this(const Dom& dom, const ComparisonUnit& unit);
bool first_paras_share_last_sig(const Dom& dom, UnitSpan a, UnitSpan b);
std::size_t ordered_shared_prefix_sig(const std::vector<std::string>& ta, const std::vector<std::string>& tb);
bool para_zip_diagonal_dominant(const Dom& dom, UnitSpan a, UnitSpan b);
bool residual_sets_weakly_related(const Dom& dom, UnitSpan a, UnitSpan b);
bool body_residual_unrelated(const Dom& dom, UnitSpan a, UnitSpan b);

// ---- Unit predicates and list helpers ----

bool unit_has_text_token(const Dom& dom, const ComparisonUnit& unit);
std::size_t unit_text_token_count(const Dom& dom, const ComparisonUnit& unit);
bool short_item_list_groups(const Dom& dom, UnitSpan units);
std::optional<std::uint32_t> unit_para_ilvl(const Dom& dom, const ComparisonUnit& unit);
bool unit_para_has_numpr(const Dom& dom, const ComparisonUnit& unit);
std::optional<bool> last_atom_overall_is_ppr(const Dom& dom, UnitSpan units);
Units group_contents(const ComparisonUnit& unit);
Units group_contents(UnitSpan units);
Units source_group_contents(const ComparisonUnit& unit);
Units source_group_contents(UnitSpan units);
// Words with text get the SHA-1 of their text as hash (in place).
void rehash_words_by_text_content(const Dom& dom, Units& units);
// The same over two lists, each distinct text hashed once for both.
void rehash_words_by_text_content(const Dom& dom, Units& a, Units& b);

// A label and the units of one run of one kind.
struct LabelledRun {
  std::string label;
  Units units;
};
// Detaches the ends of two stories for pairing on their own (lists changed).
std::optional<std::pair<Units, Units>> peel_story_final_groups(const Dom& dom, std::vector<LabelledRun>& left,
                                                               std::vector<LabelledRun>& right);

}  // namespace comparer::lcs
