// The session phases over a scripted stream (segments, time-outs, closes and socket errors
// exactly where a test puts them) and, end to end, over real sockets.
#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "collector/link/CallEventEncoder.h"
#include "collector/link/Cipher.h"
#include "collector/link/Frames.h"
#include "collector/link/LinkProtocol.h"
#include "collector/link/LinkSession.h"
#include "collector/link/SocketStream.h"
#include "platform/SystemError.h"

namespace {

using namespace qel;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// A stream that plays a script: data segments, time-outs of the wait, the peer's close, a
// socket error. Once the script is over, every wait times out.
class CScriptedStream : public IStream {
 public:
  enum class Kind { Data, Timeout, Close, Error };
  struct Step {
    Kind eKind;
    Bytes data;
  };

  void Data(const Bytes &bytes) { m_steps.push_back({Kind::Data, bytes}); }
  void Timeout() { m_steps.push_back({Kind::Timeout, {}}); }
  void Close() { m_steps.push_back({Kind::Close, {}}); }
  void Error() { m_steps.push_back({Kind::Error, {}}); }

  EStreamResult WaitForData(uint32_t uiTimeoutMs) override {
    m_waits.push_back(uiTimeoutMs);
    if (m_steps.empty()) return EStreamResult::Timeout;
    if (m_steps.front().eKind == Kind::Timeout) {
      m_steps.pop_front();
      return EStreamResult::Timeout;
    }
    return EStreamResult::Ok;
  }
  EStreamResult Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) override {
    uiRead = 0;
    if (m_steps.empty()) return EStreamResult::Timeout;
    Step &step = m_steps.front();
    switch (step.eKind) {
      case Kind::Data: {
        uiRead = std::min(uiCapacity, step.data.size());
        std::memcpy(pBuffer, step.data.data(), uiRead);
        step.data.erase(step.data.begin(), step.data.begin() + static_cast<long>(uiRead));
        if (step.data.empty()) m_steps.pop_front();
        return EStreamResult::Ok;
      }
      case Kind::Close:
        m_steps.pop_front();
        m_bConnected = false;
        return EStreamResult::Closed;
      case Kind::Error:
        m_steps.pop_front();
        m_bConnected = false;
        m_sError = SystemErrorText(ECONNRESET);
        return EStreamResult::Error;
      case Kind::Timeout:
        break;
    }
    return EStreamResult::Timeout;
  }
  EStreamResult Write(const uint8_t *pData, size_t uiLength) override {
    if (m_iWritesBeforeFailure == 0) {
      m_sError = SystemErrorText(EPIPE);
      m_bConnected = false;
      return EStreamResult::Error;
    }
    if (m_iWritesBeforeFailure > 0) --m_iWritesBeforeFailure;
    m_writes.emplace_back(pData, pData + uiLength);
    return EStreamResult::Ok;
  }
  std::string ErrorText() const override { return m_sError; }
  bool IsConnected() const override { return m_bConnected; }
  void Shutdown() override { m_bConnected = false; }

  std::deque<Step> m_steps;
  std::vector<Bytes> m_writes;
  std::vector<uint32_t> m_waits;
  int m_iWritesBeforeFailure = -1;  // -1: writes never fail
  std::string m_sError;
  bool m_bConnected = true;
};

const Bytes kInvalid = {0x00, 0x05, 0x0F, 0x00, 0x01};
const Bytes kDummy = {0x00, 0x04, 0x00, 0x00};

class ProtocolTest : public ::testing::Test {
 public:
  void SetUp() override {
    const uint8_t key[32] = {0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    ASSERT_TRUE(rc6.SetKey(key, sizeof key));
    context.m_fnTrace = [this](const std::string &s) { trace.push_back(s); };
    context.m_fnReason = [this](const std::string &s) { reasons.push_back(s); };
    context.m_fnCallEvent = [this](const uint8_t *pBody, size_t uiLength, uint8_t uiMode) {
      events.emplace_back(pBody, pBody + uiLength);
      eventModes.push_back(uiMode);
      return uiLength > 0 && pBody[0] != 0xEE;  // 0xEE marks an event that fails to decode
    };
    context.m_uiMode = kModeSimple2k;
    // A run-mode loop whose script is over ends at its next idle time-out.
    context.m_fnModeRunning = [] { return false; };
  }
  void UseRc6() {
    context.m_uiCipherType = kCipherRC6;
    context.m_pCipher = &rc6;
  }
  // A frame from the unit, enciphered with the test's RC6 key when uiCipher is not 0.
  Bytes Frame(uint8_t uiType, const Bytes &payload = {}, uint8_t uiCipher = kCipherNone) {
    uint8_t out[kLinkBufferSize];
    size_t length = 0;
    EXPECT_TRUE(BuildMessage(uiType, uiCipher, &rc6, payload.data(), payload.size(), out, sizeof out, length));
    return Bytes(out, out + length);
  }
  Bytes AgentAuthentication(uint8_t uiCipher = kCipherNone, bool bValid = true) {
    uint8_t random[16];
    EXPECT_TRUE(MakeAuthenticationRandom(random));
    uint8_t out[kAuthMessageCapacity];
    size_t length = 0;
    EXPECT_TRUE(BuildAuthenticationMessage(kMsgAgentAuthentication, random, kCipherNone, nullptr, out, sizeof out,
                                           length));
    if (uiCipher != kCipherNone) {
      uint8_t payload[kAuthPayloadSize];
      EXPECT_TRUE(BuildAuthenticationPayload(random, uiCipher, payload));
      if (!bValid) payload[1] ^= 0x80;
      return Frame(kMsgAgentAuthentication, Bytes(payload, payload + sizeof payload), uiCipher);
    }
    if (!bValid) out[20] ^= 0x80;
    return Bytes(out, out + length);
  }
  bool Contains(const std::string &line) const { return std::find(trace.begin(), trace.end(), line) != trace.end(); }
  std::string LastReason() const { return reasons.empty() ? std::string() : reasons.back(); }

  TRC6 rc6;
  CScriptedStream stream;
  CLinkContext context;
  Lines trace, reasons;
  std::vector<Bytes> events;
  std::vector<uint8_t> eventModes;
};

// ---------------------------------------------------------------------------------------
// Authenticate

TEST_F(ProtocolTest, AuthenticateInClear) {
  stream.Data(AgentAuthentication());
  ASSERT_TRUE(Authenticate(stream, context));
  EXPECT_EQ(trace, (Lines{"SEND Collector authentication", "RECV Agent authentication"}));
  ASSERT_EQ(stream.m_writes.size(), 1u);
  const Bytes &sent = stream.m_writes[0];
  ASSERT_EQ(sent.size(), 52u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x00, 52, kMsgCollectorAuthentication, 0x00}));
  EXPECT_TRUE(VerifyAuthenticationMessage(sent.data(), sent.size(), kCipherNone));
  for (size_t i = 0; i < 16; ++i) EXPECT_LT(sent[4 + i], 255);
  EXPECT_LE(stream.m_waits.front(), kReplyTimeoutMs);
  EXPECT_GT(stream.m_waits.front(), kReplyTimeoutMs - 1000);
  EXPECT_TRUE(reasons.empty());
}

