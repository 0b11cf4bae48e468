// Header reading on arbitrary bytes: the number reads and the validity test on
// the first bytes, and the Collector's check on a file holding the bytes.
// The check must never touch a file it does not report current, and a file it
// reports current must end on a record boundary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "platform/File.h"
#include "support/ScratchFolder.h"

namespace {

const std::string &FilePath() {
  static const std::string sPath = qel::fuzz::ScratchFolder("header") + "/Simple.dat";
  return sPath;
}

void Check(bool bCondition) {
  if (!bCondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, std::size_t uiSize) {
  using namespace qel;
  if (uiSize >= kDataFileHeaderSizeKind1) {
    DataFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(&header, pData, uiSize < sizeof header ? uiSize : sizeof header);
    bool bValid = IsValidHeader(pData, uiSize);
    Check(bValid == IsValidHeader(header));
    if (bValid) {
      Check(ReadHeaderNumber(header, HeaderField::kHeaderKind) < 99);
      Check(ReadHeaderNumber(header, HeaderField::kVersionMajor) < 999);
      Check(ReadHeaderNumber(header, HeaderField::kVersionMinor) < 999);
    }
  }

  const std::string &sPath = FilePath();
  {
    CFile file;
    Check(file.Create(sPath));
    Check(file.Write(pData, uiSize));
  }
  CFile file;
  Check(file.OpenForReadWrite(sPath, FileLock::kWriter));
  DataFileHeaderCheck check = ReadDataFileHeader(file);
  Check(check.iError == 0);
  std::string sAfter;
  Check(ReadWholeFile(sPath, sAfter));
  if (check.bCurrent) {
    Check(check.uiVersionMajor == 6 && check.uiVersionMinor == 0);
    Check(sAfter.size() >= kDataFileHeaderSize);
    Check((sAfter.size() - kDataFileHeaderSize) % sizeof(SimpleRecord) == 0);
    if (uiSize == 0) {
      DataFileHeader header = DefaultHeader();
      Check(sAfter == std::string(reinterpret_cast<const char *>(&header), sizeof header));
    } else {
      // Only a partial record may have been cut off; the rest is unchanged.
      Check(sAfter.size() <= uiSize && sAfter.size() + sizeof(SimpleRecord) > uiSize);
      Check(std::memcmp(sAfter.data(), pData, sAfter.size()) == 0);
    }
  } else {
    Check(sAfter.size() == uiSize && (uiSize == 0 || std::memcmp(sAfter.data(), pData, uiSize) == 0));
    if (uiSize < kDataFileHeaderSize) Check(check.uiVersionMajor == 0 && check.uiVersionMinor == 0);
  }
  return 0;
}
