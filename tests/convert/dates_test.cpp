/*
 * Checks the formatting of dates by picture, the evaluation of date fields, the parsing of
 * timestamps and the calendar arithmetic under them. Most tests are tables of input and expected
 * result, with the current time passed in so that results do not depend on the clock. Field
 * results can also draw on the document's own dates, held in the shared CORE_DATES; a
 * CoreDatesScope installs them and puts the former value back when it ends. The last tests read
 * those dates from XML and from whole packages.
 */
#include "convert/dates.h"

#include <gtest/gtest.h>

#include <string_view>

#include "opc/package.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace convert {
namespace {

// Builds the value without checking it, so the tables can hold impossible dates such as month 0 or
// 13.
constexpr CivilDateTime at(std::int32_t y, std::uint32_t mo, std::uint32_t d,
                           std::uint32_t h = 0, std::uint32_t mi = 0,
                           std::uint32_t s = 0) {
  return CivilDateTime{y, mo, d, h, mi, s};
}

struct PictureCase {
  std::string_view picture;
  CivilDateTime when;
  std::string_view want;
};

// Letter case matters: M is month and m minute, while D, Y and S are plain text. Runs of the wrong
// length still format: yyy gives two digits, yyyyy four, and five Ms or ds fall back to the bare
// number. The doubled quote closes and reopens the literal, so no apostrophe is printed, and an
// open quote runs to the end. Year -44 gives 56 for yy, its remainder modulo 100 made
// non-negative. Month 0 prints as Jan, month 13 as nothing.
constexpr PictureCase PICTURES[] = {
    {"M/d/yyyy", at(2024, 3, 5), "3/5/2024"},
    {"dddd, MMMM d, yyyy", at(2024, 3, 5), "Tuesday, March 5, 2024"},
    {"ddd d MMM yy", at(2024, 3, 5), "Tue 5 Mar 24"},
    {"yyyy-MM-dd", at(2024, 3, 5), "2024-03-05"},
    {"'Week' d", at(2024, 3, 5), "Week 5"},
    {"'it''s' d", at(2024, 3, 5), "its 5"},
    {"d 'open", at(2024, 3, 5), "5 open"},
    {"h:mm AM/PM", at(2024, 3, 5, 9, 7), "9:07 AM"},
    {"h:mm AM/PM", at(2024, 3, 5, 0, 30), "12:30 AM"},
    {"h:mm AM/PM", at(2024, 3, 5, 12, 5), "12:05 PM"},
    {"hh:mm am/pm", at(2024, 3, 5, 23, 59), "11:59 pm"},
    {"h Am/pm", at(2024, 3, 5, 13), "1 PM"},
    {"h a/p", at(2024, 3, 5, 13), "1 a/p"},
    {"HH:mm:ss", at(2024, 3, 5, 7, 3, 9), "07:03:09"},
    {"H:m:s", at(2024, 3, 5, 7, 3, 9), "7:3:9"},
    {"HHH mmm sss", at(2024, 3, 5, 7, 3, 9), "07 03 09"},
    {"yyyyy", at(2024, 3, 5), "2024"},
    {"yyy", at(2024, 3, 5), "24"},
    {"y", at(2009, 3, 5), "09"},
    {"yyyy", at(987, 1, 1), "0987"},
    {"yyyy", at(-44, 3, 15), "-0044"},
    {"yy", at(-44, 3, 15), "56"},
    {"MMMMM", at(2024, 3, 5), "3"},
    {"MM", at(2024, 11, 5), "11"},
    {"ddddd", at(2024, 3, 5), "5"},
    {"dd", at(2024, 3, 5), "05"},
    {"DD YY SS", at(2024, 3, 5), "DD YY SS"},
    {"dddd", at(2000, 1, 1), "Saturday"},
    {"dddd", at(2023, 2, 28), "Tuesday"},
    {"dddd", at(1970, 1, 1), "Thursday"},
    {"MMM", at(2024, 0, 5), "Jan"},
    {"MMMM|", at(2024, 13, 5), "|"},
    {"d.M.yyyy — ünï", at(2024, 3, 5), "5.3.2024 — ünï"},
    {"", at(2024, 3, 5), ""},
};

TEST(DatePictureTable, Formats) {
  for (const auto& c : PICTURES) {
    EXPECT_EQ(format_datetime_picture(c.picture, c.when), c.want) << c.picture;
  }
}

struct FieldCase {
  std::string_view instruction;
  CivilDateTime now;
  std::string_view want;
};

// Keywords match in any case. The picture after \@ is either quoted or ends at the next space, so
// the MERGEFORMAT switch does not leak into it. If it is empty or absent, DATE uses M/d/yyyy and
// TIME h:mm AM/PM.
constexpr FieldCase FIELDS[] = {
    {" DATE ", at(2024, 3, 5, 9, 7), "3/5/2024"},
    {"TIME", at(2024, 3, 5, 9, 7), "9:07 AM"},
    {"time \\@ HH:mm", at(2024, 3, 5, 9, 7), "09:07"},
    {"date \\@ \"dddd, MMMM d, yyyy\"", at(2024, 3, 5), "Tuesday, March 5, 2024"},
    {"DATE \\@ yyyy-MM-dd \\* MERGEFORMAT", at(2024, 3, 5), "2024-03-05"},
    {"DATE \\@\t\"'Week' d\"", at(2024, 3, 5), "Week 5"},
    {"DATE \\@ \"\"", at(2024, 3, 5), "3/5/2024"},
    {"DATE \\@ ", at(2024, 3, 5), "3/5/2024"},
    {"DATE \\@ \"yyyy", at(2024, 3, 5), "2024"},
    {"DATE \\* MERGEFORMAT", at(2024, 3, 5), "3/5/2024"},
};

TEST(DateFieldTable, ResultText) {
  // Pins the shared dates to empty for the whole test. The object needs its name: an unnamed
  // temporary would end before the loop runs.
  CoreDatesScope none{CoreDates{}};
  for (const auto& c : FIELDS) {
    EXPECT_EQ(datetime_field_text_at(c.instruction, c.now), c.want)
        << c.instruction;
  }
}

TEST(DateField, DocumentDatesReplaceTheClock) {
  CoreDates core;
  // 23:30 at two hours behind UTC is 01:30 UTC on the next day, which is why the field below shows
  // April 6 and not April 5.
  core.created = parse_w3cdtf("2023-04-05T23:30:00-02:00");
  core.modified = at(2022, 12, 31);
  {
    // The inner block ends the scope before the test does, so that the restored state can be
    // checked after it.
    CoreDatesScope scope{core};
    EXPECT_EQ(datetime_field_text_at("CREATEDATE", at(2024, 3, 5)),
              "4/6/2023");
    EXPECT_EQ(datetime_field_text_at("savedate \\@ yyyy", at(2024, 3, 5)),
              "2022");
    // No last-printed date: the current time stands.
    EXPECT_EQ(datetime_field_text_at("PRINTDATE", at(2024, 3, 5)), "3/5/2024");
  }
  // The scope restored the empty dates.
  EXPECT_EQ(CORE_DATES, CoreDates{});
  // The same field now falls back to the time passed in, as PRINTDATE did inside the scope.
  EXPECT_EQ(datetime_field_text_at("CREATEDATE", at(2024, 3, 5)), "3/5/2024");
}

TEST(DateField, Recognition) {
  // Leading white space is skipped, including the ideographic space U+3000, and the keyword must
  // then be a whole word.
  for (std::string_view s : {"DATE", " date \\@ x", "Time", "CREATEDATE",
                             "printdate", "\u3000SaveDate"})
    EXPECT_TRUE(is_datetime_field(s)) << s;
  for (std::string_view s : {"", "  ", "DATES", "PAGE", "TIMEX", "XDATE"})
    EXPECT_FALSE(is_datetime_field(s)) << s;
}

struct W3cCase {
  std::string_view text;
  std::optional<CivilDateTime> want;
};

// Results are in UTC with fractions of a second dropped: 10:30 at +02:00 becomes 8:30. The time
// may be left out, but if present it needs two-digit hours and minutes, and an offset needs its
// colon. Days are checked only against 1 to 31, so February 31 rolls over to 31 - 28 = March 3,
// and 24:00 becomes midnight of the next day. The year takes four characters, a minus sign
// included.
const W3cCase W3C[] = {
    {"2023-04-05T10:30:00Z", at(2023, 4, 5, 10, 30)},
    {"2023-04-05T10:30:00.125+02:00", at(2023, 4, 5, 8, 30)},
    {"2023-04-05 10:30", at(2023, 4, 5, 10, 30)},
    {"2023-04-05", at(2023, 4, 5)},
    {"2023-04-05T23:30:00-02:00", at(2023, 4, 6, 1, 30)},
    {"2023-02-31", at(2023, 3, 3)},
    {"2023-04-05T24:00", at(2023, 4, 6)},
    {"-001-03-01", at(-1, 3, 1)},
    {"2023", std::nullopt},
    {"2023-04", std::nullopt},
    {"2023-04-05T10", std::nullopt},
    {"2023-04-05T10:30:00+0200", std::nullopt},
    {"2023-04-05T10:30:00z", std::nullopt},
    {"2023-13-05", std::nullopt},
    {"2023-00-05", std::nullopt},
    {"2023-04-32", std::nullopt},
    {"2023-04-00", std::nullopt},
    {"20x3-04-05", std::nullopt},
    {"2023-04-05X", std::nullopt},
    {"2023-04-05T1:30", std::nullopt},
    {"April 5, 2023", std::nullopt},
};

TEST(W3cdtfTable, Parses) {
  for (const auto& c : W3C) EXPECT_EQ(parse_w3cdtf(c.text), c.want) << c.text;
}

TEST(CivilArithmetic, DaysAndSeconds) {
  EXPECT_EQ(civil_from_unix_secs(0), at(1970, 1, 1));
  // One second before the epoch must fall on the previous day, so the division into days has to
  // round down and not towards zero.
  EXPECT_EQ(civil_from_unix_secs(-1), at(1969, 12, 31, 23, 59, 59));
  // 10957 days lead to the start of 2000; January's 31 and the leap February's 29 make 11017.
  EXPECT_EQ(unix_days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(unix_days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(unix_days_from_civil(2023, 2, 31), unix_days_from_civil(2023, 3, 3));
  EXPECT_EQ(civil_from_unix_secs(951782400), at(2000, 2, 29));
  EXPECT_EQ(civil_from_unix_secs(4102444800), at(2100, 1, 1));
  // Round trips over a span of years, leap days included.
  for (std::int64_t d = -800000; d <= 800000; d += 997) {
    // The range reaches about 2190 years to either side of 1970, so years below zero are covered
    // too. The step of 997 days lands on varying months and days instead of repeating the same
    // ones.
    CivilDateTime c = civil_from_unix_secs(d * 86400);
    EXPECT_EQ(unix_days_from_civil(c.year, c.month, c.day), d);
  }
  // Extreme inputs clamp instead of overflowing.
  (void)civil_from_unix_secs(std::numeric_limits<std::int64_t>::min());
  (void)civil_from_unix_secs(std::numeric_limits<std::int64_t>::max());
}

TEST(CivilArithmetic, TwoDigits) {
  // The second argument is the offset of the first digit. Text that ends too early or an offset
  // past the end gives no value, so callers need not check the length first.
  EXPECT_EQ(two_digits("a42", 1), 42u);
  EXPECT_EQ(two_digits("a4", 1), std::nullopt);
  EXPECT_EQ(two_digits("4x", 0), std::nullopt);
  EXPECT_EQ(two_digits("42", 5), std::nullopt);
}

TEST(Clock, IsoTimestamp) {
  EXPECT_EQ(iso8601(at(2024, 3, 5, 9, 7, 2)), "2024-03-05T09:07:02Z");
  // A clock set before 1970 is held at the epoch, unlike civil_from_unix_secs, which accepts
  // negative seconds.
  EXPECT_EQ(iso8601(civil_from_clock(std::chrono::system_clock::time_point{} -
                                     std::chrono::hours(5))),
            "1970-01-01T00:00:00Z");
  // 1999 ms gives one second: the part below a second is cut off, not rounded.
  EXPECT_EQ(iso8601(civil_from_clock(std::chrono::system_clock::time_point{} +
                                     std::chrono::milliseconds(1999))),
            "1970-01-01T00:00:01Z");
  std::string now = utc_now_iso8601();
  // The real clock gives a different value on each run, so only the form is checked. The length
  // comes first as an assertion because the lines below index into the string.
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
}

// Declares only the cp and dcterms prefixes; a body that uses another one must declare it itself,
// as x:modified does below.
std::string core_part(std::string_view body) {
  return "<cp:coreProperties "
         "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
         "core-properties\" xmlns:dcterms=\"http://purl.org/dc/terms/\">" +
         std::string(body) + "</cp:coreProperties>";
}

TEST(CoreDates, ReadsTheFirstElementOfEachName) {
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(
      dom, core_part("<dcterms:created> 2023-04-05T23:30:00-02:00 </dcterms:created>"
                     "<cp:lastPrinted>April 5, 2023</cp:lastPrinted>"
                     "<cp:lastPrinted>2023-01-01</cp:lastPrinted>"
                     "<x:modified xmlns:x=\"urn:x\">2024-02-29T12:00:00Z</x:modified>"
                     "<cp:other><dcterms:created>1999-01-01</dcterms:created></cp:other>"));
  auto root = *dom.root(doc);
  // The white space around the text is ignored, and the nested created element of 1999 does not
  // replace this one.
  EXPECT_EQ(core_dates_from_xml(dom, root, "created"), at(2023, 4, 6, 1, 30));
  // The first lastPrinted decides even though it cannot be parsed; the valid one after it is not
  // tried.
  EXPECT_EQ(core_dates_from_xml(dom, root, "lastPrinted"), std::nullopt);
  // Matched by local name alone, since this element is in a foreign namespace.
  EXPECT_EQ(core_dates_from_xml(dom, root, "modified"), at(2024, 2, 29, 12));
  EXPECT_EQ(core_dates_from_xml(dom, root, "missing"), std::nullopt);
}

// Builds a minimal package in memory; without a value the core properties part is left out
// altogether. The checks are EXPECT and not ASSERT because ASSERT can only be used in functions
// returning void.
opc::PartFs package_with(std::optional<std::string> core) {
  zip::Writer w(6);
  EXPECT_TRUE(w.add("[Content_Types].xml",
                    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas."
                    "openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "</Types>")
                  .has_value());
  EXPECT_TRUE(w.add("word/document.xml", "<w:document/>").has_value());
  if (core) {
    EXPECT_TRUE(w.add("docProps/core.xml", *core).has_value());
  }
  auto bytes = w.finish();
  auto fs = opc::PartFs::open(*bytes);
  EXPECT_TRUE(fs.has_value());
  return std::move(*fs);
}

TEST(CoreDates, LoadFromPackage) {
  CoreDates got = load_core_dates(package_with(core_part(
      "<dcterms:created>2023-04-05T10:30:00Z</dcterms:created>"
      "<dcterms:modified>2023-04-06</dcterms:modified>")));
  EXPECT_EQ(got.created, at(2023, 4, 5, 10, 30));
  EXPECT_EQ(got.last_printed, std::nullopt);
  EXPECT_EQ(got.modified, at(2023, 4, 6));
  // A package without the part, or with one that is not XML, gives empty dates and no error, so
  // the fields then fall back to the current time.
  EXPECT_EQ(load_core_dates(package_with(std::nullopt)), CoreDates{});
  EXPECT_EQ(load_core_dates(package_with(std::string("\xFF\xFE not xml"))),
            CoreDates{});
}

}  // namespace
}  // namespace convert
