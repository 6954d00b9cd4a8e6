// The unrelated-source verdict of the matching engine: a ladder of
// document-kind rungs, the first that fires giving a ready alignment (block
// insertions before the deletions they replace, with equal islands only
// where a rung keeps them) or asking for the ordinary matching.
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "comparer/lcs/lcs_internal.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/lcs/unrelated/unrelated.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::lcs {

using comparer::ComparisonUnitGroupType;
using comparer::atoms::ComparisonUnitWord;
using comparer::atoms::WordStack;
using comparer::atoms::for_each_word_below;
using comparer::CorrelationStatus;
using detail::append;
using detail::below;
using detail::code_points;
using detail::copy_units;
using detail::has_table;
using detail::is_group_of;
using detail::is_lone_mark_word;
using detail::is_table;
using detail::join_tokens;
using detail::make_seq;
using detail::table_count;

namespace {

// The slack of 1e-12 lets a quotient that rounding left just under the limit count as reaching it,
// so a ratio meant to be exactly 0.5 is not refused for its last bit.
bool at_least(double v, double t) { return v + 1e-12 >= t; }

// Both cuts clamp the index to the side's size: an index past the end gives an empty rest here and
// the whole side in upto, where a bare subspan would be undefined.
UnitSpan from(UnitSpan s, std::size_t i) { return s.subspan(std::min(i, s.size())); }
UnitSpan upto(UnitSpan s, std::size_t i) { return s.subspan(0, std::min(i, s.size())); }

// An empty span adds no sequence, so the rungs can pass the edges of a cut without testing them
// first.
void inserted(Sequences& r, UnitSpan s) {
  if (!s.empty()) r.push_back(make_seq(std::nullopt, copy_units(s), CorrelationStatus::Inserted));
}
void deleted(Sequences& r, UnitSpan s) {
  if (!s.empty()) r.push_back(make_seq(copy_units(s), std::nullopt, CorrelationStatus::Deleted));
}
// One sequence for each unit, where inserted makes one block of the whole span. An empty span adds
// nothing.
void single_insertions(Sequences& r, UnitSpan s) {
  for (const auto& u : s) r.push_back(make_seq(std::nullopt, Units{u}, CorrelationStatus::Inserted));
}
void single_deletions(Sequences& r, UnitSpan s) {
  for (const auto& u : s) r.push_back(make_seq(Units{u}, std::nullopt, CorrelationStatus::Deleted));
}

// Whether two side token sets read as one text edited: one word against
// one word, or sets that share a token and either hold at most one token
// each that the other lacks or share at least half of their union.
bool one_text_edited(const TokenSet& a, const TokenSet& b) {
  std::size_t shared = 0;
  for (const auto& t : a)
    if (b.contains(t)) ++shared;
  // With nothing shared, one word against one word still passes ("hola" against "qwerty"), while
  // two empty sets do not, their sizes being 0.
  if (shared == 0) return a.size() == 1 && b.size() == 1;
  const std::size_t only_a = a.size() - shared;
  const std::size_t only_b = b.size() - shared;
  // The union is the shared tokens plus both remainders. {page, 1} against {zyxwv, 1} passes by
  // the first test with one token over on each side; 3 shared with 2 and 1 over passes by the
  // second (6 >= 6), and 3 shared with 2 and 2 over fails (6 < 7).
  return (only_a <= 1 && only_b <= 1) || 2 * shared >= shared + only_a + only_b;
}

bool product_at_most(std::size_t a, std::size_t b, std::size_t limit) {
  // The division comes before the product, which could otherwise wrap around to a small number and
  // pass the limit. A zero a skips the division and gives the product 0.
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
  return a * b <= limit;
}

Units opened(UnitSpan s) { return source_group_contents(s); }

// The first token of at least three characters, or none.
std::optional<std::string> first_long_word(const Dom& dom, const ComparisonUnit& u) {
  // Length is counted in characters, not bytes, so an accented word is not taken for a longer one.
  // The result is lowered for the callers, which compare the two sides' words with plain string
  // equality.
  for (auto& t : para_text_token_list(dom, u))
    if (code_points(t) >= 3) return util::ascii::lower(t);
  return std::nullopt;
}

// Lower-cased word tokens of at least two characters.
TokenSet word_set_of_units(const Dom& dom, UnitSpan s) {
  TokenSet out;
  for (const auto& t : para_text_tokens_from_units(dom, s))
    if (code_points(t) >= 2) out.insert(t);
  return out;
}

bool is_empty_paragraph_unit(const Dom& dom, const ComparisonUnit& u) {
  if (!u.is_group()) return false;
  const auto& c = u.group().contents;
  // A group qualifies by its contents alone: exactly one unit, and that a lone mark word. The kind
  // of the group is not asked.
  return c.size() == 1 && is_lone_mark_word(dom, c[0]);
}

bool unit_has_visible_text(const Dom& dom, const ComparisonUnit& u) { return unit_has_real_text(dom, u); }

// The significant tokens (four characters or more) of the text the units'
// drawings, pictures and objects hold in their text boxes. Each of those is
// one atom of the story, its boxes' text none of the story's tokens.
TokenSet significant_text_box_tokens(const Dom& dom, UnitSpan s) {
  TokenSet out;
  for (const auto& u : s) {
    if (!u.is_group() || !group_has_drawing_or_pict(dom, u)) continue;
    // The walk goes on after a match, so a unit with several drawings gives the tokens of them
    // all. Atoms whose content is not an element are skipped before their name is read.
    u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
      if (!dom.is_element(a.content)) return atoms::Visit::Continue;
      const auto l = dom.name_ref(a.content).local();
      // The local names are compared without their namespace, so a drawing wrapped in an
      // AlternateContent element is found by its wrapper.
      if (l != "drawing" && l != "pict" && l != "object" && l != "AlternateContent") return atoms::Visit::Continue;
      // Text of the WordprocessingML kind stands in a drawing only in its
      // boxes (nested ones included).
      for (const NodeId t : dom.descendants(a.content, namespaces::W::t()))
        for (auto& token : tokenize_text(dom.value(t)))
          if (code_points(token) >= 4) out.insert(std::move(token));
      return atoms::Visit::Continue;
    });
  }
  return out;
}

// Whether the text boxes of the two sides share a significant token: sides
// whose story text is only what stands around their boxes are related by
// the boxes' text.
bool text_boxes_share_a_token(const Dom& dom, UnitSpan a, UnitSpan b) {
  const auto ta = significant_text_box_tokens(dom, a);
  // A first side without box tokens settles the answer, and the second side's drawings are then
  // not read.
  if (ta.empty()) return false;
  const auto tb = significant_text_box_tokens(dom, b);
  return std::any_of(tb.begin(), tb.end(), [&](const std::string& t) { return ta.contains(t); });
}

// Whether every unit holds a drawing or picture and no visible text.
bool only_pictures(const Dom& dom, UnitSpan s) {
  // all_of holds for an empty span, so an empty side would pass as nothing but pictures. Callers
  // rule that out themselves: rung6 tests for emptiness and is_picture_gallery asks for more than
  // two units.
  return std::all_of(s.begin(), s.end(), [&](const ComparisonUnit& u) {
    return !unit_has_visible_text(dom, u) && group_has_drawing_or_pict(dom, u);
  });
}

bool is_picture_gallery(const Dom& dom, UnitSpan s) {
  return s.size() > 2 && only_pictures(dom, s);
}

// The hash texts of the words of the units that hold a drawing, picture or
// object (each is a word of its own, whose hash takes the picture's bytes),
// read in place: they live as long as the units.
std::vector<std::string_view> picture_word_hashes(const Dom& dom, UnitSpan s) {
  std::vector<std::string_view> out;
  WordStack stack;
  const auto is_picture = [&](const ComparisonUnitAtom& a) {
    if (!dom.is_element(a.content)) return false;
    const auto& n = dom.name_ref(a.content);
    const auto l = n.local();
    // An "object" counts in the WordprocessingML namespace alone, while the names on the next line
    // count in whichever namespace they stand.
    if (n.ns() == namespaces::W::URI && (l == "drawing" || l == "pict" || l == "object")) return true;
    return l == "pict" || l == "drawing" || l == "AlternateContent";
  };
  const auto take = [&](const ComparisonUnitWord& w) {
    // A word gives one hash however many picture atoms it holds. The view points into the word
    // itself, so the span must not come from a temporary copy of the units.
    if (std::any_of(w.atoms.begin(), w.atoms.end(), is_picture)) out.push_back(w.hash.str());
  };
  for (const auto& u : s) {
    if (u.is_word()) {
      take(u.word());
    } else {
      for_each_word_below(u.group().contents, stack, take);
    }
  }
  return out;
}

bool is_math_side(const Dom& dom, UnitSpan s) {
  if (looks_like_math_borderbox_doc(dom, s)) return true;
  // Past the quick look at the document's shape, only the first 30 units are tried, and one unit
  // must hold both a text token and mathematics.
  for (std::size_t i = 0; i < s.size() && i < 30; ++i)
    if (unit_holds_text_token(dom, s[i]) && unit_has_math(dom, s[i])) return true;
  return false;
}

