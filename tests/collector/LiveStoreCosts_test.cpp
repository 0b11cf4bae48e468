// The live store with a tariff file: the calls it stores get their rows of
// "call_costs" (exactly the good outgoing calls, rated or unrated) in the
// transaction of their rows of "calls", in SQLite and PostgreSQL; and the
// settings that name the tariff file and the directory.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "collector/GeneralSettings.h"
#include "collector/LiveStore.h"
#include "collector/SimpleDataFile.h"
#include "platform/IniFile.h"
#include "report/ReportFixture.h"
#include "store/PipelinedStore.h"
#include "support/PostgresServer.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::MakeCall;
using test::Time;

const char kTariffs[] = "currency EUR 2\n1 Local 0.10 0.60 60 60\n2 Mobile 0 0.30 1 1 Mon-Fri 08:00-18:00\n";
const char kDirectory[] = "100 Ann Sales\n2* Team2 Support\n";

// What call_costs says of a call: tariff (or "NULL"), prefix, billed seconds,
// cost, currency, decimals, department, person.
using CostRows = std::map<std::string, std::string>;   // upper-case hexadecimal key -> row

std::vector<SimpleRecord> Calls() {
  return {
      // Friday: Local, 61 s billed 120 s: 0.10 + 0.60 * 2 = 1.30 (Ann, Sales).
      MakeCall({"Alpha", Time(2024, 3, 1, 10, 0), Time(2024, 3, 1, 10, 1, 1), 1, 61, 0, "100", "123", 0}),
      // Friday 17:00: Mobile 1/1: 0.30 * 30 / 60 = 0.15 (Team2, Support).
      MakeCall({"Alpha", Time(2024, 3, 1, 17, 0), Time(2024, 3, 1, 17, 0, 30), 1, 30, 0, "200", "250", 0}),
      // Saturday: no band holds it: unrated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 30), 1, 30, 0, "200", "250", 0}),
      // Incoming, failed and transit calls are not rated.
      MakeCall({"Beta", Time(2024, 3, 2, 10, 0), Time(2024, 3, 2, 10, 0, 45), 1, 45, 1, "100", "123", 0}),
      MakeCall({"Beta", Time(2024, 3, 2, 11, 0), Time(2024, 3, 2, 11, 0), 0, 0, 0, "100", "123", 17}),
      MakeCall({"Beta", Time(2024, 3, 2, 11, 0), Time(2024, 3, 2, 11, 1), 1, 60, 2, "100", "123", 0}),
  };
}

std::string UpperKey(const SimpleRecord &record) {
  std::string sKey = RecordKeyText(record);
  for (char &c : sKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return sKey;
}

// The rows the calls above must give.
CostRows ExpectedCosts() {
  const auto calls = Calls();
  return {
      {UpperKey(calls[0]), "Local 1 120 130 EUR 2 Sales Ann"},
      {UpperKey(calls[1]), "Mobile 2 30 15 EUR 2 Support Team2"},
      {UpperKey(calls[2]), "NULL NULL 0 0 EUR 2 Support Team2"},
  };
}

constexpr const char *kCostQuery =
    "SELECT upper(hex(record_key)), coalesce(tariff_name, 'NULL') || ' ' || coalesce(prefix, 'NULL') || ' ' || "
    "billed_seconds || ' ' || cost || ' ' || currency || ' ' || decimals || ' ' || department || ' ' || person "
    "FROM call_costs";

std::vector<std::vector<std::string>> SqliteRows(const std::string &sDb, const char *pSql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3 *pDb = nullptr;
  if (sqlite3_open_v2(sDb.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(pDb, 5000);
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, pSql, -1, &pStatement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(pStatement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(pStatement); ++c) {
          const unsigned char *p = sqlite3_column_text(pStatement, c);
          row.emplace_back(p != nullptr ? reinterpret_cast<const char *>(p) : "");
        }
        rows.push_back(std::move(row));
      }
    }
    sqlite3_finalize(pStatement);
  }
  sqlite3_close(pDb);
  return rows;
}

CostRows AsCostRows(const std::vector<std::vector<std::string>> &rows) {
  CostRows costs;
  for (const auto &row : rows) costs[row[0]] = row[1];
  return costs;
}

std::shared_ptr<const CRating> Rating() {
  auto pTariffs = std::make_shared<CTariffs>();
  auto pDirectory = std::make_shared<CDirectory>();
  std::string sError;
  EXPECT_TRUE(pTariffs->Parse(kTariffs, sError)) << sError;
  EXPECT_TRUE(pDirectory->Parse(kDirectory, sError)) << sError;
  return std::make_shared<const CRating>(pTariffs, pDirectory);
}

