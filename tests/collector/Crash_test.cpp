// Robustness of "Simple.dat": the headless Collector killed (SIGKILL) at random moments
// while a unit streams call events, and a disk that fills up.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstring>
#include <random>
#include <set>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "ProcessSupport.h"

namespace qel {
namespace {

using namespace test;

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

std::string ExpectedHeader() {
  const DataFileHeader header = DefaultHeader();
  return std::string(reinterpret_cast<const char *>(&header), sizeof header);
}

std::set<std::string> SentRecords(const std::string &sPath, const std::string &sUnit) {
  const std::string s = ReadWholeFile(sPath);
  std::set<std::string> records;
  for (std::size_t i = 0; i + kRecordSize <= s.size(); i += kRecordSize) {
    SimpleRecord record;
    std::memcpy(&record, s.data() + i, kRecordSize);
    std::memset(record.unitName, 0, sizeof record.unitName);
    std::memcpy(record.unitName, sUnit.data(), sUnit.size());
    records.emplace(reinterpret_cast<const char *>(&record), kRecordSize);
  }
  return records;
}

// A header plus whole records.
::testing::AssertionResult IsWholeDataFile(const std::string &sData) {
  if (sData.size() < kDataFileHeaderSize) return ::testing::AssertionFailure() << "no header";
  if (sData.substr(0, kDataFileHeaderSize) != ExpectedHeader()) return ::testing::AssertionFailure() << "bad header";
  if ((sData.size() - kDataFileHeaderSize) % kRecordSize != 0) {
    return ::testing::AssertionFailure() << "partial record: size " << sData.size();
  }
  return ::testing::AssertionSuccess();
}

// A simulator that keeps the records it sends in "sent.bin".
int StartSim(CInstallFolder &folder, CChildProcess &sim, std::vector<std::string> args) {
  args.insert(args.begin(), {"--records", folder.File("sent.bin")});
  const int iPort = StartSimulator(folder, sim, std::move(args));
  EXPECT_GT(iPort, 0) << "the simulator did not start";
  return iPort;
}

TEST(CollectorCrash, KilledAtRandomMomentsLeavesWholeRecords) {
  CInstallFolder folder("crash");
  CChildProcess sim;
  const int iPort = StartSim(folder, sim, {"--events", "100000000", "--rate", "0", "--quiet"});
  std::string sOut, sErr;
  ASSERT_EQ(RunProgram(folder.File("Collect"), {"--add", "U", "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                       sErr),
            0);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(5, 250);
  const std::string sData = folder.File("Simple.dat");
  std::size_t uiLastCount = 0;
  int iGrew = 0;
  for (int iRound = 0; iRound < 25; ++iRound) {
    SCOPED_TRACE("round " + std::to_string(iRound));
    // The unit waits while the Collector starts, so that the file can be looked at as the
    // start-up left it.
    sim.Signal(SIGSTOP);
    CChildProcess collector;
    ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                folder.File("collect.err")));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect.out")).find("SEND Collector authentication") !=
                                     std::string::npos; },
                        10000))
        << ReadWholeFile(folder.File("collect.err"));
    const std::string sContent = ReadWholeFile(sData);
    ASSERT_TRUE(IsWholeDataFile(sContent));
    const std::size_t uiCount = (sContent.size() - kDataFileHeaderSize) / kRecordSize;
    EXPECT_GE(uiCount + 1, uiLastCount);  // at most the record being written when killed is lost
    if (uiCount > uiLastCount) ++iGrew;
    uiLastCount = uiCount;
    sim.Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    collector.Signal(SIGKILL);
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    EXPECT_EQ(iStatus, 128 + SIGKILL);
  }
  EXPECT_GE(iGrew, 5);  // most rounds store something before the kill
  sim.Signal(SIGCONT);
  sim.Signal(SIGTERM);
  int iStatus = 0;
  ASSERT_TRUE(sim.Wait(10000, iStatus));

  // Every whole record stored is one that was sent, byte for byte.
  const auto sent = SentRecords(folder.File("sent.bin"), "U");
  const std::string sContent = ReadWholeFile(sData);
  ASSERT_GE(sContent.size(), kDataFileHeaderSize);
  std::size_t uiStored = 0;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sContent.size(); i += kRecordSize) {
    ++uiStored;
    EXPECT_EQ(sent.count(sContent.substr(i, kRecordSize)), 1u) << "record " << uiStored << " differs";
  }
  EXPECT_GT(uiStored, 100u);
}

