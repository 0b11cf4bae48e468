// Lines for the systemd journal: under systemd (JOURNAL_STREAM set) a line on
// standard output or error starts with its syslog priority, "<3>" an error,
// "<4>" a warning, "<6>" information; elsewhere lines stay as they are.
#pragma once

#include <string>

namespace qel {

enum class EPriority { kError = 3, kWarning = 4, kInfo = 6 };

// True when JOURNAL_STREAM is set (read once, at the first call).
bool UnderJournal();

// "<3>line" under the journal, else the line itself.
std::string WithPriority(EPriority ePriority, const std::string &sLine);

}  // namespace qel
