// The report as text and as JSON, and the writing of a report file.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "store/CallRow.h"
#include "platform/File.h"
#include "platform/SystemError.h"
#include "rating/Rating.h"
#include "report/Report.h"
#include "report/ReportCosts.h"

namespace qel {

namespace {

double Rounded(double dValue, int iDecimals) {
  const double dScale = std::pow(10.0, iDecimals);
  return std::round(dValue * dScale) / dScale;
}

double Erlangs(uint64_t uiSeconds) { return Rounded(static_cast<double>(uiSeconds) / 3600.0, 4); }

// Texts from the command line (Latin-1) as UTF-8 for the JSON document.
std::string Utf8(const std::string &asLatin1) { return Latin1ToUtf8(asLatin1.data(), asLatin1.size()); }

void PutCounts(nlohmann::ordered_json &object, const ReportCounts &counts) {
  object["calls"] = counts.calls;
  object["good"] = counts.good;
  object["failed"] = counts.failed;
  object["unknown"] = counts.unknown;
  object["asr"] = Rounded(counts.Asr(), 2);
  object["minutes"] = Rounded(counts.Minutes(), 2);
  object["acd_seconds"] = Rounded(counts.AcdSeconds(), 2);
}

std::string Fixed(double dValue, int iDecimals) {
  // Whatever the process locale: a point before the decimals.
  char aText[64];
  const auto result = std::to_chars(aText, aText + sizeof aText, dValue, std::chars_format::fixed, iDecimals);
  return std::string(aText, result.ptr);
}

// The cost keys of an entry: "cost" (exactly the currency's decimals),
// "billed_minutes" and "rated".
void PutCost(nlohmann::ordered_json &object, const ReportCost &cost, int iDecimals) {
  object["cost"] = MoneyText(cost.cost, iDecimals);
  object["billed_minutes"] = Rounded(static_cast<double>(cost.billedSeconds) / 60.0, 2);
  object["rated"] = cost.rated;
}

void PutCostsJson(const Report &report, nlohmann::ordered_json &doc) {
  const ReportCosts &costs = *report.costs;
  const int iDecimals = costs.decimals;
  doc["currency"] = costs.currency;
  PutCost(doc["totals"], costs.totals, iDecimals);
  for (std::size_t u = 0; u < costs.units.size() && u < doc["units"].size(); ++u) PutCost(doc["units"][u], costs.units[u], iDecimals);
  for (std::size_t d = 0; d < costs.days.size() && d < doc["days"].size(); ++d) PutCost(doc["days"][d], costs.days[d], iDecimals);
  for (std::size_t n = 0; n < costs.topCalling.size() && n < doc["top_calling"].size(); ++n) {
    PutCost(doc["top_calling"][n], costs.topCalling[n], iDecimals);
  }
  const auto rows = [&](const std::vector<ReportCostRow> &list, bool bDepartment) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ReportCostRow &row : list) {
      nlohmann::ordered_json entry;
      entry["name"] = row.name;
      if (bDepartment) entry["department"] = row.department;
      entry["calls"] = row.cost.rated;
      PutCost(entry, row.cost, iDecimals);
      array.push_back(entry);
    }
    return array;
  };
  doc["departments"] = rows(costs.departments, false);
  doc["people"] = rows(costs.people, true);
  doc["destinations"] = rows(costs.destinations, false);
  doc["unrated"] = {{"calls", costs.unratedCalls},
                    {"minutes", Rounded(static_cast<double>(costs.unratedSeconds) / 60.0, 2)}};
}

}  // namespace

// The costs as text: the totals and the table of departments.
static void WriteCostsText(const Report &report, std::ostream &out) {
  const ReportCosts &costs = *report.costs;
  out << "\nRated: " << costs.totals.rated << "  Billed minutes: " << BilledMinutesText(costs.totals.billedSeconds)
      << "  Cost: " << MoneyText(costs.totals.cost, costs.decimals) << " " << costs.currency
      << "  Unrated: " << costs.unratedCalls << "\n\n";
  char aLine[512];
  std::snprintf(aLine, sizeof aLine, "%-30s %10s %14s %16s\n", "Department", "Calls", "Billed min", "Cost");
  out << aLine;
  for (const ReportCostRow &row : costs.departments) {
    std::snprintf(aLine, sizeof aLine, "%-30s %10llu %14s %16s\n", row.name.c_str(),
                  static_cast<unsigned long long>(row.cost.rated), BilledMinutesText(row.cost.billedSeconds).c_str(),
                  MoneyText(row.cost.cost, costs.decimals).c_str());
    out << aLine;
  }
}

