/*
 * Tests the alignment of table rows and the marks put on whole deleted or inserted rows. Small
 * string builders write table markup, units_of runs it through parsing, hashing, atomizing and
 * unit building, and the results go to the functions under test together with the same Dom, since
 * units are read back against its nodes. Where only row hashes matter, row_unit and table_unit
 * make units by hand, with no markup and no atoms. Results are flattened to short strings of
 * status characters, so that one comparison covers both the order and the kind of the sequences.
 * The row LCS is also held against a plain full-table reference on random input.
 */
#include "comparer/lcs/lcs_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "namespaces.h"

namespace {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer::atoms::ComparisonUnitGroup;
using comparer::atoms::ComparisonUnitWord;
using comparer::atoms::CorrelatedSequence;
using comparer_test::parse_body;
using Units = std::vector<ComparisonUnit>;
using Sequences = std::vector<CorrelatedSequence>;
namespace lt = comparer::lcs_table;
namespace W = namespaces;

// Builds the comparison units of a body. The hash pass runs on the tree before the atoms are made,
// and all steps share one default settings object. The units belong with the Dom passed in, so a
// caller that looks up nodes later has to keep that Dom; root_out hands back the parsed root for
// such lookups.
Units units_of(xmllinq::Dom& dom, std::string_view body, xmllinq::NodeId* root_out = nullptr) {
  const DuzAzizazuvSettings s;
  const auto root = parse_body(dom, body);
  if (root_out) *root_out = root;
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// The cell properties go in front of the paragraph, directly after the opening tag, where w:tcPr
// has its place in a cell.
std::string cell(std::string_view text, std::string_view tc_pr = "") {
  return "<w:tc>" + std::string(tc_pr) + "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:tc>";
}
// The span is taken as text, not as a number, so that tests can write values such as "two", "+2"
// or "4294967296" into the attribute.
std::string span_cell(std::string_view text, std::string_view val) {
  return cell(text, "<w:tcPr><w:gridSpan w:val=\"" + std::string(val) + "\"/></w:tcPr>");
}
std::string row(std::string_view cells, std::string_view head = "") {
  return "<w:tr>" + std::string(head) + std::string(cells) + "</w:tr>";
}
// The attributes are pasted straight after the tag name, so the text passed in has to begin with a
// space, as in " pt:Unid=\"outer\"".
std::string table(std::string_view rows, std::string_view attrs = "") {
  return "<w:tbl" + std::string(attrs) + ">" + std::string(rows) + "</w:tbl>";
}

// The rows of the first table unit of a body.
Units rows_of(xmllinq::Dom& dom, std::string_view body) {
  // The list of units is local and const, so the contents are returned as a copy. A body without a
  // table gives an empty list, which the callers' size or status checks then catch.
  const auto units = units_of(dom, body);
  for (const auto& u : units)
    if (u.is_group() && u.group().group_type == ComparisonUnitGroupType::Table) return u.group().contents;
  return {};
}

// A row known by its hashes alone. It has no contents and therefore no atoms, so whatever must be
// read from the tree, such as its cells or its w:tr, cannot be found for it.
ComparisonUnit row_unit(std::string hash, std::optional<std::string> correlated = std::nullopt) {
  ComparisonUnitGroup g;
  g.group_type = ComparisonUnitGroupType::Row;
  g.set_hash(std::move(hash));
  g.correlated_hash = std::move(correlated);
  return ComparisonUnit{std::move(g)};
}

// Each character becomes the hash of one row, so "ABA" is three rows of which the first and last
// are equal.
Units rows(std::string_view hashes) {
  Units out;
  for (char c : hashes) out.push_back(row_unit(std::string(1, c)));
  return out;
}

// The hash is the same for each table built here; two such tables differ only by what the caller
// passes in.
ComparisonUnit table_unit(Units contents, std::optional<std::string> structure = std::nullopt) {
  ComparisonUnitGroup g;
  g.group_type = ComparisonUnitGroupType::Table;
  g.set_hash("t");
  g.structure_hash = std::move(structure);
  g.contents = std::move(contents);
  return ComparisonUnit{std::move(g)};
}

// Equal and all statuses without a case of their own share '*', so a string with '*' tells only
// that the sequence is none of the three named ones.
char status_char(CorrelationStatus s) {
  switch (s) {
    case CorrelationStatus::Deleted: return '-';
    case CorrelationStatus::Inserted: return '+';
    case CorrelationStatus::Unknown: return '?';
    default: return '*';
  }
}

// "?a/b -c +d": status and the hash texts of each side's units.
std::string describe(const Sequences& seqs) {
  std::string out;
  for (const auto& s : seqs) {
    if (!out.empty()) out += ' ';
    out += status_char(s.status);
    // A missing side adds no text, the same as an empty one, so "?a/" would stand for an Unknown
    // sequence with nothing after.
    auto side = [](const std::optional<Units>& u) {
      std::string t;
      if (u)
        for (const auto& x : *u) t += x.hash();
      return t;
    };
    // Only Unknown shows both sides. Deleted shows its before side and the remaining statuses
    // their after side, so units on the other side of such a sequence would not appear in the
    // string.
    if (s.status == CorrelationStatus::Unknown)
      out += side(s.before) + "/" + side(s.after);
    else
      out += side(s.status == CorrelationStatus::Deleted ? s.before : s.after);
  }
  return out;
}

// The row alignment by the literal full table, as the reference.
std::string reference_row_lcs(const std::string& a, const std::string& b) {
  const std::size_t n = a.size(), m = b.size();
  // L[i][j] is the length of the longest common subsequence of the first i rows of a and the first
  // j rows of b. Row 0 and column 0 stay zero for the empty prefixes, which lets the loops start
  // at 1 without a bounds check.
  std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      L[i][j] = a[i - 1] == b[j - 1] ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
  std::vector<std::string> rev;
  std::size_t i = n, j = m;
  std::vector<std::pair<char, std::string>> out;
  std::vector<std::size_t> del, ins;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // Walks back from the full corner to the empty one. Equal rows are paired at once; otherwise the
  // step goes to the larger neighbour, and a tie goes to the insertion. For "X" against "XX" the
  // walk pairs X with the last X and then inserts the first, giving "+X ?X/X".
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
      pairs.emplace_back(--i, --j);
    } else if (j > 0 && (i == 0 || L[i][j - 1] >= L[i - 1][j])) {
      ins.push_back(--j);
    } else {
      del.push_back(--i);
    }
  }
  // The walk went from the end to the start, so the positions are in falling order. The merge
  // below reads each list from the front and needs them rising.
  std::sort(pairs.begin(), pairs.end());
  std::sort(ins.begin(), ins.end());
  std::sort(del.begin(), del.end());
  std::string s;
  std::size_t p = 0, q = 0, pi = 0, ii = 0, di = 0;
  auto sep = [&] {
    if (!s.empty()) s += ' ';
  };
  // Merges the three lists by position, with p the next row of a and q the next of b. At one place
  // deletions come before insertions: "X" against "Y" gives "-X +Y", although the walk met the
  // insertion first.
  while (p < n || q < m) {
    while (di < del.size() && del[di] == p) {
      sep();
      s += std::string("-") + a[p++];
      ++di;
    }
    if (ii < ins.size() && ins[ii] == q) {
      sep();
      s += std::string("+") + b[q++];
      ++ii;
      // Goes back to the top so that further insertions at the new q come out before the next
      // pair; a pair is written only once neither list has an entry for the current p and q.
      continue;
    }
    if (pi < pairs.size()) {
      sep();
      s += std::string("?") + a[p++] + "/" + b[q++];
      ++pi;
    }
  }
  return s;
}

