#include "collector/link/LinkProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/Cipher.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// What the handler of one extracted message decides.
enum class EDispatch { Continue, Success, Fail };

// How waiting for a reply ended.
enum class EWaitEnd { Success, Fail, TimedOut, PeerClosed, StreamFailed };

// Rounded up: a wait for what is left never ends before the deadline.
uint32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void StreamError(const IStream &stream, CLinkContext &context) {
  context.Trace("ERRO - TCP/IP - " + stream.ErrorText());
  context.Reason(kReasonTcpClosed);
  context.m_bOrderly = false;
}

void ProtocolError(CLinkContext &context, const char *pTrace) {
  context.Trace(pTrace);
  context.Reason(kReasonProtocol);
  context.m_bOrderly = false;
}

const TCipher *SessionCipher(const CLinkContext &context) {
  return context.m_uiCipherType != kCipherNone ? context.m_pCipher : nullptr;
}

// Extracts and dispatches every complete message in the receive buffer, in order.
// settle(bDrained) runs before ProcessBuffered traces an error of its own (bDrained false)
// and once no complete message is left (bDrained true unless the buffer is full, which is an
// error); false from it fails the dispatch.
template <class Handler, class Settle>
EDispatch ProcessBuffered(CLinkContext &context, Handler &&handler, Settle &&settle) {
  uint8_t aMessage[kLinkBufferSize];
  size_t uiLength = 0;
  // Two bytes are enough to know the length; a length below the header size is an error
  // as soon as it is seen.
  while (context.m_uiReceiveCount >= 2 &&
         ExtractMessage(context.m_aReceiveBuffer, context.m_uiReceiveCount, aMessage, sizeof aMessage, uiLength,
                        SessionCipher(context))) {
    if (uiLength < kFrameHeaderSize) {
      if (!settle(false)) return EDispatch::Fail;
      ProtocolError(context, "ERRO Bad message length");
      return EDispatch::Fail;
    }
    const EDispatch eResult = handler(aMessage, uiLength);
    if (eResult != EDispatch::Continue) return eResult;
  }
  if (!settle(context.m_uiReceiveCount < kLinkBufferSize)) return EDispatch::Fail;
  if (context.m_uiReceiveCount >= kLinkBufferSize) {
    ProtocolError(context, "ERRO Int. buffer over");
    return EDispatch::Fail;
  }
  return EDispatch::Continue;
}

template <class Handler>
EDispatch ProcessBuffered(CLinkContext &context, Handler &&handler) {
  return ProcessBuffered(context, std::forward<Handler>(handler), [](bool) { return true; });
}

// Reads what the stream has into the free part of the receive buffer.
EStreamResult ReadMore(IStream &stream, CLinkContext &context) {
  size_t uiRead = 0;
  const size_t uiFree = kLinkBufferSize - context.m_uiReceiveCount;
  const EStreamResult eResult = stream.Read(context.m_aReceiveBuffer + context.m_uiReceiveCount, uiFree, uiRead);
  if (eResult == EStreamResult::Ok) {
    if (uiRead == 0) return EStreamResult::Closed;
    context.m_uiReceiveCount += uiRead;
  } else if (eResult == EStreamResult::Error || eResult == EStreamResult::Timeout) {
    return EStreamResult::Error;
  }
  return eResult;
}

// Waits up to the reply time-out for the reply to the request pRequestName.
template <class Handler>
EWaitEnd AwaitReply(IStream &stream, CLinkContext &context, const char *pRequestName, bool bProcessFirst,
                    Handler &&handler) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(context.m_uiReplyTimeoutMs);
  if (bProcessFirst) {
    const EDispatch e = ProcessBuffered(context, handler);
    if (e == EDispatch::Success) return EWaitEnd::Success;
    if (e == EDispatch::Fail) return EWaitEnd::Fail;
  }
  for (;;) {
    const uint32_t uiLeft = MillisecondsLeft(deadline);
    EStreamResult eWait = uiLeft > 0 ? stream.WaitForData(uiLeft) : EStreamResult::Timeout;
    if (eWait == EStreamResult::Ok) eWait = ReadMore(stream, context);
    switch (eWait) {
      case EStreamResult::Timeout:
        context.Trace(std::string("TIME ") + pRequestName);
        context.Reason(kReasonTimeout);
        return EWaitEnd::TimedOut;
      case EStreamResult::Closed:
        return EWaitEnd::PeerClosed;
      case EStreamResult::Error:
        StreamError(stream, context);
        return EWaitEnd::StreamFailed;
      case EStreamResult::Ok:
        break;
    }
    const EDispatch e = ProcessBuffered(context, handler);
    if (e == EDispatch::Success) return EWaitEnd::Success;
    if (e == EDispatch::Fail) return EWaitEnd::Fail;
  }
}

