// Formatting speed: all 111 export fields of a varied set of records, in the
// three deliverables' settings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Common/ExportFields.h"
#include "Common/FieldFormatter.h"
#include "Common/SimpleRecord.h"

namespace {

std::vector<SimpleRecord> MakeRecords(std::size_t uiCount) {
  std::mt19937 random(20060101);
  auto byte = [&](int iMax) { return static_cast<uint8_t>(random() % (iMax + 1)); };
  auto time = [&]() {
    STimeStruct t{};
    t.year = static_cast<uint16_t>(2000 + random() % 30);
    t.month = static_cast<uint8_t>(1 + random() % 12);
    t.day = static_cast<uint8_t>(1 + random() % 28);
    t.hour = byte(23);
    t.minute = byte(59);
    t.second = byte(59);
    t.gmtSign = random() % 2 ? 1 : 0xFF;
    t.gmtHours = byte(12);
    t.gmtMinutes = random() % 2 ? 30 : 0;
    t.dstHours = byte(1);
    return t;
  };
  auto party = [&](uint8_t (&field)[kPartyNumberSize]) {
    uint8_t bytes[20];
    std::size_t uiLength = 1 + random() % 18;
    bytes[0] = 0xA1;
    for (std::size_t i = 1; i < uiLength; ++i) bytes[i] = static_cast<uint8_t>('0' + random() % 10);
    qel::StoreBytes(field, kPartyNumberSize, bytes, random() % 8 ? uiLength : 0);
  };
  std::vector<SimpleRecord> records;
  for (std::size_t i = 0; i < uiCount; ++i) {
    SimpleRecord r = qel::BlankRecord();
    qel::StoreText(r.unitName, kUnitNameSize, i % 3 ? "Office" : "Headquarters-Exchange-0001");
    r.connectionId = static_cast<uint32_t>(random());
    r.inPort = static_cast<uint16_t>(random());
    r.outPort = static_cast<uint16_t>(random());
    party(r.inCalledNumber);
    party(r.inCallingNumber);
    party(r.outCalledNumber);
    party(r.outCallingNumber);
    party(r.inRedirectingNumber);
    qel::StoreText(r.sourceCluster, kClusterSize, "CL01");
    r.inPortType = byte(6);
    r.outPortType = byte(6);
    r.inPortClass = byte(16);
    r.outPortClass = byte(16);
    r.inParentId = random() % 2 ? static_cast<uint32_t>(random()) : 0;
    const uint8_t bearer[] = {0x80, 0x90, 0xA3};
    qel::StoreBytes(r.bearerCapability, kOctetStringSize, bearer, sizeof bearer);
    const uint8_t cause[] = {static_cast<uint8_t>(0x80 | byte(10)), static_cast<uint8_t>(0x80 | byte(127))};
    qel::StoreBytes(r.disconnectCause, kOctetStringSize, cause, sizeof cause);
    r.startTime = time();
    r.endTime = time();
    r.disconnectTime = r.endTime;
    r.direction = byte(5);
    r.disconnectDirection = byte(5);
    r.connectionType = byte(60);
    r.lastState = byte(8);
    r.callResult = byte(1);
    r.duration = static_cast<uint32_t>(random() % 100000);
    r.voiceCodec = SCodecInfo{byte(255), static_cast<uint16_t>(random()), static_cast<uint32_t>(random())};
    r.faxCodec = SCodecInfo{byte(255), 14400, 20000};
    r.dataCodec = SCodecInfo{byte(255), 14400, 20000};
    r.transcoded = byte(1);
    r.tcVoiceCodec = SCodecInfo{byte(255), 8000, 16000};
    r.localStats.present = byte(1);
    r.localStats.stats.voiceUnderruns = static_cast<uint32_t>(random());
    r.remoteStats.present = 1;
    qel::StoreText(r.inUser, kUserNameSize, "alice");
    records.push_back(r);
  }
  return records;
}

void FormatAllFields(benchmark::State &state, qel::FieldFinish finish, bool bWithZones) {
  const std::vector<SimpleRecord> records = MakeRecords(256);
  qel::FieldFormat format;
  format.finish = finish;
  format.bWithZones = bWithZones;
  format.pSeparator = qel::AppendBlankSeparator;
  int aWidths[qel::kExportFieldCount];
  for (int i = 0; i < qel::kExportFieldCount; ++i) aWidths[i] = qel::FieldWidth(qel::kExportFields[i].pDisplayName);
  char aLine[3072];
  int64_t iFields = 0;
  int64_t iFailed = 0;
  std::size_t uiRecord = 0;
  for (auto _ : state) {
    const SimpleRecord &record = records[uiRecord++ % records.size()];
    std::size_t uiPosition = 0;
    for (int i = 0; i < qel::kExportFieldCount; ++i) {
      if (!qel::FormatField(aLine, sizeof aLine, uiPosition, format, i, record, aWidths[i])) ++iFailed;
    }
    benchmark::DoNotOptimize(aLine);
    iFields += qel::kExportFieldCount;
  }
  state.counters["fields/s"] = benchmark::Counter(static_cast<double>(iFields), benchmark::Counter::kIsRate);
  state.counters["failed"] = static_cast<double>(iFailed) / static_cast<double>(iFields);
}

void BM_FormatAllFields_Collector(benchmark::State &state) { FormatAllFields(state, qel::FieldFinish::kAsIs, false); }
void BM_FormatAllFields_Fixed(benchmark::State &state) { FormatAllFields(state, qel::FieldFinish::kPadToWidth, true); }
void BM_FormatAllFields_Csv(benchmark::State &state) { FormatAllFields(state, qel::FieldFinish::kAsIs, true); }

// Looking a display name up, as the plug-ins do for every field of every line.
void BM_FieldPositionAndWidth(benchmark::State &state) {
  int64_t iNames = 0;
  for (auto _ : state) {
    for (int i = 0; i < qel::kExportFieldCount; ++i) {
      const char *pName = qel::kExportFields[i].pDisplayName;
      benchmark::DoNotOptimize(qel::FieldPosition(pName) + qel::FieldWidth(pName));
    }
    iNames += qel::kExportFieldCount;
  }
  state.counters["names/s"] = benchmark::Counter(static_cast<double>(iNames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FormatAllFields_Collector);
BENCHMARK(BM_FormatAllFields_Fixed);
BENCHMARK(BM_FormatAllFields_Csv);
BENCHMARK(BM_FieldPositionAndWidth);

}  // namespace

BENCHMARK_MAIN();
