// The engine's registry, entries, settings and messages, without a unit to dial.
#include "collector/CollectorEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>

#include "collector/Autosave.h"
#include "collector/CollectorData.h"
#include "collector/link/KeyProvider.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

class CFakeFrontEnd : public CCollectorFrontEnd {
 public:
  bool ShowMessage(EMessageKind kind, const std::string &sText) override {
    messages.push_back(sText);
    return kind != EMessageKind::Question || bAnswer;
  }
  void SessionTraceLine(const TClientConnection &connection, const std::string &sLine) override {
    traces.push_back(connection.Name() + ": " + sLine);
  }
  void Beep() override { ++beeps; }
  void ReceivedRecord(const TClientConnection &, const SimpleRecord &) override {}
  void CellText(const TClientConnection &connection, const std::string &sCaption, const std::string &sText) override {
    cells[connection.Name() + "/" + sCaption] = sText;
  }
  std::vector<std::string> messages;
  std::vector<std::string> traces;
  std::map<std::string, std::string> cells;
  bool bAnswer = true;
  int beeps = 0;
};

using test::ReadFile;

class CollectorEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "collector_CollectorEngine_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override { CKeyProvider::ResetToBuiltIn(); }
  void TearDown() override { m_pEngine.reset(); }
  void WriteIni(const std::string &sText) { test::WriteFile(m_dir / "Collect.ini", sText); }
  CCollectorEngine &Start() {
    SEngineOptions options;
    options.programFolder = m_dir.string();
    options.shutdownGraceMs = 2000;
    m_pEngine = std::make_unique<CCollectorEngine>(m_frontEnd, options);
    EXPECT_TRUE(m_pEngine->Start());
    return *m_pEngine;
  }
  CCollectorEngine &StartAddAndBlockTheIni();
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < m_pEngine->RowCount(); ++i) names.push_back(m_pEngine->Connection(i).Name());
    return names;
  }

  test::CTempFolder m_folder{"engine"};
  const std::filesystem::path m_dir = m_folder.Path();
  CFakeFrontEnd m_frontEnd;
  std::unique_ptr<CCollectorEngine> m_pEngine;
};

constexpr char kTwoUnits[] =
    "[Setting]\nNumberOfConnections=4\n"
    "[Connection 0]\nName=Beta\nIPAddress=127.0.0.1\nPort=9\n"
    "[Connection 1]\nName=Alpha\nIPAddress=127.0.0.1\nPort=9\nAutoStart=1\n"  // same address and port as Beta
    "[Connection 2]\nName=Gamma\nIPAddress=10.0.0.1\nPort=80\n";             // section 3 missing

TEST_F(CollectorEngineTest, StartUpLoadsValidAndInvalidRowsSortedByName) {
  WriteIni(kTwoUnits);
  auto &engine = Start();
  EXPECT_TRUE(std::filesystem::exists(m_dir / "Simple.dat"));
  ASSERT_EQ(engine.RowCount(), 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "Alpha", "Beta", "Gamma"}));
  EXPECT_FALSE(engine.IsRowValid(0));
  EXPECT_FALSE(engine.IsRowValid(1));
  EXPECT_TRUE(engine.IsRowValid(2));
  EXPECT_TRUE(engine.IsRowValid(3));
  EXPECT_FALSE(engine.EntriesChanged());
  EXPECT_EQ(engine.SortMethod(), 1);
  EXPECT_EQ(engine.Ini().ReadInteger("Header setting", "Sort method", 0), 1);
  // The invalid row with autostart never dials.
  QCoreApplication::processEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QCoreApplication::processEvents();
  for (const auto &s : m_frontEnd.traces) EXPECT_EQ(s.find("CALL"), std::string::npos) << s;
  EXPECT_EQ(m_frontEnd.cells["Alpha/State"], "Disconnected");
  engine.ConnectRow(1);
  for (const auto &s : m_frontEnd.traces) EXPECT_EQ(s.find("USER open"), std::string::npos) << s;
}

TEST_F(CollectorEngineTest, MergeSkipsInvalidEntriesAndKeepsTheChangedFlagRule) {
  WriteIni(kTwoUnits);
  auto &engine = Start();
  ASSERT_TRUE(engine.LoadSavedEntries(false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "Gamma"}));
  EXPECT_FALSE(engine.EntriesChanged());
  m_frontEnd.bAnswer = false;
  EXPECT_FALSE(engine.LoadSavedEntries(true));
  EXPECT_EQ(m_frontEnd.messages.back(), "Load last saved QEL entries?\r\nAll opened connections stay without changes!");
}

