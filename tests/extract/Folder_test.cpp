// End-to-end: `Extract --folder DIR` keeps "Error.log" (and its ini file) in DIR and
// writes nothing beside the program, whose folder is read-only for the runs; the
// plug-ins still come from the program's folder. A missing, wrong or read-only DIR is
// refused on standard error with exit status 1.
#include <gtest/gtest.h>

#include "ExtractProcess.h"
#include "TestData.h"
#include "support/ReadOnlyFolder.h"

namespace qel {
namespace {

using namespace qel::test;

class ExtractFolderTest : public ::testing::Test {
 protected:
  ExtractFolderTest() : install("xfolder_install"), data("xfolder_data"), work("xfolder_work") {
    for (const auto &entry : fs::directory_iterator(QEL_BIN_DIR)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name == "Extract" || name.ends_with(".so"))) {
        fs::copy_file(entry.path(), install / name);
      }
    }
    installEntries = install.Entries();
    mask = (work / "m.msk").string();
    WriteFile(mask, MaskText({0, 1, 3}, 1));
    watched = work / "watched";
    fs::create_directories(watched);
  }

  int Run(const std::vector<std::string> &arguments) {
    const fs::path outPath = work / "stdout.txt";
    const fs::path errPath = work / "stderr.txt";
    const int iStatus = WaitForExit(StartProgram((install / "Extract").string(), arguments,
                                                 SProgramRun{work.Path(), outPath, errPath, NoDisplay()}));
    out = ReadFile(outPath);
    err = ReadFile(errPath);
    return iStatus;
  }

  CTempFolder install, data, work;
  std::vector<std::string> installEntries;
  std::string mask, out, err;
  fs::path watched;
};

TEST_F(ExtractFolderTest, CommandLineWritesItsLogIntoTheFolder) {
  WriteFile(watched / kRotated, DataFileBytes({Call("Office", 75)}));
  CReadOnlyFolder readOnly(install.Path().string());
  const std::string sFolder = data.Path().string();

  // The plug-in comes from the program's folder; the log would be in DIR.
  EXPECT_EQ(Run({"--folder", sFolder, "-p" + watched.string(), "-m" + mask, "-b"}), 0) << err;
  EXPECT_EQ(ReadFile(watched / "2004-05-17---10-30.txt"), "Qel-name\tResult\tDuration\r\nOffice\tGood\t75\r\n");
  EXPECT_TRUE(fs::exists(watched / "2004-05-17---10-30.bck"));

  // A usage error is logged in DIR ("--folder=DIR" after the other arguments).
  EXPECT_EQ(Run({"-m" + mask, "--folder=" + sFolder}), 1);
  EXPECT_EQ(LogTexts(data / "Error.log"),
            std::vector<std::string>{"Cmdline: error! Input parameters must be: [-pPath] -mFileWithMask [-b]"});

  // A folder given relative to the working directory is resolved.
  fs::create_directories(work / "rel");
  EXPECT_EQ(Run({"--folder", "rel", "-p" + (work / "nowhere").string(), "-m" + mask}), 1);
  EXPECT_EQ(LogTexts(work / "rel" / "Error.log").size(), 1u);

  // Without other arguments: the windowed start, which needs a display.
  EXPECT_EQ(Run({"--folder", sFolder}), 1);
  EXPECT_NE(err.find("the command-line mode"), std::string::npos) << err;
  EXPECT_EQ(install.Entries(), installEntries);
  EXPECT_EQ(data.Entries(), std::vector<std::string>{"Error.log"});
}

TEST_F(ExtractFolderTest, AnUnusableFolderIsRefused) {
  CTempFolder readOnlyTarget("xfolder_readonly");
  CReadOnlyFolder readOnly(readOnlyTarget.Path().string());
  WriteFile(work / "plain", "x");
  WriteFile(watched / kRotated, DataFileBytes({Call("Office", 75)}));
  struct SCase {
    std::string sFolder;
    const char *pReason;
  };
  std::vector<SCase> cases = {{(work / "missing").string(), "does not exist"},
                              {(work / "plain").string(), "is not a folder"},
                              {"", "--folder needs a folder"}};
  if (readOnly.Effective()) cases.push_back({readOnlyTarget.Path().string(), "is not writable"});
  for (const auto &c : cases) {
    for (const auto &mode : std::vector<std::vector<std::string>>{{"-p" + watched.string(), "-m" + mask}, {}}) {
      std::vector<std::string> args = {"--folder", c.sFolder};
      args.insert(args.end(), mode.begin(), mode.end());
      EXPECT_EQ(Run(args), 1) << c.sFolder;
      EXPECT_EQ(err.rfind("Extract: ", 0), 0u) << err;
      EXPECT_NE(err.find(c.pReason), std::string::npos) << err;
    }
  }
  EXPECT_EQ(Run({"-m" + mask, "--folder"}), 1);
  // Nothing was exported or logged anywhere.
  EXPECT_TRUE(fs::exists(watched / kRotated));
  EXPECT_FALSE(fs::exists(watched / "2004-05-17---10-30.txt"));
  EXPECT_TRUE(readOnlyTarget.Entries().empty());
  EXPECT_EQ(install.Entries(), installEntries);
}

TEST_F(ExtractFolderTest, HelpAndVersion) {
  EXPECT_EQ(Run({"--help"}), 0);
  for (const char *p : {"--folder DIR", "-pPath", "-mFileWithMask", "-b", "--database TARGET", "--summary FILE", "Error.log",
                        "Extract.ini", "--version"}) {
    EXPECT_NE(out.find(p), std::string::npos) << p;
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out.rfind("Extract (QEL accounting extractor) ", 0), 0u) << out;
  EXPECT_FALSE(fs::exists(install / "Error.log"));
}

}  // namespace
}  // namespace qel
