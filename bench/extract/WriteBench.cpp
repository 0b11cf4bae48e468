// The cost of the plug-ins' one write() per line on its own: 1 000 000 writes
// of a 145-byte line (the length of a Fixed line with the fields at positions
// 1 to 11 of the export field table) into a new file in /tmp, in /dev/shm
// (tmpfs) and to /dev/null (the bare system call), next to the same bytes
// written through a 64 KiB user-space buffer, which the plug-ins must not do
// (each line has to reach the operating system when SaveRecord returns).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineCount = 1000000;
constexpr std::size_t kLineLength = 145;

const char *const kTargets[] = {"/tmp", "/dev/shm", "/dev/null"};

std::string TargetPath(int iTarget) {
  const std::string folder = kTargets[iTarget];
  if (folder == "/dev/null") return folder;
  return folder + "/qel_write_bench_" + std::to_string(::getpid()) + ".txt";
}

const std::string &Line() {
  static const std::string line = std::string(kLineLength - 2, 'x') + "\r\n";
  return line;
}

// state.range(0): index into kTargets; state.range(1): 0 one write per line,
// 1 lines gathered into a 64 KiB buffer.
void BM_WriteLines(benchmark::State &state) {
  const std::string path = TargetPath(static_cast<int>(state.range(0)));
  if (path != "/dev/null" && !std::filesystem::is_directory(std::filesystem::path(path).parent_path())) {
    state.SkipWithError("no such folder");
    return;
  }
  const bool bBuffered = state.range(1) != 0;
  const std::string &line = Line();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const int iFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (iFile < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    std::size_t uiUsed = 0;
    for (std::size_t i = 0; i < kLineCount; ++i) {
      if (!bBuffered) {
        if (::write(iFile, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        continue;
      }
      if (uiUsed + line.size() > buffer.size()) {
        if (::write(iFile, buffer.data(), uiUsed) != static_cast<ssize_t>(uiUsed)) std::abort();
        uiUsed = 0;
      }
      std::memcpy(buffer.data() + uiUsed, line.data(), line.size());
      uiUsed += line.size();
    }
    if (uiUsed > 0 && ::write(iFile, buffer.data(), uiUsed) != static_cast<ssize_t>(uiUsed)) std::abort();
    ::close(iFile);
  }
  if (path != "/dev/null") ::unlink(path.c_str());
  state.SetLabel(kTargets[state.range(0)]);
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(kLineCount) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["ns/line"] = benchmark::Counter(static_cast<double>(kLineCount) * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_WriteLines)
    ->ArgNames({"target", "buffered"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
