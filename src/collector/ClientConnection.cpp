#include "collector/ClientConnection.h"

#include "collector/link/LinkSession.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <memory>

#include "Common/SimpleRecord.h"
#include "collector/CollectorStatus.h"
#include "collector/ConnectionRules.h"
#include "collector/link/CallEventDecoder.h"
#include "collector/link/KeyProvider.h"
#include "collector/link/LinkSinks.h"

namespace qel {
namespace {

// The longest the main thread waits to hand a terminate request to a unit.
constexpr uint32_t kUserWriteBoundMs = 250;

// The stream as the main thread writes to it: never longer than kUserWriteBoundMs.
class CBoundedStream : public IStream {
 public:
  explicit CBoundedStream(CSocketStream &stream) : m_stream(stream) {}
  EStreamResult WaitForData(uint32_t uiTimeoutMs) override { return m_stream.WaitForData(uiTimeoutMs); }
  EStreamResult Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) override {
    return m_stream.Read(pBuffer, uiCapacity, uiRead);
  }
  EStreamResult Write(const uint8_t *pData, size_t uiLength) override {
    return m_stream.WriteBounded(pData, uiLength, kUserWriteBoundMs);
  }
  std::string ErrorText() const override { return m_stream.ErrorText(); }
  bool IsConnected() const override { return m_stream.IsConnected(); }
  void Shutdown() override { m_stream.Shutdown(); }

 private:
  CSocketStream &m_stream;
};

constexpr const char *kColAutostart = "Autostart";
constexpr const char *kColState = "State";
constexpr const char *kColReason = "Disc reason";
constexpr const char *kColAddress = "Remote IP address";
constexpr const char *kColPort = "Remote TCP port";
constexpr const char *kColMode = "Mode";
constexpr const char *kColCipher = "Cipher";

}  // namespace

// One trace line or one decoded record on its way to the main thread.
// A trace line carries no record slot: only a shown record takes its 621 bytes. The
// same line several times in a row (the stored events of a run) is one report.
struct TClientConnection::SReport {
  std::string sText;                      // the trace line, when no record
  std::unique_ptr<SimpleRecord> pRecord;  // the record, if it is one
  std::size_t uiTimes = 1;                // how often the trace line comes
};

TClientConnection::TClientConnection(CConnectionHost &host, const SConnectionSetup &setup,
                                     const SConnectionTimings &timings, QObject *pParent)
    : QObject(pParent), m_host(host), m_timings(timings) {
  m_sName = setup.name;
  m_sAddress = setup.address;
  m_iPort = setup.port;
  m_bAutostart = setup.autostart;
  m_iCipher = setup.cipher == 1 ? 1 : 0;
  m_bDefaultKey = setup.defaultKey;
  m_bValid = setup.valid;
  m_userKey.assign(setup.key.begin(),
                   setup.key.begin() + static_cast<std::ptrdiff_t>(std::min(setup.key.size(), kMaxUserKeyLength)));
  RekeyCipher();

  m_reconnectTimer.setSingleShot(true);
  m_reconnectTimer.setInterval(m_timings.reconnectDelayMs);
  connect(&m_reconnectTimer, &QTimer::timeout, this, &TClientConnection::OnReconnectTimer);

  m_context.m_uiReplyTimeoutMs = m_timings.replyTimeoutMs;
  m_context.m_uiIdlePeriodMs = m_timings.idlePeriodMs;
  m_context.m_uiGatherMs = m_timings.gatherMs;
  m_context.m_fnTrace = [this](const std::string &sLine) { Trace(sLine); };
  m_context.m_fnTraceTimes = [this](const std::string &sLine, std::size_t uiTimes) { TraceTimes(sLine, uiTimes); };
  m_context.m_fnReason = [this](const std::string &sReason) {
    if (!m_bSocketClosedByUser) SetReason(sReason);
  };
  // The record is shown before it is stored: it is queued ahead of the append, and every
  // later report of this connection (the trace of a failed append included) reaches the
  // main thread after it.
  m_context.m_fnRecord = [this](const SimpleRecord &record) {
    m_iLastCallEvent.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (!m_host.ShowsRecords()) return;
    if (QThread::currentThread() == thread()) {
      m_host.ConnectionRecord(*this, record);
      return;
    }
    SReport report;
    report.pRecord = std::make_unique<SimpleRecord>(record);
    QueueReport(std::move(report));
  };
  m_context.m_fnModeChosen = [this](std::uint8_t uiMode) {
    OnMainThread([&] {
      const int iOld = m_iMode;
      Trace(std::string("CHNG mode - ") + ModeTraceName(iOld) + " -> " + ModeTraceName(uiMode));
      m_iMode = uiMode;
      Cell(kColMode, ModeText(uiMode));
    });
  };
  m_context.m_fnModeRunning = [this] {
    std::lock_guard lock(m_mtxLink);
    return m_iPhaseState == kPhaseModeRunning;
  };
  // Call events that arrived back to back go to "Simple.dat" with one append (RunMode).
  m_context.m_fnAppendRun = [this](const SimpleRecord *pRecords, std::size_t uiCount, std::string &sError) {
    const bool bStored = m_host.AppendRecord(reinterpret_cast<const std::uint8_t *>(pRecords),
                                             uiCount * sizeof(SimpleRecord), sError);
    CountStored(bStored ? uiCount : 0);
    return bStored;
  };

  FillRow();
  m_thread = std::thread([this] { ThreadBody(); });
  if (m_bAutostart) Resume();
}

