// Whole link sessions: the Collector's phases against the simulated unit, in
// process and against the built pbxsim program, clear and enciphered, in both
// call event modes, and with every fault the simulator can inject.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>

#include "CollectorHarness.h"
#include "EventGenerator.h"
#include "PbxSimulator.h"
#include "collector/link/Frames.h"
#include "collector/link/LinkProtocol.h"
#include "collector/link/SocketStream.h"
#include "support/TempFolder.h"

using namespace qel;
using namespace qel::pbxsim;
using qel::test::CollectorConfig;
using qel::test::CollectorResult;
using qel::test::RunCollectorSession;

namespace {

const std::vector<uint8_t> kKey16 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
std::vector<uint8_t> Key(std::size_t uiLength) {
  std::vector<uint8_t> key(uiLength);
  for (std::size_t i = 0; i < uiLength; ++i) key[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
  return key;
}

// One simulator in this process, serving one session (unless told otherwise)
// on a free port of 127.0.0.1.
class SimRunner {
 public:
  explicit SimRunner(SimOptions options) {
    options.listenHost = "127.0.0.1";
    options.uiListenPort = 0;
    options.bKeepSent = true;
    if (options.uiSessions == 0) options.uiSessions = 1;
    m_pSimulator = std::make_unique<CPbxSimulator>(std::move(options), [this](const std::string &line) {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_lines.push_back(line);
    });
    std::string error;
    m_bStarted = m_pSimulator->Start(error);
    EXPECT_TRUE(m_bStarted) << error;
    if (m_bStarted) m_thread = std::thread([this]() { m_pSimulator->Serve(); });
  }
  ~SimRunner() {
    m_pSimulator->Stop();
    if (m_thread.joinable()) m_thread.join();
  }
  uint16_t Port() const { return m_pSimulator->Port(); }
  // Waits until the simulator has served its sessions and printed its summary.
  void Finish() {
    if (m_thread.joinable()) m_thread.join();
  }
  CPbxSimulator &Simulator() { return *m_pSimulator; }
  bool Logged(const std::string &part) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (const std::string &line : m_lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(m_mtx);
    std::string text = "simulator:";
    for (const std::string &line : m_lines) text += "\n  " + line;
    return text;
  }

 private:
  std::unique_ptr<CPbxSimulator> m_pSimulator;
  std::thread m_thread;
  bool m_bStarted = false;
  std::mutex m_mtx;
  std::vector<std::string> m_lines;
};

SimOptions FastOptions(uint32_t uiEvents, const char *pModes = "1,3") {
  SimOptions options;
  options.uiEvents = uiEvents;
  options.uiRate = 0;
  ParseModeList(pModes, options.modes);
  options.uiSeed = 20260101;
  return options;
}

// The records the Collector received equal the records the unit sent, byte for
// byte, once the unit name that the Collector fills in is set.
void ExpectSameRecords(const std::vector<SimpleRecord> &received, std::vector<SimpleRecord> expected,
                       const std::string &unitName) {
  ASSERT_EQ(received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    StoreText(expected[i].unitName, kUnitNameSize, unitName.c_str());
    const auto *pGot = reinterpret_cast<const uint8_t *>(&received[i]);
    const auto *pWant = reinterpret_cast<const uint8_t *>(&expected[i]);
    for (std::size_t uiOffset = 0; uiOffset < sizeof(SimpleRecord); ++uiOffset) {
      if (pGot[uiOffset] != pWant[uiOffset]) {
        ADD_FAILURE() << "record " << i << " differs first at offset " << uiOffset << ": got "
                      << int(pGot[uiOffset]) << ", expected " << int(pWant[uiOffset]);
        break;
      }
    }
  }
}

struct SessionCase {
  const char *pName;
  const char *pModes;
  uint8_t uiExpectedMode;
  uint8_t uiCipher;
  std::size_t uiKeyLength;  // 0 = the built-in default key
};

class PbxSimSession : public ::testing::TestWithParam<SessionCase> {};

void PrintTo(const SessionCase &c, std::ostream *pOut) { *pOut << c.pName; }

}  // namespace

TEST_P(PbxSimSession, CompleteSessionDeliversEveryRecord) {
  const SessionCase &c = GetParam();
  SimOptions options = FastOptions(25, c.pModes);
  std::vector<uint8_t> key = c.uiKeyLength ? Key(c.uiKeyLength) : std::vector<uint8_t>{};
  if (c.uiCipher == kCipherRC6) {
    if (c.uiKeyLength)
      options.key = key;
    else
      options.bDefaultKey = true;
  }
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiCipherType = c.uiCipher;
  config.key = key;
  config.uiEvents = 25;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();

  EXPECT_EQ(result.failedPhase, "") << result.TraceText() << "\n" << sim.Log();
  EXPECT_EQ(result.uiMode, c.uiExpectedMode);
  for (const char *pLine : {"SEND Collector authentication", "RECV Agent authentication", "RECV Indicate available modes",
                            "RECV Mode accepted", "RECV Terminate mode acknowledge",
                            "RECV Terminate session acknowledge"})
    EXPECT_TRUE(result.Traced(pLine)) << pLine << "\n" << result.TraceText();
  EXPECT_FALSE(result.Traced("SEND Invalid message")) << result.TraceText();
  EXPECT_TRUE(result.reasons.empty()) << result.TraceText();

  std::vector<SimpleRecord> sent = sim.Simulator().SentRecords();
  ExpectSameRecords(result.records, sent, config.unitName);
  // What went out is what the seed gives: the records file of a run can be
  // foretold from its options.
  CEventGenerator generator(options.uiSeed);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SimpleRecord expected = generator.Next(c.uiExpectedMode);
    EXPECT_EQ(std::memcmp(&expected, &sent[i], sizeof expected), 0) << "record " << i;
  }

