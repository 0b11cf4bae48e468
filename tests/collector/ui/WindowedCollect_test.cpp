// End to end: the built windowed Collect under a private Xvfb against pbxsim, driven and
// read through its test channel (QEL_COLLECT_TEST_CHANNEL).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../ProcessSupport.h"
#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "support/XvfbServer.h"

namespace qel {
namespace {

using namespace test;

class WindowedCollectTest : public ::testing::Test {
 protected:
  WindowedCollectTest() : m_folder("windowed") { std::filesystem::create_directory(Channel()); }

  std::filesystem::path Channel() const { return m_folder.Path() / "channel"; }

  void StartCollect(CChildProcess &collect, const std::string &sTag = "collect") {
    // A new process counts its answers from 1.
    m_iSequence = 0;
    std::error_code error;
    std::filesystem::remove(Channel() / "state", error);
    ::setenv("QEL_COLLECT_TEST_CHANNEL", Channel().c_str(), 1);
    ASSERT_TRUE(collect.Start(m_folder.File("Collect"), {}, m_folder.File(sTag + ".out"), m_folder.File(sTag + ".err")));
    ::unsetenv("QEL_COLLECT_TEST_CHANNEL");
    // A generous bound: a sanitizer build on a loaded machine starts slowly.
    ASSERT_TRUE(WaitFor([&] { return !Send({"dump"}, 300).empty(); }, 60000)) << ReadWholeFile(m_folder.File(sTag + ".err"));
  }

  // One batch of commands; the state the window answers with ("" without an answer).
  std::string Send(const std::vector<std::string> &commands, int iLimitMs = 5000) {
    ++m_iSequence;
    {
      std::ofstream out(Channel() / "command.tmp");
      out << "#seq " << m_iSequence << "\n";
      for (const auto &s : commands) out << s << "\n";
    }
    std::filesystem::rename(Channel() / "command.tmp", Channel() / "command");
    std::string sState;
    const std::string sSeq = "seq " + std::to_string(m_iSequence) + "\n";
    WaitFor([&] {
      sState = ReadWholeFile(Channel() / "state");
      return sState.rfind(sSeq, 0) == 0;
    }, iLimitMs);
    if (sState.rfind(sSeq, 0) != 0) {
      // A batch nobody answered is taken back, so that the next start does not read it.
      std::error_code error;
      std::filesystem::remove(Channel() / "command", error);
      return {};
    }
    return sState;
  }

  // The line of the state that starts with the prefix.
  static std::string Line(const std::string &sState, const std::string &sPrefix) {
    std::istringstream in(sState);
    std::string sLine;
    while (std::getline(in, sLine)) {
      if (sLine.rfind(sPrefix, 0) == 0) return sLine;
    }
    return {};
  }
  static int Field(const std::string &sLine, const std::string &sKey) {
    const auto at = sLine.find(" " + sKey + "=") != std::string::npos ? sLine.find(" " + sKey + "=") + 1 : sLine.find("\t" + sKey + "=") + 1;
    if (at == 0) return -1;
    return std::atoi(sLine.c_str() + at + sKey.size() + 1);
  }

  std::size_t StoredRecords() {
    const auto s = ReadWholeFile(m_folder.File("Simple.dat"));
    return s.size() < kDataFileHeaderSize ? 0 : (s.size() - kDataFileHeaderSize) / sizeof(SimpleRecord);
  }

  void Stop(CChildProcess &collect) {
    collect.Signal(SIGTERM);
    int iStatus = -1;
    ASSERT_TRUE(collect.Wait(15000, iStatus));
    EXPECT_EQ(iStatus, 0);
  }

  CXvfbServer m_xvfb;
  CInstallFolder m_folder;
  int m_iSequence = 0;
  std::string m_sOut;
  std::string m_sErr;
};

TEST_F(WindowedCollectTest, RecordsTracesStatesLayoutAndSecondStart) {
  if (!m_xvfb.Available()) GTEST_SKIP() << "Xvfb is not available";
  m_xvfb.Use();
  CChildProcess simA, simB;
  const int iPortA = StartSimulator(m_folder, simA, {"--events", "30", "--rate", "0", "--quiet"}, "simA");
  const int iPortB = StartSimulator(m_folder, simB, {"--events", "0", "--quiet"}, "simB");
  ASSERT_GT(iPortA, 0);
  ASSERT_GT(iPortB, 0);
  {
    std::ofstream ini(m_folder.File("Collect.ini"));
    ini << "[Setting]\nNumberOfConnections=2\nMaximal Events=10\n"
        << "[Connection 0]\nName=Unit-A\nIPAddress=127.0.0.1\nPort=" << iPortA << "\nAutoStart=1\n"
        << "[Connection 1]\nName=Unit-B\nIPAddress=127.0.0.1\nPort=" << iPortB << "\nAutoStart=0\n";
  }
  CChildProcess collect;
  StartCollect(collect);
  Send({"select Unit-A", "trigger Options_ShowEvent"});
  Send({"select Unit-A", "trigger Options_ShowCallData"});

  // Records arrive in the call events window and in "Simple.dat"; the trace stays bounded.
  std::string sState;
  ASSERT_TRUE(WaitFor([&] {
    sState = Send({"dump"});
    return Field(Line(sState, "windows\tUnit-A"), "calls") == 30 && StoredRecords() == 30;
  }, 15000)) << sState;
  const std::string sWindows = Line(sState, "windows\tUnit-A");
  EXPECT_GT(Field(sWindows, "trace"), 0);
  EXPECT_LE(Field(sWindows, "trace"), 10);
  EXPECT_EQ(Field(sWindows, "traceShown"), 1);
  EXPECT_EQ(Field(sWindows, "callsShown"), 1);

  // Connect and Disconnect from the list change the State cell.
  Send({"select Unit-B", "trigger Options_Connect"});
  ASSERT_TRUE(WaitFor([&] { return Line(Send({"dump"}), "row\tUnit-B").find("\tConnected\t") != std::string::npos; }, 10000));
  Send({"select Unit-B", "trigger Options_Disconnect"});
  ASSERT_TRUE(WaitFor([&] { return Line(Send({"dump"}), "row\tUnit-B").find("\tDisconnected\t") != std::string::npos; }, 10000));

  // The layout written at the end is read back at the next start.
  Send({"move-main 40,50"});
  Stop(collect);
  CChildProcess again;
  StartCollect(again, "again");
  sState = Send({"dump"});
  const std::string sWindow = Line(sState, "window ");
  EXPECT_EQ(Field(sWindow, "x"), 40) << sState;
  EXPECT_EQ(Field(sWindow, "y"), 50) << sState;

  // A second Collect brings this one to the front and exits 0.
  Send({"minimize"});
  ASSERT_TRUE(WaitFor([&] { return Field(Line(Send({"dump"}), "window "), "minimized") == 1; }, 5000));
  int iStatus = -1;
  EXPECT_EQ(RunProgram(m_folder.File("Collect"), {}, m_sOut, m_sErr), 0) << m_sErr;
  ASSERT_TRUE(WaitFor([&] { return Field(Line(Send({"dump"}), "window "), "minimized") == 0; }, 5000));
  // SIGTERM ends the program as Exit does, even with a dialog open.
  Send({"trigger Options_Add"});
  Stop(again);
  EXPECT_NE(ReadWholeFile(m_folder.File("Collect.ini")).find("[Toolbars]"), std::string::npos);
  (void)iStatus;
}

}  // namespace
}  // namespace qel
