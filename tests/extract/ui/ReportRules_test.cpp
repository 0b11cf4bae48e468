// The rules of the traffic report window: the period boxes, the units the
// unit box offers and the filter it makes, the days of the line chart, the
// count axes and the texts of the figures and the filter line.
#include "extract/ui/ReportRules.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "report/ReportFixture.h"

namespace qel::ui {
namespace {

ReportDay Day(const char *pDate) {
  ReportDay day = 0;
  EXPECT_TRUE(ParseReportDate(pDate, day)) << pDate;
  return day;
}

TEST(ReportRulesTest, PeriodBoxes) {
  struct Case {
    const char *pFrom;
    const char *pTo;
    const char *pProblem;   // null: accepted
    const char *pFromDay;   // null: open
    const char *pToDay;
  };
  const Case kCases[] = {
      {"", "", nullptr, nullptr, nullptr},
      {"2024-03-01", "2024-03-31", nullptr, "2024-03-01", "2024-03-31"},
      {"2024-03-05", "2024-03-05", nullptr, "2024-03-05", "2024-03-05"},
      {" 2024-03-01\t", "  ", nullptr, "2024-03-01", nullptr},
      {"", "2024-02-29", nullptr, nullptr, "2024-02-29"},
      {"2023-02-29", "", "\"2023-02-29\" is not a date. Enter it as YYYY-MM-DD, or leave the box empty.", nullptr,
       nullptr},
      {"2024-03-01", "2024-3-9", "\"2024-3-9\" is not a date. Enter it as YYYY-MM-DD, or leave the box empty.",
       nullptr, nullptr},
      {"01.03.2024", "", "\"01.03.2024\" is not a date. Enter it as YYYY-MM-DD, or leave the box empty.", nullptr,
       nullptr},
      {"2024-03-02", "2024-03-01", "The period ends before it starts.", nullptr, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.pFrom) + " / " + c.pTo);
    ReportFilter filter;
    filter.fromDay = -1;   // what a refused period leaves alone
    std::string asProblem;
    const bool bAccepted = ParseReportPeriod(c.pFrom, c.pTo, filter, asProblem);
    if (c.pProblem != nullptr) {
      EXPECT_FALSE(bAccepted);
      EXPECT_EQ(asProblem, c.pProblem);
      EXPECT_EQ(filter.fromDay, -1);
      continue;
    }
    ASSERT_TRUE(bAccepted) << asProblem;
    EXPECT_EQ(filter.fromDay, c.pFromDay ? std::optional<ReportDay>(Day(c.pFromDay)) : std::nullopt);
    EXPECT_EQ(filter.toDay, c.pToDay ? std::optional<ReportDay>(Day(c.pToDay)) : std::nullopt);
  }
  // A very long text is cut in the message, not the message overrun.
  ReportFilter filter;
  std::string asProblem;
  EXPECT_FALSE(ParseReportPeriod(std::string(5000, '7'), "", filter, asProblem));
  EXPECT_LT(asProblem.size(), 400u);
}

TEST(ReportRulesTest, UnitsOfferedAndTheirFilter) {
  std::vector<ReportUnit> units(4);
  units[0].name = "ALPHA";
  units[1].name = "Beta";
  units[2].name = "beta";
  units[3].name = "B\xC3\xBCro";   // "Büro" in UTF-8
  // Known units keep their place and spelling; the others follow once.
  const NameList merged = MergeReportUnits({"Alpha"}, units);
  EXPECT_EQ(merged, (NameList{"Alpha", "Beta", "B\xC3\xBCro"}));
  EXPECT_EQ(MergeReportUnits(merged, units), merged);

  EXPECT_TRUE(ReportUnitFilter(merged, 0).empty());
  EXPECT_TRUE(ReportUnitFilter(merged, 4).empty());
  EXPECT_TRUE(ReportUnitFilter(merged, -1).empty());
  EXPECT_EQ(ReportUnitFilter(merged, 2), (std::vector<std::string>{"Beta"}));
  // The report compares the command line's Latin-1 spelling.
  EXPECT_EQ(ReportUnitFilter(merged, 3), (std::vector<std::string>{"B\xFCro"}));
}

TEST(ReportRulesTest, DaysOfTheLineChart) {
  Report report;
  report.days = {{"2024-02-28", 3, 2, 90}, {"2024-03-01", 1, 1, 30}, {"2024-03-02", 2, 0, 0}};
  // The leap day between holds no call.
  const std::vector<ReportDayPoint> points = ReportDaySeries(report);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (ReportDayPoint{Day("2024-02-28"), 3, 1.5}));
  EXPECT_EQ(points[1], (ReportDayPoint{Day("2024-02-29"), 0, 0}));
  EXPECT_EQ(points[2], (ReportDayPoint{Day("2024-03-01"), 1, 0.5}));
  EXPECT_EQ(points[3], (ReportDayPoint{Day("2024-03-02"), 2, 0}));

