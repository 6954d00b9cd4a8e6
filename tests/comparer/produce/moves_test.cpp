#include "comparer/produce/moves.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/produce/produce.h"
#include "namespaces.h"

namespace {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::moves::AtomBlock;
using comparer::atoms::ComparisonUnit;
using comparer::atoms::ComparisonUnitAtom;
using comparer::atoms::CorrelatedSequence;
using Units = std::vector<ComparisonUnit>;
using Sequences = std::vector<CorrelatedSequence>;
namespace mv = comparer::moves;

// One paragraph of a flat story: its status and its text ('|' inside the
// text closes the paragraph early: a second paragraph of the same status).
struct Para {
  char status;  // '=' equal, '-' deleted, '+' inserted
  std::string text;
};

CorrelationStatus status_of(char c) {
  switch (c) {
    case '-': return CorrelationStatus::Deleted;
    case '+': return CorrelationStatus::Inserted;
    default: return CorrelationStatus::Equal;
  }
}

// A flat atom list: per paragraph one text atom holding the whole text and
// one paragraph-mark atom, both with the paragraph's status.
std::vector<ComparisonUnitAtom> story(xmllinq::Dom& dom, const std::vector<Para>& paras) {
  std::vector<ComparisonUnitAtom> out;
  for (const auto& p : paras) {
    ComparisonUnitAtom t;
    t.content = dom.new_element(namespaces::W::name("t"));
    dom.add_text(t.content, p.text);
    t.status = status_of(p.status);
    out.push_back(t);
    ComparisonUnitAtom m;
    m.content = dom.new_element(namespaces::W::name("pPr"));
    m.status = t.status;
    out.push_back(m);
  }
  return out;
}

// The same story as the atomizer lays it out: one atom per character, the
// atoms of one character sharing its content element, and a mark atom per
// paragraph.
std::vector<ComparisonUnitAtom> char_story(xmllinq::Dom& dom, const std::vector<Para>& paras) {
  std::map<std::string, xmllinq::NodeId> shared;
  std::vector<ComparisonUnitAtom> out;
  for (const auto& p : paras) {
    for (std::size_t at = 0; at < p.text.size();) {
      std::size_t len = 1;
      while (at + len < p.text.size() && (static_cast<unsigned char>(p.text[at + len]) & 0xC0) == 0x80) ++len;
      const std::string ch = p.text.substr(at, len);
      at += len;
      auto it = shared.find(ch);
      if (it == shared.end()) {
        it = shared.emplace(ch, dom.new_element(namespaces::W::name("t"))).first;
        dom.add_text(it->second, ch);
      }
      ComparisonUnitAtom t;
      t.content = it->second;
      t.status = status_of(p.status);
      out.push_back(t);
    }
    ComparisonUnitAtom m;
    m.content = dom.new_element(namespaces::W::name("pPr"));
    m.status = status_of(p.status);
    out.push_back(m);
  }
  return out;
}

// Each atom's status letter and move group.
std::string atom_outcome(const std::vector<ComparisonUnitAtom>& atoms) {
  std::string out;
  for (const auto& a : atoms) {
    out += std::to_string(static_cast<int>(a.status));
    if (a.move_group()) out += ":" + std::to_string(*a.move_group());
    out += ' ';
  }
  return out;
}

// "-1 +1 =" per paragraph: the status, and the move group when moved.
std::string outcome(const std::vector<ComparisonUnitAtom>& atoms) {
  std::string out;
  for (std::size_t k = 0; k < atoms.size(); k += 2) {
    const auto& a = atoms[k];
    if (!out.empty()) out += ' ';
    switch (a.status) {
      case CorrelationStatus::MovedSource: out += "<" + std::to_string(*a.move_group()); break;
      case CorrelationStatus::MovedDestination: out += ">" + std::to_string(*a.move_group()); break;
      case CorrelationStatus::Deleted: out += '-'; break;
      case CorrelationStatus::Inserted: out += '+'; break;
      default: out += '=';
    }
    EXPECT_EQ(atoms[k + 1].status, a.status);
    EXPECT_EQ(atoms[k + 1].move_group(), a.move_group());
  }
  return out;
}

// outcome() of a story laid out a character an atom, read off its marks.
std::string outcome_by_paragraph(const xmllinq::Dom& dom, const std::vector<ComparisonUnitAtom>& atoms) {
  std::vector<ComparisonUnitAtom> pairs;
  for (const auto& a : atoms)
    if (dom.name_is(a.content, namespaces::W::name("pPr"))) {
      pairs.push_back(a);
      pairs.push_back(a);
    }
  return outcome(pairs);
}

// n words w<from> .. w<from+n-1>.
std::string words(std::size_t from, std::size_t n, std::string_view stem = "w") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string(stem) + std::to_string(from + i);
  return out;
}