// The writer, whose costs fail while the test says so.
class CCostsFailWriter : public CRowWriter {
 public:
  CCostsFailWriter(std::unique_ptr<CRowWriter> pInner, std::atomic<bool> &bFail)
      : m_pInner(std::move(pInner)), m_bFail(bFail) {}
  bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) override {
    return Pass(m_pInner->BeginFile(asFileName, uiFileSize));
  }
  bool WriteRow(const CCallRow &row) override { return Pass(m_pInner->WriteRow(row)); }
  bool CommitFile(StoreCounts &counts) override { return Pass(m_pInner->CommitFile(counts)); }
  void RollbackFile() noexcept override { m_pInner->RollbackFile(); }
  bool ReadProgress(SLiveProgress &progress) override { return Pass(m_pInner->ReadProgress(progress)); }
  bool CommitProgress(const SLiveProgress &progress, StoreCounts &counts) override {
    return Pass(m_pInner->CommitProgress(progress, counts));
  }
  bool WriteCosts(const std::vector<SCallCost> &costs) override {
    ++m_iCostCalls;
    return m_bFail ? Fail("disk full") : Pass(m_pInner->WriteCosts(costs));
  }
  std::atomic<int> m_iCostCalls{0};

 private:
  bool Pass(bool bOk) { return bOk || Fail(m_pInner->Error()); }
  std::unique_ptr<CRowWriter> m_pInner;
  std::atomic<bool> &m_bFail;
};

class LiveStoreCostsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_data.OpenSimpleDataFile(nullptr)); }

  std::unique_ptr<CLiveStore> MakeStore(std::unique_ptr<CRowWriter> pWriter) {
    SLiveStoreTimings timings;
    timings.firstRetry = std::chrono::milliseconds(20);
    timings.lastRetry = std::chrono::milliseconds(40);
    timings.gather = std::chrono::milliseconds(5);
    auto pStore = std::make_unique<CLiveStore>(m_data, std::move(pWriter), nullptr, timings);
    pStore->SetRating(Rating());
    return pStore;
  }

  void AppendCalls() {
    for (const SimpleRecord &record : Calls()) {
      std::string sError;
      ASSERT_TRUE(m_data.AppendSimpleRecord(reinterpret_cast<const char *>(&record), sizeof record, sError)) << sError;
    }
  }

  test::CTempFolder m_folder{"livecosts"};
  CSimpleDataFile m_data{m_folder.File("Simple.dat")};
};

bool WaitUntil(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(LiveStoreCostsTest, SqliteGetsTheCostsOfExactlyTheGoodOutgoingCallsWithTheirRows) {
  const std::string sDb = m_folder.File("calls.sqlite");
  std::atomic<bool> bFail{true};
  auto pWriter = std::make_unique<CCostsFailWriter>(MakeSqliteRowWriter(sDb), bFail);
  CCostsFailWriter *pSpy = pWriter.get();
  auto pStore = MakeStore(std::move(pWriter));
  ASSERT_TRUE(pStore->Start());
  AppendCalls();
  // While the costs cannot be written, neither are the calls: a call is
  // never stored without its cost.
  ASSERT_TRUE(WaitUntil([&] { return pSpy->m_iCostCalls >= 3; }));
  EXPECT_TRUE(SqliteRows(sDb, "SELECT 1 FROM calls").empty());
  EXPECT_EQ(pStore->Backlog(), Calls().size());
  bFail = false;
  ASSERT_TRUE(WaitUntil([&] { return pStore->Backlog() == 0; }));
  pStore->Stop();
  EXPECT_EQ(SqliteRows(sDb, "SELECT 1 FROM calls").size(), Calls().size());
  EXPECT_EQ(AsCostRows(SqliteRows(sDb, kCostQuery)), ExpectedCosts());
  const auto stamp = SqliteRows(sDb, "SELECT DISTINCT rated_at FROM call_costs");
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_EQ(stamp[0][0].size(), 19u);   // "YYYY-MM-DD HH:MM:SS"
}

TEST_F(LiveStoreCostsTest, ARecordStoredAgainKeepsTheCostStoredFirst) {
  const std::string sDb = m_folder.File("calls.sqlite");
  AppendCalls();
  auto pStore = MakeStore(MakeSqliteRowWriter(sDb));
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitUntil([&] { return pStore->Backlog() == 0; }));
  pStore->Stop();
  // The progress is lost (a database copied back without it): the same
  // records are stored again under a changed tariff; nothing is doubled
  // and the costs stay.
  {
    sqlite3 *pDb = nullptr;
    ASSERT_EQ(sqlite3_open(sDb.c_str(), &pDb), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pDb, "DELETE FROM live_progress", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(pDb);
  }
  auto pTariffs = std::make_shared<CTariffs>();
  std::string sError;
  ASSERT_TRUE(pTariffs->Parse("currency EUR 2\n* Any 9 9 1 1\n", sError)) << sError;
  pStore = MakeStore(MakeSqliteRowWriter(sDb));
  pStore->SetRating(std::make_shared<const CRating>(pTariffs, nullptr));
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitUntil([&] { return !SqliteRows(sDb, "SELECT 1 FROM live_progress WHERE position = 6").empty(); }));
  pStore->Stop();
  EXPECT_EQ(SqliteRows(sDb, "SELECT 1 FROM calls").size(), Calls().size());
  EXPECT_EQ(AsCostRows(SqliteRows(sDb, kCostQuery)), ExpectedCosts());
}

