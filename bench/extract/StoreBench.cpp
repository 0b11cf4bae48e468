// Storing speed of the background extraction's database target: a generated
// data file of 1 000 000 records exported with the Csv plug-in (the eleven
// fields at positions 1 to 11) and stored into SQLite or PostgreSQL in the
// same pass, next to the text export alone and the store alone.
//
// The data file, the SQLite file and the PostgreSQL clusters live in
// $QEL_BENCH_DIR (default: the temporary directory). The PostgreSQL runs start
// private servers from Debian's package on sockets in that folder, one with
// the package's default settings and one with settings for loading, and are
// skipped where it is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/DataFileHeader.h"
#include "extract/BackgroundSave.h"
#include "extract/ExportRun.h"
#include "store/CallRow.h"
#include "store/CallStore.h"
#include "platform/File.h"
#include "support/BenchSupport.h"
#include "support/PostgresServer.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

constexpr std::size_t kRecordCount = 1000000;
constexpr const char *kDataName = "2006-01-01---00-00.dat";

fs::path BenchFolder() { return bench::BenchFolder("qel_store_bench"); }

// Records of ten units with varied numbers, times, codecs and statistics:
// every record differs from every other.
SimpleRecord MakeRecord(std::size_t i) {
  // Calls in the order they ended, one every 0.2 s from 1 January 2006.
  const std::size_t uiSeconds = i / 5;
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + uiSeconds / (28 * 86400));
  t.day = static_cast<uint8_t>(1 + uiSeconds / 86400 % 28);
  t.hour = static_cast<uint8_t>(uiSeconds / 3600 % 24);
  t.minute = static_cast<uint8_t>(uiSeconds / 60 % 60);
  t.second = static_cast<uint8_t>(uiSeconds % 60);
  t.gmtSign = 1;
  t.gmtHours = 1;
  SimpleRecord r = bench::VariedCall(i, t);
  r.connectionId = static_cast<uint32_t>(i + 1);
  r.inPort = static_cast<uint16_t>(i % 64);
  r.outPort = static_cast<uint16_t>(i % 48);
  bench::StoreNumber(r.inCallingNumber, sizeof r.inCallingNumber, 0xA1, 5550000 + i % 10000);
  bench::StoreNumber(r.outCalledNumber, sizeof r.outCalledNumber, 0x81, 4420000000 + i % 100000);
  StoreText(r.sourceCluster, sizeof r.sourceCluster, "SRC1");
  StoreText(r.destinationCluster, sizeof r.destinationCluster, "DST2");
  StoreText(r.inUser, sizeof r.inUser, "operator");
  const uint8_t bearer[] = {0x80, 0x90, 0xA3};
  StoreBytes(r.bearerCapability, sizeof r.bearerCapability, bearer, sizeof bearer);
  const uint8_t cause[] = {0x80, static_cast<uint8_t>(0x90 + i % 3)};
  StoreBytes(r.disconnectCause, sizeof r.disconnectCause, cause, sizeof cause);
  r.voiceCodec = {8, 8000, 16000};
  r.localStats.present = 1;
  r.localStats.stats.voiceUnderruns = static_cast<uint32_t>(i % 17);
  r.localStats.stats.voiceAverageJitter = static_cast<uint16_t>(i % 40);
  return r;
}

// The watched folder with the data file, generated once per process.
const fs::path &WatchedFolder() {
  static const fs::path folder = [] {
    const fs::path watched = BenchFolder() / "watched";
    fs::create_directories(watched);
    bench::EnsureDataFile(watched / kDataName, kRecordCount, MakeRecord);
    return watched;
  }();
  return folder;
}

std::string MaskFile() {
  const fs::path mask = BenchFolder() / "bench.msk";
  std::string text = "[Exported items]\r\nNumber items=11\r\n";
  for (int i = 0; i < 11; ++i) text += std::to_string(i) + "=" + std::to_string(i + 1) + "\r\n";
  text += "[Connection type]\r\nTransparent=1\r\nVtoC=1\r\nCtoV=1\r\nCtoC=1\r\nData=1\r\nCluster=1\r\nNo routing=1\r\n";
  text += "[Direction]\r\nInput=1\r\nOutput=1\r\nLocal=1\r\nTransit=1\r\nOther=1\r\n";
  text += "[Call result]\r\nFailed=1\r\nGood=1\r\nOther=1\r\n[Save format]\r\nFormat=1\r\nTitle=1\r\n";
  qel::test::WriteFile(mask, text);
  return mask.string();
}

