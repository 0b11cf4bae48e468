// Decoding of call events: events per second on one core, for a sparse event (the three time
// IEs and a few numbers) and a full one (every IE of the mode, texts at their limits).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/CallEventEncoder.h"
#include "collector/link/Frames.h"

namespace {

SimpleRecord FullRecord(uint8_t uiMode) {
  SimpleRecord r = qel::BlankRecord();
  r.eventKind = 1;
  r.connectionId = 123456;
  r.inPort = 12;
  r.outPort = 40;
  for (uint8_t *pNumber : {r.inCalledNumber, r.inCalledSubaddress, r.inCallingNumber, r.inCallingSubaddress,
                           r.outCalledNumber, r.outCalledSubaddress, r.outCallingNumber, r.outCallingSubaddress,
                           r.bearerCapability, r.disconnectCause, r.inRedirectingNumber, r.outRedirectingNumber}) {
    pNumber[0] = 0x81;
    std::memset(pNumber + 1, '5', kPartyNumberSize - 2);
  }
  qel::StoreText(r.sourceCluster, kClusterSize, "CLUSTER1");
  qel::StoreText(r.destinationCluster, kClusterSize, "CLUSTER2");
  qel::StoreText(r.inUser, kUserNameSize, "a calling user of thirty-two ch.");
  qel::StoreText(r.outUser, kUserNameSize, "a called user of thirty-two chr.");
  r.startTime = {2026, 12, 24, 1, 2, 3, 1, 1, 0, 0, 0};
  r.endTime = {2026, 12, 24, 1, 9, 3, 1, 1, 0, 0, 0};
  r.disconnectTime = r.endTime;
  r.connectionType = 3;
  r.lastState = 1;
  r.callResult = 1;
  r.duration = 420;
  r.voiceCodec = {8, 8000, 16000};
  r.faxCodec = {0x85, 14400, 20000};
  r.dataCodec = {0x83, 9600, 12000};
  if (uiMode == qel::kModeSimple2k) {
    r.inPortClass = 9;
    r.outPortClass = 1;
    r.reservedBandwidth = 64000;
    r.transcoded = 1;
    r.tcVoiceCodec = {2, 64000, 80000};
    for (CallStatsBlock *pBlock : {&r.localStats, &r.remoteStats, &r.tcLocalStats, &r.tcRemoteStats}) {
      pBlock->present = 1;
      pBlock->stats.voiceAverageJitter = 12;
    }
  } else {
    std::memset(r.inRedirectingNumber, 0, kPartyNumberSize);
    std::memset(r.outRedirectingNumber, 0, kPartyNumberSize);
    std::memset(r.inUser, 0, kUserNameSize);
    std::memset(r.outUser, 0, kUserNameSize);
  }
  return r;
}

SimpleRecord SparseRecord() {
  SimpleRecord r = qel::BlankRecord();
  r.startTime = {2026, 12, 24, 1, 2, 3, 1, 1, 0, 0, 0};
  r.endTime = r.disconnectTime = r.startTime;
  return r;
}

void Decode(benchmark::State &state, const SimpleRecord &record, uint8_t uiMode) {
  const std::vector<uint8_t> body = qel::EncodeCallEvent(record, uiMode);
  if (body.empty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  SimpleRecord stored;
  const qel::AppendSink fnAppend = [&](const SimpleRecord &r, std::string &) {
    stored = r;
    return true;
  };
  const qel::TraceSink fnTrace = [](const std::string &) {};
  for (auto _ : state) {
    const bool bStored = qel::ProcessCallEvent(body.data(), body.size(), uiMode, "PBX unit", nullptr, fnAppend, fnTrace);
    benchmark::DoNotOptimize(bStored);
    benchmark::DoNotOptimize(stored);
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeSimpleFull(benchmark::State &state) { Decode(state, FullRecord(qel::kModeSimple), qel::kModeSimple); }
void BM_DecodeSimple2kFull(benchmark::State &state) { Decode(state, FullRecord(qel::kModeSimple2k), qel::kModeSimple2k); }
void BM_DecodeSimpleSparse(benchmark::State &state) { Decode(state, SparseRecord(), qel::kModeSimple); }
void BM_DecodeSimple2kSparse(benchmark::State &state) { Decode(state, SparseRecord(), qel::kModeSimple2k); }

BENCHMARK(BM_DecodeSimpleFull);
BENCHMARK(BM_DecodeSimple2kFull);
BENCHMARK(BM_DecodeSimpleSparse);
BENCHMARK(BM_DecodeSimple2kSparse);

}  // namespace

BENCHMARK_MAIN();
