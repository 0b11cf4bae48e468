#include "extract/ErrorLog.h"

#include "platform/TextLog.h"

namespace qel {

void CFileErrorLog::WriteErrorLog(const std::string &asText) {
  // A log that cannot be opened drops the line.
  AppendLogLine(m_asPath, asText, ELogSharing::kExclusive);
}

void CFileErrorLog::OpenErrorLog() {
  CTextLog log;
  log.Open(m_asPath, ELogSharing::kExclusive);
}

}  // namespace qel