class CCountingLog : public CErrorLog {
 public:
  void WriteErrorLog(const std::string &asText) override { lines.push_back(asText); }
  std::vector<std::string> lines;
};

// The settings of a server that takes large loads (the administrator's
// choice, recommended in the README): room in shared_buffers for the
// indexes of "calls"; WAL buffers large enough that the session never has to
// write WAL itself, the WAL writer woken every 10 ms writing it instead; no
// checkpoint in the middle of a data file. Durability stays as it is (fsync,
// synchronous_commit and full_page_writes on).
constexpr const char *kLoadingSettings =
    "shared_buffers = '1GB'\nwal_buffers = '128MB'\nwal_writer_delay = '10ms'\nmax_wal_size = '8GB'\n"
    "checkpoint_timeout = '30min'\n";

// The private servers: 0 with the package's default settings, 1 with the
// loading settings above.
qel::test::CPostgresServer *Postgres(int iSettings) {
  static std::unique_ptr<qel::test::CPostgresServer> apServers[2];
  static bool abTried[2] = {false, false};
  if (!abTried[iSettings]) {
    abTried[iSettings] = true;
    if (qel::test::CPostgresServer::Available()) {
      auto p = std::make_unique<qel::test::CPostgresServer>(BenchFolder() /
                                                             (iSettings == 0 ? "pg-default" : "pg-loading"));
      if (p->Start(true, iSettings == 0 ? "" : kLoadingSettings)) apServers[iSettings] = std::move(p);
    }
  }
  return apServers[iSettings].get();
}

// A fresh database for each run: the SQLite file removed, the PostgreSQL
// tables dropped.
std::string FreshTarget(int iTarget) {
  if (iTarget == 1) {
    const fs::path db = BenchFolder() / "bench.sqlite";
    std::error_code ec;
    for (const char *pSuffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + pSuffix, ec);
    return "sqlite:" + db.string();
  }
  if (iTarget >= 2) {
    Postgres(iTarget - 2)->Sql("DROP TABLE IF EXISTS calls, imports");
    return Postgres(iTarget - 2)->Uri();
  }
  return {};
}

const char *const kTargetNames[] = {"text only", "text + SQLite", "text + PostgreSQL (default settings)",
                                    "text + PostgreSQL (loading settings)"};
const char *const kStoreNames[] = {"", "SQLite", "PostgreSQL (default settings)", "PostgreSQL (loading settings)"};

// The background extraction of the folder: the Csv export (eleven fields)
// with the target 0 none, 1 SQLite, 2 PostgreSQL with the default settings,
// 3 PostgreSQL with the loading settings.
void BM_BackgroundExtraction(benchmark::State &state) {
  const int iTarget = static_cast<int>(state.range(0));
  if (iTarget >= 2 && Postgres(iTarget - 2) == nullptr) {
    state.SkipWithError("PostgreSQL server binaries not installed");
    return;
  }
  static CPluginLibraries plugins;
  static const bool bLoaded = (plugins.LoadAll(QEL_BIN_DIR), true);
  benchmark::DoNotOptimize(bLoaded);
  const fs::path &folder = WatchedFolder();
  const std::string mask = MaskFile();
  CCountingLog log;
  CReportedProblems reported;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = FreshTarget(iTarget);
    state.ResumeTiming();
    TBackgroundSave run(BackgroundSaveContext{plugins, log, reported},
                        BackgroundSaveParams{folder.string(), mask, false, false, target});
    run.Execute();
  }
  if (!log.lines.empty()) state.SkipWithError(log.lines.front().c_str());
  state.SetLabel(kTargetNames[iTarget]);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  std::error_code ec;
  fs::remove(folder / "2006-01-01---00-00.txt", ec);
}

