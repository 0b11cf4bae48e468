// End-to-end: the built `Collect --headless` in a fresh folder against `pbxsim`, and the
// configuration commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"
#include "collector/ConnectionRules.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() : m_folder("headless") {}

  std::string Collect() const { return m_folder.File("Collect"); }

  int Run(const std::vector<std::string> &args, const std::string &sInput = "") {
    return RunProgram(Collect(), args, m_sOut, m_sErr, sInput);
  }

  // Starts a simulator on a free port and returns the port.
  int StartSim(CChildProcess &sim, std::vector<std::string> args, const std::string &sTag = "sim") {
    const int iPort = StartSimulator(m_folder, sim, std::move(args), sTag);
    EXPECT_GT(iPort, 0) << "the simulator did not start";
    return iPort;
  }

  void AddEntry(const std::string &sName, int iPort, std::vector<std::string> extra = {}, const std::string &sKey = "") {
    std::vector<std::string> args = {"--add", sName, "127.0.0.1", std::to_string(iPort)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(Run(args, sKey), 0) << m_sErr;
  }

  void StartCollector(CChildProcess &collector, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(collector.Start(Collect(), args, m_folder.File("collect.out"), m_folder.File("collect.err")));
  }

  std::string CollectorOut() { return ReadWholeFile(m_folder.File("collect.out")); }
  std::string CollectorErr() { return ReadWholeFile(m_folder.File("collect.err")); }
  std::string DataFile() { return ReadWholeFile(m_folder.File("Simple.dat")); }

  std::size_t StoredRecords() {
    const std::string s = DataFile();
    return s.size() < kDataFileHeaderSize ? 0 : (s.size() - kDataFileHeaderSize) / kRecordSize;
  }

  void StopCollector(CChildProcess &collector) {
    collector.Signal(SIGTERM);
    int iStatus = -1;
    ASSERT_TRUE(collector.Wait(60000, iStatus));
    EXPECT_EQ(iStatus, 0) << CollectorErr();
  }

  // The records the simulator sent, with the unit name the Collector fills in.
  std::vector<std::string> SentRecords(const std::string &sFile, const std::string &sUnit) {
    const std::string s = ReadWholeFile(m_folder.File(sFile));
    std::vector<std::string> records;
    for (std::size_t i = 0; i + kRecordSize <= s.size(); i += kRecordSize) {
      SimpleRecord record;
      std::memcpy(&record, s.data() + i, kRecordSize);
      std::memset(record.unitName, 0, sizeof record.unitName);
      std::memcpy(record.unitName, sUnit.data(), std::min(sUnit.size(), sizeof record.unitName - 1));
      records.emplace_back(reinterpret_cast<const char *>(&record), kRecordSize);
    }
    return records;
  }
  std::vector<std::string> StoredRecordList() {
    const std::string s = DataFile();
    std::vector<std::string> records;
    for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= s.size(); i += kRecordSize) {
      records.push_back(s.substr(i, kRecordSize));
    }
    return records;
  }

  CInstallFolder m_folder;
  std::string m_sOut;
  std::string m_sErr;
};

// ---- configuration commands ----

TEST_F(HeadlessTest, HelpAndStartWithoutArguments) {
  EXPECT_EQ(Run({"--help"}), 0);
  for (const char *p : {"--headless", "--list", "--add", "--remove", "--rc6", "--default-key", "--yes", "SIGHUP"}) {
    EXPECT_NE(m_sOut.find(p), std::string::npos) << p;
  }
  // Without a display the windowed Collector says so, names --headless and exits 1.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(m_sErr.find("needs a display"), std::string::npos) << m_sErr;
  EXPECT_NE(m_sErr.find("--headless"), std::string::npos);
  ::setenv("DISPLAY", ":59999", 1);  // a display nobody serves
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(m_sErr.find("cannot open the display :59999"), std::string::npos) << m_sErr;
  ::unsetenv("DISPLAY");
  EXPECT_EQ(Run({"--bogus"}), 1);
}