TEST(ComparerMoves, GroupingAndParagraphSplitting) {
  xmllinq::Dom dom;
  auto atoms = story(dom, {{'-', "a"}, {'-', "b"}, {'=', "c"}, {'-', "d"}, {'+', "e"}});
  atoms.pop_back();  // the last inserted paragraph has no mark: its text is a piece of its own
  const auto dels = mv::group_consecutive_atoms_by_status(atoms, CorrelationStatus::Deleted);
  ASSERT_EQ(dels.size(), 2u);
  EXPECT_EQ(dels[0], (AtomBlock{{0, 1, 2, 3}, 0}));
  EXPECT_EQ(dels[1], (AtomBlock{{6, 7}, 6}));
  const auto pieces = mv::split_block_on_paragraphs(dom, atoms, dels[0]);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (AtomBlock{{0, 1}, 0}));
  EXPECT_EQ(pieces[1], (AtomBlock{{2, 3}, 2}));
  const auto ins = mv::group_consecutive_atoms_by_status(atoms, CorrelationStatus::Inserted);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(mv::split_block_on_paragraphs(dom, atoms, ins[0]), (std::vector<AtomBlock>{{{8}, 8}}));
  EXPECT_EQ(mv::split_block_on_paragraphs(dom, atoms, AtomBlock{{}, 3}), (std::vector<AtomBlock>{{{}, 3}}));
  EXPECT_TRUE(mv::group_consecutive_atoms_by_status({}, CorrelationStatus::Deleted).empty());
}

TEST(ComparerMoves, SplitByCharsAndTokenize) {
  const std::vector<char32_t> seps = {U',', U'\u3001'};
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"a", {"a"}},
      {",a,,b,", {"", "a", "", "b", ""}},
      {"x\u3001y", {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mv::split_by_chars(c.text, seps), c.pieces) << c.text;

  DuzAzizazuvSettings s;
  using Set = std::unordered_set<std::string>;
  EXPECT_EQ(mv::tokenize("  a b-a (c)", s), (Set{"a", "b", "c"}));
  s.case_insensitive = true;
  EXPECT_EQ(mv::tokenize("Stra\u00dfe straSSe", s), (Set{"STRASSE"}));
  EXPECT_EQ(mv::tokenize("", s), Set{});
}

TEST(ComparerMoves, BlockText) {
  xmllinq::Dom dom;
  const auto atoms = story(dom, {{'-', "  Caf\u00e9\tau  lait "}, {'-', "x"}});
  DuzAzizazuvSettings s;
  const std::vector<std::size_t> idx = {0, 1, 2, 3};
  const auto b = mv::precompute_block(dom, atoms, idx, s);
  EXPECT_EQ(b.text, "  Caf\u00e9\tau  lait \nx\n");
  EXPECT_EQ(b.normalized, "Caf\u00e9 au lait x");
  EXPECT_EQ(b.word_count, 4u);
  EXPECT_EQ(b.tokens.size(), 4u);
  EXPECT_EQ(b.char_count, 19u);
  // White space that is no word separator stays inside a token as a blank.
  s.word_separators = {U','};
  const auto c = mv::precompute_block(dom, atoms, idx, s);
  EXPECT_EQ(c.word_count, 1u);
  EXPECT_TRUE(c.tokens.contains("Caf\u00e9 au lait x"));
}

