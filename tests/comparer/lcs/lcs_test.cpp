/*
 * Checks how two lists of comparison units are matched and cut into equal, deleted, inserted and
 * still unknown pieces. Real units come from a WordprocessingML body that is parsed into a Dom,
 * hashed, cut into atoms and grouped; made-up units carry little more than a hash and a weight.
 * Results are flattened into short strings, with text or with unit counts, and compared with
 * literals, or set against plain slow searches written out here and fed with fixed-seed random
 * input. Nodes live in the Dom, so units are read through the Dom they were made with. Several
 * tests take the plain answer first and ask again inside a unit cache scope, which must not change
 * it.
 */
#include "comparer/lcs/lcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "namespaces.h"
#include "util/sha1.h"

namespace {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer::atoms::ComparisonUnitGroup;
using comparer::atoms::ComparisonUnitWord;
using comparer::atoms::CorrelatedSequence;
using comparer::lcs::Sequences;
using comparer::lcs::Units;
using comparer_test::parse_body;
namespace lcs = comparer::lcs;

// The hashes are added to the tree before the atoms are cut from it, and the grouping into units
// comes last. One settings object goes to all three steps, so a test that changes settings passes
// them here as well as to the matcher. The units refer to nodes of the given Dom, which has to
// outlive them.
Units units_of(xmllinq::Dom& dom, std::string_view body, const DuzAzizazuvSettings& s = {}) {
  const auto root = parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// The text goes into the markup unescaped, so callers must not pass an ampersand or an opening
// angle bracket. The space attribute keeps leading and trailing blanks, which matter because a
// space becomes a unit of its own. Empty text still gives a run with an empty w:t, unlike the bare
// w:p that stands for a blank paragraph elsewhere.
std::string para(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// The text of a unit list: w:t text, "¶" for a paragraph mark.
std::string text_of(const xmllinq::Dom& dom, const Units& units) {
  std::string out;
  for (const auto& u : units) {
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    for (const auto* a : atoms) {
      // The mark is asked for first and written as "|", so two paragraphs a and b read "a|b|".
      // Atoms that are neither a mark nor w:t, such as a tab, add nothing, so equal strings do not
      // prove equal atoms.
      if (lcs::atom_is_ppr(dom, *a))
        out += "|";
      else if (dom.name_ref(a->content).local() == "t")
        out += dom.value(a->content);
    }
  }
  return out;
}

// A status outside the four named ones becomes "*", which no expected string in these tests
// contains, so it shows up as a mismatch instead of passing unseen.
char status_char(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Equal: return '=';
    case CorrelationStatus::Deleted: return '-';
    case CorrelationStatus::Inserted: return '+';
    case CorrelationStatus::Unknown: return '?';
    default: return '*';
  }
}

// "=[a|b]" for Equal with before text "a", after text "b"; Deleted "-[a]",
// Inserted "+[b]".
std::string describe(const xmllinq::Dom& dom, const Sequences& seqs) {
  std::string out;
  for (const auto& s : seqs) {
    if (!out.empty()) out += ' ';
    out += status_char(s.status);
    out += '[';
    // An Inserted piece must have an after side and a Deleted one a before side, since both are
    // read without a check. The remaining statuses print both sides with "/" between them, an
    // absent side as empty text; a "|" inside a side is a paragraph mark. An equal closing
    // paragraph thus reads "=[omega|/omega|]".
    if (s.status == CorrelationStatus::Inserted)
      out += text_of(dom, *s.after);
    else if (s.status == CorrelationStatus::Deleted)
      out += text_of(dom, *s.before);
    else
      out += (s.before ? text_of(dom, *s.before) : "") + "/" + (s.after ? text_of(dom, *s.after) : "");
    out += ']';
  }
  return out;
}

// Joins one side over all pieces in list order. Comparing the result with the text taken before
// matching shows that no text or mark of that side was dropped, doubled or moved, whatever cuts
// were made.
std::string concat_side(const xmllinq::Dom& dom, const Sequences& seqs, bool before) {
  std::string out;
  for (const auto& s : seqs) {
    const auto& side = before ? s.before : s.after;
    if (side) out += text_of(dom, *side);
  }
  return out;
}

// The word gets a hash and no atoms, so it has no text to print and tests that use it compare
// statuses and sizes. The hash goes through set_hash, since the searches also read the 64-bit and
// 128-bit digests kept with it.
ComparisonUnit word(std::string hash) {
  ComparisonUnitWord w;
  w.set_hash(std::move(hash));
  return ComparisonUnit{std::move(w)};
}

// With no correlated hash the group's own hash becomes "x", so two such groups agree in their own
// hash and differ from a pinnable pair only by the missing correlated one. The own hash is copied
// before the optional is moved from. The atom count is set by hand because the group has no
// contents; it is the weight used in hash pinning.
ComparisonUnit group(ComparisonUnitGroupType type, std::optional<std::string> correlated, std::size_t atoms) {
  ComparisonUnitGroup g;
  g.group_type = type;
  g.set_hash(correlated ? *correlated : "x");
  g.correlated_hash = std::move(correlated);
  g.descendant_count = atoms;
  return ComparisonUnit{std::move(g)};
}

Units words(std::initializer_list<const char*> hashes) {
  Units out;
  for (const auto* h : hashes) out.push_back(word(h));
  return out;
}

// The status is left at the default of the type. Both sides are set even when the list passed in
// is empty, so such a side is present with no units, which is not the same as an absent one.
CorrelatedSequence unknown(Units b, Units a) {
  CorrelatedSequence s;
  s.before = std::move(b);
  s.after = std::move(a);
  return s;
}

// Prints status and unit counts with a space after each piece, the last included, so expected
// literals end in a space: "=2/2 ?98/98 ". An absent side and an empty one both print 0; tests
// that care about the difference ask has_value as well.
std::string statuses(const Sequences& seqs) {
  std::string out;
  for (const auto& s : seqs) {
    out += status_char(s.status);
    out += std::to_string(s.before ? s.before->size() : 0) + "/" + std::to_string(s.after ? s.after->size() : 0) + " ";
  }
  return out;
}

// ---- Driver ----

TEST(ComparerLcs, TrivialSidesAndCascade) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  // Two empty lists give no piece at all rather than an empty one, and a list facing nothing comes
  // back as a single insertion or deletion.
  EXPECT_TRUE(lcs::lcs(dom, {}, {}, s).empty());
  EXPECT_EQ(statuses(lcs::lcs(dom, {}, words({"a", "b"}), s)), "+0/2 ");
  EXPECT_EQ(statuses(lcs::lcs(dom, words({"a"}), {}, s)), "-1/0 ");
  Sequences out;
  lcs::cascade({}, {}, out);
  EXPECT_TRUE(out.empty());
  // The calls share one output list, so the final string also shows that cascade appends. Two full
  // sides give one Unknown piece and a single full side gives a Deleted or Inserted one. The
  // earlier call with two empty sides added nothing, which is why only three pieces appear.
  const auto a = words({"a"});
  lcs::cascade(a, a, out);
  lcs::cascade(a, {}, out);
  lcs::cascade({}, a, out);
  EXPECT_EQ(statuses(out), "?1/1 -1/0 +0/1 ");
  // The string above prints 0 for an absent side and for an empty one, so absence is checked
  // separately here.
  EXPECT_FALSE(out[1].after.has_value());
  EXPECT_FALSE(out[2].before.has_value());
}

TEST(ComparerLcs, ResolvedListsComeBackUnchanged) {
  xmllinq::Dom dom;
  Sequences list;
  CorrelatedSequence d;
  d.before = words({"a"});
  d.status = CorrelationStatus::Deleted;
  CorrelatedSequence e;
  // The before side is present but empty, next to a Deleted piece whose after side is absent. Both
  // forms have to survive: a driver that turned one into the other would still produce the same
  // status string, hence the has_value checks below.
  e.before = Units{};
  e.after = words({"b"});
  e.status = CorrelationStatus::Equal;
  list.push_back(d);
  list.push_back(e);
  const auto out = lcs::resolve_correlated_sequences(dom, list, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].after.has_value());
  EXPECT_TRUE(out[1].before.has_value() && out[1].before->empty());
}

// Each string in the two lists is the text of one paragraph, in order; the expected value is in
// the form written by describe.
struct DocCase {
  const char* name;
  std::vector<const char*> before;
  std::vector<const char*> after;
  const char* expected;
};

TEST(ComparerLcs, ResolvesParagraphBodies) {
  const std::vector<DocCase> cases = {
      {"identical", {"one two", "three"}, {"one two", "three"}, "=[one two|three|/one two|three|]"},
      {"changed word",
       {"The quick brown fox"},
       {"The quick red fox"},
       "=[The quick /The quick ] -[brown] +[red] =[ fox/ fox] =[|/|]"},
      {"paragraph inserted",
       {"alpha beta gamma", "omega"},
       {"alpha beta gamma", "inserted words here", "omega"},
       "=[alpha beta gamma|/alpha beta gamma|] +[inserted words here|] =[omega|/omega|]"},
  };
  // Paragraph groups are compared word by word here: opening a differing
  // group pair is the region splitter's work.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    std::string b, a;
    for (const auto* p : c.before) b += para(p);
    for (const auto* p : c.after) a += para(p);
    // Opening the paragraph groups leaves a flat list of words, spaces and marks. The temporary
    // unit list lives until the end of the statement, long enough for the span, and group_contents
    // returns a list of its own.
    auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, b)));
    auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, a)));
    // The texts are read now because the lists are moved into the matcher on the next statement
    // and cannot be relied on afterwards.
    const auto tb = text_of(dom, ub);
    const auto ta = text_of(dom, ua);
    const auto out = lcs::lcs(dom, std::move(ub), std::move(ua), {});
    // First nothing may be left unresolved, then each side must still read as before, and only
    // then is the exact cut compared. For the changed word, eight units a side give four equal
    // units up to the space after "quick", then brown against red, then " fox" and the mark as two
    // separate equal pieces.
    for (const auto& s : out) EXPECT_NE(s.status, CorrelationStatus::Unknown);
    EXPECT_EQ(concat_side(dom, out, true), tb);
    EXPECT_EQ(concat_side(dom, out, false), ta);
    EXPECT_EQ(describe(dom, out), c.expected);
  }
}

TEST(ComparerLcs, SetAfterUnidsCopiesEnclosingIds) {
  xmllinq::Dom dom;
  auto ub = units_of(dom, "<w:tbl><w:tr><w:tc>" + para("x") + "</w:tc></w:tr></w:tbl>" + para("end"));
  auto ua = units_of(dom, "<w:tbl><w:tr><w:tc>" + para("y") + "</w:tc></w:tr></w:tbl>" + para("end"));
  // Dig down to the paragraph groups inside the cells.
  auto dig = [](const ComparisonUnit& u) -> const ComparisonUnit& {
    // Follows the first child down while the unit is a group other than a paragraph, here through
    // table, row and cell. The result refers into the list passed in, so that list has to stay
    // alive and unchanged while the reference is used.
    const ComparisonUnit* x = &u;
    while (x->is_group() && x->group().group_type != ComparisonUnitGroupType::Paragraph) x = &x->group().contents[0];
    return *x;
  };
  const auto& pb = dig(ub[0]);
  const auto& pa = dig(ua[0]);
  ASSERT_TRUE(pb.is_group());
  // The sequence holds copies of the two paragraph units, yet the effect is read below through pa,
  // because the ids are attributes of nodes in the Dom that both copies refer to.
  CorrelatedSequence s = unknown(Units{pb}, Units{pa});
  lcs::set_after_unids(dom, s);
  const auto* ab = pb.first_atom();
  const auto* aa = pa.first_atom();
  const auto unid = namespaces::PT::unid();
  // Counts the enclosing elements really compared. Without it the loop would also pass if the
  // chains held no table, row, cell or paragraph; the four expected are one of each. The same
  // index reads both chains, which works because both bodies nest alike.
  std::size_t copied = 0;
  for (std::size_t k = 0; k < aa->ancestors()->size(); ++k) {
    const auto eb = (*ab->ancestors())[k];
    const auto ea = (*aa->ancestors())[k];
    const auto local = dom.name_ref(ea).local();
    if (local == "tbl" || local == "tr" || local == "tc" || local == "p") {
      EXPECT_EQ(dom.attribute(ea, unid), dom.attribute(eb, unid)) << local;
      ++copied;
    }
  }
  EXPECT_EQ(copied, 4u);
  // A paragraph of several runs (each its own ancestor list): every atom's
  // enclosing elements take the original's ids, its runs keep their own.
  {
    const std::string runs = "<w:p><w:r><w:t xml:space=\"preserve\">one two </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                             "<w:t xml:space=\"preserve\">three </w:t></w:r><w:r><w:t>four</w:t></w:r></w:p>";
    auto ub3 = units_of(dom, "<w:tbl><w:tr><w:tc>" + para("x") + "</w:tc></w:tr></w:tbl>" + para("end"));
    auto ua3 = units_of(dom, "<w:tbl><w:tr><w:tc>" + runs + "</w:tc></w:tr></w:tbl>" + para("end"));
    const auto& pb3 = dig(ub3[0]);
    const auto& pa3 = dig(ua3[0]);
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    pa3.collect_atoms(atoms);
    // The run ids are noted before the call, one entry for each run met in an atom's chain, so a
    // run of several letters is listed several times. The check below walks atoms and chains in
    // the same order, which lets a simple counter find the matching entry.
    std::vector<std::string> run_ids;
    for (const auto* a : atoms)
      for (const auto e : *a->ancestors())
        if (dom.name_ref(e).local() == "r") run_ids.emplace_back(*dom.attribute(e, unid));
    lcs::set_after_unids(dom, unknown(Units{pb3}, Units{pa3}));
    const auto& chain_b = *pb3.first_atom()->ancestors();
    std::size_t at = 0;
    for (const auto* a : atoms) {
      // Table, row, cell and paragraph have to enclose each atom. A shorter chain would make the
      // loop skip comparisons without failing.
      ASSERT_GE(a->ancestors()->size(), 4u);
      for (std::size_t k = 0; k < a->ancestors()->size(); ++k) {
        const auto e = (*a->ancestors())[k];
        const auto local = dom.name_ref(e).local();
        if (local == "r") {
          EXPECT_EQ(*dom.attribute(e, unid), run_ids[at++]);
        } else if (local == "tbl" || local == "tr" || local == "tc" || local == "p") {
          EXPECT_EQ(dom.attribute(e, unid), dom.attribute(chain_b[k], unid)) << local;
        }
      }
    }
  }
  // Different group types, or two units a side: nothing changes.
  auto ub2 = units_of(dom, para("p") + para("q"));
  auto ua2 = units_of(dom, para("p") + para("q"));
  // The id of the innermost ancestor is copied into a string before the call, so the later read is
  // compared with the old value. The two lists hold two units a side, the case that has to be
  // declined.
  const auto before = std::string(*dom.attribute((*ua2[0].first_atom()->ancestors()).back(), unid));
  lcs::set_after_unids(dom, unknown(ub2, ua2));
  EXPECT_EQ(*dom.attribute((*ua2[0].first_atom()->ancestors()).back(), unid), before);
}

