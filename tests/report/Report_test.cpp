// The report's definitions over a fixture computed by hand, its filters, the
// sweep of long and touching calls, and the pass over data files against
// the same records in memory.
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "Common/IsdnTables.h"
#include "ReportFixture.h"
#include "report/ReportTally.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::FixtureCalls;
using test::MakeCall;
using test::RandomCalls;
using test::Time;

std::string CauseText(uint8_t uiCause) {
  const uint8_t octets[] = {0x80, static_cast<uint8_t>(0x80 | uiCause)};
  return DecodeCause(octets, sizeof octets);
}

TEST(ReportTest, DefinitionsOverAHandComputedFixture) {
  const Report report = ComputeReportFromRecords(FixtureCalls(), {});

  EXPECT_EQ(report.undated, 1u);
  EXPECT_EQ(report.totals, (ReportCounts{9, 5, 3, 1, 5165}));
  EXPECT_NEAR(report.totals.Asr(), 500.0 / 9.0, 1e-9);
  EXPECT_DOUBLE_EQ(report.totals.AcdSeconds(), 1033.0);

  // Units by name without regard to case, spelt and ordered by their first
  // dated call (the undated "BETA" before them sets nothing).
  ASSERT_EQ(report.units.size(), 3u);
  const ReportUnit &alpha = report.units[0];
  EXPECT_EQ(alpha.name, "Alpha");
  EXPECT_EQ(alpha.counts, (ReportCounts{5, 4, 1, 0, 5160}));
  EXPECT_EQ(alpha.longestSeconds, 3600u);
  // 23:30-00:00 and 00:00-00:30 hold 1800 s each: the earlier hour wins.
  EXPECT_EQ(alpha.busyHour, "2024-03-01 23");
  EXPECT_EQ(alpha.busyHourSeconds, 1800u);
  // 10:55-11:00 holds two calls; the call from 11:10 starts as one ends.
  EXPECT_EQ(alpha.peakSimultaneous, 2u);
  const ReportUnit &beta = report.units[1];
  EXPECT_EQ(beta.name, "Beta");
  EXPECT_EQ(beta.counts, (ReportCounts{2, 1, 0, 1, 5}));
  EXPECT_EQ(beta.busyHour, "2024-03-02 09");
  EXPECT_EQ(beta.busyHourSeconds, 5u);
  EXPECT_EQ(beta.peakSimultaneous, 1u);
  const ReportUnit &gamma = report.units[2];
  EXPECT_EQ(gamma.name, "Gamma");
  EXPECT_EQ(gamma.counts, (ReportCounts{2, 0, 2, 0, 0}));
  EXPECT_EQ(gamma.counts.Asr(), 0.0);
  EXPECT_EQ(gamma.counts.AcdSeconds(), 0.0);
  EXPECT_EQ(gamma.busyHour, "");
  EXPECT_EQ(gamma.peakSimultaneous, 0u);

  // Days by the start, else by the disconnection; minutes of good calls
  // stay with the day the call belongs to.
  ASSERT_EQ(report.days.size(), 2u);
  EXPECT_EQ(report.days[0], (ReportDayRow{"2024-03-01", 4, 4, 5160}));
  EXPECT_EQ(report.days[1], (ReportDayRow{"2024-03-02", 5, 1, 5}));

  // Calls by the hour they belong to; traffic split where it happened.
  const std::array<uint64_t, 24> calls = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<uint64_t, 24> seconds = {1800, 0, 0, 0, 0, 0, 0, 0, 0, 5, 900, 660,
                                            0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   1800};
  for (int h = 0; h < 24; ++h) {
    EXPECT_EQ(report.hours[h].hour, h);
    EXPECT_EQ(report.hours[h].calls, calls[h]) << "hour " << h;
    EXPECT_EQ(report.hours[h].trafficSeconds, seconds[h]) << "hour " << h;
  }

  const std::array<ReportCounts, 5> directions = {
      ReportCounts{2, 2, 0, 0, 4800},   // Input
      ReportCounts{2, 2, 0, 0, 360},    // Output
      ReportCounts{1, 0, 1, 0, 0},      // Local
      ReportCounts{1, 0, 0, 1, 0},      // Transit
      ReportCounts{3, 1, 2, 0, 5}};     // Unknown: code 4 and code 7
  const char *const names[] = {"Input", "Output", "Local", "Transit", "Unknown"};
  for (int d = 0; d < 5; ++d) {
    EXPECT_EQ(report.directions[d].name, names[d]);
    EXPECT_EQ(report.directions[d].counts, directions[d]) << names[d];
  }

  // Ties by number, ascending; the undated call's "999" is nowhere.
  EXPECT_EQ(report.topCalling, (std::vector<ReportNumber>{{"200", 3, 360}, {"100", 2, 4800}, {"300", 2, 5}}));
  EXPECT_EQ(report.topCalled, (std::vector<ReportNumber>{{"900", 2, 1500}, {"901", 1, 3600}, {"902", 1, 0}}));

  EXPECT_EQ(report.causes, (std::vector<ReportCause>{{CauseText(17), 2}, {CauseText(16), 1}}));

  // Each bucket holds its lower bound: 60 s is "1-3 min", 3600 s "1 h and more".
  const std::array<uint64_t, 8> buckets = {1, 0, 0, 1, 1, 1, 0, 1};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(report.durations[b].calls, buckets[b]) << report.durations[b].label;
  EXPECT_EQ(report.durations[3].label, "1-3 min");
  EXPECT_EQ(report.durations[7].label, "1 h and more");
}

