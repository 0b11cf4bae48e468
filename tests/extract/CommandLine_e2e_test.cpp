// Runs the built Extract in a temporary copy of the program folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "ExtractProcess.h"
#include "TestData.h"
#include "extract/BackgroundSave.h"
#include "extract/ExportMask.h"
#include "extract/ExtractorEngine.h"

namespace qel {
namespace {

using namespace qel::test;

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() : install("install"), work("work") {
    CopyProgramFolder(QEL_BIN_DIR, install.Path());
    mask = (work / "m.msk").string();
    WriteFile(mask, MaskText({0, 1, 3}, 1));
    folder = work / "watched";
    fs::create_directories(folder);
  }

  // Runs Extract with the arguments in the folder cwd, without a display;
  // returns the exit status (-1 when it did not exit normally).
  int Run(const std::vector<std::string> &arguments, const fs::path &cwd, std::string *pStderr = nullptr,
          std::string *pStdout = nullptr, bool bJournal = false) {
    const fs::path errPath = work / "stderr.txt";
    const fs::path outPath = work / "stdout.txt";
    std::map<std::string, std::string> environment = NoDisplay();
    environment["JOURNAL_STREAM"] = bJournal ? "8:12345" : "";
    const int iStatus = WaitForExit(StartProgram((install / "Extract").string(), arguments,
                                                 SProgramRun{cwd, outPath, errPath, environment}));
    if (pStderr != nullptr) *pStderr = ReadFile(errPath);
    if (pStdout != nullptr) *pStdout = ReadFile(outPath);
    return iStatus;
  }
  std::vector<std::string> Log() { return LogTexts(install / "Error.log"); }
  void ClearLog() { fs::remove(install / "Error.log"); }

  CTempFolder install, work;
  std::string mask;
  fs::path folder;
};

// Each line of "Error.log" goes to standard error as well.
std::string AsStderr(const std::vector<std::string> &lines, const std::string &asPrefix = "") {
  std::string text;
  for (const std::string &line : lines) text += asPrefix + line + "\n";
  return text;
}

TEST_F(CommandLineTest, UsageErrorsGoToTheLogAndStandardErrorWithExitStatusOne) {
  const std::string missingMask = (work / "none.msk").string();
  const std::string missingFolder = (work / "nowhere").string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } const cases[] = {
      {{"-m" + mask}, "Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"-p" + folder.string(), "-b"}, "Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"x", "y"}, "Cmdline: error! Unknown option \"x\". Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"-p" + folder.string(), "-m" + mask, "-q"},
       "Cmdline: error! Unknown option \"-q\". Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"-p" + folder.string(), "-m" + missingMask},
       "Cmdline: error! Mask file \"" + missingMask + "\" doesn't exist or it is damaged!"},
      {{"-p" + missingFolder, "-m" + mask},
       "Cmdline: error! Path \"" + missingFolder + "\" doesn't exist or you have not enough privileges!"},
  };
  for (const Case &c : cases) {
    ClearLog();
    std::string err;
    EXPECT_EQ(Run(c.args, work.Path(), &err), 1) << c.line;
    EXPECT_EQ(Log(), std::vector<std::string>{c.line});
    EXPECT_EQ(err, AsStderr({c.line}));
  }
}

// A mask that exists but cannot be read is refused like a missing one: the
// data files are neither exported nor renamed.
TEST_F(CommandLineTest, UnreadableMaskIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  ASSERT_EQ(::chmod(mask.c_str(), 0), 0);
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path()), 1);
  EXPECT_EQ(Log(), std::vector<std::string>{"Cmdline: error! Mask file \"" + mask + "\" doesn't exist or it is damaged!"});
  EXPECT_TRUE(fs::exists(folder / kRotated));
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));
}

