// For a child process that a test or benchmark starts: it is killed when the
// process that started it ends, however that ends (a crash, a time-out of the
// test runner, Ctrl+C on a benchmark), so that no unit simulator, Collector or
// X server is left running.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qel::test {

// Called in the child between fork and exec, with the parent's id taken
// before the fork (the parent may already have ended when it runs).
inline void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
}

}  // namespace qel::test
