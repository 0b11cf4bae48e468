#include "collector/CollectorPriority.h"

#include "collector/Messages.h"

namespace qel {

namespace {

bool StartsWith(const std::string &sText, const char *pPrefix) { return sText.rfind(pPrefix, 0) == 0; }

}  // namespace

EPriority MessagePriority(int iNumber) {
  switch (iNumber) {
    case msg::kAutosaveStart:
    case msg::kAutosaveEnds:
    case msg::kRenamed:
      return EPriority::kInfo;
    case msg::kConvertQuestion:
    case msg::kShortMonths:
      return EPriority::kWarning;
    default:
      return EPriority::kError;
  }
}

EPriority TracePriority(const std::string &sEvent) {
  if (StartsWith(sEvent, "ERRO") || StartsWith(sEvent, "TIME ")) return EPriority::kError;
  for (const char *pFailure : {"RECV Collector authentication failure", "SEND Agent authentication failure",
                               "RECV Incorrect cipher", "RECV Incorrect modes", "RECV Mode not available",
                               "RECV Mode incorrect"}) {
    if (sEvent == pFailure) return EPriority::kError;
  }
  if (sEvent == "RECV Invalid message") return EPriority::kWarning;
  return EPriority::kInfo;
}

bool IsStoreFailure(const std::string &sEvent) {
  return StartsWith(sEvent, "ERRO Not saved") || StartsWith(sEvent, "ERRO Record not saved");
}

}  // namespace qel
