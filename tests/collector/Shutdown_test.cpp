// The end of the headless Collector on SIGTERM while sixteen units stream call events as
// fast as they can, and while they are stopped: every session is asked to end at once,
// the whole program ends within one grace period of twice the reply time-out ("Terminate
// mode", then "Terminate session", each answered within it), whatever the number of
// units, and every call event the Collector received is in "Simple.dat", in each unit's
// order, once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);
constexpr int kUnits = 16;

std::string UnitName(int i) { return "U" + std::to_string(i); }

// The records a simulator sent, in order, with the unit name the Collector fills in.
std::vector<std::string> SentRecords(const std::string &sPath, const std::string &sUnit) {
  const std::string s = ReadWholeFile(sPath);
  std::vector<std::string> records;
  for (std::size_t i = 0; i + kRecordSize <= s.size(); i += kRecordSize) {
    SimpleRecord record;
    std::memcpy(&record, s.data() + i, kRecordSize);
    std::memset(record.unitName, 0, sizeof record.unitName);
    std::memcpy(record.unitName, sUnit.data(), sUnit.size());
    records.emplace_back(reinterpret_cast<const char *>(&record), kRecordSize);
  }
  return records;
}

// Whether the process is stopped (state T in /proc/PID/stat).
bool Stopped(pid_t pid) {
  const std::string sStat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t uiAt = sStat.rfind(')');
  return uiAt != std::string::npos && uiAt + 2 < sStat.size() && sStat[uiAt + 2] == 'T';
}

std::size_t Count(const std::string &s, const std::string &sText) {
  std::size_t n = 0;
  for (std::size_t i = s.find(sText); i != std::string::npos; i = s.find(sText, i + 1)) ++n;
  return n;
}

class ShutdownTest : public ::testing::Test {
 protected:
  ShutdownTest() : m_folder("shutdown") {}

  ~ShutdownTest() override {
    for (auto &pSim : m_sims) {
      pSim->Signal(SIGCONT);
      pSim->Signal(SIGTERM);
    }
  }

  void StartUnits(const std::string &sRate) {
    std::string sOut, sErr;
    for (int i = 0; i < kUnits; ++i) {
      const std::string sTag = "sim" + std::to_string(i);
      m_sims.push_back(std::make_unique<CChildProcess>());
      const int iPort = StartSimulator(m_folder, *m_sims.back(),
                                       {"--records", m_folder.File(sTag + ".bin"), "--events", "100000000", "--rate",
                                        sRate, "--seed", std::to_string(i + 1), "--quiet"},
                                       sTag);
      ASSERT_GT(iPort, 0);
      ASSERT_EQ(RunProgram(m_folder.File("Collect"), {"--add", UnitName(i), "127.0.0.1", std::to_string(iPort), "--autostart"},
                           sOut, sErr),
                0)
          << sErr;
    }
  }

  void StartCollector(int iReplyTimeoutMs) {
    ASSERT_TRUE(m_collector.Start(m_folder.File("Collect"),
                                  {"--headless", "--reply-timeout=" + std::to_string(iReplyTimeoutMs)},
                                  m_folder.File("collect.out"), m_folder.File("collect.err")));
  }

  std::string CollectorOut() { return ReadWholeFile(m_folder.File("collect.out")); }

  // Every unit's call events are arriving.
  bool AllUnitsStreaming() {
    const std::string sOut = CollectorOut();
    for (int i = 0; i < kUnits; ++i) {
      if (ReceivedEvents(sOut, i) < 20) return false;
    }
    return true;
  }

  // The call events that the Collector traced as received from unit i.
  static std::size_t ReceivedEvents(const std::string &sOut, int i) {
    std::size_t n = 0;
    const std::string sPrefix = UnitName(i) + ": ";
    std::size_t uiLine = 0;
    while (uiLine < sOut.size()) {
      std::size_t uiEnd = sOut.find('\n', uiLine);
      if (uiEnd == std::string::npos) uiEnd = sOut.size();
      if (uiEnd - uiLine >= sPrefix.size() + 17 && sOut.compare(uiLine, sPrefix.size(), sPrefix) == 0 &&
          sOut.compare(uiEnd - 17, 17, "RECV Mode message") == 0) {
        ++n;
      }
      uiLine = uiEnd + 1;
    }
    return n;
  }

