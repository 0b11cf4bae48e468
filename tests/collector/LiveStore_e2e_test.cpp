// `Collect --database`: sixteen units stream while the headless Collector
// stores their calls into SQLite or a private PostgreSQL server as they end;
// the server is stopped and started again in the middle, the Collector is
// killed (SIGKILL) and started again, and a rotation happens in between.
// Afterwards "calls" holds exactly the records of "Simple.dat" and the rotated
// file, each once, and `Extract -b --database` of the rotated file adds nothing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fnmatch.h>
#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <set>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"
#include "collector/LiveStore.h"
#include "platform/IniFile.h"
#include "support/PostgresServer.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);
constexpr int kUnits = 16;
constexpr const char *kRotatedPattern = "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]---[0-9][0-9]-[0-9][0-9].dat";

// The keys of the records of a data file, added to keys; false when one is
// there twice.
bool AddKeysOf(const std::string &sPath, std::multiset<std::string> &keys, std::size_t &uiRecords) {
  const std::string s = ReadWholeFile(sPath);
  uiRecords = 0;
  if (s.size() < kDataFileHeaderSize) return false;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= s.size(); i += kRecordSize) {
    SimpleRecord record;
    std::memcpy(&record, s.data() + i, kRecordSize);
    keys.insert(RecordKeyText(record));
    ++uiRecords;
  }
  return true;
}

std::vector<std::string> RotatedFiles(const std::string &sFolder) {
  std::vector<std::string> names;
  if (DIR *pDir = ::opendir(sFolder.c_str())) {
    while (dirent *pEntry = ::readdir(pDir)) {
      if (::fnmatch(kRotatedPattern, pEntry->d_name, 0) == 0) names.emplace_back(pEntry->d_name);
    }
    ::closedir(pDir);
  }
  return names;
}

class CDatabase {
 public:
  virtual ~CDatabase() = default;
  virtual std::string Target() const = 0;
  // The record keys of "calls" (lower-case hexadecimal), one entry per row.
  virtual std::multiset<std::string> Keys() const = 0;
  // SUM(records_stored), SUM(records_present) of "imports".
  virtual std::pair<long long, long long> Imports() const = 0;
  // Where the database keeps traffic summaries: whether they are complete
  // and count what "calls" holds.
  virtual bool SummariesAgree() const { return true; }
  virtual bool CanStop() const { return false; }
  virtual bool StopServer() { return false; }
  virtual bool StartServer() { return false; }
};

class CSqliteDatabase : public CDatabase {
 public:
  explicit CSqliteDatabase(std::string sPath) : m_sPath(std::move(sPath)) {}
  std::string Target() const override { return "sqlite:" + m_sPath; }
  std::multiset<std::string> Keys() const override {
    std::multiset<std::string> keys;
    for (const auto &row : Query("SELECT lower(hex(record_key)) FROM calls")) keys.insert(row);
    return keys;
  }
  std::pair<long long, long long> Imports() const override {
    const auto rows = Query("SELECT coalesce(sum(records_stored), 0) || ' ' || coalesce(sum(records_present), 0) "
                            "FROM imports");
    long long a = -1, b = -1;
    if (!rows.empty()) std::sscanf(rows[0].c_str(), "%lld %lld", &a, &b);
    return {a, b};
  }

 private:
  std::vector<std::string> Query(const char *pSql) const {
    std::vector<std::string> rows;
    sqlite3 *pDb = nullptr;
    if (sqlite3_open_v2(m_sPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(pDb, 5000);
      sqlite3_stmt *pStatement = nullptr;
      if (sqlite3_prepare_v2(pDb, pSql, -1, &pStatement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(pStatement) == SQLITE_ROW) {
          rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(pStatement, 0)));
        }
      }
      sqlite3_finalize(pStatement);
    }
    sqlite3_close(pDb);
    return rows;
  }
  std::string m_sPath;
};

