// Robustness of "Simple.dat": the headless Collector killed (SIGKILL) at random moments
// while a unit streams call events, and a disk that fills up.
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "NumberedRecords.h"
#include "ProcessSupport.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

std::set<std::string> SentRecords(const std::string &sPath, const std::string &sUnit) {
  const std::string s = ReadWholeFile(sPath);
  std::set<std::string> records;
  for (std::size_t i = 0; i + kRecordSize <= s.size(); i += kRecordSize) {
    SimpleRecord record;
    std::memcpy(&record, s.data() + i, kRecordSize);
    std::memset(record.unitName, 0, sizeof record.unitName);
    std::memcpy(record.unitName, sUnit.data(), sUnit.size());
    records.emplace(reinterpret_cast<const char *>(&record), kRecordSize);
  }
  return records;
}

// Units "U0" to "U<iUnits - 1>" in the Collector's list, each a simulator
// ("sim<i>", keeping what it sends in "sim<i>.bin") that streams call events
// at the rate pRate (0: as fast as it can).
void StartUnits(CInstallFolder &folder, int iUnits, const char *pRate,
                std::vector<std::unique_ptr<CChildProcess>> &sims) {
  std::string sOut, sErr;
  for (int i = 0; i < iUnits; ++i) {
    const std::string sTag = "sim" + std::to_string(i);
    sims.push_back(std::make_unique<CChildProcess>());
    const int iPort = StartSimulator(folder, *sims.back(),
                                     {"--records", folder.File(sTag + ".bin"), "--events", "100000000", "--rate",
                                      pRate, "--seed", std::to_string(i + 1), "--quiet"},
                                     sTag);
    ASSERT_GT(iPort, 0);
    ASSERT_EQ(RunProgram(folder.File("Collect"),
                         {"--add", "U" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                         sErr),
              0);
  }
}

// What the units of StartUnits sent, as the Collector stores it.
std::set<std::string> SentByUnits(CInstallFolder &folder, int iUnits) {
  std::set<std::string> sent;
  for (int i = 0; i < iUnits; ++i) {
    const auto unit = SentRecords(folder.File("sim" + std::to_string(i) + ".bin"), "U" + std::to_string(i));
    sent.insert(unit.begin(), unit.end());
  }
  return sent;
}

// Starts the headless Collector ("collect.out", "collect.err") and waits until it
// has asked its units for authentication, i.e. its start-up is over.
void StartUntilItAsksTheUnits(CInstallFolder &folder, CChildProcess &collector) {
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect.out")).find("SEND Collector authentication") !=
                                   std::string::npos; },
                      10000))
      << ReadWholeFile(folder.File("collect.err"));
}

// A header plus whole records.
::testing::AssertionResult IsWholeDataFile(const std::string &sData) {
  if (sData.size() < kDataFileHeaderSize) return ::testing::AssertionFailure() << "no header";
  if (sData.substr(0, kDataFileHeaderSize) != HeaderBytes()) return ::testing::AssertionFailure() << "bad header";
  if ((sData.size() - kDataFileHeaderSize) % kRecordSize != 0) {
    return ::testing::AssertionFailure() << "partial record: size " << sData.size();
  }
  return ::testing::AssertionSuccess();
}

// A simulator that keeps the records it sends in "sent.bin".
int StartSim(CInstallFolder &folder, CChildProcess &sim, std::vector<std::string> args) {
  args.insert(args.begin(), {"--records", folder.File("sent.bin")});
  const int iPort = StartSimulator(folder, sim, std::move(args));
  EXPECT_GT(iPort, 0) << "the simulator did not start";
  return iPort;
}

