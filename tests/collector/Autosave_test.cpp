#include "collector/Autosave.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/DataFileHeader.h"
#include "collector/Messages.h"
#include "collector/RotationJournal.h"
#include "collector/SimpleDataFile.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

// The schedule's waits are real time through the local zone; the expected
// figures below assume a zone without summer time.
const bool g_bUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

using test::Exists;
using test::ReadFile;
using test::WriteFile;

constexpr std::size_t kHeader = 44;
constexpr std::size_t kRecord = 621;

CDateTime At(int iYear, int iMonth, int iDay, int iHour = 0, int iMinute = 0, int iSecond = 0, int iMs = 0) {
  CDateTime value;
  EXPECT_TRUE(CDateTime::FromParts(iYear, iMonth, iDay, iHour, iMinute, iSecond, iMs, value))
      << iYear << "-" << iMonth << "-" << iDay;
  return value;
}

int64_t TimeOfDay(int iHour, int iMinute) { return (static_cast<int64_t>(iHour) * 60 + iMinute) * 60000; }

// --- The schedule --------------------------------------------------------------

TEST(AutosaveSchedule, NextMoment) {
  SAutosaveSchedule daily;
  daily.iTimeOfDay = TimeOfDay(23, 59);
  SAutosaveSchedule weekly;
  weekly.iType = kAutosaveWeekly;
  weekly.iTimeOfDay = TimeOfDay(6, 0);
  weekly.uiWeekDays = WeekDayBit(2) | WeekDayBit(5);  // Monday and Thursday
  SAutosaveSchedule saturdays = weekly;
  saturdays.uiWeekDays = WeekDayBit(7);
  SAutosaveSchedule lastDay;
  lastDay.iType = kAutosaveMonthly;
  lastDay.iMonthMode = kMonthLastDay;
  lastDay.iDayOfMonth = 31;
  lastDay.iTimeOfDay = TimeOfDay(23, 59);
  SAutosaveSchedule firstDay;
  firstDay.iType = kAutosaveMonthly;
  firstDay.iTimeOfDay = 0;
  SAutosaveSchedule day30 = lastDay;
  day30.iMonthMode = kMonthGivenDay;
  day30.iDayOfMonth = 30;

  struct {
    const char *pName;
    const SAutosaveSchedule &schedule;
    CDateTime now;
    CDateTime expected;
  } const cases[] = {
      {"daily, later today", daily, At(2026, 12, 24, 10, 0), At(2026, 12, 24, 23, 59)},
      {"daily, 23:59:30 is past 23:59", daily, At(2026, 12, 24, 23, 59, 30), At(2026, 12, 25, 23, 59)},
      {"daily, exactly at the time", daily, At(2026, 12, 31, 23, 59), At(2027, 1, 1, 23, 59)},
      {"weekly, Thursday 07:00 -> Monday", weekly, At(2026, 12, 24, 7, 0), At(2026, 12, 28, 6, 0)},
      {"weekly, Thursday 05:00 -> today", weekly, At(2026, 12, 24, 5, 0), At(2026, 12, 24, 6, 0)},
      {"weekly, Saturday after the time", saturdays, At(2026, 12, 26, 8, 0), At(2027, 1, 2, 6, 0)},
      {"monthly 31, mid February", lastDay, At(2023, 2, 15, 12, 0), At(2023, 2, 28, 23, 59)},
      {"monthly 31, leap February", lastDay, At(2024, 2, 15, 12, 0), At(2024, 2, 29, 23, 59)},
      {"monthly 31, past the last day", lastDay, At(2023, 2, 28, 23, 59, 30), At(2023, 3, 31, 23, 59)},
      {"monthly 30 in February", day30, At(2100, 2, 1), At(2100, 2, 28, 23, 59)},
      {"monthly first day, December", firstDay, At(2026, 12, 1, 0, 0, 1), At(2027, 1, 1, 0, 0)},
      {"monthly first day, before it", firstDay, At(2026, 11, 30, 23, 0), At(2026, 12, 1, 0, 0)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NextAutosaveMoment(c.schedule, c.now), c.expected) << c.pName;
  }
}

TEST(AutosaveSchedule, DateForDayOfMonth) {
  EXPECT_EQ(DateForDayOfMonth(2023, 2, 31), At(2023, 2, 28));
  EXPECT_EQ(DateForDayOfMonth(2024, 2, 30), At(2024, 2, 29));
  EXPECT_EQ(DateForDayOfMonth(2000, 2, 31), At(2000, 2, 29));  // divisible by 400
  EXPECT_EQ(DateForDayOfMonth(1900, 2, 29), At(1900, 2, 28));  // divisible by 100
  EXPECT_EQ(DateForDayOfMonth(2026, 4, 31), At(2026, 4, 30));
  EXPECT_EQ(DateForDayOfMonth(2026, 12, 31), At(2026, 12, 31));
  EXPECT_EQ(DateForDayOfMonth(2026, 7, 1), At(2026, 7, 1));
}

