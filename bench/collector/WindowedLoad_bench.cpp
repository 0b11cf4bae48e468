// Whole-program run of the windowed Collector under load: the built Collect on a private
// Xvfb, 1 and 16 pbxsim units streaming call events as fast as they can, with the
// session trace and the call events window of every unit open. Each round runs, per
// number of units:
//   - the headless Collector (the reference rate of the same round),
//   - the windowed Collector, ended by Exit (the menu command, through the test channel),
//   - the windowed Collector, ended by SIGTERM.
// and reports the call events stored per second once the units stream, the round trip
// of test-channel commands (answered by the main thread: median and max, the longest
// stall of the event loop as the operator feels it; and the same while idle, before
// the units connect), the peak resident memory (VmHWM) with the resident memory at a
// third, at two thirds and at the end of the measured time (growth shows a queue without bound), and
// the time from Exit or SIGTERM to the end of the program while the units still stream.
//
//   bench_collector_windowed_load [rounds=3] [seconds=4]
//
// QEL_BENCH_UNITS=N runs only the runs with N units. With QEL_BENCH_SHOT=PREFIX each windowed run also saves the screen at the end of its
// measured time to PREFIX-UNITS.png.
//
// The test channel polls every 50 ms: a round trip of an idle program is 0-50 ms.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/ProcessSupport.h"  // tests/collector
#include "support/XvfbServer.h"        // tests/support

