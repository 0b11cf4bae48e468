// The built Extract storing into a database from its command line: SQLite,
// PostgreSQL with a password that reaches libpq through PGPASSWORD only, and
// runs killed at random moments.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "ExtractProcess.h"
#include "SqliteQuery.h"
#include "TestData.h"
#include "support/PostgresServer.h"

namespace qel {
namespace {

using namespace qel::test;

class StoreCommandLineTest : public ::testing::Test {
 protected:
  StoreCommandLineTest() : install("store_install"), work("store_work") {
    CopyProgramFolder(QEL_BIN_DIR, install.Path());
    mask = (work / "m.msk").string();
    WriteFile(mask, MaskText({0, 1, 3}, 1));
    folder = work / "watched";
    fs::create_directories(folder);
    WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75), Call("Branch", 5)}));
  }

  // Runs Extract with the arguments and the environment's variables changed
  // as given (an empty value removes the variable); returns the exit status.
  int Run(const std::vector<std::string> &arguments, const std::map<std::string, std::string> &environment = {}) {
    return WaitForExit(
        StartProgram((install / "Extract").string(), arguments, SProgramRun{{}, {}, errPath, environment}));
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines = LogTexts(install / "Error.log");
    fs::remove(install / "Error.log");
    return lines;
  }

  // Runs killed at random moments (see below), storing into asTarget;
  // scalar gives the first value of a query on it.
  void KillRunsAtRandom(const std::string &asTarget, const std::function<std::string(const std::string &)> &scalar);
  // Runs while the database is out (reach(false)) and after it is back
  // (reach(true)), see below.
  void BilledOnceAcrossAnOutage(const std::string &asTarget, const std::function<bool(bool)> &reach,
                                const std::function<std::string(const std::string &)> &scalar);

  CTempFolder install, work;
  fs::path errPath = "/dev/null";   // where the runs' standard error goes
  std::string mask;
  fs::path folder;
};

TEST_F(StoreCommandLineTest, SqliteTarget) {
  const std::string db = (work / "calls.sqlite").string();
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b", "--database", "sqlite:" + db}), 0);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.txt"));
  EXPECT_GT(fs::file_size(db), 0u);
}

TEST_F(StoreCommandLineTest, PostgresPasswordOnlyThroughTheEnvironment) {
  if (!CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  const std::string asSecret = "Kx9-not-in-any-log";
  CPostgresServer server(work / "server");
  server.RequirePassword(asSecret);
  ASSERT_TRUE(server.Start(false)) << ReadFile(work / "server" / "commands.log");
  const std::vector<std::string> base = {"-p" + folder.string(), "-m" + mask, "-b", "--database"};

  // A password inside the URI is refused before anything is done.
  std::vector<std::string> arguments = base;
  arguments.push_back("postgresql://qel:" + asSecret + "@" + server.Uri().substr(std::string("postgresql://qel@").size()));
  EXPECT_EQ(Run(arguments), 1);
  std::vector<std::string> lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Cmdline: error! Option --database: the PostgreSQL URI contains a password", 0), 0u);
  EXPECT_EQ(lines[0].find(asSecret), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));

  // Without the password the server refuses: nothing is exported, the data
  // file kept, the server's reason logged.
  arguments = base;
  arguments.push_back(server.Uri());
  EXPECT_EQ(Run(arguments, {{"PGPASSWORD", ""}, {"PGPASSFILE", (work / "none").string()}}), 2);
  lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("database: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("password"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(folder / kRotated));
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));

  // PGPASSWORD: stored, backed up.
  EXPECT_EQ(Run(arguments, {{"PGPASSWORD", asSecret}, {"PGPASSFILE", (work / "none").string()}}), 0);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
  EXPECT_EQ(server.Query("SELECT qel_name, duration FROM calls ORDER BY record_position"),
            (std::vector<std::vector<std::string>>{{"Office", "75"}, {"Branch", "5"}}));
}

