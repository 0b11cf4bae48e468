#include "EventGenerator.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace qel::pbxsim {

namespace {

struct GmtOffset {
  uint8_t sign, hours, minutes, dstHours, dstMinutes;
};

// Offsets of a few real time zones (sign 1 = ahead of GMT, 0xFF = behind).
constexpr std::array<GmtOffset, 7> kOffsets = {{
    {1, 1, 0, 0, 0},     // Central Europe, winter
    {1, 1, 0, 1, 0},     // Central Europe, summer
    {1, 0, 0, 0, 0},     // GMT
    {0xFF, 5, 0, 1, 0},  // US Eastern, summer
    {0xFF, 8, 0, 0, 0},  // US Pacific, winter
    {1, 5, 30, 0, 0},    // India
    {1, 9, 30, 0, 0},    // Central Australia
}};

STimeStruct ToTimeStruct(int64_t iSeconds, const GmtOffset &offset) {
  using namespace std::chrono;
  sys_seconds moment{seconds{iSeconds}};
  sys_days day = floor<days>(moment);
  year_month_day ymd{day};
  hh_mm_ss<seconds> clock{moment - day};
  STimeStruct time{};
  time.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  time.month = static_cast<uint8_t>(static_cast<unsigned>(ymd.month()));
  time.day = static_cast<uint8_t>(static_cast<unsigned>(ymd.day()));
  time.hour = static_cast<uint8_t>(clock.hours().count());
  time.minute = static_cast<uint8_t>(clock.minutes().count());
  time.second = static_cast<uint8_t>(clock.seconds().count());
  time.gmtSign = offset.sign;
  time.gmtHours = offset.hours;
  time.gmtMinutes = offset.minutes;
  time.dstHours = offset.dstHours;
  time.dstMinutes = offset.dstMinutes;
  return time;
}

constexpr const char *kClusters[] = {"HQ", "CL01", "CL02", "BRANCH2", "LAB-7", "DC-EAST", "SALES", "PRG01"};
constexpr const char *kUsers[] = {"alice",         "bob.smith",       "Carol Jones",  "reception",
                                  "sales-desk-03", "helpdesk",        "Dr. Novak",    "conference-room-b",
                                  "j.doe",         "night.operator",  "fax-server",   "Maria Garcia Lopez"};

// Cause octets from the third octet on: coding standard and location, then
// the cause value with its extension bit.
constexpr std::array<std::array<uint8_t, 2>, 8> kCauses = {{
    {0x80, 0x90},  // user, normal clearing
    {0x82, 0x90},  // public network, local user; normal clearing
    {0x81, 0x91},  // private network; user busy
    {0x82, 0x92},  // no user responding
    {0x82, 0x93},  // no answer from user
    {0x80, 0x95},  // call rejected
    {0x83, 0x81},  // transit network; unallocated number
    {0x82, 0xA2},  // no circuit available
}};

}  // namespace

CEventGenerator::CEventGenerator(uint64_t uiSeed) : m_rng(uiSeed) {
  m_uiNextConnectionId = 100000 + Uniform(0, 899999);
  // Calls of a day in 2026, starting between 07:00 and 09:00.
  using namespace std::chrono;
  unsigned uiMonth = Uniform(1, 12);
  unsigned uiDay = Uniform(1, 28);
  sys_days first = sys_days{year{2026} / month{uiMonth} / day{uiDay}};
  m_iClockSeconds = duration_cast<seconds>(first.time_since_epoch()).count() + Uniform(7 * 3600, 9 * 3600);
}

uint32_t CEventGenerator::Uniform(uint32_t uiLow, uint32_t uiHigh) {
  uint64_t uiSpan = static_cast<uint64_t>(uiHigh) - uiLow + 1;
  return uiLow + static_cast<uint32_t>(m_rng() % uiSpan);
}

bool CEventGenerator::Chance(uint32_t uiPercent) { return Uniform(0, 99) < uiPercent; }

