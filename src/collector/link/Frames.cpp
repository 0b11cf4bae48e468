#include "collector/link/Frames.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "collector/link/Cipher.h"

namespace qel {

const char *MessageName(uint8_t uiType) {
  static const char *const apNames[] = {
      "Dummy message",
      "Collector authentication",
      "Collector authentication failure",
      "Agent authentication",
      "Agent authentication failure",
      "Request available modes",
      "Indicate available modes",
      "Mode setting",
      "Mode not available",
      "Mode accepted",
      "Mode message",
      "Terminate mode",
      "Terminate mode acknowledge",
      "Terminate session",
      "Terminate session acknowledge",
      "Invalid message",
  };
  return uiType < sizeof apNames / sizeof apNames[0] ? apNames[uiType] : nullptr;
}

bool BuildMessage(uint8_t uiType, uint8_t uiCipherType, const TCipher *pCipher, const uint8_t *pPayload,
                  size_t uiPayloadLength, uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  if (pOut == nullptr || (uiPayloadLength > 0 && pPayload == nullptr)) return false;
  if (uiCapacity < kFrameHeaderSize) return false;
  const size_t uiClearLength = kFrameHeaderSize + uiPayloadLength;
  const size_t uiOffset = CipherOffset(uiType);
  size_t uiFrameLength = uiClearLength;

  if (uiCipherType == kCipherNone || uiClearLength <= uiOffset) {
    // In clear; a message without enciphered part has nothing to encipher, but it still
    // carries the session's indicator when one was asked for.
    if (uiClearLength > uiCapacity) return false;
    if (uiPayloadLength > 0) std::memmove(pOut + kFrameHeaderSize, pPayload, uiPayloadLength);
  } else {
    if (pCipher == nullptr || !pCipher->IsKeyed()) return false;
    const size_t uiPlainPart = uiOffset - kFrameHeaderSize;  // 0, or 1 for a "Mode message"
    const size_t uiEncipheredIn = uiPayloadLength - uiPlainPart;
    const size_t uiEncipheredOut = TCipher::EncryptedLength(uiEncipheredIn);
    uiFrameLength = uiOffset + uiEncipheredOut;
    if (uiFrameLength > uiCapacity) return false;
    if (uiPlainPart > 0) pOut[kFrameHeaderSize] = pPayload[0];
    size_t uiProduced = uiCapacity - uiOffset;
    if (!pCipher->Encrypt(pPayload + uiPlainPart, uiEncipheredIn, pOut + uiOffset, uiProduced)) return false;
    uiFrameLength = uiOffset + uiProduced;
  }
  if (uiFrameLength > 0xFFFF) return false;
  SetFrameLength(pOut, static_cast<uint16_t>(uiFrameLength));
  pOut[2] = uiType;
  pOut[3] = uiCipherType;
  uiLength = uiFrameLength;
  return true;
}

bool ExtractMessage(uint8_t *pBuffer, size_t &uiCount, uint8_t *pOut, size_t uiOutCapacity, size_t &uiLength,
                    const TCipher *pCipher) {
  if (pBuffer == nullptr || pOut == nullptr || uiCount < 2) return false;
  const size_t L = FrameLength(pBuffer);
  if (L > uiCount || L > uiOutCapacity) return false;

  std::memcpy(pOut, pBuffer, L);
  std::memmove(pBuffer, pBuffer + L, uiCount - L);
  uiCount -= L;
  uiLength = L;

  if (L >= kFrameHeaderSize && pOut[3] != 0 && pCipher != nullptr) {
    const size_t uiOffset = CipherOffset(pOut[2]);
    if (L > uiOffset) {
      size_t uiClear = uiOutCapacity - uiOffset;
      if (pCipher->Decrypt(pOut + uiOffset, L - uiOffset, pOut + uiOffset, uiClear)) {
        uiLength = uiOffset + uiClear;
        SetFrameLength(pOut, static_cast<uint16_t>(uiLength));
      }
    }
  }
  return true;
}

namespace {

bool BuildFixed(uint8_t uiType, const uint8_t *pPayload, size_t uiPayloadLength, uint8_t *pOut, size_t uiCapacity,
                size_t &uiLength) {
  return BuildMessage(uiType, kCipherNone, nullptr, pPayload, uiPayloadLength, pOut, uiCapacity, uiLength);
}

const uint8_t kOne = 1;

}  // namespace

bool BuildDummyMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  return BuildFixed(kMsgDummy, nullptr, 0, pOut, uiCapacity, uiLength);
}

bool BuildInvalidMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  return BuildFixed(kMsgInvalidMessage, &kOne, 1, pOut, uiCapacity, uiLength);
}

