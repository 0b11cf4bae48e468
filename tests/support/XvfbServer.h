// A private X server for the tests that need a real display (mouse drags, the built
// windowed programs): Xvfb on a free display number that it picks itself
// (-displayfd), ended with the object. It never resets (-noreset): an idle X server
// otherwise starts over when its last client leaves, and a client connecting just then
// (a program that probed the display a moment before) is refused. Available() is false where Xvfb is missing,
// so that a test can skip with a reason.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <string>

#include "DieWithParent.h"

namespace qel::test {

class CXvfbServer {
 public:
  CXvfbServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      DieWithParent(parent);
      ::close(fds[0]);
      const std::string sFd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", sFd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
      ::close(fds[0]);
      return;
    }
    // Xvfb writes its display number followed by a newline once it accepts clients.
    std::string sNumber;
    pollfd waiter{fds[0], POLLIN, 0};
    while (::poll(&waiter, 1, 10000) == 1) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      sNumber += c;
    }
    ::close(fds[0]);
    if (!sNumber.empty()) m_sDisplay = ":" + sNumber;
  }
  ~CXvfbServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int iStatus = 0;
      ::waitpid(m_pid, &iStatus, 0);
    }
  }
  CXvfbServer(const CXvfbServer &) = delete;
  CXvfbServer &operator=(const CXvfbServer &) = delete;

  bool Available() const { return !m_sDisplay.empty(); }
  // ":N", the value for DISPLAY.
  const std::string &Display() const { return m_sDisplay; }
  // Points this process (and the children it starts) at the server, on the xcb platform.
  void Use() const {
    ::setenv("DISPLAY", m_sDisplay.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }

 private:
  pid_t m_pid = -1;
  std::string m_sDisplay;
};

// The one server of a test program that draws in-process windows on it: it outlives the
// application object (both live until the process ends).
inline CXvfbServer &ProgramXvfbServer() {
  static CXvfbServer s_server;
  return s_server;
}

}  // namespace qel::test
