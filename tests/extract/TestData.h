// Helpers of the Extractor tests: data files of any layout version, records,
// temporary folders (support/TempFolder.h) and mask files.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Common/SimpleRecord.h"
#include "extract/ErrorLog.h"
#include "support/TempFolder.h"

namespace qel::test {

namespace fs = std::filesystem;

// Data files as the Collector names them at rotation.
inline constexpr const char *kRotated = "2004-05-17---10-30.dat";
inline constexpr const char *kCopy = "2004-05-18---10-30.dat";

// An error log that keeps its lines, for any thread to write.
class MemoryLog : public CErrorLog {
 public:
  void WriteErrorLog(const std::string &asText) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    lines.push_back(asText);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::exchange(lines, {});
  }
  std::vector<std::string> lines;

 private:
  std::mutex m_Lock;
};

// "02 00006.000 QEL Accounting file" + blanks (+ 0x1A for kind 2).
inline std::string Header(unsigned uiKind, unsigned uiMajor, unsigned uiMinor) {
  char text[64];
  std::snprintf(text, sizeof text, "%02u %05u.%03u %-30s", uiKind, uiMajor, uiMinor, "QEL Accounting file");
  std::string header(text, 43);
  if (uiKind == 2) header += '\x1A';
  return header;
}

inline STimeStruct Time(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
  STimeStruct t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  t.gmtSign = 1;
  return t;
}

// A valid record of the unit: a good Input call of type 3 ("CtoC") in 2006.
inline SimpleRecord Call(const char *pUnit, uint32_t uiDuration = 75, int iType = 3, int iResult = 1,
                         int iDirection = 1) {
  SimpleRecord r = BlankRecord();
  StoreText(r.unitName, sizeof r.unitName, pUnit);
  r.startTime = Time(2006, 1, 1, 12, 0, 0);
  r.endTime = Time(2006, 1, 1, 12, 1, 15);
  r.disconnectTime = r.endTime;
  r.duration = uiDuration;
  r.connectionType = static_cast<uint8_t>(iType);
  r.callResult = static_cast<uint8_t>(iResult);
  r.direction = static_cast<uint8_t>(iDirection);
  r.connectionId = 1;
  const uint8_t calling[] = {0xA1, '5', '5', '5'};
  StoreBytes(r.inCallingNumber, sizeof r.inCallingNumber, calling, sizeof calling);
  return r;
}

// The bytes of a data file: header of the kind and version, then each record
// cut to the layout's size, then uiTail extra bytes (a partial record).
inline std::string DataFileBytes(const std::vector<SimpleRecord> &records, unsigned uiMajor = 6,
                                 unsigned uiMinor = 0, unsigned uiKind = 2, std::size_t uiTail = 0) {
  std::string bytes = Header(uiKind, uiMajor, uiMinor);
  const std::size_t uiSize = RecordSizeForVersion(static_cast<int>(uiMajor));
  for (const SimpleRecord &r : records) bytes.append(reinterpret_cast<const char *>(&r), uiSize);
  bytes.append(uiTail, '\x07');
  return bytes;
}

inline std::vector<std::string> LogTexts(const fs::path &path) {
  // The texts of "Error.log" lines: the part after the first " - ".
  std::vector<std::string> texts;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t uiAt = line.find(" - ");
    texts.push_back(uiAt == std::string::npos ? line : line.substr(uiAt + 3));
  }
  return texts;
}

// A mask file with the fields and every switch on ("CtoVtoC" as asked).
inline std::string MaskText(const std::vector<int> &fields, int iFormat = 0, bool bTitle = true,
                            bool bCtoVtoC = false) {
  static const char *const kTypes[] = {
      "Transparent", "VtoC", "CtoV", "CtoC", "Data", "Cluster", "No routing", "CtoVtoC", "VtoH", "HtoV", "Other",
      "VtoI", "ItoV", "ItoI", "ItoC", "CtoI", "CtoH", "HtoC", "DtoV", "DtoC", "DtoI", "DtoH", "VtoD", "CtoD", "ItoD",
      "HtoD", "ItoH", "HtoI", "HtoH", "DtoD", "StoV", "StoC", "StoI", "StoH", "StoD", "VtoS", "CtoS", "ItoS", "HtoS",
      "DtoS", "StoS", "AtoV", "AtoC", "AtoI", "AtoH", "AtoD", "AtoS", "VtoA", "CtoA", "ItoA", "HtoA", "DtoA", "StoA",
      "AtoA"};
  std::string text = "[Exported items]\r\nNumber items=" + std::to_string(fields.size()) + "\r\n";
  for (std::size_t i = 0; i < fields.size(); ++i) text += std::to_string(i) + "=" + std::to_string(fields[i]) + "\r\n";
  text += "[Connection type]\r\n";
  for (const char *pType : kTypes) {
    const bool bOn = std::strcmp(pType, "CtoVtoC") != 0 || bCtoVtoC;
    text += std::string(pType) + "=" + (bOn ? "1" : "0") + "\r\n";
  }
  text += "[Direction]\r\nInput=1\r\nOutput=1\r\nLocal=1\r\nTransit=1\r\nOther=1\r\n";
  text += "[Call result]\r\nFailed=1\r\nGood=1\r\nOther=1\r\n";
  text += "[Save format]\r\nFormat=" + std::to_string(iFormat) + "\r\nTitle=" + (bTitle ? "1" : "0") + "\r\n";
  return text;
}

}  // namespace qel::test
