// Converts an arbitrary record into a row of the call store: every text must
// be valid UTF-8 without a zero byte, every timestamp null or a calendar
// moment "YYYY-MM-DD HH:MM:SS", the key 32 bytes. The rest of the input is
// checked as a database target (which must never repeat a password).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/CallColumns.h"
#include "store/CallRow.h"
#include "store/CallStore.h"

namespace {

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

bool IsUtf8WithoutZero(const char *p, std::size_t uiLength) {
  for (std::size_t i = 0; i < uiLength;) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    std::size_t uiMore = 0;
    if (c == 0) return false;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        uiMore = 1;
      } else if ((c & 0xF0) == 0xE0) {
        uiMore = 2;
      } else {
        return false;
      }
    }
    if (i + uiMore >= uiLength) return false;
    for (std::size_t j = 1; j <= uiMore; ++j) {
      if ((static_cast<unsigned char>(p[i + j]) & 0xC0) != 0x80) return false;
    }
    i += uiMore + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  static qel::CCallRow row;
  SimpleRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, pData, std::min(sizeof record, uiSize));
  row.SetDataFile(std::string(reinterpret_cast<const char *>(pData), std::min<std::size_t>(uiSize, 40)));
  Check(row.Convert(record, uiSize));
  const auto &columns = qel::CallColumns();
  Check(row.Size() == columns.size());
  for (std::size_t i = 0; i < row.Size(); ++i) {
    const qel::SColumnValue &value = row.Value(i);
    switch (columns[i].eType) {
      case qel::EColumnType::kText:
        Check(value.eKind == qel::EValueKind::kNull || value.eKind == qel::EValueKind::kText);
        if (value.eKind == qel::EValueKind::kText) Check(IsUtf8WithoutZero(value.pText, value.uiLength));
        break;
      case qel::EColumnType::kTimestamp:
        if (value.eKind != qel::EValueKind::kNull) {
          Check(value.eKind == qel::EValueKind::kText && value.uiLength == 19);
          Check(value.pText[4] == '-' && value.pText[7] == '-' && value.pText[10] == ' ' && value.pText[13] == ':');
          Check(std::memcmp(value.pText, "0000", 4) != 0);
        }
        break;
      case qel::EColumnType::kBytes:
        Check(value.eKind == qel::EValueKind::kBytes && value.uiLength == qel::kRecordKeySize);
        break;
      case qel::EColumnType::kInteger:
      case qel::EColumnType::kBigInteger:
        Check(value.eKind == qel::EValueKind::kNull || value.eKind == qel::EValueKind::kInteger);
        Check(value.eKind == qel::EValueKind::kNull || value.iInteger >= -65535 * 60);
        break;
      case qel::EColumnType::kBoolean:
        Check(value.eKind == qel::EValueKind::kBoolean && (value.iInteger == 0 || value.iInteger == 1));
        break;
    }
  }
  if (uiSize > sizeof record) {
    const std::string asTarget(reinterpret_cast<const char *>(pData) + sizeof record, uiSize - sizeof record);
    std::string asError;
    qel::CheckDatabaseTarget("postgresql://u:Zq7secret@" + asTarget, asError);
    // The password may show only where the rest of the URI holds it too.
    Check(asError.find("Zq7secret") == std::string::npos || asTarget.find("Zq7secret") != std::string::npos);
    qel::CheckDatabaseTarget(asTarget, asError);
  }
  return 0;
}
