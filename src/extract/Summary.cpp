#include "extract/Summary.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "Common/ControlBytes.h"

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
  // The unit names differ more often, and are shorter.
  return EqualNoCase(m_asUnitName, asUnitName) && EqualNoCase(m_asFileName, asFileName);
}

bool TSummaryItem::AcceptRecord(std::string_view asFileName, const SimpleRecord &record) {
  const std::string_view asUnitName = RecordUnitName(record);
  if (!Matches(asFileName, asUnitName)) return false;
  if (IsNew()) {
    m_asFileName.assign(asFileName);
    m_asUnitName.assign(asUnitName);
  }
  return AcceptMatchedRecord(record);
}

bool TSummaryItem::AcceptMatchedRecord(const SimpleRecord &record) noexcept {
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

std::size_t TSummary::FindIndex(std::string_view asFileName, std::string_view asUnitName) {
  // The data file rarely changes between records: its entry is found again
  // by the name as it was spelt.
  if (!m_bLastFileKnown || asFileName != m_asLastFileSpelling) {
    m_bLastFileKnown = false;
    m_asKey.clear();
    for (char c : asFileName) m_asKey.push_back(static_cast<char>(FoldCase(static_cast<unsigned char>(c))));
    std::size_t uiFile = 0;
    while (uiFile < m_Files.size() && m_Files[uiFile].asFoldedFile != m_asKey) ++uiFile;
    if (uiFile == m_Files.size()) m_Files.push_back({m_asKey, {}});
    m_uiLastFile = uiFile;
    m_asLastFileSpelling.assign(asFileName);
    m_bLastFileKnown = true;
  }
  m_asKey.clear();
  for (char c : asUnitName) m_asKey.push_back(static_cast<char>(FoldCase(static_cast<unsigned char>(c))));
  const auto &units = m_Files[m_uiLastFile].units;
  const auto it = units.find(m_asKey);
  return it == units.end() ? m_Items.size() : it->second;
}

void TSummary::Remember(std::size_t uiItem) {
  // m_asKey and the file entry are those of the FindIndex just before.
  m_Files[m_uiLastFile].units.emplace(m_asKey, uiItem);
}

bool TSummary::AddRecord(std::string_view asFileName, const SimpleRecord &record) noexcept {
  try {
    const std::string_view asUnitName = RecordUnitName(record);
    // The item of the previous record first: as spelt, then without regard
    // to case; then the index finds the others.
    std::size_t uiMatch = m_Items.size();
    if (m_uiLastMatch < m_Items.size()) {
      const TSummaryItem &last = m_Items[m_uiLastMatch];
      if ((last.UnitName() == asUnitName && last.FileName() == asFileName) || last.Matches(asFileName, asUnitName)) {
        uiMatch = m_uiLastMatch;
      }
    }
    if (uiMatch == m_Items.size()) uiMatch = FindIndex(asFileName, asUnitName);
    if (uiMatch < m_Items.size()) {
      m_uiLastMatch = uiMatch;
      if (m_Items[uiMatch].AcceptMatchedRecord(record)) return true;
      ++m_uiSkipped;
      return false;
    }
    m_Items.emplace_back();
    if (m_Items.back().AcceptRecord(asFileName, record)) {
      m_uiLastMatch = m_Items.size() - 1;
      try {
        Remember(m_uiLastMatch);
      } catch (...) {
        // Without the index entry the item could be made twice: take it back.
        m_Items.pop_back();
        m_uiLastMatch = 0;
        throw;
      }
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

// --- Parts of one data file ----------------------------------------------------

namespace {

constexpr uint64_t PackTime(unsigned uiYear, unsigned uiMonth, unsigned uiDay, unsigned uiHour, unsigned uiMinute,
                            unsigned uiSecond) noexcept {
  return uint64_t{uiYear} << 40 | uint64_t{uiMonth} << 32 | uint64_t{uiDay} << 24 | uint64_t{uiHour} << 16 |
         uint64_t{uiMinute} << 8 | uint64_t{uiSecond};
}

constexpr uint64_t kLatestAcceptedEndKey = PackTime(2050, 12, 31, 0, 0, 0);
constexpr uint64_t kEarliestAcceptedStartKey = PackTime(1995, 1, 1, 0, 0, 0);

constexpr uint32_t kNoUnit = ~uint32_t{0};

// The slot of a unit name field among the recent ones.
inline std::size_t RecentSlot(const char *pField, unsigned uiBits) noexcept {
  static_assert(kUnitNameSize == 26);
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  uint16_t d = 0;
  std::memcpy(&a, pField, 8);
  std::memcpy(&b, pField + 8, 8);
  std::memcpy(&c, pField + 16, 8);
  std::memcpy(&d, pField + 24, 2);
  const uint64_t uiHash = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (c * 0x165667B19E3779F9ull) ^
                          (d * 0xD6E8FEB86659FD93ull);
  return static_cast<std::size_t>((uiHash ^ (uiHash >> 29)) * 0x94D049BB133111EBull >> (64 - uiBits));
}

}  // namespace

bool TSummaryPart::TimeKey(const STimeStruct &time, uint64_t &uiKey) noexcept {
  const unsigned uiYear = time.year;
  const unsigned uiMonth = time.month;
  const unsigned uiDay = time.day;
  if (uiYear < 1995 || uiYear > 2050 || uiMonth < 1 || uiMonth > 12 || uiDay < 1) return false;
  if (time.hour > 23 || time.minute > 59 || time.second > 59) return false;
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bLeap = uiYear % 4 == 0 && (uiYear % 100 != 0 || uiYear % 400 == 0);
  const unsigned uiLast = kDays[uiMonth - 1] + (uiMonth == 2 && bLeap ? 1 : 0);
  if (uiDay > uiLast) return false;
  uiKey = PackTime(uiYear, uiMonth, uiDay, time.hour, time.minute, time.second);
  return true;
}

SummaryMoment TSummaryPart::MomentOfKey(uint64_t uiKey) noexcept {
  return MomentOf({static_cast<int>(uiKey >> 40), static_cast<int>(uiKey >> 32 & 0xFF),
                   static_cast<int>(uiKey >> 24 & 0xFF), static_cast<int>(uiKey >> 16 & 0xFF),
                   static_cast<int>(uiKey >> 8 & 0xFF), static_cast<int>(uiKey & 0xFF)});
}

TSummaryPart::TSummaryPart() noexcept {
  for (SRecent &recent : m_Recent) recent.uiUnit = kNoUnit;
}

std::size_t TSummaryPart::UnitOf(const SimpleRecord &record) {
  SRecent &recent = m_Recent[RecentSlot(record.unitName, kRecentBits)];
  if (recent.uiUnit != kNoUnit && std::memcmp(recent.aField, record.unitName, kUnitNameSize) == 0) {
    return recent.uiUnit;
  }
  const std::string_view asName = RecordUnitName(record);
  m_asKey.clear();
  for (char c : asName) m_asKey.push_back(static_cast<char>(FoldCase(static_cast<unsigned char>(c))));
  std::size_t uiUnit = 0;
  const auto it = m_ByFolded.find(m_asKey);
  if (it != m_ByFolded.end()) {
    uiUnit = it->second;
  } else {
    uiUnit = m_Units.size();
    m_Units.emplace_back();
    try {
      m_Units.back().asSpelling.assign(asName);
      m_ByFolded.emplace(m_asKey, uiUnit);
    } catch (...) {
      m_Units.pop_back();
      throw;
    }
  }
  // Entries beyond the range of the slots' numbers are found by the map.
  if (uiUnit < kNoUnit) {
    std::memcpy(recent.aField, record.unitName, kUnitNameSize);
    recent.uiUnit = static_cast<uint32_t>(uiUnit);
  }
  return uiUnit;
}

void TSummaryPart::AddRecord(const SimpleRecord &record) noexcept {
  // The checks of AcceptMatchedRecord on the packed times: for valid dates
  // and times their order is that of the moments.
  uint64_t uiStart = 0;
  uint64_t uiEnd = 0;
  if (!TimeKey(record.startTime, uiStart) || !TimeKey(record.endTime, uiEnd) || uiEnd < uiStart ||
      uiEnd > kLatestAcceptedEndKey || uiStart < kEarliestAcceptedStartKey) {
    ++m_uiSkipped;
    return;
  }
  std::size_t uiUnit = 0;
  try {
    uiUnit = UnitOf(record);
  } catch (...) {
    ++m_uiSkipped;
    return;
  }
  SUnit &unit = m_Units[uiUnit];
  if (uiEnd > unit.uiLatestEnd) unit.uiLatestEnd = uiEnd;
  if (uiStart < unit.uiEarliestStart) unit.uiEarliestStart = uiStart;
  SummaryCounts &counts = record.callResult == 1 ? unit.good : unit.failed;
  ++counts.directions[record.direction <= 3 ? record.direction : 4];
  const unsigned uiType = record.connectionType;
  if (uiType < 54 && uiType != 7 && uiType != 10) {
    ++counts.types[uiType];
  } else {
    ++counts.unknownType;
  }
}

namespace {

void AddCounts(SummaryCounts &to, const SummaryCounts &from) noexcept {
  for (std::size_t i = 0; i < to.types.size(); ++i) to.types[i] += from.types[i];
  for (std::size_t i = 0; i < to.directions.size(); ++i) to.directions[i] += from.directions[i];
  to.unknownType += from.unknownType;
}

}  // namespace

void TSummary::AddPart(std::string_view asFileName, const TSummaryPart &part) noexcept {
  m_uiSkipped += part.m_uiSkipped;
  for (const TSummaryPart::SUnit &unit : part.m_Units) {
    try {
      std::size_t uiItem = FindIndex(asFileName, unit.asSpelling);
      if (uiItem == m_Items.size()) {
        m_Items.emplace_back();
        TSummaryItem &item = m_Items.back();
        try {
          item.m_asFileName.assign(asFileName);
          item.m_asUnitName.assign(unit.asSpelling);
          Remember(uiItem);
        } catch (...) {
          m_Items.pop_back();
          throw;
        }
      }
      TSummaryItem &item = m_Items[uiItem];
      AddCounts(item.m_Good, unit.good);
      AddCounts(item.m_Failed, unit.failed);
      const SummaryMoment start = TSummaryPart::MomentOfKey(unit.uiEarliestStart);
      const SummaryMoment end = TSummaryPart::MomentOfKey(unit.uiLatestEnd);
      if (start < item.m_EarliestStart) item.m_EarliestStart = start;
      if (end > item.m_LatestEnd) item.m_LatestEnd = end;
      m_uiLastMatch = uiItem;
    } catch (...) {
      // No memory for the item: its records count as skipped.
      m_uiSkipped += unit.good.Total() + unit.failed.Total();
    }
  }
}

void TSummary::ClearSummary() noexcept {
  m_Items.clear();
  m_uiSkipped = 0;
  m_uiLastMatch = 0;
  m_Files.clear();
  m_bLastFileKnown = false;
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

const std::vector<SummaryColumn> &SummaryColumns() {
  using EKind = SummaryColumn::EKind;
  static const std::vector<SummaryColumn> columns = [] {
    std::vector<SummaryColumn> list = {{"Total", EKind::kTotal, 0},   {"Input", EKind::kDirection, 1},
                                       {"Output", EKind::kDirection, 0}, {"Local", EKind::kDirection, 3},
                                       {"Transit", EKind::kDirection, 2}, {"Unknown", EKind::kDirection, 4}};
    static const std::pair<const char *, int> kTypes[] = {
        {"Transparent", 0}, {"VtoC", 1},  {"VtoH", 8},  {"VtoI", 11}, {"VtoS", 35}, {"VtoD", 22}, {"VtoA", 47},
        {"CtoV", 2},        {"CtoC", 3},  {"CtoH", 16}, {"CtoI", 15}, {"CtoS", 36}, {"CtoD", 23}, {"CtoA", 48},
        {"HtoV", 9},        {"HtoC", 17}, {"HtoH", 28}, {"HtoI", 27}, {"HtoS", 38}, {"HtoD", 25}, {"HtoA", 50},
        {"ItoV", 12},       {"ItoC", 14}, {"ItoH", 26}, {"ItoI", 13}, {"ItoS", 37}, {"ItoD", 24}, {"ItoA", 49},
        {"StoV", 30},       {"StoC", 31}, {"StoH", 33}, {"StoI", 32}, {"StoS", 40}, {"StoD", 34}, {"StoA", 52},
        {"DtoV", 18},       {"DtoC", 19}, {"DtoH", 21}, {"DtoI", 20}, {"DtoS", 39}, {"DtoD", 29}, {"DtoA", 51},
        {"AtoV", 41},       {"AtoC", 42}, {"AtoI", 43}, {"AtoH", 44}, {"AtoD", 45}, {"AtoS", 46}, {"AtoA", 53},
        {"Data", 4},        {"Cluster", 5}, {"No-Routing", 6}};
    for (const auto &type : kTypes) list.push_back({type.first, EKind::kType, type.second});
    list.push_back({"Unknown", EKind::kUnknownType, 0});
    return list;
  }();
  return columns;
}

uint64_t SummaryColumnValue(const SummaryCounts &counts, const SummaryColumn &column) noexcept {
  switch (column.eKind) {
    case SummaryColumn::EKind::kTotal:
      return counts.Total();
    case SummaryColumn::EKind::kDirection:
      return counts.directions[static_cast<std::size_t>(column.iCode)];
    case SummaryColumn::EKind::kType:
      return counts.TypeCount(column.iCode);
    case SummaryColumn::EKind::kUnknownType:
      return counts.unknownType;
  }
  return 0;
}

namespace {

std::string CountText(uint64_t uiCount) {
  char aText[32];
  std::snprintf(aText, sizeof aText, "%6llu", static_cast<unsigned long long>(uiCount));
  return aText;
}

std::string Centred(const std::string &asText, std::size_t uiWidth) {
  if (asText.size() >= uiWidth) return asText;
  const std::size_t uiLeft = (uiWidth - asText.size()) / 2;
  return std::string(uiLeft, ' ') + asText + std::string(uiWidth - asText.size() - uiLeft, ' ');
}

std::string RightAligned(const std::string &asText, std::size_t uiWidth) {
  return asText.size() >= uiWidth ? asText : std::string(uiWidth - asText.size(), ' ') + asText;
}

}  // namespace

SummaryTable ItemTable(const TSummaryItem &item) {
  SummaryTable table;
  for (const SummaryColumn &column : SummaryColumns()) {
    table.headings.emplace_back(column.pHeading);
    table.good.push_back(CountText(SummaryColumnValue(item.Good(), column)));
    table.failed.push_back(CountText(SummaryColumnValue(item.Failed(), column)));
    table.widths.push_back(
        std::max({table.headings.back().size(), table.good.back().size(), table.failed.back().size()}));
  }
  return table;
}

std::string SummaryText(const TSummary &summary, const CLocaleFormats &formats) {
  std::string asText = "Loaded records: " + std::to_string(summary.LoadedCount());
  if (summary.SkippedCount() >= 1) asText += "    Skipped records: " + std::to_string(summary.SkippedCount());
  asText += '\n';
  const std::vector<SummaryColumn> &columns = SummaryColumns();
  for (const TSummaryItem &item : summary.Items()) {
    // A name holds what a unit or a folder held; each control byte is a blank, so it stays one line.
    asText += '\n' + WithoutControlBytes(item.FileName()) + '\n' + WithoutControlBytes(item.UnitName()) + '\n';
    asText += "From: " + FormatShortDateLongTime(ToDateTime(item.EarliestStart()), formats) + " to " +
              FormatShortDateLongTime(ToDateTime(item.LatestEnd()), formats) + '\n';
    const SummaryTable table = ItemTable(item);
    constexpr std::size_t kLabelWidth = 6;   // "Failed"
    auto row = [&](const std::string &asLabel, const std::vector<std::string> &cells, bool bHeading) {
      std::string asLine = asLabel + std::string(kLabelWidth - asLabel.size(), ' ');
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // Rules behind the labels, behind "Total" and behind the directions.
        const bool bRule = i == 0 || (columns[i].eKind != columns[i - 1].eKind &&
                                          columns[i].eKind != SummaryColumn::EKind::kUnknownType);
        asLine += bRule ? " | " : " ";
        asLine += bHeading ? Centred(cells[i], table.widths[i]) : RightAligned(cells[i], table.widths[i]);
      }
      while (!asLine.empty() && asLine.back() == ' ') asLine.pop_back();
      return asLine + '\n';
    };
    asText += row("", table.headings, true);
    asText += row("Good", table.good, false);
    asText += row("Failed", table.failed, false);
  }
  return asText;
}

}  // namespace qel
