// Encoding of call records as the unit's call event bodies, for the PBX unit simulator and
// the tests: the inverse of CallEventDecoder. A body is the event kind byte followed by the
// IEs, inserted in type order through CQelIeParser.
//
// What a body carries, so that ProcessCallEvent gives back the record (unitName is always the
// Collector's own, never part of a body):
//
// Both modes: eventKind, and the common fields connectionId, inPort, outPort, inPortType,
//   outPortType, the eight party numbers and subaddresses of both sides (not the redirecting
//   numbers), sourceCluster, destinationCluster, bearerCapability, disconnectCause,
//   startTime, endTime, disconnectTime, disconnectDirection, direction, connectionType,
//   lastState, callResult, duration, lostEvents. Numbers and times are always sent; a text or
//   byte string is sent when not empty, as its bytes up to its first zero byte.
//
// Mode 1 "Simple" adds voiceCodec, faxCodec and dataCodec in the short form (code byte and two
//   16-bit values): the bandwidths keep only their low 16 bits; the voice codec byte survives
//   only as one of the codes 0, 1, 2, 3, 4, 6, 7, 8 without the flag bits 6 and 7 (any other
//   voice codec byte is sent as "none", code 0). Everything else keeps the decoder's prepared
//   value: inPortClass and outPortClass 1, connectionType 7 stays 7, and inParentId,
//   outParentId, reservedBandwidth, transcoded, the transcoded codecs, the statistics, the
//   user names and the redirecting numbers are zero.
//
// Mode 3 "Simple2k" carries every field: the port classes, parent identifiers, user names,
//   redirecting numbers, full codecs and reservedBandwidth always (empty texts are left out);
//   the four transcoded IEs only when transcoded is not 0 (they make the Collector set
//   transcoded to 1); each statistics block only when its presence flag is not 0 (the
//   Collector stores the flag as 1). A connectionType 7 is sent as 7, and the Collector stores
//   it as 3 with transcoded 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Common/SimpleRecord.h"
#include "collector/link/IeParser.h"

namespace qel {

// Largest call event body: the largest message (2050 bytes) less the frame header and the
// byte in front of the body.
inline constexpr size_t kMaxCallEventBody = 2045;

// Codes one IE (type byte, length byte, payload) and inserts it in type order. False if the
// payload exceeds 255 bytes or the IE does not fit the parser's buffer.
bool InsertQelIe(CQelIeParser &parser, uint8_t uiType, const void *pPayload, size_t uiLength) noexcept;

// Builds the call event body of a record in mode 1 or 3 into pOut (capacity uiCapacity);
// uiLength receives its length. False for another mode or if the body does not fit.
bool EncodeCallEvent(const SimpleRecord &record, uint8_t uiMode, uint8_t *pOut, size_t uiCapacity,
                     size_t &uiLength) noexcept;
// The same into a vector; empty on failure.
std::vector<uint8_t> EncodeCallEvent(const SimpleRecord &record, uint8_t uiMode);

// The record the Collector stores for the body that EncodeCallEvent builds from this record,
// with the given unit name (decodes the encoding). False for a mode without decoder.
bool ExpectedStoredRecord(const SimpleRecord &record, uint8_t uiMode, std::string_view sUnitName,
                          SimpleRecord &stored) noexcept;

// The voice algorithm code of mode Simple that MapVoiceAlgorithm turns into this voice codec
// code; false if no algorithm code gives it.
bool VoiceAlgorithmFor(uint8_t uiVoiceCodec, uint8_t &uiCode) noexcept;

}  // namespace qel
