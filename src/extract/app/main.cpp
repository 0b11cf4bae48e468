// Extract: the Extractor. With arguments it runs its command-line mode
// ("[-pPath] -mFileWithMask [-b]"): one background extraction of the folder,
// every message to "Error.log", exit code 0; or, with "--summary FILE", it
// prints the summary of one data file (exit 0, or 1 with the message on
// standard error). The windowed Extractor is not
// part of this program yet: a start without arguments prints the usage.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/CommandLine.h"
#include "extract/ExtractorEngine.h"

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    std::fprintf(stderr, "%s\n", qel::kCommandLineUsage);
    return 2;
  }
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The bell of a command-line error reaches a terminal only.
    qel::CExtractorEngine engine({}, [] {
      if (::isatty(STDERR_FILENO)) std::fputc('\a', stderr);
    });
    return engine.ProcessCommandLine(arguments);
  } catch (...) {
    return 0;
  }
}