bool BuildRequestModesMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  return BuildFixed(kMsgRequestAvailableModes, nullptr, 0, pOut, uiCapacity, uiLength);
}

bool BuildModeSettingMessage(uint8_t uiMode, uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  return BuildFixed(kMsgModeSetting, &uiMode, 1, pOut, uiCapacity, uiLength);
}

bool BuildAgentAuthenticationFailureMessage(uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  return BuildFixed(kMsgAgentAuthenticationFailure, nullptr, 0, pOut, uiCapacity, uiLength);
}

bool BuildTerminateModeMessage(uint8_t uiCipherType, const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity,
                               size_t &uiLength) {
  return BuildMessage(kMsgTerminateMode, uiCipherType, pCipher, &kOne, 1, pOut, uiCapacity, uiLength);
}

bool BuildTerminateSessionMessage(uint8_t uiCipherType, const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity,
                                  size_t &uiLength) {
  return BuildMessage(kMsgTerminateSession, uiCipherType, pCipher, &kOne, 1, pOut, uiCapacity, uiLength);
}

bool MakeAuthenticationRandom(uint8_t *pRandom16) {
  if (pRandom16 == nullptr) return false;
  if (RAND_bytes(pRandom16, static_cast<int>(kAuthFieldSize)) != 1) return false;
  for (size_t i = 0; i < kAuthFieldSize; ++i) pRandom16[i] = static_cast<uint8_t>(pRandom16[i] % 255);
  return true;
}

bool Md5Digest(const uint8_t *pData, size_t uiLength, uint8_t *pDigest16) {
  if (pDigest16 == nullptr || (pData == nullptr && uiLength > 0)) return false;
  unsigned int uiDigestLength = 0;
  if (EVP_Digest(pData, uiLength, pDigest16, &uiDigestLength, EVP_md5(), nullptr) != 1) return false;
  return uiDigestLength == kAuthFieldSize;
}

bool BuildAuthenticationPayload(const uint8_t *pRandom16, uint8_t uiCipherType, uint8_t *pPayload48) {
  if (pRandom16 == nullptr || pPayload48 == nullptr) return false;
  uint8_t aDigest[kAuthFieldSize];
  if (!Md5Digest(pRandom16, kAuthFieldSize, aDigest)) return false;
  if (uiCipherType == kCipherNone) {
    std::memcpy(pPayload48, pRandom16, kAuthFieldSize);
    std::memcpy(pPayload48 + kAuthFieldSize, aDigest, kAuthFieldSize);
    std::memset(pPayload48 + 2 * kAuthFieldSize, 0, kAuthFieldSize);
  } else {
    for (size_t k = 0; k < kAuthFieldSize; ++k) {
      pPayload48[3 * k] = pRandom16[15 - k];
      pPayload48[3 * k + 1] = aDigest[15 - k];
      pPayload48[3 * k + 2] = 0;
    }
  }
  return true;
}

bool BuildAuthenticationMessage(uint8_t uiType, const uint8_t *pRandom16, uint8_t uiCipherType,
                                const TCipher *pCipher, uint8_t *pOut, size_t uiCapacity, size_t &uiLength) {
  uint8_t aPayload[kAuthPayloadSize];
  if (!BuildAuthenticationPayload(pRandom16, uiCipherType, aPayload)) return false;
  return BuildMessage(uiType, uiCipherType, pCipher, aPayload, sizeof aPayload, pOut, uiCapacity, uiLength);
}

bool VerifyAuthenticationMessage(const uint8_t *pMessage, size_t uiLength, uint8_t uiCipherType) {
  if (pMessage == nullptr || uiLength != kAuthClearMessageSize) return false;
  if (FrameLength(pMessage) != kAuthClearMessageSize) return false;
  const uint8_t *pPayload = pMessage + kFrameHeaderSize;
  uint8_t aRandom[kAuthFieldSize];
  uint8_t aDigest[kAuthFieldSize];
  if (uiCipherType == kCipherNone) {
    std::memcpy(aRandom, pPayload, kAuthFieldSize);
    std::memcpy(aDigest, pPayload + kAuthFieldSize, kAuthFieldSize);
  } else {
    for (size_t k = 0; k < kAuthFieldSize; ++k) {
      aRandom[15 - k] = pPayload[3 * k];
      aDigest[15 - k] = pPayload[3 * k + 1];
    }
  }
  uint8_t aExpected[kAuthFieldSize];
  if (!Md5Digest(aRandom, kAuthFieldSize, aExpected)) return false;
  return std::memcmp(aExpected, aDigest, kAuthFieldSize) == 0;
}

}  // namespace qel
