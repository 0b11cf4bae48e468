#include "collector/link/CallEventEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "collector/link/CallEventDecoder.h"
#include "collector/link/Frames.h"

namespace qel {
namespace {

class CRecordMaker {
 public:
  explicit CRecordMaker(uint32_t uiSeed) : m_random(uiSeed) {}

  // A record as the Collector would store it after decoding an event of the mode, so that the
  // encoding carries every field.
  SimpleRecord Make(uint8_t uiMode, const char *pUnit) {
    SimpleRecord r = BlankRecord();
    r.eventKind = U8();
    StoreText(r.unitName, sizeof r.unitName, pUnit);
    r.connectionId = U32();
    r.inPort = U16();
    r.outPort = U16();
    Party(r.inCalledNumber);
    Party(r.inCalledSubaddress);
    Party(r.inCallingNumber);
    Party(r.inCallingSubaddress);
    Party(r.outCalledNumber);
    Party(r.outCalledSubaddress);
    Party(r.outCallingNumber);
    Party(r.outCallingSubaddress);
    Text(r.sourceCluster);
    Text(r.destinationCluster);
    r.inPortType = U8();
    r.outPortType = U8();
    Party(r.bearerCapability);
    Party(r.disconnectCause);
    Time(r.startTime);
    Time(r.endTime);
    Time(r.disconnectTime);
    r.direction = U8();
    r.disconnectDirection = U8();
    r.connectionType = U8() % 54;
    r.lastState = U8();
    r.callResult = U8() % 2;
    r.duration = U32();
    r.lostEvents = U16();
    if (uiMode == kModeSimple) {
      static constexpr uint8_t kVoice[] = {0, 1, 2, 3, 4, 6, 7, 8};
      r.voiceCodec = {kVoice[U8() % 8], U16(), U16()};
      r.faxCodec = {U8(), U16(), U16()};
      r.dataCodec = {U8(), U16(), U16()};
      return r;
    }
    if (r.connectionType == 7) r.connectionType = 3;
    r.inPortClass = U8();
    r.outPortClass = U8();
    r.inParentId = U32();
    r.outParentId = U32();
    Text(r.inUser);
    Text(r.outUser);
    Party(r.inRedirectingNumber);
    Party(r.outRedirectingNumber);
    r.voiceCodec = {U8(), U16(), U32()};
    r.faxCodec = {U8(), U16(), U32()};
    r.dataCodec = {U8(), U16(), U32()};
    r.reservedBandwidth = U32();
    if (U8() % 2) {
      r.transcoded = 1;
      r.tcVoiceCodec = {U8(), U16(), U32()};
      r.tcFaxCodec = {U8(), U16(), U32()};
      r.tcDataCodec = {U8(), U16(), U32()};
      r.tcReservedBandwidth = U32();
    }
    for (CallStatsBlock *pBlock : {&r.localStats, &r.remoteStats, &r.tcLocalStats, &r.tcRemoteStats}) {
      if (U8() % 3 == 0) continue;
      pBlock->present = 1;
      auto *p = reinterpret_cast<uint8_t *>(&pBlock->stats);
      for (size_t i = 0; i < sizeof pBlock->stats; ++i) p[i] = U8();
    }
    return r;
  }

 private:
  uint8_t U8() { return static_cast<uint8_t>(m_random()); }
  uint16_t U16() { return static_cast<uint16_t>(m_random()); }
  uint32_t U32() { return static_cast<uint32_t>(m_random()); }

  // Content of random length (often empty, often full) without zero bytes, zeros behind.
  template <typename Char, size_t N>
  void Fill(Char (&field)[N], bool bText) {
    const uint32_t uiPick = m_random() % 4;
    const size_t uiLength = uiPick == 0 ? 0 : uiPick == 1 ? N - 1 : m_random() % N;
    std::memset(field, 0, N);
    for (size_t i = 0; i < uiLength; ++i)
      field[i] = static_cast<Char>(bText ? 0x20 + m_random() % 0x5F : 1 + m_random() % 255);
  }
  template <size_t N>
  void Party(uint8_t (&field)[N]) { Fill(field, false); }
  template <size_t N>
  void Text(char (&field)[N]) { Fill(field, true); }

