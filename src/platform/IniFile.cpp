#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>

#include "platform/File.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

// One lock for every ini file of the process: a read-modify-write of one
// object never interleaves with another's, whichever thread runs it. It is
// recursive because a batch holds it from BeginUpdate to EndUpdate.
std::recursive_mutex g_iniMutex;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string &s) {
  std::size_t uiBegin = 0;
  std::size_t uiEnd = s.size();
  while (uiBegin < uiEnd && IsBlank(s[uiBegin])) ++uiBegin;
  while (uiEnd > uiBegin && IsBlank(s[uiEnd - 1])) --uiEnd;
  return s.substr(uiBegin, uiEnd - uiBegin);
}

bool HasLineBreak(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

bool IsStorableSection(const std::string &sSection) {
  const std::string sName = Trim(sSection);
  return !sName.empty() && sName == sSection && !HasLineBreak(sSection) &&
         sSection.find(']') == std::string::npos;
}

bool IsStorableKey(const std::string &sKey) {
  const std::string sName = Trim(sKey);
  return !sName.empty() && sName == sKey && !HasLineBreak(sKey) && sKey.find('=') == std::string::npos &&
         sKey.front() != '[' && sKey.front() != ';' && sKey.front() != '#';
}

enum class ELineKind { kOther, kSection, kEntry };

std::string LowerAsciiText(const std::string &s) {
  std::string sLower(s);
  for (char &c : sLower) c = LowerAscii(c);
  return sLower;
}

// A stored value as a decimal integer with an optional sign; iDefault when
// there is none or it does not parse completely.
int ParseInteger(const std::optional<std::string> &value, int iDefault) {
  if (!value || value->empty()) return iDefault;
  const char *pBegin = value->data();
  const char *pEnd = pBegin + value->size();
  if (*pBegin == '+') ++pBegin;
  if (pBegin == pEnd) return iDefault;
  int iValue = 0;
  const auto [pStop, error] = std::from_chars(pBegin, pEnd, iValue, 10);
  if (error != std::errc() || pStop != pEnd) return iDefault;
  return iValue;
}

}  // namespace

struct CIniFile::SDocument {
  struct SLine {
    std::string sText;    // without its line ending
    std::string sEnding;  // "\n", "\r\n", or "" for a last line without one
    ELineKind eKind = ELineKind::kOther;
    std::string sName;    // section name or key, trimmed
  };

  std::vector<SLine> lines;
  std::string sNewline = "\n";  // the file's own line ending, used for new lines

  static SLine Classify(std::string sText, std::string sEnding) {
    SLine line;
    line.sText = std::move(sText);
    line.sEnding = std::move(sEnding);
    std::size_t uiFirst = 0;
    while (uiFirst < line.sText.size() && IsBlank(line.sText[uiFirst])) ++uiFirst;
    if (uiFirst == line.sText.size()) return line;
    const char c = line.sText[uiFirst];
    if (c == '[') {
      const std::size_t uiClose = line.sText.find(']', uiFirst + 1);
      if (uiClose != std::string::npos) {
        line.eKind = ELineKind::kSection;
        line.sName = Trim(line.sText.substr(uiFirst + 1, uiClose - uiFirst - 1));
      }
      return line;
    }
    if (c == ';' || c == '#') return line;
    const std::size_t uiEqual = line.sText.find('=');
    if (uiEqual == std::string::npos) return line;
    std::string sKey = Trim(line.sText.substr(0, uiEqual));
    if (sKey.empty()) return line;
    line.eKind = ELineKind::kEntry;
    line.sName = std::move(sKey);
    return line;
  }

  void Parse(const std::string &sContent) {
    lines.clear();
    bool bNewlineKnown = false;
    std::size_t uiStart = 0;
    while (uiStart < sContent.size()) {
      const std::size_t uiNewline = sContent.find('\n', uiStart);
      std::string sText;
      std::string sEnding;
      if (uiNewline == std::string::npos) {
        sText = sContent.substr(uiStart);
        uiStart = sContent.size();
        // A last line cut off between CR and LF: its CR is a line ending too.
        if (!sText.empty() && sText.back() == '\r') {
          sText.pop_back();
          sEnding = "\r\n";
        }
      } else {
        sText = sContent.substr(uiStart, uiNewline - uiStart);
        sEnding = "\n";
        if (!sText.empty() && sText.back() == '\r') {
          sText.pop_back();
          sEnding = "\r\n";
        }
        uiStart = uiNewline + 1;
        if (!bNewlineKnown) {
          sNewline = sEnding;
          bNewlineKnown = true;
        }
      }
      lines.push_back(Classify(std::move(sText), std::move(sEnding)));
    }
  }

