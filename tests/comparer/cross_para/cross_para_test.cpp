#include "comparer/cross_para/cross_para.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "namespaces.h"

namespace {

namespace cp = comparer::cross_para;
using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer::atoms::ComparisonUnitAtom;
using comparer::atoms::ComparisonUnitWord;
using comparer::atoms::CorrelatedSequence;
using comparer_test::parse_body;
using cp::is_stop_word;
using cp::STOP_WORDS;
using namespaces::W;
using Units = std::vector<ComparisonUnit>;

TEST(StopWords, TableIsFixedAndLowerCase) {
  ASSERT_EQ(STOP_WORDS.size(), 110u);
  EXPECT_EQ(STOP_WORDS.front(), "a");
  EXPECT_EQ(STOP_WORDS[2], "the");
  EXPECT_EQ(STOP_WORDS.back(), "own");
  for (const std::string_view w : STOP_WORDS)
    EXPECT_TRUE(std::none_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << w;
}

TEST(StopWords, MembershipFoldsAsciiCaseOnly) {
  struct Case { std::string_view word; bool stop; };
  for (const Case c : {Case{"The", true}, Case{"THE", true}, Case{"the", true}, Case{"i", true},
                       Case{"I", true}, Case{"own", true}, Case{"th\xC3\xA9", false}, Case{"theirs", false},
                       Case{"", false}, Case{"contract", false}, Case{"1the", false}, Case{"abouts", false},
                       Case{"betweenness", false}, Case{"\xC3\x9Cnder", false}})
    EXPECT_EQ(is_stop_word(c.word), c.stop) << c.word;
  // Every entry, as it stands and upper-cased.
  for (const std::string_view w : STOP_WORDS) {
    std::string upper(w);
    for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(is_stop_word(w)) << w;
    EXPECT_TRUE(is_stop_word(upper)) << upper;
  }
}

// ---- helpers ----

Units units_of(xmllinq::Dom& dom, std::string_view body, const DuzAzizazuvSettings& s = {}) {
  const auto root = parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

std::string para(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

Units words_of(const Units& units) {
  std::vector<const ComparisonUnit*> out;
  EXPECT_TRUE(cp::flatten::words(units, out));
  Units copy;
  for (const auto* u : out) copy.push_back(*u);
  return copy;
}

Units slice(const Units& u, std::size_t from, std::size_t to) { return Units(u.begin() + from, u.begin() + to); }

CorrelatedSequence eq(Units a, Units b) { return {std::move(a), std::move(b), CorrelationStatus::Equal}; }
CorrelatedSequence del(Units a) { return {std::move(a), std::nullopt, CorrelationStatus::Deleted}; }
CorrelatedSequence ins(Units b) { return {std::nullopt, std::move(b), CorrelationStatus::Inserted}; }

// Blocks as letters: P unchanged pair, p changed pair, O, M, B; a trailing
// "-" marks a paragraph that is not plain.
std::string blocks_of(const cp::Stream& st) {
  std::string out;
  for (const auto& b : st.blocks) {
    if (!out.empty()) out += ' ';
    switch (b.kind) {
      case cp::Block::Kind::Pair:
        out += b.unchanged ? "P" : "p";
        if (!st.plain(true, b.original) || !st.plain(false, b.modified)) out += '-';
        break;
      case cp::Block::Kind::OriginalOnly:
        out += st.plain(true, b.original) ? "O" : "O-";
        break;
      case cp::Block::Kind::ModifiedOnly:
        out += st.plain(false, b.modified) ? "M" : "M-";
        break;
      case cp::Block::Kind::Barrier:
        out += 'B';
        break;
    }
  }
  return out;
}

// The text of a sequence list: "=", "-", "+" per sequence, then its units'
// text on each side ("|" for a mark), "/" between the sides of an Equal.
std::string sequences_text(const xmllinq::Dom& dom, const std::vector<CorrelatedSequence>& list) {
  const auto side = [&](const std::optional<Units>& units) {
    std::string out;
    if (!units) return out;
    std::vector<const ComparisonUnit*> words;
    cp::flatten::words(*units, words);
    for (const auto* u : words) out += cp::is_mark(dom, *u) ? std::string("|") : cp::unit_text(dom, *u);
    return out;
  };
  std::string out;
  for (const auto& s : list) {
    if (!out.empty()) out += ' ';
    if (s.status == CorrelationStatus::Equal) {
      const std::string a = side(s.before), b = side(s.after);
      out += "=" + (a == b ? a : a + "/" + b);
    } else if (s.status == CorrelationStatus::Deleted) {
      out += "-" + side(s.before);
    } else if (s.status == CorrelationStatus::Inserted) {
      out += "+" + side(s.after);
    } else {
      out += "?";
    }
  }
  return out;
}

// A detached word of one w:t atom holding text, in a run in a paragraph.
ComparisonUnit word(xmllinq::Dom& dom, std::string_view text) {
  const auto p = dom.new_element(W::p());
  const auto r = dom.new_element(W::r());
  const auto t = dom.new_element(W::t());
  dom.add(p, r);
  dom.add(r, t);
  ComparisonUnitWord w;
  if (!text.empty()) {
    const auto content = dom.new_element(W::t());
    dom.add_text(content, text);
    ComparisonUnitAtom a;
    a.content = content;
    a.set_ancestors(comparer::atoms::AncestorList(std::vector<xmllinq::NodeId>{p, r, t}));
    w.atoms = comparer::atoms::WordAtoms(std::vector<ComparisonUnitAtom>{std::move(a)});
  }
  return ComparisonUnit{std::move(w)};
}

// ---- the stream ----

TEST(CrossParaStream, BlocksOfSmallBodies) {
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  const Units a = units_of(dom, para("alpha beta") + para("gamma delta") + para("x, y"));
  const Units b = units_of(dom, para("alpha beta") + para("gamma delta") + para("q, r"));
  const Units wa2 = words_of(slice(a, 2, 3)), wb2 = words_of(slice(b, 2, 3));
  ASSERT_EQ(wa2.size(), 5u);  // "x" "," " " "y" and the mark
  struct Case {
    const char* name;
    std::vector<CorrelatedSequence> seqs;
    const char* blocks;
  };
  std::vector<Case> cases;
  cases.push_back({"identical paragraphs", {eq(slice(a, 0, 2), slice(b, 0, 2))}, "P P"});
  cases.push_back({"an unchanged pair after a one-sided paragraph is changed",
                   {del(slice(a, 0, 1)), eq(slice(a, 1, 2), slice(b, 1, 2))},
                   "O p"});
  // "x, y" against "q, r": only the comma, the blank and the mark are shared.
  {
    std::vector<CorrelatedSequence> v;
    v.push_back(del(slice(wa2, 0, 1)));
    v.push_back(ins(slice(wb2, 0, 1)));
    v.push_back(eq(slice(wa2, 1, 3), slice(wb2, 1, 3)));
    v.push_back(del(slice(wa2, 3, 4)));
    v.push_back(ins(slice(wb2, 3, 4)));
    v.push_back(eq(slice(wa2, 4, 5), slice(wb2, 4, 5)));
    cases.push_back({"common punctuation only splits the pair", std::move(v), "O M"});
  }
  cases.push_back({"equal sides of different word counts are a barrier",
                   {eq(slice(a, 0, 1), slice(b, 2, 3)), eq(slice(a, 1, 2), slice(b, 1, 2))}, "B P"});
  for (const auto& c : cases) {
    const auto st = cp::build_stream(dom, c.seqs, s);
    EXPECT_EQ(blocks_of(st), c.blocks) << c.name;
  }
}

TEST(CrossParaStream, ParagraphsThatAreNotPlain) {
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  const std::string link = "<w:p><w:hyperlink><w:r><w:t>linked</w:t></w:r></w:hyperlink></w:p>";
  const std::string tab = "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>";
  const std::string table = "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>";
  for (const auto& [body, blocks] : std::vector<std::pair<std::string, std::string>>{
           {link, "O-"}, {tab, "O-"}, {para("plain words"), "O"}, {table, "B"}}) {
    const Units a = units_of(dom, body);
    const std::vector<CorrelatedSequence> seqs{del(a)};
    EXPECT_EQ(blocks_of(cp::build_stream(dom, seqs, s)), blocks) << body;
  }
}

// The paragraphs, blocks and entry maps of the stream against a walk that
// gathers each side's open paragraph entry by entry: random lists of
// deleted, inserted and equal words (with and without letters) and marks,
// with barriers between them.
TEST(CrossParaStream, ParagraphEntriesMatchAnEntryByEntryWalk) {
  std::mt19937 rng(20261216);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  const auto mark = [&] {
    ComparisonUnitAtom a;
    a.content = dom.new_element(W::p_pr());
    ComparisonUnitWord w;
    w.atoms = comparer::atoms::WordAtoms(std::vector<ComparisonUnitAtom>{std::move(a)});
    return ComparisonUnit{std::move(w)};
  };
  const auto some = [&] {
    Units out;
    for (std::size_t n = 1 + below(4); n-- > 0;)
      out.push_back(below(4) == 0 ? mark() : word(dom, below(3) == 0 ? "," : "w" + std::to_string(below(9))));
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<CorrelatedSequence> seqs;
    for (std::size_t n = below(24); n-- > 0;) {
      switch (below(7)) {
        case 0: seqs.push_back(del(some())); break;
        case 1: seqs.push_back(ins(some())); break;
        case 2: seqs.push_back(eq(some(), Units{word(dom, "x"), word(dom, "y"), word(dom, "z"), word(dom, "q"),
                                                  word(dom, "r")})); break;  // a barrier, mostly
        default: {
          Units a = some(), b;
          for (const auto& u : a) b.push_back(cp::is_mark(dom, u) ? mark() : word(dom, "v"));
          seqs.push_back(eq(std::move(a), std::move(b)));
        }
      }
    }
    const auto st = cp::build_stream(dom, seqs, s);
    // The walk: entries gather per side until that side's mark closes them.
    std::vector<cp::Para> original, modified;
    std::vector<std::size_t> original_of(st.entries.size(), cp::NONE), modified_of(st.entries.size(), cp::NONE);
    cp::Para open_a, open_b;
    std::vector<std::size_t> gathered_a, gathered_b;
    bool a_same = true, b_same = true, lettered = false;
    std::string blocks;  // as blocks_text reads the stream's
    const auto close = [](cp::Para& open, std::vector<std::size_t>& gathered, std::size_t e, bool keep,
                          std::vector<cp::Para>& out) {
      open.mark = e;
      if (keep) open.entries = gathered;
      gathered.clear();
      out.push_back(std::move(open));
      open = cp::Para{};
    };
    for (std::size_t e = 0; e < st.entries.size(); ++e) {
      const auto& item = st.entries[e].item;
      if (!item) {
        if (!gathered_a.empty()) open_a.unbroken = false;
        if (!gathered_b.empty()) open_b.unbroken = false;
        blocks += 'B';
        continue;
      }
      const bool a_side = item->kind != cp::Item::Kind::Inserted, b_side = item->kind != cp::Item::Kind::Deleted;
      const bool is_mark = cp::is_mark(dom, a_side ? *item->original : *item->modified);
      if (a_side) original_of[e] = original.size();
      if (b_side) modified_of[e] = modified.size();
      if (!is_mark) {
        if (a_side) gathered_a.push_back(e);
        if (b_side) gathered_b.push_back(e);
        if (item->kind == cp::Item::Kind::Deleted) a_same = false;
        if (item->kind == cp::Item::Kind::Inserted) b_same = false;
        if (item->kind == cp::Item::Kind::Equal && cp::unit_text(dom, *item->original) != ",") lettered = true;
        continue;
      }
      if (item->kind == cp::Item::Kind::Equal) {
        const bool unchanged = a_same && b_same;
        close(open_a, gathered_a, e, !unchanged, original);
        close(open_b, gathered_b, e, !unchanged, modified);
        blocks += unchanged ? "P" : lettered ? "p" : "OM";
        a_same = b_same = true;
        lettered = false;
      } else if (a_side) {
        close(open_a, gathered_a, e, true, original);
        blocks += 'O';
        a_same = false;
      } else {
        close(open_b, gathered_b, e, true, modified);
        blocks += 'M';
        b_same = false;
      }
    }
    for (const std::size_t e : gathered_a) original_of[e] = cp::NONE;
    for (const std::size_t e : gathered_b) modified_of[e] = cp::NONE;
    const auto same = [&](const std::vector<cp::Para>& got, const std::vector<cp::Para>& want) {
      ASSERT_EQ(got.size(), want.size()) << "round " << round;
      for (std::size_t p = 0; p < got.size(); ++p) {
        EXPECT_EQ(got[p].entries, want[p].entries) << "round " << round << " paragraph " << p;
        EXPECT_EQ(got[p].mark, want[p].mark) << "round " << round << " paragraph " << p;
        EXPECT_EQ(got[p].unbroken, want[p].unbroken) << "round " << round << " paragraph " << p;
      }
    };
    same(st.original, original);
    same(st.modified, modified);
    if (!gathered_a.empty() || !gathered_b.empty()) blocks += 'B';
    std::string got_blocks;
    for (const auto& b : st.blocks) {
      switch (b.kind) {
        case cp::Block::Kind::Pair: got_blocks += b.unchanged ? "P" : "p"; break;
        case cp::Block::Kind::OriginalOnly: got_blocks += 'O'; break;
        case cp::Block::Kind::ModifiedOnly: got_blocks += 'M'; break;
        case cp::Block::Kind::Barrier: got_blocks += 'B'; break;
      }
    }
    EXPECT_EQ(got_blocks, blocks) << "round " << round;
    for (std::size_t e = 0; e < st.entries.size(); ++e) {
      const auto& item = st.entries[e].item;
      if (!item) continue;
      if (item->kind != cp::Item::Kind::Inserted) {
        EXPECT_EQ(st.paragraph_of(true, e), original_of[e]) << "round " << round << " entry " << e;
      }
      if (item->kind != cp::Item::Kind::Deleted) {
        EXPECT_EQ(st.paragraph_of(false, e), modified_of[e]) << "round " << round << " entry " << e;
      }
    }
  }
}

// ---- tokens and units ----

TEST(CrossParaTokens, Table) {
  xmllinq::Dom dom;
  struct Case {
    std::string text;
    bool ci, cs;
    std::string norm;
    std::size_t chars;
    bool sep, connective;
  };
  const std::vector<Case> cases = {
      {"a", false, true, "a", 1, false, false},
      {"\xC3\xA9", false, true, "\xC3\xA9", 1, false, false},
      {",", false, true, ",", 1, true, false},
      {" ", false, true, " ", 1, true, true},
      {"\xC2\xA0", false, false, "\xC2\xA0", 1, true, true},
      {"\xC2\xA0", false, true, " ", 1, true, true},
      {"ab", false, true, "ab", 2, false, false},
      {"", false, true, "", 0, false, false},
      {"stra\xC3\x9F" "e", true, true, "STRASSE", 6, false, false},
      {"Ab", true, true, "AB", 2, false, false},
      {"\t", false, true, "\t", 1, true, true},
  };
  for (const auto& c : cases) {
    const ComparisonUnit u = word(dom, c.text);
    const cp::Tok t = cp::token(dom, u, c.ci, c.cs);
    EXPECT_EQ(t.text, c.norm) << c.text;
    EXPECT_EQ(t.chars, c.chars) << c.text;
    EXPECT_EQ(t.sep, c.sep) << c.text;
    EXPECT_EQ(t.connective(), c.connective) << c.text;
  }
}

struct TokenFixture {
  xmllinq::Dom dom;
  std::vector<ComparisonUnit> units;
  cp::Tokens paras;

  // Paragraphs of tokens, one string per token.
  explicit TokenFixture(const std::vector<std::vector<std::string>>& texts) {
    for (const auto& p : texts) {
      auto& list = paras.emplace_back();
      for (const auto& t : p) list.push_back(cp::token(dom, units.emplace_back(word(dom, t)), false, true));
    }
    // Units moved while growing: point the tokens at their final places.
    std::size_t k = 0;
    for (auto& p : paras)
      for (auto& t : p) t.unit = &units[k++];
  }
  std::vector<const cp::Tok*> flat() const {
    std::vector<const cp::Tok*> out;
    for (const auto& p : paras)
      for (const auto& t : p) out.push_back(&t);
    return out;
  }
};

std::string keys(const std::vector<cp::Unit>& units) {
  std::string out;
  for (const auto& u : units) {
    if (!out.empty()) out += " ";
    out += u.key + "@" + std::to_string(u.start) + "x" + std::to_string(u.count) + "w" + std::to_string(u.weight);
  }
  return out;
}

// A paragraph's tokens are each its unit's token, whether the unit's atoms
// hold one ASCII byte each (read from the stream's shared elements) or not:
// letters of both cases, digits, separators, tabs, text beyond ASCII and a
// word longer than the byte buffer, with case ignored or not.
TEST(CrossParaTokens, ParagraphTokensAreTheirUnitsTokens) {
  const std::string long_word(100, 'x');
  const std::string body = para("Alpha beta, 12 GAMMA; d\xC3\xA9j\xC3\xA0 vu x") +
                           "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>B c</w:t></w:r></w:p>" +
                           para(long_word + " end.\xC2\xA0nbsp") + para("Mixed CASE words a Z");
  for (const bool ci : {false, true}) {
    for (const bool cs : {false, true}) {
      xmllinq::Dom dom;
      DuzAzizazuvSettings s;
      s.case_insensitive = ci;
      s.conflate_spaces = cs;
      const std::vector<CorrelatedSequence> seqs{del(units_of(dom, body, s)), ins(units_of(dom, para("other"), s))};
      const auto st = cp::build_stream(dom, seqs, s);
      ASSERT_EQ(st.original.size(), 4u);
      std::size_t tokens = 0;
      for (std::size_t p = 0; p < st.original.size(); ++p) {
        const auto& got = cp::paragraph_tokens(st, true, p);
        ASSERT_EQ(got.size(), st.original[p].entries.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          const ComparisonUnit& u = cp::unit_on(st.entries, st.original[p].entries[i], true);
          const cp::Tok want = cp::token(st, u);
          EXPECT_EQ(got[i].unit, &u);
          EXPECT_EQ(got[i].text, want.text) << ci << cs << " paragraph " << p << " token " << i;
          EXPECT_EQ(got[i].chars, want.chars) << want.text;
          EXPECT_EQ(got[i].sep, want.sep) << want.text;
          ++tokens;
        }
      }
      EXPECT_GT(tokens, 30u);
    }
  }
}

TEST(CrossParaUnits, CutAtBlanksDoubleSeparatorsAndParagraphStarts) {
  struct Case {
    std::vector<std::vector<std::string>> paras;
    std::string units;
  };
  const std::vector<Case> cases = {
      {{{"e", "-", "mail"}}, "e-mail@0x3w6"},
      {{{"e", " ", "mail"}}, "e@0x1w1 mail@2x1w4"},
      {{{"a", ",", ",", "b"}}, "a@0x1w1 b@3x1w1"},
      {{{"3", ".", "14"}}, "3.14@0x3w4"},
      {{{"end"}, {"-", "x"}}, "end@0x1w3 x@2x1w1"},
      {{{"end", "-"}, {"x"}}, "end@0x1w3 x@2x1w1"},
  };
  for (const auto& c : cases) {
    TokenFixture f(c.paras);
    const auto starts = cp::paragraph_starts(f.paras);
    EXPECT_EQ(keys(cp::build_units(f.flat(), starts, 0, starts.back())), c.units) << c.units;
  }
}

TEST(CrossParaUnits, WeightedLcsAndTokenMatches) {
  TokenFixture a({{"x", " ", "e", "-", "mail"}});
  TokenFixture b({{"mail"}});
  const auto ua = cp::build_units(a.flat(), cp::paragraph_starts(a.paras), 0, 5);
  const auto ub = cp::build_units(b.flat(), cp::paragraph_starts(b.paras), 0, 1);
  EXPECT_TRUE(cp::unit_lcs(ua, ub, false).empty());
  const auto pairs = cp::unit_lcs(ua, ub, true);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (cp::Match{1, 0}));
  std::vector<cp::Match> m;
  cp::unit_match_tokens(ua[1], ub[0], m);
  EXPECT_EQ(m, (std::vector<cp::Match>{{4, 0}}));
  // Equal keys of different token counts give the one start-to-start match.
  cp::Unit u{"k", "a", "b", 3, 3, 2}, v{"k", "c", "d", 7, 5, 2};
  m.clear();
  cp::unit_match_tokens(u, v, m);
  EXPECT_EQ(m, (std::vector<cp::Match>{{3, 7}}));
  // On a tie the original side advances: "a b" against "b a" keeps "b".
  const std::vector<cp::Unit> x{{"a", "a", "a", 0, 1, 1}, {"b", "b", "b", 1, 1, 1}};
  const std::vector<cp::Unit> y{{"b", "b", "b", 0, 1, 1}, {"a", "a", "a", 1, 1, 1}};
  EXPECT_EQ(cp::unit_lcs(x, y, false), (std::vector<cp::Match>{{1, 0}}));
}

// The unit LCS of a large table compares each pair's key, first and last
// texts as numbers given once a text, of a small one the texts: both give
// the matches of a table filled by comparing the texts themselves, whole
// or partial, with some pairs forbidden or none, over units drawn from few
// texts, some keys of two tokens; the modified units from the same texts,
// from others only, or from others and one of them, half of them after a
// copy of a head of the original units.
TEST(CrossParaUnits, WeightedLcsMatchesATextComparingTable) {
  const auto reference = [](const std::vector<cp::Unit>& a, const std::vector<cp::Unit>& b, bool partial,
                            const std::function<bool(std::size_t, std::size_t)>& forbid) {
    std::vector<cp::Match> out;
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 || m == 0) return out;
    const auto weight = [&](std::size_t i, std::size_t j) -> std::uint64_t {
      if (forbid && forbid(i, j)) return 0;
      const cp::Unit& u = a[i];
      const cp::Unit& v = b[j];
      if (u.key == v.key) return std::max<std::size_t>(1, std::min(u.weight, v.weight));
      if (!partial) return 0;
      if (u.count >= 2 && v.count == 1 && (v.key == u.first || v.key == u.last)) return std::max<std::size_t>(1, v.weight);
      if (u.count == 1 && v.count >= 2 && (u.key == v.first || u.key == v.last)) return std::max<std::size_t>(1, u.weight);
      return 0;
    };
    const std::size_t w = m + 1;
    std::vector<std::uint64_t> d((n + 1) * w, 0);
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;) {
        std::uint64_t best = std::max(d[(i + 1) * w + j], d[i * w + j + 1]);
        if (const std::uint64_t x = weight(i, j); x > 0) best = std::max(best, x + d[(i + 1) * w + j + 1]);
        d[i * w + j] = best;
      }
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      const std::uint64_t x = weight(i, j);
      if (x > 0 && d[i * w + j] == x + d[(i + 1) * w + j + 1]) {
        out.emplace_back(i, j);
        ++i;
        ++j;
      } else if (d[(i + 1) * w + j] < d[i * w + j + 1]) {
        ++j;
      } else {
        ++i;
      }
    }
    return out;
  };
  static const std::vector<std::string> TEXTS = {"a", "b", "c", "ab", "", "b-c"};
  static const std::vector<std::string> OTHERS = {"x", "y", "xy", "y-x"}, OTHERS_AND_ONE = {"x", "y", "b"};
  std::mt19937 rng(20261216);
  const auto below = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  const auto units = [&](std::size_t n, const std::vector<std::string>& texts) {
    std::vector<cp::Unit> out;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string_view first = texts[below(texts.size())], last = texts[below(texts.size())];
      const bool two = below(3) == 0;
      out.push_back({two ? std::string(first) + "-" + std::string(last) : std::string(first), first,
                     two ? last : first, k, std::size_t{two ? 3u : 1u}, below(4)});
    }
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    const std::size_t most = round % 4 == 0 ? 150 : 9;
    const std::size_t pool = below(3);
    const auto a = units(below(most), TEXTS);
    auto b = units(below(most), pool == 0 ? TEXTS : pool == 1 ? OTHERS : OTHERS_AND_ONE);
    // Half the rounds b starts with a copy of a head of a, a unit of it
    // sometimes of another weight.
    if (below(2) == 0) {
      std::vector<cp::Unit> head(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(below(a.size() + 1)));
      if (!head.empty() && below(2) == 0) head[below(head.size())].weight = below(4);
      b.insert(b.begin(), head.begin(), head.end());
    }
    const bool partial = below(2) == 0;
    std::function<bool(std::size_t, std::size_t)> forbid;
    if (below(3) == 0) forbid = [](std::size_t i, std::size_t j) { return (i + 2 * j) % 5 == 0; };
    EXPECT_EQ(cp::unit_lcs(a, b, partial, forbid), reference(a, b, partial, forbid)) << "round " << round;
  }
}