ExportFilter AllSwitches() {
  ExportFilter filter;
  for (int t = 0; t < kConnectionTypeCount; ++t) filter.SetConnectionType(t, true);
  for (int r = 0; r < kCallResultCount; ++r) filter.SetCallResult(r, true);
  for (int d = 0; d < kDirectionCount; ++d) filter.SetDirection(d, true);
  return filter;
}

TEST(ReportTest, FiltersOfPeriodUnitsAndMask) {
  ReportDay first = 0, second = 0;
  ASSERT_TRUE(ParseReportDate("2024-03-01", first));
  ASSERT_TRUE(ParseReportDate("2024-03-02", second));
  ExportFilter noFailed = AllSwitches();
  noFailed.SetCallResult(0, false);
  ExportFilter inputOnly = AllSwitches();
  for (int d = 0; d < kDirectionCount; ++d) inputOnly.SetDirection(d, d == 1);
  struct SCase {
    const char *pName;
    ReportFilter filter;
    uint64_t uiCalls;
    std::vector<std::string> units;
    uint64_t uiUndated;
  };
  const std::vector<SCase> cases = {
      {"from the second day", {second, {}, {}, {}, ""}, 5, {"Alpha", "Beta", "Gamma"}, 1},
      {"up to the first day", {{}, first, {}, {}, ""}, 4, {"Alpha"}, 1},
      {"one day both ends", {second, second, {}, {}, ""}, 5, {"Alpha", "Beta", "Gamma"}, 1},
      {"a unit in another case", {{}, {}, {"aLPHA"}, {}, ""}, 5, {"Alpha"}, 0},
      {"two units", {{}, {}, {"gamma", "beta"}, {}, ""}, 4, {"Beta", "Gamma"}, 1},
      {"an unknown unit", {{}, {}, {"Nobody"}, {}, ""}, 0, {}, 0},
      // A mask passes no direction code above 4, as in an export.
      {"mask without failed calls", {{}, {}, {}, noFailed, "x.msk"}, 5, {"Alpha", "Beta"}, 1},
      {"mask of input calls", {{}, {}, {}, inputOnly, "x.msk"}, 2, {"Alpha"}, 1},
  };
  for (const SCase &c : cases) {
    const Report report = ComputeReportFromRecords(FixtureCalls(), c.filter);
    EXPECT_EQ(report.totals.calls, c.uiCalls) << c.pName;
    std::vector<std::string> units;
    for (const ReportUnit &unit : report.units) units.push_back(unit.name);
    EXPECT_EQ(units, c.units) << c.pName;
    EXPECT_EQ(report.undated, c.uiUndated) << c.pName;
  }
}

TEST(ReportTest, DatesOfTheCommandLine) {
  ReportDay day = 0;
  EXPECT_TRUE(ParseReportDate("2024-02-29", day));
  EXPECT_EQ(ReportDateText(day), "2024-02-29");
  EXPECT_TRUE(ParseReportDate("0001-01-01", day));
  EXPECT_EQ(ReportDateText(day), "0001-01-01");
  for (const char *pBad : {"2023-02-29", "2024-13-01", "2024-04-31", "2024-3-01", "24-03-01", "2024-03-01 ",
                           "0000-01-01", "2024/03/01", ""}) {
    EXPECT_FALSE(ParseReportDate(pBad, day)) << pBad;
  }
}

