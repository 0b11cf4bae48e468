// Ingestion of the headless Collector: call events stored per second for 1 and for 16
// units streaming as fast as they can, next to the rate of a plain loop of 621-byte
// writes each followed by fdatasync on the same disk (the bound every stored record pays).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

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
    CChildProcess collector;
    const auto start = std::chrono::steady_clock::now();
    collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"), "/dev/null");
    const bool bDone = WaitFor(
        [&] {
          std::error_code error;
          const auto uiSize = std::filesystem::file_size(sData, error);
          return !error && uiSize >= uiExpected;
        },
        600000);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(dSeconds);
    if (!bDone) state.SkipWithError("not every call event was stored");
    collector.Signal(SIGTERM);
    int iStatus = 0;
    collector.Wait(60000, iStatus);
    for (auto &pSim : sims) pSim->Signal(SIGTERM);
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(iUnits) * iEvents, benchmark::Counter::kIsRate);
}
BENCHMARK(CollectorIngest)->Args({1, 2000})->Args({16, 250})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
