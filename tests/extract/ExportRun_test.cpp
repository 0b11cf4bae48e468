#include "extract/ExportRun.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "TestData.h"
#include "extract/ExtractorEngine.h"

namespace qel {
namespace {

using namespace qel::test;

// Fields 0 "Qel-name  (25)", 1 "Result  (7)", 3 "Duration (11)".
const std::vector<int> kFields = {0, 1, 3};
const std::string kCsvTitle = "Qel-name\tResult\tDuration\r\n";

class ExportRunTest : public ::testing::Test {
 protected:
  ExportRunTest() : dir("export") { plugins.LoadAll(QEL_BIN_DIR); }

  ExportRequest Request(const std::string &asData, int iFormat = kFormatTabs, std::vector<std::string> units = {
                                                                                   "Office", "Branch"}) {
    ExportRequest request;
    request.asDataFile = asData;
    request.asOutputFile = (dir / "out.txt").string();
    request.units = std::move(units);
    request.mask.ResetMask();
    request.mask.SetFields(kFields);
    request.mask.SetFormat(iFormat);
    return request;
  }
  ExportCallbacks Answer(EExistingFile eChoice) {
    ExportCallbacks callbacks;
    callbacks.askExisting = [this, eChoice](const std::string &asPath) {
      asked.push_back(asPath);
      return eChoice;
    };
    callbacks.progress = [this](uint64_t uiPosition, uint64_t uiRange) {
      lastPosition = uiPosition;
      range = uiRange;
    };
    return callbacks;
  }

  CTempFolder dir;
  CPluginLibraries plugins;
  std::vector<std::string> asked;
  uint64_t lastPosition = 0, range = 0;
};

TEST_F(ExportRunTest, UnitsAndFiltersDecideWhatIsWritten) {
  const std::string data = (dir / "d.dat").string();
  WriteFile(data, DataFileBytes({Call("Office", 75), Call("office", 1), Call("Other", 2), Call("Branch", 3, 54),
                                 Call("Branch", 4, 3, 3), Call("Branch", 5, 3, 1, 5), Call("Branch", 6, 7),
                                 Call("Branch", 7, 10, 2, 4)}));
  const ExportOutcome outcome = ExportToFile(plugins, Request(data), Answer(EExistingFile::kCancel));
  ASSERT_EQ(outcome.eStatus, EExportStatus::kFinished) << outcome.asMessage;
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ReadFile(dir / "out.txt"), kCsvTitle + "Office\tGood\t75\r\noffice\tGood\t1\r\nBranch\t2\t7\r\n");
  EXPECT_EQ(outcome.counts.uiRead, 8u);
  EXPECT_EQ(outcome.counts.uiWritten, 3u);
  EXPECT_EQ(lastPosition, 8u);
  EXPECT_EQ(range, (44u + 8u * 621u) / 621u);
}

TEST_F(ExportRunTest, VersionFourAndSixFilesOfTheSameCallsExportAlike) {
  std::vector<SimpleRecord> calls;
  for (int i = 0; i < 20; ++i) calls.push_back(Call(i % 3 ? "Office" : "Branch", static_cast<uint32_t>(i * 7)));
  WriteFile(dir / "v4.dat", DataFileBytes(calls, 4, 4, 1, 99));
  WriteFile(dir / "v6.dat", DataFileBytes(calls, 6, 0, 2));
  for (int iFormat : {kFormatFixed, kFormatTabs}) {
    ExportRequest request = Request((dir / "v4.dat").string(), iFormat);
    request.mask.SetFields({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 49, 50, 59, 43, 23});
    request.asOutputFile = (dir / "v4.txt").string();
    ASSERT_EQ(ExportToFile(plugins, request, Answer(EExistingFile::kOverwrite)).eStatus, EExportStatus::kFinished);
    request.asDataFile = (dir / "v6.dat").string();
    request.asOutputFile = (dir / "v6.txt").string();
    ASSERT_EQ(ExportToFile(plugins, request, Answer(EExistingFile::kOverwrite)).eStatus, EExportStatus::kFinished);
    const std::string v4 = ReadFile(dir / "v4.txt");
    EXPECT_EQ(v4, ReadFile(dir / "v6.txt")) << iFormat;
    EXPECT_EQ(std::count(v4.begin(), v4.end(), '\n'), 21) << iFormat;
  }
}

TEST_F(ExportRunTest, ExistingOutputFile) {
  const std::string data = (dir / "d.dat").string();
  WriteFile(data, DataFileBytes({Call("Office", 75)}));
  WriteFile(dir / "out.txt", "old\r\n");
  // Cancel leaves the file as it was.
  EXPECT_EQ(ExportToFile(plugins, Request(data), Answer(EExistingFile::kCancel)).eStatus, EExportStatus::kCancelled);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "old\r\n");
  EXPECT_EQ(asked, std::vector<std::string>{(dir / "out.txt").string()});
  // Append writes no title although the mask asks for one.
  EXPECT_EQ(ExportToFile(plugins, Request(data), Answer(EExistingFile::kAppend)).eStatus, EExportStatus::kFinished);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "old\r\nOffice\tGood\t75\r\n");
  // Overwrite starts afresh with the title.
  EXPECT_EQ(ExportToFile(plugins, Request(data), Answer(EExistingFile::kOverwrite)).eStatus,
            EExportStatus::kFinished);
  EXPECT_EQ(ReadFile(dir / "out.txt"), kCsvTitle + "Office\tGood\t75\r\n");
}

