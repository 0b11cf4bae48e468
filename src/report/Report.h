// The traffic report: what the calls of one or more data files (or of the
// database's "calls" table) say at a glance. Calls, good and failed calls,
// answer-seizure ratio (ASR) and mean duration of good calls (ACD) per unit,
// per day, per hour of the day and per direction; the busy hour and the peak
// of simultaneous calls per unit; the numbers that call and are called most;
// the causes of failed calls; the durations of good calls.
//
// Definitions (ReportDefinitionsText() says the same in the report itself):
//  - A call belongs to the day and hour of its start moment; a call without a
//    valid start moment to its disconnect moment; a record with neither is
//    counted as undated and nowhere else. A moment is valid when it is a date
//    of the calendar in the years 1 to 9999 with hour 0-23, minute and second
//    0-59 (the local time as the unit stated it; GMT offsets are not used).
//  - Good = call result 1, failed = 0, every other result is unknown.
//    ASR = good / all * 100; ACD = the mean duration of good calls;
//    minutes = the durations of good calls / 60; ASR and ACD are 0 where
//    there is nothing to divide.
//  - A good call with a valid start occupies [start, start + duration). The
//    traffic of a clock hour in Erlangs is the seconds of those intervals
//    inside the hour / 3600 (a call crossing hours or midnight is split). The
//    busy hour of a unit is its clock hour with the most traffic (the earlier
//    hour on a tie); the peak of simultaneous calls is the largest number of
//    its intervals that hold one moment (an interval ends before another one
//    starts at the same second).
//  - Units are told apart by name without regard to (ASCII) letter case; a
//    unit is spelt as its first call has it and listed in the order of its
//    first call. The top lists hold the 20 numbers with the most calls (ties
//    by number, ascending); a record whose number cannot be rendered (no
//    header octet, no digits) is left out of that list.
//
// Texts in a report (unit names, numbers, cause texts) are UTF-8: the
// records' single-byte texts are Latin-1 and are converted once, as the
// database stores them.
//
// Nothing here uses Qt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/SimpleRecord.h"
#include "extract/ExportFilter.h"

namespace qel {

// --- What is reported -----------------------------------------------------------

// A day as the number of days since 1970-01-01 (proleptic Gregorian calendar).
using ReportDay = int64_t;

struct ReportFilter {
  // The period, both days included (local time of the records); unset: open.
  std::optional<ReportDay> fromDay;
  std::optional<ReportDay> toDay;
  // The units reported, compared without regard to letter case (Latin-1
  // spelling, as on the command line); empty: every unit.
  std::vector<std::string> units;
  // The direction, call result and connection type switches of a mask; unset:
  // every record. A record passes as it passes an export with that mask.
  std::optional<ExportFilter> mask;
  // How the filters are shown in the report (the mask file's name, for one).
  std::string asMaskName;
};

// "YYYY-MM-DD" of an existing date (years 1 to 9999) as a day; false otherwise.
bool ParseReportDate(std::string_view asText, ReportDay &day) noexcept;
// "YYYY-MM-DD".
std::string ReportDateText(ReportDay day);

// Counts of calls by result, and the seconds of the good ones.
struct ReportCounts {
  uint64_t calls = 0;     // good + failed + unknown
  uint64_t good = 0;      // call result 1
  uint64_t failed = 0;    // call result 0
  uint64_t unknown = 0;   // any other result
  uint64_t goodSeconds = 0;

