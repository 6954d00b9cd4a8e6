// comparer lcs, unrelated sources: the text signals, document-kind
// detectors, ready alignments, cut points and the confetti replacement that
// the unrelated-source verdict (detect_unrelated_sources_word_mode_inner in
// lcs.h) is built from. Part of the matching engine's namespace.
//
// Side A is always the original document, side B the modified one. Every
// function is pure: it reads the tree and the units and writes nothing;
// alignments hold copies of the input units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/input/text_numbers.h"
#include "comparer/lcs/lcs.h"

namespace comparer::lcs {

// ---- Text signals ----

// A group unit holding a text token.
bool is_text_paragraph(const Dom& dom, const ComparisonUnit& u);
// Characters of the w:t texts of the units, each text trimmed of white space.
std::size_t run_real_text_len(const Dom& dom, UnitSpan units);
// The first group unit with real text, or none.
std::optional<std::size_t> first_contentful_group_index(const Dom& dom, UnitSpan units);
// The w:t text of that group, or none.
std::optional<std::string> first_contentful_para_text(const Dom& dom, UnitSpan units);
// Hash texts of the groups with real text, a drawing or picture, or math.
std::vector<std::string> contentful_group_sha1s(const Dom& dom, UnitSpan units);
// The same texts read in place (they live as long as the units).
std::vector<std::string_view> contentful_group_hashes(const Dom& dom, UnitSpan units);
// Whether the unit's w:t text holds a character other than white space
// (its run_real_text_len is above zero), read to the first such.
bool unit_has_real_text(const Dom& dom, const ComparisonUnit& unit);
// unit_has_text_token (a w:t text holds a letter or digit), read without
// a visitor to the first such.
bool unit_holds_text_token(const Dom& dom, const ComparisonUnit& unit);
// Whether unit_text_token_count(unit) >= n, read only to the n-th token.
bool unit_has_text_tokens(const Dom& dom, const ComparisonUnit& unit, std::size_t n);
// Whether an atom is a drawing, picture, object or alternate content.
bool group_has_drawing_or_pict(const Dom& dom, const ComparisonUnit& unit);
// Whether an atom or one of its ancestors is an oMath / oMathPara element.
bool unit_has_math(const Dom& dom, const ComparisonUnit& unit);
// Whether the token reads as a list label (a letter, a roman numeral to
// viii, a number word to ten, a number of at most three digits).
bool is_alpha_list_label_token(std::string_view token);
// The capital letters that open text paragraphs as "X)".
std::set<char> section_letter_labels(const Dom& dom, UnitSpan units);
// Whether the lists share k >= 2 consecutive units with equal run keys.
bool has_common_run_ge(UnitSpan a, UnitSpan b, std::size_t k);
// The same over lists of run keys.
bool has_common_key_run_ge(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::size_t k);
// A unit's run key: the two halves of its 128-bit hash key, exclusive-or'ed.
inline std::uint64_t unit_run_key(const ComparisonUnit& unit) {
  const unsigned __int128 k = unit.is_word() ? unit.word().hash_fnv128() : unit.group().hash_fnv128;
  return static_cast<std::uint64_t>(k) ^ static_cast<std::uint64_t>(k >> 64);
}
// One side's token set, computed on first use.
struct TokenCell {
  std::optional<TokenSet> set;
};
// The cell's set; fills it from the units when empty.
const TokenSet& tokens_once(TokenCell& cell, const Dom& dom, UnitSpan units);

// Paragraphs' word sets as numbers of one table of their own: for a lone
// paragraph what para_token_ids_from_units gives (its distinct tokens,
// ascending, none when the unit has no edge words built from a story), in
// this table's numbers. An all-ASCII paragraph is read from its atoms, each
// content element's text kept in a slot, its tokens numbered as they end;
// any other is numbered from its token list.
class ParagraphWordIds {
 public:
  explicit ParagraphWordIds(const Dom& dom) : dom_(dom) {}
  TokenIds operator()(const ComparisonUnit& paragraph);