TEST_F(CommandLineTest, NoArgumentsWithoutADisplayNamesTheCommandLineMode) {
  // Without arguments Extract is the windowed program: with no display it says
  // so, names the command-line mode and ends with exit code 1.
  std::string asStderr;
  EXPECT_EQ(Run({}, work.Path(), &asStderr), 1);
  EXPECT_NE(asStderr.find("display"), std::string::npos) << asStderr;
  EXPECT_NE(asStderr.find("command-line mode: Extract [-pPath] -mFileWithMask [-b]"), std::string::npos) << asStderr;
  EXPECT_FALSE(fs::exists(install / "Error.log"));
}

TEST_F(CommandLineTest, SlashAndUpperCaseOptionsAndTheCurrentDirectory) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  WriteFile(folder / "Simple.dat", DataFileBytes({Call("Office", 75)}));
  EXPECT_EQ(Run({"/P.", "/M" + mask, "/B"}, folder), 0);
  EXPECT_EQ(ReadFile(folder / "2004-05-17---10-30.txt"), "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
  EXPECT_FALSE(fs::exists(folder / kRotated));
  EXPECT_TRUE(fs::exists(folder / "Simple.dat"));
  EXPECT_FALSE(fs::exists(folder / "Simple.txt"));
  EXPECT_TRUE(Log().empty());

  // Without "-b" the file stays and is exported again; a relative mask works.
  WriteFile(folder / "2005-01-01---00-00.dat", DataFileBytes({Call("Branch", 3)}));
  EXPECT_EQ(Run({"-p" + folder.string(), "-mm.msk"}, work.Path()), 0);
  EXPECT_TRUE(fs::exists(folder / "2005-01-01---00-00.dat"));
  EXPECT_EQ(ReadFile(folder / "2005-01-01---00-00.txt"), "Qel-name\tResult\tDuration\r\nBranch\tGood\t3\r\n");
}

TEST_F(CommandLineTest, ParentDirectory) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  fs::create_directories(folder / "sub");
  EXPECT_EQ(Run({"-p..", "-m" + mask, "-b"}, folder / "sub"), 0);
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
}

TEST_F(CommandLineTest, ExistingBackupOfAnEarlierFileGetsFreeNames) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  WriteFile(folder / "2004-05-17---10-30.bck", "older");
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path()), 0);
  EXPECT_FALSE(fs::exists(folder / kRotated));
  EXPECT_EQ(ReadFile(folder / "2004-05-17---10-30.bck"), "older");
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));
  EXPECT_EQ(ReadFile(folder / "2004-05-17---10-30-2.txt"), "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30-2.bck"));
  EXPECT_EQ(Log(), std::vector<std::string>{"File " + (folder / kRotated).string() + " is exported to " +
                                            (folder / "2004-05-17---10-30-2.txt").string() +
                                            ": an earlier data file of the same name was exported to " +
                                            (folder / "2004-05-17---10-30.txt").string()});
}

TEST_F(CommandLineTest, DeviceOrFifoAsMaskIsRefusedAtOnce) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  const std::string fifo = (work / "fifo.msk").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string &refused : {std::string("/dev/zero"), fifo}) {
    ClearLog();
    EXPECT_EQ(Run({"-p" + folder.string(), "-m" + refused, "-b"}, work.Path()), 1);
    EXPECT_EQ(Log(), std::vector<std::string>{"Cmdline: error! Mask file \"" + refused +
                                              "\" doesn't exist or it is damaged!"});
  }
  EXPECT_TRUE(fs::exists(folder / kRotated));
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-30.txt"));
}