// The words of a unit list read in place where paragraphs hold only words
// and on the stack from the first paragraph that holds a group: the same
// words, and the same refusal of a group that is no paragraph, as a plain
// recursive walk, over random lists of words, paragraphs, nested
// paragraphs and tables.
TEST(CrossParaUnits, FlattenedWordsMatchARecursiveWalk) {
  using comparer::ComparisonUnitGroupType;
  std::mt19937 rng(20261217);
  const auto below = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  std::size_t serial = 0;
  const auto leaf = [&] {
    ComparisonUnitWord w;
    w.serial = ++serial;
    return ComparisonUnit{std::move(w)};
  };
  const auto group = [](ComparisonUnitGroupType type, Units contents) {
    comparer::atoms::ComparisonUnitGroup g;
    g.group_type = type;
    g.contents = std::move(contents);
    return ComparisonUnit{comparer::atoms::Boxed<comparer::atoms::ComparisonUnitGroup>(std::move(g))};
  };
  std::function<Units(int)> list = [&](int depth) {
    Units out;
    for (std::size_t n = below(5); n-- > 0;) {
      const std::size_t kind = depth < 3 ? below(10) : 0;
      if (kind < 5)
        out.push_back(leaf());
      else if (kind < 9)
        out.push_back(group(ComparisonUnitGroupType::Paragraph, list(depth + 1)));
      else
        out.push_back(group(ComparisonUnitGroupType::Table, list(depth + 1)));
    }
    return out;
  };
  std::function<bool(const Units&, std::vector<std::uint64_t>&)> walk = [&](const Units& units,
                                                                         std::vector<std::uint64_t>& out) {
    for (const auto& u : units) {
      if (u.is_word()) {
        out.push_back(u.word().serial);
      } else if (u.group().group_type != ComparisonUnitGroupType::Paragraph || !walk(u.group().contents, out)) {
        return false;
      }
    }
    return true;
  };
  for (int round = 0; round < 500; ++round) {
    const Units units = list(0);
    std::vector<std::uint64_t> want;
    const bool want_ok = walk(units, want);
    std::vector<const ComparisonUnit*> got;
    const bool ok = cp::flatten::words(units, got);
    ASSERT_EQ(ok, want_ok) << "round " << round;
    if (!ok) continue;
    std::vector<std::uint64_t> got_serials;
    for (const auto* u : got) got_serials.push_back(u->word().serial);
    EXPECT_EQ(got_serials, want) << "round " << round;
  }
}

