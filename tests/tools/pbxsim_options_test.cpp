// The simulator's command line, its fault list and its call event generator.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "EventGenerator.h"
#include "collector/link/CallEventEncoder.h"
#include "SimOptions.h"

using namespace qel::pbxsim;

namespace {

ParseOutcome Parse(std::vector<std::string> args, SimOptions &options, std::string &error) {
  return ParseOptions(args, options, error);
}

}  // namespace

TEST(PbxSimOptions, DefaultsServeTheUsualCollector) {
  SimOptions options;
  std::string error;
  ASSERT_EQ(Parse({}, options, error), ParseOutcome::Run);
  EXPECT_EQ(options.listenHost, "127.0.0.1");
  EXPECT_EQ(options.uiListenPort, 2060);
  EXPECT_EQ(options.modes, (std::vector<uint8_t>{1, 3}));
  EXPECT_TRUE(options.key.empty());
  EXPECT_FALSE(options.bDefaultKey);
  EXPECT_FALSE(options.CanCipher());
  EXPECT_TRUE(options.faults.empty());
  EXPECT_EQ(options.uiSessions, 0u);
}

TEST(PbxSimOptions, EveryOptionIsTaken) {
  SimOptions options;
  std::string error;
  ASSERT_EQ(Parse({"--listen", "0.0.0.0:0", "--events", "25", "--rate=0", "--modes", "3", "--key",
                   "000102030405060708090a0b0c0d0e0f", "--fault", "dribble,length-3", "--fault", "silence",
                   "--fault-after", "4", "--sessions", "2", "--seed", "99", "--dummy-interval", "50",
                   "--dribble-delay", "0", "--records", "out.dat", "--port-file", "port.txt", "-q"},
                  options, error),
            ParseOutcome::Run)
      << error;
  EXPECT_EQ(options.listenHost, "0.0.0.0");
  EXPECT_EQ(options.uiListenPort, 0);
  EXPECT_EQ(options.uiEvents, 25u);
  EXPECT_EQ(options.uiRate, 0u);
  EXPECT_EQ(options.modes, (std::vector<uint8_t>{3}));
  ASSERT_EQ(options.key.size(), 16u);
  EXPECT_EQ(options.key[15], 0x0F);
  EXPECT_EQ(options.faults, (std::vector<Fault>{Fault::Dribble, Fault::Length3, Fault::Silence}));
  EXPECT_EQ(options.uiFaultAfter, 4u);
  EXPECT_EQ(options.uiSessions, 2u);
  EXPECT_EQ(options.uiSeed, 99u);
  EXPECT_EQ(options.uiDummyIntervalMs, 50u);
  EXPECT_EQ(options.uiDribbleDelayMs, 0u);
  EXPECT_EQ(options.recordsFile, "out.dat");
  EXPECT_EQ(options.portFile, "port.txt");
  EXPECT_TRUE(options.bQuiet);
  EXPECT_TRUE(options.CanCipher());
}

TEST(PbxSimOptions, BadValuesAreRefusedWithAClearText) {
  struct Case {
    std::vector<std::string> args;
    const char *pExpected;  // part of the error text
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1"}, "--listen"},
      {{"--listen", "127.0.0.1:65536"}, "--listen"},
      {{"--listen", ":80"}, "--listen"},
      {{"--events"}, "needs a value"},
      {{"--events", "-1"}, "--events"},
      {{"--events", "12x"}, "--events"},
      {{"--rate", "100001"}, "--rate"},
      {{"--modes", "1,,3"}, "--modes"},
      {{"--modes", "256"}, "--modes"},
      {{"--key", "0011"}, "--key"},
      {{"--key", std::string(32, 'g')}, "--key"},
      {{"--key", std::string(32, 'a'), "--default-key"}, "exclude"},
      {{"--fault", "meltdown"}, "unknown fault"},
      {{"--fault", "dribble,"}, "unknown fault"},
      {{"--dummy-interval", "0"}, "--dummy-interval"},
      {{"--quiet=yes"}, "takes no value"},
      {{"--frobnicate"}, "unknown option"},
      {{"stray"}, "unknown option"},
  };
  for (const Case &c : cases) {
    SimOptions options;
    options.uiEvents = 77;
    std::string error;
    EXPECT_EQ(Parse(c.args, options, error), ParseOutcome::Error) << c.args[0];
    EXPECT_NE(error.find(c.pExpected), std::string::npos) << error;
    EXPECT_EQ(options.uiEvents, 77u) << "options must stay untouched on error";
  }
}

