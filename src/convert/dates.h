// Date and time fields, date pictures, the document's core dates and the
// calendar arithmetic behind them. Every time here is UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// A UTC calendar date and time of day (proleptic Gregorian calendar).
struct CivilDateTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;   // 1 to 12
  std::uint32_t day = 1;     // 1 to 31
  std::uint32_t hour = 0;    // 0 to 23
  std::uint32_t minute = 0;  // 0 to 59
  std::uint32_t second = 0;  // 0 to 59
  bool operator==(const CivilDateTime&) const = default;
};

// The creation, last-printed and modification dates of a document.
struct CoreDates {
  std::optional<CivilDateTime> created;
  std::optional<CivilDateTime> last_printed;
  std::optional<CivilDateTime> modified;
  bool operator==(const CoreDates&) const = default;
};

// The core dates of the document laid out on this thread; all absent until
// a render driver fills it (use CoreDatesScope).
extern thread_local CoreDates CORE_DATES;

// Installs dates in CORE_DATES for its lifetime and restores the previous
// content when it ends.
class CoreDatesScope {
 public:
  explicit CoreDatesScope(CoreDates dates);
  ~CoreDatesScope();
  CoreDatesScope(const CoreDatesScope&) = delete;
  CoreDatesScope& operator=(const CoreDatesScope&) = delete;

 private:
  CoreDates saved_;
};

// True for DATE and TIME fields (first word, ASCII case ignored) and for
// CREATEDATE, PRINTDATE and SAVEDATE fields.
bool is_datetime_field(std::string_view instruction);

// The result text of a date or time field at the current time (or the
// document date the field names, from CORE_DATES).
std::string datetime_field_text(std::string_view instruction);

// The same with the current time given.
std::string datetime_field_text_at(std::string_view instruction,
                                   const CivilDateTime& now);

// The date written with a date picture (yyyy, MMMM, d, h, AM/PM ...);
// empty for an empty picture.
std::string format_datetime_picture(std::string_view picture,
                                    const CivilDateTime& dt);

// The core dates of a package, read from docProps/core.xml (that fixed
// name); what is missing or unreadable is absent.
CoreDates load_core_dates(const opc::PartFs& fs);

// One date of a parsed core-properties part: the first child element of the
// root with that local name (any namespace), its text trimmed and read as
// W3CDTF; nothing when absent or unreadable (later elements are not tried).
std::optional<CivilDateTime> core_dates_from_xml(const xmllinq::Dom& dom,
                                                 xmllinq::NodeId root,
                                                 std::string_view local);

// Parses a W3CDTF date-time (2023-04-05, 2023-04-05T10:30:00.5+02:00 ...)
// into UTC; nothing when the text has another form.
std::optional<CivilDateTime> parse_w3cdtf(std::string_view text);

// The number written by the two ASCII digits at byte position pos.
std::optional<std::uint32_t> two_digits(std::string_view text,
                                        std::size_t pos);

// Days from 1970-01-01 to the date (negative before it).
std::int64_t unix_days_from_civil(std::int32_t year, std::uint32_t month,
                                  std::uint32_t day);

// The date and time of a count of seconds since 1970-01-01T00:00:00Z
// (floor division: -1 is 1969-12-31 23:59:59). Years beyond the 32-bit
// range are clamped to it.
CivilDateTime civil_from_unix_secs(std::int64_t secs);

// A clock reading as a date: whole seconds, a reading before 1970 as 1970.
CivilDateTime civil_from_clock(std::chrono::system_clock::time_point t);

// The date as YYYY-MM-DDTHH:MM:SSZ.
std::string iso8601(const CivilDateTime& dt);

// The current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_now_iso8601();

}  // namespace convert
