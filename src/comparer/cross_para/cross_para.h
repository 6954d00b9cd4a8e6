// comparer cross_para: matching text that moved across paragraph boundaries.
//
// After the matching engine, the restream flattens the correlated sequences
// into a stream of words and paragraph marks, pairs the changed original and
// modified paragraphs by their words, cuts the paired stretches into regions,
// matches their words across paragraph boundaries and splices the result back
// into the sequence list, so that a split, a join or a sentence moved into
// the next paragraph shows only the marks and words that really changed.
// Everything except the unid resync only reads the tree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/input/content_texts.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::cross_para {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

// The English function words that must not tie two paragraphs together on
// their own (gap pairing, region segmentation, confetti slot records).
inline constexpr std::array<std::string_view, 110> STOP_WORDS = {
    "a", "an", "the", "and", "or", "but", "nor", "so", "yet", "of", "in", "on", "at", "by",
    "for", "with", "to", "from", "as", "into", "over", "under", "up", "down", "out", "off",
    "about", "after", "before", "between", "during", "through", "per", "via", "is", "are",
    "was", "were", "be", "been", "being", "am", "do", "does", "did", "have", "has", "had",
    "will", "would", "can", "could", "shall", "should", "may", "might", "must", "this", "that",
    "these", "those", "it", "its", "he", "she", "they", "them", "his", "her", "their", "we",
    "us", "our", "you", "your", "i", "me", "my", "not", "no", "if", "then", "than", "there",
    "here", "when", "where", "which", "who", "whom", "what", "why", "how", "all", "each",
    "both", "some", "any", "such", "same", "other", "another", "more", "most", "only", "just",
    "also", "too", "very", "own"};

// Whether the word equals an entry of STOP_WORDS, ASCII letters compared
// without regard to case and every other character exactly.
bool is_stop_word(std::string_view word);

// "No paragraph" in the entry maps.
inline constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// ---- The stream ----

// One word or mark of the stream. Units point into the input sequences,
// which outlive the stream.
struct Item {
  enum class Kind : std::uint8_t { Equal, Deleted, Inserted };
  Item(Kind kind, const ComparisonUnit* original, const ComparisonUnit* modified) noexcept
      : kind(kind), original(original), modified(modified) {}
  Kind kind = Kind::Equal;

 private:
  friend struct Entry;
  // The fields of the entry that holds the item, kept in the room after
  // the kind (see Entry).
  bool held_ = true;
  std::uint32_t seq_ = 0;

 public:
  const ComparisonUnit* original = nullptr;  // Equal, Deleted
  const ComparisonUnit* modified = nullptr;  // Equal, Inserted
};

// One stream element; a barrier (no item) stands for a whole sequence that
// does not flatten into words. A stream holds an entry per word, so the
// entry's own fields (whether it holds an item, the number of its
// sequence) stand in the item's spare room: an entry is three words. Its
// item reads like a std::optional<Item>.
struct Entry {
  class MaybeItem {
   public:
    bool has_value() const noexcept { return value_.held_; }
    explicit operator bool() const noexcept { return value_.held_; }
    const Item& operator*() const noexcept { return value_; }
    const Item* operator->() const noexcept { return &value_; }

   private:
    friend struct Entry;
    Item value_{Item::Kind::Equal, nullptr, nullptr};
  };

  // An entry of sequence seq holding item, or a barrier without one.
  Entry(const std::optional<Item>& held, std::size_t seq) {
    if (seq > std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
      too_many_sequences();
    if (held) item.value_ = *held;
    item.value_.held_ = held.has_value();
    item.value_.seq_ = static_cast<std::uint32_t>(seq);
  }
  // The number of the sequence the entry stands in.
  std::size_t seq() const noexcept { return item.value_.seq_; }

  MaybeItem item;

 private:
  [[noreturn]] static void too_many_sequences();
};
static_assert(sizeof(Entry) == 24, "an entry is three words");

// One paragraph of one side: its entries other than the mark, and the mark.
// The entries are kept for the paragraphs of changed blocks, the only ones a
// region takes; an unchanged pair's paragraphs hold none. unbroken says
// whether no barrier fell inside it; Stream::plain adds its units' test.
struct Para {
  std::vector<std::size_t> entries;
  std::size_t mark = NONE;
  bool unbroken = true;
  bool changed = false;  // in a changed block of the stream as built
};

// One step of the paragraph stream.
struct Block {
  enum class Kind : std::uint8_t { Pair, OriginalOnly, ModifiedOnly, Barrier };
  Kind kind = Kind::Barrier;
  bool unchanged = false;         // Pair
  std::size_t original = NONE;    // Pair, OriginalOnly
  std::size_t modified = NONE;    // Pair, ModifiedOnly