// ---- segmentation ----

std::vector<std::vector<std::string>> words_with_blanks(const std::vector<std::string>& paragraphs) {
  std::vector<std::vector<std::string>> out;
  for (const auto& p : paragraphs) {
    auto& list = out.emplace_back();
    std::size_t at = 0;
    while (at <= p.size()) {
      const std::size_t sp = p.find(' ', at);
      const std::string w = p.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      if (!w.empty()) list.push_back(w);
      if (sp == std::string::npos) break;
      list.push_back(" ");
      at = sp + 1;
    }
  }
  return out;
}

std::string segments_text(const std::optional<std::vector<cp::Segment>>& segs) {
  if (!segs) return "none";
  std::string out;
  for (const auto& s : *segs) {
    if (!out.empty()) out += " ";
    out += s.kind == cp::Segment::Kind::Both ? "B" : s.kind == cp::Segment::Kind::OriginalOnly ? "O" : "M";
    out += std::to_string(s.original ? s.original->count : 0) + "/" + std::to_string(s.modified ? s.modified->count : 0);
  }
  return out;
}

TEST(CrossParaSegment, Table) {
  using Anchors = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    const char* name;
    std::vector<std::string> original, modified;
    Anchors anchors;
    bool reaches_end;
    std::string segments;
  };
  const std::vector<Case> cases = {
      {"no original paragraph", {}, {"a b"}, {}, true, "none"},
      {"anchors not increasing", {"a", "b", "c"}, {"a", "b", "c", "d"}, {{0, 0}, {2, 1}, {1, 3}}, false, "none"},
      {"split of the last paragraph", {"alpha beta gamma delta"}, {"alpha beta", "gamma delta"}, {}, true,
       "M4/3 B3/3"},
      {"join at the end", {"alpha beta", "gamma delta"}, {"alpha beta gamma delta"}, {}, true, "O3/4 B3/3"},
      {"fully anchored pairs that keep their words", {"a b", "c d"}, {"a b", "c d"}, {{0, 0}, {1, 1}}, false,
       "none"},
      // Words that change within their own pairs keep every pair whole.
      {"fully anchored pairs that change in place", {"keep alpha", "beta rest"}, {"keep gamma", "delta rest"},
       {{0, 0}, {1, 1}}, false, "none"},
      // "alpha" ties the first original paragraph to the second modified one.
      {"fully anchored pairs a word moves across", {"keep alpha", "rest"}, {"keep", "alpha rest"}, {{0, 0}, {1, 1}},
       false, "M2/1 O1/2 B1/1"},
      // "the" and "of" are the gap's only matches: dropped, the modified
      // paragraph closes alone.
      {"stop words alone do not tie an anchored gap", {"keep the", "of rest"}, {"keep", "the of"}, {{0, 0}}, false,
       "B3/1 M3/3 O0/0"},
      // "alpha" ties the anchored paragraph to the next modified one; "beta"
      // lies past the last anchor on both sides, in paragraphs without one.
      {"content words do", {"keep alpha", "beta rest"}, {"keep", "alpha beta"}, {{0, 0}}, false,
       "M2/1 M1/3 O0/0 O3/0"},
  };
  for (const auto& c : cases) {
    TokenFixture a(words_with_blanks(c.original)), b(words_with_blanks(c.modified));
    EXPECT_EQ(segments_text(cp::segment_region(a.paras, b.paras, c.anchors, c.reaches_end)), c.segments) << c.name;
  }
}

