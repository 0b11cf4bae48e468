#include "extract/CommandLine.h"

namespace qel {

CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments) {
  CommandLineOptions options;
  const std::string asSummaryWithValue = std::string(kSummaryOption) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &asArgument = arguments[i];
    if (asArgument == kSummaryOption) {
      options.bSummary = true;
      options.asSummaryFile = i + 1 < arguments.size() ? arguments[++i] : std::string();
      continue;
    }
    if (asArgument.compare(0, asSummaryWithValue.size(), asSummaryWithValue) == 0) {
      options.bSummary = true;
      options.asSummaryFile = asArgument.substr(asSummaryWithValue.size());
      continue;
    }
    if (asArgument.size() < 2 || (asArgument[0] != '-' && asArgument[0] != '/')) continue;
    switch (asArgument[1]) {
      case 'p':
      case 'P':
        options.asPath = asArgument.substr(2);
        break;
      case 'm':
      case 'M':
        options.asMask = asArgument.substr(2);
        break;
      case 'b':
      case 'B':
        options.bBackup = true;
        break;
      default:
        break;
    }
  }
  return options;
}

}  // namespace qel