TEST(AutosaveSchedule, MillisecondsUntilAndTheCap) {
  ASSERT_TRUE(g_bUtc);
  const CDateTime now = At(2026, 1, 1, 12, 0);
  EXPECT_EQ(MillisecondsUntil(now.AddMilliseconds(86400000 + 3661500), now), 86400000 + 3661500);
  EXPECT_EQ(MillisecondsUntil(now.AddDays(49).AddMilliseconds(-1), now), 49 * kMillisecondsPerDay - 1);
  EXPECT_EQ(MillisecondsUntil(now.AddDays(49), now), 4233600000);
  EXPECT_EQ(MillisecondsUntil(now.AddDays(400), now), 4233600000);
  EXPECT_EQ(MillisecondsUntil(now.AddMilliseconds(-5), now), 0);
  // The engine's timer takes at most an int; a longer wait is armed in steps.
  EXPECT_EQ(TimerInterval(4233600000), 2147483647);
  EXPECT_EQ(TimerInterval(1000), 1000);
  EXPECT_EQ(TimerInterval(-3), 0);
}

TEST(AutosaveSchedule, FileNames) {
  EXPECT_EQ(AutosaveFileName(At(2004, 3, 1, 23, 59, 59), ".tmp"), "2004-03-01---23-59.tmp");
  EXPECT_EQ(AutosaveFileName(At(2026, 12, 24, 0, 5), ".dat"), "2026-12-24---00-05.dat");
}

// --- Settings in the ini file ----------------------------------------------------

class AutosaveIniTest : public ::testing::Test {
 protected:
  void SetUp() override { m_pIni = std::make_unique<CIniFile>(m_folder.File("Collect.ini")); }
  void TearDown() override {
    if (m_bLimited) setrlimit(RLIMIT_FSIZE, &m_oldLimit);
  }
  void WriteIni(const std::string &sContent) { WriteFile(m_folder.File("Collect.ini"), sContent); }

  test::CTempFolder m_folder{"autosave"};
  const std::string m_sFolder = m_folder.Path();
  const CLocaleFormats m_formats = CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S");
  std::unique_ptr<CIniFile> m_pIni;
  struct rlimit m_oldLimit {};
  bool m_bLimited = false;
};

TEST_F(AutosaveIniTest, DefaultsAndNormalisation) {
  SAutosaveSchedule defaults = ReadAutosaveSchedule(*m_pIni, m_formats);
  EXPECT_FALSE(defaults.bEnabled);
  EXPECT_EQ(defaults.iTimeOfDay, TimeOfDay(23, 59));
  EXPECT_EQ(defaults.iType, kAutosaveDaily);
  EXPECT_EQ(defaults.uiWeekDays, WeekDayBit(1));  // none set: Sunday
  EXPECT_EQ(defaults.iMonthMode, kMonthFirstDay);
  EXPECT_EQ(defaults.iDayOfMonth, 1);

  struct {
    const char *pKeys;
    int iType, iMode, iDay;
    int64_t iTime;
  } const cases[] = {
      {"Autosave Type=2\nAutosave Month Save=1\nAutosave Day=40\nAutosave Time=7:05:00\n", 2, 1, 31, TimeOfDay(7, 5)},
      {"Autosave Type=2\nAutosave Month Save=1\nAutosave Day=0\nAutosave Time=garbage\n", 2, 1, 1, TimeOfDay(23, 59)},
      {"Autosave Type=2\nAutosave Month Save=2\nAutosave Day=5\n", 2, 2, 31, TimeOfDay(23, 59)},
      {"Autosave Type=2\nAutosave Month Save=9\nAutosave Day=5\n", 2, 0, 1, TimeOfDay(23, 59)},
      {"Autosave Type=7\nAutosave Time=06:30\n", 0, 0, 1, TimeOfDay(6, 30)},  // unknown type: daily
  };
  for (const auto &c : cases) {
    WriteIni(std::string("[Setting]\nAutosave=1\n") + c.pKeys);
    const SAutosaveSchedule schedule = ReadAutosaveSchedule(*m_pIni, m_formats);
    EXPECT_TRUE(schedule.bEnabled) << c.pKeys;
    EXPECT_EQ(schedule.iType, c.iType) << c.pKeys;
    EXPECT_EQ(schedule.iMonthMode, c.iMode) << c.pKeys;
    EXPECT_EQ(schedule.iDayOfMonth, c.iDay) << c.pKeys;
    EXPECT_EQ(schedule.iTimeOfDay, c.iTime) << c.pKeys;
  }
}

TEST_F(AutosaveIniTest, ScheduleRoundTrip) {
  SAutosaveSchedule schedule;
  schedule.bEnabled = true;
  schedule.iTimeOfDay = TimeOfDay(6, 45);
  schedule.iType = kAutosaveWeekly;
  schedule.uiWeekDays = WeekDayBit(4) | WeekDayBit(7);  // Wednesday, Saturday
  schedule.iMonthMode = kMonthGivenDay;
  schedule.iDayOfMonth = 15;
  ASSERT_TRUE(WriteAutosaveSchedule(*m_pIni, schedule, m_formats));
  EXPECT_EQ(ReadAutosaveSchedule(*m_pIni, m_formats), schedule);
  EXPECT_EQ(m_pIni->ReadString("Setting", "Autosave Time", ""), "06:45:00");
  EXPECT_EQ(m_pIni->ReadString("Setting", "Autosave Wednsday", ""), "1");
  EXPECT_EQ(m_pIni->ReadString("Setting", "Autosave Sunday", ""), "0");
  EXPECT_EQ(m_pIni->ReadString("Setting", "Autosave Month Save", ""), "1");
  EXPECT_EQ(m_pIni->ReadString("Setting", "Autosave Day", ""), "15");
}