TEST(PbxSimOptions, AKeyIsNeverEchoed) {
  const std::string secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddee";  // 62 digits
  SimOptions options;
  std::string error;
  ASSERT_EQ(Parse({"--key", secret}, options, error), ParseOutcome::Error);
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  EXPECT_EQ(error.find("00112233"), std::string::npos) << error;
}

TEST(PbxSimOptions, KeysOfTheThreeSizesAndEmptyModeList) {
  for (std::size_t uiDigits : {32u, 48u, 64u}) {
    std::vector<uint8_t> key;
    EXPECT_TRUE(ParseHexKey(std::string(uiDigits, 'F'), key));
    EXPECT_EQ(key.size(), uiDigits / 2);
    EXPECT_EQ(key[0], 0xFF);
  }
  std::vector<uint8_t> key;
  EXPECT_FALSE(ParseHexKey(std::string(40, '0'), key));
  std::vector<uint8_t> modes{1};
  EXPECT_TRUE(ParseModeList("", modes));
  EXPECT_TRUE(modes.empty());
  EXPECT_TRUE(ParseModeList("1,2,3,4", modes));
  EXPECT_EQ(modes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(PbxSimOptions, HelpAndVersion) {
  SimOptions options;
  std::string error;
  EXPECT_EQ(Parse({"--events", "3", "--help"}, options, error), ParseOutcome::Help);
  EXPECT_EQ(Parse({"-h"}, options, error), ParseOutcome::Help);
  EXPECT_EQ(Parse({"--version"}, options, error), ParseOutcome::Version);
}

TEST(PbxSimOptions, HelpDocumentsEveryOptionAndFault) {
  const std::string usage = UsageText();
  for (const char *pOption : {"--listen", "--port-file", "--events", "--rate", "--modes", "--key", "--default-key",
                              "--seed", "--records", "--sessions", "--dummy-interval", "--fault ", "--fault-after",
                              "--dribble-delay", "--quiet", "--version", "--help"})
    EXPECT_NE(usage.find(pOption), std::string::npos) << pOption;
  std::set<std::string> names;
  for (const FaultInfo &info : AllFaults()) {
    EXPECT_NE(usage.find(info.pName), std::string::npos) << info.pName;
    names.insert(info.pName);
    Fault eFault;
    ASSERT_TRUE(ParseFaultName(info.pName, eFault));
    EXPECT_EQ(eFault, info.eFault);
    EXPECT_STREQ(FaultName(eFault), info.pName);
  }
  EXPECT_EQ(names.size(), AllFaults().size());
  for (const char *pRequired : {"refuse-auth", "wrong-cipher", "length-3", "oversized", "undefined-type",
                                "drop-mid-frame", "dribble", "silence"})
    EXPECT_EQ(names.count(pRequired), 1u) << pRequired;
}

// --- The call event generator ---

namespace {

bool Terminated(const void *pField, std::size_t uiSize) {
  const auto *p = static_cast<const uint8_t *>(pField);
  const void *pZero = std::memchr(p, 0, uiSize);
  if (!pZero) return false;
  // Everything after the terminator is zero as well.
  for (const uint8_t *q = static_cast<const uint8_t *>(pZero); q < p + uiSize; ++q)
    if (*q) return false;
  return true;
}

bool IsZero(const void *pData, std::size_t uiSize) {
  const auto *p = static_cast<const uint8_t *>(pData);
  for (std::size_t i = 0; i < uiSize; ++i)
    if (p[i]) return false;
  return true;
}

int64_t Seconds(const STimeStruct &time) {
  // Days from civil (proleptic Gregorian).
  int y = time.year - (time.month <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (time.month + (time.month > 2 ? -3 : 9)) + 2) / 5 + time.day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t{era} * 146097 + doe - 719468;
  return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

void ExpectStoredInvariants(const SimpleRecord &r) {
  EXPECT_EQ(r.unitName[0], 0) << "the unit name is the Collector's to fill";
  for (const uint8_t *pNumber : {r.inCalledNumber, r.inCalledSubaddress, r.inCallingNumber, r.inCallingSubaddress,
                                 r.outCalledNumber, r.outCalledSubaddress, r.outCallingNumber,
                                 r.outCallingSubaddress, r.inRedirectingNumber, r.outRedirectingNumber,
                                 r.bearerCapability, r.disconnectCause})
    EXPECT_TRUE(Terminated(pNumber, kPartyNumberSize));
  EXPECT_TRUE(Terminated(r.sourceCluster, kClusterSize));
  EXPECT_TRUE(Terminated(r.destinationCluster, kClusterSize));
  EXPECT_TRUE(Terminated(r.inUser, kUserNameSize));
  EXPECT_TRUE(Terminated(r.outUser, kUserNameSize));
  // A party number starts with its type octets; the last of them has bit 7 set.
  ASSERT_NE(r.inCallingNumber[0], 0);
  std::size_t uiDigits = 0;
  while (uiDigits < 3 && !(r.inCallingNumber[uiDigits] & 0x80)) ++uiDigits;
  ASSERT_LT(uiDigits, 3u);
  for (std::size_t i = uiDigits + 1; r.inCallingNumber[i]; ++i)
    EXPECT_TRUE(r.inCallingNumber[i] >= '0' && r.inCallingNumber[i] <= '9');
  for (const STimeStruct *pTime : {&r.startTime, &r.disconnectTime, &r.endTime}) {
    EXPECT_EQ(+pTime->year, 2026);
    EXPECT_TRUE(pTime->gmtSign == 1 || pTime->gmtSign == 0xFF);
  }
  EXPECT_GE(Seconds(r.disconnectTime) - Seconds(r.startTime), int64_t{r.duration});
  EXPECT_GE(Seconds(r.endTime), Seconds(r.disconnectTime));
  EXPECT_LE(r.callResult, 1);
  if (r.callResult == 0) {
    EXPECT_EQ(+r.duration, 0u);
  }
  EXPECT_LE(r.connectionType, 53);
  EXPECT_LE(r.direction, 4);
  EXPECT_LE(r.disconnectDirection, 4);
  EXPECT_LE(r.lastState, 7);
  for (const CallStatsBlock *pBlock : {&r.localStats, &r.remoteStats, &r.tcLocalStats, &r.tcRemoteStats}) {
    EXPECT_LE(pBlock->present, 1);
    if (!pBlock->present) {
      EXPECT_TRUE(IsZero(&pBlock->stats, sizeof pBlock->stats));
    }
  }
}

}  // namespace

TEST(PbxSimGenerator, EqualSeedsGiveEqualRecordsAndOtherSeedsOthers) {
  CEventGenerator first(42), second(42), other(43);
  bool bAnyDifference = false;
  for (int i = 0; i < 50; ++i) {
    SimpleRecord a = first.Next(qel::kModeSimple2k);
    SimpleRecord b = second.Next(qel::kModeSimple2k);
    SimpleRecord c = other.Next(qel::kModeSimple2k);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "record " << i;
    bAnyDifference |= std::memcmp(&a, &c, sizeof a) != 0;
  }
  EXPECT_TRUE(bAnyDifference);
  EXPECT_EQ(first.Generated(), 50u);
}

TEST(PbxSimGenerator, SimpleRecordsHoldOnlyWhatModeSimpleCarries) {
  CEventGenerator generator(7);
  std::set<uint8_t> voiceCodes;
  bool bType7 = false;
  for (int i = 0; i < 400; ++i) {
    SimpleRecord r = generator.Next(qel::kModeSimple);
    SCOPED_TRACE(i);
    ExpectStoredInvariants(r);
    EXPECT_EQ(r.inPortClass, 1);
    EXPECT_EQ(r.outPortClass, 1);
    EXPECT_EQ(+r.inParentId, 0u);
    EXPECT_EQ(+r.outParentId, 0u);
    EXPECT_EQ(+r.reservedBandwidth, 0u);
    EXPECT_TRUE(IsZero(&r.transcoded, offsetof(SimpleRecord, inRedirectingNumber) + kPartyNumberSize * 2 -
                                          offsetof(SimpleRecord, transcoded)))
        << "nothing from the transcoded flag to the end";
    // The voice codec byte is an image of the algorithm table; bandwidths fit 16 bits.
    EXPECT_NE(std::string("\x02\x07\x00\x03\x04\x08\x01\x06", 8).find(static_cast<char>(r.voiceCodec.codec)),
              std::string::npos);
    EXPECT_LE(+r.voiceCodec.bandwidth, 0xFFFFu);
    EXPECT_LE(+r.faxCodec.bandwidth, 0xFFFFu);
    EXPECT_LE(+r.dataCodec.bandwidth, 0xFFFFu);
    voiceCodes.insert(r.voiceCodec.codec);
    bType7 |= r.connectionType == 7;
  }
  EXPECT_GE(voiceCodes.size(), 6u) << "varied codecs";
  EXPECT_TRUE(bType7) << "Simple keeps CtoVtoC as it is";
}

TEST(PbxSimGenerator, Simple2kRecordsFollowTheStoredRules) {
  CEventGenerator generator(11);
  int iTranscoded = 0, iStats = 0, iUsers = 0, iRedirected = 0, iParents = 0;
  std::set<uint8_t> classes;
  for (int i = 0; i < 400; ++i) {
    SimpleRecord r = generator.Next(qel::kModeSimple2k);
    SCOPED_TRACE(i);
    ExpectStoredInvariants(r);
    EXPECT_NE(r.connectionType, 7) << "stored as CtoC with the transcoded flag";
    if (r.transcoded) {
      ++iTranscoded;
      // The decoder can only learn the flag from a transcoded block on the wire.
      EXPECT_TRUE(r.tcVoiceCodec.codec != 0 && r.tcReservedBandwidth != 0);
    } else {
      EXPECT_TRUE(IsZero(&r.tcVoiceCodec, offsetof(SimpleRecord, localStats) - offsetof(SimpleRecord, tcVoiceCodec)));
      EXPECT_EQ(r.tcLocalStats.present + r.tcRemoteStats.present, 0);
    }
    iStats += r.localStats.present;
    iUsers += r.inUser[0] != 0;
    iRedirected += r.inRedirectingNumber[0] != 0;
    iParents += r.inParentId != 0;
    classes.insert(r.inPortClass);
    EXPECT_LE(r.inPortClass, 14);
    EXPECT_LE(r.outPortClass, 14);
  }
  EXPECT_GT(iTranscoded, 20);
  EXPECT_GT(iStats, 100);
  EXPECT_GT(iUsers, 100);
  EXPECT_GT(iRedirected, 20);
  EXPECT_GT(iParents, 20);
  EXPECT_GE(classes.size(), 8u);
}

TEST(PbxSimGenerator, EveryRecordSurvivesTheWireUnchanged) {
  // Over many calls, the record the Collector would store for the encoded
  // event is the generated record itself, in both modes.
  for (uint8_t uiMode : {qel::kModeSimple, qel::kModeSimple2k}) {
    CEventGenerator generator(uiMode * 1000 + 3);
    for (int i = 0; i < 500; ++i) {
      SimpleRecord record = generator.Next(uiMode);
      SimpleRecord stored;
      ASSERT_TRUE(qel::ExpectedStoredRecord(record, uiMode, "", stored));
      ASSERT_EQ(std::memcmp(&record, &stored, sizeof record), 0) << "mode " << int(uiMode) << ", record " << i;
    }
  }
}

// With --fault control-bytes the numbers and names carry CR, LF, tabs and NUL
// bytes, and the Collector stores exactly those bytes (a zero among the digits
// included), in both modes.
TEST(PbxSimGenerator, ControlBytesSurviveTheWireUnchanged) {
  SimOptions options;
  std::string error;
  ASSERT_EQ(Parse({"--fault", "control-bytes"}, options, error), ParseOutcome::Run) << error;
  EXPECT_TRUE(options.HasFault(Fault::ControlBytes));
  for (uint8_t uiMode : {qel::kModeSimple, qel::kModeSimple2k}) {
    CEventGenerator generator(7);
    for (uint32_t i = 0; i < 4; ++i) {
      SimpleRecord record = generator.Next(uiMode);
      AddControlBytes(record, uiMode, i);
      SimpleRecord stored;
      ASSERT_TRUE(qel::ExpectedStoredRecord(record, uiMode, "", stored));
      ASSERT_EQ(std::memcmp(&record, &stored, sizeof record), 0) << "mode " << int(uiMode) << ", record " << i;
      if (i == 0) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.inCallingNumber)), "\xA1" "2\r\nEVIL\t4242\t0999");
      } else if (i == 1) {
        EXPECT_EQ(std::memcmp(record.inCallingNumber, "\xA1" "0\0\0EVIL\0\r\n1", 13), 0);
      }
      EXPECT_EQ(record.inUser[0] != 0, uiMode == qel::kModeSimple2k);
    }
  }
}
