#include "PbxSimulator.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "platform/SystemError.h"

namespace qel::pbxsim {

namespace {

std::string AddressText(const sockaddr *pAddress, socklen_t uiLength) {
  char host[NI_MAXHOST] = "?";
  char service[NI_MAXSERV] = "?";
  if (::getnameinfo(pAddress, uiLength, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  std::string text = host;
  if (text.find(':') != std::string::npos) text = "[" + text + "]";
  return text + ":" + service;
}

bool WriteAll(int iFd, const void *pData, std::size_t uiLength) {
  const char *p = static_cast<const char *>(pData);
  while (uiLength > 0) {
    ssize_t iWritten = ::write(iFd, p, uiLength);
    if (iWritten < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += iWritten;
    uiLength -= static_cast<std::size_t>(iWritten);
  }
  return true;
}

}  // namespace

CPbxSimulator::CPbxSimulator(SimOptions options, LineSink fnSink)
    : m_options(std::move(options)), m_fnSink(std::move(fnSink)) {
  m_iStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CPbxSimulator::~CPbxSimulator() {
  Stop();
  for (Worker &worker : m_workers)
    if (worker.thread.joinable()) worker.thread.join();
  if (m_iListen >= 0) ::close(m_iListen);
  if (m_iRecordsFd >= 0) ::close(m_iRecordsFd);
  if (m_iStopFd >= 0) ::close(m_iStopFd);
  if (!m_options.key.empty()) CKeyProvider::Wipe(m_options.key.data(), m_options.key.size());
}

void CPbxSimulator::Emit(const std::string &text) {
  std::lock_guard<std::mutex> lock(m_mtx);
  if (m_fnSink) {
    m_fnSink(text);
  } else {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

void CPbxSimulator::Line(const std::string &text) {
  if (!m_options.bQuiet) Emit(text);
}

bool CPbxSimulator::Start(std::string &error) {
  if (m_iStopFd < 0) {
    error = "cannot create an event descriptor: " + SystemErrorText(errno);
    return false;
  }
  if (m_iListen >= 0) {
    error = "already listening";
    return false;
  }
  if (m_options.bDefaultKey) {
    TRC6 probe;
    if (!CKeyProvider::KeyWithDefaultKey(probe)) {
      error = "the built-in default key cannot key RC6";
      return false;
    }
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *pList = nullptr;
  std::string port = std::to_string(m_options.uiListenPort);
  int iGai = ::getaddrinfo(m_options.listenHost.c_str(), port.c_str(), &hints, &pList);
  if (iGai != 0) {
    error = "cannot resolve " + m_options.listenHost + ": " + gai_strerror(iGai);
    return false;
  }
  std::string lastError = "no address";
  for (addrinfo *p = pList; p; p = p->ai_next) {
    int iSocket = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (iSocket < 0) {
      lastError = SystemErrorText(errno);
      continue;
    }
    int iOne = 1;
    ::setsockopt(iSocket, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof iOne);
    if (::bind(iSocket, p->ai_addr, p->ai_addrlen) != 0 || ::listen(iSocket, 16) != 0) {
      lastError = SystemErrorText(errno);
      ::close(iSocket);
      continue;
    }
    m_iListen = iSocket;
    break;
  }
  ::freeaddrinfo(pList);
  if (m_iListen < 0) {
    error = "cannot listen on " + m_options.listenHost + ":" + port + ": " + lastError;
    return false;
  }
  sockaddr_storage address{};
  socklen_t uiLength = sizeof address;
  ::getsockname(m_iListen, reinterpret_cast<sockaddr *>(&address), &uiLength);
  std::string bound = AddressText(reinterpret_cast<sockaddr *>(&address), uiLength);
  m_uiPort = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);

  if (!m_options.recordsFile.empty()) {
    m_iRecordsFd = ::open(m_options.recordsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_iRecordsFd < 0) {
      error = "cannot write " + m_options.recordsFile + ": " + SystemErrorText(errno);
      ::close(m_iListen);
      m_iListen = -1;
      return false;
    }
  }
  if (!m_options.portFile.empty()) {
    // Written under a temporary name and renamed, so that a reader never sees half of it.
    std::string temporary = m_options.portFile + ".tmp";
    int iFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string text = std::to_string(m_uiPort) + "\n";
    bool bOk = iFd >= 0 && WriteAll(iFd, text.data(), text.size());
    int iErrno = errno;
    if (iFd >= 0) ::close(iFd);
    if (bOk && ::rename(temporary.c_str(), m_options.portFile.c_str()) != 0) {
      bOk = false;
      iErrno = errno;
    }
    if (!bOk) {
      ::unlink(temporary.c_str());
      error = "cannot write " + m_options.portFile + ": " + SystemErrorText(iErrno);
      ::close(m_iListen);
      m_iListen = -1;
      return false;
    }
  }

  std::string offered;
  for (uint8_t uiMode : m_options.modes) offered += (offered.empty() ? "" : ",") + std::to_string(uiMode);
  std::string faults;
  for (Fault eFault : m_options.faults) faults += (faults.empty() ? "" : ",") + std::string(FaultName(eFault));
  Emit("pbxsim: listening on " + bound + " (modes " + (offered.empty() ? "none" : offered) + ", RC6 " +
       (m_options.bDefaultKey ? "with the default key" : m_options.key.empty() ? "off" : "with the given key") +
       (faults.empty() ? "" : ", faults " + faults) + ")");
  return true;
}

void CPbxSimulator::Serve() {
  uint32_t uiAccepted = 0;
  bool bStopped = false;
  while (m_iListen >= 0 && !bStopped) {
    // Reap sessions that have ended.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (it->pDone->load()) {
        it->thread.join();
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    pollfd fds[2] = {{m_iListen, POLLIN, 0}, {m_iStopFd, POLLIN, 0}};
    int iReady = ::poll(fds, 2, 500);
    if (iReady < 0) {
      if (errno == EINTR) continue;
      Emit("pbxsim: ERRO poll - " + SystemErrorText(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      bStopped = true;
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t uiLength = sizeof peer;
    int iSocket = ::accept4(m_iListen, reinterpret_cast<sockaddr *>(&peer), &uiLength, SOCK_CLOEXEC);
    if (iSocket < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      Emit("pbxsim: ERRO accept - " + SystemErrorText(errno));
      // Out of descriptors and the like: wait a moment instead of spinning.
      pollfd stop{m_iStopFd, POLLIN, 0};
      ::poll(&stop, 1, 200);
      continue;
    }
    ++uiAccepted;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      ++m_summary.uiSessions;
    }
    std::string peerText = AddressText(reinterpret_cast<sockaddr *>(&peer), uiLength);
    auto pDone = std::make_shared<std::atomic<bool>>(false);
    try {
      m_workers.push_back(Worker{std::thread([this, iSocket, uiAccepted, peerText, pDone]() {
                                   CSimSession session(iSocket, uiAccepted, peerText, m_options, *this);
                                   SessionResult result = session.Run();
                                   {
                                     std::lock_guard<std::mutex> lock(m_mtx);
                                     m_summary.uiInvalidReceived += result.uiInvalidReceived;
                                     m_summary.uiUnexpectedReceived += result.uiUnexpectedReceived;
                                   }
                                   pDone->store(true);
                                 }),
                                 pDone});
    } catch (const std::system_error &e) {
      Emit(std::string("pbxsim: ERRO cannot start a session thread - ") + e.what());
      ::close(iSocket);
    }
    if (m_options.uiSessions != 0 && uiAccepted >= m_options.uiSessions) {
      ::close(m_iListen);  // no further Collector is accepted
      m_iListen = -1;
    }
  }
  for (Worker &worker : m_workers)
    if (worker.thread.joinable()) worker.thread.join();
  m_workers.clear();
  if (!m_bSummaryPrinted) {
    m_bSummaryPrinted = true;
    Emit(SummaryLine());
  }
}

void CPbxSimulator::Stop() noexcept {
  if (m_iStopFd >= 0) {
    uint64_t uiOne = 1;
    ssize_t iIgnored = ::write(m_iStopFd, &uiOne, sizeof uiOne);
    (void)iIgnored;
  }
}

SimSummary CPbxSimulator::Summary() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_summary;
}

std::string CPbxSimulator::SummaryLine() const {
  SimSummary summary = Summary();
  return "pbxsim: summary: " + std::to_string(summary.uiSessions) + " sessions, " +
         std::to_string(summary.uiEventsSent) + " call events sent, " + std::to_string(summary.uiInvalidReceived) +
         " invalid messages received, " + std::to_string(summary.uiUnexpectedReceived) +
         " unexpected messages received";
}

std::vector<SimpleRecord> CPbxSimulator::SentRecords() const {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_sent;
}

void CPbxSimulator::RecordSent(uint32_t uiSession, const SimpleRecord &record) {
  std::lock_guard<std::mutex> lock(m_mtx);
  ++m_summary.uiEventsSent;
  if (m_options.bKeepSent) m_sent.push_back(record);
  if (m_iRecordsFd >= 0 && !WriteAll(m_iRecordsFd, &record, sizeof record)) {
    std::string text = "#" + std::to_string(uiSession) + " ERRO cannot write " + m_options.recordsFile + ": " +
                       SystemErrorText(errno) + " (no further records are written)";
    ::close(m_iRecordsFd);
    m_iRecordsFd = -1;
    if (m_fnSink) {
      m_fnSink(text);
    } else {
      std::fprintf(stdout, "%s\n", text.c_str());
      std::fflush(stdout);
    }
  }
}

bool CPbxSimulator::KeyCipher(TRC6 &cipher) const {
  if (!m_options.key.empty()) return cipher.SetKey(m_options.key.data(), m_options.key.size());
  if (m_options.bDefaultKey) return CKeyProvider::KeyWithDefaultKey(cipher);
  return false;
}

}  // namespace qel::pbxsim
