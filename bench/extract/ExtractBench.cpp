// Export speed of the Extractor: a generated data file of 1 000 000 records
// exported through each plug-in (the eleven fields at positions 1 to 11 of
// the export field table, and all 111 fields), next to reading the same file
// to /dev/null and streaming its records without a plug-in.
//
// The data file and the outputs live in $QEL_BENCH_DIR (default: the
// temporary directory); the outputs are removed after each run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "extract/ExportRun.h"
#include "platform/File.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

constexpr std::size_t kRecordCount = 1000000;

fs::path BenchFolder() {
  const char *pDir = std::getenv("QEL_BENCH_DIR");
  fs::path folder = pDir != nullptr ? fs::path(pDir) : fs::temp_directory_path() / "qel_extract_bench";
  fs::create_directories(folder);
  return folder;
}

SimpleRecord MakeRecord(std::size_t i) {
  SimpleRecord r = BlankRecord();
  const std::string unit = "Unit" + std::to_string(i % 10);
  StoreText(r.unitName, sizeof r.unitName, unit.c_str());
  r.connectionId = static_cast<uint32_t>(i);
  r.inPort = static_cast<uint16_t>(i % 64);
  r.outPort = static_cast<uint16_t>(i % 48);
  // Header octet, then the digits (appended, which keeps GCC 12's -Wrestrict quiet).
  std::string calling(1, '\xA1');
  calling += std::to_string(5550000 + i % 10000);
  std::string called(1, '\x81');
  called += std::to_string(4420000000 + i % 100000);
  StoreBytes(r.inCallingNumber, sizeof r.inCallingNumber, reinterpret_cast<const uint8_t *>(calling.data()),
             calling.size());
  StoreBytes(r.outCalledNumber, sizeof r.outCalledNumber, reinterpret_cast<const uint8_t *>(called.data()),
             called.size());
  StoreText(r.sourceCluster, sizeof r.sourceCluster, "SRC1");
  StoreText(r.destinationCluster, sizeof r.destinationCluster, "DST2");
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + i % 12);
  t.day = static_cast<uint8_t>(1 + i % 28);
  t.hour = static_cast<uint8_t>(i % 24);
  t.minute = static_cast<uint8_t>(i % 60);
  t.second = static_cast<uint8_t>((i / 60) % 60);
  t.gmtSign = 1;
  t.gmtHours = 1;
  r.startTime = t;
  r.endTime = t;
  r.disconnectTime = t;
  r.duration = static_cast<uint32_t>(i % 3600);
  r.direction = static_cast<uint8_t>(i % 4);
  r.connectionType = static_cast<uint8_t>(i % 7);
  r.callResult = static_cast<uint8_t>(i % 5 != 0);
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
    const uintmax_t uiExpected = kDataFileHeaderSize + kRecordCount * sizeof(SimpleRecord);
    std::error_code ec;
    if (fs::file_size(file, ec) != uiExpected) {
      CFile out;
      if (!out.Create(file.string())) std::abort();
      const DataFileHeader header = DefaultHeader();
      out.Write(&header, sizeof header);
      std::vector<SimpleRecord> block;
      for (std::size_t i = 0; i < kRecordCount; ++i) {
        block.push_back(MakeRecord(i));
        if (block.size() == 4096 || i + 1 == kRecordCount) {
          if (!out.Write(block.data(), block.size() * sizeof(SimpleRecord))) std::abort();
          block.clear();
        }
      }
      out.Close();
    }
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
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak RSS MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// Export through format state.range(0) (0 Fixed, 1 Csv) with the fields at
// positions 1 to 11 of the table (state.range(1) == 11) or all 111 fields, as the export dialog runs it (all ten
// units chosen, every switch on, title line).
void BM_Export(benchmark::State &state) {
  static CPluginLibraries plugins;
  static const bool bLoaded = (plugins.LoadAll(QEL_BIN_DIR), true);
  benchmark::DoNotOptimize(bLoaded);
  const std::string &path = DataFile();
  ExportRequest request;
  request.asDataFile = path;
  request.asOutputFile = (BenchFolder() / "bench-output.txt").string();
  for (int i = 0; i < 10; ++i) request.units.push_back("Unit" + std::to_string(i));
  request.mask.ResetMask();
  std::vector<int> fields(static_cast<std::size_t>(state.range(1)));
  std::iota(fields.begin(), fields.end(), fields.size() == 11 ? 1 : 0);
  request.mask.SetFields(fields);
  request.mask.SetFormat(static_cast<int>(state.range(0)));
  ExportCallbacks callbacks;
  callbacks.askExisting = [](const std::string &) { return EExistingFile::kOverwrite; };
  uint64_t uiWritten = 0;
  for (auto _ : state) {
    const ExportOutcome outcome = ExportToFile(plugins, request, callbacks);
    if (outcome.eStatus != EExportStatus::kFinished) {
      state.SkipWithError(("export failed: " + outcome.asMessage).c_str());
      break;
    }
    uiWritten = outcome.counts.uiWritten;
  }
  std::error_code ec;
  state.counters["output MB"] = static_cast<double>(fs::file_size(request.asOutputFile, ec)) / 1e6;
  state.counters["written"] = static_cast<double>(uiWritten);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  fs::remove(request.asOutputFile, ec);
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
    ->ArgNames({"format", "fields"})
    ->Args({0, 11})
    ->Args({1, 11})
    ->Args({0, 111})
    ->Args({1, 111})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
