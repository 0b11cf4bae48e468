// The built windowed Extract under a private X server: "&Report..." opens the
// "Traffic report" window for the open data file, and "Save as web page..."
// writes the page "Extract --report --html" writes for that file (the steps
// driven by the program's test script).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "extract/ExtractProcess.h"
#include "report/ReportFixture.h"
#include "support/XvfbServer.h"

namespace qel {
namespace {

using namespace qel::test;

// The exit status, or -1 (killed after 30 s).
int Wait(pid_t pid) {
  int iStatus = 0;
  for (int i = 0; i < 3000; ++i) {
    if (::waitpid(pid, &iStatus, WNOHANG) == pid) return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &iStatus, 0);
  return -1;
}

TEST(ReportWindowTest, SavedWebPageIsTheCommandLinesPage) {
  CXvfbServer xvfb;
  if (!xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  xvfb.Use();
  CTempFolder install("report_window_install"), work("report_window_work");
  CopyProgramFolder(QEL_BIN_DIR, install.Path());
  const fs::path data = work / "2024-03-02---12-00.dat";
  WriteFile(data, DataFileBytes(FixtureCalls()));
  const auto run = [&](const std::vector<std::string> &arguments, const std::string &asScript) {
    return Wait(StartProgram((install / "Extract").string(), arguments,
                             SProgramRun{{}, work / "stdout.txt", work / "stderr.txt",
                                         {{"QEL_EXTRACT_TEST_SCRIPT", asScript}}}));
  };
  const auto output = [&] { return ReadFile(work / "stdout.txt") + ReadFile(work / "stderr.txt"); };

  const fs::path commandLine = work / "command-line.html";
  ASSERT_EQ(run({"--report", "--html", commandLine.string(), data.string()}, {}), 0) << output();
  ASSERT_FALSE(ReadFile(commandLine).empty());

  // "Save as web page..." is enabled once the report is shown.
  const fs::path window = work / "window.html";
  const std::string asScript = (work / "script.txt").string();
  WriteFile(asScript, "answer " + data.string() + "\ntrigger Action_Open\ntrigger Action_Report\nwait TReportForm\n" +
                          "answer " + window.string() + "\nclick SaveButton\nsay saved\nexit\n");
  ASSERT_EQ(run({}, asScript), 0) << output();
  EXPECT_NE(output().find("saved"), std::string::npos) << output();
  EXPECT_EQ(output().find("message:"), std::string::npos) << output();
  EXPECT_EQ(ReadFile(window), ReadFile(commandLine));
}

}  // namespace
}  // namespace qel
