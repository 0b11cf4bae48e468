// The recopy of "Simple.dat" into a file the operator chose, interrupted by a crash: the
// states that the next start finds (built step by step), and a process that runs the
// recopy and is killed (SIGKILL) at random moments, many times in a row.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "NumberedRecords.h"
#include "collector/CollectorData.h"
#include "collector/Messages.h"
#include "collector/RotationJournal.h"
#include "collector/SimpleDataFile.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::Exists;
using test::HeaderBytes;
using test::NumberedRecords;
using test::ReadFile;
using test::SRecordTally;
using test::TallyRecords;
using test::WriteFile;

constexpr std::size_t kHeader = kDataFileHeaderSize;
constexpr std::size_t kRecord = sizeof(SimpleRecord);

// The numbers of a data file's records; fails unless it is a header plus whole records.
::testing::AssertionResult RecordNumbers(const std::string &sPath, std::vector<uint64_t> &numbers) {
  const std::string sData = ReadFile(sPath);
  if (sData.size() < kHeader || sData.compare(0, kHeader, HeaderBytes()) != 0) {
    return ::testing::AssertionFailure() << sPath << " has no header (size " << sData.size() << ")";
  }
  if ((sData.size() - kHeader) % kRecord != 0) {
    return ::testing::AssertionFailure() << sPath << " ends with a partial record (size " << sData.size() << ")";
  }
  numbers.clear();
  for (std::size_t i = kHeader; i < sData.size(); i += kRecord) {
    uint64_t uiNumber = 0;
    std::memcpy(&uiNumber, sData.data() + i, sizeof uiNumber);
    numbers.push_back(uiNumber);
  }
  return ::testing::AssertionSuccess();
}

// The next start of the Collector: "Simple.dat" opened, an interrupted copy recovered.
bool StartAgain(const std::string &sData) {
  CSimpleDataFile data(sData);
  return data.OpenSimpleDataFile(nullptr) && RecoverInterruptedRotation(data, nullptr);
}

// --- The states a recopy leaves at each of its steps ----------------------------------

class RecopyRecoveryTest : public ::testing::Test {
 protected:
  enum class EStep {
    kMarked,        // the marker is on the disk, nothing else yet
    kCopiedHalf,    // part of the copy (a torn record at its end)
    kCopied,        // the copy is complete, not yet in its place
    kPlacedByLink,  // replacing: the target's name given as a second name of the copy
    kPlaced,        // replacing: the copy renamed to the target
    kEmptied,       // "Simple.dat" emptied, the marker not yet removed
  };
  enum class EMode { kNew, kOverwrite, kAppend };

  // The disk as a recopy of "Simple.dat" into the target left it when killed after eStep.
  void Interrupt(EMode eMode, EStep eStep) {
    const std::string sContent = ReadFile(m_sData);
    SRecopyMarker marker;
    marker.sTarget = m_sTarget;
    marker.uiLength = sContent.size();
    std::string sCopy = sContent;
    std::string sWriteTo = m_sTemporary;
    if (eMode == EMode::kAppend) {
      struct stat status {};
      ASSERT_EQ(::stat(m_sTarget.c_str(), &status), 0);
      marker.bAppend = true;
      marker.uiTargetLength = static_cast<uint64_t>(status.st_size);
      marker.uiDevice = static_cast<uint64_t>(status.st_dev);
      marker.uiInode = static_cast<uint64_t>(status.st_ino);
      marker.uiFrom = kHeader;
      sCopy = sContent.substr(kHeader);
      sWriteTo = m_sTarget;
    } else {
      marker.sTemporary = m_sTemporary;
    }
    ASSERT_TRUE(WriteRecopyMarker(m_sFolder, marker));
    if (eStep == EStep::kMarked) return;
    if (eMode != EMode::kAppend) WriteFile(m_sTemporary, "");
    std::ofstream(sWriteTo, std::ios::binary | std::ios::app)
        << (eStep == EStep::kCopiedHalf ? sCopy.substr(0, sCopy.size() / 2 + 7) : sCopy);
    if (eStep == EStep::kCopiedHalf || eStep == EStep::kCopied) return;
    if (eMode != EMode::kAppend) {
      if (eMode == EMode::kOverwrite) std::filesystem::remove(m_sTarget);
      ASSERT_EQ(::link(m_sTemporary.c_str(), m_sTarget.c_str()), 0);
      if (eStep == EStep::kPlacedByLink) return;
      ASSERT_EQ(::unlink(m_sTemporary.c_str()), 0);
      if (eStep == EStep::kPlaced) return;
    }
    WriteFile(m_sData, HeaderBytes());
  }