// Answers a message that the phase does not expect. False if the answer could not be sent.
bool AnswerInvalid(IStream &stream, CLinkContext &context, bool bTraceIncorrect) {
  if (bTraceIncorrect) context.Trace("RECV Incorrect message");
  context.Trace("SEND Invalid message");
  uint8_t aOut[kShortMessageCapacity];
  size_t uiLength = 0;
  if (!BuildInvalidMessage(aOut, sizeof aOut, uiLength) || !SendMessage(stream, context, aOut, uiLength)) {
    context.m_bOrderly = false;
    return false;
  }
  return true;
}

// The dispatch common to the request phases; pExpected handles the phase's own replies and
// returns Continue for a type it does not know.
template <class Expected>
EDispatch DispatchRequestReply(IStream &stream, CLinkContext &context, const uint8_t *pMessage, size_t uiLength,
                               uint8_t uiExpectedType, Expected &&expected) {
  const uint8_t uiType = pMessage[2];
  const uint8_t uiIndicator = pMessage[3];
  if (uiIndicator != 0 && uiIndicator != context.m_uiCipherType) {
    context.Trace("RECV Incorrect cipher");
    context.Reason(kReasonCipher);
    return EDispatch::Fail;
  }
  if (uiType == kMsgDummy) {
    context.Trace("RECV Dummy message");
    return EDispatch::Continue;
  }
  if (uiType == kMsgInvalidMessage) {
    context.Trace("RECV Invalid message");
    return EDispatch::Continue;
  }
  if (uiType == uiExpectedType || (uiExpectedType == kMsgModeAccepted && uiType == kMsgModeNotAvailable))
    return expected(pMessage, uiLength);
  return AnswerInvalid(stream, context, true) ? EDispatch::Continue : EDispatch::Fail;
}

// The skeleton of the request phases: send the request, then wait for its reply.
template <class Expected>
bool RunRequest(IStream &stream, CLinkContext &context, const uint8_t *pRequest, size_t uiRequestLength,
                uint8_t uiRequestType, uint8_t uiExpectedType, Expected &&expected) {
  const char *pName = MessageName(uiRequestType);
  context.Trace(std::string("SEND ") + pName);
  if (!SendMessage(stream, context, pRequest, uiRequestLength)) return false;
  auto handler = [&](const uint8_t *pMessage, size_t uiLength) {
    return DispatchRequestReply(stream, context, pMessage, uiLength, uiExpectedType, expected);
  };
  return AwaitReply(stream, context, pName, true, handler) == EWaitEnd::Success;
}

}  // namespace

void CLinkContext::ResetForConnection() {
  m_uiReceiveCount = 0;
  m_bOrderly = true;
  m_iOutcome = kAuthNoMessage;
}

void CLinkContext::Trace(const std::string &sLine) const {
  if (m_fnTrace) m_fnTrace(sLine);
}

void CLinkContext::TraceTimes(const std::string &sLine, std::size_t uiTimes) const {
  if (uiTimes == 0) return;
  if (m_fnTraceTimes) {
    m_fnTraceTimes(sLine, uiTimes);
    return;
  }
  for (std::size_t i = 0; i < uiTimes; ++i) Trace(sLine);
}

void CLinkContext::Reason(const std::string &sReason) const {
  if (m_fnReason) m_fnReason(sReason);
}

