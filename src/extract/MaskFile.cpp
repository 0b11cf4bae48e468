// Loading and saving mask files through the ini layer.
#include <algorithm>
#include <charconv>

#include "extract/ExportMask.h"
#include "extract/PathUtil.h"
#include "platform/File.h"
#include "platform/IniFile.h"

namespace qel {

namespace {

// A key of "Exported items" that reads as the field number n: exactly the
// decimal digits of n without sign or leading zeros (keys are compared as
// text, so "07" is not the key "7").
bool FieldKeyNumber(const std::string &asKey, int &iNumber) {
  if (asKey.empty() || asKey.size() > 10) return false;
  if (asKey.size() > 1 && asKey[0] == '0') return false;
  const char *pEnd = asKey.data() + asKey.size();
  const auto result = std::from_chars(asKey.data(), pEnd, iNumber);
  return result.ec == std::errc() && result.ptr == pEnd && iNumber >= 0;
}

// The connection type codes in the order the mask file lists them: code
// order without "CtoVtoC", and "Other" (code 10) last.
std::vector<int> WrittenConnectionTypeOrder() {
  std::vector<int> order;
  for (int i = 0; i < kConnectionTypeCount; ++i) {
    if (i != kCtoVtoCCode && i != 10) order.push_back(i);
  }
  order.push_back(10);
  return order;
}

// Direction codes in the order of the mask file: "Input", "Output", "Local",
// "Transit", "Other".
constexpr int kDirectionWriteOrder[kDirectionCount] = {1, 0, 3, 2, 4};

}  // namespace

bool CExportMask::LoadMask(const std::string &asPath, bool bReadCtoVtoC) {
  return Load(asPath, bReadCtoVtoC).bRead;
}

CExportMask::SFileFacts CExportMask::Load(const std::string &asPath, bool bReadCtoVtoC) {
  SFileFacts facts;
  // One snapshot answers all of the reads below: the file is read and parsed
  // once. Only a regular file of a mask's size is read (never a device, a FIFO
  // or a huge file); anything else, and a missing file, read as an empty mask
  // and count as a failure.
  std::string asText;
  const bool bRead = ReadRegularFile(asPath, kMaskFileLimit, asText);
  const CIniSnapshot ini = bRead ? CIniSnapshot::FromText(asText) : CIniSnapshot();
  facts.bRead = bRead;
  for (const char *pSection : {kSectionExportedItems, kSectionConnectionType, kSectionDirection, kSectionCallResult}) {
    if (ini.SectionExists(pSection)) facts.bAnyMaskSection = true;
  }
  m_Fields.clear();
  // The selected fields are the keys "0" .. "Number items" - 1 in this order.
  // Only keys present in the file can name a field, so they are taken from
  // the file's key list: a huge "Number items" costs nothing.
  const int iCount = ini.ReadInteger(kSectionExportedItems, kKeyNumberItems, -1);
  facts.iNumberItems = iCount;
  facts.bNumberItems = iCount != -1 || ini.ReadInteger(kSectionExportedItems, kKeyNumberItems, 0) == -1;
  if (iCount > 0) {
    std::vector<int> numbers;
    for (const std::string &asKey : ini.ReadSectionKeys(kSectionExportedItems)) {
      int iNumber = 0;
      if (FieldKeyNumber(asKey, iNumber) && iNumber < iCount) numbers.push_back(iNumber);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (int iNumber : numbers) {
      if (m_Fields.size() >= static_cast<std::size_t>(kExportFieldCount)) break;
      AddField(ini.ReadInteger(kSectionExportedItems, std::to_string(iNumber), -1));
    }
  }
  for (int i = 0; i < kConnectionTypeCount; ++i) {
    const bool bRead = i != kCtoVtoCCode || bReadCtoVtoC;
    m_ConnectionTypes[static_cast<std::size_t>(i)] =
        bRead && ini.ReadBool(kSectionConnectionType, kConnectionTypeKeys[static_cast<std::size_t>(i)], false);
  }
  for (int i = 0; i < kDirectionCount; ++i) {
    m_Directions[static_cast<std::size_t>(i)] =
        ini.ReadBool(kSectionDirection, kDirectionKeys[static_cast<std::size_t>(i)], false);
  }
  for (int i = 0; i < kCallResultCount; ++i) {
    m_CallResults[static_cast<std::size_t>(i)] =
        ini.ReadBool(kSectionCallResult, kCallResultKeys[static_cast<std::size_t>(i)], false);
  }
  m_bTitle = ini.ReadBool(kSectionSaveFormat, kKeyTitle, false);
  SetFormat(ini.ReadInteger(kSectionSaveFormat, kKeyFormat, kFormatFixed));
  return facts;
}

std::vector<std::string> CExportMask::LoadMaskForExport(const std::string &asPath, bool bReadCtoVtoC) {
  const SFileFacts facts = Load(asPath, bReadCtoVtoC);
  if (!facts.bRead) return {kMaskUnreadableText};
  if (!facts.bAnyMaskSection) {
    return {"is not a mask: it has none of the sections [Exported items], [Connection type], [Direction] and "
            "[Call result]!"};
  }
  std::vector<std::string> problems = ExportProblems();
  if (!problems.empty() && m_Fields.empty()) {
    // Said as precisely as the file allows.
    if (!facts.bNumberItems) {
      problems.front() = "selects no field: \"Number items\" of [Exported items] is missing or not a number!";
    } else if (facts.iNumberItems <= 0) {
      problems.front() = "selects no field: \"Number items\" is " + std::to_string(facts.iNumberItems) + "!";
    } else {
      problems.front() = "selects no field: none of its " + std::to_string(facts.iNumberItems) +
                         " field entries is a field index from 0 to " + std::to_string(kExportFieldCount - 1) + "!";
    }
  }
  return problems;
}

std::vector<std::string> CExportMask::ExportProblems() const {
  std::vector<std::string> problems;
  if (m_Fields.empty()) problems.emplace_back("selects no field!");
  const auto allOff = [](const auto &switches) {
    return std::none_of(switches.begin(), switches.end(), [](bool bOn) { return bOn; });
  };
  if (allOff(m_ConnectionTypes)) problems.emplace_back("selects no record: every connection type is off!");
  if (allOff(m_Directions)) problems.emplace_back("selects no record: every direction is off!");
  if (allOff(m_CallResults)) problems.emplace_back("selects no record: every call result is off!");
  return problems;
}

std::string MaskProblemLine(const std::string &asMask, bool bCommandLine, const std::string &asProblem) {
  return (bCommandLine ? "Cmdline: error! Mask file \"" : "Autosave: mask file \"") + asMask + "\" " + asProblem;
}

bool CExportMask::SaveMask(const std::string &asPath) const {
  CIniFile ini(asPath);
  // A mask file is written with CR LF line ends throughout (a hand-written one too).
  ini.SetLineEnds(CIniFile::ELineEnds::kCrLf);
  CIniUpdate update(ini);
  bool bOk = ini.EraseSection(kSectionExportedItems) && ini.EraseSection(kSectionConnectionType) &&
             ini.EraseSection(kSectionDirection) && ini.EraseSection(kSectionCallResult);
  bOk = bOk && ini.WriteInteger(kSectionExportedItems, kKeyNumberItems, static_cast<int>(m_Fields.size()));
  for (std::size_t i = 0; bOk && i < m_Fields.size(); ++i) {
    bOk = ini.WriteInteger(kSectionExportedItems, std::to_string(i), m_Fields[i]);
  }
  for (int iCode : WrittenConnectionTypeOrder()) {
    bOk = bOk && ini.WriteBool(kSectionConnectionType, kConnectionTypeKeys[static_cast<std::size_t>(iCode)],
                               m_ConnectionTypes[static_cast<std::size_t>(iCode)]);
  }
  for (int iCode : kDirectionWriteOrder) {
    bOk = bOk && ini.WriteBool(kSectionDirection, kDirectionKeys[static_cast<std::size_t>(iCode)],
                               m_Directions[static_cast<std::size_t>(iCode)]);
  }
  for (int iCode = 0; iCode < kCallResultCount; ++iCode) {
    bOk = bOk && ini.WriteBool(kSectionCallResult, kCallResultKeys[static_cast<std::size_t>(iCode)],
                               m_CallResults[static_cast<std::size_t>(iCode)]);
  }
  bOk = bOk && ini.WriteInteger(kSectionSaveFormat, kKeyFormat, m_iFormat);
  bOk = bOk && ini.WriteBool(kSectionSaveFormat, kKeyTitle, m_bTitle);
  const bool bStored = update.Commit();
  return bOk && bStored;
}

}  // namespace qel