void CEventGenerator::FillNumber(uint8_t *pField, bool bCalling) {
  // Type-of-number/numbering-plan octet (bit 7 ends the octet group unless a
  // presentation octet follows), then the digits.
  std::string digits;
  uint8_t octets[3];
  std::size_t uiOctets = 0;
  switch (Uniform(0, 4)) {
    case 0:  // national number, ISDN plan
      octets[uiOctets++] = 0xA1;
      digits = std::to_string(Uniform(2, 9));  // (two statements: the draws stay in order)
      digits += std::to_string(Uniform(10000000, 99999999));
      break;
    case 1:  // international number
      octets[uiOctets++] = 0x91;
      digits = Chance(50) ? "44" : "420";
      digits += std::to_string(Uniform(100000000, 999999999));
      break;
    case 2:  // subscriber number
      octets[uiOctets++] = 0xC1;
      digits = std::to_string(Uniform(2000000, 8999999));
      break;
    case 3:  // extension in the private plan
      octets[uiOctets++] = 0xC9;
      digits = std::to_string(Uniform(100, 4999));
      break;
    default:  // unknown type
      octets[uiOctets++] = 0x81;
      digits = std::to_string(Uniform(1000, 99999999));
      break;
  }
  if (bCalling && Chance(50)) {
    // Calling numbers often carry a presentation octet: allowed or restricted,
    // user-provided or network-provided.
    octets[0] &= 0x7F;
    static constexpr uint8_t kPresentation[] = {0x80, 0x81, 0x83, 0xA0, 0xA3};
    octets[uiOctets++] = kPresentation[Uniform(0, 4)];
  }
  uint8_t bytes[kPartyNumberSize] = {};
  std::memcpy(bytes, octets, uiOctets);
  std::size_t uiDigits = std::min(digits.size(), kPartyNumberSize - 1 - uiOctets);
  std::memcpy(bytes + uiOctets, digits.data(), uiDigits);
  StoreBytes(pField, kPartyNumberSize, bytes, uiOctets + uiDigits);
}

SimpleRecord CEventGenerator::Next(uint8_t uiMode) {
  m_bLastCtoVtoC = false;
  SimpleRecord record = BlankRecord();
  FillCommon(record, uiMode);
  if (uiMode == kModeSimple) {
    FillSimple(record);
  } else if (uiMode == kModeSimple2k) {
    FillSimple2k(record);
  }
  ++m_uiCount;
  return record;
}

