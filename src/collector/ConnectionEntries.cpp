#include "collector/ConnectionEntries.h"

#include <algorithm>
#include <charconv>

#include "collector/GeneralSettings.h"
#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "platform/IniFile.h"

namespace qel {

std::string ConnectionSectionName(int iIndex) { return "Connection " + std::to_string(iIndex); }

bool IsConnectionSectionName(const std::string &sSection) {
  static const std::string sPrefix = "connection ";
  if (sSection.size() <= sPrefix.size()) return false;
  if (!EqualNoCase(sSection.substr(0, sPrefix.size()), sPrefix)) return false;
  for (std::size_t i = sPrefix.size(); i < sSection.size(); ++i) {
    if (sSection[i] < '0' || sSection[i] > '9') return false;
  }
  return true;
}

int ReadNumberOfConnections(const CIniFile &ini) {
  const int iCount = ini.ReadInteger(kSettingSection, "NumberOfConnections", 0);
  if (iCount <= kMaxRowsWithoutSections) return iCount < 0 ? 0 : iCount;
  // A count far beyond the stored sections (a damaged file) would make a row
  // and a thread for every index: above the first bound the rows end behind
  // the last stored section, and never go beyond the second.
  int iHighest = -1;
  for (const std::string &sSection : ini.ReadSections()) {
    if (!IsConnectionSectionName(sSection)) continue;
    const std::string sDigits = sSection.substr(sSection.find(' ') + 1);
    int iIndex = -1;
    const auto result = std::from_chars(sDigits.data(), sDigits.data() + sDigits.size(), iIndex);
    if (result.ec == std::errc() && iIndex > iHighest) iHighest = iIndex;
  }
  return std::min(kMaxConnectionRows, std::max(kMaxRowsWithoutSections, std::min(iCount, iHighest + 1)));
}

SStoredEntry ReadConnectionSection(const CIniFile &ini, int iIndex, const TCipher &internalCipher) {
  const std::string sSection = ConnectionSectionName(iIndex);
  SStoredEntry entry;
  auto &values = entry.values;
  values.name = ini.ReadString(sSection, "Name", "");
  values.address = ini.ReadString(sSection, "IPAddress", "");
  values.port = ini.ReadInteger(sSection, "Port", 0);
  values.autostart = ini.ReadBool(sSection, "AutoStart", false);
  values.mode = 1;
  const int iCipher = ini.ReadInteger(sSection, "Cipher", 0);
  values.cipher = iCipher == 1 ? 1 : 0;
  values.defaultKey = ini.ReadBool(sSection, "DefaultKey", false);
  const std::string sKey = ini.ReadString(sSection, "Key", "");
  if (values.cipher != 0 && !sKey.empty()) {
    const auto enciphered = ParseHexText(sKey, 2 * kKeyBufferLength);
    if (!enciphered || enciphered->empty()) {
      entry.valid = false;
    } else {
      std::uint8_t aucClear[kKeyBufferLength] = {};
      std::size_t uiClear = sizeof aucClear;
      if (!internalCipher.Decrypt(enciphered->data(), enciphered->size(), aucClear, uiClear)) {
        entry.valid = false;
      } else if (uiClear == 16 || uiClear == 24 || uiClear == 32) {
        values.key.assign(aucClear, aucClear + uiClear);
      }
      CKeyProvider::Wipe(aucClear, sizeof aucClear);
    }
  }
  // A port that no TCP connection can have (0, negative, above 65535) could never be
  // dialled: the entry is invalid, like one without a port.
  if (values.name.empty() || values.address.empty() || values.port < 1 || values.port > 65535) entry.valid = false;
  return entry;
}

bool MarkDuplicate(SStoredEntry &entry, const std::vector<SEntryIdentity> &listed) {
  for (const auto &row : listed) {
    if (row.address == entry.values.address && row.port == entry.values.port) {
      entry.valid = false;
      return true;
    }
  }
  for (const auto &row : listed) {
    if (row.name == entry.values.name) {
      entry.valid = false;
      return true;
    }
  }
  return false;
}

std::vector<SStoredEntry> ReadConnectionEntries(const CIniFile &ini, const TCipher &internalCipher) {
  std::vector<SStoredEntry> entries;
  std::vector<SEntryIdentity> listed;
  const int iCount = ReadNumberOfConnections(ini);
  for (int i = 0; i < iCount; ++i) {
    SStoredEntry entry = ReadConnectionSection(ini, i, internalCipher);
    MarkDuplicate(entry, listed);
    listed.push_back({entry.values.name, entry.values.address, entry.values.port});
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool WriteConnectionEntries(CIniFile &ini, const std::vector<SConnectionValues> &entries,
                            const TCipher &internalCipher, ESaveScope eScope) {
  CIniUpdate update(ini);
  for (const auto &sSection : ini.ReadSections()) {
    const bool bErase = eScope == ESaveScope::kEntriesAndSettings
                            ? !EqualNoCase(sSection, kSettingSection) && !EqualNoCase(sSection, kHeaderSection)
                            : IsConnectionSectionName(sSection);
    if (bErase) ini.EraseSection(sSection);
  }
  ini.WriteInteger(kSettingSection, "NumberOfConnections", static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WriteConnectionSection(ini, static_cast<int>(i), entries[i], internalCipher);
  }
  return update.Commit();
}

bool WriteConnectionSection(CIniFile &ini, int iIndex, const SConnectionValues &values,
                            const TCipher &internalCipher) {
  CIniUpdate update(ini);
  const std::string sSection = ConnectionSectionName(iIndex);
  ini.EraseSection(sSection);
  ini.WriteString(sSection, "Name", values.name);
  ini.WriteString(sSection, "IPAddress", values.address);
  ini.WriteInteger(sSection, "Port", values.port);
  ini.WriteBool(sSection, "AutoStart", values.autostart);
  ini.WriteInteger(sSection, "Mode", values.mode);
  ini.WriteInteger(sSection, "Cipher", values.cipher);
  ini.WriteString(sSection, "Key", "");
  ini.WriteBool(sSection, "DefaultKey", values.defaultKey);
  if (values.cipher != 0 && !values.key.empty() && values.key.size() <= kKeyBufferLength) {
    std::uint8_t aucEnciphered[kKeyBufferLength + 1] = {};
    std::size_t uiLength = sizeof aucEnciphered;
    if (internalCipher.Encrypt(values.key.data(), values.key.size(), aucEnciphered, uiLength)) {
      ini.WriteString(sSection, "Key", HexText(aucEnciphered, uiLength));
    }
  }
  return update.Commit();
}

bool AppendConnectionEntry(CIniFile &ini, const SConnectionValues &values, const TCipher &internalCipher) {
  CIniUpdate update(ini);
  const int iCount = ReadNumberOfConnections(ini);
  ini.WriteInteger(kSettingSection, "NumberOfConnections", iCount + 1);
  WriteConnectionSection(ini, iCount, values, internalCipher);
  return update.Commit();
}

bool RemoveConnectionEntry(CIniFile &ini, int iIndex) {
  CIniUpdate update(ini);
  const int iCount = ReadNumberOfConnections(ini);
  if (iIndex < 0 || iIndex >= iCount) return false;
  for (int i = iIndex; i + 1 < iCount; ++i) {
    const std::string sFrom = ConnectionSectionName(i + 1);
    const std::string sTo = ConnectionSectionName(i);
    ini.EraseSection(sTo);
    for (const auto &sKey : ini.ReadSectionKeys(sFrom)) ini.WriteString(sTo, sKey, ini.ReadString(sFrom, sKey, ""));
  }
  ini.EraseSection(ConnectionSectionName(iCount - 1));
  ini.WriteInteger(kSettingSection, "NumberOfConnections", iCount - 1);
  return update.Commit();
}

}  // namespace qel
