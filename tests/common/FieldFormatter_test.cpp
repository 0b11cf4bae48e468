#include "Common/FieldFormatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Common/ExportFields.h"
#include "Common/SimpleRecord.h"
#include "platform/LocaleSeparators.h"

namespace qel {
namespace {

constexpr DateTimeSeparators kDots{'.', ':'};
constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = 0x5A;
constexpr int kTableWidth = -1000;  // Render: take the width from the display name

FieldFormat Format(FieldFinish finish, bool bWithZones = false, SeparatorOperation pSeparator = AppendBlankSeparator) {
  FieldFormat format;
  format.finish = finish;
  format.bWithZones = bWithZones;
  format.pSeparator = pSeparator;
  format.separators = kDots;
  return format;
}

// Renders one field into a buffer of uiCapacity bytes behind which a guard region
// must stay untouched; nullopt when FormatField fails (then nothing may change).
std::optional<std::string> Render(const SimpleRecord &record, int iPosition, const FieldFormat &format,
                                  std::size_t uiCapacity = 512, std::size_t uiStart = 0, int iWidth = kTableWidth) {
  if (iWidth == kTableWidth) iWidth = FieldWidth(kExportFields[iPosition].pDisplayName);
  std::vector<char> buffer(uiCapacity + kGuard, kGuardByte);
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(uiCapacity), 0);
  std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(uiStart), '#');
  std::size_t uiPosition = uiStart;
  bool bOk = FormatField(buffer.data(), uiCapacity, uiPosition, format, iPosition, record, iWidth);
  for (std::size_t i = uiCapacity; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuardByte) << "written beyond the capacity at " << i << " field " << iPosition;
  }
  EXPECT_EQ(std::string(buffer.data(), uiStart), std::string(uiStart, '#'));
  if (!bOk) {
    EXPECT_EQ(uiPosition, uiStart) << "a failed field moved the position, field " << iPosition;
    return std::nullopt;
  }
  EXPECT_LT(uiPosition, uiCapacity);
  EXPECT_EQ(buffer[uiPosition], '\0');
  return std::string(buffer.data() + uiStart, uiPosition - uiStart);
}

std::optional<std::string> AsIs(const SimpleRecord &record, int iPosition) {
  return Render(record, iPosition, Format(FieldFinish::kAsIs));
}
std::optional<std::string> Padded(const SimpleRecord &record, int iPosition) {
  return Render(record, iPosition, Format(FieldFinish::kPadToWidth));
}

void SetParty(uint8_t (&field)[kPartyNumberSize], std::vector<uint8_t> bytes) {
  StoreBytes(field, kPartyNumberSize, bytes.data(), bytes.size());
}

STimeStruct Time(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond, uint8_t uiSign = 1,
                 int iGmtHours = 0, int iGmtMinutes = 0, int iDstHours = 0, int iDstMinutes = 0) {
  STimeStruct time{};
  time.year = static_cast<uint16_t>(iYear);
  time.month = static_cast<uint8_t>(iMonth);
  time.day = static_cast<uint8_t>(iDay);
  time.hour = static_cast<uint8_t>(iHour);
  time.minute = static_cast<uint8_t>(iMinute);
  time.second = static_cast<uint8_t>(iSecond);
  time.gmtSign = uiSign;
  time.gmtHours = static_cast<uint8_t>(iGmtHours);
  time.gmtMinutes = static_cast<uint8_t>(iGmtMinutes);
  time.dstHours = static_cast<uint8_t>(iDstHours);
  time.dstMinutes = static_cast<uint8_t>(iDstMinutes);
  return time;
}

SCodecInfo Codec(uint8_t uiCodec, uint16_t uiBitRate, uint32_t uiBandwidth) {
  return SCodecInfo{uiCodec, uiBitRate, uiBandwidth};
}

// One rendering case: a record change, the field, and the texts of the two
// finishing rules (nullopt: the rendering fails).
struct Case {
  const char *pWhat;
  std::function<void(SimpleRecord &)> setUp;
  const char *pField;
  std::optional<std::string> asIs;
  std::optional<std::string> padded;
};

std::string Blanks(std::size_t uiCount) { return std::string(uiCount, ' '); }

void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SimpleRecord record = BlankRecord();
    c.setUp(record);
    int iPosition = FieldPosition(c.pField);
    ASSERT_GE(iPosition, 0) << c.pField;
    EXPECT_EQ(AsIs(record, iPosition), c.asIs) << c.pWhat;
    EXPECT_EQ(Padded(record, iPosition), c.padded) << c.pWhat;
  }
}