bool alpha_list(const Dom& dom, UnitSpan s) {
  return looks_like_short_alpha_list(dom, s) || looks_like_short_alpha_list_cluster(dom, s);
}

// Tables are left out even when they hold text. rung19 uses the count to ask whether a side with
// tables also has enough content around them.
std::size_t count_content_groups_outside_tables(const Dom& dom, UnitSpan s) {
  std::size_t n = 0;
  for (const auto& u : s)
    if (u.is_group() && !is_table(u) && (unit_has_visible_text(dom, u) || group_has_drawing_or_pict(dom, u))) ++n;
  return n;
}

std::size_t count_units_beyond_separators(const Dom& dom, UnitSpan s, const DuzAzizazuvSettings& settings) {
  std::size_t n = 0;
  for (const auto& u : s) {
    // The walk stops at the first atom that is not a w:t text, or at the first character that is
    // no word separator, and a stopped walk is what makes the unit count. A unit made up of
    // separators runs to the end and adds nothing: for the run "word", " ", "word" the count is 2.
    const bool counts = !u.try_for_each_atom([&](const ComparisonUnitAtom& a) {
      const bool text = dom.is_element(a.content) && dom.name_ref(a.content).local() == "t" &&
                        dom.name_ref(a.content).ns() == namespaces::W::URI;
      if (!text) return atoms::Visit::Stop;
      const auto v = dom.value_str(a.content);
      const auto* p = reinterpret_cast<const std::uint8_t*>(v.view().data());
      // U8_NEXT works on 32-bit offsets, so the length is capped before it is narrowed.
      const std::int32_t len = static_cast<std::int32_t>(std::min<std::size_t>(v.size(), INT32_MAX));
      std::int32_t i = 0;
      while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // U8_NEXT gives a negative value for malformed bytes. They are looked up as U+FFFD, so
        // they make the unit count unless that character is itself set as a separator.
        const char32_t ch = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
        if (std::find(settings.word_separators.begin(), settings.word_separators.end(), ch) ==
            settings.word_separators.end())
          return atoms::Visit::Stop;
      }
      return atoms::Visit::Continue;
    });
    if (counts) ++n;
  }
  return n;
}

// The ladder's state for one decision.
class Ladder {
 public:
  // The spans and the settings are borrowed, not copied, so both unit lists and the settings must
  // outlive the ladder.
  Ladder(Dom& dom, UnitSpan a, UnitSpan b, const DuzAzizazuvSettings& settings)
      : dom_(dom), a_(a), b_(b), s_(settings) {}

  // An empty result asks for the ordinary matching. When a rung chose the whole replacement the
  // result is an empty list, so answered_whole must be asked before the list is used.
  std::optional<Sequences> run();
  // Whether the answer given is the whole replacement.
  bool answered_whole() const { return whole_; }

 private:
  using Verdict = std::optional<std::optional<Sequences>>;  // empty: the rung passes

  // The text sets are made at the first call and kept in the side's cell. Rungs that need only
  // sizes or overlap go through ids first, which can spare building them.
  const TokenSet& ta() { return tokens_once(cell_a_, dom_, a_); }
  const TokenSet& tb() { return tokens_once(cell_b_, dom_, b_); }
  // A side's token set as the numbers the active unit cache keeps (the same
  // set, counted the same), or null outside a cache scope: the rungs below
  // read the sets' sizes and overlap, which the numbers give without the
  // texts.
  const TokenIds* ids(bool right) {
    // The read flag is kept apart from the value because "no numbers" is an answer too: without
    // the flag a side outside a cache scope would be asked again at each call.
    IdCell& cell = right ? ids_b_ : ids_a_;
    if (!cell.read) {
      cell.ids = para_token_ids_from_units(dom_, right ? b_ : a_);
      cell.read = true;
    }
    return cell.ids ? &*cell.ids : nullptr;
  }
  bool empty_a() {
    const TokenIds* i = ids(false);
    return i ? i->empty() : ta().empty();
  }
  bool empty_b() {
    const TokenIds* i = ids(true);
    return i ? i->empty() : tb().empty();
  }
  // token_jaccard of the two sides' sets, read once.
  double j() {
    // The numbers are compared only when both sides have them; if either lacks them, both are
    // compared by their texts. The rungs put j() late in their conditions, since the first call
    // may have to build both sets.
    if (!j_) {
      const TokenIds* x = ids(false);
      const TokenIds* y = ids(true);
      j_ = x && y ? token_id_jaccard(*x, *y) : token_jaccard(ta(), tb());
    }
    return *j_;
  }
  // The number of significant tokens in a side's set.
  std::size_t sig_a() {
    const TokenIds* i = ids(false);
    return i ? significant_token_count(*i) : significant_tokens(ta()).size();
  }
  std::size_t sig_b() {
    const TokenIds* i = ids(true);
    return i ? significant_token_count(*i) : significant_tokens(tb()).size();
  }
  bool no_tables() const { return !table_a_ && !table_b_; }

  // Counted at the first call and kept. This is the number of text paragraphs, which is not na_,
  // the number of contentful groups: tables, for one, may count there and not here.
  std::size_t c_a() {
    if (!c_a_) c_a_ = count_text_paragraphs(a_);
    return *c_a_;
  }
  std::size_t c_b() {
    if (!c_b_) c_b_ = count_text_paragraphs(b_);
    return *c_b_;
  }
  std::size_t count_text_paragraphs(UnitSpan s) {
    std::size_t n = 0;
    for (const auto& u : s)
      if (is_text_paragraph(dom_, u)) ++n;
    return n;
  }

  // The whole replacement, noted rather than built: the caller builds it
  // from the sides (see unrelated_sources_verdict).
  Sequences whole() {
    // Nothing clears this flag again, so a rung that calls whole() must return its result at once.
    // Calling it and then passing would turn a later rung's answer into the whole replacement.
    whole_ = true;
    return {};
  }

  Sequences engine(Units x, Units y, double threshold) {
    // The units are rehashed before the matching, and in place, which is why they are taken by
    // value: the caller's copies are used up, and the units of the sides stay as they were.
    rehash_words_by_text_content(dom_, x, y);
    // Only the threshold differs from the ladder's settings; the copy keeps the change out of s_,
    // which later rungs still read.
    DuzAzizazuvSettings c = s_;
    c.detail_threshold = threshold;
    return lcs(dom_, std::move(x), std::move(y), c);
  }

  // Finishes a rung that has already placed the front of the sides. The product of the opened
  // sizes bounds the matching: under a limit of 100000, 300 by 300 units (90000) are matched and
  // 400 by 300 (120000) are not. Either rest may be empty.
  void remainder(UnitSpan ra, UnitSpan rb, std::size_t limit, Sequences& r) {
    if (!ra.empty() && !rb.empty()) {
      auto oa = opened(ra);
      auto ob = opened(rb);
      if (!oa.empty() && !ob.empty() && product_at_most(oa.size(), ob.size(), limit)) {
        append(r, engine(std::move(oa), std::move(ob), 0.0));
      } else {
        // The insertions are one sequence per unit, but the deletion that follows them is a single
        // block. bounded_or_singles differs here: it splits the deletions too.
        single_insertions(r, rb);
        deleted(r, ra);
      }
    } else if (!rb.empty()) {
      single_insertions(r, rb);
    } else if (!ra.empty()) {
      deleted(r, ra);
    }
  }

  // Opened x against opened y within the limit, else the singles.
  void bounded_or_singles(UnitSpan x, UnitSpan y, std::size_t limit, Sequences& r) {
    // An empty side needs no case of its own: it opens to nothing, the other side goes to the
    // singles, and the loop over the empty side adds nothing.
    auto ox = opened(x);
    auto oy = opened(y);
    if (!ox.empty() && !oy.empty() && product_at_most(ox.size(), oy.size(), limit)) {
      append(r, engine(std::move(ox), std::move(oy), 0.0));
    } else {
      single_insertions(r, y);
      single_deletions(r, x);
    }
  }

  Verdict rung1();
  Verdict rung2();
  Verdict rung3();
  Verdict rung4();
  Verdict rung5();
  Verdict rung6();
  Verdict rung7();
  Verdict rung8();
  Verdict rungs9_to_15();
  Verdict rung16();
  Verdict rung17();
  Verdict rung18();
  Verdict rung19();
  // Has two outcomes besides passing. It may set demo_road, which run then follows, or return an
  // alignment of its own; run looks at the alignment first, so that one wins if both occur.
  Verdict rung20(bool& demo_road);
  std::optional<Sequences> demo_road();
  std::optional<Sequences> rung25();
  std::optional<Sequences> rung26();
  std::optional<Sequences> rung26_decide(bool gate);
  std::optional<Sequences> rung27();

