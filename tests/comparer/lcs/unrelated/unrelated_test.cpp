/*
 * Tests the series of checks that decides whether two documents are too unlike for the ordinary
 * matching, and which replacement or special alignment they get instead. The builders write body
 * XML and units_of turns it into comparison units; units point at nodes of the Dom, so the two
 * must be used together. The first tests cover the signals, detectors, cut points and pairings one
 * by one, and the later ones run the whole series on pairs of bodies. A verdict is an optional
 * list of sequences, where no value means that the ordinary matching goes on. describe and shape
 * turn a verdict into a string, and expect_both_readings checks that it loses or reorders no text
 * on either side.
 */
#include "comparer/lcs/unrelated/unrelated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs_table.h"
#include "namespaces.h"

namespace {

using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::lcs::Sequences;
using comparer::lcs::Units;
using comparer::lcs::UnitSpan;
namespace lcs = comparer::lcs;

// ---- Builders: a few lines of body XML into unit lists ----

Units units_of(xmllinq::Dom& dom, std::string_view body) {
  const DuzAzizazuvSettings s;
  const auto root = comparer_test::parse_body(dom, body);
  // The order matters: the hashes are written into the tree first, the atoms are then drawn from
  // that tree, and the units are grouped from the atoms last.
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// Empty text leaves out the run altogether, so the paragraph has nothing but its mark. Blank text
// such as "  " still gets a run, and xml:space keeps its blanks, which lets the tests tell an
// empty paragraph from a blank one.
std::string p(std::string_view text, std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  if (!text.empty()) out += "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
  return out + "</w:p>";
}
// All items name the same list, numId 1; only the level varies, which is what makes a list nested.
std::string numbered(std::string_view text, int level = 0) {
  return p(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"1\"/></w:numPr>");
}
std::string styled(std::string_view style, std::string_view text) {
  return p(text, "<w:pStyle w:val=\"" + std::string(style) + "\"/>");
}
// Every call gives the same XML, so these pictures count as equal to one another; use
// sized_picture where they have to be told apart.
std::string picture() { return "<w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r></w:p>"; }
// A paragraph of a picture of its own size, then what else it holds.
std::string sized_picture(int size, std::string_view after = "") {
  // The size goes into both cx and cy and is the only thing that distinguishes one picture from
  // another. Markup passed as after follows the picture's run inside the same paragraph.
  const std::string n = std::to_string(size);
  return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"" + n + "\" cy=\"" + n +
         "\"/></wp:inline></w:drawing></w:r>" + std::string(after) + "</w:p>";
}
// A paragraph of a VML text box holding one paragraph of text, after the
// paragraph's own text (if any).
std::string boxed(std::string_view text, std::string_view before = "") {
  std::string out = "<w:p>";
  if (!before.empty()) out += "<w:r><w:t xml:space=\"preserve\">" + std::string(before) + "</w:t></w:r>";
  return out + "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + p(text) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}
std::string paras(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += p(t);
  return out;
}
// A plain grid of rows x cols cells, each cell one paragraph of text.
std::string grid(std::size_t rows, std::size_t cols, std::string_view text = "c", std::string_view unid = "") {
  // The pt:Unid attribute is written only when asked for; the mesh-context tests need it to
  // recognise the tables they marked.
  std::string out = "<w:tbl";
  if (!unid.empty()) out += " pt:Unid=\"" + std::string(unid) + "\"";
  out += ">";
  for (std::size_t r = 0; r < rows; ++r) {
    out += "<w:tr>";
    for (std::size_t c = 0; c < cols; ++c) out += "<w:tc>" + p(text) + "</w:tc>";
    out += "</w:tr>";
  }
  return out + "</w:tbl>";
}

// The text of units: w:t text, "|" for a paragraph mark.
std::string text_of(const xmllinq::Dom& dom, const Units& units) {
  std::string out;
  for (const auto& u : units) {
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    for (const auto* a : atoms) {
      // The paragraph mark is tested first and becomes "|", so the paragraphs "a" and "b" read
      // "a|b|". Only the local name is compared, so the text of a formula's m:t counts too.
      // Pictures add nothing: two lists that differ only in pictures read the same here.
      if (lcs::atom_is_ppr(dom, *a))
        out += "|";
      else if (dom.name_ref(a->content).local() == "t")
        out += dom.value(a->content);
    }
  }
  return out;
}

std::string describe(const xmllinq::Dom& dom, const std::optional<Sequences>& seqs) {
  if (!seqs) return "none";
  std::string out;
  for (const auto& s : *seqs) {
    if (!out.empty()) out += ' ';
    // Equal text is printed from the modified side. Sequences of any further status show as a bare
    // "?" without their text, so a string with "?" in it does not tell what lies inside.
    switch (s.status) {
      case CorrelationStatus::Inserted: out += "+[" + text_of(dom, *s.after) + "]"; break;
      case CorrelationStatus::Deleted: out += "-[" + text_of(dom, *s.before) + "]"; break;
      case CorrelationStatus::Equal: out += "=[" + text_of(dom, *s.after) + "]"; break;
      default: out += "?"; break;
    }
  }
  return out;
}

// Rejecting every change gives A's text, accepting every change B's.
void expect_both_readings(const xmllinq::Dom& dom, const Units& a, const Units& b, const Sequences& seqs,
                          const std::string& name) {
  // Each reading is built from its own side of every sequence, so an Equal sequence whose two
  // sides differ in text is caught here. A sequence still unresolved adds both its sides, one to
  // each reading.
  std::string before, after;
  for (const auto& s : seqs) {
    if (s.before && s.status != CorrelationStatus::Inserted) before += text_of(dom, *s.before);
    if (s.after && s.status != CorrelationStatus::Deleted) after += text_of(dom, *s.after);
  }
  EXPECT_EQ(before, text_of(dom, a)) << name << ": rejected reading";
  EXPECT_EQ(after, text_of(dom, b)) << name << ": accepted reading";
}

// The shape of a verdict: "none", or one letter per sequence in order.
std::string shape(const std::optional<Sequences>& seqs) {
  // For example, one insertion followed by one deletion gives "+-", the shape of a whole
  // replacement. Text does not matter here, so the number of sequences is part of what is
  // compared.
  if (!seqs) return "none";
  std::string out;
  for (const auto& s : *seqs) {
    switch (s.status) {
      case CorrelationStatus::Inserted: out += '+'; break;
      case CorrelationStatus::Deleted: out += '-'; break;
      case CorrelationStatus::Equal: out += '='; break;
      default: out += '?'; break;
    }
  }
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Paragraphs of distinct words drawn from one vocabulary.
std::string prose(std::string_view stem, std::size_t count, std::size_t words = 12) {
  std::string out;
  // The numbering runs on across paragraphs: with 3 words each, paragraph 1 of stem "a" reads "a3x
  // a4x a5x ". No word occurs twice within a call, and calls with different stems share none. The
  // closing x keeps a1x from being the start of a10x.
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    for (std::size_t w = 0; w < words; ++w) t += std::string(stem) + std::to_string(i * words + w) + "x ";
    out += p(t);
  }
  return out;
}

// ---- Word tables ----

TEST(ComparerLcsSignals, WordTablesKeepTheirSizeAndOrder) {
  // Size, first word and last word are checked for each table, so a word added or dropped anywhere
  // fails the test.
  EXPECT_EQ(lcs::PROPERTY_DEMO_MARKERS.size(), 12u);
  EXPECT_EQ(lcs::PROPERTY_DEMO_MARKERS.front(), "ooxml");
  EXPECT_EQ(lcs::PROPERTY_DEMO_MARKERS.back(), "half-point");
  EXPECT_EQ(lcs::COMMON_TITLE_WORDS.size(), 10u);
  EXPECT_EQ(lcs::COMMON_TITLE_WORDS.front(), "one");
  EXPECT_EQ(lcs::COMMON_TITLE_WORDS.back(), "project");
  EXPECT_EQ(lcs::LAST_TOKEN_NOISE_WORDS.size(), 21u);
  EXPECT_EQ(lcs::LAST_TOKEN_NOISE_WORDS.front(), "this");
  EXPECT_EQ(lcs::LAST_TOKEN_NOISE_WORDS.back(), "demos");
  EXPECT_EQ(lcs::RESIDUAL_NOISE_WORDS.size(), 30u);
  EXPECT_EQ(lcs::RESIDUAL_NOISE_WORDS.front(), "this");
  EXPECT_EQ(lcs::RESIDUAL_NOISE_WORDS.back(), "spacing");
  // The residual tests' last-token words are the noise words without those of formatting.
  for (const auto w : lcs::LAST_TOKEN_NOISE_WORDS)
    EXPECT_NE(std::find(lcs::RESIDUAL_NOISE_WORDS.begin(), lcs::RESIDUAL_NOISE_WORDS.end(), w),
              lcs::RESIDUAL_NOISE_WORDS.end())
        << w;
}

// ---- Text signals ----

TEST(ComparerLcsSignals, ListLabelTokens) {
  // The cases set the limits of a label: numbers up to three digits, with 042 in and 1000 out; ix
  // in and xi out; Ten in and eleven out. Letter case does not matter, and a digit joined to a
  // letter, as in 4a, is no label.
  for (const auto* t : {"A", "iv", "VIII", "Ten", "7", "042", "z", "ix", "seven", "999"})
    EXPECT_TRUE(lcs::is_alpha_list_label_token(t)) << t;
  for (const auto* t : {"xi", "eleven", "1000", "4a", "ab", "word", "", "x1"})
    EXPECT_FALSE(lcs::is_alpha_list_label_token(t)) << t;
}

TEST(ComparerLcsSignals, ContentfulGroupsAndFirstText) {
  xmllinq::Dom dom;
  // Three groups: a blank paragraph, a picture and a formula. None of them offers text, so there
  // is no first contentful group, yet two of them count among the hashes, as pictures and formulas
  // are content too.
  const auto u = units_of(dom, p("  ") + picture() +
                                   "<w:p><m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara></w:p>");
  EXPECT_FALSE(lcs::first_contentful_group_index(dom, u));
  EXPECT_FALSE(lcs::first_contentful_para_text(dom, u));
  EXPECT_EQ(lcs::contentful_group_sha1s(dom, u).size(), 2u);
  EXPECT_TRUE(lcs::group_has_drawing_or_pict(dom, u[1]));
  EXPECT_TRUE(lcs::unit_has_math(dom, u[2]));
  // The blank first paragraph is passed over, so the title at index 1 is found, and its text comes
  // back with the outer blanks still on it.
  const auto v = units_of(dom, p(" ") + p("  Title words ") + p("body"));
  EXPECT_EQ(lcs::first_contentful_group_index(dom, v), 1u);
  EXPECT_EQ(*lcs::first_contentful_para_text(dom, v), "  Title words ");
  // Each character is its own text atom, trimmed on its own: the blank between the words counts nothing.
  EXPECT_EQ(lcs::run_real_text_len(dom, UnitSpan(v).subspan(1, 1)), 10u);
  EXPECT_EQ(lcs::run_real_text_len(dom, UnitSpan(v).subspan(0, 1)), 0u);
}

// Key runs against a plain search of every pair of windows: lists over a
// few keys (zero among them, so that a window of zeros hashes to zero),
// lengths past the table's smallest size.
TEST(ComparerLcsSignals, CommonKeyRunsMatchAPlainSearch) {
  // A fixed seed with plain remainders repeats the same cases on every platform, because the
  // engine's output is set by the C++ standard while that of the library's distributions is not.
  std::mt19937 rng(20261216);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t found = 0;
  for (int round = 0; round < 400; ++round) {
    // With an alphabet of one, every key is zero and any two windows of equal length match; with
    // five keys, long common runs become rare.
    const std::size_t alphabet = 1 + below(5);
    std::vector<std::uint64_t> a(below(40)), b(below(40));
    // Even rounds keep the keys small, from 0 to 4; odd rounds multiply them so that they use the
    // high bits as well. Zero stays zero in both.
    for (auto& x : a) x = below(alphabet) * (round % 2 ? 0x9E3779B97F4A7C15ull : 1);
    for (auto& x : b) x = below(alphabet) * (round % 2 ? 0x9E3779B97F4A7C15ull : 1);
    // The run length goes from 0 to 7. For 0 the expected answer stays false, and a list shorter
    // than k has no window, since i + k then exceeds its size.
    const std::size_t k = below(8);
    bool want = false;
    if (k > 0)
      for (std::size_t i = 0; i + k <= a.size() && !want; ++i)
        for (std::size_t j = 0; j + k <= b.size() && !want; ++j)
          want = std::equal(a.begin() + i, a.begin() + i + k, b.begin() + j);
    EXPECT_EQ(lcs::has_common_key_run_ge(a, b, k), want) << "round " << round;
    found += want ? 1 : 0;
  }
  // Of the 400 rounds, more than 50 must have a common run and more than 50 must have none;
  // otherwise a function with one constant answer could nearly pass.
  EXPECT_GT(found, 50u);
  EXPECT_LT(found, 350u);
}

TEST(ComparerLcsSignals, SectionLetterLabels) {
  xmllinq::Dom dom;
  // Three paragraphs count: one with blanks before the letter, one that is nothing but the label,
  // and one whose letter and bracket stand in different runs. A small letter, a full stop instead
  // of the bracket and an opening bracket each rule a label out.
  const auto u = units_of(dom, p("  C) word") + p("D)") +
                                   "<w:p><w:r><w:t>E</w:t></w:r><w:r><w:t>)x</w:t></w:r></w:p>" + p("b) no") +
                                   p("F. no") + p("(G) no"));
  EXPECT_EQ(lcs::section_letter_labels(dom, u), (std::set<char>{'C', 'D', 'E'}));
}

TEST(ComparerLcsSignals, CommonRunAndTokenCell) {
  xmllinq::Dom dom;
  // The longest run in common is "two", "three", of length 2, although it starts at the same index
  // only by chance of the data. Asking for 5 goes beyond the length of both lists and must simply
  // say no.
  const auto a = units_of(dom, paras({"one", "two", "three"}));
  const auto b = units_of(dom, paras({"zero", "two", "three", "four"}));
  EXPECT_TRUE(lcs::has_common_run_ge(a, b, 2));
  EXPECT_FALSE(lcs::has_common_run_ge(a, b, 3));
  EXPECT_FALSE(lcs::has_common_run_ge(a, b, 5));
  EXPECT_TRUE(lcs::has_common_run_ge(a, a, 3));
  // The second call passes b, which has four different words, and still gets the three of a. A
  // cell must therefore be kept for one text and not be reused for another.
  lcs::TokenCell cell;
  EXPECT_EQ(lcs::tokens_once(cell, dom, a).size(), 3u);
  EXPECT_EQ(lcs::tokens_once(cell, dom, b).size(), 3u) << "a filled cell keeps its set";
}

TEST(ComparerLcsSignals, ParagraphWordIdsAgreeWithTheCachedNumbers) {
  // Random paragraphs of mixed case, digits, punctuation and letters beyond
  // ASCII, some runs split: the verdict's own numbers give each paragraph
  // the set size and every pair the shared count the unit cache's do.
  std::mt19937 rng(20261217);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The words come in pairs that differ only in case, such as Alpha and alpha, so both ways of
  // numbering have to fold case alike, or at least count alike.
  static const char* const words[] = {"Alpha", "alpha", "BETA", "gamma9", "42", "x", "caf\u00e9", "na\u00efve",
                                      "\u00dcber", "delta", "Delta", "e2e", "zz", "q"};
  static const char* const joins[] = {" ", ", ", "-", ".", "  ", "\u00a0", "'", "_"};
  for (int round = 0; round < 20; ++round) {
    std::string body;
    for (std::size_t n = 2 + below(12); n-- > 0;) {
      std::string para = "<w:p>";
      for (std::size_t r = 1 + below(3); r-- > 0;) {
        std::string text;
        for (std::size_t w = below(7); w-- > 0;) {
          // Words within a run are always parted by a join, but a run starts with one only about
          // one time in three. A run without it continues the last word of the run before, which
          // gives words split across runs.
          if (!text.empty() || below(3) == 0) text += joins[below(std::size(joins))];
          text += words[below(std::size(words))];
        }
        if (below(4) == 0) text += joins[below(std::size(joins))];
        if (!text.empty()) para += "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
      }
      body += para + "</w:p>";
    }
    xmllinq::Dom dom;
    const auto units = units_of(dom, body);
    const DuzAzizazuvSettings settings;
    // The scope has to be open while the cached numbers are asked for below, and it is declared
    // after the Dom and the units so that it ends before them.
    const lcs::UnitCacheScope scope(dom, settings);
    // One object numbers all paragraphs of the round. With an object for each paragraph, the same
    // word could get different numbers and the shared counts would mean nothing.
    lcs::ParagraphWordIds ids(dom);
    std::vector<lcs::TokenIds> mine, cached;
    for (const auto& u : units) {
      mine.push_back(ids(u));
      cached.push_back(*lcs::para_token_ids_from_units(dom, UnitSpan(&u, 1)));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      // The two ways may give a word different numbers, so the sets are not compared with each
      // other; only their sizes and the counts shared between paragraphs have to agree.
      EXPECT_EQ(mine[i].size(), cached[i].size()) << "round " << round << " paragraph " << i;
      EXPECT_TRUE(std::is_sorted(mine[i].begin(), mine[i].end()));
      for (std::size_t j = 0; j < units.size(); ++j)
        EXPECT_EQ(lcs::shared_token_count(mine[i], mine[j]), lcs::shared_token_count(cached[i], cached[j]))
            << "round " << round << " paragraphs " << i << ", " << j;
    }
  }
}

TEST(ComparerLcsSignals, SideNamesAFileAsTheUnitCacheReads) {
  // Fragments of the two patterns in either case, split across runs and
  // paragraphs, among other text: the side's own scan answers as the
  // shared one.
  std::mt19937 rng(20261219);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const char* const fragments[] = {"fi", "FI", "le", "Le_", "_", ".", ".d", "DO", "oc", "c", "x", "file",
                                          "\u00e9", " ", "doc", "F", "\t", "\u00a0", "  ", ",", "7"};
  std::size_t named = 0;
  for (int round = 0; round < 200; ++round) {
    // One to four paragraphs of one to three runs, each run with up to four fragments. A run may
    // be empty, and a pattern may be formed across the border of two runs.
    std::string body;
    for (std::size_t n = 1 + below(4); n-- > 0;) {
      std::string para = "<w:p>";
      for (std::size_t r = 1 + below(3); r-- > 0;) {
        std::string text;
        for (std::size_t w = below(5); w-- > 0;) text += fragments[below(std::size(fragments))];
        para += "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
      }
      body += para + "</w:p>";
    }
    xmllinq::Dom dom;
    const auto units = units_of(dom, body);
    const bool want = lcs::units_name_a_file(dom, units);
    EXPECT_EQ(lcs::side_names_a_file(dom, units), want) << "round " << round << ": " << body;
    named += want ? 1 : 0;
    // The early test of real text answers as the full count.
    for (const auto& u : units) {
      // Each quick test is checked against the slower one it stands for, on a span of just this
      // unit.
      EXPECT_EQ(lcs::unit_has_real_text(dom, u), lcs::units_have_visible_text(dom, UnitSpan(&u, 1)))
          << "round " << round << ": " << body;
      EXPECT_EQ(lcs::unit_holds_text_token(dom, u), lcs::unit_has_text_token(dom, u))
          << "round " << round << ": " << body;
      // From 0 to 5 tokens; for n = 0 the answer must be yes even for a unit without any token,
      // since a count is at least zero.
      for (std::size_t n = 0; n < 6; ++n)
        EXPECT_EQ(lcs::unit_has_text_tokens(dom, u, n), lcs::unit_text_token_count(dom, u) >= n)
            << "round " << round << " n " << n << ": " << body;
    }
  }
  // Both answers must be well represented in the 200 rounds, or the agreement above would prove
  // little.
  EXPECT_GT(named, 10u);
  EXPECT_LT(named, 190u);
}

TEST(ComparerLcsSignals, IdSetsPairInOrderAsThroughTheFunction) {
  std::mt19937 rng(20261218);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t paired = 0;
  for (int round = 0; round < 300; ++round) {
    const std::size_t alphabet = 2 + below(10);
    auto sets = [&](std::size_t n) {
      std::vector<lcs::TokenIds> out(n);
      for (auto& s : out) {
        // The ids are tried in rising order and each is taken with a chance of one in three, so
        // every set comes out sorted and without duplicates, and may be empty.
        for (std::uint32_t t = 0; t < alphabet; ++t)
          if (below(3) == 0) s.push_back(t);
      }
      return out;
    };
    const auto left = sets(below(14)), right = sets(below(14));
    // The flag picks the side, false for left and true for right. References into left and right
    // are returned, so the two lists must outlive both calls.
    const auto get = [&](bool r, std::size_t i) -> const lcs::TokenIds& { return r ? right[i] : left[i]; };
    const bool want = lcs::word_id_sets_pair_in_order(left.size(), right.size(), get);
    EXPECT_EQ(lcs::id_sets_pair_in_order(left.size(), right.size(), get), want) << "round " << round;
    paired += want ? 1 : 0;
  }
  // As in the other random tests, neither answer may dominate: at least 21 of the 300 rounds have
  // to pair and at least 21 must not.
  EXPECT_GT(paired, 20u);
  EXPECT_LT(paired, 280u);
}

// ---- One-sided detectors ----

TEST(ComparerLcsDetectors, Table) {
  using Fn = bool (*)(const xmllinq::Dom&, UnitSpan);
  struct Case {
    const char* name;
    Fn fn;
    std::string body;
    bool want;
  };
  // Many entries stand next to one that fails by a single step and so show where a limit lies. A
  // heading in the thirteenth unit is too late for a memo. Four letters make a short alphabetic
  // list and five do not. A cluster may have twenty units but not twenty-one, and four are too
  // few. Label stubs fail at three units and at thirteen. Two ordinal items are enough among four
  // paragraphs but not among seven.
  const std::vector<Case> cases = {
      {"memo heading", lcs::looks_like_memo_doc, p("MEMORANDUM for staff") + p("text"), true},
      {"memo from and to", lcs::looks_like_memo_doc, p("From: Ann") + p("To: Bob"), true},
      {"two To lines", lcs::looks_like_memo_doc, p("To: Ann") + p("To: Bob"), false},
      {"memo after twelve units", lcs::looks_like_memo_doc, repeat(p("x"), 12) + p("Memorandum here"), false},
      {"border box math", lcs::looks_like_math_borderbox_doc, p("math in a box with a border"), true},
      {"border box without math", lcs::looks_like_math_borderbox_doc, p("a border and a box"), false},
      {"alpha list a b c d", lcs::looks_like_short_alpha_list, paras({"a", "b", "c", "d"}), true},
      {"alpha list five", lcs::looks_like_short_alpha_list, paras({"a", "b", "c", "d", "e"}), false},
      {"alpha list long token", lcs::looks_like_short_alpha_list, paras({"a", "ninechars"}), false},
      {"cluster of four", lcs::looks_like_short_alpha_list_cluster, paras({"a", "b", "c", "d"}), false},
      {"cluster of twenty", lcs::looks_like_short_alpha_list_cluster, repeat(p("a"), 20), true},
      {"cluster of twenty-one", lcs::looks_like_short_alpha_list_cluster, repeat(p("a"), 21), false},
      {"three stubs", lcs::looks_like_short_label_stubs, paras({"Name", "Date", "ID"}), false},
      {"four units two stubs", lcs::looks_like_short_label_stubs,
       paras({"Name", "Date", "A longer line of words", "Another longer line here"}), true},
      {"thirteen stubs", lcs::looks_like_short_label_stubs, repeat(p("ab"), 13), false},
      {"property demo", lcs::short_ooxml_property_demo, p("Testing w:bCs runs") + p("x"), true},
      {"property names second", lcs::short_ooxml_property_demo, p("Title") + p("w:b here"), false},
      {"property demo too long", lcs::short_ooxml_property_demo, p("ooxml tester") + repeat(p("x"), 50), false},
      {"table title", lcs::short_table_title_demo, p("A table demo") + grid(1, 1), true},
      {"table title without table", lcs::short_table_title_demo, p("A table demo"), false},
      {"title ends demo", lcs::first_title_ends_demo, p("Bold demo 2") + p("x"), true},
      {"title ends demos", lcs::first_title_ends_demo, p("Bold demos") + p("x"), false},
      {"two numbered", lcs::looks_like_demo_list, numbered("one") + numbered("two"), true},
      {"ordinal items", lcs::looks_like_demo_list, paras({"First item", "Second item", "x", "y"}), true},
      {"ordinal items too few", lcs::looks_like_demo_list,
       paras({"First item", "Second item", "x", "y", "z", "v", "w"}), false},
      {"colon one of one", lcs::residual_looks_like_colon_list, p("Name: x"), true},
      {"colon one of three", lcs::residual_looks_like_colon_list, paras({"Name: x", "y", "z"}), false},
  };
  // The units convert to a span for the call, so units and Dom have to stay alive until the
  // detector has answered.
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto u = units_of(dom, c.body);
    EXPECT_EQ(c.fn(dom, u), c.want) << c.name;
  }
}

// ---- Two-sided tests ----

TEST(ComparerLcsTwoSided, Table) {
  struct Case {
    const char* name;
    std::string a, b;
    // All tests take the two counts of contentful groups, so that one table can hold those that
    // need them and those that do not.
    std::function<bool(const xmllinq::Dom&, UnitSpan, UnitSpan, std::size_t, std::size_t)> fn;
    bool want;
  };
  // Wraps a test without counts in the common signature and drops the two numbers.
  auto no_counts = [](bool (*f)(const xmllinq::Dom&, UnitSpan, UnitSpan)) {
    return [f](const xmllinq::Dom& d, UnitSpan a, UnitSpan b, std::size_t, std::size_t) { return f(d, a, b); };
  };
  // Sectioned demos need more than two letters in common: A to D on both sides passes, while A, B,
  // C against A, B, D shares only A and B. A title word such as "Title" is too common to relate
  // two short demos, and the two-letter word "Go" is too short, whereas "Shading" does.
  const std::vector<Case> cases = {
      {"prose demo", p("w:b tester"), p("A short story about bees"), lcs::ooxml_x_short_prose_demo, true},
      {"prose demo both property demos", p("w:b tester"), p("w:i tester"), lcs::ooxml_x_short_prose_demo, false},
      {"prose demo that shows", p("w:b tester"), p("This document shows bees"), lcs::ooxml_x_short_prose_demo,
       false},
      {"section letters shared", paras({"A) x", "B) y", "C) z", "D) w"}), paras({"A) q", "B) r", "C) s", "D) t"}),
       no_counts(lcs::parallel_sectioned_demos), true},
      {"two letters shared", paras({"A) x", "B) y", "C) z"}), paras({"A) q", "B) r", "D) s"}),
       no_counts(lcs::parallel_sectioned_demos), false},
      {"titles end in test", p("Bold Test"), p("Italic test"), no_counts(lcs::titles_share_last_sig), true},
      {"titles end in demo", p("Bold demo"), p("Italic demo"), no_counts(lcs::titles_share_last_sig), false},
      {"short demos share title", p("Shading one") + paras({"a", "b"}), p("Shading two") + paras({"c", "d", "e"}),
       lcs::short_demos_share_first_title_token, true},
      {"short demos common title", p("Title one") + paras({"a", "b"}), p("Title two") + paras({"c", "d", "e"}),
       lcs::short_demos_share_first_title_token, false},
      {"short demos two-letter title", p("Go one") + paras({"a", "b"}), p("Go two") + paras({"c", "d", "e"}),
       lcs::short_demos_share_first_title_token, false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    // The counts come from the real units, by the same function that the tests of the junction
    // seam use.
    const auto na = lcs::contentful_group_sha1s(dom, a).size();
    const auto nb = lcs::contentful_group_sha1s(dom, b).size();
    EXPECT_EQ(c.fn(dom, a, b, na, nb), c.want) << c.name;
  }
  xmllinq::Dom dom;
  // Here the counts are passed by hand and do not describe the one-cell table, so the calls check
  // how the tests answer to the counts and the tables they are given.
  const auto a = units_of(dom, grid(1, 1, "x"));
  EXPECT_FALSE(lcs::both_tables_unrelated_free_mesh(dom, a, a, 20, 20)) << "equal counts";
  EXPECT_FALSE(lcs::long_multitable_x_short_table_free_mesh(dom, a, a, 301, 10));
}

// ---- Cut points ----

TEST(ComparerLcsCuts, MemoHeader) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::size_t> want;
  };
  // Twelve words make the paragraph long enough to be body text, so the header before it ends
  // there.
  const std::string twelve = "one two three four five six seven eight nine ten eleven twelve";
  // A cut is the number of leading units that belong to the header, so 4 means that units 0 to 3
  // go with it. The "Dear" line at index 3 is still part of the header. With nothing but labels
  // the cut is the whole length, 5, and in a run of twenty short lines it stops at 12. Without any
  // label there is no cut.
  const std::vector<Case> cases = {
      {"labels then body", paras({"To Ann", "From Bob", "Date today", "Re plans"}) + p(twelve), 4},
      {"dear line", paras({"x", "y", "z", "Dear Ann"}), 4},
      {"only labels", paras({"To", "From", "Date", "Re", "To"}), 5},
      {"labels and short lines", p("To") + repeat(p("short"), 19), 12},
      {"long To line", paras({"To", "To one two three four five six seven eight nine", "x"}), 3},
      {"no label", paras({"a", "b"}), std::nullopt},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    EXPECT_EQ(lcs::memo_header_cut(dom, units_of(dom, c.body)), c.want) << c.name;
  }
}

TEST(ComparerLcsCuts, LegalSplice) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::size_t> want;
  };
  const std::string eleven = "1 one two three four five six seven eight nine ten";
  // The cut falls just after the third section heading. In the first case the headings stand at 1,
  // 4 and 9, which gives 10; in the numbered one they stand at 1, 2 and 4, which gives 5. The line
  // of eleven words does not count as numbered, so "3. c" at index 3 is the third and the cut is
  // 4; styled as a heading, the same line does count and the cut is 3.
  const std::vector<Case> cases = {
      {"headings", p("x") + styled("Heading2", "A") + paras({"x", "x"}) + styled("Heading3", "B") +
                       paras({"x", "x", "x", "x"}) + styled("Heading2", "C") + p("x"),
       10},
      {"level one and title do not count",
       styled("Heading1", "A") + styled("Title", "B") + styled("heading", "C") + styled("Heading 2", "D"),
       std::nullopt},
      {"numbered", paras({"intro", "1. Scope", "2. Terms", "x", "3) Fees", "y"}), 5},
      {"long numbered", paras({"1. a", "2. b"}) + p(eleven) + p("3. c"), 4},
      {"long numbered heading", paras({"1. a", "2. b"}) + styled("Heading2", eleven), 3},
      {"2a is not numbered", paras({"1. a", "2a b", "3. c"}), std::nullopt},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    EXPECT_EQ(lcs::legal_mid_splice_cut(dom, units_of(dom, c.body)), c.want) << c.name;
  }
}