TEST_F(CommandLineTest, RefusedHeaderAndFailedRecords) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}, 6, 6));
  SimpleRecord bad = Call("Office");
  const uint8_t noHeaderOctet[] = {'1', '2'};
  StoreBytes(bad.inCallingNumber, sizeof bad.inCallingNumber, noHeaderOctet, sizeof noHeaderOctet);
  WriteFile(folder / "2004-05-17---10-45.dat", DataFileBytes({bad, Call("Office"), bad}));
  WriteFile(mask, MaskText({0, 4}, 0));
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path()), 2);
  const std::string failed = (folder / "2004-05-17---10-45.dat").string();
  std::vector<std::string> lines = Log();
  std::sort(lines.begin(), lines.end());   // the folder's order decides which file comes first
  EXPECT_EQ(lines, (std::vector<std::string>{"Error in " + failed,
                                             "File " + failed + " corrupted. Extracted 1 records, skipped 2 records.",
                                             "Incompatible version of file with accounting records!"}));
  EXPECT_EQ(ReadFile(folder / "2004-05-17---10-30.txt"), "");
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-30.bck"));
  EXPECT_TRUE(fs::exists(folder / "2004-05-17---10-45.err"));
  EXPECT_FALSE(fs::exists(folder / "2004-05-17---10-45.dat"));
}

// "--summary FILE" prints what the summary panel shows for the file: the
// numbers of the text are the counts of the panel's own summary.
TEST_F(CommandLineTest, SummaryPrintsThePanelsCounts) {
  std::vector<SimpleRecord> records;
  for (int i = 0; i < 300; ++i) {
    SimpleRecord r = Call(i % 3 == 0 ? "Office" : (i % 3 == 1 ? "BRANCH" : "branch"), 10, i % 56, i % 3, i % 6);
    if (i % 11 == 0) r.endTime = Time(1990, 1, 1);   // skipped
    records.push_back(r);
  }
  const std::string data = (work / "d.dat").string();
  WriteFile(data, DataFileBytes(records, 5, 5, 1, 100));
  std::string out, err;
  ::setenv("LC_ALL", "C", 1);
  // Skipped records: the summary is whole, the exit status 2, and the log's
  // line is on standard error as well.
  ASSERT_EQ(Run({"--summary", data}, work.Path(), &err, &out), 2) << err;
  EXPECT_EQ(err, "File " + data + " corrupted. Extracted 272 records, skipped 28 records.\n");

  // The panel's model of the same file, read by the engine as the window does.
  CExtractorEngine engine(install.Path().string());
  TSummary panel;
  ASSERT_EQ(engine.ReadOpenFile(data, panel).eResult, EReadResult::kAccepted);
  ASSERT_EQ(panel.Items().size(), 2u);
  EXPECT_EQ(out, SummaryText(panel, ProcessLocaleFormats()));
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, panel.HeaderLine());
  for (const TSummaryItem &item : panel.Items()) {
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_EQ(line, data);
    std::getline(in, line);
    EXPECT_EQ(line, item.UnitName());
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 6), "From: ");
    std::getline(in, line);  // headings
    for (const SummaryCounts *pCounts : {&item.Good(), &item.Failed()}) {
      std::getline(in, line);
      std::istringstream cells(line);
      std::string label;
      cells >> label;
      EXPECT_EQ(label, pCounts == &item.Good() ? "Good" : "Failed");
      for (const SummaryColumn &column : SummaryColumns()) {
        std::string word;
        cells >> word;
        if (word == "|") cells >> word;
        EXPECT_EQ(word, std::to_string(SummaryColumnValue(*pCounts, column))) << column.pHeading;
      }
    }
  }
  // The skipped records were logged as on reading in the window.
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string &s) {
                           return s.find("corrupted. Extracted 272 records, skipped 28 records.") != std::string::npos;
                         }),
            log.end());
}