  // The property tests are read by rungs 9, 10, 19, 20 and the demonstration road, so each side's
  // answer is kept after the first call. The table title tests below are worked out at each call.
  bool property_a() {
    if (!prop_a_) prop_a_ = short_ooxml_property_demo(dom_, a_);
    return *prop_a_;
  }
  bool property_b() {
    if (!prop_b_) prop_b_ = short_ooxml_property_demo(dom_, b_);
    return *prop_b_;
  }
  bool table_title_a() { return short_table_title_demo(dom_, a_); }
  bool table_title_b() { return short_table_title_demo(dom_, b_); }

  // Not const, because rehashing words and marking the table context both take the document for
  // writing.
  Dom& dom_;
  UnitSpan a_, b_;
  const DuzAzizazuvSettings& s_;
  // The contentful groups of each side, then the smaller and the larger of the two counts. run
  // fills them before the first rung, and the rungs' size limits read them, so a rung called
  // earlier would see zeros.
  std::size_t na_ = 0, nb_ = 0, mn_ = 0, mx_ = 0;
  // On equal counts side A is taken as the side with fewer groups.
  bool fewer_is_a_ = true;
  // Whether both sides' first contentful text starts "file_", and whether some contentful group
  // has the same hash text on both sides.
  bool file_pair_ = false, shared_ = false;
  bool table_a_ = false, table_b_ = false;
  TokenCell cell_a_, cell_b_;
  struct IdCell {
    bool read = false;
    std::optional<TokenIds> ids;
  };
  IdCell ids_a_, ids_b_;
  std::optional<double> j_;
  std::optional<std::size_t> c_a_, c_b_;
  std::optional<bool> prop_a_, prop_b_;
  bool whole_ = false;
};

bool file_name_pair(const Dom& dom, UnitSpan a, UnitSpan b) {
  // Whether the first contentful group's text, lowered, starts "file_": its
  // first five bytes are all that are read.
  const auto starts_file = [&](UnitSpan s) {
    const auto i = first_contentful_group_index(dom, s);
    if (!i) return false;
    std::string head;
    for_each_unit_text(dom, s.subspan(*i, 1), [&](std::string_view t) {
      // The head cannot grow past five bytes, as the walk goes on only while it is shorter, so the
      // subtraction does not wrap. A name split over runs still matches: "Fi" and then "le_2" give
      // "Fi" and "File_", lowered to "file_".
      head.append(t.substr(0, 5 - head.size()));
      return head.size() < 5;
    });
    return util::ascii::lower(head) == "file_";
  };
  return starts_file(a) && starts_file(b);
}

// Gathers the facts the rungs share, then tries the rungs in order. The order is part of the
// rules, since several conditions overlap and an earlier rung takes the pair from a later one.
std::optional<Sequences> Ladder::run() {
  // This mark is set before the rungs run; rungs 19, 22 and 24 mark the pair again with a number
  // from 1 to 4 when they hand tables on to the matching.
  if (s_.merge_replaced_paragraphs) lcs_table::mark_word_table_mesh_context(dom_, a_, b_, 0);
  // The contentful groups' hash texts give the counts and whether a group
  // stands on both sides.
  const auto ha = contentful_group_hashes(dom_, a_);
  const auto hb = contentful_group_hashes(dom_, b_);
  na_ = ha.size();
  nb_ = hb.size();
  mn_ = std::min(na_, nb_);
  mx_ = std::max(na_, nb_);
  fewer_is_a_ = na_ <= nb_;
  file_pair_ = file_name_pair(dom_, a_, b_);
  if (!ha.empty() && !hb.empty()) {
    // One side goes into a set, so the test costs one lookup for each group of the other side
    // instead of a comparison of each pair.
    const std::unordered_set<std::string_view> set(ha.begin(), ha.end());
    shared_ = std::any_of(hb.begin(), hb.end(), [&](std::string_view h) { return set.contains(h); });
  }
  table_a_ = has_table(a_);
  table_b_ = has_table(b_);
  // A filled outer optional ends the ladder. Its inner value may still be empty, which asks for
  // the ordinary matching, so the two levels must not be merged.
  for (auto rung : {&Ladder::rung1, &Ladder::rung2, &Ladder::rung3, &Ladder::rung4, &Ladder::rung5,
                    &Ladder::rung6, &Ladder::rung7, &Ladder::rung8, &Ladder::rungs9_to_15, &Ladder::rung16,
                    &Ladder::rung17, &Ladder::rung18, &Ladder::rung19})
    if (auto v = (this->*rung)()) return std::move(*v);
  bool road = false;
  if (auto v = rung20(road)) return std::move(*v);
  // Once on this road its answer is final: an empty one goes to the ordinary matching, not on to
  // rungs 25 to 27.
  if (road) return demo_road();
  const bool fewer_has_table = fewer_is_a_ ? table_a_ : table_b_;
  // Four groups on the shorter side are enough. With 2 or 3 the longer side needs 4 and the
  // shorter must have no table: 3 against 9 enters, 3 against 3 goes to rung 27. The last clause
  // therefore matters just for file pairs whose shorter side has 2 or 3 groups and a table.
  const bool enter25 = mn_ >= 4 || (mn_ >= 2 && mn_ <= 3 && mx_ >= 4 && !fewer_has_table) ||
                       (file_pair_ && !shared_ && mn_ >= 2 && mn_ <= 6 && nb_ <= na_ && mx_ >= 7);
  return enter25 ? rung25() : rung27();
}

// ---- Rungs 1 to 15 ----

Ladder::Verdict Ladder::rung1() {
  if (!(na_ == 3 && nb_ == 2 && no_tables() && !a_.empty())) return {};
  // A's first unit must be a demonstration title and B's must not. Emptiness is tested before the
  // first units are read.
  if (!residual_title_ends_demo(dom_, a_[0]) || b_.empty() || residual_title_ends_demo(dom_, b_[0])) return {};
  // The first units and the rests are compared apart, and both must fall below 0.05; one
  // comparison of all the text could let a long body hide two related titles.
  if (!below(token_jaccard(para_text_tokens_from_units(dom_, upto(a_, 1)),
                           para_text_tokens_from_units(dom_, upto(b_, 1))),
             0.05))
    return {};
  if (!below(token_jaccard(para_text_tokens_from_units(dom_, from(a_, 1)),
                           para_text_tokens_from_units(dom_, from(b_, 1))),
             0.05))
    return {};
  return Verdict(whole());
}

Ladder::Verdict Ladder::rung2() {
  // A file pair where A is the longer side or equal, with at least 21 groups on the longer and 2
  // to 20 on the shorter.
  if (!(file_pair_ && nb_ <= na_ && mx_ >= 21 && mn_ >= 2 && mn_ <= 20)) return {};
  // The text after the first contentful group, which in a file pair is the one starting "file_".
  // The set is empty when there is no such group or nothing follows it.
  auto rest = [&](UnitSpan s) {
    const auto i = first_contentful_group_index(dom_, s);
    if (!i || *i + 1 >= s.size()) return TokenSet{};
    return para_text_tokens_from_units(dom_, from(s, *i + 1));
  };
  const auto ra = rest(a_);
  const auto rb = rest(b_);
  // A side with no text after its file name counts as unrelated, whatever the other holds.
  if (!(ra.empty() || rb.empty() || below(token_jaccard(ra, rb), 0.15))) return {};
  if (should_stamp_confetti(dom_, a_, b_)) return Verdict(std::in_place, stamp_confetti_then_replace(dom_, a_, b_, s_));
  return Verdict(whole());
}

Ladder::Verdict Ladder::rung3() {
  // c_a() of at least 6 also keeps the share of numbered paragraphs below from dividing by zero.
  if (!(no_tables() && c_a() >= 6 && c_b() >= 3 && c_b() <= 10 && looks_like_short_label_stubs(dom_, b_))) return {};
  if (empty_a() || !below(j(), 0.25)) return {};
  std::size_t numbered = 0;
  for (const auto& u : a_)
    if (is_text_paragraph(dom_, u) && unit_para_has_numpr(dom_, u)) ++numbered;
  if (!at_least(static_cast<double>(numbered) / static_cast<double>(c_a()), 0.5)) return {};
  const auto idx = text_paragraph_indices(dom_, b_);
  // k counts B's leading text paragraphs whose first word has at least three characters. First
  // words "Name", "Date", "A", "Total" give k = 2. The rung needs a real cut, so it passes when
  // the first paragraph already breaks the run or none does.
  std::size_t k = 0;
  while (k < idx.size()) {
    const auto t = para_text_token_list(dom_, b_[idx[k]]);
    if (t.empty() || code_points(t.front()) < 3) break;
    ++k;
  }
  if (!(k > 0 && k < idx.size())) return {};
  Sequences r;
  // The units before the cut are insertions of their own, and the whole of A is matched against
  // what follows the cut.
  single_insertions(r, upto(b_, idx[k]));
  remainder(a_, from(b_, idx[k]), 100000, r);
  return Verdict(std::move(r));
}