  // bCrLf: every line ends with CR LF, the last one too.
  std::string Render(bool bCrLf = false) const {
    std::string sContent;
    for (const SLine &line : lines) {
      sContent += line.sText;
      sContent += bCrLf ? std::string("\r\n") : line.sEnding;
    }
    return sContent;
  }

  // Index of the first header line of the section, or npos.
  std::size_t FindSection(const std::string &sSection) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].eKind == ELineKind::kSection && EqualNoCase(lines[i].sName, sSection)) return i;
    }
    return std::string::npos;
  }

  // One past the last line that belongs to the section starting at uiHeader.
  std::size_t SectionEnd(std::size_t uiHeader) const {
    std::size_t i = uiHeader + 1;
    while (i < lines.size() && lines[i].eKind != ELineKind::kSection) ++i;
    return i;
  }

  // Index of the first entry line of the key in the first section of that name, or npos.
  std::size_t FindEntry(const std::string &sSection, const std::string &sKey) const {
    const std::size_t uiHeader = FindSection(sSection);
    if (uiHeader == std::string::npos) return std::string::npos;
    const std::size_t uiEnd = SectionEnd(uiHeader);
    for (std::size_t i = uiHeader + 1; i < uiEnd; ++i) {
      if (lines[i].eKind == ELineKind::kEntry && EqualNoCase(lines[i].sName, sKey)) return i;
    }
    return std::string::npos;
  }

  std::optional<std::string> Value(const std::string &sSection, const std::string &sKey) const {
    const std::size_t uiEntry = FindEntry(sSection, sKey);
    if (uiEntry == std::string::npos) return std::nullopt;
    const std::string &sText = lines[uiEntry].sText;
    return Trim(sText.substr(sText.find('=') + 1));
  }

  void EnsureLastLineEnded() {
    if (!lines.empty() && lines.back().sEnding.empty()) lines.back().sEnding = sNewline;
  }

  void SetValue(const std::string &sSection, const std::string &sKey, const std::string &sValue) {
    const std::size_t uiEntry = FindEntry(sSection, sKey);
    if (uiEntry != std::string::npos) {
      SLine &line = lines[uiEntry];
      line.sText = line.sName + "=" + sValue;
      return;
    }
    const std::size_t uiHeader = FindSection(sSection);
    if (uiHeader == std::string::npos) {
      EnsureLastLineEnded();
      if (!lines.empty() && !Trim(lines.back().sText).empty()) lines.push_back(Classify("", sNewline));
      lines.push_back(Classify("[" + sSection + "]", sNewline));
      lines.push_back(Classify(sKey + "=" + sValue, sNewline));
      return;
    }
    // After the last entry of the section (comments and blank lines that
    // follow it stay behind the new key), or right after the header.
    const std::size_t uiEnd = SectionEnd(uiHeader);
    std::size_t uiInsert = uiHeader + 1;
    for (std::size_t i = uiHeader + 1; i < uiEnd; ++i) {
      if (lines[i].eKind == ELineKind::kEntry) uiInsert = i + 1;
    }
    if (lines[uiInsert - 1].sEnding.empty()) lines[uiInsert - 1].sEnding = sNewline;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(uiInsert), Classify(sKey + "=" + sValue, sNewline));
  }

  bool EraseKey(const std::string &sSection, const std::string &sKey) {
    const std::size_t uiHeader = FindSection(sSection);
    if (uiHeader == std::string::npos) return false;
    bool bChanged = false;
    std::size_t uiEnd = SectionEnd(uiHeader);
    for (std::size_t i = uiHeader + 1; i < uiEnd;) {
      if (lines[i].eKind == ELineKind::kEntry && EqualNoCase(lines[i].sName, sKey)) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        --uiEnd;
        bChanged = true;
      } else {
        ++i;
      }
    }
    return bChanged;
  }

  bool EraseSection(const std::string &sSection) {
    bool bChanged = false;
    for (std::size_t uiHeader = FindSection(sSection); uiHeader != std::string::npos;
         uiHeader = FindSection(sSection)) {
      const std::size_t uiEnd = SectionEnd(uiHeader);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(uiHeader),
                  lines.begin() + static_cast<std::ptrdiff_t>(uiEnd));
      bChanged = true;
    }
    return bChanged;
  }
};