// Calls given by start and duration; the traffic and the peak of one unit.
struct SSweepCase {
  const char *pName;
  std::vector<std::pair<STimeStruct, uint32_t>> calls;
  uint64_t uiPeak;
  const char *pBusyHour;
  uint64_t uiBusySeconds;
};

TEST(ReportTest, BusyHourAndPeakOfLongAndTouchingCalls) {
  const std::vector<SSweepCase> cases = {
      {"three days from 10:30: the first whole hour", {{Time(2024, 3, 1, 10, 30), 3 * 86400}}, 1, "2024-03-01 11",
       3600},
      {"a short call inside a long one",
       {{Time(2024, 3, 1, 10, 30), 3 * 86400}, {Time(2024, 3, 2, 12, 15), 1800}},
       2, "2024-03-02 12", 5400},
      {"back to back", {{Time(2024, 3, 1, 10, 0), 1800}, {Time(2024, 3, 1, 10, 30), 1800}}, 1, "2024-03-01 10", 3600},
      {"three ending as three start",
       {{Time(2024, 3, 1, 9, 0), 600}, {Time(2024, 3, 1, 9, 0), 600}, {Time(2024, 3, 1, 9, 0), 600},
        {Time(2024, 3, 1, 9, 10), 60}, {Time(2024, 3, 1, 9, 10), 60}, {Time(2024, 3, 1, 9, 10), 60}},
       3, "2024-03-01 09", 3 * 600 + 3 * 60},
      {"across the end of a year", {{Time(2023, 12, 31, 23, 40), 1800}}, 1, "2023-12-31 23", 1200},
      {"zero seconds", {{Time(2024, 3, 1, 9, 0), 0}}, 0, "", 0},
  };
  for (const SSweepCase &c : cases) {
    std::vector<SimpleRecord> records;
    for (const auto &[start, duration] : c.calls) {
      records.push_back(MakeCall({"U", start, start, 1, duration, 1, nullptr, nullptr, 0}));
    }
    const Report report = ComputeReportFromRecords(records, {});
    ASSERT_EQ(report.units.size(), 1u) << c.pName;
    EXPECT_EQ(report.units[0].peakSimultaneous, c.uiPeak) << c.pName;
    EXPECT_EQ(report.units[0].busyHour, c.pBusyHour) << c.pName;
    EXPECT_EQ(report.units[0].busyHourSeconds, c.uiBusySeconds) << c.pName;
    uint64_t uiTraffic = 0, uiSeconds = 0;
    for (const ReportHourRow &hour : report.hours) uiTraffic += hour.trafficSeconds;
    for (const auto &[start, duration] : c.calls) uiSeconds += duration;
    EXPECT_EQ(uiTraffic, uiSeconds) << c.pName;
  }
}

TEST(ReportTest, TheLongestDurationAtTheLastYearEndsQuickly) {
  // 136 years of one call: counted in whole days, not hour by hour.
  std::vector<SimpleRecord> records = {
      MakeCall({"U", Time(9999, 12, 31, 23, 59, 59), Time(9999, 12, 31, 23, 59, 59), 1, 0xFFFFFFFFu, 1, nullptr,
                nullptr, 0}),
      MakeCall({"U", Time(9999, 12, 31, 23, 0, 0), Time(9999, 12, 31, 23, 0, 0), 1, 0xFFFFFFFFu, 1, nullptr, nullptr,
                0})};
  const Report report = ComputeReportFromRecords(records, {});
  ASSERT_EQ(report.units.size(), 1u);
  EXPECT_EQ(report.units[0].peakSimultaneous, 2u);
  EXPECT_EQ(report.units[0].busyHourSeconds, 7200u);
  EXPECT_EQ(report.units[0].longestSeconds, 0xFFFFFFFFu);
  uint64_t uiTraffic = 0;
  for (const ReportHourRow &hour : report.hours) uiTraffic += hour.trafficSeconds;
  EXPECT_EQ(uiTraffic, 2 * uint64_t{0xFFFFFFFFu});
}