  // SIGTERM; the Collector must end with status 0 within the grace period and some slack
  // for storing what its connections have read. Returns the seconds it took.
  double Terminate(int iGraceMs) {
    const auto start = std::chrono::steady_clock::now();
    m_collector.Signal(SIGTERM);
    int iStatus = -1;
    const bool bEnded = m_collector.Wait(iGraceMs + 60000, iStatus);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(bEnded);
    EXPECT_EQ(iStatus, 0) << ReadWholeFile(m_folder.File("collect.err"));
    EXPECT_LT(dSeconds, iGraceMs / 1000.0 + kSlackSeconds)
        << "the end took longer than the grace period of twice the reply time-out";
    return dSeconds;
  }

  // "Simple.dat" is a header plus whole records; each unit's records are the first ones it
  // sent, in its order, each once, and exactly the call events the Collector received.
  void ExpectEveryReceivedEventStoredInOrder() {
    for (auto &pSim : m_sims) {
      pSim->Signal(SIGCONT);
      pSim->Signal(SIGTERM);
      int iStatus = 0;
      EXPECT_TRUE(pSim->Wait(10000, iStatus));
    }
    const std::string sData = ReadWholeFile(m_folder.File("Simple.dat"));
    ASSERT_GE(sData.size(), kDataFileHeaderSize);
    const DataFileHeader header = DefaultHeader();
    EXPECT_EQ(sData.compare(0, kDataFileHeaderSize, reinterpret_cast<const char *>(&header), sizeof header), 0);
    ASSERT_EQ((sData.size() - kDataFileHeaderSize) % kRecordSize, 0u) << "a partial record";
    std::map<std::string, std::vector<std::string>> stored;
    for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sData.size(); i += kRecordSize) {
      const std::string sRecord = sData.substr(i, kRecordSize);
      SimpleRecord record;
      std::memcpy(&record, sRecord.data(), kRecordSize);
      stored[std::string(record.unitName, strnlen(record.unitName, sizeof record.unitName))].push_back(sRecord);
    }
    const std::string sOut = CollectorOut();
    for (int i = 0; i < kUnits; ++i) {
      SCOPED_TRACE(UnitName(i));
      const auto sent = SentRecords(m_folder.File("sim" + std::to_string(i) + ".bin"), UnitName(i));
      const auto &mine = stored[UnitName(i)];
      EXPECT_GE(mine.size(), 20u);
      ASSERT_LE(mine.size(), sent.size());
      for (std::size_t k = 0; k < mine.size(); ++k) {
        ASSERT_EQ(mine[k], sent[k]) << "record " << k << " is not the unit's record " << k;
      }
      EXPECT_EQ(ReceivedEvents(sOut, i), mine.size()) << "received and stored differ";
      EXPECT_NE(sOut.find(UnitName(i) + ": ", 0), std::string::npos);
    }
    EXPECT_EQ(Count(sOut, " USER Terminate mode\n"), static_cast<std::size_t>(kUnits));
    EXPECT_EQ(Count(sOut, " DISC\n"), static_cast<std::size_t>(kUnits));
  }

  static constexpr double kSlackSeconds = 8.0;
  CInstallFolder m_folder;
  std::vector<std::unique_ptr<CChildProcess>> m_sims;
  CChildProcess m_collector;
};

TEST_F(ShutdownTest, SixteenUnitsStreamingEndInOrderWithinTheGrace) {
  StartUnits("0");
  constexpr int kReplyTimeoutMs = 3000;
  StartCollector(kReplyTimeoutMs);
  ASSERT_TRUE(WaitFor([&] { return AllUnitsStreaming(); }, 15000)) << CollectorOut().substr(0, 4000);
  Terminate(2 * kReplyTimeoutMs);
  ExpectEveryReceivedEventStoredInOrder();
}

TEST_F(ShutdownTest, StoppedUnitsEndWithinOneGraceNotOnePerUnit) {
  StartUnits("300");
  constexpr int kReplyTimeoutMs = 1000;
  StartCollector(kReplyTimeoutMs);
  ASSERT_TRUE(WaitFor([&] { return AllUnitsStreaming(); }, 15000)) << CollectorOut().substr(0, 4000);
  for (auto &pSim : m_sims) pSim->Signal(SIGSTOP);
  for (auto &pSim : m_sims) ASSERT_TRUE(WaitFor([&] { return Stopped(pSim->Pid()); }, 5000));
  const double dSeconds = Terminate(2 * kReplyTimeoutMs);
  // Sixteen units one after the other would take sixteen grace periods.
  EXPECT_LT(dSeconds, kUnits * 2 * kReplyTimeoutMs / 1000.0 / 2);
  ExpectEveryReceivedEventStoredInOrder();
  EXPECT_EQ(Count(CollectorOut(), " RECV Terminate mode acknowledge\n"), 0u);
}

}  // namespace
}  // namespace qel