// Stores the data file at path into the store in one transaction, as the
// background extraction does (the file's size given at the start); the
// seconds of the commit in dCommit. False with the reason in the store.
bool StoreFile(CCallStore &store, const fs::path &path, double &dCommit) {
  CFile data;
  if (!data.OpenForReading(path.string())) return false;
  const ExtractorHeaderCheck header = CheckDataFileHeader(data);
  CRecordReader reader(data, header);
  SimpleRecord record;
  uint64_t uiPosition = 0;
  std::error_code ec;
  bool bOk = store.Begin(path.filename().string(), fs::file_size(path, ec));
  while (bOk && reader.Next(record)) bOk = store.Add(record, uiPosition++);
  const auto tCommit = std::chrono::steady_clock::now();
  bOk = bOk && store.Commit();
  dCommit = std::chrono::duration<double>(std::chrono::steady_clock::now() - tCommit).count();
  return bOk;
}

// The store alone: conversion, key and database, no plug-in.
void BM_StoreOnly(benchmark::State &state) {
  const int iTarget = static_cast<int>(state.range(0));
  if (iTarget >= 2 && Postgres(iTarget - 2) == nullptr) {
    state.SkipWithError("PostgreSQL server binaries not installed");
    return;
  }
  const fs::path path = WatchedFolder() / kDataName;
  for (auto _ : state) {
    state.PauseTiming();
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore(FreshTarget(iTarget), asError);
    state.ResumeTiming();
    double dCommit = 0;
    const bool bOk = StoreFile(*pStore, path, dCommit);
    state.counters["commit_s"] = dCommit;
    if (!bOk) {
      state.SkipWithError(pStore->LastError().c_str());
      break;
    }
  }
  state.SetLabel(kStoreNames[iTarget]);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

constexpr std::size_t kSmallCount = 50000;

// The calls after those of the large data file.
SimpleRecord MakeLaterRecord(std::size_t i) { return MakeRecord(kRecordCount + i); }

// A data file of kSmallCount later calls, in a folder of its own.
const fs::path &SmallDataFile() {
  static const fs::path file = [] {
    const fs::path folder = BenchFolder() / "small";
    fs::create_directories(folder);
    const fs::path path = folder / "2006-01-03---07-33.dat";
    bench::EnsureDataFile(path, kSmallCount, MakeLaterRecord);
    return path;
  }();
  return file;
}

// An SQLite file that holds the large data file's records, made once per
// process and copied for each run.
const fs::path &FilledSqlite() {
  static const fs::path db = [] {
    const fs::path path = BenchFolder() / "filled.sqlite";
    std::error_code ec;
    for (const char *pSuffix : {"", "-wal", "-shm"}) fs::remove(path.string() + pSuffix, ec);
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + path.string(), asError);
    double dCommit = 0;
    if (pStore == nullptr || !StoreFile(*pStore, WatchedFolder() / kDataName, dCommit)) std::abort();
    return path;
  }();
  return db;
}

// A data file stored into an SQLite file that holds 1 000 000 records
// already: file 0 a small one (kSmallCount new records, the everyday case of
// a running site), file 1 the large data file again (every record stored
// already).
void BM_StoreIntoFilledSqlite(benchmark::State &state) {
  const fs::path &filled = FilledSqlite();
  const bool bAgain = state.range(0) == 1;
  const fs::path small = bAgain ? WatchedFolder() / kDataName : SmallDataFile();
  const std::size_t uiCount = bAgain ? kRecordCount : kSmallCount;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string target = FreshTarget(1);
    fs::copy_file(filled, target.substr(std::strlen("sqlite:")), fs::copy_options::overwrite_existing);
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore(target, asError);
    state.ResumeTiming();
    double dCommit = 0;
    const bool bOk = StoreFile(*pStore, small, dCommit);
    state.counters["commit_s"] = dCommit;
    if (!bOk || pStore->Counts().uiStored + pStore->Counts().uiPresent != uiCount) {
      state.SkipWithError(bOk ? "records missing" : pStore->LastError().c_str());
      break;
    }
  }
  state.SetLabel(bAgain ? "SQLite, the same 1 000 000 again" : "SQLite, 50 000 into 1 000 000 rows");
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(uiCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// A table of many years: kLargeRows records in an SQLite file kept beside the
// benchmark (build/bench/), made once and reused by every later run; a data
// file of the kRecordCount calls that follow them is stored into it and its
// rows deleted again afterwards (not timed), and into an empty file for
// comparison.
constexpr std::size_t kLargeRows = 10000000;

fs::path LargeSqlite() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? BenchFolder() : exe.parent_path()) / "store_bench_10m.sqlite";
}