void TClientConnection::CountStored(std::size_t uiStored) {
  const std::time_t now = std::time(nullptr);
  std::lock_guard lock(m_mtxStored);
  m_lastEvent = now;
  if (now >= m_todayEnd) {
    m_uiStoredToday = 0;
    m_todayEnd = NextLocalMidnight(now);
  }
  m_uiStoredToday += uiStored;
}

TClientConnection::SStoredEvents TClientConnection::StoredEvents(std::time_t now) const {
  std::lock_guard lock(m_mtxStored);
  return {now < m_todayEnd ? m_uiStoredToday : 0, m_lastEvent};
}

TClientConnection::~TClientConnection() {
  m_reconnectTimer.stop();
  if (m_thread.joinable()) {
    ForceDisconnect();
    RequestTerminate();
    Resume();
    WaitForEnd(-1);
    m_thread.join();
  }
  m_pSessionCipher.reset();
  CKeyProvider::Wipe(m_userKey.data(), m_userKey.size());
}

template <class F>
void TClientConnection::OnMainThread(F &&fn) {
  if (QThread::currentThread() == thread()) {
    fn();
  } else {
    // The queued reports come first.
    PostPendingDelivery();
    QMetaObject::invokeMethod(this, std::forward<F>(fn), Qt::BlockingQueuedConnection);
  }
}

void TClientConnection::Trace(const std::string &sText) {
  if (QThread::currentThread() == thread()) {
    m_host.ConnectionTrace(*this, sText);
    return;
  }
  SReport report;
  report.sText = sText;
  QueueReport(std::move(report));
}

void TClientConnection::TraceTimes(const std::string &sText, std::size_t uiTimes) {
  if (uiTimes == 0) return;
  if (QThread::currentThread() == thread()) {
    m_host.ConnectionTraceTimes(*this, sText, uiTimes);
    return;
  }
  SReport report;
  report.sText = sText;
  report.uiTimes = uiTimes;
  QueueReport(std::move(report));
}

// The queue keeps the order of one connection's reports, and with the synchronous
// hand-overs too: both travel as events posted to this object, which the main thread
// runs in the order they were posted, and a delivery always takes the whole queue.
void TClientConnection::QueueReport(SReport &&report) {
  std::unique_lock lock(m_mtxReports);
  m_cvReportSpace.wait(lock, [this] { return m_reports.size() < kMaxQueuedReports; });
  m_reports.push_back(std::move(report));
  if (m_bDeliveryPosted) return;
  // With a report delay the owner's timer takes the queue, unless it fills.
  if (m_timings.reportDelayMs > 0 && m_reports.size() < kMaxQueuedReports / 2) return;
  m_bDeliveryPosted = true;
  lock.unlock();
  QMetaObject::invokeMethod(this, [this] { DeliverReports(); }, Qt::QueuedConnection);
}

void TClientConnection::PostPendingDelivery() {
  {
    std::lock_guard lock(m_mtxReports);
    if (m_bDeliveryPosted || m_reports.empty()) return;
    m_bDeliveryPosted = true;
  }
  QMetaObject::invokeMethod(this, [this] { DeliverReports(); }, Qt::QueuedConnection);
}

void TClientConnection::ServeReports() { DeliverReports(); }