TEST_F(AutosaveIniTest, StoredNextMomentAndItsLimits) {
  const CDateTime now = At(2026, 12, 24, 10, 30);
  EXPECT_EQ(ReadNextAutosave(*m_pIni, now), At(2026, 12, 24, 23, 59));  // defaults

  struct {
    const char *pValues;  // year, month, day, hour, minute
    CDateTime expected;
  } const cases[] = {
      {"2027 1 31 6 15", At(2027, 1, 31, 6, 15)},
      {"2070 1 31 6 15", At(2026, 1, 31, 6, 15)},   // above 2060: the current year
      {"2025 1 31 6 15", At(2026, 1, 31, 6, 15)},   // below the current year
      {"2027 13 32 24 60", At(2027, 12, 24, 10, 30)},
      {"2027 2 30 0 0", At(2027, 2, 28, 0, 0)},     // a day the month lacks is lowered
      {"2027 x 5 1 1", At(2027, 12, 5, 1, 1)},
  };
  for (const auto &c : cases) {
    std::istringstream values(c.pValues);
    std::string y, mo, d, h, mi;
    values >> y >> mo >> d >> h >> mi;
    WriteIni("[Setting]\nAutosave Next Timeout - Year=" + y + "\nAutosave Next Timeout - Month=" + mo +
             "\nAutosave Next Timeout - Day=" + d + "\nAutosave Next Timeout - Hour=" + h +
             "\nAutosave Next Timeout - Minute=" + mi + "\n");
    EXPECT_EQ(ReadNextAutosave(*m_pIni, now), c.expected) << c.pValues;
  }

  ASSERT_TRUE(WriteNextAutosave(*m_pIni, At(2105, 3, 4, 5, 6)));
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Year", 0), 2005);
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Month", 0), 3);
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Day", 0), 4);
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Hour", 0), 5);
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Minute", 0), 6);
  ASSERT_TRUE(WriteNextAutosave(*m_pIni, At(2099, 3, 4, 5, 6)));
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Year", 0), 2099);
}

// --- The rotation ----------------------------------------------------------------

class CRecordingReporter : public CMessageReporter {
 public:
  bool ReportMessage(const SCollectorMessage &message) override {
    messages.push_back(message);
    return true;
  }
  std::vector<int> Numbers() const {
    std::vector<int> numbers;
    for (const auto &message : messages) numbers.push_back(message.iNumber);
    return numbers;
  }
  bool AnyShown() const {
    for (const auto &message : messages) {
      if (message.bShow) return true;
    }
    return false;
  }
  bool AllLogged() const {
    for (const auto &message : messages) {
      if (!message.bLog) return false;
    }
    return true;
  }
  std::vector<SCollectorMessage> messages;
};

class RotationTest : public AutosaveIniTest {
 protected:
  void SetUp() override {
    AutosaveIniTest::SetUp();
    m_sData = m_sFolder + "/Simple.dat";
    m_pData = std::make_unique<CSimpleDataFile>(m_sData);
    ASSERT_TRUE(m_pData->OpenSimpleDataFile(nullptr));
  }
  void TearDown() override {
    m_pData.reset();
    AutosaveIniTest::TearDown();
  }
  std::string Header() const {
    const DataFileHeader header = DefaultHeader();
    return std::string(reinterpret_cast<const char *>(&header), kHeader);
  }
  void AppendRecords(int iCount, char cFill) {
    const std::string sRecord(kRecord, cFill);
    std::string sError;
    for (int i = 0; i < iCount; ++i) ASSERT_TRUE(m_pData->AppendSimpleRecord(sRecord.data(), sRecord.size(), sError));
  }
  std::string Records(int iCount, char cFill) const { return std::string(iCount * kRecord, cFill); }

  std::string m_sData;
  std::unique_ptr<CSimpleDataFile> m_pData;
};

TEST_F(RotationTest, RotationMovesTheRecordsBesideTheDataFile) {
  AppendRecords(3, 'r');
  // Wherever the process runs, the rotated files lie beside "Simple.dat".
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  CRecordingReporter reporter;
  const bool bRotated = PerformAutosave(*m_pData, &reporter, false, At(2004, 3, 1, 23, 59, 40));
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(bRotated);

  EXPECT_EQ(ReadFile(m_sFolder + "/2004-03-01---23-59.dat"), Header() + Records(3, 'r'));
  EXPECT_FALSE(Exists(m_sFolder + "/2004-03-01---23-59.tmp"));
  EXPECT_EQ(ReadFile(m_sData), Header());
  ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kAutosaveStart, msg::kRenamed, msg::kAutosaveEnds}));
  EXPECT_EQ(reporter.messages[0].sText, "Autosave start - save to 2004-03-01---23-59.tmp");
  EXPECT_EQ(reporter.messages[1].sText, "File 2004-03-01---23-59.tmp was renamed to 2004-03-01---23-59.dat");
  EXPECT_EQ(reporter.messages[2].sText, "Autosave ends");
  EXPECT_TRUE(reporter.AllLogged());
  EXPECT_FALSE(reporter.AnyShown());

  // Appending goes on after the fresh header.
  AppendRecords(1, 's');
  EXPECT_EQ(ReadFile(m_sData), Header() + Records(1, 's'));
}