// Stores kCount records made by make into the store as one data file.
template <typename Maker>
bool StoreGenerated(CCallStore &store, const std::string &asName, std::size_t uiCount, Maker make) {
  bool bOk = store.Begin(asName, kDataFileHeaderSize + uiCount * sizeof(SimpleRecord));
  for (std::size_t i = 0; bOk && i < uiCount; ++i) bOk = store.Add(make(i), i);
  return bOk && store.Commit();
}

const fs::path &LargeTable() {
  static const fs::path db = [] {
    const fs::path path = LargeSqlite();
    if (fs::exists(path)) return path;
    const fs::path building = path.string() + ".building";
    std::error_code ec;
    for (const char *pSuffix : {"", "-wal", "-shm"}) fs::remove(building.string() + pSuffix, ec);
    {
      std::string asError;
      std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + building.string(), asError);
      if (pStore == nullptr || !StoreGenerated(*pStore, "2005-01-01---00-00.dat", kLargeRows, MakeRecord)) std::abort();
    }
    if (fs::exists(building.string() + "-wal")) std::abort();
    fs::rename(building, path);
    return path;
  }();
  return db;
}

// The kRecordCount calls after those of the large table.
SimpleRecord MakeAfterLarge(std::size_t i) { return MakeRecord(kLargeRows + i); }

const fs::path &AfterLargeFile() {
  static const fs::path file = [] {
    const fs::path folder = BenchFolder() / "later";
    fs::create_directories(folder);
    const fs::path path = folder / "2006-03-30---11-06.dat";
    bench::EnsureDataFile(path, kRecordCount, MakeAfterLarge);
    return path;
  }();
  return file;
}

// Runs sql on the SQLite file at path; false when it fails.
bool SqliteExec(const fs::path &path, const std::string &asSql) {
  sqlite3 *pDb = nullptr;
  bool bOk = sqlite3_open(path.c_str(), &pDb) == SQLITE_OK &&
             sqlite3_exec(pDb, asSql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!bOk) std::fprintf(stderr, "%s\n", sqlite3_errmsg(pDb));
  sqlite3_close(pDb);
  return bOk;
}