TEST_F(HeadlessTest, AddChecksEntriesInOrder) {
  AddEntry("Exchange", 2060);
  struct {
    std::vector<std::string> args;
    std::string sInput;
    std::string sMessage;
  } cases[] = {
      {{"--add", std::string(26, 'n'), "h", "1"}, "", "Name of remote QEL must be filled and must not exceed 25 chars."},
      {{"--add", "", "h", "1"}, "", "Name of remote QEL must be filled"},
      {{"--add", "EXCHANGE", "h", "1"}, "", "QEL name must not be duplicated!"},
      {{"--add", "B", "", "1"}, "", "You must specify an IP address or a host name for remote QEL!"},
      {{"--add", "B", "h", "65536"}, "", "TCP port of remote computer must be a number in the range 1-65535!"},
      {{"--add", "B", "h", "abc"}, "", "TCP port of remote computer must be a number in the range 1-65535!"},
      {{"--add", "B", "h", "1", "--rc6"}, "short\n", "Minimum key length is 8 characters!"},
      {{"--add", "B", "h", "1", "--rc6"}, "\n", "Minimum key length is 8 characters!"},
      {{"--add", "B", "h", "1", "--rc6"}, "with blank\n", "Password can contain these chars only:\n!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\na-z, A-Z, 0-9"},
      {{"--add", "B", "127.0.0.1", "2060"}, "", "Specified connection\nIP address: 127.0.0.1\nTCP port: 2060\nexists!"},
      {{"--add", "B\nName=C", "h", "1"}, "", "NAME and HOST must not contain control characters."},
      {{"--add", "B", "h\t1", "1"}, "", "NAME and HOST must not contain control characters."},
      {{"--add", " exchange ", "h", "1"}, "", "QEL name must not be duplicated!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sMessage);
    EXPECT_EQ(Run(c.args, c.sInput), 1);
    EXPECT_NE(m_sErr.find(c.sMessage), std::string::npos) << m_sErr;
  }
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_EQ(m_sOut,
            "N\tName\tHost\tPort\tAutostart\tCipher\tKey\tEntry\n0\tExchange\t127.0.0.1\t2060\tno\tno\t-\tvalid\n"
            "Autosave\toff\nSilent alarm\toff\n");
  // Blanks around a name or host are not part of it.
  EXPECT_EQ(Run({"--add", "  Branch ", " 127.0.0.1 ", "7"}), 0) << m_sErr;
  EXPECT_EQ(Run({"--remove", "Branch"}), 0) << m_sErr;
}

TEST_F(HeadlessTest, AddAndRemoveKeepTheOtherSections) {
  const std::string sIni = m_folder.File("Collect.ini");
  {
    std::ofstream(sIni) << "[Setting]\nShow Dummy=0\nNumberOfConnections=0\nDefault Key=\n"
                           "[Toolbars]\nMenu Left=11\n[Call events setting]\n0=1,80\n[Header setting]\nSort method=3\n";
  }
  ::chmod(sIni.c_str(), 0644);
  AddEntry("A", 1);
  AddEntry("B", 2, {"--autostart", "--rc6", "--default-key"});
  AddEntry("C", 3, {"--rc6"}, "sesame-8\n");
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_NE(m_sOut.find("1\tB\t127.0.0.1\t2\tyes\tRC6\tdefault\tvalid"), std::string::npos) << m_sOut;
  EXPECT_NE(m_sOut.find("2\tC\t127.0.0.1\t3\tno\tRC6\tuser\tvalid"), std::string::npos) << m_sOut;
  const std::string sText = ReadWholeFile(sIni);
  EXPECT_EQ(sText.find("sesame"), std::string::npos);  // the key is stored enciphered
  EXPECT_EQ(Run({"--remove", "a"}), 0) << m_sErr;
  EXPECT_EQ(Run({"--remove", "nobody"}), 1);
  EXPECT_NE(m_sErr.find("nobody"), std::string::npos);
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_NE(m_sOut.find("0\tB\t"), std::string::npos);
  EXPECT_NE(m_sOut.find("1\tC\t"), std::string::npos);
  const std::string sAfter = ReadWholeFile(sIni);
  for (const char *p : {"Show Dummy=0", "[Toolbars]\nMenu Left=11", "[Call events setting]\n0=1,80",
                        "[Header setting]\nSort method=3", "NumberOfConnections=2"}) {
    EXPECT_NE(sAfter.find(p), std::string::npos) << p;
  }
  struct stat info {};
  ASSERT_EQ(::stat(sIni.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HeadlessTest, GatherTakesMillisecondsFromZeroToAThousand) {
  for (const char *p : {"--gather=", "--gather=1001", "--gather=-1", "--gather=10ms", "--gather=99999", "--gather= 5"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Run({"--headless", p}), 1);
    EXPECT_NE(m_sErr.find("--gather needs a number of milliseconds from 0 to 1000."), std::string::npos) << m_sErr;
  }
  // A value it takes goes on to the start (which fails here on the planted folder).
  std::filesystem::create_directory(m_folder.Path() / "Simple.dat");
  for (const char *p : {"--gather=0", "--gather=1000"}) {
    EXPECT_EQ(Run({"--headless", p}), 1);
    EXPECT_NE(m_sErr.find("Cannot open (create) \"Simple.dat\""), std::string::npos) << m_sErr;
  }
}

TEST_F(HeadlessTest, StartUpFailureExitsWithOne) {
  std::filesystem::create_directory(m_folder.Path() / "Simple.dat");
  EXPECT_EQ(Run({"--headless"}), 1);
  EXPECT_NE(m_sErr.find("Cannot open (create) \"Simple.dat\""), std::string::npos) << m_sErr;
}

TEST_F(HeadlessTest, OlderDataFileIsConvertedOnlyWithYes) {
  // A layout 5 file: a kind-2 header naming version 5, and no records.
  DataFileHeader header = DefaultHeader();
  header.versionMajor[4] = '5';
  {
    std::ofstream out(m_folder.File("Simple.dat"), std::ios::binary);
    out.write(reinterpret_cast<const char *>(&header), sizeof header);
  }
  EXPECT_EQ(Run({"--headless"}), 1);
  EXPECT_NE(m_sErr.find("'Simple.dat' is of version 5.0 and needs to be converted to version 6.0. Proceed?"),
            std::string::npos)
      << m_sErr;
  EXPECT_NE(ReadWholeFile(m_folder.File("Collect.log")).find("needs to be converted"), std::string::npos);

  CChildProcess collector;
  StartCollector(collector, {"--yes"});
  ASSERT_TRUE(WaitFor([&] { return DataFile().substr(0, 12) == "02 00006.000"; }, 10000)) << CollectorErr();
  StopCollector(collector);
}

TEST_F(HeadlessTest, MissedAutosaveRunsAtStartUp) {
  const DataFileHeader header = DefaultHeader();
  std::string sContent(reinterpret_cast<const char *>(&header), sizeof header);
  for (int i = 0; i < 2; ++i) {
    SimpleRecord record;
    MakeBlankRecord(record);
    record.duration = 100 + static_cast<std::uint32_t>(i);
    sContent.append(reinterpret_cast<const char *>(&record), sizeof record);
  }
  { std::ofstream(m_folder.File("Simple.dat"), std::ios::binary) << sContent; }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  {
    std::ofstream(m_folder.File("Collect.ini"))
        << "[Setting]\nAutosave=1\nAutosave Next Timeout - Year=" << local.tm_year + 1900
        << "\nAutosave Next Timeout - Month=1\nAutosave Next Timeout - Day=1\nAutosave Next Timeout - Hour=0\n"
           "Autosave Next Timeout - Minute=0\n";
  }
  CChildProcess collector;
  StartCollector(collector);
  std::filesystem::path rotated;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto &entry : std::filesystem::directory_iterator(m_folder.Path())) {
          const std::string sName = entry.path().filename().string();
          if (sName.size() == 22 && sName.substr(10, 3) == "---" && sName.substr(18) == ".dat") rotated = entry.path();
        }
        return !rotated.empty();
      },
      10000))
      << CollectorErr();
  StopCollector(collector);
  EXPECT_EQ(ReadWholeFile(rotated), sContent);
  EXPECT_EQ(DataFile(), sContent.substr(0, kDataFileHeaderSize));
  const std::string sLog = ReadWholeFile(m_folder.File("Collect.log"));
  EXPECT_NE(sLog.find("Autosave start - save to "), std::string::npos) << sLog;
  EXPECT_NE(sLog.find("Autosave ends"), std::string::npos) << sLog;
  // The next moment was computed and stored.
  EXPECT_NE(ReadWholeFile(m_folder.File("Collect.ini")).find("Autosave Next Timeout - Day"), std::string::npos);
}