TEST(CollectorCrash, KilledAtRandomMomentsLeavesWholeRecords) {
  CInstallFolder folder("crash");
  CChildProcess sim;
  const int iPort = StartSim(folder, sim, {"--events", "100000000", "--rate", "0", "--quiet"});
  std::string sOut, sErr;
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--add", "U", "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                       sErr),
            0);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(5, 250);
  const std::string sData = folder.File("Simple.dat");
  std::size_t uiLastCount = 0;
  int iGrew = 0;
  for (int iRound = 0; iRound < 25; ++iRound) {
    SCOPED_TRACE("round " + std::to_string(iRound));
    // The unit waits while the Collector starts, so that the file can be looked at as the
    // start-up left it.
    sim.Signal(SIGSTOP);
    CChildProcess collector;
    ASSERT_NO_FATAL_FAILURE(StartUntilItAsksTheUnits(folder, collector));
    const std::string sContent = ReadWholeFile(sData);
    ASSERT_TRUE(IsWholeDataFile(sContent));
    const std::size_t uiCount = (sContent.size() - kDataFileHeaderSize) / kRecordSize;
    EXPECT_GE(uiCount + 1, uiLastCount);  // at most the record being written when killed is lost
    if (uiCount > uiLastCount) ++iGrew;
    uiLastCount = uiCount;
    sim.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    collector.Signal(SIGKILL);
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    EXPECT_EQ(iStatus, 128 + SIGKILL);
  }
  EXPECT_GE(iGrew, 5);  // most rounds store something before the kill
  sim.Signal(SIGCONT);
  sim.Signal(SIGTERM);
  int iStatus = 0;
  ASSERT_TRUE(sim.Wait(10000, iStatus));

  // Every whole record stored is one that was sent, byte for byte.
  const auto sent = SentRecords(folder.File("sent.bin"), "U");
  const std::string sContent = ReadWholeFile(sData);
  ASSERT_GE(sContent.size(), kDataFileHeaderSize);
  std::size_t uiStored = 0;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sContent.size(); i += kRecordSize) {
    ++uiStored;
    EXPECT_EQ(sent.count(sContent.substr(i, kRecordSize)), 1u) << "record " << uiStored << " differs";
  }
  EXPECT_GT(uiStored, 100u);
}

// ---- A rotation killed at random moments ---------------------------------------------

// Counts every record of a data file by its number.
::testing::AssertionResult CountRecords(const std::string &sPath, std::map<uint64_t, int> &counts) {
  const std::string sData = ReadWholeFile(sPath);
  ::testing::AssertionResult whole = IsWholeDataFile(sData);
  if (!whole) return whole << " in " << sPath;
  for (std::size_t i = kDataFileHeaderSize; i < sData.size(); i += kRecordSize) {
    uint64_t uiNumber = 0;
    std::memcpy(&uiNumber, sData.data() + i, sizeof uiNumber);
    ++counts[uiNumber];
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> NamesMatching(const std::filesystem::path &folder, const char *pPattern) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string sName = entry.path().filename().string();
    if (::fnmatch(pPattern, sName.c_str(), 0) == 0) names.push_back(sName);
  }
  return names;
}

// Autosave on, with its moment a day past: the start rotates at once (a catch-up).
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

int CountLines(const std::string &sText, const std::string &sLine) {
  int iCount = 0;
  for (std::size_t i = sText.find(sLine); i != std::string::npos; i = sText.find(sLine, i + 1)) ++iCount;
  return iCount;
}