TEST_F(ExportRunTest, RefusalsAndFailures) {
  const std::string data = (dir / "d.dat").string();
  WriteFile(data, DataFileBytes({Call("Office", 75)}));
  ExportRequest none = Request(data);
  none.mask.ClearFields();
  const ExportOutcome noFields = ExportToFile(plugins, none, {});
  EXPECT_EQ(noFields.eStatus, EExportStatus::kNoFields);
  EXPECT_EQ(noFields.asMessage, "You must select at least one field!");
  EXPECT_FALSE(fs::exists(dir / "out.txt"));

  // Header refused at run time: ends without message; the title was written.
  const std::string old = (dir / "old.dat").string();
  WriteFile(old, DataFileBytes({Call("Office", 75)}, 5, 0));
  const ExportOutcome refused = ExportToFile(plugins, Request(old), {});
  EXPECT_EQ(refused.eStatus, EExportStatus::kHeaderRefused);
  EXPECT_EQ(refused.asMessage, "");
  EXPECT_EQ(ReadFile(dir / "out.txt"), kCsvTitle);

  const ExportOutcome missing =
      ExportToFile(plugins, Request((dir / "gone.dat").string()), Answer(EExistingFile::kOverwrite));
  EXPECT_EQ(missing.eStatus, EExportStatus::kDataFileFailed);
  EXPECT_EQ(missing.asMessage, "No such file or directory");

  // Overwriting the data file itself is refused; the records stay.
  const std::string bytes = ReadFile(data);
  ExportRequest self = Request(data);
  self.asOutputFile = data;
  const ExportOutcome same = ExportToFile(plugins, self, Answer(EExistingFile::kOverwrite));
  EXPECT_EQ(same.eStatus, EExportStatus::kOutputFailed);
  EXPECT_EQ(same.asMessage, "Specified file\r\n" + data + "\r\nis the data file being exported!");
  EXPECT_EQ(ReadFile(data), bytes);

  ExportRequest badOutput = Request(data);
  badOutput.asOutputFile = (dir / "no" / "such" / "folder.txt").string();
  const ExportOutcome output = ExportToFile(plugins, badOutput, {});
  EXPECT_EQ(output.eStatus, EExportStatus::kOutputFailed);
  EXPECT_EQ(output.asMessage, "No such file or directory");
}

// An export that fails part-way (here the file size limit, as a full disk)
// leaves an appended file as it was, and an overwritten one empty: never a
// part of the export, nor half a line.
TEST_F(ExportRunTest, FailedWriteLeavesTheOutputAsBeforeTheExport) {
  std::vector<SimpleRecord> calls;
  for (uint32_t i = 0; i < 4000; ++i) calls.push_back(Call("Office", i));
  const std::string data = (dir / "d.dat").string();
  WriteFile(data, DataFileBytes(calls));
  for (EExistingFile eChoice : {EExistingFile::kAppend, EExistingFile::kOverwrite}) {
    WriteFile(dir / "out.txt", "earlier\r\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t pOld = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 20000;   // far less than the 4000 lines
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const ExportOutcome outcome = ExportToFile(plugins, Request(data), Answer(eChoice));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, pOld);
    EXPECT_EQ(outcome.eStatus, EExportStatus::kOutputFailed);
    EXPECT_EQ(outcome.asMessage, "File too large");
    const std::string content = ReadFile(dir / "out.txt");
    EXPECT_TRUE(content == (eChoice == EExistingFile::kAppend ? "earlier\r\n" : ""))
        << content.size() << " bytes, ending " << content.substr(content.size() > 12 ? content.size() - 12 : 0);
  }
}