void CEventGenerator::FillCommon(SimpleRecord &record, uint8_t uiMode) {
  record.eventKind = 1;
  record.connectionId = m_uiNextConnectionId++;
  record.lostEvents = Chance(5) ? static_cast<uint16_t>(Uniform(1, 3)) : 0;

  record.inPort = static_cast<uint16_t>(Uniform(1, 480));
  record.outPort = static_cast<uint16_t>(Uniform(1, 480));
  record.inPortType = static_cast<uint8_t>(Uniform(0, 4));
  record.outPortType = static_cast<uint8_t>(Uniform(0, 4));
  FillNumber(record.inCalledNumber, false);
  FillNumber(record.inCallingNumber, true);
  FillNumber(record.outCalledNumber, false);
  FillNumber(record.outCallingNumber, true);
  if (Chance(10)) {
    // User-specified subaddress: type octet, then digits.
    std::string sub = "\xA0" + std::to_string(Uniform(10, 9999));
    StoreBytes(record.inCalledSubaddress, kPartyNumberSize, reinterpret_cast<const uint8_t *>(sub.data()),
               sub.size());
    StoreBytes(record.outCalledSubaddress, kPartyNumberSize, reinterpret_cast<const uint8_t *>(sub.data()),
               sub.size());
  }
  if (Chance(5)) {
    std::string sub = "\xA0" + std::to_string(Uniform(10, 99));
    StoreBytes(record.inCallingSubaddress, kPartyNumberSize, reinterpret_cast<const uint8_t *>(sub.data()),
               sub.size());
    StoreBytes(record.outCallingSubaddress, kPartyNumberSize, reinterpret_cast<const uint8_t *>(sub.data()),
               sub.size());
  }
  StoreText(record.sourceCluster, kClusterSize, kClusters[Uniform(0, 7)]);
  StoreText(record.destinationCluster, kClusterSize, kClusters[Uniform(0, 7)]);

  // Bearer capability from its third octet: speech, 3.1 kHz audio or
  // unrestricted digital; circuit mode 64 kbit/s; A-law or µ-law.
  switch (Uniform(0, 3)) {
    case 0: {
      const uint8_t bearer[] = {0x80, 0x90, 0xA3};
      StoreBytes(record.bearerCapability, kOctetStringSize, bearer, sizeof bearer);
      break;
    }
    case 1: {
      const uint8_t bearer[] = {0x80, 0x90, 0xA2};
      StoreBytes(record.bearerCapability, kOctetStringSize, bearer, sizeof bearer);
      break;
    }
    case 2: {
      const uint8_t bearer[] = {0x90, 0x90, 0xA3};
      StoreBytes(record.bearerCapability, kOctetStringSize, bearer, sizeof bearer);
      break;
    }
    default: {
      const uint8_t bearer[] = {0x88, 0x90};
      StoreBytes(record.bearerCapability, kOctetStringSize, bearer, sizeof bearer);
      break;
    }
  }

  // Timing: the call starts some seconds after the previous one.
  m_iClockSeconds += Uniform(1, 240);
  const GmtOffset &offset = kOffsets[Uniform(0, kOffsets.size() - 1)];
  bool bGood = Chance(80);
  uint32_t uiDuration = 0;
  uint32_t uiSetup = Uniform(1, 20);
  if (bGood) uiDuration = Chance(70) ? Uniform(5, 300) : Uniform(301, 5400);
  record.callResult = bGood ? 1 : 0;
  record.duration = uiDuration;
  record.lastState = bGood ? (Chance(80) ? 1 : 3) : static_cast<uint8_t>(std::array<uint8_t, 4>{2, 4, 5, 7}[Uniform(0, 3)]);
  const auto &cause = bGood ? kCauses[Uniform(0, 1)] : kCauses[Uniform(2, kCauses.size() - 1)];
  StoreBytes(record.disconnectCause, kOctetStringSize, cause.data(), cause.size());
  record.disconnectDirection = static_cast<uint8_t>(Uniform(0, 4));
  record.direction = static_cast<uint8_t>(Chance(95) ? Uniform(0, 3) : 4);
  record.startTime = ToTimeStruct(m_iClockSeconds, offset);
  int64_t iDisconnect = m_iClockSeconds + uiSetup + uiDuration;
  record.disconnectTime = ToTimeStruct(iDisconnect, offset);
  record.endTime = ToTimeStruct(iDisconnect + Uniform(0, 2), offset);

  // Connection types: mostly voice and cluster calls, now and then anything.
  static constexpr uint8_t kCommonTypes[] = {1, 2, 3, 5, 7, 8, 9, 11, 12, 13, 28, 30, 31, 41};
  record.connectionType =
      Chance(90) ? kCommonTypes[Uniform(0, sizeof kCommonTypes - 1)] : static_cast<uint8_t>(Uniform(0, 53));
  (void)uiMode;
}

void CEventGenerator::FillSimple(SimpleRecord &record) {
  // The codec byte of a Simple voice codec is what the algorithm table yields:
  // 2 G.711, 7 G.723.1, 0 none, 3 G.726, 4 G.727, 8 G.729A, 1 transparent, 6 Spirit.
  struct Voice {
    uint8_t code;
    uint16_t bitRate;
    uint16_t bandwidth;
  };
  static constexpr Voice kVoices[] = {{2, 64000, 80}, {7, 6300, 17}, {0, 0, 0},    {3, 32000, 48},
                                      {4, 32000, 48}, {8, 8000, 24}, {1, 64000, 64}, {6, 8000, 24}};
  const Voice &voice = kVoices[Uniform(0, 7)];
  record.voiceCodec = SCodecInfo{voice.code, voice.bitRate, voice.bandwidth};
  if (Chance(15)) {
    // Fax relay: T.38 UDP, T.38 TCP or FRF.11.
    static constexpr uint8_t kFax[] = {0x85, 0x86, 0x83};
    record.faxCodec = SCodecInfo{kFax[Uniform(0, 2)], 14400, static_cast<uint32_t>(Uniform(20, 40))};
  }
  if (Chance(10)) {
    // Modem relay V.21 .. V.32bis, or voice-band bypass.
    uint8_t uiCode = Chance(70) ? static_cast<uint8_t>(0x80 | Uniform(3, 9)) : static_cast<uint8_t>(0x42);
    record.dataCodec = SCodecInfo{uiCode, static_cast<uint16_t>(Uniform(2400, 14400)), Uniform(16, 80)};
  }
}

