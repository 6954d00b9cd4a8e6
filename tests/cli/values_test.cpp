// Value parsers, value enumerations and format detection of the command line.
#include "cli/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// One row: parser name, input, expected result text or "!reason".
struct Case {
  // Must match one of the names tested in run(). It has to be non-null, because run() builds a
  // std::string from it.
  const char* parser;
  std::string input;
  // A leading '!' marks an expected failure, and the rest is the exact error text. Without it the
  // row expects success, and the text is the parsed value as formatted by run(). A successful
  // value that itself began with '!' could not be told from an error.
  std::string expected;
};

// Flattens a parser's result into one string, so that value and error can both be compared with
// Case::expected. Callers spell out T, as in show<double>, because T cannot be deduced from a
// lambda passed as a std::function.
template <typename T>
std::string show(const std::expected<T, std::string>& r, std::function<std::string(const T&)> f) {
  return r ? f(*r) : "!" + r.error();
}

// Picks the parser by name and turns its result into text, which lets one table cover parsers with
// different return types. Parsers that return a string go through `same`, so those rows compare
// the returned text byte for byte, including any spaces it keeps.
std::string run(const Case& c) {
  const std::string p = c.parser;
  auto same = [](const std::string& s) { return s; };
  // 17 significant digits are enough to tell any two doubles apart, so a row pins the exact value
  // and not a rounded one. That is why threshold "0.15" expects 0.14999999999999999. The longest
  // such text is far shorter than the 64-byte buffer.
  auto num = [](const double& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return std::string(buf);
  };
  if (p == "author") return show<std::string>(cli::parse_author(c.input), same);
  if (p == "threshold") return show<double>(cli::parse_threshold(c.input), num);
  if (p == "datetime") return show<std::string>(cli::parse_datetime(c.input), same);
  // Printing the number drops the typed form, so "007" comes back as "7" and "+3" as "3".
  if (p == "context")
    return show<std::uint64_t>(cli::parse_context(c.input),
                               [](const std::uint64_t& v) { return std::to_string(v); });
  if (p == "count")
    return show<std::uint64_t>(cli::parse_count(c.input),
                               [](const std::uint64_t& v) { return std::to_string(v); });
  if (p == "timeout")
    return show<cli::Duration>(cli::parse_timeout(c.input), [](const cli::Duration& d) {
      // Nanoseconds are the remainder beyond whole seconds and are printed without padding: "1.5"
      // gives 1s500000000ns, and "0.25" gives 0s250000000ns.
      return std::to_string(d.seconds) + "s" + std::to_string(d.nanos) + "ns";
    });
  if (p == "pages") return show<std::string>(cli::validate_pages(c.input), same);
  if (p == "palette") return show<std::string>(cli::parse_palette(c.input), same);
  // The float is widened to double, which is exact, so the text shows what 32-bit rounding did.
  // "100.1" becomes 100.09999847412109. Floats near 1200 are about 0.00012 apart, so "1200.00001"
  // rounds to 1200 and is accepted, while "1200.5" stays above the limit.
  if (p == "dpi")
    return show<float>(cli::parse_dpi(c.input),
                       [&](const float& f) { return num(static_cast<double>(f)); });
  // A misspelt parser name in a row ends here. No row expects this text, so the row fails instead
  // of being skipped.
  return "unknown parser";
}

// Covers input that reads as a number but lies outside the range, including "nan", "-0" and
// "1e39", which is too large for a float. Text that is not a number has its own message in the
// table.
const std::string kDpiRange = "!DPI must be finite and above 0, up to 1200";
// One message serves bad syntax, impossible calendar dates and offsets beyond 14:00 alike, so
// these rows show that an input is refused but not which check refused it.
const std::string kDate = "!expected an ISO 8601 date and time such as 2026-10-01T09:00:00Z";
const std::string kThreshold = "!threshold must be finite and between 0 and 1";
// The upper bound is 2^32 - 1. The same text is expected for a sign or space that is not allowed,
// such as "-0" or " 3", and not just for values out of range.
const std::string kContext = "!context must be an integer between 0 and 4294967295";