// A billing system takes every published text away after each run. Runs
// that cannot reach the database publish nothing and keep the data files;
// the first run that stores their records publishes each text once. The
// texts taken are one export of each file, every record is stored once, and
// nothing but the log says what happened (no notice of the server's on
// standard error, also on the runs that find the tables in place).
void StoreCommandLineTest::BilledOnceAcrossAnOutage(const std::string &asTarget, const std::function<bool(bool)> &reach,
                                                    const std::function<std::string(const std::string &)> &scalar) {
  const fs::path reference = work / "reference";
  const fs::path taken = work / "taken";
  fs::create_directories(reference);
  fs::create_directories(taken);
  std::vector<SimpleRecord> records;
  for (uint32_t r = 0; r < 3000; ++r) records.push_back(Call("Unit1", r));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"2004-05-17---10-30", ReadFile(folder / kRotated)}, {"2004-05-17---10-31", DataFileBytes(records)}};
  for (const auto &[stem, bytes] : files) {
    WriteFile(folder / (stem + ".dat"), bytes);
    WriteFile(reference / (stem + ".dat"), bytes);
  }
  std::map<std::string, int> counts;
  const auto takeTexts = [&] {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".txt") continue;
      fs::rename(entry.path(), taken / (name + "." + std::to_string(++counts[name])));
    }
  };
  const auto names = [&] {
    std::vector<std::string> list;
    for (const auto &entry : fs::directory_iterator(folder)) list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  };
  const std::vector<std::string> arguments = {"-p" + folder.string(), "-m" + mask, "-b", "--database", asTarget};
  errPath = work / "stderr.txt";

  ASSERT_TRUE(reach(false));
  for (int iRun = 0; iRun < 2; ++iRun) {
    Run(arguments);
    takeTexts();
    EXPECT_TRUE(counts.empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"2004-05-17---10-30.dat", "2004-05-17---10-31.dat"}));
    const std::vector<std::string> lines = TakeLog();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines) EXPECT_NE(line.find(".dat: database: "), std::string::npos) << line;
  }
  ASSERT_TRUE(reach(true));
  for (int iRun = 0; iRun < 2; ++iRun) {
    if (iRun == 1) WriteFile(folder / "2004-05-18---10-30.dat", DataFileBytes({Call("Later", 9)}));
    EXPECT_EQ(Run(arguments), 0);
    takeTexts();
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(ReadFile(errPath).find("NOTICE"), std::string::npos) << ReadFile(errPath);
  }
  ASSERT_EQ(Run({"-p" + reference.string(), "-m" + mask, "-b"}), 0);
  for (const auto &[stem, bytes] : files) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(counts[stem + ".txt"], 1);
    EXPECT_TRUE(ReadFile(taken / (stem + ".txt.1")) == ReadFile(reference / (stem + ".txt")));
  }
  EXPECT_EQ(counts.size(), files.size() + 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), std::to_string(2 + records.size() + 1));
}

TEST_F(StoreCommandLineTest, SqliteOutageBillsEachTextOnce) {
  const fs::path dbFolder = work / "db";   // missing while the database is out
  const std::string db = (dbFolder / "calls.sqlite").string();
  BilledOnceAcrossAnOutage(
      "sqlite:" + db,
      [&](bool bUp) {
        if (bUp) fs::create_directories(dbFolder);
        return true;
      },
      [&](const std::string &asSql) { return Scalar(db, asSql); });
}

