// A small stand-in for the Collector's connection thread: dials a unit and
// runs the link's phases one after the other, collecting what they report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"

namespace qel::test {

struct CollectorConfig {
  std::string host = "127.0.0.1";
  uint16_t uiPort = 0;
  uint8_t uiCipherType = 0;   // 0 clear, 1 RC6
  std::vector<uint8_t> key;   // RC6 key; empty = the built-in default key
  uint32_t uiEvents = 0;      // the run ends once this many records have arrived
  uint32_t uiReplyTimeoutMs = 10000;
  uint32_t uiIdlePeriodMs = 50;  // the run mode's idle period (dummy messages, end check)
  // End the run as the user does: an enciphered "Terminate mode" from another
  // thread while RunMode waits, instead of the TerminateMode phase.
  bool bUserTerminate = false;
  std::string unitName = "sim-unit";
};

struct CollectorResult {
  std::vector<std::string> trace;
  std::vector<std::string> reasons;
  std::vector<SimpleRecord> records;  // records handed to the record sink
  std::string failedPhase;            // first phase that failed; empty when all succeeded
  uint8_t uiMode = 0;
  int iOutcome = -1;                  // Authenticate's outcome code
  bool bOrderly = true;

  bool Traced(const std::string &line) const;
  bool Reason(const std::string &reason) const;
  std::string TraceText() const;  // for failure messages
};

// Connects and runs Authenticate, RequestModes, SetMode, RunMode, TerminateMode
// and TerminateSession; stops at the first failure (RunMode's end counts as
// success when the wanted number of records has arrived).
CollectorResult RunCollectorSession(const CollectorConfig &config);

}  // namespace qel::test
