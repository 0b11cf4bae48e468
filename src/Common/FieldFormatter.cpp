#include "Common/FieldFormatter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include "Common/Assert.h"
#include "Common/ControlBytes.h"
#include "Common/IsdnTables.h"
#include "platform/LocaleSeparators.h"

namespace qel {

namespace {

// Longest rendered text before finishing: a decoded cause (93), a codec text (~50).
constexpr std::size_t kTextSize = 160;

// "dd.mm.yyyy hh:mm:ss" and a zone part ("+hhmm", "hhmm ").
constexpr std::size_t kDateTimeLength = 19;
constexpr std::size_t kZoneLength = 5;

constexpr char kNotAvailable[] = "N/A";
constexpr std::size_t kNotAvailableLength = sizeof kNotAvailable - 1;

// ---- value names -------------------------------------------------------------

constexpr std::string_view kDirectionNames[] = {"Output", "Input", "Transit", "Local", "Unknown"};
constexpr std::string_view kCallResultNames[] = {"Failed", "Good"};
constexpr std::string_view kDisconnectDirectionNames[] = {"Input", "Output", "CP", "Router", "Other"};
constexpr std::string_view kLastStateNames[] = {"Ready", "Connected", "Calling",       "Disconnecting",
                                                "Error", "Alerting",  "Wait for disc", "Connect timed"};
constexpr std::string_view kPortTypeNames[] = {"Network", "User", "Unknown", "Network-Private", "Network-Public"};
constexpr std::string_view kPortClassNames[] = {
    "Unknown",  "QEL port", "CTI port",    "Cluster",     "CTI SLink",    "VSP port",    "H323 port",  "IAX port",
    "DISA port", "SIP port", "CTI AS port", "CTI VM port", "CTI MIX port", "CTI VO port", "CTI VI port"};
constexpr std::string_view kConnectionTypeNames[] = {
    "Transparent", "VtoC", "CtoV", "CtoC", "Data", "Cluster", "No routing", "CtoVtoC", "VtoH", "HtoV",
    {},            "VtoI", "ItoV", "ItoI", "ItoC", "CtoI",    "CtoH",       "HtoC",    "DtoV", "DtoC",
    "DtoI",        "DtoH", "VtoD", "CtoD", "ItoD", "HtoD",    "ItoH",       "HtoI",    "HtoH", "DtoD",
    "StoV",        "StoC", "StoI", "StoH", "StoD", "VtoS",    "CtoS",       "ItoS",    "HtoS", "DtoS",
    "StoS",        "AtoV", "AtoC", "AtoI", "AtoH", "AtoD",    "AtoS",       "VtoA",    "CtoA", "ItoA",
    "HtoA",        "DtoA", "StoA", "AtoA"};
static_assert(sizeof kConnectionTypeNames / sizeof kConnectionTypeNames[0] == 54);

// The name of a value; an empty view (null data) when the value has none.
template <std::size_t N>
constexpr std::string_view NameAt(const std::string_view (&names)[N], unsigned uiValue) noexcept {
  return uiValue < N ? names[uiValue] : std::string_view();
}

// The name of a value of a value-named kind (see FieldValueName).
std::string_view ValueNameOf(FieldKind kind, unsigned uiValue) noexcept {
  switch (kind) {
    case FieldKind::kDirection: return NameAt(kDirectionNames, uiValue);
    case FieldKind::kCallResult: return NameAt(kCallResultNames, uiValue);
    case FieldKind::kDisconnectDirection: return NameAt(kDisconnectDirectionNames, uiValue);
    case FieldKind::kLastState: return NameAt(kLastStateNames, uiValue);
    case FieldKind::kConnectionType: return NameAt(kConnectionTypeNames, uiValue);
    case FieldKind::kPortType: return NameAt(kPortTypeNames, uiValue);
    case FieldKind::kPortClass: return NameAt(kPortClassNames, uiValue);
    default: return std::string_view();
  }
}

// Voice codec name of a codec byte (bits 0-5 the code, bit 7 selects u-law for G.711).
const char *VoiceCodecName(uint8_t uiCodec) noexcept {
  switch (uiCodec & 0x3F) {
    case 0: return kNotAvailable;
    case 1: return "Transparent, ";
    case 2: return (uiCodec & 0x80) ? "G.711 u-law, " : "G.711 A-law, ";
    case 3: return "G.726, ";
    case 4: return "G.727, ";
    case 5: return "GSM 6.10, ";
    case 6: return "Spirit, ";
    case 7: return "G.723.1, ";
    case 8: return "G.729A, ";
    case 11: return "ILBC, ";
    case 12: return "SPEEX, ";
    default: return "Unknown, ";
  }
}

const char *FaxRelayName(unsigned uiCode) noexcept {
  switch (uiCode) {
    case 0: return kNotAvailable;
    case 1: return "Modem/Fax Relay \"in-band\" - ";
    case 2: return "Fax Bypass - ";
    case 3: return "FRF.11 \"backward compatible\" - ";
    case 4: return "FRF.11 \"synchronised mode\" - ";
    case 5: return "T.38 UDP - ";
    case 6: return "T.38 TCP - ";
    default: return "Reserved - ";
  }
}

const char *const kModemRelayNames[] = {kNotAvailable, "Reserved modem", "Modem bypass", "V.21",  "V.27ter", "V.29",
                                        "V.33",        "V.17",           "V.32",         "V.32bis", "Reserved"};

template <std::size_t N>
const char *NameAt(const char *const (&names)[N], unsigned uiValue) noexcept {
  return uiValue < N ? names[uiValue] : nullptr;
}

// The two-digit texts "00" to "99".
constexpr struct SDigitPairs {
  char aPairs[200];
  constexpr SDigitPairs() : aPairs() {
    for (int i = 0; i < 100; ++i) {
      aPairs[2 * i] = static_cast<char>('0' + i / 10);
      aPairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Writes iValue (0-99) as two digits.
inline void PutTwoDigits(char *pOut, int64_t iValue) noexcept {
  std::memcpy(pOut, kDigitPairs.aPairs + 2 * iValue, 2);
}

// ---- small text helpers ------------------------------------------------------

// A zero-terminated text under construction in a fixed local array.
struct CText {
  char m_aText[kTextSize];
  std::size_t m_uiLength = 0;

  void Append(const char *pPart, std::size_t uiPart) noexcept {
    std::size_t uiRoom = kTextSize - 1 - m_uiLength;
    if (uiPart > uiRoom) uiPart = uiRoom;
    std::memcpy(m_aText + m_uiLength, pPart, uiPart);
    m_uiLength += uiPart;
  }
  void Append(const char *pPart) noexcept { Append(pPart, std::strlen(pPart)); }
  void Append(char c) noexcept { Append(&c, 1); }
  // Cuts the text to uiWidth characters or pads it with blanks to that many.
  void FitTo(std::size_t uiWidth) noexcept {
    if (uiWidth >= kTextSize) uiWidth = kTextSize - 1;
    if (m_uiLength > uiWidth) m_uiLength = uiWidth;
    while (m_uiLength < uiWidth) m_aText[m_uiLength++] = ' ';
  }
  void AppendSigned(int64_t iValue) noexcept {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, iValue);
    Append(digits, static_cast<std::size_t>(result.ptr - digits));
  }
  // printf("%02d", iValue).
  void AppendPair(int64_t iValue) noexcept {
    if (iValue >= 0 && iValue <= 99 && m_uiLength + 2 < kTextSize) {
      PutTwoDigits(m_aText + m_uiLength, iValue);
      m_uiLength += 2;
      return;
    }
    AppendPadded(iValue, 2);
  }
  // printf("%0*d", iWidth, iValue): the sign counts towards the width.
  void AppendPadded(int64_t iValue, int iWidth) noexcept {
    char digits[24];
    uint64_t uiMagnitude = iValue < 0 ? 0 - static_cast<uint64_t>(iValue) : static_cast<uint64_t>(iValue);
    auto result = std::to_chars(digits, digits + sizeof digits, uiMagnitude);
    int iDigits = static_cast<int>(result.ptr - digits);
    if (iValue < 0) Append('-');
    for (int i = iDigits + (iValue < 0 ? 1 : 0); i < iWidth; ++i) Append('0');
    Append(digits, static_cast<std::size_t>(iDigits));
  }
};

// Little-endian unsigned integer of 1, 2 or 4 bytes at an offset of the record.
uint32_t ReadUnsigned(const uint8_t *pRecord, std::size_t uiOffset, std::size_t uiSize) noexcept {
  uint32_t uiValue = 0;
  for (std::size_t i = uiSize; i-- > 0;) uiValue = (uiValue << 8) | pRecord[uiOffset + i];
  return uiValue;
}

// The index behind the last non-zero byte among the uiSize bytes at pBytes
// (0 when all are zero); eight bytes at a time from the end.
std::size_t UsedLength(const uint8_t *pBytes, std::size_t uiSize) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    while (uiSize >= 8) {
      uint64_t uiWord;
      std::memcpy(&uiWord, pBytes + uiSize - 8, 8);
      // The highest non-zero byte of a little-endian word is the last one.
      if (uiWord != 0) return uiSize - 8 + static_cast<std::size_t>((63 - std::countl_zero(uiWord)) / 8) + 1;
      uiSize -= 8;
    }
  }
  while (uiSize > 0 && pBytes[uiSize - 1] == 0) --uiSize;
  return uiSize;
}

// ---- moments -----------------------------------------------------------------

struct CivilTime {
  int64_t iYear;
  int64_t iMonth, iDay, iHour, iMinute, iSecond;
};

bool IsLeapYear(int64_t iYear) noexcept { return (iYear % 4 == 0 && iYear % 100 != 0) || iYear % 400 == 0; }

int DaysInMonth(int64_t iYear, int64_t iMonth) noexcept {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return iMonth == 2 && IsLeapYear(iYear) ? 29 : kDays[iMonth - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t iYear, int64_t iMonth, int64_t iDay) noexcept {
  iYear -= iMonth <= 2;
  const int64_t iEra = (iYear >= 0 ? iYear : iYear - 399) / 400;
  const int64_t iYoe = iYear - iEra * 400;
  const int64_t iDoy = (153 * (iMonth + (iMonth > 2 ? -3 : 9)) + 2) / 5 + iDay - 1;
  const int64_t iDoe = iYoe * 365 + iYoe / 4 - iYoe / 100 + iDoy;
  return iEra * 146097 + iDoe - 719468;
}

void CivilFromDays(int64_t iDays, CivilTime &time) noexcept {
  iDays += 719468;
  const int64_t iEra = (iDays >= 0 ? iDays : iDays - 146096) / 146097;
  const int64_t iDoe = iDays - iEra * 146097;
  const int64_t iYoe = (iDoe - iDoe / 1460 + iDoe / 36524 - iDoe / 146096) / 365;
  const int64_t iDoy = iDoe - (365 * iYoe + iYoe / 4 - iYoe / 100);
  const int64_t iMp = (5 * iDoy + 2) / 153;
  time.iDay = iDoy - (153 * iMp + 2) / 5 + 1;
  time.iMonth = iMp < 10 ? iMp + 3 : iMp - 9;
  time.iYear = iYoe + iEra * 400 + (time.iMonth <= 2);
}

CivilTime ToCivil(const STimeStruct &stored) noexcept {
  return CivilTime{stored.year, stored.month, stored.day, stored.hour, stored.minute, stored.second};
}

// The stored moment shifted by iShiftSeconds. A stored value that is no calendar
// moment (the blank record's zeros, a 13th month) cannot be shifted and is kept.
CivilTime ShiftMoment(const STimeStruct &stored, int64_t iShiftSeconds) noexcept {
  CivilTime time = ToCivil(stored);
  bool bValid = time.iMonth >= 1 && time.iMonth <= 12 && time.iDay >= 1 &&
                time.iDay <= DaysInMonth(time.iYear, time.iMonth) && time.iHour < 24 && time.iMinute < 60 &&
                time.iSecond < 60;
  if (!bValid) return time;
  int64_t iSeconds = DaysFromCivil(time.iYear, time.iMonth, time.iDay) * 86400 + time.iHour * 3600 +
                     time.iMinute * 60 + time.iSecond + iShiftSeconds;
  int64_t iDays = iSeconds >= 0 ? iSeconds / 86400 : -((-iSeconds + 86399) / 86400);
  int64_t iOfDay = iSeconds - iDays * 86400;
  CivilFromDays(iDays, time);
  time.iHour = iOfDay / 3600;
  time.iMinute = iOfDay / 60 % 60;
  time.iSecond = iOfDay % 60;
  return time;
}

int64_t GmtOffsetSeconds(const STimeStruct &stored) noexcept {
  return int64_t{stored.gmtHours} * 3600 + int64_t{stored.gmtMinutes} * 60;
}

int64_t DstOffsetSeconds(const STimeStruct &stored) noexcept {
  return int64_t{stored.dstHours} * 3600 + int64_t{stored.dstMinutes} * 60;
}

// "%02d%c%02d%c%04d %02d%c%02d%c%02d": day, month, year, hour, minute, second.
void AppendDateTime(CText &text, const CivilTime &time, const DateTimeSeparators &localeSeparators) noexcept {
  // A separator is a character of the line, never one that could break it.
  const DateTimeSeparators separators{IsControlByte(localeSeparators.cDate) ? ' ' : localeSeparators.cDate,
                                      IsControlByte(localeSeparators.cTime) ? ' ' : localeSeparators.cTime};
  const auto isPair = [](int64_t iValue) { return iValue >= 0 && iValue <= 99; };
  if (isPair(time.iDay) && isPair(time.iMonth) && time.iYear >= 0 && time.iYear <= 9999 && isPair(time.iHour) &&
      isPair(time.iMinute) && isPair(time.iSecond) && text.m_uiLength + 19 < kTextSize) {
    // Every part at its exact width: the 19 characters written directly.
    char *pOut = text.m_aText + text.m_uiLength;
    PutTwoDigits(pOut, time.iDay);
    pOut[2] = separators.cDate;
    PutTwoDigits(pOut + 3, time.iMonth);
    pOut[5] = separators.cDate;
    PutTwoDigits(pOut + 6, time.iYear / 100);
    PutTwoDigits(pOut + 8, time.iYear % 100);
    pOut[10] = ' ';
    PutTwoDigits(pOut + 11, time.iHour);
    pOut[13] = separators.cTime;
    PutTwoDigits(pOut + 14, time.iMinute);
    pOut[16] = separators.cTime;
    PutTwoDigits(pOut + 17, time.iSecond);
    text.m_uiLength += 19;
    return;
  }
  text.AppendPadded(time.iDay, 2);
  text.Append(separators.cDate);
  text.AppendPadded(time.iMonth, 2);
  text.Append(separators.cDate);
  text.AppendPadded(time.iYear, 4);
  text.Append(' ');
  text.AppendPadded(time.iHour, 2);
  text.Append(separators.cTime);
  text.AppendPadded(time.iMinute, 2);
  text.Append(separators.cTime);
  text.AppendPadded(time.iSecond, 2);
}

// ---- appending to the line -----------------------------------------------------

// Copies a complete text (a part with a length of its own) when it fits with the
// terminating zero: needs uiPosition + uiLength < uiCapacity.
bool AppendRaw(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition, const char *pText,
               std::size_t uiLength) noexcept {
  if (uiLength >= uiCapacity - uiPosition) return false;
  std::memcpy(pBuffer + uiPosition, pText, uiLength);
  uiPosition += uiLength;
  pBuffer[uiPosition] = '\0';
  return true;
}

class CFieldWriter {
 public:
  CFieldWriter(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition, const FieldFormat &format,
               const SimpleRecord &record, int iWidth) noexcept
      : m_pBuffer(pBuffer),
        m_uiCapacity(uiCapacity),
        m_uiPosition(uiPosition),
        m_format(format),
        m_pRecord(reinterpret_cast<const uint8_t *>(&record)),
        m_uiWidth(static_cast<std::size_t>(iWidth)) {}

  bool Render(const ExportField &field) noexcept;

 private:
  // A text completed by FinishField; the field needs its width in the line.
  bool Finished(const char *pText, std::size_t uiLength) noexcept {
    if (m_uiWidth >= m_uiCapacity - m_uiPosition) return false;
    return FinishField(m_format.finish, m_pBuffer, m_uiCapacity, m_uiPosition, pText, uiLength,
                       static_cast<int>(m_uiWidth));
  }
  bool Finished(const CText &text) noexcept { return Finished(text.m_aText, text.m_uiLength); }
  bool Finished(const char *pText) noexcept { return Finished(pText, std::strlen(pText)); }
  bool Finished(std::string_view text) noexcept { return Finished(text.data(), text.size()); }
  bool NotAvailable() noexcept { return Finished(kNotAvailable, kNotAvailableLength); }
  // A text of bytes taken from the record, finished like any other; its
  // control bytes become blanks (unless the exact bytes are wanted).
  bool RecordText(const char *pText, std::size_t uiLength) noexcept {
    const std::size_t uiStart = m_uiPosition;
    if (!Finished(pText, uiLength)) return false;
    if (m_format.bBlankControlBytes) {
      BlankControlBytes(m_pBuffer + uiStart, std::min(uiLength, m_uiPosition - uiStart));
    }
    return true;
  }
  // A date/time part of the fixed-length finish takes exactly its width.
  void FitPart(CText &text, std::size_t uiWidth) const noexcept {
    if (m_format.finish == FieldFinish::kPadToWidth) text.FitTo(uiWidth);
  }

  uint32_t Unsigned(const ExportField &field) const noexcept {
    return ReadUnsigned(m_pRecord, field.uiOffset, field.uiSize);
  }
  const uint8_t *Bytes(const ExportField &field) const noexcept { return m_pRecord + field.uiOffset; }
  const STimeStruct &Time(std::size_t uiOffset) const noexcept {
    return *reinterpret_cast<const STimeStruct *>(m_pRecord + uiOffset);
  }

  bool Number(uint32_t uiValue) noexcept;
  bool ValueName(std::string_view name, int iValue) noexcept;
  bool PartyNumber(const ExportField &field) noexcept;
  bool HexOctets(const ExportField &field) noexcept;
  bool CodecText(const char *pName, const uint8_t *pCodec) noexcept;
  bool LocalDateTime(const ExportField &field) noexcept;
  bool GmtDateTime(const ExportField &field) noexcept;
  bool ExtendedId(const ExportField &field) noexcept;

  char *m_pBuffer;
  std::size_t m_uiCapacity;
  std::size_t &m_uiPosition;
  const FieldFormat &m_format;
  const uint8_t *m_pRecord;
  std::size_t m_uiWidth;
};

// The value as a signed 32-bit number; at most width characters of it, from the left.
bool CFieldWriter::Number(uint32_t uiValue) noexcept {
  CText text;
  text.AppendSigned(static_cast<int32_t>(uiValue));
  if (text.m_uiLength > m_uiWidth) text.m_uiLength = m_uiWidth;
  return Finished(text);
}

bool CFieldWriter::ValueName(std::string_view name, int iValue) noexcept {
  if (name.data() != nullptr) return Finished(name);
  CText text;
  text.AppendSigned(iValue);
  return Finished(text);
}

// The digits behind the header octets (the first octet with bit 7 ends them).
bool CFieldWriter::PartyNumber(const ExportField &field) noexcept {
  const uint8_t *pBytes = Bytes(field);
  std::size_t uiLength = field.uiSize;
  uiLength = UsedLength(pBytes, uiLength);
  if (uiLength == 0) return Finished("", 0);
  std::size_t uiHeaderEnd = 0;
  while (uiHeaderEnd < uiLength && (pBytes[uiHeaderEnd] & 0x80) == 0) ++uiHeaderEnd;
  if (uiHeaderEnd + 1 >= uiLength) return false;  // no header octet, or no digits behind it
  if (m_uiWidth < uiLength) return false;
  // A zero byte among the digits is written as a blank like any control byte.
  return RecordText(reinterpret_cast<const char *>(pBytes) + uiHeaderEnd + 1, uiLength - uiHeaderEnd - 1);
}

bool CFieldWriter::HexOctets(const ExportField &field) noexcept {
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t *pBytes = Bytes(field);
  std::size_t uiCount = strnlen(reinterpret_cast<const char *>(pBytes), field.uiSize);
  if (m_uiWidth < uiCount) return false;
  CText text;
  for (std::size_t i = 0; i < uiCount; ++i) {
    if (i) text.Append(' ');
    text.Append(kHex[pBytes[i] >> 4]);
    text.Append(kHex[pBytes[i] & 0x0F]);
  }
  return Finished(text);
}

// A codec name, then (unless it is "N/A") bit rate, " - " and bandwidth.
bool CFieldWriter::CodecText(const char *pName, const uint8_t *pCodec) noexcept {
  CText text;
  text.Append(pName);
  if (pName != kNotAvailable) {
    text.AppendSigned(ReadUnsigned(pCodec, 1, 2));
    text.Append(" - ");
    text.AppendSigned(ReadUnsigned(pCodec, 3, 4));
  }
  return Finished(text);
}

// The local date/time; with zones followed by the GMT and the daylight-saving offsets.
bool CFieldWriter::LocalDateTime(const ExportField &field) noexcept {
  const STimeStruct &stored = Time(field.uiOffset);
  CText text;
  AppendDateTime(text, ToCivil(stored), m_format.separators);
  FitPart(text, kDateTimeLength);
  std::size_t uiStart = m_uiPosition;
  if (!AppendRaw(m_pBuffer, m_uiCapacity, m_uiPosition, text.m_aText, text.m_uiLength)) return false;
  if (!m_format.bWithZones) return true;

  CText gmt;
  gmt.Append(stored.gmtSign == 0xFF ? '-' : '+');
  gmt.AppendPair(stored.gmtHours);
  gmt.AppendPair(stored.gmtMinutes);
  FitPart(gmt, kZoneLength);
  CText dst;
  dst.AppendPair(stored.dstHours);
  dst.AppendPair(stored.dstMinutes);
  FitPart(dst, kZoneLength - 1);
  dst.Append(' ');
  bool bDone = m_format.pSeparator && m_format.pSeparator(m_pBuffer, m_uiCapacity, m_uiPosition) &&
               m_uiPosition <= m_uiCapacity &&
               AppendRaw(m_pBuffer, m_uiCapacity, m_uiPosition, gmt.m_aText, gmt.m_uiLength) &&
               m_format.pSeparator(m_pBuffer, m_uiCapacity, m_uiPosition) && m_uiPosition <= m_uiCapacity &&
               AppendRaw(m_pBuffer, m_uiCapacity, m_uiPosition, dst.m_aText, dst.m_uiLength);
  if (!bDone) {
    m_uiPosition = uiStart;
    m_pBuffer[uiStart] = '\0';
  }
  return bDone;
}

// The moment at GMT: an offset ahead of GMT (sign 1) is subtracted, any other
// sign adds it; then the daylight-saving offset is subtracted.
bool CFieldWriter::GmtDateTime(const ExportField &field) noexcept {
  const STimeStruct &stored = Time(field.uiOffset);
  int64_t iGmt = GmtOffsetSeconds(stored);
  int64_t iShift = (stored.gmtSign == 1 ? -iGmt : iGmt) - DstOffsetSeconds(stored);
  CText text;
  AppendDateTime(text, ShiftMoment(stored, iShift), m_format.separators);
  FitPart(text, kDateTimeLength);
  return AppendRaw(m_pBuffer, m_uiCapacity, m_uiPosition, text.m_aText, text.m_uiLength);
}

// yyyymmddhhmmss of the moment at GMT (offset added for sign 0xFF, else
// subtracted; no daylight saving), the identifier's first four digits, blanks
// to the width: exactly width characters. "N/A" for identifier 0.
bool CFieldWriter::ExtendedId(const ExportField &field) noexcept {
  uint32_t uiId = Unsigned(field);
  if (uiId == 0) return NotAvailable();
  if (m_uiWidth < 18 || m_uiWidth >= m_uiCapacity - m_uiPosition) return false;
  const STimeStruct &stored = Time(field.uiAuxOffset);
  int64_t iGmt = GmtOffsetSeconds(stored);
  CivilTime time = ShiftMoment(stored, stored.gmtSign == 0xFF ? iGmt : -iGmt);
  CText text;
  text.AppendPadded(time.iYear, 4);
  text.AppendPadded(time.iMonth, 2);
  text.AppendPadded(time.iDay, 2);
  text.AppendPadded(time.iHour, 2);
  text.AppendPadded(time.iMinute, 2);
  text.AppendPadded(time.iSecond, 2);
  text.AppendPadded(static_cast<int32_t>(uiId), 4);
  char *pOut = m_pBuffer + m_uiPosition;
  std::memcpy(pOut, text.m_aText, 18);
  std::memset(pOut + 18, ' ', m_uiWidth - 18);
  m_uiPosition += m_uiWidth;
  m_pBuffer[m_uiPosition] = '\0';
  return true;
}

bool CFieldWriter::Render(const ExportField &field) noexcept {
  switch (field.kind) {
    case FieldKind::kText:
      return RecordText(reinterpret_cast<const char *>(Bytes(field)),
                        strnlen(reinterpret_cast<const char *>(Bytes(field)), field.uiSize));
    case FieldKind::kNumber:
      return Number(Unsigned(field));
    case FieldKind::kNumberOrNA: {
      uint32_t uiValue = Unsigned(field);
      return uiValue ? Number(uiValue) : NotAvailable();
    }
    case FieldKind::kStatistic:
      return m_pRecord[field.uiAuxOffset] ? Number(Unsigned(field)) : NotAvailable();
    case FieldKind::kPartyNumber:
      return PartyNumber(field);
    case FieldKind::kHexOctets:
      return HexOctets(field);
    case FieldKind::kDecodedBearer:
    case FieldKind::kDecodedCause: {
      CText text;
      text.m_uiLength = field.kind == FieldKind::kDecodedBearer
                            ? DecodeBearerCapability(Bytes(field), field.uiSize, text.m_aText, kTextSize)
                            : DecodeCause(Bytes(field), field.uiSize, text.m_aText, kTextSize);
      return Finished(text);
    }
    case FieldKind::kDirection:
    case FieldKind::kCallResult:
    case FieldKind::kDisconnectDirection:
    case FieldKind::kLastState:
    case FieldKind::kConnectionType:
    case FieldKind::kPortClass: {
      uint8_t uiValue = m_pRecord[field.uiOffset];
      return ValueName(ValueNameOf(field.kind, uiValue), uiValue);
    }
    case FieldKind::kPortType: {
      uint8_t uiValue = m_pRecord[field.uiOffset];
      return ValueName(ValueNameOf(field.kind, uiValue), static_cast<int8_t>(uiValue));
    }
    case FieldKind::kMode: {
      uint8_t uiCodec = m_pRecord[field.uiOffset];
      using namespace std::string_view_literals;
      return Finished((uiCodec & 0x40) ? "Bypass"sv : (uiCodec & 0x80) ? "Relay"sv : "NONE"sv);
    }
    case FieldKind::kYesNo:
      using namespace std::string_view_literals;
      return Finished((m_pRecord[field.uiOffset] & field.uiMask) ? "YES"sv : "NO"sv);
    case FieldKind::kVoiceCodec: {
      const uint8_t *pCodec = Bytes(field);
      return CodecText(VoiceCodecName(pCodec[0]), pCodec);
    }
    case FieldKind::kFaxCodec: {
      const uint8_t *pCodec = Bytes(field);
      const char *pName = (pCodec[0] & 0x40)   ? VoiceCodecName(pCodec[0])
                          : (pCodec[0] & 0x80) ? FaxRelayName(pCodec[0] & 0x3F)
                                               : kNotAvailable;
      return CodecText(pName, pCodec);
    }
    case FieldKind::kDataCodec: {
      const uint8_t *pCodec = Bytes(field);
      if (pCodec[0] & 0x40) return CodecText(VoiceCodecName(pCodec[0]), pCodec);
      if (!(pCodec[0] & 0x80)) return CodecText(kNotAvailable, pCodec);
      const char *pName = NameAt(kModemRelayNames, pCodec[0] & 0x3F);
      if (pName) return CodecText(pName, pCodec);
      // A modem code without a name: the whole codec byte stands for the name.
      char aByte[4];
      auto result = std::to_chars(aByte, aByte + 3, unsigned{pCodec[0]});
      *result.ptr = '\0';
      return CodecText(aByte, pCodec);
    }
    case FieldKind::kLocalDateTime:
      return LocalDateTime(field);
    case FieldKind::kGmtDateTime:
      return GmtDateTime(field);
    case FieldKind::kExtendedId:
      return ExtendedId(field);
  }
  return false;
}

}  // namespace

const char *FieldValueName(FieldKind kind, unsigned uiValue) noexcept { return ValueNameOf(kind, uiValue).data(); }

DateTimeSeparators DefaultDateTimeSeparators() noexcept {
  LocaleSeparatorChars locale = ProcessLocaleSeparators();
  return DateTimeSeparators{locale.cDate, locale.cTime};
}

bool AppendBlankSeparator(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition) {
  return uiPosition <= uiCapacity && AppendRaw(pBuffer, uiCapacity, uiPosition, " ", 1);
}

bool AppendTabSeparator(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition) {
  return uiPosition <= uiCapacity && AppendRaw(pBuffer, uiCapacity, uiPosition, "\t", 1);
}

bool FinishField(FieldFinish finish, char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition,
                 const char *pText, std::size_t uiLength, int iWidth) noexcept {
  QEL_ASSERT(pBuffer != nullptr && uiPosition <= uiCapacity);
  if (finish == FieldFinish::kAsIs) return AppendRaw(pBuffer, uiCapacity, uiPosition, pText, uiLength);
  if (iWidth < 0) return false;
  std::size_t uiWidth = static_cast<std::size_t>(iWidth);
  if (uiWidth >= uiCapacity - uiPosition) return false;
  std::size_t uiCopy = uiLength < uiWidth ? uiLength : uiWidth;
  std::memcpy(pBuffer + uiPosition, pText, uiCopy);
  std::memset(pBuffer + uiPosition + uiCopy, ' ', uiWidth - uiCopy);
  uiPosition += uiWidth;
  pBuffer[uiPosition] = '\0';
  return true;
}

bool FormatField(char *pBuffer, std::size_t uiCapacity, std::size_t &uiPosition, const FieldFormat &format,
                 int iFieldPosition, const SimpleRecord &record, int iWidth) noexcept {
  QEL_ASSERT(pBuffer != nullptr && uiPosition <= uiCapacity);
  if (iFieldPosition < 0 || iFieldPosition >= kExportFieldCount || iWidth < 0) return false;
  if (uiPosition >= uiCapacity) return false;
  CFieldWriter writer(pBuffer, uiCapacity, uiPosition, format, record, iWidth);
  return writer.Render(kExportFields[iFieldPosition]);
}

std::string FieldText(const SimpleRecord &record, int iFieldPosition, const DateTimeSeparators &separators) {
  if (iFieldPosition < 0 || iFieldPosition >= kExportFieldCount) return std::string();
  FieldFormat format;
  format.separators = separators;
  char aLine[512];
  std::size_t uiPosition = 0;
  if (!FormatField(aLine, sizeof aLine, uiPosition, format, iFieldPosition, record,
                   FieldWidth(kExportFields[iFieldPosition].pDisplayName))) {
    return std::string();
  }
  return std::string(aLine, uiPosition);
}

}  // namespace qel
