// The traffic report from the database: 1 000 000 calls (ten units, 10 000
// calling and 100 000 called numbers, a call every 0.2 s) stored once into
// SQLite and into a private PostgreSQL server, then the report computed by
// each database ("x_count": how many times a SELECT count(*) over the same
// rows, measured in the same run, the best of three; "x_top_called": how many
// times the one GROUP BY of the 20 most called numbers alone) with its peak
// memory. From PostgreSQL, the report of every unit or of some units reads
// the summaries the database keeps of its calls; "one_unit" reports one of
// the ten units (its top numbers are counted over its calls).
// The report from the data file itself is in extract_bench (BM_Report, next
// to the summary and the raw read).
//
// The databases live in $QEL_BENCH_DIR (default: the temporary directory)
// and are kept between runs; PostgreSQL is skipped where it is not installed.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>

#include "store/CallStore.h"
#include "report/Report.h"
#include "support/BenchSupport.h"
#include "support/PostgresServer.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;

constexpr std::size_t kRecordCount = 1000000;

fs::path BenchFolder() { return bench::BenchFolder("qel_report_bench"); }

SimpleRecord MakeRecord(std::size_t i) {
  const std::size_t uiSeconds = i / 5;
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + uiSeconds / (28 * 86400));
  t.day = static_cast<uint8_t>(1 + uiSeconds / 86400 % 28);
  t.hour = static_cast<uint8_t>(uiSeconds / 3600 % 24);
  t.minute = static_cast<uint8_t>(uiSeconds / 60 % 60);
  t.second = static_cast<uint8_t>(uiSeconds % 60);
  t.gmtSign = 1;
  SimpleRecord r = bench::VariedCall(i, t);
  r.connectionId = static_cast<uint32_t>(i + 1);
  bench::StoreNumber(r.inCallingNumber, sizeof r.inCallingNumber, 0xA1, 5550000 + i % 10000);
  bench::StoreNumber(r.outCalledNumber, sizeof r.outCalledNumber, 0x81, 4420000000 + i % 100000);
  const uint8_t cause[] = {0x80, static_cast<uint8_t>(0x90 + i % 3)};
  StoreBytes(r.disconnectCause, sizeof r.disconnectCause, cause, sizeof cause);
  return r;
}

// Stores the records unless the database holds them already. The store's
// connection brings the database's traffic summaries up to date either way
// (a database stored by an earlier build gains them here).
bool EnsureStored(const std::string &asTarget, uint64_t uiPresent) {
  std::string asError;
  std::unique_ptr<CCallStore> pStore = OpenCallStore(asTarget, asError);
  if (!pStore || !pStore->Begin("2006-01-01---00-00.dat", 0)) return false;
  if (uiPresent == kRecordCount) return true;   // rolled back unused
  for (std::size_t i = 0; i < kRecordCount; ++i) {
    if (!pStore->Add(MakeRecord(i), i)) return false;
  }
  return pStore->Commit();
}

uint64_t SqliteCount(const std::string &asPath) {
  sqlite3 *pDb = nullptr;
  uint64_t uiCount = 0;
  if (sqlite3_open_v2(asPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, "SELECT count(*) FROM calls", -1, &pStatement, nullptr) == SQLITE_OK &&
        sqlite3_step(pStatement) == SQLITE_ROW) {
      uiCount = static_cast<uint64_t>(sqlite3_column_int64(pStatement, 0));
    }
    sqlite3_finalize(pStatement);
  }
  sqlite3_close(pDb);
  return uiCount;
}

test::CPostgresServer *Postgres() {
  static std::unique_ptr<test::CPostgresServer> pServer;
  static bool bTried = false;
  if (!bTried) {
    bTried = true;
    if (test::CPostgresServer::Available()) {
      auto p = std::make_unique<test::CPostgresServer>(BenchFolder() / "pg");
      if (p->Start(true, "shared_buffers = '1GB'\nmax_wal_size = '8GB'\n")) pServer = std::move(p);
    }
  }
  return pServer.get();
}

uint64_t PostgresCount() {
  const auto rows = Postgres()->Query("SELECT count(*) FROM calls");
  return rows.empty() ? 0 : std::stoull(rows[0][0]);
}

// The one GROUP BY of the report that no report can do without: the 20
// called numbers with the most calls among 100 000.
constexpr const char *kTopCalled = "SELECT cdo, count(*) FROM calls GROUP BY cdo ORDER BY 2 DESC, cdo LIMIT 20";

void SqliteRun(const std::string &asPath, const char *pSql) {
  sqlite3 *pDb = nullptr;
  if (sqlite3_open_v2(asPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, pSql, -1, &pStatement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(pStatement) == SQLITE_ROW) {
      }
    }
    sqlite3_finalize(pStatement);
  }
  sqlite3_close(pDb);
}

template <typename F>
double BestOfThree(F &&f) {
  double dBest = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    dBest = std::min(dBest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return dBest;
}

// Range 0: SQLite, 1: PostgreSQL; range 1: 0 every unit, 1 one of the ten.
void BM_ReportFromDatabase(benchmark::State &state) {
  const bool bPostgres = state.range(0) == 1;
  ReportFilter filter;
  if (state.range(1) == 1) filter.units = {"unit3"};
  std::string asTarget;
  std::function<uint64_t()> count;
  std::function<void()> topCalled;
  if (bPostgres) {
    if (Postgres() == nullptr) {
      state.SkipWithError("no PostgreSQL server");
      return;
    }
    asTarget = Postgres()->Uri();
    count = PostgresCount;
    topCalled = [] { Postgres()->Query(kTopCalled); };
    if (PostgresCount() != kRecordCount) Postgres()->Sql("DROP TABLE IF EXISTS calls, imports");
  } else {
    const std::string asPath = (BenchFolder() / "calls.sqlite").string();
    asTarget = "sqlite:" + asPath;
    count = [asPath] { return SqliteCount(asPath); };
    topCalled = [asPath] { SqliteRun(asPath, "SELECT cdo, count(*) FROM calls NOT INDEXED GROUP BY cdo ORDER BY 2 DESC, cdo LIMIT 20"); };
    if (SqliteCount(asPath) != kRecordCount) {
      std::error_code ec;
      for (const char *pSuffix : {"", "-wal", "-shm", "-journal"}) fs::remove(asPath + pSuffix, ec);
    }
  }
  if (!EnsureStored(asTarget, count())) {
    state.SkipWithError("the records could not be stored");
    return;
  }
  if (bPostgres) Postgres()->Sql("VACUUM ANALYZE calls");
  const double dCount = BestOfThree([&] { benchmark::DoNotOptimize(count()); });
  const double dTopCalled = BestOfThree(topCalled);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ReportOutcome outcome = ComputeReportFromDatabase(asTarget, filter);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.eResult != EReportResult::kDone ||
        outcome.report.totals.calls != (filter.units.empty() ? kRecordCount : kRecordCount / 10)) {
      state.SkipWithError(("report failed: " + outcome.asMessage).c_str());
      break;
    }
    state.SetIterationTime(dSeconds);
    state.counters["x_count"] = dSeconds / dCount;
    state.counters["count_ms"] = dCount * 1000;
    state.counters["x_top_called"] = dSeconds / dTopCalled;
    state.counters["top_called_ms"] = dTopCalled * 1000;
  }
  state.counters["peak_MB"] = static_cast<double>(bench::PeakRssKb()) / 1024.0;
}

BENCHMARK(BM_ReportFromDatabase)->ArgNames({"postgres", "one_unit"})->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
