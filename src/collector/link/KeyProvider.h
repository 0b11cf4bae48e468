// The link's two 32-byte keys: the default key of the PBX units and the key of the internal
// cipher. Both come from the settings `Default Key` and `Internal Key` (section "Setting" of
// Collect.ini, 64 hexadecimal digits); without a valid setting the built-in value is used.
// Keys are never written to a trace, log or message: nothing here formats a key as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

class TCipher;

class CKeyProvider {
 public:
  static constexpr size_t kKeyLength = 32;
  using Key = std::array<uint8_t, kKeyLength>;

  // Parses 64 hexadecimal digits (surrounding blanks ignored). False for any other text.
  static bool ParseHexKey(std::string_view sText, Key &key);
  // Reads exactly 2 * uiLength hexadecimal digits of either case into pBytes. False for any
  // other text; pBytes may then hold part of the bytes (a caller holding a secret wipes it).
  static bool ParseHexBytes(std::string_view sText, uint8_t *pBytes, size_t uiLength);

  // Applies the two settings; an empty or malformed text falls back to the built-in value.
  // Returns for each whether the setting was used (false: built-in value in force). A
  // malformed non-empty text is worth a log line by the caller, without the text itself.
  struct ApplyResult {
    bool bDefaultKeyFromSetting = false;
    bool bInternalKeyFromSetting = false;
  };
  static ApplyResult ApplySettings(std::string_view sDefaultKeyHex, std::string_view sInternalKeyHex);

  static void SetDefaultKey(const Key &key);
  static void SetInternalKey(const Key &key);
  static void ResetToBuiltIn();  // both keys back to the built-in values

  // Current values (a copy; callers wipe it with Wipe when done).
  static Key DefaultKey();
  static Key InternalKey();

  // Keys a cipher with the current default key. False if the cipher refuses it.
  static bool KeyWithDefaultKey(TCipher &cipher);

  // Overwrites key material in a way the compiler does not drop.
  static void Wipe(void *pData, size_t uiLength);
  static void Wipe(Key &key) { Wipe(key.data(), key.size()); }

 private:
  friend class TInternalCipher;
  static Key BuiltInInternalKey();
  static Key BuiltInDefaultKey();  // deciphered from its stored, enciphered form
};

}  // namespace qel