TEST(CollectorCrash, RotationKilledAtRandomMomentsKeepsEveryRecordExactlyOnce) {
  constexpr uint64_t kFill = 100000;
  CInstallFolder folder("rotation_crash");
  const std::string sData = folder.File("Simple.dat");
  const std::string sLog = folder.File("Collect.log");
  const std::string sMarker = folder.File("Simple.rotation");
  uint64_t uiWritten = 0;  // records numbered 0 .. uiWritten - 1 were put into "Simple.dat"
  WriteFile(sData, HeaderBytes() + NumberedRecords(0, kFill));
  uiWritten = kFill;
  // Records of the rotated files taken away (as the Extractor would) between the rounds.
  std::map<uint64_t, int> counts;

  auto startCollector = [&](CChildProcess &collector) {
    WriteCatchUpIni(folder);
    return collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                           folder.File("collect.err"));
  };
  // Between two runs: the rotated files are checked and taken away (as the Extractor and
  // an archive job would, also while a rotation is unfinished), and when no rotation is
  // under way "Simple.dat" gets new records, so that every run has a big rotation.
  auto betweenRuns = [&] {
    for (const std::string &sName : NamesMatching(folder.Path(), "\?\?\?\?-\?\?-\?\?---\?\?-\?\?.dat")) {
      EXPECT_TRUE(CountRecords(folder.File(sName), counts));
      std::filesystem::remove(folder.Path() / sName);
    }
    if (Exists(sMarker)) return false;
    const std::string sContent = ReadWholeFile(sData);
    EXPECT_TRUE(IsWholeDataFile(sContent));
    const uint64_t uiHeld = (sContent.size() - kDataFileHeaderSize) / kRecordSize;
    if (uiHeld < kFill / 2) {
      std::ofstream(sData, std::ios::binary | std::ios::app) << NumberedRecords(uiWritten, kFill - uiHeld);
      uiWritten += kFill - uiHeld;
    }
    return true;
  };

  // The first run is timed: how long a start with its rotation takes on this machine.
  int iStatus = 0;
  std::chrono::milliseconds duration{};
  {
    CChildProcess collector;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(startCollector(collector));
    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadWholeFile(sLog), "Autosave ends") == 1; }, 20000));
    duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    collector.Signal(SIGKILL);
    ASSERT_TRUE(collector.Wait(10000, iStatus));
  }
  ASSERT_TRUE(betweenRuns());

  // Then kills at random moments of the start and its rotation, for a few seconds.
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(duration.count() * 6 / 5) + 1);
  int iRounds = 0, iInterrupted = 0, iWithTemporary = 0;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // On until three kills fell in the middle of a rotation, however busy the machine.
  while (iRounds < 10 || (iRounds < 200 && (iInterrupted < 3 || (std::chrono::steady_clock::now() < stop && iRounds < 60)))) {
    SCOPED_TRACE("round " + std::to_string(iRounds));
    ++iRounds;
    CChildProcess collector;
    ASSERT_TRUE(startCollector(collector));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    collector.Signal(SIGKILL);
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    if (Exists(sMarker)) ++iInterrupted;
    if (!NamesMatching(folder.Path(), "*.tmp").empty()) ++iWithTemporary;
    betweenRuns();
  }
  std::printf("%d runs killed: %d in the middle of a rotation, %d with a temporary file (a run takes %lld ms)\n",
              iRounds, iInterrupted, iWithTemporary, static_cast<long long>(duration.count()));
  EXPECT_GE(iInterrupted, 3);

  // One clean start: it finishes or undoes what the last kill interrupted, rotates, and ends.
  const int iEndsBefore = CountLines(ReadWholeFile(sLog), "Autosave ends");
  {
    CChildProcess collector;
    ASSERT_TRUE(startCollector(collector));
    ASSERT_TRUE(WaitFor([&] { return CountLines(ReadWholeFile(sLog), "Autosave ends") > iEndsBefore; }, 20000));
    collector.Signal(SIGTERM);
    ASSERT_TRUE(collector.Wait(20000, iStatus));
    EXPECT_EQ(iStatus, 0) << ReadWholeFile(folder.File("collect.err"));
  }
  EXPECT_TRUE(NamesMatching(folder.Path(), "*.tmp").empty());
  EXPECT_FALSE(Exists(sMarker));
  for (const std::string &sName : NamesMatching(folder.Path(), "*.dat")) {
    EXPECT_TRUE(CountRecords(folder.File(sName), counts));
  }
  // Every record written is in exactly one data file, once.
  EXPECT_EQ(counts.size(), uiWritten);
  const SRecordTally tally = TallyRecords(counts, uiWritten);
  EXPECT_EQ(tally.uiMissing, 0u);
  EXPECT_EQ(tally.uiTwice, 0u);
}

TEST(CollectorCrash, RotationWhoseNameIsTakenKeepsTheRecordsForTheNext) {
  CInstallFolder folder("rotation_taken");
  const std::string sData = folder.File("Simple.dat");
  const std::string sRecords = NumberedRecords(0, 1000);
  WriteFile(sData, HeaderBytes() + sRecords);
  // Every name this minute and the next could give is taken.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (std::time_t t = now - 60; t <= now + 120; t += 60) {
    std::tm local {};
    ::localtime_r(&t, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d---%02d-%02d.dat", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    WriteFile(folder.File(name), HeaderBytes());
    taken.push_back(name);
  }
  WriteCatchUpIni(folder);
  CChildProcess collector;
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("Collect.log")).find("Autosave ends") != std::string::npos; },
                      20000));
  collector.Signal(SIGTERM);
  int iStatus = 0;
  ASSERT_TRUE(collector.Wait(20000, iStatus));
  const std::string sLog = ReadWholeFile(folder.File("Collect.log"));
  EXPECT_NE(sLog.find("Cannot rename file "), std::string::npos) << sLog;
  EXPECT_TRUE(ReadWholeFile(sData) == HeaderBytes() + sRecords) << "\"Simple.dat\" lost its records";
  EXPECT_TRUE(NamesMatching(folder.Path(), "*.tmp").empty());
  for (const std::string &sName : taken) EXPECT_EQ(ReadWholeFile(folder.File(sName)), HeaderBytes());

  // The next rotation, under a free name, takes them.
  for (const std::string &sName : taken) std::filesystem::remove(folder.Path() / sName);
  WriteCatchUpIni(folder);
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return CountLines(ReadWholeFile(folder.File("Collect.log")), "Autosave ends") == 2; },
                      20000));
  collector.Signal(SIGTERM);
  ASSERT_TRUE(collector.Wait(20000, iStatus));
  EXPECT_EQ(ReadWholeFile(sData), HeaderBytes());
  std::map<uint64_t, int> counts;
  const auto rotated = NamesMatching(folder.Path(), "*---*.dat");
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_TRUE(CountRecords(folder.File(rotated[0]), counts));
  EXPECT_EQ(counts.size(), 1000u);
}

