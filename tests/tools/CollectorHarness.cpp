#include "CollectorHarness.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "collector/link/LinkProtocol.h"
#include "collector/link/SocketStream.h"

namespace qel::test {

bool CollectorResult::Traced(const std::string &line) const {
  for (const std::string &traced : trace)
    if (traced == line) return true;
  return false;
}

bool CollectorResult::Reason(const std::string &reason) const {
  for (const std::string &given : reasons)
    if (given == reason) return true;
  return false;
}

std::string CollectorResult::TraceText() const {
  std::string text = "trace:";
  for (const std::string &line : trace) text += "\n  " + line;
  text += "\nreasons:";
  for (const std::string &reason : reasons) text += " [" + reason + "]";
  if (!failedPhase.empty()) text += "\nfailed in " + failedPhase;
  return text;
}

CollectorResult RunCollectorSession(const CollectorConfig &config) {
  CollectorResult result;
  std::mutex mtx;  // guards result while the user's thread is about
  std::condition_variable cvRecords;

  CTcpConnector connector;
  int iSocket = -1;
  std::string error;
  if (!connector.Connect(config.host, config.uiPort, iSocket, error, 5000)) {
    result.failedPhase = "Connect";
    result.trace.push_back("connect failed: " + error);
    return result;
  }
  CSocketStream stream(iSocket);

  TRC6 cipher;
  if (config.uiCipherType == kCipherRC6) {
    bool bKeyed = config.key.empty() ? CKeyProvider::KeyWithDefaultKey(cipher)
                                     : cipher.SetKey(config.key.data(), config.key.size());
    if (!bKeyed) {
      result.failedPhase = "Key";
      return result;
    }
  }

  CLinkContext context;
  context.ResetForConnection();
  context.m_uiCipherType = config.uiCipherType;
  context.m_pCipher = config.uiCipherType == kCipherRC6 ? &cipher : nullptr;
  context.m_sUnitName = config.unitName;
  context.m_uiReplyTimeoutMs = config.uiReplyTimeoutMs;
  context.m_uiIdlePeriodMs = config.uiIdlePeriodMs;
  context.m_fnTrace = [&](const std::string &line) {
    std::lock_guard<std::mutex> lock(mtx);
    result.trace.push_back(line);
  };
  context.m_fnReason = [&](const std::string &reason) {
    std::lock_guard<std::mutex> lock(mtx);
    result.reasons.push_back(reason);
  };
  context.m_fnRecord = [&](const SimpleRecord &record) {
    std::lock_guard<std::mutex> lock(mtx);
    result.records.push_back(record);
    cvRecords.notify_all();
  };
  context.m_fnModeChosen = [&](uint8_t uiMode) { result.uiMode = uiMode; };
  // The data file of this stand-in is memory: every record is stored.
  AppendSink fnAppend = [](const SimpleRecord &, std::string &) { return true; };
  TraceSink fnTrace = context.m_fnTrace;
  RecordSink fnRecord = context.m_fnRecord;
  context.m_fnCallEvent = [&](const uint8_t *pBody, size_t uiLength, uint8_t uiMode) {
    return ProcessCallEvent(pBody, uiLength, uiMode, config.unitName, fnRecord, fnAppend, fnTrace);
  };
  auto enough = [&]() { return result.records.size() >= config.uiEvents; };
  if (!config.bUserTerminate) {
    context.m_fnModeRunning = [&]() {
      std::lock_guard<std::mutex> lock(mtx);
      return !enough();
    };
  }

  auto finish = [&](const char *pPhase) {
    std::lock_guard<std::mutex> lock(mtx);
    result.failedPhase = pPhase;
    result.iOutcome = context.m_iOutcome;
    result.bOrderly = context.m_bOrderly;
  };
  if (!Authenticate(stream, context)) {
    finish("Authenticate");
    return result;
  }
  result.iOutcome = context.m_iOutcome;
  if (!RequestModes(stream, context)) {
    finish("RequestModes");
    return result;
  }
  if (!SetMode(stream, context)) {
    finish("SetMode");
    return result;
  }

  // The user's terminate request comes from another thread, once the records are in.
  bool bRunEnded = false;
  std::thread user;
  if (config.bUserTerminate) {
    user = std::thread([&]() {
      std::unique_lock<std::mutex> lock(mtx);
      cvRecords.wait(lock, [&]() { return enough() || bRunEnded; });
      if (bRunEnded) return;
      lock.unlock();
      if (!SendUserTerminate(stream, kMsgTerminateMode, context.m_uiCipherType, context.m_pCipher)) {
        lock.lock();
        result.trace.push_back("user terminate not sent");
      }
    });
  }
  RunMode(stream, context);
  if (user.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mtx);
      bRunEnded = true;
    }
    cvRecords.notify_all();
    user.join();
  }
  {
    std::lock_guard<std::mutex> lock(mtx);
    if (!enough() || !context.m_bOrderly) {
      result.failedPhase = "RunMode";
      result.bOrderly = context.m_bOrderly;
      return result;
    }
  }
  if (!config.bUserTerminate && !TerminateMode(stream, context)) {
    finish("TerminateMode");
    return result;
  }
  if (!TerminateSession(stream, context)) {
    finish("TerminateSession");
    return result;
  }
  result.bOrderly = context.m_bOrderly;
  return result;
}

}  // namespace qel::test
