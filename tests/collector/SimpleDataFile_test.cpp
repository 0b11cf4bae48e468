#include "collector/SimpleDataFile.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/Messages.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::Exists;
using test::ReadFile;
using test::WriteFile;

constexpr std::size_t kHeader = 44;
constexpr std::size_t kRecord = 621;

class CRecordingReporter : public CMessageReporter {
 public:
  bool ReportMessage(const SCollectorMessage &message) override {
    messages.push_back(message);
    return message.bAsk ? bAnswerYes : true;
  }
  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    for (const auto &message : messages) numbers.push_back(message.iNumber);
    return numbers;
  }
  std::vector<SCollectorMessage> messages;
  bool bAnswerYes = true;
};

std::string HeaderBytes(const char *pVersion /* "00006.000" */, const char *pKind = "02") {
  DataFileHeader header = DefaultHeader();
  std::memcpy(header.headerKind, pKind, 2);
  std::memcpy(header.versionMajor, pVersion, 5);
  std::memcpy(header.versionMinor, pVersion + 6, 3);
  return std::string(reinterpret_cast<const char *>(&header), kHeader);
}

std::string RecordBytes(std::size_t uiSize, unsigned char cFill) {
  std::string sRecord(uiSize, static_cast<char>(cFill));
  sRecord[0] = 1;  // event kind
  return sRecord;
}

class DataFileTest : public ::testing::Test {
 protected:
  void TearDown() override { RestoreFileSizeLimit(); }

  std::string CurrentFile(int iRecords) const {
    std::string sContent = HeaderBytes("00006.000");
    for (int i = 0; i < iRecords; ++i) sContent += RecordBytes(kRecord, static_cast<unsigned char>(0x40 + i));
    return sContent;
  }

  // Writes beyond uiLimit bytes of any file fail with EFBIG (SIGXFSZ ignored).
  void LimitFileSize(rlim_t uiLimit) {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &m_oldLimit), 0);
    m_bLimited = true;
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = m_oldLimit;
    limit.rlim_cur = uiLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void RestoreFileSizeLimit() {
    if (m_bLimited) setrlimit(RLIMIT_FSIZE, &m_oldLimit);
    m_bLimited = false;
  }

  test::CTempFolder m_folder{"simple"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sPath = m_folder.File("Simple.dat");
  struct rlimit m_oldLimit {};
  bool m_bLimited = false;
};

// --- OpenSimpleDataFile -------------------------------------------------------

TEST_F(DataFileTest, MissingOrEmptyFileGetsAFreshHeader) {
  const std::string sHeader = HeaderBytes("00006.000");
  for (bool bCreateEmpty : {false, true}) {
    std::remove(m_sPath.c_str());
    if (bCreateEmpty) WriteFile(m_sPath, "");
    CRecordingReporter reporter;
    CSimpleDataFile data(m_sPath);
    ASSERT_TRUE(data.OpenSimpleDataFile(&reporter));
    EXPECT_TRUE(data.IsOpen());
    EXPECT_TRUE(data.OpenSimpleDataFile(&reporter));  // already open
    EXPECT_EQ(ReadFile(m_sPath), sHeader);
    EXPECT_TRUE(reporter.messages.empty());
  }
}

TEST_F(DataFileTest, CurrentFileLosesItsPartialRecordAndIsHeldAgainstOtherWriters) {
  WriteFile(m_sPath, CurrentFile(3) + std::string(100, 'z'));
  CRecordingReporter reporter;
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(&reporter));
  EXPECT_EQ(ReadFile(m_sPath), CurrentFile(3));
  EXPECT_TRUE(reporter.messages.empty());

  // Readers may open it; a second writer (a second Collector) may not.
  CFile reader;
  EXPECT_TRUE(reader.OpenForReading(m_sPath));
  CFile writer;
  EXPECT_FALSE(writer.OpenOrCreate(m_sPath, FileLock::kWriter));

  CRecordingReporter secondReporter;
  CSimpleDataFile second(m_sPath);
  EXPECT_FALSE(second.OpenSimpleDataFile(&secondReporter));
  ASSERT_EQ(secondReporter.Numbers(), std::vector<int>({msg::kCannotOpenSimple}));
  // Message 15, and why.
  EXPECT_EQ(secondReporter.messages[0].sText, "Cannot open (create) \"Simple.dat\" or \"Transaction.dat\"!\r\n" +
                                                  m_sPath + ": " + std::strerror(EBUSY));
  EXPECT_FALSE(secondReporter.messages[0].bLog);
  EXPECT_TRUE(secondReporter.messages[0].bShow);
}