TEST(ComparerMoves, DetectionRules) {
  const std::string ten = words(0, 10);
  struct Case {
    const char* name;
    std::vector<Para> paras;
    std::string want;
    double threshold = 0.9;
    bool case_insensitive = false;
    bool detection = true;
  };
  const std::vector<Case> cases = {
      {"deleted only", {{'-', ten}, {'=', "x"}}, "- ="},
      {"moved paragraph", {{'-', ten}, {'=', "x"}, {'+', ten}}, "<1 = >1"},
      {"detection off", {{'-', ten}, {'=', "x"}, {'+', ten}}, "- = +", 0.9, false, false},
      {"five words are too short", {{'-', words(0, 5)}, {'+', words(0, 5)}}, "- +"},
      {"short inserted block is no candidate", {{'-', words(0, 6)}, {'+', words(0, 5) + " w0"}}, "- +"},
      {"two-paragraph run moves piecewise",
       {{'-', ten}, {'-', words(20, 10)}, {'=', "x"}, {'+', words(20, 10)}, {'=', "y"}, {'+', ten}},
       "<1 <2 = >2 = >1"},
      {"10 and 11 words pass the size test", {{'-', ten}, {'+', ten + " " + ten.substr(0, 2)}}, "<1 >1"},
      {"9 and 11 words do not", {{'-', words(0, 9)}, {'+', words(0, 9) + " w0 w1"}}, "- +"},
      {"exactly 0.97 is accepted", {{'-', words(0, 100)}, {'+', words(0, 97)}}, "<1 >1"},
      {"0.969 is not", {{'-', words(0, 1000)}, {'+', words(0, 969)}}, "- +"},
      {"threshold 0.99 raises the bar", {{'-', words(0, 100)}, {'+', words(0, 97)}}, "- +", 0.99},
      {"threshold 0.5 stays at 0.97", {{'-', words(0, 99)}, {'+', words(0, 95)}}, "- +", 0.5},
      {"ties go to the earlier block",
       {{'-', ten}, {'=', "x"}, {'-', ten}, {'=', "y"}, {'+', ten}, {'=', "z"}, {'+', ten}},
       "<1 = <2 = >1 = >2"},
      {"letter case differs", {{'-', ten}, {'+', words(0, 10, "W")}}, "- +"},
      {"letter case ignored", {{'-', ten}, {'+', words(0, 10, "W")}}, "<1 >1", 0.9, true},
      {"word order and repeats ignored", {{'-', ten}, {'+', words(5, 5) + " " + words(0, 5) + " w1"}}, "<1 >1"},
      {"three moves named in order",
       {{'-', words(0, 8)}, {'-', words(10, 8)}, {'-', words(20, 8)}, {'=', "x"}, {'+', words(20, 8)},
        {'+', words(0, 8)}, {'+', words(10, 8)}},
       "<1 <2 <3 = >3 >1 >2"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto atoms = story(dom, c.paras);
    DuzAzizazuvSettings s;
    s.move_threshold = c.threshold;
    s.case_insensitive = c.case_insensitive;
    s.move_detection = c.detection;
    mv::detect_moves_memoized(dom, atoms, s);
    EXPECT_EQ(outcome(atoms), c.want) << c.name;
    for (const auto& a : atoms)
      if (a.move_group()) {
        EXPECT_EQ(*a.move_name(), "move" + std::to_string(*a.move_group())) << c.name;
      }
  }
}

// The pairing compares a deleted block only with the inserted blocks that
// share one of its rarest tokens; with the trace on it compares every pair.
// Both must pair alike, near the threshold too: stories of blocks drawn
// from one small vocabulary, inserted ones often a copy of a deleted one
// with a few words changed, dropped or added, the words joined by varied
// white space, some of them not ASCII and a few cased at random, with letter
// case ignored in every other round.
TEST(ComparerMoves, IndexedPairingMatchesTheFullScan) {
  std::mt19937 rng(20261215);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t moved = 0, copies_left = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<std::size_t>> deleted;
    std::vector<Para> paras;
    auto text = [&](const std::vector<std::size_t>& ws) {
      static const char* const joins[] = {" ", " ", " ", "  ", "\t", "\u00a0", " \u2003"};
      std::string out;
      for (const auto w : ws) {
        if (!out.empty()) out += joins[below(std::size(joins))];
        out += (below(12) == 0 ? "V" : "v") + std::to_string(w) + (w % 9 == 0 ? "\u00e9" : "");
      }
      return out;
    };
    const std::size_t vocabulary = 20 + below(200);
    const std::size_t blocks = 5 + below(40);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::vector<std::size_t> ws;
      if (!deleted.empty() && below(2) == 0) {
        ws = deleted[below(deleted.size())];
        for (std::size_t e = below(4); e-- > 0;) {
          switch (below(3)) {
            case 0: ws[below(ws.size())] = below(vocabulary); break;
            case 1: if (ws.size() > 1) ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(below(ws.size()))); break;
            default: ws.push_back(below(vocabulary));
          }
        }
        paras.push_back({'+', text(ws)});
      } else {
        for (std::size_t n = 3 + below(120); n-- > 0;) ws.push_back(below(vocabulary));
        const bool del = below(3) != 0;
        if (del) deleted.push_back(ws);
        paras.push_back({del ? '-' : '+', text(ws)});
      }
      if (below(4) == 0) paras.push_back({'=', "x"});
    }
    xmllinq::Dom dom;
    auto indexed = story(dom, paras);
    auto scanned = indexed;
    DuzAzizazuvSettings settings;
    settings.case_insensitive = round % 2 == 1;
    mv::detect_moves_memoized(dom, indexed, settings);
    ::setenv("DURERARI_DEBUG_MOVES", "1", 1);
    testing::internal::CaptureStderr();
    mv::detect_moves_memoized(dom, scanned, settings);
    (void)testing::internal::GetCapturedStderr();
    ::unsetenv("DURERARI_DEBUG_MOVES");
    EXPECT_EQ(outcome(indexed), outcome(scanned)) << "round " << round;
    // Laid out a character an atom, the summaries read the characters'
    // shared elements: the pairing is the same as the full scan's.
    auto chars_indexed = char_story(dom, paras);
    auto chars_scanned = chars_indexed;
    mv::detect_moves_memoized(dom, chars_indexed, settings);
    ::setenv("DURERARI_DEBUG_MOVES", "1", 1);
    testing::internal::CaptureStderr();
    mv::detect_moves_memoized(dom, chars_scanned, settings);
    (void)testing::internal::GetCapturedStderr();
    ::unsetenv("DURERARI_DEBUG_MOVES");
    EXPECT_EQ(atom_outcome(chars_indexed), atom_outcome(chars_scanned)) << "round " << round;
    EXPECT_EQ(outcome(indexed), outcome_by_paragraph(dom, chars_indexed)) << "round " << round;
    for (const auto& a : indexed) {
      moved += a.status == CorrelationStatus::MovedDestination ? 1 : 0;
      copies_left += a.status == CorrelationStatus::Inserted ? 1 : 0;
    }
  }
  // Both outcomes occur: the stories test the threshold, not only one side of it.
  EXPECT_GT(moved, 0u);
  EXPECT_GT(copies_left, 0u);
}