  // Calls dated centuries apart: only the days with calls.
  report.days = {{"0001-01-01", 1, 1, 60}, {"9999-12-31", 1, 0, 0}};
  const std::vector<ReportDayPoint> far = ReportDaySeries(report);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].day, Day("0001-01-01"));
  EXPECT_EQ(far[1].day, Day("9999-12-31"));

  report.days.clear();
  EXPECT_TRUE(ReportDaySeries(report).empty());

  // The dates under the chart: whole days, at most seven.
  EXPECT_EQ(ReportDayTicks(0, 7), (std::vector<int64_t>{0}));
  EXPECT_EQ(ReportDayTicks(6, 7), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ReportDayTicks(13, 7), (std::vector<int64_t>{0, 2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(ReportDayTicks(14, 7), (std::vector<int64_t>{0, 3, 6, 9, 12}));
  EXPECT_EQ(ReportDayTicks(3652058, 7).size(), 7u);
  EXPECT_TRUE(ReportDayTicks(-1, 7).empty());
}

TEST(ReportRulesTest, CountAxes) {
  const std::pair<uint64_t, ReportCountAxis> kCases[] = {
      {0, {1, 1}},    {1, {1, 1}},      {6, {6, 1}},        {7, {8, 2}},          {23, {25, 5}},
      {150, {150, 50}}, {999, {1000, 200}}, {1001, {1200, 200}}, {1201, {1500, 500}},
      {UINT64_MAX, {UINT64_MAX, 5000000000000000000ULL}},
  };
  for (const auto &[uiMaximum, axis] : kCases) {
    const ReportCountAxis got = ReportCountAxisFor(uiMaximum);
    EXPECT_EQ(got, axis) << uiMaximum << ": " << got.uiTop << " by " << got.uiStep;
    EXPECT_GE(got.uiTop, uiMaximum);
  }
}

TEST(ReportRulesTest, FiguresAndFilterLine) {
  const Report report = ComputeReportFromRecords(test::FixtureCalls(), {});
  const std::vector<ReportFigure> kFigures = {{"Calls", "9"},          {"Good", "5"},     {"Failed", "3"},
                                              {"Unknown", "1"},        {"ASR", "55.56 %"}, {"Minutes", "86.08"},
                                              {"ACD", "1033.00 s"},    {"Undated", "1"}};
  EXPECT_EQ(ReportTotalsFigures(report), kFigures);
  EXPECT_EQ(ReportTotalsFigures(Report{})[4], (ReportFigure{"ASR", "0.00 %"}));
  EXPECT_EQ(ReportErlangs(1800), "0.5000");

  ReportFilter filter;
  EXPECT_EQ(ReportFilterText(filter), "Period: all days  Units: all");
  filter.fromDay = Day("2024-03-01");
  EXPECT_EQ(ReportFilterText(filter), "Period: from 2024-03-01  Units: all");
  filter.toDay = Day("2024-03-31");
  filter.units = {"Alpha", "B\xFCro"};
  EXPECT_EQ(ReportFilterText(filter), "Period: 2024-03-01 to 2024-03-31  Units: Alpha, B\xC3\xBCro");
  filter.fromDay.reset();
  filter.units.clear();
  EXPECT_EQ(ReportFilterText(filter), "Period: up to 2024-03-31  Units: all");
}

}  // namespace
}  // namespace qel::ui
