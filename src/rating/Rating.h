// What a call costs: a tariff file matched on the called number, a directory
// of extensions that names the person and the department of the calling
// number, and the rating of one call.
//
// Tariff file (text, one line each, "#" starts a comment, columns separated
// by blanks, or by tabs alone when the line holds a tab):
//   currency EUR 2          the currency's code and the decimals costs are
//                           rounded to (0 to 4); once, before the tariffs
//   strip 0                 optional: an access code removed from the start
//                           of the called number before it is matched
//   prefix name setup per_minute first next [days hours]
// The longest prefix the called number starts with wins ("*" matches every
// number); among the lines of that prefix the first whose band (days and
// hours of the call's start moment) holds the call wins, and when none does
// the next shorter prefix is tried. A call of d > 0 seconds is billed first
// seconds when d <= first, else first + ceil((d - first) / next) * next;
// cost = setup + per_minute * billed / 60, exact, rounded half up once to the
// currency's decimals. A call of 0 seconds costs nothing.
//
// Directory file (same conventions): pattern name department, the pattern a
// calling number or a prefix ending in "*"; the longest match wins; a number
// that matches nothing belongs to the department and person "(none)".
//
// Amounts are integers: 1/10 000 of the currency unit while rating, the
// currency's minor unit (10^-decimals) for a call's cost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/SimpleRecord.h"

namespace qel {

inline constexpr const char *kNoDepartment = "(none)";

// A band of a tariff line: days of the week (bit 0 Monday .. bit 6 Sunday)
// and ranges of minutes of the day, each [begin, end) (end > begin; a range
// across midnight is kept as two).
struct STariffBand {
  uint8_t uiDays = 0x7F;
  std::vector<std::pair<int, int>> minutes{{0, 1440}};
  bool Holds(int iWeekday, int iMinuteOfDay) const noexcept;
};

struct STariffLine {
  std::string asPrefix;   // "" for "*"
  std::string asName;
  int64_t iSetup = 0;       // 1/10 000 of the currency unit
  int64_t iPerMinute = 0;   // 1/10 000 of the currency unit
  uint32_t uiFirst = 0;     // seconds
  uint32_t uiNext = 1;      // seconds
  STariffBand band;
  bool bBand = false;       // days and hours were given
  int iLine = 0;            // its line in the file
};

class CTariffs {
 public:
  // The tariffs of a file's text; false with "line N: what is wrong" (or what
  // is wrong with the file as a whole) in asError, and nothing kept.
  bool Parse(std::string_view asText, std::string &asError);
  // The same of a file (at most 16 MiB, a regular file).
  bool Load(const std::string &asPath, std::string &asError);

  const std::string &Currency() const noexcept { return m_asCurrency; }
  int Decimals() const noexcept { return m_iDecimals; }
  const std::string &Strip() const noexcept { return m_asStrip; }
  const std::vector<STariffLine> &Lines() const noexcept { return m_Lines; }

  // The line that rates a call to this number starting at this moment
  // (iWeekday 0 Monday .. 6 Sunday, minute of the day; bStart false: no
  // valid start moment, which no band with days or hours holds); null when
  // no line does. The number is matched after the strip code is removed.
  const STariffLine *Find(std::string_view asCalled, bool bStart, int iWeekday, int iMinuteOfDay) const;

 private:
  std::string m_asCurrency;
  int m_iDecimals = 2;
  std::string m_asStrip;
  std::vector<STariffLine> m_Lines;
  std::unordered_map<std::string, std::vector<std::size_t>> m_ByPrefix;
  std::size_t m_uiLongest = 0;
};

struct SDirectoryEntry {
  std::string asPattern;   // the digits, without a closing "*"
  bool bPrefix = false;
  std::string asName;
  std::string asDepartment;
  int iLine = 0;
};

class CDirectory {
 public:
  bool Parse(std::string_view asText, std::string &asError);
  bool Load(const std::string &asPath, std::string &asError);
  // The entry of a calling number; null when none matches.
  const SDirectoryEntry *Find(std::string_view asCalling) const;
  bool Empty() const noexcept { return m_Entries.empty(); }

 private:
  std::vector<SDirectoryEntry> m_Entries;
  std::unordered_map<std::string, std::size_t> m_Exact;
  std::unordered_map<std::string, std::size_t> m_Prefixes;
};

// The cost of billed seconds at a line, in the currency's minor unit
// (rounded half up once).
int64_t CostOf(const STariffLine &line, uint64_t uiBilled, int iDecimals) noexcept;
// The billed seconds of a call of these seconds at a line.
uint64_t BilledSeconds(const STariffLine &line, uint64_t uiSeconds) noexcept;
// An amount in minor units as a decimal text with exactly the decimals:
// 1230 at 2 -> "12.30", 7 at 0 -> "7", -5 at 2 -> "-0.05".
std::string MoneyText(int64_t iMinor, int iDecimals);
// The same amount in 1/10 000 of the currency unit.
int64_t MinorToTenThousandths(int64_t iMinor, int iDecimals) noexcept;

// What the rating needs of a call.
struct SCallFacts {
  std::string called;    // CDO as the export renders it
  std::string calling;   // CGI
  bool bStart = false;   // a valid start moment
  int iWeekday = 0;      // 0 Monday .. 6 Sunday
  int iMinuteOfDay = 0;
  uint64_t uiDuration = 0;
  unsigned uiDirection = 0;   // 0 Output, 1 Input, 2 Transit, 3 Local (the record's codes)
  unsigned uiResult = 0;      // 1 good
};
SCallFacts CallFactsOf(const SimpleRecord &record);
// The weekday (0 Monday) of a calendar date.
int WeekdayOf(int64_t iYear, unsigned uiMonth, unsigned uiDay) noexcept;

enum class ERated { kNotRated, kUnrated, kRated };

struct SRatedCall {
  ERated eRated = ERated::kNotRated;   // kNotRated: not a call that is rated (result, direction)
  const STariffLine *pLine = nullptr;  // kRated
  uint64_t uiBilled = 0;               // seconds
  int64_t iCost = 0;                   // minor units
  std::string asDepartment = kNoDepartment;
  std::string asPerson = kNoDepartment;
};

// The directions rated, as bits 1 << code: by default Output alone.
inline constexpr unsigned kOutputOnly = 1u << 0;
// "output,transit" (names of directions, any case) as bits; false with the
// reason.
bool ParseRateDirections(std::string_view asText, unsigned &uiBits, std::string &asError);

class CRating {
 public:
  CRating(std::shared_ptr<const CTariffs> pTariffs, std::shared_ptr<const CDirectory> pDirectory,
          unsigned uiDirections = kOutputOnly)
      : m_pTariffs(std::move(pTariffs)), m_pDirectory(std::move(pDirectory)), m_uiDirections(uiDirections) {}
  // Good calls of a rated direction are rated (kRated, or kUnrated when no
  // tariff line holds them); every other call is kNotRated. The department
  // and person are those of the calling number for a rated or unrated call.
  SRatedCall Rate(const SCallFacts &facts) const;
  const CTariffs &Tariffs() const noexcept { return *m_pTariffs; }
  bool HasDirectory() const noexcept { return m_pDirectory != nullptr; }
  unsigned Directions() const noexcept { return m_uiDirections; }

 private:
  std::shared_ptr<const CTariffs> m_pTariffs;
  std::shared_ptr<const CDirectory> m_pDirectory;
  unsigned m_uiDirections;
};

}  // namespace qel
