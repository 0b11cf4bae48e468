// A scripted PBX unit for the connection tests: listens on 127.0.0.1, serves one
// session at a time and records the message types it receives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "collector/link/Frames.h"

namespace qel::test {

class CFakeUnit {
 public:
  enum class EScript {
    kSilent,            // reads, never answers
    kAuthThenSilent,    // answers the authentication, then reads and never answers
    kModesThenSilent,   // authentication and modes, then silent
    kFull,              // a whole session without call events; acknowledges terminations
    kRunThenStopReading,  // authentication, modes and mode setting, then it never reads again
  };

  explicit CFakeUnit(EScript eScript, int iBacklog = 8) : m_eScript(eScript) {
    m_iListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int iOne = 1;
    ::setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &iOne, sizeof iOne);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_iListen, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_iListen, iBacklog);
    socklen_t uiLength = sizeof address;
    ::getsockname(m_iListen, reinterpret_cast<sockaddr *>(&address), &uiLength);
    m_iPort = ntohs(address.sin_port);
  }
  ~CFakeUnit() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_iListen);
  }

  int Port() const { return m_iPort; }
  // Starts serving sessions (without it, connections stay in the backlog).
  void Serve() {
    m_thread = std::thread([this] { Loop(); });
  }
  std::vector<std::uint8_t> Received() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  int Sessions() const { return m_iSessions; }
  // While held, a "Terminate session" waits for its acknowledgement (and the end of the
  // session) until the hold is released, so that a test sees the states in between.
  void HoldTerminateSession(bool bHold) { m_bHoldTerminate = bHold; }
  bool SessionOpen() const { return m_bSessionOpen; }

 private:
  void Loop() {
    while (!m_bStop) {
      pollfd pfd{m_iListen, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const int iSocket = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (iSocket < 0) continue;
      ++m_iSessions;
      m_bSessionOpen = true;
      Session(iSocket);
      m_bSessionOpen = false;
      ::close(iSocket);
    }
  }

  void Send(int iSocket, std::uint8_t uiType, std::vector<std::uint8_t> payload) {
    std::uint8_t aucFrame[kLinkBufferSize];
    std::size_t uiLength = 0;
    if (uiType == kMsgAgentAuthentication) {
      std::uint8_t aucRandom[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      BuildAuthenticationMessage(uiType, aucRandom, kCipherNone, nullptr, aucFrame, sizeof aucFrame, uiLength);
    } else {
      BuildMessage(uiType, kCipherNone, nullptr, payload.data(), payload.size(), aucFrame, sizeof aucFrame, uiLength);
    }
    [[maybe_unused]] ssize_t iWritten = ::send(iSocket, aucFrame, uiLength, MSG_NOSIGNAL);
  }

  void Session(int iSocket) {
    std::uint8_t aucBuffer[kLinkBufferSize];
    std::size_t uiCount = 0;
    while (!m_bStop) {
      pollfd pfd{iSocket, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t iRead = ::recv(iSocket, aucBuffer + uiCount, sizeof aucBuffer - uiCount, 0);
      if (iRead <= 0) return;
      uiCount += static_cast<std::size_t>(iRead);
      std::uint8_t aucMessage[kLinkBufferSize];
      std::size_t uiLength = 0;
      while (uiCount >= 4 && ExtractMessage(aucBuffer, uiCount, aucMessage, sizeof aucMessage, uiLength, nullptr)) {
        const std::uint8_t uiType = aucMessage[2];
        {
          std::lock_guard lock(m_mutex);
          m_received.push_back(uiType);
        }
        if (!Answer(iSocket, uiType, aucMessage, uiLength)) return;
        if (m_eScript == EScript::kRunThenStopReading && uiType == kMsgModeSetting) {
          // A unit that hangs: the connection stays open, nothing is read any more.
          while (!m_bStop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return;
        }
      }
    }
  }

  // False ends the session.
  bool Answer(int iSocket, std::uint8_t uiType, const std::uint8_t *pMessage, std::size_t uiLength) {
    if (m_eScript == EScript::kSilent) return true;
    switch (uiType) {
      case kMsgCollectorAuthentication:
        Send(iSocket, kMsgAgentAuthentication, {});
        return true;
      case kMsgRequestAvailableModes:
        if (m_eScript == EScript::kAuthThenSilent) return true;
        Send(iSocket, kMsgIndicateAvailableModes, {kModeSimple, kModeSimple2k});
        return true;
      case kMsgModeSetting:
        if (m_eScript != EScript::kFull && m_eScript != EScript::kRunThenStopReading) return true;
        Send(iSocket, kMsgModeAccepted, {uiLength > 4 ? pMessage[4] : std::uint8_t{0}});
        return true;
      case kMsgTerminateMode:
        if (m_eScript == EScript::kFull) Send(iSocket, kMsgTerminateModeAcknowledge, {1});
        return true;
      case kMsgTerminateSession:
        while (m_bHoldTerminate && !m_bStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Send(iSocket, kMsgTerminateSessionAcknowledge, {1});
        return false;
      default:
        return true;
    }
  }

  EScript m_eScript;
  int m_iListen = -1;
  int m_iPort = 0;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bHoldTerminate{false};
  std::atomic<int> m_iSessions{0};
  std::atomic<bool> m_bSessionOpen{false};
  std::mutex m_mutex;
  std::vector<std::uint8_t> m_received;
};

}  // namespace qel::test