CIniFile::CIniFile(std::string sPath, EAccess eAccess) : m_sPath(std::move(sPath)), m_eAccess(eAccess) {}

CIniFile::~CIniFile() {
  // A batch left open would otherwise keep the process-wide lock forever.
  while (m_iUpdateDepth > 0) EndUpdate();
}

bool CIniFile::Load(SDocument &document) const {
  std::string sContent;
  if (!ReadWholeFile(m_sPath, sContent)) {
    const int iError = errno;
    if (!FileExists(m_sPath)) {
      document.Parse(std::string());
      return true;
    }
    errno = iError != 0 ? iError : EIO;
    return false;
  }
  document.Parse(sContent);
  return true;
}

bool CIniFile::Store(const SDocument &document) {
  mode_t uiMode = 0644;
  if (m_eAccess == EAccess::kOwnerOnly) {
    uiMode = 0600;
    // An existing file keeps its permission bits through the replacement, so
    // take away everybody else's access first.
    struct stat status {};
    if (lstat(m_sPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0077) != 0) {
      if (chmod(m_sPath.c_str(), status.st_mode & 0700) != 0) return false;
    }
  }
  return WriteFileAtomically(m_sPath, document.Render(m_eLineEnds == ELineEnds::kCrLf), uiMode);
}

template <typename Visitor>
auto CIniFile::Inspect(Visitor visit) const {
  std::lock_guard<std::recursive_mutex> lock(g_iniMutex);
  if (m_pBatch) return visit(static_cast<const SDocument &>(*m_pBatch), true);
  SDocument document;
  const bool bLoaded = Load(document);
  return visit(static_cast<const SDocument &>(document), bLoaded);
}

template <typename Change>
bool CIniFile::Modify(Change change) {
  std::lock_guard<std::recursive_mutex> lock(g_iniMutex);
  if (m_iUpdateDepth > 0) {
    if (!m_pBatch) {
      auto pDocument = std::make_unique<SDocument>();
      if (!Load(*pDocument)) {
        m_sLastError = SystemErrorText(errno);
        m_bBatchFailed = true;
        return false;
      }
      m_pBatch = std::move(pDocument);
    }
    if (change(*m_pBatch)) m_bBatchChanged = true;
    m_sLastError.clear();
    return true;
  }
  SDocument document;
  // A file that exists but cannot be read is never replaced: its content would be lost.
  if (!Load(document)) {
    m_sLastError = SystemErrorText(errno);
    return false;
  }
  if (!change(document)) {
    m_sLastError.clear();
    return true;
  }
  if (!Store(document)) {
    m_sLastError = SystemErrorText(errno);
    return false;
  }
  m_sLastError.clear();
  return true;
}

std::string CIniFile::ReadString(const std::string &sSection, const std::string &sKey,
                                 const std::string &sDefault) const {
  return Inspect([&](const SDocument &document, bool bLoaded) -> std::string {
    if (!bLoaded) return sDefault;
    std::optional<std::string> value = document.Value(sSection, sKey);
    return value ? *value : sDefault;
  });
}

int CIniFile::ReadInteger(const std::string &sSection, const std::string &sKey, int iDefault) const {
  const std::optional<std::string> value = Inspect([&](const SDocument &document, bool bLoaded) {
    return bLoaded ? document.Value(sSection, sKey) : std::optional<std::string>();
  });
  return ParseInteger(value, iDefault);
}

bool CIniFile::ReadBool(const std::string &sSection, const std::string &sKey, bool bDefault) const {
  return ReadInteger(sSection, sKey, bDefault ? 1 : 0) != 0;
}

bool CIniFile::SectionExists(const std::string &sSection) const {
  return Inspect([&](const SDocument &document, bool bLoaded) {
    return bLoaded && document.FindSection(sSection) != std::string::npos;
  });
}

bool CIniFile::ValueExists(const std::string &sSection, const std::string &sKey) const {
  return Inspect([&](const SDocument &document, bool bLoaded) {
    return bLoaded && document.FindEntry(sSection, sKey) != std::string::npos;
  });
}