TEST_F(ProtocolTest, AuthenticateWithRc6) {
  UseRc6();
  const Bytes agent = AgentAuthentication(kCipherRC6);
  ASSERT_EQ(agent.size(), 53u);
  stream.Data(agent);
  ASSERT_TRUE(Authenticate(stream, context));
  ASSERT_EQ(stream.m_writes.size(), 1u);
  Bytes sent = stream.m_writes[0];
  ASSERT_EQ(sent.size(), 53u);
  EXPECT_EQ(sent[1], 53);
  EXPECT_EQ(sent[3], kCipherRC6);
  // The unit deciphers it to a 52-byte interleaved authentication.
  uint8_t out[kLinkBufferSize];
  size_t count = sent.size(), length = 0;
  ASSERT_TRUE(ExtractMessage(sent.data(), count, out, sizeof out, length, &rc6));
  EXPECT_EQ(length, 52u);
  EXPECT_TRUE(VerifyAuthenticationMessage(out, length, kCipherRC6));
}

TEST_F(ProtocolTest, AuthenticateIgnoresDummyAndInvalidAndAnswersUndefinedTypes) {
  stream.Data(kDummy);
  stream.Data(kInvalid);
  stream.Data(Frame(20, {1, 2}));
  stream.Data(AgentAuthentication());
  ASSERT_TRUE(Authenticate(stream, context));
  EXPECT_EQ(trace, (Lines{"SEND Collector authentication", "RECV Dummy message", "RECV Invalid message",
                          "RECV Incorrect message", "SEND Invalid message", "RECV Agent authentication"}));
  ASSERT_EQ(stream.m_writes.size(), 2u);
  EXPECT_EQ(stream.m_writes[1], kInvalid);
}

TEST_F(ProtocolTest, AuthenticateFailures) {
  struct Case {
    const char *name;
    std::function<void(ProtocolTest &)> script;
    Lines traceAfterSend;
    std::string reason;
    int outcome;
    bool orderly;
  };
  const std::vector<Case> cases = {
      {"refused by the unit", [](ProtocolTest &t) { t.stream.Data(t.Frame(kMsgCollectorAuthenticationFailure)); },
       {"RECV Collector authentication failure"}, "Auth. error", kAuthRefused, true},
      {"bad digest", [](ProtocolTest &t) { t.stream.Data(t.AgentAuthentication(kCipherNone, false)); },
       {"RECV Agent authentication", "SEND Agent authentication failure"}, "Auth. error", kAuthRefused, true},
      {"wrong cipher indicator", [](ProtocolTest &t) { t.stream.Data(t.Frame(kMsgAgentAuthentication, Bytes(48), 1)); },
       {"RECV Agent authentication"}, "Cipher error", kAuthNoMessage, true},
      {"time-out", [](ProtocolTest &) {}, {"TIME Collector authentication"}, "Timeout error", kAuthTimedOut, true},
      {"peer closed", [](ProtocolTest &t) { t.stream.Close(); }, {}, "", kAuthClosed, true},
      {"socket error", [](ProtocolTest &t) { t.stream.Error(); }, {"ERRO - TCP/IP - " + SystemErrorText(ECONNRESET)},
       "TCP closed", kAuthClosed, false},
      {"length 3", [](ProtocolTest &t) { t.stream.Data({0x00, 0x03, 0x03, 0x00}); }, {"ERRO Bad message length"},
       "App. prot. error", kAuthNoMessage, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stream = CScriptedStream();
    trace.clear();
    reasons.clear();
    context.ResetForConnection();
    c.script(*this);
    EXPECT_FALSE(Authenticate(stream, context));
    Lines expected = {"SEND Collector authentication"};
    expected.insert(expected.end(), c.traceAfterSend.begin(), c.traceAfterSend.end());
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(LastReason(), c.reason);
    EXPECT_EQ(context.m_iOutcome, c.outcome);
    EXPECT_EQ(context.m_bOrderly, c.orderly);
  }
}

TEST_F(ProtocolTest, AuthenticateBadDigestIsAnsweredWithFailure) {
  UseRc6();
  stream.Data(AgentAuthentication(kCipherRC6, false));
  EXPECT_FALSE(Authenticate(stream, context));
  ASSERT_EQ(stream.m_writes.size(), 2u);
  EXPECT_EQ(stream.m_writes[1], (Bytes{0x00, 0x04, 0x04, 0x00}));
  EXPECT_EQ(context.m_iOutcome, kAuthRefused);

  // If that answer cannot be sent, the link is no longer orderly.
  stream = CScriptedStream();
  stream.m_iWritesBeforeFailure = 1;
  stream.Data(AgentAuthentication(kCipherRC6, false));
  EXPECT_FALSE(Authenticate(stream, context));
  EXPECT_FALSE(context.m_bOrderly);
  EXPECT_EQ(LastReason(), "Auth. error");
}

TEST_F(ProtocolTest, AuthenticateWithoutKeyedCipherBuildsNothing) {
  TRC6 unkeyed;
  context.m_uiCipherType = kCipherRC6;
  context.m_pCipher = &unkeyed;
  EXPECT_FALSE(Authenticate(stream, context));
  EXPECT_EQ(context.m_iOutcome, kAuthNoMessage);
  EXPECT_TRUE(stream.m_writes.empty());
}

// ---------------------------------------------------------------------------------------
// Request phases

TEST_F(ProtocolTest, ModePreference) {
  const struct {
    Bytes offered;
    bool ok;
    uint8_t mode;
  } cases[] = {
      {{1, 2, 3, 4}, true, 3}, {{2, 4}, false, 0}, {{1, 2}, true, 1}, {{4, 3}, true, 3}, {{}, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.offered));
    stream = CScriptedStream();
    trace.clear();
    reasons.clear();
    context.m_uiMode = kModeSimple;
    int chosen = -1;
    context.m_fnModeChosen = [&](uint8_t uiMode) { chosen = uiMode; };
    stream.Data(Frame(kMsgIndicateAvailableModes, c.offered));
    EXPECT_EQ(RequestModes(stream, context), c.ok);
    ASSERT_EQ(stream.m_writes.size(), 1u);
    EXPECT_EQ(stream.m_writes[0], (Bytes{0x00, 0x04, 0x05, 0x00}));
    if (c.ok) {
      EXPECT_EQ(context.m_uiMode, c.mode);
      EXPECT_EQ(chosen, c.mode);
      EXPECT_EQ(trace, (Lines{"SEND Request available modes", "RECV Indicate available modes"}));
      EXPECT_TRUE(reasons.empty());
    } else {
      EXPECT_EQ(chosen, -1);
      EXPECT_EQ(trace.back(), "RECV Incorrect modes");
      EXPECT_EQ(LastReason(), "Unsupp. mode");
    }
  }
}

