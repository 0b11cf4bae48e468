// The schedule rules shared by the settings dialog and `Collect --autosave`, and the
// priorities of the Collector's lines.
#include <gtest/gtest.h>

#include "collector/AutosaveRules.h"
#include "collector/CollectorPriority.h"
#include "collector/HeadlessFrontEnd.h"
#include "collector/Messages.h"

namespace qel {
namespace {

TEST(AutosaveRules, TimeOfSaveNeedsTwoDigitsOfMinutes) {
  struct {
    const char *pText;
    char cSeparator;
    int iMinutes;  // -1: refused
  } cases[] = {
      {"7:05", ':', 7 * 60 + 5},   {"07:05", ':', 7 * 60 + 5}, {" 7:05", ':', 7 * 60 + 5},
      {"23:59", ':', 23 * 60 + 59}, {"0:00", ':', 0},          {"12.30", '.', 12 * 60 + 30},
      {"12:5", ':', -1},           {"12:5 ", ':', -1},        {"12: 5", ':', -1},
      {"12:005", ':', -1},         {"24:00", ':', -1},        {"23:60", ':', -1},
      {"123:05", ':', -1},         {":05", ':', -1},          {"12:", ':', -1},
      {"+1:05", ':', -1},          {"-0:05", ':', -1},        {"12.30", ':', -1},
      {"12:30:00", ':', -1},       {"", ':', -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pText);
    const auto time = ParseAutosaveTime(c.pText, c.cSeparator);
    if (c.iMinutes < 0) {
      EXPECT_FALSE(time);
    } else {
      EXPECT_EQ(time, static_cast<int64_t>(c.iMinutes) * 60000);
    }
  }
  // The dialog's check on OK refuses such a time with message 28.
  SScheduleInput input;
  input.bEnabled = true;
  input.sTime = "12:5";
  EXPECT_EQ(CheckSchedule(input, ':').iMessage, msg::kAutosaveTimeIncorrect);
  input.bEnabled = false;  // not checked while autosave is off
  EXPECT_EQ(CheckSchedule(input, ':').iMessage, 0);
}

TEST(AutosaveRules, DaysOfTheWeekByNameOrNumber) {
  for (const auto &[pText, iDay] : std::initializer_list<std::pair<const char *, int>>{
           {"Sunday", 1}, {"sunday", 1}, {"SUN", 1}, {"1", 1}, {"Wednesday", 4}, {"wednsday", 4}, {"wed", 4},
           {"7", 7}, {"saturday", 7}, {"0", 0}, {"8", 0}, {"Sonntag", 0}, {"", 0}, {"su", 0}, {"01", 0}}) {
    SCOPED_TRACE(pText);
    EXPECT_EQ(ParseDayOfWeek(pText).value_or(0), iDay);
  }
}

TEST(AutosaveRules, CommandKeepsWhatItsTypeDoesNotUseAndReadsBackItsText) {
  SAutosaveSchedule former;
  former.bEnabled = false;
  former.iType = kAutosaveMonthly;
  former.iMonthMode = kMonthGivenDay;
  former.iDayOfMonth = 12;
  former.uiWeekDays = WeekDayBit(3);
  const SAutosaveCommand daily = ParseAutosaveCommand({"daily", "6:00"}, former, ':');
  ASSERT_TRUE(daily.bOk) << daily.sError;
  EXPECT_TRUE(daily.schedule.bEnabled);
  EXPECT_EQ(daily.schedule.iType, kAutosaveDaily);
  EXPECT_EQ(daily.schedule.iTimeOfDay, 6 * 3600000);
  EXPECT_EQ(daily.schedule.uiWeekDays, WeekDayBit(3));
  EXPECT_EQ(daily.schedule.iMonthMode, kMonthGivenDay);
  EXPECT_EQ(daily.schedule.iDayOfMonth, 12);
  // "off" keeps the whole schedule, switched off.
  const SAutosaveCommand off = ParseAutosaveCommand({"OFF"}, daily.schedule, ':');
  ASSERT_TRUE(off.bOk);
  SAutosaveSchedule expected = daily.schedule;
  expected.bEnabled = false;
  EXPECT_EQ(off.schedule, expected);
  // The text of a schedule, given back as words, is the same schedule.
  for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
           {"weekly", "mon,THURSDAY,1", "23:59"}, {"monthly", "31", "00:00"}, {"monthly", "last", "12:30"},
           {"monthly", "first", "01:02"}, {"daily", "9:41"}}) {
    const SAutosaveCommand command = ParseAutosaveCommand(words, former, ':');
    ASSERT_TRUE(command.bOk) << words[0] << ": " << command.sError;
    const std::string sText = ScheduleText(command.schedule, ':');
    std::vector<std::string> back;
    for (std::size_t uiStart = 0; uiStart <= sText.size();) {
      const std::size_t uiEnd = std::min(sText.find(' ', uiStart), sText.size());
      back.push_back(sText.substr(uiStart, uiEnd - uiStart));
      uiStart = uiEnd + 1;
    }
    const SAutosaveCommand again = ParseAutosaveCommand(back, former, ':');
    ASSERT_TRUE(again.bOk) << sText;
    EXPECT_EQ(again.schedule, command.schedule) << sText;
  }
  EXPECT_EQ(ScheduleText(ParseAutosaveCommand({"weekly", "sat,sun", "6:00"}, former, ':').schedule, ':'),
            "weekly Sunday,Saturday 06:00");
  EXPECT_FALSE(ParseAutosaveCommand({"monthly", "31", "6:00"}, former, '.').bOk) << "the time needs the locale's separator";
}

