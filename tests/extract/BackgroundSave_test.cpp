#include "extract/BackgroundSave.h"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "TestData.h"
#include "extract/ExportMask.h"
#include "extract/PathUtil.h"
#include "support/ReadOnlyFolder.h"

namespace qel {
namespace {

using namespace qel::test;

class BackgroundSaveTest : public ::testing::Test {
 protected:
  BackgroundSaveTest() : dir("background") {
    plugins.LoadAll(QEL_BIN_DIR);
    folder = (dir / "watched").string();
    fs::create_directories(folder);
    mask = (dir / "m.msk").string();
    WriteFile(mask, MaskText({0, 1, 3}, kFormatTabs));
  }

  bool Run(bool bBackup, bool bCommandLine = false, const CPluginLibraries *pPlugins = nullptr) {
    TBackgroundSave run(BackgroundSaveContext{pPlugins ? *pPlugins : plugins, log, reported},
                        BackgroundSaveParams{folder, mask, bBackup, bCommandLine, ""});
    return run.Execute();
  }
  fs::path In(const std::string &asName) const { return fs::path(folder) / asName; }

  CTempFolder dir;
  CPluginLibraries plugins;
  MemoryLog log;
  CReportedProblems reported;
  std::string folder, mask;
};

TEST_F(BackgroundSaveTest, OnlyRotatedRegularFilesAreExportedAndBackedUp) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75), Call("Branch", 2)}));
  WriteFile(In("Simple.dat"), DataFileBytes({Call("Office", 75)}));
  WriteFile(In("2004-05-17---10-3.dat"), DataFileBytes({Call("Office", 75)}));
  fs::create_directory(In("2004-05-17---10-31.dat"));
  WriteFile(dir / "elsewhere.dat", DataFileBytes({Call("Office", 75)}));
  fs::create_symlink(dir / "elsewhere.dat", In("2004-05-17---10-32.dat"));

  EXPECT_TRUE(Run(true));
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")),
            "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\nBranch\tGood\t2\r\n");
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
  EXPECT_FALSE(fs::exists(In(kRotated)));
  EXPECT_TRUE(fs::exists(In("Simple.dat")));
  EXPECT_FALSE(fs::exists(In("Simple.txt")));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-3.txt")));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-31.txt")));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-32.txt")));
  EXPECT_TRUE(fs::is_symlink(In("2004-05-17---10-32.dat")));
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(BackgroundSaveTest, WithoutBackupTheFileStaysAndIsExportedAgain) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  WriteFile(In("2004-05-17---10-30.txt"), "old content that is longer than the new one\r\n");
  EXPECT_TRUE(Run(false, true));
  const std::string first = ReadFile(In("2004-05-17---10-30.txt"));
  EXPECT_EQ(first, "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(Run(false, true));
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), first);
  EXPECT_TRUE(fs::exists(In(kRotated)));
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(BackgroundSaveTest, TwoDataFilesOfOneMinuteOverThreeRuns) {
  // Run 1 exports the minute's first data file and backs it up.
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  EXPECT_TRUE(Run(true, true));
  const std::string first = ReadFile(In("2004-05-17---10-30.txt"));
  const std::string firstBackup = ReadFile(In("2004-05-17---10-30.bck"));
  EXPECT_EQ(first, "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(log.Take().empty());

  // A second data file of that minute appears (a second rotation, a copy): run 2 exports
  // it once, under free names of its own, and says so.
  const std::string second = DataFileBytes({Call("Branch", 5)});
  WriteFile(In(kRotated), second);
  EXPECT_TRUE(Run(true, true));
  EXPECT_EQ(log.Take(), std::vector<std::string>{FreeNamesText(In(kRotated).string(),
                                                               In("2004-05-17---10-30.txt").string(),
                                                               In("2004-05-17---10-30-2.txt").string())});
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), first);
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.bck")), firstBackup);
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30-2.txt")), "Qel-name\tResult\tDuration\r\nBranch\tGood\t5\r\n");
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30-2.bck")), second);
  EXPECT_FALSE(fs::exists(In(kRotated)));

  // Run 3 finds nothing left to export.
  const auto before = fs::last_write_time(In("2004-05-17---10-30-2.txt"));
  EXPECT_TRUE(Run(true, true));
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(fs::last_write_time(In("2004-05-17---10-30-2.txt")), before);
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), first);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2004-05-17---10-30-2.bck", "2004-05-17---10-30-2.txt",
                                             "2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}));
}

