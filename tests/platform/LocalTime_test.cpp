#include "platform/LocalTime.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace qel {
namespace {

CDateTime At(int iYear, int iMonth, int iDay, int iHour = 0, int iMinute = 0, int iSecond = 0, int iMs = 0) {
  CDateTime value;
  EXPECT_TRUE(CDateTime::FromParts(iYear, iMonth, iDay, iHour, iMinute, iSecond, iMs, value));
  return value;
}

TEST(CDateTime, PartsRoundTripAndCalendarRules) {
  const CDateTime value = At(2004, 3, 1, 23, 59, 30, 250);
  EXPECT_EQ(value.Year(), 2004);
  EXPECT_EQ(value.Month(), 3);
  EXPECT_EQ(value.Day(), 1);
  EXPECT_EQ(value.Hour(), 23);
  EXPECT_EQ(value.Minute(), 59);
  EXPECT_EQ(value.Second(), 30);
  EXPECT_EQ(value.Millisecond(), 250);
  EXPECT_EQ(value.DateOnly(), At(2004, 3, 1));
  EXPECT_EQ(value.AddDays(-1).DateOnly(), At(2004, 2, 29));  // leap year
  EXPECT_EQ(At(2026, 12, 31, 12).AddDays(1), At(2027, 1, 1, 12));
  EXPECT_EQ(At(1969, 12, 31, 23, 59, 59).AddMilliseconds(1000), At(1970, 1, 1));  // before the epoch
  EXPECT_EQ(At(1969, 12, 31, 23).Hour(), 23);

  CDateTime unchanged = At(2000, 1, 1);
  struct {
    int y, m, d, h, mi, s, ms;
  } const invalid[] = {{2023, 2, 29, 0, 0, 0, 0}, {2100, 2, 29, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0},
                       {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},   {2024, 1, 1, 24, 0, 0, 0},
                       {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},  {2024, 1, 1, 0, 0, 0, 1000}};
  for (const auto &c : invalid) {
    EXPECT_FALSE(CDateTime::FromParts(c.y, c.m, c.d, c.h, c.mi, c.s, c.ms, unchanged)) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_EQ(unchanged, At(2000, 1, 1));
  EXPECT_TRUE(CDateTime::IsValidDate(2000, 2, 29));
  EXPECT_EQ(CDateTime::DaysInMonth(2100, 2), 28);
  EXPECT_EQ(CDateTime::DaysInMonth(2024, 2), 29);
}

TEST(CDateTime, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(At(2026, 12, 27).DayOfWeek(), 1);  // a Sunday
  EXPECT_EQ(At(2026, 12, 24).DayOfWeek(), 5);  // a Thursday
  EXPECT_EQ(At(2026, 12, 26, 23, 59).DayOfWeek(), 7);
  EXPECT_EQ(At(1969, 12, 31).DayOfWeek(), 4);  // a Wednesday
}

TEST(LocaleFormats, FixedFormatsAndSeparators) {
  const CLocaleFormats german = CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S");
  EXPECT_EQ(german.cDateSeparator, '.');
  EXPECT_EQ(german.cTimeSeparator, ':');
  EXPECT_EQ(FormatShortDateLongTime(At(2004, 3, 1, 7, 5, 9), german), "01.03.2004 07:05:09");
  const CLocaleFormats iso = CLocaleFormats::Fixed("%Y-%m-%d", "%H.%M.%S");
  EXPECT_EQ(iso.cTimeSeparator, '.');
  EXPECT_EQ(FormatShortDate(At(2026, 12, 24), iso), "2026-12-24");
  EXPECT_EQ(FormatLongTime(At(2026, 12, 24, 23, 0, 1), iso), "23.00.01");
  // A pattern without a literal character keeps the default separator.
  EXPECT_EQ(CLocaleFormats::Fixed("%D", "%r").cTimeSeparator, ':');
}

TEST(LocaleFormats, ProcessFormatsComeFromTheLocale) {
  // The tests run in the "C" locale (nobody called setlocale).
  const CLocaleFormats &formats = ProcessLocaleFormats();
  EXPECT_EQ(formats.sShortDate, "%m/%d/%y");
  EXPECT_EQ(formats.sLongTime, "%H:%M:%S");
  EXPECT_EQ(FormatShortDateLongTime(At(2026, 1, 2, 3, 4, 5), formats), "01/02/26 03:04:05");
}

TEST(ParseTimeOfDay, AcceptsLongAndShortTimeTexts) {
  const CLocaleFormats formats = CLocaleFormats::Fixed("%d.%m.%Y", "%H.%M.%S");
  struct {
    const char *pText;
    bool bValid;
    int64_t iExpected;
  } const cases[] = {
      {"23:59:00", true, (23 * 60 + 59) * 60000},
      {"23.59", true, (23 * 60 + 59) * 60000},  // the locale's separator
      {"7:05", true, (7 * 60 + 5) * 60000},
      {" 0:00:59 ", true, 59000},
      {"11:59:00 PM", true, (23 * 60 + 59) * 60000},
      {"12:00:00 am", true, 0},
      {"12:30 PM", true, (12 * 60 + 30) * 60000},
      {"24:00", false, 0},
      {"23:60", false, 0},
      {"13:00 PM", false, 0},
      {"2359", false, 0},
      {"", false, 0},
      {"ab:cd", false, 0},
      {"123:00", false, 0},
      {"10:00 xyz", false, 0},
      {"10-00", false, 0},
  };
  for (const auto &c : cases) {
    int64_t iValue = -1;
    EXPECT_EQ(ParseTimeOfDay(c.pText, formats, iValue), c.bValid) << c.pText;
    if (c.bValid) {
      EXPECT_EQ(iValue, c.iExpected) << c.pText;
    }
  }
}

class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *pOld = std::getenv("TZ");
    m_bHadTz = pOld != nullptr;
    if (m_bHadTz) m_sOldTz = pOld;
  }
  void TearDown() override {
    if (m_bHadTz) {
      setenv("TZ", m_sOldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Use(const char *pZone) {
    setenv("TZ", pZone, 1);
    tzset();
  }
  bool m_bHadTz = false;
  std::string m_sOldTz;
};

TEST_F(TimeZoneTest, RealDifferenceCountsSummerTime) {
  Use("UTC");
  EXPECT_EQ(RealMillisecondsBetween(At(2026, 3, 29, 1), At(2026, 3, 29, 4, 0, 0, 500)), 3 * 3600000 + 500);
  Use("Europe/Berlin");
  // The clocks go forward from 02:00 to 03:00 that night: only two real hours pass.
  EXPECT_EQ(RealMillisecondsBetween(At(2026, 3, 29, 1), At(2026, 3, 29, 4)), 2 * 3600000);
  EXPECT_EQ(RealMillisecondsBetween(At(2026, 3, 29, 4), At(2026, 3, 29, 1)), -2 * 3600000);
}

TEST_F(TimeZoneTest, NowLocalFollowsTheZone) {
  Use("UTC");
  const CDateTime utc = NowLocal();
  Use("Etc/GMT-5");  // five hours ahead of UTC
  const CDateTime ahead = NowLocal();
  const int64_t iDifference = ahead - utc;
  EXPECT_GT(iDifference, 5 * 3600000 - 60000);
  EXPECT_LT(iDifference, 5 * 3600000 + 60000);
}

}  // namespace
}  // namespace qel