void TClientConnection::DeliverReports() {
  std::vector<SReport> batch;
  {
    std::lock_guard lock(m_mtxReports);
    if (m_reports.empty()) return;
    batch.swap(m_reports);
    m_bDeliveryPosted = false;
  }
  m_cvReportSpace.notify_all();
  for (const SReport &report : batch) {
    if (report.pRecord) {
      m_host.ConnectionRecord(*this, *report.pRecord);
    } else if (report.uiTimes == 1) {
      m_host.ConnectionTrace(*this, report.sText);
    } else {
      m_host.ConnectionTraceTimes(*this, report.sText, report.uiTimes);
    }
  }
}

void TClientConnection::SetReason(const std::string &sReason) {
  OnMainThread([&] {
    m_sDiscReason = sReason;
    Cell(kColReason, sReason);
  });
}

void TClientConnection::Cell(const char *pCaption, const std::string &sText) {
  OnMainThread([&] { m_host.SetColumnText(*this, pCaption, sText); });
}

void TClientConnection::FillRow() {
  Cell("QEL Name", m_sName);
  Cell(kColAutostart, m_bAutostart ? "yes" : "no");
  const int iLinkState = LinkState();
  Cell(kColState, LinkStateText(iLinkState));
  Cell(kColReason, m_sDiscReason);
  Cell(kColAddress, m_sAddress);
  Cell(kColPort, std::to_string(m_iPort));
  Cell(kColMode, iLinkState == kLinkDisconnected ? " " : ModeText(m_iMode));
  Cell(kColCipher, CipherText(m_iCipher));
}

bool TClientConnection::IsCipherKeyed() const {
  std::lock_guard lock(m_mtxConfig);
  return m_pRC6 && m_pRC6->IsKeyed();
}

int TClientConnection::LinkState() const {
  std::lock_guard lock(m_mtxLink);
  return m_iLinkState;
}

int TClientConnection::PhaseState() const {
  std::lock_guard lock(m_mtxLink);
  return m_iPhaseState;
}

void TClientConnection::RekeyCipher() {
  auto pCipher = std::make_shared<TRC6>();
  if (m_bDefaultKey) {
    CKeyProvider::KeyWithDefaultKey(*pCipher);
  } else if (m_userKey.size() >= 16) {
    pCipher->SetKey(m_userKey.data(), m_userKey.size());
  }
  std::lock_guard lock(m_mtxConfig);
  m_pRC6 = std::move(pCipher);
}

// ---- main-thread operations ----

bool TClientConnection::Open() {
  DeliverReports();  // what the thread reported before the user's command
  if (LinkState() != kLinkDisconnected) return true;
  Trace("USER open");
  Resume();
  return true;
}

void TClientConnection::Close() {
  // What the thread reported before the user's command comes before its trace line;
  // what the unit answers to the command comes after it.
  DeliverReports();
  std::string sTrace;
  bool bUserClosed = false;
  bool bDisconnecting = false;
  {
    std::lock_guard lock(m_mtxLink);
    switch (m_iLinkState) {
      case kLinkCalling:
        sTrace = "USER close";
        bUserClosed = true;
        m_bCloseWhileCalling = true;
        m_bSocketClosedByUser = true;
        m_connector.Cancel();
        if (m_pStream) m_pStream->Shutdown();
        break;
      case kLinkConnected:
        if (m_iPhaseState == kPhaseConnected) {
          sTrace = "USER close";
          bUserClosed = true;
          m_bSocketClosedByUser = true;
          if (m_pStream) m_pStream->Shutdown();
        } else if (m_iPhaseState == kPhaseAuthenticated || m_iPhaseState == kPhaseModeChosen ||
                   m_iPhaseState == kPhaseModeRunning) {
          const bool bMode = m_iPhaseState == kPhaseModeRunning;
          if (m_pStream) {
            // A unit that takes no bytes now (it stopped reading, or the connection's own
            // write to it is stuck) cannot end the session in order: the link is closed,
            // which also wakes the connection's thread.
            CBoundedStream bounded(*m_pStream);
            if (!SendUserTerminate(bounded, bMode ? kMsgTerminateMode : kMsgTerminateSession, m_uiSessionCipherType,
                                   m_pSessionCipher.get())) {
              m_pStream->Shutdown();
            }
          }
          sTrace = bMode ? "USER Terminate mode" : "USER Terminate session";
          // The unit ends the session on the user's "Terminate session": what the
          // socket reports then is its consequence and keeps the reason "User closed".
          if (!bMode) m_bSocketClosedByUser = true;
          bUserClosed = true;
          bDisconnecting = true;
          m_iLinkState = kLinkDisconnecting;
          m_iPhaseState = bMode ? kPhaseTerminatingMode : kPhaseTerminatingSession;
        }
        break;
      case kLinkDisconnecting:
        sTrace = "State: Disconnecting";
        break;
      default:
        break;
    }
  }
  if (!sTrace.empty()) Trace(sTrace);
  if (bUserClosed) SetReason("User closed");
  if (bDisconnecting) Cell(kColState, LinkStateText(kLinkDisconnecting));
}

