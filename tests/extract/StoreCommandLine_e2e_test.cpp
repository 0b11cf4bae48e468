// The built Extract storing into a database from its command line: SQLite,
// and PostgreSQL with a password that reaches libpq through PGPASSWORD only.
#include <gtest/gtest.h>

#include <map>

#include "ExtractProcess.h"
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
        StartProgram((install / "Extract").string(), arguments, SProgramRun{{}, {}, "/dev/null", environment}));
  }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> lines = LogTexts(install / "Error.log");
    fs::remove(install / "Error.log");
    return lines;
  }

  CTempFolder install, work;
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
  EXPECT_EQ(Run(arguments), 0);
  std::vector<std::string> lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Cmdline: error! Option --database: the PostgreSQL URI contains a password", 0), 0u);
  EXPECT_EQ(lines[0].find(asSecret), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));

  // Without the password the server refuses: the text is exported, the data
  // file kept, the server's reason logged.
  arguments = base;
  arguments.push_back(server.Uri());
  EXPECT_EQ(Run(arguments, {{"PGPASSWORD", ""}, {"PGPASSFILE", (work / "none").string()}}), 0);
  lines = TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("database: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("password"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(folder / kRotated));

  // PGPASSWORD: stored, backed up.
  EXPECT_EQ(Run(arguments, {{"PGPASSWORD", asSecret}, {"PGPASSFILE", (work / "none").string()}}), 0);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
  EXPECT_EQ(server.Query("SELECT qel_name, duration FROM calls ORDER BY record_position"),
            (std::vector<std::vector<std::string>>{{"Office", "75"}, {"Branch", "5"}}));
}

}  // namespace
}  // namespace qel