TEST_F(StoreCommandLineTest, PostgresOutageBillsEachTextOnce) {
  if (!CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  CPostgresServer server(work / "server");
  ASSERT_TRUE(server.Start(false)) << ReadFile(work / "server" / "commands.log");
  BilledOnceAcrossAnOutage(
      server.Uri(), [&](bool bUp) { return bUp ? server.Start(false) : server.Stop(); },
      [&](const std::string &asSql) {
        const std::vector<std::vector<std::string>> rows = server.Query(asSql);
        return rows.empty() || rows[0].empty() ? std::string("(none)") : rows[0][0];
      });
}

// Runs killed at random moments while new data files keep coming, with a
// billing system that takes every published text away between runs: in the
// end each data file's text was taken exactly once and whole, every data file
// is backed up, and every record is stored once.
void StoreCommandLineTest::KillRunsAtRandom(const std::string &asTarget,
                                            const std::function<std::string(const std::string &)> &scalar) {
  constexpr int kRounds = 30;
  constexpr int kFilesPerRound = 3;
  constexpr uint32_t kRecords = 1500;
  const fs::path reference = work / "reference";
  const fs::path collected = work / "collected";
  fs::create_directories(reference);
  fs::create_directories(collected);
  fs::remove(folder / kRotated);
  std::vector<std::string> stems;
  const auto addFiles = [&] {
    for (int i = 0; i < kFilesPerRound; ++i) {
      const int f = static_cast<int>(stems.size());
      std::vector<SimpleRecord> records;
      for (uint32_t r = 0; r < kRecords; ++r) records.push_back(Call(("Unit" + std::to_string(f)).c_str(), r));
      const std::string bytes = DataFileBytes(records);
      char stem[32];
      std::snprintf(stem, sizeof stem, "2004-05-%02d---%02d-%02d", 1 + f / 1440, f / 60 % 24, f % 60);
      WriteFile(folder / (std::string(stem) + ".dat"), bytes);
      WriteFile(reference / (std::string(stem) + ".dat"), bytes);
      stems.emplace_back(stem);
    }
  };
  const std::vector<std::string> arguments = {"-p" + folder.string(), "-m" + mask, "-b", "--database", asTarget};
  std::map<std::string, int> taken;
  const auto collect = [&] {
    for (const auto &entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".txt") continue;
      const int n = ++taken[name];
      fs::rename(entry.path(), collected / (name + "." + std::to_string(n)));
    }
  };
  // A round's files, undisturbed: how long a run takes.
  addFiles();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(arguments), 0);
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  collect();

  std::mt19937 random(20261224);
  std::uniform_int_distribution<long> pause(0, static_cast<long>(duration.count()) * 6 / 5);
  int iKilled = 0;
  // On until a third of the rounds were killed, however busy the machine.
  int iRounds = 0;
  for (; iRounds < kRounds || (iKilled < kRounds / 3 && iRounds < kRounds * 5); ++iRounds) {
    addFiles();
    const pid_t pid = StartProgram((install / "Extract").string(), arguments, SProgramRun{{}, {}, "/dev/null", {}});
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ::kill(pid, SIGKILL);
    if (WaitForExit(pid) == -1) ++iKilled;
    collect();
  }
  ASSERT_EQ(Run(arguments), 0);
  collect();
  std::printf("%d of %d runs killed (an undisturbed run takes %lld ms)\n", iKilled, iRounds,
              static_cast<long long>(duration.count() / 1000));
  EXPECT_GE(iKilled, kRounds / 3);

  // The texts as one undisturbed run writes them.
  ASSERT_EQ(Run({"-p" + reference.string(), "-m" + mask, "-b"}), 0);
  for (const std::string &stem : stems) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(taken[stem + ".txt"], 1);
    EXPECT_TRUE(ReadFile(collected / (stem + ".txt.1")) == ReadFile(reference / (stem + ".txt")));
    EXPECT_TRUE(fs::exists(folder / (stem + ".bck")));
  }
  EXPECT_EQ(taken.size(), stems.size());
  for (const auto &entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().extension(), ".bck") << entry.path();
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), std::to_string(stems.size() * kRecords));
  EXPECT_EQ(scalar("SELECT count(DISTINCT data_file) FROM calls"), std::to_string(stems.size()));
  // A run killed between its commit and the rename stores its file again next run: a
  // second row in "imports", with every record already present.
  EXPECT_EQ(scalar("SELECT sum(records_stored) FROM imports"), std::to_string(stems.size() * kRecords));
}

TEST_F(StoreCommandLineTest, KilledRunsIntoSqlite) {
  const std::string db = (work / "calls.sqlite").string();
  KillRunsAtRandom("sqlite:" + db, [&](const std::string &asSql) { return Scalar(db, asSql); });
  EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
}

// A killed client ends its server session: the transaction of the file it was
// storing is rolled back whole.
TEST_F(StoreCommandLineTest, KilledRunsIntoPostgres) {
  if (!CPostgresServer::Available()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
  CPostgresServer server(work / "server");
  ASSERT_TRUE(server.Start(false)) << ReadFile(work / "server" / "commands.log");
  KillRunsAtRandom(server.Uri(), [&](const std::string &asSql) {
    const std::vector<std::vector<std::string>> rows = server.Query(asSql);
    return rows.empty() || rows[0].empty() ? std::string("(none)") : rows[0][0];
  });
}
}  // namespace
}  // namespace qel
