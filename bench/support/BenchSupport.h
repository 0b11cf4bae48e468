// Helpers of the Extractor's benchmarks: the bench folder, the generated data
// file of many records, the peak resident memory and runs of another program.
// Header only; each benchmark chooses its own records.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "platform/File.h"

namespace qel::bench {

// $QEL_BENCH_DIR, or the folder pDefaultName in the temporary directory;
// created when missing.
inline std::filesystem::path BenchFolder(const char *pDefaultName) {
  const char *pDir = std::getenv("QEL_BENCH_DIR");
  std::filesystem::path folder =
      pDir != nullptr ? std::filesystem::path(pDir) : std::filesystem::temp_directory_path() / pDefaultName;
  std::filesystem::create_directories(folder);
  return folder;
}

// A number field: its header octet, then the digits.
inline void StoreNumber(uint8_t *pField, std::size_t uiSize, uint8_t uiHeader, uint64_t uiDigits) {
  std::string bytes(1, static_cast<char>(uiHeader));
  bytes += std::to_string(uiDigits);  // appended, which keeps GCC 12's -Wrestrict quiet
  StoreBytes(pField, uiSize, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Call i of ten units ("Unit0" to "Unit9"): started, ended and disconnected
// at t, with its duration, direction, connection type and result varied by i.
inline SimpleRecord VariedCall(std::size_t i, const STimeStruct &t) {
  SimpleRecord r = BlankRecord();
  const std::string unit = "Unit" + std::to_string(i % 10);
  StoreText(r.unitName, sizeof r.unitName, unit.c_str());
  r.startTime = t;
  r.endTime = t;
  r.disconnectTime = t;
  r.duration = static_cast<uint32_t>(i % 3600);
  r.direction = static_cast<uint8_t>(i % 4);
  r.connectionType = static_cast<uint8_t>(i % 7);
  r.callResult = static_cast<uint8_t>(i % 5 != 0);
  return r;
}

using RecordMaker = SimpleRecord (*)(std::size_t);

// Writes the data file of uiCount records make(0) to make(uiCount - 1)
// unless it is there already: a file of another size or with another last
// record (an older generation) is made again.
inline void EnsureDataFile(const std::filesystem::path &file, std::size_t uiCount, RecordMaker make) {
  const uintmax_t uiExpected = kDataFileHeaderSize + uiCount * sizeof(SimpleRecord);
  std::error_code ec;
  SimpleRecord last;
  const SimpleRecord expected = make(uiCount - 1);
  CFile existing;
  const bool bCurrent = std::filesystem::file_size(file, ec) == uiExpected &&
                        existing.OpenForReading(file.string()) &&
                        existing.ReadAt(&last, sizeof last, uiExpected - sizeof last) ==
                            static_cast<ssize_t>(sizeof last) &&
                        std::memcmp(&last, &expected, sizeof last) == 0;
  existing.Close();
  if (bCurrent) return;
  CFile out;
  if (!out.Create(file.string())) std::abort();
  const DataFileHeader header = DefaultHeader();
  out.Write(&header, sizeof header);
  std::vector<SimpleRecord> block;
  for (std::size_t i = 0; i < uiCount; ++i) {
    block.push_back(make(i));
    if (block.size() == 4096 || i + 1 == uiCount) {
      if (!out.Write(block.data(), block.size() * sizeof(SimpleRecord))) std::abort();
      block.clear();
    }
  }
  out.Close();
}

// The peak resident memory of this process so far, in kB.
inline long PeakRssKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs the program args[0] (looked up in PATH when it has no slash) with the
// arguments args and waits for it: true when it exited with 0.
inline bool RunProgram(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return false;
  int iStatus = 0;
  ::waitpid(pid, &iStatus, 0);
  return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
}

}  // namespace qel::bench
