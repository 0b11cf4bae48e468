// Runs the built Extract in a temporary copy of the program folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ExtractProcess.h"
#include "TestData.h"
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
          std::string *pStdout = nullptr) {
    const fs::path errPath = work / "stderr.txt";
    const fs::path outPath = work / "stdout.txt";
    const int iStatus = WaitForExit(StartProgram((install / "Extract").string(), arguments,
                                                 SProgramRun{cwd, outPath, errPath, NoDisplay()}));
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

TEST_F(CommandLineTest, UsageErrorsGoToTheLogWithExitCodeZero) {
  const std::string missingMask = (work / "none.msk").string();
  const std::string missingFolder = (work / "nowhere").string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } const cases[] = {
      {{"-m" + mask}, "Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"-p" + folder.string(), "-b"}, "Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"x", "y"}, "Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"},
      {{"-p" + folder.string(), "-m" + missingMask},
       "Cmdline: error! Mask file \"" + missingMask + "\" doesn't exist or it is damaged!"},
      {{"-p" + missingFolder, "-m" + mask},
       "Cmdline: error! Path \"" + missingFolder + "\" doesn't exist or you have not enough privileges!"},
  };
  for (const Case &c : cases) {
    ClearLog();
    EXPECT_EQ(Run(c.args, work.Path()), 0) << c.line;
    EXPECT_EQ(Log(), std::vector<std::string>{c.line});
  }
}

// A mask that exists but cannot be read is refused like a missing one: the
// data files are neither exported nor renamed.
TEST_F(CommandLineTest, UnreadableMaskIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteFile(folder / kRotated, DataFileBytes({Call("Office", 75)}));
  ASSERT_EQ(::chmod(mask.c_str(), 0), 0);
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path()), 0);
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
    EXPECT_EQ(Run({"-p" + folder.string(), "-m" + refused, "-b"}, work.Path()), 0);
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
  EXPECT_EQ(Run({"-p" + folder.string(), "-m" + mask, "-b"}, work.Path()), 0);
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
  ASSERT_EQ(Run({"--summary", data}, work.Path(), &err, &out), 0) << err;
  EXPECT_EQ(err, "");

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
  EXPECT_EQ(Run({"--summary"}, work.Path(), &err, &out), 2);
  EXPECT_EQ(err, "Extract: --summary FILE: the data file is missing\n");
  // An empty data file has a summary too.
  const std::string empty = (work / "empty.dat").string();
  WriteFile(empty, Header(2, 6, 0));
  EXPECT_EQ(Run({"--summary", empty}, work.Path(), &err, &out), 0);
  EXPECT_EQ(out, "Loaded records: 0\n");
}

}  // namespace
}  // namespace qel