TEST(FormatField, NumbersAndValueNames) {
  RunCases({
      {"good result", [](SimpleRecord &r) { r.callResult = 1; }, "Result  (7)", "Good", "Good  "},
      {"failed result", [](SimpleRecord &r) { r.callResult = 0; }, "Result  (7)", "Failed", "Failed"},
      {"unnamed result", [](SimpleRecord &r) { r.callResult = 200; }, "Result  (7)", "200", "200   "},
      {"duration", [](SimpleRecord &r) { r.duration = 75; }, "Duration (11)", "75", "75" + Blanks(8)},
      {"duration 2^32-1", [](SimpleRecord &r) { r.duration = 4294967295u; }, "Duration (11)", "-1", "-1" + Blanks(8)},
      {"duration 2^31", [](SimpleRecord &r) { r.duration = 2147483648u; }, "Duration (11)", "-214748364",
       "-214748364"},
      {"ten digits kept", [](SimpleRecord &r) { r.duration = 1234567890; }, "Duration (11)", "1234567890",
       "1234567890"},
      {"bandwidth cut to 8", [](SimpleRecord &r) { r.reservedBandwidth = 1234567890; }, "BW (9)", "12345678",
       "12345678"},
      {"port", [](SimpleRecord &r) { r.inPort = 65535; }, "POI  (6)", "65535", "65535"},
      {"lost events", [](SimpleRecord &r) { r.lostEvents = 3; }, "Lost  (6)", "3", "3    "},
      {"conn id", [](SimpleRecord &r) { r.connectionId = 123456789; }, "Conn-ID (8)", "1234567", "1234567"},
      {"parent 0", [](SimpleRecord &) {}, "In-parent-ID (13)", "N/A", "N/A" + Blanks(9)},
      {"parent", [](SimpleRecord &r) { r.outParentId = 77; }, "Out-parent-ID (14)", "77", "77" + Blanks(11)},
      {"direction", [](SimpleRecord &r) { r.direction = 2; }, "Direction  (10)", "Transit", "Transit  "},
      {"direction unnamed", [](SimpleRecord &r) { r.direction = 5; }, "Direction  (10)", "5", "5" + Blanks(8)},
      {"type 7", [](SimpleRecord &r) { r.connectionType = 7; }, "Type  (12)", "CtoVtoC", "CtoVtoC    "},
      {"type 10 unnamed", [](SimpleRecord &r) { r.connectionType = 10; }, "Type  (12)", "10", "10" + Blanks(9)},
      {"type 53", [](SimpleRecord &r) { r.connectionType = 53; }, "Type  (12)", "AtoA", "AtoA" + Blanks(7)},
      {"type 54", [](SimpleRecord &r) { r.connectionType = 54; }, "Type  (12)", "54", "54" + Blanks(9)},
      {"disc direction", [](SimpleRecord &r) { r.disconnectDirection = 2; }, "Disc-direction  (15)", "CP",
       "CP" + Blanks(12)},
      {"last state", [](SimpleRecord &r) { r.lastState = 6; }, "Last-state  (14)", "Wait for disc",
       "Wait for disc"},
      {"port type", [](SimpleRecord &r) { r.outPortType = 4; }, "Out-port-type  (16)", "Network-Public",
       "Network-Public "},
      {"port type signed", [](SimpleRecord &r) { r.inPortType = 200; }, "In-port-type  (16)", "-56",
       "-56" + Blanks(12)},
      {"port class blank", [](SimpleRecord &) {}, "In-port-class (16)", "QEL port", "QEL port" + Blanks(7)},
      {"port class 14", [](SimpleRecord &r) { r.outPortClass = 14; }, "Out-port-class (16)", "CTI VI port",
       "CTI VI port    "},
      {"port class unsigned", [](SimpleRecord &r) { r.inPortClass = 255; }, "In-port-class (16)", "255",
       "255" + Blanks(12)},
      {"transcoded", [](SimpleRecord &r) { r.transcoded = 1; }, "TC (4)", "YES", "YES"},
      {"not transcoded", [](SimpleRecord &) {}, "TC (4)", "NO", "NO "},
      {"silence suppression", [](SimpleRecord &r) { r.voiceCodec.codec = 0x48; }, "SC (4)", "YES", "YES"},
      {"no silence suppression", [](SimpleRecord &r) { r.voiceCodec.codec = 0x88; }, "SC (4)", "NO", "NO "},
      {"tc silence suppression", [](SimpleRecord &r) { r.tcVoiceCodec.codec = 0x40; }, "SC-TC (6)", "YES",
       "YES  "},
  });
}