// ---- sessions ----

struct SStoreCase {
  const char *pModes;
  const char *pCipher;  // "clear", "default", "user"
};

class HeadlessStoreTest : public HeadlessTest, public ::testing::WithParamInterface<SStoreCase> {};

TEST_P(HeadlessStoreTest, EventsAreStoredByteForByte) {
  const auto &c = GetParam();
  const std::string sTyped = "Open-Sesame!";  // 12 characters: padded to 16 bytes
  std::vector<std::string> simArgs = {"--events", "25", "--rate", "0", "--modes", c.pModes, "--records",
                                      m_folder.File("sent.bin"), "--quiet"};
  std::vector<std::string> addArgs = {"--autostart"};
  std::string sKeyInput;
  if (std::string(c.pCipher) == "default") {
    simArgs.push_back("--default-key");
    addArgs.insert(addArgs.end(), {"--rc6", "--default-key"});
  } else if (std::string(c.pCipher) == "user") {
    const auto key = PadTypedKey(sTyped);
    simArgs.insert(simArgs.end(), {"--key", HexText(key.data(), key.size())});
    addArgs.push_back("--rc6");
    sKeyInput = sTyped + "\n";
  }
  CChildProcess sim;
  const int iPort = StartSim(sim, simArgs);
  AddEntry("Unit-7", iPort, addArgs, sKeyInput);
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 25; }, 20000)) << CollectorOut() << CollectorErr();
  StopCollector(collector);

  const auto sent = SentRecords("sent.bin", "Unit-7");
  const auto stored = StoredRecordList();
  ASSERT_EQ(sent.size(), 25u);
  EXPECT_TRUE(stored == sent);
  EXPECT_EQ(DataFile().size(), kDataFileHeaderSize + 25 * kRecordSize);
  const std::string sOut = CollectorOut();
  const std::string sMode = std::string(c.pModes) == "1" ? "CHNG mode - Simple -> Simple" : "CHNG mode - Simple -> Simple2k";
  EXPECT_NE(sOut.find("Unit-7: "), std::string::npos);
  EXPECT_NE(sOut.find(sMode), std::string::npos) << sOut;
  EXPECT_EQ(sOut.find("Invalid message"), std::string::npos) << sOut;
  EXPECT_EQ(sOut.find("ERRO"), std::string::npos) << sOut;
}

