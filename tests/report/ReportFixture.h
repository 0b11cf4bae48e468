// A small set of calls whose report is computed by hand in Report_test.cpp:
// calls crossing an hour and midnight, a failed call without start, an
// undated record, one unit spelt three ways, results 0, 1 and 2, ties in the
// top lists.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "TestData.h"

namespace qel::test {

inline void StoreDigits(uint8_t *pField, std::size_t uiSize, const char *pDigits) {
  std::string bytes(1, '\xA1');
  bytes += pDigits;
  StoreBytes(pField, uiSize, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

struct SFixtureCall {
  const char *pUnit;
  STimeStruct start;   // zeros: no start
  STimeStruct disc;    // zeros: no disconnect moment
  int iResult;
  uint32_t uiDuration;
  int iDirection;
  const char *pCalling;   // null: no number
  const char *pCalled;
  uint8_t uiCause;        // cause value, 0: no cause octets
};

inline SimpleRecord MakeCall(const SFixtureCall &call) {
  SimpleRecord r = BlankRecord();
  StoreText(r.unitName, sizeof r.unitName, call.pUnit);
  r.startTime = call.start;
  r.disconnectTime = call.disc;
  r.endTime = call.disc;
  r.callResult = static_cast<uint8_t>(call.iResult);
  r.duration = call.uiDuration;
  r.direction = static_cast<uint8_t>(call.iDirection);
  r.connectionType = 3;
  if (call.pCalling) StoreDigits(r.inCallingNumber, sizeof r.inCallingNumber, call.pCalling);
  if (call.pCalled) StoreDigits(r.outCalledNumber, sizeof r.outCalledNumber, call.pCalled);
  if (call.uiCause != 0) {
    const uint8_t cause[] = {0x80, static_cast<uint8_t>(0x80 | call.uiCause)};
    StoreBytes(r.disconnectCause, sizeof r.disconnectCause, cause, sizeof cause);
  }
  return r;
}

inline std::vector<SimpleRecord> FixtureCalls() {
  const STimeStruct none{};
  const auto at = [](int d, int h, int mi, int s = 0) { return Time(2024, 3, d, h, mi, s); };
  const std::vector<SFixtureCall> calls = {
      // An undated record first: it names no unit and sets no spelling.
      {"BETA", none, none, 1, 99, 1, "999", "999", 0},
      {"Alpha", at(1, 10, 50), at(1, 11, 10), 1, 1200, 1, "100", "900", 0},
      {"ALPHA", at(1, 10, 55), at(1, 11, 0), 1, 300, 0, "200", "900", 0},
      // Across midnight.
      {"alpha", at(1, 23, 30), at(2, 0, 30), 1, 3600, 1, "100", "901", 0},
      // Failed, without start: dated by its disconnection.
      {"Alpha", none, at(2, 8, 15), 0, 0, 3, "300", nullptr, 17},
      {"Beta", at(2, 9, 0), at(2, 9, 0, 50), 2, 50, 2, "200", "902", 0},
      {"Beta", at(2, 9, 0, 10), at(2, 9, 0, 15), 1, 5, 7, "300", nullptr, 0},
      // Starts the second the first call of Alpha ends.
      {"Alpha", at(1, 11, 10), at(1, 11, 11), 1, 60, 0, "200", nullptr, 0},
      {"Gamma", at(2, 12, 0), at(2, 12, 0, 30), 0, 30, 4, nullptr, nullptr, 17},
      {"Gamma", at(2, 12, 1), at(2, 12, 1, 30), 0, 30, 4, nullptr, nullptr, 16},
  };
  std::vector<SimpleRecord> records;
  for (const SFixtureCall &call : calls) records.push_back(MakeCall(call));
  return records;
}

// Many varied calls of a few units whose names differ in case.
inline std::vector<SimpleRecord> RandomCalls(std::size_t uiCount, unsigned uiSeed) {
  std::mt19937 random(uiSeed);
  const char *const units[] = {"North", "NORTH", "South", "east", "EAST"};
  std::vector<SimpleRecord> records;
  for (std::size_t i = 0; i < uiCount; ++i) {
    const int iDay = 1 + static_cast<int>(random() % 5);
    const STimeStruct start = Time(2024, 5, iDay, static_cast<int>(random() % 24), static_cast<int>(random() % 60),
                                   static_cast<int>(random() % 60));
    const std::string calling = std::to_string(random() % 300);
    const std::string called = std::to_string(random() % 50);
    const bool bNoStart = random() % 20 == 0;
    const bool bUndated = random() % 50 == 0;
    SimpleRecord r = MakeCall({units[random() % 5], bNoStart || bUndated ? STimeStruct{} : start,
                               bUndated ? STimeStruct{} : start, static_cast<int>(random() % 3),
                               static_cast<uint32_t>(random() % 5000), static_cast<int>(random() % 6),
                               calling.c_str(), called.c_str(), static_cast<uint8_t>(16 + random() % 3)});
    r.connectionType = static_cast<uint8_t>(random() % 8);
    records.push_back(r);
  }
  return records;
}

}  // namespace qel::test