void TClientConnection::SetAddress(const std::string &sAddress) {
  Close();
  Trace("CHNG IP old:" + m_sAddress + " new:" + sAddress);
  {
    std::lock_guard lock(m_mtxConfig);
    m_sAddress = sAddress;
  }
  Cell(kColAddress, m_sAddress);
}

void TClientConnection::SetPort(int iPort) {
  Close();
  Trace("CHNG Port old:" + std::to_string(m_iPort) + " new:" + std::to_string(iPort));
  {
    std::lock_guard lock(m_mtxConfig);
    m_iPort = iPort;
  }
  Cell(kColPort, std::to_string(m_iPort));
}

void TClientConnection::SetName(const std::string &sName) {
  if (sName == m_sName) return;
  Close();
  Trace("CHNG Name - " + m_sName + " -> " + sName);
  {
    std::lock_guard lock(m_mtxConfig);
    m_sName = sName;
  }
  Cell("QEL Name", m_sName);
}

void TClientConnection::SetAutostart(bool bAutostart) {
  Trace("CHNG auto");
  m_bAutostart = bAutostart;
  Cell(kColAutostart, bAutostart ? "yes" : "no");
  if (LinkState() == kLinkDisconnected) {
    if (bAutostart) {
      Resume();
    } else {
      m_reconnectTimer.stop();
    }
  }
}

void TClientConnection::SetCipher(int iCipher) {
  iCipher = iCipher == 1 ? 1 : 0;
  Close();
  Trace(std::string("CHNG cipher") + (m_iCipher == 1 ? " - RC6 -> " : " - No -> ") + (iCipher == 1 ? "RC6" : "No"));
  Cell(kColCipher, CipherText(iCipher));
  std::lock_guard lock(m_mtxConfig);
  m_iCipher = iCipher;
}

void TClientConnection::ChangeKey(const std::uint8_t *pKey, std::size_t uiLength) {
  Close();
  const std::size_t uiStored = StoredUserKeyLength(uiLength);
  CKeyProvider::Wipe(m_userKey.data(), m_userKey.size());
  m_userKey.assign(pKey, pKey + uiStored);
  if (!m_bDefaultKey) RekeyCipher();
}

void TClientConnection::SetKeySpecification(bool bUseDefaultKey) {
  if (bUseDefaultKey == m_bDefaultKey) return;
  Close();
  m_bDefaultKey = bUseDefaultKey;
  RekeyCipher();
}

void TClientConnection::RequestTerminate() { m_bTerminate = true; }

void TClientConnection::Resume() {
  m_reconnectTimer.stop();
  std::lock_guard lock(m_mtxResume);
  m_bResumeRequested = true;
  m_cvResume.notify_all();
}

bool TClientConnection::WaitForEnd(int iTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs < 0 ? 0 : iTimeoutMs);
  for (;;) {
    // The thread may be waiting for a hand-over to this (the main) thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    std::unique_lock lock(m_mtxEnded);
    if (m_cvEnded.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_bEnded; })) break;
    if (iTimeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return true;
}

bool TClientConnection::ServeHandOvers() {
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  std::lock_guard lock(m_mtxEnded);
  return m_bEnded;
}

void TClientConnection::ForceDisconnect() {
  std::lock_guard lock(m_mtxLink);
  m_connector.Cancel();
  if (m_pStream) m_pStream->Shutdown();
}

void TClientConnection::OnReconnectTimer() {
  Trace("AUTO end");
  m_reconnectTimer.stop();
  Resume();
}

// ---- the connection thread ----

bool TClientConnection::WaitForResume() {
  std::unique_lock lock(m_mtxResume);
  m_cvResume.wait(lock, [this] { return m_bResumeRequested || m_bTerminate; });
  m_bResumeRequested = false;
  return !m_bTerminate;
}

