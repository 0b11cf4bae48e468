// How much each line of the Collector matters to an administrator: the syslog priority
// of its messages and session trace lines (the journal shows the errors with
// `journalctl -p err`), and which of them mean that the run lost or kept back data, so
// that `Collect --headless` ends with status 2.
#pragma once

#include <string>

#include "platform/JournalPriority.h"

namespace qel {

// A numbered message: the steps of a rotation are information, the question whether to
// convert "Simple.dat" a warning, every other message that is logged an error.
EPriority MessagePriority(int iNumber);
// A session trace event (the text without its time): a failed connection (a TCP/IP error,
// a time-out, a refused authentication, a cipher or mode the unit does not accept) and a
// call event that could not be stored are errors, an invalid message from the unit a
// warning, everything else information.
EPriority TracePriority(const std::string &sEvent);
// A trace event that says a call event was not stored.
bool IsStoreFailure(const std::string &sEvent);

}  // namespace qel
