#include "extract/CommandLine.h"

namespace qel {

CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments) {
  CommandLineOptions options;
  const std::string asDatabaseEquals = std::string(kDatabaseOption) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &asArgument = arguments[i];
    if (asArgument == kDatabaseOption) {
      if (i + 1 < arguments.size()) {
        options.asDatabase = arguments[++i];
        options.bDatabaseMissing = options.asDatabase.empty();
      } else {
        options.asDatabase.clear();
        options.bDatabaseMissing = true;
      }
      continue;
    }
    if (asArgument.compare(0, asDatabaseEquals.size(), asDatabaseEquals) == 0) {
      options.asDatabase = asArgument.substr(asDatabaseEquals.size());
      options.bDatabaseMissing = options.asDatabase.empty();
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