bool SendMessage(IStream &stream, CLinkContext &context, const uint8_t *pMessage, size_t uiLength) {
  if (stream.Write(pMessage, uiLength) == EStreamResult::Ok) return true;
  StreamError(stream, context);
  return false;
}

static bool AuthenticateBody(IStream &stream, CLinkContext &context) {
  context.m_bOrderly = true;
  context.m_iOutcome = kAuthNoMessage;

  uint8_t aRandom[kAuthFieldSize];
  uint8_t aOut[kAuthMessageCapacity];
  size_t uiLength = 0;
  if (!MakeAuthenticationRandom(aRandom) ||
      !BuildAuthenticationMessage(kMsgCollectorAuthentication, aRandom, context.m_uiCipherType, SessionCipher(context),
                                  aOut, sizeof aOut, uiLength)) {
    context.Reason(kReasonAuth);
    return false;
  }
  context.Trace("SEND Collector authentication");
  if (!SendMessage(stream, context, aOut, uiLength)) {
    context.m_iOutcome = kAuthClosed;
    return false;
  }

  auto handler = [&](const uint8_t *pMessage, size_t uiMessageLength) -> EDispatch {
    switch (pMessage[2]) {
      case kMsgDummy:
        context.Trace("RECV Dummy message");
        return EDispatch::Continue;
      case kMsgInvalidMessage:
        context.Trace("RECV Invalid message");
        return EDispatch::Continue;
      case kMsgCollectorAuthenticationFailure:
        context.Trace("RECV Collector authentication failure");
        context.m_iOutcome = kAuthRefused;
        context.Reason(kReasonAuth);
        return EDispatch::Fail;
      case kMsgAgentAuthentication: {
        context.Trace("RECV Agent authentication");
        if (pMessage[3] != context.m_uiCipherType) {
          context.Reason(kReasonCipher);
          return EDispatch::Fail;
        }
        if (VerifyAuthenticationMessage(pMessage, uiMessageLength, context.m_uiCipherType)) return EDispatch::Success;
        context.Trace("SEND Agent authentication failure");
        context.m_iOutcome = kAuthRefused;
        uint8_t aFailure[kShortMessageCapacity];
        size_t uiFailureLength = 0;
        if (!BuildAgentAuthenticationFailureMessage(aFailure, sizeof aFailure, uiFailureLength) ||
            !SendMessage(stream, context, aFailure, uiFailureLength)) {
          context.m_bOrderly = false;
        }
        context.Reason(kReasonAuth);
        return EDispatch::Fail;
      }
      default:
        return AnswerInvalid(stream, context, true) ? EDispatch::Continue : EDispatch::Fail;
    }
  };
  switch (AwaitReply(stream, context, "Collector authentication", false, handler)) {
    case EWaitEnd::Success:
      return true;
    case EWaitEnd::TimedOut:
      context.m_iOutcome = kAuthTimedOut;
      return false;
    case EWaitEnd::PeerClosed:
    case EWaitEnd::StreamFailed:
      context.m_iOutcome = kAuthClosed;
      return false;
    case EWaitEnd::Fail:
      return false;
  }
  return false;
}

static bool RequestModesBody(IStream &stream, CLinkContext &context) {
  context.m_bOrderly = true;
  uint8_t aOut[kRequestMessageCapacity];
  size_t uiLength = 0;
  if (!BuildRequestModesMessage(aOut, sizeof aOut, uiLength)) return false;
  return RunRequest(stream, context, aOut, uiLength, kMsgRequestAvailableModes, kMsgIndicateAvailableModes,
                    [&](const uint8_t *pMessage, size_t uiMessageLength) {
                      context.Trace("RECV Indicate available modes");
                      const uint8_t *pBegin = pMessage + kFrameHeaderSize;
                      const uint8_t *pEnd = pMessage + uiMessageLength;
                      for (uint8_t uiPreferred : {kModeSimple2k, kModeSimple}) {
                        if (std::memchr(pBegin, uiPreferred, static_cast<size_t>(pEnd - pBegin)) != nullptr) {
                          context.m_uiMode = uiPreferred;
                          if (context.m_fnModeChosen) context.m_fnModeChosen(uiPreferred);
                          return EDispatch::Success;
                        }
                      }
                      context.Trace("RECV Incorrect modes");
                      context.Reason(kReasonUnsupportedMode);
                      return EDispatch::Fail;
                    });
}

