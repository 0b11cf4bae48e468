#include "extract/ErrorLog.h"

#include <cerrno>
#include <cstdio>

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

}  // namespace qel
