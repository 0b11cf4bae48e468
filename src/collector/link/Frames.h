// The frame layer of the PBX link, shared by the Collector and the PBX unit simulator:
// message type codes, frame building (with enciphering of the payload), frame extraction
// (with deciphering) and the authentication payload.
//
// Frame: 2 bytes total length (big-endian, header included), 1 byte message type, 1 byte
// cipher indicator (0 clear, else enciphered with the session cipher), then the payload.
// Enciphering covers the payload from offset 4, except for "Mode message" (type 10), whose
// byte 4 stays in clear and whose enciphering starts at offset 5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

class TCipher;

// Receive buffer and largest message.
inline constexpr size_t kLinkBufferSize = 2050;
inline constexpr size_t kFrameHeaderSize = 4;
// Capacities of the Collector's outgoing message buffers.
inline constexpr size_t kRequestMessageCapacity = 20;  // request phases
inline constexpr size_t kAuthMessageCapacity = 72;     // authentication
inline constexpr size_t kShortMessageCapacity = 100;   // dummy and invalid messages

// Message types.
inline constexpr uint8_t kMsgDummy = 0;
inline constexpr uint8_t kMsgCollectorAuthentication = 1;
inline constexpr uint8_t kMsgCollectorAuthenticationFailure = 2;
inline constexpr uint8_t kMsgAgentAuthentication = 3;
inline constexpr uint8_t kMsgAgentAuthenticationFailure = 4;
inline constexpr uint8_t kMsgRequestAvailableModes = 5;
inline constexpr uint8_t kMsgIndicateAvailableModes = 6;
inline constexpr uint8_t kMsgModeSetting = 7;
inline constexpr uint8_t kMsgModeNotAvailable = 8;
inline constexpr uint8_t kMsgModeAccepted = 9;
inline constexpr uint8_t kMsgModeMessage = 10;
inline constexpr uint8_t kMsgTerminateMode = 11;
inline constexpr uint8_t kMsgTerminateModeAcknowledge = 12;
inline constexpr uint8_t kMsgTerminateSession = 13;
inline constexpr uint8_t kMsgTerminateSessionAcknowledge = 14;
inline constexpr uint8_t kMsgInvalidMessage = 15;

// Cipher types (wire indicator and configuration).
inline constexpr uint8_t kCipherNone = 0;
inline constexpr uint8_t kCipherRC6 = 1;

// Mode codes.
inline constexpr uint8_t kModeSimple = 1;
inline constexpr uint8_t kModeTransaction = 2;
inline constexpr uint8_t kModeSimple2k = 3;
inline constexpr uint8_t kModeTransaction2k = 4;

// Authentication: R (16 random bytes), H = MD5(R), S (16 zero bytes).
inline constexpr size_t kAuthFieldSize = 16;
inline constexpr size_t kAuthPayloadSize = 3 * kAuthFieldSize;                   // 48
inline constexpr size_t kAuthClearMessageSize = kFrameHeaderSize + kAuthPayloadSize;  // 52

// The traced name of a message type ("Dummy message", ...), nullptr for an undefined type.
const char *MessageName(uint8_t uiType);

// Big-endian length field of a frame (pFrame holds at least 2 bytes).
inline uint16_t FrameLength(const uint8_t *pFrame) {
  return static_cast<uint16_t>((pFrame[0] << 8) | pFrame[1]);
}
inline void SetFrameLength(uint8_t *pFrame, uint16_t uiLength) {
  pFrame[0] = static_cast<uint8_t>(uiLength >> 8);
  pFrame[1] = static_cast<uint8_t>(uiLength & 0xFF);
}

// Offset from which a message of this type is enciphered (5 for "Mode message", else 4).
inline size_t CipherOffset(uint8_t uiType) { return uiType == kMsgModeMessage ? 5 : 4; }

// Builds one frame into pOut (capacity uiCapacity); uiLength receives the frame length.
// With uiCipherType 0 the payload goes in clear and pCipher is not used. Otherwise the
// payload (for type 10 from its second byte) is enciphered with pCipher, which must be keyed,
// and the indicator is uiCipherType. Fails if the frame does not fit the capacity, exceeds
// 65535 bytes, or the enciphering fails. An empty payload is never enciphered.
bool BuildMessage(uint8_t uiType, uint8_t uiCipherType, const TCipher *pCipher, const uint8_t *pPayload,
                  size_t uiPayloadLength, uint8_t *pOut, size_t uiCapacity, size_t &uiLength);

// Takes one frame from the front of the receive buffer (pBuffer with uiCount bytes).
// Nothing is extracted (false) if fewer than 2 bytes are buffered, or the length field
// exceeds the buffered count or uiOutCapacity. Otherwise the frame's bytes move to pOut, the
// rest moves to the front of the buffer, uiCount shrinks and uiLength is the length field
// (which may be below 4: the caller treats that as a protocol error). If the cipher indicator
// is not 0 and pCipher is given, the message is deciphered in place and its length field
// rewritten to the clear length; if deciphering fails, the message stays as received.
bool ExtractMessage(uint8_t *pBuffer, size_t &uiCount, uint8_t *pOut, size_t uiOutCapacity, size_t &uiLength,
                    const TCipher *pCipher);

// The messages the Collector sends, each into a buffer of the given capacity.
bool BuildDummyMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength);         // 00 04 00 00
bool BuildInvalidMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength);       // 00 05 0F 00 01
bool BuildRequestModesMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength);  // 00 04 05 00
bool BuildModeSettingMessage(uint8_t uiMode, uint8_t *pOut, size_t uiCapacity, size_t &uiLength);  // 00 05 07 00 m
bool BuildAgentAuthenticationFailureMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength);  // 00 04 04 00
// "Terminate mode" / "Terminate session" with payload 1: in clear from the phases
// (uiCipherType 0), with the session's cipher when the user asks for it.
bool BuildTerminateModeMessage(uint8_t uiCipherType, const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity,
                               size_t &uiLength);
bool BuildTerminateSessionMessage(uint8_t uiCipherType, const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity,
                                  size_t &uiLength);

// 16 random bytes from the cryptographic source, each reduced modulo 255 (0..254).
bool MakeAuthenticationRandom(uint8_t *pRandom16);
// MD5 digest of pData.
bool Md5Digest(const uint8_t *pData, size_t uiLength, uint8_t *pDigest16);

// The 48-byte authentication payload for R: plain (R, MD5(R), S) for cipher type 0;
// interleaved from the ends (byte 3k = R[15-k], 3k+1 = H[15-k], 3k+2 = S[15-k]) otherwise.
bool BuildAuthenticationPayload(const uint8_t *pRandom16, uint8_t uiCipherType, uint8_t *pPayload48);
// A whole authentication frame (type 1 from the Collector, type 3 from the unit).
// Clear: 52 bytes; enciphered: 4 + 49 = 53 bytes.
bool BuildAuthenticationMessage(uint8_t uiType, const uint8_t *pRandom16, uint8_t uiCipherType,
                                const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity, size_t &uiLength);
// Checks an extracted (clear) authentication message: 52 bytes long and MD5(R') = H', with
// the fields taken as BuildAuthenticationPayload lays them out for uiCipherType.
bool VerifyAuthenticationMessage(const uint8_t *pMessage, size_t uiLength, uint8_t uiCipherType);

}  // namespace qel
