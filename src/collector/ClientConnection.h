// One configured PBX unit of the Collector and the thread that dials it.
//
// The object lives on the main thread; its operations (Open, Close, the setters) are
// called there. The thread connects to the unit, runs the session phases in order,
// stores call events, closes, and sleeps until it is opened again or, with autostart,
// until the reconnect timer wakes it. Everything the thread reports reaches the main
// thread in the order it was reported: trace lines and decoded records through a
// bounded queue that the main thread empties in batches (the thread waits only while
// the queue is full), disconnect reasons and cell texts synchronously. Decoded records
// travel only when the host shows them. With a report delay the main thread empties the
// queue when its owner asks (ServeReports, on a timer) instead of on each first report,
// and at once when the queue is half full or a synchronous hand-over follows.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/link/Cipher.h"
#include "collector/link/LinkProtocol.h"
#include "collector/link/LinkSession.h"
#include "collector/link/SocketStream.h"

struct SimpleRecord;

namespace qel {

class TClientConnection;

// What a connection needs from its registry.
class CConnectionHost {
 public:
  virtual ~CConnectionHost() = default;
  // Main thread: one session trace event text (the host time-stamps and shows it).
  virtual void ConnectionTrace(TClientConnection &connection, const std::string &sText) = 0;
  // Main thread: the same trace event text uiTimes times in a row.
  virtual void ConnectionTraceTimes(TClientConnection &connection, const std::string &sText, std::size_t uiTimes) {
    for (std::size_t i = 0; i < uiTimes; ++i) ConnectionTrace(connection, sText);
  }
  // Main thread: a decoded record, before it is stored.
  virtual void ConnectionRecord(TClientConnection &connection, const SimpleRecord &record) = 0;
  // Main thread: the text of a cell of the connection's row (SetColumnText).
  virtual void SetColumnText(TClientConnection &connection, const char *pColumnCaption,
                                  const std::string &sText) = 0;
  // Whether ConnectionRecord shows the records (false: they are not handed over at all).
  // Asked on the connection thread; the answer never changes.
  virtual bool ShowsRecords() const { return true; }
  // Connection thread: appends one or more whole records (uiLength bytes) to "Simple.dat",
  // all of them or none; false with the error text.
  virtual bool AppendRecord(const std::uint8_t *pRecord, std::size_t uiLength, std::string &sError) = 0;
};

// Link states and phase states (the phase states are the link session's).
enum ELinkState : int { kLinkDisconnected = 0, kLinkCalling = 1, kLinkConnected = 2, kLinkDisconnecting = 3 };
enum EPhaseState : int {
  kPhaseIdle = kSessionPhaseIdle,
  kPhaseConnecting = kSessionPhaseConnecting,
  kPhaseConnected = kSessionPhaseConnected,
  kPhaseAuthenticated = kSessionPhaseAuthenticated,
  kPhaseModeChosen = kSessionPhaseModeChosen,
  kPhaseModeRunning = kSessionPhaseModeRunning,
  kPhaseTerminatingMode = kSessionPhaseTerminatingMode,
  kPhaseTerminatingSession = kSessionPhaseTerminatingSession,
};

// Time constants of a connection; tests shorten them.
struct SConnectionTimings {
  int reconnectDelayMs = 6000;
  std::uint32_t streamTimeoutMs = CSocketStream::kDefaultTimeoutMs;
  std::uint32_t replyTimeoutMs = kReplyTimeoutMs;
  std::uint32_t idlePeriodMs = kIdlePeriodMs;
  // 0: the main thread is asked to take each first report of the thread at once; otherwise
  // the owner calls ServeReports about this often (ms) and a report may wait that long.
  int reportDelayMs = 0;
  // Run mode: how long events of a steady trickle gather before they are read and stored
  // together (CLinkContext::m_uiGatherMs).
  std::uint32_t gatherMs = 10;
};

struct SConnectionSetup {
  std::string name;
  std::string address;
  int port = 0;
  bool autostart = false;
  int cipher = 0;
  bool defaultKey = true;
  std::vector<std::uint8_t> key;  // user key (taken up to 64 bytes)
  bool valid = true;              // the registry entry passed the checks of loading
};

class TClientConnection : public QObject {
  Q_OBJECT
 public:
  // Creates the connection with its thread suspended; with autostart it dials at once.
  TClientConnection(CConnectionHost &host, const SConnectionSetup &setup, const SConnectionTimings &timings,
                    QObject *pParent = nullptr);
  // Closes the socket, ends the thread and waits for it (serving its hand-overs meanwhile).
  ~TClientConnection() override;

  // Main-thread operations.
  bool Open();
  void Close();
  void SetAddress(const std::string &sAddress);
  void SetPort(int iPort);
  void SetName(const std::string &sName);
  void SetAutostart(bool bAutostart);
  void SetCipher(int iCipher);
  void ChangeKey(const std::uint8_t *pKey, std::size_t uiLength);
  void SetKeySpecification(bool bUseDefaultKey);

