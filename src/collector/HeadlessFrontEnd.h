// The front end of `Collect --headless`: session trace lines go to standard output as
// "<connection name>: <line>", messages to standard error; questions are answered
// from the command line (Yes only where the operator allowed it). Under the journal
// every line starts with its syslog priority.
//
// Trace lines are written in blocks: they reach the output when the buffer is full, at
// the latest kTraceFlushMs after the first line waiting, with each error line, before
// every message and at the end (the destructor), always in the order they came.
#pragma once

#include <QTimer>

#include <cstdio>

#include "collector/FrontEnd.h"

namespace qel {

class CHeadlessFrontEnd : public CCollectorFrontEnd {
 public:
  static constexpr int kTraceFlushMs = 100;

  CHeadlessFrontEnd(bool bAnswerYes, std::FILE *pOut = stdout, std::FILE *pErr = stderr);
  ~CHeadlessFrontEnd() override;

  bool ShowMessage(EMessageKind kind, const std::string &sText) override;
  bool ShowMessageOfPriority(EMessageKind kind, const std::string &sText, EPriority ePriority) override;
  bool ShowsOnStandardError() const override { return true; }
  void LoggedLine(EPriority ePriority, const std::string &sText) override;
  void SessionTraceLine(const TClientConnection &connection, const std::string &sLine) override;
  void SessionTraceOfPriority(const TClientConnection &connection, const std::string &sLine,
                              EPriority ePriority) override;
  void ReceivedRecord(const TClientConnection &, const SimpleRecord &) override {}
  bool ShowsRecords() const override { return false; }
  // The connections' lines may gather for half the time a line may wait here.
  int TraceDelayMs() const override { return kTraceFlushMs / 2; }
  // Writes the trace lines that wait.
  void FlushTrace();
  void CellText(const TClientConnection &, const std::string &, const std::string &) override {}
  void RestoreRequested() override;

 private:
  void Write(std::FILE *pFile, EPriority ePriority, const std::string &sText);

  bool m_bAnswerYes;
  std::FILE *m_pOut;
  std::FILE *m_pErr;
  QTimer m_flushTimer;  // single shot, started by the first line that waits
};

// A message text for a terminal: CR LF and lone CR become line feeds.
std::string TerminalText(const std::string &sText);
// Every line of the text (lines end with a line feed) with the priority in front of it
// under the journal (WithPriority); the result ends with a line feed.
std::string PriorityLines(EPriority ePriority, const std::string &sText);

// The output line of a session trace line: "<name>: <line>" and a line feed, with each
// control byte of the name or the text as a blank, so that it stays one line.
std::string TraceOutputLine(const std::string &sName, const std::string &sLine);

}  // namespace qel
