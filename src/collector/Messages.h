// The Collector's numbered string table and the way its messages reach the
// operator.
//
// A message is formatted from its table text with the arguments ("%s" takes a
// text, "%d" an integer, "%%" is a percent sign) and handed to a
// CMessageReporter together with three flags: log (append it to
// "Collect.log"), show (show it in a box) and ask (a Yes / No question).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace qel {

namespace msg {
constexpr int kAddConnectionCaption = 1;     // "Add QEL to list"
constexpr int kChangeConnectionCaption = 2;  // "Change connection parameters"
constexpr int kPortRange = 5;
constexpr int kEnoughMemory = 6;
constexpr int kConfirmRemove = 7;            // name, address, port
constexpr int kNoConnectionSelected = 8;
constexpr int kCloseToChange = 9;
constexpr int kMinimumKeyLength = 13;
constexpr int kCannotOpenSimple = 15;
constexpr int kTraceFileExists = 16;         // file name
constexpr int kMaxEventsRange = 17;
constexpr int kPasswordChars = 18;
constexpr int kMaxCallEventsRange = 19;
constexpr int kLoadSavedEntries = 21;
constexpr int kSelectOneColumn = 22;
constexpr int kCannotOpenHelp = 23;          // help file name
constexpr int kMultilineTabs = 24;
constexpr int kNameLength = 25;              // maximal length
constexpr int kAddressMissing = 26;
constexpr int kAutosaveTimeIncorrect = 28;   // time separator
constexpr int kSelectWeekDay = 29;
constexpr int kDayOfMonthIncorrect = 30;
constexpr int kShortMonths = 31;             // day
constexpr int kConfirmSaveNow = 32;
constexpr int kTemporaryFileExists = 33;     // temporary name
constexpr int kCannotConvert = 35;
constexpr int kDuplicateName = 36;
constexpr int kDuplicateConnection = 37;     // address, port
constexpr int kCannotRename = 38;            // from, to
constexpr int kAutosaveStart = 39;           // temporary name
constexpr int kAutosaveEnds = 40;
constexpr int kRenamed = 41;                 // from, to
constexpr int kConvertQuestion = 42;         // v, w, 6, 0
constexpr int kConvertMissing = 43;
constexpr int kConvertTemporaryFile = 44;
constexpr int kConvertOpen = 45;
constexpr int kConvertFailed = 46;
constexpr int kConvertRename = 47;
constexpr int kVersionMismatch = 48;         // v, w, 6, 0
}  // namespace msg

// The table text of message iNumber, or nullptr when the table has none.
const char *CollectorMessageText(int iNumber) noexcept;

// One argument of a message: a text or an integer.
class CMessageArg {
 public:
  CMessageArg(int iValue) : m_bIsText(false), m_iValue(iValue) {}
  CMessageArg(unsigned uiValue) : m_bIsText(false), m_iValue(static_cast<long long>(uiValue)) {}
  CMessageArg(long long iValue) : m_bIsText(false), m_iValue(iValue) {}
  CMessageArg(const char *pText) : m_bIsText(true), m_sText(pText ? pText : "") {}
  CMessageArg(std::string sText) : m_bIsText(true), m_sText(std::move(sText)) {}

  // The argument as "%s" or "%d" shows it (a text given for "%d" is shown as
  // it is, an integer given for "%s" in decimal).
  std::string Text() const;

 private:
  bool m_bIsText;
  long long m_iValue = 0;
  std::string m_sText;
};

// Replaces the conversions of pFormat ("%s", "%d", "%%") by the arguments in
// order; a conversion without an argument becomes empty, surplus arguments
// are ignored, any other "%" sequence stays as it is.
std::string FormatMessageText(const char *pFormat, std::initializer_list<CMessageArg> args);
// The table text of iNumber formatted with the arguments ("" for an unknown number).
std::string FormatCollectorMessage(int iNumber, std::initializer_list<CMessageArg> args = {});

// A message ready for the operator.
struct SCollectorMessage {
  int iNumber = 0;
  std::string sText;   // formatted
  bool bLog = false;   // append to "Collect.log"
  bool bShow = false;  // show in a box
  bool bAsk = false;   // Yes / No question (only with bShow)
  // A text of our own (iNumber 0) that reports a recovery rather than a failure:
  // a warning, which does not mark the run as failed.
  bool bRecovery = false;
};

// The receiver of messages (the Collector's engine: ReportMessage). The
// result is whether Yes was chosen for a question that was shown, and true
// otherwise (a message that is not shown is answered true).
class CMessageReporter {
 public:
  virtual ~CMessageReporter() = default;
  virtual bool ReportMessage(const SCollectorMessage &message) = 0;
};

// Formats message iNumber and hands it to pReporter (nothing happens and the
// result is true when pReporter is null).
bool ReportCollectorMessage(CMessageReporter *pReporter, int iNumber,
                            std::initializer_list<CMessageArg> args, bool bLog, bool bShow,
                            bool bAsk = false);

// Hands a text of the Collector's own (or a table text with more said after
// it) to pReporter as message iNumber (0 for a text outside the table).
bool ReportCollectorText(CMessageReporter *pReporter, int iNumber, std::string sText, bool bLog, bool bShow,
                         bool bRecovery = false);

}  // namespace qel