// Twelve deleted paragraphs each moved (the first `exact` unchanged, the
// rest with one word in a hundred changed, similarity 0.98) and a short
// deleted paragraph whose length sets the deleted-to-inserted size ratio.
std::vector<Para> thrash_story(std::size_t moves, std::size_t exact, double ratio) {
  std::vector<Para> paras, ins;
  std::size_t ins_chars = 0, del_chars = 0;
  for (std::size_t m = 0; m < moves; ++m) {
    const std::string d = words(1000 * m, 100);
    const std::string i = m < exact ? d : words(1000 * m, 99) + " changed";
    paras.push_back({'-', d});
    ins.push_back({'+', i});
    del_chars += d.size() + 1;
    ins_chars += i.size() + 1;
  }
  const auto want = static_cast<std::size_t>(ratio * static_cast<double>(ins_chars) + 0.5);
  paras.push_back({'-', std::string(want - del_chars - 1, 'x')});
  paras.push_back({'=', "x"});
  for (auto& p : ins) paras.push_back(std::move(p));
  return paras;
}

TEST(ComparerMoves, ThrashDropGuard) {
  struct Case {
    std::size_t moves, exact;
    double ratio;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {12, 8, 2.0, true}, {12, 12, 3.0, true}, {11, 8, 2.0, false}, {12, 7, 2.0, false}, {12, 8, 1.99, false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto atoms = story(dom, thrash_story(c.moves, c.exact, c.ratio));
    mv::detect_moves_memoized(dom, atoms, DuzAzizazuvSettings{});
    std::size_t moved = 0;
    for (const auto& a : atoms) moved += a.status == CorrelationStatus::MovedSource ? 1 : 0;
    EXPECT_EQ(moved, c.dropped ? 0u : 2 * c.moves) << c.moves << " " << c.exact << " " << c.ratio;
  }
}

// ---- Traces, checked in a child run of this test binary ----

// The scenarios a child run plays; the parent names one in the environment.
std::vector<Para> trace_scenario(const std::string& name) {
  if (name == "basic")
    return {{'-', words(0, 6)},
            {'-', "alpha \"beta\" gamma\\ delta\tepsilon zeta"},
            {'-', "tiny"},
            {'=', "x"},
            {'+', words(0, 6)}};
  if (name == "thrash") return thrash_story(12, 8, 2.0);
  if (name == "unmatched")
    return {{'-', words(0, 6)}, {'-', words(10, 6)}, {'-', words(20, 6)}, {'-', words(30, 6)},
            {'-', words(40, 6)}, {'-', words(50, 6)}, {'-', words(60, 6)}, {'+', words(90, 6)}};
  return {{'-', words(0, 6)}, {'=', "x"}};
}

TEST(ComparerMovesTraceChild, Play) {
  const char* name = std::getenv("QRV_MOVES_TRACE_SCENARIO");
  if (!name) GTEST_SKIP() << "run by ComparerMoves.Traces";
  xmllinq::Dom dom;
  auto atoms = story(dom, trace_scenario(name));
  DuzAzizazuvSettings s;
  if (std::string(name) == "basic") s.move_threshold = 1.0;
  mv::detect_moves_memoized(dom, atoms, s);
}

// The "[moves]" lines a child run writes on stderr.
std::vector<std::string> child_trace(const std::string& scenario, bool tracing) {
  std::string cmd = "env QRV_MOVES_TRACE_SCENARIO=" + scenario;
  cmd += tracing ? " DURERARI_DEBUG_MOVES=" : " -u DURERARI_DEBUG_MOVES";
  cmd += " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=ComparerMovesTraceChild.Play 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  if (!p) return lines;
  std::string cur;
  for (int ch; (ch = std::fgetc(p)) != EOF;) {
    if (ch == '\n') {
      if (cur.starts_with("[moves]")) lines.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(ch);
    }
  }
  pclose(p);
  return lines;
}

TEST(ComparerMoves, Traces) {
  struct Case {
    std::string scenario;
    bool tracing;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"basic",
       true,
       {"[moves] del_runs=1 ins_runs=1 del_paras=3 ins_paras=1 min_words=6 thr=1",
        R"([moves] unmatched del words=6 chars=39 preview="alpha \"beta\" gamma\\ delta\tepsilon zeta\n")",
        "[moves] pending=1 near_exact=1 del_chars=62 ins_chars=18 size_ratio=3.44",
        "[moves] matched=1 considered_del=2 skipped_short_del=1 best_jaccard=1.000"}},
      {"basic", false, {}},
      {"deleted only", true, {}},
      {"thrash",
       true,
       {"[moves] del_runs=1 ins_runs=1 del_paras=13 ins_paras=12 min_words=6 thr=0.9",
        "[moves] pending=12 near_exact=8 del_chars=14392 ins_chars=7196 size_ratio=2.00",
        "[moves] thrash drop (expansion): pending=12 near_exact=8 size_ratio=2.00",
        "[moves] matched=0 considered_del=12 skipped_short_del=1 best_jaccard=1.000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(child_trace(c.scenario, c.tracing), c.want) << c.scenario;
  // Unmatched lines only for the first five considered deleted blocks.
  const auto lines = child_trace("unmatched", true);
  std::size_t unmatched = 0;
  for (const auto& l : lines) unmatched += l.starts_with("[moves] unmatched") ? 1 : 0;
  EXPECT_EQ(unmatched, 5u);
  EXPECT_EQ(lines.back(), "[moves] matched=0 considered_del=7 skipped_short_del=0 best_jaccard=0.000");
}

}  // namespace
