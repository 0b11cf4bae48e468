// Autoextract: the periodic check of the configured folder and mask that
// reports problems to the error log once each and starts one background
// extraction when both are usable, and its schedule.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/ErrorLog.h"

namespace qel {

// Members of the problem sets m_Problems and m_Reported.
enum EAutosaveProblem : uint32_t {
  PathNotSet = 1,
  MaskNotSet = 2,
  PathMissing = 4,
  MaskMissing = 8,
  NoMemory = 16,
  DllNotLoaded = 32,
  DllWrongVersion = 64,
  DatabaseRefused = 128,   // the autoextract's database target is refused: logged once per program run
  MaskInvalid = 256,       // the mask file exists but would export nothing (its problems are logged)
};

// The set of problems already written to the log. The background workers set
// DllNotLoaded and DllWrongVersion while the main thread updates the others:
// every update is one atomic read-modify-write, so none loses another's members.
class CReportedProblems {
 public:
  // Adds the members; true when any of them was not in the set before.
  bool Add(uint32_t uiMembers) noexcept { return (m_uiSet.fetch_or(uiMembers) & uiMembers) != uiMembers; }
  void Remove(uint32_t uiMembers) noexcept { m_uiSet.fetch_and(~uiMembers); }
  // Removes the members; true when any of them was in the set.
  bool TakeAny(uint32_t uiMembers) noexcept { return (m_uiSet.fetch_and(~uiMembers) & uiMembers) != 0; }
  bool HasAny(uint32_t uiMembers) const noexcept { return (m_uiSet.load() & uiMembers) != 0; }
  uint32_t Members() const noexcept { return m_uiSet.load(); }

 private:
  std::atomic<uint32_t> m_uiSet{0};
};

// Milliseconds from now to the due time: at most 49 days (4 233 600 000 ms),
// 0 when the due time has passed.
int64_t MillisecondsUntil(std::chrono::system_clock::time_point due, std::chrono::system_clock::time_point now) noexcept;

struct AutosaveSettings {
  bool bEnabled = false;
  int iMinutes = 10;
  std::string asPath;
  std::string asMask;
  // "Autosave Database": the database target the autoextract runs store
  // into as well; empty for the text export alone.
  std::string asDatabase;
  // "Autosave Tariffs" and "Autosave Directory": with a database, the files
  // that put a cost against each stored call; empty for no costs.
  std::string asTariffs = {};
  std::string asDirectory = {};
};

class CAutoextract {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Starts one background extraction of the folder with the mask, backups on;
  // false when no worker could be created.
  using StartWorker = std::function<bool(const std::string &asFolder, const std::string &asMask)>;
  using Beep = std::function<void()>;

  CAutoextract(CErrorLog &log, CReportedProblems &reported, StartWorker startWorker, Beep beep = {},
               Clock clock = {});

  AutosaveSettings &Settings() noexcept { return m_Settings; }
  const AutosaveSettings &Settings() const noexcept { return m_Settings; }

  // The check of the folder and the mask (main thread).
  void CheckAutosave();

  // Due time := now + the interval; the result is MillisecondsUntil the due time.
  int64_t ScheduleNextAutosave();
  // The timer event and the notice of a changed system time: runs the check
  // when it is due and returns the interval to restart the timer with.
  int64_t TimerFired();
  std::chrono::system_clock::time_point DueTime() const noexcept { return m_Due; }

  uint32_t Problems() const noexcept { return m_Problems; }
  const CReportedProblems &Reported() const noexcept { return m_Reported; }

 private:
  void Log(uint32_t uiProblem, const std::string &asText);
  void Write(const std::string &asText) { m_Log.WriteErrorLog(asText); }
  void DoBeep() {
    if (m_Beep) m_Beep();
  }
  void ReportPathMissing();
  void ReportMaskMissing();
  void ReportMaskInvalid(const std::vector<std::string> &problems);
  // The mask's state when it is set: usable, missing (or unreadable), or a
  // mask that would export nothing (its problems in problems).
  enum class EMaskState { kUsable, kMissing, kInvalid };
  EMaskState CheckMask(std::vector<std::string> &problems) const;
  void ClearPathProblem();
  void ClearMaskProblem();

  CErrorLog &m_Log;
  CReportedProblems &m_Reported;
  StartWorker m_StartWorker;
  Beep m_Beep;
  Clock m_Clock;
  AutosaveSettings m_Settings;
  uint32_t m_Problems = 0;
  std::chrono::system_clock::time_point m_Due{};
};

}  // namespace qel
