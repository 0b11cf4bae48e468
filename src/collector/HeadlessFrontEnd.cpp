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
    } else {
      sResult.push_back(sText[i]);
    }
  }
  return sResult;
}

bool CHeadlessFrontEnd::ShowMessage(EMessageKind kind, const std::string &sText) {
  std::string sLine = "Collect: " + TerminalText(sText);
  if (kind == EMessageKind::Question) sLine += m_bAnswerYes ? " [answered Yes]" : " [answered No; --yes answers Yes]";
  sLine.push_back('\n');
  std::fputs(sLine.c_str(), m_pErr);
  std::fflush(m_pErr);
  return kind != EMessageKind::Question || m_bAnswerYes;
}

std::string TraceOutputLine(const std::string &sName, const std::string &sLine) {
  return WithoutControlBytes(sName + ": " + sLine) + "\n";
}

void CHeadlessFrontEnd::SessionTraceLine(const TClientConnection &connection, const std::string &sLine) {
  const std::string sOut = TraceOutputLine(connection.Name(), sLine);
  std::fwrite(sOut.data(), 1, sOut.size(), m_pOut);
  std::fflush(m_pOut);
}

void CHeadlessFrontEnd::RestoreRequested() {
  std::fputs("Collect: another start of the Collector asked this one to restore itself.\n", m_pErr);
  std::fflush(m_pErr);
}

}  // namespace qel