// Rows are independent, so their order does not matter. The author literal is split after \xA0
// because a hex escape swallows every hex digit that follows, and A and C are both hex digits.
// Timeout "1e-12" is above 0 and so accepted, though it comes to zero nanoseconds. Page item
// "1-2-3" is split at its first hyphen, which leaves '2-3' as the part reported; "-3" leaves an
// empty part in the same way.
const std::vector<Case> kCases{
    // Authors: trimmed, a leading @ kept.
    {"author", " @AC ", "@AC"},
    {"author", "Reviewer One", "Reviewer One"},
    {"author", "\xC2\xA0" "AC\t", "AC"},
    {"author", "", "!needs an author: a handle such as AC, or the full name"},
    {"author", "   ", "!needs an author: a handle such as AC, or the full name"},
    {"author", "@", "!needs an author: a handle such as AC, or the full name"},
    {"author", "@@AC", "!needs an author: a handle such as AC, or the full name"},
    {"author", "@ AC", "!needs an author: a handle such as AC, or the full name"},
    // Thresholds: both bounds inclusive.
    {"threshold", "0", "0"},
    {"threshold", "1", "1"},
    {"threshold", "0.15", "0.14999999999999999"},
    {"threshold", ".5", "0.5"},
    {"threshold", "1.0000001", kThreshold},
    {"threshold", "-0.5", kThreshold},
    {"threshold", "NaN", kThreshold},
    {"threshold", "inf", kThreshold},
    {"threshold", "50%", "!threshold must be a number"},
    {"threshold", "abc", "!threshold must be a number"},
    {"threshold", "", "!threshold must be a number"},
    {"threshold", ".", "!threshold must be a number"},
    {"threshold", "1e-400", "0"},
    // Date-times: kept exactly as typed.
    {"datetime", "2026-10-01T09:00:00Z", "2026-10-01T09:00:00Z"},
    {"datetime", "2024-02-29T00:00:00", "2024-02-29T00:00:00"},
    {"datetime", "2000-02-29T12:00:00+01:00", "2000-02-29T12:00:00+01:00"},
    {"datetime", "2026-10-01T09:00:00.123456789-14:00", "2026-10-01T09:00:00.123456789-14:00"},
    {"datetime", "2024-02-29T12:00:00+14:00", "2024-02-29T12:00:00+14:00"},
    {"datetime", "2023-02-29T00:00:00Z", kDate},
    {"datetime", "1900-02-29T00:00:00Z", kDate},
    {"datetime", "0000-01-01T00:00:00Z", kDate},
    {"datetime", "2026-10-01T24:00:00Z", kDate},
    {"datetime", "2026-10-01T23:59:60Z", kDate},
    {"datetime", "2026-10-01t09:00:00z", kDate},
    {"datetime", "2026-10-01 09:00:00Z", kDate},
    {"datetime", "2026-10-01", kDate},
    {"datetime", "2026-10-01T09:00:00.Z", kDate},
    {"datetime", "2026-10-01T09:00:00+0200", kDate},
    {"datetime", "2026-10-01T09:00:00+14:01", kDate},
    {"datetime", "2026-10-01T09:00:00+01:60", kDate},
    {"datetime", "2026-04-31T09:00:00Z", kDate},
    // Context lines.
    {"context", "0", "0"},
    {"context", "007", "7"},
    {"context", "+3", "3"},
    {"context", "4294967295", "4294967295"},
    {"context", "4294967296", kContext},
    {"context", "-0", kContext},
    {"context", " 3", kContext},
    {"context", "3 ", kContext},
    {"context", "+", kContext},
    // Plain counts: the standard integer-parse reasons.
    {"count", "0", "0"},
    {"count", "+72", "72"},
    {"count", "18446744073709551615", "18446744073709551615"},
    {"count", "18446744073709551616", "!number too large to fit in target type"},
    {"count", "-1", "!invalid digit found in string"},
    {"count", "7.5", "!invalid digit found in string"},
    {"count", "", "!cannot parse integer from empty string"},
    // Timeouts.
    {"timeout", "60", "60s0ns"},
    {"timeout", "0.25", "0s250000000ns"},
    {"timeout", "1.5", "1s500000000ns"},
    {"timeout", "1e-12", "0s0ns"},
    {"timeout", "0", "!'0': the timeout must be a finite number of seconds above 0"},
    {"timeout", "-2", "!'-2': the timeout must be a finite number of seconds above 0"},
    {"timeout", "nan", "!'nan': the timeout must be a finite number of seconds above 0"},
    {"timeout", "ten", "!'ten' is not a number of seconds"},
    {"timeout", "1e20",
     "!'1e20': cannot convert float seconds to Duration: value is either too big or NaN"},
    // Page selections: kept exactly as typed.
    {"pages", "3", "3"},
    {"pages", "1-3,7", "1-3,7"},
    {"pages", "3-3", "3-3"},
    {"pages", " 1 - 3 , 7 ", " 1 - 3 , 7 "},
    {"pages", "5-3", "!'5-3' runs backwards"},
    {"pages", "0", "!pages are counted from 1"},
    {"pages", "0-2", "!pages are counted from 1"},
    {"pages", "", "!empty item in page selection"},
    {"pages", "1,,2", "!empty item in page selection"},
    {"pages", "1,", "!empty item in page selection"},
    {"pages", "-3", "!'' is not a page number"},
    {"pages", "3-", "!'' is not a page number"},
    {"pages", "+3", "!'+3' is not a page number"},
    {"pages", "1-2-3", "!'2-3' is not a page number"},
    {"pages", "123456789012345678901", "!'123456789012345678901' is not a page number"},
    // Revision palettes: kept exactly as typed.
    {"palette", "", ""},
    {"palette", "ins=#00AA00", "ins=#00AA00"},
    {"palette", "deleted=ff0000:double-strike", "deleted=ff0000:double-strike"},
    {"palette", " moved-to = ##008000 : plain , ", " moved-to = ##008000 : plain , "},
    {"palette", "ins", "!'ins': expected kind=#RRGGBB[:lines]"},
    {"palette", "ins=#00AA00:", "!unknown line style ''"},
    {"palette", "inserts=#00AA00", "!unknown revision kind 'inserts'"},
    {"palette", "del=#12345", "!'#12345': colour must be #RRGGBB"},
    {"palette", "del=#12345G:strike", "!'#12345G:strike': colour must be #RRGGBB"},
    {"palette", "Del=#123456", "!unknown revision kind 'Del'"},
    {"palette", "del=#123456:wavy", "!unknown line style 'wavy'"},
    // Resolutions: any finite value above 0 up to 1200, in 32 bits.
    {"dpi", "1200", "1200"},
    {"dpi", "1e3", "1000"},
    {"dpi", "0.5", "0.5"},
    {"dpi", "72.5", "72.5"},
    {"dpi", "100.1", "100.09999847412109"},
    {"dpi", "1200.00001", "1200"},
    {"dpi", "1200.5", kDpiRange},
    {"dpi", "0", kDpiRange},
    {"dpi", "-0", kDpiRange},
    {"dpi", "-1", kDpiRange},
    {"dpi", "inf", kDpiRange},
    {"dpi", "nan", kDpiRange},
    {"dpi", "1e39", kDpiRange},
    {"dpi", "abc", "!DPI must be a number"},
    {"dpi", "", "!DPI must be a number"},
    {"dpi", "96dpi", "!DPI must be a number"},
    {"dpi", " 96", "!DPI must be a number"},
};