// ---- Residual measures ----

TEST(ComparerLcsResidual, Measures) {
  xmllinq::Dom dom;
  const auto u = units_of(dom, p("The 2024 Plan, and the plan."));
  // The six words are The, 2024, Plan, and, the, plan. Number and function words count towards the
  // length but not as content, and Plan and plan stay two entries because case is kept.
  const auto r = lcs::same_slot_words(dom, u[0]);
  EXPECT_EQ(r.count, 6u);
  EXPECT_EQ(r.content, (std::set<std::string>{"Plan", "plan"}));

  // The name is split at the dot: its stem counts as significant, while the extension and the
  // short function word do not.
  const auto gate = lcs::significant_body_tokens(dom, units_of(dom, p("See report.docx or it")));
  EXPECT_TRUE(gate.contains("report"));
  EXPECT_FALSE(gate.contains("docx"));
  EXPECT_FALSE(gate.contains("or"));

  const auto a = units_of(dom, paras({"alpha beta", "gamma delta"}));
  const auto b = units_of(dom, paras({"alpha zeta", "gamma delta"}));
  // Paragraphs are compared slot by slot. Slot 0 shares alpha out of alpha, beta and zeta, hence
  // 1/3, and slot 1 is equal, hence 1; the mean is 2/3. rest_max looks only past the first slot.
  const auto st = lcs::m123_diagonal_stats(dom, a, b);
  EXPECT_DOUBLE_EQ(st.min, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(st.mean, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(st.rest_max, 1.0);
  // Lists of different length have no diagonal and give 0. In the next check a single pair leaves
  // nothing after the first slot, so rest_max is 0 as well.
  EXPECT_DOUBLE_EQ(lcs::m123_diagonal_stats(dom, a, UnitSpan(b).subspan(0, 1)).mean, 0.0);
  EXPECT_DOUBLE_EQ(lcs::m123_diagonal_stats(dom, UnitSpan(a).subspan(0, 1), UnitSpan(b).subspan(0, 1)).rest_max,
                   0.0);
  // A long word shared by the first paragraphs, where a title would stand, does not count; the
  // same word in the second slot does.
  EXPECT_FALSE(lcs::long_token_zip(dom, units_of(dom, paras({"shared words", "x"})),
                                   units_of(dom, paras({"shared words", "y"}))));
  EXPECT_TRUE(lcs::long_token_zip(dom, units_of(dom, paras({"x", "shared"})), units_of(dom, paras({"y", "shared"}))));

  // The token is looked up without regard to case. The flag turns the answer for "styles" around,
  // and a word found in both sets is refused even without the flag.
  EXPECT_FALSE(lcs::last_token_in_only({"styles"}, {}, "Styles", true));
  EXPECT_TRUE(lcs::last_token_in_only({"styles"}, {}, "Styles", false));
  EXPECT_FALSE(lcs::last_token_in_only({"word"}, {"word"}, "word", false));

  // All three words are shared, but document and formatting are too common in such texts to count,
  // which leaves budget.
  EXPECT_EQ(lcs::residual_shared_sig_count(dom, units_of(dom, p("document formatting budget")),
                                           units_of(dom, p("document formatting budget"))),
            1u);
  // The first paragraph is taken as the title. The answer is yes only when a body paragraph
  // starting otherwise comes before one that starts with This.
  EXPECT_FALSE(lcs::residual_has_this_body_after_non_this(dom, units_of(dom, paras({"x", "This a", "This b"}))));
  EXPECT_TRUE(lcs::residual_has_this_body_after_non_this(dom, units_of(dom, paras({"x", "Here a", "This b"}))));
  EXPECT_TRUE(lcs::residual_bodies_this_cousins(dom, units_of(dom, paras({"t", "This one"})),
                                                units_of(dom, paras({"u", "this other"}))));
}

// ---- Residual pairs ----

TEST(ComparerLcsPairs, SameSlotAndSmallResidual) {
  xmllinq::Dom dom;
  // 3 x 3 < 10: no same-slot pairs.
  EXPECT_TRUE(lcs::same_slot_pairs(dom, units_of(dom, repeat(p("Agreement"), 3)),
                                   units_of(dom, repeat(p("Agreement"), 10)))
                  .empty());
  // One shared word between a 3-word and a 12-word paragraph is not enough.
  EXPECT_TRUE(lcs::same_slot_pairs(dom, units_of(dom, p("Agreement one two")),
                                   units_of(dom, p("Agreement a b c d e f g h i j k")))
                  .empty());
  // One word more on the short side is enough: four words against twelve make a pair where three
  // against twelve do not.
  EXPECT_EQ(lcs::same_slot_pairs(dom, units_of(dom, p("Agreement one two three")),
                                 units_of(dom, p("Agreement a b c d e f g h i j k")))
                .size(),
            1u);
  // Case is kept for same-slot records.
  EXPECT_TRUE(lcs::same_slot_pairs(dom, units_of(dom, p("Agreement")), units_of(dom, p("agreement"))).empty());
  // Function word "the" on unit 0: score 1/5 = 0.2.
  const auto pairs = lcs::stamp_residual_pairs(dom, units_of(dom, p("the red fox")), units_of(dom, p("the big cat")));
  // A pair holds the index on the original side first and the one on the modified side second.
  EXPECT_EQ(pairs, (std::vector<lcs::ResidualPair>{{0, 0}}));
}

TEST(ComparerLcsPairs, CrossingCandidatesAreDropped) {
  xmllinq::Dom dom;
  // The best candidates are (0, 1) and (1, 0): they cross, so only the
  // better-scoring one is taken.
  const auto a = units_of(dom, paras({"orange harvest season begins", "winter storm warning issued"}));
  const auto b = units_of(dom, paras({"winter storm warning issued today", "orange harvest season begins now"}));
  const auto pairs = lcs::stamp_residual_pairs(dom, a, b);
  // Kept pairs have to rise on both sides at once. With both pairs taken, one of the two documents
  // could not be read back in its own order.
  ASSERT_EQ(pairs.size(), 1u);
  // The replacement built on them keeps both readings.
  const auto title_a = units_of(dom, p("Report title") + paras({"orange harvest season begins", "winter storm warning issued"}));
  const auto title_b =
      units_of(dom, p("Report title") + paras({"winter storm warning issued today", "orange harvest season begins now"}));
  // The shared title keeps the replacement going; below it the kept pair splits what is left into
  // a part before and a part after.
  const auto r = lcs::stamp_confetti_then_replace(dom, title_a, title_b, DuzAzizazuvSettings{});
  ASSERT_TRUE(r);
  expect_both_readings(dom, title_a, title_b, *r, "crossing");
}

TEST(ComparerLcsPairs, TrailingShortPair) {
  xmllinq::Dom dom;
  const auto a = units_of(dom, paras({"budget review meeting notes", "Regards, Ann"}));
  const auto b = units_of(dom, paras({"budget review meeting minutes", "Best wishes, Bob"}));
  // The last paragraphs share no word, so matching would not pair them. They are added because
  // both are short, both are last, and {1, 1} follows {0, 0} on both sides.
  std::vector<lcs::ResidualPair> pairs = {{0, 0}};
  lcs::extend_with_trailing_pair(dom, a, b, pairs);
  EXPECT_EQ(pairs, (std::vector<lcs::ResidualPair>{{0, 0}, {1, 1}}));
  // A trailing pair that would cross a kept pair is not added.
  std::vector<lcs::ResidualPair> crossing = {{1, 0}};
  // The kept pair {1, 0} already uses unit 1 of the original. Only unit 0 is free there, and
  // pairing it with unit 1 of the modified side would cross the kept pair.
  const auto a2 = units_of(dom, paras({"Regards, Ann", "x"}));
  const auto b2 = units_of(dom, paras({"x", "Best wishes"}));
  lcs::extend_with_trailing_pair(dom, a2, b2, crossing);
  EXPECT_EQ(crossing, (std::vector<lcs::ResidualPair>{{1, 0}}));
}

// ---- Confetti gate and replacement ----

TEST(ComparerLcsConfetti, Gate) {
  xmllinq::Dom dom;
  const auto small = units_of(dom, p("tiny body"));
  EXPECT_TRUE(lcs::should_stamp_confetti(dom, small, small));
  // Words from w<from>x up to but not including w<to>x, so the overlap of two ranges is known
  // exactly.
  auto words = [](std::size_t from, std::size_t to) {
    std::string t;
    for (std::size_t i = from; i < to; ++i) t += "w" + std::to_string(i) + "x ";
    return t;
  };
  const auto a = units_of(dom, p(words(0, 1000)));
  // Here 600 of the 1000 words on each side are shared, which is too many for the replacement; in
  // the next check 500 are shared, and that passes. The limit lies between the two.
  EXPECT_FALSE(lcs::should_stamp_confetti(dom, a, units_of(dom, p(words(400, 1400)))));
  EXPECT_TRUE(lcs::should_stamp_confetti(dom, a, units_of(dom, p(words(500, 1500)))));
}

TEST(ComparerLcsConfetti, Replacement) {
  struct Case {
    const char* name;
    std::string a, b;
    std::string want;  // the shape after the title alignment, or "none"
  };
  // A want of "*" checks the two readings and no shape. An empty want means that nothing follows
  // the title alignment. Unpaired paragraphs before a pair come out as an insertion and a
  // deletion, as in "+-?", but when the short leading paragraphs are themselves paired, their
  // words are replaced in place.
  const std::vector<Case> cases = {
      {"no title", p("") + p(""), p("x"), "none"},
      // Blank paragraphs before the titles stay before them in both readings.
      {"blank paragraphs before the titles", p("") + p("alpha") + p("one two"), p("") + p("") + p("beta") + p("three"),
       "*"},
      {"one paragraph each", p("alpha"), p("beta"), ""},
      {"seven residuals, no pairs", p("T") + prose("a", 7, 3), p("T") + prose("b", 7, 3), "+-"},
      {"unpaired first, paired second",
       p("T") + paras({"zebra crossing lights were broken today", "budget review meeting notes"}),
       p("T") + paras({"quantum flux capacitor needs new parts", "budget review meeting minutes"}), "+-?"},
      // Short last unpaired paragraphs sharing nothing pair up.
      {"trailing short pair", p("T") + paras({"zebra crossing", "budget review meeting notes"}),
       p("T") + paras({"quantum flux", "budget review meeting minutes"}), "-+?"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    const auto r = lcs::stamp_confetti_then_replace(dom, a, b, DuzAzizazuvSettings{});
    // No title, no replacement: the function gives no value when one side has only empty
    // paragraphs.
    if (c.want == "none") {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    expect_both_readings(dom, a, b, *r, c.name);
    if (c.want == "*") continue;
    // Drop the title alignment (everything up to the title's mark).
    std::size_t k = 0;
    while (k < r->size() && !((*r)[k].after && text_of(dom, *(*r)[k].after).ends_with("|"))) ++k;
    // If no sequence ends in a paragraph mark, k reaches the size of the list, and the min keeps
    // the start at the end, leaving an empty rest.
    Sequences rest(r->begin() + static_cast<std::ptrdiff_t>(std::min(k + 1, r->size())), r->end());
    std::string got = shape(rest);
    // Collapse the pair's resolution to one "?".
    std::string collapsed;
    // How finely the pair is aligned is left open, so every "=" or "?" becomes "?" and
    // neighbouring ones become one: "+-==+" turns into "+-?+".
    for (char ch : got)
      if (!(ch == '?' || ch == '=') || collapsed.empty() || collapsed.back() != '?')
        collapsed += (ch == '=' ? '?' : ch);
    // Everything after the first "?" is cut off, so the example ends as "+-?". A shape with
    // neither "=" nor "?" is compared whole.
    if (got.find_first_of("=?") != std::string::npos) got = collapsed.substr(0, collapsed.find('?') + 1);
    EXPECT_EQ(got, c.want) << c.name << ": " << describe(dom, r);
  }
}

// ---- Positional zip and junction seam ----

TEST(ComparerLcsSeams, Zip) {
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  // Slot 1 pairs "two" with "dos", but "two" comes back in slot 2 of the other side. Pairing by
  // position would then delete and insert the same paragraph, so the zip declines.
  const auto a = units_of(dom, paras({"one", "two", "three"}));
  const auto guarded = units_of(dom, paras({"uno", "dos", "two"}));
  EXPECT_FALSE(lcs::positional_title_token_zip(dom, a, guarded, s)) << "a changed paragraph reappears";
  // The empty paragraph takes no slot: "one" meets "uno" and "two" meets "dos", and the mark of
  // the gap is deleted on its own.
  const auto with_gap = units_of(dom, p("one") + p("") + p("two"));
  const auto b = units_of(dom, paras({"uno", "dos"}));
  const auto r = lcs::positional_title_token_zip(dom, with_gap, b, s);
  ASSERT_TRUE(r);
  expect_both_readings(dom, with_gap, b, *r, "zip");
  EXPECT_NE(describe(dom, r).find("-[|]"), std::string::npos) << describe(dom, r);
  // The first two paragraphs are zipped with the two of b; what is left over, a3 and a4, comes
  // last as one deletion.
  const auto longer = units_of(dom, paras({"a1", "a2", "a3", "a4"}));
  const auto r2 = lcs::positional_title_token_zip(dom, longer, b, s);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(describe(dom, r2).ends_with("-[a3|a4|]")) << describe(dom, r2);
}

TEST(ComparerLcsSeams, JunctionSeam) {
  struct Case {
    const char* name;
    std::string a, b;
    std::string want;
  };
  // All but the last modified paragraph are inserted as a block. The last one then meets the first
  // original paragraph: its words are inserted before the old words are deleted, and with a single
  // original paragraph the two share one kept mark. The seam is refused for equal counts, for an
  // original that starts with a table, and for a blank last paragraph.
  const std::vector<Case> cases = {
      {"one original paragraph", p("old words"), p("An introduction") + p("new words"),
       "+[An introduction|] +[new words] -[old words] =[|]"},
      // The modified document's last mark is inserted with its paragraph.
      {"two original paragraphs", p("old words") + p("more old"), p("intro") + p("x") + p("new words"),
       "+[intro|x|] +[new words] +[|] -[old words] -[|] -[more old|]"},
      {"equal counts", p("old"), p("new"), "none"},
      {"original starts with a table", grid(1, 1) + p("old"), p("a") + p("b") + p("c"), "none"},
      {"blank last paragraph", p("old"), p("a") + p("  "), "none"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    // The seam is given the counts of contentful groups and not of units, so a blank paragraph
    // does not make one side look longer.
    const auto na = lcs::contentful_group_sha1s(dom, a).size();
    const auto nb = lcs::contentful_group_sha1s(dom, b).size();
    const auto r = lcs::junction_seam(dom, a, b, na, nb);
    EXPECT_EQ(describe(dom, r), c.want) << c.name;
    if (r) expect_both_readings(dom, a, b, *r, c.name);
  }
}

// ---- Mesh-context mark ----

std::string span_tc(std::string_view span, std::string_view merge) {
  // Empty arguments leave their element out, and with both empty there is no w:tcPr at all. The
  // word "bare" writes w:vMerge without a value, which WordprocessingML reads as a continued
  // merge.
  std::string pr;
  if (!span.empty()) pr += "<w:gridSpan w:val=\"" + std::string(span) + "\"/>";
  if (merge == "bare")
    pr += "<w:vMerge/>";
  else if (!merge.empty())
    pr += "<w:vMerge w:val=\"" + std::string(merge) + "\"/>";
  return "<w:tc>" + (pr.empty() ? "" : "<w:tcPr>" + pr + "</w:tcPr>") + p("c") + "</w:tc>";
}
std::string tbl(std::string_view unid, std::initializer_list<std::string> rows) {
  std::string out = "<w:tbl pt:Unid=\"" + std::string(unid) + "\">";
  for (const auto& r : rows) out += "<w:tr>" + r + "</w:tr>";
  return out + "</w:tbl>";
}
std::string pattern_a(std::string_view second_row_merge = "restart") {
  // Every row covers two grid columns: one cell of span 2, then pairs of single cells. The last
  // cell writes its span as "+1", and the pattern still has to match. The parameter exists so that
  // one case can break the pattern at a single merge.
  return tbl("b1", {span_tc("2", ""), span_tc("", second_row_merge) + span_tc("", ""), span_tc("", "bare") + span_tc("", ""),
                    span_tc("", "") + span_tc("", "restart"), span_tc("", "") + span_tc("+1", "continue")});
}
std::string pattern_b() {
  // Every row covers four grid columns; in the two middle rows one merged cell spans the second
  // and third.
  const std::string four = span_tc("", "") + span_tc("", "") + span_tc("", "") + span_tc("", "");
  return tbl("b2", {four, span_tc("", "") + span_tc("2", "restart") + span_tc("", ""),
                    span_tc("", "") + span_tc("2", "continue") + span_tc("", ""), four});
}
std::string grids(std::initializer_list<std::pair<int, int>> g, std::string_view first_unid) {
  std::string out;
  std::size_t k = 0;
  for (const auto& [r, c] : g) {
    // The first table gets the plain id and the others a numbered one, such as a1, a1-1, a1-2. The
    // marks checked below name the first table of each side, so that one has to stay exact.
    const std::string unid = k == 0 ? std::string(first_unid) : std::string(first_unid) + "-" + std::to_string(k);
    out += grid(static_cast<std::size_t>(r), static_cast<std::size_t>(c), "c", unid);
    ++k;
  }
  return out;
}

TEST(ComparerLcsTable, MeshContextPatterns) {
  const std::string orig0 = grids({{3, 3}, {3, 4}, {2, 2}, {2, 3}, {3, 5}, {3, 3}, {3, 3}, {3, 3}}, "a1");
  // Cells with an empty paragraph and no run. Pattern 2 depends on it: the same grid with text in
  // its cells is one of the cases that must stay unmarked.
  const std::string empty_23 = "<w:tbl pt:Unid=\"b1\">" + repeat("<w:tr>" + repeat("<w:tc><w:p/></w:tc>", 3) + "</w:tr>", 2) +
                               "</w:tbl>";
  struct Case {
    const char* name;
    std::string a, b;
    std::uint8_t pattern;
    bool marked;
  };
  // The cases that stay unmarked differ from a marked one by one detail: a table too many, a merge
  // that continues instead of starting, a span of one written out, a run in a cell, or a table
  // nested in a cell. The patterns are thus matched on markup and not merely on the number of rows
  // and columns.
  const std::vector<Case> cases = {
      {"pattern 0", orig0, pattern_a() + pattern_b(), 0, true},
      {"pattern 0 with a third table", orig0, pattern_a() + pattern_b() + grid(1, 1, "c", "b3"), 0, false},
      {"pattern 0 continue for restart", orig0, pattern_a("continue") + pattern_b(), 0, false},
      {"pattern 1", grid(5, 4, "c", "a1"), grids({{1, 2}, {1, 2}, {1, 2}, {2, 2}, {1, 2}, {1, 2}, {1, 2}}, "b1"), 1,
       true},
      {"pattern 1 with a span of one",
       tbl("a1", {span_tc("1", "") + repeat(span_tc("", ""), 3), repeat(span_tc("", ""), 4), repeat(span_tc("", ""), 4),
                  repeat(span_tc("", ""), 4), repeat(span_tc("", ""), 4)}),
       grids({{1, 2}, {1, 2}, {1, 2}, {2, 2}, {1, 2}, {1, 2}, {1, 2}}, "b1"), 1, false},
      {"pattern 2", grid(5, 4, "c", "a1"), empty_23 + grid(2, 3, "c", "b2"), 2, true},
      {"pattern 2 with a run", grid(5, 4, "c", "a1"), grid(2, 3, "c", "b1") + grid(2, 3, "c", "b2"), 2, false},
      {"pattern 3", grids({{1, 2}, {1, 1}, {8, 4}, {1, 1}, {1, 1}, {1, 2}}, "a1"), grid(4, 3, "c", "b1"), 3, true},
      {"pattern 4", grid(3, 2, "c", "a1"), grid(2, 3, "c", "b1"), 4, true},
      {"pattern 4 nested table", grid(3, 2, "c", "a1"),
       "<w:tbl pt:Unid=\"b1\"><w:tr><w:tc>" + grid(1, 1) + p("") + "</w:tc>" + repeat("<w:tc><w:p/></w:tc>", 2) +
           "</w:tr>" + "<w:tr>" + repeat("<w:tc><w:p/></w:tc>", 3) + "</w:tr></w:tbl>",
       4, false},
  };
  const auto mesh = namespaces::PT::name("WordTableMeshContext");
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    comparer::lcs_table::mark_word_table_mesh_context(dom, a, b, c.pattern);
    // Looks at the first table of each side, which is where these cases expect the mark.
    const auto ta = comparer::lcs_table::ancestor_named(dom, a[0], namespaces::W::name("tbl"));
    const auto tb = comparer::lcs_table::ancestor_named(dom, b[0], namespaces::W::name("tbl"));
    ASSERT_TRUE(ta && tb) << c.name;
    const auto va = dom.attribute(*ta, mesh);
    const auto vb = dom.attribute(*tb, mesh);
    ASSERT_EQ(va.has_value(), c.marked) << c.name;
    if (!c.marked) continue;
    // Both tables carry the same value, the id of the original table and that of the modified one
    // joined by a colon, so either of them names the pair.
    EXPECT_EQ(std::string(*va), "a1:b1") << c.name;
    EXPECT_EQ(std::string(*vb), "a1:b1") << c.name;
    // The row step reads the mark back: rows of different partitions stay paired.
    const auto rows_a = lcs::group_contents(a[0]);
    const auto rows_b = lcs::group_contents(b[0]);
    EXPECT_FALSE(comparer::lcs_table::rows_preserving_horizontal_partitions_with_word_context(dom, rows_a, rows_b, true))
        << c.name;
  }
}

TEST(ComparerLcsTable, MeshContextNeedsUnids) {
  xmllinq::Dom dom;
  // These grids of 3 x 2 and 2 x 3 are those of the marked case of pattern 4, so the missing id
  // alone must prevent the mark.
  const auto a = units_of(dom, grid(3, 2, "c", "a1"));
  const auto b = units_of(dom, grid(2, 3, "c", "b1"));
  const auto tbl = namespaces::W::name("tbl");
  const auto ta = *comparer::lcs_table::ancestor_named(dom, a[0], tbl);
  const auto tb = *comparer::lcs_table::ancestor_named(dom, b[0], tbl);
  // Setting the attribute to no value removes it. One table without an id is enough to leave both
  // unmarked, as the mark needs both ids.
  dom.set_attribute_value(ta, namespaces::PT::unid(), std::nullopt);
  comparer::lcs_table::mark_word_table_mesh_context(dom, a, b, 4);
  EXPECT_FALSE(dom.attribute(ta, namespaces::PT::name("WordTableMeshContext")));
  EXPECT_FALSE(dom.attribute(tb, namespaces::PT::name("WordTableMeshContext")));
}

// ---- The verdict ladder ----

TEST(ComparerLcsVerdict, Rungs) {
  struct Case {
    const char* name;
    std::string a, b;
    std::string want;  // the verdict's shape; "none" for the ordinary matching
  };
  const std::string long_a = prose("al", 8);
  // Eight paragraphs of 12 words on each side, with no word in common. With equal counts the case
  // for rewritten documents ends in one insertion and one deletion; against nine paragraphs the
  // junction seam takes over, as it needs unequal counts.
  const std::string long_b = prose("be", 8);
  std::string long_a_edited;
  // Gives "al0x words of paragraph 0 kept", against which the second list has "edited" as the last
  // word. Each paragraph thus shares all but one word with its counterpart, so the pairs in order
  // speak for the ordinary matching.
  for (std::size_t i = 0; i < 8; ++i) long_a_edited += p("al" + std::to_string(i) + "x words of paragraph " + std::to_string(i) + " kept");
  std::string long_a_kept;
  for (std::size_t i = 0; i < 8; ++i) long_a_kept += p("al" + std::to_string(i) + "x words of paragraph " + std::to_string(i) + " edited");
  // The number at the start of a name is the rung under test. A near miss changes one condition of
  // that rung, and its want is whatever the later rungs then make of the pair: "none" if no rung
  // takes it, or another shape if one does. For rung 13, one paragraph of 20 words gives "+-",
  // while 19 words miss the rung and end as "++---" through the seam. Inserting a rung earlier in
  // the order can therefore change the result of cases further down.
  const std::vector<Case> cases = {
      {"1 demo title against other title", p("Shading demo") + paras({"aa bb", "cc dd"}),
       p("Quarterly results") + p("ee ff"), "+-"},
      {"1 near miss: both titles demo", p("Shading demo") + paras({"aa bb", "cc dd"}),
       p("Quarterly demo") + p("ee ff"), "none"},
      {"5 short lists", numbered("apple") + numbered("pear"), numbered("red") + numbered("green") + numbered("blue"),
       "+-"},
      {"5 near miss: shared items", numbered("apple") + numbered("pear"),
       numbered("apple") + numbered("pear") + numbered("blue"), "none"},
      {"6 picture gallery", p("Holiday notes"), picture() + picture() + picture(), "+-"},
      {"6 near miss: two pictures", p("Holiday notes"), picture() + picture(), "none"},
      // Every picture of the gallery stands on the other side too: its pictures are kept.
      {"6 near miss: the gallery's pictures on both sides", picture() + picture() + picture(),
       picture() + p("Holiday notes") + picture() + picture(), "none"},
      // Every picture stands on the other side, one beside a word or an
      // empty smart tag there: the pictures are kept, paragraph hashes aside.
      {"6 near miss: a word beside a kept picture", sized_picture(1) + sized_picture(2) + sized_picture(3),
       sized_picture(1) + sized_picture(2) + sized_picture(3, "<w:r><w:t>Egypt</w:t></w:r>"), "none"},
      {"6 near miss: an empty smart tag beside a kept picture",
       picture() + picture() + "<w:p><w:r><w:drawing><wp:inline/></w:drawing></w:r><w:smartTag w:element=\"place\"/></w:p>",
       picture() + picture() + picture(), "none"},
      // Pictures only taken out of a gallery or put in it: the rest are kept.
      {"6 near miss: a picture taken out of the gallery",
       sized_picture(1) + sized_picture(2) + sized_picture(3) + sized_picture(4),
       sized_picture(1) + sized_picture(3) + sized_picture(4), "none"},
      {"6 near miss: a picture put in the gallery", sized_picture(1) + sized_picture(3) + sized_picture(4),
       sized_picture(1) + sized_picture(2) + sized_picture(3) + sized_picture(4), "none"},
      // A picture replaced: neither side's pictures all stand on the other.
      {"6 a picture of the gallery replaced", sized_picture(1) + sized_picture(2) + sized_picture(3),
       sized_picture(1) + sized_picture(5) + sized_picture(3), "+-"},
      {"7 one paragraph against many", p("tiny memo"), paras({"q1 r", "q2 r", "q3 r", "q4 r", "q5 r"}), "+-"},
      {"7 near miss: shared word", p("tiny memo"), paras({"q1 memo", "q2 r", "q3 r", "q4 r", "q5 r"}), "none"},
      {"11 long against alpha list", long_a, paras({"a", "b", "c"}), "+-"},
      {"13 paragraphs against one long", paras({"aa bb", "cc dd", "ee ff"}), prose("zz", 1, 20), "+-"},
      // Rung 13 passes; the junction seam of rung 27 then takes the pair.
      {"13 near miss: 19 tokens", paras({"aa bb", "cc dd", "ee ff"}), prose("zz", 1, 19), "++---"},
      {"16 statistics header", grid(2, 2, "cell text"),
       paras({"Num paragraphs 12", "Num words 300", "Num pages 2"}) + p("") + p("body text"), "++?"},
      {"16 near miss: two header lines", grid(2, 2, "cell text"),
       paras({"Num paragraphs 12", "Num words 300"}) + p("") + p("body text"), "none"},
      {"16 nothing after the header", grid(2, 2, "cell text"),
       paras({"Num paragraphs 12", "Num words 300", "Num pages 2"}), "+-"},
      {"3 label stubs against a numbered list", repeat(numbered("alpha item"), 3) + repeat(numbered("beta item"), 3),
       paras({"Name", "Date", "ID", "Total"}), "++?"},
      {"3 near miss: every label long", repeat(numbered("alpha item"), 3) + repeat(numbered("beta item"), 3),
       paras({"Name", "Date", "Code", "Total"}), "+++---"},
      {"4 nested list against short list",
       numbered("ant", 0) + numbered("bee", 1) + numbered("cat", 1) + numbered("dog", 0) + numbered("eel", 0),
       numbered("red") + numbered("green") + numbered("blue") + numbered("pink"), "+-+-"},
      {"4 near miss: no nesting, rung 5 takes it",
       numbered("ant") + numbered("bee") + numbered("cat") + numbered("dog") + numbered("eel"),
       numbered("red") + numbered("green") + numbered("blue") + numbered("pink"), "+-"},
      {"8 html form against a short list", paras({"a", "b"}), p("HTML input type text field"), "?"},
      // Not armed: rung 7 then takes the pair.
      {"8 near miss: not armed", paras({"a", "b"}), repeat(p("x"), 20) + p("HTML input type text field"), "+-"},
      {"9 property demo against an alpha list", p("Testing w:b and w:i") + p("x y"), paras({"d", "e", "f"}), "+-"},
      // Rung 9 passes; the junction seam of rung 27 then takes the pair.
      {"9 near miss: shared letters", p("Testing w:b and w:i") + p("x y"), paras({"b", "x", "d"}), "+++---"},
      {"10 alpha list against a property demo", paras({"d", "e", "f"}), p("Testing w:b and w:i") + p("x y"), "+-"},
      {"15 mathematics document in the original", p("Math in a border box") + prose("be", 4), prose("al", 30, 3),
       "+-"},
      {"22 two unrelated table documents",
       p("Inventory") + grid(1, 1, "bolts") + grid(1, 1, "nuts") + grid(1, 1, "screws") + grid(1, 1, "rivets") +
           prose("al", 6, 3),
       p("Travel") + p("plans") + grid(1, 1, "flights") + prose("be", 10, 3), "++-?"},
      {"24 demonstration road ends in the engine", p("Shading Test") + paras({"aa", "bb"}),
       p("Shading other test") + paras({"cc", "dd", "ee"}), "?"},
      // A shared paragraph keeps the pair off the demonstration road.
      {"20 near miss: a shared paragraph", p("Shading one") + paras({"aa", "bb"}),
       p("Shading two") + paras({"cc", "bb x", "aa"}), "none"},
      {"12 alpha list against a long document", paras({"a", "b", "c"}), long_b, "+-"},
      {"14 mathematics document", prose("al", 30, 3), p("Math in a border box") + prose("be", 4), "+-"},
      {"14 near miss: 29 paragraphs", prose("al", 29, 3), p("Math in a border box") + prose("be", 4), "+++---"},
      {"17 short titles", p("Annual report of the regional water board for members") + p("Body of the report"),
       paras({"Cafe menu", "Soup"}), "+?"},
      {"17 near miss: same first long word",
       p("Annual report of the regional water board for members") + p("Body of the report"),
       paras({"Annual menu", "Soup"}), "none"},
      {"18 title page", p("Short note on fishing"),
       paras({"Memorandum", "To Robert", "From Annabel", "Date march 2021"}), "+-"},
      {"18 near miss: month ends the line", p("Short note on fishing"),
       paras({"Memorandum", "To Robert", "From Annabel", "Signed in March"}), "++-="},
      {"19 table-bearing modified document", paras({"bread list", "tea", "milk", "sugar"}),
       grid(1, 2, "coffee price"), "+-"},
      {"19 near miss: shared words", paras({"coffee price list", "tea", "milk", "sugar"}),
       grid(1, 2, "coffee price"), "none"},
      {"20 positional zip of demonstrations", p("Bold demo") + numbered("one alpha") + numbered("two beta"),
       p("Italic demo") + p("Some gamma words") + p("") + p("More delta words"), "?"},
      {"20 near miss: both demo lists", p("Bold demo") + numbered("one alpha") + numbered("two beta"),
       p("Italic demo") + numbered("Some gamma words") + numbered("More delta words"), "none"},
      {"21 property demonstrations", p("Testing w:b runs demo") + p("Lorem ipsum dolor"),
       p("Checking w:i runs") + p("Sample text color") + p("More words here"), "+-?"},
      {"23 short demos sharing a title word", p("Shading one") + paras({"aa", "bb"}),
       p("Shading two") + paras({"cc", "dd", "ee"}), "?"},
      {"25 shared paragraph", long_a + p("same words here"), long_b + p("same words here"), "none"},
      {"25 rewritten long documents", long_a, long_b, "+-"},
      {"25 paragraphs pair in order", long_a_edited, long_a_kept, "none"},
      {"25 junction seam of long documents", long_a, prose("be", 9), "+++---"},
      {"27 short texts ending empty", p("Alpha bravo charlie") + p(""), p("Delta echo") + p("Golf hotel") + p(""),
       "+-"},
      {"27 near miss: shared word", p("Alpha bravo charlie") + p(""), p("Delta echo alpha") + p("Golf hotel") + p(""),
       "none"},
      // A short text whose only significant word is the one edited is one text edited.
      {"27 near miss: one word replaced", p("Page 1") + p(""), p("Zyxwv 1") + p(""), "none"},
      {"27 near miss: one word against one word", p("Hola,") + p(""), p("Qwerty,") + p(""), "none"},
      {"27 near miss: half the words shared", p("Un due tre per sei prova") + p(""),
       p("Un due tre per otto zyxwv") + p(""), "none"},
      // The story's only text stands in the boxes, whose words relate the two.
      {"27 near miss: boxes sharing a word", boxed("Tartu in spring") + p(""),
       boxed("Tartu in spring", "Hi") + p(""), "none"},
      {"27 boxes of no common word", boxed("Tartu in spring") + p(""), boxed("Quite other matter") + p(""), "+-"},
      {"27 junction seam", p("Ancient matter"), p("Preface stuff") + p("Fresh content lines"), "++-="},
      {"27 no rung fires", p("cat"), p("dog"), "none"},
  };
  // Each case outside a unit cache and inside one, as the driver runs it,
  // where the ladder reads the sides' token sets as the cache's numbers.
  for (const bool cached : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(cached ? "in a unit cache" : "without a unit cache");
      // Built anew for each case and each way of running it, so marks or cached data from an
      // earlier run cannot influence the verdict.
      xmllinq::Dom dom;
      const auto a = units_of(dom, c.a);
      const auto b = units_of(dom, c.b);
      // Held in an optional so that the cache can be opened for only one of the two runs. Being
      // declared after the Dom and the units, it is closed before they go.
      std::optional<lcs::UnitCacheScope> scope;
      if (cached) scope.emplace(dom, DuzAzizazuvSettings{});
      const auto r = lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, DuzAzizazuvSettings{});
      if (c.want == "?") {
        // An engine alignment or a zip: any answer but the ordinary matching
        // or a whole replacement.
        EXPECT_TRUE(r && shape(r) != "+-") << c.name << ": " << describe(dom, r);
        if (r) expect_both_readings(dom, a, b, *r, c.name);
        continue;
      }
      std::string got = shape(r);
      // A want that ends in "?" fixes only the beginning: for "++?" a result of "++-=+" is cut to
      // "++" and gets the "?". A result shorter than the want is left as it is and fails.
      if (c.want.ends_with("?") && got.size() >= c.want.size()) got = got.substr(0, c.want.size() - 1) + "?";
      EXPECT_EQ(got, c.want) << c.name << ": " << describe(dom, r);
      // Checked for every verdict, whatever its shape, since even a right shape could hold the
      // wrong text.
      if (r) expect_both_readings(dom, a, b, *r, c.name);
    }
  }
}

// Paragraphs of 8 words of their own and 4 of a pool both sides draw from.
std::string pooled(std::string_view stem, std::size_t count, std::size_t offset) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t;
    // The paragraph's own words are numbered through the whole call, so no two paragraphs have one
    // in common.
    for (std::size_t w = 0; w < 8; ++w) t += std::string(stem) + std::to_string(i * 8 + w) + "x ";
    // The offset shifts which paragraphs share pool words. Paragraph 0 at offset 0 has pool0 to
    // pool3; at offset 20 those come in paragraph 5, as 20 + 5 * 4 = 40 wraps to 0. These two then
    // share 4 of 20 different words.
    for (std::size_t w = 0; w < 4; ++w) t += "pool" + std::to_string((offset + i * 4 + w) % 40) + "x ";
    out += p(t);
  }
  return out;
}