TEST(CollectorPriority, FailuresAreErrorsAndTheRestInformation) {
  struct {
    const char *pEvent;
    EPriority ePriority;
    bool bStoreFailure;
  } cases[] = {
      {"ERRO - TCP/IP - Connection refused", EPriority::kError, false},
      {"ERRO Not saved - No space left on device", EPriority::kError, true},
      {"ERRO Record not saved", EPriority::kError, true},
      {"ERRO Bad message length", EPriority::kError, false},
      {"TIME Mode setting", EPriority::kError, false},
      {"RECV Collector authentication failure", EPriority::kError, false},
      {"RECV Incorrect cipher", EPriority::kError, false},
      {"RECV Mode not available", EPriority::kError, false},
      {"RECV Invalid message", EPriority::kWarning, false},
      {"RECV Mode accepted", EPriority::kInfo, false},
      {"OPEN", EPriority::kInfo, false},
      {"DISC", EPriority::kInfo, false},
      {"CALL", EPriority::kInfo, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pEvent);
    EXPECT_EQ(TracePriority(c.pEvent), c.ePriority);
    EXPECT_EQ(IsStoreFailure(c.pEvent), c.bStoreFailure);
  }
  EXPECT_EQ(MessagePriority(msg::kAutosaveStart), EPriority::kInfo);
  EXPECT_EQ(MessagePriority(msg::kRenamed), EPriority::kInfo);
  EXPECT_EQ(MessagePriority(msg::kConvertQuestion), EPriority::kWarning);
  for (int iNumber : {msg::kTemporaryFileExists, msg::kCannotRename, msg::kCannotOpenSimple, msg::kVersionMismatch, 0}) {
    EXPECT_EQ(MessagePriority(iNumber), EPriority::kError) << iNumber;
  }
}

TEST(CollectorPriority, EveryLineOfATextCarriesThePriorityUnderTheJournal) {
  if (UnderJournal()) {
    EXPECT_EQ(PriorityLines(EPriority::kError, "one\ntwo"), "<3>one\n<3>two\n");
    EXPECT_EQ(PriorityLines(EPriority::kInfo, "one\n"), "<6>one\n");
  } else {
    EXPECT_EQ(PriorityLines(EPriority::kError, "one\ntwo"), "one\ntwo\n");
    EXPECT_EQ(PriorityLines(EPriority::kError, "one\n"), "one\n");
  }
}

}  // namespace
}  // namespace qel
