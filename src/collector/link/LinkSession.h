// One session on a connected stream: the phases in order and the closing "Terminate session"
// that the phase state calls for. The connection thread calls RunSessionPhases once per
// connected attempt and closes the socket afterwards.
#pragma once

#include <functional>

#include "collector/link/LinkProtocol.h"
#include "collector/link/SocketStream.h"

namespace qel {

// Phase states of a connection.
inline constexpr int kSessionPhaseIdle = 0;
inline constexpr int kSessionPhaseConnecting = 1;
inline constexpr int kSessionPhaseConnected = 2;      // authenticating
inline constexpr int kSessionPhaseAuthenticated = 3;  // requesting modes
inline constexpr int kSessionPhaseModeChosen = 4;     // setting the mode
inline constexpr int kSessionPhaseModeRunning = 5;
inline constexpr int kSessionPhaseTerminatingMode = 6;
inline constexpr int kSessionPhaseTerminatingSession = 7;

// The owner's phase state, read and changed under the connection's lock.
struct CPhaseAccess {
  // The current phase state.
  std::function<int()> fnGet;
  // Sets the phase state to iTo if it is iFrom; false (and unchanged) otherwise, for instance
  // when the user's close has already moved it to 6 or 7.
  std::function<bool(int iFrom, int iTo)> fnAdvance;
};

// Which phase ended the session.
enum class ESessionEnd { Authenticate, RequestModes, SetMode, RunMode, Stopped };

// Runs Authenticate (phase 2 -> 3), RequestModes (-> 4), SetMode (-> 5) and RunMode on a
// stream whose owner has set the phase state to 2. A phase state that the user has moved on
// in the meantime stops the sequence (ESessionEnd::Stopped). Afterwards it sends
// "Terminate session" (phase state 7, TerminateSession) when the orderly flag is set, the
// stream is still connected and: Authenticate was refused (outcome 2) in phase 2,
// RequestModes failed in phase 3, SetMode failed in phase 4, or RunMode ended in phase 6
// (the user asked to terminate the mode). If context.m_fnModeRunning is empty, RunMode
// asks the phase state whether it is still 5.
ESessionEnd RunSessionPhases(IStream &stream, CLinkContext &context, const CPhaseAccess &phase);

// Whether a "Terminate session" is still due after the session ended at eEnd.
bool TerminateSessionDue(ESessionEnd eEnd, int iPhase, const CLinkContext &context, bool bConnected);

}  // namespace qel
