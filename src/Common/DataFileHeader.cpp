#include "Common/DataFileHeader.h"

#include <cerrno>
#include <cstring>

#include "Common/Assert.h"
#include "Common/SimpleRecord.h"

namespace qel {

namespace {

void WriteNumber(char *pField, std::size_t uiWidth, uint32_t uiValue) noexcept {
  for (std::size_t i = uiWidth; i > 0; --i) {
    pField[i - 1] = static_cast<char>('0' + uiValue % 10);
    uiValue /= 10;
  }
}

uint32_t ReadNumber(const char *pField, std::size_t uiWidth) noexcept {
  uint32_t uiValue = 0;
  for (std::size_t i = 0; i < uiWidth; ++i) {
    uiValue = uiValue * 10u + (static_cast<uint32_t>(static_cast<unsigned char>(pField[i])) - 48u);
  }
  return uiValue;
}

}  // namespace

void MakeDefaultHeader(DataFileHeader &header) noexcept {
  WriteNumber(header.headerKind, sizeof header.headerKind, kCurrentHeaderKind);
  header.blank1 = ' ';
  WriteNumber(header.versionMajor, sizeof header.versionMajor, kCurrentLayoutVersion);
  header.dot = '.';
  WriteNumber(header.versionMinor, sizeof header.versionMinor, kCurrentLayoutSubVersion);
  header.blank2 = ' ';
  std::memset(header.fileTitle, ' ', sizeof header.fileTitle);
  std::memcpy(header.fileTitle, kDataFileTitle, sizeof kDataFileTitle - 1);
  header.endOfText = kEndOfTextMark;
}

DataFileHeader DefaultHeader() noexcept {
  DataFileHeader header;
  MakeDefaultHeader(header);
  return header;
}

uint32_t ReadHeaderNumber(const DataFileHeader &header, HeaderField eField) noexcept {
  switch (eField) {
    case HeaderField::kHeaderKind: return ReadNumber(header.headerKind, sizeof header.headerKind);
    case HeaderField::kVersionMajor: return ReadNumber(header.versionMajor, sizeof header.versionMajor);
    case HeaderField::kVersionMinor: return ReadNumber(header.versionMinor, sizeof header.versionMinor);
  }
  return 0;
}

bool IsValidHeader(const DataFileHeader &header) noexcept {
  if (ReadHeaderNumber(header, HeaderField::kHeaderKind) >= 99) return false;
  if (ReadHeaderNumber(header, HeaderField::kVersionMajor) >= 999) return false;
  if (ReadHeaderNumber(header, HeaderField::kVersionMinor) >= 999) return false;
  if (header.blank1 != ' ' || header.dot != '.' || header.blank2 != ' ') return false;
  for (char cTitle : header.fileTitle) {
    auto uiByte = static_cast<unsigned char>(cTitle);
    if (uiByte == 0) break;
    if (uiByte < 32 || uiByte > 126) return false;
  }
  return true;
}

bool IsValidHeader(const void *pHeader, std::size_t uiLength) noexcept {
  QEL_ASSERT(pHeader != nullptr && uiLength >= kDataFileHeaderSizeKind1);
  DataFileHeader header;
  std::memset(&header, 0, sizeof header);
  std::memcpy(&header, pHeader, uiLength < sizeof header ? uiLength : sizeof header);
  return IsValidHeader(header);
}

std::size_t FirstRecordOffset(uint32_t uiHeaderKind) noexcept {
  switch (uiHeaderKind) {
    case 1: return kDataFileHeaderSizeKind1;
    case 2: return kDataFileHeaderSize;
    default: return 0;
  }
}

bool CreateDataFile(const std::string &sPath) {
  CFile file;
  if (!file.Create(sPath)) return false;
  DataFileHeader header = DefaultHeader();
  if (!file.Write(&header, sizeof header)) return false;
  if (!file.Flush()) return false;
  return file.Close();
}

DataFileHeaderCheck ReadDataFileHeader(CFile &file) {
  DataFileHeaderCheck result;
  int64_t iLength = file.Size();
  if (iLength < 0) {
    result.iError = file.LastError();
    return result;
  }
  if (iLength == 0) {
    // A new (or emptied) data file: it gets its header now. Without it the
    // records appended next would stand where the header belongs.
    DataFileHeader header = DefaultHeader();
    if (!file.WriteAt(&header, sizeof header, 0)) {
      result.iError = file.LastError();
      file.Truncate(0);  // leave no partial header behind
      return result;
    }
    result.bCurrent = true;
    result.uiVersionMajor = kCurrentLayoutVersion;
    result.uiVersionMinor = kCurrentLayoutSubVersion;
    return result;
  }

  DataFileHeader header;
  ssize_t iRead = file.ReadAt(&header, sizeof header, 0);
  if (iRead < 0) {
    result.iError = file.LastError();
    return result;
  }
  if (static_cast<std::size_t>(iRead) < sizeof header) return result;  // version 0.0

  result.uiVersionMajor = ReadHeaderNumber(header, HeaderField::kVersionMajor);
  result.uiVersionMinor = ReadHeaderNumber(header, HeaderField::kVersionMinor);
  if (ReadHeaderNumber(header, HeaderField::kHeaderKind) != kCurrentHeaderKind ||
      result.uiVersionMajor != static_cast<uint32_t>(kCurrentLayoutVersion) ||
      result.uiVersionMinor != static_cast<uint32_t>(kCurrentLayoutSubVersion)) {
    return result;
  }

  // Cut off a partial record left by an interrupted write, so that the next
  // record is appended at a record boundary.
  const uint64_t uiRecords = (static_cast<uint64_t>(iLength) - kDataFileHeaderSize) / sizeof(SimpleRecord);
  const uint64_t uiWhole = kDataFileHeaderSize + uiRecords * sizeof(SimpleRecord);
  if (uiWhole != static_cast<uint64_t>(iLength) && !file.Truncate(uiWhole)) {
    result.iError = file.LastError();
    return result;
  }
  result.bCurrent = true;
  return result;
}

}  // namespace qel
