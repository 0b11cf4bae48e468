// End-to-end: the built Collect as a server uses it. `--autosave` and `--list` in a fresh
// folder, and `--headless` against pbxsim and a refused address: the exit status of each
// kind of failure, and the syslog priorities of its lines under the journal.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <tuple>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"
#include "collector/Autosave.h"
#include "platform/LocalTime.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

// A loopback port that refuses connections: bound, never listening, and held while the
// object lives, so that nobody else can listen on it meanwhile.
class CRefusedPort {
 public:
  CRefusedPort() : m_iSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uiLength = sizeof address;
    if (m_iSocket >= 0 && ::bind(m_iSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr *>(&address), &uiLength) == 0) {
      m_iPort = ntohs(address.sin_port);
    }
  }
  ~CRefusedPort() {
    if (m_iSocket >= 0) ::close(m_iSocket);
  }
  CRefusedPort(const CRefusedPort &) = delete;
  CRefusedPort &operator=(const CRefusedPort &) = delete;
  int Port() const { return m_iPort; }

 private:
  int m_iSocket;
  int m_iPort = 0;
};

// Whether the ini text has the line (whatever its line ends).
bool IniHas(const std::string &sIni, const std::string &sLine) {
  std::size_t uiStart = 0;
  while (uiStart < sIni.size()) {
    std::size_t uiEnd = sIni.find('\n', uiStart);
    if (uiEnd == std::string::npos) uiEnd = sIni.size();
    std::string sText = sIni.substr(uiStart, uiEnd - uiStart);
    if (!sText.empty() && sText.back() == '\r') sText.pop_back();
    if (sText == sLine) return true;
    uiStart = uiEnd + 1;
  }
  return false;
}

class ServerCommandsTest : public ::testing::Test {
 protected:
  // The programs started here are under the journal only where a test says so.
  ServerCommandsTest() : m_folder("server") { ::unsetenv("JOURNAL_STREAM"); }
  ~ServerCommandsTest() override { ::unsetenv("JOURNAL_STREAM"); }

  std::string Collect() const { return m_folder.File("Collect"); }
  int Run(const std::vector<std::string> &args, const std::string &sInput = "") {
    return RunProgram(Collect(), args, m_sOut, m_sErr, sInput);
  }
  std::string Ini() { return ReadWholeFile(m_folder.File("Collect.ini")); }
  std::string Out() { return ReadWholeFile(m_folder.File("collect.out")); }
  std::string Err() { return ReadWholeFile(m_folder.File("collect.err")); }

  void StartCollector(CChildProcess &collector) {
    ASSERT_TRUE(collector.Start(Collect(), {"--headless", "--reconnect-delay=200"}, m_folder.File("collect.out"),
                                m_folder.File("collect.err")));
  }
  // SIGTERM, and the exit status.
  int StopCollector(CChildProcess &collector) {
    collector.Signal(SIGTERM);
    int iStatus = -1;
    EXPECT_TRUE(collector.Wait(60000, iStatus));
    return iStatus;
  }

  CInstallFolder m_folder;
  std::string m_sOut;
  std::string m_sErr;
};

// ---- the schedule from the command line ----