TEST_F(ProtocolTest, SetModeReplies) {
  struct Case {
    Bytes reply;
    bool ok;
    const char *line;
  };
  const Case cases[] = {
      {Frame(kMsgModeAccepted, {3}), true, "RECV Mode accepted"},
      {Frame(kMsgModeAccepted, {1}), false, "RECV Mode incorrect"},
      {Frame(kMsgModeAccepted), false, "RECV Mode incorrect"},
      {Frame(kMsgModeNotAvailable), false, "RECV Mode not available"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    stream = CScriptedStream();
    trace.clear();
    reasons.clear();
    stream.Data(c.reply);
    EXPECT_EQ(SetMode(stream, context), c.ok);
    ASSERT_EQ(stream.m_writes.size(), 1u);
    EXPECT_EQ(stream.m_writes[0], (Bytes{0x00, 0x05, 0x07, 0x00, 0x03}));
    EXPECT_EQ(trace, (Lines{"SEND Mode setting", c.line}));
    EXPECT_EQ(LastReason(), c.ok ? "" : "Unsupp. mode");
  }
}

TEST_F(ProtocolTest, ModeSettingGoesInClearOnRc6Session) {
  UseRc6();
  stream.Data(Frame(kMsgModeAccepted, {3}, kCipherRC6));
  EXPECT_TRUE(SetMode(stream, context));
  EXPECT_EQ(stream.m_writes[0], (Bytes{0x00, 0x05, 0x07, 0x00, 0x03}));
}

TEST_F(ProtocolTest, TerminatePhases) {
  stream.Data(Frame(kMsgTerminateModeAcknowledge));
  EXPECT_TRUE(TerminateMode(stream, context));
  EXPECT_EQ(stream.m_writes.at(0), (Bytes{0x00, 0x05, 0x0B, 0x00, 0x01}));
  stream.Data(Frame(kMsgTerminateSessionAcknowledge));
  EXPECT_TRUE(TerminateSession(stream, context));
  EXPECT_EQ(stream.m_writes.at(1), (Bytes{0x00, 0x05, 0x0D, 0x00, 0x01}));
  EXPECT_EQ(trace, (Lines{"SEND Terminate mode", "RECV Terminate mode acknowledge", "SEND Terminate session",
                          "RECV Terminate session acknowledge"}));

  // The phases' own terminate messages stay in clear on an RC6 session.
  UseRc6();
  stream.Data(Frame(kMsgTerminateSessionAcknowledge, {}, kCipherRC6));
  EXPECT_TRUE(TerminateSession(stream, context));
  EXPECT_EQ(stream.m_writes.at(2), (Bytes{0x00, 0x05, 0x0D, 0x00, 0x01}));
}

TEST_F(ProtocolTest, RequestTimeOutsNameTheRequest) {
  const struct {
    bool (*phase)(IStream &, CLinkContext &);
    const char *line;
  } cases[] = {{RequestModes, "TIME Request available modes"},
               {SetMode, "TIME Mode setting"},
               {TerminateMode, "TIME Terminate mode"},
               {TerminateSession, "TIME Terminate session"}};
  context.m_uiReplyTimeoutMs = 1234;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    stream = CScriptedStream();
    trace.clear();
    EXPECT_FALSE(c.phase(stream, context));
    EXPECT_EQ(trace.back(), c.line);
    EXPECT_EQ(LastReason(), "Timeout error");
    EXPECT_TRUE(context.m_bOrderly);
    ASSERT_FALSE(stream.m_waits.empty());
    EXPECT_LE(stream.m_waits.front(), 1234u);
    EXPECT_GT(stream.m_waits.front(), 1000u);
  }
}

TEST_F(ProtocolTest, RequestPhaseCipherCheck) {
  // No cipher: an enciphered reply fails the check and is not deciphered.
  stream.Data(Frame(kMsgIndicateAvailableModes, {3}, kCipherRC6));
  EXPECT_FALSE(RequestModes(stream, context));
  EXPECT_EQ(trace.back(), "RECV Incorrect cipher");
  EXPECT_EQ(LastReason(), "Cipher error");

  // RC6: an indicator other than 0 and 1 fails; 0 and 1 pass.
  UseRc6();
  for (uint8_t uiIndicator : {0, 1, 2}) {
    SCOPED_TRACE(int(uiIndicator));
    stream = CScriptedStream();
    trace.clear();
    Bytes reply = Frame(kMsgIndicateAvailableModes, {3}, uiIndicator == 1 ? kCipherRC6 : kCipherNone);
    reply[3] = uiIndicator;
    stream.Data(reply);
    EXPECT_EQ(RequestModes(stream, context), uiIndicator != 2);
  }
  EXPECT_EQ(trace.back(), "RECV Incorrect cipher");
}

TEST_F(ProtocolTest, BytesLeftFromThePreviousPhaseAreProcessedFirst) {
  // The unit's two replies arrive in one segment during RequestModes.
  Bytes both = Frame(kMsgIndicateAvailableModes, {1, 3});
  const Bytes accepted = Frame(kMsgModeAccepted, {3});
  both.insert(both.end(), accepted.begin(), accepted.end());
  stream.Data(both);
  ASSERT_TRUE(RequestModes(stream, context));
  EXPECT_EQ(context.m_uiReceiveCount, accepted.size());
  ASSERT_TRUE(SetMode(stream, context));
  EXPECT_EQ(context.m_uiReceiveCount, 0u);
  EXPECT_EQ(stream.m_waits.size(), 1u) << "SetMode did not need to wait";
}

// ---------------------------------------------------------------------------------------
// Behaviour shared by every phase

struct PhaseCase {
  const char *name;
  bool (*phase)(IStream &, CLinkContext &);
  std::function<Bytes(ProtocolTest &)> reply;  // the reply that ends the phase
  bool result;                                 // what the phase returns on that reply
  const char *line;                            // trace line of that reply
};

const std::vector<PhaseCase> &Phases() {
  static const std::vector<PhaseCase> phases = {
      {"Authenticate", Authenticate, [](ProtocolTest &t) { return t.AgentAuthentication(); }, true,
       "RECV Agent authentication"},
      {"RequestModes", RequestModes, [](ProtocolTest &t) { return t.Frame(kMsgIndicateAvailableModes, {3}); }, true,
       "RECV Indicate available modes"},
      {"SetMode", SetMode, [](ProtocolTest &t) { return t.Frame(kMsgModeAccepted, {3}); }, true,
       "RECV Mode accepted"},
      {"RunMode", RunMode, [](ProtocolTest &t) { return t.Frame(kMsgTerminateModeAcknowledge); }, false,
       "RECV Terminate mode acknowledge"},
      {"TerminateMode", TerminateMode, [](ProtocolTest &t) { return t.Frame(kMsgTerminateModeAcknowledge); }, true,
       "RECV Terminate mode acknowledge"},
      {"TerminateSession", TerminateSession,
       [](ProtocolTest &t) { return t.Frame(kMsgTerminateSessionAcknowledge); }, true,
       "RECV Terminate session acknowledge"},
  };
  return phases;
}

