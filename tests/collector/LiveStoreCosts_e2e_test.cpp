// `Collect --tariffs` and `--directory`: the checks of the files, and a
// headless Collector whose live store writes the costs of exactly the good
// outgoing calls into call_costs; a tariff file that went bad is said at the
// start and the calls are stored without costs; `Extract -b --database
// --tariffs` of a rotated file afterwards stores no cost twice.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ProcessSupport.h"
#include "platform/IniFile.h"

namespace qel {
namespace {

using namespace test;

std::vector<std::string> Column(const std::string &sDb, const std::string &sSql) {
  std::vector<std::string> rows;
  sqlite3 *pDb = nullptr;
  if (sqlite3_open_v2(sDb.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(pDb, 5000);
    sqlite3_stmt *pStatement = nullptr;
    if (sqlite3_prepare_v2(pDb, sSql.c_str(), -1, &pStatement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(pStatement) == SQLITE_ROW) {
        const unsigned char *p = sqlite3_column_text(pStatement, 0);
        rows.emplace_back(p != nullptr ? reinterpret_cast<const char *>(p) : "");
      }
    }
    sqlite3_finalize(pStatement);
  }
  sqlite3_close(pDb);
  return rows;
}

std::size_t Count(const std::string &sDb, const std::string &sTable) {
  const auto rows = Column(sDb, "SELECT count(*) FROM " + sTable);
  return rows.empty() ? 0 : static_cast<std::size_t>(std::stoull(rows[0]));
}

std::set<std::string> Keys(const std::string &sDb, const std::string &sSql) {
  const auto rows = Column(sDb, sSql);
  return {rows.begin(), rows.end()};
}

class CJournal {
 public:
  CJournal() { ::setenv("JOURNAL_STREAM", "8:12345", 1); }
  ~CJournal() { ::unsetenv("JOURNAL_STREAM"); }
};

TEST(LiveStoreCostsEndToEnd, TheOptionsCheckTheFilesAndChangeNothingWhenRefused) {
  CInstallFolder folder("livecosts_options");
  std::ofstream(folder.File("good.tariffs")) << "currency EUR 2\n* Any 0 0.60 60 60\n";
  std::ofstream(folder.File("bad.tariffs")) << "currency EUR 2\n* Any 0 0.60 60\n";
  std::ofstream(folder.File("good.directory")) << "1* Someone Sales\n";
  std::ofstream(folder.File("bad.directory")) << "1* Someone Sales\nx Other\n";
  const struct {
    std::vector<std::string> args;
    int iStatus;
    const char *pText;   // in standard error (refusals) or output
  } cases[] = {
      {{"--tariffs", folder.File("bad.tariffs")}, 1, "line 2: "},
      {{"--tariffs", folder.File("missing.tariffs")}, 1, "missing.tariffs"},
      {{"--tariffs"}, 1, "--tariffs needs FILE or off"},
      {{"--directory", folder.File("bad.directory")}, 1, "line 2: "},
      {{"--directory", folder.File("good.directory"), "more"}, 1, "--directory needs FILE or off"},
      {{"--tariffs", folder.File("good.tariffs")}, 0, "Tariffs: "},
      {{"--directory", folder.File("good.directory")}, 0, "Directory: "},
  };
  for (const auto &c : cases) {
    std::string sOut, sErr;
    EXPECT_EQ(RunProgram(folder.File("Collect"), c.args, sOut, sErr), c.iStatus) << c.args[0] << sErr;
    EXPECT_NE((c.iStatus == 0 ? sOut : sErr).find(c.pText), std::string::npos) << sOut << sErr;
    if (c.iStatus != 0) {
      // Nothing written by a refusal.
      CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
      EXPECT_EQ(ini.ReadString("Setting", "Tariffs", ""), "");
      EXPECT_EQ(ini.ReadString("Setting", "Directory", ""), "");
    }
  }
  CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  EXPECT_EQ(ini.ReadString("Setting", "Tariffs", ""), folder.File("good.tariffs"));
  EXPECT_EQ(ini.ReadString("Setting", "Directory", ""), folder.File("good.directory"));
  std::string sOut, sErr;
  EXPECT_EQ(RunProgram(folder.File("Collect"), {"--tariffs", "off"}, sOut, sErr), 0) << sErr;
  EXPECT_EQ(CIniFile(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly).ReadString("Setting", "Tariffs", ""),
            "");
}

TEST(LiveStoreCostsEndToEnd, TheLiveStoreRatesExactlyTheGoodOutgoingCalls) {
  CInstallFolder folder("livecosts_run");
  const std::string sDb = folder.File("calls.sqlite");
  const std::string sTariffs = folder.File("calls.tariffs");
  // 0.05 setup and 0.60 a minute billed by the minute: a call of d > 0
  // seconds costs 5 + its billed seconds in cents.
  const std::string sGood = "currency EUR 2\n* Any 0.05 0.60 60 60\n";
  std::ofstream(sTariffs) << sGood;
  std::string sOut, sErr;
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--database", "sqlite:" + sDb}, sOut, sErr), 0) << sErr;
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--tariffs", sTariffs}, sOut, sErr), 0) << sErr;
  CChildProcess sim;
  const int iPort = StartSimulator(folder, sim, {"--events", "100000000", "--rate", "50", "--seed", "7", "--quiet"});
  ASSERT_GT(iPort, 0);
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--add", "U", "127.0.0.1", std::to_string(iPort), "--autostart"},
                       sOut, sErr),
            0)
      << sErr;