// ---- Hash pinning and common ends ----

struct PinCase {
  const char* name;
  Units before;
  Units after;
  const char* expected;  // "" for declined
};

// The weight of a stretch is the sum of its groups' atom counts. One pair needs more than 16, two
// or three pairs more than 32, and four or more pass with any weight. So 16 is declined and 17
// taken, 16+16 declined and 17+16 taken, while four pairs of a single atom pass. In the case of 16
// against 17 the before side's 16 already declines the pair.
TEST(ComparerLcs, HashPinningRules) {
  using T = ComparisonUnitGroupType;
  auto P = [](const char* h, std::size_t n) { return group(T::Paragraph, h, n); };
  // Ties, traced: for a z b against b y a both pairs weigh 20 and lie two off the diagonal, so the
  // earlier before position 0 wins, with two insertions in front and two deletions behind. For a x
  // a against y z a, before position 2 lies on the diagonal and beats position 0. For b a c
  // against a c b the stretch a c weighs 40 and beats the lone b.
  const std::vector<PinCase> cases = {
      {"fewer than three", {P("a", 99), P("b", 99)}, {P("a", 99), P("b", 99), P("c", 1)}, ""},
      {"starts with a word", {word("w"), P("a", 99), P("b", 99)}, {P("a", 99), P("b", 99), P("c", 1)}, ""},
      {"one pair of 16 atoms", {P("a", 16), P("x", 1), P("y", 1)}, {P("a", 17), P("z", 1), P("q", 1)}, ""},
      {"one pair of 17 atoms", {P("a", 17), P("x", 1), P("y", 1)}, {P("a", 17), P("z", 1), P("q", 1)}, "?1/1 ?2/2 "},
      {"two pairs of 32 atoms", {P("a", 16), P("b", 16), P("y", 1)}, {P("a", 16), P("b", 16), P("q", 1)}, ""},
      {"two pairs of 33 atoms", {P("a", 17), P("b", 16), P("y", 1)}, {P("a", 16), P("b", 17), P("q", 1)},
       "?1/1 ?1/1 ?1/1 "},
      {"four tiny pairs", {P("a", 1), P("b", 1), P("c", 1), P("d", 1)}, {P("a", 1), P("b", 1), P("c", 1), P("d", 1)},
       "?1/1 ?1/1 ?1/1 ?1/1 "},
      {"equal weight: earliest original", {P("a", 20), P("z", 1), P("b", 20)}, {P("b", 20), P("y", 1), P("a", 20)},
       "+0/2 ?1/1 -2/0 "},
      {"equal weight: nearer the diagonal", {P("a", 20), P("x", 1), P("a", 20)}, {P("y", 1), P("z", 1), P("a", 20)},
       "?2/2 ?1/1 "},
      {"no correlated hash", {group(T::Paragraph, std::nullopt, 50), P("b", 1), P("c", 1)},
       {group(T::Paragraph, std::nullopt, 50), P("d", 1), P("e", 1)}, ""},
      {"same hash, other type", {group(T::Table, "a", 99), P("x", 1), P("y", 1)}, {P("a", 99), P("z", 1), P("q", 1)},
       ""},
      {"longest stretch, not its tail", {P("b", 20), P("a", 20), P("c", 20)}, {P("a", 20), P("c", 20), P("b", 20)},
       "-1/0 ?1/1 ?1/1 +0/1 "},
      {"repeated hashes: the whole run", {P("a", 20), P("a", 20), P("a", 20)}, {P("a", 20), P("a", 20), P("a", 20)},
       "?1/1 ?1/1 ?1/1 "},
  };
  xmllinq::Dom dom;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = lcs::process_correlated_hashes_in_story(dom, unknown(c.before, c.after), false);
    // A declined call is turned into the empty string, so one comparison serves the taken and the
    // declined cases.
    EXPECT_EQ(r ? statuses(*r) : std::string(), c.expected);
  }
}

TEST(ComparerLcs, HashPinningTieTakesEarliestModifiedPosition) {
  using T = ComparisonUnitGroupType;
  xmllinq::Dom dom;
  // The group at before position 0 can pair with after position 1 or 2 at the same weight.
  // Position 1 is both the earlier one and the nearer to the diagonal, one step off instead of
  // two. Behind the pin the two light groups face the second copy of "a", which gives the final
  // ?2/1.
  const Units b = {group(T::Paragraph, "a", 20), group(T::Paragraph, "x", 1), group(T::Paragraph, "y", 1)};
  const Units a = {group(T::Paragraph, "q", 1), group(T::Paragraph, "a", 20), group(T::Paragraph, "a", 20)};
  const auto r = lcs::process_correlated_hashes_in_story(dom, unknown(b, a), false);
  ASSERT_TRUE(r);
  // Pinned to the modified position 1: one inserted group in front.
  EXPECT_EQ(statuses(*r), "+0/1 ?1/1 ?2/1 ");
}

// The pinned stretch against a plain search of every pair of positions:
// the heaviest stretch of equal keys that is no tail of a longer one; on a
// tie the one nearer the diagonal, then the earliest original and modified
// position; paragraphs of a
// few kinds, so that keys repeat many times on both sides.
TEST(ComparerLcs, HashPinningMatchesAPlainSearchOverRepeatedKeys) {
  using T = ComparisonUnitGroupType;
  // The standard fixes the number sequence of this generator for a given seed, so a failing round
  // can be run again with the same lists.
  std::mt19937 rng(57);
  xmllinq::Dom dom;
  for (int round = 0; round < 400; ++round) {
    const std::size_t kinds = 2 + rng() % 6;
    // The weight belongs to the kind, not to the position, so equal keys weigh the same on both
    // sides and it does not matter from which side the sum is taken. Weights run from 1 to 40,
    // which puts single pairs on both sides of the limit of 16.
    std::vector<std::size_t> weight(kinds);
    for (auto& w : weight) w = 1 + rng() % 40;
    auto side = [&](std::vector<std::size_t>& keys) {
      // Between 3 and 42 groups a side, so the rule that declines lists of fewer than three never
      // hides a difference.
      const std::size_t n = 3 + rng() % 40;
      Units out;
      for (std::size_t k = 0; k < n; ++k) {
        // Kind 0 (often a light one) stands for the blank paragraph.
        const std::size_t h = rng() % 3 == 0 ? 0 : rng() % kinds;
        keys.push_back(h);
        out.push_back(group(T::Paragraph, "h" + std::to_string(h), weight[h]));
      }
      return out;
    };
    std::vector<std::size_t> kb, ka;
    Units b = side(kb);
    Units a = side(ka);
    std::size_t bi = 0, bj = 0, len = 0, best = 0;
    for (std::size_t i = 0; i < kb.size(); ++i)
      for (std::size_t j = 0; j < ka.size(); ++j) {
        // Skips unequal pairs, and pairs whose predecessors are equal too: those start inside a
        // longer stretch that was already tried from its own beginning.
        if (kb[i] != ka[j] || (i > 0 && j > 0 && kb[i - 1] == ka[j - 1])) continue;
        std::size_t k = 0, w = 0;
        for (; i + k < kb.size() && j + k < ka.size() && kb[i + k] == ka[j + k]; ++k) w += weight[kb[i + k]];
        const auto off = [](std::size_t p, std::size_t q) { return p > q ? p - q : q - p; };
        // A heavier stretch wins outright. At equal weight only a strictly smaller distance from
        // the diagonal replaces the best one, so among stretches equally far off the first found
        // stays, which by the loop order is the earliest before position and then the earliest
        // after position.
        if (w > best || (w == best && len > 0 && off(i, j) < off(bi, bj))) {
          best = w;
          bi = i;
          bj = j;
          len = k;
        }
      }
    // Short stretches are pinned only when heavy enough.
    const bool taken = len > 3 || (len == 1 && weight[kb[bi]] > 16) || (len > 1 && len <= 3 && best > 32);
    std::string expected;
    if (taken) {
      // Names what is left before or behind the stretch: both sides give an Unknown piece, one
      // side an insertion or deletion, none nothing at all. With 5 against 7 groups and a stretch
      // of two starting at 1 and 3, the string is "?1/3 ?1/1 ?1/1 ?2/2 ".
      auto cut = [](std::size_t nb, std::size_t na) {
        if (nb && na) return "?" + std::to_string(nb) + "/" + std::to_string(na) + " ";
        if (na) return "+0/" + std::to_string(na) + " ";
        if (nb) return "-" + std::to_string(nb) + "/0 ";
        return std::string();
      };
      expected = cut(bi, bj);
      for (std::size_t t = 0; t < len; ++t) expected += "?1/1 ";
      expected += cut(kb.size() - bi - len, ka.size() - bj - len);
    }
    const auto r = lcs::process_correlated_hashes_in_story(dom, unknown(b, a), false);
    EXPECT_EQ(r ? statuses(*r) : std::string(), expected) << "round " << round;
  }
}

// The first words are "s0", "s1" and so on for either prefix; the rest join the prefix and their
// position, so lists made with different prefixes share exactly the leading words asked for. With
// a length of 100, two shared words are a share of 0.02.
Units hundred(const char* prefix, std::size_t shared) {
  Units out;
  for (std::size_t k = 0; k < 100; ++k)
    out.push_back(word(k < shared ? "s" + std::to_string(k) : std::string(prefix) + std::to_string(k)));
  return out;
}

