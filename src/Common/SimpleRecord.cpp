#include "Common/SimpleRecord.h"

#include <cstring>

namespace qel {

void MakeBlankRecord(SimpleRecord &record) noexcept {
  std::memset(&record, 0, sizeof record);
  record.inPortClass = 1;
  record.outPortClass = 1;
}

SimpleRecord BlankRecord() noexcept {
  SimpleRecord record;
  MakeBlankRecord(record);
  return record;
}

std::size_t RecordSizeForVersion(int iVersion) noexcept {
  switch (iVersion) {
    case 2: return 347;
    case 3: return 373;
    case 4: return 513;
    case 5: return 579;
    case 6: return sizeof(SimpleRecord);
    default: return 0;
  }
}

void StoreText(char *pField, std::size_t uiCapacity, const char *pText) noexcept {
  if (uiCapacity == 0) return;
  std::size_t uiLength = pText ? strnlen(pText, uiCapacity - 1) : 0;
  if (uiLength) std::memcpy(pField, pText, uiLength);
  std::memset(pField + uiLength, 0, uiCapacity - uiLength);
}

void StoreBytes(uint8_t *pField, std::size_t uiCapacity, const uint8_t *pBytes, std::size_t uiLength) noexcept {
  if (uiCapacity == 0) return;
  if (uiLength > uiCapacity - 1) uiLength = uiCapacity - 1;
  if (uiLength) std::memcpy(pField, pBytes, uiLength);
  std::memset(pField + uiLength, 0, uiCapacity - uiLength);
}

}  // namespace qel
