/*
 * Tests the sequence differ at each of its stages: marking changed items, compacting the marks,
 * turning them into operations and grouping those into hunks. Hand-written cases are compared as
 * strings in the notation of render. Generated inputs are checked for structure by expect_valid
 * and, for Myers, against an independently computed longest common subsequence.
 */
#include "text_diff/sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace text_diff::sequence;

// The views point into s, so it must outlive the result. Slicing a string_view matters here:
// s.substr would return a temporary string and leave the view dangling.
std::vector<std::string_view> chars(const std::string& s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size(); ++i) out.push_back(std::string_view(s).substr(i, 1));
  return out;
}

// The script written one letter per item: "=a" kept, "-a" deleted, "+a"
// inserted; a replacement as "~ab>cd".
std::string render(const std::string& a, const std::string& b, const std::vector<Op>& ops) {
  std::string out;
  for (const Op& op : ops) {
    if (!out.empty()) out += ' ';
    switch (op.tag) {
      case Tag::Equal: out += "=" + a.substr(op.old_index, op.old_len); break;
      case Tag::Delete: out += "-" + a.substr(op.old_index, op.old_len); break;
      case Tag::Insert: out += "+" + b.substr(op.new_index, op.new_len); break;
      case Tag::Replace:
        out += "~" + a.substr(op.old_index, op.old_len) + ">" + b.substr(op.new_index, op.new_len);
        break;
    }
  }
  return out;
}

// The script is contiguous, covers both sides and pairs equal items only.
void expect_valid(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                  const std::vector<Op>& ops) {
  // i and j count the items consumed on each side, so each operation must begin exactly where the
  // previous one ended. A failed ASSERT leaves only this helper, not the test that called it.
  std::size_t i = 0, j = 0;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const Op& op = ops[k];
    ASSERT_EQ(op.old_index, i);
    ASSERT_EQ(op.new_index, j);
    if (op.tag == Tag::Equal) {
      ASSERT_EQ(op.old_len, op.new_len);
      for (std::size_t t = 0; t < op.old_len; ++t) ASSERT_EQ(a[i + t], b[j + t]);
      if (k > 0) {
        ASSERT_NE(ops[k - 1].tag, Tag::Equal);
      }
    } else {
      ASSERT_TRUE(op.tag == Tag::Insert ? op.old_len == 0 && op.new_len > 0
                  : op.tag == Tag::Delete ? op.new_len == 0 && op.old_len > 0
                                          : op.old_len > 0 && op.new_len > 0);
      // Kept and changed operations alternate. A deletion next to an insertion therefore has to
      // appear as one Replace, and two touching Equal runs as one.
      if (k > 0) {
        ASSERT_EQ(ops[k - 1].tag, Tag::Equal);
      }
    }
    i += op.old_len;
    j += op.new_len;
  }
  ASSERT_EQ(i, a.size());
  ASSERT_EQ(j, b.size());
}

// Fills the usual table with two rows. After each swap prev holds the finished row, so the answer
// is read from prev, and an empty a gives 0. For ab and abab the last cells are 1, then 2.
std::size_t lcs_length(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1, 0), prev(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    }
    std::swap(row, prev);
  }
  return prev[b.size()];
}

struct Case {
  const char* old_text;
  const char* new_text;
  Algorithm algorithm;
  const char* script;
};

TEST(Sequence, Scripts) {
  // For abcabba and cbabac, three old letters go and two new ones come, so 7 - 3 = 6 - 2 = 4 are
  // kept: c, b and ba.
  const Case cases[] = {
      {"", "", Algorithm::Myers, ""},
      {"", "ab", Algorithm::Myers, "+ab"},
      {"ab", "", Algorithm::Myers, "-ab"},
      {"abc", "abc", Algorithm::Myers, "=abc"},
      {"abc", "axc", Algorithm::Myers, "=a ~b>x =c"},
      {"abcabba", "cbabac", Algorithm::Myers, "-ab =c -a =b +a =ba +c"},
      // Compaction: the inserted run slides down to the last place it fits.
      {"ab", "abab", Algorithm::Myers, "=ab +ab"},
      {"xaay", "xaaay", Algorithm::Myers, "=xaa +a =y"},
      // Two deletions that sliding joins into one run.
      {"abab", "b", Algorithm::Myers, "-aba =b"},
      // A deleted run faces the inserted one when it can slide there.
      {"aXaY", "aaZ", Algorithm::Myers, "=a -X =a ~Y>Z"},
      // Patience anchors on the unique items and leaves the repeated ones.
      {"xAyBz", "xByAz", Algorithm::Patience, "=x -Ay =B +yA =z"},
      {"abc", "abc", Algorithm::Patience, "=abc"},
      {"aaa", "aa", Algorithm::Patience, "=aa -a"},
      {"AbbC", "AccC", Algorithm::Patience, "=A ~bb>cc =C"},
  };
  for (const auto& c : cases) {
    const std::string a = c.old_text, b = c.new_text;
    const auto ops = diff_items(chars(a), chars(b), c.algorithm);
    EXPECT_EQ(render(a, b, ops), c.script) << a << " -> " << b;
  }
}