TEST_F(RotationTest, SecondRotationWithinAMinuteKeepsItsRecordsForTheNext) {
  AppendRecords(2, 'a');
  const CDateTime moment = At(2026, 12, 24, 10, 15, 5);
  ASSERT_TRUE(PerformAutosave(*m_pData, nullptr, true, moment));
  AppendRecords(1, 'b');

  // The final name is taken: message 38; the copy goes and the records stay in "Simple.dat".
  CRecordingReporter reporter;
  EXPECT_FALSE(PerformAutosave(*m_pData, &reporter, true, moment.AddMilliseconds(30000)));
  ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kAutosaveStart, msg::kCannotRename, msg::kAutosaveEnds}));
  EXPECT_EQ(reporter.messages[1].sText, "Cannot rename file 2026-12-24---10-15.tmp to 2026-12-24---10-15.dat");
  EXPECT_TRUE(reporter.messages[1].bShow && reporter.messages[1].bLog);
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-12-24---10-15.dat"), Header() + Records(2, 'a'));
  EXPECT_FALSE(Exists(m_sFolder + "/2026-12-24---10-15.tmp"));
  EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));
  EXPECT_EQ(ReadFile(m_sData), Header() + Records(1, 'b'));

  // The next rotation takes them with the records that came since.
  AppendRecords(1, 'c');
  ASSERT_TRUE(PerformAutosave(*m_pData, nullptr, false, moment.AddMilliseconds(60000)));
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-12-24---10-16.dat"), Header() + Records(1, 'b') + Records(1, 'c'));
  EXPECT_EQ(ReadFile(m_sData), Header());
}

TEST_F(RotationTest, AForeignTemporaryFileStopsTheRotation) {
  // A file of the temporary name that this rotation did not make: message 33, nothing else.
  const std::string sForeign = Header() + Records(1, 'z');
  WriteFile(m_sFolder + "/2026-12-24---10-15.tmp", sForeign);
  AppendRecords(1, 'c');
  for (bool bShow : {true, false}) {
    CRecordingReporter third;
    EXPECT_FALSE(PerformAutosave(*m_pData, &third, bShow, At(2026, 12, 24, 10, 15, 50)));
    ASSERT_EQ(third.Numbers(), std::vector<int>({msg::kAutosaveStart, msg::kTemporaryFileExists, msg::kAutosaveEnds}));
    EXPECT_EQ(third.messages[1].sText, "Save cannot be executed now because file\r\n2026-12-24---10-15.tmp already exists!");
    EXPECT_EQ(third.messages[1].bShow, bShow);
    EXPECT_EQ(ReadFile(m_sData), Header() + Records(1, 'c'));
    EXPECT_EQ(ReadFile(m_sFolder + "/2026-12-24---10-15.tmp"), sForeign);
  }
}

TEST_F(RotationTest, MessagesComeWithoutTheDataFileLock) {
  // A box waiting for the operator must not hold up the connections' appends.
  class CLockProbe : public CMessageReporter {
   public:
    explicit CLockProbe(CSimpleDataFile &data) : m_data(data) {}
    bool ReportMessage(const SCollectorMessage &) override {
      bLockHeld = bLockHeld || m_data.HeldByThisThread();
      return true;
    }
    bool bLockHeld = false;

   private:
    CSimpleDataFile &m_data;
  } probe(*m_pData);
  AppendRecords(1, 'p');
  const CDateTime moment = At(2026, 3, 3, 3, 3);
  EXPECT_TRUE(PerformAutosave(*m_pData, &probe, true, moment));
  EXPECT_FALSE(PerformAutosave(*m_pData, &probe, true, moment));  // message 38
  WriteFile(m_sFolder + "/" + AutosaveFileName(moment, ".tmp"), "foreign");
  EXPECT_FALSE(PerformAutosave(*m_pData, &probe, true, moment));  // message 33
  EXPECT_FALSE(probe.bLockHeld);
}

