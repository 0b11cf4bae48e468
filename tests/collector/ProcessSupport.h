// Helpers of the end-to-end tests: a fresh installation folder holding copies of the
// built programs, child processes with their output in files, and waiting on files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/DieWithParent.h"
#include "support/TempFolder.h"

namespace qel::test {

inline std::string ReadWholeFile(const std::filesystem::path &path) { return ReadFile(path); }

inline bool WaitFor(const std::function<bool()> &condition, int iLimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A temporary folder with copies of every regular file of the build's bin folder.
class CInstallFolder : public CTempFolder {
 public:
  explicit CInstallFolder(const std::string &sTag, const std::filesystem::path &base = std::filesystem::temp_directory_path())
      : CTempFolder(sTag, base) {
    for (const auto &entry : std::filesystem::directory_iterator(QEL_BIN_DIR)) {
      if (!entry.is_regular_file()) continue;
      const auto name = entry.path().filename().string();
      // Only the programs and libraries, not what a run left behind.
      if (name.find(".ini") != std::string::npos || name.find(".dat") != std::string::npos ||
          name.find(".log") != std::string::npos || name.find(".lock") != std::string::npos) {
        continue;
      }
      std::filesystem::copy_file(entry.path(), Path() / name);
    }
  }
};

class CChildProcess {
 public:
  CChildProcess() = default;
  ~CChildProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int iStatus = 0;
      ::waitpid(m_pid, &iStatus, 0);
    }
  }
  CChildProcess(const CChildProcess &) = delete;
  CChildProcess &operator=(const CChildProcess &) = delete;

  // Starts sProgram with args; its standard output and error go to the given files, its
  // standard input comes from sInput.
  bool Start(const std::string &sProgram, const std::vector<std::string> &args, const std::string &sOutPath,
             const std::string &sErrPath, const std::string &sInput = "") {
    // The output files are emptied before Start returns, so that a caller polling them
    // never sees what an earlier run left there.
    const int iOut = ::open(sOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int iErr = ::open(sErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int aiPipe[2];
    if (iOut < 0 || iErr < 0 || ::pipe2(aiPipe, O_CLOEXEC) != 0) {
      if (iOut >= 0) ::close(iOut);
      if (iErr >= 0) ::close(iErr);
      return false;
    }
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
      ::close(iOut);
      ::close(iErr);
      ::close(aiPipe[0]);
      ::close(aiPipe[1]);
      return false;
    }
    if (m_pid == 0) {
      DieWithParent(parent);
      ::dup2(aiPipe[0], 0);
      ::dup2(iOut, 1);
      ::dup2(iErr, 2);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(sProgram.c_str()));
      for (const auto &s : args) argv.push_back(const_cast<char *>(s.c_str()));
      argv.push_back(nullptr);
      ::execv(sProgram.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(iOut);
    ::close(iErr);
    ::close(aiPipe[0]);
    if (!sInput.empty()) {
      [[maybe_unused]] ssize_t iWritten = ::write(aiPipe[1], sInput.data(), sInput.size());
    }
    ::close(aiPipe[1]);
    return true;
  }
  pid_t Pid() const { return m_pid; }
  void Signal(int iSignal) {
    if (m_pid > 0) ::kill(m_pid, iSignal);
  }
  // Waits for the end; false on time-out. iStatus: the exit status, or 128 + signal.
  bool Wait(int iLimitMs, int &iStatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
    for (;;) {
      int iRaw = 0;
      const pid_t pid = ::waitpid(m_pid, &iRaw, WNOHANG);
      if (pid == m_pid) {
        m_pid = -1;
        iStatus = WIFEXITED(iRaw) ? WEXITSTATUS(iRaw) : 128 + WTERMSIG(iRaw);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool Running() {
    if (m_pid <= 0) return false;
    int iRaw = 0;
    return ::waitpid(m_pid, &iRaw, WNOHANG) == 0;
  }

 private:
  pid_t m_pid = -1;
};

// Runs a program to its end; returns its exit status (-1 on time-out).
inline int RunProgram(const std::string &sProgram, const std::vector<std::string> &args, std::string &sOut,
                      std::string &sErr, const std::string &sInput = "", int iLimitMs = 30000) {
  const std::string sOutPath = std::filesystem::path(sProgram).parent_path() / "run.out";
  const std::string sErrPath = std::filesystem::path(sProgram).parent_path() / "run.err";
  CChildProcess child;
  if (!child.Start(sProgram, args, sOutPath, sErrPath, sInput)) return -1;
  int iStatus = -1;
  if (!child.Wait(iLimitMs, iStatus)) return -1;
  sOut = ReadWholeFile(sOutPath);
  sErr = ReadWholeFile(sErrPath);
  return iStatus;
}

// Starts the folder's pbxsim on a free port of the loopback with args after the
// listening ones; the port goes to <tag>.port, the output to <tag>.out and <tag>.err.
// Returns the port, 0 where the simulator did not start or told no port within 10 s.
inline int StartSimulator(const CInstallFolder &folder, CChildProcess &sim, std::vector<std::string> args,
                          const std::string &sTag = "sim") {
  const std::string sPortFile = folder.File(sTag + ".port");
  args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--port-file", sPortFile});
  if (!sim.Start(folder.File("pbxsim"), args, folder.File(sTag + ".out"), folder.File(sTag + ".err"))) return 0;
  int iPort = 0;
  WaitFor([&] { return (iPort = std::atoi(ReadFile(sPortFile).c_str())) > 0; }, 10000);
  return iPort;
}

}  // namespace qel::test
