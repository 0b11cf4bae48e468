#include "platform/JournalPriority.h"

#include <cstdlib>

namespace qel {

bool UnderJournal() {
  static const bool bUnderJournal = [] {
    const char *pStream = std::getenv("JOURNAL_STREAM");
    return pStream != nullptr && *pStream != '\0';
  }();
  return bUnderJournal;
}

std::string WithPriority(EPriority ePriority, const std::string &sLine) {
  if (!UnderJournal()) return sLine;
  return "<" + std::to_string(static_cast<int>(ePriority)) + ">" + sLine;
}

}  // namespace qel
