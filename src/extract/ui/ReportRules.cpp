#include "extract/ui/ReportRules.h"

#include <QString>

#include <algorithm>
#include <cstdio>

#include "rating/Rating.h"
#include "report/ReportCosts.h"

namespace qel::ui {

namespace {

std::string Folded(const std::string &asName) {
  std::string asFolded = asName;
  for (char &c : asFolded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return asFolded;
}

bool ParseBox(const std::string &asBox, std::optional<ReportDay> &day, std::string &asProblem) {
  day.reset();
  // Blanks around the date are no part of it.
  const std::size_t uiFirst = asBox.find_first_not_of(" \t");
  if (uiFirst == std::string::npos) return true;
  const std::string asText = asBox.substr(uiFirst, asBox.find_last_not_of(" \t") - uiFirst + 1);
  ReportDay parsed = 0;
  if (!ParseReportDate(asText, parsed)) {
    char aText[512];
    std::snprintf(aText, sizeof aText, kReportDateText, asText.substr(0, 200).c_str());
    asProblem = aText;
    return false;
  }
  day = parsed;
  return true;
}

std::string Latin1AsUtf8(const std::string &asLatin1) {
  return QString::fromLatin1(asLatin1.data(), static_cast<qsizetype>(asLatin1.size())).toUtf8().toStdString();
}

}  // namespace

bool ParseReportPeriod(const std::string &asFrom, const std::string &asTo, ReportFilter &filter,
                       std::string &asProblem) {
  std::optional<ReportDay> from, to;
  if (!ParseBox(asFrom, from, asProblem) || !ParseBox(asTo, to, asProblem)) return false;
  if (from && to && *to < *from) {
    asProblem = kReportPeriodText;
    return false;
  }
  filter.fromDay = from;
  filter.toDay = to;
  return true;
}

NameList MergeReportUnits(const NameList &known, const std::vector<ReportUnit> &units) {
  NameList merged = known;
  std::vector<std::string> folded;
  for (const std::string &asName : known) folded.push_back(Folded(asName));
  for (const ReportUnit &unit : units) {
    const std::string asFolded = Folded(unit.name);
    if (std::find(folded.begin(), folded.end(), asFolded) != folded.end()) continue;
    folded.push_back(asFolded);
    merged.push_back(unit.name);
  }
  return merged;
}

std::vector<std::string> ReportUnitFilter(const NameList &units, int iChoice) {
  if (iChoice <= 0 || static_cast<std::size_t>(iChoice) > units.size()) return {};
  const std::string &asUtf8 = units[static_cast<std::size_t>(iChoice - 1)];
  return {QString::fromUtf8(asUtf8.data(), static_cast<qsizetype>(asUtf8.size())).toLatin1().toStdString()};
}

std::vector<ReportDayPoint> ReportDaySeries(const Report &report) {
  std::vector<ReportDayPoint> points;
  for (const ReportDayRow &row : report.days) {
    ReportDayPoint point;
    if (!ParseReportDate(row.date, point.day)) continue;
    point.calls = row.calls;
    point.minutes = static_cast<double>(row.goodSeconds) / 60.0;
    points.push_back(point);
  }
  if (points.size() < 2 || points.back().day - points.front().day > kReportDayFill) return points;
  std::vector<ReportDayPoint> filled;
  std::size_t uiNext = 0;
  for (ReportDay day = points.front().day; day <= points.back().day; ++day) {
    if (uiNext < points.size() && points[uiNext].day == day) {
      filled.push_back(points[uiNext++]);
    } else {
      filled.push_back({day, 0, 0});
    }
  }
  return filled;
}

std::vector<int64_t> ReportDayTicks(int64_t iSpan, int iMostLabels) {
  if (iSpan < 0) return {};
  const int64_t iMost = std::max(iMostLabels, 1);
  const int64_t iDays = iSpan + 1;
  const int64_t iStep = std::max<int64_t>(1, iDays / iMost + (iDays % iMost != 0 ? 1 : 0));
  std::vector<int64_t> ticks;
  for (int64_t iDay = 0; iDay <= iSpan; iDay += iStep) ticks.push_back(iDay);
  return ticks;
}

std::string ReportFixed(double dValue, int iDecimals) {
  char aText[64];
  std::snprintf(aText, sizeof aText, "%.*f", iDecimals, dValue);
  return aText;
}

std::string ReportErlangs(uint64_t uiSeconds) { return ReportFixed(static_cast<double>(uiSeconds) / 3600.0, 4); }

std::vector<ReportFigure> ReportTotalsFigures(const Report &report) {
  const ReportCounts &t = report.totals;
  return {{"Calls", std::to_string(t.calls)},
          {"Good", std::to_string(t.good)},
          {"Failed", std::to_string(t.failed)},
          {"Unknown", std::to_string(t.unknown)},
          {"ASR", ReportFixed(t.Asr(), 2) + " %"},
          {"Minutes", ReportFixed(t.Minutes(), 2)},
          {"ACD", ReportFixed(t.AcdSeconds(), 2) + " s"},
          {"Undated", std::to_string(report.undated)}};
}

std::string ReportFilterText(const ReportFilter &filter) {
  std::string asText = "Period: ";
  if (filter.fromDay && filter.toDay) {
    asText += ReportDateText(*filter.fromDay) + " to " + ReportDateText(*filter.toDay);
  } else if (filter.fromDay) {
    asText += "from " + ReportDateText(*filter.fromDay);
  } else if (filter.toDay) {
    asText += "up to " + ReportDateText(*filter.toDay);
  } else {
    asText += "all days";
  }
  asText += "  Units: ";
  if (filter.units.empty()) asText += "all";
  for (std::size_t i = 0; i < filter.units.size(); ++i) {
    if (i > 0) asText += ", ";
    asText += Latin1AsUtf8(filter.units[i]);
  }
  if (filter.mask) asText += "  Mask: " + Latin1AsUtf8(filter.asMaskName);
  return asText;
}

ReportCountAxis ReportCountAxisFor(uint64_t uiMaximum) {
  ReportCountAxis axis;
  if (uiMaximum == 0) return axis;
  const uint64_t uiRough = std::max<uint64_t>(1, uiMaximum / 6 + (uiMaximum % 6 != 0 ? 1 : 0));
  uint64_t uiPower = 1;
  while (uiPower <= UINT64_MAX / 10 && uiPower * 10 <= uiRough) uiPower *= 10;
  uint64_t uiStep = uiPower;
  for (const uint64_t uiFactor : {1, 2, 5, 10}) {
    if (uiPower <= UINT64_MAX / uiFactor && uiPower * uiFactor >= uiRough) {
      uiStep = uiPower * uiFactor;
      break;
    }
  }
  axis.uiStep = uiStep;
  const uint64_t uiSteps = uiMaximum / uiStep + (uiMaximum % uiStep != 0 ? 1 : 0);
  axis.uiTop = uiSteps <= UINT64_MAX / uiStep ? uiSteps * uiStep : uiMaximum;
  return axis;
}

std::unique_ptr<CRating> LoadReportRating(const std::string &asTariffs, const std::string &asDirectory,
                                          std::string &asProblem) {
  auto pTariffs = std::make_shared<CTariffs>();
  std::shared_ptr<CDirectory> pDirectory;
  if (!pTariffs->Load(asTariffs, asProblem)) {
    asProblem = "Tariff file: " + asProblem;
    return nullptr;
  }
  if (!asDirectory.empty()) {
    pDirectory = std::make_shared<CDirectory>();
    if (!pDirectory->Load(asDirectory, asProblem)) {
      asProblem = "Directory of extensions: " + asProblem;
      return nullptr;
    }
  }
  return std::make_unique<CRating>(pTariffs, pDirectory);
}

bool CheckReportCostFiles(const std::string &asTariffs, const std::string &asDirectory, std::string &asProblem) {
  if (asTariffs.empty()) {
    if (asDirectory.empty()) return true;
    asProblem = "A directory of extensions needs a tariff file.";
    return false;
  }
  return LoadReportRating(asTariffs, asDirectory, asProblem) != nullptr;
}

std::string ReportCostSummary(const ReportCosts &costs) {
  return "Cost: " + MoneyText(costs.totals.cost, costs.decimals) + " " + costs.currency +
         "  Billed minutes: " + BilledMinutesText(costs.totals.billedSeconds) +
         "  Calls rated: " + std::to_string(costs.totals.rated) + "  Without a tariff: " +
         std::to_string(costs.unratedCalls) + " (" + BilledMinutesText(costs.unratedSeconds) + " minutes)";
}

}  // namespace qel::ui