TEST_F(BackgroundSaveTest, FailedBackupRenameKeepsTheDataFile) {
  // The folder refuses renames (immutable) while the output, an earlier export of this
  // very data file, can still be written.
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  WriteFile(In(kRotated), bytes);
  WriteFile(In("2004-05-17---10-30.txt"), "earlier export of this file\r\n");
  if (!SetImmutable(folder, true)) GTEST_SKIP() << "the folder cannot be made immutable here (needs root)";
  const bool bFirst = Run(true, false);
  const std::vector<std::string> quiet = log.Take();
  const bool bSecond = Run(true, true);
  SetImmutable(folder, false);
  EXPECT_TRUE(bFirst && bSecond);
  EXPECT_TRUE(quiet.empty());   // the failure line belongs to command-line runs
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Cmdline: error! Option -b, failure creating backup file(s)!"});
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
}

TEST_F(BackgroundSaveTest, RefusedHeaderGivesItsLineAnEmptyOutputAndABackup) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}, 5, 0));
  EXPECT_TRUE(Run(true));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Incompatible version of file with accounting records!"});
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), "");
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
}

TEST_F(BackgroundSaveTest, FailedRecordsRenameToErrWithCounts) {
  WriteFile(mask, MaskText({0, 4}, kFormatFixed));   // "CGI  (21)"
  SimpleRecord bad = Call("Office");
  const uint8_t noHeaderOctet[] = {'5', '5', '5'};
  StoreBytes(bad.inCallingNumber, sizeof bad.inCallingNumber, noHeaderOctet, sizeof noHeaderOctet);
  WriteFile(In(kRotated), DataFileBytes({Call("Office"), bad, Call("Branch")}));
  EXPECT_TRUE(Run(true));
  const std::string path = In(kRotated).string();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Error in " + path, "File " + path + " corrupted. Extracted 2 records, skipped 1 records."}));
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.err")));
  EXPECT_FALSE(fs::exists(In(kRotated)));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.bck")));
}

// A torn record at the end of a data file is said with the counts; with
// failed records it is counted among the skipped ones.
TEST_F(BackgroundSaveTest, TornLastRecordIsCountedAsSkipped) {
  const std::string path = In(kRotated).string();
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75), Call("Branch", 2)}) + std::string(100, 'x'));
  EXPECT_TRUE(Run(true));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"File " + path + " corrupted. Extracted 2 records, skipped 1 records."});
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")),
            "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\nBranch\tGood\t2\r\n");
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));

  WriteFile(mask, MaskText({0, 4}, kFormatFixed));   // "CGI  (21)"
  SimpleRecord bad = Call("Office");
  const uint8_t noHeaderOctet[] = {'5', '5', '5'};
  StoreBytes(bad.inCallingNumber, sizeof bad.inCallingNumber, noHeaderOctet, sizeof noHeaderOctet);
  const std::string second = In("2004-05-17---10-31.dat").string();
  WriteFile(second, DataFileBytes({Call("Office"), bad}) + std::string(1, 'x'));
  EXPECT_TRUE(Run(true));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Error in " + second, "File " + second +
                                                                           " corrupted. Extracted 1 records, skipped 2 records."}));
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-31.err")));
}

TEST_F(BackgroundSaveTest, CtoVtoCRecordsPassWhenTheMaskSaysSo) {
  WriteFile(mask, MaskText({3}, kFormatTabs, false, true));
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 1, 7), Call("Office", 2, 54), Call("Office", 3, 10)}));
  EXPECT_TRUE(Run(false));
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), "1\r\n3\r\n");
}

// A second consumer of the exported records (a database target, say) sees
// them in the same pass; its refusal keeps the data file for the next run.
struct SCollectingObserver : CRecordObserver {
  std::vector<uint32_t> durations;
  std::size_t uiRefuseAfter = SIZE_MAX;
  bool RecordAccepted(const SimpleRecord &record, uint64_t, uint64_t) override {
    if (durations.size() >= uiRefuseAfter) return false;
    durations.push_back(uint32_t{record.duration});
    return true;
  }
};