TEST(FormatField, Statistics) {
  auto fill = [](CallStatsBlock &block, uint8_t uiPresent) {
    block.present = uiPresent;
    block.stats.voiceUnderruns = 42;
    block.stats.faxDataOverruns = 4294967295u;
    block.stats.faxTransferredPages = 9;
  };
  RunCases({
      {"absent", [&](SimpleRecord &r) { fill(r.localStats, 0); }, "V-Und-loc (11)", "N/A", "N/A" + Blanks(7)},
      {"present", [&](SimpleRecord &r) { fill(r.localStats, 1); }, "V-Und-loc (11)", "42", "42" + Blanks(8)},
      {"present, over 2^31", [&](SimpleRecord &r) { fill(r.remoteStats, 1); }, "FD-Ovr-rem (11)", "-1",
       "-1" + Blanks(8)},
      {"tc pages", [&](SimpleRecord &r) { fill(r.tcRemoteStats, 1); }, "FaxPg-rem-TC (13)", "9", "9" + Blanks(11)},
      {"tc pages absent", [&](SimpleRecord &r) { fill(r.tcRemoteStats, 0); }, "FaxPg-rem-TC (13)", "N/A",
       "N/A" + Blanks(9)},
      {"other block present", [&](SimpleRecord &r) { fill(r.localStats, 1); }, "FaxPg-loc-TC (13)", "N/A",
       "N/A" + Blanks(9)},
  });
}

constexpr const char *kLongCause =
    "INTL - Message not compatible with call state or message type non-existent or not implemented";

