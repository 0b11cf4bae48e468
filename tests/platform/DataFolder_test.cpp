#include "platform/DataFolder.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProgramFolder.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::CTempFolder;

class DataFolderTest : public ::testing::Test {
 protected:
  ~DataFolderTest() override { SetDataFolder(""); }
};

TEST_F(DataFolderTest, DefaultsToTheProgramFolder) {
  std::vector<std::string> args = {"--headless", "--yes"};
  const SFolderOption result = TakeFolderOption(args);
  EXPECT_TRUE(result.bOk);
  EXPECT_FALSE(result.bGiven);
  EXPECT_EQ(args, (std::vector<std::string>{"--headless", "--yes"}));
  EXPECT_EQ(DataFolder(), ProgramFolder());
  EXPECT_EQ(DataFile("Collect.ini"), ProgramFile("Collect.ini"));
}

// main's argv loses the option wherever it stands; the rest keeps its order, so that
// QApplication and the command line parsers never see it.
TEST_F(DataFolderTest, TakenOutOfArgvWithTheLinkResolved) {
  CTempFolder folder("datafolder");
  const std::string sReal = std::filesystem::canonical(folder.Path()).string();
  std::filesystem::create_directory_symlink(sReal, folder / "link");
  const std::string sLink = folder.File("link") + "/";
  struct SCase {
    std::vector<std::string> args;
    std::vector<std::string> rest;
  } const cases[] = {
      {{"--folder", sLink, "--headless"}, {"--headless"}},
      {{"-m/x.msk", "--folder=" + sLink, "-b"}, {"-m/x.msk", "-b"}},
      {{"--add", "A", "h", "1", "--folder", sLink}, {"--add", "A", "h", "1"}},
  };
  for (const SCase &c : cases) {
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    SetDataFolder("");
    const SFolderOption result = TakeFolderOption(argc, argv.data());
    ASSERT_TRUE(result.bOk) << result.sError;
    EXPECT_TRUE(result.bGiven);
    EXPECT_EQ(result.sFolder, sReal);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + argc), c.rest);
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    EXPECT_EQ(DataFolder(), sReal);
    EXPECT_EQ(DataFile("Error.log"), sReal + "/Error.log");
  }
}

TEST_F(DataFolderTest, RefusalsLeaveTheArgumentsAndTheFolderAlone) {
  CTempFolder folder("datafolder");
  test::WriteFile(folder / "file", "x");
  const std::string sGood = folder.Path().string();
  struct SCase {
    std::vector<std::string> args;
    const char *pText;
  } const cases[] = {
      {{"--list", "--folder"}, "--folder needs a folder."},
      {{"--folder="}, "--folder needs a folder."},
      {{"--folder", folder.File("none")}, "does not exist."},
      {{"--folder", folder.File("file") + "/sub"}, "does not exist."},
      {{"--folder", folder.File("file")}, "is not a folder."},
      {{"--folder", sGood, "--folder=" + sGood}, "--folder may be given only once."},
  };
  for (const SCase &c : cases) {
    std::vector<std::string> args = c.args;
    const SFolderOption result = TakeFolderOption(args);
    EXPECT_FALSE(result.bOk);
    EXPECT_NE(result.sError.find(c.pText), std::string::npos) << result.sError;
    EXPECT_EQ(args, c.args);
    EXPECT_EQ(DataFolder(), ProgramFolder());
  }
}

}  // namespace
}  // namespace qel