class EveryPhase : public ProtocolTest, public ::testing::WithParamInterface<size_t> {
 protected:
  const PhaseCase &Phase() const { return Phases()[GetParam()]; }
  size_t OwnWrites() const { return Phase().phase == RunMode ? 0 : 1; }
};

TEST_P(EveryPhase, DummyAndInvalidAreIgnored) {
  stream.Data(kDummy);
  stream.Data(kInvalid);
  stream.Data(Phase().reply(*this));
  EXPECT_EQ(Phase().phase(stream, context), Phase().result);
  EXPECT_TRUE(Contains("RECV Dummy message"));
  EXPECT_TRUE(Contains("RECV Invalid message"));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), Phase().line);
  EXPECT_EQ(stream.m_writes.size(), OwnWrites()) << "nothing is answered";
  EXPECT_TRUE(reasons.empty());
}

TEST_P(EveryPhase, UndefinedTypeIsAnsweredWithInvalidMessage) {
  stream.Data(Frame(20));
  stream.Data(Phase().reply(*this));
  EXPECT_EQ(Phase().phase(stream, context), Phase().result);
  EXPECT_TRUE(Contains("RECV Incorrect message"));
  EXPECT_TRUE(Contains("SEND Invalid message"));
  ASSERT_EQ(stream.m_writes.size(), OwnWrites() + 1);
  EXPECT_EQ(stream.m_writes.back(), kInvalid);
}

TEST_P(EveryPhase, FailedInvalidAnswerClearsOrderlyFlag) {
  stream.m_iWritesBeforeFailure = static_cast<int>(OwnWrites());
  stream.Data(Frame(20));
  stream.Data(Phase().reply(*this));
  EXPECT_FALSE(Phase().phase(stream, context));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "ERRO - TCP/IP - " + SystemErrorText(EPIPE));
  EXPECT_FALSE(context.m_bOrderly);
  EXPECT_EQ(LastReason(), "TCP closed");
}

TEST_P(EveryPhase, FrameInSeveralSegments) {
  const Bytes reply = Phase().reply(*this);
  // One byte, two bytes, the rest but one, the last byte.
  const size_t cuts[] = {0, 1, 3, reply.size() - 1, reply.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i)
    if (cuts[i + 1] > cuts[i]) stream.Data(Bytes(reply.begin() + cuts[i], reply.begin() + cuts[i + 1]));
  EXPECT_EQ(Phase().phase(stream, context), Phase().result);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), Phase().line);
}

TEST_P(EveryPhase, LengthThreeIsAProtocolError) {
  stream.Data({0x00, 0x03, 0x0A});
  EXPECT_FALSE(Phase().phase(stream, context));
  EXPECT_EQ(trace.back(), "ERRO Bad message length");
  EXPECT_EQ(LastReason(), "App. prot. error");
  EXPECT_FALSE(context.m_bOrderly);
}

TEST_P(EveryPhase, FullBufferIsAProtocolError) {
  Bytes huge(kLinkBufferSize + 100, 0x55);
  huge[0] = 3000 >> 8;
  huge[1] = 3000 & 0xFF;
  stream.Data(huge);
  EXPECT_FALSE(Phase().phase(stream, context));
  EXPECT_EQ(trace.back(), "ERRO Int. buffer over");
  EXPECT_EQ(LastReason(), "App. prot. error");
  EXPECT_FALSE(context.m_bOrderly);
  EXPECT_EQ(context.m_uiReceiveCount, kLinkBufferSize);
}

TEST_P(EveryPhase, SocketErrorGivesTcpClosed) {
  stream.Error();
  EXPECT_FALSE(Phase().phase(stream, context));
  EXPECT_EQ(trace.back(), "ERRO - TCP/IP - " + SystemErrorText(ECONNRESET));
  EXPECT_EQ(LastReason(), "TCP closed");
  EXPECT_FALSE(context.m_bOrderly);
}

TEST_P(EveryPhase, FailedRequestSendGivesTcpClosed) {
  stream.m_iWritesBeforeFailure = 0;
  stream.Data(Phase().reply(*this));
  if (Phase().phase == RunMode) {
    // Run mode sends nothing of its own before its first idle time-out: its dummy fails.
    stream = CScriptedStream();
    stream.m_iWritesBeforeFailure = 0;
    context.m_fnModeRunning = [] { return true; };
  }
  EXPECT_FALSE(Phase().phase(stream, context));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "ERRO - TCP/IP - " + SystemErrorText(EPIPE));
  EXPECT_EQ(LastReason(), "TCP closed");
  EXPECT_FALSE(context.m_bOrderly);
}

INSTANTIATE_TEST_SUITE_P(Link, EveryPhase, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t> &info) { return Phases()[info.param].name; });

// ---------------------------------------------------------------------------------------
// RunMode

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(ProtocolTest, RunModeDeliversEventsInOrder) {
  stream.Data(Concat({Frame(kMsgModeMessage, {0x00, 1, 2, 3}), Frame(kMsgModeMessage, {0x07, 4, 5})}));
  stream.Data(Frame(kMsgTerminateModeAcknowledge));
  EXPECT_FALSE(RunMode(stream, context));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Bytes{1, 2, 3}));
  EXPECT_EQ(events[1], (Bytes{4, 5}));
  EXPECT_EQ(eventModes, (std::vector<uint8_t>{3, 3}));
  EXPECT_EQ(trace, (Lines{"RECV Mode message", "RECV Mode message", "RECV Terminate mode acknowledge"}));
  EXPECT_TRUE(stream.m_writes.empty());
  EXPECT_TRUE(context.m_bOrderly);
}

TEST_F(ProtocolTest, RunModeEncipheredEvents) {
  UseRc6();
  const Bytes body = {0x11, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                      0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
  stream.Data(Frame(kMsgModeMessage, body, kCipherRC6));
  // A "Mode message" in clear on an RC6 session ends the session.
  stream.Data(Frame(kMsgModeMessage, {0x00, 1}));
  EXPECT_FALSE(RunMode(stream, context));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Bytes(body.begin() + 1, body.end()));
  EXPECT_EQ(trace, (Lines{"RECV Mode message", "RECV Mode message", "RECV Incorrect cipher"}));
  EXPECT_EQ(LastReason(), "Cipher error");
  EXPECT_TRUE(context.m_bOrderly);
}