// Killed right after the rotation's rename, before "Simple.dat" is emptied; then, before
// the next start, the export timer renamed the rotated file to ".bck" and an archive job
// moved it out of the folder. The next start still takes the copied records out of
// "Simple.dat" (the marker says the copy was complete and its temporary name is gone),
// so that no record is billed twice, and says so in "Collect.log".
TEST(CollectorCrash, RotationKilledAfterItsRenameFinishesWhenTheRotatedFileIsGone) {
  constexpr uint64_t kRecords = 20000;
  CInstallFolder folder("rotation_gone");
  CTempFolder archive("rotation_archive");
  const std::string sData = folder.File("Simple.dat");
  const std::string sMarker = folder.File("Simple.rotation");
  const std::string sWhole = HeaderBytes() + NumberedRecords(0, kRecords);
  std::string sRotated;
  int iRounds = 0;
  // The kill follows the rename at once (inotify), and lands before the emptying in most
  // rounds: the folder is flushed in between.
  while (sRotated.empty() && iRounds < 40) {
    ++iRounds;
    for (const char *pPattern : {"*---*.dat", "*---*.tmp"}) {
      for (const std::string &sName : NamesMatching(folder.Path(), pPattern)) std::filesystem::remove(folder / sName);
    }
    std::filesystem::remove(sMarker);
    WriteFile(sData, sWhole);
    WriteCatchUpIni(folder);
    const int iWatch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(iWatch, 0);
    ASSERT_GE(::inotify_add_watch(iWatch, folder.Path().c_str(), IN_MOVED_TO), 0);
    CChildProcess collector;
    ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                folder.File("collect.err")));
    std::string sRenamedTo;
    alignas(inotify_event) char events[4096];
    while (sRenamedTo.empty()) {
      pollfd wait{iWatch, POLLIN, 0};
      if (::poll(&wait, 1, 20000) != 1) break;
      const ssize_t iRead = ::read(iWatch, events, sizeof events);
      if (iRead <= 0) break;
      for (ssize_t i = 0; i < iRead;) {
        const auto *pEvent = reinterpret_cast<const inotify_event *>(events + i);
        if (pEvent->len > 0 && ::fnmatch("*---*.dat", pEvent->name, 0) == 0) {
          collector.Signal(SIGKILL);
          sRenamedTo = pEvent->name;
          break;
        }
        i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
      }
    }
    ::close(iWatch);
    ASSERT_FALSE(sRenamedTo.empty()) << "the rotation did not rename its copy";
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    if (Exists(sMarker) && ReadWholeFile(sData) == sWhole) sRotated = sRenamedTo;
  }
  std::printf("the kill landed between the rename and the emptying in round %d\n", iRounds);
  ASSERT_FALSE(sRotated.empty()) << "no kill landed between the rename and the emptying";
  EXPECT_TRUE(ReadWholeFile(folder.File(sRotated)) == sWhole);

  // Exported and backed up, then taken away, before the next start.
  const std::string sBackup = sRotated.substr(0, sRotated.size() - 4) + ".bck";
  std::filesystem::rename(folder / sRotated, folder / sBackup);
  std::filesystem::rename(folder / sBackup, archive / sBackup);

  WriteFile(folder.File("Collect.ini"), "[Setting]\nAutosave=0\n");
  CChildProcess collector;
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  const std::string sSaid = "An interrupted autosave is finished: " + sRotated.substr(0, sRotated.size() - 4) +
                            ".tmp had been renamed to " + sRotated + ", which is no longer in the folder";
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("Collect.log")).find(sSaid) != std::string::npos; },
                      20000))
      << ReadWholeFile(folder.File("Collect.log"));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(20000, iStatus));
  EXPECT_EQ(iStatus, 0) << ReadWholeFile(folder.File("collect.err"));
  EXPECT_FALSE(Exists(sMarker));
  EXPECT_TRUE(NamesMatching(folder.Path(), "*.tmp").empty());
  // Every record once: in the file taken away, none left in "Simple.dat".
  EXPECT_EQ(ReadWholeFile(sData), HeaderBytes());
  std::map<uint64_t, int> counts;
  EXPECT_TRUE(CountRecords(archive.File(sBackup), counts));
  const SRecordTally tally = TallyRecords(counts, kRecords);
  EXPECT_EQ(tally.uiMissing, 0u);
  EXPECT_EQ(tally.uiTwice, 0u);
}