TEST_F(RotationTest, RequestsFromWithinACopyAreRefusedNotDeadlocked) {
  // The copy lets the main thread's events run; one of them asks for the data file again.
  class CReentrantProgress : public CCopyProgress {
   public:
    explicit CReentrantProgress(CSimpleDataFile &data) : m_data(data) {}
    void CopyAdvanced(uint64_t) override {
      if (bDone) return;
      bDone = true;
      CDateTime other;
      CDateTime::FromParts(2030, 1, 1, 0, 0, 0, 0, other);
      bNestedRotation = PerformAutosave(m_data, nullptr, true, other);
      std::string sBox;
      eNestedRecopy = RecopyDataFile(m_data, m_data.Folder() + "/nested.dat",
                                     [](const std::string &) { return EExistingTarget::kAppend; }, nullptr, sBox);
      const std::string sRecord(kRecord, 'x');
      bNestedAppend = m_data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sAppendError);
      bOpenSeen = m_data.IsOpen();
    }
    bool bDone = false;
    bool bNestedRotation = true;
    ERecopyResult eNestedRecopy = ERecopyResult::kDone;
    bool bNestedAppend = true;
    std::string sAppendError;
    bool bOpenSeen = false;

   private:
    CSimpleDataFile &m_data;
  } progress(*m_pData);
  AppendRecords(3, 'q');
  ASSERT_TRUE(PerformAutosave(*m_pData, nullptr, false, At(2026, 5, 5, 5, 5), &progress));
  EXPECT_TRUE(progress.bDone);
  EXPECT_FALSE(progress.bNestedRotation);
  EXPECT_EQ(progress.eNestedRecopy, ERecopyResult::kFailed);
  EXPECT_FALSE(progress.bNestedAppend);
  EXPECT_FALSE(progress.sAppendError.empty());
  EXPECT_TRUE(progress.bOpenSeen);
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-05-05---05-05.dat"), Header() + Records(3, 'q'));
  EXPECT_FALSE(Exists(m_sFolder + "/2030-01-01---00-00.dat"));
  EXPECT_FALSE(Exists(m_sFolder + "/nested.dat"));
  EXPECT_EQ(ReadFile(m_sData), Header());
}

TEST_F(RotationTest, FailedCopyLeavesTheDataFileUntouched) {
  AppendRecords(6, 'f');
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &m_oldLimit), 0);
  m_bLimited = true;
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = m_oldLimit;
  limit.rlim_cur = kHeader + 2 * kRecord;  // the copy breaks off after two records
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  CRecordingReporter reporter;
  EXPECT_FALSE(PerformAutosave(*m_pData, &reporter, true, At(2026, 6, 1, 0, 0)));
  setrlimit(RLIMIT_FSIZE, &m_oldLimit);
  m_bLimited = false;

  EXPECT_EQ(reporter.Numbers(), std::vector<int>({msg::kAutosaveStart, msg::kAutosaveEnds}));
  EXPECT_EQ(ReadFile(m_sData), Header() + Records(6, 'f'));
  EXPECT_FALSE(Exists(m_sFolder + "/2026-06-01---00-00.tmp"));
  EXPECT_FALSE(Exists(m_sFolder + "/2026-06-01---00-00.dat"));
}

// In a folder that others can write to, a symbolic link, a second name of another file
// or a FIFO planted at the rotation's temporary name or at its marker never makes the
// rotation write to the file it leads to (nor wait on the FIFO): the rotation is not
// done, says why, and "Simple.dat" keeps its records.
TEST_F(RotationTest, PlantedNamesStopTheRotationAndAreSaid) {
  const std::string sVictim = m_sFolder + "/victim.dat";
  const std::string sTemp = m_sFolder + "/2026-06-01---00-00.tmp";
  const std::string sMarker = m_sFolder + "/" + kRotationMarkerName;
  struct {
    const char *pWhat;
    const char *pReason;
  } plants[] = {{"symbolic link", " is a symbolic link"},
                {"hard link", " has other names (hard links)"},
                {"FIFO", " is not a regular file"}};
  AppendRecords(3, 'p');
  for (const auto &c : plants) {
    for (const bool bAtMarker : {false, true}) {
      SCOPED_TRACE(std::string(c.pWhat) + (bAtMarker ? " at the marker" : " at the temporary name"));
      const std::string sWhat = c.pWhat;
      const std::string sAt = bAtMarker ? sMarker : sTemp;
      WriteFile(sVictim, Header() + Records(1, 'v'));
      if (sWhat == "symbolic link") {
        ASSERT_EQ(::symlink(sVictim.c_str(), sAt.c_str()), 0);
      } else if (sWhat == "hard link") {
        ASSERT_EQ(::link(sVictim.c_str(), sAt.c_str()), 0);
      } else {
        ASSERT_EQ(::mkfifo(sAt.c_str(), 0600), 0);
      }
      CRecordingReporter reporter;
      EXPECT_FALSE(PerformAutosave(*m_pData, &reporter, true, At(2026, 6, 1, 0, 0)));
      ASSERT_EQ(reporter.messages.size(), 3u);
      if (bAtMarker) {
        EXPECT_EQ(reporter.messages[1].iNumber, 0);
        EXPECT_EQ(reporter.messages[1].sText, "Autosave: " + sMarker + c.pReason +
                                                  "; the autosave is not done and the records stay in \"Simple.dat\".");
      } else {
        EXPECT_EQ(reporter.messages[1].iNumber, msg::kTemporaryFileExists);
      }
      EXPECT_TRUE(reporter.messages[1].bLog && reporter.messages[1].bShow);
      EXPECT_EQ(ReadFile(sVictim), Header() + Records(1, 'v'));
      EXPECT_EQ(ReadFile(m_sData), Header() + Records(3, 'p'));
      EXPECT_FALSE(Exists(m_sFolder + "/2026-06-01---00-00.dat"));
      EXPECT_FALSE(bAtMarker && Exists(sTemp));
      std::remove(sAt.c_str());
    }
  }
}