  CChildProcess first;
  ASSERT_TRUE(first.Start(folder.File("Collect"), {"--headless"}, folder.File("c1.out"), folder.File("c1.err")));
  ASSERT_TRUE(WaitFor([&] { return Count(sDb, "calls") >= 60; }, 20000)) << ReadWholeFile(folder.File("c1.err"));
  first.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(first.Wait(20000, iStatus));
  EXPECT_EQ(iStatus, 0) << ReadWholeFile(folder.File("c1.err"));

  const std::set<std::string> rated =
      Keys(sDb, "SELECT hex(record_key) FROM calls WHERE result = 'Good' AND direction = 'Output'");
  ASSERT_FALSE(rated.empty());
  ASSERT_LT(rated.size(), Count(sDb, "calls"));   // some calls are not rated
  EXPECT_EQ(Keys(sDb, "SELECT hex(record_key) FROM call_costs"), rated);
  EXPECT_EQ(Column(sDb,
                   "SELECT count(*) FROM calls JOIN call_costs USING (record_key) WHERE billed_seconds != CASE "
                   "WHEN duration = 0 THEN 0 WHEN duration <= 60 THEN 60 ELSE 60 + (duration - 1) / 60 * 60 END "
                   "OR cost != CASE WHEN duration = 0 THEN 0 ELSE 5 + billed_seconds END OR tariff_name != 'Any' "
                   "OR prefix != '*' OR currency != 'EUR' OR department != '(none)'"),
            std::vector<std::string>{"0"});

  // The file went bad meanwhile: said as an error at the start; the calls
  // are stored on, without costs.
  std::ofstream(sTariffs) << "currency EUR 2\n* Any 0.05\n";
  const std::size_t uiCalls = Count(sDb, "calls");
  {
    CJournal journal;
    CChildProcess second;
    ASSERT_TRUE(second.Start(folder.File("Collect"), {"--headless"}, folder.File("c2.out"), folder.File("c2.err")));
    ASSERT_TRUE(WaitFor([&] { return Count(sDb, "calls") >= uiCalls + 40; }, 20000))
        << ReadWholeFile(folder.File("c2.err"));
    second.Signal(SIGTERM);
    ASSERT_TRUE(second.Wait(20000, iStatus));
    EXPECT_EQ(iStatus, 2);   // the run did its work, but without costs
  }
  const std::string sErr2 = ReadWholeFile(folder.File("c2.err"));
  EXPECT_NE(sErr2.find("<3>Collect: The calls are stored into the database without costs: the tariff file (setting "
                       "\"Tariffs\") is refused: " + sTariffs + ": line 2: "),
            std::string::npos)
      << sErr2;
  EXPECT_NE(ReadWholeFile(folder.File("Collect.log")).find("without costs"), std::string::npos);
  EXPECT_EQ(Keys(sDb, "SELECT hex(record_key) FROM call_costs"), rated);

  // The background store of the rotated file with the tariffs: no call is
  // stored or costed twice, and the costs stay as they are.
  std::ofstream(sTariffs) << sGood;
  std::filesystem::copy_file(folder.File("Simple.dat"), folder.File("2027-01-01---00-00.dat"));
  const std::vector<std::string> costsBefore =
      Column(sDb, "SELECT hex(record_key) || cost || rated_at FROM call_costs ORDER BY 1");
  ASSERT_EQ(RunProgram(folder.File("Extract"), {"--make-mask", folder.File("all.msk"), "--fields", "Qel-name"}, sOut,
                       sErr),
            0)
      << sErr;
  ASSERT_EQ(RunProgram(folder.File("Extract"),
                       {"-p" + folder.Path().string(), "-m" + folder.File("all.msk"), "-b", "--database",
                        "sqlite:" + sDb, "--tariffs", sTariffs},
                       sOut, sErr),
            0)
      << sErr;
  EXPECT_TRUE(std::filesystem::exists(folder.File("2027-01-01---00-00.bck")));
  EXPECT_EQ(Column(sDb, "SELECT hex(record_key) || cost || rated_at FROM call_costs ORDER BY 1"), costsBefore);
  EXPECT_EQ(Column(sDb, "SELECT count(*) FROM calls"), Column(sDb, "SELECT count(DISTINCT record_key) FROM calls"));
}

}  // namespace
}  // namespace qel
