// The record filter of an export: accepted connection types, call results and
// directions, and the tables of their mask keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Common/SimpleRecord.h"

namespace qel {

constexpr int kConnectionTypeCount = 54;   // codes 0..53
constexpr int kCallResultCount = 3;        // 0 "Failed", 1 "Good", 2 other
constexpr int kDirectionCount = 5;         // 0 "Output" .. 3 "Local", 4 other

// Connection type code of "CtoVtoC": the export dialog never sets its bit;
// only a mask read for the background extraction does.
constexpr int kCtoVtoCCode = 7;

// Mask key of each connection type code, in code order ("Transparent" .. "AtoA").
extern const std::array<const char *, kConnectionTypeCount> kConnectionTypeKeys;

// Direction keys of section "Direction", indexed by direction code.
extern const std::array<const char *, kDirectionCount> kDirectionKeys;

// Result keys of section "Call result", indexed by call result code.
extern const std::array<const char *, kCallResultCount> kCallResultKeys;

// Three bit sets: connection types (bit n in byte n / 8 at bit n mod 8),
// call results (bit n for code n) and directions (bit n for code n).
struct ExportFilter {
  std::array<uint8_t, 7> connectionTypes{};
  uint8_t callResults = 0;
  uint8_t directions = 0;

  void SetConnectionType(int iCode, bool bOn) noexcept;
  void SetCallResult(int iCode, bool bOn) noexcept;
  void SetDirection(int iCode, bool bOn) noexcept;

  bool AcceptsConnectionType(int iCode) const noexcept {
    return iCode >= 0 && iCode < kConnectionTypeCount &&
           (connectionTypes[static_cast<std::size_t>(iCode) / 8] >> (iCode % 8) & 1) != 0;
  }
  bool AcceptsCallResult(int iCode) const noexcept {
    return iCode >= 0 && iCode < kCallResultCount && (callResults >> iCode & 1) != 0;
  }
  bool AcceptsDirection(int iCode) const noexcept {
    return iCode >= 0 && iCode < kDirectionCount && (directions >> iCode & 1) != 0;
  }

  // The three record tests of an export, in this order: connection type,
  // call result, direction (the unit test is separate, IsExportedUnit).
  bool Accepts(const SimpleRecord &record) const noexcept {
    return AcceptsConnectionType(record.connectionType) && AcceptsCallResult(record.callResult) &&
           AcceptsDirection(record.direction);
  }

  bool operator==(const ExportFilter &) const = default;
};

}  // namespace qel