TEST(CrossParaSegment, AnchoredPairCapsItsUnitTable) {
  const auto many = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
  };
  for (const auto& [m, present] : {std::pair{std::size_t{1000}, true}, std::pair{std::size_t{1001}, false}}) {
    // The anchored pair holds 1000 x m units; a one-sided paragraph follows.
    TokenFixture a(words_with_blanks({many(1000), "tail words here"}));
    TokenFixture b(words_with_blanks({many(m)}));
    const auto segs = cp::segment_region(a.paras, b.paras, {{0, 0}}, false);
    EXPECT_EQ(segs.has_value(), present) << m;
  }
}

// ---- rendering ----

std::string steps_text(const std::vector<cp::Step>& steps) {
  std::string out;
  for (const auto& s : steps) {
    if (!out.empty()) out += " ";
    out += s.kind == 0 ? "=" : s.kind == 1 ? "-" : "+";
  }
  return out;
}

TEST(CrossParaRender, EmitSegmentKeepsSharedBlankEdges) {
  TokenFixture a({{" ", "x", " "}}), b({{" ", "y", " "}});
  std::vector<cp::Step> steps;
  cp::emit_segment(a.flat(), b.flat(), 0, 3, 0, 3, steps);
  EXPECT_EQ(steps_text(steps), "= - + =");
  TokenFixture c(std::vector<std::vector<std::string>>{{"p", "q"}});
  steps.clear();
  cp::emit_segment(a.flat(), c.flat(), 0, 0, 0, 2, steps);
  EXPECT_EQ(steps_text(steps), "+ +");
}

