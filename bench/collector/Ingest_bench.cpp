// Ingestion of the headless Collector: call events stored per second for 1, 16, 64 and 128
// units streaming as fast as they can, next to the rate of a plain loop of 621-byte
// writes each followed by fdatasync on the same disk, measured in the same run right
// before and right after each ingestion ("loop_per_s", their mean; "x_loop": the
// Collector's rate over it; group commit lets many events share one flush), the
// Collector's peak resident memory ("peak_MB", VmHWM), and the CPU time per record of the
// whole run of the Collector ("cpu_us_per_record") and of all simulators together
// ("sim_cpu_us_per_record"): when the run is pinned to a few cores, their sum over the
// cores bounds the rate. Every repetition is printed, then
// the median and the spread.
//
// CollectorSteadyRate: 16 units sending 1 000 call events per second each; over a window
// once all of them stream, the Collector's CPU time per stored record ("cpu_us_per_record",
// user + system of every thread) and its context switches per record
// ("ctxsw_per_record", voluntary and involuntary, of every thread), and its resident memory.
// CollectorMemoryCurve: the same load for QEL_BENCH_MINUTES minutes (default 3), resident
// memory printed every 30 s; "growth_MB" is the rise from the fifth minute (or from a third
// of a shorter run) to the end.
//
// QEL_BENCH_COLLECT names another Collect to measure in place of the built one (the code
// before a change, built in a separate build folder).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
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

// The resident memory of a running process, in MB.
double ResidentMb(pid_t pid) {
  const std::string sStatus = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t uiAt = sStatus.find("VmRSS:");
  return uiAt == std::string::npos ? 0 : std::atof(sStatus.c_str() + uiAt + 6) / 1024.0;
}

