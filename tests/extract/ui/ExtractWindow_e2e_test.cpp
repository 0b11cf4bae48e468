// The built windowed Extract under a private X server: a data file opened,
// exported through the export dialog with a mask (the dialogs driven by the
// program's test script), compared with what the command line writes for the
// same mask; "Append" adds no title line; SIGTERM closes it like "&Exit".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef QEL_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "extract/ExtractProcess.h"
#include "extract/TestData.h"
#include "support/XvfbServer.h"

namespace qel {
namespace {

using namespace qel::test;

#ifdef QEL_HAVE_XCB
// The captions of the top-level windows of the display (_NET_WM_NAME), as
// the window system shows them.
std::vector<std::string> TopLevelCaptions(const std::string &asDisplay) {
  std::vector<std::string> captions;
  xcb_connection_t *pConnection = xcb_connect(asDisplay.c_str(), nullptr);
  if (xcb_connection_has_error(pConnection) == 0) {
    const char kName[] = "_NET_WM_NAME";
    xcb_intern_atom_reply_t *pAtom = xcb_intern_atom_reply(
        pConnection, xcb_intern_atom(pConnection, 0, sizeof kName - 1, kName), nullptr);
    const xcb_screen_t *pScreen = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data;
    xcb_query_tree_reply_t *pTree =
        xcb_query_tree_reply(pConnection, xcb_query_tree(pConnection, pScreen->root), nullptr);
    if (pAtom != nullptr && pTree != nullptr) {
      const xcb_window_t *pChildren = xcb_query_tree_children(pTree);
      for (int i = 0; i < xcb_query_tree_children_length(pTree); ++i) {
        xcb_get_property_reply_t *pName = xcb_get_property_reply(
            pConnection,
            xcb_get_property(pConnection, 0, pChildren[i], pAtom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (pName == nullptr) continue;
        const int iLength = xcb_get_property_value_length(pName);
        if (iLength > 0) captions.emplace_back(static_cast<const char *>(xcb_get_property_value(pName)), iLength);
        std::free(pName);
      }
    }
    std::free(pTree);
    std::free(pAtom);
  }
  xcb_disconnect(pConnection);
  return captions;
}
#endif

class ExtractWindowTest : public ::testing::Test {
 protected:
  ExtractWindowTest() : install("window_install"), work("window_work") {
    CopyProgramFolder(QEL_BIN_DIR, install.Path());
  }

  // Starts Extract (arguments as given) with the environment; stdout and
  // stderr go to files of the work folder.
  pid_t Start(const std::vector<std::string> &arguments, const std::string &asScript, const fs::path &cwd = {}) {
    return StartProgram((install / "Extract").string(), arguments,
                        SProgramRun{cwd, work / "stdout.txt", work / "stderr.txt",
                                    {{"QEL_EXTRACT_TEST_SCRIPT", asScript}}});
  }
  // The exit status, or -1 (killed after 20 s).
  int Wait(pid_t pid) {
    int iStatus = 0;
    for (int i = 0; i < 2000; ++i) {
      if (::waitpid(pid, &iStatus, WNOHANG) == pid) return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &iStatus, 0);
    return -1;
  }
  std::string Output() { return ReadFile(work / "stdout.txt") + ReadFile(work / "stderr.txt"); }
  // Whether the program's test script said "ready" on the standard output within 10 s.
  bool SaysReady() {
    for (int i = 0; i < 1000; ++i) {
      if (ReadFile(work / "stdout.txt").find("ready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  CTempFolder install, work;
};

TEST_F(ExtractWindowTest, ExportThroughTheDialogMatchesTheCommandLineAndAppendWritesNoTitle) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  xvfb.Use();

  const fs::path watched = work / "watched";
  fs::create_directories(watched);
  const fs::path data = watched / "2006-01-01---12-00.dat";
  std::vector<SimpleRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(Call(i % 2 ? "Office" : "Branch", 10 + i, i % 9 == 7 ? 6 : i % 5, i % 4 == 0 ? 0 : 1, i % 5));
  }
  WriteFile(data, DataFileBytes(records));
  const std::string asMask = (work / "billing.msk").string();
  WriteFile(asMask, MaskText({0, 3, 1, 13, 27}, 0, true));

  // The command line writes 2006-01-01---12-00.txt beside the data file.
  ASSERT_EQ(Wait(Start({"-p" + watched.string(), "-m" + asMask}, {})), 0) << Output();
  const std::string asCommandLine = ReadFile(watched / "2006-01-01---12-00.txt");
  const std::size_t uiTitleEnd = asCommandLine.find("\r\n") + 2;
  ASSERT_GT(asCommandLine.size(), uiTitleEnd);

  const std::string asOut = (work / "out.txt").string();
  const std::string asScript = (work / "script.txt").string();
  auto exportSteps = [&](bool bAppend) {
    std::string s = "trigger Action_Save\nselect NonSelectedList\nclick AddButton\nclick NextButton\nwait TExportDlg\n";
    s += "answer " + asMask + "\nclick LoadMaskButton\n";
    s += "answer " + (work / "out").string() + "\n";   // ".txt" is added
    if (bAppend) s += "exists append\n";
    s += "click ExportButton\ngone TExportDlg\n";
    return s;
  };
  WriteFile(asScript, "answer " + data.string() + "\ntrigger Action_Open\n" + exportSteps(false) + exportSteps(true) +
                          "say done\nexit\n");
  ASSERT_EQ(Wait(Start({}, asScript)), 0) << Output();
  EXPECT_NE(Output().find("done"), std::string::npos) << Output();
  EXPECT_NE(Output().find("question: exists -> append"), std::string::npos) << Output();
  EXPECT_EQ(Output().find("message:"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(asOut), asCommandLine + asCommandLine.substr(uiTitleEnd));
  // "&Exit" wrote the window and toolbar keys.
  const std::string asIni = ReadFile(install / "Extract.ini");
  EXPECT_NE(asIni.find("WindowState=0"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("Tools Visible=1"), std::string::npos) << asIni;
}

TEST_F(ExtractWindowTest, SigtermClosesLikeExit) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  xvfb.Use();
  // A stored window place is applied, and written back on SIGTERM.
  WriteFile(install / "Extract.ini", "[Setting]\r\nTop=40\r\nLeft=30\r\nWidth=600\r\nHeight=400\r\n");
  const std::string asScript = (work / "script.txt").string();
  // SIGTERM arrives while the settings dialog is open.
  WriteFile(asScript, "wait TMainForm\ntrigger Action_Setting\nwait TSettingDialog\nsay ready\n");
  const pid_t pid = Start({}, asScript);
  ASSERT_TRUE(SaysReady()) << Output();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << Output();
  const std::string asIni = ReadFile(install / "Extract.ini");
  EXPECT_NE(asIni.find("Width=600"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("Height=400"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("WindowState=0"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("Menu Float=0"), std::string::npos) << asIni;
}

// SIGTERM while a data file far too large to read in the test's time (a sparse
// file of 256 GiB) is being read behind its progress dialog: the reading is
// given up and the program ends like "&Exit".
TEST_F(ExtractWindowTest, SigtermWhileReadingAHugeFileEndsTheProgram) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  xvfb.Use();
  const fs::path data = work / "huge.dat";
  WriteFile(data, DataFileBytes({Call("Office", 30, 1, 1, 1)}));
  ASSERT_EQ(::truncate(data.c_str(), int64_t{256} << 30), 0);
  const std::string asScript = (work / "script.txt").string();
  WriteFile(asScript, "answer " + data.string() + "\ntrigger Action_Open\nwait TReadMeter\nsay ready\n");
  const pid_t pid = Start({}, asScript);
  ASSERT_TRUE(SaysReady()) << Output();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << Output();
  EXPECT_NE(ReadFile(install / "Extract.ini").find("WindowState=0"), std::string::npos);
}

// SIGTERM while the run asks whether to overwrite the output file: the
// question is answered "Cancel", the file keeps what it held, and the
// program ends like "&Exit".
TEST_F(ExtractWindowTest, SigtermDuringTheOverwriteQuestionCancelsAndCloses) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  xvfb.Use();
  const fs::path data = work / "calls.dat";
  WriteFile(data, DataFileBytes({Call("Office", 30, 1, 1, 1), Call("Office", 40, 1, 0, 1)}));
  const std::string asMask = (work / "billing.msk").string();
  WriteFile(asMask, MaskText({0, 3}, 0, true));
  const fs::path out = work / "out.txt";
  WriteFile(out, "kept\r\n");
  const std::string asScript = (work / "script.txt").string();
  WriteFile(asScript, "answer " + data.string() + "\ntrigger Action_Open\ntrigger Action_Save\nselect NonSelectedList\n"
                      "click AddButton\nclick NextButton\nwait TExportDlg\nanswer " + asMask +
                      "\nclick LoadMaskButton\nanswer " + out.string() +
                      "\nexists window\nclick ExportButton\nwait TQuestDialog\nsay ready\n");
  const pid_t pid = Start({}, asScript);
  ASSERT_TRUE(SaysReady()) << Output();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << Output();
  EXPECT_NE(Output().find("question: window -> closed"), std::string::npos) << Output();
  EXPECT_EQ(ReadFile(out), "kept\r\n");
  EXPECT_NE(ReadFile(install / "Extract.ini").find("WindowState=0"), std::string::npos);
}

// The desktop entry's start: "--open FILE" with a name relative to the
// current folder opens the file by its full path, and the captions are the
// program's own (the window system adds nothing to them).
TEST_F(ExtractWindowTest, OpenFromTheDesktopCaptionsTheFullPath) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
#ifndef QEL_HAVE_XCB
  GTEST_SKIP() << "built without the X client library";
#else
  xvfb.Use();
  WriteFile(work / "calls.dat", DataFileBytes({Call("Office", 30, 1, 1, 1)}));
  const pid_t pid = Start({"--open", "calls.dat"}, {}, work.Path());
  const std::string asWanted = "QEL accounting extractor - " + (work / "calls.dat").string();
  std::vector<std::string> captions;
  bool bFound = false;
  for (int i = 0; i < 1000 && !bFound; ++i) {
    captions = TopLevelCaptions(xvfb.Display());
    bFound = std::find(captions.begin(), captions.end(), asWanted) != captions.end();
    if (!bFound) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << Output();
  std::string asSeen;
  for (const std::string &asCaption : captions) asSeen += "\n  " + asCaption;
  EXPECT_TRUE(bFound) << "captions:" << asSeen;
#endif
}

TEST_F(ExtractWindowTest, UnreachableDisplayNamesTheCommandLineMode) {
  ::setenv("DISPLAY", ":65001", 1);   // no server listens there
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  EXPECT_EQ(Wait(Start({}, {})), 1) << Output();
  EXPECT_NE(Output().find("command-line mode: Extract [-pPath] -mFileWithMask [-b]"), std::string::npos) << Output();
  EXPECT_FALSE(fs::exists(install / "Extract.ini"));
}

}  // namespace
}  // namespace qel