TEST(ReportTest, EventsAreSortedAndSummedPerSecondOverAnySpan) {
  // Moments from a few seconds apart to the whole range of years 1 to 9999
  // (negative moments included), in random, reversed and sorted order, few
  // and many: the sums per second are those of a map.
  const int64_t kFirst = report_detail::DaysFromCivil(1, 1, 1) * 86400;
  const int64_t kLast = report_detail::DaysFromCivil(9999, 12, 31) * 86400 + 86399;
  struct SCase {
    const char *pName;
    int64_t iFrom, iTo;
    std::size_t uiCount;
    int iOrder;   // 0 random, 1 descending, 2 ascending
  } const cases[] = {
      {"few", 1000, 1100, 50, 0},
      {"some days", 1136073600, 1136073600 + 200000, 100000, 0},
      {"the whole range", kFirst, kLast, 100000, 0},
      {"before 1970", kFirst, 0, 20000, 0},
      {"one second", 7, 7, 5000, 0},
      {"descending", -500000, 500000, 30000, 1},
      {"ascending", -500000, 500000, 30000, 2},
  };
  std::mt19937_64 random(7);
  for (const SCase &c : cases) {
    std::vector<report_detail::SEvent> events;
    std::map<int64_t, int64_t> expected;
    for (std::size_t i = 0; i < c.uiCount; ++i) {
      const uint64_t uiSpan = static_cast<uint64_t>(c.iTo - c.iFrom) + 1;
      const int64_t iMoment = c.iFrom + static_cast<int64_t>(random() % uiSpan);
      const int64_t iDelta = random() % 2 == 0 ? 1 : -1;
      events.push_back({iMoment, iDelta});
      expected[iMoment] += iDelta;
    }
    if (c.iOrder != 0) {
      std::sort(events.begin(), events.end(), [&](const auto &a, const auto &b) {
        return c.iOrder == 1 ? a.iMoment > b.iMoment : a.iMoment < b.iMoment;
      });
    }
    std::erase_if(expected, [](const auto &entry) { return entry.second == 0; });
    report_detail::CompactEvents(events);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const report_detail::SEvent &e : events) got.emplace_back(e.iMoment, e.iDelta);
    const std::vector<std::pair<int64_t, int64_t>> want(expected.begin(), expected.end());
    EXPECT_EQ(got, want) << c.pName;
  }
}

// The summaries of compacted events per clock hour, as the database keeps
// them: the sum of the hour's changes, their highest running sum and their
// call-seconds up to the hour's end.
std::vector<report_detail::SHourSummary> SummariseHours(const std::vector<report_detail::SEvent> &events) {
  const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  std::vector<report_detail::SHourSummary> hours;
  int64_t iRunning = 0;
  for (const report_detail::SEvent &e : events) {
    const int64_t iHour = floorDiv(e.iMoment, 3600);
    if (hours.empty() || hours.back().iHour != iHour) {
      hours.push_back({iHour, 0, e.iDelta, 0});
      iRunning = 0;
    }
    report_detail::SHourSummary &hour = hours.back();
    iRunning += e.iDelta;
    hour.iChange += e.iDelta;
    hour.iRise = std::max(hour.iRise, iRunning);
    hour.iTraffic += e.iDelta * ((iHour + 1) * 3600 - e.iMoment);
  }
  return hours;
}

