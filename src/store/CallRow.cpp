#include "store/CallRow.h"

#include <cstring>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"

namespace qel {

namespace {

// Widths that no rendering of a stored record exceeds: a field is converted
// whole, never cut to the column width of the text export.
constexpr int kWideField = 21;
constexpr int kExtendedIdWidth = 18;
constexpr std::size_t kScratchSize = 512;

uint32_t ReadLittleEndian(const uint8_t *pBytes, std::size_t uiSize) noexcept {
  uint32_t uiValue = 0;
  for (std::size_t i = uiSize; i-- > 0;) uiValue = (uiValue << 8) | pBytes[i];
  return uiValue;
}

// Bytes of the UTF-8 form of a Latin-1 byte.
std::size_t Utf8Length(unsigned char c) noexcept { return c == 0 ? 3 : c < 0x80 ? 1 : 2; }

std::size_t AppendUtf8(char *pOut, const char *pText, std::size_t uiLength) noexcept {
  std::size_t uiOut = 0;
  for (std::size_t i = 0; i < uiLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(pText[i]);
    if (c == 0) {
      pOut[uiOut++] = static_cast<char>(0xEF);
      pOut[uiOut++] = static_cast<char>(0xBF);
      pOut[uiOut++] = static_cast<char>(0xBD);
    } else if (c < 0x80) {
      pOut[uiOut++] = static_cast<char>(c);
    } else {
      pOut[uiOut++] = static_cast<char>(0xC0 | (c >> 6));
      pOut[uiOut++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return uiOut;
}

bool IsLeap(int iYear) noexcept { return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0; }

int DaysIn(int iYear, int iMonth) noexcept {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return iMonth == 2 && IsLeap(iYear) ? 29 : kDays[iMonth - 1];
}

bool Digits(const char *p, int iCount, int &iValue) noexcept {
  iValue = 0;
  for (int i = 0; i < iCount; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    iValue = iValue * 10 + (p[i] - '0');
  }
  return true;
}

}  // namespace

std::string Latin1ToUtf8(const char *pText, std::size_t uiLength) {
  std::string asOut(uiLength * 3, '\0');
  asOut.resize(AppendUtf8(asOut.data(), pText, uiLength));
  return asOut;
}

CRecordKey::CRecordKey() {
  m_pMd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  m_pContext = EVP_MD_CTX_new();
}

CRecordKey::~CRecordKey() {
  EVP_MD_CTX_free(m_pContext);
  EVP_MD_free(m_pMd);
}

bool CRecordKey::Compute(const SimpleRecord &record, uint8_t (&aKey)[kRecordKeySize]) noexcept {
  if (m_pMd == nullptr || m_pContext == nullptr) return false;
  unsigned char aDigest[EVP_MAX_MD_SIZE];
  unsigned int uiLength = 0;
  if (EVP_DigestInit_ex2(m_pContext, m_pMd, nullptr) != 1 || EVP_DigestUpdate(m_pContext, &record, sizeof record) != 1 ||
      EVP_DigestFinal_ex(m_pContext, aDigest, &uiLength) != 1 || uiLength != 32) {
    return false;
  }
  // The end time first, as it sorts (year, month, day, hour, minute,
  // second): the records of a data file follow the order in which the calls
  // ended, so that their keys land side by side in the key's index.
  const STimeStruct &end = record.endTime;
  aKey[0] = static_cast<uint8_t>(end.year >> 8);
  aKey[1] = static_cast<uint8_t>(end.year);
  aKey[2] = end.month;
  aKey[3] = end.day;
  aKey[4] = end.hour;
  aKey[5] = end.minute;
  aKey[6] = end.second;
  std::memcpy(aKey + kKeyTimeSize, aDigest, kRecordKeySize - kKeyTimeSize);
  return true;
}

// The texts of one row take at most about 1 300 bytes (the longest renderings
// of every text field together), three bytes of UTF-8 per byte at worst.
constexpr std::size_t kArenaSize = 8192;

CCallRow::CCallRow() : m_Columns(CallColumns()), m_Values(m_Columns.size()) { m_Arena.resize(kArenaSize); }

void CCallRow::SetDataFile(const std::string &asName) { m_asDataFile = Latin1ToUtf8(asName.data(), asName.size()); }

void CCallRow::PutText(SColumnValue &value, const char *pText, std::size_t uiLength) noexcept {
  std::size_t uiNeeded = 0;
  for (std::size_t i = 0; i < uiLength; ++i) uiNeeded += Utf8Length(static_cast<unsigned char>(pText[i]));
  if (uiNeeded > m_Arena.size() - m_uiArenaUsed) {
    value.eKind = EValueKind::kNull;
    return;
  }
  char *pOut = m_Arena.data() + m_uiArenaUsed;
  const std::size_t uiOut = AppendUtf8(pOut, pText, uiLength);
  m_uiArenaUsed += uiOut;
  value.eKind = EValueKind::kText;
  value.pText = pOut;
  value.uiLength = static_cast<uint32_t>(uiOut);
}

// "dd.mm.yyyy hh:mm:ss" as rendered becomes "yyyy-mm-dd hh:mm:ss" when it is a
// calendar moment of the years 1 to 9999; anything else is NULL.
void CCallRow::PutTimestamp(SColumnValue &value, const char *p, std::size_t uiLength) noexcept {
  value.eKind = EValueKind::kNull;
  if (uiLength != 19 || p[2] != '.' || p[5] != '.' || p[10] != ' ' || p[13] != ':' || p[16] != ':') return;
  int iDay, iMonth, iYear, iHour, iMinute, iSecond;
  if (!Digits(p, 2, iDay) || !Digits(p + 3, 2, iMonth) || !Digits(p + 6, 4, iYear) || !Digits(p + 11, 2, iHour) ||
      !Digits(p + 14, 2, iMinute) || !Digits(p + 17, 2, iSecond)) {
    return;
  }
  if (iYear < 1 || iMonth < 1 || iMonth > 12 || iDay < 1 || iDay > DaysIn(iYear, iMonth) || iHour > 23 ||
      iMinute > 59 || iSecond > 59) {
    return;
  }
  if (m_Arena.size() - m_uiArenaUsed < 19) return;
  char *pOut = m_Arena.data() + m_uiArenaUsed;
  std::memcpy(pOut, p + 6, 4);
  pOut[4] = '-';
  std::memcpy(pOut + 5, p + 3, 2);
  pOut[7] = '-';
  std::memcpy(pOut + 8, p, 2);
  std::memcpy(pOut + 10, p + 10, 9);
  m_uiArenaUsed += 19;
  value.eKind = EValueKind::kText;
  value.pText = pOut;
  value.uiLength = 19;
}

bool CCallRow::Convert(const SimpleRecord &record, uint64_t uiPosition) noexcept {
  if (!m_Key.Compute(record, m_aKey)) return false;
  m_uiArenaUsed = 0;
  const uint8_t *pRecord = reinterpret_cast<const uint8_t *>(&record);
  FieldFormat format;
  format.finish = FieldFinish::kAsIs;
  format.bWithZones = false;
  format.separators = DateTimeSeparators{'.', ':'};
  format.bBlankControlBytes = false;  // the store keeps the bytes the unit sent
  char aScratch[kScratchSize];

  for (std::size_t i = 0; i < m_Columns.size(); ++i) {
    const SCallColumn &column = m_Columns[i];
    SColumnValue &value = m_Values[i];
    value = SColumnValue{};
    switch (column.eSource) {
      case EColumnSource::kKey:
        value.eKind = EValueKind::kBytes;
        value.pText = reinterpret_cast<const char *>(m_aKey);
        value.uiLength = kRecordKeySize;
        continue;
      case EColumnSource::kDataFile:
        value.eKind = EValueKind::kText;
        value.pText = m_asDataFile.data();
        value.uiLength = static_cast<uint32_t>(m_asDataFile.size());
        continue;
      case EColumnSource::kPosition:
        value.eKind = EValueKind::kInteger;
        value.iInteger = static_cast<int64_t>(uiPosition);
        continue;
      case EColumnSource::kGmtOffset:
      case EColumnSource::kDstOffset: {
        const STimeStruct &time =
            *reinterpret_cast<const STimeStruct *>(pRecord + kExportFields[column.iField].uiOffset);
        value.eKind = EValueKind::kInteger;
        if (column.eSource == EColumnSource::kGmtOffset) {
          const int64_t iMinutes = int64_t{time.gmtHours} * 60 + time.gmtMinutes;
          value.iInteger = time.gmtSign == 0xFF ? -iMinutes : iMinutes;
        } else {
          value.iInteger = int64_t{time.dstHours} * 60 + time.dstMinutes;
        }
        continue;
      }
      case EColumnSource::kField:
        break;
    }
    const ExportField &field = kExportFields[column.iField];
    switch (field.kind) {
      case FieldKind::kNumber:
        value.eKind = EValueKind::kInteger;
        value.iInteger = ReadLittleEndian(pRecord + field.uiOffset, field.uiSize);
        continue;
      case FieldKind::kNumberOrNA: {
        const uint32_t uiValue = ReadLittleEndian(pRecord + field.uiOffset, field.uiSize);
        if (uiValue != 0) {
          value.eKind = EValueKind::kInteger;
          value.iInteger = uiValue;
        }
        continue;
      }
      case FieldKind::kStatistic:
        if (pRecord[field.uiAuxOffset] != 0) {
          value.eKind = EValueKind::kInteger;
          value.iInteger = ReadLittleEndian(pRecord + field.uiOffset, field.uiSize);
        }
        continue;
      case FieldKind::kYesNo:
        value.eKind = EValueKind::kBoolean;
        value.iInteger = (pRecord[field.uiOffset] & field.uiMask) != 0 ? 1 : 0;
        continue;
      case FieldKind::kExtendedId:
        if (ReadLittleEndian(pRecord + field.uiOffset, field.uiSize) == 0) continue;  // "N/A"
        break;
      default:
        break;
    }
    std::size_t uiLength = 0;
    aScratch[0] = '\0';
    const int iWidth = field.kind == FieldKind::kExtendedId ? kExtendedIdWidth : kWideField;
    if (!FormatField(aScratch, sizeof aScratch, uiLength, format, column.iField, record, iWidth)) continue;
    if (field.kind == FieldKind::kLocalDateTime || field.kind == FieldKind::kGmtDateTime) {
      PutTimestamp(value, aScratch, uiLength);
    } else {
      PutText(value, aScratch, uiLength);
    }
  }
  return true;
}

}  // namespace qel