INSTANTIATE_TEST_SUITE_P(ModesAndCiphers, HeadlessStoreTest,
                         ::testing::Values(SStoreCase{"1", "clear"}, SStoreCase{"3", "clear"},
                                           SStoreCase{"1", "default"}, SStoreCase{"3", "default"},
                                           SStoreCase{"1", "user"}, SStoreCase{"3", "user"}),
                         [](const ::testing::TestParamInfo<SStoreCase> &info) {
                           return std::string("Mode") + info.param.pModes + "_" + info.param.pCipher;
                         });

TEST_F(HeadlessTest, DefaultKeySettingKeysTheLink) {
  const std::string sKey = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210";
  {
    std::ofstream(m_folder.File("Collect.ini")) << "[Setting]\nDefault Key=" << sKey << "\n";
  }
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "3", "--rate", "0", "--key", sKey});
  AddEntry("U", iPort, {"--autostart", "--rc6", "--default-key"});
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 3; }, 10000)) << CollectorOut();
  StopCollector(collector);
  // The key itself appears nowhere but in the setting.
  EXPECT_EQ(CollectorOut().find(sKey), std::string::npos);
  EXPECT_EQ(ReadWholeFile(m_folder.File("Collect.log")).find(sKey), std::string::npos);
}

TEST_F(HeadlessTest, TraceLinesCarryTheTimeStampAndHonourShowDummy) {
  {
    std::ofstream(m_folder.File("Collect.ini")) << "[Setting]\nShow Dummy=0\n";
  }
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "0", "--dummy-interval", "100"});
  AddEntry("U", iPort, {"--autostart"});
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return CollectorOut().find("RECV Mode accepted") != std::string::npos; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  StopCollector(collector);
  const std::string sOut = CollectorOut();
  EXPECT_EQ(sOut.find("Dummy message"), std::string::npos) << sOut;
  // "U: " + date + " " + time + " " + text
  std::istringstream lines(sOut);
  std::string sLine;
  ASSERT_TRUE(std::getline(lines, sLine));
  ASSERT_GT(sLine.size(), 3u);
  EXPECT_EQ(sLine.substr(0, 3), "U: ");
  EXPECT_EQ(sLine.substr(sLine.size() - 5), " CALL");
  EXPECT_GE(std::count(sLine.begin(), sLine.end(), ' '), 3);
  EXPECT_NE(ReadWholeFile(m_folder.File("sim.out")).find("Dummy message"), std::string::npos);
}

