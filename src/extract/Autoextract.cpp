#include "extract/Autoextract.h"

#include <algorithm>

#include "extract/ExportMask.h"
#include "extract/PathUtil.h"

namespace qel {

namespace {
constexpr int64_t kMaxTimerMilliseconds = 49LL * 86400000LL;   // 4 233 600 000
}

int64_t MillisecondsUntil(std::chrono::system_clock::time_point due, std::chrono::system_clock::time_point now) noexcept {
  const auto delta = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
  if (delta >= kMaxTimerMilliseconds) return kMaxTimerMilliseconds;
  return delta < 0 ? 0 : delta;
}

CAutoextract::CAutoextract(CErrorLog &log, CReportedProblems &reported, StartWorker startWorker, Beep beep,
                           Clock clock)
    : m_Log(log),
      m_Reported(reported),
      m_StartWorker(std::move(startWorker)),
      m_Beep(std::move(beep)),
      m_Clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

void CAutoextract::Log(uint32_t uiProblem, const std::string &asText) {
  if (m_Reported.Add(uiProblem)) Write(asText);
}

void CAutoextract::ReportPathMissing() {
  m_Reported.Remove(PathNotSet);
  m_Problems |= PathMissing;
  Log(PathMissing, "Autosave: path \"" + m_Settings.asPath + "\" doesn't exist or you have not enough privileges!");
}

void CAutoextract::ReportMaskMissing() {
  m_Reported.Remove(MaskNotSet | MaskInvalid);
  m_Problems |= MaskMissing;
  Log(MaskMissing, "Autosave: mask file \"" + m_Settings.asMask + "\" doesn't exist or it is damaged!");
}

// Each problem of the mask is written once, when the mask first shows it.
void CAutoextract::ReportMaskInvalid(const std::vector<std::string> &problems) {
  m_Reported.Remove(MaskNotSet | MaskMissing);
  m_Problems |= MaskInvalid;
  if (!m_Reported.Add(MaskInvalid)) return;
  for (const std::string &asProblem : problems) Write(MaskProblemLine(m_Settings.asMask, false, asProblem));
}

CAutoextract::EMaskState CAutoextract::CheckMask(std::vector<std::string> &problems) const {
  if (!IsUsableMaskFile(m_Settings.asMask)) return EMaskState::kMissing;
  CExportMask mask;
  problems = mask.LoadMaskForExport(MakeAbsolutePath(m_Settings.asMask), true);
  if (problems.empty()) return EMaskState::kUsable;
  return problems.front() == kMaskUnreadableText ? EMaskState::kMissing : EMaskState::kInvalid;
}

void CAutoextract::ClearPathProblem() {
  if (m_Reported.TakeAny(PathNotSet | PathMissing)) Write("Autosave: path error has been removed.");
}

void CAutoextract::ClearMaskProblem() {
  if (m_Reported.TakeAny(MaskNotSet | MaskMissing | MaskInvalid)) Write("Autosave: mask error has been removed.");
}

void CAutoextract::CheckAutosave() {
  m_Log.OpenErrorLog();
  const std::string &asPath = m_Settings.asPath;
  const std::string &asMask = m_Settings.asMask;
  std::vector<std::string> problems;
  if (asPath.empty() || asMask.empty()) {
    if (asMask.empty()) {
      m_Reported.Remove(MaskMissing);
      m_Problems |= MaskNotSet;
      Log(MaskNotSet, "Autosave: mask is not set.");
    } else if (const EMaskState eMask = CheckMask(problems); eMask == EMaskState::kUsable) {
      ClearMaskProblem();
    } else if (eMask == EMaskState::kInvalid) {
      ReportMaskInvalid(problems);
    } else {
      ReportMaskMissing();
    }
    if (asPath.empty()) {
      m_Reported.Remove(PathMissing);
      m_Problems |= PathNotSet;
      Log(PathNotSet, "Autosave: path is not set.");
    } else if (!IsExistingFolder(asPath)) {
      ReportPathMissing();
    } else {
      ClearPathProblem();
    }
    DoBeep();
    return;
  }
  const EMaskState eMask = CheckMask(problems);
  if (eMask == EMaskState::kUsable) {
    ClearMaskProblem();
    if (IsExistingFolder(asPath)) {
      ClearPathProblem();
      if (m_Problems != 0) {
        Write("Autosave: all errors on path/mask have been removed, autosave is working again!");
        m_Problems = 0;
      }
      bool bStarted = false;
      try {
        bStarted = m_StartWorker && m_StartWorker(asPath, asMask);
      } catch (...) {
        bStarted = false;
      }
      if (bStarted) {
        if (m_Reported.TakeAny(NoMemory)) Write("Not enough memory - removed");
      } else {
        Log(NoMemory, "Not enough memory");
      }
    } else {
      ReportPathMissing();
      DoBeep();
    }
    return;
  }
  if (eMask == EMaskState::kInvalid) {
    ReportMaskInvalid(problems);
  } else {
    ReportMaskMissing();
  }
  DoBeep();
  if (IsExistingFolder(asPath)) {
    ClearPathProblem();
  } else {
    ReportPathMissing();
  }
}

int64_t CAutoextract::ScheduleNextAutosave() {
  const auto now = m_Clock();
  // An interval below one minute (a hand-edited ini file) would make the
  // timer fire without pause; one minute is the shortest interval.
  const int iMinutes = m_Settings.iMinutes < 1 ? 1 : m_Settings.iMinutes;
  // A huge interval would overflow the clock's range (and wrap to a due time
  // in the past, running the check without pause): the due time is then the
  // latest moment the clock can hold.
  const auto room = std::chrono::duration_cast<std::chrono::minutes>(
      std::chrono::system_clock::time_point::max() - now);
  m_Due = now + std::min(std::chrono::minutes(iMinutes), room);
  return MillisecondsUntil(m_Due, now);
}

int64_t CAutoextract::TimerFired() {
  if (m_Clock() >= m_Due) {
    CheckAutosave();
    return ScheduleNextAutosave();
  }
  return MillisecondsUntil(m_Due, m_Clock());
}

}  // namespace qel