TEST_F(ProtocolTest, RunModeAnswersFailedDecodeWithInvalidMessage) {
  stream.Data(Frame(kMsgModeMessage, {0x00, 0xEE, 9}));
  stream.Data(Frame(kMsgModeMessage, {0x00}));  // empty body
  stream.Data(Frame(kMsgTerminateModeAcknowledge));
  EXPECT_FALSE(RunMode(stream, context));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(trace, (Lines{"RECV Mode message", "SEND Invalid message", "RECV Mode message", "SEND Invalid message",
                          "RECV Terminate mode acknowledge"}));
  EXPECT_EQ(stream.m_writes, (std::vector<Bytes>{kInvalid, kInvalid}));
}

TEST_F(ProtocolTest, RunModeDecodesAndStoresThroughTheSinks) {
  context.m_fnCallEvent = nullptr;  // the decoder proper
  context.m_sUnitName = "Unit A";
  std::vector<SimpleRecord> shown, stored;
  context.m_fnRecord = [&](const SimpleRecord &r) { shown.push_back(r); };
  bool bDiskFull = false;
  context.m_fnAppend = [&](const SimpleRecord &r, std::string &sError) {
    if (bDiskFull) {
      sError = "disk full";
      return false;
    }
    stored.push_back(r);
    return true;
  };
  SimpleRecord record;
  MakeBlankRecord(record);
  record.duration = 42;
  const Bytes body = EncodeCallEvent(record, kModeSimple2k);
  ASSERT_FALSE(body.empty());
  Bytes payload = {0x00};
  payload.insert(payload.end(), body.begin(), body.end());
  stream.Data(Frame(kMsgModeMessage, payload));
  EXPECT_FALSE(RunMode(stream, context));
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(stored[0].duration, 42u);
  EXPECT_STREQ(stored[0].unitName, "Unit A");
  EXPECT_TRUE(stream.m_writes.empty()) << "no acknowledgement for a stored event";

  // A failed save is answered with an invalid message.
  bDiskFull = true;
  trace.clear();
  stream = CScriptedStream();
  stream.Data(Frame(kMsgModeMessage, payload));
  EXPECT_FALSE(RunMode(stream, context));
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(trace, (Lines{"RECV Mode message", "ERRO Not saved - disk full", "SEND Invalid message"}));
  EXPECT_EQ(stream.m_writes, (std::vector<Bytes>{kInvalid}));
}

TEST_F(ProtocolTest, RunModeShortModeMessage) {
  stream.Data(Frame(kMsgModeMessage));
  EXPECT_FALSE(RunMode(stream, context));
  EXPECT_EQ(trace, (Lines{"RECV Mode message", "ERRO Bad message length"}));
  EXPECT_EQ(LastReason(), "App. prot. error");
  EXPECT_FALSE(context.m_bOrderly);
  EXPECT_TRUE(events.empty());
}

TEST_F(ProtocolTest, RunModeSendsDummyAtEachIdleTimeOut) {
  context.m_uiIdlePeriodMs = 60000;
  int checks = 0;
  context.m_fnModeRunning = [&] { return ++checks <= 2; };  // the owner stops after two periods
  EXPECT_FALSE(RunMode(stream, context));
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(trace, (Lines{"SEND Dummy message", "SEND Dummy message"}));
  EXPECT_EQ(stream.m_writes, (std::vector<Bytes>{kDummy, kDummy}));
  ASSERT_EQ(stream.m_waits.size(), 3u);
  for (uint32_t ms : stream.m_waits) {
    EXPECT_LE(ms, 60000u);
    EXPECT_GT(ms, 59000u);
  }
}

TEST_F(ProtocolTest, RunModeDataDoesNotMoveTheIdleDeadline) {
  context.m_uiIdlePeriodMs = 60000;
  context.m_fnModeRunning = [] { return false; };
  stream.Data(kDummy);
  stream.Data(kDummy);
  EXPECT_FALSE(RunMode(stream, context));
  ASSERT_EQ(stream.m_waits.size(), 3u);
  // Each wait is for what is left of the one period, never a fresh 60 s after data.
  EXPECT_GE(stream.m_waits[0], stream.m_waits[1]);
  EXPECT_GE(stream.m_waits[1], stream.m_waits[2]);
  EXPECT_TRUE(stream.m_writes.empty()) << "the owner's phase state ended the loop";
}

TEST_F(ProtocolTest, RunModeEndsQuietlyWhenThePeerCloses) {
  stream.Data(Frame(kMsgModeMessage, {0x00, 1}));
  stream.Close();
  EXPECT_FALSE(RunMode(stream, context));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(reasons.empty());
  EXPECT_FALSE(stream.IsConnected());
}

TEST_F(ProtocolTest, ThrowingSinkFailsThePhaseInsteadOfLeavingIt) {
  context.m_fnTrace = [](const std::string &) { throw std::runtime_error("view gone"); };
  stream.Data(Frame(kMsgIndicateAvailableModes, {3}));
  EXPECT_FALSE(RequestModes(stream, context));
  EXPECT_FALSE(context.m_bOrderly);
}

// ---------------------------------------------------------------------------------------
// Run mode storing events that arrive back to back together (m_fnAppendRun) against storing
// them one by one: the same trace, answers, reasons and records, in fewer appends.

struct SRunOutcome {
  Lines trace;
  std::vector<Bytes> writes;
  Lines reasons;
  bool bOrderly = true;
  Bytes shown, stored;  // the records, one after the other
  std::vector<size_t> appends;  // records per append call
  std::vector<size_t> repeats;  // lines per trace of a repeated line (storing together)
};

class EventRunTest : public ProtocolTest {
 public:
  // Mode message with an event whose record has the given duration.
  Bytes Event(uint32_t uiDuration, uint8_t uiCipher = kCipherNone) {
    SimpleRecord record;
    MakeBlankRecord(record);
    record.duration = uiDuration;
    Bytes payload = {0x00};
    const Bytes body = EncodeCallEvent(record, kModeSimple2k);
    payload.insert(payload.end(), body.begin(), body.end());
    return Frame(kMsgModeMessage, payload, uiCipher);
  }
  // A Mode message whose body does not decode (no mandatory time IE).
  Bytes Undecodable() { return Frame(kMsgModeMessage, {0x00, 0x01, 0x2B, 0x01, 0x01}); }

  // How the script ends after its segments.
  enum class EEnd { kNothing, kTimeout, kClose, kError };