  static Block pair(bool unchanged, std::size_t original, std::size_t modified) {
    return {Kind::Pair, unchanged, original, modified};
  }
  static Block original_only(std::size_t p) { return {Kind::OriginalOnly, false, p, NONE}; }
  static Block modified_only(std::size_t p) { return {Kind::ModifiedOnly, false, NONE, p}; }
  static Block barrier() { return {}; }
  // One-sided, or a Pair that differs.
  bool changed() const { return kind == Kind::OriginalOnly || kind == Kind::ModifiedOnly || (kind == Kind::Pair && !unchanged); }
  bool one_sided() const { return kind == Kind::OriginalOnly || kind == Kind::ModifiedOnly; }
};

// The numbered texts of gap pairing (cross_para/pairing.cpp).
struct BagTexts;

// The context of one restream call.
struct Stream {
  std::vector<Entry> entries;
  std::vector<Para> original;
  std::vector<Para> modified;
  std::vector<Block> blocks;
  const Dom& dom;
  const DuzAzizazuvSettings& settings;
  // Per paragraph, its tokens once member_tokens has built them.
  mutable std::vector<std::optional<std::vector<struct Tok>>> original_tokens;
  mutable std::vector<std::optional<std::vector<struct Tok>>> modified_tokens;
  // Per anchored (original, modified) paragraph pair, the token matches of
  // its unit LCS as offsets inside the two paragraphs (none past the pair
  // cap), once a segmentation has made them: they do not depend on the region.
  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& k) const noexcept {
      return std::hash<std::size_t>{}(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  mutable std::unordered_map<std::pair<std::size_t, std::size_t>,
                             std::optional<std::vector<std::pair<std::size_t, std::size_t>>>, PairHash>
      anchor_matches;
  // Per stretch of tokens between anchored matches, keyed by where it starts
  // and how long it is on each side (paragraph, offset, length), the unit
  // pairs of its weighted LCS: they depend on the tokens alone, so windows
  // that overlap share them.
  struct GapHit {
    std::size_t a = 0, b = 0;  // unit starts, from the stretch's starts
    bool stop = false;         // the original unit is a stop word
    std::size_t first = 0, last = 0;  // its token matches in gap_tokens
  };
  struct GapResult {
    bool capped = false;  // past the pair cap
    std::vector<GapHit> hits;
    std::vector<std::pair<std::size_t, std::size_t>> tokens;  // from the stretch's starts
  };
  struct KeyHash {
    template <std::size_t N>
    std::size_t operator()(const std::array<std::size_t, N>& k) const noexcept {
      std::size_t h = 0;
      for (const std::size_t v : k) h = (h ^ v) * 0x9E3779B97F4A7C15ull;
      return h ^ (h >> 29);
    }
  };
  mutable std::unordered_map<std::array<std::size_t, 6>, GapResult, KeyHash> gap_matches;
  // Per two consecutive anchored pairs that both have token matches, keyed
  // by their paragraphs (original, modified, next original, next modified),
  // whether the stretch between their matches keeps a match that ties the
  // first original paragraph to the next modified one. It depends on the
  // tokens alone, in a region that does not reach the end.
  mutable std::unordered_map<std::array<std::size_t, 4>, bool, KeyHash> junction_crossing;
  // The atoms' texts, read once per content element.
  mutable content_texts::ContentTexts texts;
  // Per paragraph of a changed block, whether its units are plain (0 not
  // asked yet, 1 plain, 2 not), worked out when first asked: a walk asks
  // for few of a long one-sided stretch.
  mutable std::vector<std::uint8_t> original_plain, modified_plain;
  // Per entry, the same for its units (an equal entry lies in a paragraph of
  // each side).
  mutable std::vector<std::uint8_t> entry_plain;
  // Per content element, its text's byte when that is one ASCII byte and
  // the element is no paragraph mark (-1 otherwise), in direct-mapped slots
  // filled as paragraph_tokens reads words: a story's characters share
  // their elements.
  struct ContentByte {
    NodeId node{UINT32_MAX};
    int byte = -1;
  };
  mutable std::vector<ContentByte> content_bytes;
  // The numbered texts of the gap paragraphs' bags, made by the first gap
  // that weighs its bags and shared by the gaps after it.
  mutable std::shared_ptr<BagTexts> bag_texts;

  // Whether paragraph p of a side (true: original) is plain: no barrier fell
  // inside it and, in a changed block, each of its units and its mark is a
  // plain unit. An unchanged pair's paragraph answers for barriers only.
  bool plain(bool original_side, std::size_t p) const;
  // The paragraph of a side (true: original) that holds entry e, an entry
  // of that side: the first whose mark is at e or after it, or NONE when e
  // comes after the side's last mark.
  std::size_t paragraph_of(bool original_side, std::size_t e) const;
};

// Most blocks one candidate region spans: a longer changed stretch is offered
// window by window, so the region walk stays linear in the stretch.
inline constexpr std::size_t REGION_BLOCK_CAP = 64;

// A stretch of paragraphs offered to the segmentation and the renderer.
// anchors: per changed Pair inside it, (originals before it, modifieds before it).
struct Region {
  std::vector<std::size_t> original;
  std::vector<std::size_t> modified;
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  bool reaches_end = false;
};

// A modified paragraph's mark unit and the original mark it closes with.
using UnitPair = std::pair<ComparisonUnit, std::optional<ComparisonUnit>>;

namespace flatten {
// Appends the words of units, descending into paragraph groups; false at the
// first group of another kind.
bool words(const std::vector<ComparisonUnit>& units, std::vector<const ComparisonUnit*>& out);
}  // namespace flatten

// Text of a run directly in a paragraph, a paragraph mark, or no atoms.
bool plain_unit(const Dom& dom, const ComparisonUnit& unit);
// A word of exactly one atom whose content is a w:pPr.
bool is_mark(const Dom& dom, const ComparisonUnit& unit);
// The text of the unit's atoms in order; empty for a mark.
std::string unit_text(const Dom& dom, const ComparisonUnit& unit);
// Appends seq, merging it into the last sequence when the statuses agree.
void push_coalesced(std::vector<CorrelatedSequence>& list, CorrelatedSequence seq);

// Flattens the sequences into entries, builds the paragraphs, the paragraph
// stream and the entry maps (before gap pairing).
Stream build_stream(const Dom& dom, const std::vector<CorrelatedSequence>& sequences,
                    const DuzAzizazuvSettings& settings);

// ---- Gap pairing ----

// Word statistics of one gap paragraph.
struct Bag {
  std::vector<std::string> words;                          // content words in order
  std::vector<std::pair<std::string, std::size_t>> tokens;   // token text multiset, sorted by text
  std::vector<std::pair<std::string, std::size_t>> letters;  // word tokens holding a letter, sorted
  std::vector<std::string> word_set;                        // every word, sorted, unique
  std::vector<std::string> content_letters;                 // keys of letters that are no stop word, sorted
  std::size_t token_count = 0;
  std::size_t word_count = 0;
  std::size_t letter_count = 0;
};

// The bag of paragraph p on one side (true: original).
Bag make_bag(const Stream& stream, std::size_t p, bool original_side);
// Distinct keys of letters that the bag's letters hold too, stop words left out.
std::size_t shared_content_words(const std::vector<std::pair<std::string, std::size_t>>& letters, const Bag& other);
// LCS length of the two content-word lists; 0 past 1,000,000 word pairs.
std::size_t ordered_content_words(const Bag& x, const Bag& y);
// Sum over the keys of a of the smaller count.
std::size_t multiset_intersection(const std::vector<std::pair<std::string, std::size_t>>& a,
                                  const std::vector<std::pair<std::string, std::size_t>>& b);
// The partners of one gap's bags (gap-local indices), both arrays set together.
struct Partners {
  std::vector<std::optional<std::size_t>> of_original;
  std::vector<std::optional<std::size_t>> of_modified;
};
// The five pairing passes over one gap's bags.
Partners pair_gap(const std::vector<Bag>& originals, const std::vector<Bag>& modifieds);
// The blocks that replace a gap (its original and modified paragraph indices).
std::vector<Block> pair_gaps(const Stream& stream, const std::vector<std::size_t>& originals,
                             const std::vector<std::size_t>& modifieds);

// ---- Tokens and units ----

// One word unit of a region paragraph with its comparison text.
// A stream holds a token per word of its changed paragraphs: the count and
// the flag share one word.
struct Tok {
  const ComparisonUnit* unit = nullptr;
  std::uint32_t chars = 0;  // scalars of the text before normalisation
  bool sep = false;         // one character, neither alphabetic nor numeric
  std::string text;         // normalised comparison text
  // A separator made of white space only.
  bool connective() const;
};
static_assert(sizeof(Tok) == 48, "a token's count and flag share one word");

// A matching unit: a word, or words joined by non-blank separators.
// first and last view the texts of the tokens the unit was built from.
struct Unit {
  std::string key;
  std::string_view first;
  std::string_view last;
  std::size_t start = 0;
  std::size_t count = 0;
  std::size_t weight = 0;
};

using Tokens = std::vector<std::vector<Tok>>;
using Match = std::pair<std::size_t, std::size_t>;

// The token of a unit under the two switches.
Tok token(const Dom& dom, const ComparisonUnit& unit, bool case_insensitive, bool conflate_spaces);
// The token of a unit under the stream's switches.
Tok token(const Stream& stream, const ComparisonUnit& unit);
// The text token() reads from the unit, before normalisation, into out.
void raw_token_text(const Stream& stream, const ComparisonUnit& unit, std::string& out);
// The token of that raw text under the stream's switches, with no unit:
// token(stream, u) but for its unit, when raw is the raw text of u.
Tok token_of_raw(const Stream& stream, std::string raw);
// The unit an entry holds on a side (true: original); stops on a barrier or
// an entry without that side.
const ComparisonUnit& unit_on(const std::vector<Entry>& entries, std::size_t index, bool original_side);
// The tokens of paragraph p of a side (true: original), built once per stream.
const std::vector<Tok>& paragraph_tokens(const Stream& stream, bool original, std::size_t p);
// Per region paragraph, its tokens: (original lists, modified lists).
std::pair<Tokens, Tokens> member_tokens(const Stream& stream, const Region& region);
// Paragraph starts of token lists: n + 1 offsets.
std::vector<std::size_t> paragraph_starts(const Tokens& tokens);
// The units of the span [from, to) of a flattened token list.
std::vector<Unit> build_units(const std::vector<const Tok*>& flat, const std::vector<std::size_t>& starts,
                              std::size_t from, std::size_t to);
// Index pairs of a weighted LCS of units; forbid (original, modified) may veto pairs.
std::vector<Match> unit_lcs(const std::vector<Unit>& a, const std::vector<Unit>& b, bool partial,
                            const std::function<bool(std::size_t, std::size_t)>& forbid = {});
// Appends the token matches a matched unit pair implies.
void unit_match_tokens(const Unit& u, const Unit& v, std::vector<Match>& matches);
// The paragraph holding token t (the last one at or past the total).
std::size_t para_of(const std::vector<std::size_t>& starts, std::size_t count, std::size_t t);

// ---- Segmentation ----

// Tokens of one side inside one paragraph: (paragraph, offset, count).
struct Run {
  std::size_t para = 0;
  std::size_t start = 0;
  std::size_t count = 0;
};

// A stretch between consecutive paragraph closings.
struct Segment {
  enum class Kind : std::uint8_t { Both, ModifiedOnly, OriginalOnly };
  std::optional<Run> original;
  std::optional<Run> modified;
  std::optional<std::size_t> original_closed;
  std::optional<std::size_t> modified_closed;
  Kind kind = Kind::Both;
};

// The segments of a region's token lists, or none when it cannot be restreamed.
std::optional<std::vector<Segment>> segment_region(const Tokens& original, const Tokens& modified,
                                                   const std::vector<std::pair<std::size_t, std::size_t>>& anchors,
                                                   bool reaches_end);
// segment_region over a region of the stream.
std::optional<std::vector<Segment>> segment(const Stream& stream, const Region& region);
// segment_region over a region of the stream whose member tokens are given,
// reusing the stream's anchored pair matches.
std::optional<std::vector<Segment>> segment_tokens(const Stream& stream, const Region& region, const Tokens& original,
                                                   const Tokens& modified);

// ---- Rendering ----

// One aligned step of a segment: original token, kind (0 both, 1 original
// only, 2 modified only), modified token.
struct Step {
  std::optional<std::size_t> original;
  std::uint8_t kind = 0;
  std::optional<std::size_t> modified;
};

// Appends the steps aligning [fa, ta) of original tokens with [fb, tb) of
// modified tokens: shared blank edges equal, the rest deleted then inserted.
void emit_segment(const std::vector<const Tok*>& original, const std::vector<const Tok*>& modified,
                  std::size_t fa, std::size_t ta, std::size_t fb, std::size_t tb, std::vector<Step>& steps);

// Largest word-position table one segment may fill (n x m).
inline constexpr std::size_t RENDER_CELL_CAP = 1'000'000;

// Units of the stream paired as Equal: (original, modified).
using EqualPair = std::pair<const ComparisonUnit*, const ComparisonUnit*>;

// The region rebuilt as sequences with its mark list, or none. equal, when
// given, receives the unit pairs the rendering makes Equal.
std::optional<std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>>> render(
    const Stream& stream, const Region& region, std::vector<EqualPair>* equal = nullptr);
// render of a region whose segmentation, segment(stream, region), is given.
std::optional<std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>>> render_segments(
    const Stream& stream, const Region& region, const std::vector<Segment>& segments,
    std::vector<EqualPair>* equal = nullptr);

// A rendering before any unit is copied: the placed units in order and,
// per closed modified mark, the original mark it closes with (or null).
struct Placed {
  const ComparisonUnit* original = nullptr;
  const ComparisonUnit* modified = nullptr;
  CorrelationStatus status = CorrelationStatus::Equal;
};
struct Rendering {
  std::vector<Placed> placed;
  std::vector<std::pair<const ComparisonUnit*, const ComparisonUnit*>> marks;
};
// render_segments without the sequences: what they would hold, or none.
std::optional<Rendering> render_plan(const Stream& stream, const Region& region, const std::vector<Segment>& segments);
// Appends the unit pairs the rendering makes Equal.
void equal_pairs(const Rendering& rendering, std::vector<EqualPair>& equal);
// Atoms of the original units the rendering makes Equal.
std::size_t equal_original_atoms(const Rendering& rendering);
// The sequences (coalesced as push_coalesced would) and the mark list.
std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>> materialize(const Rendering& rendering);

// ---- The restream ----

// Rewrites sequences where moved text is matched word by word; returns the
// unit pairs of every accepted region (empty, list unchanged, when none).
std::vector<UnitPair> restream(Dom& dom, std::vector<CorrelatedSequence>& sequences,
                               const DuzAzizazuvSettings& settings);

// The innermost w:p in the ancestor chain of the unit's first atom.
std::optional<NodeId> paragraph_of_unit(const Dom& dom, const ComparisonUnit& unit);

// For each pair (u, o): u's paragraph takes o's paragraph unid, or a fresh
// unid when o is absent; paragraphs without a unid are left alone.
void resync_paragraph_unids(Dom& dom, const std::vector<UnitPair>& pairs);

// ---- Text helpers shared by the stages ----

// ASCII letter, or from U+00AA a Unicode alphabetic character.
bool is_letter(char32_t c);
// is_letter_or_digit for a character past ASCII.
bool is_letter_or_digit_past_ascii(char32_t c);
// A letter, an ASCII digit, or from U+00B2 a Unicode numeric character;
// in line for ASCII, which most tokens are.
inline bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return is_letter_or_digit_past_ascii(c);
}
// The scalars of UTF-8 text (invalid bytes as U+FFFD).
std::u32string scalars(std::string_view text);
// Whether some scalar of UTF-8 text (invalid bytes as U+FFFD) satisfies pred.
bool any_scalar(std::string_view text, bool (*pred)(char32_t));
// White space as the tokens count it (ASCII controls TAB to CR, the space
// and the Unicode spaces and line or paragraph separators).
bool is_white(char32_t c);

}  // namespace comparer::cross_para