void TClientConnection::ThreadBody() {
  while (WaitForResume()) {
    RunAttempt();
    {
      std::lock_guard lock(m_mtxLink);
      m_iPhaseState = kPhaseIdle;
      m_iLinkState = kLinkDisconnected;
    }
    OnMainThread([this] {
      Cell(kColMode, " ");
      Cell(kColState, LinkStateText(kLinkDisconnected));
    });
    if (m_bTerminate) break;
    if (m_bAutostart) {
      Trace("AUTO start");
      OnMainThread([this] { m_reconnectTimer.start(m_timings.reconnectDelayMs); });
    }
  }
  PostPendingDelivery();  // before the end is seen: the last lines are served with it
  {
    std::lock_guard lock(m_mtxEnded);
    m_bEnded = true;
  }
  m_cvEnded.notify_all();
}

void TClientConnection::RunAttempt() {
  std::string sAddress;
  int iPort = 0;
  int iCipher = 0;
  std::shared_ptr<TRC6> pCipher;
  {
    std::lock_guard lock(m_mtxConfig);
    sAddress = m_sAddress;
    iPort = m_iPort;
    iCipher = m_iCipher;
    pCipher = m_pRC6;
    m_context.m_sUnitName = m_sName;
  }
  const bool bCipherUsable = iCipher == 0 || (iCipher == 1 && pCipher && pCipher->IsKeyed());
  if (!bCipherUsable || m_bEditing || !m_bValid || m_bTerminate) return;
  if (iPort < 1 || iPort > 65535) return;
  {
    std::lock_guard lock(m_mtxLink);
    // Checked again under the lock that ForceDisconnect takes, so that a connect begun
    // after the end was requested is always cancelled by it.
    if (m_iLinkState != kLinkDisconnected || m_bTerminate) return;
    m_pSessionCipher = iCipher == 1 ? pCipher : nullptr;
    m_uiSessionCipherType = static_cast<std::uint8_t>(iCipher);
    m_iPhaseState = kPhaseConnecting;
    m_iLinkState = kLinkCalling;
    m_bCloseWhileCalling = false;
    m_bSocketClosedByUser = false;
    m_connector.Reset();
  }
  m_context.m_uiCipherType = static_cast<std::uint8_t>(iCipher);
  m_context.m_pCipher = iCipher == 1 ? pCipher.get() : nullptr;
  m_context.ResetForConnection();
  Cell(kColState, LinkStateText(kLinkCalling));
  Trace("CALL");

  int iSocket = -1;
  std::string sError;
  const bool bConnected = m_connector.Connect(sAddress, static_cast<std::uint16_t>(iPort), iSocket, sError);
  std::unique_ptr<CSocketStream> pStream;
  {
    std::lock_guard lock(m_mtxLink);
    if (bConnected) {
      pStream = std::make_unique<CSocketStream>(iSocket, m_timings.streamTimeoutMs);
      if (m_bCloseWhileCalling || m_bTerminate) pStream->Shutdown();
      m_pStream = pStream.get();
      m_context.m_bOrderly = true;
      m_iPhaseState = kPhaseConnected;
      m_iLinkState = kLinkConnected;
    }
  }
  if (!bConnected) {
    bool bCancelled = false;
    {
      std::lock_guard lock(m_mtxLink);
      bCancelled = m_bCloseWhileCalling;
    }
    if (!bCancelled) {
      Trace("ERRO - TCP/IP - " + sError);
      SetReason("TCP open error");
    }
    m_context.m_pCipher = nullptr;
    return;
  }
  Trace("OPEN");
  Cell(kColState, LinkStateText(kLinkConnected));

  RunSession(*pStream);

  // Close the socket, then destroy the stream under the lock.
  pStream->Shutdown();
  {
    std::lock_guard lock(m_mtxLink);
    m_pStream = nullptr;
    pStream.reset();
    m_pSessionCipher.reset();
  }
  Trace("DISC");
  m_context.m_pCipher = nullptr;
}

void TClientConnection::RunSession(CSocketStream &stream) {
  // The phases in order; a user's terminate request that has moved the phase state on
  // stops the sequence, and the closing "Terminate session" follows the phase state.
  CPhaseAccess access;
  access.fnGet = [this] {
    std::lock_guard lock(m_mtxLink);
    return m_iPhaseState;
  };
  access.fnAdvance = [this](int iFrom, int iTo) {
    std::lock_guard lock(m_mtxLink);
    if (m_iPhaseState != iFrom) return false;
    m_iPhaseState = iTo;
    return true;
  };
  RunSessionPhases(stream, m_context, access);
}

}  // namespace qel