TEST_F(BackgroundSaveTest, RecordObserverSeesTheExportedRecordsAndCanFailTheFile) {
  std::vector<SimpleRecord> records;
  for (uint32_t i = 0; i < 1500; ++i) records.push_back(Call("Office", i, i % 2 ? 3 : 54));
  WriteFile(In(kRotated), DataFileBytes(records));
  SCollectingObserver observer;
  {
    TBackgroundSave run(BackgroundSaveContext{plugins, log, reported}, BackgroundSaveParams{folder, mask, true, false, ""});
    run.SetRecordObserver(&observer);
    EXPECT_TRUE(run.Execute());
  }
  ASSERT_EQ(observer.durations.size(), 750u);   // type 54 never passes
  EXPECT_EQ(observer.durations.front(), 1u);
  EXPECT_EQ(observer.durations.back(), 1499u);
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
  EXPECT_TRUE(log.Take().empty());

  fs::rename(In("2004-05-17---10-30.bck"), In(kRotated));
  SCollectingObserver refusing;
  refusing.uiRefuseAfter = 100;
  {
    TBackgroundSave run(BackgroundSaveContext{plugins, log, reported}, BackgroundSaveParams{folder, mask, true, false, ""});
    run.SetRecordObserver(&refusing);
    EXPECT_TRUE(run.Execute());
  }
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Error in " + In(kRotated).string() +
                                                  ": a record could not be stored beside the text export"}));
  EXPECT_TRUE(fs::exists(In(kRotated)));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.bck")));
}

// Looks at the folder while the export runs: the text file's own name must not
// show a part of it.
struct SFolderWatcher : CRecordObserver {
  SFolderWatcher(fs::path outputName, fs::path draftName) : output(std::move(outputName)), draft(std::move(draftName)) {}
  fs::path output, draft;
  bool bOutputSeen = false, bDraftSeen = false;
  std::size_t uiRefuseAfter = SIZE_MAX, uiSeen = 0;
  bool RecordAccepted(const SimpleRecord &, uint64_t, uint64_t) override {
    bOutputSeen = bOutputSeen || fs::exists(fs::symlink_status(output));
    bDraftSeen = bDraftSeen || fs::is_regular_file(fs::symlink_status(draft));
    return ++uiSeen <= uiRefuseAfter;
  }
};

TEST_F(BackgroundSaveTest, TextFileTakesItsNameOnlyWhenComplete) {
  std::vector<SimpleRecord> records;
  for (uint32_t i = 0; i < 1200; ++i) records.push_back(Call("Office", i));
  const std::string bytes = DataFileBytes(records);
  std::string expected = "Qel-name\tResult\tDuration\r\n";
  for (uint32_t i = 0; i < 1200; ++i) expected += "Office\tGood\t" + std::to_string(i) + "\r\n";
  const fs::path output = In("2004-05-17---10-30.txt");
  const fs::path draft = In(".2004-05-17---10-30.txt.part");
  auto run = [&](SFolderWatcher &watcher) {
    TBackgroundSave save(BackgroundSaveContext{plugins, log, reported}, BackgroundSaveParams{folder, mask, true, false, ""});
    save.SetRecordObserver(&watcher);
    EXPECT_TRUE(save.Execute());
  };
  // A run that fails in the middle leaves an earlier export of the file as it was.
  WriteFile(In(kRotated), bytes);
  WriteFile(output, "earlier export of this file\r\n");
  SFolderWatcher failing(output, draft);
  failing.uiRefuseAfter = 700;
  run(failing);
  EXPECT_TRUE(failing.bDraftSeen);
  EXPECT_EQ(ReadFile(output), "earlier export of this file\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  EXPECT_EQ(log.Take().size(), 1u);

  // What an interrupted run left at the draft name is replaced, a link there is not
  // followed; the text file is not seen before it is whole.
  const struct {
    const char *pWhat;
    std::function<void()> plant;
  } leftovers[] = {
      {"nothing", [] {}},
      {"a partial draft", [&] { WriteFile(draft, "Qel-name\tResult\tDuration\r\nOff"); }},
      {"a symbolic link", [&] { fs::create_symlink(dir / "Simple.dat", draft); }},
  };
  for (const auto &leftover : leftovers) {
    SCOPED_TRACE(leftover.pWhat);
    WriteFile(dir / "Simple.dat", "live");
    WriteFile(In(kRotated), bytes);
    fs::remove(output);
    leftover.plant();
    SFolderWatcher watcher(output, draft);
    run(watcher);
    EXPECT_FALSE(watcher.bOutputSeen);
    EXPECT_TRUE(watcher.bDraftSeen);
    EXPECT_EQ(ReadFile(output), expected);
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(fs::symlink_status(draft)));
    EXPECT_EQ(ReadFile(dir / "Simple.dat"), "live");
    EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
    EXPECT_TRUE(log.Take().empty());
    fs::remove(In("2004-05-17---10-30.bck"));
  }
}

