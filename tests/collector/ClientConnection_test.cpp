// TClientConnection against a scripted unit: Close in each link and phase state, the
// reconnect of autostart, the setters' traces and the key rules.
#include "collector/ClientConnection.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "Common/SimpleRecord.h"
#include "FakeUnit.h"
#include "collector/link/KeyProvider.h"

namespace qel {
namespace {

using test::CFakeUnit;

class CRecordingHost : public CConnectionHost {
 public:
  void ConnectionTrace(TClientConnection &, const std::string &sText) override { traces.push_back(sText); }
  void ConnectionRecord(TClientConnection &, const SimpleRecord &) override { ++records; }
  void SetColumnText(TClientConnection &, const char *pCaption, const std::string &sText) override {
    cells[pCaption] = sText;
    cellHistory.push_back(std::string(pCaption) + "=" + sText);
  }
  bool AppendRecord(const std::uint8_t *, std::size_t, std::string &) override { return true; }

  bool Traced(const std::string &sText) const {
    return std::find(traces.begin(), traces.end(), sText) != traces.end();
  }
  std::vector<std::string> traces;
  std::map<std::string, std::string> cells;
  std::vector<std::string> cellHistory;
  int records = 0;
};

// Runs the main thread's events until the condition holds (false after the limit).
bool WaitUntil(const std::function<bool()> &condition, int iLimitMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ClientConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "collector_ClientConnection_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  std::unique_ptr<TClientConnection> Make(int iPort, bool bAutostart = false, int iCipher = 0) {
    SConnectionSetup setup;
    setup.name = "Unit";
    setup.address = "127.0.0.1";
    setup.port = iPort;
    setup.autostart = bAutostart;
    setup.cipher = iCipher;
    SConnectionTimings timings;
    timings.reconnectDelayMs = 200;
    timings.replyTimeoutMs = 2000;
    return std::make_unique<TClientConnection>(m_host, setup, timings);
  }
  CRecordingHost m_host;
};

TEST_F(ClientConnectionTest, CloseWhileDisconnectedDoesNothing) {
  auto pConnection = Make(1);
  pConnection->Close();
  EXPECT_TRUE(m_host.traces.empty());
  EXPECT_EQ(m_host.cells["State"], "Disconnected");
  EXPECT_EQ(m_host.cells["Mode"], " ");
  EXPECT_EQ(m_host.cells["Disc reason"], "");
  EXPECT_EQ(m_host.cells["Autostart"], "no");
  EXPECT_EQ(m_host.cells["Cipher"], "no");
  EXPECT_EQ(m_host.cells["Remote TCP port"], "1");
}

TEST_F(ClientConnectionTest, CloseWhileCallingClosesWithoutAProtocolMessage) {
  // A listener whose backlog is full leaves the next handshake unanswered.
  CFakeUnit unit(CFakeUnit::EScript::kSilent, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int iSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(unit.Port()));
    ::connect(iSocket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    fillers.push_back(iSocket);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  ASSERT_TRUE(WaitUntil([&] { return m_host.Traced("CALL"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(pConnection->LinkState(), kLinkCalling);
  pConnection->Close();
  ASSERT_TRUE(WaitUntil([&] { return pConnection->LinkState() == kLinkDisconnected && m_host.cells["State"] == "Disconnected"; }));
  EXPECT_TRUE(m_host.Traced("USER close"));
  EXPECT_EQ(m_host.cells["Disc reason"], "User closed");
  EXPECT_FALSE(m_host.Traced("OPEN"));
  for (int iSocket : fillers) ::close(iSocket);
}

TEST_F(ClientConnectionTest, CloseWhileAuthenticatingClosesTheSocket) {
  CFakeUnit unit(CFakeUnit::EScript::kSilent);
  unit.Serve();
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  ASSERT_TRUE(WaitUntil([&] { return !unit.Received().empty(); }));
  EXPECT_EQ(pConnection->PhaseState(), kPhaseConnected);
  pConnection->Close();
  // The thread's trace lines reach the host in order, before the row's last cell.
  ASSERT_TRUE(WaitUntil([&] { return !unit.SessionOpen() && m_host.cells["State"] == "Disconnected"; }));
  EXPECT_TRUE(m_host.Traced("USER close"));
  EXPECT_TRUE(m_host.Traced("DISC"));
  EXPECT_EQ(m_host.cells["Disc reason"], "User closed");
  EXPECT_EQ(unit.Received(), std::vector<std::uint8_t>({kMsgCollectorAuthentication}));
}

TEST_F(ClientConnectionTest, CloseWhileRequestingModesTerminatesTheSession) {
  CFakeUnit unit(CFakeUnit::EScript::kAuthThenSilent);
  unit.Serve();
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  // The trace line comes just before the send: wait until the unit has the request.
  ASSERT_TRUE(WaitUntil([&] { return unit.Received().size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return m_host.Traced("SEND Request available modes"); }));
  EXPECT_EQ(pConnection->PhaseState(), kPhaseAuthenticated);
  unit.HoldTerminateSession(true);
  pConnection->Close();
  EXPECT_TRUE(m_host.Traced("USER Terminate session"));
  EXPECT_EQ(m_host.cells["State"], "Disconnecting");
  EXPECT_EQ(pConnection->LinkState(), kLinkDisconnecting);
  pConnection->Close();
  EXPECT_TRUE(m_host.Traced("State: Disconnecting"));
  unit.HoldTerminateSession(false);
  ASSERT_TRUE(WaitUntil([&] { return m_host.Traced("DISC") && m_host.cells["State"] == "Disconnected"; }));
  EXPECT_EQ(m_host.cells["Disc reason"], "User closed");
  EXPECT_EQ(unit.Received(), std::vector<std::uint8_t>({kMsgCollectorAuthentication, kMsgRequestAvailableModes,
                                                        kMsgTerminateSession}));
}

TEST_F(ClientConnectionTest, CloseWhileSettingTheModeTerminatesTheSession) {
  CFakeUnit unit(CFakeUnit::EScript::kModesThenSilent);
  unit.Serve();
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  ASSERT_TRUE(WaitUntil([&] { return unit.Received().size() == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return m_host.Traced("SEND Mode setting"); }));
  EXPECT_EQ(pConnection->PhaseState(), kPhaseModeChosen);
  unit.HoldTerminateSession(true);
  pConnection->Close();
  EXPECT_TRUE(m_host.Traced("USER Terminate session"));
  EXPECT_EQ(pConnection->PhaseState(), kPhaseTerminatingSession);
  unit.HoldTerminateSession(false);
  ASSERT_TRUE(WaitUntil([&] { return m_host.Traced("DISC") && m_host.cells["State"] == "Disconnected"; }));
  // The unit's acknowledge reaches the waiting phase as an unexpected message.
  EXPECT_TRUE(m_host.Traced("RECV Incorrect message"));
  EXPECT_FALSE(m_host.Traced("SEND Terminate session"));
  EXPECT_EQ(unit.Received(), std::vector<std::uint8_t>({kMsgCollectorAuthentication, kMsgRequestAvailableModes,
                                                        kMsgModeSetting, kMsgTerminateSession}));
}

TEST_F(ClientConnectionTest, CloseInRunModeTerminatesModeThenSession) {
  CFakeUnit unit(CFakeUnit::EScript::kFull);
  unit.Serve();
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  ASSERT_TRUE(WaitUntil([&] { return pConnection->PhaseState() == kPhaseModeRunning; }));
  EXPECT_TRUE(m_host.Traced("CHNG mode - Simple -> Simple2k"));
  EXPECT_EQ(m_host.cells["Mode"], "Simple2k");
  EXPECT_EQ(m_host.cells["State"], "Connected");
  pConnection->Close();
  EXPECT_TRUE(m_host.Traced("USER Terminate mode"));
  ASSERT_TRUE(WaitUntil([&] { return m_host.Traced("DISC") && m_host.cells["State"] == "Disconnected"; }));
  EXPECT_TRUE(m_host.Traced("RECV Terminate mode acknowledge"));
  EXPECT_TRUE(m_host.Traced("SEND Terminate session"));
  EXPECT_TRUE(m_host.Traced("RECV Terminate session acknowledge"));
  EXPECT_EQ(m_host.cells["Disc reason"], "User closed");
  EXPECT_EQ(m_host.cells["Mode"], " ");
  // The row went through Disconnecting on its way back.
  EXPECT_NE(std::find(m_host.cellHistory.begin(), m_host.cellHistory.end(), "State=Disconnecting"),
            m_host.cellHistory.end());
  EXPECT_EQ(unit.Received(), std::vector<std::uint8_t>({kMsgCollectorAuthentication, kMsgRequestAvailableModes,
                                                        kMsgModeSetting, kMsgTerminateMode, kMsgTerminateSession}));
}

TEST_F(ClientConnectionTest, ChangingThePortWhileConnectedTerminatesTheSessionFirst) {
  CFakeUnit unit(CFakeUnit::EScript::kFull);
  unit.Serve();
  auto pConnection = Make(unit.Port());
  pConnection->Open();
  ASSERT_TRUE(WaitUntil([&] { return pConnection->PhaseState() == kPhaseModeRunning; }));
  const int iNewPort = unit.Port() == 65535 ? 65534 : unit.Port() + 1;
  pConnection->SetPort(iNewPort);
  const std::string sChange = "CHNG Port old:" + std::to_string(unit.Port()) + " new:" + std::to_string(iNewPort);
  const auto itTerminate = std::find(m_host.traces.begin(), m_host.traces.end(), "USER Terminate mode");
  const auto itChange = std::find(m_host.traces.begin(), m_host.traces.end(), sChange);
  ASSERT_NE(itTerminate, m_host.traces.end());
  ASSERT_NE(itChange, m_host.traces.end());
  EXPECT_LT(itTerminate - m_host.traces.begin(), itChange - m_host.traces.begin());
  EXPECT_EQ(m_host.cells["Remote TCP port"], std::to_string(iNewPort));
  // The session still ends in order on the old connection.
  ASSERT_TRUE(WaitUntil([&] { return m_host.Traced("DISC") && m_host.cells["State"] == "Disconnected"; }));
  EXPECT_TRUE(m_host.Traced("RECV Terminate session acknowledge"));
  EXPECT_EQ(m_host.cells["Disc reason"], "User closed");
  EXPECT_EQ(pConnection->Port(), iNewPort);
}

TEST_F(ClientConnectionTest, AutostartRedialsAnUnreachableUnit) {
  int iPort = 0;
  {
    CFakeUnit closed(CFakeUnit::EScript::kSilent);  // a port that refuses once the unit is gone
    iPort = closed.Port();
  }
  auto pConnection = Make(iPort, true);
  ASSERT_TRUE(WaitUntil([&] {
    return std::count(m_host.traces.begin(), m_host.traces.end(), std::string("CALL")) >= 2;
  }));
  const std::vector<std::string> expected = {"CALL", "AUTO start", "AUTO end", "CALL"};
  std::vector<std::string> relevant;
  for (const auto &s : m_host.traces) {
    if (s == "CALL" || s == "AUTO start" || s == "AUTO end") relevant.push_back(s);
  }
  relevant.resize(4);
  EXPECT_EQ(relevant, expected);
  EXPECT_EQ(m_host.cells["Disc reason"], "TCP open error");
  pConnection->SetAutostart(false);
  EXPECT_TRUE(m_host.Traced("CHNG auto"));
}

TEST_F(ClientConnectionTest, SettersTraceTheirChanges) {
  auto pConnection = Make(1000);
  pConnection->SetPort(1001);
  pConnection->SetAddress("pbx.example");
  pConnection->SetName("Unit");  // unchanged: no trace
  pConnection->SetName("Other");
  pConnection->SetCipher(1);
  pConnection->SetCipher(0);
  const std::vector<std::string> expected = {"CHNG Port old:1000 new:1001", "CHNG IP old:127.0.0.1 new:pbx.example",
                                             "CHNG Name - Unit -> Other", "CHNG cipher - No -> RC6",
                                             "CHNG cipher - RC6 -> No"};
  EXPECT_EQ(m_host.traces, expected);
  EXPECT_EQ(m_host.cells["Remote TCP port"], "1001");
  EXPECT_EQ(m_host.cells["Remote IP address"], "pbx.example");
  EXPECT_EQ(m_host.cells["QEL Name"], "Other");
}

TEST_F(ClientConnectionTest, KeyRules) {
  auto pConnection = Make(1, false, 1);
  EXPECT_TRUE(pConnection->IsCipherKeyed());  // default key
  pConnection->SetKeySpecification(false);     // user key, none stored
  EXPECT_FALSE(pConnection->IsCipherKeyed());
  std::vector<std::uint8_t> key20(20, 'k');
  pConnection->ChangeKey(key20.data(), key20.size());
  EXPECT_EQ(pConnection->UserKey(), std::vector<std::uint8_t>(16, 'k'));
  EXPECT_TRUE(pConnection->IsCipherKeyed());
  pConnection->ChangeKey(key20.data(), 15);
  EXPECT_TRUE(pConnection->UserKey().empty());
  EXPECT_FALSE(pConnection->IsCipherKeyed());
  // Without a usable key no attempt is made.
  pConnection->Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QCoreApplication::processEvents();
  EXPECT_FALSE(m_host.Traced("CALL"));
}

}  // namespace
}  // namespace qel