TEST_F(ServerCommandsTest, AutosaveSetsTheKeysTheSettingsDialogWrites) {
  struct {
    std::vector<std::string> args;
    std::string sList;               // the "Autosave" line of --list
    std::vector<std::string> keys;   // lines of Collect.ini afterwards
  } cases[] = {
      {{"daily", "0:00"}, "daily 00:00", {"Autosave=1", "Autosave Time=00:00:00", "Autosave Type=0"}},
      {{"weekly", "monday,Thu,7", "06:30"},
       "weekly Monday,Thursday,Saturday 06:30",
       {"Autosave Type=1", "Autosave Sunday=0", "Autosave Monday=1", "Autosave Thursday=1", "Autosave Saturday=1",
        "Autosave Time=06:30:00"}},
      {{"weekly", "WEDNESDAY", "23:59"}, "weekly Wednesday 23:59", {"Autosave Wednsday=1", "Autosave Monday=0"}},
      {{"monthly", "15", "12:00"}, "monthly 15 12:00", {"Autosave Type=2", "Autosave Month Save=1", "Autosave Day=15"}},
      {{"monthly", "last", "23:59"}, "monthly last 23:59", {"Autosave Month Save=2", "Autosave Day=31"}},
      {{"monthly", "First", "01:00"}, "monthly first 01:00", {"Autosave Month Save=0", "Autosave Day=1"}},
      // A daily schedule keeps the days of the week and of the month, as the dialog does.
      {{"daily", "21:05"}, "daily 21:05", {"Autosave Type=0", "Autosave Month Save=0", "Autosave Wednsday=1"}},
      {{"off"}, "off", {"Autosave=0", "Autosave Time=21:05:00", "Autosave Type=0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sList);
    std::vector<std::string> args = {"--autosave"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(Run(args), 0) << m_sErr;
    EXPECT_EQ(m_sErr, "");
    const std::string sIni = Ini();
    for (const auto &sKey : c.keys) EXPECT_TRUE(IniHas(sIni, sKey)) << sKey << "\n" << sIni;
    ASSERT_EQ(Run({"--list"}), 0) << m_sErr;
    EXPECT_NE(m_sOut.find("\nAutosave\t" + c.sList + "\n"), std::string::npos) << m_sOut;
    // The next moment, as the dialog previews it, only while autosave is on.
    EXPECT_EQ(m_sOut.find("Next autosave\t") != std::string::npos, c.sList != "off") << m_sOut;
  }
  // The text of --list gives the schedule back.
  ASSERT_EQ(Run({"--autosave", "weekly", "Monday,Thursday,Saturday", "06:30"}), 0);
  EXPECT_NE(m_sOut.find("Autosave\tweekly Monday,Thursday,Saturday 06:30\n"), std::string::npos) << m_sOut;
}

TEST_F(ServerCommandsTest, AutosaveRefusesWithTheDialogsMessagesAndChangesNothing) {
  ASSERT_EQ(Run({"--autosave", "daily", "23:00"}), 0) << m_sErr;
  const std::string sBefore = Ini();
  struct {
    std::vector<std::string> args;
    std::string sMessage;
  } cases[] = {
      {{"daily", "12:5"}, "Time of autosave is incorrect.\nIt must have form hh:mm!"},
      {{"daily", "24:00"}, "Time of autosave is incorrect."},
      {{"daily", "7.05"}, "Time of autosave is incorrect."},
      {{"daily", "123:05"}, "Time of autosave is incorrect."},
      {{"weekly", ",", "06:00"}, "You must select at least one day of week."},
      {{"weekly", "Funday", "06:00"}, "\"Funday\" is no day of the week"},
      {{"weekly", "8", "06:00"}, "\"8\" is no day of the week"},
      {{"monthly", "32", "06:00"}, "Selected day of month is incorrect.\nIt must be a number from 1 to 31!"},
      {{"monthly", "0", "06:00"}, "Selected day of month is incorrect."},
      {{"monthly", "x", "06:00"}, "Selected day of month is incorrect."},
      {{"monthly", "06:00"}, "--autosave monthly needs DAY"},
      {{"weekly", "06:00"}, "--autosave weekly needs DAY"},
      {{"daily"}, "--autosave daily needs the time of save"},
      {{"off", "now"}, "--autosave off takes nothing after it"},
      {{"hourly", "06:00"}, "unknown autosave \"hourly\""},
      {{}, "--autosave needs off, daily"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sMessage);
    std::vector<std::string> args = {"--autosave"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(m_sErr.find(c.sMessage), std::string::npos) << m_sErr;
    EXPECT_EQ(Ini(), sBefore);
  }
  // A day of 29 to 31 is taken, with the dialog's information.
  EXPECT_EQ(Run({"--autosave", "monthly", "30", "06:00"}), 0) << m_sErr;
  EXPECT_NE(m_sOut.find("Some months have less than 30 days.\nTherefore autosave will be set to the last day"),
            std::string::npos)
      << m_sOut;
}

TEST_F(ServerCommandsTest, AutosaveKeepsAMissedMomentUnlessTheScheduleChanges) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const int iYear = local.tm_year + 1900;
  {
    std::ofstream(m_folder.File("Collect.ini"))
        << "[Setting]\r\nAutosave=1\r\nAutosave Time=23:59:00\r\nAutosave Type=0\r\nAutosave Next Timeout - Year="
        << iYear << "\r\nAutosave Next Timeout - Month=1\r\nAutosave Next Timeout - Day=1\r\n"
        << "Autosave Next Timeout - Hour=0\r\nAutosave Next Timeout - Minute=0\r\n";
  }
  // The same schedule again: the autosave missed since 1 January still happens at the next start.
  ASSERT_EQ(Run({"--autosave", "daily", "23:59"}), 0) << m_sErr;
  EXPECT_TRUE(IniHas(Ini(), "Autosave Next Timeout - Month=1")) << Ini();
  EXPECT_TRUE(IniHas(Ini(), "Autosave Next Timeout - Day=1")) << Ini();
  // A new time: the next moment is computed from now, as after the settings dialog.
  ASSERT_EQ(Run({"--autosave", "daily", "23:58"}), 0) << m_sErr;
  SAutosaveSchedule schedule;
  schedule.bEnabled = true;
  schedule.iTimeOfDay = (23 * 60 + 58) * 60000;
  const CDateTime next = NextAutosaveMoment(schedule, NowLocal());
  EXPECT_TRUE(IniHas(Ini(), "Autosave Next Timeout - Month=" + std::to_string(next.Month()))) << Ini();
  EXPECT_TRUE(IniHas(Ini(), "Autosave Next Timeout - Day=" + std::to_string(next.Day()))) << Ini();
  EXPECT_TRUE(IniHas(Ini(), "Autosave Next Timeout - Minute=58")) << Ini();
}

TEST_F(ServerCommandsTest, AutosaveIsRefusedWhileACollectorRuns) {
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(m_folder.File("Simple.dat")); }, 10000)) << Err();
  EXPECT_EQ(Run({"--autosave", "daily", "01:00"}), 1);
  EXPECT_NE(m_sErr.find("a Collector is running in"), std::string::npos) << m_sErr;
  EXPECT_NE(m_sErr.find("stop it before changing its autosave schedule."), std::string::npos) << m_sErr;
  EXPECT_EQ(StopCollector(collector), 0) << Err();
  EXPECT_EQ(Ini().find("Autosave Time=01:00:00"), std::string::npos);
}