TEST_F(CommandLineTest, SummaryErrorsGoToStandardErrorWithExitCodeOne) {
  std::string out, err;
  const std::string missing = (work / "missing.dat").string();
  EXPECT_EQ(Run({"--summary", missing}, work.Path(), &err, &out), 1);
  EXPECT_EQ(err, missing + ": No such file or directory\n");
  EXPECT_EQ(out, "");
  const std::string text = (work / "text.dat").string();
  WriteFile(text, "not a data file at all, but long enough for a header....");
  EXPECT_EQ(Run({"--summary=" + text}, work.Path(), &err, &out), 1);
  EXPECT_EQ(err, text + ": Incompatible version of file with accounting records!\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run({"--summary"}, work.Path(), &err, &out), 1);
  EXPECT_EQ(err, "Extract: --summary FILE: the data file is missing\n");
  // An empty data file has a summary too.
  const std::string empty = (work / "empty.dat").string();
  WriteFile(empty, Header(2, 6, 0));
  EXPECT_EQ(Run({"--summary", empty}, work.Path(), &err, &out), 0);
  EXPECT_EQ(out, "Loaded records: 0\n");
}

// The switches of one section of a mask text turned off.
std::string SwitchesOff(std::string text, const std::string &asSection) {
  const std::size_t uiStart = text.find("[" + asSection + "]");
  const std::size_t uiEnd = text.find('[', uiStart + 1);
  for (std::size_t i = text.find("=1", uiStart); i < uiEnd && i != std::string::npos; i = text.find("=1", i)) {
    text[i + 1] = '0';
  }
  return text;
}

// A mask that selects nothing is refused before anything is read: each of
// its problems is said (in the log and on standard error), the exit status
// is 1, and the data file is neither exported nor renamed. Before, such a
// mask turned every data file into a backup beside an empty text.
TEST_F(CommandLineTest, MasksThatSelectNothingAreRefused) {
  const std::string bytes = DataFileBytes({Call("Office", 75)});
  WriteFile(folder / kRotated, bytes);
  std::string binary;
  for (unsigned i = 0, x = 12345; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    binary += static_cast<char>(x >> 16);
  }
  const std::string good = MaskText({0, 1, 3});
  const std::string notAMask =
      "is not a mask: it has none of the sections [Exported items], [Connection type], [Direction] and [Call result]!";
  struct Case {
    const char *pName;
    std::string text;
    std::vector<std::string> problems;
  } const cases[] = {
      {"empty file", "", {notAMask}},
      {"random bytes", binary, {notAMask}},
      {"negative count", "[Exported items]\r\nNumber items=-5\r\n0=3\r\n" + good.substr(good.find("[Connection")),
       {"selects no field: \"Number items\" is -5!"}},
      {"no count", "[Exported items]\r\n0=3\r\n" + good.substr(good.find("[Connection")),
       {"selects no field: \"Number items\" of [Exported items] is missing or not a number!"}},
      {"no valid index",
       "[Exported items]\r\nNumber items=3\r\n0=111\r\n1=-2\r\n2=x\r\n" + good.substr(good.find("[Connection")),
       {"selects no field: none of its 3 field entries is a field index from 0 to 110!"}},
      {"connection types off", SwitchesOff(good, "Connection type"),
       {"selects no record: every connection type is off!"}},
      {"directions off", SwitchesOff(good, "Direction"), {"selects no record: every direction is off!"}},
      {"call results off", SwitchesOff(good, "Call result"), {"selects no record: every call result is off!"}},
      {"two problems", SwitchesOff(SwitchesOff(good, "Direction"), "Call result"),
       {"selects no record: every direction is off!", "selects no record: every call result is off!"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pName);
    ClearLog();
    WriteFile(mask, c.text);
    std::vector<std::string> lines;
    for (const std::string &p : c.problems) lines.push_back("Cmdline: error! Mask file \"" + mask + "\" " + p);
    std::string err;
    EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path(), &err), 1);
    EXPECT_EQ(Log(), lines);
    EXPECT_EQ(err, AsStderr(lines));
    std::vector<std::string> entries;
    for (const auto &entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{kRotated});
    EXPECT_EQ(ReadFile(folder / kRotated), bytes);
  }
}