// Sixteen units stream as fast as they can, so that appends meet in batches
// (group commit), and the Collector is killed at random moments, each time
// right after a look at the file: whatever was in the file then is still
// there after the restart (a record reported as stored is in the file by
// then), the file is a header plus whole records, each one that a unit sent
// and none twice.
TEST(CollectorCrash, SixteenUnitsStreamingWithGroupCommit) {
  constexpr int kUnits = 16;
  CInstallFolder folder("crash16");
  std::vector<std::unique_ptr<CChildProcess>> sims;
  ASSERT_NO_FATAL_FAILURE(StartUnits(folder, kUnits, "0", sims));
  std::mt19937 random(2718);
  // Sixteen units at full speed store several hundred thousand records a second: short
  // pauses keep the files (and the test's time) small.
  std::uniform_int_distribution<int> pause(10, 80);
  const std::string sData = folder.File("Simple.dat");
  std::string sBeforeKill;
  int iGrew = 0;
  // Twelve rounds at least; on a slow or busy machine (a sanitizer build) more, until the
  // file holds enough records to show the units taking turns.
  const auto enough = [&] { return sBeforeKill.size() >= kDataFileHeaderSize + 600 * kRecordSize && iGrew >= 3; };
  for (int iRound = 0; iRound < 60 && (iRound < 12 || !enough()); ++iRound) {
    SCOPED_TRACE("round " + std::to_string(iRound));
    for (auto &pSim : sims) pSim->Signal(SIGSTOP);
    CChildProcess collector;
    ASSERT_NO_FATAL_FAILURE(StartUntilItAsksTheUnits(folder, collector));
    const std::string sStarted = ReadWholeFile(sData);
    ASSERT_TRUE(IsWholeDataFile(sStarted));
    // Everything the file held when the Collector was killed is still there.
    const std::size_t uiWhole =
        sBeforeKill.size() < kDataFileHeaderSize
            ? 0
            : kDataFileHeaderSize + (sBeforeKill.size() - kDataFileHeaderSize) / kRecordSize * kRecordSize;
    ASSERT_GE(sStarted.size(), uiWhole);
    EXPECT_EQ(sStarted.compare(0, uiWhole, sBeforeKill, 0, uiWhole), 0);
    for (auto &pSim : sims) pSim->Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    collector.Signal(SIGSTOP);
    sBeforeKill = ReadWholeFile(sData);
    if (sBeforeKill.size() > sStarted.size() + kUnits * kRecordSize) ++iGrew;
    collector.Signal(SIGKILL);
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    EXPECT_EQ(iStatus, 128 + SIGKILL);
  }
  EXPECT_GE(iGrew, 3);
  for (auto &pSim : sims) {
    pSim->Signal(SIGCONT);
    pSim->Signal(SIGTERM);
    int iStatus = 0;
    ASSERT_TRUE(pSim->Wait(10000, iStatus));
  }

  const std::set<std::string> sent = SentByUnits(folder, kUnits);
  const std::string sContent = ReadWholeFile(sData);
  ASSERT_TRUE(IsWholeDataFile(sContent));
  std::set<std::string> stored;
  std::set<std::string> units;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sContent.size(); i += kRecordSize) {
    const std::string sRecord = sContent.substr(i, kRecordSize);
    EXPECT_EQ(sent.count(sRecord), 1u) << "record at " << i << " was not sent";
    EXPECT_TRUE(stored.insert(sRecord).second) << "record at " << i << " is stored twice";
    units.insert(sRecord.substr(1, 3));
  }
  EXPECT_GT(stored.size(), 500u);
  EXPECT_GE(units.size(), 8u);  // the units took turns
}

