// The report as one self-contained web page: inline CSS, charts as inline
// SVG drawn here (bars, lines, stacked bars), no script and no reference to
// anything outside the page. The figures carry ids and data attributes so
// that a reader (or a test) finds them in the page.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "store/CallRow.h"
#include "rating/Rating.h"
#include "report/Report.h"
#include "report/ReportCosts.h"

namespace qel {

namespace {

std::string Escape(std::string_view asText) {
  std::string asOut;
  asOut.reserve(asText.size());
  for (const char c : asText) {
    switch (c) {
      case '&': asOut += "&amp;"; break;
      case '<': asOut += "&lt;"; break;
      case '>': asOut += "&gt;"; break;
      case '"': asOut += "&quot;"; break;
      case '\'': asOut += "&#39;"; break;
      default: asOut += c;
    }
  }
  return asOut;
}

// A text of the command line (Latin-1), escaped for the page (UTF-8).
std::string EscapeLatin1(const std::string &asText) { return Escape(Latin1ToUtf8(asText.data(), asText.size())); }

std::string Number(uint64_t uiValue) { return std::to_string(uiValue); }

std::string Decimal(double dValue, int iDecimals = 2) {
  // Whatever the process locale: a point before the decimals.
  char aText[64];
  const auto result = std::to_chars(aText, aText + sizeof aText, dValue, std::chars_format::fixed, iDecimals);
  return std::string(aText, result.ptr);
}

std::string Erlangs(uint64_t uiSeconds) { return Decimal(static_cast<double>(uiSeconds) / 3600.0, 4); }

// A round top for an axis, at least the value: four grid steps of 1, 2 or 5 times a
// power of ten, never below 1, so that the labels of counts are whole numbers.
double AxisTop(double dValue) {
  if (dValue <= 4) return 4;
  const double dQuarter = dValue / 4;
  const double dPower = std::pow(10.0, std::floor(std::log10(dQuarter)));
  for (const double dStep : {1.0, 2.0, 5.0, 10.0}) {
    if (4 * dStep * dPower >= dValue) return 4 * dStep * dPower;
  }
  return 40 * dPower;
}

std::string AxisLabel(double dValue) {
  if (dValue >= 1000000) return Decimal(dValue / 1000000, dValue >= 10000000 ? 0 : 1) + "M";
  if (dValue >= 10000) return Decimal(dValue / 1000, 0) + "k";
  if (dValue == std::floor(dValue)) return Decimal(dValue, 0);
  return Decimal(dValue, 1);
}

constexpr int kChartWidth = 720;
constexpr int kChartHeight = 260;
constexpr int kLeft = 66;
constexpr int kRight = 34;
constexpr int kTop = 22;
constexpr int kBottom = 40;

void OpenSvg(std::ostream &out, const char *pId, const std::string &asTitle, int iHeight = kChartHeight) {
  out << "<svg class=\"chart\" id=\"" << pId << "\" viewBox=\"0 0 " << kChartWidth << " " << iHeight
      << "\" role=\"img\" aria-label=\"" << Escape(asTitle) << "\" preserveAspectRatio=\"xMidYMid meet\">\n";
}

// The horizontal grid of a value axis from 0 to dTop, labels on the left.
void Grid(std::ostream &out, double dTop, int iPlotHeight, int iRight = kRight) {
  for (int i = 0; i <= 4; ++i) {
    const double dY = kTop + iPlotHeight - iPlotHeight * i / 4.0;
    out << "<line class=\"grid\" x1=\"" << kLeft << "\" x2=\"" << kChartWidth - iRight << "\" y1=\"" << dY
        << "\" y2=\"" << dY << "\"/>";
    out << "<text class=\"axis\" x=\"" << kLeft - 6 << "\" y=\"" << dY + 4
        << "\" text-anchor=\"end\">" << AxisLabel(dTop * i / 4.0) << "</text>\n";
  }
}

// Vertical bars, one per value, labelled below (every iLabelEvery-th label).
void BarChart(std::ostream &out, const char *pId, const std::string &asTitle, const std::vector<std::string> &labels,
              const std::vector<double> &values, const std::vector<std::string> &valueTexts, const char *pBarClass,
              int iLabelEvery = 1) {
  const int iPlotHeight = kChartHeight - kTop - kBottom;
  const double dTop = AxisTop(values.empty() ? 0 : *std::max_element(values.begin(), values.end()));
  OpenSvg(out, pId, asTitle);
  Grid(out, dTop, iPlotHeight);
  const double dSlot = static_cast<double>(kChartWidth - kLeft - kRight) / std::max<std::size_t>(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double dHeight = iPlotHeight * values[i] / dTop;
    const double dX = kLeft + dSlot * static_cast<double>(i) + dSlot * 0.15;
    out << "<rect class=\"" << pBarClass << "\" x=\"" << dX << "\" y=\"" << kTop + iPlotHeight - dHeight
        << "\" width=\"" << dSlot * 0.7 << "\" height=\"" << dHeight << "\"><title>" << Escape(labels[i]) << ": "
        << Escape(valueTexts[i]) << "</title></rect>";
    if (static_cast<int>(i) % iLabelEvery == 0) {
      out << "<text class=\"axis\" x=\"" << dX + dSlot * 0.35 << "\" y=\"" << kTop + iPlotHeight + 16
          << "\" text-anchor=\"middle\">" << Escape(labels[i]) << "</text>";
    }
    out << "\n";
  }
  out << "</svg>\n";
}

// Two lines over the days, each scaled to its own axis: calls on the left,
// minutes on the right.
void DayLines(std::ostream &out, const Report &report) {
  const int iPlotHeight = kChartHeight - kTop - kBottom;
  const std::size_t uiDays = report.days.size();
  double dCallsMax = 0, dMinutesMax = 0;
  for (const ReportDayRow &day : report.days) {
    dCallsMax = std::max(dCallsMax, static_cast<double>(day.calls));
    dMinutesMax = std::max(dMinutesMax, static_cast<double>(day.goodSeconds) / 60.0);
  }
  const double dCallsTop = AxisTop(dCallsMax), dMinutesTop = AxisTop(dMinutesMax);
  OpenSvg(out, "chart-days", "Calls and minutes per day");
  // The minutes' axis has its labels right of the plot, where no line can run over them.
  constexpr int kRightAxis = kLeft;
  Grid(out, dCallsTop, iPlotHeight, kRightAxis);
  for (int i = 0; i <= 4; ++i) {
    const double dY = kTop + iPlotHeight - iPlotHeight * i / 4.0;
    out << "<text class=\"axis minutes-axis\" x=\"" << kChartWidth - kRightAxis + 6 << "\" y=\"" << dY + 4
        << "\" text-anchor=\"start\">" << AxisLabel(dMinutesTop * i / 4.0) << "</text>";
  }
  const double dWidth = kChartWidth - kLeft - kRightAxis;
  const auto x = [&](std::size_t i) { return uiDays <= 1 ? kLeft + dWidth / 2 : kLeft + dWidth * i / (uiDays - 1); };
  for (int iSeries = 0; iSeries < 2; ++iSeries) {
    std::ostringstream points;
    for (std::size_t i = 0; i < uiDays; ++i) {
      const double dValue = iSeries == 0 ? static_cast<double>(report.days[i].calls) / dCallsTop
                                         : static_cast<double>(report.days[i].goodSeconds) / 60.0 / dMinutesTop;
      points << (i ? " " : "") << x(i) << "," << kTop + iPlotHeight - iPlotHeight * dValue;
    }
    const char *pClass = iSeries == 0 ? "line-calls" : "line-minutes";
    out << "<polyline class=\"" << pClass << "\" points=\"" << points.str() << "\"/>\n";
    std::istringstream each(points.str());
    std::string asPoint;
    for (std::size_t i = 0; each >> asPoint; ++i) {
      const std::size_t uiComma = asPoint.find(',');
      out << "<circle class=\"" << pClass << "\" cx=\"" << asPoint.substr(0, uiComma) << "\" cy=\""
          << asPoint.substr(uiComma + 1) << "\" r=\"3\"><title>" << report.days[i].date << ": "
          << (iSeries == 0 ? Number(report.days[i].calls) + " calls"
                           : Decimal(static_cast<double>(report.days[i].goodSeconds) / 60.0) + " minutes")
          << "</title></circle>";
    }
    out << "\n";
  }
  // The dates hang below the plot, so that those at its edges stay clear of
  // the axes' labels at any font size.
  const std::size_t uiEvery = std::max<std::size_t>(1, (uiDays + 7) / 8);
  for (std::size_t i = 0; i < uiDays; i += uiEvery) {
    out << "<text class=\"axis\" x=\"" << x(i) << "\" y=\"" << kTop + iPlotHeight + 6
        << "\" text-anchor=\"middle\" dominant-baseline=\"hanging\">" << report.days[i].date.substr(5) << "</text>";
  }
  out << "</svg>\n<p class=\"legend\"><span class=\"key key-calls\"></span>Calls (left axis) "
         "<span class=\"key key-minutes\"></span>Minutes (right axis)</p>\n";
}

// One horizontal bar per unit: good, failed and unknown calls stacked.
void UnitStacks(std::ostream &out, const Report &report) {
  constexpr int kRow = 34;
  constexpr int kNameWidth = 150;
  const int iHeight = kTop + kRow * static_cast<int>(std::max<std::size_t>(report.units.size(), 1)) + 30;
  uint64_t uiMax = 0;
  for (const ReportUnit &unit : report.units) uiMax = std::max(uiMax, unit.counts.calls);
  const double dTop = AxisTop(static_cast<double>(uiMax));
  OpenSvg(out, "chart-units", "Good and failed calls per unit", iHeight);
  const double dWidth = kChartWidth - kNameWidth - kRight;
  for (int i = 0; i <= 4; ++i) {
    const double dX = kNameWidth + dWidth * i / 4.0;
    out << "<line class=\"grid\" x1=\"" << dX << "\" x2=\"" << dX << "\" y1=\"" << kTop << "\" y2=\""
        << iHeight - 26 << "\"/><text class=\"axis\" x=\"" << dX << "\" y=\"" << iHeight - 10
        << "\" text-anchor=\"middle\">" << AxisLabel(dTop * i / 4.0) << "</text>";
  }
  out << "\n";
  for (std::size_t u = 0; u < report.units.size(); ++u) {
    const ReportUnit &unit = report.units[u];
    const double dY = kTop + kRow * static_cast<double>(u);
    std::string asName = unit.name;
    if (asName.size() > 12) asName = asName.substr(0, 11) + "...";
    out << "<text class=\"axis\" x=\"" << kNameWidth - 8 << "\" y=\"" << dY + 17 << "\" text-anchor=\"end\">"
        << Escape(asName) << "</text>";
    double dX = kNameWidth;
    const std::pair<const char *, uint64_t> parts[] = {
        {"good", unit.counts.good}, {"failed", unit.counts.failed}, {"unknown", unit.counts.unknown}};
    for (const auto &[pClass, uiCount] : parts) {
      const double dLength = dWidth * static_cast<double>(uiCount) / dTop;
      if (uiCount == 0) continue;
      out << "<rect class=\"bar-" << pClass << "\" x=\"" << dX << "\" y=\"" << dY + 4 << "\" width=\"" << dLength
          << "\" height=\"" << kRow - 8 << "\"><title>" << Escape(unit.name) << ": " << uiCount << " " << pClass
          << "</title></rect>";
      dX += dLength;
    }
    out << "\n";
  }
  out << "</svg>\n<p class=\"legend\"><span class=\"key key-good\"></span>Good <span class=\"key "
         "key-failed\"></span>Failed <span class=\"key key-unknown\"></span>Unknown result</p>\n";
}

void CountCells(std::ostream &out, const ReportCounts &counts) {
  out << "<td data-key=\"calls\">" << counts.calls << "</td><td data-key=\"good\">" << counts.good
      << "</td><td data-key=\"failed\">" << counts.failed << "</td><td data-key=\"unknown\">" << counts.unknown
      << "</td><td data-key=\"asr\">" << Decimal(counts.Asr()) << "</td><td data-key=\"minutes\">"
      << Decimal(counts.Minutes()) << "</td><td data-key=\"acd_seconds\">" << Decimal(counts.AcdSeconds()) << "</td>";
}

const char kCountHeadings[] =
    "<th>Calls</th><th>Good</th><th>Failed</th><th>Unknown</th><th>ASR %</th><th>Minutes</th><th>ACD s</th>";

void NumberTable(std::ostream &out, const char *pId, const std::vector<ReportNumber> &numbers) {
  out << "<div class=\"scroll\"><table id=\"" << pId << "\"><thead><tr><th>#</th><th>Number</th><th>Calls</th>"
      << "<th>Minutes</th></tr></thead><tbody>\n";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    out << "<tr><td>" << i + 1 << "</td><td class=\"text\" data-key=\"number\">" << Escape(numbers[i].number)
        << "</td><td data-key=\"calls\">" << numbers[i].calls << "</td><td data-key=\"minutes\">"
        << Decimal(static_cast<double>(numbers[i].goodSeconds) / 60.0) << "</td></tr>\n";
  }
  if (numbers.empty()) out << "<tr><td colspan=\"4\" class=\"none\">No numbers</td></tr>\n";
  out << "</tbody></table></div>\n";
}

const char kStyle[] = R"CSS(
:root{--ink:#1d2733;--muted:#5c6b7a;--line:#d9e0e7;--good:#2e8b57;--failed:#c8413b;--unknown:#9aa5b1;
--calls:#2f6db5;--minutes:#d9822b;--card:#f4f7fa}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:#fff}
main{max-width:1100px;margin:0 auto;padding:16px}
h1{font-size:1.6em;margin:0 0 4px}
h2{font-size:1.15em;margin:28px 0 8px;padding-bottom:4px;border-bottom:2px solid var(--line)}
.filters{color:var(--muted);margin:0 0 12px}
.filters span{display:inline-block;margin-right:14px}
.figures{display:grid;grid-template-columns:repeat(4,1fr);gap:10px}
.figure{background:var(--card);border-radius:8px;padding:10px 12px}
.figure .value{display:block;font-size:1.8em;font-weight:650;font-variant-numeric:tabular-nums}
.figure .label{color:var(--muted);font-size:.9em}
.chart{width:100%;max-width:860px;height:auto;display:block;margin:0 auto}
.chart text{font-size:13px;fill:var(--muted)}
#hours{max-width:420px}
.grid{stroke:var(--line);stroke-width:1}
.bar-calls{fill:var(--calls)}.bar-good{fill:var(--good)}.bar-failed{fill:var(--failed)}.bar-unknown{fill:var(--unknown)}
.bar-duration{fill:var(--minutes)}.bar-cause{fill:var(--failed)}.bar-cost{fill:var(--good)}
polyline.line-calls{fill:none;stroke:var(--calls);stroke-width:2.5}
polyline.line-minutes{fill:none;stroke:var(--minutes);stroke-width:2.5}
circle.line-calls{fill:var(--calls)}circle.line-minutes{fill:var(--minutes)}
.legend{color:var(--muted);font-size:.9em;margin:4px 0 0}
.key{display:inline-block;width:12px;height:12px;border-radius:2px;margin:0 5px -1px 10px}
.key-calls{background:var(--calls)}.key-minutes{background:var(--minutes)}.key-good{background:var(--good)}
.key-failed{background:var(--failed)}.key-unknown{background:var(--unknown)}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:5px 8px;border-bottom:1px solid var(--line);text-align:right;white-space:nowrap}
th{background:var(--card);font-weight:600}
td.text,th.text{text-align:left}
td.none{text-align:center;color:var(--muted)}
.columns{display:grid;grid-template-columns:1fr 1fr;gap:20px}
.definitions p{color:var(--muted);font-size:.92em;margin:6px 0}
footer{color:var(--muted);font-size:.85em;margin-top:24px}
@media (max-width:640px){body{font-size:14px}main{padding:10px}.columns{grid-template-columns:1fr}
.figures{grid-template-columns:repeat(2,1fr)}.chart text{font-size:22px}
.figure .value{font-size:1.45em}h1{font-size:1.35em}th,td{padding:4px 5px}}
@media print{main{max-width:none;padding:0}section{break-inside:avoid}h2{break-after:avoid}
.figure{border:1px solid var(--line)}.scroll{overflow:visible}}
)CSS";

