#include <ostream>

#include "report/Report.h"

namespace qel {

void WriteReportHtml(const Report &, std::ostream &) {}

}  // namespace qel