TEST_F(DataFileTest, OlderVersionsAreConvertedAfterTheQuestion) {
  struct {
    const char *pVersion;
    std::size_t uiRecordSize;
    const char *pQuestion;
  } const cases[] = {
      {"00005.005", 579, "'Simple.dat' is of version 5.5 and needs to be converted to version 6.0. Proceed?\n"
                         "Answering NO will terminate the program."},
      {"00004.004", 513, "'Simple.dat' is of version 4.4 and needs to be converted to version 6.0. Proceed?\n"
                         "Answering NO will terminate the program."},
      {"00003.003", 373, "'Simple.dat' is of version 3.3 and needs to be converted to version 6.0. Proceed?\n"
                         "Answering NO will terminate the program."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pVersion);
    std::string sOld = HeaderBytes(c.pVersion);
    for (int i = 0; i < 3; ++i) sOld += RecordBytes(c.uiRecordSize, 0x41);
    WriteFile(m_sPath, sOld);

    CRecordingReporter declining;
    declining.bAnswerYes = false;
    {
      CSimpleDataFile data(m_sPath);
      EXPECT_FALSE(data.OpenSimpleDataFile(&declining));
      EXPECT_FALSE(data.IsOpen());
    }
    ASSERT_EQ(declining.Numbers(), std::vector<int>({msg::kConvertQuestion}));
    EXPECT_EQ(declining.messages[0].sText, c.pQuestion);
    EXPECT_TRUE(declining.messages[0].bLog && declining.messages[0].bShow && declining.messages[0].bAsk);
    EXPECT_EQ(ReadFile(m_sPath), sOld);  // No leaves the file alone

    CRecordingReporter agreeing;
    CSimpleDataFile data(m_sPath);
    ASSERT_TRUE(data.OpenSimpleDataFile(&agreeing));
    EXPECT_EQ(agreeing.Numbers(), std::vector<int>({msg::kConvertQuestion}));
    const std::string sNew = ReadFile(m_sPath);
    ASSERT_EQ(sNew.size(), kHeader + 3 * kRecord);
    EXPECT_EQ(sNew.substr(0, kHeader), HeaderBytes("00006.000"));
    // The old bytes at the same offsets; the fields the old layout lacks are blank.
    EXPECT_EQ(sNew.substr(kHeader, c.uiRecordSize), RecordBytes(c.uiRecordSize, 0x41));
    EXPECT_EQ(sNew.substr(kHeader + 579, 42), std::string(42, '\0'));
    // Records are appended after the converted ones.
    std::string sError;
    const std::string sRecord = RecordBytes(kRecord, 0x55);
    ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError)) << sError;
    EXPECT_EQ(ReadFile(m_sPath).size(), kHeader + 4 * kRecord);
  }
}

TEST_F(DataFileTest, NewerVersionIsRefused) {
  const std::string sContent = HeaderBytes("00007.000") + RecordBytes(700, 1);
  WriteFile(m_sPath, sContent);
  CRecordingReporter reporter;
  CSimpleDataFile data(m_sPath);
  EXPECT_FALSE(data.OpenSimpleDataFile(&reporter));
  ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kVersionMismatch}));
  EXPECT_EQ(reporter.messages[0].sText,
            "'Simple.dat' file version mismatch.\nConversion from version 7.0 to version 6.0 not possible!");
  EXPECT_TRUE(reporter.messages[0].bLog && reporter.messages[0].bShow);
  EXPECT_FALSE(reporter.messages[0].bAsk);
  EXPECT_EQ(ReadFile(m_sPath), sContent);
}

