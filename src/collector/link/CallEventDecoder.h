// Decoding of the unit's call events into call records.
//
// A call event body (a "Mode message" from its sixth byte on) is an event kind byte followed by
// information elements coded for CQelIeParser. Numbers inside payloads are little-endian and
// are copied into the record unchanged. Mode 1 "Simple" and mode 3 "Simple2k" have a decoder;
// both apply the common IEs first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Common/SimpleRecord.h"
#include "collector/link/LinkSinks.h"

namespace qel {

// IE type codes of a call event.
namespace ie {
// common
inline constexpr uint8_t kLostEvents = 0x7F;
inline constexpr uint8_t kInPort = 1;
inline constexpr uint8_t kInCalledNumber = 2;
inline constexpr uint8_t kInCalledSubaddress = 3;
inline constexpr uint8_t kInCallingNumber = 4;
inline constexpr uint8_t kInCallingSubaddress = 5;
inline constexpr uint8_t kSourceCluster = 6;
inline constexpr uint8_t kInPortType = 7;
inline constexpr uint8_t kOutPort = 0x11;
inline constexpr uint8_t kOutCalledNumber = 0x12;
inline constexpr uint8_t kOutCalledSubaddress = 0x13;
inline constexpr uint8_t kOutCallingNumber = 0x14;
inline constexpr uint8_t kOutCallingSubaddress = 0x15;
inline constexpr uint8_t kDestinationCluster = 0x16;
inline constexpr uint8_t kOutPortType = 0x17;
inline constexpr uint8_t kConnectionType = 0x21;
inline constexpr uint8_t kDisconnectCause = 0x22;
inline constexpr uint8_t kBearerCapability = 0x23;
inline constexpr uint8_t kStartTime = 0x24;       // mandatory
inline constexpr uint8_t kEndTime = 0x25;         // mandatory
inline constexpr uint8_t kLastState = 0x26;
inline constexpr uint8_t kDuration = 0x27;
inline constexpr uint8_t kDisconnectDirection = 0x28;
inline constexpr uint8_t kDisconnectTime = 0x29;  // mandatory
inline constexpr uint8_t kCallResult = 0x2A;
inline constexpr uint8_t kDirection = 0x2B;
inline constexpr uint8_t kConnectionId = 0x2C;
// Simple
inline constexpr uint8_t kVoiceAlg = 0x41;        // SVoiceAlg
inline constexpr uint8_t kFaxModemFax = 0x42;     // SModemFax
inline constexpr uint8_t kDataModemFax = 0x43;    // SModemFax
// Simple2k
inline constexpr uint8_t kInPortClass = 8;
inline constexpr uint8_t kInParentId = 9;
inline constexpr uint8_t kInUser = 0x0A;
inline constexpr uint8_t kInRedirectingNumber = 0x0B;
inline constexpr uint8_t kOutPortClass = 0x18;
inline constexpr uint8_t kOutParentId = 0x19;
inline constexpr uint8_t kOutUser = 0x1A;
inline constexpr uint8_t kOutRedirectingNumber = 0x1B;
inline constexpr uint8_t kVoiceCodec = 0x44;      // SCodecInfo
inline constexpr uint8_t kFaxCodec = 0x45;
inline constexpr uint8_t kDataCodec = 0x46;
inline constexpr uint8_t kReservedBandwidth = 0x47;
inline constexpr uint8_t kLocalStats = 0x48;      // SAcSessionInfo
inline constexpr uint8_t kRemoteStats = 0x49;
inline constexpr uint8_t kTcVoiceCodec = 0x54;
inline constexpr uint8_t kTcFaxCodec = 0x55;
inline constexpr uint8_t kTcDataCodec = 0x56;
inline constexpr uint8_t kTcReservedBandwidth = 0x57;
inline constexpr uint8_t kTcLocalStats = 0x58;
inline constexpr uint8_t kTcRemoteStats = 0x59;
}  // namespace ie

// Payload sizes of the structured IEs.
inline constexpr size_t kTimeIeSize = sizeof(STimeStruct);      // 12
inline constexpr size_t kVoiceAlgIeSize = 5;                    // uint8 code, uint16, uint16
inline constexpr size_t kModemFaxIeSize = 5;                    // uint8 mode, uint16, uint16
inline constexpr size_t kCodecInfoIeSize = sizeof(SCodecInfo);  // 7
inline constexpr size_t kSessionInfoIeSize = sizeof(SAcSessionInfo);  // 34

// Builds the record of one call event into record (its unit name sUnitName); false when the
// body is shorter than 2 bytes, the mode has no decoder or the decoding fails.
bool DecodeCallEvent(const uint8_t *pBody, size_t uiLength, uint8_t uiMode, std::string_view sUnitName,
                     SimpleRecord &record) noexcept;

// Builds the record of one call event, hands it to fnDisplay (may be empty) and appends it
// with fnAppend; true only if the record was stored. Traces "ERRO Record not saved" when the
// body is shorter than 2 bytes, the mode has no decoder or the decoding fails, and
// "ERRO Not saved - <error text>" when the append fails. Never throws: an exception from a
// sink counts as a failure.
bool ProcessCallEvent(const uint8_t *pBody, size_t uiLength, uint8_t uiMode, std::string_view sUnitName,
                      const RecordSink &fnDisplay, const AppendSink &fnAppend, const TraceSink &fnTrace) noexcept;

// Apply the IEs of a body (event kind byte, then IEs) to a prepared record. False if a
// mandatory time IE is missing or not 12 bytes long. The mode decoders apply the common IEs
// first and succeed whenever they succeed.
bool DecodeCommonIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept;
bool DecodeSimpleIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept;
bool DecodeSimple2kIes(const uint8_t *pBody, size_t uiLength, SimpleRecord &record) noexcept;

// The record's voice codec code for an SVoiceAlg algorithm code of mode Simple.
uint8_t MapVoiceAlgorithm(uint8_t uiCode) noexcept;

}  // namespace qel
