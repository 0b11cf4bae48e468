// The built Extract in a folder that others can write to: a name planted at "Error.log"
// is never written through, its lines go to standard error instead, and what the
// background extraction creates gives no access to others.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ExtractProcess.h"
#include "TestData.h"

namespace qel {
namespace {

using namespace qel::test;

class PlantedErrorLogTest : public ::testing::Test {
 protected:
  PlantedErrorLogTest() : install("install"), work("work") {
    CopyProgramFolder(QEL_BIN_DIR, install.Path());
    mask = (work / "m.msk").string();
    WriteFile(mask, MaskText({0, 1, 3}, 1));
    folder = work / "watched";
    fs::create_directories(folder);
  }
  int Run(const std::vector<std::string> &arguments, std::string &sErr) {
    const fs::path errPath = work / "stderr.txt";
    const int iStatus = WaitForExit(StartProgram((install / "Extract").string(), arguments,
                                                 SProgramRun{work.Path(), work / "stdout.txt", errPath, NoDisplay()}));
    sErr = ReadFile(errPath);
    return iStatus;
  }

  CTempFolder install, work;
  std::string mask;
  fs::path folder;
};

TEST_F(PlantedErrorLogTest, APlantedLogIsNotWrittenAndItsLinesGoToStandardError) {
  const std::string sLog = (install / "Error.log").string();
  const std::string sVictim = (work / "victim.txt").string();
  const std::string sMissing = (work / "none.msk").string();
  struct {
    const char *pWhat;
    const char *pReason;
  } cases[] = {{"symbolic link", " is a symbolic link"},
               {"hard link", " has other names (hard links)"},
               {"FIFO", " is not a regular file"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pWhat);
    const std::string sWhat = c.pWhat;
    WriteFile(sVictim, "not a log");
    fs::remove(sLog);
    if (sWhat == "symbolic link") {
      ASSERT_EQ(::symlink(sVictim.c_str(), sLog.c_str()), 0);
    } else if (sWhat == "hard link") {
      ASSERT_EQ(::link(sVictim.c_str(), sLog.c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(sLog.c_str(), 0600), 0);
    }
    std::string sErr;
    Run({"-p" + folder.string(), "-m" + sMissing}, sErr);
    EXPECT_NE(sErr.find("Extract: " + sLog + c.pReason + "; not written there: Cmdline: error! Mask file \"" +
                        sMissing + "\" doesn't exist or it is damaged!"),
              std::string::npos)
        << sErr;
    EXPECT_EQ(ReadFile(sVictim), "not a log");
  }
}

TEST_F(PlantedErrorLogTest, ExportsAndTheLogGiveNoAccessToOthersWhateverTheUmask) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  std::string sErr;
  const mode_t uiOldMask = ::umask(0);
  const int iFirst = Run({"-p" + folder.string(), "-m" + mask, "-b"}, sErr);
  const int iSecond = Run({"-p" + folder.string(), "-m" + (work / "none.msk").string()}, sErr);
  ::umask(uiOldMask);
  EXPECT_EQ(iFirst, 0);
  (void)iSecond;
  for (const fs::path &path : {folder / "2004-05-17---10-30.txt", install / "Error.log"}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 0777, 0640u) << path;
  }
}

}  // namespace
}  // namespace qel
