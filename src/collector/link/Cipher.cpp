#include "collector/link/Cipher.h"

#include <algorithm>
#include <cstring>

#include "collector/link/KeyProvider.h"

namespace qel {

namespace {

inline uint32_t RotL(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
inline uint32_t RotR(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}
inline uint32_t LoadLE(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLE(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

constexpr uint32_t kP32 = 0xB7E15163u;
constexpr uint32_t kQ32 = 0x9E3779B9u;

}  // namespace

// ---------------------------------------------------------------------------------------
// TCipher: the message padding rule over the block operations.

size_t TCipher::EncryptedLength(size_t uiLength) {
  if (uiLength == 0) return 0;
  const size_t m = (uiLength + kBlockSize - 1) / kBlockSize * kBlockSize;
  return m == uiLength ? m + 1 : m;
}

bool TCipher::Encrypt(const uint8_t *pIn, size_t uiLength, uint8_t *pOut, size_t &uiOutLength) const {
  if (!m_bKeyed || uiLength == 0 || pIn == nullptr || pOut == nullptr) return false;
  const size_t m = (uiLength + kBlockSize - 1) / kBlockSize * kBlockSize;
  const size_t d = m - uiLength;
  const size_t uiRequired = d > 0 ? m : m + 1;
  if (uiOutLength < uiRequired) return false;

  const size_t uiBlocks = m / kBlockSize;
  for (size_t i = 0; i + 1 < uiBlocks; ++i) EncryptBlock(pIn + i * kBlockSize, pOut + i * kBlockSize);

  uint8_t aLast[kBlockSize] = {};
  const size_t uiLastOffset = (uiBlocks - 1) * kBlockSize;
  std::memcpy(aLast, pIn + uiLastOffset, kBlockSize - d);
  if (d > 0) aLast[kBlockSize - 1] = static_cast<uint8_t>(d);
  EncryptBlock(aLast, pOut + uiLastOffset);
  if (d == 0) pOut[m] = 0;  // marks "no padding" by the odd length; its value is not significant
  std::memset(aLast, 0, sizeof aLast);
  uiOutLength = uiRequired;
  return true;
}

bool TCipher::Decrypt(const uint8_t *pIn, size_t uiLength, uint8_t *pOut, size_t &uiOutLength) const {
  if (!m_bKeyed || uiLength == 0 || pIn == nullptr || pOut == nullptr) return false;
  const size_t uiRest = uiLength % kBlockSize;
  if (uiRest != 0 && uiRest != 1) return false;
  const size_t uiBlocks = uiLength / kBlockSize;
  if (uiBlocks == 0) return false;  // not one whole block

  size_t uiClear = 0;
  uint8_t aLast[kBlockSize];
  const size_t uiLastOffset = (uiBlocks - 1) * kBlockSize;
  DecryptBlock(pIn + uiLastOffset, aLast);
  size_t uiLastClear = kBlockSize;
  if (uiRest == 0) {
    const size_t p = aLast[kBlockSize - 1];
    if (p > 15) {
      std::memset(aLast, 0, sizeof aLast);
      return false;
    }
    uiClear = uiLength - p;
    uiLastClear = kBlockSize - p;
  } else {
    uiClear = uiLength - 1;
  }
  if (uiClear > uiOutLength) {
    std::memset(aLast, 0, sizeof aLast);
    return false;
  }
  for (size_t i = 0; i + 1 < uiBlocks; ++i) DecryptBlock(pIn + i * kBlockSize, pOut + i * kBlockSize);
  std::memcpy(pOut + uiLastOffset, aLast, uiLastClear);
  std::memset(aLast, 0, sizeof aLast);
  uiOutLength = uiClear;
  return true;
}

bool TCipher::SetKey(const uint8_t *pKey, size_t uiLength) {
  if (pKey == nullptr || uiLength < 16) return false;
  const unsigned uiBits = uiLength >= 32 ? 256 : uiLength >= 24 ? 192 : 128;
  KeySchedule(pKey, uiBits);
  m_bKeyed = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// TRC6

TRC6::~TRC6() { ClearKey(); }

void TRC6::ClearKey() {
  CKeyProvider::Wipe(m_auiS, sizeof m_auiS);
  m_bKeyed = false;
}

void TRC6::KeySchedule(const uint8_t *pKey, unsigned uiBits) {
  const size_t uiBytes = uiBits / 8;
  const size_t c = std::max<size_t>(1, (uiBytes + 3) / 4);
  uint32_t L[8] = {};
  for (size_t i = 0; i < uiBytes && i < 32; ++i) L[i / 4] |= static_cast<uint32_t>(pKey[i]) << (8 * (i % 4));

  m_auiS[0] = kP32;
  for (int i = 1; i < kRoundKeys; ++i) m_auiS[i] = m_auiS[i - 1] + kQ32;

  uint32_t A = 0, B = 0;
  size_t i = 0, j = 0;
  const size_t v = 3 * std::max<size_t>(c, kRoundKeys);
  for (size_t s = 0; s < v; ++s) {
    A = m_auiS[i] = RotL(m_auiS[i] + A + B, 3);
    B = L[j] = RotL(L[j] + A + B, A + B);
    i = (i + 1) % kRoundKeys;
    j = (j + 1) % c;
  }
  CKeyProvider::Wipe(L, sizeof L);
}

void TRC6::EncryptBlock(const uint8_t *pIn, uint8_t *pOut) const {
  uint32_t A = LoadLE(pIn), B = LoadLE(pIn + 4), C = LoadLE(pIn + 8), D = LoadLE(pIn + 12);
  B += m_auiS[0];
  D += m_auiS[1];
  for (int i = 1; i <= kRounds; ++i) {
    const uint32_t t = RotL(B * (2 * B + 1), 5);
    const uint32_t u = RotL(D * (2 * D + 1), 5);
    A = RotL(A ^ t, u) + m_auiS[2 * i];
    C = RotL(C ^ u, t) + m_auiS[2 * i + 1];
    const uint32_t x = A;
    A = B;
    B = C;
    C = D;
    D = x;
  }
  A += m_auiS[2 * kRounds + 2];
  C += m_auiS[2 * kRounds + 3];
  StoreLE(pOut, A);
  StoreLE(pOut + 4, B);
  StoreLE(pOut + 8, C);
  StoreLE(pOut + 12, D);
}

void TRC6::DecryptBlock(const uint8_t *pIn, uint8_t *pOut) const {
  uint32_t A = LoadLE(pIn), B = LoadLE(pIn + 4), C = LoadLE(pIn + 8), D = LoadLE(pIn + 12);
  C -= m_auiS[2 * kRounds + 3];
  A -= m_auiS[2 * kRounds + 2];
  for (int i = kRounds; i >= 1; --i) {
    const uint32_t x = D;
    D = C;
    C = B;
    B = A;
    A = x;
    const uint32_t u = RotL(D * (2 * D + 1), 5);
    const uint32_t t = RotL(B * (2 * B + 1), 5);
    C = RotR(C - m_auiS[2 * i + 1], t) ^ u;
    A = RotR(A - m_auiS[2 * i], u) ^ t;
  }
  D -= m_auiS[1];
  B -= m_auiS[0];
  StoreLE(pOut, A);
  StoreLE(pOut + 4, B);
  StoreLE(pOut + 8, C);
  StoreLE(pOut + 12, D);
}

// ---------------------------------------------------------------------------------------
// TInternalCipher

TInternalCipher::TInternalCipher() {
  CKeyProvider::Key key = CKeyProvider::InternalKey();
  KeyWith(key.data());
  CKeyProvider::Wipe(key);
}

TInternalCipher::TInternalCipher(BuiltInTag) {
  CKeyProvider::Key key = CKeyProvider::BuiltInInternalKey();
  KeyWith(key.data());
  CKeyProvider::Wipe(key);
}

void TInternalCipher::KeyWith(const uint8_t *pKey32) {
  KeySchedule(pKey32, 256);
  m_bKeyed = true;
}

bool TInternalCipher::SetKey(const uint8_t *, size_t) { return false; }

}  // namespace qel