// The exit status says how a run went: 0 all done, 1 nothing done for a
// setting to correct, 2 done but a data file kept or failed.
TEST_F(CommandLineTest, ExitStatusOfEachOutcome) {
  const std::string rotated = (folder / kRotated).string();
  struct Case {
    const char *pName;
    std::function<void()> setup;
    std::vector<std::string> extra;
    int iStatus;
    std::string asLine;   // the start of the first log line ("" none)
    bool bKept;           // the data file keeps its name
  } const cases[] = {
      {"success", [] {}, {}, 0, "", false},
      {"refused database target", [] {}, {"--database", "nosuch:x"}, 1, "Cmdline: error! Option --database: ", true},
      {"plug-in missing", [&] { fs::remove(install / "Csv.so"); }, {}, 1, "DLL ", true},
      {"failed records",
       [&] {
         SimpleRecord bad = Call("Office");
         const uint8_t noHeaderOctet[] = {'1', '2'};
         StoreBytes(bad.inCallingNumber, sizeof bad.inCallingNumber, noHeaderOctet, sizeof noHeaderOctet);
         WriteFile(folder / kRotated, DataFileBytes({bad}));
         WriteFile(mask, MaskText({4}, 0));
       },
       {}, 2, "Error in " + rotated, false},
      {"output refused",
       [&] { fs::create_symlink(work / "elsewhere.txt", folder / "2004-05-17---10-30.txt"); }, {}, 2,
       "Error in " + rotated + ": the output file", true},
      {"refused header", [&] { WriteFile(folder / kRotated, DataFileBytes({Call("Office")}, 6, 6)); }, {}, 2,
       "Incompatible version of file with accounting records!", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pName);
    for (const auto &entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    if (!fs::exists(install / "Csv.so")) fs::copy_file(fs::path(QEL_BIN_DIR) / "Csv.so", install / "Csv.so");
    WriteFile(mask, MaskText({0, 1, 3}, 1));
    WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
    c.setup();
    ClearLog();
    std::vector<std::string> args = {"-p" + folder.string(), "-m" + mask, "-b"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    EXPECT_EQ(Run(args, work.Path(), &err), c.iStatus) << err;
    const std::vector<std::string> log = Log();
    if (c.asLine.empty()) {
      EXPECT_TRUE(log.empty()) << err;
    } else {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log[0].rfind(c.asLine, 0), 0u) << log[0];
    }
    EXPECT_EQ(err, AsStderr(log));
    EXPECT_EQ(fs::exists(folder / kRotated), c.bKept);
  }
}

TEST_F(CommandLineTest, BusyFolderIsExitStatusTwo) {
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  const int iFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(iFolder, 0);
  ASSERT_EQ(::flock(iFolder, LOCK_EX), 0);
  std::string err;
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path(), &err, nullptr, true), 2);
  ::close(iFolder);
  EXPECT_EQ(err, "<4>" + BusyFolderText(folder.string()) + "\n");
  EXPECT_TRUE(fs::exists(folder / kRotated));
}

// Under systemd every line on standard error carries its priority: "<3>"
// errors, "<4>" warnings, "<6>" information; the log file never does.
TEST_F(CommandLineTest, JournalPriorityPrefixes) {
  std::string err;
  EXPECT_EQ(Run({"-m" + mask}, work.Path(), &err, nullptr, true), 1);
  EXPECT_EQ(err, "<3>Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]\n");
  EXPECT_EQ(Log(), std::vector<std::string>{"Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"});
  ClearLog();

  // An export under free names did its work: information, exit status 0.
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  WriteFile(folder / "2004-05-17---10-30.bck", "older");
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path(), &err, nullptr, true), 0);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(err, "<6>" + Log()[0] + "\n");

  // Skipped records of a summary: a warning.
  std::vector<SimpleRecord> records = {Call("Office"), Call("Office")};
  records[1].endTime = Time(1990, 1, 1);
  const std::string data = (work / "d.dat").string();
  WriteFile(data, DataFileBytes(records));
  std::string out;
  EXPECT_EQ(Run({"--summary", data}, work.Path(), &err, &out, true), 2);
  EXPECT_EQ(err, "<4>File " + data + " corrupted. Extracted 1 records, skipped 1 records.\n");
  EXPECT_EQ(out.rfind("Loaded records: 1", 0), 0u) << out;   // the summary itself has no prefixes
  EXPECT_EQ(Run({"--summary", (work / "none.dat").string()}, work.Path(), &err, &out, true), 1);
  EXPECT_EQ(err.rfind("<3>", 0), 0u) << err;
}

