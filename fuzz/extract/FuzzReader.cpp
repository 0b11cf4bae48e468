// The Extractor's data file reader with the summary, on arbitrary file bytes.
// Checks: nothing crashes; every whole record is either loaded or skipped;
// the block size of the stream does not change what is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/DataFileReader.h"
#include "extract/Summary.h"

namespace {

class CountingLog : public qel::CErrorLog {
 public:
  void WriteErrorLog(const std::string &) override { ++iLines; }
  int iLines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize) {
  static const int iFile = ::memfd_create("fuzz_reader", 0);
  if (iFile < 0) return 0;
  if (::ftruncate(iFile, 0) != 0 || ::pwrite(iFile, pData, uiSize, 0) != static_cast<ssize_t>(uiSize)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(iFile);

  qel::TSummary summary;
  CountingLog log;
  const qel::ReadOutcome outcome = qel::ReadDataFile(path, summary, &log);

  qel::CFile file;
  if (!file.OpenForReading(path)) return 0;
  const qel::ExtractorHeaderCheck header = qel::CheckDataFileHeader(file);
  uint64_t uiRecords = 0;
  if (header.bAccepted) {
    // A kind-2 header is accepted from its first 43 bytes, so the file may
    // end before the first record's offset.
    const uint64_t uiExpected =
        uiSize > header.uiFirstRecordOffset ? (uiSize - header.uiFirstRecordOffset) / header.uiRecordSize : 0;
    for (std::size_t uiBlock : {std::size_t{1}, std::size_t{3}, std::size_t{2048}}) {
      qel::CRecordReader reader(file, header, uiBlock);
      SimpleRecord record;
      uint64_t uiCount = 0;
      while (reader.Next(record)) ++uiCount;
      if (uiCount != uiExpected) std::abort();
    }
    uiRecords = uiExpected;
  }
  if ((outcome.eResult == qel::EReadResult::kAccepted) != header.bAccepted) std::abort();
  if (summary.LoadedCount() + summary.SkippedCount() != uiRecords) std::abort();
  if (log.iLines != (summary.SkippedCount() > 0 ? 1 : 0)) std::abort();
  (void)summary.HeaderLine();
  return 0;
}
