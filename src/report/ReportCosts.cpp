// The costs of a report's calls: one more pass over the same records with the
// same filter, each call rated once, its rounded cost added to the entries of
// the report it belongs to (totals, unit, day, calling number) and to the
// departments, people, destinations and the chargeback.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unordered_map>

#include "extract/DataFileReader.h"
#include "extract/Summary.h"
#include "platform/File.h"
#include "platform/SystemError.h"
#include "rating/Rating.h"
#include "report/ReportCosts.h"
#include "report/ReportTally.h"
#include "store/CallRow.h"

namespace qel {

using namespace report_detail;

namespace {

std::string FoldAscii(std::string asText) {
  for (char &c : asText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return asText;
}

bool MomentDay(const STimeStruct &time, int64_t &iDay) noexcept {
  if (!IsCalendarDate(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 || time.second > 59) {
    return false;
  }
  iDay = DaysFromCivil(time.year, time.month, time.day);
  return true;
}

void Add(ReportCost &into, uint64_t uiRated, uint64_t uiBilled, int64_t iCost) {
  into.rated += uiRated;
  into.billedSeconds += uiBilled;
  into.cost += iCost;
}

}  // namespace

CCostTally::CCostTally(const Report &report, const ReportFilter &filter, const CRating *pRating)
    : m_Filter(filter), m_pRating(pRating) {
  if (pRating != nullptr) {
    m_Costs.currency = pRating->Tariffs().Currency();
    m_Costs.decimals = pRating->Tariffs().Decimals();
  }
  m_Costs.units.resize(report.units.size());
  m_Costs.days.resize(report.days.size());
  m_Costs.topCalling.resize(report.topCalling.size());
  for (std::size_t u = 0; u < report.units.size(); ++u) m_UnitIndex.emplace(FoldAscii(report.units[u].name), u);
  for (std::size_t d = 0; d < report.days.size(); ++d) {
    ReportDay day = 0;
    if (ParseReportDate(report.days[d].date, day)) m_DayIndex.emplace(day, d);
  }
  for (std::size_t n = 0; n < report.topCalling.size(); ++n) m_CallingIndex.emplace(report.topCalling[n].number, n);
  for (const std::string &asUnit : filter.units) m_SelectedUnits.push_back(FoldAscii(asUnit));
}

void CCostTally::AddRecord(const SimpleRecord &record) {
  // Only good calls of a rated direction are rated: the others are passed
  // over before anything is rendered.
  if (m_pRating == nullptr || record.callResult != 1 || record.direction > 3 ||
      (m_pRating->Directions() & (1u << record.direction)) == 0) {
    return;
  }
  const std::string_view asUnit = RecordUnitName(record);
  if (!m_SelectedUnits.empty() &&
      std::find(m_SelectedUnits.begin(), m_SelectedUnits.end(), FoldAscii(std::string(asUnit))) == m_SelectedUnits.end()) {
    return;
  }
  if (m_Filter.mask && !m_Filter.mask->Accepts(record)) return;
  int64_t iDay = 0;
  if (!MomentDay(record.startTime, iDay) && !MomentDay(record.disconnectTime, iDay)) return;
  if ((m_Filter.fromDay && iDay < *m_Filter.fromDay) || (m_Filter.toDay && iDay > *m_Filter.toDay)) return;
  const SCallFacts facts = CallFactsOf(record);
  const SRatedCall rated = m_pRating->Rate(facts);
  if (rated.eRated == ERated::kNotRated) return;
  const std::string asUnitUtf8 = Latin1ToUtf8(asUnit.data(), asUnit.size());
  const std::string asCalling = Latin1ToUtf8(facts.calling.data(), facts.calling.size());
  AddCall(asUnitUtf8, iDay, asCalling, rated.eRated == ERated::kRated, rated.pLine ? rated.pLine->asName : "",
          facts.uiDuration, rated.uiBilled, rated.iCost, rated.asDepartment, rated.asPerson, 1);
}

void CCostTally::AddCall(const std::string &asUnit, int64_t iDay, const std::string &asCalling, bool bRated,
                         const std::string &asTariff, uint64_t uiSeconds, uint64_t uiBilled, int64_t iCost,
                         const std::string &asDepartment, const std::string &asPerson, uint64_t uiCalls) {
  if (!bRated) {
    m_Costs.unratedCalls += uiCalls;
    m_Costs.unratedSeconds += uiSeconds;
    return;
  }
  Add(m_Costs.totals, uiCalls, uiBilled, iCost);
  if (const auto it = m_UnitIndex.find(FoldAscii(asUnit)); it != m_UnitIndex.end()) {
    Add(m_Costs.units[it->second], uiCalls, uiBilled, iCost);
  }
  if (const auto it = m_DayIndex.find(iDay); it != m_DayIndex.end()) Add(m_Costs.days[it->second], uiCalls, uiBilled, iCost);
  if (const auto it = m_CallingIndex.find(asCalling); it != m_CallingIndex.end()) {
    Add(m_Costs.topCalling[it->second], uiCalls, uiBilled, iCost);
  }
  Add(m_Departments[asDepartment], uiCalls, uiBilled, iCost);
  Add(m_People[{asPerson, asDepartment}], uiCalls, uiBilled, iCost);
  Add(m_Destinations[asTariff], uiCalls, uiBilled, iCost);
  const std::string asDate = ReportDateText(iDay);
  Add(m_Chargeback[{asDate.substr(0, asDate.size() - 3), asDepartment, asPerson}], uiCalls, uiBilled, iCost);
}

ReportCosts CCostTally::Finish() {
  const auto rows = [](const auto &map, auto &&nameOf) {
    std::vector<ReportCostRow> out;
    for (const auto &[key, cost] : map) {
      ReportCostRow row = nameOf(key);
      row.cost = cost;
      out.push_back(std::move(row));
    }
    std::stable_sort(out.begin(), out.end(), [](const ReportCostRow &a, const ReportCostRow &b) {
      return a.cost.cost > b.cost.cost;   // the map's order (by name) among equal costs
    });
    return out;
  };
  m_Costs.departments = rows(m_Departments, [](const std::string &asName) { return ReportCostRow{asName, "", {}}; });
  m_Costs.people = rows(m_People, [](const std::pair<std::string, std::string> &key) {
    return ReportCostRow{key.first, key.second, {}};
  });
  m_Costs.destinations = rows(m_Destinations, [](const std::string &asName) { return ReportCostRow{asName, "", {}}; });
  m_Costs.chargeback.clear();
  for (const auto &[key, cost] : m_Chargeback) {
    m_Costs.chargeback.push_back(ReportChargeback{std::get<0>(key), std::get<1>(key), std::get<2>(key), cost});
  }
  return m_Costs;
}

void AddReportCostsFromRecords(Report &report, const std::vector<SimpleRecord> &records, const ReportFilter &filter,
                               const CRating &rating) {
  CCostTally tally(report, filter, &rating);
  for (const SimpleRecord &record : records) tally.AddRecord(record);
  report.costs = tally.Finish();
}

bool AddReportCosts(Report &report, const std::vector<std::string> &files, const ReportFilter &filter,
                    const CRating &rating, std::string &asError) {
  try {
    CCostTally tally(report, filter, &rating);
    for (const std::string &asPath : files) {
      struct stat status {};
      if (::stat(asPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        asError = asPath + ": " + kNotRegularFileText;
        return false;
      }
      CFile file;
      if (!file.OpenForReading(asPath)) {
        asError = asPath + ": " + SystemErrorText(file.LastError());
        return false;
      }
      const ExtractorHeaderCheck header = CheckDataFileHeader(file);
      if (!header.bAccepted) {
        asError = asPath + ": " + kIncompatibleFileText;
        return false;
      }
      CRecordReader reader(file, header);
      SimpleRecord scratch;
      while (const SimpleRecord *pRecord = reader.NextInPlace(scratch)) tally.AddRecord(*pRecord);
      if (reader.ReadError() != 0) {
        asError = asPath + ": " + SystemErrorText(reader.ReadError());
        return false;
      }
    }
    report.costs = tally.Finish();
    return true;
  } catch (const std::bad_alloc &) {
    asError = "out of memory";
    return false;
  }
}

std::string BilledMinutesText(uint64_t uiSeconds) {
  // Seconds / 60 to two decimals, rounded half up, without floating point.
  const uint64_t uiHundredths = (uiSeconds * 100 + 30) / 60;
  const std::string asPart = std::to_string(uiHundredths % 100);
  return std::to_string(uiHundredths / 100) + "." + (asPart.size() < 2 ? "0" : "") + asPart;
}

std::string ChargebackCsv(const ReportCosts &costs) {
  const auto field = [](const std::string &asText) {
    if (asText.find_first_of(",\"\r\n") == std::string::npos) return asText;
    std::string asOut = "\"";
    for (const char c : asText) {
      if (c == '"') asOut += '"';
      asOut += c;
    }
    return asOut + "\"";
  };
  std::string asCsv = "month,department,person,calls,billed_minutes,cost\r\n";
  for (const ReportChargeback &row : costs.chargeback) {
    asCsv += row.month + "," + field(row.department) + "," + field(row.person) + "," + std::to_string(row.cost.rated) +
             "," + BilledMinutesText(row.cost.billedSeconds) + "," + MoneyText(row.cost.cost, costs.decimals) + "\r\n";
  }
  return asCsv;
}

}  // namespace qel
