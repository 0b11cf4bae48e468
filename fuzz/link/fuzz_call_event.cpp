// Call event decoding on arbitrary bodies, in both simple modes. Besides surviving every input,
// a stored record must keep the stored-record invariants, and re-encoding what was stored must
// reach a fixed point after one round (byte strings keep bytes behind an embedded zero, which
// an encoding cannot carry).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/CallEventEncoder.h"
#include "collector/link/Frames.h"

namespace {

using qel::kModeSimple;
using qel::kModeSimple2k;

void Check(bool bCondition) {
  if (!bCondition) std::abort();
}

template <size_t N, typename Char>
void CheckTerminated(const Char (&field)[N], bool bZeroBehind) {
  const auto *p = reinterpret_cast<const uint8_t *>(field);
  Check(p[N - 1] == 0);
  if (!bZeroBehind) return;
  const void *pZero = std::memchr(p, 0, N);
  for (const uint8_t *q = static_cast<const uint8_t *>(pZero); q < p + N; ++q) Check(*q == 0);
}

bool Decode(const uint8_t *pData, size_t uiSize, uint8_t uiMode, SimpleRecord &stored) {
  bool bAppended = false;
  const bool bStored = qel::ProcessCallEvent(
      pData, uiSize, uiMode, "Fuzzed unit name, longer than 25", nullptr,
      [&](const SimpleRecord &r, std::string &) {
        stored = r;
        bAppended = true;
        return true;
      },
      [](const std::string &) {});
  Check(bStored == bAppended);
  return bStored;
}

void CheckStored(const SimpleRecord &r, uint8_t uiMode) {
  CheckTerminated(r.unitName, true);
  CheckTerminated(r.sourceCluster, true);
  CheckTerminated(r.destinationCluster, true);
  CheckTerminated(r.inUser, true);
  CheckTerminated(r.outUser, true);
  for (const auto *pField : {&r.inCalledNumber, &r.inCalledSubaddress, &r.inCallingNumber, &r.inCallingSubaddress,
                             &r.outCalledNumber, &r.outCalledSubaddress, &r.outCallingNumber, &r.outCallingSubaddress,
                             &r.bearerCapability, &r.disconnectCause, &r.inRedirectingNumber, &r.outRedirectingNumber})
    CheckTerminated(*pField, false);
  Check(r.transcoded <= 1);
  for (const CallStatsBlock *pBlock : {&r.localStats, &r.remoteStats, &r.tcLocalStats, &r.tcRemoteStats}) {
    Check(pBlock->present <= 1);
    if (!pBlock->present) {
      const auto *p = reinterpret_cast<const uint8_t *>(&pBlock->stats);
      for (size_t i = 0; i < sizeof pBlock->stats; ++i) Check(p[i] == 0);
    }
  }
  if (uiMode == kModeSimple) {
    Check(r.inPortClass == 1 && r.outPortClass == 1 && r.transcoded == 0);
    Check(r.voiceCodec.bandwidth <= 0xFFFF && r.faxCodec.bandwidth <= 0xFFFF && r.dataCodec.bandwidth <= 0xFFFF);
  } else {
    Check(r.connectionType != 7);
  }
}

void RoundTrip(const SimpleRecord &stored, uint8_t uiMode) {
  SimpleRecord once{}, twice{};
  std::vector<uint8_t> body = qel::EncodeCallEvent(stored, uiMode);
  Check(!body.empty());
  Check(Decode(body.data(), body.size(), uiMode, once));
  body = qel::EncodeCallEvent(once, uiMode);
  Check(Decode(body.data(), body.size(), uiMode, twice));
  Check(std::memcmp(&once, &twice, sizeof once) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uiSize) {
  for (uint8_t uiMode : {kModeSimple, kModeSimple2k}) {
    SimpleRecord stored;
    if (!Decode(pData, uiSize, uiMode, stored)) continue;
    CheckStored(stored, uiMode);
    RoundTrip(stored, uiMode);
  }
  return 0;
}