static bool SetModeBody(IStream &stream, CLinkContext &context) {
  context.m_bOrderly = true;
  uint8_t aOut[kRequestMessageCapacity];
  size_t uiLength = 0;
  if (!BuildModeSettingMessage(context.m_uiMode, aOut, sizeof aOut, uiLength)) return false;
  return RunRequest(stream, context, aOut, uiLength, kMsgModeSetting, kMsgModeAccepted,
                    [&](const uint8_t *pMessage, size_t uiMessageLength) {
                      if (pMessage[2] == kMsgModeNotAvailable) {
                        context.Trace("RECV Mode not available");
                        context.Reason(kReasonUnsupportedMode);
                        return EDispatch::Fail;
                      }
                      if (uiMessageLength > kFrameHeaderSize && pMessage[4] == context.m_uiMode) {
                        context.Trace("RECV Mode accepted");
                        return EDispatch::Success;
                      }
                      context.Trace("RECV Mode incorrect");
                      context.Reason(kReasonUnsupportedMode);
                      return EDispatch::Fail;
                    });
}

// "Terminate mode" or "Terminate session" in clear, answered by its acknowledgement alone.
static bool TerminateBody(IStream &stream, CLinkContext &context,
                          bool (*pBuild)(uint8_t, const TCipher *, uint8_t *, size_t, size_t &), uint8_t uiRequest,
                          uint8_t uiAcknowledge, const char *pAcknowledgeTrace) {
  context.m_bOrderly = true;
  uint8_t aOut[kRequestMessageCapacity];
  size_t uiLength = 0;
  if (!pBuild(kCipherNone, nullptr, aOut, sizeof aOut, uiLength)) return false;
  return RunRequest(stream, context, aOut, uiLength, uiRequest, uiAcknowledge, [&](const uint8_t *, size_t) {
    context.Trace(pAcknowledgeTrace);
    return EDispatch::Success;
  });
}

static bool TerminateModeBody(IStream &stream, CLinkContext &context) {
  return TerminateBody(stream, context, BuildTerminateModeMessage, kMsgTerminateMode, kMsgTerminateModeAcknowledge,
                       "RECV Terminate mode acknowledge");
}

static bool TerminateSessionBody(IStream &stream, CLinkContext &context) {
  return TerminateBody(stream, context, BuildTerminateSessionMessage, kMsgTerminateSession,
                       kMsgTerminateSessionAcknowledge, "RECV Terminate session acknowledge");
}

namespace {

// The call events of run mode that are stored together (see RunMode in LinkProtocol.h).
class CEventRun {
 public:
  explicit CEventRun(CLinkContext &context) : m_context(context) {}

  std::size_t Size() const noexcept { return m_decoded.size(); }
  // The events of the run settled last.
  std::size_t LastSettled() const noexcept { return m_uiLastSettled; }

  // One event's body: decoded and shown now, stored and traced with the run.
  void Add(const uint8_t *pBody, size_t uiLength) {
    m_decoded.reserve(m_decoded.size() + 1);
    SimpleRecord record;
    bool bDecoded = DecodeCallEvent(pBody, uiLength, m_context.m_uiMode, m_context.m_sUnitName, record);
    if (bDecoded) {
      m_records.reserve(m_records.size() + 1);
      try {
        if (m_context.m_fnRecord) m_context.m_fnRecord(record);
        m_records.push_back(record);
      } catch (...) {
        // A display sink that throws: the event counts as not decoded, as one by one.
        bDecoded = false;
      }
    }
    m_decoded.push_back(bDecoded);
  }