  SimSummary summary = sim.Simulator().Summary();
  EXPECT_EQ(summary.uiSessions, 1u);
  EXPECT_EQ(summary.uiEventsSent, 25u);
  EXPECT_EQ(summary.uiInvalidReceived, 0u);
  EXPECT_EQ(summary.uiUnexpectedReceived, 0u);
  EXPECT_TRUE(sim.Logged(c.uiCipher ? "#1 RECV Collector authentication (RC6)"
                                    : "#1 RECV Collector authentication (clear)"))
      << sim.Log();
  EXPECT_TRUE(sim.Logged("#1 RECV Terminate session")) << sim.Log();
  EXPECT_TRUE(sim.Logged("pbxsim: summary: 1 sessions, 25 call events sent, 0 invalid messages received"))
      << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndCiphers, PbxSimSession,
    ::testing::Values(SessionCase{"SimpleClear", "1", kModeSimple, kCipherNone, 0},
                      SessionCase{"Simple2kClear", "1,3", kModeSimple2k, kCipherNone, 0},
                      SessionCase{"SimpleDefaultKey", "1,2", kModeSimple, kCipherRC6, 0},
                      SessionCase{"Simple2kDefaultKey", "3", kModeSimple2k, kCipherRC6, 0},
                      SessionCase{"Simple2kUserKey32", "4,3,2,1", kModeSimple2k, kCipherRC6, 32},
                      SessionCase{"SimpleUserKey24", "1", kModeSimple, kCipherRC6, 24},
                      SessionCase{"Simple2kUserKey16", "1,3", kModeSimple2k, kCipherRC6, 16}),
    [](const ::testing::TestParamInfo<SessionCase> &info) { return std::string(info.param.pName); });

TEST(PbxSimLink, UserTerminateEncipheredIsAcknowledged) {
  // The user's "Terminate mode" carries the session's cipher; the unit
  // deciphers it and acknowledges, which ends the run.
  SimOptions options = FastOptions(5);
  options.key = kKey16;
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiCipherType = kCipherRC6;
  config.key = kKey16;
  config.uiEvents = 5;
  config.bUserTerminate = true;
  config.uiIdlePeriodMs = 60000;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "") << result.TraceText() << "\n" << sim.Log();
  EXPECT_TRUE(result.Traced("RECV Terminate mode acknowledge")) << result.TraceText();
  EXPECT_TRUE(sim.Logged("#1 RECV Terminate mode after 5 call events")) << sim.Log();
  EXPECT_EQ(sim.Simulator().Summary().uiUnexpectedReceived, 0u);
  ExpectSameRecords(result.records, sim.Simulator().SentRecords(), config.unitName);
}