  double Asr() const noexcept;          // good / calls * 100, 0 without calls
  double Minutes() const noexcept;      // goodSeconds / 60
  double AcdSeconds() const noexcept;   // goodSeconds / good, 0 without good calls
  bool operator==(const ReportCounts &) const = default;
};

struct ReportUnit {
  std::string name;   // as its first call spells it
  ReportCounts counts;
  uint64_t longestSeconds = 0;   // the longest good call
  // The clock hour with the most traffic, "YYYY-MM-DD HH"; empty without
  // traffic. Its traffic in call-seconds (Erlangs = busyHourSeconds / 3600).
  std::string busyHour;
  uint64_t busyHourSeconds = 0;
  uint64_t peakSimultaneous = 0;
  bool operator==(const ReportUnit &) const = default;
};

struct ReportDayRow {
  std::string date;   // "YYYY-MM-DD"
  uint64_t calls = 0;
  uint64_t good = 0;
  uint64_t goodSeconds = 0;   // of the good calls that belong to the day
  bool operator==(const ReportDayRow &) const = default;
};

struct ReportHourRow {
  int hour = 0;                  // 0..23
  uint64_t calls = 0;            // calls that belong to this hour of any day
  uint64_t trafficSeconds = 0;   // seconds of good calls inside this hour of any day
  bool operator==(const ReportHourRow &) const = default;
};

// The directions in the order "Input", "Output", "Local", "Transit",
// "Unknown" (the last one every code but 0..3).
inline constexpr int kReportDirections = 5;
struct ReportDirectionRow {
  std::string name;
  ReportCounts counts;
  bool operator==(const ReportDirectionRow &) const = default;
};

inline constexpr std::size_t kReportTopNumbers = 20;
struct ReportNumber {
  std::string number;   // the digits as the export renders them
  uint64_t calls = 0;
  uint64_t goodSeconds = 0;
  bool operator==(const ReportNumber &) const = default;
};

struct ReportCause {
  std::string text;   // the decoded disconnect cause ("" without a cause)
  uint64_t calls = 0;   // failed calls with this text
  bool operator==(const ReportCause &) const = default;
};

// The durations of good calls: "0-10 s", "10-30 s", "30-60 s", "1-3 min",
// "3-10 min", "10-30 min", "30-60 min", "1 h and more"; each bucket holds
// its lower bound and not its upper one.
inline constexpr int kReportDurationBuckets = 8;
struct ReportDurationBucket {
  std::string label;
  uint64_t lowerSeconds = 0;
  uint64_t calls = 0;
  bool operator==(const ReportDurationBucket &) const = default;
};

// --- What the calls cost (with a tariff file) ----------------------------------

// The costs of some rated calls: amounts in the currency's minor unit, sums of
// the rounded costs of the calls.
struct ReportCost {
  uint64_t rated = 0;           // calls rated
  uint64_t billedSeconds = 0;
  int64_t cost = 0;
  bool operator==(const ReportCost &) const = default;
};

struct ReportCostRow {
  std::string name;         // department, person or tariff
  std::string department;   // a person's department ("" for the other lists)
  ReportCost cost;
  bool operator==(const ReportCostRow &) const = default;
};

// One line of the chargeback: the rated calls of a person of a department in
// a month.
struct ReportChargeback {
  std::string month;   // "YYYY-MM"
  std::string department;
  std::string person;
  ReportCost cost;
  bool operator==(const ReportChargeback &) const = default;
};

struct ReportCosts {
  std::string currency;   // the code
  int decimals = 2;
  ReportCost totals;
  std::vector<ReportCost> units;        // beside Report::units, entry by entry
  std::vector<ReportCost> days;         // beside Report::days
  std::vector<ReportCost> topCalling;   // beside Report::topCalling
  // By cost descending, then name (and department) ascending.
  std::vector<ReportCostRow> departments;
  std::vector<ReportCostRow> people;
  std::vector<ReportCostRow> destinations;   // by tariff name
  // Ascending by month, department, person.
  std::vector<ReportChargeback> chargeback;
  // Calls that are rated but that no tariff line holds, and their seconds.
  uint64_t unratedCalls = 0;
  uint64_t unratedSeconds = 0;
  bool operator==(const ReportCosts &) const = default;
};

struct Report {
  ReportFilter filter;                // the filters it was computed with
  std::vector<std::string> sources;   // the data files or the database target, for the header
  ReportCounts totals;
  std::vector<ReportUnit> units;      // in order of first call
  std::vector<ReportDayRow> days;     // ascending
  std::array<ReportHourRow, 24> hours{};
  std::array<ReportDirectionRow, kReportDirections> directions{};
  std::vector<ReportNumber> topCalling;   // by calls descending, then number ascending
  std::vector<ReportNumber> topCalled;
  std::vector<ReportCause> causes;        // by calls descending, then text ascending
  std::array<ReportDurationBucket, kReportDurationBuckets> durations{};
  uint64_t undated = 0;
  // With a tariff file: what the calls cost.
  std::optional<ReportCosts> costs;

