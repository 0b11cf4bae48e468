// The report's values, texts and the finishing of a tally.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "report/ReportTally.h"
#include "store/CallSummaries.h"

namespace qel {

using namespace report_detail;

namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;

constexpr std::array<const char *, kReportDirections> kDirectionNames = {"Input", "Output", "Local", "Transit",
                                                                         "Unknown"};
constexpr std::array<const char *, kReportDurationBuckets> kBucketLabels = {
    "0-10 s", "10-30 s", "30-60 s", "1-3 min", "3-10 min", "10-30 min", "30-60 min", "1 h and more"};

int64_t FloorDiv(int64_t a, int64_t b) noexcept { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t FloorMod(int64_t a, int64_t b) noexcept { return a - FloorDiv(a, b) * b; }

}  // namespace

namespace report_detail {

// The buckets as the database's summaries count them.
const std::array<uint64_t, kReportDurationBuckets> kBucketLower = kCallDurationBucketLower;

int DirectionSlot(unsigned uiCode) noexcept {
  switch (uiCode) {
    case 1: return 0;   // Input
    case 0: return 1;   // Output
    case 3: return 2;   // Local
    case 2: return 3;   // Transit
    default: return 4;
  }
}

int DurationBucket(uint64_t uiSeconds) noexcept {
  int iBucket = 0;
  while (iBucket + 1 < kReportDurationBuckets && uiSeconds >= kBucketLower[iBucket + 1]) ++iBucket;
  return iBucket;
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsCalendarDate(int64_t iYear, int64_t iMonth, int64_t iDay) noexcept {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (iYear < 1 || iYear > 9999 || iMonth < 1 || iMonth > 12 || iDay < 1) return false;
  const bool bLeap = (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0;
  return iDay <= (iMonth == 2 && bLeap ? 29 : kDays[iMonth - 1]);
}

bool Latin1Before(const std::string &a, const std::string &b) noexcept {
  const auto weight = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == 0 ? 0x100u : unsigned{u};
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return weight(x) < weight(y); });
}

void SortEvents(SEvent *pFirst, SEvent *pLast) {
  const std::size_t uiCount = static_cast<std::size_t>(pLast - pFirst);
  const auto before = [](const SEvent &a, const SEvent &b) { return a.iMoment < b.iMoment; };
  if (std::is_sorted(pFirst, pLast, before)) return;
  if (uiCount < 2048) {
    std::sort(pFirst, pLast, before);
    return;
  }
  // A radix sort of the moments' distances from the earliest, 11 bits a
  // pass (calls of a few days take two passes, of centuries four).
  const auto [pMin, pMax] = std::minmax_element(pFirst, pLast, before);
  const int64_t iBase = pMin->iMoment;
  const uint64_t uiSpan = static_cast<uint64_t>(pMax->iMoment) - static_cast<uint64_t>(iBase);
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::vector<SEvent> scratch(uiCount);
  SEvent *pFrom = pFirst;
  SEvent *pTo = scratch.data();
  for (unsigned uiShift = 0; uiShift < 64 && (uiSpan >> uiShift) != 0; uiShift += kBits) {
    std::vector<std::size_t> starts(kBuckets, 0);
    const auto digit = [&](const SEvent &e) {
      return static_cast<std::size_t>(((static_cast<uint64_t>(e.iMoment) - static_cast<uint64_t>(iBase)) >> uiShift) &
                                      (kBuckets - 1));
    };
    for (std::size_t i = 0; i < uiCount; ++i) ++starts[digit(pFrom[i])];
    std::size_t uiSum = 0;
    for (std::size_t &uiStart : starts) uiSum += std::exchange(uiStart, uiSum);
    for (std::size_t i = 0; i < uiCount; ++i) pTo[starts[digit(pFrom[i])]++] = pFrom[i];
    std::swap(pFrom, pTo);
  }
  if (pFrom != pFirst) std::copy(pFrom, pFrom + uiCount, pFirst);
}

void CompactEvents(std::vector<SEvent> &events) {
  SortEvents(events.data(), events.data() + events.size());
  std::size_t uiOut = 0;
  for (std::size_t i = 0; i < events.size();) {
    SEvent merged = events[i];
    for (++i; i < events.size() && events[i].iMoment == merged.iMoment; ++i) merged.iDelta += events[i].iDelta;
    if (merged.iDelta != 0) events[uiOut++] = merged;
  }
  events.resize(uiOut);
}

namespace {

// The call-seconds of [iFrom, iTo) at iLevel calls per hour of the day.
void AddHourOfDay(std::array<uint64_t, 24> &hourSeconds, int64_t iFrom, int64_t iTo, uint64_t uiLevel) {
  // Whole days hold every hour of the day once.
  const int64_t iDays = (iTo - iFrom) / kSecondsPerDay;
  if (iDays > 0) {
    for (uint64_t &uiHour : hourSeconds) uiHour += uiLevel * static_cast<uint64_t>(iDays * kSecondsPerHour);
    iFrom += iDays * kSecondsPerDay;
  }
  while (iFrom < iTo) {
    const int64_t iHour = FloorDiv(iFrom, kSecondsPerHour);
    const int64_t iEnd = std::min(iTo, (iHour + 1) * kSecondsPerHour);
    hourSeconds[static_cast<std::size_t>(FloorMod(iHour, 24))] += uiLevel * static_cast<uint64_t>(iEnd - iFrom);
    iFrom = iEnd;
  }
}

}  // namespace

SSweep SweepEvents(const std::vector<SEvent> &events, std::array<uint64_t, 24> &hourSeconds) {
  SSweep sweep;
  int64_t iLevel = 0;
  int64_t iHour = 0;            // the clock hour being summed
  uint64_t uiHourSeconds = 0;   // its call-seconds so far
  bool bInHour = false;
  const auto offer = [&](int64_t iCandidate, uint64_t uiSeconds) {
    if (uiSeconds > sweep.uiBusySeconds) {
      sweep.uiBusySeconds = uiSeconds;
      sweep.iBusyHour = iCandidate;
    }
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    iLevel += events[i].iDelta;
    if (iLevel > 0 && static_cast<uint64_t>(iLevel) > sweep.uiPeak) sweep.uiPeak = static_cast<uint64_t>(iLevel);
    if (iLevel <= 0 || i + 1 == events.size()) continue;
    const uint64_t uiLevel = static_cast<uint64_t>(iLevel);
    int64_t iFrom = events[i].iMoment;
    const int64_t iTo = events[i + 1].iMoment;
    AddHourOfDay(hourSeconds, iFrom, iTo, uiLevel);
    while (iFrom < iTo) {
      const int64_t iThis = FloorDiv(iFrom, kSecondsPerHour);
      if (!bInHour || iThis != iHour) {
        if (bInHour) offer(iHour, uiHourSeconds);
        iHour = iThis;
        uiHourSeconds = 0;
        bInHour = true;
      }
      const int64_t iHourEnd = (iThis + 1) * kSecondsPerHour;
      const int64_t iEnd = std::min(iTo, iHourEnd);
      uiHourSeconds += uiLevel * static_cast<uint64_t>(iEnd - iFrom);
      iFrom = iEnd;
      // Whole hours at one level: the first of them stands for all.
      const int64_t iWholeEnd = FloorDiv(iTo, kSecondsPerHour) * kSecondsPerHour;
      if (iFrom == iHourEnd && iWholeEnd > iFrom) {
        offer(iHour, uiHourSeconds);
        offer(iThis + 1, uiLevel * static_cast<uint64_t>(kSecondsPerHour));
        iHour = FloorDiv(iWholeEnd, kSecondsPerHour) - 1;
        uiHourSeconds = uiLevel * static_cast<uint64_t>(kSecondsPerHour);
        iFrom = iWholeEnd;
      }
    }
  }
  if (bInHour) offer(iHour, uiHourSeconds);
  return sweep;
}

SSweep SweepHours(const std::vector<SHourSummary> &hours, std::array<uint64_t, 24> &hourSeconds) {
  SSweep sweep;
  int64_t iLevel = 0;   // calls in progress at the start of the hour
  int64_t iPrevious = 0;
  bool bFirst = true;
  const auto offer = [&](int64_t iCandidate, uint64_t uiSeconds) {
    if (uiSeconds > sweep.uiBusySeconds) {
      sweep.uiBusySeconds = uiSeconds;
      sweep.iBusyHour = iCandidate;
    }
  };
  for (const SHourSummary &hour : hours) {
    // The hours between without a change: all at one level, the first of
    // them standing for all.
    if (!bFirst && iLevel > 0 && hour.iHour > iPrevious + 1) {
      const uint64_t uiLevel = static_cast<uint64_t>(iLevel);
      AddHourOfDay(hourSeconds, (iPrevious + 1) * kSecondsPerHour, hour.iHour * kSecondsPerHour, uiLevel);
      offer(iPrevious + 1, uiLevel * static_cast<uint64_t>(kSecondsPerHour));
    }
    const int64_t iTop = iLevel + hour.iRise;
    if (iTop > 0 && static_cast<uint64_t>(iTop) > sweep.uiPeak) sweep.uiPeak = static_cast<uint64_t>(iTop);
    const int64_t iSeconds = iLevel * kSecondsPerHour + hour.iTraffic;
    if (iSeconds > 0) {
      hourSeconds[static_cast<std::size_t>(FloorMod(hour.iHour, 24))] += static_cast<uint64_t>(iSeconds);
      offer(hour.iHour, static_cast<uint64_t>(iSeconds));
    }
    iLevel += hour.iChange;
    iPrevious = hour.iHour;
    bFirst = false;
  }
  return sweep;
}

void SweepUnit(SUnitTally &unit) {
  CompactEvents(unit.events);
  unit.hourSeconds = {};
  unit.sweep = SweepEvents(unit.events, unit.hourSeconds);
  unit.bSwept = true;
  std::vector<SEvent>().swap(unit.events);
}

Report FinishReport(CReportTally &tally, const ReportFilter &filter, std::vector<std::string> sources) {
  Report report;
  report.filter = filter;
  report.sources = std::move(sources);
  report.totals = tally.totals;
  std::array<uint64_t, 24> hourSeconds{};
  for (SUnitTally &unit : tally.units) {
    ReportUnit out;
    out.name = unit.asName;
    out.counts = unit.counts;
    out.longestSeconds = unit.uiLongest;
    if (!unit.bSwept) SweepUnit(unit);
    for (int h = 0; h < 24; ++h) hourSeconds[h] += unit.hourSeconds[h];
    const SSweep &sweep = unit.sweep;
    out.peakSimultaneous = sweep.uiPeak;
    if (sweep.iBusyHour >= 0 || sweep.uiBusySeconds > 0) {
      out.busyHour = ReportHourText(sweep.iBusyHour);
      out.busyHourSeconds = sweep.uiBusySeconds;
    }
    report.units.push_back(std::move(out));
  }
  for (const auto &[day, counts] : tally.days) {
    report.days.push_back(ReportDayRow{ReportDateText(day), counts.uiCalls, counts.uiGood, counts.uiGoodSeconds});
  }
  for (int h = 0; h < 24; ++h) {
    report.hours[h].calls = tally.hourCalls[h];
    report.hours[h].trafficSeconds = hourSeconds[h];
  }
  for (int d = 0; d < kReportDirections; ++d) report.directions[d].counts = tally.directions[d];
  report.topCalling = tally.topCalling;
  report.topCalled = tally.topCalled;
  for (const auto &[text, calls] : tally.causes) report.causes.push_back(ReportCause{text, calls});
  std::stable_sort(report.causes.begin(), report.causes.end(),
                   [](const ReportCause &a, const ReportCause &b) { return a.calls > b.calls; });
  for (int b = 0; b < kReportDurationBuckets; ++b) report.durations[b].calls = tally.durations[b];
  report.undated = tally.uiUndated;
  return report;
}

}  // namespace report_detail

bool ParseReportDate(std::string_view asText, ReportDay &day) noexcept {
  if (asText.size() != 10 || asText[4] != '-' || asText[7] != '-') return false;
  int64_t aPart[3] = {0, 0, 0};
  const std::size_t aStart[3] = {0, 5, 8};
  const std::size_t aLength[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < aLength[p]; ++i) {
      const char c = asText[aStart[p] + i];
      if (c < '0' || c > '9') return false;
      aPart[p] = aPart[p] * 10 + (c - '0');
    }
  }
  if (!IsCalendarDate(aPart[0], aPart[1], aPart[2])) return false;
  day = DaysFromCivil(aPart[0], static_cast<unsigned>(aPart[1]), static_cast<unsigned>(aPart[2]));
  return true;
}