TEST(Sequence, MyersIsMinimalAndCompactionKeepsLength) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = next() % 40, m = next() % 40;
    // One to six distinct values make repeats frequent, and lengths of 0 to 39 allow empty inputs.
    const std::uint32_t alphabet = 1 + next() % 6;
    std::vector<std::uint32_t> a(n), b(m);
    for (auto& x : a) x = next() % alphabet;
    for (auto& x : b) x = next() % alphabet;
    const std::size_t best = lcs_length(a, b);
    for (Algorithm alg : {Algorithm::Myers, Algorithm::Patience}) {
      Marks marks = alg == Algorithm::Myers ? myers_marks(a, b) : patience_marks(a, b);
      // Counts the unmarked old items. It reads marks by reference, so the second call sees the
      // effect of compact.
      auto kept = [&] {
        std::size_t k = 0;
        for (auto f : marks.old_changed) k += f == 0;
        return k;
      };
      // Patience may keep fewer items than possible because it commits to its anchors, so only
      // Myers has to reach the optimum.
      if (alg == Algorithm::Myers) {
        EXPECT_EQ(kept(), best) << "round " << round;
      }
      const std::size_t before = kept();
      compact(marks, a, b);
      EXPECT_EQ(kept(), before);
      const auto ops = operations(marks);
      expect_valid(a, b, ops);
      EXPECT_EQ(matched(ops), before);
    }
  }
}

TEST(Sequence, LongUnrelatedAndShiftedInputs) {
  std::vector<std::uint32_t> a, b;
  for (std::uint32_t i = 0; i < 20000; ++i) a.push_back(i);
  for (std::uint32_t i = 0; i < 30000; ++i) b.push_back(100000 + i);
  auto ops = diff(a, b);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0], (Op{Tag::Replace, 0, 20000, 0, 30000}));
  // Every tenth item changed: the script keeps all the others.
  b = a;
  // Positions 0, 10 and so on up to 19990 get values that a does not contain: 2000 changes,
  // leaving 18000 matches.
  for (std::size_t i = 0; i < b.size(); i += 10) b[i] = 500000 + static_cast<std::uint32_t>(i);
  ops = diff(a, b);
  expect_valid(a, b, ops);
  EXPECT_EQ(matched(ops), 18000u);
}

std::string hunks(const std::string& a, const std::string& b, std::size_t radius) {
  const auto ops = diff_items(chars(a), chars(b));
  std::string out;
  for (const auto& h : group(ops, radius)) out += "[" + render(a, b, h) + "]";
  return out;
}

TEST(Sequence, Grouping) {
  EXPECT_EQ(hunks("abc", "abc", 3), "");
  // Radius 2 keeps bc and ef around the change and cuts a and gh.
  EXPECT_EQ(hunks("abcdefgh", "abcXefgh", 2), "[=bc ~d>X =ef]");
  EXPECT_EQ(hunks("abcdefgh", "abcXefgh", 0), "[~d>X]");
  // Changes two unchanged items apart stay in one hunk at radius 1 and
  // split at radius 0; three apart split at radius 1.
  EXPECT_EQ(hunks("aXbcYd", "aZbcWd", 1), "[=a ~X>Z =bc ~Y>W =d]");
  EXPECT_EQ(hunks("aXbcYd", "aZbcWd", 0), "[~X>Z][~Y>W]");
  EXPECT_EQ(hunks("aXbcdYe", "aZbcdWe", 1), "[=a ~X>Z =b][=d ~Y>W =e]");
  // A radius whose double does not fit in size_t must still act as unlimited context.
  EXPECT_EQ(hunks("abcX", "abcY", SIZE_MAX), "[=abc ~X>Y]");
}

}  // namespace
