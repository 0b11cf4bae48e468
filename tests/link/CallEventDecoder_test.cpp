#include "collector/link/CallEventDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/link/Frames.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Le16(uint16_t v) { return Of(&v, 2); }
Bytes Le32(uint32_t v) { return Of(&v, 4); }

const STimeStruct kStart = {2026, 12, 24, 1, 2, 3, 1, 1, 0, 0, 0};
const STimeStruct kEnd = {2026, 12, 24, 1, 7, 9, 1, 1, 0, 0, 0};
const STimeStruct kDisc = {2026, 12, 24, 1, 7, 8, 0xFF, 5, 30, 1, 0};

// A call event body written IE by IE, in the order given (duplicates and bad sizes allowed).
struct Body {
  explicit Body(uint8_t uiKind = 0x42) : bytes{uiKind} {}
  Body &Ie(uint8_t uiType, const Bytes &payload) {
    bytes.push_back(uiType);
    bytes.push_back(static_cast<uint8_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Body &Times() { return Ie(ie::kStartTime, Of(&kStart, 12)).Ie(ie::kEndTime, Of(&kEnd, 12)).Ie(ie::kDisconnectTime, Of(&kDisc, 12)); }
  Bytes bytes;
};

// Runs ProcessCallEvent and keeps what reached the sinks.
struct Decoded {
  Decoded(const Bytes &body, uint8_t uiMode, std::string sUnit = "PBX-1") {
    bStored = ProcessCallEvent(
        body.data(), body.size(), uiMode, sUnit, [this](const SimpleRecord &r) { displayed.push_back(r); },
        [this](const SimpleRecord &r, std::string &) {
          appended.push_back(r);
          return true;
        },
        [this](const std::string &s) { trace.push_back(s); });
  }
  const SimpleRecord &Record() const { return appended.at(0); }

  bool bStored = false;
  std::vector<SimpleRecord> displayed, appended;
  std::vector<std::string> trace;
};

// The record that the three time IEs alone give, before the mode's own preparation.
SimpleRecord TimesOnly(const char *pUnit = "PBX-1", uint8_t uiKind = 0x42) {
  SimpleRecord r = BlankRecord();
  r.eventKind = uiKind;
  StoreText(r.unitName, sizeof r.unitName, pUnit);
  r.startTime = kStart;
  r.endTime = kEnd;
  r.disconnectTime = kDisc;
  return r;
}

void ExpectSame(const SimpleRecord &actual, const SimpleRecord &expected) {
  const auto *a = reinterpret_cast<const uint8_t *>(&actual);
  const auto *e = reinterpret_cast<const uint8_t *>(&expected);
  for (size_t i = 0; i < sizeof(SimpleRecord); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "records differ first at offset " << i << ": " << int(a[i]) << " instead of " << int(e[i]);
      return;
    }
  }
}

class BothModes : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(Modes, BothModes, testing::Values(kModeSimple, kModeSimple2k),
                         [](const testing::TestParamInfo<uint8_t> &i) {
                           return std::string(i.param == kModeSimple ? "Simple" : "Simple2k");
                         });

TEST_P(BothModes, TimeIesAloneAreStoredAsPrepared) {
  Decoded run(Body(0x42).Times().bytes, GetParam());
  ASSERT_TRUE(run.bStored);
  EXPECT_TRUE(run.trace.empty());
  ASSERT_EQ(run.appended.size(), 1u);
  ASSERT_EQ(run.displayed.size(), 1u);
  SimpleRecord expected = TimesOnly();
  if (GetParam() == kModeSimple2k) expected.inPortClass = expected.outPortClass = 0;
  ExpectSame(run.Record(), expected);
  ExpectSame(run.displayed[0], expected);
}

struct RejectCase {
  const char *pName;
  Bytes body;
};

Bytes WithoutIe(uint8_t uiType) {
  Body b;
  if (uiType != ie::kStartTime) b.Ie(ie::kStartTime, Of(&kStart, 12));
  if (uiType != ie::kEndTime) b.Ie(ie::kEndTime, Of(&kEnd, 12));
  if (uiType != ie::kDisconnectTime) b.Ie(ie::kDisconnectTime, Of(&kDisc, 12));
  return b.bytes;
}
Bytes WithSize(uint8_t uiType, size_t uiSize) {
  Body b;
  Bytes time(uiSize, 1);
  b.Ie(ie::kStartTime, uiType == ie::kStartTime ? time : Of(&kStart, 12));
  b.Ie(ie::kEndTime, uiType == ie::kEndTime ? time : Of(&kEnd, 12));
  b.Ie(ie::kDisconnectTime, uiType == ie::kDisconnectTime ? time : Of(&kDisc, 12));
  return b.bytes;
}
Bytes MalformedBeforeDisconnectTime() {
  Body b;
  b.Ie(ie::kStartTime, Of(&kStart, 12)).Ie(ie::kEndTime, Of(&kEnd, 12));
  b.bytes.insert(b.bytes.end(), {ie::kDuration, 200, 0, 0});  // claims 200 bytes
  b.Ie(ie::kDisconnectTime, Of(&kDisc, 12));
  return b.bytes;
}

class Rejected : public testing::TestWithParam<std::tuple<RejectCase, uint8_t>> {};

TEST_P(Rejected, NothingDisplayedOrStored) {
  const auto &[c, uiMode] = GetParam();
  Decoded run(c.body, uiMode);
  EXPECT_FALSE(run.bStored);
  EXPECT_TRUE(run.displayed.empty());
  EXPECT_TRUE(run.appended.empty());
  EXPECT_EQ(run.trace, std::vector<std::string>{"ERRO Record not saved"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejected,
    testing::Combine(testing::Values(RejectCase{"Empty", {}}, RejectCase{"KindOnly", {0x42}},
                                     RejectCase{"OneIeByte", {0x42, 0x24}},
                                     RejectCase{"NoStartTime", WithoutIe(ie::kStartTime)},
                                     RejectCase{"NoEndTime", WithoutIe(ie::kEndTime)},
                                     RejectCase{"NoDisconnectTime", WithoutIe(ie::kDisconnectTime)},
                                     RejectCase{"StartTime11", WithSize(ie::kStartTime, 11)},
                                     RejectCase{"EndTime13", WithSize(ie::kEndTime, 13)},
                                     RejectCase{"DisconnectTime0", WithSize(ie::kDisconnectTime, 0)},
                                     RejectCase{"HiddenBehindMalformed", MalformedBeforeDisconnectTime()}),
                     testing::Values(kModeSimple, kModeSimple2k)),
    [](const testing::TestParamInfo<std::tuple<RejectCase, uint8_t>> &i) {
      return std::string(std::get<0>(i.param).pName) + (std::get<1>(i.param) == kModeSimple ? "_Simple" : "_Simple2k");
    });

TEST(CallEvent, ModesWithoutDecoderAreRejected) {
  for (uint8_t uiMode : {0, 2, 4, 5, 255}) {
    Decoded run(Body().Times().bytes, uiMode);
    EXPECT_FALSE(run.bStored) << int(uiMode);
    EXPECT_TRUE(run.displayed.empty());
    EXPECT_EQ(run.trace, std::vector<std::string>{"ERRO Record not saved"});
  }
}

TEST(CallEvent, NullBodyIsRejected) {
  std::vector<std::string> trace;
  EXPECT_FALSE(ProcessCallEvent(nullptr, 10, kModeSimple, "x", nullptr,
                                [](const SimpleRecord &, std::string &) { return true; },
                                [&](const std::string &s) { trace.push_back(s); }));
  EXPECT_EQ(trace, std::vector<std::string>{"ERRO Record not saved"});
}

// Texts and byte strings keep at most their limit, then a zero byte; the rest stays zero.
struct CutCase {
  const char *pName;
  uint8_t uiMode;
  uint8_t uiType;
  size_t uiPayload;
  size_t uiOffset;   // of the field in the record
  size_t uiStored;   // bytes kept
  size_t uiField;    // field size
};

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, KeepsLimitAndTerminator) {
  const CutCase &c = GetParam();
  Bytes payload(c.uiPayload);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>('A' + i % 26);
  Decoded run(Body().Times().Ie(c.uiType, payload).bytes, c.uiMode);
  ASSERT_TRUE(run.bStored);
  const auto *pRecord = reinterpret_cast<const uint8_t *>(&run.Record());
  EXPECT_EQ(Bytes(pRecord + c.uiOffset, pRecord + c.uiOffset + c.uiStored), Bytes(payload.begin(), payload.begin() + c.uiStored));
  for (size_t i = c.uiStored; i < c.uiField; ++i) EXPECT_EQ(pRecord[c.uiOffset + i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cut,
    testing::Values(
        CutCase{"CallingNumber25", kModeSimple, ie::kInCallingNumber, 25, offsetof(SimpleRecord, inCallingNumber), 20, 21},
        CutCase{"CalledNumber20", kModeSimple, ie::kInCalledNumber, 20, offsetof(SimpleRecord, inCalledNumber), 20, 21},
        CutCase{"OutCallingSubaddress3", kModeSimple2k, ie::kOutCallingSubaddress, 3, offsetof(SimpleRecord, outCallingSubaddress), 3, 21},
        CutCase{"Cause255", kModeSimple, ie::kDisconnectCause, 255, offsetof(SimpleRecord, disconnectCause), 20, 21},
        CutCase{"Bearer0", kModeSimple, ie::kBearerCapability, 0, offsetof(SimpleRecord, bearerCapability), 0, 21},
        CutCase{"SourceCluster10", kModeSimple, ie::kSourceCluster, 10, offsetof(SimpleRecord, sourceCluster), 8, 9},
        CutCase{"DestinationCluster8", kModeSimple2k, ie::kDestinationCluster, 8, offsetof(SimpleRecord, destinationCluster), 8, 9},
        CutCase{"InUser40", kModeSimple2k, ie::kInUser, 40, offsetof(SimpleRecord, inUser), 32, 33},
        CutCase{"OutUser32", kModeSimple2k, ie::kOutUser, 32, offsetof(SimpleRecord, outUser), 32, 33},
        CutCase{"InRedirecting21", kModeSimple2k, ie::kInRedirectingNumber, 21, offsetof(SimpleRecord, inRedirectingNumber), 20, 21},
        CutCase{"OutRedirecting5", kModeSimple2k, ie::kOutRedirectingNumber, 5, offsetof(SimpleRecord, outRedirectingNumber), 5, 21},
        // Mode Simple ignores the fields of Simple2k.
        CutCase{"InUserIgnoredInSimple", kModeSimple, ie::kInUser, 10, offsetof(SimpleRecord, inUser), 0, 33},
        CutCase{"RedirectingIgnoredInSimple", kModeSimple, ie::kInRedirectingNumber, 10, offsetof(SimpleRecord, inRedirectingNumber), 0, 21}),
    [](const testing::TestParamInfo<CutCase> &i) { return std::string(i.param.pName); });

TEST(CallEvent, TextEndsAtZeroByteButByteStringsStayAsReceived) {
  const Bytes cluster = {'A', 'B', 0, 'C', 'D'};
  const Bytes number = {0x00, 0x81, '1', '2'};
  Decoded run(Body().Times().Ie(ie::kSourceCluster, cluster).Ie(ie::kInUser, cluster).Ie(ie::kInCalledNumber, number).bytes,
              kModeSimple2k);
  ASSERT_TRUE(run.bStored);
  EXPECT_EQ(Of(run.Record().sourceCluster, 9), (Bytes{'A', 'B', 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Of(run.Record().inUser, 5), (Bytes{'A', 'B', 0, 0, 0}));
  EXPECT_EQ(Of(run.Record().inCalledNumber, 5), (Bytes{0x00, 0x81, '1', '2', 0}));
}

TEST(CallEvent, UnitNameIsCutTo25Characters) {
  const std::string sName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30
  Decoded run(Body().Times().bytes, kModeSimple, sName);
  ASSERT_TRUE(run.bStored);
  EXPECT_EQ(std::string(run.Record().unitName), sName.substr(0, 25));
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&run.Record())[26], 0);
}

TEST(CallEvent, CommonNumbersAreCopiedLittleEndian) {
  Body body;
  body.Times()
      .Ie(ie::kLostEvents, Le16(0x0102))
      .Ie(ie::kInPort, Le16(513))
      .Ie(ie::kInPortType, {3})
      .Ie(ie::kOutPort, Le16(0xFFFE))
      .Ie(ie::kOutPortType, {4})
      .Ie(ie::kConnectionType, {53})
      .Ie(ie::kLastState, {7})
      .Ie(ie::kDuration, Le32(0x01020304))
      .Ie(ie::kDisconnectDirection, {2})
      .Ie(ie::kCallResult, {1})
      .Ie(ie::kDirection, {3})
      .Ie(ie::kConnectionId, Le32(0xA1B2C3D4));
  for (uint8_t uiMode : {kModeSimple, kModeSimple2k}) {
    Decoded run(body.bytes, uiMode);
    ASSERT_TRUE(run.bStored);
    const SimpleRecord &r = run.Record();
    EXPECT_EQ(+r.lostEvents, 0x0102);
    EXPECT_EQ(+r.inPort, 513);
    EXPECT_EQ(+r.inPortType, 3);
    EXPECT_EQ(+r.outPort, 0xFFFE);
    EXPECT_EQ(+r.outPortType, 4);
    EXPECT_EQ(+r.connectionType, 53);
    EXPECT_EQ(+r.lastState, 7);
    EXPECT_EQ(+r.duration, 0x01020304u);
    EXPECT_EQ(+r.disconnectDirection, 2);
    EXPECT_EQ(+r.callResult, 1);
    EXPECT_EQ(+r.direction, 3);
    EXPECT_EQ(+r.connectionId, 0xA1B2C3D4u);
  }
}

TEST(CallEvent, OptionalIeOfWrongSizeIsSkipped) {
  Decoded run(Body().Times().Ie(ie::kInPort, {1, 2, 3}).Ie(ie::kDuration, {9, 9}).Ie(ie::kVoiceAlg, {5, 1, 0, 2}).bytes, kModeSimple);
  ASSERT_TRUE(run.bStored);
  ExpectSame(run.Record(), TimesOnly());
}

TEST(CallEvent, OnlyTheFirstOfTwoEqualIesIsUsed) {
  Decoded run(Body().Ie(ie::kInCalledNumber, Text("\x81" "111")).Times().Ie(ie::kInCalledNumber, Text("\x81" "22222"))
              .Ie(ie::kInPort, {9, 9, 9}).Ie(ie::kInPort, Le16(7)).bytes,
          kModeSimple);
  ASSERT_TRUE(run.bStored);
  EXPECT_STREQ(reinterpret_cast<const char *>(run.Record().inCalledNumber), "\x81" "111");
  // The first IE 1 has the wrong size and is skipped; the second is not looked at.
  EXPECT_EQ(+run.Record().inPort, 0);
}

TEST(CallEvent, FirstOfEqualIesWinsForModeAndMandatoryIes) {
  // A mode IE seen twice: the first counts, in the same walk as the common IEs.
  Decoded run(Body().Ie(ie::kInUser, Text("first")).Times().Ie(ie::kInUser, Text("second")).bytes, kModeSimple2k);
  ASSERT_TRUE(run.bStored);
  EXPECT_STREQ(run.Record().inUser, "first");
  // A start time of 11 bytes in front of a good one: the first is the one looked at.
  Decoded bad(Body().Ie(ie::kStartTime, Bytes(11, 1)).Times().bytes, kModeSimple);
  EXPECT_FALSE(bad.bStored);
}

TEST(CallEvent, MapVoiceAlgorithm) {
  const std::pair<int, int> kMap[] = {{0, 2}, {1, 7}, {2, 0}, {3, 3}, {4, 4}, {5, 8}, {6, 1}, {7, 6}, {8, 0}, {9, 0}, {63, 0}, {255, 0}};
  for (auto [iCode, iCodec] : kMap) EXPECT_EQ(MapVoiceAlgorithm(static_cast<uint8_t>(iCode)), iCodec) << iCode;
}

TEST(CallEvent, SimpleWidensShortCodecs) {
  Decoded run(Body().Times()
              .Ie(ie::kVoiceAlg, {5, 0x40, 0x1F, 0x34, 0x12})
              .Ie(ie::kFaxModemFax, {0x85, 0x80, 0x25, 0xFF, 0xFF})
              .Ie(ie::kDataModemFax, {0x43, 1, 0, 2, 0})
              .bytes,
          kModeSimple);
  ASSERT_TRUE(run.bStored);
  const SimpleRecord &r = run.Record();
  EXPECT_EQ(+r.voiceCodec.codec, 8);
  EXPECT_EQ(+r.voiceCodec.bitRate, 0x1F40);
  EXPECT_EQ(+r.voiceCodec.bandwidth, 0x1234u);
  EXPECT_EQ(+r.faxCodec.codec, 0x85);
  EXPECT_EQ(+r.faxCodec.bitRate, 0x2580);
  EXPECT_EQ(+r.faxCodec.bandwidth, 0xFFFFu);
  EXPECT_EQ(+r.dataCodec.codec, 0x43);
  EXPECT_EQ(+r.dataCodec.bitRate, 1);
  EXPECT_EQ(+r.dataCodec.bandwidth, 2u);
  EXPECT_EQ(+r.transcoded, 0);
}

TEST(CallEvent, VoiceAlgorithm9IsStoredAsNone) {
  Decoded run(Body().Times().Ie(ie::kVoiceAlg, {9, 1, 0, 1, 0}).bytes, kModeSimple);
  ASSERT_TRUE(run.bStored);
  EXPECT_EQ(+run.Record().voiceCodec.codec, 0);
  EXPECT_EQ(+run.Record().voiceCodec.bitRate, 1);
}

TEST(CallEvent, ConnectionType7) {
  const Bytes body = Body().Times().Ie(ie::kConnectionType, {7}).bytes;
  Decoded simple(body, kModeSimple), simple2k(body, kModeSimple2k);
  ASSERT_TRUE(simple.bStored && simple2k.bStored);
  EXPECT_EQ(+simple.Record().connectionType, 7);
  EXPECT_EQ(+simple.Record().transcoded, 0);
  EXPECT_EQ(+simple2k.Record().connectionType, 3);
  EXPECT_EQ(+simple2k.Record().transcoded, 1);
}

TEST(CallEvent, EachTranscodedIeSetsTranscoded) {
  const SCodecInfo codec = {0x45, 64, 0x10000};
  struct {
    uint8_t uiType;
    Bytes payload;
    size_t uiOffset;
  } const kCases[] = {{ie::kTcVoiceCodec, Of(&codec, 7), offsetof(SimpleRecord, tcVoiceCodec)},
                      {ie::kTcFaxCodec, Of(&codec, 7), offsetof(SimpleRecord, tcFaxCodec)},
                      {ie::kTcDataCodec, Of(&codec, 7), offsetof(SimpleRecord, tcDataCodec)},
                      {ie::kTcReservedBandwidth, Le32(0x01020304), offsetof(SimpleRecord, tcReservedBandwidth)}};
  for (const auto &c : kCases) {
    Decoded run2k(Body().Times().Ie(c.uiType, c.payload).bytes, kModeSimple2k);
    ASSERT_TRUE(run2k.bStored);
    EXPECT_EQ(+run2k.Record().transcoded, 1) << int(c.uiType);
    EXPECT_EQ(+run2k.Record().tcVoiceCodec.codec, c.uiType == ie::kTcVoiceCodec ? 0x45 : 0);
    EXPECT_EQ(Of(reinterpret_cast<const uint8_t *>(&run2k.Record()) + c.uiOffset, c.payload.size()), c.payload);
    Decoded runSimple(Body().Times().Ie(c.uiType, c.payload).bytes, kModeSimple);
    EXPECT_EQ(+runSimple.Record().transcoded, 0);
    // A transcoded IE of the wrong size is skipped and sets nothing.
    Bytes wrong = c.payload;
    wrong.push_back(0);
    Decoded runWrong(Body().Times().Ie(c.uiType, wrong).bytes, kModeSimple2k);
    EXPECT_EQ(+runWrong.Record().transcoded, 0);
  }
}

TEST(CallEvent, Simple2kFields) {
  const SCodecInfo voice = {0x82, 64000, 80000}, fax = {0x45, 14400, 20000}, data = {0x83, 9600, 12000};
  SAcSessionInfo stats{};
  stats.voiceUnderruns = 11;
  stats.faxTransferredPages = 3;
  Decoded run(Body().Times()
              .Ie(ie::kInPortClass, {9})
              .Ie(ie::kInParentId, Le32(77))
              .Ie(ie::kOutPortClass, {6})
              .Ie(ie::kOutParentId, Le32(0x10000))
              .Ie(ie::kVoiceCodec, Of(&voice, 7))
              .Ie(ie::kFaxCodec, Of(&fax, 7))
              .Ie(ie::kDataCodec, Of(&data, 7))
              .Ie(ie::kReservedBandwidth, Le32(123456))
              .Ie(ie::kRemoteStats, Of(&stats, 34))
              .Ie(ie::kTcLocalStats, Bytes(33, 1))  // wrong size: block stays absent
              .bytes,
          kModeSimple2k);
  ASSERT_TRUE(run.bStored);
  const SimpleRecord &r = run.Record();
  EXPECT_EQ(+r.inPortClass, 9);
  EXPECT_EQ(+r.inParentId, 77u);
  EXPECT_EQ(+r.outPortClass, 6);
  EXPECT_EQ(+r.outParentId, 0x10000u);
  EXPECT_EQ(Of(&r.voiceCodec, 7), Of(&voice, 7));
  EXPECT_EQ(Of(&r.faxCodec, 7), Of(&fax, 7));
  EXPECT_EQ(Of(&r.dataCodec, 7), Of(&data, 7));
  EXPECT_EQ(+r.reservedBandwidth, 123456u);
  EXPECT_EQ(+r.transcoded, 0);
  EXPECT_EQ(+r.localStats.present, 0);
  EXPECT_EQ(+r.remoteStats.present, 1);
  EXPECT_EQ(Of(&r.remoteStats.stats, 34), Of(&stats, 34));
  EXPECT_EQ(+r.tcLocalStats.present, 0);
  EXPECT_EQ(Of(&r.tcLocalStats, 35), Bytes(35, 0));
  // Mode Simple ignores all of it and keeps the port classes at 1.
  Decoded simple(Body().Times().Ie(ie::kInPortClass, {9}).Ie(ie::kVoiceCodec, Of(&voice, 7)).Ie(ie::kLocalStats, Of(&stats, 34)).bytes,
             kModeSimple);
  ExpectSame(simple.Record(), TimesOnly());
}

// Every IE of a call event by its type code on the wire, with the record bytes it produces
// and nothing else changed. The codes are written as numbers here, not through the ie::
// constants, so that a wrong constant shows up.
struct WireCase {
  const char *pName;
  uint8_t uiMode;  // 0 = both modes
  uint8_t uiType;
  Bytes payload;
  size_t uiOffset;  // in the record
  Bytes stored;     // the bytes expected from uiOffset on
  bool bTranscoded;
};

void PrintTo(const WireCase &c, std::ostream *pStream) { *pStream << c.pName; }

Bytes Seq(size_t uiSize, uint8_t uiFirst) {
  Bytes bytes(uiSize);
  for (size_t i = 0; i < uiSize; ++i) bytes[i] = static_cast<uint8_t>(uiFirst + i);
  return bytes;
}
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WireIe : public testing::TestWithParam<WireCase> {};

TEST_P(WireIe, LandsInItsFieldOnly) {
  const WireCase &c = GetParam();
  for (uint8_t uiMode : {kModeSimple, kModeSimple2k}) {
    SCOPED_TRACE(uiMode == kModeSimple ? "Simple" : "Simple2k");
    Decoded run(Body().Times().Ie(c.uiType, c.payload).bytes, uiMode);
    ASSERT_TRUE(run.bStored);
    SimpleRecord expected = TimesOnly();
    if (uiMode == kModeSimple2k) expected.inPortClass = expected.outPortClass = 0;
    if (c.uiMode == 0 || c.uiMode == uiMode) {
      std::memcpy(reinterpret_cast<uint8_t *>(&expected) + c.uiOffset, c.stored.data(), c.stored.size());
      if (c.bTranscoded) expected.transcoded = 1;
    }
    ExpectSame(run.Record(), expected);
  }
}

const Bytes kStats = Seq(34, 0x20);

INSTANTIATE_TEST_SUITE_P(
    Cases, WireIe,
    testing::Values(
        WireCase{"LostEvents", 0, 0x7F, {0x01, 0x02}, 345, {0x01, 0x02}, false},
        WireCase{"InPort", 0, 0x01, {0x03, 0x04}, 32, {0x03, 0x04}, false},
        WireCase{"InCalledNumber", 0, 0x02, {0x81, '1'}, 34, {0x81, '1', 0}, false},
        WireCase{"InCalledSubaddress", 0, 0x03, {0xA0, '2'}, 55, {0xA0, '2', 0}, false},
        WireCase{"InCallingNumber", 0, 0x04, {0x81, '3'}, 76, {0x81, '3', 0}, false},
        WireCase{"InCallingSubaddress", 0, 0x05, {0xA0, '4'}, 97, {0xA0, '4', 0}, false},
        WireCase{"SourceCluster", 0, 0x06, {'S', 'R'}, 118, {'S', 'R', 0}, false},
        WireCase{"InPortType", 0, 0x07, {0x03}, 127, {0x03}, false},
        WireCase{"OutPort", 0, 0x11, {0x05, 0x06}, 167, {0x05, 0x06}, false},
        WireCase{"OutCalledNumber", 0, 0x12, {0x81, '5'}, 169, {0x81, '5', 0}, false},
        WireCase{"OutCalledSubaddress", 0, 0x13, {0xA0, '6'}, 190, {0xA0, '6', 0}, false},
        WireCase{"OutCallingNumber", 0, 0x14, {0x81, '7'}, 211, {0x81, '7', 0}, false},
        WireCase{"OutCallingSubaddress", 0, 0x15, {0xA0, '8'}, 232, {0xA0, '8', 0}, false},
        WireCase{"DestinationCluster", 0, 0x16, {'D', 'S'}, 253, {'D', 'S', 0}, false},
        WireCase{"OutPortType", 0, 0x17, {0x04}, 262, {0x04}, false},
        WireCase{"ConnectionType", 0, 0x21, {0x0D}, 313, {0x0D}, false},
        WireCase{"DisconnectCause", 0, 0x22, {0x80, 0x90}, 267, {0x80, 0x90, 0}, false},
        WireCase{"BearerCapability", 0, 0x23, {0x80, 0x90, 0xA3}, 132, {0x80, 0x90, 0xA3, 0}, false},
        WireCase{"LastState", 0, 0x26, {0x05}, 314, {0x05}, false},
        WireCase{"Duration", 0, 0x27, {0x01, 0x02, 0x03, 0x04}, 316, {0x01, 0x02, 0x03, 0x04}, false},
        WireCase{"DisconnectDirection", 0, 0x28, {0x03}, 300, {0x03}, false},
        WireCase{"CallResult", 0, 0x2A, {0x01}, 315, {0x01}, false},
        WireCase{"Direction", 0, 0x2B, {0x02}, 165, {0x02}, false},
        WireCase{"ConnectionId", 0, 0x2C, {0x0A, 0x0B, 0x0C, 0x0D}, 27, {0x0A, 0x0B, 0x0C, 0x0D}, false},
        // Simple: the short codec forms widened to 7 bytes, the voice code through the table.
        WireCase{"VoiceAlg", kModeSimple, 0x41, {0x00, 0x11, 0x12, 0x13, 0x14}, 320, {0x02, 0x11, 0x12, 0x13, 0x14, 0, 0}, false},
        WireCase{"FaxModemFax", kModeSimple, 0x42, {0x85, 0x21, 0x22, 0x23, 0x24}, 327, {0x85, 0x21, 0x22, 0x23, 0x24, 0, 0}, false},
        WireCase{"DataModemFax", kModeSimple, 0x43, {0x83, 0x31, 0x32, 0x33, 0x34}, 334, {0x83, 0x31, 0x32, 0x33, 0x34, 0, 0}, false},
        // Simple2k
        WireCase{"InPortClass", kModeSimple2k, 0x08, {0x09}, 31, {0x09}, false},
        WireCase{"InParentId", kModeSimple2k, 0x09, {0x41, 0x42, 0x43, 0x44}, 128, {0x41, 0x42, 0x43, 0x44}, false},
        WireCase{"InUser", kModeSimple2k, 0x0A, {'i', 'n'}, 513, {'i', 'n', 0}, false},
        WireCase{"InRedirectingNumber", kModeSimple2k, 0x0B, {0x21, 0x83, '9'}, 579, {0x21, 0x83, '9', 0}, false},
        WireCase{"OutPortClass", kModeSimple2k, 0x18, {0x06}, 166, {0x06}, false},
        WireCase{"OutParentId", kModeSimple2k, 0x19, {0x51, 0x52, 0x53, 0x54}, 263, {0x51, 0x52, 0x53, 0x54}, false},
        WireCase{"OutUser", kModeSimple2k, 0x1A, {'o', 'u', 't'}, 546, {'o', 'u', 't', 0}, false},
        WireCase{"OutRedirectingNumber", kModeSimple2k, 0x1B, {0x49, 0x8F, '1'}, 600, {0x49, 0x8F, '1', 0}, false},
        WireCase{"VoiceCodec", kModeSimple2k, 0x44, Seq(7, 0x61), 320, Seq(7, 0x61), false},
        WireCase{"FaxCodec", kModeSimple2k, 0x45, Seq(7, 0x71), 327, Seq(7, 0x71), false},
        WireCase{"DataCodec", kModeSimple2k, 0x46, Seq(7, 0x81), 334, Seq(7, 0x81), false},
        WireCase{"ReservedBandwidth", kModeSimple2k, 0x47, {0x91, 0x92, 0x93, 0x94}, 341, {0x91, 0x92, 0x93, 0x94}, false},
        WireCase{"TcVoiceCodec", kModeSimple2k, 0x54, Seq(7, 0xA1), 348, Seq(7, 0xA1), true},
        WireCase{"TcFaxCodec", kModeSimple2k, 0x55, Seq(7, 0xB1), 355, Seq(7, 0xB1), true},
        WireCase{"TcDataCodec", kModeSimple2k, 0x56, Seq(7, 0xC1), 362, Seq(7, 0xC1), true},
        WireCase{"TcReservedBandwidth", kModeSimple2k, 0x57, {0xD1, 0xD2, 0xD3, 0xD4}, 369, {0xD1, 0xD2, 0xD3, 0xD4}, true},
        WireCase{"LocalStats", kModeSimple2k, 0x48, kStats, 373, Cat({1}, kStats), false},
        WireCase{"RemoteStats", kModeSimple2k, 0x49, kStats, 408, Cat({1}, kStats), false},
        WireCase{"TcLocalStats", kModeSimple2k, 0x58, kStats, 443, Cat({1}, kStats), false},
        WireCase{"TcRemoteStats", kModeSimple2k, 0x59, kStats, 478, Cat({1}, kStats), false}),
    [](const testing::TestParamInfo<WireCase> &i) { return std::string(i.param.pName); });

TEST(CallEvent, TimeIesByTheirWireCodes) {
  // 0x24 start, 0x25 end, 0x29 disconnection: each lands at its own offset.
  Body body;
  body.Ie(0x24, Of(&kStart, 12)).Ie(0x25, Of(&kEnd, 12)).Ie(0x29, Of(&kDisc, 12));
  Decoded run(body.bytes, kModeSimple);
  ASSERT_TRUE(run.bStored);
  const auto *pRecord = reinterpret_cast<const uint8_t *>(&run.Record());
  EXPECT_EQ(Bytes(pRecord + 153, pRecord + 165), Of(&kStart, 12));
  EXPECT_EQ(Bytes(pRecord + 301, pRecord + 313), Of(&kEnd, 12));
  EXPECT_EQ(Bytes(pRecord + 288, pRecord + 300), Of(&kDisc, 12));
}

TEST(CallEvent, FailedAppendIsReportedAfterDisplay) {
  std::vector<std::string> trace;
  int iDisplayed = 0;
  const Bytes body = Body().Times().bytes;
  EXPECT_FALSE(ProcessCallEvent(
      body.data(), body.size(), kModeSimple, "PBX-1", [&](const SimpleRecord &) { ++iDisplayed; },
      [](const SimpleRecord &, std::string &sError) {
        sError = "No space left on device";
        return false;
      },
      [&](const std::string &s) { trace.push_back(s); }));
  EXPECT_EQ(iDisplayed, 1);
  EXPECT_EQ(trace, std::vector<std::string>{"ERRO Not saved - No space left on device"});
}

TEST(CallEvent, ThrowingSinksCountAsFailure) {
  const Bytes body = Body().Times().bytes;
  std::vector<std::string> trace;
  auto fnTrace = [&](const std::string &s) { trace.push_back(s); };
  EXPECT_FALSE(ProcessCallEvent(body.data(), body.size(), kModeSimple, "u", nullptr,
                                [](const SimpleRecord &, std::string &) -> bool { throw std::runtime_error("disk gone"); },
                                fnTrace));
  EXPECT_EQ(trace, std::vector<std::string>{"ERRO Not saved - disk gone"});
  trace.clear();
  bool bAppended = false;
  EXPECT_FALSE(ProcessCallEvent(
      body.data(), body.size(), kModeSimple, "u", [](const SimpleRecord &) { throw std::bad_alloc(); },
      [&](const SimpleRecord &, std::string &) { return bAppended = true; }, fnTrace));
  EXPECT_FALSE(bAppended);
  EXPECT_EQ(trace, std::vector<std::string>{"ERRO Record not saved"});
  // A trace sink that throws does not let the exception out either.
  EXPECT_FALSE(ProcessCallEvent(body.data(), 1, kModeSimple, "u", nullptr, nullptr,
                                [](const std::string &) { throw std::runtime_error("x"); }));
}

}  // namespace
}  // namespace qel