TEST(CrossParaRender, MaterializedRenderingMatchesCoalescedOneUnitSequences) {
  // A rendering's placed units become the sequences push_coalesced makes
  // of one-unit stretches; its Equal original atoms are those sequences' count.
  xmllinq::Dom dom;
  const Units words = words_of(units_of(dom, para("alpha beta, gamma delta") + para("epsilon zeta eta") + para("")));
  ASSERT_GE(words.size(), 6u);
  std::mt19937 rng(59);
  for (int round = 0; round < 200; ++round) {
    cp::Rendering r;
    std::vector<CorrelatedSequence> reference;
    const std::size_t n = rng() % 12;
    for (std::size_t k = 0; k < n; ++k) {
      const ComparisonUnit* o = &words[rng() % words.size()];
      const ComparisonUnit* m = &words[rng() % words.size()];
      switch (rng() % 3) {
        case 0:
          r.placed.push_back({o, m, CorrelationStatus::Equal});
          cp::push_coalesced(reference, eq({*o}, {*m}));
          break;
        case 1:
          r.placed.push_back({o, nullptr, CorrelationStatus::Deleted});
          cp::push_coalesced(reference, del({*o}));
          break;
        default:
          r.placed.push_back({nullptr, m, CorrelationStatus::Inserted});
          cp::push_coalesced(reference, ins({*m}));
          break;
      }
      if (rng() % 4 == 0) r.marks.emplace_back(m, rng() % 2 ? o : nullptr);
    }
    const auto made = cp::materialize(r);
    EXPECT_EQ(sequences_text(dom, made.first), sequences_text(dom, reference)) << round;
    ASSERT_EQ(made.first.size(), reference.size()) << round;
    for (std::size_t k = 0; k < reference.size(); ++k) {
      EXPECT_EQ(made.first[k].status, reference[k].status) << round;
      EXPECT_EQ(made.first[k].before.has_value(), reference[k].before.has_value()) << round;
      EXPECT_EQ(made.first[k].after.has_value(), reference[k].after.has_value()) << round;
    }
    ASSERT_EQ(made.second.size(), r.marks.size()) << round;
    for (std::size_t k = 0; k < r.marks.size(); ++k) {
      EXPECT_EQ(made.second[k].first.hash(), r.marks[k].first->hash()) << round;
      EXPECT_EQ(made.second[k].second.has_value(), r.marks[k].second != nullptr) << round;
    }
    std::size_t atoms = 0;
    for (auto& seq : reference)
      if (seq.status == CorrelationStatus::Equal && seq.before)
        for (auto& u : *seq.before) atoms += u.descendant_content_atoms_count();
    EXPECT_EQ(cp::equal_original_atoms(r), atoms) << round;
    std::vector<cp::EqualPair> equal;
    cp::equal_pairs(r, equal);
    std::size_t equal_placed = 0;
    for (const auto& p : r.placed) equal_placed += p.status == CorrelationStatus::Equal;
    EXPECT_EQ(equal.size(), equal_placed) << round;
  }
}

// ---- gap pairing ----