class CPostgresDatabase : public CDatabase {
 public:
  explicit CPostgresDatabase(const std::string &sFolder) : m_server(sFolder) {}
  bool Start() { return m_server.Start(false); }
  std::string Target() const override { return m_server.Uri(); }
  std::multiset<std::string> Keys() const override {
    std::multiset<std::string> keys;
    for (const auto &row : m_server.Query("SELECT encode(record_key, 'hex') FROM calls")) keys.insert(row[0]);
    return keys;
  }
  std::pair<long long, long long> Imports() const override {
    const auto rows =
        m_server.Query("SELECT coalesce(sum(records_stored), 0), coalesce(sum(records_present), 0) FROM imports");
    if (rows.empty()) return {-1, -1};
    return {std::stoll(rows[0][0]), std::stoll(rows[0][1])};
  }
  bool SummariesAgree() const override {
    const auto rows = m_server.Query(
        "SELECT (SELECT count(*) FROM report_summary_state) = 1 AND (SELECT sum(calls) FROM report_counts) + "
        "(SELECT COALESCE(sum(calls), 0) FROM report_undated) = (SELECT count(*) FROM calls) AND (SELECT sum(calls) "
        "FROM report_called) = (SELECT count(*) FROM calls WHERE COALESCE(start_date_time, disc_date_time) IS NOT "
        "NULL AND cdo <> '') AND (SELECT sum(change) FROM report_hours) = 0");
    return rows.size() == 1 && rows[0][0] == "t";
  }
  bool CanStop() const override { return true; }
  bool StopServer() override { return m_server.Stop(true); }
  bool StartServer() override { return m_server.Start(false); }

 private:
  CPostgresServer m_server;
};

void StartUnits(CInstallFolder &folder, std::vector<std::unique_ptr<CChildProcess>> &sims) {
  std::string sOut, sErr;
  for (int i = 0; i < kUnits; ++i) {
    const std::string sTag = "sim" + std::to_string(i);
    sims.push_back(std::make_unique<CChildProcess>());
    const int iPort = StartSimulator(
        folder, *sims.back(), {"--events", "100000000", "--rate", "25", "--seed", std::to_string(i + 1), "--quiet"},
        sTag);
    ASSERT_GT(iPort, 0);
    ASSERT_EQ(RunProgram(folder.File("Collect"),
                         {"--add", "U" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                         sErr),
              0)
        << sErr;
  }
}

void StartCollector(CInstallFolder &folder, CChildProcess &collector, const std::string &sRun) {
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect" + sRun + ".out"),
                              folder.File("collect" + sRun + ".err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect" + sRun + ".out")).find("SEND Collector") !=
                                   std::string::npos; },
                      10000))
      << ReadWholeFile(folder.File("collect" + sRun + ".err"));
}

// The records of "Simple.dat" and the rotated files.
std::multiset<std::string> FileKeys(CInstallFolder &folder, std::size_t &uiRotated) {
  std::multiset<std::string> keys;
  std::size_t uiRecords = 0;
  AddKeysOf(folder.File("Simple.dat"), keys, uiRecords);
  uiRotated = 0;
  for (const std::string &sName : RotatedFiles(folder.Path().string())) {
    AddKeysOf(folder.File(sName), keys, uiRecords);
    uiRotated += uiRecords;
  }
  return keys;
}

