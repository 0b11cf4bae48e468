#include "report/ReportTally.h"

namespace qel {

ReportOutcome ComputeReportFromDatabase(const std::string &, const ReportFilter &, const ReportOptions &) {
  ReportOutcome outcome;
  outcome.asMessage = "not yet";
  return outcome;
}

}  // namespace qel
