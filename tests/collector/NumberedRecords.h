// Data files whose records carry their number, for the tests that kill a
// Collector or a recopy and then check that each record is in exactly one
// place: the header, the numbered records and the tally of what was found.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"

namespace qel::test {

// The header of a new "Simple.dat".
inline std::string HeaderBytes() {
  const DataFileHeader header = DefaultHeader();
  return std::string(reinterpret_cast<const char *>(&header), sizeof header);
}

// Records numbered by their first 8 bytes, so that each one can be told apart.
inline std::string NumberedRecords(uint64_t uiFirst, uint64_t uiCount) {
  constexpr std::size_t kRecordSize = sizeof(SimpleRecord);
  std::string sRecords(uiCount * kRecordSize, '\0');
  for (uint64_t i = 0; i < uiCount; ++i) {
    const uint64_t uiNumber = uiFirst + i;
    std::memcpy(&sRecords[i * kRecordSize], &uiNumber, sizeof uiNumber);
    sRecords[i * kRecordSize + 8] = static_cast<char>('a' + uiNumber % 26);
  }
  return sRecords;
}

// Of the records numbered 0 to uiWritten - 1, how many were not found and
// how many were found more than once (counts: how often each number was).
struct SRecordTally {
  uint64_t uiMissing = 0;
  uint64_t uiTwice = 0;
};
inline SRecordTally TallyRecords(const std::map<uint64_t, int> &counts, uint64_t uiWritten) {
  SRecordTally tally;
  for (uint64_t i = 0; i < uiWritten; ++i) {
    const auto it = counts.find(i);
    if (it == counts.end()) {
      ++tally.uiMissing;
    } else if (it->second != 1) {
      ++tally.uiTwice;
    }
  }
  return tally;
}

}  // namespace qel::test
