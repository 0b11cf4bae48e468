#include "rating/Rating.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "platform/File.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;
constexpr const char *kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The lines of a text file: CR LF or LF, a UTF-8 byte order mark skipped, a
// "#" and what follows it removed, split into columns (by tabs alone when
// the line holds a tab, else by blanks; blanks around a column trimmed).
struct SLine {
  int iNumber = 0;
  std::vector<std::string> columns;
};

std::vector<SLine> SplitLines(std::string_view asText) {
  if (asText.substr(0, 3) == "\xEF\xBB\xBF") asText.remove_prefix(3);
  std::vector<SLine> lines;
  int iNumber = 0;
  while (!asText.empty()) {
    const std::size_t uiEnd = asText.find('\n');
    std::string_view asLine = asText.substr(0, uiEnd);
    asText.remove_prefix(uiEnd == std::string_view::npos ? asText.size() : uiEnd + 1);
    ++iNumber;
    if (!asLine.empty() && asLine.back() == '\r') asLine.remove_suffix(1);
    const std::size_t uiHash = asLine.find('#');
    if (uiHash != std::string_view::npos) asLine = asLine.substr(0, uiHash);
    SLine line;
    line.iNumber = iNumber;
    const bool bTabs = asLine.find('\t') != std::string_view::npos;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < asLine.size()) {
      while (i < asLine.size() && isBlank(asLine[i])) ++i;
      if (i >= asLine.size()) break;
      std::size_t j = i;
      while (j < asLine.size() && (bTabs ? asLine[j] != '\t' : !isBlank(asLine[j]))) ++j;
      std::string_view asColumn = asLine.substr(i, j - i);
      while (!asColumn.empty() && isBlank(asColumn.back())) asColumn.remove_suffix(1);
      line.columns.emplace_back(asColumn);
      i = j;
    }
    if (!line.columns.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string LineError(int iLine, const std::string &asWhat) { return "line " + std::to_string(iLine) + ": " + asWhat; }

std::string Lower(std::string_view asText) {
  std::string asOut(asText);
  for (char &c : asOut) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return asOut;
}

bool AllDigits(std::string_view asText) {
  return !asText.empty() && std::all_of(asText.begin(), asText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// UTF-8 without control characters (a name shown in reports and files).
bool IsCleanUtf8(std::string_view asText) {
  std::size_t i = 0;
  while (i < asText.size()) {
    const auto c = static_cast<unsigned char>(asText[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int iMore = 0;
    uint32_t uiCode = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      iMore = 1;
      uiCode = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      iMore = 2;
      uiCode = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      iMore = 3;
      uiCode = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(iMore) >= asText.size()) return false;
    for (int k = 1; k <= iMore; ++k) {
      const auto n = static_cast<unsigned char>(asText[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      uiCode = (uiCode << 6) | (n & 0x3F);
    }
    if ((iMore == 2 && (uiCode < 0x800 || (uiCode >= 0xD800 && uiCode <= 0xDFFF))) ||
        (iMore == 3 && (uiCode < 0x10000 || uiCode > 0x10FFFF)) || (uiCode >= 0x80 && uiCode < 0xA0)) {
      return false;
    }
    i += static_cast<std::size_t>(iMore) + 1;
  }
  return true;
}

// A decimal amount with at most 6 digits before and 4 after the point, in
// 1/10 000.
bool ParseAmount(std::string_view asText, int64_t &iAmount) {
  const std::size_t uiPoint = asText.find('.');
  const std::string_view asWhole = asText.substr(0, uiPoint);
  const std::string_view asPart = uiPoint == std::string_view::npos ? std::string_view() : asText.substr(uiPoint + 1);
  if (!AllDigits(asWhole) || asWhole.size() > 6) return false;
  if (uiPoint != std::string_view::npos && (!AllDigits(asPart) || asPart.size() > 4)) return false;
  int64_t iValue = 0;
  for (const char c : asWhole) iValue = iValue * 10 + (c - '0');
  for (std::size_t k = 0; k < 4; ++k) iValue = iValue * 10 + (k < asPart.size() ? asPart[k] - '0' : 0);
  iAmount = iValue;
  return true;
}

bool ParseSeconds(std::string_view asText, uint32_t uiMin, uint32_t &uiSeconds) {
  if (!AllDigits(asText) || asText.size() > 6) return false;
  uint32_t uiValue = 0;
  std::from_chars(asText.data(), asText.data() + asText.size(), uiValue);
  if (uiValue < uiMin || uiValue > 86400) return false;
  uiSeconds = uiValue;
  return true;
}

int DayIndex(std::string_view asName) {
  const std::string asLower = Lower(asName);
  for (int d = 0; d < 7; ++d) {
    if (asLower == kDayNames[d]) return d;
  }
  return -1;
}

// "*", "Mon-Fri", "Sat,Sun", "Fri-Mon" (a range may wrap past Sunday).
bool ParseDays(std::string_view asText, uint8_t &uiDays) {
  if (asText == "*") {
    uiDays = 0x7F;
    return true;
  }
  uiDays = 0;
  while (true) {
    const std::size_t uiComma = asText.find(',');
    const std::string_view asItem = asText.substr(0, uiComma);
    const std::size_t uiDash = asItem.find('-');
    const int iFrom = DayIndex(asItem.substr(0, uiDash));
    const int iTo = uiDash == std::string_view::npos ? iFrom : DayIndex(asItem.substr(uiDash + 1));
    if (iFrom < 0 || iTo < 0) return false;
    for (int d = iFrom;; d = (d + 1) % 7) {
      uiDays = static_cast<uint8_t>(uiDays | (1u << d));
      if (d == iTo) break;
    }
    if (uiComma == std::string_view::npos) return true;
    asText.remove_prefix(uiComma + 1);
  }
}

bool ParseClock(std::string_view asText, int iMaxHour, int &iMinute) {
  if (asText.size() != 5 || asText[2] != ':' || !AllDigits(asText.substr(0, 2)) || !AllDigits(asText.substr(3))) {
    return false;
  }
  const int iHour = (asText[0] - '0') * 10 + (asText[1] - '0');
  const int iMin = (asText[3] - '0') * 10 + (asText[4] - '0');
  if (iHour > iMaxHour || iMin > 59 || (iHour == 24 && iMin != 0)) return false;
  iMinute = iHour * 60 + iMin;
  return true;
}

// "*", "08:00-18:00" (end excluded, "24:00" the end of the day),
// "22:00-06:00" (across midnight), several separated by commas.
bool ParseHours(std::string_view asText, std::vector<std::pair<int, int>> &ranges) {
  ranges.clear();
  if (asText == "*") {
    ranges.emplace_back(0, 1440);
    return true;
  }
  while (true) {
    const std::size_t uiComma = asText.find(',');
    const std::string_view asItem = asText.substr(0, uiComma);
    const std::size_t uiDash = asItem.find('-');
    int iBegin = 0, iEnd = 0;
    if (uiDash == std::string_view::npos || !ParseClock(asItem.substr(0, uiDash), 23, iBegin) ||
        !ParseClock(asItem.substr(uiDash + 1), 24, iEnd) || iBegin == iEnd) {
      return false;
    }
    if (iBegin < iEnd) {
      ranges.emplace_back(iBegin, iEnd);
    } else {
      ranges.emplace_back(iBegin, 1440);
      if (iEnd > 0) ranges.emplace_back(0, iEnd);
    }
    if (uiComma == std::string_view::npos) return true;
    asText.remove_prefix(uiComma + 1);
  }
}

bool LoadText(const std::string &asPath, std::string &asText, std::string &asError) {
  if (!ReadRegularFile(asPath, kMaxFileBytes, asText)) {
    const int iError = errno;
    asError = asPath + ": " + (iError == EINVAL ? std::string("not a regular file")
                                                : iError == EFBIG ? std::string("larger than 16 MiB")
                                                                  : SystemErrorText(iError));
    return false;
  }
  return true;
}

int64_t Power10(int iExponent) noexcept {
  int64_t iValue = 1;
  for (int i = 0; i < iExponent; ++i) iValue *= 10;
  return iValue;
}

}  // namespace

bool STariffBand::Holds(int iWeekday, int iMinuteOfDay) const noexcept {
  if (iWeekday < 0 || iWeekday > 6 || (uiDays & (1u << iWeekday)) == 0) return false;
  return std::any_of(minutes.begin(), minutes.end(),
                     [&](const std::pair<int, int> &r) { return iMinuteOfDay >= r.first && iMinuteOfDay < r.second; });
}

bool CTariffs::Parse(std::string_view asText, std::string &asError) {
  CTariffs parsed;
  bool bCurrency = false, bStrip = false;
  int iCurrencyLine = 0, iStripLine = 0;
  for (const SLine &line : SplitLines(asText)) {
    const std::vector<std::string> &c = line.columns;
    const std::string asKeyword = Lower(c[0]);
    if (asKeyword == "currency") {
      if (bCurrency) {
        asError = LineError(line.iNumber, "a second currency line (the first is on line " + std::to_string(iCurrencyLine) + ")");
        return false;
      }
      const bool bCode = c.size() == 3 && c[1].size() == 3 &&
                         std::all_of(c[1].begin(), c[1].end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
      if (!bCode || c[2].size() != 1 || c[2][0] < '0' || c[2][0] > '4') {
        asError = LineError(line.iNumber, "currency: a code of three capital letters and the decimals 0 to 4 expected "
                                          "(currency EUR 2)");
        return false;
      }
      if (!parsed.m_Lines.empty()) {
        asError = LineError(line.iNumber, "the currency line must come before the tariffs");
        return false;
      }
      parsed.m_asCurrency = c[1];
      parsed.m_iDecimals = c[2][0] - '0';
      bCurrency = true;
      iCurrencyLine = line.iNumber;
      continue;
    }
    if (asKeyword == "strip") {
      if (bStrip) {
        asError = LineError(line.iNumber, "a second strip line (the first is on line " + std::to_string(iStripLine) + ")");
        return false;
      }
      if (c.size() != 2 || !AllDigits(c[1]) || c[1].size() > 20) {
        asError = LineError(line.iNumber, "strip: the digits of an access code expected (strip 0)");
        return false;
      }
      parsed.m_asStrip = c[1];
      bStrip = true;
      iStripLine = line.iNumber;
      continue;
    }
    if (!bCurrency) {
      asError = LineError(line.iNumber, "the currency line (currency CODE DECIMALS) must come before the tariffs");
      return false;
    }
    if (c.size() != 6 && c.size() != 8) {
      asError = LineError(line.iNumber, "6 or 8 columns expected (prefix name setup per_minute first next [days hours]), " +
                                            std::to_string(c.size()) + " found");
      return false;
    }
    STariffLine tariff;
    tariff.iLine = line.iNumber;
    if (c[0] != "*" && (!AllDigits(c[0]) || c[0].size() > 20)) {
      asError = LineError(line.iNumber, "prefix: digits or * expected: \"" + c[0] + "\"");
      return false;
    }
    tariff.asPrefix = c[0] == "*" ? "" : c[0];
    if (!IsCleanUtf8(c[1]) || c[1].size() > 64) {
      asError = LineError(line.iNumber, "name: UTF-8 text of at most 64 bytes without control characters expected");
      return false;
    }
    tariff.asName = c[1];
    for (const auto &[iColumn, pAmount] : {std::pair{2, &tariff.iSetup}, std::pair{3, &tariff.iPerMinute}}) {
      if (!ParseAmount(c[iColumn], *pAmount)) {
        asError = LineError(line.iNumber, std::string(iColumn == 2 ? "setup" : "per_minute") +
                                              ": an amount with at most 6 digits before and 4 after the point expected: \"" +
                                              c[iColumn] + "\"");
        return false;
      }
    }
    if (!ParseSeconds(c[4], 0, tariff.uiFirst)) {
      asError = LineError(line.iNumber, "first: seconds from 0 to 86400 expected: \"" + c[4] + "\"");
      return false;
    }
    if (!ParseSeconds(c[5], 1, tariff.uiNext)) {
      asError = LineError(line.iNumber, "next: seconds from 1 to 86400 expected: \"" + c[5] + "\"");
      return false;
    }
    if (c.size() == 8) {
      if (!ParseDays(c[6], tariff.band.uiDays)) {
        asError = LineError(line.iNumber, "days: *, or days Mon to Sun and ranges of them separated by commas "
                                          "expected (Mon-Fri, Sat,Sun): \"" + c[6] + "\"");
        return false;
      }
      if (!ParseHours(c[7], tariff.band.minutes)) {
        asError = LineError(line.iNumber, "hours: *, or ranges HH:MM-HH:MM of different ends separated by commas "
                                          "expected (08:00-18:00): \"" + c[7] + "\"");
        return false;
      }
      tariff.bBand = true;
    }
    parsed.m_ByPrefix[tariff.asPrefix].push_back(parsed.m_Lines.size());
    parsed.m_uiLongest = std::max(parsed.m_uiLongest, tariff.asPrefix.size());
    parsed.m_Lines.push_back(std::move(tariff));
  }
  if (!bCurrency) {
    asError = "the currency line (currency CODE DECIMALS) is missing";
    return false;
  }
  if (parsed.m_Lines.empty()) {
    asError = "the file holds no tariff";
    return false;
  }
  *this = std::move(parsed);
  return true;
}

bool CTariffs::Load(const std::string &asPath, std::string &asError) {
  std::string asText;
  if (!LoadText(asPath, asText, asError)) return false;
  if (!Parse(asText, asError)) {
    asError = asPath + ": " + asError;
    return false;
  }
  return true;
}

const STariffLine *CTariffs::Find(std::string_view asCalled, bool bStart, int iWeekday, int iMinuteOfDay) const {
  if (!m_asStrip.empty() && asCalled.substr(0, m_asStrip.size()) == m_asStrip) asCalled.remove_prefix(m_asStrip.size());
  std::string asKey(asCalled.substr(0, m_uiLongest));
  for (;;) {
    const auto it = m_ByPrefix.find(asKey);
    if (it != m_ByPrefix.end()) {
      for (const std::size_t uiLine : it->second) {
        const STariffLine &line = m_Lines[uiLine];
        if (!line.bBand || (bStart && line.band.Holds(iWeekday, iMinuteOfDay))) return &line;
      }
    }
    if (asKey.empty()) return nullptr;
    asKey.pop_back();
  }
}

bool CDirectory::Parse(std::string_view asText, std::string &asError) {
  CDirectory parsed;
  for (const SLine &line : SplitLines(asText)) {
    const std::vector<std::string> &c = line.columns;
    if (c.size() != 3) {
      asError = LineError(line.iNumber, "3 columns expected (pattern name department), " + std::to_string(c.size()) + " found");
      return false;
    }
    SDirectoryEntry entry;
    entry.iLine = line.iNumber;
    std::string_view asPattern = c[0];
    if (!asPattern.empty() && asPattern.back() == '*') {
      entry.bPrefix = true;
      asPattern.remove_suffix(1);
    }
    if ((!entry.bPrefix && !AllDigits(asPattern)) || (!asPattern.empty() && !AllDigits(asPattern)) || asPattern.size() > 20) {
      asError = LineError(line.iNumber, "pattern: a number, or digits ending in *, expected: \"" + c[0] + "\"");
      return false;
    }
    entry.asPattern = asPattern;
    for (int k = 1; k <= 2; ++k) {
      if (!IsCleanUtf8(c[k]) || c[k].size() > 64) {
        asError = LineError(line.iNumber, std::string(k == 1 ? "name" : "department") +
                                              ": UTF-8 text of at most 64 bytes without control characters expected");
        return false;
      }
    }
    entry.asName = c[1];
    entry.asDepartment = c[2];
    auto &index = entry.bPrefix ? parsed.m_Prefixes : parsed.m_Exact;
    const auto [it, bNew] = index.emplace(entry.asPattern, parsed.m_Entries.size());
    if (!bNew) {
      asError = LineError(line.iNumber, "the pattern \"" + c[0] + "\" is already on line " +
                                            std::to_string(parsed.m_Entries[it->second].iLine));
      return false;
    }
    parsed.m_Entries.push_back(std::move(entry));
  }
  *this = std::move(parsed);
  return true;
}

bool CDirectory::Load(const std::string &asPath, std::string &asError) {
  std::string asText;
  if (!LoadText(asPath, asText, asError)) return false;
  if (!Parse(asText, asError)) {
    asError = asPath + ": " + asError;
    return false;
  }
  return true;
}

const SDirectoryEntry *CDirectory::Find(std::string_view asCalling) const {
  const auto exact = m_Exact.find(std::string(asCalling));
  if (exact != m_Exact.end()) return &m_Entries[exact->second];
  std::string asKey(asCalling.substr(0, 20));
  for (;;) {
    const auto it = m_Prefixes.find(asKey);
    if (it != m_Prefixes.end()) return &m_Entries[it->second];
    if (asKey.empty()) return nullptr;
    asKey.pop_back();
  }
}

uint64_t BilledSeconds(const STariffLine &line, uint64_t uiSeconds) noexcept {
  if (uiSeconds == 0) return 0;
  if (uiSeconds <= line.uiFirst) return line.uiFirst;
  const uint64_t uiRest = uiSeconds - line.uiFirst;
  return line.uiFirst + (uiRest + line.uiNext - 1) / line.uiNext * line.uiNext;
}

int64_t CostOf(const STariffLine &line, uint64_t uiBilled, int iDecimals) noexcept {
  if (uiBilled == 0) return 0;
  // In 1/600 000 of the unit: setup * 60 + per_minute * seconds, exact.
  const unsigned __int128 uiExact = static_cast<unsigned __int128>(line.iSetup) * 60 +
                                    static_cast<unsigned __int128>(line.iPerMinute) * uiBilled;
  const unsigned __int128 uiDivisor = static_cast<unsigned __int128>(60) * static_cast<uint64_t>(Power10(4 - iDecimals));
  return static_cast<int64_t>((uiExact + uiDivisor / 2) / uiDivisor);
}

std::string MoneyText(int64_t iMinor, int iDecimals) {
  const bool bNegative = iMinor < 0;
  const uint64_t uiValue = bNegative ? 0 - static_cast<uint64_t>(iMinor) : static_cast<uint64_t>(iMinor);
  const uint64_t uiScale = static_cast<uint64_t>(Power10(iDecimals));
  std::string asText = (bNegative ? "-" : "") + std::to_string(uiValue / uiScale);
  if (iDecimals > 0) {
    std::string asPart = std::to_string(uiValue % uiScale);
    asText += "." + std::string(static_cast<std::size_t>(iDecimals) - asPart.size(), '0') + asPart;
  }
  return asText;
}

int64_t MinorToTenThousandths(int64_t iMinor, int iDecimals) noexcept { return iMinor * Power10(4 - iDecimals); }

int WeekdayOf(int64_t iYear, unsigned uiMonth, unsigned uiDay) noexcept {
  // Days since 1970-01-01 (a Thursday), proleptic Gregorian calendar.
  iYear -= uiMonth <= 2;
  const int64_t iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
  const int64_t iYoe = iYear - iEra * 400;
  const int64_t iDoy = (153 * (uiMonth + (uiMonth > 2 ? -3 : 9)) + 2) / 5 + uiDay - 1;
  const int64_t iDoe = iYoe * 365 + iYoe / 4 - iYoe / 100 + iDoy;
  const int64_t iDays = iEra * 146097 + iDoe - 719468;
  return static_cast<int>(((iDays + 3) % 7 + 7) % 7);
}

SCallFacts CallFactsOf(const SimpleRecord &record) {
  static const int kCalling = FieldPosition("CGI  (21)");
  static const int kCalled = FieldPosition("CDO  (21)");
  static const FieldFormat kFormat = [] {
    FieldFormat format;
    format.finish = FieldFinish::kAsIs;
    format.bWithZones = false;
    format.separators = DateTimeSeparators{'.', ':'};
    return format;
  }();
  SCallFacts facts;
  const auto render = [&](int iField, std::string &asOut) {
    char aText[64];
    std::size_t uiLength = 0;
    aText[0] = '\0';
    if (FormatField(aText, sizeof aText, uiLength, kFormat, iField, record, 21)) asOut.assign(aText, uiLength);
  };
  render(kCalled, facts.called);
  render(kCalling, facts.calling);
  const STimeStruct &t = record.startTime;
  static constexpr unsigned kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bLeap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
      t.day <= (t.month == 2 && !bLeap ? 28u : kMonthDays[t.month - 1]) && t.hour <= 23 && t.minute <= 59 &&
      t.second <= 59) {
    facts.bStart = true;
    facts.iWeekday = WeekdayOf(t.year, t.month, t.day);
    facts.iMinuteOfDay = t.hour * 60 + t.minute;
  }
  facts.uiDuration = record.duration;
  facts.uiDirection = record.direction;
  facts.uiResult = record.callResult;
  return facts;
}

bool ParseRateDirections(std::string_view asText, unsigned &uiBits, std::string &asError) {
  // In the order of the record's direction codes.
  static constexpr const char *kNames[4] = {"output", "input", "transit", "local"};
  unsigned uiFound = 0;
  while (true) {
    const std::size_t uiComma = asText.find(',');
    const std::string asItem = Lower(asText.substr(0, uiComma));
    const auto *pName = std::find_if(std::begin(kNames), std::end(kNames), [&](const char *p) { return asItem == p; });
    if (pName == std::end(kNames)) {
      asError = "--rate-directions: input, output, local or transit separated by commas expected: \"" + asItem + "\"";
      return false;
    }
    uiFound |= 1u << (pName - std::begin(kNames));
    if (uiComma == std::string_view::npos) break;
    asText.remove_prefix(uiComma + 1);
  }
  uiBits = uiFound;
  return true;
}

SRatedCall CRating::Rate(const SCallFacts &facts) const {
  SRatedCall rated;
  if (facts.uiResult != 1 || facts.uiDirection > 3 || (m_uiDirections & (1u << facts.uiDirection)) == 0) return rated;
  if (m_pDirectory) {
    if (const SDirectoryEntry *pEntry = m_pDirectory->Find(facts.calling)) {
      rated.asDepartment = pEntry->asDepartment;
      rated.asPerson = pEntry->asName;
    }
  }
  const STariffLine *pLine = m_pTariffs->Find(facts.called, facts.bStart, facts.iWeekday, facts.iMinuteOfDay);
  if (pLine == nullptr) {
    rated.eRated = ERated::kUnrated;
    return rated;
  }
  rated.eRated = ERated::kRated;
  rated.pLine = pLine;
  rated.uiBilled = BilledSeconds(*pLine, facts.uiDuration);
  rated.iCost = CostOf(*pLine, rated.uiBilled, m_pTariffs->Decimals());
  return rated;
}

}  // namespace qel
