#include "platform/LocalTime.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include <langinfo.h>

namespace qel {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

year_month_day CalendarDate(int64_t iMilliseconds) {
  return year_month_day{sys_days{days{FloorDiv(iMilliseconds, kMillisecondsPerDay)}}};
}

std::tm ToTm(CDateTime value) {
  std::tm parts{};
  parts.tm_year = value.Year() - 1900;
  parts.tm_mon = value.Month() - 1;
  parts.tm_mday = value.Day();
  parts.tm_hour = value.Hour();
  parts.tm_min = value.Minute();
  parts.tm_sec = value.Second();
  parts.tm_wday = value.DayOfWeek() - 1;
  CDateTime firstOfYear;
  CDateTime::FromParts(value.Year(), 1, 1, 0, 0, 0, 0, firstOfYear);
  parts.tm_yday = static_cast<int>((value.DateOnly() - firstOfYear) / kMillisecondsPerDay);
  parts.tm_isdst = -1;
  return parts;
}

std::string Strftime(const std::string &sFormat, CDateTime value) {
  if (sFormat.empty()) return std::string();
  const std::tm parts = ToTm(value);
  char buffer[256];
  const std::size_t uiLength = std::strftime(buffer, sizeof buffer, sFormat.c_str(), &parts);
  return std::string(buffer, uiLength);
}

// The first character of a strftime pattern that is written as it stands:
// the separator of its fields. cDefault when there is none ("%r", "%T").
char FirstLiteral(const std::string &sFormat, char cDefault) {
  for (std::size_t i = 0; i < sFormat.size(); ++i) {
    if (sFormat[i] == '%') {
      ++i;
      // Skip flags and modifiers (%-d, %Ey, %Od).
      while (i < sFormat.size() && (sFormat[i] == '-' || sFormat[i] == '_' || sFormat[i] == '0' ||
                                    sFormat[i] == '^' || sFormat[i] == '#' || sFormat[i] == 'E' ||
                                    sFormat[i] == 'O')) {
        ++i;
      }
      continue;
    }
    if (sFormat[i] != ' ') return sFormat[i];
  }
  return cDefault;
}

std::mutex g_formatsMutex;
bool g_bFormatsSet = false;
CLocaleFormats g_formats;

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool CDateTime::IsLeapYear(int iYear) noexcept {
  return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
}

int CDateTime::DaysInMonth(int iYear, int iMonth) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (iMonth < 1 || iMonth > 12) return 0;
  if (iMonth == 2 && IsLeapYear(iYear)) return 29;
  return kDays[iMonth - 1];
}

bool CDateTime::IsValidDate(int iYear, int iMonth, int iDay) noexcept {
  return iYear >= 1 && iYear <= 9999 && iDay >= 1 && iDay <= DaysInMonth(iYear, iMonth);
}

bool CDateTime::FromParts(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond,
                          int iMillisecond, CDateTime &result) noexcept {
  if (!IsValidDate(iYear, iMonth, iDay)) return false;
  if (iHour < 0 || iHour > 23 || iMinute < 0 || iMinute > 59 || iSecond < 0 || iSecond > 59 ||
      iMillisecond < 0 || iMillisecond > 999) {
    return false;
  }
  const sys_days date{std::chrono::year{iYear} / std::chrono::month{static_cast<unsigned>(iMonth)} /
                      std::chrono::day{static_cast<unsigned>(iDay)}};
  result.m_iMilliseconds = static_cast<int64_t>(date.time_since_epoch().count()) * kMillisecondsPerDay +
                           ((static_cast<int64_t>(iHour) * 60 + iMinute) * 60 + iSecond) * 1000 + iMillisecond;
  return true;
}

int CDateTime::Year() const noexcept { return static_cast<int>(CalendarDate(m_iMilliseconds).year()); }
int CDateTime::Month() const noexcept {
  return static_cast<int>(static_cast<unsigned>(CalendarDate(m_iMilliseconds).month()));
}
int CDateTime::Day() const noexcept {
  return static_cast<int>(static_cast<unsigned>(CalendarDate(m_iMilliseconds).day()));
}
int64_t CDateTime::TimeOfDay() const noexcept {
  return m_iMilliseconds - FloorDiv(m_iMilliseconds, kMillisecondsPerDay) * kMillisecondsPerDay;
}
int CDateTime::Hour() const noexcept { return static_cast<int>(TimeOfDay() / 3600000); }
int CDateTime::Minute() const noexcept { return static_cast<int>(TimeOfDay() / 60000 % 60); }
int CDateTime::Second() const noexcept { return static_cast<int>(TimeOfDay() / 1000 % 60); }
int CDateTime::Millisecond() const noexcept { return static_cast<int>(TimeOfDay() % 1000); }

int CDateTime::DayOfWeek() const noexcept {
  const std::chrono::weekday weekday{sys_days{days{FloorDiv(m_iMilliseconds, kMillisecondsPerDay)}}};
  return static_cast<int>(weekday.c_encoding()) + 1;
}