TEST_F(CollectorEngineTest, SortMethodOutOfRangeSortsByName) {
  WriteIni(std::string(kTwoUnits) + "[Header setting]\nSort method=40\n");
  auto &engine = Start();
  EXPECT_EQ(engine.SortMethod(), 1);
  EXPECT_EQ(engine.Ini().ReadInteger("Header setting", "Sort method", 0), 1);
  engine.SortConnections(9);  // by port, ascending
  EXPECT_EQ(engine.Connection(0).Port(), 0);
  EXPECT_EQ(engine.Connection(1).Port(), 9);
  EXPECT_EQ(engine.Connection(3).Port(), 80);
  // Equal ports keep name order in both directions.
  EXPECT_EQ(engine.Connection(1).Name(), "Alpha");
  engine.SortConnections(10);
  EXPECT_EQ(engine.Connection(0).Port(), 80);
  EXPECT_EQ(engine.Connection(1).Name(), "Alpha");
  EXPECT_EQ(engine.Ini().ReadInteger("Header setting", "Sort method", 0), 10);
}

TEST_F(CollectorEngineTest, StoredSortMethodZeroKeepsTheFileOrder) {
  WriteIni(std::string(kTwoUnits) + "[Header setting]\nSort method=0\n");
  auto &engine = Start();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Beta", "Alpha", "Gamma", ""}));
  EXPECT_EQ(engine.SortMethod(), 0);
}

TEST_F(CollectorEngineTest, AddChangeRemoveAndTheEndOfTheProgram) {
  WriteIni("[Setting]\nNumberOfConnections=0\n[Toolbars]\nMenu Left=11\n[Call events setting]\n0=5,80\n");
  auto &engine = Start();
  std::string sMessage;
  EXPECT_FALSE(engine.CheckEntry("Unit", "127.0.0.1", "2060", {}, -1, sMessage).has_value());
  SConnectionValues values;
  values.name = "Unit";
  values.address = "127.0.0.1";
  values.port = 2060;
  values.cipher = 1;
  values.defaultKey = false;
  values.key = std::vector<std::uint8_t>(16, 'q');
  ASSERT_TRUE(engine.AddEntry(values));
  EXPECT_TRUE(engine.EntriesChanged());
  const auto failure = engine.CheckEntry("unit", "h", "1", {}, -1, sMessage);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(sMessage, "QEL name must not be duplicated!");
  EXPECT_FALSE(engine.CheckEntry("unit", "h", "1", {}, 0, sMessage).has_value());  // the row itself
  engine.CheckEntry("Other", "127.0.0.1", "2060", {}, -1, sMessage);
  EXPECT_EQ(sMessage, "Specified connection\r\nIP address: 127.0.0.1\r\nTCP port: 2060\r\nexists! Cannot create the same connection!");

  // Change a disconnected entry: handed over at once.
  SConnectionValues changed = engine.RowValues(0);
  changed.port = 2061;
  changed.autostart = false;
  ASSERT_TRUE(engine.ChangeEntry(0, changed, false));
  EXPECT_EQ(engine.Connection(0).Port(), 2061);
  EXPECT_EQ(engine.Connection(0).UserKey(), values.key);  // an untouched key stays

  // Saving erases the layout sections; the end of the program without windows restores them.
  ASSERT_TRUE(engine.SaveEntriesCommand());
  EXPECT_FALSE(engine.EntriesChanged());
  EXPECT_FALSE(engine.Ini().SectionExists("Toolbars"));
  SConnectionValues second = values;
  second.name = "Second";
  second.port = 1;
  ASSERT_TRUE(engine.AddEntry(second));
  m_frontEnd.bAnswer = false;
  EXPECT_FALSE(engine.RemoveEntry(0, true));
  EXPECT_NE(m_frontEnd.messages.back().find("Are you sure to remove this connection?\r\nName: "), std::string::npos);
  EXPECT_EQ(engine.RowCount(), 2);
  engine.Shutdown();
  CIniFile ini((m_dir / "Collect.ini").string());
  EXPECT_EQ(ini.ReadInteger("Setting", "NumberOfConnections", 0), 2);
  EXPECT_EQ(ini.ReadString("Toolbars", "Menu Left", ""), "11");
  EXPECT_EQ(ini.ReadString("Call events setting", "0", ""), "5,80");
  EXPECT_EQ(ini.ReadString("Connection 0", "Name", ""), "Second");
  EXPECT_EQ(ini.ReadString("Connection 1", "Port", ""), "2061");
  EXPECT_EQ(ini.ReadInteger("Connection 1", "DefaultKey", 1), 0);
}