void RunLiveStore(CInstallFolder &folder, CDatabase &database) {
  std::string sOut, sErr;
  // The targets of the Extractor, refused as it refuses them.
  EXPECT_EQ(RunProgram(folder.File("Collect"), {"--database", "sqlite::memory:"}, sOut, sErr), 1);
  EXPECT_NE(sErr.find("in memory"), std::string::npos) << sErr;
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--database", database.Target()}, sOut, sErr), 0) << sErr;

  std::vector<std::unique_ptr<CChildProcess>> sims;
  ASSERT_NO_FATAL_FAILURE(StartUnits(folder, sims));
  CChildProcess first;
  ASSERT_NO_FATAL_FAILURE(StartCollector(folder, first, "1"));
  ASSERT_TRUE(WaitFor([&] { return database.Keys().size() >= 100; }, 20000))
      << ReadWholeFile(folder.File("collect1.err"));
  if (database.CanStop()) {
    // The database goes away for a while: the calls go on into "Simple.dat".
    ASSERT_TRUE(database.StopServer());
    std::size_t uiRotated = 0;
    const std::size_t uiBefore = FileKeys(folder, uiRotated).size();
    ASSERT_TRUE(WaitFor([&] { return FileKeys(folder, uiRotated).size() > uiBefore + 200; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect1.err")).find("cannot be reached") !=
                                     std::string::npos; },
                        10000));
    ASSERT_TRUE(database.StartServer());
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect1.err")).find("works again") !=
                                     std::string::npos; },
                        20000))
        << ReadWholeFile(folder.File("collect1.err"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  first.Signal(SIGKILL);
  int iStatus = 0;
  ASSERT_TRUE(first.Wait(10000, iStatus));

  // The next start rotates "Simple.dat" first (an autosave moment missed).
  {
    CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    ASSERT_TRUE(ini.WriteBool("Setting", "Autosave", true));
    ASSERT_TRUE(ini.WriteInteger("Setting", "Autosave Next Timeout - Year", local.tm_year + 1900));
    ASSERT_TRUE(ini.WriteInteger("Setting", "Autosave Next Timeout - Month", 1));
    ASSERT_TRUE(ini.WriteInteger("Setting", "Autosave Next Timeout - Day", 1));
    ASSERT_TRUE(ini.WriteInteger("Setting", "Autosave Next Timeout - Hour", 0));
    ASSERT_TRUE(ini.WriteInteger("Setting", "Autosave Next Timeout - Minute", 0));
  }
  CChildProcess second;
  ASSERT_NO_FATAL_FAILURE(StartCollector(folder, second, "2"));
  ASSERT_EQ(RotatedFiles(folder.Path().string()).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int iStatus2 = 0;
  for (auto &pSim : sims) {
    pSim->Signal(SIGTERM);
    pSim->Wait(10000, iStatus2);
  }

  // Everything in the files reaches the database, each record once.
  std::size_t uiRotated = 0;
  std::multiset<std::string> files;
  ASSERT_TRUE(WaitFor(
      [&] {
        files = FileKeys(folder, uiRotated);
        return database.Keys() == files;
      },
      30000))
      << "files " << files.size() << ", database " << database.Keys().size() << "\n"
      << ReadWholeFile(folder.File("collect2.err"));
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
  EXPECT_GT(uiRotated, 300u);
  second.Signal(SIGTERM);
  ASSERT_TRUE(second.Wait(20000, iStatus));
  EXPECT_EQ(iStatus, 0);
  const std::string sErr1 = ReadWholeFile(folder.File("collect1.err"));
  if (database.CanStop()) {
    // Said once per outage, not once per retry.
    EXPECT_EQ(sErr1.find("cannot be reached"), sErr1.rfind("cannot be reached")) << sErr1;
  }

  // The background extraction of the rotated file stores nothing new.
  ASSERT_EQ(RunProgram(folder.File("Extract"), {"--make-mask", folder.File("all.msk"), "--fields", "Qel-name"}, sOut,
                       sErr),
            0)
      << sErr;
  EXPECT_EQ(RunProgram(folder.File("Extract"),
                       {"-p" + folder.Path().string(), "-m" + folder.File("all.msk"), "-b", "--database",
                        database.Target()},
                       sOut, sErr),
            0)
      << sErr;
  EXPECT_EQ(database.Imports(), std::make_pair(0LL, static_cast<long long>(uiRotated)));
  EXPECT_EQ(database.Keys(), files);
  EXPECT_TRUE(database.SummariesAgree());
}

TEST(LiveStoreEndToEnd, ARefusedDatabaseKeyEndsTheStartWithStatusOne) {
  CInstallFolder folder("live_refused");
  {
    CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
    ASSERT_TRUE(ini.WriteString("Setting", "Database", "sqlite::memory:"));
  }
  CChildProcess collector;
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  int iStatus = 0;
  ASSERT_TRUE(collector.Wait(10000, iStatus));
  EXPECT_EQ(iStatus, 1);
  const std::string sErr = ReadWholeFile(folder.File("collect.err"));
  EXPECT_NE(sErr.find("The setting \"Database\""), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("its setting \"Database\" is refused"), std::string::npos) << sErr;
  EXPECT_NE(ReadWholeFile(folder.File("Collect.log")).find("is refused"), std::string::npos);
}

TEST(LiveStoreEndToEnd, SixteenUnitsIntoSqliteAcrossAKillAndARotation) {
  CInstallFolder folder("live_sqlite");
  CSqliteDatabase database(folder.File("calls.sqlite"));
  RunLiveStore(folder, database);
}

TEST(LiveStoreEndToEnd, SixteenUnitsIntoPostgresAcrossAnOutageAKillAndARotation) {
  if (!CPostgresServer::Available()) GTEST_SKIP() << "no PostgreSQL server installed";
  CInstallFolder folder("live_pg");
  CPostgresDatabase database(folder.File("pg"));
  ASSERT_TRUE(database.Start());
  RunLiveStore(folder, database);
}

}  // namespace
}  // namespace qel