  SRunOutcome Run(const std::vector<Bytes> &segments, bool bTogether, bool bStorageFails,
                  int iWritesBeforeFailure = -1, EEnd eEnd = EEnd::kNothing) {
    SRunOutcome out;
    CScriptedStream script;
    for (const Bytes &segment : segments) script.Data(segment);
    if (eEnd == EEnd::kTimeout) script.Timeout();
    if (eEnd == EEnd::kClose) script.Close();
    if (eEnd == EEnd::kError) script.Error();
    script.m_iWritesBeforeFailure = iWritesBeforeFailure;
    CLinkContext run;
    run.m_uiMode = kModeSimple2k;
    run.m_sUnitName = "Unit R";
    run.m_fnModeRunning = [] { return false; };
    run.m_fnTrace = [&](const std::string &s) { out.trace.push_back(s); };
    run.m_fnReason = [&](const std::string &s) { out.reasons.push_back(s); };
    run.m_fnRecord = [&](const SimpleRecord &r) {
      out.shown.insert(out.shown.end(), reinterpret_cast<const uint8_t *>(&r),
                       reinterpret_cast<const uint8_t *>(&r) + sizeof r);
    };
    auto store = [&](const SimpleRecord *p, size_t n, std::string &sError) {
      out.appends.push_back(n);
      if (bStorageFails) {
        sError = "disk full";
        return false;
      }
      out.stored.insert(out.stored.end(), reinterpret_cast<const uint8_t *>(p),
                        reinterpret_cast<const uint8_t *>(p + n));
      return true;
    };
    if (bTogether) {
      run.m_fnAppendRun = store;
      run.m_fnTraceTimes = [&](const std::string &s, size_t n) {
        out.repeats.push_back(n);
        out.trace.insert(out.trace.end(), n, s);
      };
    } else {
      run.m_fnAppend = [&](const SimpleRecord &r, std::string &sError) { return store(&r, 1, sError); };
    }
    EXPECT_FALSE(RunMode(script, run));
    out.writes = script.m_writes;
    out.bOrderly = run.m_bOrderly;
    return out;
  }
};

TEST_F(EventRunTest, StoringTogetherTracesAndAnswersAsOneByOne) {
  const Bytes ack = Frame(kMsgTerminateModeAcknowledge);
  const Bytes twoAndAHalf = Concat({Event(1), Event(2), Event(3)});
  const size_t uiCut = twoAndAHalf.size() - 7;
  // A run's bound and six events more.
  std::vector<Bytes> pastBound;
  for (uint32_t i = 1; i <= kMaxRunEvents + 6; ++i) pastBound.push_back(Event(i));
  std::vector<Bytes> pastBoundAndAck = pastBound;
  pastBoundAndAck.push_back(ack);
  Bytes pastBoundBack;  // back to back: several events in each read
  for (const Bytes &event : pastBound) pastBoundBack.insert(pastBoundBack.end(), event.begin(), event.end());
  struct Case {
    const char *name;
    std::vector<Bytes> segments;
    std::vector<size_t> appendsTogether;  // when storing succeeds
    EEnd eEnd = EEnd::kNothing;
  };
  const Case cases[] = {
      {"events and an undecodable one in one read", {Concat({Event(1), Event(2), Undecodable(), Event(3)}), ack}, {3}},
      {"dummy and invalid messages between events", {Concat({Event(1), kDummy, Event(2), Event(3), kInvalid, Event(4)}), ack},
       {1, 2, 1}},
      {"a frame split over two reads",
       {Bytes(twoAndAHalf.begin(), twoAndAHalf.begin() + static_cast<long>(uiCut)),
        Bytes(twoAndAHalf.begin() + static_cast<long>(uiCut), twoAndAHalf.end()), Event(4), ack},
       {4}},
      {"an undefined type between events", {Concat({Event(1), Frame(0x33), Event(2)}), ack}, {1, 1}},
      {"wrong cipher after events", {Concat({Event(1), Event(2), Event(3, kCipherRC6), Event(4)})}, {2}},
      {"bad length after events", {Concat({Event(1), Event(2), Bytes{0x00, 0x03, 0x0A}})}, {2}},
      {"only undecodable events", {Concat({Undecodable(), Undecodable()}), ack}, {}},
      {"the peer closes after events", {Concat({Event(1), Event(2)})}, {2}},
      {"events over several reads, then the peer closes", {Concat({Event(1), Event(2)}), Event(3)}, {3}, EEnd::kClose},
      {"events, then a socket error", {Event(1), Event(2)}, {2}, EEnd::kError},
      {"events, then an idle time-out", {Event(1), Event(2)}, {2}, EEnd::kTimeout},
      {"more events than a run holds, one read each", pastBoundAndAck, {kMaxRunEvents, 6}},
      {"more events than a run holds, in few reads", {pastBoundBack, ack}, {kMaxRunEvents, 6}},
  };
  for (const Case &c : cases) {
    for (const bool bFails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bFails ? ", storage failing" : ""));
      const SRunOutcome single = Run(c.segments, false, bFails, -1, c.eEnd);
      const SRunOutcome together = Run(c.segments, true, bFails, -1, c.eEnd);
      EXPECT_EQ(together.trace, single.trace);
      EXPECT_EQ(together.writes, single.writes);
      EXPECT_EQ(together.reasons, single.reasons);
      EXPECT_EQ(together.bOrderly, single.bOrderly);
      EXPECT_EQ(together.shown, single.shown);
      EXPECT_EQ(together.stored, single.stored);
      EXPECT_EQ(together.appends, c.appendsTogether);
      EXPECT_EQ(single.stored.size(), bFails ? 0u : single.shown.size());
    }
  }
}

// The "RECV Mode message" lines of a run's events in a row travel as one repeated line.
TEST_F(EventRunTest, TheTraceOfEventsInARowIsOneRepeatedLine) {
  const Bytes ack = Frame(kMsgTerminateModeAcknowledge);
  std::vector<Bytes> pastBound;
  for (uint32_t i = 1; i <= kMaxRunEvents + 6; ++i) pastBound.push_back(Event(i));
  pastBound.push_back(ack);
  EXPECT_EQ(Run(pastBound, true, false).repeats, (std::vector<size_t>{kMaxRunEvents, 6}));
  // An event not stored ends the repetition after its own line.
  EXPECT_EQ(Run({Concat({Event(1), Event(2), Undecodable(), Event(3)}), ack}, true, false).repeats,
            (std::vector<size_t>{3, 1}));
  EXPECT_EQ(Run({Concat({Event(1), Event(2)}), ack}, true, true).repeats, (std::vector<size_t>{1, 1}));
}

TEST_F(EventRunTest, AFailedRunFailsEveryEventAndAFailedAnswerStopsTheAnswers) {
  const SRunOutcome out = Run({Concat({Event(1), Event(2), Event(3)})}, true, true, 1);
  EXPECT_EQ(out.appends, (std::vector<size_t>{3}));
  // The second answer cannot be sent: the third event is still traced, no longer answered.
  EXPECT_EQ(out.trace, (Lines{"RECV Mode message", "ERRO Not saved - disk full", "SEND Invalid message",
                              "RECV Mode message", "ERRO Not saved - disk full", "SEND Invalid message",
                              "ERRO - TCP/IP - " + SystemErrorText(EPIPE), "RECV Mode message",
                              "ERRO Not saved - disk full"}));
  EXPECT_EQ(out.writes, (std::vector<Bytes>{kInvalid}));
  EXPECT_FALSE(out.bOrderly);
}