std::string ReportDateText(ReportDay day) {
  int64_t iYear = 0;
  unsigned uiMonth = 0, uiDay = 0;
  CivilFromDays(day, iYear, uiMonth, uiDay);
  char aText[32];
  std::snprintf(aText, sizeof aText, "%04lld-%02u-%02u", static_cast<long long>(iYear), uiMonth, uiDay);
  return aText;
}

std::string ReportHourText(int64_t iClockHour) {
  const int64_t iDay = FloorDiv(iClockHour, 24);
  char aText[16];
  std::snprintf(aText, sizeof aText, " %02d", static_cast<int>(FloorMod(iClockHour, 24)));
  return ReportDateText(iDay) + aText;
}

double ReportCounts::Asr() const noexcept {
  return calls == 0 ? 0.0 : static_cast<double>(good) * 100.0 / static_cast<double>(calls);
}
double ReportCounts::Minutes() const noexcept { return static_cast<double>(goodSeconds) / 60.0; }
double ReportCounts::AcdSeconds() const noexcept {
  return good == 0 ? 0.0 : static_cast<double>(goodSeconds) / static_cast<double>(good);
}

Report::Report() {
  for (int h = 0; h < 24; ++h) hours[h].hour = h;
  for (int d = 0; d < kReportDirections; ++d) directions[d].name = kDirectionNames[d];
  for (int b = 0; b < kReportDurationBuckets; ++b) {
    durations[b].label = kBucketLabels[b];
    durations[b].lowerSeconds = kBucketLower[b];
  }
}

