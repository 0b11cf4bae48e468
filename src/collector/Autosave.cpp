#include "collector/Autosave.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "collector/Messages.h"
#include "collector/RotationJournal.h"
#include "collector/SimpleDataFile.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"

namespace qel {

namespace autosave_key {
const char *const kWeekDays[8] = {nullptr,
                                  "Autosave Sunday",
                                  "Autosave Monday",
                                  "Autosave Tuesday",
                                  "Autosave Wednsday",
                                  "Autosave Thursday",
                                  "Autosave Friday",
                                  "Autosave Saturday"};
}  // namespace autosave_key

namespace {

constexpr int64_t kDefaultTimeOfDay = (23 * 60 + 59) * 60000;

CDateTime At(CDateTime date, int64_t iTimeOfDay) { return date.DateOnly().AddMilliseconds(iTimeOfDay); }

int DayOfMonthFor(const SAutosaveSchedule &schedule) {
  switch (schedule.iMonthMode) {
    case kMonthGivenDay: return schedule.iDayOfMonth < 1 ? 1 : (schedule.iDayOfMonth > 31 ? 31 : schedule.iDayOfMonth);
    case kMonthLastDay: return 31;
    default: return 1;
  }
}


// A message of the rotation, given once the lock is released: message iNumber with its
// two arguments, or a text of our own (iNumber 0).
struct SPending {
  int iNumber;
  std::string sFirst;
  std::string sSecond;
  bool bShow;
  std::string sOwnText;
};

bool IsLackOfSpace(int iError) { return iError == ENOSPC || iError == EDQUOT; }

// Why a rotation that could not copy "Simple.dat" left it as it was, when the reason is
// one the operator has to act on: the disk is full, or something was planted at the
// marker's name. Empty otherwise (a failed copy has no message of its own).
std::string CopyFailureText(const std::string &sFolder, const std::string &sTempName, int iError, bool bMarker) {
  if (IsLackOfSpace(iError)) {
    return "Autosave: there is no space left on the disk for " + sTempName + " (" + SystemErrorText(iError) +
           "); the autosave is not done and the records stay in \"Simple.dat\".";
  }
  if (bMarker && (iError == ELOOP || iError == EMLINK || iError == EINVAL || iError == EISDIR)) {
    return "Autosave: " + OwnFileRefusalText(JoinPath(sFolder, kRotationMarkerName), iError) +
           "; the autosave is not done and the records stay in \"Simple.dat\".";
  }
  return std::string();
}

// Takes back a complete copy that did not become the rotated file (or was taken back
// from its final name): the copy is emptied first and its temporary name goes only after
// the marker, so that a marker that says "copied" outlives its temporary file only when
// the copy was renamed. A crash in between leaves an empty temporary file (removed at
// the next start) or the marker with the copy still under its name (undone then).
void DiscardCopyLocked(const std::string &sFolder, const std::string &sTempPath, const struct stat &identity) {
  CFile copy;
  if (copy.OpenOwnFile(sTempPath, CFile::EOwnOpen::kExisting)) {
    struct stat status {};
    if (::fstat(copy.Handle(), &status) == 0 && status.st_dev == identity.st_dev &&
        status.st_ino == identity.st_ino && copy.Truncate(0)) {
      copy.Flush();
    }
    copy.Close();
  }
  if (!RemoveRotationMarker(sFolder)) return;  // the next start undoes it
  if (IsRotationFile(sTempPath, static_cast<uint64_t>(identity.st_dev), static_cast<uint64_t>(identity.st_ino))) {
    DeleteFile(sTempPath);
  }
  FlushFolder(sFolder);
}

// The rotation proper, under the Simple.dat lock, in the steps of RotationJournal.h: the
// records are in "Simple.dat" until the final file has its name, and in the final file
// only from then on; the marker lets the next start finish or undo a rotation that a
// crash interrupted. True when the records are in the final file and "Simple.dat" was
// started afresh.
bool RotateLocked(CSimpleDataFile &data, const std::string &sFolder, const std::string &sTempName,
                  const std::string &sFinalName, CCopyProgress *pProgress, std::vector<SPending> &pending,
                  bool bShowMessages) {
  const std::string sTempPath = JoinPath(sFolder, sTempName);
  const std::string sFinalPath = JoinPath(sFolder, sFinalName);
  CFile &source = data.FileLocked();
  if (!source.IsOpen()) return false;
  const auto copyFailed = [&](int iError, bool bMarker) {
    const std::string sText = CopyFailureText(sFolder, sTempName, iError, bMarker);
    if (!sText.empty()) pending.push_back({0, std::string(), std::string(), bShowMessages, sText});
    return false;
  };
  CFile target;
  // The temporary file is always a new one: nothing planted at its name is written.
  if (!target.CreateNew(sTempPath, FileLock::kWriter)) return copyFailed(target.LastError(), false);
  struct stat status {};
  SRotationMarker marker;
  marker.sTempName = sTempName;
  marker.sFinalName = sFinalName;
  const int64_t iLength = source.Size();
  int iError = 0;
  bool bMarkerFailed = false;
  bool bOk = iLength >= 0 && ::fstat(target.Handle(), &status) == 0;
  if (!bOk) iError = iLength < 0 ? source.LastError() : errno;
  if (bOk) {
    marker.uiLength = static_cast<uint64_t>(iLength);
    marker.uiDevice = static_cast<uint64_t>(status.st_dev);
    marker.uiInode = static_cast<uint64_t>(status.st_ino);
    bOk = WriteRotationMarker(sFolder, marker);
    if (!bOk) {
      iError = errno;
      bMarkerFailed = true;
    }
  }
  // CopyDataFile flushes the copy and closes it; without a marker nothing is copied.
  if (!bOk) {
    target.Close();
  } else {
    bOk = CopyDataFile(source, target, pProgress, iError);
  }
  if (!bOk) {
    // An incomplete copy is no data file: it goes, and "Simple.dat" keeps its records.
    // (The marker does not say "copied" yet: a crash in between undoes the rotation.)
    DeleteFile(sTempPath);
    FlushFolder(sFolder);
    if (!bMarkerFailed) RemoveRotationMarker(sFolder);
    return copyFailed(iError, bMarkerFailed);
  }
  // From now on the marker tells the next start that the copy is whole: should its
  // temporary name be gone then, the copy was renamed, whatever became of it since.
  if (!MarkRotationCopied(sFolder)) {
    iError = errno;
    DiscardCopyLocked(sFolder, sTempPath, status);
    return copyFailed(iError, false);
  }
  if (!MoveFileNoReplace(sTempPath, sFinalPath)) {
    // The final name is taken (a second rotation within the minute): the copy goes and
    // the records stay in "Simple.dat" for the next rotation.
    DiscardCopyLocked(sFolder, sTempPath, status);
    pending.push_back({msg::kCannotRename, sTempName, sFinalName, bShowMessages, std::string()});
    return false;
  }
  FlushFolder(sFolder);
  if (!data.RestartLocked(iError)) {
    // "Simple.dat" cannot be emptied: the rotation is taken back, or its records would
    // be in two data files. Otherwise the marker stays and the next start finishes it.
    if (MoveFileNoReplace(sFinalPath, sTempPath)) {
      FlushFolder(sFolder);
      DiscardCopyLocked(sFolder, sTempPath, status);
    }
    return false;
  }
  RemoveRotationMarker(sFolder);
  pending.push_back({msg::kRenamed, sTempName, sFinalName, false, std::string()});
  return true;
}

}  // namespace

SAutosaveSchedule ReadAutosaveSchedule(const CIniFile &ini, const CLocaleFormats &formats) {
  using namespace autosave_key;
  SAutosaveSchedule schedule;
  schedule.bEnabled = ini.ReadBool(kSection, kEnabled, false);
  int64_t iTime = kDefaultTimeOfDay;
  if (!ParseTimeOfDay(ini.ReadString(kSection, kTime, ""), formats, iTime)) iTime = kDefaultTimeOfDay;
  schedule.iTimeOfDay = iTime;
  schedule.iType = ini.ReadInteger(kSection, kType, kAutosaveDaily);
  // A type the schedule does not know is a daily autosave, as the settings dialog shows it.
  if (schedule.iType < kAutosaveDaily || schedule.iType > kAutosaveMonthly) schedule.iType = kAutosaveDaily;
  schedule.iDayOfMonth = ini.ReadInteger(kSection, kDay, 1);
  schedule.iMonthMode = ini.ReadInteger(kSection, kMonthSave, kMonthFirstDay);

  schedule.uiWeekDays = 0;
  for (int iDay = 1; iDay <= 7; ++iDay) {
    if (ini.ReadBool(kSection, kWeekDays[iDay], false)) schedule.uiWeekDays |= WeekDayBit(iDay);
  }
  if (schedule.uiWeekDays == 0) schedule.uiWeekDays = WeekDayBit(1);

  switch (schedule.iMonthMode) {
    case kMonthGivenDay:
      if (schedule.iDayOfMonth > 31) schedule.iDayOfMonth = 31;
      if (schedule.iDayOfMonth < 1) schedule.iDayOfMonth = 1;
      break;
    case kMonthLastDay:
      schedule.iDayOfMonth = 31;
      break;
    default:
      schedule.iMonthMode = kMonthFirstDay;
      schedule.iDayOfMonth = 1;
      break;
  }
  return schedule;
}

bool WriteAutosaveSchedule(CIniFile &ini, const SAutosaveSchedule &schedule, const CLocaleFormats &formats) {
  using namespace autosave_key;
  CIniUpdate update(ini);
  bool bOk = ini.WriteBool(kSection, kEnabled, schedule.bEnabled);
  // The time of day as the platform's text of a time value (date part zero).
  bOk = ini.WriteString(kSection, kTime, FormatLongTime(CDateTime::FromMilliseconds(schedule.iTimeOfDay), formats)) &&
        bOk;
  bOk = ini.WriteInteger(kSection, kType, schedule.iType) && bOk;
  bOk = ini.WriteInteger(kSection, kDay, schedule.iDayOfMonth) && bOk;
  bOk = ini.WriteInteger(kSection, kMonthSave, schedule.iMonthMode) && bOk;
  for (int iDay = 1; iDay <= 7; ++iDay) {
    bOk = ini.WriteBool(kSection, kWeekDays[iDay], (schedule.uiWeekDays & WeekDayBit(iDay)) != 0) && bOk;
  }
  return update.Commit() && bOk;
}

CDateTime ReadNextAutosave(const CIniFile &ini, CDateTime now) {
  using namespace autosave_key;
  int iYear = ini.ReadInteger(kSection, kNextYear, now.Year());
  int iMonth = ini.ReadInteger(kSection, kNextMonth, now.Month());
  int iDay = ini.ReadInteger(kSection, kNextDay, now.Day());
  int iHour = ini.ReadInteger(kSection, kNextHour, 23);
  int iMinute = ini.ReadInteger(kSection, kNextMinute, 59);
  if (iYear > 2060 || iYear < now.Year()) iYear = now.Year();
  if (iMonth < 1 || iMonth > 12) iMonth = now.Month();
  if (iDay < 1 || iDay > 31) iDay = now.Day();
  if (iHour < 0 || iHour > 23) iHour = now.Hour();
  if (iMinute < 0 || iMinute > 59) iMinute = now.Minute();
  return DateForDayOfMonth(iYear, iMonth, iDay).AddMilliseconds((static_cast<int64_t>(iHour) * 60 + iMinute) * 60000);
}

bool WriteNextAutosave(CIniFile &ini, CDateTime next) {
  using namespace autosave_key;
  int iYear = next.Year();
  if (iYear > 2099) iYear -= 100;
  CIniUpdate update(ini);
  bool bOk = ini.WriteInteger(kSection, kNextYear, iYear);
  bOk = ini.WriteInteger(kSection, kNextMonth, next.Month()) && bOk;
  bOk = ini.WriteInteger(kSection, kNextDay, next.Day()) && bOk;
  bOk = ini.WriteInteger(kSection, kNextHour, next.Hour()) && bOk;
  bOk = ini.WriteInteger(kSection, kNextMinute, next.Minute()) && bOk;
  return update.Commit() && bOk;
}

CDateTime DateForDayOfMonth(int iYear, int iMonth, int iDay) {
  if (iDay < 1) iDay = 1;
  CDateTime date;
  while (iDay > 1 && !CDateTime::IsValidDate(iYear, iMonth, iDay)) --iDay;
  if (!CDateTime::FromParts(iYear, iMonth, iDay, 0, 0, 0, 0, date)) {
    CDateTime::FromParts(1970, 1, 1, 0, 0, 0, 0, date);  // an impossible year or month
  }
  return date;
}

CDateTime NextAutosaveMoment(const SAutosaveSchedule &schedule, CDateTime now) {
  const int64_t iTime = schedule.iTimeOfDay < 0 || schedule.iTimeOfDay >= kMillisecondsPerDay
                            ? kDefaultTimeOfDay
                            : schedule.iTimeOfDay;
  switch (schedule.iType) {
    case kAutosaveWeekly: {
      uint8_t uiDays = schedule.uiWeekDays & kAllWeekDays;
      if (uiDays == 0) uiDays = WeekDayBit(1);
      CDateTime next = At(now, iTime);
      // At most a week ahead: some day of every week is set.
      for (int i = 0; i < 8; ++i) {
        if (next > now && (uiDays & WeekDayBit(next.DayOfWeek())) != 0) break;
        next = next.AddDays(1);
      }
      return next;
    }
    case kAutosaveMonthly: {
      const int iDay = DayOfMonthFor(schedule);
      int iYear = now.Year();
      int iMonth = now.Month();
      CDateTime next = DateForDayOfMonth(iYear, iMonth, iDay).AddMilliseconds(iTime);
      if (next <= now) {
        if (++iMonth > 12) {
          iMonth = 1;
          ++iYear;
        }
        next = DateForDayOfMonth(iYear, iMonth, iDay).AddMilliseconds(iTime);
      }
      return next;
    }
    default: {
      CDateTime next = At(now, iTime);
      if (next <= now) next = next.AddDays(1);
      return next;
    }
  }
}

int64_t MillisecondsUntil(CDateTime moment, CDateTime now) {
  const int64_t iMilliseconds = RealMillisecondsBetween(now, moment);
  if (iMilliseconds >= kAutosaveIntervalCap) return kAutosaveIntervalCap;
  if (iMilliseconds < 0) return 0;
  return iMilliseconds;
}

int TimerInterval(int64_t iMilliseconds) {
  if (iMilliseconds < 0) return 0;
  if (iMilliseconds > kMaxTimerInterval) return static_cast<int>(kMaxTimerInterval);
  return static_cast<int>(iMilliseconds);
}

std::string AutosaveFileName(CDateTime moment, const char *pExtension) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d---%02d-%02d", moment.Year(), moment.Month(), moment.Day(),
                moment.Hour(), moment.Minute());
  return std::string(buffer) + (pExtension != nullptr ? pExtension : "");
}