TEST_F(DataFileTest, UnconvertibleFilesGiveTheMessageOfTheResult) {
  struct {
    std::string sContent;
    const char *pQuestionVersion;
  } const cases[] = {
      {HeaderBytes("00006.001") + RecordBytes(kRecord, 2), "6.1"},  // offered, then the conversion fails
      {std::string(30, 'x'), "0.0"},                                 // fewer than 44 bytes
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pQuestionVersion);
    WriteFile(m_sPath, c.sContent);
    CRecordingReporter reporter;
    CSimpleDataFile data(m_sPath);
    EXPECT_FALSE(data.OpenSimpleDataFile(&reporter));
    ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kConvertQuestion, msg::kConvertFailed}));
    EXPECT_NE(reporter.messages[0].sText.find(std::string("version ") + c.pQuestionVersion + " and"),
              std::string::npos);
    EXPECT_EQ(reporter.messages[1].sText, "Conversion - Error occured during conversion!");
    EXPECT_TRUE(reporter.messages[1].bLog && reporter.messages[1].bShow);
    EXPECT_EQ(ReadFile(m_sPath), c.sContent);
  }
}

TEST_F(DataFileTest, NoFreeTemporaryNameGivesMessage44) {
  const std::string sOld = HeaderBytes("00005.005") + RecordBytes(579, 3);
  WriteFile(m_sPath, sOld);
  for (int i = 0; i < 100; ++i) WriteFile(m_sFolder + "/Simple_" + std::to_string(i) + ".tmp", "");
  CRecordingReporter reporter;
  CSimpleDataFile data(m_sPath);
  EXPECT_FALSE(data.OpenSimpleDataFile(&reporter));
  ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kConvertQuestion, msg::kConvertTemporaryFile}));
  EXPECT_EQ(reporter.messages[1].sText, "Conversion - Cannot create temporary file!");
  EXPECT_EQ(ReadFile(m_sPath), sOld);
}

TEST_F(DataFileTest, MissingFolderFailsWithoutAMessage) {
  CRecordingReporter reporter;
  CSimpleDataFile data(m_sFolder + "/missing/Simple.dat");
  EXPECT_FALSE(data.OpenSimpleDataFile(&reporter));
  EXPECT_TRUE(reporter.messages.empty());
}

// --- AppendSimpleRecord -------------------------------------------------------

TEST_F(DataFileTest, AppendWritesWholeRecordsAfterTheHeader) {
  CSimpleDataFile data(m_sPath);
  std::string sError = "stale";
  const std::string sRecord = RecordBytes(kRecord, 0x33);
  EXPECT_FALSE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));  // not open
  EXPECT_EQ(sError, "");

  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sRecord + sRecord);
}

TEST_F(DataFileTest, FailedAppendLeavesTheFileAtARecordBoundary) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  const std::string sFirst = RecordBytes(kRecord, 0x11);
  const std::string sSecond = RecordBytes(kRecord, 0x22);
  std::string sError;
  ASSERT_TRUE(data.AppendSimpleRecord(sFirst.data(), sFirst.size(), sError));

  LimitFileSize(kHeader + kRecord + 300);  // the next record fits only partly
  EXPECT_FALSE(data.AppendSimpleRecord(sSecond.data(), sSecond.size(), sError));
  EXPECT_EQ(sError, std::strerror(EFBIG));
  RestoreFileSizeLimit();
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sFirst);

  ASSERT_TRUE(data.AppendSimpleRecord(sSecond.data(), sSecond.size(), sError));
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sFirst + sSecond);
}

TEST_F(DataFileTest, AppendsFromSeveralThreadsStayWhole) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  constexpr int kThreads = 4;
  constexpr int kRecords = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&data, t] {
      const std::string sRecord(kRecord, static_cast<char>('a' + t));
      std::string sError;
      for (int i = 0; i < kRecords; ++i) EXPECT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
    });
  }
  for (std::thread &thread : threads) thread.join();
  const std::string sContent = ReadFile(m_sPath);
  ASSERT_EQ(sContent.size(), kHeader + kThreads * kRecords * kRecord);
  for (std::size_t uiOffset = kHeader; uiOffset < sContent.size(); uiOffset += kRecord) {
    EXPECT_EQ(sContent.substr(uiOffset, kRecord), std::string(kRecord, sContent[uiOffset]));
  }
}