  test::CTempFolder m_folder{"recopy_recovery"};
  test::CTempFolder m_otherFolder{"recopy_target"};  // the target lies elsewhere
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sData = m_folder.File("Simple.dat");
  const std::string m_sTarget = m_otherFolder.File("chosen.dat");
  const std::string m_sTemporary = m_sTarget + ".recopy";
};

TEST_F(RecopyRecoveryTest, EveryStepEndsWithTheRecordsInExactlyOneFile) {
  const std::string sRecords = HeaderBytes() + NumberedRecords(0, 5);
  const std::string sOld = HeaderBytes() + NumberedRecords(100, 2);  // the target's content before
  struct {
    EMode eMode;
    EStep eStep;
    bool bDone;  // else undone: the records stay in "Simple.dat", the target as it was
  } cases[] = {
      {EMode::kNew, EStep::kMarked, false},          {EMode::kNew, EStep::kCopiedHalf, false},
      {EMode::kNew, EStep::kCopied, false},          {EMode::kNew, EStep::kPlacedByLink, true},
      {EMode::kNew, EStep::kPlaced, true},           {EMode::kNew, EStep::kEmptied, true},
      {EMode::kOverwrite, EStep::kMarked, false},    {EMode::kOverwrite, EStep::kCopiedHalf, false},
      {EMode::kOverwrite, EStep::kCopied, false},    {EMode::kOverwrite, EStep::kPlacedByLink, true},
      {EMode::kOverwrite, EStep::kPlaced, true},     {EMode::kOverwrite, EStep::kEmptied, true},
      {EMode::kAppend, EStep::kMarked, false},       {EMode::kAppend, EStep::kCopiedHalf, false},
      {EMode::kAppend, EStep::kCopied, true},        {EMode::kAppend, EStep::kEmptied, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.eMode)) + " step " +
                 std::to_string(static_cast<int>(c.eStep)));
    std::filesystem::remove(m_sTarget);
    std::filesystem::remove(m_sTemporary);
    WriteFile(m_sData, sRecords);
    if (c.eMode != EMode::kNew) WriteFile(m_sTarget, sOld);
    Interrupt(c.eMode, c.eStep);

    ASSERT_TRUE(StartAgain(m_sData));
    EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));
    EXPECT_FALSE(Exists(m_sTemporary));
    if (c.bDone) {
      EXPECT_TRUE(ReadFile(m_sData) == HeaderBytes());
      const std::string sExpected = c.eMode == EMode::kAppend ? sOld + sRecords.substr(kHeader) : sRecords;
      EXPECT_TRUE(ReadFile(m_sTarget) == sExpected);
    } else {
      EXPECT_TRUE(ReadFile(m_sData) == sRecords);
      if (c.eMode == EMode::kNew) {
        EXPECT_FALSE(Exists(m_sTarget));
      } else {
        EXPECT_TRUE(ReadFile(m_sTarget) == sOld);
      }
    }
    // A second start finds nothing more to do.
    const std::string sData = ReadFile(m_sData);
    ASSERT_TRUE(StartAgain(m_sData));
    EXPECT_TRUE(ReadFile(m_sData) == sData);
  }
}