bool PerformAutosave(CSimpleDataFile &data, CMessageReporter *pReporter, bool bShowMessages, CDateTime moment,
                     CCopyProgress *pProgress) {
  const std::string sTempName = AutosaveFileName(moment, ".tmp");
  const std::string sFinalName = AutosaveFileName(moment, ".dat");
  // The rotated files lie beside "Simple.dat", wherever the process was started from.
  const std::string sFolder = data.Folder();
  const std::string sTempPath = JoinPath(sFolder, sTempName);

  // The messages are given once the lock is released, in their order: a box
  // that waits for the operator must not hold up the connections' appends.
  std::vector<SPending> pending;
  bool bRotated = false;
  {
    CSimpleDataFile::CHold hold(data);
    // Asked again from the events that a copy of this thread lets run: not now.
    if (!hold.Held()) return false;
    pending.push_back({msg::kAutosaveStart, sTempName, std::string(), false, std::string()});
    if (FileExists(sTempPath)) {
      pending.push_back({msg::kTemporaryFileExists, sTempName, std::string(), bShowMessages, std::string()});
    } else {
      bRotated = RotateLocked(data, sFolder, sTempName, sFinalName, pProgress, pending, bShowMessages);
    }
    pending.push_back({msg::kAutosaveEnds, std::string(), std::string(), false, std::string()});
  }
  for (const SPending &message : pending) {
    if (message.iNumber == 0) {
      ReportCollectorText(pReporter, 0, message.sOwnText, true, message.bShow);
    } else {
      ReportCollectorMessage(pReporter, message.iNumber, {message.sFirst, message.sSecond}, true, message.bShow);
    }
  }
  return bRotated;
}