// "--make-mask" writes exactly what the export dialog's "Save mask" writes
// for the same choices, so the dialog loads it unchanged; names are compared
// without regard to case, fields are named without their width.
TEST_F(CommandLineTest, MakeMaskWritesTheDialogsMask) {
  const std::string made = (work / "made.msk").string();
  std::string err, out;
  ASSERT_EQ(Run({"--make-mask", made, "--fields", "qel-name,CGI, duration ,Disc-date/time-GMT", "--direction",
                 "input,OUTPUT", "--result=good", "--types", "VtoC,transp.,Unknown", "--format", "TAB", "--no-titles"},
                work.Path(), &err, &out),
            0)
      << err;
  EXPECT_EQ(err, "");
  CExportMask expected;
  expected.ResetMask();
  expected.SetFields({0, 4, 3, 12});
  for (int i = 0; i < kConnectionTypeCount; ++i) expected.SetConnectionType(i, i == 1 || i == 0 || i == 10);
  for (int i = 0; i < kDirectionCount; ++i) expected.SetDirection(i, i == 0 || i == 1);
  for (int i = 0; i < kCallResultCount; ++i) expected.SetCallResult(i, i == 1);
  expected.SetFormat(kFormatTabs);
  expected.SetTitle(false);
  CExportMask loaded;
  ASSERT_TRUE(loaded.LoadMask(made));   // as the dialog loads it
  EXPECT_EQ(loaded, expected);
  const std::string saved = (work / "saved.msk").string();
  ASSERT_TRUE(expected.SaveMask(saved));
  EXPECT_EQ(ReadFile(made), ReadFile(saved));

  EXPECT_EQ(Run({"--show-mask", made}, work.Path(), &err, &out), 0) << err;
  EXPECT_EQ(out, "Mask file: " + made + "\n"
                 "Fields: Qel-name, CGI, Duration, Disc-date/time-GMT\n"
                 "Connection types: Transp., VtoC, Unknown\n"
                 "Directions: Input, Output\n"
                 "Call results: Good\n"
                 "Format: tab (Text format - tabs separate)\n"
                 "Field titles: no\n");

  // The defaults are the dialog's: every switch on, titles, fixed length;
  // such a mask runs an export.
  ASSERT_EQ(Run({"--make-mask=" + made, "--fields=Qel-name,Result,Duration"}, work.Path(), &err, &out), 0) << err;
  expected.ResetMask();
  expected.SetFields({0, 1, 3});
  ASSERT_TRUE(loaded.LoadMask(made));
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(Run({"--show-mask", made}, work.Path(), &err, &out), 0);
  EXPECT_NE(out.find("Connection types: all\nDirections: Input, Output, Local, Transit, Unknown (all)\n"),
            std::string::npos)
      << out;
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + made, "-b"}, work.Path(), &err), 0) << err;
  EXPECT_EQ(ReadFile(folder / "2004-05-17---10-30.txt").substr(0, 8), "Qel-name");
}

