// Local date and time: a calendar value type, the current local time, and the
// process locale's "short date" and "long time" formats.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// A local (wall-clock) date and time with millisecond resolution, without a
// time zone: the moment as the local calendar and clock show it. Held as
// milliseconds since 1970-01-01 00:00:00.000 of that calendar, so values can
// be compared and days added directly.
class CDateTime {
 public:
  constexpr CDateTime() noexcept = default;

  // False (and the value unchanged) when the parts do not name an existing
  // date and time (30 February, hour 24, month 13...).
  static bool IsValidDate(int iYear, int iMonth, int iDay) noexcept;
  static int DaysInMonth(int iYear, int iMonth) noexcept;  // 0 for an invalid month
  static bool IsLeapYear(int iYear) noexcept;
  // Builds the value; the parts must be valid (checked with IsValidDate and
  // the ranges 0..23, 0..59, 0..59, 0..999) or the result is false.
  static bool FromParts(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond,
                        int iMillisecond, CDateTime &result) noexcept;
  static constexpr CDateTime FromMilliseconds(int64_t iMilliseconds) noexcept {
    CDateTime value;
    value.m_iMilliseconds = iMilliseconds;
    return value;
  }

  int Year() const noexcept;
  int Month() const noexcept;   // 1..12
  int Day() const noexcept;     // 1..31
  int Hour() const noexcept;    // 0..23
  int Minute() const noexcept;  // 0..59
  int Second() const noexcept;  // 0..59
  int Millisecond() const noexcept;
  // 1 Sunday, 2 Monday, ... 7 Saturday.
  int DayOfWeek() const noexcept;
  // Milliseconds since midnight.
  int64_t TimeOfDay() const noexcept;
  // Midnight of the same day.
  CDateTime DateOnly() const noexcept;

  CDateTime AddDays(int64_t iDays) const noexcept;
  CDateTime AddMilliseconds(int64_t iMilliseconds) const noexcept;
  int64_t MillisecondsSinceEpoch() const noexcept { return m_iMilliseconds; }

  friend constexpr bool operator==(CDateTime a, CDateTime b) noexcept { return a.m_iMilliseconds == b.m_iMilliseconds; }
  friend constexpr auto operator<=>(CDateTime a, CDateTime b) noexcept { return a.m_iMilliseconds <=> b.m_iMilliseconds; }
  friend constexpr int64_t operator-(CDateTime a, CDateTime b) noexcept { return a.m_iMilliseconds - b.m_iMilliseconds; }

 private:
  int64_t m_iMilliseconds = 0;
};

constexpr int64_t kMillisecondsPerDay = 86400000;

// The current local date and time (localtime_r).
CDateTime NowLocal() noexcept;

// The real time, in milliseconds, from local moment `from` to local moment
// `to`: both are taken through the local time zone (mktime), so that a change
// to or from summer time between them counts. Where the zone cannot place a
// moment, the plain calendar difference is used.
int64_t RealMillisecondsBetween(CDateTime from, CDateTime to) noexcept;

// Date and time formats in strftime notation, with their separators.
struct CLocaleFormats {
  std::string sShortDate = "%m/%d/%y";  // nl_langinfo(D_FMT)
  std::string sLongTime = "%H:%M:%S";   // nl_langinfo(T_FMT)
  char cDateSeparator = '/';            // first non-conversion character of sShortDate
  char cTimeSeparator = ':';            // first non-conversion character of sLongTime
  std::string sAm = "AM";               // nl_langinfo(AM_STR)
  std::string sPm = "PM";               // nl_langinfo(PM_STR)

  // Formats from explicit strftime patterns; the separators are derived.
  static CLocaleFormats Fixed(const std::string &sShortDate, const std::string &sLongTime);
};

// The formats of the process locale, read once at the first call (after the
// program has called setlocale(LC_ALL, "")). Tests may replace them with
// OverrideProcessLocaleFormats before anything reads them.
const CLocaleFormats &ProcessLocaleFormats();
void OverrideProcessLocaleFormats(const CLocaleFormats &formats);

// Text of a value.
std::string FormatShortDate(CDateTime value, const CLocaleFormats &formats);
std::string FormatLongTime(CDateTime value, const CLocaleFormats &formats);
// The short date, a blank, the long time ("12/24/26 01:14:53").
std::string FormatShortDateLongTime(CDateTime value, const CLocaleFormats &formats);

// Reads a time of day written in a long time format: hours, a separator,
// minutes, optionally a separator and seconds, optionally an AM/PM marker
// (the locale's or "AM"/"PM"). The separator is the locale's time separator
// or ":". Result: milliseconds since midnight. False when the text is not a
// valid time of day.
bool ParseTimeOfDay(const std::string &sText, const CLocaleFormats &formats, int64_t &iMilliseconds);

}  // namespace qel
