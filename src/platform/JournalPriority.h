// The syslog priority of a line that a program writes to standard output or error. Under
// systemd (JOURNAL_STREAM set) the journal reads a leading "<N>" as the line's priority,
// so that `journalctl -p err` shows exactly the failures; elsewhere lines stay as they are.
#pragma once

#include <string>

namespace qel {

enum class EPriority { kError = 3, kWarning = 4, kInfo = 6 };

// Whether standard output and error go to the journal (JOURNAL_STREAM set; read once).
bool UnderJournal();
// "<3>line" under the journal, else the line unchanged.
std::string WithPriority(EPriority ePriority, const std::string &sLine);

}  // namespace qel