TEST_F(RecopyRecoveryTest, FilesThatTheMarkerDoesNotExplainAreLeftAlone) {
  const std::string sRecords = HeaderBytes() + NumberedRecords(0, 3);
  const std::string sOld = HeaderBytes() + NumberedRecords(100, 2);

  // The appended target was moved away and another file put in its place since: the
  // other file is not cut.
  WriteFile(m_sData, sRecords);
  WriteFile(m_sTarget, sOld);
  Interrupt(EMode::kAppend, EStep::kCopiedHalf);
  const std::string sOther = ReadFile(m_sTarget) + "more";
  std::filesystem::rename(m_sTarget, m_sTarget + ".moved");
  WriteFile(m_sTarget, sOther);
  ASSERT_TRUE(StartAgain(m_sData));
  EXPECT_TRUE(ReadFile(m_sTarget) == sOther);
  EXPECT_TRUE(ReadFile(m_sData) == sRecords);

  // "Simple.dat" is neither the copied file nor an emptied one: nothing changes and the
  // marker stays.
  WriteFile(m_sData, sRecords);
  std::filesystem::remove(m_sTarget);
  Interrupt(EMode::kNew, EStep::kPlaced);
  WriteFile(m_sData, sRecords + NumberedRecords(50, 1));
  {
    CSimpleDataFile data(m_sData);
    ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
    EXPECT_FALSE(RecoverInterruptedRotation(data, nullptr));
  }
  EXPECT_TRUE(ReadFile(m_sData) == sRecords + NumberedRecords(50, 1));
  EXPECT_TRUE(ReadFile(m_sTarget) == sRecords);
  EXPECT_TRUE(Exists(m_sFolder + "/" + kRotationMarkerName));

  // A FIFO put at the target's name since: the start neither waits on it nor takes it
  // for the copy.
  for (EMode eMode : {EMode::kNew, EMode::kAppend}) {
    std::filesystem::remove(m_sTarget);
    std::filesystem::remove(m_sTemporary);
    WriteFile(m_sData, sRecords);
    WriteFile(m_sTarget, sOld);
    Interrupt(eMode, EStep::kCopied);
    std::filesystem::rename(m_sTarget, m_sTarget + ".moved" + std::to_string(static_cast<int>(eMode)));
    ASSERT_EQ(::mkfifo(m_sTarget.c_str(), 0600), 0);
    ASSERT_TRUE(StartAgain(m_sData));
    EXPECT_TRUE(ReadFile(m_sData) == sRecords);
    EXPECT_FALSE(Exists(m_sTemporary));
    EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));
  }
  std::filesystem::remove(m_sTarget);
  WriteFile(m_sTarget, sRecords);

  // A torn marker: the copy had not begun; it goes and nothing else changes.
  WriteFile(m_sFolder + "/" + kRotationMarkerName, "QEL recopy of Simple.dat\nTarget=" + m_sTarget + "\nMode=app");
  ASSERT_TRUE(StartAgain(m_sData));
  EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));
  EXPECT_TRUE(ReadFile(m_sTarget) == sRecords);
}

TEST(RecopyMarker, RoundTripAndRefusals) {
  test::CTempFolder folder("recopy_marker");
  SRecopyMarker marker;
  marker.sTarget = "/some where/chosen.dat";
  marker.bAppend = true;
  marker.uiTargetLength = 44 + 621;
  marker.uiDevice = 7;
  marker.uiInode = 1234567890123ULL;
  marker.uiFrom = 44;
  marker.uiLength = 44 + 3 * 621;
  ASSERT_TRUE(WriteRecopyMarker(folder.Path(), marker));
  SRecopyMarker read;
  ASSERT_TRUE(ReadRecopyMarker(folder.Path(), read));
  EXPECT_EQ(read.sTarget, marker.sTarget);
  EXPECT_TRUE(read.bAppend);
  EXPECT_EQ(read.uiTargetLength, marker.uiTargetLength);
  EXPECT_EQ(read.uiInode, marker.uiInode);
  EXPECT_EQ(read.uiFrom, marker.uiFrom);
  EXPECT_EQ(read.uiLength, marker.uiLength);
  SRotationMarker rotation;
  EXPECT_FALSE(ReadRotationMarker(folder.Path(), rotation));  // one kind of marker is not the other

  // A name with a line break cannot be written; a relative target or a temporary file
  // outside the target's folder is not read.
  marker.sTarget = "/a\nb.dat";
  EXPECT_FALSE(WriteRecopyMarker(folder.Path(), marker));
  marker.bAppend = false;
  marker.sTarget = "chosen.dat";
  marker.sTemporary = "chosen.dat.recopy";
  ASSERT_TRUE(WriteRecopyMarker(folder.Path(), marker));
  EXPECT_FALSE(ReadRecopyMarker(folder.Path(), read));
  marker.sTarget = "/x/chosen.dat";
  marker.sTemporary = "/y/chosen.dat.recopy";
  ASSERT_TRUE(WriteRecopyMarker(folder.Path(), marker));
  EXPECT_FALSE(ReadRecopyMarker(folder.Path(), read));
}

