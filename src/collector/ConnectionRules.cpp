#include "collector/ConnectionRules.h"

#include <cctype>

#include "collector/link/KeyProvider.h"

namespace qel {
namespace {

// The key pad string: the first two of every three characters make the 32-byte key pad.
constexpr char kKeyPadString[] = "Qe7#Lk2!Tz9$Mp4&Wr6*Bn1@Yx5%Hc8^Vd3+Js0=Gf7?Ua2~";
static_assert(sizeof(kKeyPadString) - 1 == 48);

bool ParseDecimal(const std::string &sText, long &lValue, long lMax) {
  if (sText.empty() || sText.size() > 10) return false;
  long lResult = 0;
  for (char c : sText) {
    if (c < '0' || c > '9') return false;
    lResult = lResult * 10 + (c - '0');
    if (lResult > lMax) return false;
  }
  lValue = lResult;
  return true;
}

}  // namespace

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<int> ParsePortText(const std::string &sPort) {
  long lPort = 0;
  if (!ParseDecimal(sPort, lPort, 65535) || lPort < 1) return std::nullopt;
  return static_cast<int>(lPort);
}

std::optional<SEntryCheckFailure> CheckConnectionEntry(const std::string &sName, const std::string &sAddress,
                                                        const std::string &sPort, const STypedKey &typedKey,
                                                        const std::vector<SEntryIdentity> &others) {
  using Focus = SEntryCheckFailure::Focus;
  if (sName.empty() || sName.size() > kMaxConnectionNameLength) return SEntryCheckFailure{25, Focus::Name};
  for (const auto &other : others) {
    if (EqualNoCase(other.name, sName)) return SEntryCheckFailure{36, Focus::Name};
  }
  if (sAddress.empty()) return SEntryCheckFailure{26, Focus::Address};
  const auto port = ParsePortText(sPort);
  if (!port) return SEntryCheckFailure{5, Focus::Port};
  if (typedKey.enabled) {
    if (typedKey.touched && !typedKey.text.empty() && typedKey.text.size() < 8) {
      return SEntryCheckFailure{13, Focus::Key};
    }
    for (char c : typedKey.text) {
      const auto uc = static_cast<unsigned char>(c);
      if (uc < 33 || uc > 126) return SEntryCheckFailure{18, Focus::Key};
    }
  }
  for (const auto &other : others) {
    if (other.address == sAddress && other.port == *port) return SEntryCheckFailure{37, Focus::None};
  }
  return std::nullopt;
}

std::string KeyPad() {
  std::string sPad;
  for (std::size_t i = 0; i < sizeof(kKeyPadString) - 1; ++i) {
    if (i % 3 != 2) sPad.push_back(kKeyPadString[i]);
  }
  return sPad;
}

std::vector<std::uint8_t> PadTypedKey(const std::string &sTyped) {
  std::string sKey = KeyPad();
  const std::size_t uiTyped = sTyped.size() < 32 ? sTyped.size() : 32;
  sKey.replace(0, uiTyped, sTyped.substr(0, uiTyped));
  std::size_t uiLength = uiTyped;
  if (uiLength >= 1 && uiLength <= 15) {
    uiLength = 16;
  } else if (uiLength >= 17 && uiLength <= 23) {
    uiLength = 24;
  } else if (uiLength >= 25 && uiLength <= 31) {
    uiLength = 32;
  }
  return std::vector<std::uint8_t>(sKey.begin(), sKey.begin() + static_cast<std::ptrdiff_t>(uiLength));
}

std::size_t StoredUserKeyLength(std::size_t uiLength) {
  if (uiLength >= 32) return 32;
  if (uiLength >= 24) return 24;
  if (uiLength >= 16) return 16;
  return 0;
}

bool IsDottedIpv4Address(const std::string &sAddress) {
  std::size_t uiPos = 0;
  for (int iPart = 0; iPart < 4; ++iPart) {
    if (iPart > 0) {
      if (uiPos >= sAddress.size() || sAddress[uiPos] != '.') return false;
      ++uiPos;
    }
    std::size_t uiEnd = uiPos;
    while (uiEnd < sAddress.size() && sAddress[uiEnd] != '.') ++uiEnd;
    long lValue = 0;
    if (!ParseDecimal(sAddress.substr(uiPos, uiEnd - uiPos), lValue, 255)) return false;
    if (iPart == 0 && lValue < 1) return false;
    uiPos = uiEnd;
  }
  return uiPos == sAddress.size();
}

const char *LinkStateText(int iLinkState) {
  switch (iLinkState) {
    case 0: return "Disconnected";
    case 1: return "Calling";
    case 2: return "Connected";
    case 3: return "Disconnecting";
    default: return "Error";
  }
}

const char *ModeText(int iMode) {
  switch (iMode) {
    case 1: return "Simple";
    case 2: return "Transaction";
    case 3: return "Simple2k";
    case 4: return "Transaction2k";
    default: return "Error";
  }
}

const char *CipherText(int iCipher) { return iCipher == 1 ? "RC6" : "no"; }

const char *ModeTraceName(int iMode) {
  switch (iMode) {
    case 1: return "Simple";
    case 2: return "Trans";
    case 3: return "Simple2k";
    case 4: return "Trans2k";
    default: return "Unkn";
  }
}

std::string HexText(const std::uint8_t *pBytes, std::size_t uiLength) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string sText;
  sText.reserve(uiLength * 2);
  for (std::size_t i = 0; i < uiLength; ++i) {
    sText.push_back(kDigits[pBytes[i] >> 4]);
    sText.push_back(kDigits[pBytes[i] & 0x0F]);
  }
  return sText;
}

std::optional<std::vector<std::uint8_t>> ParseHexText(const std::string &sText, std::size_t uiMaxDigits) {
  if (sText.size() % 2 != 0 || sText.size() > uiMaxDigits) return std::nullopt;
  std::vector<std::uint8_t> bytes(sText.size() / 2);
  if (!CKeyProvider::ParseHexBytes(sText, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

}  // namespace qel
