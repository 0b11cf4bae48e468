#include "Common/DataFileConversion.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "Common/Assert.h"
#include "Common/DataFileHeader.h"

namespace qel {

namespace {

constexpr uint8_t kOldTranscodedConnectionType = 7;  // version 2: "transcoded" folded into the type
constexpr uint8_t kTranscodedConnectionType = 3;
constexpr int kTempNameCount = 100;
constexpr std::size_t kRecordsPerChunk = 128;  // records read and written per system call

void CopyPrefix(const uint8_t *pOldRecord, std::size_t uiSize, SimpleRecord &record) noexcept {
  QEL_ASSERT(pOldRecord != nullptr);
  MakeBlankRecord(record);
  std::memcpy(&record, pOldRecord, uiSize);
}

// Reads whole old records of iVersion from uiFirstRecord on and appends them,
// converted, to tempFile. A partial last record ends the pass (dropped).
bool ConvertPass(CFile &tempFile, CFile &oldFile, uint64_t uiFirstRecord, int iVersion) {
  const std::size_t uiOldSize = RecordSizeForVersion(iVersion);
  QEL_ASSERT(uiOldSize != 0);
  std::vector<uint8_t> oldChunk(uiOldSize * kRecordsPerChunk);
  std::vector<SimpleRecord> newChunk(kRecordsPerChunk);
  uint64_t uiOffset = uiFirstRecord;
  for (;;) {
    ssize_t iRead = oldFile.ReadAt(oldChunk.data(), oldChunk.size(), uiOffset);
    // A read error is not the end of the file: converting only part of the
    // records would replace the data file with a shorter one.
    if (iRead < 0) return false;
    const std::size_t uiWhole = static_cast<std::size_t>(iRead) / uiOldSize;
    for (std::size_t i = 0; i < uiWhole; ++i) {
      ConvertRecord(iVersion, oldChunk.data() + i * uiOldSize, uiOldSize, newChunk[i]);
    }
    if (uiWhole > 0 && !tempFile.Write(newChunk.data(), uiWhole * sizeof(SimpleRecord))) return false;
    if (static_cast<std::size_t>(iRead) < oldChunk.size()) return true;
    uiOffset += static_cast<uint64_t>(iRead);
  }
}

}  // namespace

bool RecordFromV2(const uint8_t *pOldRecord, SimpleRecord &record) noexcept {
  CopyPrefix(pOldRecord, RecordSizeForVersion(2), record);
  if (record.connectionType == kOldTranscodedConnectionType) {
    record.connectionType = kTranscodedConnectionType;
    record.transcoded = 1;
  }
  return true;
}

bool RecordFromV3(const uint8_t *pOldRecord, SimpleRecord &record) noexcept {
  CopyPrefix(pOldRecord, RecordSizeForVersion(3), record);
  return true;
}

bool RecordFromV4(const uint8_t *pOldRecord, SimpleRecord &record) noexcept {
  CopyPrefix(pOldRecord, RecordSizeForVersion(4), record);
  return true;
}

bool RecordFromV5(const uint8_t *pOldRecord, SimpleRecord &record) noexcept {
  CopyPrefix(pOldRecord, RecordSizeForVersion(5), record);
  return true;
}

bool ConvertRecord(int iVersion, const uint8_t *pOldRecord, std::size_t uiLength, SimpleRecord &record) noexcept {
  const std::size_t uiSize = RecordSizeForVersion(iVersion);
  if (uiSize == 0 || uiLength != uiSize || pOldRecord == nullptr) {
    MakeBlankRecord(record);
    return false;
  }
  switch (iVersion) {
    case 2: return RecordFromV2(pOldRecord, record);
    case 3: return RecordFromV3(pOldRecord, record);
    case 4: return RecordFromV4(pOldRecord, record);
    case 5: return RecordFromV5(pOldRecord, record);
    default: CopyPrefix(pOldRecord, uiSize, record); return true;  // the current layout
  }
}

bool ConvertFileFromV2(CFile &tempFile, CFile &oldFile, uint64_t uiFirstRecord) {
  return ConvertPass(tempFile, oldFile, uiFirstRecord, 2);
}

bool ConvertRecords(CFile &tempFile, CFile &oldFile) {
  DataFileHeader header = DefaultHeader();
  if (!tempFile.Seek(0) || !tempFile.Write(&header, sizeof header)) return false;

  // A file shorter than a header is completed from the current header, so a
  // bare 43-byte kind-1 header still reads as a header.
  DataFileHeader oldHeader = DefaultHeader();
  if (oldFile.ReadAt(&oldHeader, sizeof oldHeader, 0) < 0) return false;
  if (!IsValidHeader(oldHeader)) return false;

  const uint64_t uiFirstRecord = FirstRecordOffset(ReadHeaderNumber(oldHeader, HeaderField::kHeaderKind));
  if (uiFirstRecord == 0) return false;

  switch (ReadHeaderNumber(oldHeader, HeaderField::kVersionMajor)) {
    case 2: return ConvertFileFromV2(tempFile, oldFile, uiFirstRecord);
    case 3: return ConvertPass(tempFile, oldFile, uiFirstRecord, 3);
    case 4: return ConvertPass(tempFile, oldFile, uiFirstRecord, 4);
    case 5: return ConvertPass(tempFile, oldFile, uiFirstRecord, 5);
    default: return false;  // the current version included: nothing to convert from
  }
}

std::string MakeTempFileName(const std::string &sDataPath) {
  std::string sFolder = FolderOfPath(sDataPath);
  if (sFolder.empty() || sFolder.back() != '/') sFolder += '/';
  for (int i = 0; i < kTempNameCount; ++i) {
    std::string sName = sFolder + "Simple_" + std::to_string(i) + ".tmp";
    if (!FileExists(sName)) return sName;
  }
  return std::string();
}

bool ReplaceDataFile(const std::string &sTempPath, const std::string &sDataPath) {
  // One rename over the data file instead of delete-then-rename: there is no
  // moment at which the records exist only under the temporary name.
  return ReplaceFile(sTempPath, sDataPath);
}

int ConvertDataFile(const std::string &sDataPath) {
  if (!FileExists(sDataPath)) return kConvertNoDataFile;

  std::string sTempPath = MakeTempFileName(sDataPath);
  if (sTempPath.empty()) return kConvertNoTempFile;
  CFile tempFile;
  // A name that appeared since it was chosen is refused, never overwritten.
  if (!tempFile.CreateNew(sTempPath, FileLock::kWriter)) return kConvertNoTempFile;
  // From here on a failure removes the temporary file: the data file is unchanged then,
  // and a converted copy left beside it would only be a second copy of its records.
  const auto failed = [&](int iResult) {
    tempFile.Close();
    DeleteFile(sTempPath);
    FlushFolder(FolderOfPath(sTempPath));
    return iResult;
  };

  CFile oldFile;
  // Only the data file itself: never through a symbolic link, never a FIFO or a device.
  if (!oldFile.OpenOwnFile(sDataPath, CFile::EOwnOpen::kReadOnly, FileLock::kDenyWriters)) {
    return failed(kConvertCannotOpen);
  }
  // The converted file takes the data file's place: give it its permissions, though
  // never access for others (it holds calling numbers).
  struct stat status;
  if (::fstat(oldFile.Handle(), &status) == 0) ::fchmod(tempFile.Handle(), status.st_mode & 0640);

  // The converted copy must be complete on disk before it replaces the data.
  bool bConverted = ConvertRecords(tempFile, oldFile) && tempFile.Flush();
  bConverted = tempFile.Close() && bConverted;
  if (!bConverted) return failed(kConvertFailed);

  // The data file stays open, denying writers, until its successor is in
  // place, so that no record can be appended to the file being replaced.
  if (!ReplaceDataFile(sTempPath, sDataPath)) return failed(kConvertCannotReplace);
  return kConvertDone;
}

}  // namespace qel
