// The Extractor's command line: "[-pPath] -mFileWithMask [-b]".
#pragma once

#include <string>
#include <vector>

namespace qel {

inline constexpr const char *kCommandLineUsage = "[-pPath] -mFileWithMask [-b]";

// The text of "Extract --help".
extern const char kExtractHelpText[];

struct CommandLineOptions {
  std::string asPath;   // "-p": the monitored folder
  std::string asMask;   // "-m": the mask file
  bool bBackup = false; // "-b"
};

// Each argument of two or more characters whose first two characters are
// "-" or "/" and an option letter (any case) sets that option; the rest of the
// argument is its value, taken verbatim. Other arguments are ignored; a later
// option of the same letter replaces an earlier one.
CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments);

}  // namespace qel