// --- A recopy killed at random moments ------------------------------------------------

// Numbers of the records that are not "Simple.dat"'s: the old content of the targets.
constexpr uint64_t kAppendOld = 1000000000000ULL;
constexpr uint64_t kOverwriteOld = 2000000000000ULL;
constexpr uint64_t kOldCount = 100;

enum class ERun { kRecoverOnly, kNew, kOverwrite, kAppend };

class CSilentReporter : public CMessageReporter {
 public:
  bool ReportMessage(const SCollectorMessage &) override { return true; }
};

// A process that starts as the Collector does (its data part opens "Simple.dat" and
// recovers an interrupted copy) and then runs the recopy into the target.
pid_t StartRecopy(const std::string &sData, ERun eRun, const std::string &sTarget) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  CSilentReporter reporter;
  CIniFile ini(JoinPath(FolderOfPath(sData), "Collect.ini"));
  CCollectorData collector(reporter, sData, ini, false);
  if (!collector.Open()) ::_exit(2);
  CSimpleDataFile &data = collector.DataFile();
  if (eRun != ERun::kRecoverOnly) {
    const EExistingTarget eAnswer = eRun == ERun::kAppend ? EExistingTarget::kAppend : EExistingTarget::kOverwrite;
    std::string sBox;
    if (RecopyDataFile(data, sTarget, [eAnswer](const std::string &) { return eAnswer; }, nullptr, sBox) !=
        ERecopyResult::kDone) {
      ::_exit(4);
    }
  }
  ::_exit(0);
}

// Waits for the process; its exit status, or 128 + the signal that ended it.
int WaitFor(pid_t pid) {
  int iStatus = 0;
  while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

bool HasTemporaryFiles(const std::filesystem::path &folder) {
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".recopy") != std::string::npos) return true;
  }
  return false;
}

