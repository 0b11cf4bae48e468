#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
  const std::string sPath = ProgramPath();
  ASSERT_FALSE(sPath.empty());
  EXPECT_EQ(sPath.front(), '/');
  EXPECT_NE(sPath.find("platform_ProgramFolder_test"), std::string::npos);
  // Symbolic links are resolved: the path names the file itself.
  char buffer[PATH_MAX];
  EXPECT_EQ(readlink(sPath.c_str(), buffer, sizeof buffer), -1);
  EXPECT_EQ(ProgramFolder(), sPath.substr(0, sPath.find_last_of('/')));
  EXPECT_EQ(ProgramFile("Collect.ini"), ProgramFolder() + "/Collect.ini");
}

TEST(ProgramFolder, OverrideForTests) {
  OverrideProgramFolder("/tmp/somewhere/");
  EXPECT_EQ(ProgramFolder(), "/tmp/somewhere");
  EXPECT_EQ(ProgramFile("Simple.dat"), "/tmp/somewhere/Simple.dat");
  OverrideProgramFolder("");
  EXPECT_EQ(ProgramFolder(), ProgramPath().substr(0, ProgramPath().find_last_of('/')));
}

TEST(JoinPath, PutsOneSlashBetween) {
  EXPECT_EQ(JoinPath("/opt/qel", "Collect.log"), "/opt/qel/Collect.log");
  EXPECT_EQ(JoinPath("/opt/qel/", "Collect.log"), "/opt/qel/Collect.log");
  EXPECT_EQ(JoinPath("/", "Collect.log"), "/Collect.log");
  EXPECT_EQ(JoinPath("", "Collect.log"), "Collect.log");
}

}  // namespace
}  // namespace qel