cp::Bag bag(const std::string& text) {
  cp::Bag g;
  std::vector<std::pair<std::string, std::size_t>> tokens;
  const auto paragraphs = words_with_blanks({text});
  for (const auto& w : paragraphs.front()) {
    ++g.token_count;
    tokens.emplace_back(w, 1);
    if (w == " ") continue;
    ++g.word_count;
    ++g.letter_count;
    g.letters.emplace_back(w, 1);
    g.word_set.push_back(w);
    if (!is_stop_word(w)) g.words.push_back(w);
  }
  const auto merge = [](std::vector<std::pair<std::string, std::size_t>> v) {
    std::sort(v.begin(), v.end());
    std::vector<std::pair<std::string, std::size_t>> out;
    for (auto& [k, n] : v) {
      if (!out.empty() && out.back().first == k) out.back().second += n;
      else out.emplace_back(k, n);
    }
    return out;
  };
  g.tokens = merge(tokens);
  g.letters = merge(g.letters);
  std::sort(g.word_set.begin(), g.word_set.end());
  g.word_set.erase(std::unique(g.word_set.begin(), g.word_set.end()), g.word_set.end());
  for (const auto& [k, n] : g.letters)
    if (!is_stop_word(k)) g.content_letters.push_back(k);
  return g;
}

std::string partners_text(const cp::Partners& p) {
  std::string out;
  for (std::size_t a = 0; a < p.of_original.size(); ++a) {
    if (!out.empty()) out += " ";
    out += p.of_original[a] ? std::to_string(*p.of_original[a]) : "-";
  }
  return out;
}

TEST(CrossParaPairing, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> original, modified;
    std::string partners;  // per original: its modified partner or "-"
  };
  const std::vector<Case> cases = {
      {"one original and the modified sharing more", {"rent paid monthly by tenant"}, {"rent paid monthly", "by tenant"}, "0"},
      {"the shifted pair wins with a long ordered overlap",
       {"alpha bravo charlie delta echo"},
       {"alpha", "alpha bravo charlie delta echo"},
       "1"},
      {"nothing shared pairs nothing", {"alpha bravo", "charlie delta"}, {"xray yankee", "zulu quebec"}, "- -"},
      {"stop words do not count as shared", {"the of and"}, {"the of and"}, "0"},
      {"a last pair with an empty side", {"alpha bravo", ""}, {"alpha bravo", "zulu"}, "0 1"},
      // 3 against 10 skips the diagonal; the best pairs go first, the
      // earlier on a tie, and "golf hotel india" at modified 1 would cross.
      {"best pairs by margin without crossing",
       {"alpha bravo charlie", "delta echo foxtrot", "golf hotel india"},
       {"m0", "golf hotel india", "alpha bravo charlie", "m3", "m4", "delta echo foxtrot", "m6", "golf hotel india",
        "m8", "m9"},
       "2 5 7"},
  };
  for (const auto& c : cases) {
    std::vector<cp::Bag> o, m;
    for (const auto& t : c.original) o.push_back(bag(t));
    for (const auto& t : c.modified) m.push_back(bag(t));
    EXPECT_EQ(partners_text(cp::pair_gap(o, m)), c.partners) << c.name;
  }
}

// A gap whose sides share no word token that a pass could pair on is left
// unpaired without weighing its paragraphs; every other gap pairs as the
// passes over its bags do.
TEST(CrossParaPairing, GapsPairAsTheirBags) {
  struct Case {
    const char* name;
    std::vector<std::string> original, modified;
    std::string partners;  // per original: its modified partner or "-"
    bool case_insensitive = false;
  };
  std::vector<Case> cases = {
      {"a content word shared", {"rent paid monthly", "the term"}, {"rent paid", "of the law"}, "0 1"},
      {"stop words only, in a small gap", {"the of and", "it is"}, {"the of and", "it was"}, "0 1"},
      {"no letter shared", {"1 2 3", "alpha"}, {"1 2 3", "bravo"}, "- -"},
      {"one paragraph a side", {"alpha"}, {"bravo"}, "0"},
  };
  // Past the best-pair pass and the alignment, stop words no longer pair.
  Case large{"stop words only, in a large gap", {}, {}, ""};
  for (int i = 0; i < 2001; ++i) {
    large.original.push_back("the alpha" + std::to_string(i));
    large.modified.push_back("the bravo" + std::to_string(i));
    large.partners += i ? " -" : "-";
  }
  // A large gap's words are read without keeping its tokens: one shared word
  // pairs its paragraphs, as it stands or once upper-cased (beyond ASCII too).
  const auto large_sharing = [&](const char* name, const std::string& a, const std::string& b, bool fold) {
    Case c = large;
    c.name = name;
    c.original[0] = "the " + a;
    c.modified[0] = "the " + b;
    c.partners = "0" + c.partners.substr(1);
    c.case_insensitive = fold;
    return c;
  };
  cases.push_back(large_sharing("a word shared, in a large gap", "rent", "rent", false));
  cases.push_back(large_sharing("a word shared but for case, in a large gap", "rent", "RENT", true));
  cases.push_back(large_sharing("a word shared but for full case, in a large gap", "stra\xC3\x9F" "e", "STRASSE", true));
  cases.push_back(large_sharing("a word beyond ASCII shared, in a large gap", "caf\xC3\xA9", "caf\xC3\xA9", false));
  Case separators = large_sharing("separators and digits shared, in a large gap", "; 12", "; 12", false);
  separators.partners = large.partners;
  cases.push_back(std::move(separators));
  Case unfolded = large_sharing("a word that differs in case, in a large gap", "rent", "RENT", false);
  unfolded.partners = large.partners;
  cases.push_back(std::move(unfolded));
  cases.push_back(std::move(large));
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    s.case_insensitive = c.case_insensitive;
    std::string ba, bb;
    for (const auto& t : c.original) ba += para(t);
    for (const auto& t : c.modified) bb += para(t);
    const std::vector<CorrelatedSequence> seqs{del(units_of(dom, ba)), ins(units_of(dom, bb))};
    const auto st = cp::build_stream(dom, seqs, s);
    std::vector<std::size_t> os(c.original.size()), ms(c.modified.size());
    for (std::size_t i = 0; i < os.size(); ++i) os[i] = i;
    for (std::size_t j = 0; j < ms.size(); ++j) ms[j] = j;
    cp::Partners from_blocks;
    from_blocks.of_original.assign(os.size(), std::nullopt);
    for (const auto& b : cp::pair_gaps(st, os, ms))
      if (b.kind == cp::Block::Kind::Pair) from_blocks.of_original[b.original] = b.modified;
    EXPECT_EQ(partners_text(from_blocks), c.partners) << c.name;
    if (c.original.size() > 10) continue;
    std::vector<cp::Bag> o, m;
    for (const auto p : os) o.push_back(cp::make_bag(st, p, true));
    for (const auto p : ms) m.push_back(cp::make_bag(st, p, false));
    EXPECT_EQ(partners_text(cp::pair_gap(o, m)), c.partners) << c.name;
  }
}