TEST(FormatField, TextsPartyNumbersAndOctets) {
  const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  RunCases({
      {"unit name", [](SimpleRecord &r) { StoreText(r.unitName, kUnitNameSize, "Office"); }, "Qel-name  (25)",
       "Office", "Office" + Blanks(18)},
      {"unit name 25", [&](SimpleRecord &r) { StoreText(r.unitName, kUnitNameSize, name25.c_str()); },
       "Qel-name  (25)", name25, name25.substr(0, 24)},
      {"cluster", [](SimpleRecord &r) { StoreText(r.destinationCluster, kClusterSize, "12345678"); }, "DS  (9)",
       "12345678", "12345678"},
      {"user 32", [](SimpleRecord &r) { StoreText(r.inUser, kUserNameSize, std::string(32, 'u').c_str()); },
       "In user (32)", std::string(32, 'u'), std::string(31, 'u')},
      {"party", [](SimpleRecord &r) { SetParty(r.inCallingNumber, {0xA1, '5', '5', '5'}); }, "CGI  (21)", "555",
       "555" + Blanks(17)},
      {"party two header octets", [](SimpleRecord &r) { SetParty(r.outCalledNumber, {0x01, 0x83, '1', '2'}); },
       "CDO  (21)", "12", "12" + Blanks(18)},
      {"party header only", [](SimpleRecord &r) { SetParty(r.inCallingNumber, {0xA1}); }, "CGI  (21)",
       std::nullopt, std::nullopt},
      {"party without bit 7", [](SimpleRecord &r) { SetParty(r.inCallingNumber, {0x21, '5', '5'}); }, "CGI  (21)",
       std::nullopt, std::nullopt},
      {"party empty", [](SimpleRecord &) {}, "RGO  (21)", "", Blanks(20)},
      {"party full 20 bytes",
       [](SimpleRecord &r) {
         std::vector<uint8_t> bytes{0x81};
         for (int i = 0; i < 19; ++i) bytes.push_back(static_cast<uint8_t>('0' + i % 10));
         SetParty(r.inRedirectingNumber, bytes);
       },
       "RGI  (21)", "0123456789012345678", "0123456789012345678 "},
      {"hex cause", [](SimpleRecord &r) { StoreBytes(r.disconnectCause, 21, (const uint8_t *)"\x80\x90", 2); },
       "Disc-cause  (12)", "80 90", "80 90" + Blanks(6)},
      {"hex empty", [](SimpleRecord &) {}, "Bearer  (12)", "", Blanks(11)},
      {"hex 11 octets",
       [](SimpleRecord &r) { StoreBytes(r.bearerCapability, 21, (const uint8_t *)"\xAB\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 11); },
       "Bearer  (12)", "AB 01 02 03 04 05 06 07 08 09 0A", "AB 01 02 03"},
      {"hex 12 octets longer than the width",
       [](SimpleRecord &r) { StoreBytes(r.bearerCapability, 21, (const uint8_t *)"\xAB\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 12); },
       "Bearer  (12)", std::nullopt, std::nullopt},
      {"decoded bearer",
       [](SimpleRecord &r) { StoreBytes(r.bearerCapability, 21, (const uint8_t *)"\x80\x90\xA3", 3); },
       "Bearer-decoded  (25)", "Speech - 64 kbit/s - A-law", "Speech - 64 kbit/s - A-l"},
      {"decoded bearer empty", [](SimpleRecord &) {}, "Bearer-decoded  (25)", "reserved", "reserved" + Blanks(16)},
      {"decoded cause", [](SimpleRecord &r) { StoreBytes(r.disconnectCause, 21, (const uint8_t *)"\x82\x90", 2); },
       "Disc-cause-decoded  (87)", "LN - Normal call clearing", "LN - Normal call clearing" + Blanks(61)},
      {"decoded cause 93 characters",
       [](SimpleRecord &r) { StoreBytes(r.disconnectCause, 21, (const uint8_t *)"\x87\xE2", 2); },
       "Disc-cause-decoded  (87)", kLongCause, std::string(kLongCause).substr(0, 86)},
      {"decoded cause empty", [](SimpleRecord &) {}, "Disc-cause-decoded  (87)", "", Blanks(86)},
  });
}

TEST(FormatField, Codecs) {
  RunCases({
      {"G.711 u-law", [](SimpleRecord &r) { r.voiceCodec = Codec(0x82, 64000, 80000); }, "Voice-codec (25)",
       "G.711 u-law, 64000 - 80000", "G.711 u-law, 64000 - 800"},
      {"G.711 A-law", [](SimpleRecord &r) { r.voiceCodec = Codec(0x02, 64000, 8); }, "Voice-codec (25)",
       "G.711 A-law, 64000 - 8", "G.711 A-law, 64000 - 8  "},
      {"G.729A", [](SimpleRecord &r) { r.tcVoiceCodec = Codec(0x08, 8000, 16000); }, "Voice-codec-TC (25)",
       "G.729A, 8000 - 16000", "G.729A, 8000 - 16000    "},
      {"SPEEX with silence flag", [](SimpleRecord &r) { r.voiceCodec = Codec(0x4C, 1, 2); }, "Voice-codec (25)",
       "SPEEX, 1 - 2", "SPEEX, 1 - 2" + Blanks(12)},
      {"voice unknown", [](SimpleRecord &r) { r.voiceCodec = Codec(0x09, 1, 4294967295u); }, "Voice-codec (25)",
       "Unknown, 1 - 4294967295", "Unknown, 1 - 4294967295 "},
      {"voice none", [](SimpleRecord &r) { r.voiceCodec = Codec(0x80, 5, 6); }, "Voice-codec (25)", "N/A",
       "N/A" + Blanks(21)},
      {"fax relay T.38", [](SimpleRecord &r) { r.faxCodec = Codec(0x85, 14400, 20000); }, "Fax-codec (25)",
       "T.38 UDP - 14400 - 20000", "T.38 UDP - 14400 - 20000"},
      {"fax relay quoted", [](SimpleRecord &r) { r.faxCodec = Codec(0x83, 1, 2); }, "Fax-codec (25)",
       "FRF.11 \"backward compatible\" - 1 - 2", "FRF.11 \"backward compati"},
      {"fax relay reserved", [](SimpleRecord &r) { r.tcFaxCodec = Codec(0xBF, 1, 2); }, "Fax-codec-TC (25)",
       "Reserved - 1 - 2", "Reserved - 1 - 2" + Blanks(8)},
      {"fax relay none", [](SimpleRecord &r) { r.faxCodec = Codec(0x80, 1, 2); }, "Fax-codec (25)", "N/A",
       "N/A" + Blanks(21)},
      {"fax bypass", [](SimpleRecord &r) { r.faxCodec = Codec(0xC2, 64000, 1); }, "Fax-codec (25)",
       "G.711 u-law, 64000 - 1", "G.711 u-law, 64000 - 1  "},
      {"fax none", [](SimpleRecord &r) { r.faxCodec = Codec(0x05, 1, 2); }, "Fax-codec (25)", "N/A",
       "N/A" + Blanks(21)},
      {"modem V.32", [](SimpleRecord &r) { r.dataCodec = Codec(0x88, 14400, 3); }, "Data-codec (25)",
       "V.3214400 - 3", "V.3214400 - 3" + Blanks(11)},
      {"modem unnamed", [](SimpleRecord &r) { r.dataCodec = Codec(0x8B, 14400, 3); }, "Data-codec (25)",
       "13914400 - 3", "13914400 - 3" + Blanks(12)},
      {"modem none", [](SimpleRecord &r) { r.tcDataCodec = Codec(0x80, 1, 2); }, "Data-codec-TC (25)", "N/A",
       "N/A" + Blanks(21)},
      {"data bypass", [](SimpleRecord &r) { r.dataCodec = Codec(0x48, 8000, 9); }, "Data-codec (25)",
       "G.729A, 8000 - 9", "G.729A, 8000 - 9" + Blanks(8)},
      {"mode bypass", [](SimpleRecord &r) { r.faxCodec.codec = 0xC0; }, "Fax-mode (9)", "Bypass", "Bypass  "},
      {"mode relay", [](SimpleRecord &r) { r.dataCodec.codec = 0x85; }, "Data-mode (10)", "Relay", "Relay    "},
      {"mode none", [](SimpleRecord &r) { r.tcFaxCodec.codec = 0x3F; }, "Fax-mode-TC (12)", "NONE",
       "NONE" + Blanks(7)},
      {"tc data mode", [](SimpleRecord &r) { r.tcDataCodec.codec = 0x40; }, "Data-mode-TC (13)", "Bypass",
       "Bypass" + Blanks(6)},
  });
}

TEST(FormatField, DateTimes) {
  const STimeStruct newYear = Time(2006, 1, 1, 23, 59, 59, 1, 1, 0);
  RunCases({
      {"local", [&](SimpleRecord &r) { r.startTime = newYear; }, "Start-date/time  (20)", "01.01.2006 23:59:59",
       "01.01.2006 23:59:59"},
      {"gmt ahead", [&](SimpleRecord &r) { r.startTime = newYear; }, "Start-date/time-GMT  (20)",
       "01.01.2006 22:59:59", "01.01.2006 22:59:59"},
      {"gmt behind crosses the day",
       [](SimpleRecord &r) { r.endTime = Time(2006, 1, 1, 23, 59, 59, 0xFF, 1, 30); }, "End-date/time-GMT  (20)",
       "02.01.2006 01:29:59", "02.01.2006 01:29:59"},
      {"gmt subtracts daylight saving",
       [](SimpleRecord &r) { r.disconnectTime = Time(2006, 1, 1, 0, 30, 0, 1, 1, 0, 1, 0); },
       "Disc-date/time-GMT  (20)", "31.12.2005 22:30:00", "31.12.2005 22:30:00"},
      {"gmt leap day", [](SimpleRecord &r) { r.startTime = Time(2004, 2, 29, 23, 30, 0, 0xFF, 1, 0); },
       "Start-date/time-GMT  (20)", "01.03.2004 00:30:00", "01.03.2004 00:30:00"},
      {"gmt back into a leap day", [](SimpleRecord &r) { r.startTime = Time(2000, 3, 1, 0, 0, 0, 1, 2, 0); },
       "Start-date/time-GMT  (20)", "29.02.2000 22:00:00", "29.02.2000 22:00:00"},
      {"gmt sign 0 adds", [](SimpleRecord &r) { r.startTime = Time(2006, 6, 1, 12, 0, 0, 0, 2, 0); },
       "Start-date/time-GMT  (20)", "01.06.2006 14:00:00", "01.06.2006 14:00:00"},
      {"blank time", [](SimpleRecord &) {}, "End-date/time-GMT  (20)", "00.00.0000 00:00:00",
       "00.00.0000 00:00:00"},
      {"no calendar date kept as stored",
       [](SimpleRecord &r) { r.endTime = Time(2006, 2, 30, 10, 0, 0, 1, 1, 0); }, "End-date/time-GMT  (20)",
       "30.02.2006 10:00:00", "30.02.2006 10:00:00"},
      {"ext conn id", [](SimpleRecord &r) { r.connectionId = 1; r.endTime = Time(2006, 1, 1, 23, 59, 59); },
       "Ext-conn-ID (20)", "200601012359590001 ", "200601012359590001 "},
      {"ext conn id 0", [](SimpleRecord &r) { r.endTime = Time(2006, 1, 1, 23, 59, 59); }, "Ext-conn-ID (20)",
       "N/A", "N/A" + Blanks(16)},
      {"ext id ahead subtracts, no daylight saving",
       [](SimpleRecord &r) { r.inParentId = 42; r.startTime = Time(2006, 1, 1, 0, 30, 0, 1, 1, 0, 1, 0); },
       "In-Ext-parent ID (20)", "200512312330000042 ", "200512312330000042 "},
      {"ext id behind adds",
       [](SimpleRecord &r) { r.outParentId = 7; r.startTime = Time(2006, 1, 1, 23, 0, 0, 0xFF, 2, 0); },
       "Out-Ext-parent-ID (20)", "200601020100000007 ", "200601020100000007 "},
      {"ext id keeps four digits",
       [](SimpleRecord &r) { r.connectionId = 123456; r.endTime = Time(2006, 1, 1, 23, 59, 59); },
       "Ext-conn-ID (20)", "200601012359591234 ", "200601012359591234 "},
  });
}

TEST(FormatField, LocalDateTimeWithZones) {
  SimpleRecord record = BlankRecord();
  record.startTime = Time(2006, 1, 1, 23, 59, 59, 1, 1, 0);
  record.endTime = Time(2006, 7, 15, 8, 5, 3, 0xFF, 5, 30, 1, 0);
  record.disconnectTime = Time(2006, 7, 15, 8, 5, 3, 7, 5, 30, 1, 0);  // any sign but 0xFF shows "+"
  EXPECT_EQ(Render(record, 13, Format(FieldFinish::kPadToWidth, true)), "01.01.2006 23:59:59 +0100 0000 ");
  EXPECT_EQ(Render(record, 13, Format(FieldFinish::kAsIs, true, AppendTabSeparator)),
            "01.01.2006 23:59:59\t+0100\t0000 ");
  EXPECT_EQ(Render(record, 14, Format(FieldFinish::kAsIs, true)), "15.07.2006 08:05:03 -0530 0100 ");
  EXPECT_EQ(Render(record, 2, Format(FieldFinish::kAsIs, true)), "15.07.2006 08:05:03 +0530 0100 ");
  // GMT date/times never carry zones.
  EXPECT_EQ(Render(record, 15, Format(FieldFinish::kAsIs, true)), "01.01.2006 22:59:59");

  FieldFormat slashes = Format(FieldFinish::kAsIs);
  slashes.separators = DateTimeSeparators{'/', '-'};
  EXPECT_EQ(Render(record, 14, slashes), "15/07/2006 08-05-03");

  // A failing zone separator abandons the whole field.
  FieldFormat failing = Format(FieldFinish::kAsIs, true,
                               [](char *, std::size_t, std::size_t &) { return false; });
  EXPECT_EQ(Render(record, 13, failing), std::nullopt);
  FieldFormat missing = Format(FieldFinish::kAsIs, true, nullptr);
  EXPECT_EQ(Render(record, 13, missing), std::nullopt);
}

// A record in which every field renders to a non-trivial text.
SimpleRecord VariedRecord() {
  SimpleRecord r = BlankRecord();
  StoreText(r.unitName, kUnitNameSize, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  r.connectionId = 4000000000u;
  SetParty(r.inCalledNumber, {0x81, '1', '2', '3'});
  SetParty(r.inCallingNumber, {0x01, 0xA1, '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5',
                               '5', '5', '5', '5'});
  StoreText(r.sourceCluster, kClusterSize, "SRC");
  r.inParentId = 99;
  StoreBytes(r.bearerCapability, 21, (const uint8_t *)"\x80\x90\xA3", 3);
  r.startTime = Time(2006, 1, 1, 23, 59, 59, 1, 1, 0);
  r.endTime = Time(2006, 1, 2, 0, 1, 14, 0xFF, 3, 0, 1, 0);
  r.disconnectTime = r.endTime;
  StoreBytes(r.disconnectCause, 21, (const uint8_t *)"\x87\xE2", 2);
  r.duration = 75;
  r.voiceCodec = Codec(0xC2, 64000, 80000);
  r.faxCodec = Codec(0x83, 14400, 20000);
  r.dataCodec = Codec(0x88, 14400, 3);
  r.transcoded = 1;
  r.localStats.present = 1;
  r.localStats.stats.voiceUnderruns = 123456789;
  StoreText(r.inUser, kUserNameSize, std::string(32, 'u').c_str());
  return r;
}

bool IsDateTime(FieldKind kind) {
  return kind == FieldKind::kLocalDateTime || kind == FieldKind::kGmtDateTime;
}

// For every field and both finishing rules: the smallest capacity that takes the
// field is its text (or its width, whichever is longer) plus one byte, and one
// byte less appends nothing.
TEST(FormatField, CapacityChecksOfEveryField) {
  const SimpleRecord record = VariedRecord();
  for (FieldFinish finish : {FieldFinish::kAsIs, FieldFinish::kPadToWidth}) {
    for (bool bWithZones : {false, true}) {
      const FieldFormat format = Format(finish, bWithZones);
      for (int iPosition = 0; iPosition < kExportFieldCount; ++iPosition) {
        const std::size_t uiStart = 5;
        std::optional<std::string> full = Render(record, iPosition, format, 1024, uiStart);
        ASSERT_TRUE(full.has_value()) << iPosition;
        std::size_t uiWidth = static_cast<std::size_t>(FieldWidth(kExportFields[iPosition].pDisplayName));
        std::size_t uiNeed = full->size() + 1;
        if (!IsDateTime(kExportFields[iPosition].kind)) uiNeed = std::max(full->size(), uiWidth) + 1;
        SCOPED_TRACE(kExportFields[iPosition].pDisplayName);
        EXPECT_EQ(Render(record, iPosition, format, uiStart + uiNeed, uiStart), full);
        EXPECT_EQ(Render(record, iPosition, format, uiStart + uiNeed - 1, uiStart), std::nullopt);
        EXPECT_EQ(Render(record, iPosition, format, uiStart + 1, uiStart), std::nullopt);
        if (finish == FieldFinish::kPadToWidth && !IsDateTime(kExportFields[iPosition].kind)) {
          EXPECT_EQ(full->size(), uiWidth);
        }
      }
    }
  }
}

TEST(FormatField, FullBufferAndBadArgumentsFail) {
  const SimpleRecord record = VariedRecord();
  const FieldFormat format = Format(FieldFinish::kAsIs);
  EXPECT_EQ(Render(record, 1, format, 10, 10), std::nullopt);
  EXPECT_EQ(Render(record, 0, format, 512, 0, 0), "ABCDEFGHIJKLMNOPQRSTUVWXY");  // as is: width 0 still fits
  EXPECT_EQ(Render(record, 0, Format(FieldFinish::kPadToWidth), 512, 0, 0), "");
  EXPECT_EQ(Render(record, 3, format, 512, 0, 0), "");  // a number at width 0 keeps no digit
  EXPECT_EQ(Render(record, 50, format, 512, 0, 17), std::nullopt);  // extended identifier narrower than 18
  EXPECT_EQ(Render(record, 1, format, 512, 0, -1), std::nullopt);  // negative width

  char aBuffer[16] = {};
  std::size_t uiPosition = 0;
  EXPECT_FALSE(FormatField(aBuffer, sizeof aBuffer, uiPosition, format, -1, record, 5));
  EXPECT_FALSE(FormatField(aBuffer, sizeof aBuffer, uiPosition, format, kExportFieldCount, record, 5));
  EXPECT_EQ(uiPosition, 0u);
}

// Every field whose text is bytes of the record (names, users, identifiers,
// party numbers) writes each control byte as one blank: as is the text keeps
// its length, padded its width, and no byte of it can end or split a line.
TEST(FormatField, ControlBytesOfRecordTextsBecomeBlanks) {
  using namespace std::string_literals;
  struct Hostile {
    std::string bytes;
    std::string asText;   // a text ends at its first zero byte
    std::string asParty;  // a party number's digits go up to its last non-zero byte
  };
  const Hostile hostile[] = {
      {"1\r\n2\t3", "1  2 3", "1  2 3"},
      {"\x01\x1B[2J\x7F", "  [2J ", "  [2J "},
      {"\t\t", "  ", "  "},
      {"9\n", "9 ", "9 "},
      {"12\0\x1F"s "4", "12", "12  4"},
  };
  int iTexts = 0;
  int iParties = 0;
  for (int iPosition = 0; iPosition < kExportFieldCount; ++iPosition) {
    const ExportField &field = kExportFields[iPosition];
    if (field.kind != FieldKind::kText && field.kind != FieldKind::kPartyNumber) continue;
    const bool bParty = field.kind == FieldKind::kPartyNumber;
    (bParty ? iParties : iTexts)++;
    const std::size_t uiWidth = static_cast<std::size_t>(FieldWidth(field.pDisplayName));
    for (const Hostile &h : hostile) {
      SCOPED_TRACE(std::string(field.pDisplayName) + " with " + ::testing::PrintToString(h.bytes));
      SimpleRecord record = BlankRecord();
      const std::string stored = bParty ? "\xA1" + h.bytes : h.bytes;
      std::memcpy(reinterpret_cast<uint8_t *>(&record) + field.uiOffset, stored.data(), stored.size());
      const std::string expected = bParty ? h.asParty : h.asText;
      EXPECT_EQ(AsIs(record, iPosition), expected);
      EXPECT_EQ(Padded(record, iPosition), expected + Blanks(uiWidth - expected.size()));
    }
  }
  EXPECT_EQ(iTexts, 5);     // unit name, both clusters, both users
  EXPECT_EQ(iParties, 10);  // numbers, subaddresses, redirecting numbers

  // The forged line of a hostile unit stays one field of one line.
  SimpleRecord record = BlankRecord();
  SetParty(record.inCallingNumber, {0xA1, '2', '\r', '\n', 'E', 'V', 'I', 'L', '\t', '4', '2', '4', '2', '\t', '0',
                                    '9', '9', '9'});
  EXPECT_EQ(AsIs(record, 4), "2  EVIL 4242 0999");
  EXPECT_EQ(Padded(record, 4), "2  EVIL 4242 0999" + Blanks(3));
  EXPECT_EQ(FieldText(record, 4, kDots), "2  EVIL 4242 0999");

  // The store asks for the exact bytes.
  SetParty(record.outCalledNumber, {0xA1, '1', '2', 0, '\t', '4'});
  FieldFormat exact = Format(FieldFinish::kAsIs);
  exact.bBlankControlBytes = false;
  EXPECT_EQ(Render(record, 5, exact), "12\0\t4"s);
  EXPECT_EQ(Render(record, 4, exact), "2\r\nEVIL\t4242\t0999");
}

// A date/time writes no control byte even when the locale's separators are
// ones, and in the fixed-length finish each of its parts keeps its width
// whatever the unit stored (a day of 255, a year of 65535, a zone of 255:255).
TEST(FormatField, DateTimesKeepTheirWidth) {
  SimpleRecord record = BlankRecord();
  record.startTime = Time(2006, 1, 1, 23, 59, 59, 1, 1, 0);
  FieldFormat controls = Format(FieldFinish::kAsIs);
  controls.separators = DateTimeSeparators{'\t', '\n'};
  EXPECT_EQ(Render(record, 13, controls), "01 01 2006 23 59 59");

  record.startTime = Time(65535, 255, 255, 255, 255, 255, 0xFF, 255, 255, 255, 255);
  EXPECT_EQ(Render(record, 13, Format(FieldFinish::kPadToWidth, true)), "255.255.65535 255:2 -2552 2552 ");
  EXPECT_EQ(Render(record, 15, Format(FieldFinish::kPadToWidth)), "255.255.65535 255:2");
  EXPECT_EQ(Render(record, 15, Format(FieldFinish::kAsIs)), "255.255.65535 255:255:255");
  EXPECT_EQ(Render(record, 13, Format(FieldFinish::kAsIs, true, AppendTabSeparator)),
            "255.255.65535 255:255:255\t-255255\t255255 ");
}

TEST(FinishField, PadsCutsOrKeeps) {
  char aBuffer[16];
  std::memset(aBuffer, 'x', sizeof aBuffer);
  std::size_t uiPosition = 2;
  ASSERT_TRUE(FinishField(FieldFinish::kPadToWidth, aBuffer, sizeof aBuffer, uiPosition, "abc", 3, 5));
  EXPECT_EQ(std::string(aBuffer + 2, uiPosition - 2), "abc  ");
  ASSERT_TRUE(FinishField(FieldFinish::kPadToWidth, aBuffer, sizeof aBuffer, uiPosition, "abcdef", 6, 4));
  EXPECT_EQ(std::string(aBuffer + 2, uiPosition - 2), "abc  abcd");
  ASSERT_TRUE(FinishField(FieldFinish::kAsIs, aBuffer, sizeof aBuffer, uiPosition, "xyz", 3, 1));
  EXPECT_EQ(std::string(aBuffer + 2, uiPosition - 2), "abc  abcdxyz");
  EXPECT_EQ(uiPosition, 14u);
  EXPECT_FALSE(FinishField(FieldFinish::kAsIs, aBuffer, sizeof aBuffer, uiPosition, "ab", 2, 0));
  EXPECT_FALSE(FinishField(FieldFinish::kPadToWidth, aBuffer, sizeof aBuffer, uiPosition, "", 0, 2));
  ASSERT_TRUE(FinishField(FieldFinish::kPadToWidth, aBuffer, sizeof aBuffer, uiPosition, "", 0, 1));
  EXPECT_EQ(uiPosition, 15u);
  EXPECT_EQ(aBuffer[15], '\0');
}

TEST(FieldText, RendersAsIsWithoutZones) {
  SimpleRecord record = VariedRecord();
  EXPECT_EQ(FieldText(record, 1, kDots), "Failed");
  EXPECT_EQ(FieldText(record, 0, kDots), "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(FieldText(record, 13, kDots), "01.01.2006 23:59:59");
  SetParty(record.inCallingNumber, {0x21, '5'});
  EXPECT_EQ(FieldText(record, 4, kDots), "");
  EXPECT_EQ(FieldText(record, 111, kDots), "");
}

TEST(LocaleSeparators, FirstLiteralOfTheFormat) {
  struct Case {
    const char *pFormat;
    char cSeparator;
  };
  const Case cases[] = {
      {"%d.%m.%Y", '.'}, {"%m/%d/%y", '/'}, {"%Y-%m-%d", '-'}, {"%F", '-'},     {"%D", '/'},
      {"%H:%M:%S", ':'}, {"%T", ':'},       {"%H.%M.%S", '.'}, {"%e. %B %Y", '.'},
      {"%-d/%-m/%Y", '/'}, {"", '?'},       {"%d %m", '?'},    {"%", '?'},
      // The bytes of multi-byte characters and control characters are no
      // separator of a single-byte text (the ja_JP and ko_KR formats).
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", '?'},
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", '?'},
      {"%Y\xEB\x85\x84 %m\xEC\x9B\x94 %d\xEC\x9D\xBC", '?'},
      {"%d\xC2\xB7%m.%Y", '.'}, {"\t%d-%m", '-'},
  };
  for (const Case &c : cases) EXPECT_EQ(FormatSeparator(c.pFormat, '?'), c.cSeparator) << c.pFormat;
  EXPECT_EQ(FormatSeparator(nullptr, '?'), '?');
  LocaleSeparatorChars once = ProcessLocaleSeparators();
  EXPECT_EQ(ProcessLocaleSeparators().cDate, once.cDate);
  EXPECT_NE(once.cDate, '\0');
  EXPECT_NE(once.cTime, '\0');
}

}  // namespace
}  // namespace qel