// A record of thread t, number i: its bytes say whose and which it is.
std::string NumberedRecord(int t, int i) {
  std::string sRecord = RecordBytes(kRecord, static_cast<unsigned char>('a' + t));
  std::memcpy(&sRecord[1], &i, sizeof i);
  return sRecord;
}

TEST_F(DataFileTest, GroupCommitKeepsEveryRecordOnceAndEachThreadInOrder) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  constexpr int kThreads = 16;
  constexpr int kRecords = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &data, t] {
      std::string sError;
      for (int i = 0; i < kRecords; ++i) {
        const std::string sRecord = NumberedRecord(t, i);
        ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError)) << sError;
        // Reported stored: it is in the file now.
        const std::string sContent = ReadFile(m_sPath);
        EXPECT_NE(sContent.find(sRecord, kHeader), std::string::npos);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  const std::string sContent = ReadFile(m_sPath);
  ASSERT_EQ(sContent.size(), kHeader + kThreads * kRecords * kRecord);
  std::vector<int> next(kThreads, 0);
  for (std::size_t uiOffset = kHeader; uiOffset < sContent.size(); uiOffset += kRecord) {
    const int t = sContent[uiOffset + 10] - 'a';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(sContent.substr(uiOffset, kRecord), NumberedRecord(t, next[t]));
    ++next[t];
  }
}

TEST_F(DataFileTest, DiskFullDuringABatchFailsEveryAppendOfItAndCollectionResumes) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  std::string sError;
  const std::string sFirst = NumberedRecord(20, 0);
  ASSERT_TRUE(data.AppendSimpleRecord(sFirst.data(), sFirst.size(), sError));

  // Sixteen appends gather into one batch while a rotation holds the lock;
  // the disk has room for three records and a half.
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::vector<int> stored(kThreads, -1);
  std::vector<std::string> errors(kThreads);
  {
    CSimpleDataFile::CHold hold(data);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string sRecord = NumberedRecord(t, 1);
        stored[t] = data.AppendSimpleRecord(sRecord.data(), sRecord.size(), errors[t]) ? 1 : 0;
      });
    }
    for (int i = 0; i < 2000 && data.WaitingAppends() < kThreads; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(data.WaitingAppends(), static_cast<std::size_t>(kThreads));
    LimitFileSize(kHeader + kRecord + 3 * kRecord + 300);
  }
  for (std::thread &thread : threads) thread.join();
  RestoreFileSizeLimit();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(stored[t], 0) << t;
    EXPECT_EQ(errors[t], std::strerror(EFBIG)) << t;
  }
  // A header plus the whole records flushed before the batch.
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sFirst);

  // Space returns: the next appends are stored behind them.
  const std::string sLater = NumberedRecord(21, 2);
  ASSERT_TRUE(data.AppendSimpleRecord(sLater.data(), sLater.size(), sError)) << sError;
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sFirst + sLater);
}

// A batch of more appends than one gathered write takes, some of several records:
// every append lands whole and once, its records together.
TEST_F(DataFileTest, LargeBatchKeepsEveryAppendWholeAndOnce) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  constexpr int kThreads = 300;
  auto record = [](int t, int i) {
    std::string sRecord = RecordBytes(kRecord, static_cast<unsigned char>(t));
    std::memcpy(&sRecord[1], &i, sizeof i);
    std::memcpy(&sRecord[5], &t, sizeof t);
    return sRecord;
  };
  auto recordsOf = [](int t) { return t % 3 == 0 ? 3 : 1; };
  std::vector<std::thread> threads;
  std::vector<int> stored(kThreads, -1);
  {
    CSimpleDataFile::CHold hold(data);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::string sBytes;
        for (int i = 0; i < recordsOf(t); ++i) sBytes += record(t, i);
        std::string sError;
        stored[t] = data.AppendSimpleRecord(sBytes.data(), sBytes.size(), sError) ? 1 : 0;
      });
    }
    for (int i = 0; i < 5000 && data.WaitingAppends() < kThreads; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(data.WaitingAppends(), static_cast<std::size_t>(kThreads));
  }
  for (std::thread &thread : threads) thread.join();
  std::size_t uiRecords = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(stored[t], 1) << t;
    uiRecords += static_cast<std::size_t>(recordsOf(t));
  }
  const std::string sContent = ReadFile(m_sPath);
  ASSERT_EQ(sContent.size(), kHeader + uiRecords * kRecord);
  std::vector<int> seen(kThreads, 0);
  for (std::size_t uiOffset = kHeader; uiOffset < sContent.size();) {
    int t = -1;
    std::memcpy(&t, &sContent[uiOffset + 5], sizeof t);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    ++seen[t];
    for (int i = 0; i < recordsOf(t); ++i, uiOffset += kRecord) {
      ASSERT_EQ(sContent.substr(uiOffset, kRecord), record(t, i)) << t;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], 1) << t;
}

