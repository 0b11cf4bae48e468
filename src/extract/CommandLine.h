// The Extractor's command line: "[-pPath] -mFileWithMask [-b]".
#pragma once

#include <string>
#include <vector>

namespace qel {

inline constexpr const char *kCommandLineUsage = "[-pPath] -mFileWithMask [-b]";
// The optional database target of a run, after the usual options.
inline constexpr const char *kDatabaseOption = "--database";
inline constexpr const char *kDatabaseUsage = "[--database sqlite:PATH|postgresql://URI]";

// The text of "Extract --help".
extern const char kExtractHelpText[];

inline constexpr const char *kSummaryOption = "--summary";
inline constexpr const char *kSummaryUsage = "--summary FILE";

struct CommandLineOptions {
  std::string asPath;   // "-p": the monitored folder
  std::string asMask;   // "-m": the mask file
  bool bBackup = false; // "-b"
  std::string asDatabase;          // "--database TARGET" (or "--database=TARGET")
  bool bDatabaseMissing = false;   // "--database" without a target
  // "--tariffs FILE" and "--directory FILE" (or "=FILE"): the stored calls are
  // rated as well; an option without its file is missing.
  std::string asTariffs;
  std::string asDirectory;
  bool bTariffsMissing = false;
  // "--summary FILE" (or "--summary=FILE"): print the summary of one data
  // file instead of any extraction; the other options are then ignored.
  bool bSummary = false;
  std::string asSummaryFile;   // empty when the file name is missing
  // The arguments that are no option of this mode (in their order); an
  // empty argument is no argument at all and is not among them.
  std::vector<std::string> unknown;
};

// Each argument of two or more characters whose first two characters are
// "-" or "/" and an option letter (any case) sets that option; the rest of the
// argument is its value, taken verbatim. Other arguments are collected in
// unknown (the command line refuses them); a later option of the same letter
// replaces an earlier one. "--database" takes the
// next argument (or the text behind "--database=") as the database target.
// "--summary" takes the next argument as its file, whatever it looks like.
CommandLineOptions ParseCommandLine(const std::vector<std::string> &arguments);

}  // namespace qel