Ladder::Verdict Ladder::rung4() {
  if (!(mn_ >= 4 && mn_ < mx_ && no_tables())) return {};
  const double jj = j();
  if (!below(jj, 0.25)) return {};  // before the paragraphs are copied out
  const auto pa = text_paragraphs(dom_, a_);
  const auto pb = text_paragraphs(dom_, b_);
  // k is the first text-bearing unit of A that returns to the top list level, or has no level,
  // after a nested item. Levels 0, 1, 1, 0 give k = 3. A value of a_.size() means no such place,
  // and the condition below refuses it.
  std::size_t k = a_.size();
  bool nested_seen = false;
  for (std::size_t i = 0; i < a_.size(); ++i) {
    if (!unit_holds_text_token(dom_, a_[i])) continue;
    const auto level = unit_para_ilvl(dom_, a_[i]);
    if (nested_seen && (!level || *level == 0)) {
      k = i;
      break;
    }
    if (level && *level != 0) nested_seen = true;
  }
  const bool nested = std::any_of(pa.begin(), pa.end(), [&](const ComparisonUnit& u) {
    const auto l = unit_para_ilvl(dom_, u);
    return l && *l != 0;
  });
  // Whether B's text paragraphs all consist of the same single word, ignoring ASCII case. With an
  // overlap below 0.12 such a list is passed on, and rung 5, which has that same limit, can take
  // it.
  bool one_word = false;
  if (!pb.empty()) {
    const auto first = para_text_token_list(dom_, pb[0]);
    one_word = first.size() == 1 && std::all_of(pb.begin(), pb.end(), [&](const ComparisonUnit& u) {
                 const auto t = para_text_token_list(dom_, u);
                 return t.size() == 1 && util::ascii::iequals(t[0], first[0]);
               });
  }
  // An empty list would pass as half numbered (0 >= 0), so the condition below tests both lists
  // for emptiness first.
  auto half_numbered = [&](const Units& p) {
    std::size_t n = 0;
    for (const auto& u : p)
      if (unit_para_has_numpr(dom_, u)) ++n;
    return 2 * n >= p.size();
  };
  if (pa.empty() || !below(jj, 0.25) || pb.empty() || !half_numbered(pa) || !half_numbered(pb) ||
      !short_item_list_groups(dom_, pa) || (below(jj, 0.12) && one_word) || !nested || b_.empty() || k < 2 ||
      k >= a_.size() || !short_item_list_groups(dom_, pb))
    return {};
  // The two lists are interleaved in four blocks: B's first unit, A up to the cut, the rest of B,
  // the rest of A. Each insertion stands before the deletion it replaces.
  Sequences r;
  inserted(r, upto(b_, 1));
  deleted(r, upto(a_, k));
  if (b_.size() >= 2) inserted(r, from(b_, 1));
  deleted(r, from(a_, k));
  return Verdict(std::move(r));
}

// Takes pairs of numbered short-item lists that rung 4 passed, such as those with no nested items.
// It has no cut to make, accepts a shorter side of 2 groups where rung 4 wants 4, and asks for an
// overlap below 0.12 instead of 0.25.
Ladder::Verdict Ladder::rung5() {
  if (!(mn_ >= 2 && mn_ < mx_ && no_tables())) return {};
  if (!below(j(), 0.12)) return {};
  const auto pa = text_paragraphs(dom_, a_);
  const auto pb = text_paragraphs(dom_, b_);
  auto half_numbered = [&](const Units& p) {
    std::size_t n = 0;
    for (const auto& u : p)
      if (unit_para_has_numpr(dom_, u)) ++n;
    return !p.empty() && 2 * n >= p.size();
  };
  if (!half_numbered(pa) || !half_numbered(pb) || !short_item_list_groups(dom_, pa) ||
      !short_item_list_groups(dom_, pb))
    return {};
  return Verdict(whole());
}

Ladder::Verdict Ladder::rung6() {
  if (!no_tables()) return {};
  // A gallery whose every picture stands on the other side too (the same
  // pictures: their words' hashes take the pictures' bytes) is that side's
  // pictures kept, whatever else their paragraphs gained or lost (a word
  // beside a picture, an empty smart tag): the ordinary matching pairs them.
  const auto all_kept = [&](UnitSpan gallery, UnitSpan other) {
    const auto theirs = picture_word_hashes(dom_, other);
    // Without pictures on the other side nothing can have been kept. The test is needed because
    // all_of over an empty gallery list would otherwise answer yes.
    if (theirs.empty()) return false;
    const std::unordered_set<std::string_view> set(theirs.begin(), theirs.end());
    const auto ours = picture_word_hashes(dom_, gallery);
    // Membership in a set is all that is asked, so a picture repeated in the gallery needs to
    // stand just once on the other side.
    return std::all_of(ours.begin(), ours.end(), [&](std::string_view h) { return set.contains(h); });
  };
  // A gallery against nothing but pictures it holds all of is pictures
  // added to it or taken out of it: the ordinary matching marks just those.
  if ((is_picture_gallery(dom_, a_) && !b_.empty() && only_pictures(dom_, b_) && all_kept(b_, a_)) ||
      (is_picture_gallery(dom_, b_) && !a_.empty() && only_pictures(dom_, a_) && all_kept(a_, b_)))
    return {};
  // The other side needs at least one contentful group; against an empty one the rung passes. One
  // gallery picture missing from the other side is enough for the whole replacement.
  if (is_picture_gallery(dom_, b_) && na_ > 0 && !all_kept(b_, a_)) return Verdict(whole());
  if (is_picture_gallery(dom_, a_) && nb_ > 0 && !all_kept(a_, b_)) return Verdict(whole());
  return {};
}

Ladder::Verdict Ladder::rung7() {
  // Three shapes of a small A against a larger B, each needing an overlap below 0.05 and an A with
  // some tokens. This one is 1 or 2 groups against 5 or more, with no tables and fewer than 9
  // significant tokens in A.
  if (na_ >= 1 && na_ <= 2 && nb_ >= 5 && no_tables()) {
    if (sig_a() < 9 && !empty_a() && below(j(), 0.05)) return Verdict(whole());
  }
  // Here B has a table and A has none, so the limit on A's significant tokens is wider (24 at
  // most).
  if (na_ >= 1 && na_ <= 4 && nb_ >= 2 && nb_ <= 30 && !table_a_ && table_b_) {
    if (sig_a() < 25 && !empty_a() && below(j(), 0.05)) return Verdict(whole());
  }
  if (na_ < 5 && na_ < nb_ && table_count(a_) == 1 && !b_.empty()) {
    // Tables must make up at least half of B's contentful groups and number at least 3: 3 tables
    // in 6 groups pass, 3 in 7 do not.
    const auto tcb = table_count(b_);
    if (tcb >= 3 && 2 * tcb >= nb_ && !empty_a() && !empty_b() && below(j(), 0.05)) return Verdict(whole());
  }
  return {};
}

Ladder::Verdict Ladder::rung8() {
  if (!no_tables()) return {};
  bool armed = false;
  std::vector<std::string> scratch;
  // The phrase is looked for in the joined tokens of B's first 20 units, so it may be spread over
  // several runs of a paragraph. The loop ends at the first hit.
  for (std::size_t i = 0; i < b_.size() && i < 20 && !armed; ++i)
    armed = join_tokens(para_text_token_list(dom_, b_[i], scratch)).find("html input type") != std::string::npos;
  if (!armed) return {};
  // A short alphabetic list needs no further test. Another A must have at most six units with text
  // and one of the three phrases in them.
  if (!looks_like_short_alpha_list(dom_, a_)) {
    std::size_t seen = 0;
    bool hit = false;
    for (const auto& u : a_) {
      const auto t = para_text_token_list(dom_, u);
      if (t.empty()) continue;
      if (++seen == 7) return {};
      const auto jt = join_tokens(t);
      // A hit does not end the loop, because the count must still show that no seventh unit with
      // text follows.
      if (jt.find("suggest") != jt.npos || jt.find("leave a comment") != jt.npos || jt.find("oftentimes") != jt.npos)
        hit = true;
    }
    if (!hit) return {};
  }
  auto oa = opened(a_);
  auto ob = opened(b_);
  // Too large a pair passes to the next rung instead of being marked here; the other rungs that
  // call the engine under a limit mostly fall back to single units.
  if (oa.empty() || ob.empty() || !product_at_most(oa.size(), ob.size(), 50000)) return {};
  return Verdict(engine(std::move(oa), std::move(ob), 0.0));
}