TEST(ComparerLcs, CommonEndsThresholdAndShapes) {
  xmllinq::Dom dom;
  struct Case {
    const char* name;
    Units b, a;
    double threshold;
    const char* expected;
  };
  // These two lists differ everywhere except in their last two words, which are overwritten with
  // the same pair. They are the mirror image of the shared-prefix case and reach the same share, 2
  // of 100.
  Units sb = hundred("b", 0), sa = hundred("a", 0);
  sb[98] = word("t1");
  sb[99] = word("t2");
  sa[98] = word("t1");
  sa[99] = word("t2");
  // One shared word in 100 is 0.01 and falls below the threshold; two are exactly 0.02 and pass,
  // so the limit itself is enough. A threshold of 1.5 rejects even identical lists, whose share is
  // 1. Where one list is the beginning of the other, the rest becomes a plain insertion or
  // deletion and nothing stays Unknown.
  const std::vector<Case> cases = {
      {"prefix 1 of 100 rejected", hundred("b", 1), hundred("a", 1), 0.02, ""},
      {"prefix 2 of 100 accepted", hundred("b", 2), hundred("a", 2), 0.02, "=2/2 ?98/98 "},
      {"suffix 2 of 100 accepted", sb, sa, 0.02, "?98/98 =2/2 "},
      {"threshold 0 takes one", hundred("b", 1), hundred("a", 1), 0.0, "=1/1 ?99/99 "},
      {"identical", words({"a", "b"}), words({"a", "b"}), 0.02, "=2/2 "},
      {"prefix of the other", words({"a", "b"}), words({"a", "b", "c"}), 0.02, "=2/2 +0/1 "},
      {"other is prefix", words({"a", "b", "c"}), words({"a", "b"}), 0.02, "=2/2 -1/0 "},
      {"threshold above one", words({"a", "b"}), words({"a", "b"}), 1.5, ""},
      {"nothing in common", words({"a"}), words({"b"}), 0.02, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = lcs::find_common_at_beginning_and_end(dom, unknown(c.b, c.a), c.threshold, false);
    EXPECT_EQ(r ? statuses(*r) : std::string(), c.expected);
  }
}

TEST(ComparerLcs, CommonSuffixOfClosingMarkOnlyIsNotUsed) {
  xmllinq::Dom dom;
  // Paragraph words: last word of each list is its closing mark.
  auto ub = units_of(dom, para("alpha"));
  auto ua = units_of(dom, para("beta"));
  // The lists are one word and one mark each, so the mark is all they share. The threshold of 0.0
  // passed below takes a single common unit elsewhere, so the share cannot be what declines the
  // match; the rule about a lone closing mark has to do it.
  auto wb = lcs::group_contents(ub[0]);
  auto wa = lcs::group_contents(ua[0]);
  ASSERT_TRUE(lcs::ends_with_mark(dom, wb));
  EXPECT_FALSE(lcs::find_common_at_beginning_and_end(dom, unknown(wb, wa), 0.0, true));
}

TEST(ComparerLcs, SplitAtParagraphMark) {
  xmllinq::Dom dom;
  auto u = units_of(dom, para("ab cd") + para("ef"));
  auto all = lcs::group_contents(std::span<const ComparisonUnit>(u));
  // Words: ab, " ", cd, mark, ef, mark.
  ASSERT_EQ(all.size(), 6u);
  // The cut falls in front of the first mark, which therefore opens the second piece, and later
  // marks make no further cuts: "ab cd|ef|" becomes "ab cd" and "|ef|". The first three units hold
  // no mark, so they come back as one piece.
  const auto pieces = lcs::split_at_paragraph_mark(dom, all);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(text_of(dom, pieces[0]), "ab cd");
  EXPECT_EQ(text_of(dom, pieces[1]), "|ef|");
  EXPECT_EQ(lcs::split_at_paragraph_mark(dom, std::span<const ComparisonUnit>(all).first(3)).size(), 1u);
}

// ---- Paragraph window ----

struct WindowCase {
  // The two texts are the contents of one paragraph a side, and the expected value is in the form
  // written by describe.
  const char* name;
  const char* before;
  const char* after;
  const char* expected;
};

TEST(ComparerLcs, ParagraphWindow) {
  // The closing mark is an equal piece of its own at the end of each result, even for identical
  // texts, because the window covers the units in front of it. In the anchored edit "one two " and
  // " four" hold, and only three against five is replaced between them.
  const std::vector<WindowCase> cases = {
      {"identical", "alpha beta gamma", "alpha beta gamma", "=[alpha beta gamma/alpha beta gamma] =[|/|]"},
      {"replaced from six characters", "abcdef", "uvwxyz", "-[abcdef] +[uvwxyz] =[|/|]"},
      {"anchored edit", "one two three four", "one two five four", "=[one two /one two ] -[three] +[five] =[ four/ four] =[|/|]"},
      // A paragraph of one word replaced keeps its punctuation; one of two
      // words replaced whole takes its full stop with it.
      {"one word and its comma", "Hola,", "Qwerty,", "-[Hola] +[Qwerty] =[,/,] =[|/|]"},
      {"one word and its full stop", "Interruption.", "Zyxwv.", "-[Interruption] +[Zyxwv] =[./.] =[|/|]"},
      {"two words and a full stop", "Completely different.", "Another remark.",
       "-[Completely different.] +[Another remark.] =[|/|]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    auto ub = lcs::group_contents(units_of(dom, para(c.before))[0]);
    auto ua = lcs::group_contents(units_of(dom, para(c.after))[0]);
    const auto r = lcs::resolve_paragraph_window(dom, unknown(ub, ua), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(describe(dom, *r), c.expected);
  }
}

TEST(ComparerLcs, ParagraphWindowDeclines) {
  xmllinq::Dom dom;
  // This side has characters but no word. The text side is ordinary, so the refusal comes from the
  // punctuation alone.
  auto punct = lcs::group_contents(units_of(dom, para("!?!"))[0]);
  auto text = lcs::group_contents(units_of(dom, para("words"))[0]);
  EXPECT_FALSE(lcs::resolve_paragraph_window(dom, unknown(punct, text), {}));
  // One side only its mark: its window is empty.
  Units mark{text.back()};
  EXPECT_FALSE(lcs::resolve_paragraph_window(dom, unknown(mark, text), {}));
}

TEST(ComparerLcs, WeightedLcsPairs) {
  // Weights belong to positions of the first list, and key 0 pairs with nothing, so its weight of
  // 5 never counts. Key 1 can pair only with the last position of b, which shuts out 2, 3 and 4;
  // alone it brings 10 against their 3.
  const std::vector<std::uint32_t> a = {1, 2, 3, 0, 4};
  const std::vector<std::uint32_t> b = {2, 0, 3, 4, 1};
  const std::vector<std::uint32_t> w = {10, 1, 1, 5, 1};
  std::vector<std::pair<std::size_t, std::size_t>> out;
  lcs::weighted_lcs_pairs::go(a, b, w, 0, 0, out);
  // Key 1 weighs 10 but pairs only at the far end; 2,3,4 weigh 3.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (std::pair<std::size_t, std::size_t>{0, 4}));
  // Entry j of the row is the weight reached against the first j keys of b, so the last entry is
  // the weight for the whole of b.
  const auto row = lcs::weighted_lcs_row(a, b, w);
  EXPECT_EQ(row.back(), 10u);
}

// The table row and the halving search written out cell by cell, as the
// paragraph window first had them.
std::vector<std::uint64_t> plain_weighted_row(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                              std::span<const std::uint32_t> w, bool reversed) {
  // The cells are 64 bits wide because the test's weights go up to four billion each and sums over
  // hundreds of positions would not fit into 32. In reversed mode both lists and the weights are
  // read from their ends, which gives the weights reached by tails instead of beginnings.
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint64_t> prev(m + 1, 0), cur(m + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t ai = reversed ? a[n - 1 - i] : a[i];
    // A key of 0 pairs with nothing, so its row would equal the one above, and leaving prev as it
    // stands has the same effect.
    if (ai == 0) continue;
    const std::uint32_t wi = reversed ? w[n - 1 - i] : w[i];
    cur[0] = 0;
    for (std::size_t j = 0; j < m; ++j)
      cur[j + 1] = ai == (reversed ? b[m - 1 - j] : b[j]) ? prev[j] + wi : std::max(cur[j], prev[j + 1]);
    // After the swap prev is the finished row, which is also what the function returns. The stale
    // cells now in cur do no harm, since the next turn sets cell 0 and then each further one
    // before reading it.
    std::swap(prev, cur);
  }
  return prev;
}

// Finds the pairs themselves from rows alone, without keeping a full table: the first list is
// halved, the second is cut where both halves together weigh most, and each half is solved in the
// same way. ao and bo say where the current parts begin in the whole lists, so the pairs come out
// in whole-list positions, in rising order.
void plain_weighted_pairs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                          std::span<const std::uint32_t> w, std::size_t ao, std::size_t bo,
                          std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (a.empty() || b.empty()) return;
  // A single key pairs with its first equal position, or with none. This is also what ends the
  // recursion, as a list of two or more is split into two parts that are both shorter.
  if (a.size() == 1) {
    if (a[0] == 0) return;
    for (std::size_t j = 0; j < b.size(); ++j)
      if (b[j] == a[0]) {
        out.emplace_back(ao, bo + j);
        return;
      }
    return;
  }
  const std::size_t mid = a.size() / 2;
  const auto l1 = plain_weighted_row(a.first(mid), b, w.first(mid), false);
  const auto l2 = plain_weighted_row(a.subspan(mid), b, w.subspan(mid), true);
  // k is the number of b's keys given to the first half. For the lists 1,2,3,0,4 and 2,0,3,4,1
  // with weights 10,1,1,5,1, the halves are 1,2 and 3,0,4: k=1 gives 1+2=3, and k=5 gives 10+0=10,
  // so all of b goes to the first half. The strict comparison keeps the smallest k on a tie, and
  // that choice decides which of several equal solutions is reported.
  std::size_t best_k = 0;
  std::uint64_t best = 0;
  for (std::size_t k = 0; k <= b.size(); ++k)
    if (k == 0 || l1[k] + l2[b.size() - k] > best) {
      best = l1[k] + l2[b.size() - k];
      best_k = k;
    }
  plain_weighted_pairs(a.first(mid), b.first(best_k), w.first(mid), ao, bo, out);
  plain_weighted_pairs(a.subspan(mid), b.subspan(best_k), w.subspan(mid), ao + mid, bo + best_k, out);
}

// Rows stepped in place from key position to key position give the cell by
// cell rows and pairs: few keys (many repeats), unmatched zeros, weights of
// zero and of every size, near-equal sides and unrelated ones.
TEST(ComparerLcs, WeightedLcsMatchesCellByCell) {
  std::mt19937 rng(58);
  for (int round = 0; round < 3000; ++round) {
    // Every fiftieth round long sides, whose search goes many levels deep.
    const std::size_t most = round % 50 == 0 ? 700 : 40;
    // Either length can be 0, so empty lists are covered too.
    const std::size_t n = rng() % most, m = rng() % most;
    const std::uint32_t keys = 1 + rng() % 8;
    std::vector<std::uint32_t> a(n), b(m), w(n);
    // Drawing from 0 to keys mixes in zeros, which must stay unpaired even where both sides have
    // one at the same place.
    for (auto& k : a) k = rng() % (keys + 1);
    for (auto& k : b) k = rng() % (keys + 1);
    // The largest weight cycles through 1, 20 and four billion. The small ranges make many ties
    // and zero weights; the large one makes the sums outgrow 32 bits.
    const std::uint32_t spread = round % 3 == 0 ? 1 : round % 3 == 1 ? 20 : 4000000000u;
    for (auto& x : w) x = rng() % (spread + 1);
    if (round % 4 == 0) {
      // The after side a copy of the before side with a few edits.
      b = a;
      for (int e = 0; e < 3 && !b.empty(); ++e) b[rng() % b.size()] = rng() % (keys + 1);
    }
    ASSERT_EQ(lcs::weighted_lcs_row(a, b, w), plain_weighted_row(a, b, w, false)) << round;
    std::vector<std::pair<std::size_t, std::size_t>> got, want;
    // The offsets 3 and 5 are not zero and not equal, so a search that lost them at some level, or
    // mixed up the two sides, would return other pairs.
    lcs::weighted_lcs_pairs::go(a, b, w, 3, 5, got);
    plain_weighted_pairs(a, b, w, 3, 5, want);
    ASSERT_EQ(got, want) << round;
  }
}

// ---- Longest-common-run matching ----

std::vector<const ComparisonUnit*> pointers(const Units& units) {
  // The pointers refer into the list passed in, which must stay alive and must not grow while they
  // are used.
  std::vector<const ComparisonUnit*> out;
  for (const auto& u : units) out.push_back(&u);
  return out;
}

TEST(ComparerLcs, LongestCommonRunSearch) {
  struct Case {
    const char* name;
    Units b, a;
    lcs::CommonRun expected;
  };
  // The expected triple is the start in the before list, the start in the after list and the
  // length; three zeros mean that nothing is shared. In the last case "a" stands at before
  // positions 0 and 2, and the earlier one is reported.
  const std::vector<Case> cases = {
      {"empty", {}, words({"a"}), {0, 0, 0}},
      {"disjoint", words({"a"}), words({"b"}), {0, 0, 0}},
      {"longest wins", words({"a", "b", "c"}), words({"x", "a", "b", "c", "a", "b"}), {0, 1, 3}},
      {"first of equals", words({"a", "q", "a"}), words({"z", "a"}), {0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a Dom and settings the units are not weighed, so the length alone decides. The
    // second call holds the same units through pointers and has to give the same triple.
    EXPECT_EQ(lcs::longest_common_run_with_dom(nullptr, c.b, c.a, nullptr), c.expected);
    EXPECT_EQ(lcs::longest_common_run_with_dom(nullptr, lcs::UnitView(pointers(c.b)), lcs::UnitView(pointers(c.a)),
                                               nullptr),
              c.expected);
  }
  // Equal 64-bit keys with different 128-bit digests never form a run.
  auto x = word("a");
  auto y = word("b");
  // y keeps its own text and 128-bit digest and takes over only the 64-bit key of x, which builds
  // a key collision by hand. A search that trusted the short key alone would report a run of one.
  y.word().hash = comparer::atoms::HashText(y.word().hash.str(), y.word().hash_fnv128(), x.word().hash_fnv64());
  EXPECT_EQ(lcs::longest_common_run_with_dom(nullptr, Units{x}, Units{y}, nullptr), (lcs::CommonRun{0, 0, 0}));
}

TEST(ComparerLcs, CoarseRoadAnchorsOnUnitsFoundOnceAndSlicesTheRest) {
  auto hashes = [](const Units& u) {
    std::string out;
    for (const auto& x : u) out += x.hash();
    return out;
  };
  struct Case {
    const char* name;
    Units b, a;
    std::uint64_t limit;
    std::string expected;  // statuses with side sizes; empty: only the checks below
  };
  Units many_b, many_a;
  // The before list is one word forty times and the after list alternates two words, so no word
  // occurs just once on both sides and nothing can serve as an anchor.
  for (int i = 0; i < 40; ++i) {
    many_b.push_back(word("s"));
    many_a.push_back(word(i % 2 ? "d" : "s"));
  }
  // In the first case a, b and c occur once on each side, while s is repeated in the before list.
  // The chain b c grows backwards over the s in front of it, which gives =3/3, and the unlike x/y
  // and s/t stay Unknown. In the second case a crosses the chain b c d, so the longer chain is
  // kept and a is deleted in one place and inserted in another.
  const std::vector<Case> cases = {
      {"unique anchors grow over equal neighbours", words({"a", "x", "s", "b", "c", "s"}),
       words({"a", "y", "s", "b", "c", "t"}), 4, "=1/1 ?1/1 =3/3 ?1/1 "},
      {"crossing anchors keep the longest chain", words({"a", "b", "c", "d"}), words({"b", "c", "d", "a"}), 4,
       "-1/0 =3/3 +0/1 "},
      {"no anchor: proportional slices", words({"s", "s", "s", "s"}), words({"t", "t", "t", "t"}), 4, ""},
      {"one side of one unit", words({"s", "s", "s", "s", "s", "s"}), words({"t"}), 2, ""},
      {"repeated units", many_b, many_a, 16, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DuzAzizazuvSettings s;
    s.exact_match_limit = c.limit;
    Units b = c.b, a = c.a;
    // Makes sure that the sizes really exceed the limit set for the case, so that the leftover
    // pieces checked below have something to prove.
    EXPECT_TRUE(lcs::past_exact_match_limit(b.size(), a.size(), s));
    const auto out = lcs::coarse_match(b, a, s);
    if (!c.expected.empty()) {
      EXPECT_EQ(statuses(out), c.expected);
    }
    // Whatever cuts were chosen, Equal pieces must match unit for unit, the leftovers must fit the
    // limit, and joining the pieces has to give back both lists in order. These checks are the
    // only ones for cases without an expected string.
    std::string sb, sa;
    for (const auto& q : out) {
      const std::size_t nb = q.before ? q.before->size() : 0, na = q.after ? q.after->size() : 0;
      if (q.status == CorrelationStatus::Equal) {
        EXPECT_EQ(hashes(*q.before), hashes(*q.after));
      } else {
        EXPECT_FALSE(lcs::past_exact_match_limit(nb, na, s));  // what is left to search fits the limit
      }
      if (q.before) sb += hashes(*q.before);
      if (q.after) sa += hashes(*q.after);
    }
    EXPECT_EQ(sb, hashes(c.b));
    EXPECT_EQ(sa, hashes(c.a));
  }
}

// The search's rule written out over every pair: the first start in B, then
// in A, of the heaviest, then longest, run not preceded by equal units.
// On the diagonal (merge on, each side within one paragraph) a run as heavy
// and as long as the best wins when its starts lie nearer each other.
lcs::CommonRun run_by_every_pair(const xmllinq::Dom* dom, const Units& b, const Units& a,
                                 const DuzAzizazuvSettings* s, bool diagonal = false) {
  // Without a Dom each unit weighs 1, so weight and length are the same thing; with one the weight
  // is the length of the text that is not a separator. Settings are read only together with the
  // Dom, so a caller passes both or neither.
  auto dist = [](std::size_t p, std::size_t q) { return p > q ? p - q : q - p; };
  auto equal = [](const ComparisonUnit& x, const ComparisonUnit& y) {
    return x.word().hash_fnv128() == y.word().hash_fnv128();
  };
  lcs::CommonRun best;
  std::size_t best_w = 0;
  for (std::size_t p = 0; p < b.size(); ++p)
    for (std::size_t q = 0; q < a.size(); ++q) {
      // The short key is only a quick filter. The full digest is compared when the run is
      // measured, so a pair that agrees in the short key alone ends with length 0 and is dropped
      // below.
      if (b[p].word().hash_fnv64() != a[q].word().hash_fnv64()) continue;
      // A pair with equal neighbours in front lies inside a longer run that has already been
      // measured from its true start.
      if (p > 0 && q > 0 && equal(b[p - 1], a[q - 1])) continue;
      std::size_t l = 0, w = 0;
      while (p + l < b.size() && q + l < a.size() && equal(b[p + l], a[q + l])) {
        w += dom ? lcs::unit_non_separator_text_len(*dom, b[p + l], *s) : 1;
        ++l;
      }
      // The test for an empty best lets the first run in even when it weighs nothing, as a run of
      // separators does. After that weight comes first, then length, and on the diagonal rule the
      // distance between the starts. All comparisons are strict, so the earliest start stays on a
      // full tie.
      if (l > 0 && (best.len == 0 || w > best_w || (w == best_w && l > best.len) ||
                    (diagonal && w == best_w && l == best.len && dist(p, q) < dist(best.i, best.j)))) {
        best = {p, q, l};
        best_w = w;
      }
    }
  return best;
}

TEST(ComparerLcs, LongRunSearchOfRepeatedUnits) {
  // Long sides of a few repeated words (where starts pair by the million)
  // answer as the rule over every pair, weighted and not, in place (the
  // pair search) and by pointers (the automaton).
  std::uint32_t seed = 12345;
  // A small generator written out by hand: the unsigned state wraps at 32 bits by definition, and
  // the upper bits give a number from 0 to 32767. The texts are therefore the same on each run and
  // platform.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const char* const vocabulary[] = {"the", "of", "a", "longword", "x"};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::string tb, ta;
    // With a space after each word, 1100 words give 2200 units and the closing mark one more,
    // which the check for at least 2048 below confirms. The first two rounds draw from three words
    // and the last two from five; odd rounds weigh the units and even rounds do not, so the four
    // rounds cover each combination.
    for (int k = 0; k < 1100; ++k) {
      tb += std::string(vocabulary[next() % (round < 2 ? 3 : 5)]) + " ";
      ta += std::string(vocabulary[next() % (round < 2 ? 3 : 5)]) + " ";
    }
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    // With merging off, ties follow plain order and distance from the diagonal plays no part,
    // which is the rule run_by_every_pair applies by default.
    s.merge_replaced_paragraphs = false;
    const auto b = lcs::group_contents(units_of(dom, para(tb))[0]);
    const auto a = lcs::group_contents(units_of(dom, para(ta))[0]);
    ASSERT_GE(b.size(), 2048u);
    const bool weighted = round % 2 == 1;
    const auto expected = run_by_every_pair(weighted ? &dom : nullptr, b, a, weighted ? &s : nullptr);
    EXPECT_GT(expected.len, 0u);
    EXPECT_EQ(lcs::longest_common_run_with_dom(weighted ? &dom : nullptr, b, a, weighted ? &s : nullptr), expected);
    EXPECT_EQ(lcs::longest_common_run_with_dom(weighted ? &dom : nullptr, lcs::UnitView(pointers(b)),
                                               lcs::UnitView(pointers(a)), weighted ? &s : nullptr),
              expected);
  }
}

TEST(ComparerLcs, ShortRunSearchAnswersAsEveryPair) {
  // Short sides whose words are shared, repeated or found on one side only
  // (a word of one side only weighs nothing in any run), weighted and not,
  // inside a unit cache scope and without one.
  std::uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const char* const shared[] = {"the", "of", "longword", "x", "-", "twelve"};
  const char* const only_b[] = {"river", "copper", "--"};
  const char* const only_a[] = {"garden", "falcon", "..."};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const int n = 4 + static_cast<int>(next() % 60);
    std::string tb, ta;
    for (int k = 0; k < n; ++k) {
      // One draw decides for both sides, so a word belonging to one side only always faces one
      // belonging to the other, and both texts have the same number of words. The lists of own
      // words include separators, so runs of weight 0 come up as well.
      const bool own = next() % 3 == 0;
      tb += std::string(own ? only_b[next() % 3] : shared[next() % 6]) + " ";
      ta += std::string(own ? only_a[next() % 3] : shared[next() % 6]) + " ";
    }
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    s.merge_replaced_paragraphs = false;
    const auto b = lcs::group_contents(units_of(dom, para(tb))[0]);
    const auto a = lcs::group_contents(units_of(dom, para(ta))[0]);
    for (const bool weighted : {false, true}) {
      const auto expected = run_by_every_pair(weighted ? &dom : nullptr, b, a, weighted ? &s : nullptr);
      EXPECT_EQ(lcs::longest_common_run_with_dom(weighted ? &dom : nullptr, b, a, weighted ? &s : nullptr), expected);
      // The scope begins after the plain call and ends with this turn of the loop, so the same
      // question is answered once without kept measures and once with them.
      const lcs::UnitCacheScope scope(dom, s);
      EXPECT_EQ(lcs::longest_common_run_with_dom(weighted ? &dom : nullptr, b, a, weighted ? &s : nullptr), expected);
    }
  }
}

TEST(ComparerLcs, RunSearchOnTheDiagonalAnswersAsEveryPair) {
  // Two paragraphs of shared, repeated and one-sided words with merge on:
  // weighted runs, ties going to the nearer starts, answer as every pair
  // read in order (the search passes over pairs that cannot win unread).
  std::uint32_t seed = 4242;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const char* const shared[] = {"the", "of", "longword", "x", "-", "twelve", "ab"};
  const char* const only_b[] = {"river", "--"};
  const char* const only_a[] = {"garden", "..."};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The lengths are drawn separately, from 3 to 122 words, so the starts of equal runs can lie
    // far apart. Few words in the vocabulary and about one word in five found on a single side
    // make ties frequent.
    const int n = 3 + static_cast<int>(next() % 120);
    const int m = 3 + static_cast<int>(next() % 120);
    const unsigned vocabulary = 2 + next() % 6;
    std::string tb, ta;
    for (int k = 0; k < n; ++k) tb += std::string(next() % 5 == 0 ? only_b[next() % 2] : shared[next() % vocabulary]) + " ";
    for (int k = 0; k < m; ++k) ta += std::string(next() % 5 == 0 ? only_a[next() % 2] : shared[next() % vocabulary]) + " ";
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    const auto b = lcs::group_contents(units_of(dom, para(tb))[0]);
    const auto a = lcs::group_contents(units_of(dom, para(ta))[0]);
    // The distance rule applies only when each side lies within one paragraph, so this guards the
    // expectation that is computed with the diagonal on.
    ASSERT_TRUE(lcs::within_one_paragraph(dom, b));
    const auto expected = run_by_every_pair(&dom, b, a, &s, true);
    EXPECT_EQ(lcs::longest_common_run_with_dom(&dom, b, a, &s), expected);
    // The same units are then searched with merging off and, after that, without weights. In both
    // cases ties must go back to the earliest start, so a distance rule that leaked out of its own
    // case would show here.
    s.merge_replaced_paragraphs = false;
    EXPECT_EQ(lcs::longest_common_run_with_dom(&dom, b, a, &s), run_by_every_pair(&dom, b, a, &s));
    EXPECT_EQ(lcs::longest_common_run_with_dom(nullptr, b, a, nullptr), run_by_every_pair(nullptr, b, a, nullptr));
  }
}

TEST(ComparerLcs, WeightedRunPrefersVisibleText) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  // "- - -" words are separators and weigh nothing.
  auto b = lcs::group_contents(units_of(dom, para("longwordhere x - - - -"))[0]);
  auto a = lcs::group_contents(units_of(dom, para("- - - - y longwordhere"))[0]);
  const auto run = lcs::longest_common_run_with_dom(&dom, b, a, &s);
  EXPECT_EQ(run.i, 0u);
  EXPECT_EQ(text_of(dom, Units(b.begin() + static_cast<std::ptrdiff_t>(run.i),
                               b.begin() + static_cast<std::ptrdiff_t>(run.i + run.len))),
            "longwordhere");
  const auto plain = lcs::longest_common_run_with_dom(nullptr, b, a, nullptr);
  EXPECT_GT(plain.len, 1u);
  // Units held by pointers weigh and answer alike.
  EXPECT_EQ(lcs::longest_common_run_with_dom(&dom, lcs::UnitView(pointers(b)), lcs::UnitView(pointers(a)), &s), run);
}

TEST(ComparerLcs, DetailThresholdWithMergeOff) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  s.merge_replaced_paragraphs = false;
  // One shared unit in 100: rejected, the region is replaced as a whole.
  auto r1 = lcs::do_lcs_algorithm(dom, unknown(hundred("b", 1), hundred("a", 1)), s);
  EXPECT_EQ(statuses(r1), "-100/0 +0/100 ");
  // Two shared units in 100: accepted (2/100 = 0.02).
  Units b = hundred("b", 0), a = hundred("a", 0);
  b[50] = word("s1");
  b[51] = word("s2");
  a[50] = word("s1");
  a[51] = word("s2");
  auto r2 = lcs::do_lcs_algorithm(dom, unknown(b, a), s);
  EXPECT_EQ(statuses(r2), "?50/50 =2/2 ?48/48 ");
}