TEST(PbxSimLink, EventsArriveAtTheRateAndDummiesFillTheSilence) {
  // 4 events a second with dummy messages after 30 ms of silence: the
  // Collector sees dummies between events, and the records are complete.
  SimOptions options = FastOptions(4);
  options.uiRate = 4;
  options.uiDummyIntervalMs = 30;
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiEvents = 4;
  config.uiIdlePeriodMs = 60000;
  config.bUserTerminate = true;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "") << result.TraceText();
  EXPECT_TRUE(result.Traced("RECV Dummy message")) << result.TraceText();
  EXPECT_TRUE(sim.Logged("#1 SEND Dummy message")) << sim.Log();
  EXPECT_EQ(result.records.size(), 4u);
}

TEST(PbxSimLink, CollectorDummiesAreLoggedByTheUnit) {
  // Two events half a second apart; the Collector idles in periods of 30 ms
  // and sends a dummy message at the end of each.
  SimOptions options = FastOptions(2);
  options.uiRate = 2;
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiEvents = 2;
  config.uiIdlePeriodMs = 30;
  config.bUserTerminate = true;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "") << result.TraceText();
  EXPECT_TRUE(result.Traced("SEND Dummy message")) << result.TraceText();
  EXPECT_TRUE(sim.Logged("#1 RECV Dummy message")) << sim.Log();
  EXPECT_EQ(sim.Simulator().Summary().uiUnexpectedReceived, 0u);
}

TEST(PbxSimLink, SessionWithoutEventsTerminatesOrderly) {
  SimRunner sim(FastOptions(0));
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiEvents = 0;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "") << result.TraceText();
  EXPECT_TRUE(result.records.empty());
  EXPECT_TRUE(result.Traced("RECV Terminate session acknowledge")) << result.TraceText();
}

TEST(PbxSimLink, TwoCollectorsAtOnceAreServedSideBySide) {
  SimOptions options = FastOptions(10);
  options.uiSessions = 2;
  options.uiRate = 200;
  options.bDefaultKey = true;
  SimRunner sim(options);
  CollectorResult results[2];
  std::thread other([&]() {
    CollectorConfig config;
    config.uiPort = sim.Port();
    config.uiCipherType = kCipherRC6;
    config.uiEvents = 10;
    config.unitName = "unit-b";
    results[1] = RunCollectorSession(config);
  });
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiEvents = 10;
  config.unitName = "unit-a";
  results[0] = RunCollectorSession(config);
  other.join();
  sim.Finish();
  for (const CollectorResult &result : results) {
    EXPECT_EQ(result.failedPhase, "") << result.TraceText() << "\n" << sim.Log();
    EXPECT_EQ(result.records.size(), 10u);
  }
  SimSummary summary = sim.Simulator().Summary();
  EXPECT_EQ(summary.uiSessions, 2u);
  EXPECT_EQ(summary.uiEventsSent, 20u);
  // Each session's events come from its own seed, so the two streams differ.
  EXPECT_NE(std::memcmp(&results[0].records[0].connectionId, &results[1].records[0].connectionId, 4), 0);
}

// --- Faults, seen from the Collector's side ---

namespace {

struct FaultCase {
  const char *pName;
  std::vector<Fault> faults;
  uint32_t uiFaultAfter;
  uint8_t uiCipher;
  const char *pModes;
  const char *pFailedPhase;            // "" = the session completes
  std::vector<std::string> traced;     // lines the Collector's trace must hold
  const char *pReason;                 // disconnect reason, "" = none, nullptr = not checked
  std::size_t uiRecords;               // records the Collector receives
  uint32_t uiInvalidAtUnit;            // "Invalid message"s the unit receives
  const char *pUnitLogs;               // part of a line the unit prints
};

class PbxSimFault : public ::testing::TestWithParam<FaultCase> {};

void PrintTo(const FaultCase &c, std::ostream *pOut) { *pOut << c.pName; }

}  // namespace