TEST(ReportTest, TheSummariesOfTheHoursSweepAsTheirEvents) {
  // Calls from a second to days long, touching, at hour boundaries, before
  // 1970 and far apart: the sweep of the hours' summaries says what the sweep
  // of the events says, also with empty hours among the summaries (hours
  // whose changes cancelled out).
  struct SCase {
    const char *pName;
    int64_t iFrom, iSpan;   // starts in [iFrom, iFrom + iSpan)
    int64_t iLongest;
    std::size_t uiCalls;
  } const cases[] = {
      {"short calls", 1136073600, 3 * 86400, 600, 5000},
      {"hours long", 1136073600, 3 * 86400, 5 * 3600, 3000},
      {"days long and sparse", 1136073600, 60 * 86400, 4 * 86400, 40},
      {"on hour boundaries", 1136073600, 10 * 3600, 7200, 2000},
      {"before 1970", -62135596800 + 86400, 20 * 86400, 20000, 2000},
      {"one call", 5000, 1, 1, 1},
  };
  std::mt19937_64 random(5);
  std::size_t uiEmpty = 0;
  for (const SCase &c : cases) {
    std::vector<report_detail::SEvent> events;
    for (std::size_t i = 0; i < c.uiCalls; ++i) {
      int64_t iStart = c.iFrom + static_cast<int64_t>(random() % static_cast<uint64_t>(c.iSpan));
      int64_t iDuration = 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(c.iLongest));
      if (std::strcmp(c.pName, "on hour boundaries") == 0) {
        iStart -= iStart % 3600 - (random() % 2 == 0 ? 0 : 3599);
        iDuration = (1 + iDuration / 3600) * 3600 - static_cast<int64_t>(random() % 2);
      }
      events.push_back({iStart, 1});
      events.push_back({iStart + iDuration, -1});
    }
    report_detail::CompactEvents(events);
    std::array<uint64_t, 24> expectedHours{}, hours{}, hoursWithEmpty{};
    const report_detail::SSweep expected = report_detail::SweepEvents(events, expectedHours);
    std::vector<report_detail::SHourSummary> summaries = SummariseHours(events);
    const report_detail::SSweep got = report_detail::SweepHours(summaries, hours);
    EXPECT_EQ(got.uiPeak, expected.uiPeak) << c.pName;
    EXPECT_EQ(got.iBusyHour, expected.iBusyHour) << c.pName;
    EXPECT_EQ(got.uiBusySeconds, expected.uiBusySeconds) << c.pName;
    EXPECT_EQ(hours, expectedHours) << c.pName;
    // An empty hour in most gaps between two hours of changes.
    std::vector<report_detail::SHourSummary> withEmpty;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
      if (i > 0 && summaries[i].iHour - summaries[i - 1].iHour > 1 && random() % 4 != 0) {
        const uint64_t uiGap = static_cast<uint64_t>(summaries[i].iHour - summaries[i - 1].iHour - 1);
        withEmpty.push_back({summaries[i - 1].iHour + 1 + static_cast<int64_t>(random() % uiGap), 0, 0, 0});
      }
      withEmpty.push_back(summaries[i]);
    }
    uiEmpty += withEmpty.size() - summaries.size();
    const report_detail::SSweep again = report_detail::SweepHours(withEmpty, hoursWithEmpty);
    EXPECT_EQ(again.uiPeak, expected.uiPeak) << c.pName;
    EXPECT_EQ(again.iBusyHour, expected.iBusyHour) << c.pName;
    EXPECT_EQ(again.uiBusySeconds, expected.uiBusySeconds) << c.pName;
    EXPECT_EQ(hoursWithEmpty, expectedHours) << c.pName;
  }
  EXPECT_GT(uiEmpty, 5u);
}

// Reports are equal when every section is.
void ExpectSameReport(const Report &a, const Report &b) {
  EXPECT_EQ(a.totals, b.totals);
  EXPECT_EQ(a.units, b.units);
  EXPECT_EQ(a.days, b.days);
  EXPECT_EQ(a.hours, b.hours);
  EXPECT_EQ(a.directions, b.directions);
  EXPECT_EQ(a.topCalling, b.topCalling);
  EXPECT_EQ(a.topCalled, b.topCalled);
  EXPECT_EQ(a.causes, b.causes);
  EXPECT_EQ(a.durations, b.durations);
  EXPECT_EQ(a.undated, b.undated);
}

TEST(ReportTest, ManyIntervalsOfTwoFilesGiveTheSweepOfAllTheirSeconds) {
  // Tens of thousands of good calls a unit over two files, on any number of
  // threads: peaks, busy hours and the traffic per hour are those of one
  // sweep over all the intervals of each unit.
  std::mt19937 random(11);
  const char *const names[] = {"A", "B"};
  std::vector<SimpleRecord> files[2];
  std::map<std::string, std::vector<report_detail::SEvent>> intervals;
  for (std::vector<SimpleRecord> &records : files) {
    for (int i = 0; i < 40000; ++i) {
      const char *pUnit = names[random() % 2];
      const STimeStruct start = Time(2024, 5, 1 + static_cast<int>(random() % 3), static_cast<int>(random() % 24),
                                     static_cast<int>(random() % 60), static_cast<int>(random() % 60));
      const uint32_t uiDuration = static_cast<uint32_t>(random() % 7200);
      records.push_back(MakeCall({pUnit, start, start, 1, uiDuration, 0, "1", "2", 16}));
      if (uiDuration == 0) continue;
      int64_t iStart = 0;
      iStart = report_detail::DaysFromCivil(start.year, start.month, start.day) * 86400 + start.hour * 3600 +
               start.minute * 60 + start.second;
      intervals[pUnit].push_back({iStart, 1});
      intervals[pUnit].push_back({iStart + static_cast<int64_t>(uiDuration), -1});
    }
  }
  std::array<uint64_t, 24> hourSeconds{};
  std::map<std::string, report_detail::SSweep> sweeps;
  for (auto &[name, events] : intervals) {
    ASSERT_GT(events.size(), 40000u);
    report_detail::CompactEvents(events);
    sweeps[name] = report_detail::SweepEvents(events, hourSeconds);
  }
  test::CTempFolder folder("report");
  test::WriteFile(folder / "1.dat", test::DataFileBytes(files[0]));
  test::WriteFile(folder / "2.dat", test::DataFileBytes(files[1]));
  for (unsigned uiThreads : {1u, 3u, 8u}) {
    SCOPED_TRACE(uiThreads);
    ReportOptions options;
    options.uiThreads = uiThreads;
    const ReportOutcome outcome = ComputeReport({folder.File("1.dat"), folder.File("2.dat")}, {}, options);
    ASSERT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
    ASSERT_EQ(outcome.report.units.size(), 2u);
    for (const ReportUnit &unit : outcome.report.units) {
      const report_detail::SSweep &sweep = sweeps.at(unit.name);
      EXPECT_EQ(unit.peakSimultaneous, sweep.uiPeak) << unit.name;
      EXPECT_EQ(unit.busyHour, ReportHourText(sweep.iBusyHour)) << unit.name;
      EXPECT_EQ(unit.busyHourSeconds, sweep.uiBusySeconds) << unit.name;
    }
    for (int h = 0; h < 24; ++h) EXPECT_EQ(outcome.report.hours[h].trafficSeconds, hourSeconds[h]) << h;
  }
}

