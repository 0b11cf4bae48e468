// Where the Extractor's command-line, autoextract and background messages go:
// "Error.log" in the program's folder (one line per message: local date and
// time, " - ", the text). Engine code writes through this interface so that
// tests can collect the lines.
#pragma once

#include <string>
#include <utility>

#include "platform/JournalPriority.h"

namespace qel {

class CErrorLog {
 public:
  virtual ~CErrorLog() = default;
  // Appends one line with the current local date and time and the text.
  virtual void WriteErrorLog(const std::string &asText) = 0;
  // Creates the log, empty, when it does not exist yet (at the start of a
  // command-line or background run).
  virtual void OpenErrorLog() {}
};

}  // namespace qel

namespace qel {

// "Error.log" itself. Each line is appended on its own under an exclusive
// hold of the log: a writer that finds the log held by another (a worker, the
// main thread, another Extractor) waits for it instead of losing its line.
class CFileErrorLog : public CErrorLog {
 public:
  explicit CFileErrorLog(std::string asPath) : m_asPath(std::move(asPath)) {}
  void WriteErrorLog(const std::string &asText) override;
  void OpenErrorLog() override;
  const std::string &Path() const noexcept { return m_asPath; }

 private:
  // A line the log refused (or the refusal of its opening), on standard error.
  void ReportUnwritten(int iError, const std::string &asText);
  std::string m_asPath;
};

inline constexpr const char *kErrorLogName = "Error.log";

// The syslog priority of a line of "Error.log": information for the lines
// that say a problem is gone and for an export under free names, a warning
// for a run skipped because its folder is busy and for the counts of a
// corrupted file, an error for every other line.
EPriority ErrorLogPriority(const std::string &asText);

// The log of one command-line run: each line goes to the target log and to
// standard error as well (with its priority prefix under the journal), and
// the run remembers whether a line told of a problem (a warning or an error).
class CCommandLineLog : public CErrorLog {
 public:
  explicit CCommandLineLog(CErrorLog &target, int iErrorHandle = 2) : m_Target(target), m_iErrorHandle(iErrorHandle) {}
  void WriteErrorLog(const std::string &asText) override;
  void OpenErrorLog() override { m_Target.OpenErrorLog(); }
  bool SawProblem() const noexcept { return m_bProblem; }

 private:
  CErrorLog &m_Target;
  int m_iErrorHandle;
  bool m_bProblem = false;
};

}  // namespace qel