  void Time(STimeStruct &t) {
    t = {static_cast<uint16_t>(1990 + m_random() % 60), static_cast<uint8_t>(1 + m_random() % 12),
         static_cast<uint8_t>(1 + m_random() % 28), static_cast<uint8_t>(m_random() % 24),
         static_cast<uint8_t>(m_random() % 60), static_cast<uint8_t>(m_random() % 60),
         static_cast<uint8_t>(m_random() % 2 ? 1 : 0xFF), static_cast<uint8_t>(m_random() % 13),
         static_cast<uint8_t>(m_random() % 60), static_cast<uint8_t>(m_random() % 2), 0};
  }

  std::mt19937 m_random;
};

// Decodes a body the way the Collector does; false if nothing was stored.
bool Decode(const std::vector<uint8_t> &body, uint8_t uiMode, const char *pUnit, SimpleRecord &stored) {
  return ProcessCallEvent(body.data(), body.size(), uiMode, pUnit, nullptr,
                          [&](const SimpleRecord &r, std::string &) {
                            stored = r;
                            return true;
                          },
                          nullptr);
}

::testing::AssertionResult SameRecord(const SimpleRecord &a, const SimpleRecord &e) {
  const auto *pA = reinterpret_cast<const uint8_t *>(&a);
  const auto *pE = reinterpret_cast<const uint8_t *>(&e);
  for (size_t i = 0; i < sizeof(SimpleRecord); ++i)
    if (pA[i] != pE[i])
      return ::testing::AssertionFailure() << "first difference at offset " << i << ": " << int(pA[i]) << " instead of "
                                           << int(pE[i]);
  return ::testing::AssertionSuccess();
}

class RoundTrip : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip, testing::Values(kModeSimple, kModeSimple2k),
                         [](const testing::TestParamInfo<uint8_t> &i) {
                           return std::string(i.param == kModeSimple ? "Simple" : "Simple2k");
                         });

TEST_P(RoundTrip, DecodingGivesTheRecordBack) {
  CRecordMaker maker(20261224u + GetParam());
  for (int i = 0; i < 500; ++i) {
    const SimpleRecord record = maker.Make(GetParam(), i % 2 ? "Unit-A" : "A unit name of 25 letters");
    const std::vector<uint8_t> body = EncodeCallEvent(record, GetParam());
    ASSERT_FALSE(body.empty());
    ASSERT_LE(body.size(), kMaxCallEventBody);
    SimpleRecord stored;
    ASSERT_TRUE(Decode(body, GetParam(), record.unitName, stored)) << "record " << i;
    ASSERT_TRUE(SameRecord(stored, record)) << "record " << i;
    SimpleRecord expected;
    ASSERT_TRUE(ExpectedStoredRecord(record, GetParam(), record.unitName, expected));
    ASSERT_TRUE(SameRecord(expected, record));
  }
}

TEST_P(RoundTrip, BodyIsSortedByType) {
  CRecordMaker maker(7);
  const std::vector<uint8_t> body = EncodeCallEvent(maker.Make(GetParam(), "u"), GetParam());
  ASSERT_GE(body.size(), 1u + 3 * 14);
  std::vector<int> types;
  for (size_t i = 1; i + 1 < body.size(); i += 2 + body[i + 1]) types.push_back(body[i]);
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  EXPECT_EQ(types.back(), ie::kLostEvents);
}

TEST(CallEventEncoder, SimpleKeepsOnlyWhatItCarries) {
  CRecordMaker maker(99);
  SimpleRecord full = maker.Make(kModeSimple2k, "u");
  full.connectionType = 7;
  full.voiceCodec = {0x82, 64000, 0x12345678};  // G.711 u-law: the flag cannot be carried
  full.faxCodec = {0x45, 14400, 0x00020003};
  SimpleRecord expected = full;
  expected.inPortClass = expected.outPortClass = 1;
  expected.inParentId = expected.outParentId = 0;
  expected.reservedBandwidth = 0;
  expected.transcoded = 0;
  std::memset(&expected.tcVoiceCodec, 0, offsetof(SimpleRecord, inUser) - offsetof(SimpleRecord, tcVoiceCodec));
  std::memset(expected.inUser, 0, sizeof(SimpleRecord) - offsetof(SimpleRecord, inUser));
  expected.voiceCodec = {0, 64000, 0x5678};
  expected.faxCodec = {0x45, 14400, 0x0003};
  expected.dataCodec.bandwidth &= 0xFFFF;
  SimpleRecord stored;
  ASSERT_TRUE(Decode(EncodeCallEvent(full, kModeSimple), kModeSimple, "u", stored));
  EXPECT_TRUE(SameRecord(stored, expected));
  EXPECT_EQ(+stored.connectionType, 7);
}

TEST(CallEventEncoder, Simple2kStoresType7AsTranscodedCtoC) {
  SimpleRecord record = BlankRecord();
  record.connectionType = 7;
  SimpleRecord stored;
  ASSERT_TRUE(ExpectedStoredRecord(record, kModeSimple2k, "u", stored));
  EXPECT_EQ(+stored.connectionType, 3);
  EXPECT_EQ(+stored.transcoded, 1);
  EXPECT_EQ(+stored.inPortClass, 1);  // sent, not left at the 0 of the preparation
}

TEST(CallEventEncoder, RejectsModesWithoutDecoderAndSmallBuffers) {
  const SimpleRecord record = BlankRecord();
  EXPECT_TRUE(EncodeCallEvent(record, kModeTransaction).empty());
  EXPECT_TRUE(EncodeCallEvent(record, kModeTransaction2k).empty());
  uint8_t aBody[kMaxCallEventBody];
  size_t uiLength = 0;
  ASSERT_TRUE(EncodeCallEvent(record, kModeSimple, aBody, sizeof aBody, uiLength));
  size_t uiShort = 0;
  EXPECT_FALSE(EncodeCallEvent(record, kModeSimple, aBody, uiLength - 1, uiShort));
  EXPECT_TRUE(EncodeCallEvent(record, kModeSimple, aBody, uiLength, uiShort));
  EXPECT_EQ(uiShort, uiLength);
  EXPECT_FALSE(EncodeCallEvent(record, kModeSimple, aBody, 0, uiShort));
  SimpleRecord stored;
  EXPECT_FALSE(ExpectedStoredRecord(record, kModeTransaction, "u", stored));
}

TEST(CallEventEncoder, InsertQelIeCodesTypeAndLength) {
  uint8_t aBuffer[300] = {};
  CQelIeParser parser;
  parser.Init(aBuffer, 0, sizeof aBuffer);
  const uint8_t aPayload[255] = {1, 2, 3};
  ASSERT_TRUE(InsertQelIe(parser, 9, aPayload, 3));
  ASSERT_TRUE(InsertQelIe(parser, 2, nullptr, 0));
  EXPECT_EQ(std::vector<uint8_t>(aBuffer, aBuffer + 7), (std::vector<uint8_t>{2, 0, 9, 3, 1, 2, 3}));
  EXPECT_FALSE(InsertQelIe(parser, 5, aPayload, 256));
  EXPECT_TRUE(InsertQelIe(parser, 5, aPayload, 255));
  EXPECT_FALSE(InsertQelIe(parser, 5, aPayload, 255)) << "no room left";
  EXPECT_EQ(parser.GetActBufferLength(), 7u + 257u);
}

TEST(CallEventEncoder, VoiceAlgorithmForInvertsTheMap) {
  for (unsigned uiCodec = 0; uiCodec < 256; ++uiCodec) {
    uint8_t uiCode = 0xEE;
    const bool bFound = VoiceAlgorithmFor(static_cast<uint8_t>(uiCodec), uiCode);
    const bool bMapped = uiCodec <= 8 && uiCodec != 5;
    EXPECT_EQ(bFound, bMapped) << uiCodec;
    if (bFound) {
      EXPECT_EQ(MapVoiceAlgorithm(uiCode), uiCodec);
    }
  }
}

}  // namespace
}  // namespace qel