SCodecInfo CEventGenerator::VoiceCodec2k() {
  struct Voice {
    uint8_t code;
    uint16_t bitRate;
    uint32_t bandwidth;
  };
  static constexpr Voice kVoices[] = {{2, 64000, 87200}, {7, 6300, 21900},  {8, 8000, 31200}, {3, 32000, 55200},
                                      {5, 13200, 36400}, {11, 15200, 38400}, {12, 24600, 47800}, {1, 64000, 80000}};
  const Voice &voice = kVoices[Uniform(0, 7)];
  uint8_t uiCodec = voice.code;
  if (voice.code == 2 && Chance(40)) uiCodec |= 0x80;  // µ-law
  if (Chance(30)) uiCodec |= 0x40;                    // silence suppression
  return SCodecInfo{uiCodec, voice.bitRate, voice.bandwidth};
}

SCodecInfo CEventGenerator::FaxCodec2k() {
  if (Chance(75)) return SCodecInfo{0, 0, 0};
  if (Chance(30)) return SCodecInfo{static_cast<uint8_t>(0x40 | 2), 64000, 87200};  // bypass over G.711
  return SCodecInfo{static_cast<uint8_t>(0x80 | Uniform(1, 6)), 14400, Uniform(20000, 40000)};
}

SCodecInfo CEventGenerator::DataCodec2k() {
  if (Chance(85)) return SCodecInfo{0, 0, 0};
  if (Chance(30)) return SCodecInfo{static_cast<uint8_t>(0x40 | 2), 64000, 87200};
  return SCodecInfo{static_cast<uint8_t>(0x80 | Uniform(1, 10)), static_cast<uint16_t>(Uniform(300, 33600)),
                    Uniform(16000, 80000)};
}

SAcSessionInfo CEventGenerator::Stats(bool bFax) {
  SAcSessionInfo stats{};
  stats.voiceUnderruns = Chance(70) ? 0 : Uniform(1, 500);
  stats.voiceOverruns = Chance(80) ? 0 : Uniform(1, 200);
  stats.voiceDefaultJitter = 60;
  stats.voiceMaximalJitter = 200;
  stats.voiceTopJitter = static_cast<uint16_t>(Uniform(10, 200));
  stats.voiceAverageJitter = static_cast<uint16_t>(Uniform(5, stats.voiceTopJitter));
  if (bFax) {
    stats.faxDataUnderruns = Uniform(0, 20);
    stats.faxDataOverruns = Uniform(0, 20);
    stats.faxDataDefaultJitter = 100;
    stats.faxDataMaximalJitter = 300;
    stats.faxDataTopJitter = static_cast<uint16_t>(Uniform(10, 300));
    stats.faxDataAverageJitter = static_cast<uint16_t>(Uniform(5, stats.faxDataTopJitter));
    stats.faxTransferredPages = static_cast<uint16_t>(Uniform(1, 40));
  }
  return stats;
}