TEST_F(CollectorEngineTest, GeneralSettingsAndMessages) {
  WriteIni("[Setting]\nMaximal Call Events=5\nMaximal Events=7\nShow Dummy=0\nPort=99\nDefault Key=12ab\n");
  auto &engine = Start();
  EXPECT_EQ(engine.GeneralSettings().maximalCallEvents, 10);
  EXPECT_EQ(engine.GeneralSettings().maximalEvents, 7);
  EXPECT_FALSE(engine.GeneralSettings().showDummy);
  EXPECT_EQ(engine.GeneralSettings().port, 99);
  WriteIni("[Setting]\nMaximal Call Events=40000\n");
  engine.LoadGeneralSettings();
  EXPECT_EQ(engine.GeneralSettings().maximalCallEvents, 32767);
  // A malformed key setting is logged without its text.
  const std::string sLog = ReadFile(m_dir / "Collect.log");
  EXPECT_NE(sLog.find("\"Default Key\""), std::string::npos);
  EXPECT_EQ(sLog.find("12ab"), std::string::npos);

  const int iBeeps = m_frontEnd.beeps;
  EXPECT_TRUE(engine.Report(msg::kTemporaryFileExists, {"x.tmp"}, true, false));
  EXPECT_TRUE(m_frontEnd.messages.empty());
  EXPECT_EQ(m_frontEnd.beeps, iBeeps + 1);  // a message that is only logged beeps too
  EXPECT_NE(ReadFile(m_dir / "Collect.log").find(" - Save cannot be executed now because file\r\nx.tmp already exists!\r\n"),
            std::string::npos);
  m_frontEnd.bAnswer = false;
  EXPECT_FALSE(engine.Report(msg::kCloseToChange, {}, false, true, true));
  EXPECT_EQ(m_frontEnd.messages.back(), "Cannot change IP address or port on opened connection.\r\nClose it?");
}

// Starts with no entries, adds one, and puts a folder in the place of
// Collect.ini: it can then be neither read nor replaced.
CCollectorEngine &CollectorEngineTest::StartAddAndBlockTheIni() {
  WriteIni("[Setting]\nNumberOfConnections=0\n");
  auto &engine = Start();
  SConnectionValues values;
  values.name = "Unit";
  values.address = "127.0.0.1";
  values.port = 2060;
  EXPECT_TRUE(engine.AddEntry(values));
  std::filesystem::remove(m_dir / "Collect.ini");
  std::filesystem::create_directory(m_dir / "Collect.ini");
  return engine;
}

TEST_F(CollectorEngineTest, FailedSaveKeepsTheEntriesMarkedForTheEnd) {
  auto &engine = StartAddAndBlockTheIni();
  EXPECT_FALSE(engine.SaveEntriesCommand());
  EXPECT_TRUE(engine.EntriesChanged());
  std::filesystem::remove(m_dir / "Collect.ini");
  engine.Shutdown();  // the close request saves what is still marked
  CIniFile ini((m_dir / "Collect.ini").string());
  EXPECT_EQ(ini.ReadInteger("Setting", "NumberOfConnections", 0), 1);
  EXPECT_EQ(ini.ReadString("Connection 0", "Name", ""), "Unit");
}

TEST_F(CollectorEngineTest, FailedSaveAtTheEndIsReportedAndLogged) {
  StartAddAndBlockTheIni().Shutdown();
  const std::string sPrefix = "The connection entries could not be saved in " + (m_dir / "Collect.ini").string() + ": ";
  ASSERT_FALSE(m_frontEnd.messages.empty());
  EXPECT_EQ(m_frontEnd.messages.back().rfind(sPrefix, 0), 0u) << m_frontEnd.messages.back();
  EXPECT_NE(ReadFile(m_dir / "Collect.log").find(sPrefix), std::string::npos);
}

TEST_F(CollectorEngineTest, ChangedScheduleRestartsOrStopsTheAutosaveTimer) {
  WriteIni("[Setting]\nAutosave=0\n");
  auto &engine = Start();
  CCollectorData &data = engine.Data();
  EXPECT_FALSE(data.TimerActive());
  SAutosaveSchedule schedule = data.Autosave().Schedule();
  schedule.bEnabled = true;
  data.Autosave().SetSchedule(schedule);
  data.RestartAutosave();
  EXPECT_TRUE(data.TimerActive());
  EXPECT_GE(data.TimerInterval(), 0);
  EXPECT_LE(data.TimerInterval(), 86400000);
  // The new next moment is stored.
  const CDateTime next = data.Autosave().NextAutosave();
  EXPECT_EQ(engine.Ini().ReadInteger("Setting", "Autosave Next Timeout - Day", 0), next.Day());
  EXPECT_EQ(engine.Ini().ReadInteger("Setting", "Autosave Next Timeout - Hour", 0), 23);
  EXPECT_EQ(engine.Ini().ReadInteger("Setting", "Autosave Next Timeout - Minute", 0), 59);
  schedule.bEnabled = false;
  data.Autosave().SetSchedule(schedule);
  data.RestartAutosave();
  EXPECT_FALSE(data.TimerActive());
}

}  // namespace
}  // namespace qel