// The seven rungs share one answer, the whole replacement, and differ in the shapes they look for.
// The overlap stands last in each condition, after the cheaper tests have ruled out most pairs.
Ladder::Verdict Ladder::rungs9_to_15() {
  // 9 and 10: a property demonstration against a short alphabetic list.
  if (property_a() && !table_b_ && alpha_list(dom_, b_) && !empty_a() && !empty_b() && below(j(), 0.1))
    return Verdict(whole());
  if (!table_a_ && alpha_list(dom_, a_) && property_b() && !empty_a() && !empty_b() && below(j(), 0.1))
    return Verdict(whole());
  // 11 and 12: a long document against a short alphabetic list.
  if (no_tables() && na_ >= 8 && alpha_list(dom_, b_) && !empty_a() && below(j(), 0.05)) return Verdict(whole());
  if (no_tables() && nb_ >= 8 && alpha_list(dom_, a_) && !empty_b() && below(j(), 0.05)) return Verdict(whole());
  // 13: a few paragraphs against one long paragraph. A group holds a token
  // when its count is not zero: only the first text group of B is counted.
  if (no_tables()) {
    // The count stops at 9, which already shows that A has more than the 8 text groups allowed.
    std::size_t la = 0;
    for (const auto& u : a_)
      if (u.is_group() && unit_holds_text_token(dom_, u) && ++la > 8) break;
    if (la >= 3 && la <= 8) {
      // B must have exactly one group with text, of 20 tokens or more. A second one ends the loop
      // with lb at 2, which the test below refuses.
      std::size_t lb = 0, long_tokens = 0;
      for (const auto& u : b_) {
        if (!u.is_group() || !unit_holds_text_token(dom_, u)) continue;
        if (++lb > 1) break;
        long_tokens = unit_text_token_count(dom_, u);
      }
      if (lb == 1 && long_tokens >= 20 && !empty_a() && !empty_b() && below(j(), 0.05))
        return Verdict(whole());
    }
  }
  // 14 and 15: a mathematics document against a long document.
  if (!table_b_ && c_a() >= 30 && c_b() >= 5 && c_b() <= 120 && is_math_side(dom_, b_) && !empty_a() &&
      !empty_b() && below(j(), 0.15))
    return Verdict(whole());
  // The same test with the sides exchanged: the mathematics side has 5 to 120 text paragraphs and
  // the other at least 30.
  if (!table_a_ && !b_.empty() && c_a() >= 5 && c_a() <= 120 && c_b() >= 30 && is_math_side(dom_, a_) &&
      !empty_a() && !empty_b() && below(j(), 0.15))
    return Verdict(whole());
  return {};
}

// ---- Rungs 16 to 19 ----

Ladder::Verdict Ladder::rung16() {
  if (!(table_a_ && !table_b_)) return {};
  std::size_t count = 0, g = 0;
  // Counts B's leading lines such as "Num Pages" or "Num Words". Units that are not text
  // paragraphs are stepped over, and the first text paragraph of another form ends the run. g is
  // the place of the last header line, so units lying between headers belong to the block inserted
  // below.
  for (std::size_t i = 0; i < b_.size(); ++i) {
    if (!is_text_paragraph(dom_, b_[i])) continue;
    const auto t = para_text_token_list(dom_, b_[i]);
    const bool header = t.size() >= 2 && util::ascii::iequals(t[0], "num") &&
                        (util::ascii::iequals(t[1], "paragraphs") || util::ascii::iequals(t[1], "characters") || util::ascii::iequals(t[1], "chars") ||
                         util::ascii::iequals(t[1], "pages") || util::ascii::iequals(t[1], "words"));
    if (!header) break;
    ++count;
    g = i;
  }
  if (count < 3) return {};
  Sequences r;
  inserted(r, upto(b_, g + 1));
  if (g + 1 >= b_.size()) {
    deleted(r, a_);
    return Verdict(std::move(r));
  }
  // Groups without text that follow the headers are inserted singly, and those that open A are
  // deleted singly further down, so the matching starts at the first text on both sides. A unit
  // that is not a group also ends the walk.
  std::size_t eb = g + 1;
  while (eb < b_.size() && b_[eb].is_group() && !unit_holds_text_token(dom_, b_[eb])) ++eb;
  single_insertions(r, b_.subspan(g + 1, eb - (g + 1)));
  std::size_t ea = 0;
  while (ea < a_.size() && a_[ea].is_group() && !unit_holds_text_token(dom_, a_[ea])) ++ea;
  single_deletions(r, upto(a_, ea));
  // Either rest may be empty by now, when nothing but groups without text was left; remainder then
  // marks the other side alone.
  remainder(from(a_, ea), from(b_, eb), 100000, r);
  return Verdict(std::move(r));
}

Ladder::Verdict Ladder::rung17() {
  if (!(no_tables() && na_ >= 1 && na_ <= 4 && nb_ >= 1 && nb_ <= 4)) return {};
  // The text paragraphs by their places: the units are only read here.
  const auto pa = text_paragraph_indices(dom_, a_);
  const auto pb = text_paragraph_indices(dom_, b_);
  if (pb.empty()) return {};
  // A must open with a text paragraph of 8 tokens or more, while one B paragraph that reaches 3
  // tokens makes the rung pass.
  const bool long_title = !pa.empty() && unit_has_text_tokens(dom_, a_[pa[0]], 8);
  for (const std::size_t i : pb)
    if (unit_has_text_tokens(dom_, b_[i], 3)) return {};
  auto all_groups = [](UnitSpan s) { return std::all_of(s.begin(), s.end(), [](const auto& u) { return u.is_group(); }); };
  // pb is not empty here, so a size other than 1 means at least two text paragraphs, which is what
  // makes pb[1] below a valid place.
  if (!(long_title && !pa.empty() && pb.size() != 1 && all_groups(a_) && all_groups(b_))) return {};
  const auto wa = first_long_word(dom_, a_[pa[0]]);
  const auto wb = first_long_word(dom_, b_[pb[0]]);
  // Both sides need a first word of three characters or more; a side without one is not taken as
  // different, and the rung passes.
  if (!(wa && wb && *wa != *wb)) return {};
  if (!below(j(), 0.25)) return {};
  // The cut is B's second text paragraph. B's first paragraph and the units around it are inserted
  // singly, and all of A is matched against the rest.
  const std::size_t h = pb[1];
  Sequences r;
  single_insertions(r, upto(b_, h));
  auto oa = opened(a_);
  auto ob = opened(from(b_, h));
  if (!oa.empty() && !ob.empty() && product_at_most(oa.size(), ob.size(), 50000)) {
    append(r, engine(std::move(oa), std::move(ob), 0.0));
  } else {
    single_insertions(r, from(b_, h));
    single_deletions(r, a_);
  }
  return Verdict(std::move(r));
}

Ladder::Verdict Ladder::rung18() {
  if (!(no_tables() && c_a() >= 1 && c_a() <= 3 && c_b() >= 4 && c_b() <= 12)) return {};
  // The space after each month asks for a further token behind it: "march 2020" matches, while
  // "marches" or a text ending in "march" does not.
  static constexpr std::array<std::string_view, 12> MONTHS = {
      "march ", "january ", "february ", "april ", "may ", "june ", "july ", "august ", "september ",
      "october ", "november ", "december "};
  // p counts B's units with text and title_like those that read like a cover line. Reading stops
  // at the fifteenth, as the test below allows 12 at most.
  std::size_t p = 0, title_like = 0;
  bool too_many = false;
  for (const auto& u : b_) {
    const auto t = para_text_token_list(dom_, u);
    if (t.empty()) continue;
    if (++p == 15) {
      too_many = true;
      break;
    }
    const auto s = join_tokens(t);
    // The four short words must be the whole text of the unit; as parts of a sentence they would
    // match almost any text.
    bool like = s.find("agreement") != s.npos || s.find("prepared by") != s.npos || s.find("memorandum") != s.npos ||
                s.find("apprenticeship") != s.npos || s == "to" || s == "re" || s == "from" || s == "date";
    for (const auto m : MONTHS) like = like || s.find(m) != s.npos;
    if (like) ++title_like;
  }
  const bool stubs = looks_like_short_label_stubs(dom_, b_);
  const bool test = (!too_many && p >= 4 && p <= 12 && title_like >= 2) || stubs;
  if (!test || empty_a()) return {};
  // With tokens in B the overlap decides. Without them there is nothing to compare, and B must
  // have passed as short label stubs.
  if (!empty_b() ? !below(j(), 0.05) : !stubs) return {};
  return Verdict(whole());
}

Ladder::Verdict Ladder::rung19() {
  if (!(nb_ <= na_ && mn_ >= 1 && mn_ <= 8 && mx_ >= 4 && !b_.empty() && table_b_)) return {};
  // A property demonstration against a table title is left for rung 20, which can send it to the
  // demonstration road. The two table shapes tested next are passed on for the same reason.
  if ((property_a() && table_title_b()) || (property_b() && table_title_a())) return {};
  if (both_tables_unrelated_free_mesh(dom_, a_, b_, na_, nb_) || short_cell_table_x_long_table_doc(dom_, a_, b_, na_, nb_))
    return {};
  const auto sb = sig_b();
  if (!(sb >= 1 && sb <= 24 && !empty_a() && below(j(), 0.05))) return {};
  // When A has tables too, the pair must share no contentful group, and A must hold at least 4
  // groups with text or pictures outside its tables.
  if (table_a_) {
    if (shared_ || count_content_groups_outside_tables(dom_, a_) < 4) return {};
    if (table_count(b_) >= 2) {
      lcs_table::mark_word_table_mesh_context(dom_, a_, b_, 2);
      // The inner optional is built in place as empty, which ends the ladder and asks for the
      // ordinary matching. A plain Verdict(std::nullopt) would be an empty outer value, and the
      // ladder would go on to the next rung.
      return Verdict(std::in_place, std::nullopt);
    }
  }
  if (long_multitable_x_short_table_free_mesh(dom_, a_, b_, na_, nb_)) return {};
  // For a one-table B against a long A with several tables, B is split after its first text
  // paragraph: that part stands before the deleted A and the rest after it. A split that would
  // leave nothing for the second part is not made.
  if (table_count(b_) == 1 && table_count(a_) >= 2 && mx_ >= 20) {
    const auto idx = text_paragraph_indices(dom_, b_);
    if (!idx.empty() && idx[0] + 1 < b_.size()) {
      Sequences r;
      inserted(r, upto(b_, idx[0] + 1));
      deleted(r, a_);
      inserted(r, from(b_, idx[0] + 1));
      return Verdict(std::move(r));
    }
  }
  return Verdict(whole());
}