TEST_F(ProtocolTest, UserTerminateCarriesTheSessionCipher) {
  EXPECT_TRUE(SendUserTerminate(stream, kMsgTerminateMode, kCipherNone, nullptr));
  EXPECT_EQ(stream.m_writes.back(), (Bytes{0x00, 0x05, 0x0B, 0x00, 0x01}));
  EXPECT_TRUE(SendUserTerminate(stream, kMsgTerminateSession, kCipherRC6, &rc6));
  Bytes sent = stream.m_writes.back();
  ASSERT_EQ(sent.size(), 20u);
  uint8_t out[kLinkBufferSize];
  size_t count = sent.size(), length = 0;
  ASSERT_TRUE(ExtractMessage(sent.data(), count, out, sizeof out, length, &rc6));
  EXPECT_EQ(Bytes(out, out + length), (Bytes{0x00, 0x05, 0x0D, 0x01, 0x01}));
  EXPECT_FALSE(SendUserTerminate(stream, kMsgDummy, kCipherNone, nullptr));
}

// ---------------------------------------------------------------------------------------
// The session sequence and its closing "Terminate session"

class SessionTest : public ProtocolTest {
 public:
  void SetUp() override {
    ProtocolTest::SetUp();
    context.m_fnModeRunning = nullptr;  // ask the phase state
    access.fnGet = [this] { return phase; };
    access.fnAdvance = [this](int iFrom, int iTo) {
      phases.push_back(iTo);
      if (phase != iFrom) return false;
      phase = iTo;
      return true;
    };
  }
  ESessionEnd Run() { return RunSessionPhases(stream, context, access); }
  bool SentTerminateSession() const {
    return !stream.m_writes.empty() && stream.m_writes.back() == Bytes{0x00, 0x05, 0x0D, 0x00, 0x01};
  }

  int phase = kSessionPhaseConnected;
  std::vector<int> phases;
  CPhaseAccess access;
};

TEST_F(SessionTest, UserTerminatesTheModeThenTheSession) {
  stream.Data(AgentAuthentication());
  stream.Data(Frame(kMsgIndicateAvailableModes, {1}));
  stream.Data(Frame(kMsgModeAccepted, {1}));
  stream.Data(Frame(kMsgModeMessage, {0x00, 7}));
  // The user's "Terminate mode" moved the phase state to 6; the unit acknowledges.
  context.m_fnCallEvent = [this](const uint8_t *, size_t, uint8_t) {
    phase = kSessionPhaseTerminatingMode;
    return true;
  };
  stream.Data(Frame(kMsgTerminateModeAcknowledge));
  stream.Data(Frame(kMsgTerminateSessionAcknowledge));
  EXPECT_EQ(Run(), ESessionEnd::RunMode);
  EXPECT_EQ(phase, kSessionPhaseTerminatingSession);
  EXPECT_EQ(phases, (std::vector<int>{3, 4, 5, 7}));
  EXPECT_EQ(context.m_uiMode, kModeSimple);
  EXPECT_TRUE(SentTerminateSession());
  EXPECT_EQ(trace.back(), "RECV Terminate session acknowledge");
}

TEST_F(SessionTest, IdleTimeOutEndsRunModeOnceThePhaseStateMoved) {
  stream.Data(AgentAuthentication());
  stream.Data(Frame(kMsgIndicateAvailableModes, {3}));
  stream.Data(Frame(kMsgModeAccepted, {3}));
  // First idle time-out: still mode running, a dummy goes out. By the second the user's
  // "Terminate mode" has moved the phase state to 6 (its acknowledge never came).
  int checks = 0;
  access.fnGet = [&] {
    if (phase == kSessionPhaseModeRunning && ++checks == 2) phase = kSessionPhaseTerminatingMode;
    return phase;
  };
  EXPECT_EQ(Run(), ESessionEnd::RunMode);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(std::count(stream.m_writes.begin(), stream.m_writes.end(), kDummy), 1);
  EXPECT_TRUE(SentTerminateSession());
  EXPECT_EQ(trace.back(), "TIME Terminate session");
}