 private:
  struct Slot {
    NodeId node{UINT32_MAX};
    std::int16_t byte = -1;  // the text's only byte when it is one ASCII byte
    bool is_t = false;
  };
  // False at the first byte beyond ASCII (the numbers found are then left).
  bool ascii_ids(const ComparisonUnit& paragraph);
  void number(std::string_view token, std::uint64_t h);
  const Dom& dom_;
  text_numbers::Numbering numbers_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> found_;     // the paragraph's distinct numbers as found
  std::vector<std::uint64_t> found_in_;  // by number: the last paragraph that found it
  std::uint64_t paragraph_ = 0;          // the paragraph being read, from 1
  std::string token_;
};

// units_name_a_file read through slots of its own, each content element's
// text class kept once: a side's characters share their elements.
bool side_names_a_file(const Dom& dom, UnitSpan units);

// word_id_sets_pair_in_order with set(right, i) called directly.
template <typename GetSet>
bool id_sets_pair_in_order(std::size_t left_n, std::size_t right_n, GetSet&& set) {
  return sets_pair_in_order(left_n, right_n, set,
                            [](const TokenIds& small, const TokenIds& large) { return shared_token_count(small, large); });
}

// ---- One-sided detectors ----

bool looks_like_memo_doc(const Dom& dom, UnitSpan units);
bool looks_like_math_borderbox_doc(const Dom& dom, UnitSpan units);
bool looks_like_short_alpha_list(const Dom& dom, UnitSpan units);
bool looks_like_short_alpha_list_cluster(const Dom& dom, UnitSpan units);
bool looks_like_short_label_stubs(const Dom& dom, UnitSpan units);
// Names of run properties the property demonstrations mention (in order).
extern const std::array<std::string_view, 12> PROPERTY_DEMO_MARKERS;
bool short_ooxml_property_demo(const Dom& dom, UnitSpan units);
bool short_table_title_demo(const Dom& dom, UnitSpan units);
bool residual_title_ends_demo(const Dom& dom, const ComparisonUnit& unit);
bool first_title_ends_demo(const Dom& dom, UnitSpan units);
bool looks_like_demo_list(const Dom& dom, UnitSpan units);
bool residual_looks_like_colon_list(const Dom& dom, UnitSpan units);

// ---- Two-sided tests (n_a, n_b: contentful group counts) ----

bool ooxml_x_short_table_demo(const Dom& dom, UnitSpan a, UnitSpan b);
bool ooxml_x_short_prose_demo(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b);
bool both_tables_unrelated_free_mesh(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b);
bool long_multitable_x_short_table_free_mesh(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a,
                                             std::size_t n_b);
bool short_cell_table_x_long_table_doc(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b);
bool parallel_sectioned_demos(const Dom& dom, UnitSpan a, UnitSpan b);
bool titles_share_last_sig(const Dom& dom, UnitSpan a, UnitSpan b);
// Title words too common to relate two short demonstrations (in order).
extern const std::array<std::string_view, 10> COMMON_TITLE_WORDS;
bool short_demos_share_first_title_token(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a,
                                         std::size_t n_b);

// ---- Positional zip and junction seam ----

// Copies of the group units that hold a text token, in order.
Units text_paragraphs(const Dom& dom, UnitSpan units);
// Their positions in the list.
std::vector<std::size_t> text_paragraph_indices(const Dom& dom, UnitSpan units);
// Removes a lone mark word from the end, else from the front; none leaves
// the list as it was.
std::optional<ComparisonUnit> take_paragraph_mark(const Dom& dom, Units& units);
// Whether a w:t text of the units is not blank.
bool units_have_visible_text(const Dom& dom, UnitSpan units);
// The n-th text paragraphs paired and matched word by word, the rest whole;
// none when a changed paragraph reappears elsewhere or nothing results.
std::optional<Sequences> positional_title_token_zip(Dom& dom, UnitSpan a, UnitSpan b,
                                                    const DuzAzizazuvSettings& settings);
// The modified document ending where the original begins: B's last and A's
// first paragraph share one mark, the rest is whole; none when it does not
// apply.
std::optional<Sequences> junction_seam(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b);

// ---- Cut points ----

// The first unit after a memo's header block, or none.
std::optional<std::size_t> memo_header_cut(const Dom& dom, UnitSpan units);
// The unit just after the third section start, or none.
std::optional<std::size_t> legal_mid_splice_cut(const Dom& dom, UnitSpan units);

// ---- Residual measures ----

// Common words that do not, on their own, relate two residuals.
inline constexpr const auto& RESIDUAL_NOISE_WORDS = RESIDUAL_STOP_WORDS;
// Words that do not count as a paragraph's telling last word (in order).
extern const std::array<std::string_view, 21> LAST_TOKEN_NOISE_WORDS;
// Tokens of at least 3 characters, "doc" and "docx" left out.
TokenSet significant_body_tokens(const Dom& dom, UnitSpan units);
// A paragraph's word count and content words (case kept, stop words out).
struct WordRecord {
  std::size_t count = 0;
  std::set<std::string> content;
};
WordRecord same_slot_words(const Dom& dom, const ComparisonUnit& unit);
// Per-position token Jaccard: smallest, mean, largest after the first.
struct DiagonalStats {
  double min = 0;
  double mean = 0;
  double rest_max = 0;
};
DiagonalStats m123_diagonal_stats(const Dom& dom, UnitSpan a, UnitSpan b);
// Whether some position k >= 1 shares a token of at least 5 characters.
bool long_token_zip(const Dom& dom, UnitSpan a, UnitSpan b);
// Whether t is in x and not in y (x not empty); the style-excluding form
// fails for the words of formatting.
bool last_token_in_only(const TokenSet& x, const TokenSet& y, std::string_view t, bool exclude_style);
TokenSet para_text_tokens_joined(const Dom& dom, const ComparisonUnit& unit);
std::size_t residual_shared_sig_count(const Dom& dom, UnitSpan a, UnitSpan b);
bool residual_has_this_body_after_non_this(const Dom& dom, UnitSpan units);
bool residual_bodies_this_cousins(const Dom& dom, UnitSpan a, UnitSpan b);

// ---- Residual pairs and the confetti replacement ----

using ResidualPair = std::pair<std::size_t, std::size_t>;
// Paragraphs at the same ordinal that share most words with each other.
std::vector<ResidualPair> same_slot_pairs(const Dom& dom, UnitSpan a, UnitSpan b);
// Scored, ranked and greedily taken pairs of a residual A of 1 to 6 units;
// a candidate crossing a pair already taken is dropped. Sorted by B index.
std::vector<ResidualPair> stamp_residual_pairs(const Dom& dom, UnitSpan a, UnitSpan b);
// Same-slot pairs when they cover two equal residuals, else small-residual
// pairs where they apply, else none.
std::vector<ResidualPair> choose_residual_pairs(const Dom& dom, UnitSpan a, UnitSpan b);
// Adds the last unpaired short paragraphs as a pair when they share nothing
// significant and cross no pair.
void extend_with_trailing_pair(const Dom& dom, UnitSpan a, UnitSpan b, std::vector<ResidualPair>& pairs);
// The confetti gate: short bodies, or vocabularies overlapping below 55%.
bool should_stamp_confetti(const Dom& dom, UnitSpan a, UnitSpan b);
// The title pair, kept paragraph pairs and whole blocks; none when a side
// has no title.
std::optional<Sequences> stamp_confetti_then_replace(Dom& dom, UnitSpan a, UnitSpan b,
                                                     const DuzAzizazuvSettings& settings);

}  // namespace comparer::lcs