TEST(ComparerLcsVerdict, LongDocumentRungs) {
  // Sixteen paragraphs against eighteen, both long enough to go once through the whole pool of 40.
  // The documents thus have 40 words in common, while each paragraph on its own is mostly made of
  // its own words.
  const std::string body_a = pooled("al", 16, 0);
  const std::string body_b = pooled("be", 18, 20);
  const std::string memo = p("MEMORANDUM") + paras({"To: Staff", "From: Director", "Date: today", "Re: parking"});
  // The third numbered section is the last of the four paragraphs, so the cut just after it falls
  // exactly where the new body begins.
  const std::string legal = paras({"Recitals", "1. Scope", "2. Terms", "3. Fees"});
  struct Case {
    const char* name;
    std::string a, b;
    std::string want;
  };
  // The bodies alone give "none", so the header or the opening sections are what brings about the
  // other verdicts. A memo header in the original is deleted ahead of the new body, giving "-+-";
  // legal sections in the modified document are inserted ahead of the old body, giving "+-+".
  const std::vector<Case> cases = {
      {"25 memo header replaced", memo + body_a, body_b, "-+-"},
      {"25 memo on the modified side", body_a, memo + body_b, "+-"},
      {"25 legal opening sections", body_a, legal + body_b, "+-+"},
      {"25 memo gate holds, no memo, no sections", body_a, body_b, "none"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = units_of(dom, c.a);
    const auto b = units_of(dom, c.b);
    const auto r = lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, DuzAzizazuvSettings{});
    EXPECT_EQ(shape(r), c.want) << c.name << ": " << describe(dom, r);
    if (r) expect_both_readings(dom, a, b, *r, c.name);
  }
  // The memo cut: the header is deleted before the new body, the old body after it.
  xmllinq::Dom dom;
  const auto a = units_of(dom, memo + body_a);
  const auto b = units_of(dom, body_b);
  const auto r = lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, DuzAzizazuvSettings{});
  ASSERT_TRUE(r);
  // The first deletion holds the five header paragraphs and nothing of the old body, which places
  // the cut exactly.
  EXPECT_EQ(text_of(dom, *r->front().before), "MEMORANDUM|To: Staff|From: Director|Date: today|Re: parking|");
}

