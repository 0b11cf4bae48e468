#include "extract/ErrorLog.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/File.h"
#include "platform/TextLog.h"

namespace qel {

void CFileErrorLog::WriteErrorLog(const std::string &asText) {
  if (AppendLogLine(m_asPath, asText, ELogSharing::kExclusive)) return;
  // A log that cannot be written (a symbolic link or another file planted at
  // its name is refused) loses no line: it goes to standard error with the reason.
  ReportUnwritten(errno, asText);
}

void CFileErrorLog::OpenErrorLog() {
  CTextLog log;
  if (!log.Open(m_asPath, ELogSharing::kExclusive)) ReportUnwritten(errno, std::string());
}

void CFileErrorLog::ReportUnwritten(int iError, const std::string &asText) {
  std::string asLine = "Extract: " + OwnFileRefusalText(m_asPath, iError);
  if (!asText.empty()) asLine += "; not written there: " + asText;
  for (char &c : asLine) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  asLine.push_back('\n');
  std::fputs(asLine.c_str(), stderr);
  std::fflush(stderr);
}

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

EPriority ErrorLogPriority(const std::string &asText) {
  static constexpr std::array<std::string_view, 4> kRecoveries = {
      "Autosave: path error has been removed.", "Autosave: mask error has been removed.",
      "Autosave: all errors on path/mask have been removed, autosave is working again!", "Not enough memory - removed"};
  for (std::string_view recovery : kRecoveries) {
    if (asText == recovery) return EPriority::kInfo;
  }
  if (StartsWith(asText, "File ") && Contains(asText, ": an earlier data file of the same name was exported to ")) {
    return EPriority::kInfo;
  }
  if (StartsWith(asText, "File ") && Contains(asText, " corrupted. Extracted ")) return EPriority::kWarning;
  if (StartsWith(asText, "Background extraction: folder ") && Contains(asText, " is busy with another extraction")) {
    return EPriority::kWarning;
  }
  return EPriority::kError;
}

void CCommandLineLog::WriteErrorLog(const std::string &asText) {
  m_Target.WriteErrorLog(asText);
  const EPriority ePriority = ErrorLogPriority(asText);
  if (ePriority != EPriority::kInfo) m_bProblem = true;
  try {
    // One write per line, so that lines of several programs never mix.
    WriteWhole(m_iErrorHandle, WithPriority(ePriority, asText) + "\n");
  } catch (...) {
    // Out of memory: the line is in the log file at least.
  }
}

}  // namespace qel