const std::vector<std::string> &ReportDefinitionsText() {
  static const std::vector<std::string> kText = {
      "A call belongs to the day and hour of its start; a call without a valid start to those of its "
      "disconnection; a record with neither is counted as undated and nowhere else (a period does not "
      "exclude it). Dates and hours are the local time the unit stated.",
      "Good calls have the call result 1, failed calls 0; any other result is unknown. ASR = good calls / "
      "all calls x 100. ACD = the mean duration of good calls. Minutes = the durations of good calls / 60. "
      "ASR and ACD are 0 where there is nothing to divide.",
      "A good call occupies the time from its start to its start plus its duration. The traffic of a clock "
      "hour in Erlangs is the seconds of calls inside that hour / 3600 (a call crossing hours or midnight "
      "is split). The busy hour is the clock hour with the most traffic (the earlier one on a tie); the "
      "peak is the largest number of calls in progress at one moment (a call ending at a second does not "
      "overlap one starting then).",
      "Units are told apart by name without regard to letter case and spelt as their first call has it. "
      "The top lists hold the 20 numbers with the most calls (ties by number, ascending) with the minutes "
      "of their good calls; failure causes are the decoded disconnect causes of failed calls. Each duration "
      "bucket holds its lower bound and not its upper one."};
  return kText;
}

}  // namespace qel
