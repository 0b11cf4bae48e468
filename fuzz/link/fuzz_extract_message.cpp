// Fuzzes frame extraction and the dispatch of every session phase with what a unit may send.
// Input: one flag byte (bit 0: RC6 session; bits 1-3: segment size, 0 = one segment), then the
// bytes the unit sends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Common/SimpleRecord.h"
#include "collector/link/Cipher.h"
#include "collector/link/Frames.h"
#include "collector/link/LinkProtocol.h"
#include "collector/link/SocketStream.h"

namespace {

using namespace qel;

// Plays the input in segments; once it is over, each wait times out and writes succeed.
class CFuzzStream : public IStream {
 public:
  CFuzzStream(const uint8_t *pData, size_t uiSize, size_t uiSegment)
      : m_pData(pData), m_uiSize(uiSize), m_uiSegment(uiSegment) {}
  EStreamResult WaitForData(uint32_t) override {
    return m_uiPos < m_uiSize ? EStreamResult::Ok : EStreamResult::Timeout;
  }
  EStreamResult Read(uint8_t *pBuffer, size_t uiCapacity, size_t &uiRead) override {
    uiRead = m_uiSize - m_uiPos;
    if (m_uiSegment > 0 && uiRead > m_uiSegment) uiRead = m_uiSegment;
    if (uiRead > uiCapacity) uiRead = uiCapacity;
    if (uiRead == 0) return EStreamResult::Closed;
    std::memcpy(pBuffer, m_pData + m_uiPos, uiRead);
    m_uiPos += uiRead;
    return EStreamResult::Ok;
  }
  EStreamResult Write(const uint8_t *, size_t uiLength) override {
    m_uiWritten += uiLength;
    return EStreamResult::Ok;
  }
  std::string ErrorText() const override { return std::string(); }
  bool IsConnected() const override { return true; }
  void Shutdown() override {}

 private:
  const uint8_t *m_pData;
  size_t m_uiSize;
  size_t m_uiSegment;
  size_t m_uiPos = 0;
  size_t m_uiWritten = 0;
};

const TRC6 &Cipher() {
  static const TRC6 *pCipher = [] {
    static TRC6 rc6;
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    rc6.SetKey(key, sizeof key);
    return &rc6;
  }();
  return *pCipher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize) {
  if (uiSize < 1) return 0;
  const uint8_t uiFlags = pData[0];
  const bool bRc6 = (uiFlags & 1) != 0;
  const size_t uiSegment = (uiFlags >> 1) & 7;
  ++pData;
  --uiSize;

  // Plain extraction over the input as one receive buffer.
  {
    uint8_t aBuffer[kLinkBufferSize];
    size_t uiCount = uiSize < sizeof aBuffer ? uiSize : sizeof aBuffer;
    std::memcpy(aBuffer, pData, uiCount);
    uint8_t aOut[kLinkBufferSize];
    size_t uiLength = 0;
    while (uiCount >= 2 && ExtractMessage(aBuffer, uiCount, aOut, sizeof aOut, uiLength, bRc6 ? &Cipher() : nullptr)) {
      if (uiLength > sizeof aOut) __builtin_trap();
      if (uiLength < kFrameHeaderSize) break;
      if (aOut[2] == kMsgAgentAuthentication) (void)VerifyAuthenticationMessage(aOut, uiLength, aOut[3]);
    }
  }

  // Every phase in turn over the same stream, whatever the previous one gave.
  CFuzzStream stream(pData, uiSize, uiSegment);
  CLinkContext context;
  context.m_uiCipherType = bRc6 ? kCipherRC6 : kCipherNone;
  context.m_pCipher = bRc6 ? &Cipher() : nullptr;
  context.m_sUnitName = "Fuzz unit";
  size_t uiLines = 0;
  context.m_fnTrace = [&](const std::string &) { ++uiLines; };
  context.m_fnReason = [](const std::string &) {};
  context.m_fnRecord = [](const SimpleRecord &) {};
  context.m_fnAppend = [](const SimpleRecord &, std::string &) { return true; };
  // Run mode storing runs of events together, the appends failing or not.
  if ((uiFlags & 0x10) != 0) {
    const bool bFails = (uiFlags & 0x20) != 0;
    context.m_fnAppendRun = [bFails](const SimpleRecord *pRecords, size_t uiCount, std::string &sError) {
      if (pRecords == nullptr || uiCount == 0 || uiCount > 64) __builtin_trap();
      sError = bFails ? "disk full" : "";
      return !bFails;
    };
  }
  context.m_fnModeRunning = [] { return false; };
  context.ResetForConnection();
  bool (*const apPhases[])(IStream &, CLinkContext &) = {Authenticate, RequestModes, SetMode,
                                                          RunMode,      TerminateMode, TerminateSession};
  for (auto *pPhase : apPhases) {
    pPhase(stream, context);
    if (context.m_uiReceiveCount > kLinkBufferSize) __builtin_trap();
    // A protocol error leaves the rest unreadable; go on with an empty buffer like a new session.
    if (!context.m_bOrderly) context.ResetForConnection();
  }
  return 0;
}
