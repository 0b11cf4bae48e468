// The headless Collector in a folder that others can write to: names planted where it
// keeps its own files ("Simple.dat", "Collect.log") never make it write to a file it was
// never meant to touch, and the files it creates give no access to others.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "Common/DataFileHeader.h"
#include "NumberedRecords.h"
#include "ProcessSupport.h"

namespace qel {
namespace {

using namespace test;

// Autosave on, with its moment a day past: the start rotates at once and logs it.
void WriteCatchUpIni(CInstallFolder &folder) {
  const std::time_t yesterday = std::time(nullptr) - 86400;
  std::tm local {};
  ::localtime_r(&yesterday, &local);
  WriteFile(folder.File("Collect.ini"), "[Setting]\nAutosave=1\nAutosave Next Timeout - Year=" +
                                            std::to_string(local.tm_year + 1900) +
                                            "\nAutosave Next Timeout - Month=" + std::to_string(local.tm_mon + 1) +
                                            "\nAutosave Next Timeout - Day=" + std::to_string(local.tm_mday) +
                                            "\nAutosave Next Timeout - Hour=0\nAutosave Next Timeout - Minute=0\n");
}

// A name planted at sPath: a symbolic link to the victim, a second name of it, or a FIFO.
struct SPlant {
  const char *pWhat;
  const char *pReason;
  std::function<int(const std::string &sVictim, const std::string &sPath)> plant;
};

const SPlant kPlants[] = {
    {"symbolic link", " is a symbolic link",
     [](const std::string &v, const std::string &p) { return ::symlink(v.c_str(), p.c_str()); }},
    {"hard link", " has other names (hard links)",
     [](const std::string &v, const std::string &p) { return ::link(v.c_str(), p.c_str()); }},
    {"FIFO", " is not a regular file", [](const std::string &, const std::string &p) { return ::mkfifo(p.c_str(), 0600); }},
};

TEST(CollectorPlantedNames, APlantedDataFileIsRefusedAtTheStartAndSaysWhy) {
  for (const SPlant &plant : kPlants) {
    SCOPED_TRACE(plant.pWhat);
    CInstallFolder folder("planted_data");
    const std::string sVictim = folder.File("victim.dat");
    const std::string sVictimContent = HeaderBytes() + NumberedRecords(0, 3) + "partial";
    WriteFile(sVictim, sVictimContent);
    ASSERT_EQ(plant.plant(sVictim, folder.File("Simple.dat")), 0);
    CChildProcess collector;
    ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                folder.File("collect.err")));
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(20000, iStatus)) << "the start waits on the planted name";
    EXPECT_NE(iStatus, 0);
    // Message 15 with the reason, on standard error and in the log.
    const std::string sWhy = "Cannot open (create) \"Simple.dat\" or \"Transaction.dat\"!\n" +
                             folder.File("Simple.dat") + plant.pReason + "; it is not opened.";
    EXPECT_NE(ReadWholeFile(folder.File("collect.err")).find(sWhy), std::string::npos)
        << ReadWholeFile(folder.File("collect.err"));
    EXPECT_NE(ReadWholeFile(folder.File("Collect.log")).find(folder.File("Simple.dat") + plant.pReason),
              std::string::npos);
    // Neither cut back to whole records nor given a header.
    EXPECT_TRUE(ReadWholeFile(sVictim) == sVictimContent);
  }
}

TEST(CollectorPlantedNames, APlantedLogIsNotWrittenAndItsLinesGoToStandardError) {
  for (const SPlant &plant : kPlants) {
    SCOPED_TRACE(plant.pWhat);
    CInstallFolder folder("planted_log");
    const std::string sVictim = folder.File("victim.txt");
    WriteFile(sVictim, "not a log");
    ASSERT_EQ(plant.plant(sVictim, folder.File("Collect.log")), 0);
    WriteFile(folder.File("Simple.dat"), HeaderBytes() + NumberedRecords(0, 2));
    WriteCatchUpIni(folder);
    CChildProcess collector;
    ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                folder.File("collect.err")));
    const std::string sLine = "Collect: " + folder.File("Collect.log") + plant.pReason + "; not written there: Autosave ends";
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect.err")).find(sLine) != std::string::npos; },
                        20000))
        << ReadWholeFile(folder.File("collect.err"));
    collector.Signal(SIGTERM);
    int iStatus = -1;
    ASSERT_TRUE(collector.Wait(20000, iStatus));
    EXPECT_EQ(iStatus, 2) << "a refused log is a failure of the run";
    EXPECT_EQ(ReadWholeFile(sVictim), "not a log");
    // The Collector went on: the rotation was done.
    EXPECT_EQ(ReadWholeFile(folder.File("Simple.dat")), HeaderBytes());
  }
}

TEST(CollectorPlantedNames, ItsFilesGiveNoAccessToOthersWhateverTheUmask) {
  CInstallFolder folder("umask");
  WriteCatchUpIni(folder);
  CChildProcess collector;
  const mode_t uiOldMask = ::umask(0);
  const bool bStarted = collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                        folder.File("collect.err"));
  ::umask(uiOldMask);
  ASSERT_TRUE(bStarted);
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("Collect.log")).find("Autosave ends") != std::string::npos; },
                      20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(20000, iStatus));
  std::vector<std::string> names = {"Simple.dat", "Collect.log"};
  for (const auto &entry : std::filesystem::directory_iterator(folder.Path())) {
    const std::string sName = entry.path().filename().string();
    if (sName.find("---") != std::string::npos) names.push_back(sName);  // the rotated file
  }
  ASSERT_EQ(names.size(), 3u);
  for (const std::string &sName : names) {
    struct stat status {};
    ASSERT_EQ(::stat(folder.File(sName).c_str(), &status), 0) << sName;
    EXPECT_EQ(status.st_mode & 0007, 0u) << sName << " " << std::oct << (status.st_mode & 0777);
    EXPECT_EQ(status.st_mode & 0137, 0u) << sName << " " << std::oct << (status.st_mode & 0777);
  }
}

}  // namespace
}  // namespace qel