TEST_F(HeadlessTest, AutostartReconnectsAfterTheUnitDrops) {
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "5", "--rate", "0", "--fault", "drop-mid-frame", "--fault-after", "2"});
  AddEntry("U", iPort, {"--autostart"});
  CChildProcess collector;
  StartCollector(collector, {"--reconnect-delay=200"});
  auto count = [&](const std::string &sText) {
    const std::string s = CollectorOut();
    std::size_t n = 0;
    for (std::size_t i = s.find(sText); i != std::string::npos; i = s.find(sText, i + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count(" AUTO start\n") >= 3; }, 20000)) << CollectorOut();
  StopCollector(collector);
  const std::string sOut = CollectorOut();
  const std::size_t uiFirstCall = sOut.find(" CALL\n");
  const std::size_t uiAutoStart = sOut.find(" AUTO start\n", uiFirstCall);
  const std::size_t uiAutoEnd = sOut.find(" AUTO end\n", uiAutoStart);
  const std::size_t uiSecondCall = sOut.find(" CALL\n", uiAutoEnd);
  ASSERT_NE(uiFirstCall, std::string::npos);
  ASSERT_NE(uiAutoStart, std::string::npos) << sOut;
  ASSERT_NE(uiAutoEnd, std::string::npos) << sOut;
  ASSERT_NE(uiSecondCall, std::string::npos) << sOut;
  EXPECT_NE(sOut.find(" DISC\n"), std::string::npos);
  // Two whole events per session, never the half one.
  EXPECT_EQ((DataFile().size() - kDataFileHeaderSize) % kRecordSize, 0u);
  EXPECT_GE(StoredRecords(), 6u);
}