TEST(ComparerLcs, ScriptTestRejectsShortCjkRuns) {
  DuzAzizazuvSettings s;
  s.merge_replaced_paragraphs = false;
  s.detail_threshold = 0.0;
  struct Case {
    const char* b;
    const char* a;
    bool kept;
  };
  // Ideographs are words of their own; the shared middle is the run.
  const std::vector<Case> cases = {
      {"\xe4\xb8\x80\xe4\xba\x8c", "", false},  // two ideographs and a space
      {"\xe4\xb8\x80" "x", "", true},           // one Latin letter among them
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    Units bb = lcs::group_contents(units_of(dom, para(std::string("p") + c.b + " q"), s)[0]);
    Units aa = lcs::group_contents(units_of(dom, para(std::string("r") + c.b + " t"), s)[0]);
    // The closing marks are dropped so that they cannot form a common run of their own; only the
    // shared middle is left to be judged. With the detail threshold at 0.0 its small share cannot
    // reject it either.
    bb.pop_back();
    aa.pop_back();
    const auto r = lcs::do_lcs_algorithm(dom, unknown(bb, aa), s);
    // The first letters differ, so a kept run is the second piece, behind the p against r. A
    // rejected run leaves no Equal piece at that place.
    const bool kept = r.size() > 1 && r[1].status == CorrelationStatus::Equal;
    EXPECT_EQ(kept, c.kept) << c.b << " " << describe(dom, r) << " " << text_of(dom, bb);
  }
}

TEST(ComparerLcs, StopWordRunBetweenUnrelatedParagraphsIsRejected) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  s.detail_threshold = 0.0;
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("zebra giraffe the elephant") + para("penguin walrus"))));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("quantum physics the relativity") + para("gravity photon"))));
  // Keep only "the" (with no shared spaces) as a common unit.
  auto strip_spaces = [&](Units& us) {
    Units out;
    for (auto& u : us)
      if (text_of(dom, Units{u}) != " ") out.push_back(u);
    us = out;
  };
  // Spaces are units too and would join "the" to its neighbours in a longer run, so they are taken
  // out of both lists before the search.
  strip_spaces(ub);
  strip_spaces(ua);
  // Shows that the search does find a run of one unit. With the threshold at 0.0, the lack of any
  // Equal piece below is then the work of the stop word rule and not of an empty search.
  const auto run = lcs::longest_common_run_with_dom(&dom, ub, ua, &s);
  ASSERT_EQ(run.len, 1u);
  const auto r = lcs::do_lcs_algorithm(dom, unknown(ub, ua), s);
  for (const auto& q : r) EXPECT_NE(q.status, CorrelationStatus::Equal) << describe(dom, r);
}

// ---- Whole-span gate ----

