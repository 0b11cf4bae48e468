// The call record: 621 packed little-endian bytes, identical in memory and on
// disk. Older layouts (versions 2 to 5) are exact prefixes of it.
#pragma once

#include <cstddef>
#include <cstdint>

// The packed record types live in the global namespace so that the plug-in
// interface (a C header) names the very same types.
#pragma pack(push, 1)

// A local date and time with its offset from GMT (12 bytes).
struct STimeStruct {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t gmtSign;        // 1 = ahead of GMT ("+"), 0xFF = behind GMT ("-")
  uint8_t gmtHours;
  uint8_t gmtMinutes;
  uint8_t dstHours;
  uint8_t dstMinutes;
};

// One medium's coding (7 bytes): codec byte, bit rate, bandwidth.
struct SCodecInfo {
  uint8_t codec;          // bits 0-5 code, bit 6 and bit 7 flags
  uint16_t bitRate;
  uint32_t bandwidth;
};

// Call statistics of one side (34 bytes).
struct SAcSessionInfo {
  uint32_t voiceUnderruns;
  uint32_t voiceOverruns;
  uint32_t faxDataUnderruns;
  uint32_t faxDataOverruns;
  uint16_t voiceDefaultJitter;
  uint16_t voiceMaximalJitter;
  uint16_t voiceTopJitter;
  uint16_t voiceAverageJitter;
  uint16_t faxDataDefaultJitter;
  uint16_t faxDataMaximalJitter;
  uint16_t faxDataTopJitter;
  uint16_t faxDataAverageJitter;
  uint16_t faxTransferredPages;
};

// Presence flag (1 = received) followed by the statistics (35 bytes).
struct CallStatsBlock {
  uint8_t present;
  SAcSessionInfo stats;
};

constexpr std::size_t kPartyNumberSize = 21;   // at most 20 bytes of content + zero
constexpr std::size_t kOctetStringSize = 21;   // at most 20 octets + zero
constexpr std::size_t kUnitNameSize = 26;      // at most 25 characters + zero
constexpr std::size_t kClusterSize = 9;        // at most 8 characters + zero
constexpr std::size_t kUserNameSize = 33;      // at most 32 characters + zero

struct SimpleRecord {
  uint8_t eventKind;
  char unitName[kUnitNameSize];
  uint32_t connectionId;
  uint8_t inPortClass;
  uint16_t inPort;
  uint8_t inCalledNumber[kPartyNumberSize];
  uint8_t inCalledSubaddress[kPartyNumberSize];
  uint8_t inCallingNumber[kPartyNumberSize];
  uint8_t inCallingSubaddress[kPartyNumberSize];
  char sourceCluster[kClusterSize];
  uint8_t inPortType;
  uint32_t inParentId;
  uint8_t bearerCapability[kOctetStringSize];
  STimeStruct startTime;
  uint8_t direction;
  uint8_t outPortClass;
  uint16_t outPort;
  uint8_t outCalledNumber[kPartyNumberSize];
  uint8_t outCalledSubaddress[kPartyNumberSize];
  uint8_t outCallingNumber[kPartyNumberSize];
  uint8_t outCallingSubaddress[kPartyNumberSize];
  char destinationCluster[kClusterSize];
  uint8_t outPortType;
  uint32_t outParentId;
  uint8_t disconnectCause[kOctetStringSize];
  STimeStruct disconnectTime;
  uint8_t disconnectDirection;
  STimeStruct endTime;
  uint8_t connectionType;
  uint8_t lastState;
  uint8_t callResult;
  uint32_t duration;
  SCodecInfo voiceCodec;
  SCodecInfo faxCodec;
  SCodecInfo dataCodec;
  uint32_t reservedBandwidth;
  uint16_t lostEvents;
  // since layout 3
  uint8_t transcoded;
  SCodecInfo tcVoiceCodec;
  SCodecInfo tcFaxCodec;
  SCodecInfo tcDataCodec;
  uint32_t tcReservedBandwidth;
  // since layout 4
  CallStatsBlock localStats;
  CallStatsBlock remoteStats;
  CallStatsBlock tcLocalStats;
  CallStatsBlock tcRemoteStats;
  // since layout 5
  char inUser[kUserNameSize];
  char outUser[kUserNameSize];
  // since layout 6
  uint8_t inRedirectingNumber[kPartyNumberSize];
  uint8_t outRedirectingNumber[kPartyNumberSize];
};

#pragma pack(pop)

