#include "extract/ExtractorEngine.h"

#include <gtest/gtest.h>

#include <mutex>

#include "TestData.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace qel {
namespace {

using namespace qel::test;

TEST(ExtractorSettings, KeysAndDefaults) {
  CTempFolder dir("settings");
  const std::string ini = (dir / "Extract.ini").string();
  CExtractorSettings settings(ini);
  const WindowSettings defaults = settings.LoadWindowSettings(1024, 768);
  EXPECT_EQ(defaults.iWidth, 514);
  EXPECT_EQ(defaults.iHeight, 354);
  EXPECT_EQ(defaults.iLeft, (1024 - 514) / 2);
  EXPECT_EQ(defaults.iTop, (768 - 354) / 2);
  EXPECT_EQ(defaults.tools.iLeft, 246);
  EXPECT_TRUE(defaults.menu.bVisible);
  const AutosaveSettings none = settings.LoadAutosaveSettings();
  EXPECT_FALSE(none.bEnabled);
  EXPECT_EQ(none.iMinutes, 10);

  // Read under "Autosave path", written under "Autosave Path": one key.
  WriteFile(ini, "[Setting]\r\nAutosave=1\r\nAutosave Minutes=25\r\nautosave PATH=/data\r\nAutosave Mask=/m.msk\r\n");
  const AutosaveSettings read = settings.LoadAutosaveSettings();
  EXPECT_TRUE(read.bEnabled);
  EXPECT_EQ(read.iMinutes, 25);
  EXPECT_EQ(read.asPath, "/data");
  EXPECT_EQ(read.asMask, "/m.msk");
  AutosaveSettings changed = read;
  changed.asPath = "/other";
  ASSERT_TRUE(settings.SaveAutosaveSettings(changed, "/default.msk"));
  const std::string text = ReadFile(ini);
  EXPECT_EQ(text.find("/data"), std::string::npos);
  EXPECT_NE(text.find("Default mask=/default.msk"), std::string::npos);
  EXPECT_EQ(settings.LoadAutosaveSettings().asPath, "/other");
  EXPECT_EQ(settings.LoadDefaultMask(), "/default.msk");

  WindowSettings window = defaults;
  window.iWindowState = 2;
  window.standard.bFloat = true;
  ASSERT_TRUE(settings.SaveWindowSettings(window));
  const WindowSettings back = settings.LoadWindowSettings(0, 0);
  EXPECT_EQ(back.iWindowState, 2);
  EXPECT_TRUE(back.standard.bFloat);
  EXPECT_EQ(back.iLeft, defaults.iLeft);
}

TEST(ExtractorSettings, IniFileFollowsTheProgramsName) {
  // This test program stands for an Extractor installed under its own name.
  CExtractorEngine own;
  EXPECT_EQ(own.Settings().IniPath(), IniPathForProgram(ProgramPath()));
  EXPECT_NE(own.Settings().IniPath().find("ExtractorEngine_test.ini"), std::string::npos);
  CTempFolder dir("settings_folder");
  CExtractorEngine given(dir.Path().string());
  EXPECT_EQ(given.Settings().IniPath(), (dir / "Extract.ini").string());
}

TEST(ExtractorSettings, SmallWorkAreaAndNarrowToolbars) {
  CTempFolder dir("settings_small");
  const std::string ini = (dir / "Extract.ini").string();
  CExtractorSettings settings(ini);
  // Centred on a work area smaller than the window: half of a negative odd
  // difference is rounded down.
  const WindowSettings small = settings.LoadWindowSettings(511, 351);
  EXPECT_EQ(small.iLeft, -2);
  EXPECT_EQ(small.iTop, -2);

  WriteFile(ini, "[Toolbars]\r\nMenu Width=50\r\nStandard Width=5\r\nTools Width=400\r\n");
  const WindowSettings bars = settings.LoadWindowSettings(1024, 768);
  EXPECT_EQ(bars.menu.iWidth, 188);
  EXPECT_EQ(bars.standard.iWidth, 23);
  EXPECT_EQ(bars.tools.iWidth, 400);
}

TEST(ExtractorEngine, AutoextractStartsAWorkerThatExports) {
  CTempFolder install("engine");
  for (const char *pName : {"Fixed.so", "Csv.so"}) fs::copy_file(fs::path(QEL_BIN_DIR) / pName, install / pName);
  fs::create_directories(install / "watched");
  WriteFile(install / "watched" / "2004-05-17---10-30.dat", DataFileBytes({Call("Office", 75)}));
  WriteFile(install / "m.msk", MaskText({0, 3}, 1, false));
  WriteFile(install / "Extract.ini", "[Setting]\nAutosave=1\nAutosave path=" + (install / "watched").string() +
                                         "\nAutosave mask=" + (install / "m.msk").string() + "\n");
  int beeps = 0;
  CExtractorEngine engine(install.Path().string(), [&] { ++beeps; });
  MemoryLog log;
  engine.UseErrorLog(log);
  engine.LoadAutosaveSettings();
  EXPECT_TRUE(engine.Autoextract().Settings().bEnabled);
  engine.Autoextract().CheckAutosave();
  engine.WaitForBackgroundSaves();
  EXPECT_EQ(ReadFile(install / "watched" / "2004-05-17---10-30.txt"), "Office\t75\r\n");
  EXPECT_TRUE(fs::exists(install / "watched" / "2004-05-17---10-30.bck"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(beeps, 0);

  // Reading a data file: the summary is cleared first; a refused file beeps.
  TSummary summary;
  summary.AddRecord("x", Call("Stale"));
  const std::string bck = (install / "watched" / "2004-05-17---10-30.bck").string();
  EXPECT_EQ(engine.ReadOpenFile(bck, summary).eResult, EReadResult::kAccepted);
  ASSERT_EQ(summary.Items().size(), 1u);
  EXPECT_EQ(summary.Items()[0].UnitName(), "Office");
  WriteFile(install / "old.dat", DataFileBytes({}, 5, 0));
  EXPECT_EQ(engine.ReadOpenFile((install / "old.dat").string(), summary).eResult, EReadResult::kIncompatible);
  EXPECT_EQ(beeps, 1);
}

TEST(ExtractorEngine, ErrorLogFileLines) {
  CTempFolder install("errorlog");
  CExtractorEngine engine(install.Path().string());
  engine.ProcessCommandLine({"-mOnly"});
  engine.ErrorLog().WriteErrorLog("second");
  const std::string text = ReadFile(install / "Error.log");
  EXPECT_NE(text.find(" - Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]\r\n"),
            std::string::npos);
  EXPECT_EQ(LogTexts(install / "Error.log"),
            (std::vector<std::string>{"Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]",
                                      "second"}));
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// The priority each kind of log line carries in the journal: only the lines
// that say a problem is gone, or an export under free names, are
// information; a busy folder and the counts of a corrupted file are
// warnings; every failure is an error.
TEST(ErrorLogPriority, OfEachKindOfLine) {
  struct Case {
    std::string text;
    EPriority ePriority;
  } const cases[] = {
      {"Autosave: path error has been removed.", EPriority::kInfo},
      {"Autosave: mask error has been removed.", EPriority::kInfo},
      {"Autosave: all errors on path/mask have been removed, autosave is working again!", EPriority::kInfo},
      {"Not enough memory - removed", EPriority::kInfo},
      {FreeNamesText("/d/a.dat", "/d/a.txt", "/d/a-2.txt"), EPriority::kInfo},
      {BusyFolderText("/d"), EPriority::kWarning},
      {CorruptedFileText("/d/a.dat", 1, 2), EPriority::kWarning},
      {"Not enough memory", EPriority::kError},
      {kIncompatibleFileText, EPriority::kError},
      {kBackupFailedText, EPriority::kError},
      {MaskRefusedText("/m.msk", false), EPriority::kError},
      {BindRefusalLogLine(EBindResult::kNotLoaded, 0), EPriority::kError},
      {"Error in /d/a.dat", EPriority::kError},
      {"File /d/a.dat is exported to nowhere", EPriority::kError},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorLogPriority(c.text), c.ePriority) << c.text;
}

}  // namespace
}  // namespace qel
