// Block ciphers of the PBX link and the message padding rule built on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Abstract 16-byte block cipher with the message operations of the link.
// Encrypt/Decrypt and the block operations only read the key schedule, so one keyed
// object may be used by two threads at once (the connection thread deciphers while the
// main thread enciphers a user's terminate request); rekeying needs exclusive use.
class TCipher {
 public:
  static constexpr size_t kBlockSize = 16;

  TCipher() = default;
  TCipher(const TCipher &) = delete;
  TCipher &operator=(const TCipher &) = delete;
  virtual ~TCipher() = default;

  // One 16-byte block; pIn and pOut may be the same.
  virtual void DecryptBlock(const uint8_t *pIn, uint8_t *pOut) const = 0;
  virtual void EncryptBlock(const uint8_t *pIn, uint8_t *pOut) const = 0;
  // Expands a key of 128, 192 or 256 bits (uiBits / 8 bytes of pKey).
  virtual void KeySchedule(const uint8_t *pKey, unsigned uiBits) = 0;

  // Deciphers uiLength bytes. On entry uiOutLength is the capacity of pOut, on success the
  // clear length. The input is n = 16k bytes (last clear byte of the last block = pad count,
  // at most 15) or n = 16k + 1 (no padding, trailing byte ignored). pIn and pOut may be the same.
  virtual bool Decrypt(const uint8_t *pIn, size_t uiLength, uint8_t *pOut, size_t &uiOutLength) const;
  // Enciphers uiLength bytes: m = length rounded up to 16; produces m bytes (padding count in the
  // last byte) or, when no padding is needed, m + 1 bytes. uiOutLength: capacity in, produced out.
  virtual bool Encrypt(const uint8_t *pIn, size_t uiLength, uint8_t *pOut, size_t &uiOutLength) const;
  // Refuses keys below 16 bytes; 16..23 use 16 bytes, 24..31 use 24, 32 or more use 32.
  virtual bool SetKey(const uint8_t *pKey, size_t uiLength);

  bool IsKeyed() const { return m_bKeyed; }

  // Encipher output size for uiLength clear bytes (0 for an empty input).
  static size_t EncryptedLength(size_t uiLength);

 protected:
  bool m_bKeyed = false;
};

// RC6-32/20/b: 32-bit words, 20 rounds, 44 round-key words; keys of 16, 24 or 32 bytes.
class TRC6 : public TCipher {
 public:
  static constexpr int kRounds = 20;
  static constexpr int kRoundKeys = 2 * kRounds + 4;

  TRC6() = default;
  ~TRC6() override;

  void DecryptBlock(const uint8_t *pIn, uint8_t *pOut) const override;
  void EncryptBlock(const uint8_t *pIn, uint8_t *pOut) const override;
  void KeySchedule(const uint8_t *pKey, unsigned uiBits) override;

  // Forgets the key: the object is unkeyed afterwards.
  void ClearKey();

 private:
  uint32_t m_auiS[kRoundKeys] = {};
};

// The cipher that protects keys at rest (the built-in default key, user keys in Collect.ini).
// Keyed once at construction with the internal key of CKeyProvider; every instance created
// with the same internal key deciphers what another enciphered. SetKey always refuses.
class TInternalCipher : public TRC6 {
 public:
  TInternalCipher();
  bool SetKey(const uint8_t *pKey, size_t uiLength) override;

 private:
  friend class CKeyProvider;
  struct BuiltInTag {};
  explicit TInternalCipher(BuiltInTag);  // keyed with the built-in internal key
  void KeyWith(const uint8_t *pKey32);
};

}  // namespace qel