TEST(ExportWithMask, MaskChecks) {
  CTempFolder dir("maskcheck");
  const std::string mask = (dir / "d.msk").string();
  EXPECT_EQ(DefaultMaskProblem(""), "Default mask file is not set!");
  EXPECT_EQ(DefaultMaskProblem(mask), "Default mask file\r\n\"" + mask + "\"\r\ndoesn't exist or it is damaged!");
  CExportMask loaded;
  std::string message;
  EXPECT_FALSE(LoadMaskForExport(mask, loaded, message));
  EXPECT_EQ(message, "Mask file, \"" + mask + "\", doesn't exist or it is damaged!");
  WriteFile(mask, MaskText({3, 1}));
  EXPECT_EQ(DefaultMaskProblem(mask), "");
  EXPECT_TRUE(LoadMaskForExport(mask, loaded, message));
  EXPECT_EQ(loaded.Fields(), (std::vector<int>{3, 1}));
  EXPECT_EQ(message, "");
}

TEST(PluginBinding, MissingAndUnfitLibraries) {
  CTempFolder dir("plugins");
  fs::copy_file(fs::path(QEL_BIN_DIR) / "Fixed.so", dir / "Fixed.so");
  CPluginLibraries onlyFixed;
  onlyFixed.LoadAll(dir.Path().string());
  PluginEntryPoints entry;
  EXPECT_EQ(onlyFixed.Bind(0, entry), EBindResult::kBound);
  EXPECT_EQ(onlyFixed.Version(0), 268369920u);
  EXPECT_EQ(onlyFixed.Bind(1, entry), EBindResult::kNotLoaded);
  EXPECT_EQ(entry.pSaveRecord, nullptr);
  EXPECT_EQ(onlyFixed.Bind(2, entry), EBindResult::kNotLoaded);
  EXPECT_EQ(BindRefusalMessage(EBindResult::kNotLoaded, 1), "DLL file\r\n\"Csv.so\"\r\nis not loaded.");
  EXPECT_EQ(BindRefusalMessage(EBindResult::kWrongVersion, 0), "Incorrect version of DLL\r\n \"Fixed.so\"");
  EXPECT_EQ(BindRefusalLogLine(EBindResult::kNotLoaded, 1), "DLL Csv.so is not loaded");
  EXPECT_EQ(BindRefusalLogLine(EBindResult::kWrongVersion, 1), "Incorrect DLL version");

  CTempFolder unfit("unfit");
  fs::copy_file(fs::path(QEL_FAKE_PLUGIN_DIR) / "extract_fake_wrong_version.so", unfit / "Fixed.so");
  fs::copy_file(fs::path(QEL_FAKE_PLUGIN_DIR) / "extract_fake_no_record.so", unfit / "Csv.so");
  CPluginLibraries fakes;
  fakes.LoadAll(unfit.Path().string());
  EXPECT_TRUE(fakes.Loaded(0));
  EXPECT_EQ(fakes.Bind(0, entry), EBindResult::kWrongVersion);
  EXPECT_EQ(fakes.Bind(1, entry), EBindResult::kWrongVersion);   // "_SaveTitle" without "_SaveRecord"

  // The dialog's run is refused before the output file is opened.
  WriteFile(unfit / "d.dat", DataFileBytes({Call("Office")}));
  ExportRequest request;
  request.asDataFile = (unfit / "d.dat").string();
  request.asOutputFile = (unfit / "out.txt").string();
  request.mask.ResetMask();
  request.mask.SetFields({0});
  const ExportOutcome outcome = ExportToFile(fakes, request, {});
  EXPECT_EQ(outcome.eStatus, EExportStatus::kWrongVersion);
  EXPECT_EQ(outcome.asMessage, "Incorrect version of DLL\r\n \"Fixed.so\"");
  EXPECT_FALSE(fs::exists(unfit / "out.txt"));
}

}  // namespace
}  // namespace qel
