// Formats one field of an arbitrary record at an arbitrary width, start position
// and capacity; nothing may be written at or beyond the capacity, a failure must
// leave the position alone, and a success must not depend on spare room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"

namespace {

constexpr std::size_t kGuard = 32;
constexpr char kGuardByte = 0x5A;

bool FailingSeparator(char *, std::size_t, std::size_t &) { return false; }

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  if (uiSize < 8) return 0;
  int iField = static_cast<int8_t>(pData[0]);  // -128..127: also positions outside the table
  if (iField >= 0) iField %= qel::kExportFieldCount + 2;
  int iWidth = static_cast<int>(static_cast<uint16_t>(pData[1] | pData[2] << 8) % 260) - 2;
  std::size_t uiCapacity = static_cast<uint16_t>(pData[3] | pData[4] << 8) % 300;
  std::size_t uiStart = uiCapacity ? static_cast<uint16_t>(pData[5] | pData[6] << 8) % (uiCapacity + 1) : 0;
  uint8_t uiFlags = pData[7];

  SimpleRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, pData + 8, std::min(sizeof record, uiSize - 8));

  qel::FieldFormat format;
  format.finish = (uiFlags & 1) ? qel::FieldFinish::kPadToWidth : qel::FieldFinish::kAsIs;
  format.bWithZones = (uiFlags & 2) != 0;
  format.pSeparator = (uiFlags & 4) ? qel::AppendTabSeparator : qel::AppendBlankSeparator;
  if ((uiFlags & 0x18) == 0x18) format.pSeparator = FailingSeparator;
  if ((uiFlags & 0x18) == 0x10) format.pSeparator = nullptr;
  format.separators = qel::DateTimeSeparators{'.', ':'};

  // Guarded buffer: the bytes behind the capacity must stay as they are.
  std::unique_ptr<char[]> guarded(new char[uiCapacity + kGuard]);
  std::memset(guarded.get(), 'x', uiCapacity);
  std::memset(guarded.get() + uiCapacity, kGuardByte, kGuard);
  std::size_t uiPosition = uiStart;
  bool bOk = qel::FormatField(guarded.get(), uiCapacity, uiPosition, format, iField, record, iWidth);
  for (std::size_t i = 0; i < kGuard; ++i) Check(guarded[uiCapacity + i] == kGuardByte);
  for (std::size_t i = 0; i < uiStart; ++i) Check(guarded[i] == 'x');
  if (!bOk) {
    Check(uiPosition == uiStart);
  } else {
    Check(uiPosition < uiCapacity && uiPosition >= uiStart);
    Check(guarded[uiPosition] == '\0');
    if (format.finish == qel::FieldFinish::kPadToWidth && iField >= 0 && iField < qel::kExportFieldCount) {
      qel::FieldKind kind = qel::kExportFields[iField].kind;
      if (kind != qel::FieldKind::kLocalDateTime && kind != qel::FieldKind::kGmtDateTime) {
        Check(uiPosition - uiStart == static_cast<std::size_t>(iWidth));
      }
    }
  }

  // The same field in a buffer of exactly the capacity (for the address
  // sanitizer) and in a roomy one: the same text when it fits.
  std::unique_ptr<char[]> exact(new char[uiCapacity ? uiCapacity : 1]);
  std::size_t uiExact = uiStart;
  bool bExact = uiCapacity > 0 && qel::FormatField(exact.get(), uiCapacity, uiExact, format, iField, record, iWidth);
  Check(bExact == bOk && uiExact == uiPosition);

  std::unique_ptr<char[]> roomy(new char[uiStart + 1024]);
  std::size_t uiRoomy = uiStart;
  bool bRoomy = qel::FormatField(roomy.get(), uiStart + 1024, uiRoomy, format, iField, record, iWidth);
  if (bOk) {
    Check(bRoomy && uiRoomy == uiPosition);
    Check(std::memcmp(roomy.get() + uiStart, guarded.get() + uiStart, uiPosition - uiStart) == 0);
  }
  return 0;
}