TEST_F(DataFileTest, AppendOnTheThreadThatHoldsTheLockFailsAtOnce) {
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  CSimpleDataFile::CHold hold(data);
  std::string sError;
  const std::string sRecord = NumberedRecord(1, 1);
  EXPECT_FALSE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  EXPECT_EQ(sError, std::strerror(EDEADLK));
  EXPECT_EQ(data.WaitingAppends(), 0u);
}

// --- CopyDataFile and RecopyDataFile ------------------------------------------

class CCountingProgress : public CCopyProgress {
 public:
  void CopyStarted(uint64_t uiTotal) override { uiStartedWith = uiTotal; }
  void CopyAdvanced(uint64_t uiDone) override {
    ++iSteps;
    uiLast = uiDone;
  }
  void CopyFinished() override { bFinished = true; }
  uint64_t uiStartedWith = 0;
  uint64_t uiLast = 0;
  int iSteps = 0;
  bool bFinished = false;
};

TEST_F(DataFileTest, RecopyMovesTheRecordsIntoANewFile) {
  WriteFile(m_sPath, CurrentFile(3));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  CCountingProgress progress;
  std::string sBox;
  bool bAsked = false;
  auto ask = [&](const std::string &) {
    bAsked = true;
    return EExistingTarget::kCancel;
  };
  ASSERT_EQ(RecopyDataFile(data, m_sFolder + "/copy.txt", ask, &progress, sBox), ERecopyResult::kDone) << sBox;
  EXPECT_FALSE(bAsked);
  EXPECT_EQ(ReadFile(m_sFolder + "/copy.dat"), CurrentFile(3));  // header included
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000"));
  EXPECT_EQ(progress.uiStartedWith, kHeader + 3 * kRecord);
  EXPECT_EQ(progress.uiLast, kHeader + 3 * kRecord);
  EXPECT_EQ(progress.iSteps, 4);  // 621-byte blocks
  EXPECT_TRUE(progress.bFinished);

  // The next record follows the fresh header.
  std::string sError;
  const std::string sRecord = RecordBytes(kRecord, 0x77);
  ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000") + sRecord);
}