TEST_P(PbxSimFault, CollectorSeesTheExpectedTraceAndReason) {
  const FaultCase &c = GetParam();
  SimOptions options = FastOptions(4, c.pModes);
  options.faults = c.faults;
  options.uiFaultAfter = c.uiFaultAfter;
  options.uiDribbleDelayMs = 0;
  options.bDefaultKey = true;
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiCipherType = c.uiCipher;
  config.uiEvents = 4;
  config.uiReplyTimeoutMs = 300;  // the silent unit
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();

  std::string context = result.TraceText() + "\n" + sim.Log();
  EXPECT_EQ(result.failedPhase, c.pFailedPhase) << context;
  for (const std::string &line : c.traced) EXPECT_TRUE(result.Traced(line)) << line << "\n" << context;
  if (c.pReason == nullptr) {
    // Not checked: the Collector's choice.
  } else if (*c.pReason) {
    EXPECT_TRUE(result.Reason(c.pReason)) << c.pReason << "\n" << context;
  } else {
    EXPECT_TRUE(result.reasons.empty()) << context;
  }
  EXPECT_EQ(result.records.size(), c.uiRecords) << context;
  // Whatever the Collector stored is what the unit counted as sent.
  std::vector<SimpleRecord> sent = sim.Simulator().SentRecords();
  if (sent.size() > result.records.size()) sent.resize(result.records.size());
  ExpectSameRecords(result.records, sent, config.unitName);
  EXPECT_EQ(sim.Simulator().Summary().uiInvalidReceived, c.uiInvalidAtUnit) << context;
  if (*c.pUnitLogs) {
    EXPECT_TRUE(sim.Logged(c.pUnitLogs)) << c.pUnitLogs << "\n" << context;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PbxSimFault,
    ::testing::Values(
        FaultCase{"RefuseAuth", {Fault::RefuseAuth}, 0, kCipherNone, "1,3", "Authenticate",
                  {"RECV Collector authentication failure"}, "Auth. error", 0, 0, "#1 fault refuse-auth"},
        FaultCase{"RefuseAuthRc6", {Fault::RefuseAuth}, 0, kCipherRC6, "1,3", "Authenticate",
                  {"RECV Collector authentication failure"}, "Auth. error", 0, 0,
                  "#1 SEND Collector authentication failure"},
        FaultCase{"BadAgentAuth", {Fault::BadAuth}, 0, kCipherRC6, "1,3", "Authenticate",
                  {"RECV Agent authentication", "SEND Agent authentication failure"}, nullptr, 0, 0,
                  "#1 RECV Agent authentication failure"},
        FaultCase{"WrongCipherClear", {Fault::WrongCipher}, 0, kCipherNone, "1,3", "Authenticate",
                  {"RECV Agent authentication"}, "Cipher error", 0, 0, "cipher indicator 1"},
        FaultCase{"WrongCipherRc6", {Fault::WrongCipher}, 0, kCipherRC6, "1,3", "Authenticate",
                  {"RECV Agent authentication"}, "Cipher error", 0, 0, "cipher indicator 0"},
        FaultCase{"NoUsableMode", {}, 0, kCipherNone, "2,4", "RequestModes", {"RECV Incorrect modes"},
                  "Unsupp. mode", 0, 0, "#1 SEND Indicate available modes (2,4)"},
        FaultCase{"NoModeAtAll", {}, 0, kCipherRC6, "", "RequestModes", {"RECV Incorrect modes"}, "Unsupp. mode", 0,
                  0, "(none)"},
        FaultCase{"ModeUnavailable", {Fault::ModeUnavailable}, 0, kCipherNone, "1,3", "SetMode",
                  {"RECV Mode not available"}, "Unsupp. mode", 0, 0, "#1 SEND Mode not available"},
        FaultCase{"WrongMode", {Fault::WrongMode}, 0, kCipherRC6, "1,3", "SetMode", {"RECV Mode incorrect"},
                  "Unsupp. mode", 0, 0, "#1 SEND Mode accepted (1)"},
        FaultCase{"Length3", {Fault::Length3}, 2, kCipherNone, "1,3", "RunMode", {"ERRO Bad message length"},
                  "App. prot. error", 2, 0, "#1 SEND frame of length 3"},
        FaultCase{"Oversized", {Fault::Oversized}, 1, kCipherRC6, "1", "RunMode", {"ERRO Int. buffer over"},
                  "App. prot. error", 1, 0, "#1 SEND frame of 3000 bytes"},
        FaultCase{"UndefinedType", {Fault::UndefinedType}, 1, kCipherNone, "1,3", "",
                  {"RECV Incorrect message", "SEND Invalid message"}, "", 4, 1, "#1 RECV Invalid message"},
        FaultCase{"BadEvent", {Fault::BadEvent}, 3, kCipherRC6, "1,3", "",
                  {"RECV Mode message", "ERRO Record not saved", "SEND Invalid message"}, "", 4, 1,
                  "#1 RECV Invalid message"},
        FaultCase{"EventCipherClear", {Fault::EventCipher}, 0, kCipherNone, "1", "RunMode", {"RECV Incorrect cipher"},
                  "Cipher error", 0, 0, "#1 fault event-cipher"},
        FaultCase{"EventCipherRc6", {Fault::EventCipher}, 2, kCipherRC6, "1,3", "RunMode",
                  {"RECV Incorrect cipher"}, "Cipher error", 2, 0, "#1 fault event-cipher"},
        FaultCase{"DropMidFrame", {Fault::DropMidFrame}, 2, kCipherRC6, "1,3", "RunMode", {}, "", 2, 0,
                  "then close"},
        FaultCase{"Dribble", {Fault::Dribble}, 0, kCipherRC6, "1,3", "", {"RECV Terminate session acknowledge"}, "",
                  4, 0, "#1 SEND Mode message (call event 4 of 4"},
        FaultCase{"DribbleClearSimple", {Fault::Dribble}, 0, kCipherNone, "1", "",
                  {"RECV Terminate session acknowledge"}, "", 4, 0, ""},
        FaultCase{"Silence", {Fault::Silence}, 0, kCipherNone, "1,3", "Authenticate",
                  {"TIME Collector authentication"}, "Timeout error", 0, 0, "#1 RECV Collector authentication"}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.pName); });