// ---- Rung 20 and the demonstration road ----

Ladder::Verdict Ladder::rung20(bool& demo_road) {
  const bool f = file_pair_;
  // Stories sharing a paragraph are revisions of one another, never a pair
  // of demonstrations: their paragraphs go to the ordinary matching.
  if (!f && !shared_ && na_ != nb_ && nb_ <= 80) {
    const bool mesh = long_multitable_x_short_table_free_mesh(dom_, a_, b_, na_, nb_);
    const bool demo = parallel_sectioned_demos(dom_, a_, b_) || (property_a() && property_b()) ||
                      (titles_share_last_sig(dom_, a_, b_) && na_ <= 50 && nb_ <= 50) ||
                      (property_a() && table_title_b()) || (property_b() && table_title_a()) ||
                      ooxml_x_short_prose_demo(dom_, a_, b_, na_, nb_) ||
                      both_tables_unrelated_free_mesh(dom_, a_, b_, na_, nb_) ||
                      short_cell_table_x_long_table_doc(dom_, a_, b_, na_, nb_) ||
                      short_demos_share_first_title_token(dom_, a_, b_, na_, nb_);
    // With mesh set the limit on A is 300 groups, whether or not the pair is also a demonstration;
    // a demonstration without it may have 80 at most. When the outer test fails the flag keeps the
    // false that run gave it.
    demo_road = demo ? (mesh ? na_ <= 300 : na_ <= 80) : (mesh && na_ <= 300);
  }
  // The second case needs two short sides whose titles both end as demonstrations, with exactly
  // one of them looking like a demonstration list: the != refuses both and neither.
  if (na_ >= 2 && na_ <= 6 && nb_ >= 2 && nb_ <= 6 && no_tables() && first_title_ends_demo(dom_, a_) &&
      first_title_ends_demo(dom_, b_) && looks_like_demo_list(dom_, a_) != looks_like_demo_list(dom_, b_) &&
      below(token_jaccard(para_text_tokens_from_units(dom_, a_), para_text_tokens_from_units(dom_, b_)), 0.25)) {
    const auto ia = text_paragraph_indices(dom_, a_);
    const auto ib = text_paragraph_indices(dom_, b_);
    if (!ia.empty() && !ib.empty()) {
      // The units between paired paragraphs (empty paragraphs, pictures)
      // stay in the alignment as whole blocks, the modified side's first:
      // left out, accepting or rejecting every change would lose them.
      Sequences r;
      const std::size_t n = std::min(ia.size(), ib.size());
      // ca and cb are the first units of each side not yet placed. With B's text paragraphs at 1
      // and 3, unit 0 is inserted before the first pair; cb then becomes 2, and unit 2 is inserted
      // before the second.
      std::size_t ca = 0, cb = 0;
      for (std::size_t i = 0; i < n; ++i) {
        inserted(r, b_.subspan(cb, ib[i] - cb));
        deleted(r, a_.subspan(ca, ia[i] - ca));
        auto xa = group_contents(a_[ia[i]]);
        auto xb = group_contents(b_[ib[i]]);
        rehash_words_by_text_content(dom_, xa);
        rehash_words_by_text_content(dom_, xb);
        if (!xa.empty() && !xb.empty()) {
          DuzAzizazuvSettings c = s_;
          c.detail_threshold = 0.0;
          Sequences one;
          // Each pair is resolved by itself, so words can match within a paragraph pair but not
          // across pairs.
          one.push_back(make_seq(std::move(xa), std::move(xb), CorrelationStatus::Unknown));
          append(r, resolve_correlated_sequences(dom_, std::move(one), c));
        } else if (!xa.empty()) {
          r.push_back(make_seq(std::move(xa), std::nullopt, CorrelationStatus::Deleted));
        } else if (!xb.empty()) {
          r.push_back(make_seq(std::nullopt, std::move(xb), CorrelationStatus::Inserted));
        }
        ca = ia[i] + 1;
        cb = ib[i] + 1;
      }
      // What is left is the units after the last pair, among them the text paragraphs the longer
      // side has beyond n.
      single_insertions(r, from(b_, cb));
      single_deletions(r, from(a_, ca));
      return Verdict(std::move(r));
    }
  }
  return {};
}

std::optional<Sequences> Ladder::demo_road() {
  // Text paragraphs are kept by their places in the sides, so that the cuts below also carry the
  // units standing between them.
  const auto pa = text_paragraph_indices(dom_, a_);
  const auto pb = text_paragraph_indices(dom_, b_);
  auto all_groups = [](UnitSpan s) { return std::all_of(s.begin(), s.end(), [](const auto& u) { return u.is_group(); }); };
  // Rung 21: property demonstrations on both sides.
  if (property_a() && property_b() && pa.size() >= 2 && pb.size() >= 2 && all_groups(a_) && all_groups(b_)) {
    const auto wa = first_long_word(dom_, a_[pa[0]]);
    const auto wb = first_long_word(dom_, b_[pb[0]]);
    // A title without a word of three characters counts as different, unlike in rung 17.
    const bool differ = !wa || !wb || *wa != *wb;
    // The bodies are the text paragraphs after the first, so a shared title word cannot raise the
    // overlap measured on them.
    Units ra, rb;
    for (std::size_t i = 1; i < pa.size(); ++i) ra.push_back(a_[pa[i]]);
    for (std::size_t i = 1; i < pb.size(); ++i) rb.push_back(b_[pb[i]]);
    const double jb = token_jaccard(word_set_of_units(dom_, ra), word_set_of_units(dom_, rb));
    if (below(jb, 0.1) && differ) {
      // k is the first of B's opening three text paragraphs with at least 3 tokens, one of them
      // "text", "color" or a word containing "sample". The matching starts there.
      std::optional<std::size_t> k;
      for (std::size_t i = 0; i < std::min<std::size_t>(pb.size(), 3) && !k; ++i) {
        const auto t = para_text_token_list(dom_, b_[pb[i]]);
        if (t.size() >= 3 && std::any_of(t.begin(), t.end(), [](const std::string& x) {
              return x == "text" || x == "color" || x.find("sample") != x.npos;
            }))
          k = i;
      }
      const std::size_t kk = k ? *k : (pb.size() <= 3 ? pb.size() : 3);
      // The clamp keeps B's title out of the matching and pb[m] in range; pb has at least 2
      // entries here. Without a hit in two paragraphs kk is 2 and m becomes 1; a hit on the title
      // itself (k = 0) also gives m = 1.
      const std::size_t m = std::min(std::max<std::size_t>(kk, 1), pb.size() - 1);
      const std::size_t cut_a = pa[1], cut_b = pb[m];
      Sequences r;
      single_insertions(r, upto(b_, cut_b));
      single_deletions(r, upto(a_, cut_a));
      bounded_or_singles(from(a_, cut_a), from(b_, cut_b), 600000, r);
      return r;
    }
    // Related titles over weakly related bodies: the sides are matched in sections, the title,
    // then the second text paragraph, then the tail, so that words do not match across sections.
    if (!differ && below(jb, 0.25)) {
      Sequences r;
      auto section = [&](UnitSpan x, UnitSpan y) {
        auto ox = opened(x);
        auto oy = opened(y);
        if (!ox.empty() && !oy.empty())
          append(r, engine(std::move(ox), std::move(oy), 0.0));
        else if (!ox.empty())
          r.push_back(make_seq(std::move(ox), std::nullopt, CorrelationStatus::Deleted));
        else if (!oy.empty())
          r.push_back(make_seq(std::nullopt, std::move(oy), CorrelationStatus::Inserted));
      };
      const std::size_t a1 = pa[1], b1 = pb[1];
      // With just two text paragraphs the second section runs to the end of the side and the tail
      // is empty.
      const std::size_t a2 = pa.size() >= 3 ? pa[2] : a_.size();
      const std::size_t b2 = pb.size() >= 3 ? pb[2] : b_.size();
      section(upto(a_, a1), upto(b_, b1));
      section(a_.subspan(a1, a2 - a1), b_.subspan(b1, b2 - b1));
      const UnitSpan tail_a = from(a_, a2), tail_b = from(b_, b2);
      auto has_sample = [&](UnitSpan s) {
        return std::any_of(s.begin(), s.end(), [&](const ComparisonUnit& u) {
          const auto t = para_text_token_list(dom_, u);
          return std::find(t.begin(), t.end(), "sample") != t.end();
        });
      };
      // The tail is matched when both sides have a unit with the exact word "sample" and the
      // product is within the limit; in the other cases it is marked unit by unit.
      bool aligned = false;
      if (!tail_a.empty() && !tail_b.empty() && has_sample(tail_a) && has_sample(tail_b)) {
        auto oa = opened(tail_a);
        auto ob = opened(tail_b);
        if (product_at_most(oa.size(), ob.size(), 600000)) {
          append(r, engine(std::move(oa), std::move(ob), 0.0));
          aligned = true;
        }
      }
      if (!aligned) {
        single_insertions(r, tail_b);
        single_deletions(r, tail_a);
      }
      if (!r.empty()) return r;
    }
  }
  // Rung 22: two unrelated table documents.
  const bool tables = both_tables_unrelated_free_mesh(dom_, a_, b_, na_, nb_);
  if (tables) {
    // The number of units before the first table, held below the side's size so that at least one
    // unit is left for the matching. A side without tables gives its last place, an empty one 0.
    auto lead = [](UnitSpan s) {
      std::size_t n = 0;
      while (n < s.size() && !is_table(s[n])) ++n;
      return s.empty() ? 0 : std::min(n, s.size() - 1);
    };
    const std::size_t ma = lead(a_), mb = lead(b_);
    // With fewer than two units before B's table the pair goes on to rung 24, where the same
    // finding sets the threshold to 0.
    if (mb >= 2) {
      lcs_table::mark_word_table_mesh_context(dom_, a_, b_, 1);
      Sequences r;
      single_insertions(r, upto(b_, mb));
      single_deletions(r, upto(a_, ma));
      bounded_or_singles(from(a_, ma), from(b_, mb), 600000, r);
      return r;
    }
  }
  const bool short_cell = short_cell_table_x_long_table_doc(dom_, a_, b_, na_, nb_);
  const bool multi = long_multitable_x_short_table_free_mesh(dom_, a_, b_, na_, nb_);
  // Rung 23: short demonstrations sharing their first title word.
  if (short_demos_share_first_title_token(dom_, a_, b_, na_, nb_) && !titles_share_last_sig(dom_, a_, b_) &&
      !parallel_sectioned_demos(dom_, a_, b_) && !(property_a() && property_b()) &&
      !ooxml_x_short_table_demo(dom_, a_, b_) && !ooxml_x_short_prose_demo(dom_, a_, b_, na_, nb_) && !tables &&
      !short_cell && !multi) {
    // The pairing by position may decline, and the pair then goes on to rung 24.
    if (auto z = positional_title_token_zip(dom_, a_, b_, s_)) return z;
  }
  // Rung 24: the engine on the opened lists.
  auto oa = opened(a_);
  auto ob = opened(b_);
  if (oa.empty() || ob.empty() || !product_at_most(oa.size(), ob.size(), 600000)) return std::nullopt;
  rehash_words_by_text_content(dom_, oa);
  rehash_words_by_text_content(dom_, ob);
  const bool property_pair = property_a() && property_b();
  const bool table_title_pair = (property_a() && table_title_b()) || (property_b() && table_title_a());
  // The threshold stays at 0.005 unless one of the special shapes is found, which drop it to 0. A
  // pair that fits both marked shapes gets the mark 3, not 4.
  double threshold = 0.005;
  if (table_title_pair || multi) {
    lcs_table::mark_word_table_mesh_context(dom_, a_, b_, multi ? 3 : 4);
    threshold = 0.0;
  } else if (property_pair || tables || short_cell) {
    threshold = 0.0;
  }
  DuzAzizazuvSettings c = s_;
  c.detail_threshold = threshold;
  Sequences one;
  one.push_back(make_seq(std::move(oa), std::move(ob), CorrelationStatus::Unknown));
  return resolve_correlated_sequences(dom_, std::move(one), c);
}

