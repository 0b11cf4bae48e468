#include "extract/CommandLine.h"

namespace qel {

CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments) {
  CommandLineOptions options;
  for (const std::string &asArgument : arguments) {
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