// ---- the silent alarm ----

TEST_F(ServerCommandsTest, SilentAlarmSetsItsKeyAndRefusesOtherValues) {
  for (const auto &[pValue, pLine, pKey] : std::initializer_list<std::tuple<const char *, const char *, const char *>>{
           {"60", "Silent alarm\t60 minutes\n", "Silent Alarm=60"},
           {"1", "Silent alarm\t1 minute\n", "Silent Alarm=1"},
           {"10080", "Silent alarm\t10080 minutes\n", "Silent Alarm=10080"},
           {"Off", "Silent alarm\toff\n", "Silent Alarm=0"}}) {
    SCOPED_TRACE(pValue);
    ASSERT_EQ(Run({"--silent-alarm", pValue}), 0) << m_sErr;
    EXPECT_EQ(m_sOut, pLine);
    EXPECT_TRUE(IniHas(Ini(), pKey)) << Ini();
    ASSERT_EQ(Run({"--list"}), 0);
    EXPECT_NE(m_sOut.find(pLine), std::string::npos) << m_sOut;
  }
  ASSERT_EQ(Run({"--silent-alarm", "30"}), 0);
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"10081"}, {"-5"}, {"1.5"}, {"x"}, {""}, {}, {"5", "6"}}) {
    std::vector<std::string> command = {"--silent-alarm"};
    command.insert(command.end(), args.begin(), args.end());
    EXPECT_EQ(Run(command), 1) << (args.empty() ? "" : args[0]);
    EXPECT_NE(m_sErr.find("--silent-alarm needs the minutes"), std::string::npos) << m_sErr;
  }
  EXPECT_TRUE(IniHas(Ini(), "Silent Alarm=30")) << Ini();
}