  // The steps of ending the connection, in the order the registry follows.
  void RequestTerminate();
  void Resume();
  // Waits up to iTimeoutMs (negative: no limit) for the thread to end; true when it ended.
  bool WaitForEnd(int iTimeoutMs);
  // Ends the link at once (closes the socket) so that a waiting thread wakes up.
  void ForceDisconnect();
  // Serves what the thread has handed to the main thread (queued trace lines and records,
  // synchronous hand-overs) without waiting; true once the thread has ended.
  bool ServeHandOvers();
  // Main thread: hands what the thread has queued (trace lines, records) to the host now.
  void ServeReports();

  // The entry's registry marks, read by the thread before an attempt.
  void SetValid(bool bValid) { m_bValid = bValid; }
  bool IsValid() const { return m_bValid; }
  void SetEditing(bool bEditing) { m_bEditing = bEditing; }

  // Values (main thread).
  const std::string &Name() const { return m_sName; }
  // When the last call event arrived (steady clock), whether or not a window shows it;
  // the epoch before the first one.
  std::chrono::steady_clock::time_point LastCallEvent() const noexcept {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_iLastCallEvent.load(std::memory_order_relaxed)));
  }
  const std::string &Address() const { return m_sAddress; }
  int Port() const { return m_iPort; }
  bool Autostart() const { return m_bAutostart; }
  int Cipher() const { return m_iCipher; }
  int Mode() const { return m_iMode; }
  bool UsesDefaultKey() const { return m_bDefaultKey; }
  const std::vector<std::uint8_t> &UserKey() const { return m_userKey; }
  bool IsCipherKeyed() const;
  int LinkState() const;
  int PhaseState() const;
  const std::string &DiscReason() const { return m_sDiscReason; }

  // The call events stored since local midnight and the moment of the last call event
  // (0: none since the start), as of the moment now; any thread, never waits on the link.
  struct SStoredEvents {
    std::uint64_t uiToday = 0;
    std::time_t lastEvent = 0;
  };
  SStoredEvents StoredEvents(std::time_t now) const;

  // Writes every cell of the row again (after the front end rebuilt its columns).
  void FillRow();

 private:
  template <class F>
  void OnMainThread(F &&fn);
  void Trace(const std::string &sText);
  void TraceTimes(const std::string &sText, std::size_t uiTimes);
  void SetReason(const std::string &sReason);
  void Cell(const char *pCaption, const std::string &sText);
  void RekeyCipher();
  // Connection thread: queues a trace line (or a record) for the main thread, in order.
  struct SReport;
  void QueueReport(SReport &&report);
  void DeliverReports();
  // Connection thread: asks the main thread to take the queue when it holds reports that
  // no delivery has been asked for yet.
  void PostPendingDelivery();

  void ThreadBody();
  bool WaitForResume();
  void RunAttempt();
  void RunSession(CSocketStream &stream);
  void OnReconnectTimer();

  CConnectionHost &m_host;
  SConnectionTimings m_timings;

  // Values; written on the main thread under m_mtxConfig, snapshot by the thread.
  mutable std::mutex m_mtxConfig;
  std::string m_sName;
  std::string m_sAddress;
  int m_iPort = 0;
  std::atomic<bool> m_bAutostart{false};
  std::atomic<std::chrono::steady_clock::rep> m_iLastCallEvent{0};
  int m_iCipher = 0;
  std::atomic<int> m_iMode{1};
  bool m_bDefaultKey = true;
  std::vector<std::uint8_t> m_userKey;
  // The RC6 object; a rekey puts a fresh object in place so that a session still
  // running keeps the one it started with.
  std::shared_ptr<TRC6> m_pRC6;

  std::string m_sDiscReason;  // main thread
  std::atomic<bool> m_bValid{true};
  std::atomic<bool> m_bEditing{false};

  // The connection's lock: stream, phase and link states, the user's sends.
  mutable std::mutex m_mtxLink;
  int m_iPhaseState = kPhaseIdle;
  int m_iLinkState = kLinkDisconnected;
  CSocketStream *m_pStream = nullptr;
  std::shared_ptr<TRC6> m_pSessionCipher;  // the session's cipher object (none for type 0)
  std::uint8_t m_uiSessionCipherType = 0;
  bool m_bCloseWhileCalling = false;
  // The user closed the socket of this attempt: the socket errors that follow are its
  // consequence and do not replace the reason "User closed".
  std::atomic<bool> m_bSocketClosedByUser{false};

  CLinkContext m_context;  // connection thread only
  CTcpConnector m_connector;
  QTimer m_reconnectTimer;

  // Suspend and resume.
  std::mutex m_mtxResume;
  std::condition_variable m_cvResume;
  bool m_bResumeRequested = false;
  std::atomic<bool> m_bTerminate{false};
  // Trace lines and records on their way to the main thread, at most kMaxQueuedReports.
  static constexpr std::size_t kMaxQueuedReports = 256;
  std::mutex m_mtxReports;
  std::condition_variable m_cvReportSpace;
  std::vector<SReport> m_reports;
  bool m_bDeliveryPosted = false;

  // The call events of the day: counted by the connection thread after each append.
  void CountStored(std::size_t uiStored);
  mutable std::mutex m_mtxStored;
  std::uint64_t m_uiStoredToday = 0;
  std::time_t m_todayEnd = 0;
  std::time_t m_lastEvent = 0;

  std::mutex m_mtxEnded;
  std::condition_variable m_cvEnded;
  bool m_bEnded = false;
  std::thread m_thread;
};

}  // namespace qel