// The disk fills up while sixteen units stream: the Collector's file size
// limit (RLIMIT_FSIZE, set from outside with prlimit) stands in for a full
// disk, which needs no root. Every append of a batch that does not fit fails,
// "Simple.dat" stays a header plus whole records, and collection resumes when
// the room returns.
TEST(CollectorDiskFull, SixteenUnitsLoseNoWholeRecordAndResume) {
  constexpr int kUnits = 16;
  CInstallFolder folder("fsize16");
  std::vector<std::unique_ptr<CChildProcess>> sims;
  ASSERT_NO_FATAL_FAILURE(StartUnits(folder, kUnits, "300", sims));
  const std::string sData = folder.File("Simple.dat");
  CChildProcess collector;
  const std::string sOutPath = folder.File("collect.out");
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, sOutPath, folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sData).size() > kDataFileHeaderSize + 200 * kRecordSize; }, 20000));
  // Room for a few records more, then the disk is full. (The units send
  // fewer events than the Collector can store, so that no backlog builds up.)
  struct rlimit limit {};
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
  struct rlimit full = limit;
  full.rlim_cur = ReadWholeFile(sData).size() + 5 * kRecordSize + kRecordSize / 2;
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
  // Records stored between the look at the file and the limit may have taken it beyond;
  // from now on it cannot grow past the larger of the two.
  const std::size_t uiBound = std::max<std::size_t>(full.rlim_cur, ReadWholeFile(sData).size());
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sOutPath).find("ERRO Not saved - File too large") != std::string::npos; },
                      20000))
      << ReadWholeFile(folder.File("collect.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto &pSim : sims) pSim->Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string sFull = ReadWholeFile(sData);
  EXPECT_TRUE(IsWholeDataFile(sFull));
  EXPECT_LE(sFull.size(), uiBound);
  for (auto &pSim : sims) pSim->Signal(SIGCONT);

  // The room returns: the units' records are stored again.
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(
      WaitFor([&] { return ReadWholeFile(sData).size() >= sFull.size() + 100 * kRecordSize; }, 20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 2);  // the run ended, but records were not stored
  for (auto &pSim : sims) {
    pSim->Signal(SIGTERM);
    ASSERT_TRUE(pSim->Wait(10000, iStatus));
  }
  const std::string sAfter = ReadWholeFile(sData);
  ASSERT_TRUE(IsWholeDataFile(sAfter));
  EXPECT_EQ(sAfter.compare(0, sFull.size(), sFull), 0);
  const std::set<std::string> sent = SentByUnits(folder, kUnits);
  std::set<std::string> stored;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sAfter.size(); i += kRecordSize) {
    const std::string sRecord = sAfter.substr(i, kRecordSize);
    EXPECT_EQ(sent.count(sRecord), 1u) << "record at " << i;
    EXPECT_TRUE(stored.insert(sRecord).second) << "record at " << i << " twice";
  }
  // The failed appends were answered as such.
  EXPECT_NE(ReadWholeFile(sOutPath).find("SEND Invalid message"), std::string::npos);
}

TEST(CollectorCrash, TerminatedDuringTheStartUpRotationEndsInOrder) {
  // SIGTERM (systemctl stop) while the start-up's catch-up rotation copies a big
  // "Simple.dat": the Collector finishes the rotation and ends with status 0, it does
  // not wait for a second signal.
  CInstallFolder folder("rotation_term");
  const std::string sData = folder.File("Simple.dat");
  WriteFile(sData, HeaderBytes() + NumberedRecords(0, 100000));
  WriteCatchUpIni(folder);
  CChildProcess collector;
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                              folder.File("collect.err")));
  // The marker exists while the copy runs.
  const std::string sMarker = folder.File("Simple.rotation");
  ASSERT_TRUE(WaitFor([&] { return Exists(sMarker) || !NamesMatching(folder.Path(), "*---*.dat").empty(); }, 20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(20000, iStatus)) << "SIGTERM during the start-up was lost";
  EXPECT_EQ(iStatus, 0) << ReadWholeFile(folder.File("collect.err"));
  EXPECT_FALSE(Exists(sMarker));
  std::map<uint64_t, int> counts;
  for (const std::string &sName : NamesMatching(folder.Path(), "*.dat")) {
    EXPECT_TRUE(CountRecords(folder.File(sName), counts));
  }
  EXPECT_EQ(counts.size(), 100000u);
}