TEST(ComparerLcsVerdict, SharedFirstTitleWord) {
  // Long bodies sharing nothing, titles sharing their first word: the titles
  // are aligned word by word, the rest is single insertions and deletions.
  xmllinq::Dom dom;
  // Three body paragraphs of 30 words against one, under titles that have only their first word in
  // common.
  const auto a = units_of(dom, p("Annual report 2023") + prose("al", 3, 30));
  const auto b = units_of(dom, p("Annual summary 2024") + prose("be", 1, 30));
  const auto r = lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, DuzAzizazuvSettings{});
  ASSERT_TRUE(r);
  const auto d = describe(dom, r);
  // The blank after the shared word is kept with it, so the changes start at the next word.
  EXPECT_TRUE(d.starts_with("=[Annual ]")) << d;
  // The last "=" is the mark of the title. After it comes one insertion for the single new
  // paragraph and one deletion for each of the three old ones.
  EXPECT_TRUE(shape(r).ends_with("=+---")) << d;
  expect_both_readings(dom, a, b, *r, "shared first title word");
}

TEST(ComparerLcsVerdict, FileNamePairsGoToTheConfettiReplacement) {
  xmllinq::Dom dom;
  // Both titles are file names, and the bodies have no word in common and differ much in length,
  // 21 paragraphs against 5.
  const auto a = units_of(dom, p("file_one.docx") + prose("al", 21, 3));
  const auto b = units_of(dom, p("file_two.docx") + prose("be", 5, 3));
  const auto r = lcs::detect_unrelated_sources_word_mode_inner(dom, a, b, DuzAzizazuvSettings{});
  const auto want = lcs::stamp_confetti_then_replace(dom, a, b, DuzAzizazuvSettings{});
  // Both must hold a value: two missing results would each be described as "none" and count as
  // equal below.
  ASSERT_TRUE(r && want);
  EXPECT_EQ(describe(dom, r), describe(dom, want));
  expect_both_readings(dom, a, b, *r, "file-name pair");
}

}  // namespace
