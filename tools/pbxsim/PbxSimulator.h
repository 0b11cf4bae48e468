// The simulated PBX unit: listens, serves every Collector that dials it (one
// thread per connection) and keeps the totals of all sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/SimpleRecord.h"
#include "SimOptions.h"
#include "SimSession.h"

namespace qel::pbxsim {

struct SimSummary {
  uint32_t uiSessions = 0;          // sessions accepted
  uint32_t uiEventsSent = 0;
  uint32_t uiInvalidReceived = 0;   // "Invalid message" frames received
  uint32_t uiUnexpectedReceived = 0;
};

class CPbxSimulator final : private ISessionHost {
 public:
  using LineSink = std::function<void(const std::string &line)>;

  // Without a sink, lines go to standard output. --quiet keeps the per-message
  // lines away from the sink; the start line and the summary always reach it.
  explicit CPbxSimulator(SimOptions options, LineSink fnSink = {});
  ~CPbxSimulator() override;  // stops and waits for every session
  CPbxSimulator(const CPbxSimulator &) = delete;
  CPbxSimulator &operator=(const CPbxSimulator &) = delete;

  // Binds and listens, opens the records file, writes the port file and
  // prints "pbxsim: listening on HOST:PORT". False with a text on failure.
  bool Start(std::string &error);
  uint16_t Port() const { return m_uiPort; }

  // Accepts and serves until Stop() or until --sessions sessions have ended;
  // waits for the sessions, then prints the summary.
  void Serve();
  // Ends Serve and every session. Only writes to a descriptor, so a signal
  // handler may call it.
  void Stop() noexcept;
  // The descriptor Stop() writes to.
  int StopFd() const override { return m_iStopFd; }

  SimSummary Summary() const;
  std::string SummaryLine() const;
  // Every record sent, in the order the call events went out (kept only with
  // SimOptions::bKeepSent).
  std::vector<SimpleRecord> SentRecords() const;

 private:
  void Line(const std::string &text) override;
  void RecordSent(uint32_t uiSession, const SimpleRecord &record) override;
  bool KeyCipher(TRC6 &cipher) const override;
  void Emit(const std::string &text);  // to the sink even when quiet

  SimOptions m_options;
  LineSink m_fnSink;
  int m_iListen = -1;
  int m_iStopFd = -1;
  int m_iRecordsFd = -1;
  uint16_t m_uiPort = 0;
  bool m_bSummaryPrinted = false;

  mutable std::mutex m_mtx;  // guards what follows and the sink
  SimSummary m_summary;
  std::vector<SimpleRecord> m_sent;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> pDone;
  };
  std::list<Worker> m_workers;  // touched by Serve's thread only
};

}  // namespace qel::pbxsim
