// The summary of a data file: accepted records grouped by data file and PBX
// unit, counted by call result, direction and connection type; rejected
// records are counted as skipped. The window that draws it is a view over
// this model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/SimpleRecord.h"
#include "platform/LocalTime.h"

namespace qel {

// A moment as whole seconds since 1970-01-01 00:00:00 of the proleptic
// Gregorian calendar (no time zone: the record's local time).
using SummaryMoment = int64_t;

struct CivilDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The moment of a valid civil date and time (no check).
SummaryMoment MomentOf(const CivilDateTime &dateTime) noexcept;
CivilDateTime CivilOf(SummaryMoment moment) noexcept;
// The moment as a local date-time value (the same calendar), for display.
inline CDateTime ToDateTime(SummaryMoment moment) noexcept { return CDateTime::FromMilliseconds(moment * 1000); }

// Checks the date and time of a record's STimeStruct: year 1995..2050, a date
// that exists in the calendar, hour 0..23, minute and second 0..59. The GMT
// offset fields are not used.
bool RecordTimeToMoment(const STimeStruct &time, SummaryMoment &moment) noexcept;

// Counters of one call result ("Good" or "Failed"). All counters are 32-bit.
struct SummaryCounts {
  // One counter per connection type code 0..53; the entries of codes 7 and 10
  // stay 0 because those codes count as unknown.
  std::array<uint32_t, 54> types{};
  uint32_t unknownType = 0;   // codes 7, 10 and above 53
  // Indexed by direction code: 0 "Output", 1 "Input", 2 "Transit", 3 "Local",
  // 4 "Unknown" (every other code).
  std::array<uint32_t, 5> directions{};

  uint64_t Total() const noexcept;
  // The counter of a connection type code as the summary shows it (the
  // "Unknown" type counter for 7, 10 and codes outside 0..53).
  uint32_t TypeCount(int iCode) const noexcept;
};

class TSummaryItem {
 public:
  const std::string &UnitName() const noexcept { return m_asUnitName; }
  const std::string &FileName() const noexcept { return m_asFileName; }
  SummaryMoment EarliestStart() const noexcept { return m_EarliestStart; }
  SummaryMoment LatestEnd() const noexcept { return m_LatestEnd; }
  const SummaryCounts &Good() const noexcept { return m_Good; }
  const SummaryCounts &Failed() const noexcept { return m_Failed; }

  // The pair belongs to this item (names equal without regard to case), or
  // the item is new (no counts, both names empty).
  bool Matches(std::string_view asFileName, std::string_view asUnitName) const noexcept;
  // Checks the record's dates and counts it; false when it is refused.
  bool AcceptRecord(std::string_view asFileName, const SimpleRecord &record);
  // AcceptRecord for a record of an item the caller has matched already
  // (not a new one): the dates are checked and the record counted.
  bool AcceptMatchedRecord(const SimpleRecord &record) noexcept;

 private:
  friend class TSummary;
  bool IsNew() const noexcept;

  std::string m_asUnitName;
  std::string m_asFileName;
  SummaryMoment m_EarliestStart = kInitialEarliest;
  SummaryMoment m_LatestEnd = kInitialLatest;
  SummaryCounts m_Good;
  SummaryCounts m_Failed;

 public:
  static const SummaryMoment kInitialEarliest;   // 9999-12-31 23:59:59
  static const SummaryMoment kInitialLatest;     // 1900-01-01 00:00:00
};

// The summary of consecutive records of one data file, as one pass (or one
// thread of a pass) gathers it before TSummary::AddPart takes it over. It
// counts each record exactly as TSummary::AddRecord does with the file's
// name, but knows that the file does not change: per unit, by its name
// without regard to case in the order of the first accepted record, the
// spelling of that record, the counts and the span of the start and end
// times; and the skipped records.
class TSummaryPart {
 public:
  TSummaryPart() noexcept;
  // Accepts the record into its unit's entry or counts it as skipped.
  // Never throws (without memory for a new unit the record is skipped).
  void AddRecord(const SimpleRecord &record) noexcept;

  uint64_t SkippedCount() const noexcept { return m_uiSkipped; }
  std::size_t UnitCount() const noexcept { return m_Units.size(); }

  // A date and time packed so that the order of the numbers is the order of
  // the moments: year, month, day, hour, minute and second from the most
  // significant byte down. Checked as RecordTimeToMoment checks it.
  static bool TimeKey(const STimeStruct &time, uint64_t &uiKey) noexcept;
  static SummaryMoment MomentOfKey(uint64_t uiKey) noexcept;

 private:
  friend class TSummary;
  struct SUnit {
    std::string asSpelling;   // the unit name of its first accepted record
    SummaryCounts good;
    SummaryCounts failed;
    uint64_t uiEarliestStart = ~uint64_t{0};   // time keys
    uint64_t uiLatestEnd = 0;
  };
  // The entry of the record's unit (a new one when there is none).
  std::size_t UnitOf(const SimpleRecord &record);