TEST(CliValueParsers, Table) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
  // labelled with its parser and input.
  for (const Case& c : kCases)
    EXPECT_EQ(run(c), c.expected) << c.parser << " '" << c.input << "'";
}

// Minus zero compares equal to 0, so it passes the lower bound that "-0.5" fails. An equality
// check could not see the sign either, hence signbit. The context and DPI parsers, by contrast,
// refuse "-0".
TEST(CliValueParsers, NegativeZeroThresholdStaysNegative) {
  const auto r = cli::parse_threshold("-0");
  // ASSERT stops the test here on an error, since reading *r without a value is undefined.
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::signbit(*r));
}

TEST(CliFormatOfPath, Table) {
  using cli::Format;
  // Just the last extension counts, in any letter case, and a trailing "/" or "/." is ignored. A
  // name whose single dot comes first, such as ".md", has no extension, whereas "..md" does. An
  // unlisted extension, an empty one or a byte that is not valid UTF-8 gives nullopt.
  const std::vector<std::pair<std::string, std::optional<Format>>> rows{
      {"Report.DOCX", Format::Docx}, {"notes.txt", Format::Md},      {"a.tar.MD", Format::Md},
      {"x.Markdown", Format::Md},    {"draft.md/", Format::Md},      {"draft.md/.", Format::Md},
      {"template.dotm", Format::Docx}, {"dir/out.png", Format::Png}, {"a.pdf", Format::Pdf},
      {"..md", Format::Md},          {".md", std::nullopt},          {"file.", std::nullopt},
      {"README", std::nullopt},      {"page.jpeg", std::nullopt},    {"a/..", std::nullopt},
      {"/", std::nullopt},           {"", std::nullopt},             {".", std::nullopt},
      {"x.\xFF", std::nullopt},
  };
  for (const auto& [path, expected] : rows)
    EXPECT_EQ(cli::format_of_path(path), expected) << path;
}