TEST_F(BackgroundSaveTest, UnreadableMaskExportsAndRenamesNothing) {
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  WriteFile(In(kRotated), bytes);
  fs::remove(mask);
  fs::create_directory(mask);   // exists, but cannot be read as a mask
  EXPECT_TRUE(Run(true, true));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Cmdline: error! Mask file \"" + mask + "\" doesn't exist or it is damaged!"});
  EXPECT_TRUE(Run(true, false));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask file \"" + mask + "\" doesn't exist or it is damaged!"});
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.bck")));
}

// A mask that would export nothing is refused by the run itself, whoever
// started it: nothing is exported or renamed (today's old rule turned every
// data file into a backup beside an empty text). The autoextract's worker
// says it once, until the mask is repaired.
TEST_F(BackgroundSaveTest, MaskThatSelectsNothingExportsAndRenamesNothing) {
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  WriteFile(In(kRotated), bytes);
  WriteFile(mask, "[Exported items]\r\nNumber items=2\r\n0=111\r\n1=-1\r\n");
  const std::vector<std::string> problems = {
      "selects no field: none of its 2 field entries is a field index from 0 to 110!",
      "selects no record: every connection type is off!", "selects no record: every direction is off!",
      "selects no record: every call result is off!"};
  {
    TBackgroundSave run(BackgroundSaveContext{plugins, log, reported}, BackgroundSaveParams{folder, mask, true, true, ""});
    EXPECT_TRUE(run.Execute());
    EXPECT_TRUE(run.SettingsRefused());
  }
  std::vector<std::string> expected;
  for (const std::string &p : problems) expected.push_back("Cmdline: error! Mask file \"" + mask + "\" " + p);
  EXPECT_EQ(log.Take(), expected);
  EXPECT_TRUE(Run(true, false));
  EXPECT_TRUE(Run(true, false));
  expected.clear();
  for (const std::string &p : problems) expected.push_back("Autosave: mask file \"" + mask + "\" " + p);
  EXPECT_EQ(log.Take(), expected);
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  std::vector<std::string> entries;
  for (const auto &entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{kRotated});
}