TEST_F(DataFileTest, RecopyToAnExistingFileFollowsTheAnswer) {
  const std::string sTarget = m_sFolder + "/copy.dat";
  CSimpleDataFile data(m_sPath);
  WriteFile(m_sPath, CurrentFile(2));
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  std::string sBox;
  std::string sAskedFor;
  auto answer = [&](EExistingTarget eAnswer) {
    return [&sAskedFor, eAnswer](const std::string &sName) {
      sAskedFor = sName;
      return eAnswer;
    };
  };
  const std::string sOlder = HeaderBytes("00006.000") + RecordBytes(kRecord, 0x31) + RecordBytes(kRecord, 0x32);
  const std::string sRecords = CurrentFile(2).substr(kHeader);

  WriteFile(sTarget, sOlder);
  EXPECT_EQ(RecopyDataFile(data, sTarget, answer(EExistingTarget::kCancel), nullptr, sBox),
            ERecopyResult::kCancelled);
  EXPECT_EQ(sAskedFor, sTarget);
  EXPECT_TRUE(ReadFile(sTarget) == sOlder);
  EXPECT_TRUE(ReadFile(m_sPath) == CurrentFile(2));

  // Appended to a data file: the records follow its own, without a second header.
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/copy", answer(EExistingTarget::kAppend), nullptr, sBox),
            ERecopyResult::kDone) << sBox;
  EXPECT_TRUE(ReadFile(sTarget) == sOlder + sRecords);
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000"));

  // Appended to an empty file: it becomes a data file.
  std::string sError;
  const std::string sRecord = RecordBytes(kRecord, 0x12);
  ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  WriteFile(m_sFolder + "/empty.dat", "");
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/empty.dat", answer(EExistingTarget::kAppend), nullptr, sBox),
            ERecopyResult::kDone) << sBox;
  EXPECT_TRUE(ReadFile(m_sFolder + "/empty.dat") == HeaderBytes("00006.000") + sRecord);

  // Overwritten: the target holds "Simple.dat" as it was, and nothing of the old file.
  ASSERT_TRUE(data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  EXPECT_EQ(RecopyDataFile(data, sTarget, answer(EExistingTarget::kOverwrite), nullptr, sBox),
            ERecopyResult::kDone);
  EXPECT_TRUE(ReadFile(sTarget) == HeaderBytes("00006.000") + sRecord);
  EXPECT_EQ(ReadFile(m_sPath), HeaderBytes("00006.000"));
  // Nothing is left beside the target or the data file.
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(m_sFolder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Simple.dat", "copy.dat", "empty.dat"}));
}

TEST_F(DataFileTest, RecopyAppendsOnlyToAWholeDataFileOfTheCurrentVersion) {
  // Records appended after anything else could not be read back: such a target is
  // refused and nothing is changed.
  WriteFile(m_sPath, CurrentFile(2));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  const std::string sTarget = m_sFolder + "/other.dat";
  const std::string cases[] = {
      "a text file",
      HeaderBytes("00005.000") + RecordBytes(579, 0x21),               // an older layout
      HeaderBytes("00006.000") + RecordBytes(kRecord, 0x21) + "torn",  // a partial last record
      HeaderBytes("00006.000").substr(0, 40),                          // less than a header
  };
  for (const std::string &sContent : cases) {
    WriteFile(sTarget, sContent);
    std::string sBox;
    EXPECT_EQ(RecopyDataFile(data, sTarget, [](const std::string &) { return EExistingTarget::kAppend; }, nullptr,
                             sBox),
              ERecopyResult::kFailed);
    EXPECT_EQ(sBox.rfind("Error during \"Recopy Simple.dat\" -\r\nThe file ", 0), 0u) << sBox;
    EXPECT_TRUE(ReadFile(sTarget) == sContent);
    EXPECT_TRUE(ReadFile(m_sPath) == CurrentFile(2));
    EXPECT_FALSE(Exists(m_sFolder + "/Simple.rotation"));
  }
}

// The chosen file and the marker of the copy lie in folders that others may write to:
// a symbolic link, a second name of another file or a FIFO planted at either name is
// refused with the reason, before any question, and neither the file it leads to nor
// "Simple.dat" changes.
TEST_F(DataFileTest, RecopyRefusesPlantedNames) {
  const std::string sVictim = m_sFolder + "/victim.dat";
  const std::string sMarker = m_sFolder + "/Simple.rotation";
  const std::string sChosen = m_sFolder + "/chosen.dat";
  struct {
    const char *pWhat;
    const char *pReason;
  } plants[] = {{"symbolic link", " is a symbolic link"},
                {"hard link", " has other names (hard links)"},
                {"FIFO", " is not a regular file"}};
  const auto plant = [&](const std::string &sWhat, const std::string &sAt) {
    if (sWhat == "symbolic link") return ::symlink(sVictim.c_str(), sAt.c_str());
    if (sWhat == "hard link") return ::link(sVictim.c_str(), sAt.c_str());
    return ::mkfifo(sAt.c_str(), 0600);
  };
  WriteFile(m_sPath, CurrentFile(2));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  for (const auto &c : plants) {
    for (const bool bAtMarker : {false, true}) {
      for (const EExistingTarget eAnswer : {EExistingTarget::kOverwrite, EExistingTarget::kAppend}) {
        SCOPED_TRACE(std::string(c.pWhat) + (bAtMarker ? " at the marker" : " at the chosen name"));
        std::remove(sChosen.c_str());
        std::remove(sMarker.c_str());
        WriteFile(sVictim, CurrentFile(1));
        const std::string sAt = bAtMarker ? sMarker : sChosen;
        ASSERT_EQ(plant(c.pWhat, sAt), 0);
        // With a planted marker the chosen file exists, so that both answers are tried.
        if (bAtMarker) WriteFile(sChosen, "");
        bool bAsked = false;
        std::string sBox;
        EXPECT_EQ(RecopyDataFile(data, sChosen,
                                 [&](const std::string &) {
                                   bAsked = true;
                                   return eAnswer;
                                 },
                                 nullptr, sBox),
                  ERecopyResult::kFailed);
        EXPECT_EQ(sBox, "Error during \"Recopy Simple.dat\" -\r\n" + sAt + c.pReason + "; nothing is copied.");
        EXPECT_EQ(bAsked, bAtMarker);
        EXPECT_EQ(ReadFile(sVictim), CurrentFile(1));
        EXPECT_EQ(ReadFile(m_sPath), CurrentFile(2));
        EXPECT_FALSE(Exists(sChosen + ".recopy"));
        if (bAtMarker) {
          EXPECT_EQ(ReadFile(sChosen), "");
        }
      }
    }
  }
  std::remove(sMarker.c_str());
  std::remove(sChosen.c_str());

  // A name planted where the copy is written until it is complete is passed over.
  WriteFile(sVictim, CurrentFile(1));
  ASSERT_EQ(::symlink(sVictim.c_str(), (sChosen + ".recopy").c_str()), 0);
  std::string sPassedOver;
  EXPECT_EQ(RecopyDataFile(data, sChosen, nullptr, nullptr, sPassedOver), ERecopyResult::kDone) << sPassedOver;
  EXPECT_EQ(ReadFile(sChosen), CurrentFile(2));
  EXPECT_EQ(ReadFile(sVictim), CurrentFile(1));
  std::remove((sChosen + ".recopy").c_str());
  std::remove(sChosen.c_str());
  WriteFile(m_sPath, CurrentFile(2));
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));

  // Whatever the umask, the copy gives no access to others.
  const mode_t uiOldMask = ::umask(0);
  std::string sBox;
  const ERecopyResult eResult = RecopyDataFile(data, sChosen, nullptr, nullptr, sBox);
  ::umask(uiOldMask);
  ASSERT_EQ(eResult, ERecopyResult::kDone) << sBox;
  struct stat status {};
  ASSERT_EQ(::stat(sChosen.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(DataFileTest, RecopyOverAFolderFailsAsAnOverwrite) {
  WriteFile(m_sPath, CurrentFile(1));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  std::filesystem::create_directory(m_sFolder + "/folder.dat");
  std::string sBox;
  const auto overwrite = [](const std::string &) { return EExistingTarget::kOverwrite; };
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/folder.dat", overwrite, nullptr, sBox),
            ERecopyResult::kFailed);
  EXPECT_EQ(sBox, "Error during overwriting file -\r\n" + std::string(std::strerror(EISDIR)));
  EXPECT_TRUE(ReadFile(m_sPath) == CurrentFile(1));
}

TEST_F(DataFileTest, RecopyRefusesTheDataFileItself) {
  WriteFile(m_sPath, CurrentFile(2));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  std::string sBox;
  for (EExistingTarget eAnswer : {EExistingTarget::kOverwrite, EExistingTarget::kAppend}) {
    EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/Simple.txt", [eAnswer](const std::string &) { return eAnswer; },
                             nullptr, sBox),
              ERecopyResult::kFailed);
    EXPECT_EQ(sBox.rfind("Error during \"Recopy Simple.dat\" -\r\n", 0), 0u) << sBox;
    EXPECT_EQ(ReadFile(m_sPath), CurrentFile(2));
  }
}