TEST(PbxSimLink, EncipheredCollectorWithoutAKeyAtTheUnitIsRefused) {
  SimOptions options = FastOptions(1);  // no --key, no --default-key
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiCipherType = kCipherRC6;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "Authenticate");
  EXPECT_TRUE(result.Traced("RECV Collector authentication failure")) << result.TraceText();
  EXPECT_EQ(result.iOutcome, kAuthRefused);
  EXPECT_TRUE(sim.Logged("no key configured")) << sim.Log();
}

TEST(PbxSimLink, DifferentKeysRefuseTheAuthentication) {
  SimOptions options = FastOptions(1);
  options.key = Key(32);
  SimRunner sim(options);
  CollectorConfig config;
  config.uiPort = sim.Port();
  config.uiCipherType = kCipherRC6;
  config.key = kKey16;
  CollectorResult result = RunCollectorSession(config);
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "Authenticate");
  EXPECT_TRUE(result.Reason("Auth. error")) << result.TraceText();
  EXPECT_TRUE(sim.Logged("#1 RECV Collector authentication (RC6, digest does not match)")) << sim.Log();
}

TEST(PbxSimLink, StartFailsCleanlyOnAnAddressInUseOrABadFile) {
  SimRunner first(FastOptions(0));
  SimOptions options = FastOptions(0);
  options.uiListenPort = first.Port();
  CPbxSimulator second(options, [](const std::string &) {});
  std::string error;
  EXPECT_FALSE(second.Start(error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos) << error;

  SimOptions badFile = FastOptions(0);
  badFile.uiListenPort = 0;
  badFile.recordsFile = "/nonexistent-folder/records.dat";
  CPbxSimulator third(badFile, [](const std::string &) {});
  EXPECT_FALSE(third.Start(error));
  EXPECT_NE(error.find("/nonexistent-folder/records.dat"), std::string::npos) << error;
  first.Simulator().Stop();
}

TEST(PbxSimLink, StoppingInTheMiddleOfARunKeepsRecordsAndSummaryExact) {
  SimOptions options = FastOptions(100000);
  options.uiRate = 200;
  SimRunner sim(options);
  CollectorResult result;
  std::thread collector([&]() {
    CollectorConfig config;
    config.uiPort = sim.Port();
    config.uiEvents = 100000;
    config.uiIdlePeriodMs = 60000;
    result = RunCollectorSession(config);
  });
  // Wait (at most 30 s) until a few events are out, then stop the unit.
  for (int i = 0; i < 3000 && sim.Simulator().Summary().uiEventsSent < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sim.Simulator().Stop();
  collector.join();
  sim.Finish();
  EXPECT_EQ(result.failedPhase, "RunMode") << result.TraceText();
  std::vector<SimpleRecord> sent = sim.Simulator().SentRecords();
  EXPECT_GE(sent.size(), 5u);
  ExpectSameRecords(result.records, sent, "sim-unit");
  EXPECT_TRUE(sim.Logged("#1 simulator stopping, connection closed")) << sim.Log();
  EXPECT_TRUE(sim.Logged("pbxsim: summary: 1 sessions, " + std::to_string(sent.size()) + " call events sent"))
      << sim.Log();
}

namespace {

// A raw connection to the simulator that sends bytes and reads what comes back.
class RawPeer {
 public:
  explicit RawPeer(uint16_t uiPort) {
    CTcpConnector connector;
    std::string error;
    EXPECT_TRUE(connector.Connect("127.0.0.1", uiPort, m_iSocket, error, 5000)) << error;
  }
  ~RawPeer() {
    if (m_iSocket >= 0) ::close(m_iSocket);
  }
  void Send(const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(::send(m_iSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Everything the simulator sends until it closes the connection (at most 30 s).
  std::vector<uint8_t> ReadToEnd() {
    std::vector<uint8_t> bytes;
    timeval timeout{30, 0};
    ::setsockopt(m_iSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    uint8_t buffer[4096];
    for (;;) {
      ssize_t iRead = ::recv(m_iSocket, buffer, sizeof buffer, 0);
      if (iRead <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + iRead);
    }
    return bytes;
  }
  void CloseWrite() { ::shutdown(m_iSocket, SHUT_WR); }

 private:
  int m_iSocket = -1;
};

struct BadInputCase {
  const char *pName;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> reply;  // what the unit answers before the connection ends
  const char *pLogged;
};

class PbxSimBadInput : public ::testing::TestWithParam<BadInputCase> {};

void PrintTo(const BadInputCase &c, std::ostream *pOut) { *pOut << c.pName; }

}  // namespace

TEST_P(PbxSimBadInput, UnitAnswersAndEndsCleanly) {
  const BadInputCase &c = GetParam();
  SimRunner sim(FastOptions(1));
  RawPeer peer(sim.Port());
  peer.Send(c.bytes);
  peer.CloseWrite();
  std::vector<uint8_t> reply = peer.ReadToEnd();
  sim.Finish();
  EXPECT_EQ(reply, c.reply) << sim.Log();
  EXPECT_TRUE(sim.Logged(c.pLogged)) << c.pLogged << "\n" << sim.Log();
  EXPECT_TRUE(sim.Logged("#1 session ended")) << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(
    CollectorSide, PbxSimBadInput,
    ::testing::Values(
        BadInputCase{"Length3", {0x00, 0x03, 0x05, 0x00}, {}, "#1 ERRO Bad message length 3"},
        BadInputCase{"LengthZero", {0x00, 0x00, 0x05, 0x00}, {}, "#1 ERRO Bad message length"},
        BadInputCase{"Oversized", {0x0B, 0xB8, 0x05, 0x00, 0x01}, {}, "longer than any message"},
        BadInputCase{"RequestBeforeAuthentication", {0x00, 0x04, 0x05, 0x00}, {0x00, 0x05, 0x0F, 0x00, 0x01},
                     "#1 RECV Incorrect message (Request available modes, not authenticated)"},
        BadInputCase{"UndefinedType", {0x00, 0x05, 20, 0x00, 0x01}, {0x00, 0x05, 0x0F, 0x00, 0x01},
                     "#1 RECV Incorrect message (message of type 20"},
        BadInputCase{"UnknownCipher", {0x00, 0x05, 0x05, 0x07, 0x01}, {0x00, 0x05, 0x0F, 0x00, 0x01},
                     "#1 RECV Incorrect cipher"},
        BadInputCase{"ShortAuthentication", {0x00, 0x06, 0x01, 0x00, 0x01, 0x02}, {0x00, 0x04, 0x02, 0x00},
                     "#1 RECV Collector authentication (clear, 6 bytes instead of 52)"},
        BadInputCase{"DummyAndInvalidAreQuiet", {0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x0F, 0x00, 0x01}, {},
                     "#1 RECV Invalid message"},
        BadInputCase{"TerminateSessionBeforeAuthentication", {0x00, 0x05, 0x0D, 0x00, 0x01},
                     {0x00, 0x05, 0x0E, 0x00, 0x01}, "#1 SEND Terminate session acknowledge"},
        BadInputCase{"HalfAFrame", {0x00, 0x34, 0x01, 0x00, 0x11}, {}, "closed by the Collector inside a message"}),
    [](const ::testing::TestParamInfo<BadInputCase> &info) { return std::string(info.param.pName); });

TEST(PbxSimLink, ForgedAuthenticationIsRefused) {
  // A Collector authentication whose digest is wrong.
  SimRunner sim(FastOptions(1));
  RawPeer peer(sim.Port());
  std::vector<uint8_t> frame(kAuthClearMessageSize, 0x11);
  SetFrameLength(frame.data(), static_cast<uint16_t>(frame.size()));
  frame[2] = kMsgCollectorAuthentication;
  frame[3] = kCipherNone;
  peer.Send(frame);
  peer.CloseWrite();
  EXPECT_EQ(peer.ReadToEnd(), (std::vector<uint8_t>{0x00, 0x04, 0x02, 0x00}));
  sim.Finish();
  EXPECT_TRUE(sim.Logged("#1 RECV Collector authentication (clear, digest does not match)")) << sim.Log();
}

// --- The built program as a child process ---

namespace {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string> &args, const std::string &outputFile) {
    m_pid = ::fork();
    if (m_pid == 0) {
      FILE *pOut = std::freopen(outputFile.c_str(), "w", stdout);
      if (!pOut) _exit(127);
      std::vector<char *> argv;
      std::string program = std::string(QEL_BIN_DIR) + "/pbxsim";
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string &arg : copy) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (m_pid > 0 && !m_bReaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  // Waits for the end of the child; its exit status, or -1 if it did not end by itself.
  int Wait() {
    int iStatus = 0;
    for (int i = 0; i < 3000; ++i) {  // up to 30 s
      pid_t done = ::waitpid(m_pid, &iStatus, WNOHANG);
      if (done == m_pid) {
        m_bReaped = true;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  bool m_bReaped = false;
};

// The port that pbxsim wrote; 0 if the file did not appear within 30 s.
uint16_t WaitForPort(const std::string &portFile) {
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(portFile);
    unsigned uiPort = 0;
    if (in >> uiPort) return static_cast<uint16_t>(uiPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}


}  // namespace

TEST(PbxSimProgram, ServesASessionAndWritesTheRecordsItSent) {
  struct Case {
    uint8_t uiCipher;
    const char *pModes;
    uint8_t uiMode;
    std::vector<std::string> keyArgs;
    std::vector<uint8_t> key;
  };
  const Case cases[] = {
      {kCipherNone, "1,3", kModeSimple2k, {}, {}},
      {kCipherRC6, "1", kModeSimple, {"--default-key"}, {}},
      {kCipherRC6, "3", kModeSimple2k, {"--key", "1032547698badcfe0123456789abcdef"}, kKey16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pModes) + (c.keyArgs.empty() ? "" : " " + c.keyArgs[0]));
    qel::test::CTempFolder folder("pbxsim");
    std::vector<std::string> args = {"--listen",  "127.0.0.1:0", "--port-file", folder.File("port"),
                                     "--records", folder.File("records.dat"), "--events", "12",
                                     "--rate",    "0",           "--sessions",  "1",
                                     "--seed",    "5",           "--modes",     c.pModes};
    args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
    ChildProcess child(args, folder.File("out.txt"));
    uint16_t uiPort = WaitForPort(folder.File("port"));
    ASSERT_NE(uiPort, 0) << qel::test::ReadFile(folder.File("out.txt"));
    CollectorConfig config;
    config.uiPort = uiPort;
    config.uiCipherType = c.uiCipher;
    config.key = c.key;
    config.uiEvents = 12;
    CollectorResult result = RunCollectorSession(config);
    EXPECT_EQ(child.Wait(), 0);
    std::string output = qel::test::ReadFile(folder.File("out.txt"));
    EXPECT_EQ(result.failedPhase, "") << result.TraceText() << "\n" << output;

    std::string bytes = qel::test::ReadFile(folder.File("records.dat"));
    ASSERT_EQ(bytes.size(), 12 * sizeof(SimpleRecord)) << output;
    std::vector<SimpleRecord> sent(12);
    std::memcpy(sent.data(), bytes.data(), bytes.size());
    ExpectSameRecords(result.records, sent, config.unitName);
    EXPECT_EQ(result.uiMode, c.uiMode);
    if (!c.keyArgs.empty() && c.keyArgs[0] == "--key") {
      EXPECT_EQ(output.find(c.keyArgs[1]), std::string::npos) << "the key is never printed";
    }

    EXPECT_NE(output.find("pbxsim: listening on 127.0.0.1:" + std::to_string(uiPort)), std::string::npos) << output;
    EXPECT_NE(output.find("#1 SEND Mode message (call event 12 of 12"), std::string::npos) << output;
    EXPECT_NE(output.find("pbxsim: summary: 1 sessions, 12 call events sent, 0 invalid messages received"),
              std::string::npos)
        << output;
  }
}

TEST(PbxSimProgram, EndsWithItsSummaryOnSigterm) {
  qel::test::CTempFolder folder("pbxsim");
  ChildProcess child({"--listen", "127.0.0.1:0", "--port-file", folder.File("port"), "--quiet"},
                     folder.File("out.txt"));
  ASSERT_NE(WaitForPort(folder.File("port")), 0);
  ::kill(child.Pid(), SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  std::string output = qel::test::ReadFile(folder.File("out.txt"));
  EXPECT_NE(output.find("pbxsim: summary: 0 sessions, 0 call events sent"), std::string::npos) << output;
}

TEST(PbxSimProgram, HelpAndBadOptions) {
  qel::test::CTempFolder folder("pbxsim");
  {
    ChildProcess child({"--help"}, folder.File("help.txt"));
    EXPECT_EQ(child.Wait(), 0);
    std::string help = qel::test::ReadFile(folder.File("help.txt"));
    EXPECT_NE(help.find("--fault NAME"), std::string::npos) << help;
    EXPECT_NE(help.find("drop-mid-frame"), std::string::npos) << help;
  }
  {
    ChildProcess child({"--events", "many"}, folder.File("bad.txt"));
    EXPECT_EQ(child.Wait(), 2);
  }
}