// A disk without room for the copy: the rotation says so in the log, in a text of its
// own, and leaves "Simple.dat" with all its records and nothing beside it.
TEST(RotationOnAFullDisk, SaysSoAndKeepsTheRecords) {
  test::CTempFolder mountPoint("small_disk");
  if (::mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, "size=65536,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); the test needs root";
  }
  struct SUnmount {
    std::string sPath;
    ~SUnmount() { ::umount2(sPath.c_str(), MNT_DETACH); }
  } unmount{mountPoint.Path()};
  const std::string sData = mountPoint.File("Simple.dat");
  const DataFileHeader header = DefaultHeader();
  const std::string sContent =
      std::string(reinterpret_cast<const char *>(&header), kHeader) + std::string(60 * kRecord, 'd');  // 37 KB
  WriteFile(sData, sContent);
  {
    CSimpleDataFile data(sData);
    ASSERT_TRUE(data.OpenSimpleDataFile(nullptr));
    for (const bool bShow : {false, true}) {
      CRecordingReporter reporter;
      EXPECT_FALSE(PerformAutosave(data, &reporter, bShow, At(2026, 6, 1, 0, 0)));
      ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kAutosaveStart, 0, msg::kAutosaveEnds}));
      EXPECT_EQ(reporter.messages[1].sText,
                "Autosave: there is no space left on the disk for 2026-06-01---00-00.tmp (" +
                    std::string(std::strerror(ENOSPC)) +
                    "); the autosave is not done and the records stay in \"Simple.dat\".");
      EXPECT_TRUE(reporter.messages[1].bLog);
      EXPECT_EQ(reporter.messages[1].bShow, bShow);
      EXPECT_TRUE(ReadFile(sData) == sContent);
      EXPECT_EQ(mountPoint.Entries(), std::vector<std::string>{"Simple.dat"});
    }
  }
}

// --- The timer's rule --------------------------------------------------------------

TEST_F(RotationTest, CatchUpAtStartAndTheTimerRule) {
  WriteIni(
      "[Setting]\n"
      "Autosave=1\nAutosave Time=23:59:00\nAutosave Type=0\n"
      "Autosave Next Timeout - Year=2026\nAutosave Next Timeout - Month=12\nAutosave Next Timeout - Day=20\n"
      "Autosave Next Timeout - Hour=23\nAutosave Next Timeout - Minute=59\n");
  AppendRecords(2, 'k');
  CDateTime now = At(2026, 12, 24, 8, 0, 0);
  CRecordingReporter reporter;
  CAutosave autosave(*m_pIni, *m_pData, &reporter, [&now] { return now; }, m_formats);
  autosave.LoadAutosaveSettings();
  EXPECT_EQ(autosave.NextAutosave(), At(2026, 12, 20, 23, 59));

  // The moment missed while the program was not running: rotated at once, without a box.
  const int iInterval = autosave.StartUp();
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-12-24---08-00.dat"), Header() + Records(2, 'k'));
  EXPECT_FALSE(reporter.AnyShown());
  EXPECT_EQ(autosave.NextAutosave(), At(2026, 12, 24, 23, 59));
  EXPECT_EQ(iInterval, (15 * 60 + 59) * 60000);
  EXPECT_EQ(m_pIni->ReadInteger("Setting", "Autosave Next Timeout - Day", 0), 24);

  // An early expiry re-arms for the rest; nothing is rotated.
  AppendRecords(1, 'l');
  now = At(2026, 12, 24, 23, 58, 30);
  EXPECT_EQ(autosave.TimerHandler(), 30000);
  EXPECT_EQ(ReadFile(m_sData), Header() + Records(1, 'l'));

  // At the moment: rotation named after it, and the next day.
  now = At(2026, 12, 24, 23, 59, 0, 20);
  EXPECT_EQ(autosave.TimerHandler(), kMillisecondsPerDay - 20);
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-12-24---23-59.dat"), Header() + Records(1, 'l'));
  EXPECT_EQ(autosave.NextAutosave(), At(2026, 12, 25, 23, 59));
}

TEST_F(RotationTest, FarMomentsAreArmedInSteps) {
  WriteIni(
      "[Setting]\nAutosave=1\n"
      "Autosave Next Timeout - Year=2059\nAutosave Next Timeout - Month=1\nAutosave Next Timeout - Day=1\n"
      "Autosave Next Timeout - Hour=0\nAutosave Next Timeout - Minute=0\n");
  CDateTime now = At(2026, 12, 24, 8, 0, 0);
  CAutosave autosave(*m_pIni, *m_pData, nullptr, [&now] { return now; }, m_formats);
  autosave.LoadAutosaveSettings();
  EXPECT_EQ(autosave.TimerHandler(), 2147483647);  // capped at 49 days, then at the timer's limit
  EXPECT_EQ(ReadFile(m_sData), Header());
  now = At(2058, 12, 31, 23, 59, 59);
  EXPECT_EQ(autosave.TimerHandler(), 1000);
}

