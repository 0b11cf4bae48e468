#include "collector/link/KeyProvider.h"

#include <openssl/crypto.h>

#include <mutex>
#include <optional>

#include "collector/link/Cipher.h"

namespace qel {

namespace {

// The built-in key of the internal cipher.
constexpr CKeyProvider::Key kBuiltInInternalKey = {
    0xb7, 0xd4, 0x73, 0x6c, 0xd1, 0xf8, 0x5e, 0xee, 0xab, 0x56, 0xca, 0xb6, 0x0d, 0x96, 0x1f, 0x20,
    0x79, 0x8e, 0x08, 0xf6, 0x2c, 0xdc, 0xfc, 0xcd, 0x1a, 0x93, 0x52, 0xbe, 0xbb, 0xe0, 0xcb, 0x1f};

// The built-in default key of the PBX units, stored enciphered with the built-in internal key
// (two blocks and the trailing byte of the form without padding).
constexpr uint8_t kStoredDefaultKey[33] = {
    0xac, 0x40, 0xd7, 0xad, 0x39, 0xa2, 0x28, 0xdf, 0x74, 0x62, 0xcc, 0xf3, 0x4a, 0xfc, 0xc5, 0x5b,
    0xb2, 0xa2, 0xd1, 0x7b, 0x52, 0x70, 0x3a, 0x02, 0x41, 0xdc, 0x33, 0x3b, 0x77, 0xd1, 0x28, 0xee, 0x00};

struct KeyState {
  std::mutex mtx;
  std::optional<CKeyProvider::Key> defaultKey;   // from the setting
  std::optional<CKeyProvider::Key> internalKey;  // from the setting
};

KeyState &State() {
  static KeyState state;
  return state;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool CKeyProvider::ParseHexBytes(std::string_view sText, uint8_t *pBytes, size_t uiLength) {
  if (sText.size() != 2 * uiLength) return false;
  for (size_t i = 0; i < uiLength; ++i) {
    const int hi = HexDigit(sText[2 * i]);
    const int lo = HexDigit(sText[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    pBytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool CKeyProvider::ParseHexKey(std::string_view sText, Key &key) {
  while (!sText.empty() && (sText.front() == ' ' || sText.front() == '\t')) sText.remove_prefix(1);
  while (!sText.empty() && (sText.back() == ' ' || sText.back() == '\t' || sText.back() == '\r' || sText.back() == '\n'))
    sText.remove_suffix(1);
  Key parsed{};
  const bool bParsed = ParseHexBytes(sText, parsed.data(), parsed.size());
  if (bParsed) key = parsed;
  Wipe(parsed);
  return bParsed;
}

CKeyProvider::ApplyResult CKeyProvider::ApplySettings(std::string_view sDefaultKeyHex, std::string_view sInternalKeyHex) {
  ApplyResult result;
  Key key{};
  KeyState &state = State();
  std::lock_guard<std::mutex> lock(state.mtx);
  if (ParseHexKey(sDefaultKeyHex, key)) {
    state.defaultKey = key;
    result.bDefaultKeyFromSetting = true;
  } else {
    state.defaultKey.reset();
  }
  if (ParseHexKey(sInternalKeyHex, key)) {
    state.internalKey = key;
    result.bInternalKeyFromSetting = true;
  } else {
    state.internalKey.reset();
  }
  Wipe(key);
  return result;
}

void CKeyProvider::SetDefaultKey(const Key &key) {
  KeyState &state = State();
  std::lock_guard<std::mutex> lock(state.mtx);
  state.defaultKey = key;
}

void CKeyProvider::SetInternalKey(const Key &key) {
  KeyState &state = State();
  std::lock_guard<std::mutex> lock(state.mtx);
  state.internalKey = key;
}

void CKeyProvider::ResetToBuiltIn() {
  KeyState &state = State();
  std::lock_guard<std::mutex> lock(state.mtx);
  if (state.defaultKey) Wipe(*state.defaultKey);
  if (state.internalKey) Wipe(*state.internalKey);
  state.defaultKey.reset();
  state.internalKey.reset();
}

CKeyProvider::Key CKeyProvider::DefaultKey() {
  {
    KeyState &state = State();
    std::lock_guard<std::mutex> lock(state.mtx);
    if (state.defaultKey) return *state.defaultKey;
  }
  return BuiltInDefaultKey();
}

CKeyProvider::Key CKeyProvider::InternalKey() {
  {
    KeyState &state = State();
    std::lock_guard<std::mutex> lock(state.mtx);
    if (state.internalKey) return *state.internalKey;
  }
  return BuiltInInternalKey();
}

bool CKeyProvider::KeyWithDefaultKey(TCipher &cipher) {
  Key key = DefaultKey();
  const bool bOk = cipher.SetKey(key.data(), key.size());
  Wipe(key);
  return bOk;
}

void CKeyProvider::Wipe(void *pData, size_t uiLength) {
  if (pData != nullptr && uiLength > 0) OPENSSL_cleanse(pData, uiLength);
}

CKeyProvider::Key CKeyProvider::BuiltInInternalKey() { return kBuiltInInternalKey; }

CKeyProvider::Key CKeyProvider::BuiltInDefaultKey() {
  // The stored form is deciphered with the built-in internal key, so that a configured
  // `Internal Key` (which protects user keys in Collect.ini) does not change the default key.
  TInternalCipher cipher{TInternalCipher::BuiltInTag{}};
  uint8_t aClear[sizeof kStoredDefaultKey];
  size_t uiLength = sizeof aClear;
  Key key{};
  if (cipher.Decrypt(kStoredDefaultKey, sizeof kStoredDefaultKey, aClear, uiLength) && uiLength == kKeyLength) {
    std::copy(aClear, aClear + kKeyLength, key.begin());
  }
  Wipe(aClear, sizeof aClear);
  return key;
}

}  // namespace qel