// Sixteen units stream as fast as they can, so that appends meet in batches
// (group commit), and the Collector is killed at random moments, each time
// right after a look at the file: whatever was in the file then is still
// there after the restart (a record reported as stored is in the file by
// then), the file is a header plus whole records, each one that a unit sent
// and none twice.
TEST(CollectorCrash, SixteenUnitsStreamingWithGroupCommit) {
  constexpr int kUnits = 16;
  CInstallFolder folder("crash16");
  std::vector<std::unique_ptr<CChildProcess>> sims;
  std::string sOut, sErr;
  for (int i = 0; i < kUnits; ++i) {
    const std::string sTag = "sim" + std::to_string(i);
    sims.push_back(std::make_unique<CChildProcess>());
    const int iPort = StartSimulator(folder, *sims.back(),
                                     {"--records", folder.File(sTag + ".bin"), "--events", "100000000", "--rate", "0",
                                      "--seed", std::to_string(i + 1), "--quiet"},
                                     sTag);
    ASSERT_GT(iPort, 0);
    ASSERT_EQ(RunProgram(folder.File("Collect"),
                         {"--add", "U" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                         sErr),
              0);
  }
  std::mt19937 random(2718);
  std::uniform_int_distribution<int> pause(20, 300);
  const std::string sData = folder.File("Simple.dat");
  std::string sBeforeKill;
  int iGrew = 0;
  for (int iRound = 0; iRound < 12; ++iRound) {
    SCOPED_TRACE("round " + std::to_string(iRound));
    for (auto &pSim : sims) pSim->Signal(SIGSTOP);
    CChildProcess collector;
    ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, folder.File("collect.out"),
                                folder.File("collect.err")));
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder.File("collect.out")).find("SEND Collector authentication") !=
                                     std::string::npos; },
                        10000))
        << ReadWholeFile(folder.File("collect.err"));
    const std::string sStarted = ReadWholeFile(sData);
    ASSERT_TRUE(IsWholeDataFile(sStarted));
    // Everything the file held when the Collector was killed is still there.
    const std::size_t uiWhole =
        sBeforeKill.size() < kDataFileHeaderSize
            ? 0
            : kDataFileHeaderSize + (sBeforeKill.size() - kDataFileHeaderSize) / kRecordSize * kRecordSize;
    ASSERT_GE(sStarted.size(), uiWhole);
    EXPECT_EQ(sStarted.compare(0, uiWhole, sBeforeKill, 0, uiWhole), 0);
    for (auto &pSim : sims) pSim->Signal(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    collector.Signal(SIGSTOP);
    sBeforeKill = ReadWholeFile(sData);
    if (sBeforeKill.size() > sStarted.size() + kUnits * kRecordSize) ++iGrew;
    collector.Signal(SIGKILL);
    int iStatus = 0;
    ASSERT_TRUE(collector.Wait(10000, iStatus));
    EXPECT_EQ(iStatus, 128 + SIGKILL);
  }
  EXPECT_GE(iGrew, 3);
  for (auto &pSim : sims) {
    pSim->Signal(SIGCONT);
    pSim->Signal(SIGTERM);
    int iStatus = 0;
    ASSERT_TRUE(pSim->Wait(10000, iStatus));
  }

  std::set<std::string> sent;
  for (int i = 0; i < kUnits; ++i) {
    const auto unit = SentRecords(folder.File("sim" + std::to_string(i) + ".bin"), "U" + std::to_string(i));
    sent.insert(unit.begin(), unit.end());
  }
  const std::string sContent = ReadWholeFile(sData);
  ASSERT_TRUE(IsWholeDataFile(sContent));
  std::set<std::string> stored;
  std::set<std::string> units;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sContent.size(); i += kRecordSize) {
    const std::string sRecord = sContent.substr(i, kRecordSize);
    EXPECT_EQ(sent.count(sRecord), 1u) << "record at " << i << " was not sent";
    EXPECT_TRUE(stored.insert(sRecord).second) << "record at " << i << " is stored twice";
    units.insert(sRecord.substr(1, 3));
  }
  EXPECT_GT(stored.size(), 500u);
  EXPECT_GE(units.size(), 8u);  // the units took turns
}