TEST_F(CommandLineTest, MakeMaskRefusals) {
  const std::string made = (work / "made.msk").string();
  const std::string fields = "--fields=Qel-name";
  const std::string victim = (work / "victim").string();
  WriteFile(victim, "keep");
  fs::create_symlink(victim, work / "link.msk");
  fs::create_directory(work / "dir.msk");
  struct Case {
    std::vector<std::string> args;
    std::string asError;   // the start of the line on standard error
  } const cases[] = {
      {{"--make-mask", made, "--fields", "Qel-name,Nonsense"},
       "Extract: --fields: unknown field \"Nonsense\"; the fields are: Qel-name, Result, Disc-date/time, Duration,"},
      {{"--make-mask", made, "--fields", "Duration (11)"}, "Extract: --fields: unknown field \"Duration (11)\""},
      {{"--make-mask", made, "--fields", "Result,result"}, "Extract: --fields: \"result\" is named twice"},
      {{"--make-mask", made, fields, "--direction", "in"},
       "Extract: --direction: unknown name \"in\"; the names are: Input, Output, Local, Transit, Unknown"},
      {{"--make-mask", made, fields, "--result", "bad"},
       "Extract: --result: unknown name \"bad\"; the names are: Good, Failed, Unknown"},
      {{"--make-mask", made, fields, "--types", "CtoVtoC"},
       "Extract: --types: unknown name \"CtoVtoC\"; the names are: Transp., VtoC, CtoV, CtoC, Data, Cluster, "
       "NoRouting, VtoH, HtoV, Unknown, VtoI,"},
      {{"--make-mask", made, fields, "--format", "csv"},
       "Extract: --format: unknown format \"csv\"; the formats are: fixed, tab"},
      {{"--make-mask", made, fields, "--format"}, "Extract: --format needs a value"},
      {{"--make-mask", made, fields, "-b"}, "Extract: unknown option \"-b\"; usage: Extract --make-mask FILE"},
      {{"--make-mask", made}, "Extract: --fields is missing; usage: Extract --make-mask FILE"},
      {{fields, "--make-mask="}, "Extract: the mask file is missing; usage: Extract --make-mask FILE"},
      {{"--make-mask", made, "--fields", ""}, "Extract: the mask selects no field! It is not written."},
      {{"--make-mask", made, fields, "--result", ""},
       "Extract: the mask selects no record: every call result is off! It is not written."},
      {{"--make-mask", (work / "link.msk").string(), fields},
       "Extract: cannot write the mask file \"" + (work / "link.msk").string() + "\": it is a symbolic link"},
      {{"--make-mask", (work / "dir.msk").string(), fields},
       "Extract: cannot write the mask file \"" + (work / "dir.msk").string() + "\": it is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asError);
    std::string err, out;
    EXPECT_EQ(Run(c.args, work.Path(), &err, &out), 1);
    EXPECT_EQ(err.rfind(c.asError, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(made));
  }
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(work / "link.msk"));
  EXPECT_FALSE(fs::exists(install / "Error.log"));
}

TEST_F(CommandLineTest, ShowMaskSaysWhatARefusedMaskLacks) {
  WriteFile(mask, SwitchesOff(MaskText({13}, 0, true, true), "Direction"));
  std::string err, out;
  EXPECT_EQ(Run({"--show-mask", mask}, work.Path(), &err, &out), 1);
  EXPECT_EQ(out, "Mask file: " + mask + "\n"
                 "Fields: Start-date/time\n"
                 "Connection types: all; and CtoVtoC (read by the background extraction only)\n"
                 "Directions: none\n"
                 "Call results: Good, Failed, Unknown (all)\n"
                 "Format: fixed (Text format - fixed length)\n"
                 "Field titles: yes\n");
  EXPECT_EQ(err, "Extract: mask file \"" + mask + "\" selects no record: every direction is off!\n");
  const std::string missing = (work / "none.msk").string();
  EXPECT_EQ(Run({"--show-mask", missing}, work.Path(), &err, &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Extract: mask file \"" + missing + "\" doesn't exist or it is damaged!\n");
  EXPECT_EQ(Run({"--show-mask"}, work.Path(), &err, &out), 1);
  EXPECT_EQ(err, "Extract: the mask file is missing; usage: Extract --show-mask FILE\n");
}

}  // namespace
}  // namespace qel
