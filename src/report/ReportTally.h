// The report's counters as both sources fill them: the pass over data files
// (ReportEngine.cpp) and the queries over the database (ReportDatabase.cpp)
// fill one CReportTally each, and FinishReport turns it into a Report. The
// intervals of good calls are kept per unit as a map of moments to the
// change of the number of calls in progress (+1 at a start, -1 at an end,
// summed per second), which is all that the busy hour, the traffic per hour
// and the peak of simultaneous calls need: its size is bounded by the
// distinct start and end seconds of the unit, not by its calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report/Report.h"

namespace qel::report_detail {

struct SEvent {
  int64_t iMoment;   // seconds since 1970-01-01 00:00:00 (local time of the records)
  int64_t iDelta;    // calls starting minus calls ending at that second
};

// Sorts the events by moment (those of one moment in any order).
void SortEvents(SEvent *pFirst, SEvent *pLast);
// Sorts the events by moment and sums those of one moment into one (events
// of a sum 0 are dropped). Keeps the vector's memory.
void CompactEvents(std::vector<SEvent> &events);

// What the intervals of one unit say: the peak of calls in progress, the
// clock hour with the most traffic (the earliest on a tie; -1 without
// traffic) with its call-seconds, and the call-seconds per hour of the day
// (added to hourSeconds). The events must be compacted.
struct SSweep {
  uint64_t uiPeak = 0;
  int64_t iBusyHour = -1;   // hours since 1970-01-01 00:00
  uint64_t uiBusySeconds = 0;
};
SSweep SweepEvents(const std::vector<SEvent> &events, std::array<uint64_t, 24> &hourSeconds);

// What one clock hour of a unit's events says: the hour (since 1970-01-01
// 00:00), the sum of its changes, the highest running sum of its changes
// (from 0 at the hour's start) and their call-seconds up to the hour's end.
struct SHourSummary {
  int64_t iHour;
  int64_t iChange;
  int64_t iRise;
  int64_t iTraffic;
};
// The sweep of the hours' summaries (ascending hours, those without a change
// left out or not): what SweepEvents says of the events they summarise.
SSweep SweepHours(const std::vector<SHourSummary> &hours, std::array<uint64_t, 24> &hourSeconds);

struct SUnitTally {
  std::string asName;   // UTF-8, as its first call spells it
  ReportCounts counts;
  uint64_t uiLongest = 0;
  std::vector<SEvent> events;
  // Set where the events were swept already (on a thread of their own):
  // what they said, with their call-seconds per hour of the day.
  bool bSwept = false;
  SSweep sweep;
  std::array<uint64_t, 24> hourSeconds{};
};

// Compacts and sweeps the unit's events into its sweep (and frees them).
void SweepUnit(SUnitTally &unit);

struct SDayTally {
  uint64_t uiCalls = 0;
  uint64_t uiGood = 0;
  uint64_t uiGoodSeconds = 0;
};

struct CReportTally {
  ReportCounts totals;
  std::vector<SUnitTally> units;             // in order of first call
  std::map<ReportDay, SDayTally> days;
  std::array<uint64_t, 24> hourCalls{};
  std::array<ReportCounts, kReportDirections> directions{};   // in the report's order
  std::vector<ReportNumber> topCalling;      // final (sorted, at most 20)
  std::vector<ReportNumber> topCalled;
  std::map<std::string, uint64_t> causes;    // UTF-8 text -> failed calls
  std::array<uint64_t, kReportDurationBuckets> durations{};
  uint64_t uiUndated = 0;
};

// The report's index of a direction code: "Input", "Output", "Local",
// "Transit", "Unknown" (every code but 0..3).
int DirectionSlot(unsigned uiCode) noexcept;
// The bucket of a good call's duration.
int DurationBucket(uint64_t uiSeconds) noexcept;
// Lower bounds of the buckets in seconds.
extern const std::array<uint64_t, kReportDurationBuckets> kBucketLower;

// The report of the tally (the tally's events are used up; units swept
// already are taken as they are).
Report FinishReport(CReportTally &tally, const ReportFilter &filter, std::vector<std::string> sources);

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t iYear, unsigned uiMonth, unsigned uiDay) noexcept;
void CivilFromDays(int64_t iDays, int64_t &iYear, unsigned &uiMonth, unsigned &uiDay) noexcept;
bool IsCalendarDate(int64_t iYear, int64_t iMonth, int64_t iDay) noexcept;

// Orders texts as their UTF-8 forms order: byte by byte, except that a zero
// byte (stored as U+FFFD) sorts after every other byte.
bool Latin1Before(const std::string &a, const std::string &b) noexcept;

}  // namespace qel::report_detail