TEST_F(HeadlessTest, SigtermTerminatesTheModeThenTheSession) {
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "100000", "--rate", "50"});
  AddEntry("U", iPort, {"--autostart"});
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 3; }, 10000));
  StopCollector(collector);
  const std::string sOut = CollectorOut();
  const std::size_t uiMode = sOut.find("USER Terminate mode");
  const std::size_t uiAck = sOut.find("RECV Terminate mode acknowledge", uiMode);
  const std::size_t uiSession = sOut.find("SEND Terminate session", uiAck);
  const std::size_t uiSessionAck = sOut.find("RECV Terminate session acknowledge", uiSession);
  const std::size_t uiDisc = sOut.find(" DISC", uiSessionAck);
  EXPECT_NE(uiMode, std::string::npos) << sOut;
  EXPECT_NE(uiAck, std::string::npos) << sOut;
  EXPECT_NE(uiSession, std::string::npos) << sOut;
  EXPECT_NE(uiSessionAck, std::string::npos) << sOut;
  EXPECT_NE(uiDisc, std::string::npos) << sOut;
  const std::string sSim = ReadWholeFile(m_folder.File("sim.out"));
  const std::size_t uiSimMode = sSim.find("RECV Terminate mode");
  EXPECT_NE(uiSimMode, std::string::npos) << sSim;
  EXPECT_NE(sSim.find("RECV Terminate session", uiSimMode), std::string::npos) << sSim;
  EXPECT_EQ((DataFile().size() - kDataFileHeaderSize) % kRecordSize, 0u);
}

TEST_F(HeadlessTest, SecondInstanceAsksTheFirstToRestoreAndExitsZero) {
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(m_folder.File("Simple.dat")); }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Run({"--headless"}), 0);
  EXPECT_NE(m_sErr.find("already running"), std::string::npos) << m_sErr;
  EXPECT_NE(m_sErr.find("asked to restore itself"), std::string::npos) << m_sErr;
  ASSERT_TRUE(WaitFor([&] { return CollectorErr().find("restore itself") != std::string::npos; }, 5000));
  EXPECT_EQ(Run({"--add", "X", "h", "1"}), 1);
  EXPECT_NE(m_sErr.find("is running"), std::string::npos) << m_sErr;
  EXPECT_EQ(Run({"--remove", "X"}), 1);
  StopCollector(collector);
  EXPECT_EQ(Run({"--add", "X", "h", "1"}), 0);
}

TEST_F(HeadlessTest, SighupLoadsTheSavedEntries) {
  CChildProcess sim;
  const int iPort = StartSim(sim, {"--events", "1", "--rate", "0"});
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(m_folder.File("Simple.dat")); }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Another tool put an entry into the file while the Collector runs.
  {
    std::ofstream(m_folder.File("Collect.ini"), std::ios::app)
        << "\n[Setting]\nNumberOfConnections=1\n[Connection 0]\nName=Late\nIPAddress=127.0.0.1\nPort=" << iPort
        << "\nAutoStart=1\n";
  }
  collector.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 1; }, 10000)) << CollectorOut() << CollectorErr();
  // The trace reaches the output within its flush time.
  EXPECT_TRUE(WaitFor([&] { return CollectorOut().find("Late: ") != std::string::npos; }, 2000));
  StopCollector(collector);
}

