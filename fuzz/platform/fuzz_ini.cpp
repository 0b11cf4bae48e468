// The ini layer on arbitrary file contents: every section, key and value is
// read back, then one key is written. A refused write leaves the file byte for
// byte as it was; a stored write reads back, and every line it did not touch
// stays byte-identical (only a last line without a line ending may gain one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/IniFile.h"
#include "support/ScratchFolder.h"

namespace {

const std::string &IniPath() {
  static const std::string sPath = qel::fuzz::ScratchFolder("ini") + "/Collect.ini";
  return sPath;
}

void Check(bool bCondition) {
  if (!bCondition) __builtin_trap();
}

bool WriteRaw(const std::string &sPath, const std::string &sContent) {
  std::FILE *pFile = std::fopen(sPath.c_str(), "wb");
  if (pFile == nullptr) return false;
  const bool bOk = std::fwrite(sContent.data(), 1, sContent.size(), pFile) == sContent.size();
  return std::fclose(pFile) == 0 && bOk;
}

std::string ReadRaw(const std::string &sPath) {
  std::string sContent;
  std::FILE *pFile = std::fopen(sPath.c_str(), "rb");
  if (pFile == nullptr) return sContent;
  char buffer[4096];
  std::size_t uiRead;
  while ((uiRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) sContent.append(buffer, uiRead);
  std::fclose(pFile);
  return sContent;
}

struct SLine {
  std::string sText;
  std::string sEnding;  // "\n", "\r\n", or what the last line ends with ("" or "\r")
  bool operator==(const SLine &) const = default;
};

std::vector<SLine> SplitLines(const std::string &sContent) {
  std::vector<SLine> lines;
  std::size_t uiStart = 0;
  while (uiStart < sContent.size()) {
    const std::size_t uiNewline = sContent.find('\n', uiStart);
    SLine line;
    if (uiNewline == std::string::npos) {
      line.sText = sContent.substr(uiStart);
      uiStart = sContent.size();
      if (!line.sText.empty() && line.sText.back() == '\r') {
        line.sText.pop_back();
        line.sEnding = "\r";
      }
    } else {
      line.sText = sContent.substr(uiStart, uiNewline - uiStart);
      line.sEnding = "\n";
      if (!line.sText.empty() && line.sText.back() == '\r') {
        line.sText.pop_back();
        line.sEnding = "\r\n";
      }
      uiStart = uiNewline + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// A line the write did not touch: identical, or the unterminated last line that got an ending.
bool Untouched(const SLine &before, const SLine &after, bool bLast) {
  if (before == after) return true;
  return bLast && (before.sEnding.empty() || before.sEnding == "\r") && before.sText == after.sText &&
         (after.sEnding == "\n" || after.sEnding == "\r\n");
}

// A name or value built from fuzz bytes: printable, no line breaks.
std::string Printable(const uint8_t *pData, std::size_t uiSize) {
  std::string s;
  for (std::size_t i = 0; i < uiSize; ++i) {
    const char c = static_cast<char>(pData[i]);
    if (c >= 0x20 && c < 0x7F) s.push_back(c);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  if (uiSize < 4) return 0;
  // Layout: selector byte, value length, value bytes, then the file content.
  const uint8_t ucSelector = pData[0];
  const std::size_t uiValueLength = pData[1] % 16;
  if (uiSize < 2 + uiValueLength) return 0;
  const std::string sValueBytes = Printable(pData + 2, uiValueLength);
  const std::string sContent(reinterpret_cast<const char *>(pData + 2 + uiValueLength), uiSize - 2 - uiValueLength);

  const std::string &sPath = IniPath();
  if (!WriteRaw(sPath, sContent)) return 0;
  qel::CIniFile ini(sPath);

  // Every section, key and value reads without harm; a listed key exists and
  // its value is trimmed.
  const std::vector<std::string> sections = ini.ReadSections();
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto &sSection : sections) {
    Check(ini.SectionExists(sSection));
    for (const auto &sKey : ini.ReadSectionKeys(sSection)) {
      Check(ini.ValueExists(sSection, sKey));
      const std::string sValue = ini.ReadString(sSection, sKey, "\n");
      Check(sValue != "\n");
      Check(sValue.empty() || (sValue.front() != ' ' && sValue.front() != '\t' && sValue.back() != ' ' &&
                               sValue.back() != '\t'));
      (void)ini.ReadInteger(sSection, sKey, 0);
      (void)ini.ReadBool(sSection, sKey, false);
      names.emplace_back(sSection, sKey);
    }
  }
  Check(ReadRaw(sPath) == sContent);  // reading never changes the file

  // The key to write: an existing one, a new key of an existing section, or a new section.
  std::string sSection;
  std::string sKey;
  switch (ucSelector % 3) {
    case 0:
      if (!names.empty()) {
        sSection = names[(ucSelector / 3) % names.size()].first;
        sKey = names[(ucSelector / 3) % names.size()].second;
        break;
      }
      [[fallthrough]];
    case 1:
      sSection = sections.empty() ? std::string("Setting") : sections[(ucSelector / 3) % sections.size()];
      sKey = "Fuzz Key";
      break;
    default:
      sSection = "Fuzz Section";
      sKey = "Fuzz Key";
      break;
  }
  // Values as a write sees them: blanks at the ends would be trimmed when read.
  std::string sValue = sValueBytes;
  while (!sValue.empty() && sValue.front() == ' ') sValue.erase(sValue.begin());
  while (!sValue.empty() && sValue.back() == ' ') sValue.pop_back();

  const bool bExisted = ini.ValueExists(sSection, sKey);
  const bool bWritten = ini.WriteString(sSection, sKey, sValue);
  const std::string sAfter = ReadRaw(sPath);
  if (!bWritten) {
    Check(sAfter == sContent);
    return 0;
  }
  Check(ini.ValueExists(sSection, sKey));
  Check(ini.ReadString(sSection, sKey, "\n") == sValue);

  const std::vector<SLine> before = SplitLines(sContent);
  const std::vector<SLine> after = SplitLines(sAfter);
  if (bExisted) {
    // The key's line is rewritten in place; nothing else changes.
    Check(before.size() == after.size());
    int iChanged = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (Untouched(before[i], after[i], i + 1 == before.size())) continue;
      ++iChanged;
      // A last line cut off between CR and LF is stored with its whole line ending.
      Check(before[i].sEnding == after[i].sEnding ||
            (i + 1 == before.size() && before[i].sEnding == "\r" && after[i].sEnding == "\r\n"));
      const std::string sTail = "=" + sValue;
      Check(after[i].sText.size() >= sTail.size() &&
            after[i].sText.compare(after[i].sText.size() - sTail.size(), sTail.size(), sTail) == 0);
    }
    Check(iChanged <= 1);
  } else {
    // New lines are inserted (a blank line, a section header, the entry); the
    // old lines follow in order.
    std::size_t j = 0;
    std::size_t uiInserted = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      while (j < after.size() && !Untouched(before[i], after[j], i + 1 == before.size())) {
        ++j;
        ++uiInserted;
      }
      Check(j < after.size());
      ++j;
    }
    uiInserted += after.size() - j;
    Check(uiInserted >= 1 && uiInserted <= 3);
  }

  // An integer round trip through the same key.
  const int iNumber = static_cast<int>(ucSelector) - 128;
  if (ini.WriteInteger(sSection, sKey, iNumber)) Check(ini.ReadInteger(sSection, sKey, 99999) == iNumber);
  return 0;
}