// Runs the extraction on a thread of its own: a run that waits on its output for ever is a
// failure of the test, not a hang of it (the thread is left behind then).
bool RunsToItsEnd(const std::function<void()> &run) {
  auto pDone = std::make_shared<std::promise<void>>();
  std::future<void> done = pDone->get_future();
  std::thread([run, pDone] {
    run();
    pDone->set_value();
  }).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(BackgroundSaveTest, RefusedOutputsWriteNothingAndKeepTheDataFile) {
  // What may stand at the output's name: a symbolic link to the running Collector's
  // "Simple.dat", a hard link to another data file, a FIFO without and with a reader, a
  // directory. Nothing is written through any of them, nothing waits, the data file keeps
  // its name and records for the next run, and the log says what happened.
  const std::string simple = DataFileBytes({Call("Live", 1)});
  const std::string other = DataFileBytes({Call("Other", 2)});
  const fs::path output = In("2004-05-17---10-30.txt");
  struct {
    const char *pWhat;
    std::function<void()> plant;
    std::string sLine;
  } cases[] = {
      {"symbolic link", [&] { fs::create_symlink(dir / "Simple.dat", output); }, "is a symbolic link"},
      {"hard link", [&] { fs::create_hard_link(dir / "other.bck", output); }, "has other names (hard links)"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0); }, "is not a regular file"},
      {"FIFO with a reader", [&] { ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0); }, "is not a regular file"},
      {"directory", [&] { fs::create_directory(output); }, "is a directory"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.pWhat);
    WriteFile(dir / "Simple.dat", simple);
    WriteFile(dir / "other.bck", other);
    const std::string bytes = DataFileBytes({Call("Office", 75)});
    WriteFile(In(kRotated), bytes);
    c.plant();
    int iReader = -1;
    if (std::string(c.pWhat) == "FIFO with a reader") iReader = ::open(output.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(RunsToItsEnd([this] { Run(true, true); }));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Error in " + In(kRotated).string() + ": the output file " +
                                                   output.string() + " " + c.sLine});
    EXPECT_EQ(ReadFile(In(kRotated)), bytes);
    EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.bck")));
    EXPECT_EQ(ReadFile(dir / "Simple.dat"), simple);
    EXPECT_EQ(ReadFile(dir / "other.bck"), other);
    if (iReader >= 0) {
      char buffer[16];
      EXPECT_LE(::read(iReader, buffer, sizeof buffer), 0);   // nothing came through
      ::close(iReader);
    }
    fs::remove_all(output);
    // Once the name is free again, the next run exports the file.
    EXPECT_TRUE(Run(true, true));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
    fs::remove(In("2004-05-17---10-30.bck"));
    fs::remove(output);
  }
}

TEST_F(BackgroundSaveTest, RefusedMasksAreLoggedAsMissingAndNothingIsRead) {
  // /dev/zero, a FIFO and a huge (sparse) file as the mask: refused at once, in both kinds of run.
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  WriteFile(In(kRotated), bytes);
  const std::string fifo = (dir / "fifo.msk").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string huge = (dir / "huge.msk").string();
  WriteFile(huge, MaskText({0, 1, 3}, kFormatTabs));
  fs::resize_file(huge, 8ull << 30);
  for (const std::string &refused : {std::string("/dev/zero"), fifo, huge}) {
    SCOPED_TRACE(refused);
    mask = refused;
    EXPECT_TRUE(RunsToItsEnd([this] { Run(true, true); }));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Cmdline: error! Mask file \"" + refused +
                                                   "\" doesn't exist or it is damaged!"});
    EXPECT_TRUE(RunsToItsEnd([this] { Run(true, false); }));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask file \"" + refused +
                                                   "\" doesn't exist or it is damaged!"});
    EXPECT_FALSE(IsUsableMaskFile(refused));
    CExportMask loaded;
    EXPECT_FALSE(loaded.LoadMask(refused));
  }
  EXPECT_EQ(ReadFile(In(kRotated)), bytes);
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
}

TEST_F(BackgroundSaveTest, PluginRefusalsAreLoggedOncePerProgramRun) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  CPluginLibraries none;
  none.LoadAll((dir / "no plug-ins here").string());
  EXPECT_TRUE(Run(true, true, &none));
  EXPECT_TRUE(Run(true, true, &none));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"DLL Csv.so is not loaded"});
  EXPECT_TRUE(fs::exists(In(kRotated)));   // nothing touched
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));

  CTempFolder unfit("unfit");
  fs::copy_file(fs::path(QEL_FAKE_PLUGIN_DIR) / "extract_fake_wrong_version.so", unfit / "Csv.so");
  CPluginLibraries wrong;
  wrong.LoadAll(unfit.Path().string());
  EXPECT_TRUE(Run(true, false, &wrong));
  EXPECT_TRUE(Run(true, false, &wrong));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Incorrect DLL version"});
  EXPECT_EQ(reported.Members(), unsigned(DllNotLoaded | DllWrongVersion));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
}