// CPU time (seconds, user + system) and context switches of all threads of a process.
struct SProcessCost {
  double dCpuSeconds = 0;
  double dSwitches = 0;
};
SProcessCost ProcessCost(pid_t pid) {
  SProcessCost cost;
  const std::string sStat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
  const std::size_t uiParen = sStat.rfind(')');
  if (uiParen != std::string::npos) {
    unsigned long ulUser = 0, ulSystem = 0;
    if (std::sscanf(sStat.c_str() + uiParen + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ulUser,
                    &ulSystem) == 2) {
      cost.dCpuSeconds = static_cast<double>(ulUser + ulSystem) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string sStatus = ReadWholeFile((task.path() / "status").string());
    for (const char *pKey : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      const std::size_t uiAt = sStatus.find(pKey);
      if (uiAt != std::string::npos) cost.dSwitches += std::atof(sStatus.c_str() + uiAt + std::strlen(pKey));
    }
  }
  return cost;
}

// A folder with iUnits simulators that send iEvents call events each at iRate per second
// (0: as fast as they can), each added to the Collector's entries with autostart.
struct SUnits {
  SUnits(int iUnits, int iEvents, int iRate) : folder("ingest", BenchFolder()) {
    if (const char *pCollect = std::getenv("QEL_BENCH_COLLECT"); pCollect != nullptr && *pCollect != 0) {
      std::filesystem::copy_file(pCollect, folder.File("Collect"), std::filesystem::copy_options::overwrite_existing);
    }
    std::string sOut, sErr;
    for (int i = 0; i < iUnits; ++i) {
      auto pSim = std::make_unique<CChildProcess>();
      const std::string sPortFile = folder.File("sim" + std::to_string(i) + ".port");
      pSim->Start(folder.File("pbxsim"),
                  {"--listen", "127.0.0.1:0", "--port-file", sPortFile, "--events", std::to_string(iEvents), "--rate",
                   std::to_string(iRate), "--seed", std::to_string(i + 1), "--quiet"},
                  "/dev/null", "/dev/null");
      int iPort = 0;
      WaitFor([&] { return (iPort = std::atoi(ReadWholeFile(sPortFile).c_str())) > 0; }, 10000);
      RunProgram(folder.File("Collect"),
                 {"--add", "Unit" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut, sErr);
      sims.push_back(std::move(pSim));
    }
  }
  ~SUnits() {
    for (auto &pSim : sims) pSim->Signal(SIGTERM);
  }
  // Records in "Simple.dat".
  double Stored() const {
    std::error_code error;
    const auto uiSize = std::filesystem::file_size(folder.File("Simple.dat"), error);
    return error || uiSize < kDataFileHeaderSize ? 0.0
                                                 : static_cast<double>(uiSize - kDataFileHeaderSize) / sizeof(SimpleRecord);
  }
  void StartCollector() { collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"), "/dev/null"); }
  void StopCollector() {
    collector.Signal(SIGTERM);
    int iStatus = 0;
    collector.Wait(60000, iStatus);
  }

  CInstallFolder folder;
  std::vector<std::unique_ptr<CChildProcess>> sims;
  CChildProcess collector;
};

void CollectorSteadyRate(benchmark::State &state) {
  const int iUnits = static_cast<int>(state.range(0));
  const int iRate = static_cast<int>(state.range(1));
  const int iWindowSeconds = 10;
  for (auto _ : state) {
    SUnits units(iUnits, iRate * (iWindowSeconds + 20), iRate);
    units.StartCollector();
    // The window opens once every unit streams (a few seconds of events stored).
    WaitFor([&] { return units.Stored() >= 3.0 * iUnits * iRate; }, 60000);
    const SProcessCost before = ProcessCost(units.collector.Pid());
    const double dStoredBefore = units.Stored();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(iWindowSeconds));
    const SProcessCost after = ProcessCost(units.collector.Pid());
    const double dStored = units.Stored() - dStoredBefore;
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(dSeconds);
    state.counters["events_per_s"] = dStored / dSeconds;
    state.counters["cpu_us_per_record"] = dStored > 0 ? (after.dCpuSeconds - before.dCpuSeconds) * 1e6 / dStored : 0;
    state.counters["ctxsw_per_record"] = dStored > 0 ? (after.dSwitches - before.dSwitches) / dStored : 0;
    state.counters["rss_MB"] = ResidentMb(units.collector.Pid());
    if (dStored < 0.8 * iUnits * iRate * iWindowSeconds) state.SkipWithError("the units did not reach their rate");
    units.StopCollector();
  }
}
BENCHMARK(CollectorSteadyRate)
    ->Args({16, 1000})
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void CollectorMemoryCurve(benchmark::State &state) {
  const char *pMinutes = std::getenv("QEL_BENCH_MINUTES");
  const int iMinutes = pMinutes != nullptr && std::atoi(pMinutes) > 0 ? std::atoi(pMinutes) : 3;
  const int iUnits = 16;
  const int iRate = 1000;
  for (auto _ : state) {
    SUnits units(iUnits, iRate * (iMinutes * 60 + 60), iRate);
    units.StartCollector();
    const int iFrom = iMinutes >= 15 ? 5 * 60 : iMinutes * 20;  // seconds
    double dFrom = 0;
    double dPeak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int iSecond = 30; iSecond <= iMinutes * 60; iSecond += 30) {
      std::this_thread::sleep_until(start + std::chrono::seconds(iSecond));
      const double dRss = ResidentMb(units.collector.Pid());
      std::fprintf(stderr, "rss %4d s %7.1f MB  %10.0f records\n", iSecond, dRss, units.Stored());
      if (iSecond <= iFrom) dFrom = dRss;
      dPeak = std::max(dPeak, dRss);
    }
    const double dEnd = ResidentMb(units.collector.Pid());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["rss_from_MB"] = dFrom;
    state.counters["rss_end_MB"] = dEnd;
    state.counters["growth_MB"] = dEnd - dFrom;
    state.counters["rss_peak_MB"] = dPeak;
    state.counters["records"] = units.Stored();
    units.StopCollector();
  }
}
BENCHMARK(CollectorMemoryCurve)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void CollectorIngest(benchmark::State &state) {
  const int iUnits = static_cast<int>(state.range(0));
  const int iEvents = static_cast<int>(state.range(1));
  for (auto _ : state) {
    SUnits units(iUnits, iEvents, 0);
    CInstallFolder &folder = units.folder;
    const std::uintmax_t uiExpected =
        kDataFileHeaderSize + static_cast<std::uintmax_t>(iUnits) * iEvents * sizeof(SimpleRecord);
    const std::string sData = folder.File("Simple.dat");
    const double dLoopBefore = LoopRate();
    CChildProcess &collector = units.collector;
    units.StartCollector();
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
    // Whose CPU the run took: the Collector's and all simulators' (on the same cores when
    // the run is pinned), per record.
    double dSimSeconds = 0;
    for (const auto &pSim : units.sims) dSimSeconds += ProcessCost(pSim->Pid()).dCpuSeconds;
    const double dRecords = static_cast<double>(iUnits) * iEvents;
    state.counters["cpu_us_per_record"] = ProcessCost(collector.Pid()).dCpuSeconds * 1e6 / dRecords;
    state.counters["sim_cpu_us_per_record"] = dSimSeconds * 1e6 / dRecords;
    // The units have sent everything: the disk is the loop's alone again.
    const double dLoop = (dLoopBefore + LoopRate()) / 2;
    state.SetIterationTime(dSeconds);
    state.counters["events_per_s"] = dStored / dSeconds;
    state.counters["peak_MB"] = dPeakMb;
    state.counters["loop_per_s"] = dLoop;
    state.counters["x_loop"] = dStored / dSeconds / dLoop;
    if (!bDone) state.SkipWithError("not every call event was stored");
    units.StopCollector();
  }
}
BENCHMARK(CollectorIngest)
    ->Args({1, 40000})
    ->Args({16, 10000})
    ->Args({64, 4000})
    ->Args({128, 2000})
    ->Args({16, 64000})   // the same million events from 16, 64 and 128 units: the
    ->Args({64, 16000})   // connections' start is a small part of each run
    ->Args({128, 8000})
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