  std::vector<SUnit> m_Units;
  std::unordered_map<std::string, std::size_t> m_ByFolded;   // folded unit name -> entry
  // The entries of unit name fields met lately, by the field's 26 bytes as
  // they stand (the bytes behind the end of the name included): most records
  // find their unit here without folding or hashing the name.
  struct SRecent {
    char aField[kUnitNameSize];
    uint32_t uiUnit;
  };
  static constexpr unsigned kRecentBits = 8;
  static constexpr std::size_t kRecentSlots = std::size_t{1} << kRecentBits;
  std::array<SRecent, kRecentSlots> m_Recent;
  std::string m_asKey;
  uint64_t m_uiSkipped = 0;
};

class TSummary {
 public:
  // Accepts the record into the item of its data file and unit (a new item
  // when there is none) or counts it as skipped. Never throws.
  bool AddRecord(std::string_view asFileName, const SimpleRecord &record) noexcept;
  // Takes over the records of a part of the data file asFileName, as if each
  // of them had been offered to AddRecord with that name in turn. Parts of
  // one file are added in the order of their records. Never throws.
  void AddPart(std::string_view asFileName, const TSummaryPart &part) noexcept;
  void ClearSummary() noexcept;

  const std::vector<TSummaryItem> &Items() const noexcept { return m_Items; }
  const TSummaryItem *FindItem(std::string_view asFileName, std::string_view asUnitName) const noexcept;
  // Unit names of all items in summary order.
  std::vector<std::string> UnitNames() const;

  uint64_t SkippedCount() const noexcept { return m_uiSkipped; }
  // The sum of the Good and Failed totals of all items.
  uint64_t LoadedCount() const noexcept;

  // "Loaded records: %d    Skipped records: %d" when records were skipped,
  // "Loaded records: %d" otherwise; empty when the summary has no item.
  std::string HeaderLine() const;

 private:
  // The item of the pair, or m_Items.size() when there is none.
  std::size_t FindIndex(std::string_view asFileName, std::string_view asUnitName);
  void Remember(std::size_t uiItem);

  std::vector<TSummaryItem> m_Items;
  uint64_t m_uiSkipped = 0;
  std::size_t m_uiLastMatch = 0;   // item of the previous record, tried first
  // The items by their names without regard to case: per data file (a
  // summary holds few), the items by unit name. Items are unique per pair,
  // so the item found is the first matching one.
  struct SFileItems {
    std::string asFoldedFile;
    std::unordered_map<std::string, std::size_t> units;   // folded unit name -> item
  };
  std::vector<SFileItems> m_Files;
  std::size_t m_uiLastFile = 0;         // entry of the last file name met
  std::string m_asLastFileSpelling;     // that name as it was spelt
  bool m_bLastFileKnown = false;
  std::string m_asKey;                  // folded unit name of the record at hand
};

// --- The summary as the panel shows it, and as text ---------------------------

// The columns of an item's table after the row labels, in the panel's order:
// "Total", the directions "Input", "Output", "Local", "Transit", "Unknown",
// then the connection types from "Transparent" to "No-Routing" and the
// "Unknown" type counter.
struct SummaryColumn {
  const char *pHeading;
  enum class EKind { kTotal, kDirection, kType, kUnknownType } eKind;
  int iCode;   // direction or connection type code
};
const std::vector<SummaryColumn> &SummaryColumns();
// The column's count in a count set.
uint64_t SummaryColumnValue(const SummaryCounts &counts, const SummaryColumn &column) noexcept;

// An item's table, cell by cell: each number formatted "%6d", each column as
// wide as the widest of its heading and its two numbers. The panel draws
// these cells (headings centred, numbers right-aligned), the text form
// prints them.
struct SummaryTable {
  std::vector<std::string> headings;   // per column of SummaryColumns
  std::vector<std::string> good;
  std::vector<std::string> failed;
  std::vector<std::size_t> widths;     // characters per column
};
SummaryTable ItemTable(const TSummaryItem &item);

// The summary as text for standard output: the header line (also when no
// item was loaded, so that a script always gets the counts), then per item,
// after an empty line, its file name, its unit name, "From: " start " to "
// end in the short date and long time format, and the table: a heading row
// and the rows "Good" and "Failed", with rules between the label column, the
// "Total" column, the directions and the types. Lines end with "\n".
std::string SummaryText(const TSummary &summary, const CLocaleFormats &formats);

// The unit name of a record: its text up to the zero byte, at most the 26
// bytes of the field.
std::string_view RecordUnitName(const SimpleRecord &record) noexcept;

// Comparison of single-byte texts without regard to (ASCII) letter case.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept;

}  // namespace qel