TEST_F(BackgroundSaveTest, OverlappingRunOnTheFolderIsSkipped) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  const int iFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(iFolder, 0);
  ASSERT_EQ(::flock(iFolder, LOCK_EX), 0);   // another run holds the folder
  EXPECT_FALSE(Run(true, true));
  EXPECT_TRUE(fs::exists(In(kRotated)));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Background extraction: folder \"" + folder +
                                                 "\" is busy with another extraction; this run is skipped."});
  ::close(iFolder);
  EXPECT_TRUE(Run(true, true));
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
}

TEST_F(BackgroundSaveTest, WorkersRunOnTheirOwnThreads) {
  CTempFolder other("other");
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  WriteFile(other / kRotated, DataFileBytes({Call("Branch", 5)}));
  {
    CBackgroundWorkers workers(BackgroundSaveContext{plugins, log, reported});
    EXPECT_TRUE(workers.Start({folder, mask, true, false, ""}));
    EXPECT_TRUE(workers.Start({other.Path().string(), mask, true, false, ""}));
    workers.WaitAll();
    EXPECT_TRUE(workers.Start({folder, mask, true, false, ""}));   // nothing left to do there
  }   // the destructor waits for the last one
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
  EXPECT_TRUE(fs::exists(other / "2004-05-17---10-30.bck"));
  EXPECT_EQ(ReadFile(other / "2004-05-17---10-30.txt"), "Qel-name\tResult\tDuration\r\nBranch\tGood\t5\r\n");
  EXPECT_TRUE(log.Take().empty());
}