// What the calls cost: the figures, a chart of the cost per department, the
// departments, people and destinations, and the cost columns of the units,
// days and calling numbers.
void WriteCostsHtml(const Report &report, std::ostream &out) {
  const ReportCosts &costs = *report.costs;
  const auto money = [&](int64_t iCost) { return MoneyText(iCost, costs.decimals); };
  const std::string asCurrency = Escape(costs.currency);
  out << "<section>\n<h2>What the calls cost (" << asCurrency << ")</h2>\n<div class=\"figures\" id=\"cost-totals\">\n";
  const std::pair<const char *, std::pair<std::string, std::string>> figures[] = {
      {"cost", {"Cost " + asCurrency, money(costs.totals.cost)}},
      {"billed_minutes", {"Billed minutes", BilledMinutesText(costs.totals.billedSeconds)}},
      {"rated", {"Calls rated", Number(costs.totals.rated)}},
      {"unrated", {"Calls without a tariff", Number(costs.unratedCalls)}}};
  for (const auto &[pKey, figure] : figures) {
    out << "<div class=\"figure\"><span class=\"value\" id=\"total-" << pKey << "\">" << figure.second
        << "</span><span class=\"label\">" << figure.first << "</span></div>\n";
  }
  out << "</div>\n";
  std::vector<std::string> labels, texts;
  std::vector<double> values;
  for (const ReportCostRow &row : costs.departments) {
    labels.push_back(row.name);
    // In the currency's unit, for the bar's length and the axis only.
    values.push_back(static_cast<double>(std::max<int64_t>(row.cost.cost, 0)) / std::pow(10.0, costs.decimals));
    texts.push_back(money(row.cost.cost) + " " + costs.currency);
  }
  BarChart(out, "chart-departments", "Cost per department", labels, values, texts, "bar-cost");
  const auto costCells = [&](const ReportCost &cost) {
    out << "<td data-key=\"rated\">" << cost.rated << "</td><td data-key=\"billed_minutes\">"
        << BilledMinutesText(cost.billedSeconds) << "</td><td data-key=\"cost\">" << money(cost.cost) << "</td>";
  };
  const char *pCostHeadings = "<th>Rated</th><th>Billed minutes</th><th>Cost</th>";
  const auto rows = [&](const char *pId, const char *pTitle, const std::vector<ReportCostRow> &list, bool bDepartment) {
    out << "<h3>" << pTitle << "</h3>\n<div class=\"scroll\"><table id=\"" << pId << "\"><thead><tr><th class=\"text\">Name</th>"
        << (bDepartment ? "<th class=\"text\">Department</th>" : "") << pCostHeadings << "</tr></thead><tbody>\n";
    for (const ReportCostRow &row : list) {
      out << "<tr><td class=\"text\" data-key=\"name\">" << Escape(row.name) << "</td>";
      if (bDepartment) out << "<td class=\"text\" data-key=\"department\">" << Escape(row.department) << "</td>";
      costCells(row.cost);
      out << "</tr>\n";
    }
    if (list.empty()) out << "<tr><td colspan=\"5\" class=\"none\">No call rated</td></tr>\n";
    out << "</tbody></table></div>\n";
  };
  rows("departments", "Departments", costs.departments, false);
  rows("people", "People", costs.people, true);
  rows("destinations", "Destinations", costs.destinations, false);
  const auto columns = [&](const char *pId, const char *pTitle, const char *pKey, const std::vector<std::string> &names,
                           const std::vector<ReportCost> &list) {
    out << "<h3>" << pTitle << "</h3>\n<div class=\"scroll\"><table id=\"" << pId << "\"><thead><tr><th class=\"text\">"
        << pKey << "</th>" << pCostHeadings << "</tr></thead><tbody>\n";
    for (std::size_t i = 0; i < names.size() && i < list.size(); ++i) {
      out << "<tr><td class=\"text\" data-key=\"name\">" << Escape(names[i]) << "</td>";
      costCells(list[i]);
      out << "</tr>\n";
    }
    out << "</tbody></table></div>\n";
  };
  std::vector<std::string> names;
  for (const ReportUnit &unit : report.units) names.push_back(unit.name);
  columns("cost-units", "Per unit", "Unit", names, costs.units);
  names.clear();
  for (const ReportDayRow &day : report.days) names.push_back(day.date);
  columns("cost-days", "Per day", "Day", names, costs.days);
  names.clear();
  for (const ReportNumber &number : report.topCalling) names.push_back(number.number);
  columns("cost-calling", "Top calling numbers", "Number", names, costs.topCalling);
  out << "<p id=\"unrated\">Calls without a tariff: " << costs.unratedCalls << " ("
      << BilledMinutesText(costs.unratedSeconds) << " minutes).</p>\n</section>\n";
}

}  // namespace

