// The traffic summaries of a PostgreSQL call store: small tables that the
// database keeps in step with "calls" (a trigger after every INSERT or COPY
// into it, in the same transaction), so that a report over every stored call,
// or over some units, reads the summaries instead of every call.
//
//   report_first     (qel_name, data_file) -> the first position of a dated call
//   report_undated   (qel_name) -> calls with neither a start nor a disconnection
//   report_counts    (qel_name, clock hour of the dated moment, result class,
//                     direction class, duration bucket) -> calls, seconds, longest
//   report_calling,
//   report_called    (number) -> dated calls, seconds of the good ones
//   report_unit_calling,
//   report_unit_called (qel_name, number) -> the same per unit
//   report_causes    (qel_name, decoded cause) -> dated failed calls
//   report_blocks    (unit folded to ASCII lower case, block of five minutes
//                     since 1970-01-01 00:00) -> the change of good calls in
//                     progress per second of the block (at most 300 pairs),
//                     their sum, highest running sum and call-seconds up to
//                     the block's end
//   report_hours     (folded unit, clock hour since 1970-01-01 00:00) -> what
//                     the sweep needs of its blocks: the same three figures
//                     for the hour
//   report_summary_state (version) -> one row once every table is complete
//
// Summaries found missing or of another version are rebuilt from "calls"
// under the schema lock, with writers held off. Rows of "calls" changed,
// deleted or truncated (by hand: the programs only add rows) leave the
// summaries without their state, so that reports count over "calls" until
// the next store rebuilds them.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel {

class CCallRow;

// The version of the summaries' definitions (a digest of their statements):
// summaries of another version are rebuilt by the next store, and a report
// reads them only when their version is this one.
const std::string &CallSummaryVersion();

// The lower bounds in seconds of the eight duration buckets of good calls.
inline constexpr std::array<uint64_t, 8> kCallDurationBucketLower = {0, 10, 30, 60, 180, 600, 1800, 3600};

// SQL expressions over a row of "calls".
std::string SqlResultClass();      // 1 good, 0 failed, 2 any other result
std::string SqlDirectionClass();   // 0 Input, 1 Output, 2 Local, 3 Transit, 4 other
std::string SqlDurationBucket();   // 0..7 by kCallDurationBucketLower
std::string SqlFoldedUnit();       // the unit's name with ASCII letters in lower case

// The summaries' tables, report_summary_state first.
const std::vector<std::string> &CallSummaryTables();

// Whether the database's summaries are complete, of this version and kept
// up to date by their triggers: "t" or "f" from CallSummaryStateQuery(),
// which may be run only when CallSummaryTableQuery() said "t" (the state's
// table is there).
std::string CallSummaryTableQuery();
std::string CallSummaryStateQuery();
// Both queries in the open transaction.
bool CallSummariesCurrent(PGconn *pConn, bool &bCurrent, std::string &asError);

// The statements that drop and create the summaries, the triggers included,
// and fill them from the calls stored (to be run under the schema lock, in
// one transaction).
std::vector<std::string> CallSummaryRebuildStatements();

// Tells the summaries' trigger to leave the transaction's rows to its
// CSummaryTally (set in the transaction itself, so that no session state is
// relied on).
inline constexpr const char *kSummariesByTally = "SET LOCAL qel.summaries = 'tally'";

// The summaries' share of the rows one store writes in its transaction,
// gathered as the rows go out (the trigger leaves such a session's rows
// alone) and added to the tables at once before the commit: each summary row
// is written once per transaction rather than once per statement, and the
// seconds of the good calls are merged here rather than by the database.
// A row counts once the database has taken it: the rows of a chunk wait
// until the chunk is stored or rolled back.
class CSummaryTally {
 public:
  void Clear();
  // A row of the chunk being sent.
  void AddPending(const CCallRow &row);
  // The chunk's rows are all stored, only those of (key, position), or none.
  void KeepPending();
  void KeepPending(const std::set<std::pair<std::string, int64_t>> &stored);
  void DropPending() { m_Pending.clear(); }
  // Adds the numbers' counts, or the blocks' changes, to their tables once
  // the tally holds many of them, so that its memory stays bounded however
  // many distinct numbers and however long a time a transaction's rows
  // bring (under the summaries' lock, held then until the transaction ends).
  bool WriteIfLarge(PGconn *pConn, std::string &asError);
  // Adds the tally to the summaries in the open transaction (after the
  // summaries' lock). Summaries found missing or of another version are
  // rebuilt instead, which counts this transaction's rows too. False with
  // the database's text.
  bool Write(PGconn *pConn, std::string &asError);

 private:
  struct SFact {
    std::array<uint8_t, 32> key{};   // the record key
    int64_t iPosition = 0;
    uint32_t uiUnit = 0;       // index in m_Units
    uint32_t uiDataFile = 0;   // index in m_DataFiles
    std::string asHour;        // "YYYY-MM-DD HH" of the dated moment; "" undated
    int8_t iResult = 2;        // 1 good, 0 failed, 2 other
    int8_t iDirection = 4;
    int8_t iBucket = -1;
    bool bDuration = false;
    int64_t iDuration = 0;
    bool bCalling = false, bCalled = false;
    std::string asCalling, asCalled, asCause;
    bool bInterval = false;    // a good call with a start and a duration
    int64_t iStart = 0;        // seconds since 1970-01-01 00:00
  };
  struct SCounts {
    int64_t iCalls = 0;
    int64_t iSeconds = 0;
    bool bLongest = false;
    int64_t iLongest = 0;
  };
  struct SNumber {
    int64_t iCalls = 0;
    int64_t iGoodSeconds = 0;
  };
  // The counts of one unit's clock hour by result (3), direction (5) and
  // bucket (-1..7).
  static constexpr std::size_t kCountSlots = 3 * 5 * 9;
  using SHourCounts = std::array<SCounts, kCountSlots>;
  struct SUnit {
    std::string asName;   // qel_name ("" for none)
    int64_t iUndated = 0;
    std::map<uint32_t, int64_t> first;   // data file -> first position
    std::unordered_map<std::string, SHourCounts> counts;
    std::unordered_map<std::string, SNumber> calling, called;
    std::map<std::string, int64_t> causes;
    // block of five minutes -> change of calls in progress per second of it
    std::unordered_map<int64_t, std::vector<int32_t>> blocks;
  };
  uint32_t Intern(std::vector<std::string> &names, const char *pText, std::size_t uiLength);
  void Keep(const SFact &fact);
  bool WriteNumbers(PGconn *pConn, std::string &asError);
  bool WriteBlocks(PGconn *pConn, std::string &asError);

  // Entries of the numbers' tables (about 90 bytes each) and blocks (1.2
  // KB each) that make the tally write them out before the commit: about
  // 45 and 20 MB. A number written out and met again is written again, so
  // the bounds are far above what a data file of a day usually holds.
  static constexpr std::size_t kManyNumbers = 1 << 19;
  static constexpr std::size_t kManyBlocks = 1 << 14;
  std::size_t m_uiNumbers = 0;
  std::size_t m_uiBlocks = 0;

  std::vector<SFact> m_Pending;
  std::vector<std::string> m_Units, m_DataFiles;
  std::vector<SUnit> m_Tallies;   // by unit index
  std::unordered_map<std::string, SNumber> m_Calling, m_Called;
};

}  // namespace qel
