// The built Extract (or any program) in a child process, for the end-to-end
// tests: its folder, its standard output and error, its environment.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/DieWithParent.h"

namespace qel::test {

// Copies the regular files of the folder from (the built programs and
// plug-ins) into the folder to: a program folder of a test's own.
inline void CopyProgramFolder(const std::filesystem::path &from, const std::filesystem::path &to) {
  for (const auto &entry : std::filesystem::directory_iterator(from)) {
    if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), to / entry.path().filename());
  }
}

struct SProgramRun {
  std::filesystem::path cwd;      // the child's working folder; empty: this process's
  std::filesystem::path outPath;  // standard output into this file (emptied); empty: as it is
  std::filesystem::path errPath;  // standard error into this file (emptied); empty: as it is
  // Variables set for the child; an empty value removes the variable.
  std::map<std::string, std::string> environment;
};

// The variables removed so that a program finds no display.
inline std::map<std::string, std::string> NoDisplay() {
  return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
}

// Starts sProgram with the arguments as run says; the child's id.
inline pid_t StartProgram(const std::string &sProgram, const std::vector<std::string> &arguments,
                          const SProgramRun &run) {
  std::vector<char *> argv{const_cast<char *>(sProgram.c_str())};
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieWithParent(parent);
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) _exit(126);
    if (!run.outPath.empty()) {
      const int iOut = ::open(run.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (iOut >= 0) ::dup2(iOut, STDOUT_FILENO);
    }
    if (!run.errPath.empty()) {
      const int iErr = ::open(run.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (iErr >= 0) ::dup2(iErr, STDERR_FILENO);
    }
    for (const auto &[sName, sValue] : run.environment) {
      if (sValue.empty()) {
        ::unsetenv(sName.c_str());
      } else {
        ::setenv(sName.c_str(), sValue.c_str(), 1);
      }
    }
    ::execv(sProgram.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child: its exit status, -1 when it did not exit normally.
inline int WaitForExit(pid_t pid) {
  int iStatus = 0;
  ::waitpid(pid, &iStatus, 0);
  return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

}  // namespace qel::test