TEST(ReportTest, DataFilesGiveTheReportOfTheirRecordsOnAnyNumberOfThreads) {
  test::CTempFolder folder("report");
  const std::vector<SimpleRecord> first = RandomCalls(70000, 1);
  const std::vector<SimpleRecord> second = RandomCalls(3000, 2);
  test::WriteFile(folder / "a.dat", test::DataFileBytes(first, 6, 0, 2, 100));   // a truncated record at the end
  test::WriteFile(folder / "b.dat", test::DataFileBytes(second, 5, 5, 1));        // an older layout
  std::vector<SimpleRecord> all = first;
  all.insert(all.end(), second.begin(), second.end());
  ReportFilter filter;
  filter.units = {"north", "EAST"};
  filter.mask = AllSwitches();
  filter.mask->SetConnectionType(5, false);
  const Report expected = ComputeReportFromRecords(all, filter);
  EXPECT_GT(expected.units.size(), 1u);
  EXPECT_EQ(expected.topCalling.size(), kReportTopNumbers);
  for (unsigned uiThreads : {1u, 3u, 8u}) {
    ReportOptions options;
    options.uiThreads = uiThreads;
    const ReportOutcome outcome = ComputeReport({folder.File("a.dat"), folder.File("b.dat")}, filter, options);
    ASSERT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
    SCOPED_TRACE(uiThreads);
    ExpectSameReport(outcome.report, expected);
  }
}

// The reports of one data file of the records, computed on one thread and
// on eight (a report that fails is a test failure and left out).
std::vector<Report> ReportsOfOneFile(const std::vector<SimpleRecord> &records) {
  test::CTempFolder folder("report");
  test::WriteFile(folder / "one.dat", test::DataFileBytes(records));
  std::vector<Report> reports;
  for (unsigned uiThreads : {1u, 8u}) {
    ReportOptions options;
    options.uiThreads = uiThreads;
    const ReportOutcome outcome = ComputeReport({folder.File("one.dat")}, {}, options);
    if (outcome.eResult != EReportResult::kDone) {
      ADD_FAILURE() << uiThreads << " threads: " << outcome.asMessage;
      continue;
    }
    reports.push_back(outcome.report);
  }
  return reports;
}

