// The live store under sixteen units streaming as fast as they can (a
// whole-program run, no Google Benchmark): call events stored per second into
// "Simple.dat" without a database, with `--database sqlite:...` and with a
// private PostgreSQL server (each also with `--tariffs`, the costs written
// with the calls), and for each database the time from a call
// event's arrival (its record on the disk in "Simple.dat") to its row being
// visible in "calls": the median and the 90th percentile over every record.
// Each case runs three times; the medians are printed.
//
//   bench_collector_live_store [EVENTS_PER_UNIT] [RATE_PER_UNIT]
// RATE_PER_UNIT 0 (the default) streams as fast as the units can.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/ProcessSupport.h"  // tests/collector
#include "support/PostgresServer.h"    // tests/support

namespace {

using namespace qel;
using test::CChildProcess;
using test::CInstallFolder;
using test::ReadWholeFile;
using test::RunProgram;
using test::WaitFor;

constexpr int kUnits = 16;
using Clock = std::chrono::steady_clock;

std::filesystem::path BenchFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// The rows of "calls" visible, by the live store's progress, which commits
// with them (the runs make no rotation); -1 when it cannot tell. Far cheaper
// than counting the rows, which would slow the server under measurement.
class CRowCounter {
 public:
  virtual ~CRowCounter() = default;
  virtual long long Count() = 0;
};

class CSqliteCounter : public CRowCounter {
 public:
  explicit CSqliteCounter(std::string sPath) : m_sPath(std::move(sPath)) {}
  ~CSqliteCounter() override { sqlite3_close(m_pDb); }
  long long Count() override {
    if (m_pDb == nullptr && sqlite3_open_v2(m_sPath.c_str(), &m_pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(m_pDb);
      m_pDb = nullptr;
      return -1;
    }
    sqlite3_stmt *pStatement = nullptr;
    long long iCount = -1;
    if (sqlite3_prepare_v2(m_pDb, "SELECT position FROM live_progress", -1, &pStatement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(pStatement) == SQLITE_ROW) {
      iCount = sqlite3_column_int64(pStatement, 0);
    }
    sqlite3_finalize(pStatement);
    return iCount;
  }

 private:
  std::string m_sPath;
  sqlite3 *m_pDb = nullptr;
};

class CPostgresCounter : public CRowCounter {
 public:
  explicit CPostgresCounter(std::string sUri) : m_sUri(std::move(sUri)) {}
  ~CPostgresCounter() override { PQfinish(m_pConn); }
  long long Count() override {
    if (m_pConn == nullptr || PQstatus(m_pConn) != CONNECTION_OK) {
      PQfinish(m_pConn);
      m_pConn = PQconnectdb(m_sUri.c_str());
      if (PQstatus(m_pConn) != CONNECTION_OK) return -1;
    }
    PGresult *pResult = PQexec(m_pConn, "SELECT position FROM live_progress");
    const long long iCount = PQresultStatus(pResult) == PGRES_TUPLES_OK && PQntuples(pResult) > 0
                                 ? std::atoll(PQgetvalue(pResult, 0, 0))
                                 : -1;
    PQclear(pResult);
    return iCount;
  }

 private:
  std::string m_sUri;
  PGconn *m_pConn = nullptr;
};

struct SResult {
  double dEventsPerSecond = 0;
  double dMedianLatency = 0;   // seconds
  double dP90Latency = 0;
  bool bComplete = false;
};

// A tariff file of a few destinations and a default, for the runs with costs.
constexpr const char kTariffs[] =
    "currency EUR 2\n0 National 0.05 0.12 60 60\n00 International 0.10 0.90 30 6\n1 Local 0 0.02 60 60 Mon-Fri "
    "08:00-18:00\n1 Local 0 0.01 60 60\n* Other 0 0.30 1 1\n";

SResult RunOnce(const std::string &sTarget, CRowCounter *pCounter, int iEvents, int iRate, bool bCosts = false) {
  SResult result;
  CInstallFolder folder("live_bench", BenchFolder());
  std::string sOut, sErr;
  if (!sTarget.empty()) RunProgram(folder.File("Collect"), {"--database", sTarget}, sOut, sErr);
  if (bCosts) {
    std::ofstream(folder.File("tariffs.txt")) << kTariffs;
    RunProgram(folder.File("Collect"), {"--tariffs", folder.File("tariffs.txt")}, sOut, sErr);
  }
  std::vector<std::unique_ptr<CChildProcess>> sims;
  for (int i = 0; i < kUnits; ++i) {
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
  const uint64_t uiExpected = static_cast<uint64_t>(kUnits) * static_cast<uint64_t>(iEvents);
  const std::string sData = folder.File("Simple.dat");
  auto storedRecords = [&]() -> uint64_t {
    std::error_code error;
    const auto uiSize = std::filesystem::file_size(sData, error);
    return error || uiSize < kDataFileHeaderSize ? 0 : (uiSize - kDataFileHeaderSize) / sizeof(SimpleRecord);
  };
  CChildProcess collector;
  collector.Start(folder.File("Collect"), {"--headless"}, "/dev/null", folder.File("collect.err"));
  // arrival[k]: when the file first held k + 1 records; visible likewise for the rows.
  std::vector<Clock::time_point> arrival;
  std::vector<Clock::time_point> visible;
  arrival.reserve(uiExpected);
  visible.reserve(uiExpected);
  Clock::time_point start{};
  Clock::time_point end{};
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < deadline) {
    const uint64_t uiStored = storedRecords();
    const auto now = Clock::now();
    if (arrival.empty() && uiStored > 0) start = now;
    while (arrival.size() < std::min(uiStored, uiExpected)) arrival.push_back(now);
    if (arrival.size() == uiExpected && end == Clock::time_point{}) end = now;
    if (pCounter != nullptr) {
      const long long iRows = pCounter->Count();
      const auto seen = Clock::now();
      while (iRows > 0 && visible.size() < std::min<uint64_t>(static_cast<uint64_t>(iRows), arrival.size())) {
        visible.push_back(seen);
      }
      if (visible.size() == uiExpected) break;
    } else if (end != Clock::time_point{}) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.bComplete = arrival.size() == uiExpected && (pCounter == nullptr || visible.size() == uiExpected);
  if (end != Clock::time_point{} && !arrival.empty()) {
    result.dEventsPerSecond = static_cast<double>(uiExpected) / std::chrono::duration<double>(end - start).count();
  }
  if (!visible.empty()) {
    std::vector<double> latencies;
    for (std::size_t i = 0; i < visible.size(); ++i) {
      latencies.push_back(std::chrono::duration<double>(visible[i] - arrival[i]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    result.dMedianLatency = latencies[latencies.size() / 2];
    result.dP90Latency = latencies[latencies.size() * 9 / 10];
  }
  collector.Signal(SIGTERM);
  int iStatus = 0;
  collector.Wait(60000, iStatus);
  for (auto &pSim : sims) pSim->Signal(SIGTERM);
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Report(const char *pCase, const std::vector<SResult> &runs, double dBase) {
  std::vector<double> rates, medians, p90s;
  bool bComplete = true;
  for (const SResult &run : runs) {
    rates.push_back(run.dEventsPerSecond);
    medians.push_back(run.dMedianLatency);
    p90s.push_back(run.dP90Latency);
    bComplete = bComplete && run.bComplete;
  }
  const double dRate = Median(rates);
  std::printf("%-12s events_per_s %9.0f", pCase, dRate);
  if (dBase > 0) std::printf("  of_plain %5.1f %%", 100.0 * dRate / dBase);
  if (Median(medians) > 0) std::printf("  latency_median_s %.3f  latency_p90_s %.3f", Median(medians), Median(p90s));
  std::printf("%s\n", bComplete ? "" : "  (INCOMPLETE)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  const int iEvents = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int iRate = argc > 2 ? std::atoi(argv[2]) : 0;
  constexpr int kRuns = 3;
  std::printf("%d units x %d call events, rate %s\n", kUnits, iEvents,
              iRate == 0 ? "as fast as possible" : (std::to_string(iRate) + "/s per unit").c_str());
  std::vector<SResult> plain, sqlite, postgres, sqliteCosts, postgresCosts;
  test::CTempFolder pgFolder("live_bench_pg", BenchFolder());
  qel::test::CPostgresServer server(pgFolder.Path() / "pg");
  const bool bPostgres = qel::test::CPostgresServer::Available() && server.Start(true);
  for (int iRun = 0; iRun < kRuns; ++iRun) {
    plain.push_back(RunOnce("", nullptr, iEvents, iRate));
    const std::string sDb = (BenchFolder() / ("live_bench_" + std::to_string(::getpid()) + ".sqlite")).string();
    {
      CSqliteCounter counter(sDb);
      sqlite.push_back(RunOnce("sqlite:" + sDb, &counter, iEvents, iRate));
    }
    for (const char *pSuffix : {"", "-wal", "-shm"}) std::filesystem::remove(sDb + pSuffix);
    {
      CSqliteCounter counter(sDb);
      sqliteCosts.push_back(RunOnce("sqlite:" + sDb, &counter, iEvents, iRate, true));
    }
    for (const char *pSuffix : {"", "-wal", "-shm"}) std::filesystem::remove(sDb + pSuffix);
    if (bPostgres) {
      server.Sql("DROP TABLE IF EXISTS calls, imports, live_progress, call_costs");
      {
        CPostgresCounter counter(server.Uri());
        postgres.push_back(RunOnce(server.Uri(), &counter, iEvents, iRate));
      }
      server.Sql("DROP TABLE IF EXISTS calls, imports, live_progress, call_costs");
      CPostgresCounter counter(server.Uri());
      postgresCosts.push_back(RunOnce(server.Uri(), &counter, iEvents, iRate, true));
    }
  }
  const double dBase = Median([&] {
    std::vector<double> v;
    for (const SResult &r : plain) v.push_back(r.dEventsPerSecond);
    return v;
  }());
  Report("plain", plain, 0);
  Report("sqlite", sqlite, dBase);
  Report("sqlite+cost", sqliteCosts, dBase);
  if (bPostgres) {
    Report("postgres", postgres, dBase);
    Report("pg+cost", postgresCosts, dBase);
  }
  return 0;
}