std::vector<std::string> CIniFile::ReadSections() const {
  return Inspect([&](const SDocument &document, bool bLoaded) {
    std::vector<std::string> sections;
    if (!bLoaded) return sections;
    for (const auto &line : document.lines) {
      if (line.eKind != ELineKind::kSection) continue;
      bool bKnown = false;
      for (const std::string &sName : sections) bKnown = bKnown || EqualNoCase(sName, line.sName);
      if (!bKnown) sections.push_back(line.sName);
    }
    return sections;
  });
}

std::vector<std::string> CIniFile::ReadSectionKeys(const std::string &sSection) const {
  return Inspect([&](const SDocument &document, bool bLoaded) {
    std::vector<std::string> keys;
    if (!bLoaded) return keys;
    const std::size_t uiHeader = document.FindSection(sSection);
    if (uiHeader == std::string::npos) return keys;
    const std::size_t uiEnd = document.SectionEnd(uiHeader);
    for (std::size_t i = uiHeader + 1; i < uiEnd; ++i) {
      const auto &line = document.lines[i];
      if (line.eKind != ELineKind::kEntry) continue;
      bool bKnown = false;
      for (const std::string &sName : keys) bKnown = bKnown || EqualNoCase(sName, line.sName);
      if (!bKnown) keys.push_back(line.sName);
    }
    return keys;
  });
}

bool CIniFile::WriteString(const std::string &sSection, const std::string &sKey, const std::string &sValue) {
  if (!IsStorableSection(sSection) || !IsStorableKey(sKey) || HasLineBreak(sValue)) {
    std::lock_guard<std::recursive_mutex> lock(g_iniMutex);
    m_sLastError = SystemErrorText(EINVAL);
    // A batch with a refused write stores nothing: half an entry is never written.
    if (m_iUpdateDepth > 0) m_bBatchFailed = true;
    return false;
  }
  return Modify([&](SDocument &document) {
    const std::optional<std::string> current = document.Value(sSection, sKey);
    if (current && *current == sValue) {
      // Only rewrite when the stored text differs (blanks around "=" included).
      const auto &line = document.lines[document.FindEntry(sSection, sKey)];
      if (line.sText == line.sName + "=" + sValue) return false;
    }
    document.SetValue(sSection, sKey, sValue);
    return true;
  });
}

bool CIniFile::WriteInteger(const std::string &sSection, const std::string &sKey, int iValue) {
  return WriteString(sSection, sKey, std::to_string(iValue));
}

bool CIniFile::WriteBool(const std::string &sSection, const std::string &sKey, bool bValue) {
  return WriteString(sSection, sKey, bValue ? "1" : "0");
}

bool CIniFile::EraseKey(const std::string &sSection, const std::string &sKey) {
  return Modify([&](SDocument &document) { return document.EraseKey(sSection, sKey); });
}

bool CIniFile::EraseSection(const std::string &sSection) {
  return Modify([&](SDocument &document) { return document.EraseSection(sSection); });
}

void CIniFile::BeginUpdate() {
  g_iniMutex.lock();  // held until the matching EndUpdate
  if (m_iUpdateDepth++ == 0) {
    m_pBatch.reset();
    m_bBatchChanged = false;
    m_bBatchFailed = false;
  }
}

bool CIniFile::EndUpdate() {
  if (m_iUpdateDepth == 0) return true;
  bool bResult = true;
  if (--m_iUpdateDepth == 0) {
    if (m_bBatchFailed) {
      bResult = false;
    } else if (m_pBatch && m_bBatchChanged) {
      bResult = Store(*m_pBatch);
      m_sLastError = bResult ? std::string() : SystemErrorText(errno);
    }
    m_pBatch.reset();
    m_bBatchChanged = false;
    m_bBatchFailed = false;
  }
  g_iniMutex.unlock();
  return bResult;
}

std::string CIniFile::LastErrorText() const {
  std::lock_guard<std::recursive_mutex> lock(g_iniMutex);
  return m_sLastError;
}

CIniSnapshot CIniFile::ReadAll() const {
  return Inspect([](const SDocument &document, bool bLoaded) { return CIniSnapshot::Build(document, bLoaded); });
}

// ---- CIniSnapshot ------------------------------------------------------------