// The trace lines of each unit and its records: written in blocks, they still come out
// complete and in the order of the session, whether the program ends after the unit sent
// everything (the lines reach the output on their own within the flush time) or while it
// streams (SIGTERM: the lines written at the end come last).
TEST_F(HeadlessTest, TraceAndRecordsOfEachUnitComeOutCompleteAndInOrder) {
  struct SCase {
    const char *pName;
    const char *pEvents;
    const char *pRate;
    bool bAllBeforeTheEnd;
  };
  const SCase cases[] = {{"all stored before the end", "400", "0", true},
                         {"the end while the units stream", "100000000", "2000", false}};
  const std::vector<std::string> units = {"UnitA", "UnitB"};
  for (const SCase &c : cases) {
    SCOPED_TRACE(c.pName);
    std::filesystem::remove(m_folder.File("Collect.ini"));
    std::filesystem::remove(m_folder.File("Simple.dat"));
    std::vector<std::unique_ptr<CChildProcess>> sims;
    for (const std::string &sUnit : units) {
      sims.push_back(std::make_unique<CChildProcess>());
      const int iPort = StartSim(*sims.back(),
                                 {"--events", c.pEvents, "--rate", c.pRate, "--records", m_folder.File(sUnit + ".bin"),
                                  "--seed", std::to_string(sims.size()), "--quiet"},
                                 sUnit + (c.bAllBeforeTheEnd ? "-all" : "-streaming"));
      AddEntry(sUnit, iPort, {"--autostart"});
    }
    CChildProcess collector;
    StartCollector(collector);
    auto traced = [&](const std::string &sUnit) {
      std::vector<std::string> lines;
      const std::string sOut = CollectorOut();
      const std::string sPrefix = sUnit + ": ";
      for (std::size_t uiAt = 0; uiAt < sOut.size();) {
        std::size_t uiEnd = sOut.find('\n', uiAt);
        if (uiEnd == std::string::npos) break;  // a line is written whole
        if (sOut.compare(uiAt, sPrefix.size(), sPrefix) == 0) lines.push_back(sOut.substr(uiAt, uiEnd - uiAt));
        uiAt = uiEnd + 1;
      }
      return lines;
    };
    auto endsWith = [](const std::string &s, const std::string &sEnd) {
      return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
    };
    auto eventLines = [&](const std::vector<std::string> &lines) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string &s) { return endsWith(s, " RECV Mode message"); });
    };
    if (c.bAllBeforeTheEnd) {
      ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 800; }, 20000)) << CollectorErr();
      // Nothing more comes from the units: the flush time alone brings the lines out.
      for (const std::string &sUnit : units) {
        EXPECT_TRUE(WaitFor([&] { return eventLines(traced(sUnit)) == 400; }, 2000)) << sUnit;
      }
    } else {
      ASSERT_TRUE(WaitFor([&] { return StoredRecords() >= 600; }, 20000)) << CollectorErr();
    }
    StopCollector(collector);

    std::map<std::string, std::vector<std::string>> stored;
    for (const std::string &sRecord : StoredRecordList()) {
      SimpleRecord record;
      std::memcpy(&record, sRecord.data(), kRecordSize);
      stored[std::string(record.unitName, strnlen(record.unitName, sizeof record.unitName))].push_back(sRecord);
    }
    for (const std::string &sUnit : units) {
      SCOPED_TRACE(sUnit);
      const auto lines = traced(sUnit);
      const auto &mine = stored[sUnit];
      const auto sent = SentRecords(sUnit + ".bin", sUnit);
      ASSERT_LE(mine.size(), sent.size());
      EXPECT_TRUE(std::equal(mine.begin(), mine.end(), sent.begin())) << "the records are not the unit's, in order";
      if (c.bAllBeforeTheEnd) {
        EXPECT_EQ(mine.size(), 400u);
      }
      EXPECT_EQ(static_cast<std::size_t>(eventLines(lines)), mine.size()) << "received and stored differ";
      // The session in its order: the first events after the mode was accepted, the
      // end of the session last.
      auto at = [&](const std::string &sText) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string &s) { return endsWith(s, sText); }) -
               lines.begin();
      };
      ASSERT_FALSE(lines.empty());
      EXPECT_LT(at(" OPEN"), at(" RECV Mode accepted"));
      EXPECT_LT(at(" RECV Mode accepted"), at(" RECV Mode message"));
      EXPECT_LT(at(" RECV Mode message"), at(" USER Terminate mode"));
      EXPECT_TRUE(endsWith(lines.back(), " DISC")) << lines.back();
      EXPECT_EQ(at(" DISC"), static_cast<std::ptrdiff_t>(lines.size()) - 1);
      for (const std::string &sLine : lines) EXPECT_EQ(sLine.find(" ERRO "), std::string::npos) << sLine;
    }
    for (auto &pSim : sims) pSim->Signal(SIGTERM);
  }
}

}  // namespace
}  // namespace qel