void WriteReportText(const Report &report, std::ostream &out) {
  const ReportCounts &t = report.totals;
  out << "Calls: " << t.calls << "  Good: " << t.good << "  Failed: " << t.failed << "  Unknown: " << t.unknown
      << "  Undated: " << report.undated << "\n";
  out << "ASR: " << Fixed(t.Asr(), 2) << " %  Minutes: " << Fixed(t.Minutes(), 2)
      << "  ACD: " << Fixed(t.AcdSeconds(), 2) << " s\n";
  out << "\n";
  char aLine[512];
  std::snprintf(aLine, sizeof aLine, "%-25s %10s %10s %10s %10s %7s %12s %9s %9s %-13s %9s %5s\n", "Unit", "Calls",
                "Good", "Failed", "Unknown", "ASR %", "Minutes", "ACD s", "Longest s", "Busy hour", "Erlangs",
                "Peak");
  out << aLine;
  for (const ReportUnit &unit : report.units) {
    const ReportCounts &c = unit.counts;
    std::snprintf(aLine, sizeof aLine, "%-25s %10llu %10llu %10llu %10llu %7s %12s %9s %9llu %-13s %9s %5llu\n",
                  unit.name.c_str(), static_cast<unsigned long long>(c.calls),
                  static_cast<unsigned long long>(c.good), static_cast<unsigned long long>(c.failed),
                  static_cast<unsigned long long>(c.unknown), Fixed(c.Asr(), 2).c_str(), Fixed(c.Minutes(), 2).c_str(),
                  Fixed(c.AcdSeconds(), 2).c_str(), static_cast<unsigned long long>(unit.longestSeconds),
                  unit.busyHour.empty() ? "-" : unit.busyHour.c_str(),
                  Fixed(static_cast<double>(unit.busyHourSeconds) / 3600.0, 4).c_str(),
                  static_cast<unsigned long long>(unit.peakSimultaneous));
    out << aLine;
  }
  if (report.costs) WriteCostsText(report, out);
}

void WriteReportJson(const Report &report, std::ostream &out) {
  nlohmann::ordered_json doc;
  nlohmann::ordered_json filter;
  filter["from"] = report.filter.fromDay ? nlohmann::ordered_json(ReportDateText(*report.filter.fromDay)) : nullptr;
  filter["to"] = report.filter.toDay ? nlohmann::ordered_json(ReportDateText(*report.filter.toDay)) : nullptr;
  filter["units"] = nlohmann::ordered_json::array();
  for (const std::string &asUnit : report.filter.units) filter["units"].push_back(Utf8(asUnit));
  filter["mask"] = report.filter.mask ? nlohmann::ordered_json(Utf8(report.filter.asMaskName)) : nullptr;
  doc["filter"] = filter;

  nlohmann::ordered_json totals;
  PutCounts(totals, report.totals);
  doc["totals"] = totals;

  doc["units"] = nlohmann::ordered_json::array();
  for (const ReportUnit &unit : report.units) {
    nlohmann::ordered_json entry;
    entry["name"] = unit.name;
    PutCounts(entry, unit.counts);
    entry["longest_seconds"] = unit.longestSeconds;
    entry["busy_hour"] = unit.busyHour.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit.busyHour);
    entry["busy_hour_erlangs"] = Erlangs(unit.busyHourSeconds);
    entry["peak_simultaneous"] = unit.peakSimultaneous;
    doc["units"].push_back(entry);
  }
  doc["days"] = nlohmann::ordered_json::array();
  for (const ReportDayRow &day : report.days) {
    doc["days"].push_back({{"date", day.date},
                           {"calls", day.calls},
                           {"good", day.good},
                           {"minutes", Rounded(static_cast<double>(day.goodSeconds) / 60.0, 2)}});
  }
  doc["hours"] = nlohmann::ordered_json::array();
  for (const ReportHourRow &hour : report.hours) {
    doc["hours"].push_back({{"hour", hour.hour}, {"calls", hour.calls}, {"erlangs", Erlangs(hour.trafficSeconds)}});
  }
  doc["directions"] = nlohmann::ordered_json::array();
  for (const ReportDirectionRow &direction : report.directions) {
    nlohmann::ordered_json entry;
    entry["direction"] = direction.name;
    PutCounts(entry, direction.counts);
    doc["directions"].push_back(entry);
  }
  const auto numbers = [](const std::vector<ReportNumber> &list) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ReportNumber &number : list) {
      array.push_back({{"number", number.number},
                       {"calls", number.calls},
                       {"minutes", Rounded(static_cast<double>(number.goodSeconds) / 60.0, 2)}});
    }
    return array;
  };
  doc["top_calling"] = numbers(report.topCalling);
  doc["top_called"] = numbers(report.topCalled);
  doc["causes"] = nlohmann::ordered_json::array();
  for (const ReportCause &cause : report.causes) doc["causes"].push_back({{"text", cause.text}, {"calls", cause.calls}});
  doc["durations"] = nlohmann::ordered_json::array();
  for (const ReportDurationBucket &bucket : report.durations) {
    doc["durations"].push_back({{"label", bucket.label}, {"calls", bucket.calls}});
  }
  doc["undated"] = report.undated;
  if (report.costs) PutCostsJson(report, doc);
  doc["definitions"] = ReportDefinitionsText();
  // Texts that are no valid UTF-8 are written with U+FFFD rather than refused.
  out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

bool SaveReportFile(const std::string &asPath, std::string_view asText, std::string &asError) {
  // A report names calling numbers: a new file gives others no access.
  if (WriteFileAtomically(asPath, std::string(asText), 0640)) return true;
  asError = SystemErrorText(errno);
  return false;
}

}  // namespace qel
