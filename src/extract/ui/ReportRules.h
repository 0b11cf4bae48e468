// Rules of the traffic report window as plain functions: the period boxes,
// the units the unit box offers and the filter it makes, the days of the
// line chart and the texts of the figures. The window calls them; tests drive
// them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/ui/DialogRules.h"
#include "report/Report.h"

namespace qel::ui {

// The "From" and "To" boxes: a date "YYYY-MM-DD" (blanks around it ignored),
// or empty for a period open on that side. Sets the period of the filter;
// false with the text for the operator when a box holds no date or the
// period ends before it starts (the filter is then left as it was).
bool ParseReportPeriod(const std::string &asFrom, const std::string &asTo, ReportFilter &filter,
                       std::string &asProblem);
// "%s": the text of the box.
inline constexpr const char *kReportDateText = "\"%s\" is not a date. Enter it as YYYY-MM-DD, or leave the box empty.";
inline constexpr const char *kReportPeriodText = "The period ends before it starts.";

// The units the unit box offers: the known ones, then the units of a report
// not among them (told apart without regard to letter case, as the report
// does), each spelt as it came first. Names are UTF-8, as in a report.
NameList MergeReportUnits(const NameList &known, const std::vector<ReportUnit> &units);

// The unit filter for entry iChoice of the unit box: 0 ("All units") or an
// entry out of range every unit, otherwise the unit units[iChoice - 1] in
// the spelling of the command line (Latin-1).
std::vector<std::string> ReportUnitFilter(const NameList &units, int iChoice);

// The points of the line chart of calls and minutes per day: every day from
// the first to the last of the report, a day without calls at 0. Over more
// than kReportDayFill days only the days with calls (a span of centuries
// would make millions of points).
inline constexpr int64_t kReportDayFill = 3700;
struct ReportDayPoint {
  ReportDay day = 0;
  uint64_t calls = 0;
  double minutes = 0;
  bool operator==(const ReportDayPoint &) const = default;
};
std::vector<ReportDayPoint> ReportDaySeries(const Report &report);

// The days of a span of iSpan days after the first (0 to iSpan) that carry
// a date under the line chart: the first, then every k-th day, k the
// smallest step that needs at most iMostLabels dates.
std::vector<int64_t> ReportDayTicks(int64_t iSpan, int iMostLabels);

// A number with a fixed count of decimals ("55.56").
std::string ReportFixed(double dValue, int iDecimals);
// Erlangs of call-seconds, four decimals.
std::string ReportErlangs(uint64_t uiSeconds);

// The large figures at the top of the window, in this order: "Calls",
// "Good", "Failed", "Unknown", "ASR", "Minutes", "ACD", "Undated".
struct ReportFigure {
  std::string asCaption;
  std::string asValue;
  bool operator==(const ReportFigure &) const = default;
};
std::vector<ReportFigure> ReportTotalsFigures(const Report &report);

// The line over a report: its period and units (and mask), as "Period:
// 2024-03-01 to 2024-03-31  Units: Alpha" (a period open on one side "from
// 2024-03-01" or "up to 2024-03-31", on both "all days"; every unit "all").
// UTF-8.
std::string ReportFilterText(const ReportFilter &filter);

// A value axis for whole counts up to uiMaximum: ticks at the smallest step
// of 1, 2 or 5 times a power of ten that needs at most six intervals, and the
// top the first tick at or over the maximum (a report without calls: 0 to 1).
struct ReportCountAxis {
  uint64_t uiTop = 1;
  uint64_t uiStep = 1;
  bool operator==(const ReportCountAxis &) const = default;
};
ReportCountAxis ReportCountAxisFor(uint64_t uiMaximum);

// The files of "Tariffs...": an empty tariff file (no costs) or one that
// loads, with a directory that is empty or loads; false with the reason
// ("FILE: line N: ...") otherwise.
bool CheckReportCostFiles(const std::string &asTariffs, const std::string &asDirectory, std::string &asProblem);
// The rating of those files; null with the reason.
std::unique_ptr<CRating> LoadReportRating(const std::string &asTariffs, const std::string &asDirectory,
                                          std::string &asProblem);
// The line over the costs: "Cost: 1.45 EUR  Billed minutes: 2.50  Calls rated:
// 3  Without a tariff: 1 (0.50 minutes)".
std::string ReportCostSummary(const ReportCosts &costs);

}  // namespace qel::ui