TEST_F(DataFileTest, FailedRecopyKeepsTheRecords) {
  WriteFile(m_sPath, CurrentFile(5));
  CSimpleDataFile data(m_sPath);
  ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
  std::string sBox;
  auto cancel = [](const std::string &) { return EExistingTarget::kCancel; };

  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/missing/copy.dat", cancel, nullptr, sBox), ERecopyResult::kFailed);
  EXPECT_EQ(sBox, "Error during \"Recopy Simple.dat\" -\r\n" + std::string(std::strerror(ENOENT)));
  EXPECT_EQ(ReadFile(m_sPath), CurrentFile(5));

  // A copy that breaks off half-way: "Simple.dat" keeps everything, the
  // partial target is removed, an appended target is cut back.
  LimitFileSize(kHeader + 2 * kRecord);
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/copy.dat", cancel, nullptr, sBox), ERecopyResult::kFailed);
  EXPECT_EQ(sBox, "Error during \"Recopy Simple.dat\" -\r\n" + std::string(std::strerror(EFBIG)));
  EXPECT_FALSE(Exists(m_sFolder + "/copy.dat"));
  const std::string sOld = CurrentFile(1);
  WriteFile(m_sFolder + "/old.dat", sOld);
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/old.dat", [](const std::string &) { return EExistingTarget::kAppend; },
                           nullptr, sBox),
            ERecopyResult::kFailed);
  EXPECT_EQ(sBox, "Error during \"Recopy Simple.dat\" -\r\n" + std::string(std::strerror(EFBIG)));
  // An overwrite that breaks off keeps the old file as it was.
  const auto overwrite = [](const std::string &) { return EExistingTarget::kOverwrite; };
  EXPECT_EQ(RecopyDataFile(data, m_sFolder + "/old.dat", overwrite, nullptr, sBox),
            ERecopyResult::kFailed);
  EXPECT_EQ(sBox, "Error during \"Recopy Simple.dat\" -\r\n" + std::string(std::strerror(EFBIG)));
  RestoreFileSizeLimit();
  EXPECT_TRUE(ReadFile(m_sFolder + "/old.dat") == sOld);
  EXPECT_TRUE(ReadFile(m_sPath) == CurrentFile(5));
  EXPECT_FALSE(Exists(m_sFolder + "/old.dat.recopy"));
  EXPECT_FALSE(Exists(m_sFolder + "/Simple.rotation"));
}