// The gap pairing weighs bags whose texts are numbered once per stream,
// shared by its gaps: random gaps, two to a stream, pair as the passes over
// their bags of texts do.
TEST(CrossParaPairing, NumberedBagsPairAsTheirTexts) {
  const std::vector<std::string> vocabulary = {
      "rent", "Rent", "RENT", "paid", "monthly", "tenant", "the", "of", "and", "The", "42", "x1", "a-b",
      "Stra\xC3\x9F" "e", "STRASSE", "caf\xC3\xA9", "CAF\xC3\x89", "na\xC3\xAF" "ve", ";", "(1)", "term", "notice"};
  std::mt19937 rng(20261216);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 150; ++round) {
    const auto paragraphs = [&] {
      std::vector<std::string> out(1 + pick(8));
      for (auto& t : out) {
        const std::size_t words = pick(7);
        for (std::size_t w = 0; w < words; ++w) {
          if (w) t += pick(4) ? " " : ", ";
          t += vocabulary[pick(vocabulary.size())];
        }
      }
      return out;
    };
    const auto original = paragraphs(), modified = paragraphs();
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    s.case_insensitive = pick(2) == 0;
    std::string ba, bb;
    for (const auto& t : original) ba += para(t);
    for (const auto& t : modified) bb += para(t);
    const std::vector<CorrelatedSequence> seqs{del(units_of(dom, ba, s)), ins(units_of(dom, bb, s))};
    const auto st = cp::build_stream(dom, seqs, s);
    // Two gaps of one stream: a first part of each side, then the rest; the
    // first is paired again after the second, on the bags the second left.
    const std::size_t cut_a = pick(original.size() + 1), cut_b = pick(modified.size() + 1);
    const std::vector<std::pair<std::size_t, std::size_t>> gaps_a{{0, cut_a}, {cut_a, original.size()}};
    const std::vector<std::pair<std::size_t, std::size_t>> gaps_b{{0, cut_b}, {cut_b, modified.size()}};
    for (const std::size_t g : {0, 1, 0}) {
      std::vector<std::size_t> os, ms;
      for (std::size_t i = gaps_a[g].first; i < gaps_a[g].second; ++i) os.push_back(i);
      for (std::size_t j = gaps_b[g].first; j < gaps_b[g].second; ++j) ms.push_back(j);
      if (os.empty() || ms.empty()) continue;
      cp::Partners from_blocks;
      from_blocks.of_original.assign(os.size(), std::nullopt);
      for (const auto& b : cp::pair_gaps(st, os, ms))
        if (b.kind == cp::Block::Kind::Pair) from_blocks.of_original[b.original - os.front()] = b.modified - ms.front();
      std::vector<cp::Bag> o, m;
      for (const auto p : os) o.push_back(cp::make_bag(st, p, true));
      for (const auto p : ms) m.push_back(cp::make_bag(st, p, false));
      EXPECT_EQ(partners_text(from_blocks), partners_text(cp::pair_gap(o, m))) << "round " << round << " gap " << g;
    }
  }
}

// A long paragraph's bag counts its tokens, letters and words as a short
// one's does: each distinct text once, in order, with its count.
TEST(CrossParaPairing, LongParagraphBagsCountEveryText) {
  std::string text;
  std::map<std::string, std::size_t> words;
  // Long enough to be ordered by radix; the longer words share their first
  // eight bytes.
  for (int i = 0; i < 1500; ++i) {
    const std::string w = (i % 3 == 0 ? "v" : i % 3 == 1 ? "w" : "longerword") + std::to_string(i % 37);
    if (i) text += i % 5 ? " " : ", ";
    text += w;
    ++words[w];
  }
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  const std::vector<CorrelatedSequence> seqs{del(units_of(dom, para(text))), ins(units_of(dom, para("other")))};
  const auto st = cp::build_stream(dom, seqs, s);
  std::map<std::string, std::size_t> tokens;
  for (const auto& t : cp::paragraph_tokens(st, true, 0)) ++tokens[t.text];
  ASSERT_GT(tokens.size(), 3u);
  const cp::Bag bag = cp::make_bag(st, 0, true);
  EXPECT_EQ(bag.tokens, (std::vector<std::pair<std::string, std::size_t>>(tokens.begin(), tokens.end())));
  EXPECT_EQ(bag.letters, (std::vector<std::pair<std::string, std::size_t>>(words.begin(), words.end())));
  std::vector<std::string> want_set;
  for (const auto& [w, n] : words) want_set.push_back(w);
  EXPECT_EQ(bag.word_set, want_set);
  EXPECT_EQ(bag.token_count, cp::paragraph_tokens(st, true, 0).size());
}

// A bag's words are the runs of letters and digits of its word tokens, in
// order without stop words, and as a sorted set with them; lowered when case
// is ignored, whatever the script.
TEST(CrossParaPairing, BagWordsInEveryScript) {
  struct Case {
    std::string text;
    bool ci;
    std::vector<std::string> words, word_set;
  };
  const std::string strasse = "Stra\xC3\x9F" "e", naive = "na\xC3\xAF" "ve", cafe = "Caf\xC3\xA9";
  const std::vector<Case> cases = {
      {"The rent, 42x " + naive + " " + cafe, false, {"rent", "42x", naive, cafe}, {"42x", cafe, "The", naive, "rent"}},
      {"The rent, 42x " + naive + " " + cafe, true, {"rent", "42x", naive, "caf\xC3\xA9"},
       {"42x", "caf\xC3\xA9", naive, "rent", "the"}},
      {strasse + " of " + strasse, false, {strasse, strasse}, {strasse, "of"}},
      {strasse + " of " + strasse, true, {"strasse", "strasse"}, {"of", "strasse"}},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    DuzAzizazuvSettings s;
    s.case_insensitive = c.ci;
    const std::vector<CorrelatedSequence> seqs{del(units_of(dom, para(c.text), s)), ins(units_of(dom, para("other"), s))};
    const auto st = cp::build_stream(dom, seqs, s);
    const cp::Bag bag = cp::make_bag(st, 0, true);
    EXPECT_EQ(bag.words, c.words) << c.text << " " << c.ci;
    EXPECT_EQ(bag.word_set, c.word_set) << c.text << " " << c.ci;
  }
}

// The best-pair pass weighs an original paragraph only against the modified
// ones its words could reach: a far pair of equal paragraphs, a pair just
// within its rank distance and one just past it pair as when every pair is
// weighed.
TEST(CrossParaPairing, BestPairsReachFarAndNear) {
  std::vector<std::string> original, modified;
  for (int i = 0; i < 21; ++i) {
    const std::string k = std::to_string(i);
    original.push_back("o" + k + "a o" + k + "b o" + k + "c o" + k + "d");
    modified.push_back("m" + k + "a m" + k + "b m" + k + "c m" + k + "d");
  }
  original[0] = modified[12] = "alpha bravo charlie delta";  // far, equal
  original[10] = "echo foxtrot golf hotel";                   // J 5/9 at distance 0.5
  modified[20] = "echo foxtrot xa xb";
  original[4] = "india juliet kilo lima";                      // J 5/9 at distance 0.75
  modified[19] = "india juliet xc xd";
  original[16] = "the mike and november";                      // stop words and one word
  modified[2] = "the mike and oscar";
  std::vector<cp::Bag> o, m;
  for (const auto& t : original) o.push_back(bag(t));
  for (const auto& t : modified) m.push_back(bag(t));
  EXPECT_EQ(partners_text(cp::pair_gap(o, m)), "12 - - - - - - - - - 20 - - - - - - - - - -");
}

