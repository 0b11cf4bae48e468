// Extract: the Extractor. With arguments it runs its command-line mode
// ("[-pPath] -mFileWithMask [-b]"): one background extraction of the folder,
// every message to "Error.log" and standard error, no display needed; exit
// status 0 when everything succeeded, 1 for a usage or configuration error,
// 2 when a data file was kept or failed. "--summary FILE" prints the summary
// of one data file, "--make-mask FILE ..." writes a mask and "--show-mask
// FILE" shows one. Without arguments (or with "--open FILE" from the
// desktop) it is the windowed Extractor. "--folder DIR" (any mode) keeps the
// ini file and "Error.log" in DIR.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "extract/CommandLine.h"
#include "extract/ExtractorEngine.h"
#include "extract/ui/ExtractApp.h"
#include "extract/ui/LeakSuppressions.h"
#include "platform/DataFolder.h"
#include "report/ReportCommand.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  if (const qel::SFolderOption folder = qel::TakeFolderOption(argc, argv); !folder.bOk) {
    std::fprintf(stderr, "Extract: %s\n", folder.sError.c_str());
    return 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(qel::kExtractHelpText, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("Extract (%s) %s\n", qel::kApplicationTitle, QEL_VERSION);
    return 0;
  }
  // "--open FILE" (from the desktop entry) is a windowed start that opens FILE.
  const bool bOpenFile = argc == 3 && std::string(argv[1]) == "--open";
  if (argc < 2 || bOpenFile) {
    try {
      const std::string asOpenFile = bOpenFile ? argv[2] : "";
      int iQtArgc = 1;
      return qel::ui::RunWindowedExtractor(iQtArgc, argv, asOpenFile);
    } catch (...) {
      std::fprintf(stderr, "Extract: out of memory\n");
      return 1;
    }
  }
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (qel::IsReportCommand(arguments)) return qel::RunReportCommand(arguments, std::cout, std::cerr);
    // The bell of a command-line error reaches a terminal only.
    qel::CExtractorEngine engine({}, [] {
      if (::isatty(STDERR_FILENO)) std::fputc('\a', stderr);
    });
    return engine.ProcessCommandLine(arguments);
  } catch (...) {
    return qel::kExitFailed;
  }
}
