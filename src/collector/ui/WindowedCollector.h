// The windowed Collector: TMainForm over the same start-up, storage and connection code
// that `Collect --headless` runs.
#pragma once

#include <string>

#include "collector/CollectorEngine.h"

namespace qel {

// Whether a display can be opened (the xcb platform: the X server of $DISPLAY answers; another
// platform chosen through QT_QPA_PLATFORM is trusted). sWhy tells why not.
bool DisplayAvailable(std::string &sWhy);

// Runs the windowed program; the exit status. Without a display it says so on standard
// error, naming --headless, and returns 1.
int RunWindowedCollector(int argc, char **argv, const SEngineOptions &options);

}  // namespace qel