TEST(RecopyCrash, KilledAtRandomMomentsKeepsEveryRecordInExactlyOneFile) {
  constexpr uint64_t kFill = 50000;
  test::CTempFolder folder("recopy_crash");
  test::CTempFolder out("recopy_crash_out");  // the chosen files lie in a folder of their own
  const std::string sData = folder.File("Simple.dat");
  const std::string sMarker = folder.File(kRotationMarkerName);
  const std::string sAppend = out.File("append.dat");
  const std::string sOverwrite = out.File("over.dat");
  const std::string sOverwriteOld = HeaderBytes() + NumberedRecords(kOverwriteOld, kOldCount);
  WriteFile(sData, HeaderBytes() + NumberedRecords(0, kFill));
  WriteFile(sAppend, HeaderBytes() + NumberedRecords(kAppendOld, kOldCount));
  WriteFile(sOverwrite, sOverwriteOld);
  uint64_t uiWritten = kFill;  // records 0 .. uiWritten - 1 were put into "Simple.dat"
  std::map<uint64_t, int> counts;  // records of the targets taken away between the runs
  int iNew = 0;

  auto count = [&](const std::vector<uint64_t> &numbers) {
    for (uint64_t uiNumber : numbers) ++counts[uiNumber];
  };
  // When no copy is under way: every file is a header plus whole records, the old content
  // of each target is whole (the overwritten one wholly gone or wholly there); the new
  // files and an overwritten target are taken away, and "Simple.dat" is filled up again.
  auto betweenRuns = [&] {
    EXPECT_FALSE(HasTemporaryFiles(out.Path()));
    std::vector<uint64_t> numbers;
    for (const auto &entry : std::filesystem::directory_iterator(out.Path())) {
      if (entry.path().filename().string().rfind("new-", 0) != 0) continue;
      EXPECT_TRUE(RecordNumbers(entry.path(), numbers));
      count(numbers);
      std::filesystem::remove(entry.path());
    }
    EXPECT_TRUE(RecordNumbers(sAppend, numbers));
    EXPECT_GE(numbers.size(), kOldCount);
    for (uint64_t i = 0; i < kOldCount && i < numbers.size(); ++i) ASSERT_EQ(numbers[i], kAppendOld + i);
    if (ReadFile(sOverwrite) != sOverwriteOld) {
      EXPECT_TRUE(RecordNumbers(sOverwrite, numbers));
      for (uint64_t uiNumber : numbers) ASSERT_LT(uiNumber, kAppendOld) << "the old file is partly there";
      count(numbers);
      WriteFile(sOverwrite, sOverwriteOld);
    }
    EXPECT_TRUE(RecordNumbers(sData, numbers));
    if (numbers.size() < kFill / 2) {
      std::ofstream(sData, std::ios::binary | std::ios::app) << NumberedRecords(uiWritten, kFill - numbers.size());
      uiWritten += kFill - numbers.size();
    }
  };
  auto recopy = [&](ERun eRun) {
    const std::string sTarget = eRun == ERun::kAppend      ? sAppend
                                : eRun == ERun::kOverwrite ? sOverwrite
                                                           : out.File("new-" + std::to_string(++iNew) + ".dat");
    return StartRecopy(sData, eRun, sTarget);
  };

  // A first run, not killed, is timed.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(recopy(ERun::kAppend)), 0);
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  betweenRuns();

  std::mt19937 random(20261224);
  // Up to twice the time of a whole run, so that some runs end before the kill.
  std::uniform_int_distribution<int> pause(0, static_cast<int>(duration.count() * 2) + 1);
  int iRounds = 0, iInterrupted = 0, iRecoveries = 0, iRecoveriesKilled = 0, iFinished = 0;
  // At least 20 rounds, more for a few seconds, and on until five copies were killed in
  // the middle: on a busy machine the first, timed run is slow and most later ones end
  // before their kill.
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (iRounds < 20 || (iRounds < 300 && (iInterrupted < 5 || (std::chrono::steady_clock::now() < stop && iRounds < 80)))) {
    SCOPED_TRACE("round " + std::to_string(iRounds));
    ++iRounds;
    // An interrupted copy is first left to a start of its own, killed at random as well.
    const bool bRecover = Exists(sMarker);
    const ERun eRun = bRecover ? ERun::kRecoverOnly : static_cast<ERun>(1 + random() % 3);
    if (bRecover) ++iRecoveries;
    const pid_t pid = recopy(eRun);
    std::this_thread::sleep_for(std::chrono::microseconds(bRecover ? pause(random) / 6 : pause(random)));
    ::kill(pid, SIGKILL);
    const int iStatus = WaitFor(pid);
    ASSERT_TRUE(iStatus == 0 || iStatus == 128 + SIGKILL) << "status " << iStatus;
    if (iStatus == 0) ++iFinished;
    if (Exists(sMarker)) {
      ++(bRecover ? iRecoveriesKilled : iInterrupted);
    } else {
      betweenRuns();
    }
  }
  std::printf(
      "%d runs: %d recopies killed in the middle, %d starts that recovered (%d of them killed before the end), "
      "%d runs finished (a recopy takes %lld us)\n",
      iRounds, iInterrupted, iRecoveries, iRecoveriesKilled, iFinished, static_cast<long long>(duration.count()));
  EXPECT_GE(iInterrupted, 5);

  // A clean start finishes or undoes what the last kill interrupted.
  ASSERT_EQ(WaitFor(StartRecopy(sData, ERun::kRecoverOnly, std::string())), 0);
  EXPECT_FALSE(Exists(sMarker));
  betweenRuns();
  std::vector<uint64_t> numbers;
  ASSERT_TRUE(RecordNumbers(sData, numbers));
  count(numbers);
  ASSERT_TRUE(RecordNumbers(sAppend, numbers));
  count(std::vector<uint64_t>(numbers.begin() + kOldCount, numbers.end()));
  // Every record written is in exactly one file, once.
  const SRecordTally tally = TallyRecords(counts, uiWritten);
  EXPECT_EQ(tally.uiMissing, 0u);
  EXPECT_EQ(tally.uiTwice, 0u);
  EXPECT_EQ(counts.size(), uiWritten);
}

}  // namespace
}  // namespace qel
