// File conversion on arbitrary bytes: the bytes become "Simple.dat" in a
// folder of its own and are converted. Whatever the bytes, the conversion must
// either replace the file with a well-formed current file holding every whole
// old record, or leave the file exactly as it was. The per-record conversion
// is exercised on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "Common/DataFileConversion.h"
#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "platform/File.h"
#include "support/ScratchFolder.h"

namespace {

const std::string &Folder() {
  return qel::fuzz::ScratchFolder("convert");
}

void Check(bool bCondition) {
  if (!bCondition) __builtin_trap();
}

void RemoveTemporaryFiles() {
  DIR *pDir = opendir(Folder().c_str());
  Check(pDir != nullptr);
  while (dirent *pEntry = readdir(pDir)) {
    if (std::strncmp(pEntry->d_name, "Simple_", 7) == 0) qel::DeleteFile(Folder() + "/" + pEntry->d_name);
  }
  closedir(pDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  using namespace qel;

  // Per record: the first byte picks a version, the rest is the record.
  if (uiSize >= 1) {
    SimpleRecord record;
    int iVersion = pData[0] % 8;
    bool bOk = ConvertRecord(iVersion, pData + 1, uiSize - 1, record);
    Check(bOk == (RecordSizeForVersion(iVersion) != 0 && uiSize - 1 == RecordSizeForVersion(iVersion)));
    if (bOk && iVersion != 2) Check(std::memcmp(&record, pData + 1, uiSize - 1) == 0);
  }

  const std::string sPath = Folder() + "/Simple.dat";
  {
    CFile file;
    Check(file.Create(sPath));
    Check(file.Write(pData, uiSize));
  }
  int iResult = ConvertDataFile(sPath);
  std::string sAfter;
  Check(ReadWholeFile(sPath, sAfter));
  if (iResult == kConvertDone) {
    DataFileHeader header = DefaultHeader();
    DataFileHeader old = DefaultHeader();
    std::memcpy(&old, pData, uiSize < sizeof old ? uiSize : sizeof old);
    Check(IsValidHeader(old));
    uint32_t uiVersion = ReadHeaderNumber(old, HeaderField::kVersionMajor);
    Check(uiVersion >= 2 && uiVersion <= 5);
    std::size_t uiFirst = FirstRecordOffset(ReadHeaderNumber(old, HeaderField::kHeaderKind));
    Check(uiFirst != 0);
    std::size_t uiOldSize = RecordSizeForVersion(static_cast<int>(uiVersion));
    std::size_t uiRecords = uiSize > uiFirst ? (uiSize - uiFirst) / uiOldSize : 0;
    Check(sAfter.size() == sizeof header + uiRecords * sizeof(SimpleRecord));
    Check(std::memcmp(sAfter.data(), &header, sizeof header) == 0);
    for (std::size_t i = 0; i < uiRecords; ++i) {
      SimpleRecord record;
      ConvertRecord(static_cast<int>(uiVersion), pData + uiFirst + i * uiOldSize, uiOldSize, record);
      Check(std::memcmp(sAfter.data() + sizeof header + i * sizeof record, &record, sizeof record) == 0);
    }
  } else {
    Check(iResult == kConvertFailed);
    Check(sAfter.size() == uiSize && (uiSize == 0 || std::memcmp(sAfter.data(), pData, uiSize) == 0));
  }
  RemoveTemporaryFiles();
  return 0;
}
