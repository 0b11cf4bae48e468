#include "collector/link/SocketStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <climits>
#include <cstring>

#include "platform/SystemError.h"

namespace qel {

namespace {

int ClampTimeout(uint64_t uiMs) { return uiMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(uiMs); }

}  // namespace

CSocketStream::CSocketStream(int iSocket, uint32_t uiTimeoutMs, bool bOwnsSocket)
    : m_iSocket(iSocket), m_uiTimeoutMs(uiTimeoutMs), m_bOwnsSocket(bOwnsSocket) {
  if (m_iSocket < 0) m_bConnected = false;
}

CSocketStream::~CSocketStream() {
  if (m_bOwnsSocket && m_iSocket >= 0) ::close(m_iSocket);
}

EStreamResult CSocketStream::Fail(int iErrno) {
  {
    std::lock_guard<std::mutex> lock(m_mtxError);
    m_sErrorText = SystemErrorText(iErrno);
  }
  m_bFailed = true;
  m_bConnected = false;
  return EStreamResult::Error;
}

std::string CSocketStream::ErrorText() const {
  std::lock_guard<std::mutex> lock(m_mtxError);
  return m_sErrorText;
}

EStreamResult CSocketStream::PollFor(short sEvents, int iTimeoutMs) {
  if (m_iSocket < 0) return Fail(EBADF);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{m_iSocket, sEvents, 0};
    const int iReady = ::poll(&pfd, 1, left > 0 ? ClampTimeout(static_cast<uint64_t>(left)) : 0);
    if (iReady < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (iReady == 0) return EStreamResult::Timeout;
    if (pfd.revents & POLLNVAL) return Fail(EBADF);
    if ((pfd.revents & POLLERR) && !(pfd.revents & sEvents)) {
      int iError = 0;
      socklen_t uiLen = sizeof iError;
      if (::getsockopt(m_iSocket, SOL_SOCKET, SO_ERROR, &iError, &uiLen) != 0) iError = errno;
      return Fail(iError != 0 ? iError : EIO);
    }
    // Data, end of stream (POLLHUP / POLLRDHUP) or an error that the next call reports.
    return EStreamResult::Ok;
  }
}

EStreamResult CSocketStream::WaitForData(uint32_t uiTimeoutMs) {
  if (!m_bConnected) return m_bFailed ? EStreamResult::Error : EStreamResult::Closed;
  return PollFor(POLLIN, ClampTimeout(uiTimeoutMs));
}

EStreamResult CSocketStream::Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) {
  uiRead = 0;
  if (pBuffer == nullptr || uiCapacity == 0) return EStreamResult::Ok;
  if (m_iSocket < 0) return Fail(EBADF);
  // What is there already is taken without a wait (the caller mostly waited for it);
  // only an empty socket is waited for, at most the stream's time-out in all.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_uiTimeoutMs);
  for (;;) {
    const ssize_t iGot = ::recv(m_iSocket, pBuffer, uiCapacity, MSG_DONTWAIT);
    if (iGot > 0) {
      uiRead = static_cast<size_t>(iGot);
      return EStreamResult::Ok;
    }
    if (iGot == 0) {
      m_bConnected = false;
      return EStreamResult::Closed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(errno);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Fail(ETIMEDOUT);
    const EStreamResult eWait = PollFor(POLLIN, ClampTimeout(static_cast<uint64_t>(left)));
    if (eWait == EStreamResult::Timeout) return Fail(ETIMEDOUT);
    if (eWait != EStreamResult::Ok) return eWait;
  }
}

EStreamResult CSocketStream::SendAll(const uint8_t *pData, size_t uiLength,
                                     const std::function<EStreamResult(size_t uiDone)> &waitForRoom) {
  if (m_iSocket < 0) return Fail(EBADF);
  size_t uiDone = 0;
  while (uiDone < uiLength) {
    const ssize_t iSent = ::send(m_iSocket, pData + uiDone, uiLength - uiDone, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (iSent > 0) {
      uiDone += static_cast<size_t>(iSent);
      continue;
    }
    if (iSent < 0 && errno == EINTR) continue;
    if (iSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const EStreamResult eWait = waitForRoom(uiDone);
      if (eWait != EStreamResult::Ok) return eWait;
      continue;
    }
    return Fail(iSent < 0 ? errno : EIO);
  }
  return EStreamResult::Ok;
}

EStreamResult CSocketStream::WriteBounded(const uint8_t *pData, size_t uiLength, uint32_t uiBoundMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(uiBoundMs);
  std::unique_lock<std::timed_mutex> lock(m_mtxWrite, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return EStreamResult::Timeout;
  return SendAll(pData, uiLength, [&](size_t uiDone) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const EStreamResult eWait = left > 0 ? PollFor(POLLOUT, static_cast<int>(left)) : EStreamResult::Timeout;
    if (eWait != EStreamResult::Timeout) return eWait;
    if (uiDone == 0) return EStreamResult::Timeout;
    Shutdown();
    return Fail(ETIMEDOUT);
  });
}

EStreamResult CSocketStream::Write(const uint8_t *pData, size_t uiLength) {
  std::lock_guard<std::timed_mutex> lock(m_mtxWrite);
  return SendAll(pData, uiLength, [&](size_t) {
    const EStreamResult eWait = PollFor(POLLOUT, ClampTimeout(m_uiTimeoutMs));
    return eWait == EStreamResult::Timeout ? Fail(ETIMEDOUT) : eWait;
  });
}

void CSocketStream::Shutdown() {
  m_bConnected = false;
  if (m_iSocket >= 0) ::shutdown(m_iSocket, SHUT_RDWR);
}

// ---------------------------------------------------------------------------------------

CTcpConnector::CTcpConnector() {
  if (::pipe2(m_aiWake, O_CLOEXEC | O_NONBLOCK) != 0) m_aiWake[0] = m_aiWake[1] = -1;
}

CTcpConnector::~CTcpConnector() {
  for (int fd : m_aiWake)
    if (fd >= 0) ::close(fd);
}

void CTcpConnector::Cancel() {
  m_bCancelled = true;
  if (m_aiWake[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(m_aiWake[1], &c, 1);
  }
}

void CTcpConnector::Reset() {
  m_bCancelled = false;
  if (m_aiWake[0] >= 0) {
    char aDrain[64];
    while (::read(m_aiWake[0], aDrain, sizeof aDrain) > 0) {
    }
  }
}

bool CTcpConnector::Connect(const std::string &sHost, uint16_t uiPort, int &iSocket, std::string &sErrorText,
                            uint32_t uiTimeoutMs) {
  iSocket = -1;
  if (m_bCancelled) {
    sErrorText = SystemErrorText(ECANCELED);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo *pList = nullptr;
  const std::string sPort = std::to_string(uiPort);
  const int iGai = ::getaddrinfo(sHost.c_str(), sPort.c_str(), &hints, &pList);
  if (iGai != 0) {
    sErrorText = iGai == EAI_SYSTEM ? SystemErrorText(errno) : std::string(::gai_strerror(iGai));
    return false;
  }
  int iLastError = ECONNREFUSED;
  for (addrinfo *p = pList; p != nullptr; p = p->ai_next) {
    const int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, p->ai_protocol);
    if (fd < 0) {
      iLastError = errno;
      continue;
    }
    int iError = 0;
    if (::connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        iError = errno;
      } else {
        pollfd aPfd[2] = {{fd, POLLOUT, 0}, {m_aiWake[0], POLLIN, 0}};
        const nfds_t n = m_aiWake[0] >= 0 ? 2 : 1;
        int iReady;
        do {
          iReady = ::poll(aPfd, n, uiTimeoutMs == 0 ? -1 : ClampTimeout(uiTimeoutMs));
        } while (iReady < 0 && errno == EINTR);
        if (iReady < 0) {
          iError = errno;
        } else if (iReady == 0) {
          iError = ETIMEDOUT;
        } else if (m_bCancelled || (n == 2 && (aPfd[1].revents & POLLIN))) {
          iError = ECANCELED;
        } else {
          socklen_t uiLen = sizeof iError;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &iError, &uiLen) != 0) iError = errno;
        }
      }
    }
    if (iError == 0) {
      // Back to blocking mode: the stream waits with poll.
      const int iFlags = ::fcntl(fd, F_GETFL);
      if (iFlags >= 0) ::fcntl(fd, F_SETFL, iFlags & ~O_NONBLOCK);
      const int iOne = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof iOne);
      ::freeaddrinfo(pList);
      iSocket = fd;
      return true;
    }
    ::close(fd);
    iLastError = iError;
    if (iError == ECANCELED) break;
  }
  ::freeaddrinfo(pList);
  sErrorText = SystemErrorText(iLastError);
  return false;
}

}  // namespace qel