TEST_F(LiveStoreCostsTest, PostgresGetsTheSameCosts) {
  if (!test::CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  test::CPostgresServer server(m_folder.Path() / "server");
  ASSERT_TRUE(server.Start(false));
  AppendCalls();
  auto pStore = MakeStore(MakePostgresRowWriter(server.Uri()));
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitUntil([&] { return pStore->Backlog() == 0; }));
  // The server names the session after its program.
  EXPECT_EQ(server.Query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'QEL Collector'")[0][0], "1");
  pStore->Stop();
  CostRows costs;
  for (const auto &row : server.Query(
           "SELECT upper(encode(record_key, 'hex')), coalesce(tariff_name, 'NULL') || ' ' || coalesce(prefix, 'NULL') "
           "|| ' ' || billed_seconds || ' ' || cost || ' ' || currency || ' ' || decimals || ' ' || department || ' ' "
           "|| person FROM call_costs")) {
    costs[row[0]] = row[1];
  }
  EXPECT_EQ(costs, ExpectedCosts());
  EXPECT_EQ(server.Query("SELECT count(*) FROM calls")[0][0], "6");
}

TEST(LiveStoreCostSettings, FilesAreCheckedBeforeTheirKeysAreWritten) {
  test::CTempFolder folder("livecosts_ini");
  std::ofstream(folder.File("good.tariffs")) << kTariffs;
  std::ofstream(folder.File("good.directory")) << kDirectory;
  std::ofstream(folder.File("bad.tariffs")) << "currency EUR 2\n1 Local 0.10 abc 60 60\n";
  std::ofstream(folder.File("bad.directory")) << "100 Ann Sales\n100 Bob\n";
  std::filesystem::create_directory(folder.File("folder"));
  CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  std::string sError;
  ASSERT_TRUE(WriteCostFileSetting(ini, kTariffsKey, folder.File("good.tariffs"), sError)) << sError;
  ASSERT_TRUE(WriteCostFileSetting(ini, kDirectoryKey, folder.File("good.directory"), sError)) << sError;
  const struct {
    const char *pKey;
    std::string sPath;
    const char *pReason;   // in the error
  } refusals[] = {
      {kTariffsKey, folder.File("bad.tariffs"), "line 2: "},
      {kTariffsKey, folder.File("missing.tariffs"), "missing.tariffs"},
      {kTariffsKey, folder.File("folder"), "folder"},
      {kTariffsKey, folder.File("good.directory"), "line 1: "},
      {kDirectoryKey, folder.File("bad.directory"), "line 2: "},
  };
  for (const auto &refusal : refusals) {
    EXPECT_FALSE(WriteCostFileSetting(ini, refusal.pKey, refusal.sPath, sError)) << refusal.sPath;
    EXPECT_NE(sError.find(refusal.pReason), std::string::npos) << sError;
  }
  // Unchanged by the refusals, and what the store loads.
  EXPECT_EQ(ini.ReadString(kSettingSection, kTariffsKey, ""), folder.File("good.tariffs"));
  EXPECT_EQ(ini.ReadString(kSettingSection, kDirectoryKey, ""), folder.File("good.directory"));
  const auto pRating = LoadLiveRating(ini, sError);
  ASSERT_NE(pRating, nullptr) << sError;
  EXPECT_TRUE(pRating->HasDirectory());
  EXPECT_EQ(pRating->Tariffs().Currency(), "EUR");

  // A file that went bad since is said, and no rating is used.
  std::ofstream(folder.File("good.tariffs")) << "currency EUR 2\n1 Local\n";
  EXPECT_EQ(LoadLiveRating(ini, sError), nullptr);
  EXPECT_NE(sError.find("setting \"Tariffs\""), std::string::npos) << sError;
  EXPECT_NE(sError.find("line 2: "), std::string::npos) << sError;

  ASSERT_TRUE(WriteCostFileSetting(ini, kTariffsKey, "off", sError));
  EXPECT_EQ(LoadLiveRating(ini, sError), nullptr);
  EXPECT_EQ(sError, "");   // none set: no rating, nothing to say
}

}  // namespace
}  // namespace qel
