// End-to-end: `Collect --status` asks the running headless Collector of its folder: the
// lines of its units, the JSON form, and the exit status a monitoring check reads.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <sstream>

#include "ProcessSupport.h"
#include "collector/CollectorStatus.h"

namespace qel {
namespace {

using namespace test;

// A loopback port that refuses connections (bound, never listening) while the object lives.
class CRefusedPort {
 public:
  CRefusedPort() : m_iSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uiLength = sizeof address;
    if (m_iSocket >= 0 && ::bind(m_iSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr *>(&address), &uiLength) == 0) {
      m_iPort = ntohs(address.sin_port);
    }
  }
  ~CRefusedPort() {
    if (m_iSocket >= 0) ::close(m_iSocket);
  }
  CRefusedPort(const CRefusedPort &) = delete;
  CRefusedPort &operator=(const CRefusedPort &) = delete;
  int Port() const { return m_iPort; }

 private:
  int m_iSocket;
  int m_iPort = 0;
};

std::vector<std::string> Lines(const std::string &sText) {
  std::vector<std::string> lines;
  std::istringstream stream(sText);
  for (std::string sLine; std::getline(stream, sLine);) lines.push_back(sLine);
  return lines;
}

std::vector<std::string> Cells(const std::string &sLine) {
  std::vector<std::string> cells;
  std::size_t uiStart = 0;
  for (;;) {
    const std::size_t uiTab = sLine.find('\t', uiStart);
    cells.push_back(sLine.substr(uiStart, uiTab - uiStart));
    if (uiTab == std::string::npos) return cells;
    uiStart = uiTab + 1;
  }
}

bool IsLocalMoment(const std::string &sText) {
  return sText.size() == 19 && sText[4] == '-' && sText[7] == '-' && sText[10] == ' ' && sText[13] == ':' &&
         sText[16] == ':';
}

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() : m_folder("status") { ::unsetenv("JOURNAL_STREAM"); }

  int Run(const std::vector<std::string> &args) { return RunProgram(m_folder.File("Collect"), args, m_sOut, m_sErr); }
  void StartCollector(CChildProcess &collector) {
    ASSERT_TRUE(collector.Start(m_folder.File("Collect"), {"--headless", "--reconnect-delay=200"},
                                m_folder.File("collect.out"), m_folder.File("collect.err")));
  }
  int StopCollector(CChildProcess &collector) {
    collector.Signal(SIGTERM);
    int iStatus = -1;
    EXPECT_TRUE(collector.Wait(60000, iStatus));
    return iStatus;
  }
  std::string CollectorErr() { return ReadWholeFile(m_folder.File("collect.err")); }

  CInstallFolder m_folder;
  std::string m_sOut;
  std::string m_sErr;
};

TEST_F(StatusTest, NoCollectorAndBadOptionsExitWithOne) {
  EXPECT_EQ(Run({"--status"}), 1);
  EXPECT_EQ(m_sErr, "Collect: no Collector is running in " + m_folder.Path().string() + ".\n");
  EXPECT_TRUE(m_sOut.empty());
  EXPECT_EQ(Run({"--status", "--verbose"}), 1);
  EXPECT_NE(m_sErr.find("unknown option --verbose for --status"), std::string::npos) << m_sErr;
}

TEST_F(StatusTest, ShowsEachUnitAndFailsWhileAnAutostartUnitIsDown) {
  CChildProcess sim;
  const int iPort = StartSimulator(m_folder, sim, {"--events", "1000000", "--rate", "200", "--quiet"});
  ASSERT_GT(iPort, 0);
  CRefusedPort refused;
  ASSERT_GT(refused.Port(), 0);
  ASSERT_EQ(Run({"--add", "PBX-1", "127.0.0.1", std::to_string(iPort), "--autostart"}), 0) << m_sErr;
  // A unit without autostart may be down without failing the check.
  ASSERT_EQ(Run({"--add", "Spare", "127.0.0.1", std::to_string(refused.Port())}), 0) << m_sErr;

  {
    CChildProcess collector;
    StartCollector(collector);
    // Healthy once PBX-1 is connected and has sent call events.
    ASSERT_TRUE(WaitFor(
        [&] {
          if (Run({"--status"}) != 0) return false;
          const auto lines = Lines(m_sOut);
          return lines.size() == 4 && Cells(lines[1]).size() == 6 && Cells(lines[1])[5] != "0";
        },
        20000))
        << m_sOut << m_sErr << CollectorErr();
    const auto lines = Lines(m_sOut);
    EXPECT_EQ(lines[0], "Name\tState\tAutostart\tConnected since\tLast call event\tEvents today");
    const auto unit = Cells(lines[1]);
    EXPECT_EQ(unit[0], "PBX-1");
    EXPECT_EQ(unit[1], "Connected");
    EXPECT_EQ(unit[2], "yes");
    EXPECT_TRUE(IsLocalMoment(unit[3])) << unit[3];
    EXPECT_TRUE(IsLocalMoment(unit[4])) << unit[4];
    EXPECT_LE(unit[3], unit[4]);
    EXPECT_EQ(lines[2], "Spare\tDisconnected\tno\t-\t-\t0");
    EXPECT_EQ(lines[3], "Database\tnone");

    // The JSON form says the same, and the count grows while the unit sends.
    ASSERT_EQ(Run({"--status", "--json"}), 0) << m_sErr;
    ASSERT_EQ(Lines(m_sOut).size(), 1u) << m_sOut;
    const auto status = StatusFromJson(Lines(m_sOut)[0]);
    ASSERT_TRUE(status) << m_sOut;
    EXPECT_EQ(status->folder, m_folder.Path().string());
    ASSERT_EQ(status->units.size(), 2u);
    EXPECT_GE(status->units[0].eventsToday, std::stoull(unit[5]));
    EXPECT_FALSE(status->database);
    EXPECT_NE(m_sOut.find("\"healthy\":true"), std::string::npos) << m_sOut;
    EXPECT_EQ(StopCollector(collector), 0) << CollectorErr();
  }

  // An autostart unit that cannot be reached fails the check, in both forms.
  ASSERT_EQ(Run({"--add", "PBX-2", "localhost", std::to_string(refused.Port()), "--autostart"}), 0) << m_sErr;
  CChildProcess collector;
  StartCollector(collector);
  ASSERT_TRUE(WaitFor([&] { return Run({"--status"}) == 1 && Lines(m_sOut).size() == 5; }, 20000))
      << m_sOut << m_sErr << CollectorErr();
  bool bFound = false;
  for (const auto &sLine : Lines(m_sOut)) {
    const auto cells = Cells(sLine);
    if (cells[0] != "PBX-2") continue;
    bFound = true;
    EXPECT_NE(cells[1], "Connected");
    EXPECT_EQ(cells[3], "-");
    EXPECT_EQ(cells[5], "0");
  }
  EXPECT_TRUE(bFound) << m_sOut;
  EXPECT_TRUE(m_sErr.empty()) << m_sErr;
  EXPECT_EQ(Run({"--status", "--json"}), 1);
  EXPECT_NE(m_sOut.find("\"healthy\":false"), std::string::npos) << m_sOut;
  EXPECT_EQ(StopCollector(collector), 0) << CollectorErr();
  sim.Signal(SIGTERM);
}

}  // namespace
}  // namespace qel