// The partition lists the right edge of each cell in grid columns, as a running sum of the spans.
TEST(ComparerLcsTable, HorizontalCellPartition) {
  struct Case {
    std::string cells;
    std::vector<std::uint64_t> want;
  };
  // Spans 1, 2 and 1 give the edges 1, 3 and 4. A span of zero, one that is no number, a negative
  // one and one past 32 bits each count as 1, so "-2" and "4294967296" give {1, 2}. The sum itself
  // is 64 bits wide: 4294967295 and 1 make 4294967296 without wrapping. Cells inside a content
  // control are not counted.
  const std::vector<Case> cases = {
      {cell("a") + span_cell("b", "2") + cell("c"), {1, 3, 4}},
      {span_cell("a", "0") + span_cell("b", "1"), {1, 2}},
      {span_cell("a", "+2") + span_cell("b", "two"), {2, 3}},
      {span_cell("a", "-2") + span_cell("b", "4294967296"), {1, 2}},
      {span_cell("a", "4294967295") + cell("b"), {4294967295ULL, 4294967296ULL}},
      {"<w:sdt><w:sdtContent>" + cell("a") + "</w:sdtContent></w:sdt>", {}},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto r = rows_of(dom, table(row(c.cells)));
    ASSERT_EQ(r.size(), 1u) << c.cells;
    const auto p = lt::horizontal_cell_partition(dom, r[0]);
    // Checked apart from the value, because the row whose cells all sit in a content control has a
    // partition that is present but empty.
    ASSERT_TRUE(p) << c.cells;
    EXPECT_EQ(*p, c.want) << c.cells;
  }
  // A row without atoms leads to no w:tr, and then there is no partition at all, as opposed to an
  // empty one.
  EXPECT_FALSE(lt::horizontal_cell_partition(xmllinq::Dom{}, row_unit("x")));
}

