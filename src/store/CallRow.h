// One call record as a row of "calls": every column of CallColumns() as a
// typed value, converted straight from the record's bytes. Texts are UTF-8
// (the record's single-byte texts are Latin-1). Values that the text export
// shows as "N/A", date/times that are no calendar moment and fields that
// cannot be rendered (a party number without header octet) are NULL.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "store/CallColumns.h"

namespace qel {

enum class EValueKind : uint8_t { kNull, kInteger, kText, kBoolean, kBytes };

struct SColumnValue {
  EValueKind eKind = EValueKind::kNull;
  int64_t iInteger = 0;          // kInteger, kBoolean (0 or 1)
  const char *pText = nullptr;   // kText, kBytes: points into the row
  uint32_t uiLength = 0;
};

inline constexpr std::size_t kRecordKeySize = 32;
inline constexpr std::size_t kKeyTimeSize = 7;

// The key of a record, made from its 621 bytes: the end time of the call as
// it sorts (year as two bytes big-endian, month, day, hour, minute, second),
// then the first 25 bytes of the SHA-256 of the record. Reuses one digest
// context.
class CRecordKey {
 public:
  CRecordKey();
  ~CRecordKey();
  CRecordKey(const CRecordKey &) = delete;
  CRecordKey &operator=(const CRecordKey &) = delete;
  // False when the digest is not available (no memory).
  bool Compute(const SimpleRecord &record, uint8_t (&aKey)[kRecordKeySize]) noexcept;

 private:
  EVP_MD *m_pMd = nullptr;
  EVP_MD_CTX *m_pContext = nullptr;
};

class CCallRow {
 public:
  CCallRow();
  // The name stored in data_file for the rows that follow.
  void SetDataFile(const std::string &asName);
  // Converts the record; false only when the key cannot be computed.
  bool Convert(const SimpleRecord &record, uint64_t uiPosition) noexcept;

  std::size_t Size() const noexcept { return m_Values.size(); }
  const SColumnValue &Value(std::size_t uiColumn) const noexcept { return m_Values[uiColumn]; }
  const uint8_t *Key() const noexcept { return m_aKey; }

 private:
  void PutText(SColumnValue &value, const char *pText, std::size_t uiLength) noexcept;
  void PutTimestamp(SColumnValue &value, const char *pRendered, std::size_t uiLength) noexcept;

  const std::vector<SCallColumn> &m_Columns;
  std::vector<SColumnValue> m_Values;
  std::string m_asDataFile;
  std::vector<char> m_Arena;
  std::size_t m_uiArenaUsed = 0;
  uint8_t m_aKey[kRecordKeySize] = {};
  CRecordKey m_Key;
};

// The Latin-1 text as UTF-8; a zero byte becomes U+FFFD (databases keep no
// zero byte in a text).
std::string Latin1ToUtf8(const char *pText, std::size_t uiLength);

}  // namespace qel