  // An empty report: the 24 hours, the directions and the buckets named, all
  // counts 0.
  Report();
};

// "YYYY-MM-DD HH" of a clock hour given as hours since 1970-01-01 00:00.
std::string ReportHourText(int64_t iClockHour);

// The definitions above as a few sentences, for the report's readers.
const std::vector<std::string> &ReportDefinitionsText();

// --- Computing it -----------------------------------------------------------------

// Progress of a computation: work done of a total (records, or 0 of 0 when
// the total is not known); false asks to stop. Called from the computing
// thread only, now and then (not per record).
using ReportProgress = std::function<bool(uint64_t uiDone, uint64_t uiTotal)>;

enum class EReportResult { kDone, kCancelled, kFailed };

struct ReportOutcome {
  EReportResult eResult = EReportResult::kFailed;
  std::string asMessage;   // kFailed: what went wrong ("FILE: the system's text")
  Report report;
};

class CRating;

struct ReportOptions {
  unsigned uiThreads = 0;   // 0: as the pass chooses; 1: the calling thread alone
  ReportProgress progress;
  // From the database: the calls rated with this rating; without one, the
  // costs stored in "call_costs" (when it holds any).
  const CRating *pRating = nullptr;
};

// The report over the records of the data files, in the order given (the
// first call of a unit is looked for in that order). A data file is read as
// the Extractor reads it: the header checked, older layouts converted, the
// records ending at a short read (a truncated last record is left out) or
// before a record that cannot be converted. A file that cannot be opened, is
// refused or whose reading fails part-way fails the report (kFailed with the
// file's name and the reason): a report never leaves out records silently.
ReportOutcome ComputeReport(const std::vector<std::string> &files, const ReportFilter &filter,
                            const ReportOptions &options = {});

// The report over records in memory (tests, and a caller that holds them).
Report ComputeReportFromRecords(const std::vector<SimpleRecord> &records, const ReportFilter &filter);

// The report computed by the database over its "calls" table ("sqlite:PATH"
// or a PostgreSQL URI, as for --database). The same report as from the data
// files whose records were stored there, with units in the order of their
// first row by data file name and position.
ReportOutcome ComputeReportFromDatabase(const std::string &asTarget, const ReportFilter &filter,
                                        const ReportOptions &options = {});

// --- Costs -----------------------------------------------------------------------

// Adds the costs of the report's calls, as the rating rates them, to a report
// computed over the same data files or records with the same filter. A
// failure of reading is false with "FILE: the system's text".
bool AddReportCosts(Report &report, const std::vector<std::string> &files, const ReportFilter &filter,
                    const CRating &rating, std::string &asError);
void AddReportCostsFromRecords(Report &report, const std::vector<SimpleRecord> &records, const ReportFilter &filter,
                               const CRating &rating);

// Rates the stored calls of the period (the days of their start moment, or
// of their disconnect moment without one; unset: open) again in one
// transaction: their rows in "call_costs" are replaced, no other row is
// touched. The table is created where it is missing.
struct RateCounts {
  uint64_t uiRated = 0;
  uint64_t uiUnrated = 0;
  uint64_t uiReplaced = 0;   // rows of the period there before
};
bool RateDatabaseCalls(const std::string &asTarget, const CRating &rating, std::optional<ReportDay> fromDay,
                       std::optional<ReportDay> toDay, RateCounts &counts, std::string &asError);

// The same for the calls stored from one data file (by its name), as the
// background store rates them after storing them; the second form loads
// the tariff file and the directory (empty: none) first.
bool RateStoredDataFile(const std::string &asTarget, const CRating &rating, const std::string &asDataFile,
                        RateCounts &counts, std::string &asError);
bool RateStoredDataFileWith(const std::string &asTarget, const std::string &asTariffs, const std::string &asDirectory,
                            const std::string &asDataFile, std::string &asError);

// The chargeback as RFC 4180 CSV (comma, quotes where needed, CR LF, UTF-8):
// the header "month,department,person,calls,billed_minutes,cost" and one row
// per month, department and person.
std::string ChargebackCsv(const ReportCosts &costs);

// --- Writing it ---------------------------------------------------------------------

// The totals and the per-unit table as text, lines ending "\n".
void WriteReportText(const Report &report, std::ostream &out);
// The report as JSON with the keys "totals", "units", "days", "hours",
// "directions", "top_calling", "top_called", "causes", "durations",
// "undated", and "filter" and "definitions" (a document of its own, UTF-8).
void WriteReportJson(const Report &report, std::ostream &out);
// One self-contained web page: inline CSS and SVG charts, no script, no
// reference to anything outside the page; readable on a phone, printable.
void WriteReportHtml(const Report &report, std::ostream &out);

// Writes the text to the file at once or not at all: a temporary file beside
// it, flushed and renamed over it; a new file gets 0640, as it names calling
// numbers. False with the system's text otherwise.
bool SaveReportFile(const std::string &asPath, std::string_view asText, std::string &asError);

}  // namespace qel
