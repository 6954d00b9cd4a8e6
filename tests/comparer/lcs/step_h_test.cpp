/*
 * Feeds small WordprocessingML bodies to lcs::step_h and checks the sequences it returns. Bodies
 * are built as strings, then parsed, hashed, atomized and grouped into comparison units; before
 * and after share one Dom, because the results are read back through it. The hand-written cases
 * flatten a result into a compact string, so an expectation pins status, grouping and order at
 * once. Other tests check that no atom is lost on generated bodies, read a trace line from a child
 * process, and pin two word tables.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "namespaces.h"

namespace {

using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer::lcs::Sequences;
using comparer::lcs::Units;
namespace lcs = comparer::lcs;

// Runs with default settings, whatever settings a test later hands to step_h, so a case's merge
// flag cannot change how its units are formed. The returned units point into dom and need it to
// stay alive.
Units units_of(xmllinq::Dom& dom, std::string_view body) {
  const DuzAzizazuvSettings s;
  const auto root = comparer_test::parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// The text goes into the XML unescaped, so it must not contain characters such as & or <. An empty
// text still produces a run with an empty w:t, unlike a bare <w:p/>.
std::string para(std::string_view text, std::string_view ppr = "") {
  return "<w:p>" + std::string(ppr) + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}
// Both sides use numId 1, so two items can differ in level and text but not in the list they name.
std::string item(std::string_view text, int level = 0) {
  return para(text, "<w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
                        "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>");
}
// Each inner vector is a row and each string a cell of one paragraph. {{"a", "b"}} is one row that
// reads "a|b|", while {{"b"}, {"c"}} is two rows.
std::string table(std::vector<std::vector<std::string>> rows) {
  std::string s = "<w:tbl>";
  for (const auto& r : rows) {
    s += "<w:tr>";
    for (const auto& c : r) s += "<w:tc>" + para(c) + "</w:tc>";
    s += "</w:tr>";
  }
  return s + "</w:tbl>";
}

// The text of a unit list: w:t text, "|" for a paragraph mark, "#" between
// units that are groups (so a list of rows reads "#r1|#r2|").
std::string text_of(const xmllinq::Dom& dom, const Units& units) {
  std::string out;
  for (const auto& u : units) {
    // Just the outer units are marked, which shows how far a region was opened: a whole paragraph
    // reads "#alpha|", its words "alpha|"; a whole two-row table reads "#b|c|", its rows "#b|#c|".
    // A one-row table and its single row read the same.
    if (u.is_group()) out += "#";
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    for (const auto* a : atoms) {
      if (lcs::atom_is_ppr(dom, *a))
        out += "|";
      else if (dom.name_ref(a->content).local() == "t")
        out += dom.value(a->content);
    }
  }
  return out;
}

// Items stand in the order of the sequences, so a swapped insertion and deletion fails a case. An
// insertion must carry an after list, a deletion a before list and an unresolved pair both, since
// they are dereferenced unchecked.
std::string describe(const xmllinq::Dom& dom, const Sequences& seqs) {
  std::string out;
  for (const auto& s : seqs) {
    if (!out.empty()) out += ' ';
    switch (s.status) {
      case CorrelationStatus::Inserted: out += "+[" + text_of(dom, *s.after) + "]"; break;
      case CorrelationStatus::Deleted: out += "-[" + text_of(dom, *s.before) + "]"; break;
      case CorrelationStatus::Unknown:
        out += "?[" + text_of(dom, *s.before) + "/" + text_of(dom, *s.after) + "]";
        break;
      // Equal lands here too. No expected string contains "*", so such a sequence fails its case.
      default: out += "*";
    }
  }
  return out;
}

// The two flags come last and have defaults, so a case that sets words has to spell out merge as
// well.
struct Case {
  const char* name;
  std::string before, after;
  std::string want;
  bool merge = true;
  bool words = false;  // compare the paragraphs' words instead of the paragraphs
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto b = units_of(dom, c.before);
    auto a = units_of(dom, c.after);
    if (c.words) {
      // Replaces the groups by their contents, one level down: a paragraph becomes its words
      // followed by its mark, and the "#" disappears from the description.
      b = lcs::group_contents(std::span<const ComparisonUnit>(b));
      a = lcs::group_contents(std::span<const ComparisonUnit>(a));
    }
    DuzAzizazuvSettings s;
    s.merge_replaced_paragraphs = c.merge;
    const auto r = lcs::step_h(dom, b, a, s);
    EXPECT_EQ(describe(dom, r), c.want) << c.name;
    // Inside a unit cache scope (where the measures read kept token
    // numbers) the answer is the same.
    const lcs::UnitCacheScope scope(dom, s);
    EXPECT_EQ(describe(dom, lcs::step_h(dom, b, a, s)), c.want) << c.name << " (cached)";
  }
}

TEST(ComparerLcsStepH, ClosingStages) {
  // Two runs with no space between them, hence "betagamma" in the expected text.
  const std::string two_words = "<w:p><w:r><w:t>beta</w:t></w:r><w:r><w:t>gamma</w:t></w:r></w:p>";
  run({
      {"words, both ending with a mark: replacement", para("alpha"), two_words, "-[alpha|] +[betagamma|]", true, true},
      {"cell pair", table({{"x"}}), table({{"y"}}), "?[#x|/#y|]"},
  });
  // Only one side ends with a paragraph mark: the closing-mark stage.
  for (const bool mark_before : {true, false}) {
    xmllinq::Dom dom;
    auto b = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("alpha"))));
    auto a = lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("beta"))));
    (mark_before ? a : b).pop_back();
    const auto r = lcs::step_h(dom, b, a, DuzAzizazuvSettings{});
    EXPECT_EQ(describe(dom, r), mark_before ? "+[beta] -[alpha|]" : "-[alpha] +[beta|]");
  }
}

TEST(ComparerLcsStepH, LabelledRunSeams) {
  // Tables act as fixed points and pair even when their texts differ, as t and u do. The last two
  // cases have the same shape: "quantum physics" shares no word with "apples oranges" and is
  // inserted ahead of the deletion, while "apples oranges pears" shares two and stays an
  // unresolved pair.
  run({
      {"paragraph and table swap places", para("intro") + table({{"t"}}), table({{"t"}}) + para("outro"),
       "-[#intro|] ?[#t|/#t|] +[#outro|]"},
      {"unrelated one-paragraph runs: insertion first", para("apples oranges") + table({{"t"}}),
       para("quantum physics") + table({{"u"}}), "+[#quantum physics|] -[#apples oranges|] ?[#t|/#u|]"},
      {"related one-paragraph runs pair", para("apples oranges") + table({{"t"}}),
       para("apples oranges pears") + table({{"u"}}), "?[#apples oranges|/#apples oranges pears|] ?[#t|/#u|]"},
  });
}

TEST(ComparerLcsStepH, SmallTableBlocks) {
  // Replaced blocks come out as one sequence per unit, insertions before deletions within a
  // replaced stretch. In the list cases the last paragraph "four" pairs with "zebra" although they
  // share no word, and the three before it are inserted.
  run({
      {"paragraph replaced by a table", para("some words"), table({{"a", "b"}}), "+[#a|b|] -[#some words|]"},
      {"empty paragraphs follow one per unit", para("some words") + para(""), table({{"a"}}) + para(""),
       "+[#a|] +[#|] -[#some words|] -[#|]"},
      {"caption kept across a table swap", para("Figure caption here") + table({{"a"}}),
       para("Figure caption here") + para("unrelated words"),
       "?[#Figure caption here|/#Figure caption here|] +[#unrelated words|] -[#a|]"},
      // Each side keeps its order: the deleted table stands before the
      // paragraph it stood before, the paired paragraphs where they stand.
      {"table and paragraph against a list", table({{"a"}}) + para("zebra"),
       para("one") + para("two") + para("three") + para("four"),
       "+[#one|] +[#two|] +[#three|] -[#a|] ?[#zebra|/#four|]"},
      {"paragraph and table against a list", para("zebra") + table({{"a"}}),
       para("one") + para("two") + para("three") + para("four"),
       "+[#one|] +[#two|] +[#three|] ?[#zebra|/#four|] -[#a|]"},
      {"caption after the table it loses", table({{"a"}}) + para("Figure caption here"),
       para("Figure caption here") + para("unrelated words"),
       "-[#a|] ?[#Figure caption here|/#Figure caption here|] +[#unrelated words|]"},
  });
}

TEST(ComparerLcsStepH, TablePairsAndOpening) {
  // The missing "#" in the first and last results shows that paragraphs were opened into words.
  // With merge off, two paragraphs against one become a single unresolved region of words, marks
  // included.
  run({
      {"two single paragraphs open into their words", para("alpha beta"), para("gamma delta"),
       "?[alpha beta|/gamma delta|]"},
      {"two single tables the alignment declines open into rows", table({{"a"}}),
       table({{"b"}, {"c"}}), "?[#a|/#b|#c|]"},
      {"merge off: a paragraph region opens too", para("alpha") + para("beta"), para("gamma"),
       "?[alpha|beta|/gamma|]", false},
  });
}

TEST(ComparerLcsStepH, ListAndHeadingRules) {
  // In the nested case an item and its deeper followers are deleted as one sequence: red takes
  // pink and rose, green takes lime. The first new item precedes the first deletion and the
  // remaining three go together before the second. The plain list is replaced one unit at a time
  // instead.
  run({
      {"short-item lists replaced", item("red") + item("green") + item("blue"),
       item("one") + item("two") + item("three") + item("four"),
       "+[#one|] +[#two|] +[#three|] +[#four|] -[#red|] -[#green|] -[#blue|]"},
      {"nested list flattened",
       item("red") + item("pink", 1) + item("rose", 1) + item("green") + item("lime", 1),
       item("one") + item("two") + item("three") + item("four"),
       "+[#one|] -[#red|#pink|#rose|] +[#two|#three|#four|] -[#green|#lime|]"},
      {"changed heading over a rewritten body",
       para("Results 2020") + para("apples grow on trees") + para("bananas are yellow"),
       para("Results 2021") + para("quantum fields") + para("gravity waves") + para("string theory"),
       "?[#Results 2020|/#Results 2021|] +[#quantum fields|] +[#gravity waves|] +[#string theory|] "
       "-[#apples grow on trees|] -[#bananas are yellow|]"},
  });
}

TEST(ComparerLcsStepH, ParagraphPatterns) {
  // The first case pairs the first old paragraph with the last new one, although both sides end
  // with the same text; each side still reads in its own order. In the positional case each pair
  // shares three of its four words. In the last, the opening paragraphs pair and the nine-word
  // closing line is inserted before the old title is deleted.
  run({
      {"two-paragraph text/document pattern", para("This text shows bold") + para("Closing words"),
       para("This document shows bold") + para("Closing words"),
       "+[#This document shows bold|] ?[#This text shows bold|/#Closing words|] -[#Closing words|]"},
      {"positional pairing", para("alpha beta gamma delta") + para("epsilon zeta eta theta") +
                                 para("iota kappa lambda sigma"),
       para("alpha beta gamma omega") + para("epsilon zeta eta omega") + para("iota kappa lambda omega"),
       "?[#alpha beta gamma delta|/#alpha beta gamma omega|] ?[#epsilon zeta eta theta|/#epsilon zeta eta omega|] "
       "?[#iota kappa lambda sigma|/#iota kappa lambda omega|]"},
      {"closing title of two paragraphs", para("Annual report summary") + para("Document title"),
       para("Annual summary") + para("a long closing line with seven or more words"),
       "?[#Annual report summary|/#Annual summary|] +[#a long closing line with seven or more words|] "
       "-[#Document title|]"},
  });
}

// ---- Seam trace, checked in a child run of this binary ----

TEST(ComparerLcsStepHTraceChild, Play) {
  // An ordinary run of the binary reaches this test too and skips it; the variable is set by the
  // command in SeamTrace. That command also names this test in its filter, so renaming one means
  // changing the other.
  if (!std::getenv("QRV_STEP_H_TRACE_CHILD")) GTEST_SKIP() << "run by ComparerLcsStepH.SeamTrace";
  xmllinq::Dom dom;
  // Before: words of a paragraph, then a table's rows; after: the rows only.
  auto b = units_of(dom, para("alpha bravo") + table({{"x"}, {"y"}}));
  auto a = units_of(dom, table({{"z"}}));
  // Opening a paragraph and a table together gives a mixed list: four word units (alpha, the
  // space, bravo, the mark) and then two rows. These are the counts the parent expects in the
  // trace.
  Units bl = lcs::group_contents(std::span<const ComparisonUnit>(b));
  Units al = lcs::group_contents(std::span<const ComparisonUnit>(a));
  (void)lcs::step_h(dom, bl, al, DuzAzizazuvSettings{});
}

TEST(ComparerLcsStepH, SeamTrace) {
  // The path uses this process's own pid, because /proc/self would resolve to env inside the
  // command. The redirections depend on their order: stderr is first sent to the pipe, then stdout
  // is discarded; the other way round both would be discarded.
  const std::string cmd = "env QRV_STEP_H_TRACE_CHILD=1 QUORVEL_TRACE= /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=ComparerLcsStepHTraceChild.Play 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string text;
  // ch is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int ch; (ch = std::fgetc(p)) != EOF;) text += static_cast<char>(ch);
  pclose(p);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    // On a last line without a newline, nl is npos; the length is then huge and substr cuts it at
    // the end of the text, after which the loop breaks.
    const auto line = text.substr(at, nl - at);
    if (line.starts_with("H1seam")) lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // An assertion rather than an expectation, so lines[0] is not read when no seam line arrived.
  // The whole child output is printed on failure.
  ASSERT_EQ(lines.size(), 1u) << text;
  EXPECT_EQ(lines[0], "H1seam lg=[Word:4,Row:2] rg=[Row:1]");
}

}  // namespace

namespace {

TEST(ComparerLcsStepH, BlockRegionEdgeCases) {
  // The first list differs from the flattened one in that no top-level item follows the nested
  // ones. In the second, one new item has thirteen words and the region is opened into words
  // instead. In the last, the sides share five words up to "echo ", and the single new paragraph
  // is cut there: its head goes to the first old paragraph, its tail to the second.
  run({
      {"nested items running to the end: no flattening, the short-item rule answers",
       item("red") + item("pink", 1) + item("rose", 1) + item("lime", 1),
       item("one") + item("two") + item("three") + item("four") + item("five"),
       "+[#one|] +[#two|] +[#three|] +[#four|] +[#five|] -[#red|] -[#pink|] -[#rose|] -[#lime|]"},
      {"short-item rule needs short items",
       item("red") + item("green") + item("blue"),
       item("one") + item("two three four five six seven eight nine ten eleven twelve thirteen fourteen") +
           item("x") + item("y"),
       "?[red|green|blue|/one|two three four five six seven eight nine ten eleven twelve thirteen fourteen|x|y|]"},
      {"lead paragraph kept, the rest replaced one per unit",
       para("Annual report summary") + para("zebras run fast"),
       para("Annual summary") + para("quantum photon") + para("gravity waves"),
       "?[#Annual report summary|/#Annual summary|] +[#quantum photon|] +[#gravity waves|] -[#zebras run fast|]"},
      {"one paragraph split from two: prefix split",
       para("alpha bravo charlie delta echo foxtrot golf hotel india juliet") + para("kilo lima mike"),
       para("alpha bravo charlie delta echo november oscar papa"),
       "?[alpha bravo charlie delta echo foxtrot golf hotel india juliet|/alpha bravo charlie delta echo ] "
       "?[kilo lima mike|/november oscar papa|]"},
  });
}

}  // namespace

namespace {

TEST(ComparerLcsStepH, WordTablesKeepTheirOrder) {
  // The filler table is pinned by its size and three positions, the function-word table in full,
  // so adding or dropping an entry fails here.
  EXPECT_EQ(lcs::STEP_H_FILLER_WORDS.size(), 19u);
  EXPECT_EQ(lcs::STEP_H_FILLER_WORDS.front(), "bold");
  EXPECT_EQ(lcs::STEP_H_FILLER_WORDS[8], "font");
  EXPECT_EQ(lcs::STEP_H_FILLER_WORDS.back(), "the");
  EXPECT_EQ(lcs::STEP_H_FUNCTION_WORDS,
            (std::array<std::string_view, 8>{"a", "the", "for", "and", "to", "of", "in", "is"}));
}

}  // namespace

namespace {

// The atoms of a list as text ("|" for a mark), however its groups are
// opened.
std::string atom_text(const xmllinq::Dom& dom, const Units& units) {
  std::string out;
  for (const auto& u : units) {
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    // Unlike text_of, this adds no "#" and takes the value of any atom that is not a mark, so a
    // list reads the same before and after its groups are opened.
    for (const auto* a : atoms) out += lcs::atom_is_ppr(dom, *a) ? std::string("|") : dom.value(a->content);
  }
  return out;
}

std::string side_text(const xmllinq::Dom& dom, const Sequences& seqs, bool before) {
  std::string out;
  for (const auto& s : seqs) {
    const auto& u = before ? s.before : s.after;
    // An insertion has no before list and a deletion no after list; such a sequence adds nothing
    // to that side.
    if (u) out += atom_text(dom, *u);
  }
  return out;
}

TEST(ComparerLcsStepH, EveryUnitIsKeptOnGeneratedRegions) {
  // Small generated bodies (paragraphs of a few words, list items, tables):
  // the splitter and the whole resolution keep every atom of both sides in
  // order, and the resolution leaves nothing unresolved.
  const std::vector<std::string> vocab = {"this", "text", "document", "alpha", "report", "summary",
                                          "item", "font", "the", "of", "title", "results"};
  // A fixed seed and a hand-written generator give the same bodies on each run, so a failure can
  // be repeated. The unsigned arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // Takes the upper bits, giving 0 to 32767, because the low bits of such a generator repeat
    // after short periods.
    return (seed >> 16) & 0x7fff;
  };
  auto body = [&] {
    std::string s;
    const unsigned blocks = 1 + next() % 5;
    for (unsigned b = 0; b < blocks; ++b) {
      std::string words;
      // Zero to six words, so empty paragraphs, items and cells occur as well.
      const unsigned n = next() % 7;
      for (unsigned w = 0; w < n; ++w) words += (w ? " " : "") + vocab[next() % vocab.size()];
      // Two of the four values fall to default, making plain paragraphs about half of the blocks.
      // The tables have rows of unequal length.
      switch (next() % 4) {
        case 0: s += item(words, static_cast<int>(next() % 2)); break;
        case 1: s += table({{words, "c"}, {"d"}}); break;
        default: s += para(words);
      }
    }
    return s;
  };
  for (int k = 0; k < 300; ++k) {
    const std::string b = body(), a = body();
    for (const bool merge : {true, false}) {
      xmllinq::Dom dom;
      const auto ub = units_of(dom, b);
      const auto ua = units_of(dom, a);
      DuzAzizazuvSettings s;
      s.merge_replaced_paragraphs = merge;
      const auto r = lcs::step_h(dom, ub, ua, s);
      EXPECT_EQ(side_text(dom, r, true), atom_text(dom, ub)) << b << "\n" << a;
      EXPECT_EQ(side_text(dom, r, false), atom_text(dom, ua)) << b << "\n" << a;
      // step_h may leave pairs unresolved but must not report equality; the full lcs run below may
      // do so, and has to resolve the rest.
      for (const auto& q : r) EXPECT_NE(q.status, CorrelationStatus::Equal);
      const auto full = lcs::lcs(dom, ub, ua, s);
      EXPECT_EQ(side_text(dom, full, true), atom_text(dom, ub)) << b << "\n" << a;
      EXPECT_EQ(side_text(dom, full, false), atom_text(dom, ua)) << b << "\n" << a;
      for (const auto& q : full) EXPECT_NE(q.status, CorrelationStatus::Unknown) << b << "\n" << a;
    }
  }
}

}  // namespace

namespace {

// The units of one table's rows and of loose words, for the row seam.
Units rows_and_words(xmllinq::Dom& dom, std::string_view body) {
  Units out;
  for (auto& u : units_of(dom, body)) {
    // Tables open into rows and other groups into their contents, one level each, while loose
    // units are copied. A paragraph "alpha" followed by a one-row table becomes alpha, its mark
    // and a row, a mix of levels in one list.
    if (u.is_group() && u.group().group_type == comparer::ComparisonUnitGroupType::Table) {
      for (auto& r : u.group().contents) out.push_back(r);
    } else if (u.is_group()) {
      for (auto& w : u.group().contents) out.push_back(w);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

TEST(ComparerLcsStepH, RowSeamRules) {
  struct SeamCase {
    const char* name;
    std::string before, after;
    bool drop_last_before_mark;
    std::string want;
  };
  // The last two cases differ just in the mark of "alpha". With it, the words are deleted and the
  // rows pair; without it, the new row is inserted and both old units are deleted. In the first
  // case the two empty paragraphs supply the marks read as "||".
  const std::vector<SeamCase> cases = {
      {"lone-mark lead inserted first", para("alpha") + table({{"r"}}), "<w:p/><w:p/>" + table({{"s"}}), true,
       "+[||] +[#s|] -[alpha] -[#r|]"},
      {"mark-ended words are deleted before rows pair", para("alpha") + table({{"r"}}), table({{"s"}}), false,
       "-[alpha|] ?[#r|/#s|]"},
      {"words not ending a paragraph yield to rows", para("alpha") + table({{"r"}}), table({{"s"}}), true,
       "+[#s|] -[alpha] -[#r|]"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    auto b = rows_and_words(dom, c.before);
    auto a = rows_and_words(dom, c.after);
    if (c.drop_last_before_mark) {
      // Take the mark of the before side's paragraph off its words.
      for (std::size_t k = 0; k < b.size(); ++k)
        if (b[k].is_word() && b[k].word().atoms.size() == 1 && lcs::atom_is_ppr(dom, b[k].word().atoms[0])) {
          // Removes the first unit that is a lone mark, then stops, since the erase shifts the
          // later units. Marks inside the table are out of reach because rows are groups, not
          // words.
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
    }
    const auto r = lcs::step_h(dom, b, a, DuzAzizazuvSettings{});
    EXPECT_EQ(describe(dom, r), c.want) << c.name;
  }
  // A row against a text box: nothing moves, the stall rule replaces both.
  xmllinq::Dom dom;
  auto b = rows_and_words(dom, table({{"r"}}));
  Units a;
  // A text-box group holding the words of one paragraph.
  comparer::atoms::ComparisonUnitGroup g;
  g.group_type = comparer::ComparisonUnitGroupType::Textbox;
  // This nests a paragraph group inside the text box, yet the result shows a single "#", as
  // text_of marks outer units alone.
  g.contents = units_of(dom, para("boxed"));
  g.set_hash("box");
  a.push_back(ComparisonUnit{std::move(g)});
  ASSERT_FALSE(a.empty());
  // front() picks the word and leaves the paragraph's mark behind, so the before side reads
  // "#r|w". The reference points into a temporary, and push_back copies from it before the
  // statement ends.
  b.push_back(lcs::group_contents(std::span<const ComparisonUnit>(units_of(dom, para("w")))).front());
  const auto r = lcs::step_h(dom, b, a, DuzAzizazuvSettings{});
  // Both old units leave in one deletion, and it comes before the insertion, the reverse of the
  // row replacements above.
  EXPECT_EQ(describe(dom, r), "-[#r|w] +[#boxed|]");
}

}  // namespace
