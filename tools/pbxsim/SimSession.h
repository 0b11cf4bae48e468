// One session of the simulated PBX unit: the unit's side of the link over one
// accepted TCP connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/SimpleRecord.h"
#include "EventGenerator.h"
#include "SimOptions.h"

namespace qel {
class TRC6;
}

namespace qel::pbxsim {

// What a session needs from the simulator that runs it.
class ISessionHost {
 public:
  virtual ~ISessionHost() = default;
  // One line of output (already prefixed with the session's number).
  virtual void Line(const std::string &text) = 0;
  // A call event went out completely; the record is what the Collector should store.
  virtual void RecordSent(uint32_t uiSession, const SimpleRecord &record) = 0;
  // A descriptor that becomes readable when the simulator stops.
  virtual int StopFd() const = 0;
  // Keys a cipher for an RC6 session; false when no key is configured.
  virtual bool KeyCipher(TRC6 &cipher) const = 0;
};

struct SessionResult {
  uint32_t uiEventsSent = 0;
  uint32_t uiInvalidReceived = 0;     // "Invalid message" frames from the Collector
  uint32_t uiUnexpectedReceived = 0;  // undefined, misplaced or undecipherable messages
  bool bAuthenticated = false;
  uint8_t uiMode = 0;                 // mode accepted last, 0 = none
  int iCipher = -1;                   // cipher type of the session, -1 = not known yet
};

class CSimSession {
 public:
  static constexpr std::size_t kMaxMessage = 2050;

  // Takes ownership of the connected socket descriptor.
  CSimSession(int iSocket, uint32_t uiNumber, std::string peer, const SimOptions &options, ISessionHost &host);
  ~CSimSession();
  CSimSession(const CSimSession &) = delete;
  CSimSession &operator=(const CSimSession &) = delete;

  // Serves the session until the Collector closes, terminates the session,
  // the connection fails or the simulator stops.
  SessionResult Run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { WaitAuth, Authenticated, Running, Closing };

  void Log(const std::string &text);
  bool ReadAvailable();  // false: connection closed or failed (logged)
  bool ProcessBuffer();  // false: the session must end
  bool HandleMessage(std::vector<uint8_t> &message);
  bool HandleAuthentication(const std::vector<uint8_t> &message);
  bool HandleModeSetting(const std::vector<uint8_t> &message);

  bool SendRaw(const uint8_t *pData, std::size_t uiLength);
  // Builds and sends a frame; bCipher enciphers the payload with the session cipher.
  bool SendFrame(uint8_t uiType, const std::vector<uint8_t> &payload, bool bCipher, const char *pName,
                 const std::string &detail = {});
  bool SendInvalid();
  bool SendDummy();
  bool SendAgentAuthentication();
  bool SendNextEvent();
  bool InjectRunFault();
  bool EventFrame(const std::vector<uint8_t> &body, uint8_t uiSequence, int iIndicator, std::vector<uint8_t> &frame);
  bool Pause(uint32_t uiMs);  // false if the simulator stops meanwhile

  int m_iSocket;
  uint32_t m_uiNumber;
  std::string m_peer;
  const SimOptions &m_options;
  ISessionHost &m_host;
  std::unique_ptr<TRC6> m_pCipher;
  CEventGenerator m_generator;
  State m_eState = State::WaitAuth;
  SessionResult m_result;
  uint8_t m_auiBuffer[kMaxMessage];
  std::size_t m_uiBuffered = 0;
  Clock::time_point m_lastSend;
  Clock::time_point m_runStart;
  uint32_t m_uiSessionEvents = 0;  // call events sent in this session (--events counts these)
  bool m_bRunFaultDone = false;
  bool m_bEventsStopped = false;  // a run-mode fault made further events pointless
  bool m_bSilent;
};

}  // namespace qel::pbxsim
