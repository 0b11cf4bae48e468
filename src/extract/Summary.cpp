#include "extract/Summary.h"

#include <chrono>
#include <cstring>
#include <new>

namespace qel {

namespace {

constexpr SummaryMoment kSecondsPerDay = 86400;

SummaryMoment DaysOf(int iYear, int iMonth, int iDay) noexcept {
  using namespace std::chrono;
  const year_month_day date{year{iYear}, month{static_cast<unsigned>(iMonth)}, day{static_cast<unsigned>(iDay)}};
  return sys_days{date}.time_since_epoch().count();
}

const SummaryMoment kLatestAcceptedEnd = MomentOf({2050, 12, 31, 0, 0, 0});
const SummaryMoment kEarliestAcceptedStart = MomentOf({1995, 1, 1, 0, 0, 0});

inline unsigned char FoldCase(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

const SummaryMoment TSummaryItem::kInitialEarliest = MomentOf({9999, 12, 31, 23, 59, 59});
const SummaryMoment TSummaryItem::kInitialLatest = MomentOf({1900, 1, 1, 0, 0, 0});

SummaryMoment MomentOf(const CivilDateTime &dt) noexcept {
  return DaysOf(dt.year, dt.month, dt.day) * kSecondsPerDay + dt.hour * 3600 + dt.minute * 60 + dt.second;
}

CivilDateTime CivilOf(SummaryMoment moment) noexcept {
  using namespace std::chrono;
  SummaryMoment iDays = moment / kSecondsPerDay;
  SummaryMoment iSeconds = moment % kSecondsPerDay;
  if (iSeconds < 0) {
    iSeconds += kSecondsPerDay;
    --iDays;
  }
  const year_month_day date{sys_days{days{iDays}}};
  CivilDateTime dt;
  dt.year = static_cast<int>(date.year());
  dt.month = static_cast<int>(static_cast<unsigned>(date.month()));
  dt.day = static_cast<int>(static_cast<unsigned>(date.day()));
  dt.hour = static_cast<int>(iSeconds / 3600);
  dt.minute = static_cast<int>(iSeconds / 60 % 60);
  dt.second = static_cast<int>(iSeconds % 60);
  return dt;
}

bool RecordTimeToMoment(const STimeStruct &time, SummaryMoment &moment) noexcept {
  const int iYear = time.year;
  if (iYear < 1995 || iYear > 2050) return false;
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31) return false;
  if (time.hour > 23 || time.minute > 59 || time.second > 59) return false;
  using namespace std::chrono;
  const year_month_day date{year{iYear}, month{time.month}, day{time.day}};
  if (!date.ok()) return false;
  moment = MomentOf({iYear, time.month, time.day, time.hour, time.minute, time.second});
  return true;
}

uint64_t SummaryCounts::Total() const noexcept {
  uint64_t uiTotal = 0;
  for (uint32_t uiCount : directions) uiTotal += uiCount;
  return uiTotal;
}

uint32_t SummaryCounts::TypeCount(int iCode) const noexcept {
  if (iCode < 0 || iCode >= 54 || iCode == 7 || iCode == 10) return unknownType;
  return types[static_cast<std::size_t>(iCode)];
}

std::string_view RecordUnitName(const SimpleRecord &record) noexcept {
  return {record.unitName, strnlen(record.unitName, sizeof record.unitName)};
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool TSummaryItem::IsNew() const noexcept {
  return m_asUnitName.empty() && m_asFileName.empty() && m_Good.Total() == 0 && m_Failed.Total() == 0;
}

bool TSummaryItem::Matches(std::string_view asFileName, std::string_view asUnitName) const noexcept {
  if (IsNew()) return true;
  return EqualNoCase(m_asFileName, asFileName) && EqualNoCase(m_asUnitName, asUnitName);
}

bool TSummaryItem::AcceptRecord(std::string_view asFileName, const SimpleRecord &record) {
  const std::string_view asUnitName = RecordUnitName(record);
  if (!Matches(asFileName, asUnitName)) return false;
  if (IsNew()) {
    m_asFileName.assign(asFileName);
    m_asUnitName.assign(asUnitName);
  }
  SummaryMoment start = 0;
  SummaryMoment end = 0;
  if (!RecordTimeToMoment(record.startTime, start)) return false;
  if (!RecordTimeToMoment(record.endTime, end)) return false;
  if (end < start || end > kLatestAcceptedEnd || start < kEarliestAcceptedStart) return false;

  if (end > m_LatestEnd) m_LatestEnd = end;
  if (start < m_EarliestStart) m_EarliestStart = start;
  SummaryCounts &counts = record.callResult == 1 ? m_Good : m_Failed;
  ++counts.directions[record.direction <= 3 ? record.direction : 4];
  const int iType = record.connectionType;
  if (iType < 54 && iType != 7 && iType != 10) {
    ++counts.types[static_cast<std::size_t>(iType)];
  } else {
    ++counts.unknownType;
  }
  return true;
}

bool TSummary::AddRecord(std::string_view asFileName, const SimpleRecord &record) noexcept {
  try {
    const std::string_view asUnitName = RecordUnitName(record);
    // Items are unique per pair, so the item of the previous record, when it
    // matches, is the first matching one.
    std::size_t uiMatch = m_Items.size();
    if (m_uiLastMatch < m_Items.size() && m_Items[m_uiLastMatch].Matches(asFileName, asUnitName)) {
      uiMatch = m_uiLastMatch;
    } else {
      for (std::size_t i = 0; i < m_Items.size(); ++i) {
        if (m_Items[i].Matches(asFileName, asUnitName)) {
          uiMatch = i;
          break;
        }
      }
    }
    if (uiMatch < m_Items.size()) {
      m_uiLastMatch = uiMatch;
      if (m_Items[uiMatch].AcceptRecord(asFileName, record)) return true;
      ++m_uiSkipped;
      return false;
    }
    m_Items.emplace_back();
    if (m_Items.back().AcceptRecord(asFileName, record)) {
      m_uiLastMatch = m_Items.size() - 1;
      return true;
    }
    m_Items.pop_back();
    ++m_uiSkipped;
    return false;
  } catch (...) {
    // For example no memory for a new item: the record counts as skipped.
    ++m_uiSkipped;
    return false;
  }
}

void TSummary::ClearSummary() noexcept {
  m_Items.clear();
  m_uiSkipped = 0;
  m_uiLastMatch = 0;
}

const TSummaryItem *TSummary::FindItem(std::string_view asFileName, std::string_view asUnitName) const noexcept {
  for (const TSummaryItem &item : m_Items) {
    if (EqualNoCase(item.FileName(), asFileName) && EqualNoCase(item.UnitName(), asUnitName)) return &item;
  }
  return nullptr;
}

std::vector<std::string> TSummary::UnitNames() const {
  std::vector<std::string> names;
  names.reserve(m_Items.size());
  for (const TSummaryItem &item : m_Items) names.push_back(item.UnitName());
  return names;
}

uint64_t TSummary::LoadedCount() const noexcept {
  uint64_t uiLoaded = 0;
  for (const TSummaryItem &item : m_Items) uiLoaded += item.Good().Total() + item.Failed().Total();
  return uiLoaded;
}

std::string TSummary::HeaderLine() const {
  if (m_Items.empty()) return {};
  std::string asLine = "Loaded records: " + std::to_string(LoadedCount());
  if (m_uiSkipped >= 1) asLine += "    Skipped records: " + std::to_string(m_uiSkipped);
  return asLine;
}

}  // namespace qel