namespace {

using namespace qel;
using namespace qel::test;
using Clock = std::chrono::steady_clock;

std::filesystem::path BenchFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// A run's folder is locked while the run uses it. One whose lock is free was
// left by a run that was killed (it can hold gigabytes): it goes.
constexpr const char *kRunFolderTag = "winload";

int LockRunFolder(const std::filesystem::path &folder) {
  const int iHandle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (iHandle >= 0 && ::flock(iHandle, LOCK_EX | LOCK_NB) != 0) {
    ::close(iHandle);
    return -1;
  }
  return iHandle;
}

// Held while a run makes and locks its folder, and while left folders are
// removed: a folder being made (its programs copied in) is not yet locked.
class CSetupLock {
 public:
  CSetupLock()
      : m_iHandle(::open((BenchFolder() / (std::string("qel_") + kRunFolderTag + ".lock")).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (m_iHandle >= 0) ::flock(m_iHandle, LOCK_EX);
  }
  ~CSetupLock() {
    if (m_iHandle >= 0) ::close(m_iHandle);
  }
  CSetupLock(const CSetupLock &) = delete;
  CSetupLock &operator=(const CSetupLock &) = delete;

 private:
  int m_iHandle;
};

void RemoveLeftRunFolders() {
  const CSetupLock setup;
  std::error_code error;
  const std::string sPrefix = std::string("qel_") + kRunFolderTag + "_";
  for (const auto &entry : std::filesystem::directory_iterator(BenchFolder(), error)) {
    if (!entry.is_directory() || entry.path().filename().string().rfind(sPrefix, 0) != 0) continue;
    const int iLock = LockRunFolder(entry.path());
    if (iLock < 0) continue;  // a run of another benchmark process
    std::fprintf(stderr, "removing %s, left by a run that was killed\n", entry.path().c_str());
    std::filesystem::remove_all(entry.path(), error);
    ::close(iLock);
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double StatusMb(pid_t pid, const char *pKey) {
  const std::string sStatus = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t uiAt = sStatus.find(pKey);
  return uiAt == std::string::npos ? 0 : std::atof(sStatus.c_str() + uiAt + std::strlen(pKey)) / 1024.0;
}

std::uintmax_t FileSize(const std::string &sPath) {
  struct stat st {};
  return ::stat(sPath.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct SResult {
  double eventsPerS = 0;
  double rttIdleMedian = 0, rttIdleMax = 0;
  double rttMedian = 0, rttMax = 0;
  int rttCount = 0;
  double peakMb = 0, rssThirdMb = 0, rssTwoThirdsMb = 0, rssEndMb = 0;
  double endMs = 0;
  bool ok = true;
  std::string error;
};

// The test channel of one windowed Collector.
class CChannel {
 public:
  explicit CChannel(std::filesystem::path folder) : m_folder(std::move(folder)) {
    std::filesystem::create_directories(m_folder);
  }
  const std::filesystem::path &Folder() const { return m_folder; }
  // One batch; the round trip in ms, negative without an answer within iLimitMs.
  double Send(const std::vector<std::string> &commands, int iLimitMs = 10000) {
    ++m_iSequence;
    {
      std::ofstream out(m_folder / "command.tmp");
      out << "#seq " << m_iSequence << "\n";
      for (const auto &s : commands) out << s << "\n";
    }
    const auto start = Clock::now();
    std::filesystem::rename(m_folder / "command.tmp", m_folder / "command");
    const std::string sSeq = "seq " + std::to_string(m_iSequence) + "\n";
    const auto deadline = start + std::chrono::milliseconds(iLimitMs);
    while (Clock::now() < deadline) {
      // The state is replaced whole (a rename): its first line tells whose answer it is.
      char acHead[32] = {};
      const int iFile = ::open((m_folder / "state").c_str(), O_RDONLY | O_CLOEXEC);
      if (iFile >= 0) {
        const ssize_t iRead = ::read(iFile, acHead, sizeof acHead - 1);
        ::close(iFile);
        if (iRead > 0 && std::string(acHead, static_cast<std::size_t>(iRead)).rfind(sSeq, 0) == 0) {
          return Ms(Clock::now() - start);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::error_code error;
    std::filesystem::remove(m_folder / "command", error);
    return -1;
  }
  std::string State() const { return ReadWholeFile(m_folder / "state"); }

 private:
  std::filesystem::path m_folder;
  int m_iSequence = 0;
};

enum class EMode { kHeadless, kExit, kSigterm };

SResult RunOnce(int iUnits, EMode eMode, double dSeconds) {
  SResult result;
  std::optional<CSetupLock> setup(std::in_place);
  CInstallFolder folder(kRunFolderTag, BenchFolder());
  const int iLock = LockRunFolder(folder.Path());
  setup.reset();
  struct SUnlock {
    int iHandle;
    ~SUnlock() { if (iHandle >= 0) ::close(iHandle); }
  } unlock{iLock};
  std::vector<std::unique_ptr<CChildProcess>> sims;
  std::vector<int> ports;
  for (int i = 0; i < iUnits; ++i) {
    auto pSim = std::make_unique<CChildProcess>();
    const int iPort = StartSimulator(folder, *pSim,
                                     {"--events", "100000000", "--rate", "0", "--seed", std::to_string(i + 1), "--quiet"},
                                     "sim" + std::to_string(i));
    if (iPort <= 0) {
      result.ok = false;
      result.error = "pbxsim did not start";
      return result;
    }
    ports.push_back(iPort);
    sims.push_back(std::move(pSim));
  }
  const bool bWindowed = eMode != EMode::kHeadless;
  {
    // Windowed: the units connect once their windows are open.
    std::ofstream ini(folder.File("Collect.ini"));
    ini << "[Setting]\nNumberOfConnections=" << iUnits << "\n";
    for (int i = 0; i < iUnits; ++i) {
      ini << "[Connection " << i << "]\nName=Unit" << i << "\nIPAddress=127.0.0.1\nPort=" << ports[i]
          << "\nAutoStart=" << (bWindowed ? 0 : 1) << "\n";
    }
  }
  CChannel channel(folder.Path() / "channel");
  CChildProcess collect;
  if (bWindowed) ::setenv("QEL_COLLECT_TEST_CHANNEL", channel.Folder().c_str(), 1);
  collect.Start(folder.File("Collect"), bWindowed ? std::vector<std::string>{} : std::vector<std::string>{"--headless"},
                folder.File("collect.out"), folder.File("collect.err"));
  ::unsetenv("QEL_COLLECT_TEST_CHANNEL");

  if (bWindowed) {
    if (!WaitFor([&] { return channel.Send({"ping"}, 300) >= 0; }, 30000)) {
      result.ok = false;
      result.error = "the windowed Collector did not answer: " + ReadWholeFile(folder.File("collect.err"));
      return result;
    }
    std::string sAll;
    for (int i = 0; i < iUnits; ++i) {
      const std::string sName = "Unit" + std::to_string(i);
      channel.Send({"select " + sName, "trigger Options_ShowEvent"});
      channel.Send({"select " + sName, "trigger Options_ShowCallData"});
      sAll += (i ? "," : "") + sName;
    }
    // The windows gather as pages of one tabbed host, of which one shows: the first
    // unit's session trace floats beside it, so that a trace and a call events window
    // both paint.
    channel.Send({"undock Unit0 - session trace|0,0"});
    // Every unit's two windows are there (pages of the tabbed host count as shown).
    channel.Send({"ping"});
    const std::string sState = channel.State();
    for (int i = 0; i < iUnits; ++i) {
      const std::string sLine = "windows\tUnit" + std::to_string(i) + "\t";
      const std::size_t uiAt = sState.find(sLine);
      const std::size_t uiEnd = sState.find('\n', uiAt);
      const std::string sWindows = uiAt == std::string::npos ? "" : sState.substr(uiAt, uiEnd - uiAt);
      if (sWindows.find("traceShown=1") == std::string::npos || sWindows.find("callsShown=1") == std::string::npos) {
        result.ok = false;
        result.error = "the windows of Unit" + std::to_string(i) + " are not shown";
      }
    }
    std::vector<double> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(channel.Send({"ping"}));
    result.rttIdleMedian = Median(idle);
    result.rttIdleMax = *std::max_element(idle.begin(), idle.end());
    channel.Send({"select " + sAll, "trigger Options_Connect"});
  }

  // Measured from a moment the units stream (the first record stored and half a second more).
  const std::string sData = folder.File("Simple.dat");
  if (!WaitFor([&] { return FileSize(sData) > kDataFileHeaderSize; }, 30000)) {
    result.ok = false;
    result.error = "no call event was stored";
    return result;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  const std::uintmax_t uiFirst = FileSize(sData);
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dSeconds));
  std::vector<double> rtt;
  bool bThird = false, bTwoThirds = false;
  while (Clock::now() < end) {
    if (!bThird && Clock::now() >= start + (end - start) / 3) {
      result.rssThirdMb = StatusMb(collect.Pid(), "VmRSS:");
      bThird = true;
    }
    if (!bTwoThirds && Clock::now() >= start + (end - start) * 2 / 3) {
      result.rssTwoThirdsMb = StatusMb(collect.Pid(), "VmRSS:");
      bTwoThirds = true;
    }
    if (bWindowed) {
      const double dRtt = channel.Send({"ping"}, 60000);
      if (dRtt < 0) {
        result.ok = false;
        result.error = "no answer within 60 s";
        break;
      }
      rtt.push_back(dRtt);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double dElapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // QEL_BENCH_SHOT=PREFIX: the screen as the X server shows it while the units stream.
  if (const char *pShot = std::getenv("QEL_BENCH_SHOT"); pShot && *pShot && bWindowed) {
    channel.Send({"grab-screen " + std::string(pShot) + "-" + std::to_string(iUnits) + ".png"}, 60000);
  }
  result.eventsPerS = static_cast<double>(FileSize(sData) - uiFirst) / sizeof(SimpleRecord) / dElapsed;
  result.rssEndMb = StatusMb(collect.Pid(), "VmRSS:");
  result.peakMb = StatusMb(collect.Pid(), "VmHWM:");
  result.rttCount = static_cast<int>(rtt.size());
  result.rttMedian = Median(rtt);
  result.rttMax = rtt.empty() ? 0 : *std::max_element(rtt.begin(), rtt.end());

  // The end while the units still stream.
  const auto endStart = Clock::now();
  if (eMode == EMode::kExit) {
    channel.Send({"trigger Application_Exit"}, 60000);
  } else {
    collect.Signal(SIGTERM);
  }
  int iStatus = -1;
  if (!collect.Wait(120000, iStatus)) {
    result.ok = false;
    result.error = "the Collector did not end within 120 s";
  } else if (iStatus != 0) {
    result.ok = false;
    result.error = "the Collector ended with status " + std::to_string(iStatus);
  }
  result.endMs = Ms(Clock::now() - endStart);
  for (auto &pSim : sims) pSim->Signal(SIGTERM);
  return result;
}

const char *ModeName(EMode e) { return e == EMode::kHeadless ? "headless" : e == EMode::kExit ? "window+Exit" : "window+TERM"; }

void PrintRow(const char *pLabel, int iUnits, EMode eMode, const SResult &r) {
  std::printf("%-10s %5d  %-12s %10.0f", pLabel, iUnits, ModeName(eMode), r.eventsPerS);
  if (eMode == EMode::kHeadless) {
    std::printf(" %8s %8s %8s %8s", "-", "-", "-", "-");
  } else {
    std::printf(" %8.1f %8.1f %8.1f %8.1f", r.rttIdleMedian, r.rttIdleMax, r.rttMedian, r.rttMax);
  }
  std::printf(" %8.1f %8.1f %8.1f %8.1f %9.0f%s%s\n", r.peakMb, r.rssThirdMb, r.rssTwoThirdsMb, r.rssEndMb, r.endMs, r.ok ? "" : "  FAILED: ",
              r.error.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const int iRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double dSeconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 4.0;
  // QEL_BENCH_UNITS=N: only the runs with N units.
  std::vector<int> unitCounts{1, 16};
  if (const char *pUnits = std::getenv("QEL_BENCH_UNITS"); pUnits && std::atoi(pUnits) > 0) unitCounts = {std::atoi(pUnits)};
  RemoveLeftRunFolders();
  CXvfbServer xvfb;
  if (!xvfb.Available()) {
    std::fprintf(stderr, "Xvfb is not available\n");
    return 1;
  }
  xvfb.Use();
  std::printf("%-10s %5s  %-12s %10s %8s %8s %8s %8s %8s %8s %8s %8s %9s\n", "round", "units", "collector", "events/s",
              "idle_med", "idle_max", "rtt_med", "rtt_max", "peak_MB", "rss@1/3", "rss@2/3", "rss_end", "end_ms");
  std::map<std::pair<int, int>, std::vector<SResult>> all;
  const EMode modes[] = {EMode::kHeadless, EMode::kExit, EMode::kSigterm};
  for (int iRound = 1; iRound <= iRounds; ++iRound) {
    for (int iUnits : unitCounts) {
      for (EMode eMode : modes) {
        const SResult r = RunOnce(iUnits, eMode, dSeconds);
        PrintRow(std::to_string(iRound).c_str(), iUnits, eMode, r);
        all[{iUnits, static_cast<int>(eMode)}].push_back(r);
      }
    }
  }
  std::printf("\nmedian [min-max] over %d rounds\n", iRounds);
  for (const auto &[key, results] : all) {
    auto stat = [&](double SResult::*p) {
      std::vector<double> v;
      for (const auto &r : results) v.push_back(r.*p);
      char ac[64];
      std::snprintf(ac, sizeof ac, "%.1f [%.1f-%.1f]", Median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
      return std::string(ac);
    };
    const EMode eMode = static_cast<EMode>(key.second);
    std::printf("%2d units %-12s events/s %s", key.first, ModeName(eMode), stat(&SResult::eventsPerS).c_str());
    if (eMode != EMode::kHeadless) {
      std::printf("  rtt_med %s  rtt_max %s", stat(&SResult::rttMedian).c_str(), stat(&SResult::rttMax).c_str());
    }
    std::printf("  peak_MB %s  end_ms %s\n", stat(&SResult::peakMb).c_str(), stat(&SResult::endMs).c_str());
  }
  return 0;
}