// The disk fills up while sixteen units stream: the Collector's file size
// limit (RLIMIT_FSIZE, set from outside with prlimit) stands in for a full
// disk, which needs no root. Every append of a batch that does not fit fails,
// "Simple.dat" stays a header plus whole records, and collection resumes when
// the room returns.
TEST(CollectorDiskFull, SixteenUnitsLoseNoWholeRecordAndResume) {
  constexpr int kUnits = 16;
  CInstallFolder folder("fsize16");
  std::vector<std::unique_ptr<CChildProcess>> sims;
  std::string sOut, sErr;
  for (int i = 0; i < kUnits; ++i) {
    const std::string sTag = "sim" + std::to_string(i);
    sims.push_back(std::make_unique<CChildProcess>());
    const int iPort = StartSimulator(folder, *sims.back(),
                                     {"--records", folder.File(sTag + ".bin"), "--events", "100000000", "--rate",
                                      "300", "--seed", std::to_string(i + 1), "--quiet"},
                                     sTag);
    ASSERT_GT(iPort, 0);
    ASSERT_EQ(RunProgram(folder.File("Collect"),
                         {"--add", "U" + std::to_string(i), "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut,
                         sErr),
              0);
  }
  const std::string sData = folder.File("Simple.dat");
  CChildProcess collector;
  const std::string sOutPath = folder.File("collect.out");
  ASSERT_TRUE(collector.Start(folder.File("Collect"), {"--headless"}, sOutPath, folder.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sData).size() > kDataFileHeaderSize + 200 * kRecordSize; }, 20000));
  // Room for a few records more, then the disk is full. (The units send
  // fewer events than the Collector can store, so that no backlog builds up.)
  struct rlimit limit {};
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
  struct rlimit full = limit;
  full.rlim_cur = ReadWholeFile(sData).size() + 5 * kRecordSize + kRecordSize / 2;
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, &full, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sOutPath).find("ERRO Not saved - File too large") != std::string::npos; },
                      20000))
      << ReadWholeFile(folder.File("collect.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (auto &pSim : sims) pSim->Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string sFull = ReadWholeFile(sData);
  EXPECT_TRUE(IsWholeDataFile(sFull));
  EXPECT_LE(sFull.size(), full.rlim_cur);
  for (auto &pSim : sims) pSim->Signal(SIGCONT);

  // The room returns: the units' records are stored again.
  ASSERT_EQ(::prlimit(collector.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(
      WaitFor([&] { return ReadWholeFile(sData).size() >= sFull.size() + 100 * kRecordSize; }, 20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 0);
  for (auto &pSim : sims) {
    pSim->Signal(SIGTERM);
    ASSERT_TRUE(pSim->Wait(10000, iStatus));
  }
  const std::string sAfter = ReadWholeFile(sData);
  ASSERT_TRUE(IsWholeDataFile(sAfter));
  EXPECT_EQ(sAfter.compare(0, sFull.size(), sFull), 0);
  std::set<std::string> sent;
  for (int i = 0; i < kUnits; ++i) {
    const auto unit = SentRecords(folder.File("sim" + std::to_string(i) + ".bin"), "U" + std::to_string(i));
    sent.insert(unit.begin(), unit.end());
  }
  std::set<std::string> stored;
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sAfter.size(); i += kRecordSize) {
    const std::string sRecord = sAfter.substr(i, kRecordSize);
    EXPECT_EQ(sent.count(sRecord), 1u) << "record at " << i;
    EXPECT_TRUE(stored.insert(sRecord).second) << "record at " << i << " twice";
  }
  // The failed appends were answered as such.
  EXPECT_NE(ReadWholeFile(sOutPath).find("SEND Invalid message"), std::string::npos);
}

// A small file system of its own for the program's folder.
class CSmallDisk {
 public:
  explicit CSmallDisk(std::uint64_t uiBytes) {
    m_path = std::filesystem::temp_directory_path() / ("qel_disk_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_path);
    const std::string sOptions = "size=" + std::to_string(uiBytes) + ",mode=0755";
    m_bMounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, sOptions.c_str()) == 0;
    if (!m_bMounted) m_sError = std::strerror(errno);
  }
  ~CSmallDisk() {
    if (m_bMounted) ::umount2(m_path.c_str(), MNT_DETACH);
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
  }
  bool Mounted() const { return m_bMounted; }
  const std::string &Error() const { return m_sError; }
  const std::filesystem::path &Path() const { return m_path; }
  std::uint64_t FreeBytes() const {
    struct statvfs info {};
    ::statvfs(m_path.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_bsize;
  }

 private:
  std::filesystem::path m_path;
  bool m_bMounted = false;
  std::string m_sError;
};

TEST(CollectorDiskFull, AppendsFailCleanlyAndResumeWhenSpaceReturns) {
  const auto collectSize = std::filesystem::file_size(std::filesystem::path(QEL_BIN_DIR) / "Collect");
  CSmallDisk disk(collectSize + 1024 * 1024);
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Error() << "); the full-disk test needs root";
  }
  CInstallFolder tools("diskfull_tools");  // pbxsim and the simulator's files stay outside
  const auto folder = disk.Path();
  std::filesystem::copy_file(std::filesystem::path(QEL_BIN_DIR) / "Collect", folder / "Collect");
  CChildProcess sim;
  const int iPort = StartSim(tools, sim, {"--events", "100000", "--rate", "200", "--quiet"});
  std::string sOut, sErr;
  const std::string sCollect = (folder / "Collect").string();
  ASSERT_EQ(RunProgram(sCollect, {"--add", "U", "127.0.0.1", std::to_string(iPort), "--autostart"}, sOut, sErr), 0);
  {
    // Leave room for the header and a few records only.
    const std::uint64_t uiFree = disk.FreeBytes();
    ASSERT_GT(uiFree, 5u * 4096);
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string sBlock(4096, 'f');
    for (std::uint64_t i = 0; i + 3 * 4096 < uiFree; i += 4096) filler.write(sBlock.data(), sBlock.size());
  }
  CChildProcess collector;
  const std::string sOutPath = tools.File("collect.out");
  ASSERT_TRUE(collector.Start(sCollect, {"--headless"}, sOutPath, tools.File("collect.err")));
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(sOutPath).find("ERRO Not saved - No space left on device") !=
                                   std::string::npos; },
                      20000))
      << ReadWholeFile(sOutPath) << ReadWholeFile(tools.File("collect.err"));
  // Look at the file while the unit pauses: a failed append is cut back at once, but
  // only a quiet moment shows the file as the failures left it.
  sim.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string sFull = ReadWholeFile(folder / "Simple.dat");
  EXPECT_TRUE(IsWholeDataFile(sFull));
  sim.Signal(SIGCONT);
  const std::string sTrace = ReadWholeFile(sOutPath);
  EXPECT_NE(sTrace.find("SEND Invalid message", sTrace.find("ERRO Not saved")), std::string::npos);

  std::filesystem::remove(folder / "filler");
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(folder / "Simple.dat").size() >= sFull.size() + 20 * kRecordSize; },
                      20000));
  collector.Signal(SIGTERM);
  int iStatus = -1;
  ASSERT_TRUE(collector.Wait(60000, iStatus));
  EXPECT_EQ(iStatus, 0);
  const std::string sAfter = ReadWholeFile(folder / "Simple.dat");
  EXPECT_TRUE(IsWholeDataFile(sAfter));
  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.Wait(10000, iStatus));
  // Every record stored, before and after the disk was full, is one that was sent.
  const auto sent = SentRecords(tools.File("sent.bin"), "U");
  for (std::size_t i = kDataFileHeaderSize; i + kRecordSize <= sAfter.size(); i += kRecordSize) {
    EXPECT_EQ(sent.count(sAfter.substr(i, kRecordSize)), 1u);
  }
  const std::string sSim = ReadWholeFile(tools.File("sim.out"));
  EXPECT_EQ(sSim.find(" 0 invalid messages received"), std::string::npos) << sSim;
}

}  // namespace
}  // namespace qel