// A small file system of its own for the program's folder.
class CSmallDisk {
 public:
  explicit CSmallDisk(std::uint64_t uiBytes) {
    m_path = std::filesystem::temp_directory_path() / ("qel_disk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_path);
    const std::string sOptions = "size=" + std::to_string(uiBytes) + ",mode=0755";
    m_bMounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, sOptions.c_str()) == 0;
    if (!m_bMounted) m_sError = std::strerror(errno);
  }
  ~CSmallDisk() {
    if (m_bMounted) ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  bool Mounted() const { return m_bMounted; }
  const std::string &Error() const { return m_sError; }
  const std::filesystem::path &Path() const { return m_path; }
  std::uint64_t FreeBytes() const {
    struct statvfs info {};
    ::statvfs(m_path.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_bsize;
  }

 private:
  std::filesystem::path m_path;
  bool m_bMounted = false;
  std::string m_sError;
};

TEST(CollectorDiskFull, AppendsFailCleanlyAndResumeWhenSpaceReturns) {
  const auto collectSize = std::filesystem::file_size(std::filesystem::path(QEL_BIN_DIR) / "Collect");
  CSmallDisk disk(collectSize + 1024 * 1024);
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error() << "); the full-disk test needs root";
  }
  CInstallFolder tools("diskfull_tools");  // pbxsim and the simulator's files stay outside
  const auto folder = disk.Path();
  std::filesystem::copy_file(std::filesystem::path(QEL_BIN_DIR) / "Collect", folder / "Collect");
  CChildProcess sim;
  const int iPort = StartSim(tools, sim, {"--events", "100000", "--rate", "200", "--quiet"});
  std::string sOut, sErr;
  const std::string sCollect = (folder / "Collect").string();
  ASSERT_EQ(RunProgram(sCollect, {"--add", "U", "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut, sErr), 0);
  {
    // Leave room for the header and a few records only.
    const std::uint64_t uiFree = disk.FreeBytes();
    ASSERT_GT(uiFree, 5u * 4096);
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string sBlock(4096, 'f');
    for (std::uint64_t i = 0; i + 3 * 4096 < uiFree; i += 4096) filler.write(sBlock.data(), sBlock.size());
  }
  CChildProcess collector;
  const std::string sOutPath = tools.File("collect.out");
  ASSERT_TRUE(collector.Start(sCollect, {"--headless"}, sOutPath, tools.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sOutPath).find("ERRO Not saved - No space left on device") !=
                                   std::string::npos; },
                      20000))
      << ReadWholeFile(sOutPath) << ReadWholeFile(tools.File("collect.err"));
  // Look at the file while the unit pauses: a failed append is cut back at once, but
  // only a quiet moment shows the file as the failures left it.
  sim.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string sFull = ReadWholeFile(folder / "Simple.dat");
  EXPECT_TRUE(IsWholeDataFile(sFull));
  sim.Signal(SIGCONT);
  const std::string sTrace = ReadWholeFile(sOutPath);
  EXPECT_NE(sTrace.find("SEND Invalid message", sTrace.find("ERRO Not saved")), std::string::npos);

  std::filesystem::remove(folder / "filler");
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder / "Simple.dat").size() >= sFull.size() + 20 * kRecordSize; },
                      20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 2);  // the run ended, but records were not stored
  const std::string sAfter = ReadWholeFile(folder / "Simple.dat");
  EXPECT_TRUE(IsWholeDataFile(sAfter));
  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.Wait(10000, iStatus));
  // Every record stored, before and after the disk was full, is one that was sent.
  const auto sent = SentRecords(tools.File("sent.bin"), "U");
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sAfter.size(); i += kRecordSize) {
    EXPECT_EQ(sent.count(sAfter.substr(i, kRecordSize)), 1u);
  }
  const std::string sSim = ReadWholeFile(tools.File("sim.out"));
  EXPECT_EQ(sSim.find(" 0 invalid messages received"), std::string::npos) << sSim;
}

}  // namespace
}  // namespace qel