// What the reads of a document can answer, indexed by lower-case names. As in
// the document's own look-ups, a section means its first occurrence (the lines
// from its first header to the next header) and a key its first entry there.
struct CIniSnapshot::SIndex {
  struct SSection {
    std::vector<std::string> keys;                          // first spellings, file order
    std::unordered_map<std::string, std::string> values;  // lower-case key -> trimmed value
  };
  bool bLoaded = true;
  std::vector<std::string> sections;                     // first spellings, file order
  std::unordered_map<std::string, SSection> bySection;  // lower-case name -> first occurrence
};

CIniSnapshot::CIniSnapshot() = default;

CIniSnapshot::CIniSnapshot(const std::string &sPath) : CIniSnapshot(CIniFile(sPath).ReadAll()) {}

CIniSnapshot CIniSnapshot::FromText(const std::string &sText) {
  CIniFile::SDocument document;
  document.Parse(sText);
  return Build(document, true);
}

CIniSnapshot CIniSnapshot::Build(const CIniFile::SDocument &document, bool bLoaded) {
  auto pIndex = std::make_shared<SIndex>();
  pIndex->bLoaded = bLoaded;
  if (bLoaded) {
    SIndex::SSection *pCurrent = nullptr;  // the section being filled, null after a later occurrence
    for (const auto &line : document.lines) {
      if (line.eKind == ELineKind::kSection) {
        const auto [it, bNew] = pIndex->bySection.try_emplace(LowerAsciiText(line.sName));
        if (bNew) pIndex->sections.push_back(line.sName);
        pCurrent = bNew ? &it->second : nullptr;
      } else if (line.eKind == ELineKind::kEntry && pCurrent != nullptr) {
        const std::string &sText = line.sText;
        const auto [it, bNew] =
            pCurrent->values.try_emplace(LowerAsciiText(line.sName), Trim(sText.substr(sText.find('=') + 1)));
        if (bNew) pCurrent->keys.push_back(line.sName);
      }
    }
  }
  CIniSnapshot snapshot;
  snapshot.m_pIndex = std::move(pIndex);
  return snapshot;
}

bool CIniSnapshot::IsLoaded() const noexcept { return !m_pIndex || m_pIndex->bLoaded; }

const std::string *CIniSnapshot::Find(const std::string &sSection, const std::string &sKey) const {
  if (!m_pIndex) return nullptr;
  const auto section = m_pIndex->bySection.find(LowerAsciiText(sSection));
  if (section == m_pIndex->bySection.end()) return nullptr;
  const auto value = section->second.values.find(LowerAsciiText(sKey));
  return value == section->second.values.end() ? nullptr : &value->second;
}

std::string CIniSnapshot::ReadString(const std::string &sSection, const std::string &sKey,
                                     const std::string &sDefault) const {
  const std::string *pValue = Find(sSection, sKey);
  return pValue ? *pValue : sDefault;
}

int CIniSnapshot::ReadInteger(const std::string &sSection, const std::string &sKey, int iDefault) const {
  const std::string *pValue = Find(sSection, sKey);
  return pValue ? ParseInteger(*pValue, iDefault) : iDefault;
}

bool CIniSnapshot::ReadBool(const std::string &sSection, const std::string &sKey, bool bDefault) const {
  return ReadInteger(sSection, sKey, bDefault ? 1 : 0) != 0;
}

bool CIniSnapshot::SectionExists(const std::string &sSection) const {
  return m_pIndex && m_pIndex->bySection.count(LowerAsciiText(sSection)) != 0;
}

bool CIniSnapshot::ValueExists(const std::string &sSection, const std::string &sKey) const {
  return Find(sSection, sKey) != nullptr;
}

std::vector<std::string> CIniSnapshot::ReadSections() const {
  return m_pIndex ? m_pIndex->sections : std::vector<std::string>();
}

std::vector<std::string> CIniSnapshot::ReadSectionKeys(const std::string &sSection) const {
  if (!m_pIndex) return {};
  const auto section = m_pIndex->bySection.find(LowerAsciiText(sSection));
  return section == m_pIndex->bySection.end() ? std::vector<std::string>() : section->second.keys;
}

std::string IniPathForProgram(const std::string &sProgramPath) {
  const std::size_t uiSlash = sProgramPath.find_last_of('/');
  const std::size_t uiDot = sProgramPath.find_last_of('.');
  if (uiDot != std::string::npos && (uiSlash == std::string::npos || uiDot > uiSlash + 1)) {
    return sProgramPath.substr(0, uiDot) + ".ini";
  }
  return sProgramPath + ".ini";
}

}  // namespace qel