TEST(ComparerLcsTable, RowContainerAndAncestorOfNestedTables) {
  // The first cell starts with a nested table: the row container is the
  // outer row, the first atom's nearest w:tbl is the nested one.
  xmllinq::Dom dom;
  // The text of a cell begins with "<w:tc>", six characters, so inserting at position 6 makes the
  // nested table the first child of the cell, ahead of its paragraph.
  xmllinq::NodeId root{};
  const auto units =
      units_of(dom, table(row(cell("x").replace(6, 0, table(row(cell("in")))) + cell("y")), " pt:Unid=\"outer\""), &root);
  ASSERT_EQ(units.size(), 1u);
  const auto& outer_row = units[0].group().contents.at(0);
  const auto tr = lt::row_container(dom, outer_row);
  ASSERT_TRUE(tr);
  // element looks among the direct children of the root, so it gives the outer table. The row
  // found must be that table's own child, not a row of the nested one.
  EXPECT_EQ(dom.parent(*tr), dom.element(root, W::W::name("tbl")));
  const auto tbl = lt::ancestor_named(dom, units[0], W::W::name("tbl"));
  ASSERT_TRUE(tbl);
  EXPECT_NE(*tbl, *dom.element(root, W::W::name("tbl")));
  EXPECT_FALSE(lt::contains_merged(dom, *tbl));
  // Every unit of the tree, read in place, answers as the rule over its
  // collected atoms: the innermost w:tr of the first atom's chain that lies
  // on every atom's chain.
  const auto tr_name = W::W::name("tr");
  auto by_atoms = [&](const ComparisonUnit& u) -> std::optional<xmllinq::NodeId> {
    std::vector<const comparer::atoms::ComparisonUnitAtom*> atoms;
    u.collect_atoms(atoms);
    if (atoms.empty()) return std::nullopt;
    for (const auto* a : atoms)
      if (!a->ancestors()) return std::nullopt;
    const auto& first = *atoms.front()->ancestors();
    // The chain is searched from its end, where the nearest ancestors are, so the first w:tr
    // shared by all atoms is the innermost. For the outer row this passes over the nested w:tr, as
    // the atoms of the cell "y" do not have it.
    for (auto it = first.rbegin(); it != first.rend(); ++it) {
      if (!dom.is_element(*it) || !dom.name_is(*it, tr_name)) continue;
      if (std::all_of(atoms.begin(), atoms.end(), [&](const auto* a) {
            return std::find(a->ancestors()->begin(), a->ancestors()->end(), *it) != a->ancestors()->end();
          }))
        return *it;
    }
    return std::nullopt;
  };
  // A stack of pointers into the unit tree in place of recursion. The pointers hold because the
  // tree is not changed during the walk.
  std::vector<const ComparisonUnit*> todo{&units[0]};
  std::size_t seen = 0;
  while (!todo.empty()) {
    const ComparisonUnit* u = todo.back();
    todo.pop_back();
    ++seen;
    EXPECT_EQ(lt::row_container(dom, *u), by_atoms(*u)) << seen;
    if (u->is_group())
      for (const auto& c : u->group().contents) todo.push_back(&c);
  }
  // Makes sure the walk went down into the nested table; with a tree of only a few units the
  // comparisons above would prove little.
  EXPECT_GT(seen, 8u);
  ComparisonUnit empty;
  // A default group has no contents, so no first atom exists from which to search for a row.
  empty = ComparisonUnit{comparer::atoms::Boxed<ComparisonUnitGroup>(ComparisonUnitGroup{})};
  EXPECT_FALSE(lt::row_container(dom, empty));
}

