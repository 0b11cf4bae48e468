// Ingestion of the headless Collector: call events stored per second for 1 and for 16
// units streaming as fast as they can, next to the rate of a plain loop of 621-byte
// writes each followed by fdatasync on the same disk, measured in the same run right
// before and right after each ingestion ("loop_per_s", their mean; "x_loop": the
// Collector's rate over it; group commit lets many events share one flush), and the
// Collector's peak resident memory ("peak_MB", VmHWM). Every repetition is printed, then
// the median and the spread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/ProcessSupport.h"  // tests/collector

namespace {

using namespace qel;
using test::CChildProcess;
using test::CInstallFolder;
using test::ReadWholeFile;
using test::RunProgram;
using test::WaitFor;

// The folders live beside the benchmark binary: the same disk as the build.
std::filesystem::path BenchFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The loop's records per second on the disk of the benchmark, measured right
// before each ingestion run (the disk's flush time drifts during a run of the
// benchmark program).
double LoopRate() {
  const std::string sPath = (BenchFolder() / ("fdatasync_ref_" + std::to_string(::getpid()) + ".dat")).string();
  const int iFile = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char acRecord[sizeof(SimpleRecord)] = {};
  const auto start = std::chrono::steady_clock::now();
  int iWritten = 0;
  for (; iWritten < 1000; ++iWritten) {
    if (::write(iFile, acRecord, sizeof acRecord) != static_cast<ssize_t>(sizeof acRecord) ||
        ::fdatasync(iFile) != 0) {
      break;
    }
  }
  const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(iFile);
  ::unlink(sPath.c_str());
  return iWritten / dSeconds;
}

// The peak resident memory of a running process, in MB.
double PeakMb(pid_t pid) {
  const std::string sStatus = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t uiAt = sStatus.find("VmHWM:");
  return uiAt == std::string::npos ? 0 : std::atof(sStatus.c_str() + uiAt + 6) / 1024.0;
}

void CollectorIngest(benchmark::State &state) {
  const int iUnits = static_cast<int>(state.range(0));
  const int iEvents = static_cast<int>(state.range(1));
  for (auto _ : state) {
    CInstallFolder folder("ingest", BenchFolder());
    std::vector<std::unique_ptr<CChildProcess>> sims;
    std::string sOut, sErr;
    for (int i = 0; i < iUnits; ++i) {
      auto pSim = std::make_unique<CChildProcess>();
      const std::string sPortFile = folder.File("sim" + std::to_string(i) + ".port");
      pSim->Start(folder.File("pbxsim"),
                  {"--listen", "127.0.0.1:0", "--port-file", sPortFile, "--events", std::to_string(iEvents), "--rate",
                   "0", "--seed", std::to_string(i + 1), "--quiet"},
                  "/dev/null", "/dev/null");
      int iPort = 0;
      WaitFor([&] { return (iPort = std::atoi(ReadWholeFile(sPortFile).c_str())) > 0; }, 10000);
      RunProgram(folder.File("Collect"),
                 {"--add", "Unit" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut, sErr);
      sims.push_back(std::move(pSim));
    }
    const std::uintmax_t uiExpected =
        kDataFileHeaderSize + static_cast<std::uintmax_t>(iUnits) * iEvents * sizeof(SimpleRecord);
    const std::string sData = folder.File("Simple.dat");
    const double dLoopBefore = LoopRate();
    CChildProcess collector;
    collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"), "/dev/null");
    // The rate once the units stream: from the first stored record to the last
    // (connecting and authenticating the units is not storage).
    auto storedBytes = [&] {
      std::error_code error;
      const auto uiSize = std::filesystem::file_size(sData, error);
      return error ? std::uintmax_t{0} : uiSize;
    };
    bool bDone = false;
    std::uintmax_t uiFirst = 0;
    auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uintmax_t uiSize = storedBytes();
      if (uiFirst == 0 && uiSize > kDataFileHeaderSize) {
        uiFirst = uiSize;
        start = std::chrono::steady_clock::now();
      }
      if (uiSize >= uiExpected) {
        bDone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double dStored = static_cast<double>(uiExpected - uiFirst) / sizeof(SimpleRecord);
    const double dPeakMb = PeakMb(collector.Pid());
    // The units have sent everything: the disk is the loop's alone again.
    const double dLoop = (dLoopBefore + LoopRate()) / 2;
    state.SetIterationTime(dSeconds);
    state.counters["events_per_s"] = dStored / dSeconds;
    state.counters["peak_MB"] = dPeakMb;
    state.counters["loop_per_s"] = dLoop;
    state.counters["x_loop"] = dStored / dSeconds / dLoop;
    if (!bDone) state.SkipWithError("not every call event was stored");
    collector.Signal(SIGTERM);
    int iStatus = 0;
    collector.Wait(60000, iStatus);
    for (auto &pSim : sims) pSim->Signal(SIGTERM);
  }
}
BENCHMARK(CollectorIngest)
    ->Args({1, 40000})
    ->Args({16, 4000})
    ->Iterations(1)
    ->Repetitions(5)  // the disk's flush time varies from run to run: the median counts
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The disk's bound: one 621-byte write and one fdatasync per record.
void WriteAndFdatasync(benchmark::State &state) {
  const std::string sPath = (BenchFolder() / ("fdatasync_" + std::to_string(::getpid()) + ".dat")).string();
  const int iFile = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char acRecord[sizeof(SimpleRecord)] = {};
  std::int64_t iWrites = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      if (::write(iFile, acRecord, sizeof acRecord) != static_cast<ssize_t>(sizeof acRecord) || ::fdatasync(iFile) != 0) {
        state.SkipWithError("write or fdatasync failed");
        break;
      }
      ++iWrites;
    }
  }
  ::close(iFile);
  ::unlink(sPath.c_str());
  state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(iWrites), benchmark::Counter::kIsRate);
}
BENCHMARK(WriteAndFdatasync)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