CDateTime CDateTime::DateOnly() const noexcept { return FromMilliseconds(m_iMilliseconds - TimeOfDay()); }
CDateTime CDateTime::AddDays(int64_t iDays) const noexcept {
  return FromMilliseconds(m_iMilliseconds + iDays * kMillisecondsPerDay);
}
CDateTime CDateTime::AddMilliseconds(int64_t iMilliseconds) const noexcept {
  return FromMilliseconds(m_iMilliseconds + iMilliseconds);
}

CDateTime NowLocal() noexcept {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &parts) == nullptr) {
    return CDateTime::FromMilliseconds(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  }
  CDateTime value;
  const int iSecond = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second
  if (!CDateTime::FromParts(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                            iSecond, static_cast<int>(now.tv_nsec / 1000000), value)) {
    return CDateTime::FromMilliseconds(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  }
  return value;
}

int64_t RealMillisecondsBetween(CDateTime from, CDateTime to) noexcept {
  std::tm fromParts = ToTm(from);
  std::tm toParts = ToTm(to);
  const time_t fromSeconds = mktime(&fromParts);
  const time_t toSeconds = mktime(&toParts);
  if (fromSeconds == static_cast<time_t>(-1) || toSeconds == static_cast<time_t>(-1)) return to - from;
  return (static_cast<int64_t>(toSeconds) - static_cast<int64_t>(fromSeconds)) * 1000 +
         (to.Millisecond() - from.Millisecond());
}

CLocaleFormats CLocaleFormats::Fixed(const std::string &sShortDate, const std::string &sLongTime) {
  CLocaleFormats formats;
  formats.sShortDate = sShortDate;
  formats.sLongTime = sLongTime;
  formats.cDateSeparator = FirstLiteral(sShortDate, '/');
  formats.cTimeSeparator = FirstLiteral(sLongTime, ':');
  return formats;
}

const CLocaleFormats &ProcessLocaleFormats() {
  std::lock_guard<std::mutex> lock(g_formatsMutex);
  if (!g_bFormatsSet) {
    const char *pDate = nl_langinfo(D_FMT);
    const char *pTime = nl_langinfo(T_FMT);
    CLocaleFormats formats = CLocaleFormats::Fixed(pDate && *pDate ? pDate : "%m/%d/%y",
                                                   pTime && *pTime ? pTime : "%H:%M:%S");
    const char *pAm = nl_langinfo(AM_STR);
    const char *pPm = nl_langinfo(PM_STR);
    if (pAm && *pAm) formats.sAm = pAm;
    if (pPm && *pPm) formats.sPm = pPm;
    g_formats = formats;
    g_bFormatsSet = true;
  }
  return g_formats;
}

void OverrideProcessLocaleFormats(const CLocaleFormats &formats) {
  std::lock_guard<std::mutex> lock(g_formatsMutex);
  g_formats = formats;
  g_bFormatsSet = true;
}

std::string FormatShortDate(CDateTime value, const CLocaleFormats &formats) {
  return Strftime(formats.sShortDate, value);
}

std::string FormatLongTime(CDateTime value, const CLocaleFormats &formats) {
  return Strftime(formats.sLongTime, value);
}

std::string FormatShortDateLongTime(CDateTime value, const CLocaleFormats &formats) {
  return FormatShortDate(value, formats) + " " + FormatLongTime(value, formats);
}

bool ParseTimeOfDay(const std::string &sText, const CLocaleFormats &formats, int64_t &iMilliseconds) {
  std::size_t i = 0;
  const std::size_t uiSize = sText.size();
  auto skipBlanks = [&] {
    while (i < uiSize && (sText[i] == ' ' || sText[i] == '\t')) ++i;
  };
  auto readNumber = [&](int &iValue) {
    const std::size_t uiStart = i;
    iValue = 0;
    while (i < uiSize && i - uiStart < 2 && sText[i] >= '0' && sText[i] <= '9') {
      iValue = iValue * 10 + (sText[i] - '0');
      ++i;
    }
    return i > uiStart && !(i < uiSize && sText[i] >= '0' && sText[i] <= '9');
  };
  auto readSeparator = [&] {
    if (i < uiSize && (sText[i] == formats.cTimeSeparator || sText[i] == ':')) {
      ++i;
      return true;
    }
    return false;
  };

  skipBlanks();
  int iHour = 0;
  int iMinute = 0;
  int iSecond = 0;
  if (!readNumber(iHour) || !readSeparator() || !readNumber(iMinute)) return false;
  if (readSeparator() && !readNumber(iSecond)) return false;
  skipBlanks();
  int iMarker = 0;  // 1 AM, 2 PM
  if (i < uiSize) {
    const std::string sRest = sText.substr(i, sText.find_last_not_of(" \t") + 1 - i);
    if (EqualNoCase(sRest, formats.sAm) || EqualNoCase(sRest, "AM")) {
      iMarker = 1;
    } else if (EqualNoCase(sRest, formats.sPm) || EqualNoCase(sRest, "PM")) {
      iMarker = 2;
    } else {
      return false;
    }
  }
  if (iMarker != 0) {
    if (iHour < 1 || iHour > 12) return false;
    iHour %= 12;
    if (iMarker == 2) iHour += 12;
  }
  if (iHour > 23 || iMinute > 59 || iSecond > 59) return false;
  iMilliseconds = ((static_cast<int64_t>(iHour) * 60 + iMinute) * 60 + iSecond) * 1000;
  return true;
}

}  // namespace qel
