#include "platform/SingleInstance.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"

namespace qel {

CSingleInstance::~CSingleInstance() { Release(); }

CSingleInstance::EResult CSingleInstance::Acquire(const std::string &sLockFilePath) {
  Release();
  int iHandle;
  do {
    iHandle = ::open(sLockFilePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) {
    m_sError = SystemErrorText(errno);
    return EResult::kFailed;
  }
  int iResult;
  do {
    iResult = ::flock(iHandle, LOCK_EX | LOCK_NB);
  } while (iResult != 0 && errno == EINTR);
  if (iResult != 0) {
    const int iError = errno;
    ::close(iHandle);
    if (iError == EWOULDBLOCK) {
      m_sError.clear();
      return EResult::kAlreadyRunning;
    }
    m_sError = SystemErrorText(iError);
    return EResult::kFailed;
  }
  m_iHandle = iHandle;
  m_sError.clear();
  return EResult::kAcquired;
}

void CSingleInstance::Release() noexcept {
  if (m_iHandle >= 0) {
    ::close(m_iHandle);
    m_iHandle = -1;
  }
}

std::string InstanceSocketPath(const std::string &sFolder, const std::string &sName) {
  const std::string sPath = JoinPath(sFolder, sName + ".sock");
  if (sPath.empty() || sPath[0] != '/' || sPath.size() >= sizeof(sockaddr_un{}.sun_path)) return std::string();
  return sPath;
}

bool IsPeerSameUser(int iSocket) noexcept {
  struct ucred credentials {};
  socklen_t uiLength = sizeof credentials;
  if (iSocket < 0 || ::getsockopt(iSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &uiLength) != 0 ||
      uiLength != sizeof credentials) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

std::string SingleInstanceLockPath(const std::string &sFolder, const std::string &sName) {
  return JoinPath(sFolder, sName + ".lock");
}

}  // namespace qel