TEST(ComparerLcsTable, PartitionSplitOfPositionalPairs) {
  const std::string plain = row(cell("a") + cell("b") + cell("c"));
  const std::string other_text = row(cell("x") + cell("y") + cell("z"));
  const std::string merged = row(span_cell("a", "2") + cell("c"));
  // The wanted text has one character for each sequence, whether it holds a pair of rows or of
  // cells. "none" means that no result came back at all, which is different from an empty list.
  struct Case {
    const char* name;
    std::string before, after;
    std::string attrs_before, attrs_after;
    bool word_context;
    std::string want;  // "none" or statuses with row texts
  };
  const std::string mesh = " pt:WordTableMeshContext=\"g1\"";
  // In "gained a merge" the second rows have the edges {1, 2, 3} and {2, 3}: the first "?" is the
  // pair of first rows, and "? - ?" are the cells of the second pair with one deleted. Where
  // neither side is a plain merge of the other, as {2, 3} against {1, 3}, or where the last edges
  // differ, the whole rows come out as "+ -". Rows beyond the shorter side follow at the end by
  // themselves.
  const std::vector<Case> cases = {
      {"same partitions, different text and length", plain + plain, other_text, "", "", true, "none"},
      // Cells merged or split: the row stays paired cell by cell, the
      // cell merged away deleted, the cell split off inserted.
      {"gained a merge", plain + plain, plain + merged, "", "", true, "? ? - ?"},
      {"gained a merge, no word context", plain + plain, plain + merged, "", "", false, "? + -"},
      {"longer sides appended", merged + plain + plain, plain + plain + plain + plain, "", "", true, "? + ? ? ? +"},
      {"a cell of two columns merged into the one before", row(cell("a") + span_cell("b", "2")),
       row(span_cell("a", "3")), "", "", true, "+ -"},
      {"cells regrouped", row(span_cell("a", "2") + cell("b")), row(cell("a") + span_cell("b", "2")), "", "", true,
       "+ -"},
      {"a grid of other width", plain, row(span_cell("a", "2") + cell("b") + cell("c")), "", "", true, "+ -"},
      {"a merge of a vertically merged cell",
       row("<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc>" +
           cell("b") + cell("c")),
       merged, "", "", true, "+ -"},
      {"mesh context keeps the pair", plain, merged, mesh, mesh, true, "none"},
      {"mesh context needs word context", plain, merged, mesh, mesh, false, "+ -"},
      {"mesh context needs equal groups", plain, merged, mesh, " pt:WordTableMeshContext=\"g2\"", true, "? - ?"},
      {"cells in a content control", plain, row("<w:sdt><w:sdtContent>" + cell("a") + cell("b") + cell("c") +
                                                "</w:sdtContent></w:sdt>"),
       "", "", true, "none"},
      {"one cell of three in a content control against the three of their own",
       row(cell("a") + "<w:sdt><w:sdtContent>" + cell("b") + "</w:sdtContent></w:sdt>" + cell("c")), plain, "", "",
       true, "none"},
      {"one cell in two nested content controls against the three of their own", plain,
       row(cell("a") + "<w:sdt><w:sdtContent><w:sdt><w:sdtContent>" + cell("b") +
           "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>" + cell("c")),
       "", "", true, "none"},
      {"one cell in a content control against a merged row", merged,
       row(cell("a") + "<w:sdt><w:sdtContent>" + cell("b") + "</w:sdtContent></w:sdt>" + cell("c")), "", "", true,
       "+ -"},
      {"one cell of three in a content control against two cells",
       row(cell("a") + "<w:sdt><w:sdtContent>" + cell("b") + "</w:sdtContent></w:sdt>" + cell("c")),
       row(cell("a") + cell("c")), "", "", true, "+ -"},
      {"one cell in a content control on both sides",
       row(cell("a") + "<w:sdt><w:sdtContent>" + cell("b") + "</w:sdtContent></w:sdt>" + cell("c")),
       row(cell("x") + "<w:sdt><w:sdtContent>" + cell("y") + "</w:sdtContent></w:sdt>" + cell("z")), "", "", true,
       "none"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto a = rows_of(dom, table(c.before, c.attrs_before));
    const auto b = rows_of(dom, table(c.after, c.attrs_after));
    const auto r = lt::rows_preserving_horizontal_partitions_with_word_context(dom, a, b, c.word_context);
    std::string got = "none";
    if (r) {
      got.clear();
      for (const auto& s : *r) {
        if (!got.empty()) got += ' ';
        got += status_char(s.status);
        const std::size_t nb = s.before ? s.before->size() : 0;
        const std::size_t na = s.after ? s.after->size() : 0;
        // An Unknown sequence must hold one unit on each side, and a deleted or inserted one a
        // single unit in total, so neighbouring rows or cells are not gathered into one sequence.
        EXPECT_EQ(nb + na, s.status == CorrelationStatus::Unknown ? 2u : 1u) << c.name;
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ComparerLcsTable, RowLcsRules) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // "X" against "XX" fixes which of two equal rows is paired, namely the last, and "ABCD" against
  // "ACBD" fixes the tie between keeping B and keeping C: C is kept, and B is listed once as
  // deleted and once as inserted.
  const std::vector<Case> cases = {
      {"X", "Y", "-X +Y"},
      {"XY", "Y", "-X ?Y/Y"},
      {"X", "XX", "+X ?X/X"},
      {"", "", ""},
      {"", "AB", "+A +B"},
      {"AB", "", "-A -B"},
      {"ABCD", "ACBD", "?A/A -B ?C/C +B ?D/D"},
      {"ABCABC", "ABCABC", "?A/A ?B/B ?C/C ?A/A ?B/B ?C/C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(lt::apply_lcs_to_table_rows(rows(c.a), rows(c.b))), c.want) << c.a << " / " << c.b;
    // The reference has to give the hand-written answers too, since the random comparison below
    // relies on it.
    EXPECT_EQ(reference_row_lcs(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
  // Random row lists over a small alphabet agree with the literal table.
  std::mt19937 rng(7);
  // The fixed seed repeats the same lists on each run. Lengths run from 0 to 11 over three
  // letters, so empty sides, repeated rows and ties come up often.
  for (int k = 0; k < 300; ++k) {
    std::string a, b;
    const int na = static_cast<int>(rng() % 12), nb = static_cast<int>(rng() % 12);
    for (int i = 0; i < na; ++i) a += static_cast<char>('A' + rng() % 3);
    for (int i = 0; i < nb; ++i) b += static_cast<char>('A' + rng() % 3);
    EXPECT_EQ(describe(lt::apply_lcs_to_table_rows(rows(a), rows(b))), reference_row_lcs(a, b)) << a << " / " << b;
  }
}

TEST(ComparerLcsTable, RowLcsOfHugeTablesStaysBounded) {
  // 10^5 rows a side with nothing in common: past the table budget the rows
  // pair by position; a shared last row is still paired as such.
  Units a, b;
  for (int i = 0; i < 100000; ++i) {
    a.push_back(row_unit("a" + std::to_string(i)));
    b.push_back(row_unit("b" + std::to_string(i)));
  }
  // Each side gets two "end" rows, which brings both to 100002 rows.
  a.push_back(row_unit("end"));
  b.push_back(row_unit("end"));
  b.push_back(row_unit("end"));
  a.push_back(row_unit("end"));
  const auto r = lt::apply_lcs_to_table_rows(a, b);
  // Pairing by position gives one sequence for each of the 100002 rows. A full LCS would list the
  // 100000 unlike rows of each side separately and reach 200002, besides needing a table of about
  // 10^10 entries.
  ASSERT_EQ(r.size(), 100002u);
  for (const auto& s : r) ASSERT_EQ(s.status, CorrelationStatus::Unknown);
  EXPECT_EQ(r.back().before->front().hash(), "end");
  EXPECT_EQ(r.back().after->front().hash(), "end");
}

TEST(ComparerLcsTable, TablePairAlignmentByRowCounts) {
  // n rows a side, correlated hashes agreeing, `changed` rows differing.
  auto pair = [](std::size_t n, std::size_t changed) {
    Units a, b;
    for (std::size_t i = 0; i < n; ++i) {
      a.push_back(row_unit("r" + std::to_string(i), "c"));
      // The first `changed` rows get the prefix "s" on the second side and so match nothing; the
      // rows after them are equal at equal positions. The correlated hash is "c" throughout, so it
      // agrees for all pairs.
      b.push_back(row_unit((i < changed ? "s" : "r") + std::to_string(i), "c"));
    }
    return std::pair{table_unit(a), table_unit(b)};
  };
  struct Case {
    std::size_t n, changed;
    bool lcs;
  };
  // Only nine rows with four changed go through the LCS. Three changed rows, a table of six, or
  // nine rows with none in common are paired by position.
  const std::vector<Case> cases = {{9, 4, true}, {9, 3, false}, {6, 4, false}, {9, 1, false}, {9, 9, false}};
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto [t1, t2] = pair(c.n, c.changed);
    const auto r = lt::align_table_pair(dom, t1, t2, DuzAzizazuvSettings{});
    ASSERT_TRUE(r);
    // The LCS pairs only equal rows and lists each changed row twice.
    EXPECT_EQ(r->size(), c.lcs ? c.n + c.changed : c.n) << c.n << " " << c.changed;
  }
  xmllinq::Dom dom;
  // Two tables without rows still count as aligned: the result is present and holds no sequences.
  EXPECT_EQ(lt::align_table_pair(dom, table_unit({}), table_unit({}), DuzAzizazuvSettings{})->size(), 0u);
  // Disagreeing correlated hashes on unmerged tables (no atoms): no result.
  EXPECT_FALSE(lt::align_table_pair(dom, table_unit({row_unit("a", "x")}), table_unit({row_unit("a", "y")}),
                                    DuzAzizazuvSettings{}));
}

TEST(ComparerLcsTable, TablePairAlignmentOfMergedTables) {
  const std::string two = row(span_cell("a", "2")) + row(cell("b") + cell("c"));
  const std::string three = two + row(cell("d") + cell("e"));
  struct Case {
    const char* name;
    std::string t1, t2;
    bool merge;
    std::string want;
  };
  // The tables with a spanned cell are aligned row by row only while merging is on. With it off,
  // all rows of the first table form one deleted sequence and all rows of the second one inserted
  // sequence. Unmerged tables of different row counts get no result here.
  const std::vector<Case> cases = {
      {"unmerged, different counts", row(cell("a")), row(cell("a")) + row(cell("b")), true, "none"},
      {"merged, merge on", two, three, true, "? ? +"},
      {"merged, merge off", two, three, false, "- +"},
      // A row deleted or inserted: the rows after it pair with their own.
      {"merged, a middle row deleted", three, row(span_cell("a", "2")) + row(cell("d") + cell("e")), true, "? - ?"},
      {"merged, a row inserted first", two, row(cell("n") + cell("m")) + two, true, "+ ? ?"},
      // Deleting the row that starts a vertical merge makes the next row
      // start it: the cells of the merge are read by their place alone.
      {"vertical merge, its first row deleted",
       row(cell("h") + cell("i")) + row(cell("m", R"(<w:tcPr><w:vMerge w:val="restart"/></w:tcPr>)") + cell("x")) +
           row(cell("", "<w:tcPr><w:vMerge/></w:tcPr>") + cell("y")) + row(cell("p") + cell("q")),
       row(cell("h") + cell("i")) + row(cell("m", R"(<w:tcPr><w:vMerge w:val="restart"/></w:tcPr>)") + cell("y")) +
           row(cell("p") + cell("q")),
       true, "? - ? ?"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto u1 = units_of(dom, table(c.t1));
    const auto u2 = units_of(dom, table(c.t2));
    DuzAzizazuvSettings s;
    s.merge_replaced_paragraphs = c.merge;
    const auto r = lt::align_table_pair(dom, u1.at(0), u2.at(0), s);
    std::string got = "none";
    if (r) {
      got.clear();
      for (const auto& x : *r) got += std::string(got.empty() ? "" : " ") + status_char(x.status);
      // The only case with merging off compares two rows with three, so the sizes show that each
      // side went whole into its one sequence.
      if (!c.merge) {
        EXPECT_EQ(r->at(0).before->size(), 2u);
        EXPECT_EQ(r->at(1).after->size(), 3u);
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// ---- Row marks ----

CorrelatedSequence seq(CorrelationStatus st, Units u) {
  CorrelatedSequence s;
  s.status = st;
  // Only an inserted sequence carries its units on the after side; for another status they go to
  // the before side.
  if (st == CorrelationStatus::Inserted)
    s.after = std::move(u);
  else
    s.before = std::move(u);
  return s;
}

TEST(ComparerLcsTable, RowPropertiesAndMarkPlacement) {
  struct Case {
    std::string head;
    std::string want;  // the row's children's names after marking
  };
  // A missing w:trPr is created ahead of the cells but behind w:tblPrEx. The mark goes after the
  // existing properties yet before w:trPrChange, because the WordprocessingML schema fixes this
  // order of children.
  const std::vector<Case> cases = {
      {"", "w:trPr[w:ins] w:tc"},
      {"<w:tblPrEx/>", "w:tblPrEx w:trPr[w:ins] w:tc"},
      {"<w:trPr><w:cantSplit/><w:trPrChange/></w:trPr>", "w:trPr[w:cantSplit w:ins w:trPrChange] w:tc"},
      {"<w:trPr><w:cantSplit/></w:trPr>", "w:trPr[w:cantSplit w:ins] w:tc"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    xmllinq::NodeId root{};
    // The returned units are dropped; the call is made to fill the Dom and obtain the root.
    units_of(dom, table(row(cell("a"), c.head)), &root);
    const auto tr = dom.descendants(root, W::W::name("tr")).at(0);
    const auto pr = lt::row_properties(dom, tr);
    lt::add_row_mark(dom, pr, dom.new_element(W::W::name("ins")));
    std::string got;
    // Writes the row's children in order, and for w:trPr its own children in brackets, so that
    // both the place of the properties and the place of the mark can be read from one string.
    for (const auto ch : dom.elements(tr)) {
      if (!got.empty()) got += ' ';
      got += "w:" + std::string(dom.name_ref(ch).local());
      if (dom.name_ref(ch).local() == "trPr") {
        got += '[';
        bool first = true;
        for (const auto g : dom.elements(ch)) {
          got += (first ? "w:" : " w:") + std::string(dom.name_ref(g).local());
          first = false;
        }
        got += ']';
      }
    }
    EXPECT_EQ(got, c.want) << c.head;
  }
}

TEST(ComparerLcsTable, MarkRowsOfInsertedAndDeletedUnits) {
  xmllinq::Dom dom;
  xmllinq::NodeId root{};
  // The paragraph after the nested table is there because a cell has to end with one.
  const std::string nested = "<w:tc><w:tbl>" + row(cell("in1")) + row(cell("in2")) + "</w:tbl><w:p/></w:tc>";
  const auto units = units_of(dom,
                              table(row(nested + cell("x")) + row(cell("y"))) + "<w:p><w:r><w:t>p</w:t></w:r></w:p>" +
                                  table(row(cell("r1")) + row(cell("r2"))),
                              &root);
  ASSERT_EQ(units.size(), 3u);
  const auto& second_rows = units[2].group().contents;
  DuzAzizazuvSettings s;
  s.author = "Ann";
  s.date = "2024-01-02T00:00:00Z";
  Sequences list;
  list.push_back(seq(CorrelationStatus::Deleted, {units[0]}));
  list.push_back(seq(CorrelationStatus::Inserted, {units[1]}));  // a paragraph: no mark
  list.push_back(seq(CorrelationStatus::Inserted, {units[2], second_rows[1]}));  // r2 reached twice
  // An equal sequence over r1, which the inserted table has marked already; it must neither add a
  // second mark nor use up an id.
  CorrelatedSequence eq;
  eq.status = CorrelationStatus::Equal;
  eq.before = Units{second_rows[0]};
  eq.after = Units{second_rows[0]};
  list.push_back(eq);
  // This row has no atoms and so no w:tr to mark; it has to be passed over without taking an id.
  list.push_back(seq(CorrelationStatus::Inserted, {row_unit("no atoms")}));
  std::uint32_t counter = 1;
  lt::mark_rows_as_deleted_or_inserted(dom, s, list, counter);
  // Six rows are marked, the counter starts at 1 and each mark takes one id, so 7 is the next free
  // one. Reaching r2 a second time does not raise it.
  EXPECT_EQ(counter, 7u);
  std::vector<std::string> marks;
  for (const auto pr : dom.descendants(root, W::W::name("trPr"))) {
    for (const auto m : dom.elements(pr)) {
      std::string t(dom.name_ref(m).local());
      for (const auto& a : dom.attrs(m)) t += " " + std::string(a.name().local()) + "=" + std::string(a.value());
      marks.push_back(t);
    }
  }
  // The deleted table gives four marks, as the two rows of its nested table are marked as well as
  // its own two. The outer row takes id 1, the nested rows 2 and 3, and the row "y" 4; r1 and r2
  // follow with 5 and 6. The order of the attributes is compared too.
  const std::vector<std::string> want = {
      "del author=Ann id=1 date=2024-01-02T00:00:00Z", "del author=Ann id=2 date=2024-01-02T00:00:00Z",
      "del author=Ann id=3 date=2024-01-02T00:00:00Z", "del author=Ann id=4 date=2024-01-02T00:00:00Z",
      "ins author=Ann id=5 date=2024-01-02T00:00:00Z", "ins author=Ann id=6 date=2024-01-02T00:00:00Z",
  };
  EXPECT_EQ(marks, want);
}

}  // namespace
