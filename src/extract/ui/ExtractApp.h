// The windowed Extractor: the application, its main window and the signals
// that close it.
#pragma once

#include <string>

namespace qel::ui {

// Runs the windowed program; the exit code. Without a display it says so on
// standard error, names the command-line mode and returns 1. A data file
// given (the desktop's "Extract --open FILE") is opened once the window shows.
int RunWindowedExtractor(int argc, char **argv, const std::string &asOpenFile = {});

// True when a display can be expected (checked before Qt starts): a platform
// that needs no display was chosen, or DISPLAY / WAYLAND_DISPLAY is set.
bool DisplayExpected();

}  // namespace qel::ui