TEST(ComparerLcs, WholeSpanGateReplacesUnrelatedBodies) {
  xmllinq::Dom dom;
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("zebra giraffe"))));
  auto ua = lcs::group_contents(
      std::span<const ComparisonUnit>(units_of(dom, para("quantum physics") + para("gravity") + para("photon"))));
  const auto r = lcs::whole_span_replacement_gate(dom, ub, ua);
  ASSERT_TRUE(r);
  // The first two after paragraphs go in whole. The last one gives its text without its mark, the
  // before text is deleted behind it, and the two closing marks pair, so the story ends on an
  // equal mark and both sides keep all their text.
  EXPECT_EQ(describe(dom, *r), "+[quantum physics|gravity|] +[photon] -[zebra giraffe] =[|/|]");
}

TEST(ComparerLcs, WholeSpanGateNotTakenForEqualParagraphCounts) {
  xmllinq::Dom dom;
  // Two unrelated paragraphs a side: the texts have no more in common than in the test above, but
  // the paragraph counts agree, and the gate has to leave such a region to the other rules.
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("zebra") + para("giraffe"))));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("quantum") + para("gravity"))));
  EXPECT_FALSE(lcs::whole_span_replacement_gate(dom, ub, ua));
}

TEST(ComparerLcs, WholeSpanGateKeepsEveryUnit) {
  // Two paragraphs against three, unrelated, the last modified paragraph
  // with text: every unit of both sides is in the result exactly once.
  xmllinq::Dom dom;
  // Three paragraphs stand against five. Since only the joined sides are checked, the test holds
  // however the gate divides them, as long as no text or mark is lost, doubled or moved.
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("zebra") + para("giraffe") + para("lion") )));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("quantum") + para("gravity") + para("photon") + para("meson") + para("boson"))));
  const auto tb = text_of(dom, ub);
  const auto ta = text_of(dom, ua);
  const auto r = lcs::whole_span_replacement_gate(dom, ub, ua);
  ASSERT_TRUE(r);
  EXPECT_EQ(concat_side(dom, *r, true), tb);
  EXPECT_EQ(concat_side(dom, *r, false), ta);
}

TEST(ComparerLcsGateTraceChild, Play) {
  // An ordinary run of the binary skips this test. WholeSpanGateTrace starts the binary again with
  // this variable set and a filter that selects this test only.
  if (!std::getenv("QRV_GATE_TRACE_CHILD")) GTEST_SKIP() << "run by ComparerLcs.WholeSpanGateTrace";
  xmllinq::Dom dom;
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("zebra"))));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("quantum") + para("x"))));
  (void)lcs::whole_span_replacement_gate(dom, ub, ua);
}

TEST(ComparerLcs, WholeSpanGateTrace) {
  // The gate runs in a child run of this binary with the switch set (empty
  // value) or unset; its stderr is read back.
  for (const bool on : {true, false}) {
    // The process id is put into the path because "self" inside the command would name the helper
    // program and not this binary. The order of the redirections matters: the error stream is
    // first pointed at the pipe and only then is standard output thrown away, so just the trace is
    // read back. The other way round both would be lost.
    const std::string cmd = std::string("env QRV_GATE_TRACE_CHILD=1 ") + (on ? "QRV_TRACE=" : "-u QRV_TRACE") +
                            " /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=ComparerLcsGateTraceChild.Play 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string text;
    // The character is kept as an int, since in a char the end-of-file value could not be told
    // from a real byte.
    for (int ch; (ch = std::fgetc(p)) != EOF;) text += static_cast<char>(ch);
    pclose(p);
    // The counts belong to the child test's input: "zebra" and its mark are 2 units, and
    // "quantum", "x" and their two marks are 4. Changing the texts there means changing this line.
    const std::string line = "[gate2] n1=2 n2=4 pil1=1 pil2=2 xor=true multi=false end1=true end2=true\n";
    EXPECT_EQ(text.find(line) != std::string::npos, on) << text;
    EXPECT_EQ(text.find("[gate2]") != std::string::npos, on) << text;
  }
}

TEST(ComparerLcs, SeamRegion) {
  xmllinq::Dom dom;
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("old"))));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("new") + para("more"))));
  Sequences out;
  // The result is appended to the list given. Of the two after paragraphs the first goes in with
  // its mark, the second without it; the before text is deleted behind them, and the two closing
  // marks pair at the end.
  lcs::seam_region(dom, ub, ua, out);
  EXPECT_EQ(describe(dom, out), "+[new|] +[more] -[old] =[|/|]");
  // The original holds a further paragraph: its last mark pairs with the
  // modified closing mark and no unit is lost.
  auto ub2 = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("old") + para("older"))));
  Sequences out2;
  lcs::seam_region(dom, ub2, ua, out2);
  EXPECT_EQ(concat_side(dom, out2, true), "old|older|");
  EXPECT_EQ(concat_side(dom, out2, false), "new|more|");
}


// ---- Rules of the driver and the common-run matching on real bodies ----

Units with_correlated(Units u) {
  // Copies each group's own hash into the correlated one, so paragraphs with equal content can be
  // pinned to each other. It asks each unit for its group, so it must be given a list of groups
  // and not opened words.
  for (auto& x : u) x.group().correlated_hash = x.group().hash;
  return u;
}

TEST(ComparerLcs, PinnedIdenticalParagraphsResolveOneByOne) {
  struct Case {
    const char* text;
    int count;
    const char* expected;
  };
  // The shape of the result tells which rule was used: one piece for each paragraph comes from
  // pinning, a single piece from the common ends. "same text here" has 14 letters and a mark.
  // Three of them weigh 45 and four need no weight at all, while "ab" three times weighs 9 and is
  // not pinned; two paragraphs are too few for pinning in any case.
  const std::vector<Case> cases = {
      {"same text here", 4, "=1/1 =1/1 =1/1 =1/1 "},
      {"same text here", 3, "=1/1 =1/1 =1/1 "},  // 3 x 15 atoms > 32
      {"ab", 3, "=3/3 "},                         // 3 x 3 atoms: common ends
      {"ab", 2, "=2/2 "},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    std::string body;
    for (int k = 0; k < c.count; ++k) body += para(c.text);
    auto b = with_correlated(units_of(dom, body));
    auto a = with_correlated(units_of(dom, body));
    EXPECT_EQ(statuses(lcs::lcs(dom, b, a, {})), c.expected) << c.text << " x" << c.count;
  }
}

TEST(ComparerLcs, PinningLeavesABlankParagraphOffTheModifiedClosingParagraph) {
  xmllinq::Dom dom;
  const std::string head = para("first paragraph long text") + para("second paragraph long text");
  // The before side has a blank paragraph followed by closing text, while on the after side the
  // blank one is the last. Only the final argument differs between the two calls below. With true,
  // the blank pair stays unpinned and is left open together with the closing text as ?2/1; with
  // false, all three pairs are pinned and the closing text is deleted.
  auto b = with_correlated(units_of(dom, head + "<w:p/>" + para("closing")));
  auto a = with_correlated(units_of(dom, head + "<w:p/>"));
  const auto on = lcs::process_correlated_hashes_in_story(dom, unknown(b, a), true);
  ASSERT_TRUE(on);
  EXPECT_EQ(statuses(*on), "?1/1 ?1/1 ?2/1 ");
  const auto off = lcs::process_correlated_hashes_in_story(dom, unknown(b, a), false);
  ASSERT_TRUE(off);
  EXPECT_EQ(statuses(*off), "?1/1 ?1/1 ?1/1 -1/0 ");
}

TEST(ComparerLcs, CommonSuffixBlankParagraphRule) {
  struct Case {
    const char* name;
    std::string b, a;
    const char* expected;
  };
  // The units are whole paragraphs here, so the counts are paragraphs. The unlike first paragraph
  // stays as ?1/1, and the common end takes in the blank paragraph, both when it is the last one
  // and when text follows it.
  const std::vector<Case> cases = {
      {"whole blank suffix closes the story", para("alpha") + "<w:p/>", para("beta") + "<w:p/>", "?1/1 =1/1 "},
      {"blank then text, chains line up", para("alpha") + "<w:p/>" + para("end"), para("beta") + "<w:p/>" + para("end"),
       "?1/1 =2/2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    auto b = units_of(dom, c.b);
    auto a = units_of(dom, c.a);
    const auto r = lcs::find_common_at_beginning_and_end(dom, unknown(b, a), 0.02, true);
    EXPECT_EQ(r ? statuses(*r) : std::string(), c.expected);
  }
}

TEST(ComparerLcs, LoneWordRunPassesTheDetailThreshold) {
  // Mark, one 12-letter word, mark: kept however small against the lists.
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  // The shorter list has 12 units, so even a run with both of its marks would be 3 of 12, or 0.25,
  // far below 0.9. The share alone would reject it.
  s.detail_threshold = 0.9;
  auto b = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("one two three four") + para("abcdefghijkl") + para("five six seven"))));
  auto a = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("nine ten eleven") + para("abcdefghijkl") + para("twelve thirteen"))));
  const auto r = lcs::do_lcs_algorithm(dom, unknown(b, a), s);
  std::string eq;
  for (const auto& q : r)
    if (q.status == CorrelationStatus::Equal) eq += text_of(dom, *q.before);
  // The result has the word with its own closing mark. The mark in front of the word is not part
  // of it, although both lists have one there.
  EXPECT_EQ(eq, "abcdefghijkl|");
}

TEST(ComparerLcs, RunTailsSplitAtTheNextParagraphMark) {
  DuzAzizazuvSettings s;
  s.merge_replaced_paragraphs = false;
  s.detail_threshold = 0.0;
  struct Case {
    const char* name;
    std::string b, a;
    const char* expected;
  };
  // Traced: each side of the first case has eight units, and " beta " with both spaces is the run
  // of three. Behind it, gamma against omega is cut off before the next mark, which leaves the
  // mark, the last word and its mark as ?3/3. In the second case the run already ends with a mark,
  // so the two units behind it stay in one piece.
  const std::vector<Case> cases = {
      {"run ends inside a paragraph", para("alpha beta gamma") + para("delta"), para("zeta beta omega") + para("eta"),
       "?1/1 =3/3 ?1/1 ?3/3 "},
      {"run ends with a mark", para("alpha beta") + para("x"), para("zeta beta") + para("y"), "?1/1 =3/3 ?2/2 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    auto b = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, c.b, s)));
    auto a = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, c.a, s)));
    EXPECT_EQ(statuses(lcs::do_lcs_algorithm(dom, unknown(b, a), s)), c.expected);
  }
}

TEST(ComparerLcs, RunInARepeatedParagraphIsRejected) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  auto b = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("intro text alpha") + para("repeated line") + para("repeated line"))));
  auto a = lcs::group_contents(
      std::span<const ComparisonUnit>(units_of(dom, para("different intro") + para("repeated line"))));
  // "repeated line" stands twice in the before list and once in the after list, and the run inside
  // it is turned down. The counts are the whole lists: 6+4+4 units are deleted and 4+4 inserted,
  // so nothing was kept on the way.
  const auto r = lcs::do_lcs_algorithm(dom, unknown(b, a), s);
  EXPECT_EQ(statuses(r), "-14/0 +0/8 ");
  // Without the repetition the same run is kept.
  auto b2 = lcs::group_contents(
      std::span<const ComparisonUnit>(units_of(dom, para("intro text alpha") + para("repeated line"))));
  const auto r2 = lcs::do_lcs_algorithm(dom, unknown(b2, a), s);
  bool equal = false;
  for (const auto& q : r2) equal = equal || q.status == CorrelationStatus::Equal;
  EXPECT_TRUE(equal) << describe(dom, r2);
}