TEST(ReportTest, TopNumbersOfAnyCharactersOverManyThreads) {
  // Numbers of digits alone (leading zeros, nineteen digits: a full field) and of other
  // characters, met by every thread, ties broken by the number's bytes.
  struct SNumber {
    const char *pNumber;
    uint64_t uiWeight;
  } const numbers[] = {{"0123", 3}, {"A1", 1}, {"12*3", 2}, {"00123", 3}, {"9876543210987654321", 1}, {"#5", 2}};
  constexpr uint64_t kRounds = 6000;
  std::vector<SimpleRecord> records;
  for (uint64_t r = 0; r < kRounds; ++r) {
    for (const SNumber &n : numbers) {
      for (uint64_t w = 0; w < n.uiWeight; ++w) {
        records.push_back(MakeCall({"U", Time(2024, 5, 1, 10, 0, 0), Time(2024, 5, 1, 10, 1, 0), 1, 60, 0,
                                    n.pNumber, "5", 16}));
      }
    }
  }
  test::CTempFolder folder("report");
  test::WriteFile(folder / "n.dat", test::DataFileBytes(records));
  ReportOptions options;
  options.uiThreads = 8;
  const ReportOutcome outcome = ComputeReport({folder.File("n.dat")}, {}, options);
  ASSERT_EQ(outcome.eResult, EReportResult::kDone) << outcome.asMessage;
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"00123", 3}, {"0123", 3}, {"#5", 2}, {"12*3", 2}, {"9876543210987654321", 1}, {"A1", 1}};
  ASSERT_EQ(outcome.report.topCalling.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outcome.report.topCalling[i].number, expected[i].first);
    EXPECT_EQ(outcome.report.topCalling[i].calls, expected[i].second * kRounds);
    EXPECT_EQ(outcome.report.topCalling[i].goodSeconds, expected[i].second * kRounds * 60);
  }
}