// What a run that ended at any step of one data file's export leaves on disk,
// and what the next run makes of it: every text is published exactly once
// and no data file that was backed up is exported again (a billing system
// that takes the ".txt" files away must not get one twice).
TEST_F(BackgroundSaveTest, NextRunFinishesWhatAnInterruptedRunLeft) {
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  const std::string text = "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n";
  const fs::path data = In(kRotated);
  const fs::path draft = In(".2004-05-17---10-30.txt.part");    // being written
  const fs::path ready = In(".2004-05-17---10-30.txt.ready");   // whole, not yet published
  const fs::path output = In("2004-05-17---10-30.txt");
  const fs::path backup = In("2004-05-17---10-30.bck");
  const fs::path error = In("2004-05-17---10-30.err");
  const struct {
    const char *pWhat;
    std::function<void()> leave;
    std::vector<std::string> after;   // the folder's names after the next run
  } cases[] = {
      {"ended while writing the text",
       [&] { WriteFile(data, bytes); WriteFile(draft, "Qel-name\tRes"); },
       {"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      {"ended after the text was whole, before the data file was renamed",
       [&] { WriteFile(data, bytes); WriteFile(ready, text); },
       {"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      {"ended after the data file was renamed, before the text took its name",
       [&] { WriteFile(backup, bytes); WriteFile(ready, text); },
       {"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      {"the same after failed records: the data file was renamed to .err",
       [&] { WriteFile(error, bytes); WriteFile(ready, text); },
       {"2004-05-17---10-30.err", "2004-05-17---10-30.txt"}},
      {"a second data file of the minute, under its free names",
       [&] {
         WriteFile(backup, DataFileBytes({Call("Branch", 5)}));
         WriteFile(output, "Qel-name\tResult\tDuration\r\nBranch\tGood\t5\r\n");
         WriteFile(In("2004-05-17---10-30-2.bck"), bytes);
         WriteFile(In(".2004-05-17---10-30-2.txt.ready"), text);
       },
       {"2004-05-17---10-30-2.bck", "2004-05-17---10-30-2.txt", "2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      {"a rename made as a hard link, ended before the old name went",
       [&] { WriteFile(data, bytes); fs::create_hard_link(data, backup); WriteFile(ready, text); },
       {"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      {"the same with the text published already",
       [&] { WriteFile(data, bytes); fs::create_hard_link(data, backup); WriteFile(output, text); },
       {"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}},
      // A part of a text is never published, whatever named the data file (here an operator).
      {"a run ended while writing; the data file was set aside as .err by hand",
       [&] { WriteFile(error, bytes); WriteFile(draft, "Qel-name\tRes"); },
       {".2004-05-17---10-30.txt.part", "2004-05-17---10-30.err"}},
  };
  for (const auto &state : cases) {
    SCOPED_TRACE(state.pWhat);
    for (const auto &entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    state.leave();
    // Names of this kind that are not the export's own stay as they are, silently; a
    // complete draft that is a link or has a second name stays too, and is said.
    WriteFile(In(".notes.txt.ready"), "kept");
    WriteFile(In(".2004-05-17---10-31-x.txt.ready"), "kept");
    WriteFile(In("2004-05-17---10-32.bck"), bytes);
    fs::create_symlink(dir / "elsewhere", In(".2004-05-17---10-32.txt.ready"));
    WriteFile(In("2004-05-17---10-33.bck"), bytes);
    WriteFile(dir / "linked", text);
    fs::create_hard_link(dir / "linked", In(".2004-05-17---10-33.txt.ready"));
    EXPECT_TRUE(Run(true, true));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "Error in " + In(".2004-05-17---10-32.txt.ready").string() +
                                  ": a complete export is left under this name, not published: it is not a regular file",
                              "Error in " + In(".2004-05-17---10-33.txt.ready").string() +
                                  ": a complete export is left under this name, not published: it has other names "
                                  "(hard links)"}));
    EXPECT_EQ(ReadFile(In(".notes.txt.ready")), "kept");
    EXPECT_EQ(ReadFile(In(".2004-05-17---10-31-x.txt.ready")), "kept");
    EXPECT_TRUE(fs::is_symlink(In(".2004-05-17---10-32.txt.ready")));
    EXPECT_EQ(fs::hard_link_count(In(".2004-05-17---10-33.txt.ready")), 2u);
    EXPECT_FALSE(fs::exists(In("2004-05-17---10-32.txt")) || fs::exists(In("2004-05-17---10-33.txt")));
    for (const char *pName : {".notes.txt.ready", ".2004-05-17---10-31-x.txt.ready", "2004-05-17---10-32.bck",
                              ".2004-05-17---10-32.txt.ready", "2004-05-17---10-33.bck",
                              ".2004-05-17---10-33.txt.ready"}) {
      fs::remove(In(pName));
    }
    fs::remove(dir / "linked");
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, state.after);
    const bool bSecond = fs::exists(In("2004-05-17---10-30-2.txt"));
    if (fs::exists(output)) {
      EXPECT_EQ(ReadFile(bSecond ? In("2004-05-17---10-30-2.txt") : output), text);
    }
    EXPECT_TRUE(ReadFile(bSecond ? In("2004-05-17---10-30-2.bck") : fs::exists(backup) ? backup : error) == bytes)
        << "the backup is not the data file";
    EXPECT_EQ(fs::hard_link_count(fs::exists(backup) ? backup : error), 1u);
  }
}
// A whole draft left by a run that ended before its data file was renamed is
// never published beside a later export of the same names: not when that
// export had to be written in place (no draft name could be made), and not
// when its data file is gone (then it is said at every run).
TEST_F(BackgroundSaveTest, AStaleCompleteDraftIsNeverPublishedLater) {
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  const std::string text = "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n";
  const fs::path ready = In(".2004-05-17---10-30.txt.ready");
  WriteFile(In(kRotated), bytes);
  WriteFile(ready, "Qel-name\tResult\tDuration\r\nstale\r\n");
  fs::create_directory(In(".2004-05-17---10-30.txt.part"));   // no draft can be made
  EXPECT_TRUE(Run(true, true));
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(fs::exists(ready));
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), text);
  fs::remove(In("2004-05-17---10-30.txt"));   // taken by the billing system
  EXPECT_TRUE(Run(true, true));
  EXPECT_FALSE(fs::exists(In("2004-05-17---10-30.txt")));
  EXPECT_TRUE(log.Take().empty());

  // A whole draft whose data file was renamed and then taken away.
  WriteFile(In(".2004-05-17---10-40.txt.ready"), text);
  for (int iRun = 0; iRun < 2; ++iRun) {
    EXPECT_TRUE(Run(true, true));
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Error in " + In(".2004-05-17---10-40.txt.ready").string() +
                                                   ": a complete export is left under this name, not published: its "
                                                   "data file is gone"});
  }
  EXPECT_EQ(ReadFile(In(".2004-05-17---10-40.txt.ready")), text);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// A store that fails where it is told to, and otherwise keeps the durations
// it was given.
class CFailingStore : public CCallStore {
 public:
  enum EFailAt { kNowhere, kBegin, kAdd, kCommit };
  explicit CFailingStore(EFailAt eFailAt, std::vector<uint32_t> &committed) : m_eFailAt(eFailAt), m_Committed(committed) {}

 protected:
  bool DoBegin(const std::string &, uint64_t) override {
    m_Pending.clear();
    return m_eFailAt != kBegin || Fail("could not connect to server");
  }
  bool DoAdd(const SimpleRecord &record, uint64_t) override {
    m_Pending.push_back(uint32_t{record.duration});
    return m_eFailAt != kAdd || Fail("server closed the connection unexpectedly");
  }
  bool DoCommit() override {
    if (m_eFailAt == kCommit) return Fail("could not commit");
    m_Committed.insert(m_Committed.end(), m_Pending.begin(), m_Pending.end());
    return true;
  }
  void DoRollback() override { m_Pending.clear(); }

 private:
  EFailAt m_eFailAt;
  std::vector<uint32_t> &m_Committed;
  std::vector<uint32_t> m_Pending;
};

class StoreFailureTest : public BackgroundSaveTest {
 protected:
  void RunStoring(CFailingStore::EFailAt eFailAt) {
    BackgroundSaveContext context{plugins, log, reported};
    context.openStore = [this, eFailAt](const std::string &, std::string &) -> std::unique_ptr<CCallStore> {
      return std::make_unique<CFailingStore>(eFailAt, committed);
    };
    TBackgroundSave run(context, BackgroundSaveParams{folder, mask, true, true, "sqlite:unused"});
    run.Execute();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint32_t> committed;
};

// A text is published only with its records stored: wherever the database
// fails, no text and no draft of it is left, the data file keeps its name,
// and the next run that stores the records publishes the text once.
TEST_F(StoreFailureTest, NoTextIsPublishedUntilTheRecordsAreStored) {
  const std::string text = "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\nBranch\tGood\t2\r\n";
  const struct {
    CFailingStore::EFailAt eFailAt;
    const char *pReason;
  } kCases[] = {{CFailingStore::kBegin, "could not connect to server"},
                {CFailingStore::kAdd, "server closed the connection unexpectedly"},
                {CFailingStore::kCommit, "could not commit"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.pReason);
    WriteFile(In(kRotated), DataFileBytes({Call("Office", 75), Call("Branch", 2)}));
    RunStoring(c.eFailAt);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Error in " + In(kRotated).string() + ": database: " + c.pReason});
    EXPECT_EQ(Names(), std::vector<std::string>{kRotated});
    EXPECT_TRUE(committed.empty());

    RunStoring(CFailingStore::kNowhere);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(Names(), (std::vector<std::string>{"2004-05-17---10-30.bck", "2004-05-17---10-30.txt"}));
    EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), text);
    EXPECT_EQ(committed, (std::vector<uint32_t>{75, 2}));
    committed.clear();
    for (const std::string &asName : Names()) fs::remove(In(asName));
  }
}

// In a folder that takes no new names the text is written in place: when its
// records cannot be stored it is emptied, so that nothing of it is billed
// before the run that stores them.
TEST_F(StoreFailureTest, ATextWrittenInPlaceIsEmptiedWhenTheRecordsAreNotStored) {
  WriteFile(In(kRotated), DataFileBytes({Call("Office", 75)}));
  WriteFile(In("2004-05-17---10-30.txt"), "an earlier export\r\n");
  {
    CReadOnlyFolder readOnly(folder);
    if (!readOnly.Effective()) GTEST_SKIP() << "the folder cannot be made read-only here";
    RunStoring(CFailingStore::kCommit);
  }
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Error in " + In(kRotated).string() + ": database: could not commit"});
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), "");
  EXPECT_TRUE(fs::exists(In(kRotated)));
  RunStoring(CFailingStore::kNowhere);
  EXPECT_EQ(ReadFile(In("2004-05-17---10-30.txt")), "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(fs::exists(In("2004-05-17---10-30.bck")));
}

}  // namespace
}  // namespace qel