TEST(ComparerLcs, ParagraphWindowEntryNeedsMergeAndOneParagraph) {
  // With merge off, or with a mark before the last unit, the window is not
  // entered: the trace stays silent. The trace switch is read once per
  // process, so the check runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  xmllinq::Dom dom;
  auto one = lcs::group_contents(units_of(dom, para("alpha beta"))[0]);
  auto other = lcs::group_contents(units_of(dom, para("alpha gamma"))[0]);
  // The variable is set inside the statement, before the first matcher call of that process. The
  // dashes printed between the two calls divide the output: the pattern starts with them, so a
  // trace from the first call, made with merging off, would break the match. The second call
  // reports 3x3 units and 10/11 characters, the texts "alpha beta" and "alpha gamma" without their
  // marks.
  EXPECT_EXIT(
      {
        setenv("QUORVEL_TRACE_PARAGRAPH", "1", 1);
        DuzAzizazuvSettings off;
        off.merge_replaced_paragraphs = false;
        (void)lcs::lcs(dom, one, other, off);
        std::fprintf(stderr, "--\n");
        (void)lcs::lcs(dom, one, other, {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), R"(^--
\[paragraph\] 3x3 units, chars 10/11, kept )");
}

// ---- Stream order ----

lcs::TokenSet set(std::initializer_list<const char*> t) {
  lcs::TokenSet s;
  for (const auto* x : t) s.insert(x);
  return s;
}

TEST(ComparerLcs, WordSetsPairInOrder) {
  using V = std::vector<lcs::TokenSet>;
  const auto A = set({"a"}), B = set({"b"}), C = set({"c"}), D = set({"d"});
  struct Case {
    const char* name;
    V left, right;
    bool expected;
  };
  // Eight sets that match nothing come first, so the shared set stands at index 8 of this side.
  V far = {set({"x1"}), set({"x2"}), set({"x3"}), set({"x4"}), set({"x5"}), set({"x6"}), set({"x7"}), set({"x8"}), A,
           B, C, D};
  // Fewer than four sets a side never pair. A pair needs no identity: {a,b} against {a} shares one
  // token of two, a similarity of one half, and that is enough. Nor do all sets have to find a
  // partner, since two of four suffice.
  const std::vector<Case> cases = {
      {"three sets", {A, B, C}, {A, B, C}, false},
      {"four identical", {A, B, C, D}, {A, B, C, D}, true},
      {"disjoint", {A, B, C, D}, {set({"e"}), set({"f"}), set({"g"}), set({"h"})}, false},
      {"ninth from cursor", {A, set({"y"}), set({"z"}), set({"w"})}, far, false},
      {"jaccard one half", {set({"a", "b"}), B, C, D}, {set({"a"}), B, C, D}, true},
      {"two of four", {A, B, set({"e"}), set({"f"})}, {A, B, C, D}, true},
  };
  // The same sets as token numbers pair alike.
  auto numbered = [](const V& sets, std::map<std::string, std::uint32_t>& numbers) {
    // One map serves both sides, so equal tokens get equal numbers. The new number is the map's
    // size taken before the insertion, which makes numbers run up from 0 in the order tokens are
    // first met. That is not the order of the texts, so each list is sorted afterwards.
    std::vector<lcs::TokenIds> out;
    for (const auto& s : sets) {
      lcs::TokenIds ids;
      for (const auto& t : s) ids.push_back(numbers.try_emplace(t, static_cast<std::uint32_t>(numbers.size())).first->second);
      std::sort(ids.begin(), ids.end());
      out.push_back(std::move(ids));
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lcs::word_sets_pair_in_order(c.left, c.right), c.expected);
    std::map<std::string, std::uint32_t> numbers;
    const auto l = numbered(c.left, numbers), r = numbered(c.right, numbers);
    EXPECT_EQ(lcs::word_id_sets_pair_in_order(l.size(), r.size(),
                                              [&](bool right, std::size_t i) -> const lcs::TokenIds& {
                                                return right ? r[i] : l[i];
                                              }),
              c.expected);
  }
  // Made on demand, only the sets reached before the answer is settled are
  // asked for: with nothing shared, half the shorter list and the longer
  // list's first eight.
  V left, right;
  for (int k = 0; k < 100; ++k) {
    left.push_back(set({"left"}));
    right.push_back(set({"right"}));
  }
  // The getter is called again and again for the same sets as the search goes on, so the requests
  // are gathered in a set and each position counts once.
  std::set<std::pair<bool, std::size_t>> distinct;
  EXPECT_FALSE(lcs::word_sets_pair_in_order(left.size(), right.size(), [&](bool r, std::size_t i) -> const lcs::TokenSet& {
    distinct.emplace(r, i);
    return r ? right[i] : left[i];
  }));
  // Half of the 100 left sets would have to pair. After 51 misses at most 49 could, which settles
  // the answer. As nothing pairs, the place on the right side never moves on, and the same eight
  // sets are asked for each time.
  EXPECT_EQ(distinct.size(), 51u + 8u);
}

TEST(ComparerLcs, StreamParagraphsIgnoreEmptyParagraphs) {
  xmllinq::Dom dom;
  // Five paragraphs, of which only three have text. The same list on both sides would pair
  // perfectly, so the refusal shows that the blank ones do not count towards the four needed.
  auto b = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("one") + "<w:p/><w:p/>" + para("two") + para("three"))));
  EXPECT_FALSE(lcs::stream_paragraphs_pair_in_order(dom, b, b));
  auto c = lcs::group_contents(std::span<const ComparisonUnit>(
      units_of(dom, para("one") + para("two") + para("three") + para("four"))));
  EXPECT_TRUE(lcs::stream_paragraphs_pair_in_order(dom, c, c));
  // Three paragraphs on a side never pair, however alike.
  auto d = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("one") + para("two") + para("three"))));
  EXPECT_FALSE(lcs::stream_paragraphs_pair_in_order(dom, d, d));
  EXPECT_FALSE(lcs::stream_paragraphs_pair_in_order(dom, c, d));
}

// ---- Closing marks and textless units ----

TEST(ComparerLcs, StoryClosingParagraph) {
  xmllinq::Dom dom;
  // The section properties after the second paragraph do not keep it from being the last one of
  // the story. The table in the next body does: the paragraph in front of it is not closing, and
  // the question passes to the paragraph inside the cell.
  auto u1 = units_of(dom, para("a") + para("b") + "<w:sectPr/>");
  EXPECT_FALSE(lcs::story_closing_paragraph(dom, u1[0]));
  EXPECT_TRUE(lcs::story_closing_paragraph(dom, u1[1]));
  auto u2 = units_of(dom, para("a") + "<w:tbl><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>");
  EXPECT_FALSE(lcs::story_closing_paragraph(dom, u2[0]));
  EXPECT_TRUE(lcs::story_closing_paragraph(dom, u2[1]));  // the cell's last paragraph
  // Range ends after the last paragraph hold no content; a table does.
  auto u3 = units_of(dom, para("a") + para("b") + "<w:bookmarkEnd w:id=\"1\"/><w:commentRangeEnd w:id=\"2\"/><w:sectPr/>");
  EXPECT_TRUE(lcs::story_closing_paragraph(dom, u3[1]));
  auto u4 = units_of(dom, para("a") + "<w:bookmarkEnd w:id=\"1\"/><w:tbl><w:tr><w:tc>" + para("c") +
                              "</w:tc></w:tr></w:tbl><w:sectPr/>");
  EXPECT_FALSE(lcs::story_closing_paragraph(dom, u4[0]));
}

TEST(ComparerLcs, TextlessUnits) {
  struct Case {
    const char* body;
    bool textless;
  };
  // Tabs, field instructions and blanks alone leave a paragraph textless. A w:sym element counts
  // as content, and so does the text of a formula, although neither is a w:t. Both predicates are
  // asked, since for whole paragraphs like these they have to agree.
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:tab/></w:r></w:p>", true},
      {"<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>", true},
      {"<w:p><w:r><w:t xml:space=\"preserve\">   </w:t></w:r></w:p>", true},
      {"<w:p/>", true},
      {"<w:p><w:r><w:t>x</w:t></w:r></w:p>", false},
      {"<w:p><w:r><w:sym w:font=\"Symbol\" w:char=\"F020\"/></w:r></w:p>", false},
      {"<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>", false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto u = units_of(dom, c.body);
    ASSERT_FALSE(u.empty()) << c.body;
    EXPECT_EQ(lcs::unit_is_textless(dom, u[0]), c.textless) << c.body;
    EXPECT_EQ(lcs::unit_is_textless_paragraph_matter(dom, u[0]), c.textless) << c.body;
  }
}

TEST(ComparerLcs, ClosingParagraphsList) {
  xmllinq::Dom dom;
  auto u = units_of(dom, para("ab c") + "<w:p/>");
  // Words of the first paragraph, then the second paragraph as a group.
  Units list = lcs::group_contents(u[0]);
  list.push_back(u[1]);
  const auto cp = lcs::closing_paragraphs(dom, list);
  ASSERT_EQ(cp.size(), 2u);
  EXPECT_EQ(cp[0].start, list.size() - 1);
  EXPECT_TRUE(cp[0].blank);
  EXPECT_EQ(cp[1].start, 0u);
  EXPECT_FALSE(cp[1].blank);
  auto t = units_of(dom, "<w:tbl><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>");
  EXPECT_TRUE(lcs::closing_paragraphs(dom, t).empty());
}

TEST(ComparerLcs, ClosingMarkPassRuleOne) {
  xmllinq::Dom dom;
  auto ub = units_of(dom, para("same") + para("old text"));
  auto ua = units_of(dom, para("same") + para("new text"));
  Sequences list;
  CorrelatedSequence e;
  e.before = lcs::group_contents(ub[0]);
  e.after = lcs::group_contents(ua[0]);
  e.status = CorrelationStatus::Equal;
  CorrelatedSequence ins;
  ins.after = lcs::group_contents(ua[1]);
  ins.status = CorrelationStatus::Inserted;
  CorrelatedSequence del;
  del.before = lcs::group_contents(ub[1]);
  del.status = CorrelationStatus::Deleted;
  list = {e, ins, del};
  // Works on the list in place. The insertion and the deletion each end in a closing mark; both
  // marks are taken off and joined as an equal piece at the end, which leaves "new text" and "old
  // text" without marks.
  lcs::pair_story_final_marks(dom, list);
  EXPECT_EQ(describe(dom, list), "=[same|/same|] +[new text] -[old text] =[|/|]");
  // Rule 2: deleted before inserted is swapped when rule 1 then applies.
  Sequences swapped = {e, del, ins};
  lcs::pair_story_final_marks(dom, swapped);
  EXPECT_EQ(describe(dom, swapped), "=[same|/same|] +[new text] -[old text] =[|/|]");
  // A list ending in Equal is left alone.
  Sequences eq = {e};
  lcs::pair_story_final_marks(dom, eq);
  EXPECT_EQ(eq.size(), 1u);
}

TEST(ComparerLcs, ClosingMarkPassRuleThree) {
  xmllinq::Dom dom;
  auto ub = units_of(dom, para("same") + para("gone"));
  auto ua = units_of(dom, para("same"));
  CorrelatedSequence e;
  e.before = lcs::group_contents(ub[0]);
  e.after = lcs::group_contents(ua[0]);
  e.status = CorrelationStatus::Equal;
  CorrelatedSequence del;
  del.before = lcs::group_contents(ub[1]);
  del.status = CorrelationStatus::Deleted;
  // Here the after side ends inside the equal piece, while the before side goes on with a
  // deletion. The equal piece gives up its mark: the before copy now opens the deletion, and the
  // after copy pairs with the mark of the last before paragraph. The before side still reads
  // "same|gone|" across the pieces.
  Sequences list = {e, del};
  lcs::pair_story_final_marks(dom, list);
  EXPECT_EQ(describe(dom, list), "=[same/same] -[|gone] =[|/|]");
}

TEST(ComparerLcs, ClosingMarkPassInsertedTail) {
  xmllinq::Dom dom;
  auto ub = units_of(dom, para("same"));
  auto ua = units_of(dom, para("same") + para("new one") + para("new two"));
  CorrelatedSequence e;
  e.before = lcs::group_contents(ub[0]);
  e.after = lcs::group_contents(ua[0]);
  e.status = CorrelationStatus::Equal;
  CorrelatedSequence ins1;
  ins1.after = lcs::group_contents(ua[1]);
  ins1.status = CorrelationStatus::Inserted;
  CorrelatedSequence ins2;
  ins2.after = lcs::group_contents(ua[2]);
  ins2.status = CorrelationStatus::Inserted;
  // The modified mark after "same" opens the insertion; the closing marks pair.
  Sequences list = {e, ins1, ins2};
  lcs::pair_story_final_marks(dom, list);
  EXPECT_EQ(describe(dom, list), "=[same/same] +[|new one|] +[new two] =[|/|]");
  // An Equal piece that does not hold the original's closing mark: unchanged.
  auto ub2 = units_of(dom, para("same") + para("after"));
  CorrelatedSequence e2;
  e2.before = lcs::group_contents(ub2[0]);
  e2.after = lcs::group_contents(ua[0]);
  e2.status = CorrelationStatus::Equal;
  Sequences open = {e2, ins1};
  // The string is taken before the call because the pass changes the list itself. The equal piece
  // holds the first of two before paragraphs, so the mark in it does not close that side.
  const std::string before = describe(dom, open);
  lcs::pair_story_final_marks(dom, open);
  EXPECT_EQ(describe(dom, open), before);
  // A lone insertion has no Equal piece to pair with.
  Sequences alone = {ins2};
  lcs::pair_story_final_marks(dom, alone);
  EXPECT_EQ(alone.size(), 1u);
}

// ---- Tokens and similarity ----

