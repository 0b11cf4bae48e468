// The rules of a connection entry that do not need a window: the checks an entry
// must pass before it is added or changed, the preparation of a typed user key,
// the key-length rules of a connection, and the texts of the connection list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Largest length of a connection's name.
inline constexpr std::size_t kMaxConnectionNameLength = 25;
// TCP port proposed for a new entry.
inline constexpr int kProposedPort = 2060;
// Largest user key a connection keeps, and the key buffer of an ini entry.
inline constexpr std::size_t kMaxUserKeyLength = 64;
inline constexpr std::size_t kKeyBufferLength = 120;

// The values of one entry as the connection dialog (or the command line) supplies them.
struct SConnectionValues {
  std::string name;
  std::string address;
  int port = 0;
  bool autostart = false;
  int mode = 1;
  int cipher = 0;  // 0 none, 1 RC6
  bool defaultKey = true;
  std::vector<std::uint8_t> key;  // user key bytes (16, 24 or 32 bytes, or empty)
};

// Another entry of the registry, as the uniqueness checks see it.
struct SEntryIdentity {
  std::string name;
  std::string address;
  int port = 0;
};

// What the operator typed for the user key.
struct STypedKey {
  bool enabled = false;  // cipher is not "Plain" and "User key" is chosen
  bool touched = false;  // the key field was edited
  std::string text;      // the characters typed
};

// One failed check: the message number and the arguments for it.
struct SEntryCheckFailure {
  int messageNumber = 0;
  enum class Focus { None, Name, Address, Port, Key } focus = Focus::None;
};

// Parses a port text: decimal digits only, 1..65535.
std::optional<int> ParsePortText(const std::string &sPort);

// The checks of an entry in their order (messages 25, 36, 26, 5, 13, 18, 37).
// pOthers are the other entries of the registry (the entry being changed left out).
std::optional<SEntryCheckFailure> CheckConnectionEntry(const std::string &sName, const std::string &sAddress,
                                                        const std::string &sPort, const STypedKey &typedKey,
                                                        const std::vector<SEntryIdentity> &others);

// The 32-byte key pad, built from the key pad string.
std::string KeyPad();
// Pads a typed key (1..32 bytes) to 16, 24 or 32 bytes with the key pad.
std::vector<std::uint8_t> PadTypedKey(const std::string &sTyped);

// The length a connection keeps when its user key is changed: 32, 24, 16, or 0.
std::size_t StoredUserKeyLength(std::size_t uiLength);

// True for a dotted IPv4 address: exactly four decimal parts, the first 1..255, the others 0..255.
bool IsDottedIpv4Address(const std::string &sAddress);

// Texts of the connection list.
const char *LinkStateText(int iLinkState);
const char *ModeText(int iMode);  // list column "Mode"
const char *CipherText(int iCipher);
// Short mode names of the "CHNG mode" trace.
const char *ModeTraceName(int iMode);

// Upper-case hexadecimal text of bytes, and its inverse (accepts lower case, even length,
// at most uiMaxDigits digits).
std::string HexText(const std::uint8_t *pBytes, std::size_t uiLength);
std::optional<std::vector<std::uint8_t>> ParseHexText(const std::string &sText, std::size_t uiMaxDigits);

// Case-insensitive comparison of two single-byte texts.
bool EqualNoCase(const std::string &a, const std::string &b);

}  // namespace qel