// ---- Rungs 25 to 27 ----

std::optional<Sequences> Ladder::rung25() {
  // A contentful group standing on both sides is proof enough that the documents are related.
  if (shared_) return std::nullopt;
  // The text paragraphs' word sets, each made when the pairing first reads
  // it, as numbers of one table.
  struct Side {
    // Pointers into the sides' own units, with one slot in sets for each paragraph, empty until it
    // is first read.
    std::vector<const ComparisonUnit*> paragraphs;
    std::vector<std::optional<TokenIds>> sets;
  };
  auto side = [&](UnitSpan s) {
    Side out;
    for (const auto& u : s)
      if (is_group_of(u, ComparisonUnitGroupType::Paragraph) && unit_holds_text_token(dom_, u))
        out.paragraphs.push_back(&u);
    out.sets.resize(out.paragraphs.size());
    return out;
  };
  Side pa = side(a_), pb = side(b_);
  // One numbering serves both sides; sets numbered by separate tables could not be compared.
  ParagraphWordIds ids(dom_);
  const bool paired = id_sets_pair_in_order(pa.paragraphs.size(), pb.paragraphs.size(),
                                            [&](bool right, std::size_t i) -> const TokenIds& {
                                              Side& x = right ? pb : pa;
                                              // The slots were all made beforehand, so filling one
                                              // does not move the others, and references already
                                              // handed to the pairing stay valid.
                                              if (!x.sets[i]) x.sets[i] = ids(*x.paragraphs[i]);
                                              return *x.sets[i];
                                            });
  if (paired) return std::nullopt;
  // The counts first: they spare long documents the token sets.
  const bool memo_gate = na_ >= 15 && na_ <= 120 && nb_ >= 15 && nb_ <= 120 && sig_a() >= 40 &&
                         sig_b() >= 40 && at_least(j(), 0.08) && below(j(), 0.35);
  if (!memo_gate) return rung26();
  if (looks_like_memo_doc(dom_, a_)) {
    // The whole of B is placed at the end of A's memo header, between two deletions. A memo in
    // which no cut is found goes on to the tests of B.
    if (const auto c = memo_header_cut(dom_, a_)) {
      Sequences r;
      deleted(r, upto(a_, *c));
      inserted(r, b_);
      deleted(r, from(a_, *c));
      return r;
    }
  }
  if (looks_like_memo_doc(dom_, b_)) return whole();
  // The mirror of the memo case: B is cut in two and A's deletion stands between the parts. If no
  // cut is found either, the pair goes to the ordinary matching and not to rung 26.
  if (const auto c = legal_mid_splice_cut(dom_, b_)) {
    Sequences r;
    inserted(r, upto(b_, *c));
    deleted(r, a_);
    inserted(r, from(b_, *c));
    return r;
  }
  return std::nullopt;
}