TEST_F(SessionTest, ClosingDecisionAfterFailures) {
  struct Case {
    const char *name;
    std::function<void(SessionTest &)> script;
    ESessionEnd end;
    bool terminate;
  };
  const std::vector<Case> cases = {
      {"unit refuses", [](SessionTest &t) { t.stream.Data(t.Frame(kMsgCollectorAuthenticationFailure)); },
       ESessionEnd::Authenticate, true},
      {"bad agent digest", [](SessionTest &t) { t.stream.Data(t.AgentAuthentication(kCipherNone, false)); },
       ESessionEnd::Authenticate, true},
      {"authentication times out", [](SessionTest &) {}, ESessionEnd::Authenticate, false},
      {"wrong cipher in authentication",
       [](SessionTest &t) { t.stream.Data(t.Frame(kMsgAgentAuthentication, Bytes(48), 1)); },
       ESessionEnd::Authenticate, false},
      {"no usable mode",
       [](SessionTest &t) {
         t.stream.Data(t.AgentAuthentication());
         t.stream.Data(t.Frame(kMsgIndicateAvailableModes, {2, 4}));
       },
       ESessionEnd::RequestModes, true},
      {"mode not available",
       [](SessionTest &t) {
         t.stream.Data(t.AgentAuthentication());
         t.stream.Data(t.Frame(kMsgIndicateAvailableModes, {3}));
         t.stream.Data(t.Frame(kMsgModeNotAvailable));
       },
       ESessionEnd::SetMode, true},
      {"protocol error",
       [](SessionTest &t) {
         t.stream.Data(t.AgentAuthentication());
         t.stream.Data({0x00, 0x03, 0x00});
       },
       ESessionEnd::RequestModes, false},
      {"peer closed in run mode",
       [](SessionTest &t) {
         t.stream.Data(t.AgentAuthentication());
         t.stream.Data(t.Frame(kMsgIndicateAvailableModes, {3}));
         t.stream.Data(t.Frame(kMsgModeAccepted, {3}));
         t.stream.Close();
       },
       ESessionEnd::RunMode, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stream = CScriptedStream();
    trace.clear();
    phase = kSessionPhaseConnected;
    context.ResetForConnection();
    c.script(*this);
    EXPECT_EQ(Run(), c.end);
    EXPECT_EQ(SentTerminateSession(), c.terminate);
    if (c.terminate) {
      EXPECT_EQ(phase, kSessionPhaseTerminatingSession);
    }
  }
}

TEST_F(SessionTest, UserCloseDuringAPhaseStopsTheSequence) {
  // The user's "Terminate session" (phase 7) arrives while RequestModes waits.
  stream.Data(AgentAuthentication());
  context.m_fnModeChosen = [this](uint8_t) { phase = kSessionPhaseTerminatingSession; };
  stream.Data(Frame(kMsgIndicateAvailableModes, {3}));
  EXPECT_EQ(Run(), ESessionEnd::Stopped);
  EXPECT_EQ(phase, kSessionPhaseTerminatingSession);
  EXPECT_EQ(stream.m_writes.size(), 2u) << "no mode setting after the user's close";
}

// ---------------------------------------------------------------------------------------
// End to end over real sockets

// Two connected TCP sockets over the loopback interface: fds[0] is the
// Collector's end, fds[1] the unit's.
bool LoopbackTcpPair(int fds[2]) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  fds[0] = fds[1] = -1;
  if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
    fds[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fds[0] >= 0 && ::connect(fds[0], reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      fds[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  ::close(listener);
  return fds[0] >= 0 && fds[1] >= 0;
}

TEST(ProtocolSocket, WholeRc6SessionOverLoopbackTcp) {
  int fds[2];
  ASSERT_TRUE(LoopbackTcpPair(fds));
  CSocketStream collector(fds[0]);
  TRC6 rc6;
  const uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  ASSERT_TRUE(rc6.SetKey(key, sizeof key));

  // Everything the unit says, written before the Collector reads any of it.
  Bytes unit;
  auto add = [&](uint8_t type, const Bytes &payload, uint8_t cipher) {
    uint8_t out[kLinkBufferSize];
    size_t length = 0;
    ASSERT_TRUE(BuildMessage(type, cipher, &rc6, payload.data(), payload.size(), out, sizeof out, length));
    unit.insert(unit.end(), out, out + length);
  };
  uint8_t random[16], payload[48];
  ASSERT_TRUE(MakeAuthenticationRandom(random));
  ASSERT_TRUE(BuildAuthenticationPayload(random, kCipherRC6, payload));
  add(kMsgAgentAuthentication, Bytes(payload, payload + 48), kCipherRC6);
  add(kMsgIndicateAvailableModes, {1, 3}, kCipherRC6);
  add(kMsgModeAccepted, {3}, kCipherNone);
  add(kMsgModeMessage, {0x00, 0x10, 0x20, 0x30}, kCipherRC6);
  add(kMsgTerminateModeAcknowledge, {}, kCipherNone);
  add(kMsgTerminateSessionAcknowledge, {1}, kCipherRC6);
  ASSERT_EQ(::write(fds[1], unit.data(), unit.size()), static_cast<ssize_t>(unit.size()));

  CLinkContext context;
  Lines trace;
  std::vector<Bytes> events;
  context.m_fnTrace = [&](const std::string &s) { trace.push_back(s); };
  context.m_fnCallEvent = [&](const uint8_t *p, size_t n, uint8_t) {
    events.emplace_back(p, p + n);
    return true;
  };
  context.m_uiCipherType = kCipherRC6;
  context.m_pCipher = &rc6;
  context.ResetForConnection();
  ASSERT_TRUE(Authenticate(collector, context));
  ASSERT_TRUE(RequestModes(collector, context));
  EXPECT_EQ(context.m_uiMode, kModeSimple2k);
  ASSERT_TRUE(SetMode(collector, context));
  EXPECT_FALSE(RunMode(collector, context));
  ASSERT_TRUE(TerminateSession(collector, context));
  EXPECT_EQ(events, (std::vector<Bytes>{{0x10, 0x20, 0x30}}));
  EXPECT_EQ(trace, (Lines{"SEND Collector authentication", "RECV Agent authentication",
                          "SEND Request available modes", "RECV Indicate available modes", "SEND Mode setting",
                          "RECV Mode accepted", "RECV Mode message", "RECV Terminate mode acknowledge",
                          "SEND Terminate session", "RECV Terminate session acknowledge"}));

  // What the unit received: authentication (53), request (4), mode setting (5), terminate session (5).
  uint8_t received[256];
  const ssize_t got = ::read(fds[1], received, sizeof received);
  EXPECT_EQ(got, 53 + 4 + 5 + 5);
  ::close(fds[1]);
}

TEST(ProtocolSocket, ConnectionResetGivesTcpClosed) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);

  CTcpConnector connector;
  int client = -1;
  std::string error;
  ASSERT_TRUE(connector.Connect("127.0.0.1", ntohs(addr.sin_port), client, error)) << error;
  const int unit = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(unit, 0);
  // The unit aborts the connection: a reset instead of an orderly close.
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(unit, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(unit);
  ::close(listener);

  CSocketStream stream(client);
  CLinkContext context;
  Lines trace, reasons;
  context.m_fnTrace = [&](const std::string &s) { trace.push_back(s); };
  context.m_fnReason = [&](const std::string &s) { reasons.push_back(s); };
  context.m_uiReplyTimeoutMs = 5000;
  EXPECT_FALSE(RequestModes(stream, context));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().rfind("ERRO - TCP/IP - ", 0), 0u) << trace.back();
  EXPECT_EQ(reasons, (Lines{"TCP closed"}));
  EXPECT_FALSE(context.m_bOrderly);
  EXPECT_FALSE(stream.IsConnected());
}

// Over a real socket the idle period ends on the clock: one dummy per period,
// never a burst of them when a wait wakes a little before its deadline.
TEST(ProtocolSocket, IdleRunModeSendsOneDummyPerPeriod) {
  int fds[2];
  ASSERT_TRUE(LoopbackTcpPair(fds));
  CSocketStream stream(fds[0]);
  CLinkContext context;
  int dummies = 0;
  context.m_fnTrace = [&](const std::string &s) { dummies += s == "SEND Dummy message"; };
  context.m_uiIdlePeriodMs = 20;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  context.m_fnModeRunning = [&] { return std::chrono::steady_clock::now() < end; };
  EXPECT_FALSE(RunMode(stream, context));
  // 200 ms of 20 ms periods: ten at most (fewer on a busy machine).
  EXPECT_GE(dummies, 1);
  EXPECT_LE(dummies, 10);
  ::close(fds[1]);
}

TEST(ProtocolSocket, ReplyTimeOutOverSocket) {
  int fds[2];
  ASSERT_TRUE(LoopbackTcpPair(fds));
  CSocketStream stream(fds[0]);
  CLinkContext context;
  Lines trace;
  context.m_fnTrace = [&](const std::string &s) { trace.push_back(s); };
  context.m_uiReplyTimeoutMs = 30;  // the unit never answers
  EXPECT_FALSE(TerminateMode(stream, context));
  EXPECT_EQ(trace, (Lines{"SEND Terminate mode", "TIME Terminate mode"}));
  EXPECT_TRUE(context.m_bOrderly);
  ::close(fds[1]);
}

}  // namespace