TEST(ComparerLcs, TokenRule) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Letters and digits stay together in a token, and anything else parts them, be it an
  // apostrophe, a hyphen or a long dash. Only ASCII letters are lowered: the accented capital at
  // the start of its word keeps its bytes. Some literals are split in two after an escape because
  // a hexadecimal escape takes in all hex digits that follow, and the letter e would be one.
  const std::vector<Case> cases = {
      {"Hello, WORLD\xe2\x80\x94Gr\xc3\xb6\xc3\x9f" "e 2x", {"hello", "world", "gr\xc3\xb6\xc3\x9f" "e", "2x"}},
      {"don't", {"don", "t"}},
      {"co-op", {"co", "op"}},
      {"x86 2024", {"x86", "2024"}},
      {"\xc3\x89" "COLE", {"\xc3\x89" "cole"}},
      {"  ,, ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lcs::tokenize_text(c.text), c.tokens) << c.text;
}

TEST(ComparerLcs, TokenMeasures) {
  // Two empty sets count as alike and an empty one against a full one as wholly different; both
  // are settled without dividing by an empty union. {a,b} and {b,c} share one token out of three.
  EXPECT_EQ(lcs::token_jaccard({}, {}), 1.0);
  EXPECT_EQ(lcs::token_jaccard({}, set({"a"})), 0.0);
  EXPECT_DOUBLE_EQ(lcs::token_jaccard(set({"a", "b"}), set({"b", "c"})), 1.0 / 3.0);
  // Tokens of four characters or more are significant, counted in characters: the accented word
  // has five bytes but four characters, and "the" has three. The prefix measure passes over the
  // short "x" and ignores case, so alpha and beta give 2.
  const auto sig = lcs::significant_tokens(set({"caf\xc3\xa9", "the", "data"}));
  EXPECT_EQ(sig, set({"caf\xc3\xa9", "data"}));
  EXPECT_EQ(lcs::ordered_shared_prefix_sig({"alpha", "x", "beta"}, {"ALPHA", "beta", "gamma"}), 2u);
  EXPECT_EQ(lcs::last_significant_token({"abcd", "xy"}), std::optional<std::string>("abcd"));
  EXPECT_FALSE(lcs::last_significant_token({"abc"}));
  // Size, first and last word are pinned, so a word added, dropped or moved at the ends of the
  // list is noticed.
  ASSERT_EQ(lcs::RESIDUAL_STOP_WORDS.size(), 30u);
  EXPECT_EQ(lcs::RESIDUAL_STOP_WORDS.front(), "this");
  EXPECT_EQ(lcs::RESIDUAL_STOP_WORDS.back(), "spacing");
}

TEST(ComparerLcs, UnitTokenPredicates) {
  xmllinq::Dom dom;
  // The tab between the two texts of the first paragraph neither adds a character nor parts the
  // token, hence "foobar". The rest are the counterexamples by index: 1 starts with the word
  // "this", 2 only with its letters, 3 has signs but no token, 4 is a lone digit that does count,
  // and 5 is blank.
  auto u = units_of(dom, "<w:p><w:r><w:t>foo</w:t><w:tab/><w:t>bar</w:t></w:r></w:p>" + para("This is it") +
                             para("Thisis") + para("\xc2\xa7 \xe2\x80\x93") + para("7") + "<w:p/>");
  EXPECT_EQ(lcs::para_text_token_list(dom, u[0]), (std::vector<std::string>{"foobar"}));
  EXPECT_EQ(lcs::unit_text_token_count(dom, u[0]), 1u);
  EXPECT_EQ(lcs::unit_text_token_count(dom, u[1]), 3u);
  EXPECT_TRUE(lcs::residual_para_starts_this(dom, u[1]));
  EXPECT_FALSE(lcs::residual_para_starts_this(dom, u[2]));
  EXPECT_FALSE(lcs::residual_para_starts_this(dom, u[5]));
  EXPECT_FALSE(lcs::unit_has_text_token(dom, u[3]));
  EXPECT_TRUE(lcs::unit_has_text_token(dom, u[4]));
  // Separate units: no token across them.
  auto words0 = lcs::group_contents(u[0]);
  EXPECT_EQ(lcs::para_text_tokens_from_units(dom, words0).size(), 2u);
  // Under a unit cache the measures read the same, the second time from the cache.
  const lcs::UnitCacheScope cache(dom, DuzAzizazuvSettings{});
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(lcs::para_text_token_list(dom, u[0]), (std::vector<std::string>{"foobar"}));
    std::vector<std::string> scratch;
    EXPECT_EQ(lcs::para_text_token_list(dom, u[1], scratch), (std::vector<std::string>{"this", "is", "it"}));
    EXPECT_EQ(lcs::unit_text_token_count(dom, u[0]), 1u);
    EXPECT_EQ(lcs::unit_text_token_count(dom, u[1]), 3u);
    EXPECT_EQ(lcs::unit_text_token_count(dom, u[3]), 0u);
  }
}

TEST(ComparerLcs, TokenListsAndWeightsOfAsciiAndOtherTexts) {
  // Tokens and non-separator lengths, outside a unit cache and inside one,
  // for texts all ASCII and texts that go beyond it partway.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> tokens;
    std::size_t weight;
  };
  // The weight counts characters that are not separators, not bytes. In the case with the late
  // accents 3+3+1 gives 7, though the middle word takes five bytes. In "one–Two 3" the dash parts
  // the tokens and still weighs one, so 3+1+3+1 gives 8 and only the space is left out.
  const std::vector<Case> cases = {
      {"ascii", para("Plain ASCII, two\twords."), {"plain", "ascii", "two", "words"}, 19},
      {"accented late", para("abc D\xc3\x9c\xc3\x9f e"), {"abc", "d\xc3\x9c\xc3\x9f", "e"}, 7},
      {"dash between", para("one\xe2\x80\x93Two 3"), {"one", "two", "3"}, 8},
      {"two runs", "<w:p><w:r><w:t>Ab</w:t></w:r><w:r><w:t>cD e</w:t></w:r></w:p>", {"abcd", "e"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto u = units_of(dom, c.body);
    ASSERT_FALSE(u.empty());
    const DuzAzizazuvSettings s;
    for (int cached = 0; cached < 2; ++cached) {
      // The optional lets the first turn run without a scope and the second inside one, with the
      // same checks; the scope then lives to the end of the turn.
      std::optional<lcs::UnitCacheScope> scope;
      if (cached) scope.emplace(dom, s);
      EXPECT_EQ(lcs::para_text_token_list(dom, u[0]), c.tokens);
      EXPECT_EQ(lcs::tokenize_text(lcs::unit_text(dom, u[0])), c.tokens);
      EXPECT_EQ(lcs::unit_non_separator_text_len(dom, u[0], s), c.weight);
    }
    // Token numbers of the same text, numbered from a kept list and before
    // any list is kept, in either order.
    for (int list_first = 0; list_first < 2; ++list_first) {
      SCOPED_TRACE(list_first ? "list first" : "numbers first");
      xmllinq::Dom twice;
      // The body is doubled to get two separate units with the same text. Their numbers must be
      // equal, and both together may add none, since the numbers form a set. When a token list was
      // read first, its kept copy is what the first unit's numbers can come from.
      const auto v = units_of(twice, c.body + c.body);
      ASSERT_EQ(v.size(), 2u);
      const lcs::UnitCacheScope scope(twice, s);
      const std::span<const ComparisonUnit> first(&v[0], 1), second(&v[1], 1);
      if (list_first) {
        EXPECT_EQ(lcs::para_text_token_list(twice, v[0]), c.tokens);
      }
      const auto a = lcs::para_token_ids_from_units(twice, first);
      const auto b = lcs::para_token_ids_from_units(twice, second);
      const auto both = lcs::para_token_ids_from_units(twice, std::span<const ComparisonUnit>(v));
      ASSERT_TRUE(a && b && both);
      EXPECT_EQ(*a, *b);
      EXPECT_EQ(*both, *a);
      EXPECT_EQ(a->size(), std::set<std::string>(c.tokens.begin(), c.tokens.end()).size());
      EXPECT_EQ(lcs::para_text_token_list(twice, v[1]), c.tokens);
    }
  }
}

TEST(ComparerLcs, TokenNumbersCountAsTheirTexts) {
  // Inside a unit cache a side's token set may be read as numbers: its size,
  // its significant tokens (four characters or more, stop words included)
  // and its overlap with another side's come out as from the texts.
  struct Case {
    const char* name;
    std::string a, b;
  };
  // The numbers are held against the texts and not against literals, so each case only has to
  // bring out one difference: repeated words, stop words, empty sides, or a word whose bytes reach
  // four while its characters do not, such as the three-letter word ending in a sharp s.
  const std::vector<Case> cases = {
      {"disjoint", para("alpha bravo charlie"), para("delta echo foxtrot")},
      {"overlap with repeats", para("the cat sat on the mat") + para("the mat"), para("a cat and the hat")},
      {"stop words count as significant", para("this with from been"), para("this text")},
      {"characters, not bytes", para("stra\xc3\x9f" "e da\xc3\x9f ab"), para("STRA\xc3\x9f" "E da\xc3\x9f")},
      {"one side empty", para(""), para("word")},
      {"both empty", para(""), para("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    const lcs::UnitCacheScope scope(dom, DuzAzizazuvSettings{});
    const auto ta = lcs::para_text_tokens_from_units(dom, a);
    const auto tb = lcs::para_text_tokens_from_units(dom, b);
    const auto ia = lcs::para_token_ids_from_units(dom, a);
    const auto ib = lcs::para_token_ids_from_units(dom, b);
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->size(), ta.size());
    EXPECT_EQ(ib->size(), tb.size());
    EXPECT_EQ(lcs::significant_token_count(*ia), lcs::significant_tokens(ta).size());
    EXPECT_EQ(lcs::significant_token_count(*ib), lcs::significant_tokens(tb).size());
    EXPECT_EQ(lcs::token_id_jaccard(*ia, *ib), lcs::token_jaccard(ta, tb));
  }
}

TEST(ComparerLcs, UnitsNameAFile) {
  // The texts run together and lowered, across runs and paragraphs.
  struct Case {
    const char* name;
    std::string body;
    bool names;
  };
  // What counts is "file_" or ".doc" anywhere in the joined and lowered text, so a hit can span
  // two runs or even two paragraphs: "the." followed by "docket" reads "the.docket" and is a
  // match. A full stop or the word file alone is not enough.
  const std::vector<Case> cases = {
      {"file prefix", para("see File_one here"), true},
      {"docx suffix", para("report.DOCX"), true},
      {"doc suffix", para("old.doc was"), true},
      {"across runs", "<w:p><w:r><w:t>fi</w:t></w:r><w:r><w:t>le_x</w:t></w:r></w:p>", true},
      {"across paragraphs", para("the.") + para("docket"), true},
      {"no dot", para("a doc and a file"), false},
      {"file without underscore", para("files and profile-data"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto u = units_of(dom, c.body);
    for (int cached = 0; cached < 2; ++cached) {
      std::optional<lcs::UnitCacheScope> scope;
      if (cached) scope.emplace(dom, DuzAzizazuvSettings{});
      EXPECT_EQ(lcs::units_name_a_file(dom, u), c.names) << cached;
    }
  }
}

TEST(ComparerLcs, UnitCacheKeepsNestedUnitsApart) {
  // A cell and its last paragraph start with the same letter and end at the
  // same mark, and so do a table and its first paragraph's cell: under a
  // unit cache each still reads its own measures, as outside one, whichever
  // is read first.
  struct Measures {
    std::vector<std::string> tokens;
    std::size_t count;
    std::size_t ids;
    bool operator==(const Measures&) const = default;
  };
  for (int outer_first = 0; outer_first < 2; ++outer_first) {
    SCOPED_TRACE(outer_first ? "outer first" : "inner first");
    xmllinq::Dom dom;
    const auto u = units_of(dom, "<w:tbl><w:tr><w:tc>" + para("Tax due") + para("Total sum") +
                                     "</w:tc><w:tc>" + para("tail") + "</w:tc></w:tr></w:tbl>");
    ASSERT_EQ(u.size(), 1u);
    // Each step down takes a copy of the first child, so the row and the cell stay usable after
    // the temporary list they came from is gone. The probes then hold a table, its row, its cell
    // and the cell's two paragraphs, all overlapping in their atoms.
    const auto row = lcs::group_contents(u[0])[0];
    const auto cell = lcs::group_contents(row)[0];
    std::vector<ComparisonUnit> probes = {u[0], row, cell, lcs::group_contents(cell)[1],
                                          lcs::group_contents(cell)[0]};
    // The kept measures are filled by whichever unit asks first, so both orders are tried. If
    // nested units shared an entry, the inner one would answer for the outer one in one order and
    // the other way round in the second.
    if (!outer_first) std::reverse(probes.begin(), probes.end());
    auto measure = [&](const ComparisonUnit& unit) {
      const std::span<const ComparisonUnit> one(&unit, 1);
      const auto ids = lcs::para_token_ids_from_units(dom, one);
      // The numbers may be absent, in which case the size of the text set stands in, so the
      // measure is the same inside and outside a scope.
      return Measures{lcs::para_text_token_list(dom, unit), lcs::unit_text_token_count(dom, unit),
                      ids ? ids->size() : lcs::para_text_tokens_from_units(dom, one).size()};
    };
    // All measures are taken before the scope opens and are therefore free of kept values. Of the
    // two passes that follow, the first fills the cache and the second reads it.
    std::vector<Measures> expected;
    for (const auto& p : probes) expected.push_back(measure(p));
    const lcs::UnitCacheScope cache(dom, DuzAzizazuvSettings{});
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t k = 0; k < probes.size(); ++k) EXPECT_EQ(measure(probes[k]), expected[k]) << k;
  }
}

TEST(ComparerLcs, ParaZipDiagonalDominant) {
  xmllinq::Dom dom;
  // Each paragraph shares one of nine distinct words with the paragraph at the same place, alpha
  // or omega, and none with the other, so the diagonal leads however weak it is. Unequal counts
  // and two empty lists are refused.
  auto a = units_of(dom, para("alpha beta gamma delta one") + para("omega sigma tau rho two"));
  auto b = units_of(dom, para("alpha zeta eta theta iota") + para("omega kappa lambda mu nu"));
  EXPECT_TRUE(lcs::para_zip_diagonal_dominant(dom, a, b));
  EXPECT_FALSE(lcs::para_zip_diagonal_dominant(dom, a, std::span<const ComparisonUnit>(b).first(1)));
  EXPECT_FALSE(lcs::para_zip_diagonal_dominant(dom, {}, {}));
}

TEST(ComparerLcs, ParaZipDiagonalDominantAnswersAlikeInACacheScope) {
  // Paragraphs drawn from a few words, some empty: the kept token numbers
  // answer as the token sets.
  std::uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const char* const vocabulary[] = {"alpha", "beta", "gamma", "delta", "the", "of", "x"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // The count is drawn once for both sides, since lists of different length are refused outright
    // and would compare nothing.
    const std::size_t n = 1 + next() % 6;
    auto side = [&] {
      std::string body;
      for (std::size_t k = 0; k < n; ++k) {
        std::string text;
        const unsigned words = next() % 5;
        for (unsigned w = 0; w < words; ++w) text += std::string(vocabulary[next() % 7]) + " ";
        body += para(text);
      }
      return body;
    };
    xmllinq::Dom dom;
    const auto a = units_of(dom, side());
    const auto b = units_of(dom, side());
    // The plain answer is taken before the scope opens. The expected value is thus whatever the
    // token sets say, and no literal is needed for the random bodies.
    const bool plain = lcs::para_zip_diagonal_dominant(dom, a, b);
    const lcs::UnitCacheScope scope(dom, DuzAzizazuvSettings{});
    EXPECT_EQ(lcs::para_zip_diagonal_dominant(dom, a, b), plain);
  }
}

TEST(ComparerLcs, ResidualRelationsAnswerAlikeInACacheScope) {
  // Paragraphs drawn from short, long and stop words, some empty: the kept
  // token numbers answer as the token sets.
  std::uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  const char* const vocabulary[] = {"alpha", "beta", "Elephant", "document", "style", "the", "of", "x", "ZEBRA"};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    // Here each side draws its own number of paragraphs, from 1 to 5, with up to four words each,
    // so empty paragraphs and unequal lists are covered. The capitals in the vocabulary also need
    // the lowering that tokens get.
    auto side = [&] {
      std::string body;
      for (std::size_t k = 0, n = 1 + next() % 5; k < n; ++k) {
        std::string text;
        for (unsigned w = 0, words = next() % 5; w < words; ++w) text += std::string(vocabulary[next() % 9]) + " ";
        body += para(text);
      }
      return body;
    };
    xmllinq::Dom dom;
    const auto a = units_of(dom, side());
    const auto b = units_of(dom, side());
    const bool weak = lcs::residual_sets_weakly_related(dom, a, b);
    const bool unrelated = lcs::body_residual_unrelated(dom, a, b);
    const lcs::UnitCacheScope scope(dom, DuzAzizazuvSettings{});
    // The second pass asks once more when the token numbers are already kept, so an answer that
    // changed through reuse would be caught.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(lcs::residual_sets_weakly_related(dom, a, b), weak);
      EXPECT_EQ(lcs::body_residual_unrelated(dom, a, b), unrelated);
    }
  }
}

TEST(ComparerLcs, ResidualRelations) {
  xmllinq::Dom dom;
  auto a = units_of(dom, para("intro one") + para("document style"));
  auto b = units_of(dom, para("intro two") + para("document style"));
  // Only stop words are shared significant tokens here.
  auto sa = units_of(dom, para("one document style"));
  auto sb = units_of(dom, para("two document style"));
  EXPECT_FALSE(lcs::residual_sets_weakly_related(dom, sa, sb));
  EXPECT_TRUE(lcs::body_residual_unrelated(dom, a, b));
  EXPECT_FALSE(lcs::body_residual_unrelated(dom, std::span<const ComparisonUnit>(a).first(1), b));
  // These two share "elephant", a long word that is no stop word, where the pair above shared only
  // document and style. That turns both answers round: weakly related, and no longer unrelated as
  // bodies.
  auto c = units_of(dom, para("intro") + para("elephant style"));
  auto d = units_of(dom, para("other") + para("elephant style"));
  EXPECT_TRUE(lcs::residual_sets_weakly_related(dom, c, d));
  EXPECT_FALSE(lcs::body_residual_unrelated(dom, c, d));
}

// ---- Unit predicates ----

TEST(ComparerLcs, UnitParaIlvl) {
  struct Case {
    const char* ppr;
    std::optional<std::uint32_t> ilvl;
    bool numpr;
  };
  // Numbering without a level element means level 0, but a level element without a usable number
  // gives no level at all. A leading plus is accepted before digits and not alone, a minus is
  // refused, and 4294967295 is the largest value that fits while one more is refused. Whether the
  // paragraph has numbering is answered apart from that and is true for each of these forms.
  const std::vector<Case> cases = {
      {"<w:numPr><w:ilvl w:val=\"2\"/></w:numPr>", 2, true},
      {"<w:numPr/>", 0, true},
      {"<w:numPr><w:ilvl/></w:numPr>", std::nullopt, true},
      {"<w:numPr><w:ilvl w:val=\"-1\"/></w:numPr>", std::nullopt, true},
      {"<w:numPr><w:ilvl w:val=\"\"/></w:numPr>", std::nullopt, true},
      {"<w:numPr><w:ilvl w:val=\"+\"/></w:numPr>", std::nullopt, true},
      {"<w:numPr><w:ilvl w:val=\"4294967296\"/></w:numPr>", std::nullopt, true},
      {"<w:numPr><w:ilvl w:val=\"4294967295\"/></w:numPr>", 4294967295u, true},
      {"<w:numPr><w:ilvl w:val=\"+3\"/></w:numPr>", 3, true},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto u = units_of(dom, std::string("<w:p><w:pPr>") + c.ppr + "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>");
    EXPECT_EQ(lcs::unit_para_ilvl(dom, u[0]), c.ilvl) << c.ppr;
    EXPECT_EQ(lcs::unit_para_has_numpr(dom, u[0]), c.numpr) << c.ppr;
  }
}

TEST(ComparerLcs, ListHelpers) {
  xmllinq::Dom dom;
  auto u = units_of(dom, para("bold cat") + "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>cat</w:t></w:r></w:p>");
  EXPECT_TRUE(lcs::short_item_list_groups(dom, u));
  EXPECT_FALSE(lcs::short_item_list_groups(dom, {}));
  // A paragraph of twelve words still counts as a short item and one of thirteen does not; an
  // empty list does not count either.
  auto twelve = units_of(dom, para("a b c d e f g h i j k l"));
  auto thirteen = units_of(dom, para("a b c d e f g h i j k l m"));
  EXPECT_TRUE(lcs::short_item_list_groups(dom, twelve));
  EXPECT_FALSE(lcs::short_item_list_groups(dom, thirteen));
  Units w = lcs::group_contents(std::span<const ComparisonUnit>(u));
  // Words have no contents, so opening a list of words gives nothing, while source_group_contents
  // hands the words back as they are. Code that may meet either form has to pick between the two.
  EXPECT_TRUE(lcs::group_contents(std::span<const ComparisonUnit>(w)).empty());
  EXPECT_EQ(lcs::source_group_contents(std::span<const ComparisonUnit>(w)).size(), w.size());
  EXPECT_EQ(lcs::last_atom_overall_is_ppr(dom, w), std::optional<bool>(true));
  EXPECT_EQ(lcs::last_atom_overall_is_ppr(dom, {}), std::nullopt);
  // "cat" plain (position 2) and bold (position 4) hash alike after rehashing.
  ASSERT_EQ(text_of(dom, Units{w[2]}), "cat");
  ASSERT_EQ(text_of(dom, Units{w[4]}), "cat");
  // The list is bold, space, cat, mark, cat, mark. The mark's hash is saved because the rehash
  // must leave marks alone. The words become the SHA-1 of their bare text, which is why the plain
  // and the bold "cat" end up equal, in the short digest as well as in the hash text.
  const auto mark_hash = w[3].hash();
  lcs::rehash_words_by_text_content(dom, w);
  EXPECT_EQ(w[2].hash(), util::sha1::sha1_hex_bytes("cat"));
  EXPECT_EQ(w[2].hash(), w[4].hash());
  EXPECT_TRUE(w[2].word().hash_fnv128() == w[4].word().hash_fnv128());
  EXPECT_EQ(w[3].hash(), mark_hash);
  // Two lists rehashed together: every word as if rehashed alone, "cat"
  // in both lists with one digest.
  Units x = lcs::group_contents(std::span<const ComparisonUnit>(u));
  // The second list is the first one reversed, so the two meet the same texts in a different
  // order. Position 4 of x is therefore position size-1-4 of y, which the check for the two "cat"
  // words relies on.
  Units y(x.rbegin(), x.rend());
  Units alone_x = x, alone_y = y;
  lcs::rehash_words_by_text_content(dom, alone_x);
  lcs::rehash_words_by_text_content(dom, alone_y);
  lcs::rehash_words_by_text_content(dom, x, y);
  // The pairs hold pointers, so both lists are checked in one loop without being copied. Only
  // words are asked for the short digest, as other units are not words.
  for (const auto& [got, want] : {std::pair{&x, &alone_x}, std::pair{&y, &alone_y}}) {
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t k = 0; k < got->size(); ++k) {
      EXPECT_EQ((*got)[k].hash(), (*want)[k].hash()) << k;
      if ((*got)[k].is_word()) {
        EXPECT_EQ((*got)[k].word().hash_fnv64(), (*want)[k].word().hash_fnv64()) << k;
      }
    }
  }
  EXPECT_EQ(x[2].hash(), y[y.size() - 1 - 4].hash());  // the bold "cat" of x
  // Inside a unit cache scope the texts met are kept for the scope's later
  // rehashes: lists rehashed one after another there answer as alone.
  {
    const lcs::UnitCacheScope scope(dom, DuzAzizazuvSettings{});
    for (int pass = 0; pass < 2; ++pass) {
      Units sx = lcs::group_contents(std::span<const ComparisonUnit>(u));
      Units sy(sx.rbegin(), sx.rend());
      lcs::rehash_words_by_text_content(dom, sy);
      lcs::rehash_words_by_text_content(dom, sx);
      for (const auto& [got, want] : {std::pair{&sx, &alone_x}, std::pair{&sy, &alone_y}}) {
        ASSERT_EQ(got->size(), want->size());
        for (std::size_t k = 0; k < got->size(); ++k) {
          EXPECT_EQ((*got)[k].hash(), (*want)[k].hash()) << pass << " " << k;
          if ((*got)[k].is_word()) {
            EXPECT_EQ((*got)[k].word().hash_fnv64(), (*want)[k].word().hash_fnv64()) << k;
            EXPECT_TRUE((*got)[k].word().hash_fnv128() == (*want)[k].word().hash_fnv128()) << k;
          }
        }
      }
    }
  }
}