static_assert(sizeof(STimeStruct) == 12);
static_assert(sizeof(SCodecInfo) == 7);
static_assert(sizeof(SAcSessionInfo) == 34);
static_assert(sizeof(CallStatsBlock) == 35);
static_assert(sizeof(SimpleRecord) == 621);

#define QEL_RECORD_OFFSET(field, at) static_assert(offsetof(SimpleRecord, field) == (at), #field)
QEL_RECORD_OFFSET(eventKind, 0);
QEL_RECORD_OFFSET(unitName, 1);
QEL_RECORD_OFFSET(connectionId, 27);
QEL_RECORD_OFFSET(inPortClass, 31);
QEL_RECORD_OFFSET(inPort, 32);
QEL_RECORD_OFFSET(inCalledNumber, 34);
QEL_RECORD_OFFSET(inCalledSubaddress, 55);
QEL_RECORD_OFFSET(inCallingNumber, 76);
QEL_RECORD_OFFSET(inCallingSubaddress, 97);
QEL_RECORD_OFFSET(sourceCluster, 118);
QEL_RECORD_OFFSET(inPortType, 127);
QEL_RECORD_OFFSET(inParentId, 128);
QEL_RECORD_OFFSET(bearerCapability, 132);
QEL_RECORD_OFFSET(startTime, 153);
QEL_RECORD_OFFSET(direction, 165);
QEL_RECORD_OFFSET(outPortClass, 166);
QEL_RECORD_OFFSET(outPort, 167);
QEL_RECORD_OFFSET(outCalledNumber, 169);
QEL_RECORD_OFFSET(outCalledSubaddress, 190);
QEL_RECORD_OFFSET(outCallingNumber, 211);
QEL_RECORD_OFFSET(outCallingSubaddress, 232);
QEL_RECORD_OFFSET(destinationCluster, 253);
QEL_RECORD_OFFSET(outPortType, 262);
QEL_RECORD_OFFSET(outParentId, 263);
QEL_RECORD_OFFSET(disconnectCause, 267);
QEL_RECORD_OFFSET(disconnectTime, 288);
QEL_RECORD_OFFSET(disconnectDirection, 300);
QEL_RECORD_OFFSET(endTime, 301);
QEL_RECORD_OFFSET(connectionType, 313);
QEL_RECORD_OFFSET(lastState, 314);
QEL_RECORD_OFFSET(callResult, 315);
QEL_RECORD_OFFSET(duration, 316);
QEL_RECORD_OFFSET(voiceCodec, 320);
QEL_RECORD_OFFSET(faxCodec, 327);
QEL_RECORD_OFFSET(dataCodec, 334);
QEL_RECORD_OFFSET(reservedBandwidth, 341);
QEL_RECORD_OFFSET(lostEvents, 345);
QEL_RECORD_OFFSET(transcoded, 347);
QEL_RECORD_OFFSET(tcVoiceCodec, 348);
QEL_RECORD_OFFSET(tcFaxCodec, 355);
QEL_RECORD_OFFSET(tcDataCodec, 362);
QEL_RECORD_OFFSET(tcReservedBandwidth, 369);
QEL_RECORD_OFFSET(localStats, 373);
QEL_RECORD_OFFSET(remoteStats, 408);
QEL_RECORD_OFFSET(tcLocalStats, 443);
QEL_RECORD_OFFSET(tcRemoteStats, 478);
QEL_RECORD_OFFSET(inUser, 513);
QEL_RECORD_OFFSET(outUser, 546);
QEL_RECORD_OFFSET(inRedirectingNumber, 579);
QEL_RECORD_OFFSET(outRedirectingNumber, 600);
#undef QEL_RECORD_OFFSET

namespace qel {

// The layout versions a data file can state, and the current one.
constexpr int kCurrentLayoutVersion = 6;
constexpr int kCurrentLayoutSubVersion = 0;

// Sets every byte to zero except the two port classes, which become 1 ("QEL port").
void MakeBlankRecord(SimpleRecord &record) noexcept;
SimpleRecord BlankRecord() noexcept;

// Record size of a layout version 2..6; 0 for any other version.
std::size_t RecordSizeForVersion(int iVersion) noexcept;

// Copies at most capacity-1 bytes of a zero-terminated text into a fixed field,
// zero-filling the rest (the stored-record invariant).
void StoreText(char *pField, std::size_t uiCapacity, const char *pText) noexcept;
void StoreBytes(uint8_t *pField, std::size_t uiCapacity, const uint8_t *pBytes, std::size_t uiLength) noexcept;

}  // namespace qel