TEST(CrossParaPairing, PairsNeverCross) {
  // Many similar paragraphs: whatever pairs are made keep both sides in order.
  std::vector<cp::Bag> o, m;
  for (int i = 0; i < 40; ++i) o.push_back(bag("clause term " + std::to_string(i % 7) + " party notice"));
  for (int i = 0; i < 35; ++i) m.push_back(bag("clause term " + std::to_string((i * 3) % 7) + " party notice"));
  const auto p = cp::pair_gap(o, m);
  std::optional<std::size_t> last;
  for (std::size_t a = 0; a < o.size(); ++a) {
    if (!p.of_original[a]) continue;
    EXPECT_EQ(p.of_modified[*p.of_original[a]], a);
    if (last) {
      EXPECT_GT(*p.of_original[a], *last);
    }
    last = p.of_original[a];
  }
}

// ---- the restream ----

struct Restreamed {
  std::string before, after;
  std::size_t pairs = 0;
};

// The two bodies aligned as the matching leaves a split or join: the shared
// leading paragraphs Equal, the rest of each side replaced whole.
Restreamed restream_of(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  xmllinq::Dom dom;
  DuzAzizazuvSettings s;
  std::string ba, bb;
  for (const auto& t : a) ba += para(t);
  for (const auto& t : b) bb += para(t);
  const Units ua = units_of(dom, ba, s), ub = units_of(dom, bb, s);
  std::size_t k = 0, j = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  while (j + k < a.size() && j + k < b.size() && a[a.size() - 1 - j] == b[b.size() - 1 - j]) ++j;
  std::vector<CorrelatedSequence> seqs;
  if (k > 0) seqs.push_back(eq(slice(ua, 0, k), slice(ub, 0, k)));
  if (k + j < a.size()) seqs.push_back(del(slice(ua, k, ua.size() - j)));
  if (k + j < b.size()) seqs.push_back(ins(slice(ub, k, ub.size() - j)));
  if (j > 0) seqs.push_back(eq(slice(ua, ua.size() - j, ua.size()), slice(ub, ub.size() - j, ub.size())));
  Restreamed r;
  r.before = sequences_text(dom, seqs);
  r.pairs = cp::restream(dom, seqs, s).size();
  r.after = sequences_text(dom, seqs);
  return r;
}

TEST(CrossParaRestream, SplitJoinAndUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::string> original, modified;
    std::string after;  // "same" when the list is left as it was
    std::size_t pairs;
  };
  const std::vector<Case> cases = {
      {"no changed paragraph", {"one two", "three four"}, {"one two", "three four"}, "same", 0},
      {"split of the last paragraph",
       {"intro words", "alpha beta. gamma delta."},
       {"intro words", "alpha beta.", "gamma delta."},
       "=intro words| =alpha beta. -  +| =gamma delta.|", 2},
      // Rendered without anchors (more original than modified paragraphs):
      // the words of both joined paragraphs match, and the changed pair
      // after them closes its two marks apart.
      {"join",
       {"intro words", "alpha beta.", "gamma delta.", "end words", "last words"},
       {"intro words", "alpha beta. gamma delta.", "end words", "last words"},
       "=intro words| =alpha beta. +  -| =gamma delta.|end words +| -| =last words|", 2},
      {"sentence moved into the next paragraph",
       {"intro words", "alpha beta. gamma delta.", "epsilon zeta.", "end words"},
       {"intro words", "alpha beta.", "gamma delta. epsilon zeta.", "end words"},
       "=intro words| =alpha beta. -  +| =gamma delta. +  -| =epsilon zeta.|end words|", 3},
      {"paragraphs replaced by unrelated text",
       {"intro words", "alpha beta gamma.", "end words"},
       {"intro words", "sierra tango uniform.", "end words"},
       "same", 0},
      // Whole bodies replaced: the deleted and inserted paragraphs stand
      // one-sided in one stretch, offered as a region from its start only.
      {"a whole body whose sentences moved across its paragraph marks",
       {"alpha beta. gamma delta.", "epsilon zeta."},
       {"alpha beta.", "gamma delta. epsilon zeta."},
       "=alpha beta. -  +| =gamma delta. +  -| =epsilon zeta.|", 2},
      {"a whole body replaced by unrelated text",
       {"alpha beta.", "gamma delta.", "epsilon zeta."},
       {"sierra tango.", "uniform victor.", "whiskey xray."},
       "same", 0},
  };
  for (const auto& c : cases) {
    const Restreamed r = restream_of(c.original, c.modified);
    EXPECT_EQ(r.after, std::string(c.after) == "same" ? r.before : c.after) << c.name << "\n  before: " << r.before;
    EXPECT_EQ(r.pairs, c.pairs) << c.name;
  }
}

TEST(CrossParaRestream, RenderingCapsItsWordTable) {
  // One paragraph split off a long one: the first segment aligns n x n word
  // positions; beyond a million cells the region stays as matched.
  const auto many = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "w" + std::to_string(i) + " ";
    return s;
  };
  for (const auto& [n, restreamed] : {std::pair{std::size_t{500}, true}, std::pair{std::size_t{1100}, false}}) {
    const Restreamed r = restream_of({"intro", many(n) + "end. tail words."}, {"intro", many(n) + "end.", "tail words."});
    EXPECT_EQ(r.after != r.before, restreamed) << n;
  }
}

TEST(CrossParaRestream, ResyncTakesThePartnerUnid) {
  xmllinq::Dom dom;
  const DuzAzizazuvSettings s;
  const Units a = units_of(dom, "<w:p pt:Unid=\"aaa\"><w:r><w:t>x</w:t></w:r></w:p>");
  const Units b = units_of(dom,
                           "<w:p pt:Unid=\"bbb\"><w:r><w:t>x</w:t></w:r></w:p>"
                           "<w:p pt:Unid=\"ccc\"><w:r><w:t>y</w:t></w:r></w:p>");
  const auto mark = [&](const Units& u, std::size_t p) { return u[p].group().contents.back(); };
  std::vector<cp::UnitPair> pairs;
  pairs.emplace_back(mark(b, 0), mark(a, 0));
  pairs.emplace_back(mark(b, 1), std::nullopt);
  cp::resync_paragraph_unids(dom, pairs);
  const auto unid = [&](const Units& u, std::size_t p) {
    const auto q = cp::paragraph_of_unit(dom, mark(u, p));
    const auto v = q ? dom.attribute(*q, namespaces::PT::unid()) : std::nullopt;
    return v ? std::string(*v) : std::string("none");
  };
  EXPECT_EQ(unid(b, 0), "aaa");
  EXPECT_NE(unid(b, 1), "ccc");
  EXPECT_EQ(unid(b, 1).size(), 32u);
}

}  // namespace

namespace {

TEST(CrossParaPairing, BestPairPassIsBounded) {
  // 700 x 6,000 unpaired paragraphs (the diagonal skipped, one side being
  // far longer) is past what the best-pair pass weighs: nothing is paired,
  // and nothing of that size is allocated.
  const cp::Bag one = bag("alpha bravo");
  const std::vector<cp::Bag> o(700, one), m(6000, one);
  const auto p = cp::pair_gap(o, m);
  EXPECT_TRUE(std::none_of(p.of_original.begin(), p.of_original.end(), [](const auto& x) { return x.has_value(); }));
}

}  // namespace