void CEventGenerator::FillSimple2k(SimpleRecord &record) {
  // Port classes: mostly QEL ports, then VoIP and CTI ports.
  static constexpr uint8_t kClasses[] = {1, 1, 1, 3, 5, 6, 9, 9, 2, 7, 8, 10, 11, 12, 13, 14, 4, 0};
  record.inPortClass = kClasses[Uniform(0, sizeof kClasses - 1)];
  record.outPortClass = kClasses[Uniform(0, sizeof kClasses - 1)];
  if (Chance(15)) record.inParentId = record.connectionId - Uniform(1, 50);
  if (Chance(15)) record.outParentId = record.connectionId - Uniform(1, 50);
  if (Chance(70)) StoreText(record.inUser, kUserNameSize, kUsers[Uniform(0, std::size(kUsers) - 1)]);
  if (Chance(70)) StoreText(record.outUser, kUserNameSize, kUsers[Uniform(0, std::size(kUsers) - 1)]);
  if (Chance(20)) {
    // Redirecting number: type/plan, presentation/screening, then the
    // redirection reason with the extension bit, then the digits.
    std::string number = "\x21\x03";
    number += static_cast<char>(0x80 | (Chance(50) ? 0x01 : 0x0F));  // busy or unconditional
    number += std::to_string(Uniform(20000000, 99999999));
    StoreBytes(record.inRedirectingNumber, kPartyNumberSize, reinterpret_cast<const uint8_t *>(number.data()),
               number.size());
  }
  if (Chance(10)) {
    std::string number = "\x49\x03\x8F" + std::to_string(Uniform(100, 4999));
    StoreBytes(record.outRedirectingNumber, kPartyNumberSize, reinterpret_cast<const uint8_t *>(number.data()),
               number.size());
  }
  record.voiceCodec = VoiceCodec2k();
  record.faxCodec = FaxCodec2k();
  record.dataCodec = DataCodec2k();
  record.reservedBandwidth = record.voiceCodec.bandwidth + record.faxCodec.bandwidth + record.dataCodec.bandwidth;

  bool bFax = record.faxCodec.codec != 0 || record.dataCodec.codec != 0;
  if (Chance(75)) {
    record.localStats.present = 1;
    record.localStats.stats = Stats(bFax);
  }
  if (Chance(65)) {
    record.remoteStats.present = 1;
    record.remoteStats.stats = Stats(bFax);
  }

  // "CtoVtoC" is stored as "CtoC" with the transcoded flag; a transcoded call
  // always carries its transcoded codec and bandwidth.
  m_bLastCtoVtoC = record.connectionType == 7;
  bool bTranscoded = m_bLastCtoVtoC || Chance(20);
  if (m_bLastCtoVtoC) record.connectionType = 3;
  if (bTranscoded) {
    record.transcoded = 1;
    record.tcVoiceCodec = VoiceCodec2k();
    if (Chance(20)) record.tcFaxCodec = FaxCodec2k();
    if (Chance(10)) record.tcDataCodec = DataCodec2k();
    record.tcReservedBandwidth =
        record.tcVoiceCodec.bandwidth + record.tcFaxCodec.bandwidth + record.tcDataCodec.bandwidth;
    if (Chance(60)) {
      record.tcLocalStats.present = 1;
      record.tcLocalStats.stats = Stats(false);
    }
    if (Chance(50)) {
      record.tcRemoteStats.present = 1;
      record.tcRemoteStats.stats = Stats(false);
    }
  }
}

namespace {

template <std::size_t N>
void SetBytes(uint8_t (&field)[N], std::string_view bytes) {
  StoreBytes(field, N, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

template <std::size_t N>
void SetBytes(char (&field)[N], std::string_view bytes) {
  StoreBytes(reinterpret_cast<uint8_t *>(field), N, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

}  // namespace

void AddControlBytes(SimpleRecord &record, uint8_t uiMode, uint32_t uiIndex) {
  using namespace std::string_view_literals;
  const bool bFirst = uiIndex % 2 == 0;
  // Numbers: the header octet, then the hostile digits (a zero byte inside is sent too).
  SetBytes(record.inCallingNumber, bFirst ? "\xA1" "2\r\nEVIL\t4242\t0999"sv : "\xA1" "0\0\0EVIL\0\r\n1"sv);
  SetBytes(record.outCalledNumber, bFirst ? "\xA1" "12\0\0" "34\x7F" "5"sv : "\x81" "\t\t99\n"sv);
  SetBytes(record.inCalledNumber, bFirst ? "\x81" "\t\t\t77\n"sv : "\xC1" "\r" "4"sv);
  SetBytes(record.outCallingNumber, bFirst ? "\x21\x83" "\x1B[2J" "5"sv : "\xA1" "6\r"sv);
  // Texts end at their first zero byte.
  SetBytes(record.sourceCluster, bFirst ? "A\tB\r\nC"sv : "\n\n\n"sv);
  SetBytes(record.destinationCluster, bFirst ? "\x1B[2J"sv : "D\x7F\tE"sv);
  if (uiMode == kModeSimple2k) {
    SetBytes(record.inUser, bFirst ? "eve\r\nOffice\tGood\t99"sv : "\t\t\t"sv);
    SetBytes(record.outUser, bFirst ? "\x7F\x01\x02" "bob"sv : "mallory\r"sv);
    SetBytes(record.inRedirectingNumber, bFirst ? "\x21\x03\x81" "5\r\n6"sv : "\x21\x03\x8F" "7\0" "8"sv);
  }
}

}  // namespace qel::pbxsim