TEST_F(RotationTest, DisabledAutosaveStartsNoTimerAndSaveNowShowsItsMessages) {
  CDateTime now = At(2026, 12, 24, 8, 0, 0);
  CRecordingReporter reporter;
  CAutosave autosave(*m_pIni, *m_pData, &reporter, [&now] { return now; }, m_formats);
  autosave.LoadAutosaveSettings();
  EXPECT_EQ(autosave.StartUp(), -1);
  EXPECT_TRUE(reporter.messages.empty());

  SAutosaveSchedule schedule = autosave.Schedule();
  schedule.bEnabled = true;
  schedule.iType = kAutosaveMonthly;
  schedule.iMonthMode = kMonthLastDay;
  schedule.iDayOfMonth = 31;
  autosave.SetSchedule(schedule);
  ASSERT_TRUE(autosave.SaveAutosaveSettings());
  EXPECT_EQ(autosave.ComputeNextAutosave(), TimerInterval(MillisecondsUntil(At(2026, 12, 31, 23, 59), now)));

  AppendRecords(1, 'n');
  EXPECT_TRUE(autosave.SaveNow());
  EXPECT_TRUE(Exists(m_sFolder + "/2026-12-24---08-00.dat"));
  EXPECT_EQ(autosave.NextAutosave(), At(2026, 12, 31, 23, 59));  // unchanged
  // Again within the minute: the final name is taken.
  AppendRecords(1, 'o');
  EXPECT_FALSE(autosave.SaveNow());
  ASSERT_FALSE(reporter.messages.empty());
  EXPECT_EQ(reporter.messages[reporter.messages.size() - 2].iNumber, msg::kCannotRename);
  EXPECT_TRUE(reporter.messages[reporter.messages.size() - 2].bShow);
}

// --- A rotation interrupted by a crash, as the next start finds it -------------------

class RecoveryTest : public RotationTest {
 protected:
  // The disk as a rotation of the records left it when it was killed after `eStep`.
  enum class EStep {
    kCreated, kMarked, kCopiedHalf, kCopied, kCopiedNoted, kRenamedByLink, kRenamed, kBackedUp,
    kMovedAway,  // renamed, exported, backed up and taken out of the folder before the start
    kEmptied
  };
  void Interrupt(EStep eStep) {
    const std::string sContent = ReadFile(m_sData);
    const std::string sTemp = m_sFolder + "/" + kTemp;
    WriteFile(sTemp, "");
    struct stat status {};
    ASSERT_EQ(::stat(sTemp.c_str(), &status), 0);
    if (eStep == EStep::kCreated) return;
    SRotationMarker marker;
    marker.sTempName = kTemp;
    marker.sFinalName = kFinal;
    marker.uiLength = sContent.size();
    marker.uiDevice = static_cast<uint64_t>(status.st_dev);
    marker.uiInode = static_cast<uint64_t>(status.st_ino);
    ASSERT_TRUE(WriteRotationMarker(m_sFolder, marker));
    if (eStep == EStep::kMarked) return;
    std::ofstream(sTemp, std::ios::binary | std::ios::in | std::ios::out)
        << (eStep == EStep::kCopiedHalf ? sContent.substr(0, sContent.size() / 2 + 7) : sContent);
    if (eStep == EStep::kCopiedHalf || eStep == EStep::kCopied) return;
    ASSERT_TRUE(MarkRotationCopied(m_sFolder));
    if (eStep == EStep::kCopiedNoted) return;
    ASSERT_EQ(::link(sTemp.c_str(), (m_sFolder + "/" + kFinal).c_str()), 0);
    if (eStep == EStep::kRenamedByLink) return;
    ASSERT_EQ(::unlink(sTemp.c_str()), 0);
    if (eStep == EStep::kRenamed) return;
    if (eStep == EStep::kBackedUp || eStep == EStep::kMovedAway) {
      // Before the next start the Extractor exported the rotated file and renamed it,
      ASSERT_EQ(::rename((m_sFolder + "/" + kFinal).c_str(), (m_sFolder + "/" + kBackup).c_str()), 0);
      // and an archive job took the backup away.
      if (eStep == EStep::kMovedAway) {
        ASSERT_EQ(::rename((m_sFolder + "/" + kBackup).c_str(), (m_archive.File(kBackup)).c_str()), 0);
      }
      return;
    }
    std::ofstream(m_sData, std::ios::binary | std::ios::trunc) << Header();
  }
  static constexpr char kTemp[] = "2026-07-01---12-00.tmp";
  static constexpr char kFinal[] = "2026-07-01---12-00.dat";
  static constexpr char kBackup[] = "2026-07-01---12-00.bck";
  test::CTempFolder m_archive{"archive"};
};

