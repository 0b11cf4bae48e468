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
//   report_hours     (unit folded to ASCII lower case, clock hour since
//                     1970-01-01 00:00) -> the change of good calls in progress
//                     per second of the hour (at most 3 600 pairs), and what
//                     the sweep needs of them: their sum, the highest running
//                     sum, and their call-seconds within the hour
//   report_summary_state (version) -> one row once every table is complete
//
// Summaries found missing or of another version are rebuilt from "calls"
// under the schema lock, with writers held off.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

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

// The statements that drop and create the summaries, the trigger included,
// and fill them from the calls stored (to be run under the schema lock, in
// one transaction).
std::vector<std::string> CallSummaryRebuildStatements();

}  // namespace qel