  // Stores the run, then traces and answers its events in order. False when an answer could
  // not be sent (the events after it are traced, not answered).
  bool Settle(IStream &stream) {
    if (m_decoded.empty()) return true;
    m_uiLastSettled = m_decoded.size();
    std::string sError;
    bool bStored = false;
    if (!m_records.empty()) {
      try {
        bStored = m_context.m_fnAppendRun(m_records.data(), m_records.size(), sError);
      } catch (const std::exception &e) {
        sError = e.what();
      } catch (...) {
        sError = "unknown error";
      }
    }
    bool bAnswered = true;
    // The "RECV Mode message" lines of events in a row go to the trace together.
    static const std::string sReceived("RECV Mode message");
    std::size_t uiReceived = 0;
    for (const bool bDecoded : m_decoded) {
      ++uiReceived;
      if (bDecoded && bStored) continue;
      m_context.TraceTimes(sReceived, uiReceived);
      uiReceived = 0;
      m_context.Trace(bDecoded ? "ERRO Not saved - " + sError : std::string("ERRO Record not saved"));
      if (bAnswered) {
        bAnswered = AnswerInvalid(stream, m_context, false);
      }
    }
    m_context.TraceTimes(sReceived, uiReceived);
    m_decoded.clear();
    m_records.clear();
    return bAnswered;
  }

 private:
  CLinkContext &m_context;
  std::vector<bool> m_decoded;  // per event of the run, in order
  std::vector<SimpleRecord> m_records;  // the decoded ones
  std::size_t m_uiLastSettled = kMaxRunEvents;
};

}  // namespace

namespace {

// The first multiple of the gathering time on the steady clock after the moment.
Clock::time_point NextGatherTick(Clock::time_point moment, std::chrono::milliseconds gather) {
  const auto step = std::chrono::duration_cast<Clock::duration>(gather);
  const Clock::duration since = moment.time_since_epoch();
  return Clock::time_point(since - since % step + step);
}

}  // namespace

static bool RunModeBody(IStream &stream, CLinkContext &context) {
  context.m_bOrderly = true;
  const auto period = std::chrono::milliseconds(context.m_uiIdlePeriodMs);
  Clock::time_point deadline = Clock::now() + period;

  std::optional<CEventRun> run;
  if (context.m_fnAppendRun) run.emplace(context);
  // A run goes on while the bytes of further events are already waiting: under load it
  // takes what gathered during the last append, so that the flushes keep pace with the
  // units. kMaxRunEvents bounds the memory of one run (records of 621 bytes).
  auto settle = [&](bool bDrained) {
    if (!run) return true;
    if (bDrained && run->Size() > 0 && run->Size() < kMaxRunEvents &&
        stream.WaitForData(0) == EStreamResult::Ok) {
      return true;
    }
    return run->Settle(stream);
  };
  auto handler = [&](const uint8_t *pMessage, size_t uiLength) -> EDispatch {
    if (run && pMessage[2] == kMsgModeMessage && pMessage[3] == context.m_uiCipherType && uiLength >= 5) {
      if (run->Size() >= kMaxRunEvents && !run->Settle(stream)) return EDispatch::Fail;
      run->Add(pMessage + 5, uiLength - 5);
      return EDispatch::Continue;
    }
    if (!settle(false)) return EDispatch::Fail;
    switch (pMessage[2]) {
      case kMsgDummy:
        context.Trace("RECV Dummy message");
        return EDispatch::Continue;
      case kMsgInvalidMessage:
        context.Trace("RECV Invalid message");
        return EDispatch::Continue;
      case kMsgModeMessage: {
        context.Trace("RECV Mode message");
        if (pMessage[3] != context.m_uiCipherType) {
          context.Trace("RECV Incorrect cipher");
          context.Reason(kReasonCipher);
          return EDispatch::Fail;
        }
        if (uiLength < 5) {
          ProtocolError(context, "ERRO Bad message length");
          return EDispatch::Fail;
        }
        const bool bStored =
            context.m_fnCallEvent
                ? context.m_fnCallEvent(pMessage + 5, uiLength - 5, context.m_uiMode)
                : ProcessCallEvent(pMessage + 5, uiLength - 5, context.m_uiMode, context.m_sUnitName,
                                   context.m_fnRecord, context.m_fnAppend, context.m_fnTrace);
        if (!bStored && !AnswerInvalid(stream, context, false)) return EDispatch::Fail;
        return EDispatch::Continue;
      }
      case kMsgTerminateModeAcknowledge:
        context.Trace("RECV Terminate mode acknowledge");
        return EDispatch::Success;
      default:
        return AnswerInvalid(stream, context, true) ? EDispatch::Continue : EDispatch::Fail;
    }
  };

  if (ProcessBuffered(context, handler, settle) != EDispatch::Continue) return false;
  const auto gather = std::chrono::milliseconds(context.m_uiGatherMs);
  Clock::time_point lastRead = Clock::now();
  for (;;) {
    if (run && gather.count() > 0 && run->Size() == 0 && run->LastSettled() < kGatherBelowEvents) {
      // A steady trickle: let a few more events gather before the next read. Every
      // connection reads on the same ticks of the clock (multiples of the gathering time),
      // so that the appends of all trickling units meet in the same few group commits
      // instead of each unit flushing at its own moment.
      const Clock::time_point until = std::min(NextGatherTick(lastRead, gather), deadline);
      if (until > Clock::now()) std::this_thread::sleep_until(until);
    }
    if (Clock::now() >= deadline) deadline = Clock::now() + period;
    EStreamResult eResult = stream.WaitForData(MillisecondsLeft(deadline));
    lastRead = Clock::now();
    if (eResult == EStreamResult::Ok) {
      eResult = ReadMore(stream, context);
    }
    // Whatever comes now, the events of a run still open come before it.
    if (eResult != EStreamResult::Ok && !settle(false)) return false;
    if (eResult == EStreamResult::Timeout) {
      if (context.m_fnModeRunning && !context.m_fnModeRunning()) return false;
      context.Trace("SEND Dummy message");
      uint8_t aOut[kShortMessageCapacity];
      size_t uiLength = 0;
      if (!BuildDummyMessage(aOut, sizeof aOut, uiLength) || !SendMessage(stream, context, aOut, uiLength))
        return false;
      // The time-out ended the period, even one that woke a little early:
      // the next dummy is a whole period away, never a burst of them.
      deadline = Clock::now() + period;
      continue;
    }
    if (eResult == EStreamResult::Closed) return false;
    if (eResult == EStreamResult::Error) {
      StreamError(stream, context);
      return false;
    }
    if (ProcessBuffered(context, handler, settle) != EDispatch::Continue) return false;
  }
}

