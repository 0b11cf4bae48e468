#include "collector/HeadlessFrontEnd.h"

#include "Common/ControlBytes.h"
#include "collector/ClientConnection.h"

namespace qel {

std::string TerminalText(const std::string &sText) {
  std::string sResult;
  sResult.reserve(sText.size());
  for (std::size_t i = 0; i < sText.size(); ++i) {
    if (sText[i] == '\r') {
      sResult.push_back('\n');
      if (i + 1 < sText.size() && sText[i + 1] == '\n') ++i;
    } else if (sText[i] != '\n' && sText[i] != '\t' && IsControlByte(sText[i])) {
      sResult.push_back(' ');  // nothing that could move the cursor or colour the terminal
    } else {
      sResult.push_back(sText[i]);
    }
  }
  return sResult;
}

std::string PriorityLines(EPriority ePriority, const std::string &sText) {
  std::string sResult;
  std::size_t uiStart = 0;
  while (uiStart < sText.size() || uiStart == 0) {
    std::size_t uiEnd = sText.find('\n', uiStart);
    if (uiEnd == std::string::npos) uiEnd = sText.size();
    sResult += WithPriority(ePriority, sText.substr(uiStart, uiEnd - uiStart));
    sResult.push_back('\n');
    uiStart = uiEnd + 1;
    if (uiEnd == sText.size()) break;
  }
  return sResult;
}

CHeadlessFrontEnd::CHeadlessFrontEnd(bool bAnswerYes, std::FILE *pOut, std::FILE *pErr)
    : m_bAnswerYes(bAnswerYes), m_pOut(pOut), m_pErr(pErr) {
  m_flushTimer.setSingleShot(true);
  m_flushTimer.setInterval(kTraceFlushMs);
  QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { FlushTrace(); });
}

CHeadlessFrontEnd::~CHeadlessFrontEnd() { FlushTrace(); }

void CHeadlessFrontEnd::FlushTrace() {
  m_flushTimer.stop();
  std::fflush(m_pOut);
}

// Messages: a message comes after the trace lines before it.
void CHeadlessFrontEnd::Write(std::FILE *pFile, EPriority ePriority, const std::string &sText) {
  FlushTrace();
  const std::string sLines = PriorityLines(ePriority, sText);
  std::fwrite(sLines.data(), 1, sLines.size(), pFile);
  std::fflush(pFile);
}

bool CHeadlessFrontEnd::ShowMessage(EMessageKind kind, const std::string &sText) {
  const EPriority ePriority = kind == EMessageKind::Error      ? EPriority::kError
                              : kind == EMessageKind::Question ? EPriority::kWarning
                                                               : EPriority::kInfo;
  return ShowMessageOfPriority(kind, sText, ePriority);
}

bool CHeadlessFrontEnd::ShowMessageOfPriority(EMessageKind kind, const std::string &sText, EPriority ePriority) {
  std::string sLine = "Collect: " + TerminalText(sText);
  if (kind == EMessageKind::Question) sLine += m_bAnswerYes ? " [answered Yes]" : " [answered No; --yes answers Yes]";
  Write(m_pErr, ePriority, sLine);
  return kind != EMessageKind::Question || m_bAnswerYes;
}

std::string TraceOutputLine(const std::string &sName, const std::string &sLine) {
  return WithoutControlBytes(sName + ": " + sLine) + "\n";
}

void CHeadlessFrontEnd::LoggedLine(EPriority ePriority, const std::string &sText) {
  Write(m_pErr, ePriority, "Collect: " + TerminalText(sText));
}

void CHeadlessFrontEnd::SessionTraceLine(const TClientConnection &connection, const std::string &sLine) {
  SessionTraceOfPriority(connection, sLine, EPriority::kInfo);
}

void CHeadlessFrontEnd::SessionTraceOfPriority(const TClientConnection &connection, const std::string &sLine,
                                               EPriority ePriority) {
  // A unit's texts in a trace line are blanked of control bytes: one event, one line.
  const std::string sOut = WithPriority(ePriority, TraceOutputLine(connection.Name(), sLine));
  // The stream's own buffer holds the lines and writes them when it is full.
  std::fwrite(sOut.data(), 1, sOut.size(), m_pOut);
  // An error line shows at once (on a terminal the stream writes every line anyway).
  if (ePriority == EPriority::kError || sLine.find(" ERRO ") != std::string::npos) {
    FlushTrace();
  } else if (!m_flushTimer.isActive()) {
    m_flushTimer.start();
  }
}

void CHeadlessFrontEnd::RestoreRequested() {
  Write(m_pErr, EPriority::kInfo, "Collect: another start of the Collector asked this one to restore itself.");
}

}  // namespace qel
