// Export speed of the Extractor: a generated data file of 1 000 000 records
// exported through each plug-in (the eleven fields at positions 1 to 11 of
// the export field table, and all 111 fields), buffered (the plug-ins' line
// formatter, as every export runs) and line by line (one SaveRecord call per
// record, as for a plug-in without the formatter), and the summary pass of
// the same file. Each is printed next to its references, measured in the
// same run: the raw read of the file ("x_read": how many times that read the
// run takes) and, for the exports, a plain write of as many bytes as the
// export wrote followed by one fdatasync ("x_write"). The raw read is one
// thread reading the whole (cached) file in 1 MiB reads, the best of three.
// Every run happens in a child process of its own, so that "peak_MB" is that
// run's peak resident memory (wait4), the benchmark's own few megabytes
// included.
//
// The data file and the outputs live in $QEL_BENCH_DIR (default: the
// temporary directory); the outputs are removed after each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "extract/DataFileReader.h"
#include "extract/ExportRun.h"
#include "extract/Summary.h"
#include "extract/SummaryPass.h"
#include "report/Report.h"
#include "platform/File.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

constexpr std::size_t kRecordCount = 1000000;

fs::path BenchFolder() { return bench::BenchFolder("qel_extract_bench"); }

SimpleRecord MakeRecord(std::size_t i) {
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + i % 12);
  t.day = static_cast<uint8_t>(1 + i % 28);
  t.hour = static_cast<uint8_t>(i % 24);
  t.minute = static_cast<uint8_t>(i % 60);
  t.second = static_cast<uint8_t>((i / 60) % 60);
  t.gmtSign = 1;
  t.gmtHours = 1;
  SimpleRecord r = bench::VariedCall(i, t);
  r.connectionId = static_cast<uint32_t>(i);
  r.inPort = static_cast<uint16_t>(i % 64);
  r.outPort = static_cast<uint16_t>(i % 48);
  bench::StoreNumber(r.inCallingNumber, sizeof r.inCallingNumber, 0xA1, 5550000 + i % 10000);
  bench::StoreNumber(r.outCalledNumber, sizeof r.outCalledNumber, 0x81, 4420000000 + i % 100000);
  StoreText(r.sourceCluster, sizeof r.sourceCluster, "SRC1");
  StoreText(r.destinationCluster, sizeof r.destinationCluster, "DST2");
  const uint8_t bearer[] = {0x80, 0x90, 0xA3};
  StoreBytes(r.bearerCapability, sizeof r.bearerCapability, bearer, sizeof bearer);
  const uint8_t cause[] = {0x80, 0x90};
  StoreBytes(r.disconnectCause, sizeof r.disconnectCause, cause, sizeof cause);
  r.voiceCodec = {8, 8000, 16000};
  r.localStats.present = 1;
  r.localStats.stats.voiceUnderruns = static_cast<uint32_t>(i % 17);
  return r;
}

// The data file, generated once per process.
const std::string &DataFile() {
  static const std::string path = [] {
    const fs::path file = BenchFolder() / "bench-1000000.dat";
    bench::EnsureDataFile(file, kRecordCount, MakeRecord);
    return file.string();
  }();
  return path;
}