CAutosave::CAutosave(CIniFile &ini, CSimpleDataFile &data, CMessageReporter *pReporter, Clock clock,
                     CLocaleFormats formats)
    : m_ini(ini),
      m_data(data),
      m_pReporter(pReporter),
      m_clock(clock ? std::move(clock) : Clock(NowLocal)),
      m_formats(std::move(formats)) {}

void CAutosave::LoadAutosaveSettings() {
  m_schedule = ReadAutosaveSchedule(m_ini, m_formats);
  m_next = ReadNextAutosave(m_ini, m_clock());
}

int CAutosave::StartUp(CCopyProgress *pProgress) {
  if (!m_schedule.bEnabled) return -1;
  TimerHandler(pProgress);
  return ComputeNextAutosave();
}

bool CAutosave::SaveAutosaveSettings() { return WriteAutosaveSchedule(m_ini, m_schedule, m_formats); }

void CAutosave::StoreNextAutosave(CDateTime next) {
  m_next = next;
  WriteNextAutosave(m_ini, next);
}

int CAutosave::ComputeNextAutosave() {
  const CDateTime now = m_clock();
  StoreNextAutosave(NextAutosaveMoment(m_schedule, now));
  return TimerInterval(MillisecondsUntil(m_next, now));
}

int CAutosave::TimerHandler(CCopyProgress *pProgress) {
  const CDateTime now = m_clock();
  if (now >= m_next) {
    PerformAutosave(m_data, m_pReporter, false, now, pProgress);
    return ComputeNextAutosave();
  }
  return TimerInterval(MillisecondsUntil(m_next, now));
}

bool CAutosave::SaveNow(CCopyProgress *pProgress) {
  return PerformAutosave(m_data, m_pReporter, true, m_clock(), pProgress);
}

}  // namespace qel