TEST(ComparerLcs, PeelStoryFinalGroups) {
  xmllinq::Dom dom;
  auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("a") + para("b"))));
  auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("c") + para("d"))));
  // Two runs against two are refused and the lists stay as they were. Two against one are
  // accepted, and what comes back is the closing mark of each side.
  std::vector<lcs::LabelledRun> l = {{"Word", ub}, {"Word", ub}};
  std::vector<lcs::LabelledRun> r = {{"Word", ua}, {"Word", ua}};
  EXPECT_FALSE(lcs::peel_story_final_groups(dom, l, r));  // equal run counts
  EXPECT_EQ(l.size(), 2u);
  std::vector<lcs::LabelledRun> r1 = {{"Word", lcs::group_contents(units_of(dom, para("c"))[0])}};
  const auto got = lcs::peel_story_final_groups(dom, l, r1);
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(dom, got->first), "|");
  EXPECT_EQ(text_of(dom, got->second), "|");
}

}  // namespace

namespace {

TEST(ComparerLcs, ResolvingAListEqualsResolvingEachPiece) {
  // The driver resumes after each resolved piece instead of scanning the
  // list from its front again: a list of several Unknown pieces between
  // resolved ones resolves exactly as each piece on its own, in order.
  const std::vector<std::pair<std::string, std::string>> regions = {
      {para("The quick brown fox"), para("The quick red fox")},
      {para("alpha beta gamma") + para("omega"), para("alpha beta gamma") + para("new words") + para("omega")},
      {para("zebra lion"), para("quantum photon")},
  };
  xmllinq::Dom dom;
  // Both lists share one Dom, because describe reads all pieces through it. In each turn the
  // Unknown piece gets copies of the two unit lists, so the same lists can then be resolved alone
  // for the expected result, behind the same Deleted piece.
  Sequences list, expected;
  for (const auto& [b, a] : regions) {
    CorrelatedSequence d;
    d.status = CorrelationStatus::Deleted;
    d.before = units_of(dom, para("gone"));
    list.push_back(d);
    expected.push_back(d);
    auto ub = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, b)));
    auto ua = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, a)));
    list.push_back(unknown(ub, ua));
    for (auto& s : lcs::lcs(dom, ub, ua, {})) expected.push_back(std::move(s));
  }
  const auto out = lcs::resolve_correlated_sequences(dom, list, {});
  EXPECT_EQ(describe(dom, out), describe(dom, expected));
}

TEST(ComparerLcs, ParagraphGroupsResolveThroughTheRegionSplitter) {
  // Paragraph lists without a common paragraph end fully resolved, every
  // unit of both sides present once and in order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {para("The quick brown fox"), para("The quick red fox")},
      {para("one two three") + para("four five"), para("one two three four") + para("five")},
      {para("zebra") + para("lion"), para("quantum") + para("photon") + para("meson")},
  };
  for (const auto& [b, a] : cases) {
    xmllinq::Dom dom;
    auto ub = units_of(dom, b);
    auto ua = units_of(dom, a);
    const auto tb = text_of(dom, ub);
    const auto ta = text_of(dom, ua);
    const auto out = lcs::lcs(dom, std::move(ub), std::move(ua), {});
    for (const auto& s : out) EXPECT_NE(s.status, CorrelationStatus::Unknown) << b;
    EXPECT_EQ(concat_side(dom, out, true), tb) << b;
    EXPECT_EQ(concat_side(dom, out, false), ta) << b;
  }
}

}  // namespace

namespace {

TEST(ComparerLcs, LongRunOfRepeatedUnits) {
  // Thousands of equal units between different ends (blank paragraphs, say):
  // the run is found once, not once per pair of equal units.
  Units b, a;
  // The unlike first and last units keep the run from touching the ends of the lists. The after
  // side has one blank more, so a run of 20000 fits at after position 1 and at 2, and the earlier
  // one is expected. Going through each pair of equal units would mean about 400 million of them.
  b.push_back(word("x"));
  a.push_back(word("z"));
  for (int k = 0; k < 20000; ++k) {
    b.push_back(word("blank"));
    a.push_back(word("blank"));
  }
  b.push_back(word("y"));
  a.push_back(word("blank"));
  a.push_back(word("w"));
  const auto r = lcs::longest_common_run_with_dom(nullptr, b, a, nullptr);
  EXPECT_EQ(r, (lcs::CommonRun{1, 1, 20000}));
  // Ties keep the earliest start on the modified side.
  const auto t = lcs::longest_common_run_with_dom(nullptr, words({"q", "blank"}), words({"blank", "blank", "r"}),
                                                  nullptr);
  EXPECT_EQ(t, (lcs::CommonRun{1, 0, 1}));
}

}  // namespace
