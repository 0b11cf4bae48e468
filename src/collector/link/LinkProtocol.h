// The session phases of the PBX link, run by a connection's thread over one stream:
//   Authenticate -> RequestModes -> SetMode -> RunMode, then TerminateMode / TerminateSession.
// Every phase takes the stream and the connection's link context, reports through the
// context's sinks (trace line, disconnect reason, record) and returns true on success.
// No phase throws; socket errors become "ERRO - TCP/IP - <system text>" and "TCP closed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "collector/link/Frames.h"
#include "collector/link/LinkSinks.h"
#include "collector/link/SocketStream.h"

struct SimpleRecord;

namespace qel {

class TCipher;

inline constexpr uint32_t kReplyTimeoutMs = 10000;  // every request phase
inline constexpr uint32_t kIdlePeriodMs = 60000;    // run-mode period between dummy messages

// Outcome codes of Authenticate.
inline constexpr int kAuthNoMessage = 0;  // no message could be built
inline constexpr int kAuthRefused = 2;    // refused by either side
inline constexpr int kAuthTimedOut = 3;
inline constexpr int kAuthClosed = 4;     // connection closed or failed

// Disconnect reasons.
inline constexpr const char *kReasonTimeout = "Timeout error";
inline constexpr const char *kReasonCipher = "Cipher error";
inline constexpr const char *kReasonAuth = "Auth. error";
inline constexpr const char *kReasonUnsupportedMode = "Unsupp. mode";
inline constexpr const char *kReasonProtocol = "App. prot. error";
inline constexpr const char *kReasonTcpClosed = "TCP closed";

// State shared by all phases of one connection; lives as long as the connection's thread.
struct CLinkContext {
  // Sets the connection's "Disc reason" text.
  using ReasonSink = std::function<void(const std::string &sReason)>;
  // The body of one call event (the "Mode message" from offset 5); true if it was stored.
  using CallEventSink = std::function<bool(const uint8_t *pBody, size_t uiLength, uint8_t uiMode)>;

  // Receive buffer; bytes left over from one phase stay for the next.
  uint8_t m_aReceiveBuffer[kLinkBufferSize] = {};
  size_t m_uiReceiveCount = 0;

  // Session cipher: type 0 (no cipher object) or 1 (RC6, m_pCipher keyed). Not owned.
  uint8_t m_uiCipherType = kCipherNone;
  const TCipher *m_pCipher = nullptr;

  uint8_t m_uiMode = kModeSimple;  // negotiated by RequestModes
  std::string m_sUnitName;         // stored in each record

  TraceSink m_fnTrace;    // appends a line to the session trace
  // Appends the same line uiTimes times in a row (the trace of a run's stored events);
  // when empty, m_fnTrace takes each of them.
  std::function<void(const std::string &sLine, std::size_t uiTimes)> m_fnTraceTimes;
  ReasonSink m_fnReason;  // sets the connection's "Disc reason"
  RecordSink m_fnRecord;  // a decoded record for display
  AppendSink m_fnAppend;  // stores a decoded record in the data file
  // Decodes and stores one call event. If empty, the body goes to ProcessCallEvent with the
  // unit name and the record, trace and append sinks above.
  CallEventSink m_fnCallEvent;
  // When set, RunMode stores call events that arrived back to back with one append
  // through it instead (m_fnCallEvent is then not used); see RunMode.
  AppendRunSink m_fnAppendRun;
  // Called by RequestModes with the chosen mode (after m_uiMode has been set).
  std::function<void(uint8_t uiMode)> m_fnModeChosen;
  // Called by RunMode at each idle time-out: true while the owner's phase state is still
  // "mode running" (the owner reads it under the connection's lock). Empty = always true.
  std::function<bool()> m_fnModeRunning;

  bool m_bOrderly = true;            // false once the link cannot carry an orderly termination
  int m_iOutcome = kAuthNoMessage;   // Authenticate only

  uint32_t m_uiReplyTimeoutMs = kReplyTimeoutMs;
  uint32_t m_uiIdlePeriodMs = kIdlePeriodMs;
  // Run mode with m_fnAppendRun: after a run of fewer than kGatherBelowEvents events the
  // next read waits until the next multiple of this time on the steady clock after the last
  // one (0: never; every connection reads on the same ticks), so that a unit that
  // sends steadily has its events taken, stored and flushed a few at a time instead of
  // one wake, one append and one flush each. Events are never answered on success, so the
  // unit does not wait for it; only storing them is that much later.
  uint32_t m_uiGatherMs = 0;

  // Before each connection attempt: empty receive buffer, orderly flag set, outcome 0.
  void ResetForConnection();

  void Trace(const std::string &sLine) const;
  void TraceTimes(const std::string &sLine, std::size_t uiTimes) const;
  void Reason(const std::string &sReason) const;
};

// Writes one frame; a socket error is traced ("ERRO - TCP/IP - ..."), gives "TCP closed" and
// clears the orderly flag.
bool SendMessage(IStream &stream, CLinkContext &context, const uint8_t *pMessage, size_t uiLength);

bool Authenticate(IStream &stream, CLinkContext &context);
bool RequestModes(IStream &stream, CLinkContext &context);
bool SetMode(IStream &stream, CLinkContext &context);
// Receives call events until the session ends; always returns false.
//
// With m_fnAppendRun, the call events taken from the receive buffer one after the other
// form a run: each is decoded and handed to m_fnRecord as it is taken, and the run's
// records are appended together once the buffer holds no further complete message and no
// further bytes are waiting on the stream, once it has kMaxRunEvents events, or before any other
// message, error, time-out or end of the stream is handled. Only then is each event of the run traced
// ("RECV Mode message" and what its storing gave) and, when it was not stored, answered with
// an "Invalid message", in the order of the events: the trace and the answers are those of
// storing the events one by one. A failed append fails every event of its run.
// kMaxRunEvents bounds a connection's records waiting for the disk (159 KB): with many
// units the group commit still joins the runs of all of them in one flush.
inline constexpr std::size_t kMaxRunEvents = 256;
inline constexpr std::size_t kGatherBelowEvents = 32;
bool RunMode(IStream &stream, CLinkContext &context);
bool TerminateMode(IStream &stream, CLinkContext &context);
bool TerminateSession(IStream &stream, CLinkContext &context);

// The user's "Terminate mode" (uiType 11) or "Terminate session" (13), sent from the main
// thread with the session's cipher while the owner holds the connection's lock. The stream
// serialises it with the connection thread's own sends. Traces nothing; false on failure.
bool SendUserTerminate(IStream &stream, uint8_t uiType, uint8_t uiCipherType, const TCipher *pCipher);

}  // namespace qel
