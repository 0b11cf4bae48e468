// Extract: the Extractor. With arguments it runs its command-line mode
// ("[-pPath] -mFileWithMask [-b]"): one background extraction of the folder,
// every message to "Error.log", exit code 0, no display needed. Without
// arguments it is the windowed Extractor.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "extract/CommandLine.h"
#include "extract/ExtractorEngine.h"
#include "extract/ui/ExtractApp.h"
#include "extract/ui/LeakSuppressions.h"

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    try {
      return qel::ui::RunWindowedExtractor(argc, argv);
    } catch (...) {
      std::fprintf(stderr, "Extract: out of memory\n");
      return 1;
    }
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