void WriteReportHtml(const Report &report, std::ostream &out) {
  const ReportFilter &filter = report.filter;
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Traffic report</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<main>\n";
  out << "<header>\n<h1>Traffic report</h1>\n<p class=\"filters\">";
  out << "<span id=\"filter-period\">Period: "
      << (filter.fromDay ? ReportDateText(*filter.fromDay) : std::string("the first call")) << " to "
      << (filter.toDay ? ReportDateText(*filter.toDay) : std::string("the last call")) << "</span>";
  out << "<span id=\"filter-units\">Units: ";
  if (filter.units.empty()) {
    out << "all";
  } else {
    for (std::size_t i = 0; i < filter.units.size(); ++i) out << (i ? ", " : "") << EscapeLatin1(filter.units[i]);
  }
  out << "</span><span id=\"filter-mask\">Mask: " << (filter.mask ? EscapeLatin1(filter.asMaskName) : "none")
      << "</span>";
  if (!report.sources.empty()) {
    out << "<span id=\"sources\">From: ";
    for (std::size_t i = 0; i < report.sources.size(); ++i) out << (i ? ", " : "") << EscapeLatin1(report.sources[i]);
    out << "</span>";
  }
  out << "</p>\n</header>\n";

  const ReportCounts &t = report.totals;
  const std::pair<const char *, std::pair<const char *, std::string>> figures[] = {
      {"calls", {"Calls", Number(t.calls)}},
      {"good", {"Good", Number(t.good)}},
      {"failed", {"Failed", Number(t.failed)}},
      {"unknown", {"Unknown result", Number(t.unknown)}},
      {"asr", {"ASR %", Decimal(t.Asr())}},
      {"minutes", {"Minutes", Decimal(t.Minutes())}},
      {"acd_seconds", {"ACD seconds", Decimal(t.AcdSeconds())}},
      {"undated", {"Undated", Number(report.undated)}}};
  out << "<section class=\"figures\" id=\"totals\">\n";
  for (const auto &[pKey, figure] : figures) {
    out << "<div class=\"figure\"><span class=\"value\" id=\"total-" << pKey << "\">" << figure.second
        << "</span><span class=\"label\">" << figure.first << "</span></div>\n";
  }
  out << "</section>\n";

  out << "<section>\n<h2>Calls per hour of the day</h2>\n";
  std::vector<std::string> labels, texts;
  std::vector<double> values;
  for (const ReportHourRow &hour : report.hours) {
    char aLabel[8];
    std::snprintf(aLabel, sizeof aLabel, "%02d", hour.hour);
    labels.push_back(aLabel);
    values.push_back(static_cast<double>(hour.calls));
    texts.push_back(Number(hour.calls) + " calls, " + Erlangs(hour.trafficSeconds) + " Erlangs");
  }
  BarChart(out, "chart-hours", "Calls per hour of the day", labels, values, texts, "bar-calls", 2);
  // One row an hour: the table fits a phone and a desktop whatever the size of the figures.
  out << "<div class=\"scroll\"><table id=\"hours\"><thead><tr><th class=\"text\">Hour</th><th>Calls</th>"
         "<th>Erlangs</th></tr></thead><tbody>";
  for (const ReportHourRow &hour : report.hours) {
    out << "<tr><td class=\"text\">" << (hour.hour < 10 ? "0" : "") << hour.hour << "</td><td data-key=\"calls\">"
        << hour.calls << "</td><td data-key=\"erlangs\">"
        << Decimal(static_cast<double>(hour.trafficSeconds) / 3600.0) << "</td></tr>";
  }
  out << "</tbody></table></div>\n</section>\n";

  out << "<section>\n<h2>Calls and minutes per day</h2>\n";
  if (report.days.empty()) {
    out << "<p class=\"legend\">No dated calls.</p>\n";
  } else {
    DayLines(out, report);
  }
  out << "<div class=\"scroll\"><table id=\"days\"><thead><tr><th class=\"text\">Day</th><th>Calls</th><th>Good</th>"
      << "<th>Minutes</th></tr></thead><tbody>\n";
  for (const ReportDayRow &day : report.days) {
    out << "<tr><td class=\"text\" data-key=\"date\">" << day.date << "</td><td data-key=\"calls\">" << day.calls
        << "</td><td data-key=\"good\">" << day.good << "</td><td data-key=\"minutes\">"
        << Decimal(static_cast<double>(day.goodSeconds) / 60.0) << "</td></tr>\n";
  }
  out << "</tbody></table></div>\n</section>\n";

  out << "<section>\n<h2>Good and failed calls per unit</h2>\n";
  UnitStacks(out, report);
  out << "</section>\n";

  out << "<section>\n<h2>Units and their busy hours</h2>\n<div class=\"scroll\"><table id=\"units\"><thead><tr>"
      << "<th class=\"text\">Unit</th>" << kCountHeadings
      << "<th>Longest s</th><th class=\"text\">Busy hour</th><th>Erlangs</th><th>Peak calls</th></tr></thead><tbody>\n";
  for (const ReportUnit &unit : report.units) {
    out << "<tr><td class=\"text\" data-key=\"name\">" << Escape(unit.name) << "</td>";
    CountCells(out, unit.counts);
    out << "<td data-key=\"longest_seconds\">" << unit.longestSeconds << "</td><td class=\"text\" data-key=\"busy_hour\">"
        << (unit.busyHour.empty() ? "-" : unit.busyHour) << "</td><td data-key=\"busy_hour_erlangs\">"
        << Erlangs(unit.busyHourSeconds) << "</td><td data-key=\"peak_simultaneous\">" << unit.peakSimultaneous
        << "</td></tr>\n";
  }
  if (report.units.empty()) out << "<tr><td colspan=\"12\" class=\"none\">No calls</td></tr>\n";
  out << "</tbody></table></div>\n</section>\n";

  out << "<section>\n<h2>Directions</h2>\n<div class=\"scroll\"><table id=\"directions\"><thead><tr>"
      << "<th class=\"text\">Direction</th>" << kCountHeadings << "</tr></thead><tbody>\n";
  for (const ReportDirectionRow &direction : report.directions) {
    out << "<tr><td class=\"text\" data-key=\"direction\">" << direction.name << "</td>";
    CountCells(out, direction.counts);
    out << "</tr>\n";
  }
  out << "</tbody></table></div>\n</section>\n";

  out << "<section class=\"columns\">\n<div>\n<h2>Top calling numbers</h2>\n";
  NumberTable(out, "top-calling", report.topCalling);
  out << "</div>\n<div>\n<h2>Top called numbers</h2>\n";
  NumberTable(out, "top-called", report.topCalled);
  out << "</div>\n</section>\n";

  out << "<section>\n<h2>Failure causes</h2>\n<div class=\"scroll\"><table id=\"causes\"><thead><tr>"
      << "<th class=\"text\">Cause</th><th>Failed calls</th><th class=\"text\">Share</th></tr></thead><tbody>\n";
  const uint64_t uiMostFailed = report.causes.empty() ? 1 : std::max<uint64_t>(report.causes.front().calls, 1);
  for (const ReportCause &cause : report.causes) {
    const int iShare = static_cast<int>(100.0 * static_cast<double>(cause.calls) / static_cast<double>(uiMostFailed));
    out << "<tr><td class=\"text\" data-key=\"text\">" << (cause.text.empty() ? "(no cause)" : Escape(cause.text))
        << "</td><td data-key=\"calls\">" << cause.calls << "</td><td class=\"text\"><svg viewBox=\"0 0 100 10\" "
        << "width=\"120\" height=\"12\"><rect class=\"bar-cause\" width=\"" << iShare << "\" height=\"10\"/></svg>"
        << "</td></tr>\n";
  }
  if (report.causes.empty()) out << "<tr><td colspan=\"3\" class=\"none\">No failed calls</td></tr>\n";
  out << "</tbody></table></div>\n</section>\n";

  out << "<section>\n<h2>Durations of good calls</h2>\n";
  labels.clear();
  values.clear();
  texts.clear();
  // Short labels under the bars; the table below has the full ones.
  const char *const kShortLabels[] = {"0-10s", "10-30s", "30-60s", "1-3m", "3-10m", "10-30m", "30-60m", "1h+"};
  for (const ReportDurationBucket &bucket : report.durations) {
    labels.push_back(kShortLabels[&bucket - report.durations.data()]);
    values.push_back(static_cast<double>(bucket.calls));
    texts.push_back(Number(bucket.calls) + " calls");
  }
  BarChart(out, "chart-durations", "Durations of good calls", labels, values, texts, "bar-duration");
  out << "<div class=\"scroll\"><table id=\"durations\"><thead><tr>";
  for (const ReportDurationBucket &bucket : report.durations) out << "<th>" << Escape(bucket.label) << "</th>";
  out << "</tr></thead><tbody><tr>";
  for (const ReportDurationBucket &bucket : report.durations) out << "<td data-key=\"calls\">" << bucket.calls << "</td>";
  out << "</tr></tbody></table></div>\n</section>\n";

  if (report.costs) WriteCostsHtml(report, out);
  out << "<section class=\"definitions\">\n<h2>How the figures are counted</h2>\n";
  for (const std::string &asText : ReportDefinitionsText()) out << "<p>" << Escape(asText) << "</p>\n";
  out << "</section>\n</main>\n</body>\n</html>\n";
}

}  // namespace qel