namespace {

// No exception (from a sink or from memory exhaustion) leaves a phase: it fails the phase,
// and the link is no longer fit for an orderly termination.
bool Guarded(bool (*pBody)(IStream &, CLinkContext &), IStream &stream, CLinkContext &context) noexcept {
  try {
    return pBody(stream, context);
  } catch (...) {
    context.m_bOrderly = false;
    return false;
  }
}

}  // namespace

bool Authenticate(IStream &stream, CLinkContext &context) { return Guarded(AuthenticateBody, stream, context); }
bool RequestModes(IStream &stream, CLinkContext &context) { return Guarded(RequestModesBody, stream, context); }
bool SetMode(IStream &stream, CLinkContext &context) { return Guarded(SetModeBody, stream, context); }
bool RunMode(IStream &stream, CLinkContext &context) { return Guarded(RunModeBody, stream, context); }
bool TerminateMode(IStream &stream, CLinkContext &context) { return Guarded(TerminateModeBody, stream, context); }
bool TerminateSession(IStream &stream, CLinkContext &context) {
  return Guarded(TerminateSessionBody, stream, context);
}

bool SendUserTerminate(IStream &stream, uint8_t uiType, uint8_t uiCipherType, const TCipher *pCipher) {
  uint8_t aOut[kRequestMessageCapacity];
  size_t uiLength = 0;
  bool bBuilt = false;
  if (uiType == kMsgTerminateMode)
    bBuilt = BuildTerminateModeMessage(uiCipherType, pCipher, aOut, sizeof aOut, uiLength);
  else if (uiType == kMsgTerminateSession)
    bBuilt = BuildTerminateSessionMessage(uiCipherType, pCipher, aOut, sizeof aOut, uiLength);
  return bBuilt && stream.Write(aOut, uiLength) == EStreamResult::Ok;
}

}  // namespace qel