void BM_ReadFileToDevNull(benchmark::State &state) {
  const std::string &path = DataFile();
  // A page-aligned buffer, as cat and dd use: a copy into a buffer that
  // starts just behind a page boundary is several times slower here.
  struct SFree {
    void operator()(char *p) const { std::free(p); }
  };
  const std::unique_ptr<char, SFree> pBuffer(static_cast<char *>(std::aligned_alloc(4096, 1 << 20)));
  struct {
    char *data() const { return p; }
    std::size_t size() const { return 1 << 20; }
    char *p;
  } buffer{pBuffer.get()};
  // One pass before the timing brings the file into the page cache, as for
  // the other benchmarks (which run after it).
  const auto readAll = [&] {
    const int iIn = ::open(path.c_str(), O_RDONLY);
    while (::read(iIn, buffer.data(), buffer.size()) > 0) {
    }
    ::close(iIn);
  };
  readAll();
  for (auto _ : state) {
    const int iIn = ::open(path.c_str(), O_RDONLY);
    const int iOut = ::open("/dev/null", O_WRONLY);
    ssize_t iRead = 0;
    while ((iRead = ::read(iIn, buffer.data(), buffer.size())) > 0) {
      if (::write(iOut, buffer.data(), static_cast<std::size_t>(iRead)) != iRead) std::abort();
    }
    ::close(iIn);
    ::close(iOut);
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_RecordStream(benchmark::State &state) {
  const std::string &path = DataFile();
  for (auto _ : state) {
    CFile file;
    file.OpenForReading(path);
    const ExtractorHeaderCheck header = CheckDataFileHeader(file);
    CRecordReader reader(file, header);
    SimpleRecord record;
    uint64_t uiSum = 0;
    while (reader.Next(record)) uiSum += record.duration;
    benchmark::DoNotOptimize(uiSum);
  }
  // The stream reads in blocks: the process does not hold the file.
  state.counters["peak RSS MB"] = static_cast<double>(bench::PeakRssKb()) / 1024.0;
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// What one run in a child process measured.
struct SChildRun {
  bool bOk = false;
  double dSeconds = 0;   // measured inside the child, around the run alone
  double dPeakMb = 0;    // the child's peak resident memory
  double dValue = 0;     // what the run reports (records written, output bytes)
};

// Runs fn (which returns its value, or a negative number on failure) in a
// forked child and waits for it.
SChildRun RunInChild(const std::function<double()> &fn) {
  SChildRun run;
  int aiPipe[2];
  if (::pipe(aiPipe) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(aiPipe[0]);
    const auto start = std::chrono::steady_clock::now();
    const double dValue = fn();
    const double aResult[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                               dValue};
    const bool bWritten = ::write(aiPipe[1], aResult, sizeof aResult) == static_cast<ssize_t>(sizeof aResult);
    ::_exit(bWritten && dValue >= 0 ? 0 : 1);
  }
  ::close(aiPipe[1]);
  double aResult[2] = {0, 0};
  const bool bRead = pid > 0 && ::read(aiPipe[0], aResult, sizeof aResult) == static_cast<ssize_t>(sizeof aResult);
  ::close(aiPipe[0]);
  int iStatus = 0;
  rusage usage{};
  if (pid > 0) ::wait4(pid, &iStatus, 0, &usage);
  run.bOk = bRead && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
  run.dSeconds = aResult[0];
  run.dValue = aResult[1];
  run.dPeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// The references of this run, each the best of three.
double RawReadSeconds() {
  static const double dSeconds = [] {
    const std::string &path = DataFile();
    const std::unique_ptr<char, void (*)(void *)> pBuffer(static_cast<char *>(std::aligned_alloc(4096, 1 << 20)),
                                                          std::free);
    double dBest = 1e9;
    for (int i = 0; i < 4; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const int iIn = ::open(path.c_str(), O_RDONLY);
      while (::read(iIn, pBuffer.get(), 1 << 20) > 0) {
      }
      ::close(iIn);
      const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i > 0 && d < dBest) dBest = d;  // the first pass fills the page cache
    }
    return dBest;
  }();
  return dSeconds;
}

// Writing uiBytes into a new file of the bench folder in 1 MiB writes, then
// one fdatasync: what any program writing that output pays.
double PlainWriteSeconds(uint64_t uiBytes) {
  const std::string path = (BenchFolder() / "bench-plain-write.bin").string();
  std::vector<char> block(1 << 20, 'x');
  double dBest = 1e9;
  for (int i = 0; i < 2; ++i) {
    std::error_code ec;
    fs::remove(path, ec);
    const auto start = std::chrono::steady_clock::now();
    const int iOut = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uint64_t uiDone = 0; uiDone < uiBytes;) {
      const std::size_t uiNow = static_cast<std::size_t>(std::min<uint64_t>(block.size(), uiBytes - uiDone));
      if (::write(iOut, block.data(), uiNow) != static_cast<ssize_t>(uiNow)) std::abort();
      uiDone += uiNow;
    }
    ::fdatasync(iOut);
    ::close(iOut);
    dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::error_code ec;
  fs::remove(path, ec);
  return dBest;
}

CPluginLibraries &Plugins() {
  static CPluginLibraries plugins;
  static const bool bLoaded = (plugins.LoadAll(QEL_BIN_DIR), true);
  (void)bLoaded;
  return plugins;
}

std::vector<int> BenchFields(int64_t iCount) {
  std::vector<int> fields(static_cast<std::size_t>(iCount));
  std::iota(fields.begin(), fields.end(), fields.size() == 11 ? 1 : 0);
  return fields;
}

void ReportChildRun(benchmark::State &state, const SChildRun &run, const std::string &asOutput) {
  std::error_code ec;
  const uint64_t uiOutput = asOutput.empty() ? 0 : fs::file_size(asOutput, ec);
  state.counters["peak_MB"] = run.dPeakMb;
  state.counters["x_read"] = run.dSeconds / RawReadSeconds();
  state.counters["read_ms"] = RawReadSeconds() * 1000;
  state.counters["Mrec/s"] = static_cast<double>(kRecordCount) / run.dSeconds / 1e6;
  if (uiOutput > 0) {
    fs::remove(asOutput, ec);
    const double dWrite = PlainWriteSeconds(uiOutput);
    state.counters["output_MB"] = static_cast<double>(uiOutput) / 1e6;
    state.counters["write_ms"] = dWrite * 1000;
    state.counters["x_write"] = run.dSeconds / dWrite;
  }
}

// Export through format state.range(0) (0 Fixed, 1 Csv) with the fields at
// positions 1 to 11 of the table (state.range(1) == 11) or all 111 fields,
// as the export dialog runs it (all ten units chosen, every switch on, title
// line, one fdatasync at the end), on state.range(2) threads (0: as many as
// the pass chooses).
void BM_Export(benchmark::State &state) {
  RawReadSeconds();
  ExportRequest request;
  request.asDataFile = DataFile();
  request.asOutputFile = (BenchFolder() / "bench-output.txt").string();
  for (int i = 0; i < 10; ++i) request.units.push_back("Unit" + std::to_string(i));
  request.mask.ResetMask();
  request.mask.SetFields(BenchFields(state.range(1)));
  request.mask.SetFormat(static_cast<int>(state.range(0)));
  const unsigned uiThreads = static_cast<unsigned>(state.range(2));
  for (auto _ : state) {
    const SChildRun run = RunInChild([&] {
      PluginEntryPoints entry;
      if (Plugins().Bind(request.mask.Format(), entry) != EBindResult::kBound) return -1.0;
      if (uiThreads == 0) {
        ExportCallbacks callbacks;
        callbacks.askExisting = [](const std::string &) { return EExistingFile::kOverwrite; };
        const ExportOutcome outcome = ExportToFile(Plugins(), request, callbacks);
        return outcome.eStatus == EExportStatus::kFinished ? static_cast<double>(outcome.counts.uiWritten) : -1.0;
      }
      // The same run with a fixed number of threads, through the pass itself.
      const CFieldList fields(request.mask.Fields());
      CFile data;
      CFile out;
      if (!data.OpenForReading(request.asDataFile) || !out.Create(request.asOutputFile)) return -1.0;
      WriteTitleLine(entry, out.Handle(), fields.List());
      const ExtractorHeaderCheck header = CheckDataFileHeader(data);
      CRecordReader reader(data, header);
      CExportedUnits units(request.units);
      RecordPassOptions options;
      options.uiThreads = uiThreads;
      const ExportCounts counts =
          ExportRecords(reader, out.Handle(), entry, fields.List(), request.mask.Filter(), &units, options);
      return out.Flush() && out.Close() ? static_cast<double>(counts.uiWritten) : -1.0;
    });
    if (!run.bOk) {
      state.SkipWithError("export failed");
      break;
    }
    state.SetIterationTime(run.dSeconds);
    state.counters["written"] = run.dValue;
    ReportChildRun(state, run, request.asOutputFile);
  }
}

// The same export line by line: one SaveRecord call (one write) per record,
// as the Extractor calls a plug-in without the line formatter.
void BM_ExportLineByLine(benchmark::State &state) {
  RawReadSeconds();
  const std::string asOutput = (BenchFolder() / "bench-output-lines.txt").string();
  const int iFormat = static_cast<int>(state.range(0));
  const std::vector<int> fieldIndexes = BenchFields(state.range(1));
  for (auto _ : state) {
    const SChildRun run = RunInChild([&] {
      PluginEntryPoints entry;
      if (Plugins().Bind(iFormat, entry) != EBindResult::kBound) return -1.0;
      entry.pFormatter = nullptr;
      const CFieldList fields(fieldIndexes);
      CExportMask mask;
      mask.ResetMask();
      CFile data;
      CFile out;
      if (!data.OpenForReading(DataFile()) || !out.Create(asOutput)) return -1.0;
      WriteTitleLine(entry, out.Handle(), fields.List());
      const ExtractorHeaderCheck header = CheckDataFileHeader(data);
      CRecordReader reader(data, header);
      std::vector<std::string> names;
      for (int i = 0; i < 10; ++i) names.push_back("Unit" + std::to_string(i));
      CExportedUnits units(names);
      const ExportCounts counts = ExportRecords(reader, out.Handle(), entry, fields.List(), mask.Filter(), &units);
      return out.Flush() && out.Close() ? static_cast<double>(counts.uiWritten) : -1.0;
    });
    if (!run.bOk) {
      state.SkipWithError("export failed");
      break;
    }
    state.SetIterationTime(run.dSeconds);
    ReportChildRun(state, run, asOutput);
  }
}

// The reference the export of fields 1 to 11 is also held against: a plain
// buffered Python reader writing the same eleven columns (python_reader.py
// beside this file), when python3 is there.
void BM_PythonReader(benchmark::State &state) {
  RawReadSeconds();
  const std::string asOutput = (BenchFolder() / "bench-output-python.txt").string();
  const std::vector<std::string> args = {
      "python3", QEL_BENCH_SOURCE_DIR "/python_reader.py", DataFile(), asOutput,
      std::to_string(kDataFileHeaderSize), std::to_string(sizeof(SimpleRecord)),
      std::to_string(offsetof(SimpleRecord, callResult)), std::to_string(offsetof(SimpleRecord, disconnectTime)),
      std::to_string(offsetof(SimpleRecord, duration)), std::to_string(offsetof(SimpleRecord, inCallingNumber)),
      std::to_string(offsetof(SimpleRecord, outCalledNumber)), std::to_string(offsetof(SimpleRecord, direction)),
      std::to_string(offsetof(SimpleRecord, connectionType)), std::to_string(offsetof(SimpleRecord, inPort)),
      std::to_string(offsetof(SimpleRecord, sourceCluster)), std::to_string(offsetof(SimpleRecord, outPort)),
      std::to_string(offsetof(SimpleRecord, destinationCluster))};
  for (auto _ : state) {
    const SChildRun run = RunInChild([&] { return bench::RunProgram(args) ? 0.0 : -1.0; });
    if (!run.bOk) {
      state.SkipWithError("python3 is not there or the reader failed");
      break;
    }
    state.SetIterationTime(run.dSeconds);
    ReportChildRun(state, run, asOutput);
  }
}

// One run of a summary in its child: its time, the records it loaded and its peak
// memory; false (the benchmark skipped) when it failed.
bool ReportSummaryRun(benchmark::State &state, const SChildRun &run) {
  if (!run.bOk) {
    state.SkipWithError("summary failed");
    return false;
  }
  state.SetIterationTime(run.dSeconds);
  state.counters["loaded"] = run.dValue;
  ReportChildRun(state, run, {});
  return true;
}

// The summary pass of the main window (and of "Extract --summary"): range 0
// through ReadDataFile, with the threads the pass chooses; otherwise the pass
// on that many threads (1: the calling thread alone).
void BM_Summary(benchmark::State &state) {
  RawReadSeconds();
  const unsigned uiThreads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const SChildRun run = RunInChild([uiThreads] {
      TSummary summary;
      if (uiThreads == 0) {
        const ReadOutcome outcome = ReadDataFile(DataFile(), summary, nullptr);
        return outcome.eResult == EReadResult::kAccepted ? static_cast<double>(summary.LoadedCount()) : -1.0;
      }
      CFile file;
      if (!file.OpenForReading(DataFile())) return -1.0;
      const ExtractorHeaderCheck header = CheckDataFileHeader(file);
      SummaryPassOptions options;
      options.uiThreads = uiThreads;
      const SummaryPassResult result = SummariseDataFile(file, header, DataFile(), summary, options);
      return result.iReadError == 0 ? static_cast<double>(summary.LoadedCount()) : -1.0;
    });
    if (!ReportSummaryRun(state, run)) break;
  }
}

// The summary record by record (TSummary::AddRecord for each record of the
// stream), as the pass was before it read in parts: what the pass is
// checked against in the tests.
void BM_SummaryRecordByRecord(benchmark::State &state) {
  RawReadSeconds();
  for (auto _ : state) {
    const SChildRun run = RunInChild([] {
      TSummary summary;
      CFile file;
      if (!file.OpenForReading(DataFile())) return -1.0;
      const ExtractorHeaderCheck header = CheckDataFileHeader(file);
      CRecordReader reader(file, header);
      SimpleRecord scratch;
      while (const SimpleRecord *pRecord = reader.NextInPlace(scratch)) summary.AddRecord(DataFile(), *pRecord);
      return static_cast<double>(summary.LoadedCount());
    });
    if (!ReportSummaryRun(state, run)) break;
  }
}

// The traffic report over the same file (range: threads, 0 as the pass
// chooses), next to the summary: every section, with the busy hours and
// peaks of the ten units and the top lists over 10 000 calling and 100 000
// called numbers.
void BM_Report(benchmark::State &state) {
  RawReadSeconds();
  const unsigned uiThreads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const SChildRun run = RunInChild([uiThreads] {
      ReportOptions options;
      options.uiThreads = uiThreads;
      const ReportOutcome outcome = ComputeReport({DataFile()}, {}, options);
      return outcome.eResult == EReportResult::kDone ? static_cast<double>(outcome.report.totals.calls) : -1.0;
    });
    if (!ReportSummaryRun(state, run)) break;
  }
}

// The engine's share of an export: the record pass (read, convert, unit
// test, filter) with a stand-in plug-in that formats nothing (range 0) or
// writes one fixed line of the 11-field length per record with one write
// call, as the plug-ins do (range 1): the floor that the write per line sets.
int32_t NullSaveRecord(int32_t, const SimpleRecord *, const FieldList *) { return 1; }
int32_t FixedLineSaveRecord(int32_t iFileHandle, const SimpleRecord *, const FieldList *) {
  static const std::string line(143, 'x');
  static const std::string full = line + "\r\n";
  return ::write(iFileHandle, full.data(), full.size()) == static_cast<ssize_t>(full.size());
}

void BM_EnginePass(benchmark::State &state) {
  const std::string &path = DataFile();
  const std::string output = (BenchFolder() / "bench-engine.txt").string();
  std::vector<std::string> units;
  for (int i = 0; i < 10; ++i) units.push_back("Unit" + std::to_string(i));
  CExportMask mask;
  mask.ResetMask();
  const ExportFilter filter = mask.Filter();
  const CFieldList fields({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  for (auto _ : state) {
    CFile data;
    data.OpenForReading(path);
    CFile out;
    out.Create(output);
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    CRecordReader reader(data, header);
    CExportedUnits exported(units);
    const ExportCounts counts = ExportRecords(reader, out.Handle(), state.range(0) ? FixedLineSaveRecord : NullSaveRecord,
                                              fields.List(), filter, &exported);
    out.Flush();
    benchmark::DoNotOptimize(counts.uiWritten);
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  std::error_code ec;
  fs::remove(output, ec);
}

BENCHMARK(BM_ReadFileToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RecordStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EnginePass)->ArgName("write")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Export)
    ->ArgNames({"format", "fields", "threads"})
    ->Args({1, 11, 0})
    ->Args({1, 11, 1})
    ->Args({0, 11, 0})
    ->Args({1, 111, 0})
    ->Args({0, 111, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)  // the disk's page cache makes single runs vary: the median counts
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
BENCHMARK(BM_ExportLineByLine)
    ->ArgNames({"format", "fields"})
    ->Args({1, 11})
    ->Args({1, 111})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
BENCHMARK(BM_PythonReader)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Summary)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
BENCHMARK(BM_Report)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
BENCHMARK(BM_SummaryRecordByRecord)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
