#include "platform/TextLog.h"

#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/File.h"

namespace qel {

namespace {

// Serialises every log write of the process.
std::mutex g_logMutex;

constexpr std::chrono::milliseconds kLockPollInterval{10};
// Logs hold calling numbers: no access for others.
constexpr mode_t kLogFileMode = 0640;

int OpenLogHandle(const std::string &sPath, ELogSharing eSharing, std::chrono::milliseconds waitLimit) {
  // A log is a regular file of its own: never reached through a symbolic link,
  // never a file with other names, never a FIFO or a device (refused without
  // waiting on it), so that a name planted in a shared folder cannot make the
  // program append to a file it was never meant to touch.
  CFile file;
  if (!file.OpenOwnFile(sPath, CFile::EOwnOpen::kCreate, FileLock::kNone, kLogFileMode)) {
    errno = file.LastError();
    return -1;
  }
  // Every line goes to the end, whoever else appends meanwhile.
  const int iFlags = ::fcntl(file.Handle(), F_GETFL);
  if (iFlags < 0 || ::fcntl(file.Handle(), F_SETFL, iFlags | O_APPEND) != 0) return -1;
  const int iHandle = file.Release();
  if (eSharing == ELogSharing::kExclusive) {
    // The holder of the log may keep it for a whole operation; wait for it a
    // bounded time rather than losing the line at once.
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (::flock(iHandle, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        const int iError = errno;
        ::close(iHandle);
        errno = iError;
        return -1;
      }
      std::this_thread::sleep_for(kLockPollInterval);
    }
  }
  return iHandle;
}

bool WriteAll(int iHandle, const std::string &sLine) { return WriteWhole(iHandle, sLine) && ::fdatasync(iHandle) == 0; }

}  // namespace

std::string FormatLogLine(CDateTime now, const CLocaleFormats &formats, const std::string &sText) {
  return FormatShortDateLongTime(now, formats) + " - " + sText + "\r\n";
}

CTextLog::~CTextLog() { Close(); }

bool CTextLog::Open(const std::string &sPath, ELogSharing eSharing, std::chrono::milliseconds waitLimit) {
  Close();
  m_iHandle = OpenLogHandle(sPath, eSharing, waitLimit);
  return m_iHandle >= 0;
}

void CTextLog::Close() noexcept {
  if (m_iHandle >= 0) {
    ::close(m_iHandle);  // releases the flock
    m_iHandle = -1;
  }
}

bool CTextLog::WriteLine(const std::string &sText) {
  return WriteLine(NowLocal(), ProcessLocaleFormats(), sText);
}

bool CTextLog::WriteLine(CDateTime now, const CLocaleFormats &formats, const std::string &sText) {
  if (m_iHandle < 0) return false;
  const std::string sLine = FormatLogLine(now, formats, sText);
  std::lock_guard<std::mutex> lock(g_logMutex);
  return WriteAll(m_iHandle, sLine);
}

bool AppendLogLine(const std::string &sPath, const std::string &sText, ELogSharing eSharing,
                   std::chrono::milliseconds waitLimit) {
  return AppendLogLine(sPath, NowLocal(), ProcessLocaleFormats(), sText, eSharing, waitLimit);
}

bool AppendLogLine(const std::string &sPath, CDateTime now, const CLocaleFormats &formats,
                   const std::string &sText, ELogSharing eSharing, std::chrono::milliseconds waitLimit) {
  const std::string sLine = FormatLogLine(now, formats, sText);
  // The wait for another holder of the log happens outside the process-wide
  // lock, so that a holder in this process can still write (and finish).
  const int iHandle = OpenLogHandle(sPath, eSharing, waitLimit);
  if (iHandle < 0) return false;
  bool bWritten;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    bWritten = WriteAll(iHandle, sLine);
  }
  ::close(iHandle);
  return bWritten;
}

}  // namespace qel