TEST(Messages, TableTextsAndFormatting) {
  EXPECT_EQ(FormatCollectorMessage(msg::kConfirmRemove, {"PBX 1", "10.0.0.1", 2060}),
            "Are you sure to remove this connection?\r\nName: PBX 1\r\nIP address: 10.0.0.1\r\nPort: 2060");
  EXPECT_EQ(FormatCollectorMessage(msg::kPasswordChars),
            "Password can contain these chars only:\r\n!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\na-z, A-Z, 0-9");
  EXPECT_EQ(FormatCollectorMessage(msg::kAutosaveTimeIncorrect, {":"}),
            "Time of autosave is incorrect.\r\nIt must have form hh:mm!");
  EXPECT_EQ(FormatMessageText("%d%% of %s, %s.", {50, "it"}), "50% of it, .");  // a missing argument is empty
  EXPECT_EQ(FormatCollectorMessage(999), "");
  EXPECT_EQ(CollectorMessageText(3), nullptr);
  for (int iNumber : {1, 2, 5, 6, 7, 8, 9, 13, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 35,
                      36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48}) {
    EXPECT_NE(CollectorMessageText(iNumber), nullptr) << iNumber;
  }
}

TEST(ReplaceExtension, ReplacesOrAdds) {
  EXPECT_EQ(ReplaceExtension("/a/b/copy.txt", ".dat"), "/a/b/copy.dat");
  EXPECT_EQ(ReplaceExtension("/a/b/copy", ".dat"), "/a/b/copy.dat");
  EXPECT_EQ(ReplaceExtension("/a.b/copy", ".dat"), "/a.b/copy.dat");
  EXPECT_EQ(ReplaceExtension("copy.tar.gz", ".dat"), "copy.tar.dat");
}

}  // namespace
}  // namespace qel