TEST(ReportTest, NumbersAreListedAsTheExportRendersTheirFields) {
  // Raw fields of a calling number, each on its own count of calls, and the
  // text the list must show for them (nullptr: the field renders no number).
  struct SCase {
    std::vector<uint8_t> field;
    const char *pListed;
    uint64_t uiCalls;
  };
  std::vector<uint8_t> full(kPartyNumberSize - 1, '7');   // the field's zero after it
  full[0] = 0x81;
  const std::vector<SCase> cases = {
      {{0xA1, '5', '5'}, "55", 1},                        // with the next two: one number
      {{0x81, '5', '5'}, "55", 2},                        // another header octet
      {{0x21, 0xA1, '5', '5'}, "55", 4},                  // two header octets
      {{0xA1, '1', 0, '2'}, "1 2", 8},                    // a zero among the digits
      {{0xA1, '1', '2', ' '}, "12 ", 16},                 // a blank after them
      {{0xA1, '0', '0', '9'}, "009", 32},                 // leading zeros
      {full, "7777777777777777777", 64},                  // nineteen digits: a full field
      {{0xA1}, nullptr, 128},                             // a header octet alone
      {{0x21, '3', '4'}, nullptr, 256},                   // no header octet
      {{0xA1, 'A', '1'}, "A1", 512},
      {{0xA1, '1', 0xB5}, "1\xC2\xB5", 3},                // Latin-1 behind a digit
      {{0xA1, '1', '2', '3', '4', '5', '6', '7', '8'}, "12345678", 5},
      {{0xA1, '1', '2', '3', '4', '5', '6', '7', '8', '9'}, "123456789", 6},
      {{0xA1, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6'}, "1234567890123456", 9},
      {{0xA1, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7'},
       "12345678901234567", 10},
      {{0xA1, '9', '/', ':'}, "9/:", 11},                  // the bytes beside the digits
  };
  std::vector<SimpleRecord> records;
  for (const SCase &c : cases) {
    SimpleRecord record = MakeCall({"U", Time(2024, 5, 1, 10, 0, 0), Time(2024, 5, 1, 10, 1, 0), 1, 60, 0, nullptr,
                                    nullptr, 16});
    StoreBytes(record.inCallingNumber, sizeof record.inCallingNumber, c.field.data(), c.field.size());
    records.insert(records.end(), c.uiCalls, record);
  }
  std::map<std::string, uint64_t> expected;
  for (const SCase &c : cases) {
    if (c.pListed) expected[c.pListed] += c.uiCalls;
  }
  for (const Report &report : ReportsOfOneFile(records)) {
    std::map<std::string, uint64_t> listed;
    for (const ReportNumber &number : report.topCalling) listed[number.number] += number.calls;
    EXPECT_EQ(listed, expected);
  }
}

TEST(ReportTest, TiedNumbersOfDigitsOrderAsTheirTexts) {
  // Numbers of 1 to 19 digits, many of them prefixes of others, most on two
  // calls (far more ties than a list holds), a few on three: the lists
  // against a sort of the texts.
  std::mt19937 random(7);
  std::map<std::string, uint64_t> calls;
  for (int n = 0; n < 3000; ++n) {
    std::string number(1 + random() % (n % 3 == 0 ? 3 : 19), '0');
    for (char &c : number) c = static_cast<char>('0' + random() % 10);
    calls[number] = n % 500 == 0 ? 3 : 2;
  }
  std::vector<SimpleRecord> records;
  for (const auto &[number, uiCalls] : calls) {
    records.insert(records.end(), uiCalls,
                   MakeCall({"U", Time(2024, 5, 1, 10, 0, 0), Time(2024, 5, 1, 10, 1, 0), 0, 0, 0, number.c_str(),
                             nullptr, 16}));
  }
  std::shuffle(records.begin(), records.end(), random);
  std::vector<std::pair<std::string, uint64_t>> expected(calls.begin(), calls.end());
  std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  expected.resize(kReportTopNumbers);
  for (const Report &report : ReportsOfOneFile(records)) {
    std::vector<std::pair<std::string, uint64_t>> listed;
    for (const ReportNumber &number : report.topCalling) listed.emplace_back(number.number, number.calls);
    EXPECT_EQ(listed, expected);
  }
}

TEST(ReportTest, AUnitIsItsNameUpToTheFieldsFirstZero) {
  // Name fields as bytes: what follows the first zero byte is no part of the
  // name; names at and near the field's length.
  struct SCase {
    std::string field;
    const char *pUnit;
  };
  const std::vector<SCase> cases = {
      {std::string("North\0junk", 10), "North"},
      {"NORTH", "North"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXZ", "ABCDEFGHIJKLMNOPQRSTUVWXZ"},
      {std::string("abcdefgh\0x", 10), "abcdefgh"},
      {"abcdefgh", "abcdefgh"},
      {std::string("abcdefghijklmnop\0\0\0q", 20), "abcdefghijklmnop"},
  };
  std::vector<SimpleRecord> records;
  std::vector<std::pair<std::string, uint64_t>> expected;
  for (const SCase &c : cases) {
    SimpleRecord record =
        MakeCall({"x", Time(2024, 5, 1, 10, 0, 0), Time(2024, 5, 1, 10, 1, 0), 1, 60, 0, "1", "2", 16});
    std::memset(record.unitName, 0, sizeof record.unitName);
    std::memcpy(record.unitName, c.field.data(), c.field.size());
    records.push_back(record);
    if (expected.empty() || expected.back().first != c.pUnit) expected.emplace_back(c.pUnit, 0);
    ++expected.back().second;
  }
  for (const Report &report : ReportsOfOneFile(records)) {
    std::vector<std::pair<std::string, uint64_t>> units;
    for (const ReportUnit &unit : report.units) units.emplace_back(unit.name, unit.counts.calls);
    EXPECT_EQ(units, expected);
  }
}

TEST(ReportTest, RefusedFilesFailTheReportAndProgressCanStopIt) {
  test::CTempFolder folder("report");
  test::WriteFile(folder / "good.dat", test::DataFileBytes(RandomCalls(100000, 3)));
  test::WriteFile(folder / "bad.dat", "not a data file at all, not a data file at all, not at all");
  struct SCase {
    std::vector<std::string> files;
    std::string asMessage;
  };
  const std::vector<SCase> cases = {
      {{folder.File("good.dat"), folder.File("missing.dat")}, folder.File("missing.dat") + ": No such file or directory"},
      {{folder.File("bad.dat")}, folder.File("bad.dat") + ": Incompatible version of file with accounting records!"},
      {{folder.Path().string()}, folder.Path().string() + ": Is a directory"},
  };
  for (const SCase &c : cases) {
    const ReportOutcome outcome = ComputeReport(c.files, {});
    EXPECT_EQ(outcome.eResult, EReportResult::kFailed);
    EXPECT_EQ(outcome.asMessage, c.asMessage);
  }
  uint64_t uiCalls = 0, uiLastDone = 0, uiTotal = 0;
  ReportOptions options;
  options.uiThreads = 4;
  options.progress = [&](uint64_t uiDone, uint64_t uiOf) {
    ++uiCalls;
    uiLastDone = uiDone;
    uiTotal = uiOf;
    return uiCalls < 2;
  };
  const ReportOutcome outcome = ComputeReport({folder.File("good.dat")}, {}, options);
  EXPECT_EQ(outcome.eResult, EReportResult::kCancelled);
  EXPECT_EQ(uiTotal, 100000u);
  EXPECT_GT(uiLastDone, 0u);
  EXPECT_LT(uiLastDone, 100000u);
}

}  // namespace
}  // namespace qel