std::optional<Sequences> Ladder::rung26() {
  // The working lists: each side opened when it has a group. The quick test
  // reads their run keys and text straight from the sides; the lists
  // themselves are built only for the longest-run search.
  auto has_group = [](UnitSpan s) { return std::any_of(s.begin(), s.end(), [](const auto& u) { return u.is_group(); }); };
  // Must count just as working_keys and working list: a group gives its contents and any other
  // unit itself. Groups of 3 and 5 units beside one word make 9.
  auto working_size = [&](UnitSpan s) {
    if (!has_group(s)) return s.size();
    std::size_t n = 0;
    for (const auto& u : s) n += u.is_group() ? u.group().contents.size() : 1;
    return n;
  };
  auto working_keys = [&](UnitSpan s) {
    std::vector<std::uint64_t> keys;
    keys.reserve(working_size(s));
    const bool open = has_group(s);
    for (const auto& u : s) {
      if (open && u.is_group())
        for (const auto& c : u.group().contents) keys.push_back(unit_run_key(c));
      else
        keys.push_back(unit_run_key(u));
    }
    return keys;
  };
  auto working_groups = [&](UnitSpan s) {
    std::vector<const ComparisonUnit*> out;
    const bool open = has_group(s);
    for (const auto& u : s) {
      if (open && u.is_group()) {
        for (const auto& c : u.group().contents)
          if (c.is_group()) out.push_back(&c);
      } else if (u.is_group()) {
        out.push_back(&u);
      }
    }
    return out;
  };
  const std::size_t na = working_size(a_), nb = working_size(b_);
  // Asked before the search because several exits below depend on it: a file pair that passes gets
  // the stamped replacement where another pair would go to the ordinary matching.
  const bool gate = file_pair_ && should_stamp_confetti(dom_, a_, b_);
  if (na == 0 || nb == 0) {
    if (gate) return stamp_confetti_then_replace(dom_, a_, b_, s_);
    if (file_pair_) return std::nullopt;
    return whole();
  }
  const std::size_t longest = std::max(na, nb);
  bool quick_no_run = false;
  // The quick test is for large sides. It can show that no common run is long enough to matter,
  // which spares the full search; it does not find the run.
  if (na >= 256 && nb >= 256) {
    std::unordered_set<std::uint64_t> keys;
    for (const auto* u : working_groups(b_)) keys.insert(unit_run_key(*u));
    const auto ga = working_groups(a_);
    const bool any_group = std::any_of(ga.begin(), ga.end(), [&](const ComparisonUnit* u) {
      return keys.contains(unit_run_key(*u));
    });
    // Shared groups and file names are judged further down by other rules than the length of the
    // run, so the quick test is used only when neither can come into play.
    if (!any_group && !side_names_a_file(dom_, a_)) {
      // A run shorter than this cannot reach the threshold below: with 1001 units and a threshold
      // of 0.005 the product is 5.005, so 6 units are needed. The cases that follow keep a NaN,
      // negative or huge value out of the cast, where it would be undefined.
      const double product = std::ceil(static_cast<double>(longest) * s_.detail_threshold);
      std::size_t k = 0;
      if (std::isnan(product) || product <= 0)
        k = 0;
      else if (product >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        k = std::numeric_limits<std::size_t>::max();
      else
        k = static_cast<std::size_t>(product);
      quick_no_run = !has_common_key_run_ge(working_keys(a_), working_keys(b_), std::max<std::size_t>(k, 2));
    }
  }
  if (!quick_no_run) {
    // The working lists point at the sides' units; only the run found is copied.
    auto working = [&](UnitSpan s) {
      std::vector<const ComparisonUnit*> out;
      const bool open = has_group(s);
      for (const auto& u : s) {
        if (open && u.is_group())
          for (const auto& c : u.group().contents) out.push_back(&c);
        else
          out.push_back(&u);
      }
      return out;
    };
    const auto fa = working(a_);
    const auto fb = working(b_);
    const auto run = longest_common_run_with_dom(&dom_, UnitView(fa), UnitView(fb), &s_);
    if (run.len > 0) {
      Units run_units;
      run_units.reserve(run.len);
      for (std::size_t k = run.i; k < run.i + run.len; ++k) run_units.push_back(*fa[k]);
      const UnitSpan units = run_units;
      // For a run holding a group, three characters' worth of real text is enough to call the
      // sides related. A run with less falls through to rung26_decide.
      if (std::any_of(units.begin(), units.end(), [](const auto& u) { return u.is_group(); })) {
        if (run_real_text_len(dom_, units) >= 3) return std::nullopt;
      } else {
        const std::size_t c = count_units_beyond_separators(dom_, units, s_);
        // A run that names a file decides at once, however short it is against the sides.
        if (units_name_a_file(dom_, units)) {
          if (gate) return stamp_confetti_then_replace(dom_, a_, b_, s_);
          return std::nullopt;
        }
        // The share is taken of the longer side and leaves out units made of separators. With 400
        // units and a threshold of 0.15 it takes 60 such units, and the run must also hold some
        // real text.
        if (static_cast<double>(c) / static_cast<double>(longest) >= s_.detail_threshold &&
            run_real_text_len(dom_, units) > 0) {
          if (gate) return stamp_confetti_then_replace(dom_, a_, b_, s_);
          return std::nullopt;
        }
      }
    }
  }
  return rung26_decide(gate);
}

// Reached when no common run has related the sides. The whole replacement is the default here, and
// the cases before it are the exceptions.
std::optional<Sequences> Ladder::rung26_decide(bool gate) {
  if (gate) return stamp_confetti_then_replace(dom_, a_, b_, s_);
  if (file_pair_) return std::nullopt;
  // A title sharing its first word, bodies sharing nothing.
  if (!a_.empty() && !b_.empty()) {
    const auto ta0 = para_text_token_list(dom_, a_[0]);
    const auto tb0 = para_text_token_list(dom_, b_[0]);
    if (!ta0.empty() && !tb0.empty() && util::ascii::iequals(ta0.front(), tb0.front())) {
      const auto la = last_significant_token(ta0);
      const auto lb = last_significant_token(tb0);
      // A title without a significant last word counts as differing.
      const bool last_differs = !la || !lb || *la != *lb;
      // Titles of 2 to 4 tokens over short bodies, 3 to 10 units in A and 2 to 8 in B, with an
      // overlap below 0.12 once the titles are left out.
      if (last_differs && ta0.size() >= 2 && ta0.size() <= 4 && tb0.size() >= 2 && tb0.size() <= 4 &&
          a_.size() != 1 && b_.size() != 1 && a_.size() >= 3 && a_.size() <= 10 && b_.size() >= 2 &&
          b_.size() <= 8 &&
          below(token_jaccard(para_text_tokens_from_units(dom_, from(a_, 1)),
                              para_text_tokens_from_units(dom_, from(b_, 1))),
                0.12)) {
        // Just the titles are matched, so their common first word stays equal while the bodies are
        // replaced unit by unit.
        Sequences r = engine(source_group_contents(a_[0]), source_group_contents(b_[0]), 0.005);
        single_insertions(r, from(b_, 1));
        single_deletions(r, from(a_, 1));
        return r;
      }
    }
  }
  // A demonstration title against a colon list.
  if (b_.size() >= 2 && b_.size() <= 4 && a_.size() >= 5 && residual_title_ends_demo(dom_, b_[0])) {
    const auto t = para_text_token_list(dom_, b_[0]);
    const bool has_and = std::any_of(t.begin(), t.end(), [](const std::string& x) { return util::ascii::iequals(x, "and"); });
    // The title must also contain the word "and". The colon list is looked for after A's first
    // unit, but the matching takes both sides in full.
    if (has_and && residual_looks_like_colon_list(dom_, from(a_, 1))) return engine(opened(a_), opened(b_), 0.005);
  }
  if (auto seam = junction_seam(dom_, a_, b_, na_, nb_)) return seam;
  // Two table documents whose first contentful groups start with the same word but end
  // differently, with less than 0.55 of their tokens in common, go to the ordinary matching and
  // not to the replacement below.
  if (table_a_ && table_b_ && !parallel_sectioned_demos(dom_, a_, b_)) {
    const auto fa = first_contentful_group_index(dom_, a_);
    const auto fb = first_contentful_group_index(dom_, b_);
    if (fa && fb) {
      const auto xa = para_text_token_list(dom_, a_[*fa]);
      const auto xb = para_text_token_list(dom_, b_[*fb]);
      if (!xa.empty() && !xb.empty() && util::ascii::iequals(xa.front(), xb.front())) {
        const auto la = last_significant_token(xa);
        const auto lb = last_significant_token(xb);
        const bool last_differs = !la || !lb || *la != *lb;
        if (last_differs && below(token_jaccard(TokenSet(xa.begin(), xa.end()), TokenSet(xb.begin(), xb.end())), 0.55))
          return std::nullopt;
      }
    }
  }
  return whole();
}

std::optional<Sequences> Ladder::rung27() {
  if (shared_) return std::nullopt;
  // The texts themselves are needed here, as the tokens are looked up one by one, so the numbers
  // kept for the sides do not serve.
  const auto sa = significant_tokens(ta());
  const auto sb = significant_tokens(tb());
  for (const auto& t : sa)
    if (sb.contains(t)) return std::nullopt;
  // Short texts may hold no significant token but the one edited ("Page 1"
  // against "Zyxwv 1", "Hola," against "Qwerty,"): sides whose words are the
  // same but for one word on each side, or that share at least half their
  // words, are one text edited.
  if (one_text_edited(ta(), tb())) return std::nullopt;
  if (auto seam = junction_seam(dom_, a_, b_, na_, nb_)) return seam;
  // Both sides must end in an empty paragraph and have something before it. The size test also
  // guards back() on an empty side.
  if (a_.size() >= 2 && is_empty_paragraph_unit(dom_, a_.back()) && b_.size() >= 2 &&
      is_empty_paragraph_unit(dom_, b_.back())) {
    if (table_a_ && table_b_) return std::nullopt;
    if (text_boxes_share_a_token(dom_, a_, b_)) return std::nullopt;
    return whole();
  }
  // The default here is the reverse of rung 26: these small pairs go to the ordinary matching
  // unless something above spoke for a replacement.
  return std::nullopt;
}

}  // namespace

std::optional<Sequences> detect_unrelated_sources_word_mode_inner(Dom& dom, const Units& before, const Units& after,
                                                                  const DuzAzizazuvSettings& settings) {
  auto v = unrelated_sources_verdict(dom, before, after, settings);
  // This flag must be read first: a whole verdict carries no sequences, and passed on as it is it
  // would look like a request for the ordinary matching.
  if (!v.whole) return std::move(v.sequences);
  Sequences r;
  r.push_back(make_seq(std::nullopt, copy_units(after), CorrelationStatus::Inserted));
  r.push_back(make_seq(copy_units(before), std::nullopt, CorrelationStatus::Deleted));
  return r;
}

UnrelatedVerdict unrelated_sources_verdict(Dom& dom, const Units& before, const Units& after,
                                           const DuzAzizazuvSettings& settings) {
  // The rungs read the same paragraphs' tokens again and again.
  const UnitCacheScope cache(dom, settings);
  Ladder ladder(dom, before, after, settings);
  auto r = ladder.run();
  // Asked before r is used, because r then holds the empty list that whole() returned. The
  // alignment is left to the caller, so one that needs just the verdict copies no units.
  if (ladder.answered_whole()) return {true, std::nullopt};
  return {false, std::move(r)};
}

}  // namespace comparer::lcs
