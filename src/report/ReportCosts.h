// The tally of what a report's calls cost, filled by the pass over records
// (ReportCosts.cpp) or from the database's rated calls (ReportDatabase.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/Report.h"

namespace qel {

class CCostTally {
 public:
  // The report's units, days and top calling numbers are the entries a cost
  // is added to.
  // Records are rated with pRating; without one (costs from the database),
  // calls come through AddCall alone.
  CCostTally(const Report &report, const ReportFilter &filter, const CRating *pRating);
  // A record as the report's pass meets it: filtered as the report filters.
  void AddRecord(const SimpleRecord &record);
  // uiCalls calls (rated, or unrated: no tariff line held them) with these
  // facts (texts UTF-8; asUnit as the report spells units, any case).
  void AddCall(const std::string &asUnit, int64_t iDay, const std::string &asCalling, bool bRated,
               const std::string &asTariff, uint64_t uiSeconds, uint64_t uiBilled, int64_t iCost,
               const std::string &asDepartment, const std::string &asPerson, uint64_t uiCalls);
  // Another currency than the rating's (costs from the database).
  void SetCurrency(std::string asCode, int iDecimals) {
    m_Costs.currency = std::move(asCode);
    m_Costs.decimals = iDecimals;
  }
  ReportCosts Finish();

 private:
  const ReportFilter &m_Filter;
  const CRating *m_pRating;
  ReportCosts m_Costs;
  std::vector<std::string> m_SelectedUnits;
  std::unordered_map<std::string, std::size_t> m_UnitIndex;
  std::unordered_map<int64_t, std::size_t> m_DayIndex;
  std::unordered_map<std::string, std::size_t> m_CallingIndex;
  std::map<std::string, ReportCost> m_Departments;
  std::map<std::pair<std::string, std::string>, ReportCost> m_People;
  std::map<std::string, ReportCost> m_Destinations;
  std::map<std::tuple<std::string, std::string, std::string>, ReportCost> m_Chargeback;
};

// Billed seconds as minutes with two decimals ("1.50").
std::string BilledMinutesText(uint64_t uiSeconds);

}  // namespace qel