TEST_F(ServerCommandsTest, SilentUnitIsAWarningOnceUntilItSendsAgain) {
  ::setenv("JOURNAL_STREAM", "8:12345", 1);
  CChildProcess sim;
  // Two call events a second apart, then none.
  const int iPort = StartSimulator(m_folder, sim, {"--events", "2", "--rate", "1"});
  ASSERT_GT(iPort, 0);
  ASSERT_EQ(Run({"--add", "Unit", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;
  ASSERT_EQ(Run({"--silent-alarm", "1"}), 0) << m_sErr;
  CChildProcess collector;
  // A minute of the alarm lasts 500 ms here.
  ASSERT_TRUE(collector.Start(Collect(), {"--headless", "--alarm-minute=500"}, m_folder.File("collect.out"),
                              m_folder.File("collect.err")));
  const std::string sWarning = "<4>Collect: Unit is connected but has sent no call event for 1 minute.\n";
  const std::string sAgain = "<6>Collect: Unit sends call events again.\n";
  auto count = [](const std::string &sText, const std::string &sLine) {
    std::size_t uiCount = 0;
    for (std::size_t i = sText.find(sLine); i != std::string::npos; i = sText.find(sLine, i + 1)) ++uiCount;
    return uiCount;
  };
  // Silent after each of the two events: warned, heard again, warned again.
  ASSERT_TRUE(WaitFor([&] { return count(Err(), sWarning) >= 2; }, 20000)) << Err() << Out();
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  const std::string sErr = Err();
  EXPECT_EQ(count(sErr, sWarning), 2u) << sErr;
  EXPECT_EQ(count(sErr, sAgain), 1u) << sErr;
  EXPECT_LT(sErr.find(sWarning), sErr.find(sAgain));
  EXPECT_NE(ReadWholeFile(m_folder.File("Collect.log")).find(" - Unit is connected but has sent no call event"),
            std::string::npos);
  // A warning is no failure of the run, and the orderly end of the session is no error.
  EXPECT_EQ(StopCollector(collector), 0) << Err();
  EXPECT_EQ((Out() + Err()).find("<3>"), std::string::npos) << Out() << Err();
}

// ---- exit status and priorities of --headless ----

// The failures of a run that the journal shows as errors.
enum class EFailure { kRefusedConnection, kCipherRefused, kUnitClosed, kRotationRefused, kRotationFailed, kStoreFailed };

struct SFailureCase {
  EFailure eFailure;
  bool bJournal;
  int iStatus;              // after SIGTERM
  const char *pStream;      // where the lines are: "out" or "err"
  const char *pErrorStart;  // the start of the error line, after the priority
  const char *pErrorText;   // and a text in it
  const char *pInfoStart;   // a line of the same run that is information
  const char *pInfoText;
};

void PrintTo(const SFailureCase &c, std::ostream *pOut) {
  *pOut << c.pErrorStart << c.pErrorText << (c.bJournal ? " under the journal" : "");
}

// Whether a line of the text starts with sStart and holds sText.
bool HasLine(const std::string &sLines, const std::string &sStart, const std::string &sText) {
  std::size_t uiStart = 0;
  while (uiStart < sLines.size()) {
    std::size_t uiEnd = sLines.find('\n', uiStart);
    if (uiEnd == std::string::npos) uiEnd = sLines.size();
    const std::string sLine = sLines.substr(uiStart, uiEnd - uiStart);
    if (sLine.rfind(sStart, 0) == 0 && sLine.find(sText) != std::string::npos) return true;
    uiStart = uiEnd + 1;
  }
  return false;
}

class HeadlessFailureTest : public ServerCommandsTest, public ::testing::WithParamInterface<SFailureCase> {
 protected:
  // Simple.dat with a header and iRecords blank records.
  std::string WriteDataFile(int iRecords) {
    const DataFileHeader header = DefaultHeader();
    std::string sContent(reinterpret_cast<const char *>(&header), sizeof header);
    SimpleRecord record;
    MakeBlankRecord(record);
    for (int i = 0; i < iRecords; ++i) sContent.append(reinterpret_cast<const char *>(&record), sizeof record);
    std::ofstream(m_folder.File("Simple.dat"), std::ios::binary) << sContent;
    return sContent;
  }
  // An autosave that is due: it runs at the start.
  void DueAutosave() {
    std::ofstream(m_folder.File("Collect.ini"))
        << "[Setting]\r\nAutosave=1\r\nAutosave Next Timeout - Year=" << CurrentYear()
        << "\r\nAutosave Next Timeout - Month=1\r\nAutosave Next Timeout - Day=1\r\nAutosave Next Timeout - Hour=0\r\n"
           "Autosave Next Timeout - Minute=0\r\n";
  }
  // The rotated files of this minute and the next two, with the extension.
  void TakeRotationNames(const char *pExtension) {
    CDateTime moment = NowLocal();
    for (int i = 0; i < 3; ++i, moment = moment.AddMilliseconds(60000)) {
      std::ofstream(m_folder.File(AutosaveFileName(moment, pExtension))) << "taken";
    }
  }
  static int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_year + 1900;
  }
};

TEST_P(HeadlessFailureTest, ExitStatusAndJournalPriority) {
  const auto &c = GetParam();
  if (c.bJournal) ::setenv("JOURNAL_STREAM", "8:12345", 1);
  CChildProcess sim;
  CChildProcess collector;
  CRefusedPort refused;
  switch (c.eFailure) {
    case EFailure::kRefusedConnection: {
      const int iPort = refused.Port();
      ASSERT_GT(iPort, 0);
      ASSERT_EQ(Run({"--add", "Unit", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;
      StartCollector(collector);
      break;
    }
    case EFailure::kCipherRefused:
    case EFailure::kUnitClosed: {
      // Sessions that fail with nothing but a disconnect reason in their trace.
      const int iPort = StartSimulator(
          m_folder, sim,
          {"--events", "3", "--rate", "0", "--fault-after", "1", "--fault",
           c.eFailure == EFailure::kCipherRefused ? "wrong-cipher" : "drop-mid-frame"});
      ASSERT_GT(iPort, 0);
      ASSERT_EQ(Run({"--add", "Unit", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;
      StartCollector(collector);
      break;
    }
    case EFailure::kRotationRefused:
    case EFailure::kRotationFailed: {
      WriteDataFile(2);
      DueAutosave();
      TakeRotationNames(c.eFailure == EFailure::kRotationRefused ? ".tmp" : ".dat");
      StartCollector(collector);
      break;
    }
    case EFailure::kStoreFailed: {
      // The unit waits until the data file cannot grow any more.
      const std::string sPortFile = m_folder.File("sim.port");
      ASSERT_TRUE(sim.Start(m_folder.File("pbxsim"),
                            {"--listen", "127.0.0.1:0", "--port-file", sPortFile, "--events", "3", "--rate", "0"},
                            m_folder.File("sim.out"), m_folder.File("sim.err")));
      int iPort = 0;
      ASSERT_TRUE(WaitFor([&] { return (iPort = std::atoi(ReadWholeFile(sPortFile).c_str())) > 0; }, 10000));
      sim.Signal(SIGSTOP);
      ASSERT_EQ(Run({"--add", "Unit", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;
      // A data file bigger than everything else the run writes, so that a limit of its size
      // stops only the appends.
      const std::string sContent = WriteDataFile(200);
      StartCollector(collector);
      ASSERT_TRUE(WaitFor([&] { return Out().find("CALL") != std::string::npos; }, 10000)) << Err();
      rlimit limit{sContent.size(), sContent.size()};
      ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
      sim.Signal(SIGCONT);
      break;
    }
  }
  const bool bOnOut = std::string(c.pStream) == "out";
  const std::string sError = std::string(c.bJournal ? "<3>" : "") + c.pErrorStart;
  ASSERT_TRUE(WaitFor([&] { return HasLine(bOnOut ? Out() : Err(), sError, c.pErrorText); }, 20000))
      << "out:\n" << Out() << "err:\n" << Err();
  EXPECT_EQ(StopCollector(collector), c.iStatus) << Err();
  const std::string sOut = Out();
  const std::string sErr = Err();
  const std::string sInfo = std::string(c.bJournal ? "<6>" : "") + c.pInfoStart;
  EXPECT_TRUE(HasLine(sOut, sInfo, c.pInfoText) || HasLine(sErr, sInfo, c.pInfoText)) << sOut << sErr;
  // Under the journal every line has its priority; elsewhere none has.
  for (const std::string &sText : {sOut, sErr}) {
    std::size_t uiStart = 0;
    while (uiStart < sText.size()) {
      const std::size_t uiEnd = sText.find('\n', uiStart);
      const std::string sLine = sText.substr(uiStart, uiEnd - uiStart);
      const bool bPrefixed = sLine.size() > 3 && sLine[0] == '<' && std::string("346").find(sLine[1]) != std::string::npos &&
                             sLine[2] == '>';
      EXPECT_EQ(bPrefixed, c.bJournal) << sLine;
      if (uiEnd == std::string::npos) break;
      uiStart = uiEnd + 1;
    }
  }
  sim.Signal(SIGTERM);
}

std::string FailureCaseName(const ::testing::TestParamInfo<SFailureCase> &info) {
  const char *const apNames[] = {"RefusedConnection", "CipherRefused", "UnitClosed",
                                 "RotationRefused",   "RotationFailed", "StoreFailed"};
  return std::string(apNames[static_cast<int>(info.param.eFailure)]) +
         (info.param.bJournal ? "UnderJournal" : "OnATerminal");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HeadlessFailureTest,
    ::testing::Values(
        // A unit that cannot be reached is said in the journal, but the run itself lost nothing.
        SFailureCase{EFailure::kRefusedConnection, true, 0, "out", "Unit: ", " ERRO - TCP/IP - ", "Unit: ",
                     " AUTO start"},
        SFailureCase{EFailure::kCipherRefused, true, 0, "err", "Collect: Unit: the session ended: Cipher error", "",
                     "Unit: ", " OPEN"},
        SFailureCase{EFailure::kUnitClosed, true, 0, "err", "Collect: Unit: the session ended: the unit closed the link",
                     "", "Unit: ", " RECV Mode message"},
        SFailureCase{EFailure::kRotationRefused, true, 2, "err", "Collect: Save cannot be executed now because file",
                     "", "Collect: Autosave start - save to ", ".tmp"},
        SFailureCase{EFailure::kRotationFailed, true, 2, "err", "Collect: Cannot rename file ", ".dat",
                     "Collect: Autosave ends", ""},
        SFailureCase{EFailure::kStoreFailed, true, 2, "out", "Unit: ", " ERRO Not saved - File too large", "Unit: ",
                     " OPEN"},
        SFailureCase{EFailure::kRotationRefused, false, 2, "err", "Collect: Save cannot be executed now because file",
                     "", "Collect: Autosave start - save to ", ".tmp"},
        SFailureCase{EFailure::kStoreFailed, false, 2, "out", "Unit: ", " ERRO Not saved - File too large", "Unit: ",
                     " OPEN"}),
    FailureCaseName);

}  // namespace
}  // namespace qel
