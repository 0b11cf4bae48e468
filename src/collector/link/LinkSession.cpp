#include "collector/link/LinkSession.h"

namespace qel {

bool TerminateSessionDue(ESessionEnd eEnd, int iPhase, const CLinkContext &context, bool bConnected) {
  if (!context.m_bOrderly || !bConnected) return false;
  switch (eEnd) {
    case ESessionEnd::Authenticate:
      return context.m_iOutcome == kAuthRefused && iPhase == kSessionPhaseConnected;
    case ESessionEnd::RequestModes:
      return iPhase == kSessionPhaseAuthenticated;
    case ESessionEnd::SetMode:
      return iPhase == kSessionPhaseModeChosen;
    case ESessionEnd::RunMode:
      return iPhase == kSessionPhaseTerminatingMode;
    case ESessionEnd::Stopped:
      return false;
  }
  return false;
}

ESessionEnd RunSessionPhases(IStream &stream, CLinkContext &context, const CPhaseAccess &phase) {
  const auto fnModeRunningBefore = context.m_fnModeRunning;
  if (!context.m_fnModeRunning) context.m_fnModeRunning = [&phase] { return phase.fnGet() == kSessionPhaseModeRunning; };

  ESessionEnd eEnd = ESessionEnd::Stopped;
  struct Step {
    bool (*pPhase)(IStream &, CLinkContext &);
    ESessionEnd eEnd;
    int iFrom, iTo;
  };
  static const Step kSteps[] = {
      {Authenticate, ESessionEnd::Authenticate, kSessionPhaseConnected, kSessionPhaseAuthenticated},
      {RequestModes, ESessionEnd::RequestModes, kSessionPhaseAuthenticated, kSessionPhaseModeChosen},
      {SetMode, ESessionEnd::SetMode, kSessionPhaseModeChosen, kSessionPhaseModeRunning},
  };
  bool bReachedRunMode = true;
  for (const Step &step : kSteps) {
    if (!step.pPhase(stream, context)) {
      eEnd = step.eEnd;
      bReachedRunMode = false;
      break;
    }
    if (!phase.fnAdvance(step.iFrom, step.iTo)) {
      eEnd = ESessionEnd::Stopped;
      bReachedRunMode = false;
      break;
    }
  }
  if (bReachedRunMode) {
    RunMode(stream, context);
    eEnd = ESessionEnd::RunMode;
  }

  if (TerminateSessionDue(eEnd, phase.fnGet(), context, stream.IsConnected())) {
    // From 6 after run mode; from 2, 3 or 4 after a failed phase.
    if (phase.fnAdvance(phase.fnGet(), kSessionPhaseTerminatingSession)) TerminateSession(stream, context);
  }
  context.m_fnModeRunning = fnModeRunningBefore;
  return eEnd;
}

}  // namespace qel