// Drops the file's pages from the system's cache (written pages are on disk
// after the checkpoint): the large table as a site's file of many years,
// which the memory does not hold.
void DropFromSystemCache(const fs::path &path) {
  const int iFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (iFd < 0) return;
  ::fdatasync(iFd);
  ::posix_fadvise(iFd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(iFd);
}

// The later data file into an empty SQLite file (0), into the large table
// (1), or into the large table with none of its pages in the system's cache (2).
void BM_LaterIntoLargeSqlite(benchmark::State &state) {
  const bool bLarge = state.range(0) >= 1;
  const bool bCold = state.range(0) == 2;
  const fs::path &later = AfterLargeFile();
  const fs::path db = bLarge ? LargeTable() : BenchFolder() / "bench.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    if (!bLarge) FreshTarget(1);
    std::error_code ec;
    fs::remove(db.string() + "-wal", ec);
    if (bCold) DropFromSystemCache(db);
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore("sqlite:" + db.string(), asError);
    state.ResumeTiming();
    double dCommit = 0;
    const bool bOk = StoreFile(*pStore, later, dCommit);
    state.PauseTiming();
    state.counters["commit_s"] = dCommit;
    state.counters["wal_MB"] = static_cast<double>(fs::file_size(db.string() + "-wal", ec)) / 1e6;
    const bool bAll = bOk && pStore->Counts().uiStored == kRecordCount;
    if (!bOk || !bAll) {
      state.SkipWithError(bOk ? "records missing" : pStore->LastError().c_str());
      break;
    }
    pStore.reset();
    // The large table as it was, for the next run.
    if (bLarge && !SqliteExec(db, "PRAGMA cache_size=-2000000; BEGIN; DELETE FROM calls WHERE rowid > " +
                                      std::to_string(kLargeRows) +
                                      "; DELETE FROM imports WHERE file_name = '" + later.filename().string() +
                                      "'; COMMIT; PRAGMA wal_checkpoint(TRUNCATE)")) {
      state.SkipWithError("cannot restore the large table");
      break;
    }
    state.ResumeTiming();
  }
  state.SetLabel(bCold    ? "SQLite, 1 000 000 later calls into 10 000 000 rows not in memory"
                 : bLarge ? "SQLite, 1 000 000 later calls into 10 000 000 rows"
                          : "SQLite, 1 000 000 later calls into an empty file");
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// The later data file into PostgreSQL (the loading settings): into empty
// tables (0) or into a table of kLargeRows rows (1) in a cluster kept beside
// the benchmark, made once; the file's rows are deleted again after each run.
void BM_LaterIntoLargePostgres(benchmark::State &state) {
  const bool bLarge = state.range(0) == 1;
  if (!qel::test::CPostgresServer::Available()) {
    state.SkipWithError("PostgreSQL server binaries not installed");
    return;
  }
  static std::unique_ptr<qel::test::CPostgresServer> pKept;
  qel::test::CPostgresServer *pServer = nullptr;
  if (bLarge) {
    if (pKept == nullptr) {
      pKept = std::make_unique<qel::test::CPostgresServer>(LargeSqlite().parent_path() / "store_bench_10m.pg");
      if (!pKept->Start(true, kLoadingSettings)) {
        state.SkipWithError("cannot start the kept server");
        return;
      }
    }
    pServer = pKept.get();
    const auto rows = pServer->Query("SELECT count(*) FROM imports WHERE file_name = '2005-01-01---00-00.dat'");
    if (rows.empty() || rows[0][0] != "1") {
      pServer->Sql("DROP TABLE IF EXISTS calls, imports");
      std::string asError;
      std::unique_ptr<CCallStore> pStore = OpenCallStore(pServer->Uri(), asError);
      if (pStore == nullptr || !StoreGenerated(*pStore, "2005-01-01---00-00.dat", kLargeRows, MakeRecord)) std::abort();
    }
  } else {
    pServer = Postgres(1);
    if (pServer == nullptr) {
      state.SkipWithError("cannot start the server");
      return;
    }
  }
  const fs::path &later = AfterLargeFile();
  for (auto _ : state) {
    state.PauseTiming();
    if (!bLarge) FreshTarget(3);
    std::string asError;
    std::unique_ptr<CCallStore> pStore = OpenCallStore(pServer->Uri(), asError);
    state.ResumeTiming();
    double dCommit = 0;
    const bool bOk = StoreFile(*pStore, later, dCommit);
    state.PauseTiming();
    state.counters["commit_s"] = dCommit;
    if (!bOk || pStore->Counts().uiStored != kRecordCount) {
      state.SkipWithError(bOk ? "records missing" : pStore->LastError().c_str());
      break;
    }
    pStore.reset();
    if (bLarge) {
      const std::string asName = later.filename().string();
      pServer->Sql("DELETE FROM calls WHERE data_file = '" + asName + "'; DELETE FROM imports WHERE file_name = '" +
                   asName + "'");
      pServer->Sql("VACUUM calls");
    }
    state.ResumeTiming();
  }
  state.SetLabel(bLarge ? "PostgreSQL, 1 000 000 later calls into 10 000 000 rows"
                        : "PostgreSQL, 1 000 000 later calls into empty tables");
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

// The conversion of the records into rows (key included), no database.
void BM_ConvertOnly(benchmark::State &state) {
  const std::string path = (WatchedFolder() / kDataName).string();
  CCallRow row;
  row.SetDataFile(kDataName);
  for (auto _ : state) {
    CFile data;
    data.OpenForReading(path);
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    CRecordReader reader(data, header);
    SimpleRecord record;
    uint64_t uiPosition = 0;
    while (reader.Next(record)) {
      if (!row.Convert(record, uiPosition++)) std::abort();
      benchmark::DoNotOptimize(row.Key());
    }
  }
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecordCount) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BackgroundExtraction)->ArgName("target")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_StoreOnly)->ArgName("target")->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StoreIntoFilledSqlite)->ArgName("file")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)
    ->Iterations(3)->UseRealTime();
BENCHMARK(BM_LaterIntoLargeSqlite)->ArgName("table")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_LaterIntoLargePostgres)->ArgName("table")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