TEST_F(RecoveryTest, EveryStepEndsWithTheRecordsInExactlyOneFile) {
  struct {
    EStep eStep;
    bool bFinished;  // else undone: the records stay in "Simple.dat"
  } cases[] = {{EStep::kCreated, false},       {EStep::kMarked, false},  {EStep::kCopiedHalf, false},
               {EStep::kCopied, false},        {EStep::kCopiedNoted, false},  {EStep::kRenamedByLink, true},
               {EStep::kRenamed, true},        {EStep::kBackedUp, true},      {EStep::kMovedAway, true},
               {EStep::kEmptied, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.eStep));
    std::filesystem::remove(m_sFolder + "/" + kFinal);
    std::filesystem::remove(m_sFolder + "/" + kBackup);
    std::filesystem::remove(m_archive.File(kBackup));
    m_pData = std::make_unique<CSimpleDataFile>(m_sData);
    std::ofstream(m_sData, std::ios::binary | std::ios::trunc) << Header() << Records(4, 'r');
    Interrupt(c.eStep);
    // The next start.
    m_pData = std::make_unique<CSimpleDataFile>(m_sData);
    ASSERT_TRUE(m_pData->OpenSimpleDataFile(nullptr));
    CRecordingReporter reporter;
    EXPECT_TRUE(RecoverInterruptedRotation(*m_pData, &reporter));
    EXPECT_FALSE(Exists(m_sFolder + "/" + kTemp));
    EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));
    if (c.eStep == EStep::kMovedAway) {
      // The records are billed from the file taken away; "Simple.dat" no longer has them.
      EXPECT_EQ(ReadFile(m_archive.File(kBackup)), Header() + Records(4, 'r'));
      EXPECT_EQ(ReadFile(m_sData), Header());
      ASSERT_EQ(reporter.Numbers(), std::vector<int>({0}));
      EXPECT_EQ(reporter.messages[0].sText,
                "An interrupted autosave is finished: 2026-07-01---12-00.tmp had been renamed to "
                "2026-07-01---12-00.dat, which is no longer in the folder (exported or moved away); its 4 records "
                "are removed from \"Simple.dat\".");
      EXPECT_TRUE(reporter.AllLogged());
    } else if (c.bFinished) {
      EXPECT_EQ(ReadFile(m_sFolder + "/" + (c.eStep == EStep::kBackedUp ? kBackup : kFinal)), Header() + Records(4, 'r'));
      EXPECT_EQ(ReadFile(m_sData), Header());
      ASSERT_EQ(reporter.Numbers(), std::vector<int>({msg::kRenamed}));
      EXPECT_TRUE(reporter.AllLogged());
    } else {
      EXPECT_FALSE(Exists(m_sFolder + "/" + kFinal));
      EXPECT_EQ(ReadFile(m_sData), Header() + Records(4, 'r'));
      EXPECT_TRUE(reporter.messages.empty());
    }
    // Appends go on after whatever "Simple.dat" holds now.
    AppendRecords(1, 'n');
    EXPECT_EQ(ReadFile(m_sData).size() % kRecord, kHeader % kRecord);
  }
}

TEST_F(RecoveryTest, FilesOfOthersAreLeftAlone) {
  // A temporary file that holds something and has no marker, a final file of another
  // identity, and a torn marker: nothing of them is taken for the rotation's.
  std::ofstream(m_sData, std::ios::binary | std::ios::trunc) << Header() << Records(2, 'r');
  WriteFile(m_sFolder + "/2026-07-01---11-00.tmp", Header() + Records(1, 'x'));
  WriteFile(m_sFolder + "/" + kFinal, Header() + Records(1, 'y'));
  WriteFile(m_sFolder + "/" + kRotationMarkerName, "QEL rotation of Simple.dat\nTemporary=" + std::string(kTemp) +
                                                       "\nFinal=" + kFinal + "\nLength=");
  m_pData = std::make_unique<CSimpleDataFile>(m_sData);
  ASSERT_TRUE(m_pData->OpenSimpleDataFile(nullptr));
  EXPECT_TRUE(RecoverInterruptedRotation(*m_pData, nullptr));
  EXPECT_EQ(ReadFile(m_sData), Header() + Records(2, 'r'));
  EXPECT_EQ(ReadFile(m_sFolder + "/2026-07-01---11-00.tmp"), Header() + Records(1, 'x'));
  EXPECT_EQ(ReadFile(m_sFolder + "/" + kFinal), Header() + Records(1, 'y'));
  EXPECT_FALSE(Exists(m_sFolder + "/" + kRotationMarkerName));

  // A marker that another user planted (or a second name of one), saying that a copy of
  // exactly "Simple.dat" was renamed and is gone, is not the Collector's: the records stay.
  std::filesystem::remove(m_sFolder + "/" + kFinal);
  const std::string sMarker = m_sFolder + "/" + kRotationMarkerName;
  const std::string sForged = "QEL rotation of Simple.dat\nTemporary=" + std::string(kTemp) + "\nFinal=" + kFinal +
                              "\nLength=" + std::to_string(kHeader + 2 * kRecord) +
                              "\nDevice=1\nInode=1\nend\ncopied\n";
  for (const bool bOtherUser : {true, false}) {
    SCOPED_TRACE(bOtherUser ? "another user's" : "a second name");
    WriteFile(bOtherUser ? sMarker : m_sFolder + "/forged", sForged);
    if (bOtherUser) {
      ASSERT_EQ(::chown(sMarker.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(::link((m_sFolder + "/forged").c_str(), sMarker.c_str()), 0);
    }
    m_pData = std::make_unique<CSimpleDataFile>(m_sData);
    ASSERT_TRUE(m_pData->OpenSimpleDataFile(nullptr));
    RecoverInterruptedRotation(*m_pData, nullptr);
    EXPECT_EQ(ReadFile(m_sData), Header() + Records(2, 'r'));
    std::filesystem::remove(sMarker);
  }
}

}  // namespace
}  // namespace qel
