/*
 * Produces the text of date fields and reads the core dates those fields may show. A field starts
 * from the clock or from the matching entry of CORE_DATES, which a CoreDatesScope must have
 * installed on the same thread, and the chosen date then goes through the picture formatter. Core
 * dates come from docProps/core.xml by way of the W3CDTF parser. Clock readings and parsed dates
 * both become UTC seconds and then a calendar date in civil_from_unix_secs, so their fields are in
 * range.
 */
#include "convert/dates.h"

#include <array>
#include <limits>

#include "convert/field_names.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "xmllinq/parse.h"

namespace convert {

// Each thread has its own copy, so dates installed on one thread are not seen by work handed to
// another.
thread_local CoreDates CORE_DATES;

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> MONTHS_SHORT = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
    "Saturday"};
constexpr std::array<std::string_view, 7> WEEKDAYS_SHORT = {
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Weekday shift per month, valid only when January and February are counted with the year before,
// as weekday does.
constexpr std::array<int, 12> MONTH_OFFSETS = {0, 3, 2, 5, 0, 3,
                                               5, 1, 4, 6, 2, 4};

// Built-in division rounds toward zero, which would put years and days before the epoch in the
// wrong era: -1 / 400 is 0, but the floor is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string pad2(std::uint64_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

std::string year4(std::int32_t y) {
  // Widened first, because the lowest 32-bit year has no positive 32-bit counterpart. Year 33
  // gives "0033" and -5 gives "-0005".
  std::int64_t v = y;
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

std::string_view month_name(std::uint32_t month, bool full) {
  // Month 0 is read as January and a month past 12 gives empty text, so the tables are not indexed
  // out of range.
  std::uint32_t i = month == 0 ? 0 : month - 1;
  if (i >= 12) return {};
  return full ? MONTHS[i] : MONTHS_SHORT[i];
}

// Returns 0 for Sunday to 6 for Saturday. For 2023-04-05 the sum is 2023 + 505 - 20 + 5 + 5 + 5 =
// 2523, and 2523 % 7 = 3, a Wednesday.
std::size_t weekday(const CivilDateTime& dt) {
  std::int64_t y = dt.year;
  if (dt.month == 1 || dt.month == 2) y -= 1;
  std::uint32_t mi = dt.month == 0 ? 0 : dt.month - 1;
  std::int64_t off = mi < 12 ? MONTH_OFFSETS[mi] : 0;
  std::int64_t v = (y + y / 4 - y / 100 + y / 400 + off + dt.day) % 7;
  // The remainder of a negative sum is negative and could not index the weekday tables.
  if (v < 0) v += 7;
  return static_cast<std::size_t>(v);
}

std::optional<std::int64_t> two_digit_field(std::string_view t,
                                            std::size_t pos) {
  auto v = two_digits(t, pos);
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// Returns a view into instr of what follows the first \@ switch: quoted text, or a single word
// when there is no quote. DATE \@ "d MMM yyyy" \* MERGEFORMAT gives d MMM yyyy. A missing closing
// quote takes the rest of the instruction.
std::optional<std::string_view> picture_of(std::string_view instr) {
  std::size_t at = instr.find("\\@");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = at + 2;
  while (p < instr.size() && is_ascii_space(instr[p])) ++p;
  if (p >= instr.size()) return std::nullopt;
  if (instr[p] == '"') {
    std::size_t close = instr.find('"', p + 1);
    if (close == std::string_view::npos) return instr.substr(p + 1);
    return instr.substr(p + 1, close - p - 1);
  }
  std::size_t end = p;
  while (end < instr.size() && !is_ascii_space(instr[end])) ++end;
  return instr.substr(p, end - p);
}

}  // namespace

// The old dates are saved before the new ones are stored, so nested scopes restore correctly when
// they end in reverse order.
CoreDatesScope::CoreDatesScope(CoreDates dates) : saved_(CORE_DATES) {
  CORE_DATES = std::move(dates);
}

CoreDatesScope::~CoreDatesScope() { CORE_DATES = std::move(saved_); }

bool is_datetime_field(std::string_view instruction) {
  std::string_view w = first_word(instruction);
  return eq_ignore_ascii_case(w, "DATE") || eq_ignore_ascii_case(w, "TIME") ||
         is_createdate_field(instruction) || is_printdate_field(instruction) ||
         is_savedate_field(instruction);
}

std::string datetime_field_text_at(std::string_view instruction,
                                   const CivilDateTime& now) {
  CivilDateTime when = now;
  const CoreDates& core = CORE_DATES;
  // A document date that is absent leaves the current time in place, so a SAVEDATE field without a
  // modified date shows now.
  if (is_createdate_field(instruction) && core.created)
    when = *core.created;
  else if (is_printdate_field(instruction) && core.last_printed)
    when = *core.last_printed;
  else if (is_savedate_field(instruction) && core.modified)
    when = *core.modified;
  std::string_view fallback =
      eq_ignore_ascii_case(first_word(instruction), "TIME") ? "h:mm AM/PM"
                                                            : "M/d/yyyy";
  auto picture = picture_of(instruction);
  std::string out;
  if (picture) out = format_datetime_picture(*picture, when);
  // Covers both a missing picture and one that formats to nothing, such as an empty pair of
  // quotes.
  if (out.empty()) out = format_datetime_picture(fallback, when);
  return out;
}

std::string datetime_field_text(std::string_view instruction) {
  return datetime_field_text_at(
      instruction, civil_from_clock(std::chrono::system_clock::now()));
}

// Scans left to right, trying am/pm, then quoted literals, then runs of one letter; other
// characters are copied. Case matters: M is month and m minute, H the 24-hour and h the 12-hour
// clock. At 14:07 on 2023-04-05, "d MMM yyyy, h:mm am/pm" gives "5 Apr 2023, 2:07 pm".
std::string format_datetime_picture(std::string_view pic,
                                    const CivilDateTime& dt) {
  std::string out;
  std::size_t i = 0;
  while (i < pic.size()) {
    if (i + 5 <= pic.size()) {
      std::string_view five = pic.substr(i, 5);
      // Tested before the letter runs, or the m in am/pm would be written as minutes.
      if (eq_ignore_ascii_case(five, "am/pm")) {
        bool upper = five[0] == 'A';
        bool pm = dt.hour >= 12;
        out += upper ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
        i += 5;
        continue;
      }
    }
    char c = pic[i];
    if (c == '\'') {
      std::size_t close = pic.find('\'', i + 1);
      // An unclosed quote makes the rest of the picture literal.
      if (close == std::string_view::npos) {
        out.append(pic.substr(i + 1));
        break;
      }
      out.append(pic.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pic.size() && pic[i + run] == c) ++run;
    bool consumed = true;
    switch (c) {
      case 'y':
        // One to three letters give two digits, 23 for 2023; the remainder of a negative year is
        // lifted into 0 to 99.
        if (run <= 3) {
          std::int64_t y = dt.year % 100;
          if (y < 0) y += 100;
          out += pad2(static_cast<std::uint64_t>(y));
        } else {
          out += year4(dt.year);
        }
        break;
      // For April, runs of one to four give 4, 04, Apr and April; longer runs fall back to the
      // bare number.
      case 'M':
        if (run == 2)
          out += pad2(dt.month);
        else if (run == 3)
          out += month_name(dt.month, false);
        else if (run == 4)
          out += month_name(dt.month, true);
        else
          out += std::to_string(dt.month);
        break;
      case 'd':
        // Three or four letters write the weekday name, not the day of the month.
        if (run == 2)
          out += pad2(dt.day);
        else if (run == 3)
          out += WEEKDAYS_SHORT[weekday(dt)];
        else if (run == 4)
          out += WEEKDAYS[weekday(dt)];
        else
          out += std::to_string(dt.day);
        break;
      case 'H':
        out += run == 1 ? std::to_string(dt.hour) : pad2(dt.hour);
        break;
      case 'h': {
        std::uint32_t h = dt.hour % 12;
        // Midnight and noon both read 12 on the 12-hour clock.
        if (h == 0) h = 12;
        out += run == 1 ? std::to_string(h) : pad2(h);
        break;
      }
      case 'm':
        out += run == 1 ? std::to_string(dt.minute) : pad2(dt.minute);
        break;
      case 's':
        out += run == 1 ? std::to_string(dt.second) : pad2(dt.second);
        break;
      default:
        consumed = false;
        break;
    }
    if (consumed) {
      i += run;
    } else {
      // Moves on by one character, not by the run, so in "aam/pm" the am/pm after the first a is
      // still found.
      out += c;
      ++i;
    }
  }
  return out;
}

CoreDates load_core_dates(const opc::PartFs& fs) {
  CoreDates out;
  auto bytes = fs.part_bytes("docProps/core.xml");
  if (!bytes) return out;
  xmllinq::Dom dom;
  xmllinq::NodeId doc = xmllinq::parse::parse_xdocument(dom, utf8_lossy(*bytes));
  auto root = dom.root(doc);
  if (!root) return out;
  out.created = core_dates_from_xml(dom, *root, "created");
  out.last_printed = core_dates_from_xml(dom, *root, "lastPrinted");
  out.modified = core_dates_from_xml(dom, *root, "modified");
  return out;
}

std::optional<CivilDateTime> core_dates_from_xml(const xmllinq::Dom& dom,
                                                 xmllinq::NodeId root,
                                                 std::string_view local) {
  auto el = child_local(dom, root, local);
  if (!el) return std::nullopt;
  std::string text = local_text(dom, *el);
  return parse_w3cdtf(trim_unicode_space(text));
}

std::optional<std::uint32_t> two_digits(std::string_view text,
                                        std::size_t pos) {
  // pos is checked first so that the subtraction cannot wrap.
  if (pos >= text.size() || text.size() - pos < 2) return std::nullopt;
  char a = text[pos], b = text[pos + 1];
  if (!is_digit(a) || !is_digit(b)) return std::nullopt;
  return static_cast<std::uint32_t>((a - '0') * 10 + (b - '0'));
}

// Accepts a date, then optionally a time with optional seconds, then optionally a zone; leftover
// text fails the parse. 2023-04-05T10:30:00.5+02:00 becomes 08:30:00 UTC on that day.
std::optional<CivilDateTime> parse_w3cdtf(std::string_view t) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  std::int64_t year = 0;
  {
    std::size_t start = 0;
    bool neg = false;
    // A sign takes one of the four year places, leaving three digits: "-044" is year -44.
    if (t[0] == '+' || t[0] == '-') {
      neg = t[0] == '-';
      start = 1;
    }
    for (std::size_t k = start; k < 4; ++k) {
      if (!is_digit(t[k])) return std::nullopt;
      year = year * 10 + (t[k] - '0');
    }
    if (neg) year = -year;
  }
  auto month = two_digits(t, 5);
  auto day = two_digits(t, 8);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  std::size_t p = 10;
  std::int64_t hh = 0, mi = 0, ss = 0;
  if (p < t.size() && (t[p] == 'T' || t[p] == ' ')) {
    auto h = two_digit_field(t, p + 1);
    if (!h || p + 3 >= t.size() || t[p + 3] != ':') return std::nullopt;
    auto m = two_digit_field(t, p + 4);
    if (!m) return std::nullopt;
    hh = *h;
    mi = *m;
    // Steps over the separator, hh, the colon and mm, six characters in all.
    p += 6;
    if (p < t.size() && t[p] == ':') {
      auto s = two_digit_field(t, p + 1);
      if (!s) return std::nullopt;
      ss = *s;
      // Fraction digits after the seconds are skipped, not rounded.
      p += 3;
      while (p < t.size() && (is_digit(t[p]) || t[p] == '.')) ++p;
    }
  }
  std::string_view zone = t.substr(p);
  std::int64_t offset = 0;
  // A time without a zone is taken as UTC.
  if (zone.empty() || zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
             zone[3] == ':') {
    auto oh = two_digit_field(zone, 1);
    auto om = two_digit_field(zone, 4);
    if (!oh || !om) return std::nullopt;
    // A zone east of UTC is ahead of it, so its positive offset is subtracted below: +02:00 is
    // 7200 seconds.
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::int64_t secs =
      unix_days_from_civil(static_cast<std::int32_t>(year), *month, *day) *
          86400 +
      hh * 3600 + mi * 60 + ss - offset;
  return civil_from_unix_secs(secs);
}

// Counts in 400-year eras of 146097 days with years that begin in March. 2023-04-05 has era 5, yoe
// 23, mp 1, doy 35 and doe 8435, so the result is 730485 + 8435 - 719468 = 19452.
std::int64_t unix_days_from_civil(std::int32_t year, std::uint32_t month,
                                  std::uint32_t day) {
  std::int64_t y = year;
  std::int64_t m = month;
  std::int64_t d = day;
  // January and February belong to the year before, which puts the leap day last, where it shifts
  // no later month.
  if (m <= 2) y -= 1;
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = m <= 2 ? m + 9 : m - 3;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: 0, 31, 61, 92 and
  // so on.
  std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDateTime civil_from_unix_secs(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  // Times before 1970 leave a negative remainder; borrowing a day brings it back into 0 to 86399.
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999, which stays in year 399 and does not reach 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of unix_days_from_civil: doy 35 gives mp 1, April, and day 35 - 31 +
  // 1 = 5.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // Clamped while still 64 bits wide, because narrowing first would wrap to an unrelated year.
  if (y < lo) y = lo;
  if (y > hi) y = hi;
  CivilDateTime dt;
  dt.year = static_cast<std::int32_t>(y);
  dt.month = static_cast<std::uint32_t>(m);
  dt.day = static_cast<std::uint32_t>(d);
  dt.hour = static_cast<std::uint32_t>(sod / 3600);
  dt.minute = static_cast<std::uint32_t>(sod % 3600 / 60);
  dt.second = static_cast<std::uint32_t>(sod % 60);
  return dt;
}

CivilDateTime civil_from_clock(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch())
                  .count();
  if (secs < 0) secs = 0;
  return civil_from_unix_secs(static_cast<std::int64_t>(secs));
}

std::string iso8601(const CivilDateTime& dt) {
  return year4(dt.year) + "-" + pad2(dt.month) + "-" + pad2(dt.day) + "T" +
         pad2(dt.hour) + ":" + pad2(dt.minute) + ":" + pad2(dt.second) + "Z";
}

std::string utc_now_iso8601() {
  return iso8601(civil_from_clock(std::chrono::system_clock::now()));
}

}  // namespace convert
