#include "SimSession.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SimWire.h"
#include "collector/link/CallEventDecoder.h"
#include "collector/link/Cipher.h"
#include "collector/link/Frames.h"
#include "platform/SystemError.h"

namespace qel::pbxsim {

namespace {

constexpr uint32_t kSendTimeoutMs = 10000;

}  // namespace

CSimSession::CSimSession(int iSocket, uint32_t uiNumber, std::string peer, const SimOptions &options,
                         ISessionHost &host)
    : m_iSocket(iSocket),
      m_uiNumber(uiNumber),
      m_peer(std::move(peer)),
      m_options(options),
      m_host(host),
      m_pCipher(std::make_unique<TRC6>()),
      m_generator(options.uiSeed + (uiNumber - 1)),
      m_bSilent(options.HasFault(Fault::Silence)) {}

CSimSession::~CSimSession() {
  if (m_iSocket >= 0) ::close(m_iSocket);
}

void CSimSession::Log(const std::string &text) { m_host.Line("#" + std::to_string(m_uiNumber) + " " + text); }

SessionResult CSimSession::Run() {
  int iOne = 1;
  ::setsockopt(m_iSocket, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof iOne);
  Log("connected from " + m_peer);
  m_lastSend = Clock::now();

  bool bGoOn = true;
  while (bGoOn && m_eState != State::Closing) {
    Clock::time_point now = Clock::now();
    // Next moment something is due: a call event or a dummy message.
    Clock::time_point due = now + std::chrono::hours(1);
    bool bEventsPending = m_eState == State::Running && !m_bEventsStopped && !m_bSilent &&
                          m_uiSessionEvents < m_options.uiEvents;
    Clock::time_point eventDue = m_runStart;
    if (bEventsPending) {
      if (m_options.uiRate > 0)
        eventDue = m_runStart + std::chrono::microseconds(uint64_t{m_uiSessionEvents} * 1000000 / m_options.uiRate);
      due = std::min(due, eventDue);
    }
    Clock::time_point dummyDue = m_lastSend + std::chrono::milliseconds(m_options.uiDummyIntervalMs);
    bool bDummies = m_eState != State::WaitAuth && !m_bSilent;
    if (bDummies) due = std::min(due, dummyDue);

    int iTimeout = 0;
    if (due > now)
      iTimeout = static_cast<int>(
          std::min<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1, 3600000));
    pollfd fds[2] = {{m_iSocket, POLLIN, 0}, {m_host.StopFd(), POLLIN, 0}};
    int iReady = ::poll(fds, 2, iTimeout);
    if (iReady < 0) {
      if (errno == EINTR) continue;
      Log("ERRO poll - " + SystemErrorText(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      Log("simulator stopping, connection closed");
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!ReadAvailable()) break;
      if (!ProcessBuffer()) break;
      continue;  // look at the clock again before sending anything
    }
    now = Clock::now();
    if (bEventsPending && now >= eventDue) {
      if (!SendNextEvent()) bGoOn = false;
    } else if (bDummies && now >= dummyDue) {
      if (!SendDummy()) bGoOn = false;
    }
  }
  Log("session ended: " + std::to_string(m_result.uiEventsSent) + " call events sent, " +
      std::to_string(m_result.uiInvalidReceived) + " invalid messages received");
  ::close(m_iSocket);
  m_iSocket = -1;
  return m_result;
}

bool CSimSession::ReadAvailable() {
  if (m_uiBuffered >= sizeof m_auiBuffer) {
    Log("ERRO receive buffer full without a complete message");
    return false;
  }
  ssize_t iRead;
  do {
    iRead = ::recv(m_iSocket, m_auiBuffer + m_uiBuffered, sizeof m_auiBuffer - m_uiBuffered, 0);
  } while (iRead < 0 && errno == EINTR);
  if (iRead < 0) {
    Log("ERRO - TCP/IP - " + SystemErrorText(errno));
    return false;
  }
  if (iRead == 0) {
    Log(m_uiBuffered ? "connection closed by the Collector inside a message" : "connection closed by the Collector");
    return false;
  }
  m_uiBuffered += static_cast<std::size_t>(iRead);
  return true;
}

bool CSimSession::ProcessBuffer() {
  while (m_uiBuffered >= kFrameHeaderSize && m_eState != State::Closing) {
    std::size_t uiLength = FrameLength(m_auiBuffer);
    if (uiLength > sizeof m_auiBuffer) {
      Log("ERRO message of " + std::to_string(uiLength) + " bytes is longer than any message");
      return false;
    }
    std::vector<uint8_t> message(kLinkBufferSize);
    std::size_t uiExtracted = 0;
    // Extracted raw: the session's cipher is known only after the authentication.
    if (!ExtractMessage(m_auiBuffer, m_uiBuffered, message.data(), message.size(), uiExtracted, nullptr))
      return true;  // incomplete, wait for more
    if (uiExtracted < kFrameHeaderSize) {
      Log("ERRO Bad message length " + std::to_string(uiExtracted));
      return false;
    }
    message.resize(uiExtracted);
    if (!HandleMessage(message)) return false;
  }
  return true;
}

bool CSimSession::HandleMessage(std::vector<uint8_t> &message) {
  uint8_t uiType = message[2];
  uint8_t uiIndicator = message[3];
  const char *pName = MessageName(uiType);
  std::string name = pName ? pName : "message of type " + std::to_string(uiType);

  if (m_eState == State::WaitAuth && uiType == kMsgCollectorAuthentication) return HandleAuthentication(message);

  if (uiIndicator != 0) {
    // Enciphered payload: only RC6 with the session's key is understood.
    bool bDeciphered = false;
    std::size_t uiStart = CipherOffset(uiType);
    if (uiIndicator == kCipherRC6 && m_result.iCipher == kCipherRC6 && message.size() > uiStart) {
      std::size_t uiClear = message.size();
      bDeciphered = m_pCipher->Decrypt(message.data() + uiStart, message.size() - uiStart, message.data() + uiStart,
                                       uiClear);
      if (bDeciphered) {
        message.resize(uiStart + uiClear);
        SetFrameLength(message.data(), static_cast<uint16_t>(message.size()));
      }
    }
    if (!bDeciphered) {
      ++m_result.uiUnexpectedReceived;
      Log("RECV Incorrect cipher (" + name + ", cipher indicator " + std::to_string(uiIndicator) + ")");
      return SendInvalid();
    }
  }

  switch (uiType) {
    case kMsgDummy:
      Log("RECV Dummy message");
      return true;
    case kMsgInvalidMessage:
      ++m_result.uiInvalidReceived;
      Log("RECV Invalid message");
      return true;
    case kMsgCollectorAuthentication:
      // Already authenticated: a second authentication is out of place.
      break;
    case kMsgAgentAuthenticationFailure:
      Log("RECV Agent authentication failure");
      m_eState = State::WaitAuth;
      m_result.bAuthenticated = false;
      return true;
    case kMsgRequestAvailableModes:
      if (m_eState == State::WaitAuth) break;
      Log("RECV Request available modes");
      if (m_bSilent) return true;
      {
        std::string offered;
        for (uint8_t uiMode : m_options.modes) offered += (offered.empty() ? "" : ",") + std::to_string(uiMode);
        return SendFrame(kMsgIndicateAvailableModes, m_options.modes, true, "Indicate available modes",
                         "(" + (offered.empty() ? std::string("none") : offered) + ")");
      }
    case kMsgModeSetting:
      if (m_eState == State::WaitAuth) break;
      return HandleModeSetting(message);
    case kMsgTerminateMode:
      // Acknowledged in every state, so that a Collector can always end orderly.
      Log("RECV Terminate mode" + std::string(m_eState == State::Running
                                                  ? " after " + std::to_string(m_uiSessionEvents) + " call events"
                                                  : ""));
      if (m_eState == State::Running) m_eState = State::Authenticated;
      if (m_bSilent) return true;
      return SendFrame(kMsgTerminateModeAcknowledge, {1}, true, "Terminate mode acknowledge");
    case kMsgTerminateSession:
      Log("RECV Terminate session");
      if (m_bSilent) return true;
      m_eState = State::Closing;
      SendFrame(kMsgTerminateSessionAcknowledge, {1}, true, "Terminate session acknowledge");
      return false;
    default:
      break;
  }
  ++m_result.uiUnexpectedReceived;
  Log("RECV Incorrect message (" + name + (m_eState == State::WaitAuth ? ", not authenticated)" : ")"));
  if (m_bSilent) return true;
  return SendInvalid();
}

bool CSimSession::HandleAuthentication(const std::vector<uint8_t> &received) {
  std::vector<uint8_t> message = received;
  uint8_t uiIndicator = message[3];
  std::string detail;
  bool bValid = false;
  if (uiIndicator == kCipherNone) {
    m_result.iCipher = kCipherNone;
    detail = "clear";
    bValid = true;
  } else if (uiIndicator == kCipherRC6) {
    detail = "RC6";
    if (!m_host.KeyCipher(*m_pCipher)) {
      detail += ", no key configured: start pbxsim with --key or --default-key";
    } else {
      m_result.iCipher = kCipherRC6;
      std::size_t uiClear = message.size() - kFrameHeaderSize;
      if (message.size() > kFrameHeaderSize &&
          m_pCipher->Decrypt(message.data() + kFrameHeaderSize, message.size() - kFrameHeaderSize,
                             message.data() + kFrameHeaderSize, uiClear)) {
        message.resize(kFrameHeaderSize + uiClear);
        SetFrameLength(message.data(), static_cast<uint16_t>(message.size()));
        bValid = true;
      } else {
        detail += ", cannot be deciphered with the configured key";
      }
    }
  } else {
    detail = "unknown cipher indicator " + std::to_string(uiIndicator);
  }
  if (bValid && message.size() != kAuthClearMessageSize) {
    detail += ", " + std::to_string(message.size()) + " bytes instead of 52";
    bValid = false;
  }
  if (bValid && !VerifyAuthenticationMessage(message.data(), message.size(), static_cast<uint8_t>(m_result.iCipher))) {
    detail += ", digest does not match";
    bValid = false;
  }
  Log("RECV Collector authentication (" + detail + ")");
  if (m_bSilent) return true;
  if (!bValid || m_options.HasFault(Fault::RefuseAuth)) {
    if (bValid) Log("fault refuse-auth");
    // The refusal goes out in clear: the Collector does not interpret it.
    return SendFrame(kMsgCollectorAuthenticationFailure, {}, false, "Collector authentication failure");
  }
  m_eState = State::Authenticated;
  m_result.bAuthenticated = true;
  return SendAgentAuthentication();
}

bool CSimSession::SendAgentAuthentication() {
  uint8_t auiRandom[kAuthFieldSize];
  uint8_t uiCipherType = static_cast<uint8_t>(m_result.iCipher);
  std::vector<uint8_t> payload(kAuthPayloadSize);
  if (!MakeAuthenticationRandom(auiRandom) ||
      !BuildAuthenticationPayload(auiRandom, uiCipherType, payload.data())) {
    Log("ERRO cannot build the agent authentication");
    return false;
  }
  if (m_options.HasFault(Fault::BadAuth)) {
    Log("fault bad-auth");
    // Spoil the first byte of the digest (plain: offset 16; interleaved: 3 * 15 + 1).
    payload[uiCipherType == kCipherNone ? 16 : 46] ^= 0x5A;
  }
  if (m_options.HasFault(Fault::WrongCipher)) {
    // The payload as the session lays it out, under an indicator that the
    // session does not use.
    Log("fault wrong-cipher");
    std::vector<uint8_t> frame(kFrameHeaderSize + payload.size());
    frame[2] = kMsgAgentAuthentication;
    frame[3] = uiCipherType == kCipherNone ? kCipherRC6 : kCipherNone;
    std::copy(payload.begin(), payload.end(), frame.begin() + kFrameHeaderSize);
    SetFrameLength(frame.data(), static_cast<uint16_t>(frame.size()));
    Log("SEND Agent authentication (cipher indicator " + std::to_string(frame[3]) + ")");
    return SendRaw(frame.data(), frame.size());
  }
  return SendFrame(kMsgAgentAuthentication, payload, true, "Agent authentication");
}

bool CSimSession::HandleModeSetting(const std::vector<uint8_t> &message) {
  if (message.size() < 5) {
    Log("RECV Mode setting without a mode");
    if (m_bSilent) return true;
    return SendFrame(kMsgModeNotAvailable, {}, true, "Mode not available");
  }
  uint8_t uiMode = message[4];
  Log("RECV Mode setting (" + std::to_string(uiMode) + ")");
  if (m_bSilent) return true;
  bool bOffered = std::find(m_options.modes.begin(), m_options.modes.end(), uiMode) != m_options.modes.end();
  bool bUsable = uiMode == kModeSimple || uiMode == kModeSimple2k;
  if (!bOffered || !bUsable || m_options.HasFault(Fault::ModeUnavailable)) {
    if (bOffered && bUsable) Log("fault mode-unavailable");
    return SendFrame(kMsgModeNotAvailable, {}, true, "Mode not available",
                     !bOffered ? "(not offered)" : !bUsable ? "(no call events in this mode)" : "");
  }
  if (m_options.HasFault(Fault::WrongMode)) {
    Log("fault wrong-mode");
    uint8_t uiOther = uiMode == kModeSimple ? kModeSimple2k : kModeSimple;
    return SendFrame(kMsgModeAccepted, {uiOther}, true, "Mode accepted", "(" + std::to_string(uiOther) + ")");
  }
  m_result.uiMode = uiMode;
  m_eState = State::Running;
  m_runStart = Clock::now();
  return SendFrame(kMsgModeAccepted, {uiMode}, true, "Mode accepted", "(" + std::to_string(uiMode) + ")");
}

bool CSimSession::Pause(uint32_t uiMs) {
  if (uiMs == 0) return true;
  pollfd fd{m_host.StopFd(), POLLIN, 0};
  int iReady;
  do {
    iReady = ::poll(&fd, 1, static_cast<int>(uiMs));
  } while (iReady < 0 && errno == EINTR);
  if (iReady > 0) Log("simulator stopping, connection closed");
  return iReady == 0;
}

bool CSimSession::SendRaw(const uint8_t *pData, std::size_t uiLength) {
  bool bDribble = m_options.HasFault(Fault::Dribble);
  std::size_t uiSent = 0;
  while (uiSent < uiLength) {
    std::size_t uiChunk = bDribble ? 1 : uiLength - uiSent;
    pollfd fds[2] = {{m_iSocket, POLLOUT, 0}, {m_host.StopFd(), POLLIN, 0}};
    int iReady = ::poll(fds, 2, static_cast<int>(kSendTimeoutMs));
    if (iReady < 0 && errno == EINTR) continue;
    if (iReady < 0) {
      Log("ERRO poll - " + SystemErrorText(errno));
      return false;
    }
    if (iReady == 0) {
      Log("ERRO the Collector takes nothing for 10 s");
      return false;
    }
    if (fds[1].revents & POLLIN) {
      // Stopped in the middle of a message: it is not sent (nor counted).
      Log("simulator stopping, connection closed");
      return false;
    }
    ssize_t iWritten = ::send(m_iSocket, pData + uiSent, uiChunk, MSG_NOSIGNAL);
    if (iWritten < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Log("ERRO - TCP/IP - " + SystemErrorText(errno));
      return false;
    }
    uiSent += static_cast<std::size_t>(iWritten);
    if (bDribble && uiSent < uiLength && !Pause(m_options.uiDribbleDelayMs)) return false;
  }
  m_lastSend = Clock::now();
  return true;
}

bool CSimSession::SendFrame(uint8_t uiType, const std::vector<uint8_t> &payload, bool bCipher, const char *pName,
                            const std::string &detail) {
  uint8_t uiCipherType = bCipher && m_result.iCipher == kCipherRC6 ? kCipherRC6 : kCipherNone;
  std::vector<uint8_t> frame(kLinkBufferSize);
  std::size_t uiLength = 0;
  if (!BuildMessage(uiType, uiCipherType, m_pCipher.get(), payload.data(), payload.size(), frame.data(),
                    frame.size(), uiLength)) {
    Log(std::string("ERRO cannot build ") + pName);
    return false;
  }
  Log(std::string("SEND ") + pName + (detail.empty() ? "" : " " + detail));
  return SendRaw(frame.data(), uiLength);
}

bool CSimSession::SendInvalid() { return SendFrame(kMsgInvalidMessage, {1}, false, "Invalid message"); }

bool CSimSession::SendDummy() { return SendFrame(kMsgDummy, {}, false, "Dummy message"); }

bool CSimSession::EventFrame(const std::vector<uint8_t> &body, uint8_t uiSequence, int iIndicator,
                             std::vector<uint8_t> &frame) {
  // Byte 4 of a "Mode message" is not interpreted: it carries the event's
  // sequence number in the run.
  std::vector<uint8_t> payload;
  payload.reserve(body.size() + 1);
  payload.push_back(uiSequence);
  payload.insert(payload.end(), body.begin(), body.end());
  uint8_t uiCipherType = iIndicator == kCipherRC6 && m_result.iCipher == kCipherRC6 ? kCipherRC6 : kCipherNone;
  frame.resize(kLinkBufferSize);
  std::size_t uiLength = 0;
  if (!BuildMessage(kMsgModeMessage, uiCipherType, m_pCipher.get(), payload.data(), payload.size(), frame.data(),
                    frame.size(), uiLength))
    return false;
  frame.resize(uiLength);
  return true;
}

bool CSimSession::SendNextEvent() {
  if (!m_bRunFaultDone && m_uiSessionEvents == m_options.uiFaultAfter) {
    m_bRunFaultDone = true;
    if (!InjectRunFault()) return false;
    if (m_bEventsStopped) return true;
  }
  uint8_t uiMode = m_result.uiMode;
  SimpleRecord record = m_generator.Next(uiMode);
  if (m_options.HasFault(Fault::ControlBytes)) AddControlBytes(record, uiMode, m_uiSessionEvents);
  // The Collector stores record; a "CtoVtoC" call goes on the wire as type 7.
  SimpleRecord wire = record;
  if (uiMode == kModeSimple2k && m_generator.LastWasCtoVtoC()) wire.connectionType = 7;
  std::vector<uint8_t> body;
  std::vector<uint8_t> frame;
  if (!EncodeEvent(wire, uiMode, body) || !EventFrame(body, static_cast<uint8_t>(m_uiSessionEvents), m_result.iCipher, frame)) {
    Log("ERRO cannot build call event " + std::to_string(m_uiSessionEvents + 1));
    return false;
  }
  Log("SEND Mode message (call event " + std::to_string(m_uiSessionEvents + 1) + " of " +
      std::to_string(m_options.uiEvents) + ", connection " + std::to_string(record.connectionId) + ")");
  if (!SendRaw(frame.data(), frame.size())) return false;
  ++m_uiSessionEvents;
  ++m_result.uiEventsSent;
  m_host.RecordSent(m_uiNumber, record);
  return true;
}

bool CSimSession::InjectRunFault() {
  const uint8_t uiSequence = static_cast<uint8_t>(m_uiSessionEvents);
  // A call event's body from a generator of its own, so that the run's events stay as they are.
  auto spareEventBody = [&](std::vector<uint8_t> &body) {
    CEventGenerator spare(m_options.uiSeed ^ 0x9E3779B97F4A7C15ull);
    return EncodeEvent(spare.Next(m_result.uiMode), m_result.uiMode, body);
  };
  for (Fault eFault : m_options.faults) {
    switch (eFault) {
      case Fault::Length3: {
        Log("fault length-3");
        const uint8_t frame[] = {0x00, 0x03, kMsgModeMessage, 0x00};
        Log("SEND frame of length 3");
        m_bEventsStopped = true;
        return SendRaw(frame, sizeof frame);
      }
      case Fault::Oversized: {
        Log("fault oversized");
        std::vector<uint8_t> frame(3000, 0x55);
        frame[0] = 3000 >> 8;
        frame[1] = 3000 & 0xFF;
        frame[2] = kMsgModeMessage;
        frame[3] = 0;
        Log("SEND frame of 3000 bytes");
        m_bEventsStopped = true;
        return SendRaw(frame.data(), frame.size());
      }
      case Fault::UndefinedType: {
        Log("fault undefined-type");
        const uint8_t frame[] = {0x00, 0x05, 20, 0x00, 0x01};
        Log("SEND message of type 20");
        return SendRaw(frame, sizeof frame);
      }
      case Fault::BadEvent: {
        Log("fault bad-event");
        std::vector<uint8_t> body, frame;
        if (!spareEventBody(body)) return false;
        RemoveIe(body, ie::kDisconnectTime);
        if (!EventFrame(body, uiSequence, m_result.iCipher, frame)) return false;
        Log("SEND Mode message (call event without disconnection time)");
        if (!SendRaw(frame.data(), frame.size())) return false;
        break;
      }
      case Fault::EventCipher: {
        Log("fault event-cipher");
        std::vector<uint8_t> body, frame;
        if (!spareEventBody(body)) return false;
        // Clear payload; the indicator claims the other cipher.
        int iIndicator = m_result.iCipher == kCipherRC6 ? kCipherNone : kCipherRC6;
        if (!EventFrame(body, uiSequence, kCipherNone, frame)) return false;
        frame[3] = static_cast<uint8_t>(iIndicator);
        Log("SEND Mode message (cipher indicator " + std::to_string(iIndicator) + ")");
        m_bEventsStopped = true;
        return SendRaw(frame.data(), frame.size());
      }
      case Fault::DropMidFrame: {
        Log("fault drop-mid-frame");
        SimpleRecord record = m_generator.Next(m_result.uiMode);
        std::vector<uint8_t> body, frame;
        if (!EncodeEvent(record, m_result.uiMode, body) ||
            !EventFrame(body, uiSequence, m_result.iCipher, frame))
          return false;
        Log("SEND " + std::to_string(frame.size() / 2) + " of the " + std::to_string(frame.size()) +
            " bytes of a Mode message, then close");
        SendRaw(frame.data(), frame.size() / 2);
        m_bEventsStopped = true;
        return false;  // ends the session: the connection closes
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace qel::pbxsim
