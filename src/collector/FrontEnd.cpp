#include "collector/FrontEnd.h"

#include <cstdio>

#include "collector/HeadlessFrontEnd.h"

namespace qel {

void CCollectorFrontEnd::LoggedLine(EPriority ePriority, const std::string &sText) {
  const std::string sLines = PriorityLines(ePriority, "Collect: " + TerminalText(sText));
  std::fputs(sLines.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace qel
