// The Extractor's command line: "[-pPath] -mFileWithMask [-b]".
#pragma once

#include <string>
#include <vector>

namespace qel {

inline constexpr const char *kCommandLineUsage = "[-pPath] -mFileWithMask [-b]";

inline constexpr const char *kSummaryOption = "--summary";
inline constexpr const char *kSummaryUsage = "--summary FILE";

struct CommandLineOptions {
  std::string asPath;   // "-p": the monitored folder
  std::string asMask;   // "-m": the mask file
  bool bBackup = false; // "-b"
  // "--summary FILE" (or "--summary=FILE"): print the summary of one data
  // file instead of any extraction; the other options are then ignored.
  bool bSummary = false;
  std::string asSummaryFile;   // empty when the file name is missing
};

// Each argument of two or more characters whose first two characters are
// "-" or "/" and an option letter (any case) sets that option; the rest of the
// argument is its value, taken verbatim. Other arguments are ignored; a later
// option of the same letter replaces an earlier one. "--summary" takes the
// next argument as its file, whatever it looks like.
CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments);

}  // namespace qel