// Order is part of what is checked, because match_member() returns a position and
// first_member_default() depends on which member comes first. Adding, renaming or moving a member
// means updating the string here.
TEST(CliEnumerations, MembersInOrder) {
  auto names = [](const cli::EnumSpec& e) {
    std::string out;
    // A space follows each name, the last one included, so every expected string ends in a space.
    for (const cli::EnumMember& m : e.members) out += std::string(m.name) + " ";
    return out;
  };
  EXPECT_EQ(names(cli::kTrackChanges), "all accept reject ");
  EXPECT_EQ(names(cli::kCommentsArg), "inline none ");
  EXPECT_EQ(names(cli::kCompareMode), "word vovevizeda ");
  EXPECT_EQ(names(cli::kSectionBreakArg), "next-page continuous none ");
  EXPECT_EQ(names(cli::kDebugCheck),
            "orphans fields bookmarks package structure ids styles chains elements textbox text "
            "xml runs changes styledefs numbering render ");
  EXPECT_EQ(names(cli::kRevisions), "conventional word custom ");
  EXPECT_EQ(names(cli::kExistingArg), "auto keep accept reject refuse ");
  EXPECT_EQ(names(cli::kFormat), "docx md pdf png ");
  EXPECT_EQ(names(cli::kPatchFormat), "patch critic github word normal context side-by-side ");
  EXPECT_EQ(names(cli::kKindArg), "insertion deletion move formatting ");
  EXPECT_EQ(names(cli::kPage), "letter a4 ");
  // Here "markdown" is a member of its own at index 2, while in kFormat it is an alias of "md".
  EXPECT_EQ(names(cli::kInputFormat), "docx md markdown ");
  // Pointers let the loop visit the specs without copying them. Each member of the specs listed
  // needs a help text.
  for (const cli::EnumSpec* e : {&cli::kTrackChanges, &cli::kCommentsArg, &cli::kCompareMode,
                                 &cli::kSectionBreakArg, &cli::kDebugCheck, &cli::kRevisions,
                                 &cli::kExistingArg, &cli::kFormat, &cli::kPatchFormat,
                                 &cli::kKindArg, &cli::kPage})
    for (const cli::EnumMember& m : e->members) EXPECT_FALSE(m.help.empty()) << m.name;
}

TEST(CliEnumerations, MatchingIsExactAndAliasesSelectTheirMember) {
  // The alias gives the index of the member it stands for: docx is 0 and md is 1.
  EXPECT_EQ(cli::match_member(cli::kFormat, "markdown"), 1u);
  // Matching is case-sensitive, unlike format_of_path(), which accepts "Report.DOCX".
  EXPECT_EQ(cli::match_member(cli::kFormat, "MD"), std::nullopt);
  // Two aliases, "unified" and "text", lead to the same member, github at index 2.
  EXPECT_EQ(cli::match_member(cli::kPatchFormat, "unified"), 2u);
  EXPECT_EQ(cli::match_member(cli::kPatchFormat, "text"), 2u);
  EXPECT_EQ(cli::match_member(cli::kPatchFormat, "GitHub"), std::nullopt);
  // The JSON name can differ from the member's own name: index 2 is "markdown", yet it is reported
  // as "md".
  EXPECT_EQ(cli::member_json_name(cli::kInputFormat, 2), "md");
  EXPECT_EQ(cli::first_member_default(cli::kCompareMode), "word");
  // Compares addresses, not text: repeated calls must return a reference to the same object, and a
  // string built anew for each call would not do.
  EXPECT_EQ(&cli::first_member_default(cli::kPage), &cli::first_member_default(cli::kPage));
}

}  // namespace
