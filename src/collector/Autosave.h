// The autosave: a schedule (daily, weekly or monthly at a time of day) at
// which the Collector moves the content of "Simple.dat" into a data file
// named after the moment ("%04d-%02d-%02d---%02d-%02d.dat", in the folder of
// "Simple.dat") and starts "Simple.dat" afresh.
//
// The timer itself belongs to the engine; this part tells it how many
// milliseconds to wait. Time is taken from an injectable clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/LocalTime.h"

namespace qel {

class CIniFile;
class CMessageReporter;
class CSimpleDataFile;
class CCopyProgress;

// Week-day bits: bit n is day n of CDateTime::DayOfWeek (1 Sunday ... 7 Saturday).
constexpr uint8_t WeekDayBit(int iDayOfWeek) { return static_cast<uint8_t>(1u << iDayOfWeek); }
constexpr uint8_t kAllWeekDays = 0xFE;

enum EAutosaveType : int { kAutosaveDaily = 0, kAutosaveWeekly = 1, kAutosaveMonthly = 2 };
enum EMonthMode : int { kMonthFirstDay = 0, kMonthGivenDay = 1, kMonthLastDay = 2 };

struct SAutosaveSchedule {
  bool bEnabled = false;
  int64_t iTimeOfDay = (23 * 60 + 59) * 60000;  // milliseconds since midnight
  int iType = kAutosaveDaily;
  uint8_t uiWeekDays = 0;                       // WeekDayBit of each day of a weekly autosave
  int iMonthMode = kMonthFirstDay;
  int iDayOfMonth = 1;                          // 1 for mode 0, 1..31 for mode 1, 31 for mode 2

  bool operator==(const SAutosaveSchedule &) const = default;
};

// The keys of section "Setting".
namespace autosave_key {
constexpr char kSection[] = "Setting";
constexpr char kEnabled[] = "Autosave";
constexpr char kTime[] = "Autosave Time";
constexpr char kType[] = "Autosave Type";
constexpr char kDay[] = "Autosave Day";
constexpr char kMonthSave[] = "Autosave Month Save";
// Indexed by day of week 1..7 (index 0 unused).
extern const char *const kWeekDays[8];
constexpr char kNextYear[] = "Autosave Next Timeout - Year";
constexpr char kNextMonth[] = "Autosave Next Timeout - Month";
constexpr char kNextDay[] = "Autosave Next Timeout - Day";
constexpr char kNextHour[] = "Autosave Next Timeout - Hour";
constexpr char kNextMinute[] = "Autosave Next Timeout - Minute";
}  // namespace autosave_key

// The longest interval the schedule ever asks for: 49 days.
constexpr int64_t kAutosaveIntervalCap = 49 * kMillisecondsPerDay;  // 4,233,600,000 ms
// The longest interval a timer of the engine accepts (a QTimer's int). A
// longer wait is armed in steps: at the expiry the handler finds the moment
// still ahead and arms the timer again.
constexpr int64_t kMaxTimerInterval = 2147483647;

// The schedule from the ini file (steps 1 to 3 of loading): defaults for
// missing or unreadable values, at least Sunday for the week days, the month
// mode and day normalised, an unknown type taken as daily.
SAutosaveSchedule ReadAutosaveSchedule(const CIniFile &ini, const CLocaleFormats &formats);
// Writes the enabled flag, time, type, day, month mode and the seven week days.
bool WriteAutosaveSchedule(CIniFile &ini, const SAutosaveSchedule &schedule, const CLocaleFormats &formats);
// The stored next autosave moment (step 4 of loading), with `now` for the defaults and limits.
CDateTime ReadNextAutosave(const CIniFile &ini, CDateTime now);
// StoreNextAutosave's write: the five keys, a year above 2099 written less 100.
bool WriteNextAutosave(CIniFile &ini, CDateTime next);

// The date of that day of the month (at midnight); a day that the month does
// not have is lowered until it exists (31 is the last day of every month).
CDateTime DateForDayOfMonth(int iYear, int iMonth, int iDay);
// The first autosave moment after `now` for the schedule (whether enabled or not).
CDateTime NextAutosaveMoment(const SAutosaveSchedule &schedule, CDateTime now);
// The wait from now until the moment, in milliseconds: 0 for a moment that
// has passed, at most kAutosaveIntervalCap. Summer-time changes in between count.
int64_t MillisecondsUntil(CDateTime moment, CDateTime now);
// An interval for the engine's timer (at most kMaxTimerInterval).
int TimerInterval(int64_t iMilliseconds);

// The rotated files' names after the moment, for example
// "2004-03-01---23-59.tmp" / ".dat" (bare names).
std::string AutosaveFileName(CDateTime moment, const char *pExtension);

// PerformAutosave: the rotation of "Simple.dat" into the folder of
// "Simple.dat", under its lock, with the messages 39, 33, 41, 38 and 40
// (33 and 38 shown only when bShowMessages is set). True when the records
// went into the final file and "Simple.dat" was started afresh.
// The copy gets its final name before "Simple.dat" is emptied, and a marker
// (RotationJournal.h) lets the next start finish or undo a rotation that a
// crash interrupted, so that every record ends up in exactly one data file.
// A failed copy and a failed rename (message 38: the final name is taken)
// remove the temporary file and leave "Simple.dat" with all its records for
// the next rotation. The messages are given after the lock is released, so
// that a box waiting for the operator does not hold up the appends.
bool PerformAutosave(CSimpleDataFile &data, CMessageReporter *pReporter, bool bShowMessages, CDateTime moment,
                     CCopyProgress *pProgress = nullptr);

// The autosave of the engine: the schedule, the next moment and the timer's rule.
class CAutosave {
 public:
  using Clock = std::function<CDateTime()>;

  CAutosave(CIniFile &ini, CSimpleDataFile &data, CMessageReporter *pReporter, Clock clock = NowLocal,
            CLocaleFormats formats = ProcessLocaleFormats());

  // LoadAutosaveSettings, steps 1 to 4: the schedule and the stored next moment.
  void LoadAutosaveSettings();
  // Step 5, for the engine after it stopped its timer: when autosave is
  // enabled, runs the timer's handler once (a rotation missed while the
  // program was not running happens now, without a message box) and returns
  // the interval to start the timer with (ComputeNextAutosave); -1 when
  // autosave is disabled and the timer stays stopped.
  int StartUp(CCopyProgress *pProgress = nullptr);

  // SaveAutosaveSettings (after the settings dialog).
  bool SaveAutosaveSettings();

  const SAutosaveSchedule &Schedule() const noexcept { return m_schedule; }
  void SetSchedule(const SAutosaveSchedule &schedule) { m_schedule = schedule; }
  CDateTime NextAutosave() const noexcept { return m_next; }

  // ComputeNextAutosave: the next moment from now, stored (StoreNextAutosave);
  // the result is the timer interval until it.
  int ComputeNextAutosave();
  void StoreNextAutosave(CDateTime next);

  // The timer's handler: when the next moment has come, rotates (no message
  // boxes, the current time as the moment) and computes the following one.
  // The result is the interval to arm the timer with.
  int TimerHandler(CCopyProgress *pProgress = nullptr);

  // The "Save now" button: a rotation now, with its messages shown; the
  // schedule and the next moment stay as they are.
  bool SaveNow(CCopyProgress *pProgress = nullptr);

 private:
  CIniFile &m_ini;
  CSimpleDataFile &m_data;
  CMessageReporter *m_pReporter;
  Clock m_clock;
  CLocaleFormats m_formats;
  SAutosaveSchedule m_schedule;
  CDateTime m_next;
};

}  // namespace qel
