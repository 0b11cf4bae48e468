#include "extract/Autoextract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;

class MemoryLog : public CErrorLog {
 public:
  void WriteErrorLog(const std::string &asText) override { lines.push_back(asText); }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

class AutoextractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "watched");
    std::ofstream(dir / "mask.msk") << "[Exported items]\nNumber items=1\n0=3\n[Direction]\nInput=1\n"
                                       "[Call result]\nGood=1\n[Connection type]\nVtoC=1\n";
    folder = (dir / "watched").string();
    mask = (dir / "mask.msk").string();
  }

  CAutoextract Make() {
    return CAutoextract(
        log, reported,
        [this](const std::string &f, const std::string &m) {
          starts.push_back(f + "|" + m);
          return workerCanStart;
        },
        [this] { ++beeps; }, [this] { return now; });
  }

  test::CTempFolder dir{"autoextract"};
  std::string folder, mask;
  MemoryLog log;
  CReportedProblems reported;
  std::vector<std::string> starts;
  bool workerCanStart = true;
  int beeps = 0;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + hours(24 * 365 * 40);
};

TEST_F(AutoextractTest, PathNotSetReportedOnceThenRecovers) {
  CAutoextract auto_ = Make();
  auto_.Settings() = {true, 10, "", mask, ""};
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: path is not set."});
  auto_.CheckAutosave();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(beeps, 2);
  auto_.Settings().asPath = folder;
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Autosave: path error has been removed.",
                            "Autosave: all errors on path/mask have been removed, autosave is working again!"}));
  EXPECT_EQ(starts, std::vector<std::string>{folder + "|" + mask});
  auto_.CheckAutosave();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(starts.size(), 2u);
  EXPECT_EQ(auto_.Problems(), 0u);
}

TEST_F(AutoextractTest, MissingMaskAndFolderBothReportedAndCleared) {
  CAutoextract auto_ = Make();
  const std::string badMask = (dir / "none.msk").string();
  const std::string badFolder = (dir / "nowhere").string();
  auto_.Settings() = {true, 10, badFolder, badMask, ""};
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Autosave: mask file \"" + badMask + "\" doesn't exist or it is damaged!",
                            "Autosave: path \"" + badFolder + "\" doesn't exist or you have not enough privileges!"}));
  auto_.CheckAutosave();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(auto_.Problems(), unsigned(MaskMissing | PathMissing));
  // The mask comes back, the folder is still missing.
  auto_.Settings().asMask = mask;
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask error has been removed."});
  // Mask emptied: "not set" is a new problem, logged once.
  auto_.Settings().asMask = "";
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask is not set."});
  auto_.Settings() = {true, 10, folder, mask, ""};
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Autosave: mask error has been removed.", "Autosave: path error has been removed.",
                            "Autosave: all errors on path/mask have been removed, autosave is working again!"}));
  EXPECT_EQ(starts.size(), 1u);
}

// A mask that would export nothing starts no worker: each of its problems is
// written once, and the mask's repair is said as for a missing mask.
TEST_F(AutoextractTest, MaskThatSelectsNothingIsReportedOnceAndStartsNoWorker) {
  CAutoextract auto_ = Make();
  const std::string empty = (dir / "empty.msk").string();
  std::ofstream(empty) << "[Exported items]\nNumber items=1\n0=3\n[Direction]\nInput=0\n[Call result]\nGood=1\n"
                          "[Connection type]\nVtoC=1\n";
  auto_.Settings() = {true, 10, folder, empty, ""};
  auto_.CheckAutosave();
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask file \"" + empty +
                                                 "\" selects no record: every direction is off!"});
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(auto_.Problems(), unsigned(MaskInvalid));
  EXPECT_EQ(beeps, 2);
  auto_.Settings().asMask = mask;
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Autosave: mask error has been removed.",
                            "Autosave: all errors on path/mask have been removed, autosave is working again!"}));
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(AutoextractTest, WorkerThatCannotStartIsReportedOnce) {
  CAutoextract auto_ = Make();
  auto_.Settings() = {true, 10, folder, mask, ""};
  workerCanStart = false;
  auto_.CheckAutosave();
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Not enough memory"});
  workerCanStart = true;
  auto_.CheckAutosave();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Not enough memory - removed"});
}

TEST_F(AutoextractTest, ScheduleAndTimer) {
  CAutoextract auto_ = Make();
  auto_.Settings() = {true, 90, folder, mask, ""};
  EXPECT_EQ(auto_.ScheduleNextAutosave(), 90 * 60 * 1000);
  EXPECT_EQ(auto_.DueTime(), now + hours(1) + minutes(30));
  now += minutes(30);
  EXPECT_EQ(auto_.TimerFired(), 60 * 60 * 1000);   // not due yet: the rest of the interval
  EXPECT_TRUE(starts.empty());
  now += hours(5);   // the clock jumped past the due time
  EXPECT_EQ(auto_.TimerFired(), 90 * 60 * 1000);
  EXPECT_EQ(starts.size(), 1u);
  auto_.Settings().iMinutes = 0;   // a hand-edited ini file: at least one minute
  EXPECT_EQ(auto_.ScheduleNextAutosave(), 60 * 1000);
}

TEST_F(AutoextractTest, HugeIntervalStaysInTheFuture) {
  // "Autosave Minutes=2147483647" in a hand-edited ini file: the due time must
  // not wrap into the past, or every timer event would run a check.
  CAutoextract auto_ = Make();
  auto_.Settings() = {true, 2147483647, folder, mask, ""};
  EXPECT_EQ(auto_.ScheduleNextAutosave(), 4233600000LL);
  EXPECT_GT(auto_.DueTime(), now + hours(24 * 365 * 100));
  now += hours(24 * 49);
  EXPECT_EQ(auto_.TimerFired(), 4233600000LL);
  EXPECT_TRUE(starts.empty());
  EXPECT_TRUE(log.Take().empty());
}

TEST(MillisecondsUntil, Limits) {
  const auto t0 = std::chrono::system_clock::time_point{} + hours(1000000);
  EXPECT_EQ(MillisecondsUntil(t0 + hours(24 * 49), t0), 4233600000LL);
  EXPECT_EQ(MillisecondsUntil(t0 + hours(24 * 60), t0), 4233600000LL);
  EXPECT_EQ(MillisecondsUntil(t0 + hours(24 * 49) - milliseconds(1), t0), 4233599999LL);
  EXPECT_EQ(MillisecondsUntil(t0 + milliseconds(1234), t0), 1234);
  EXPECT_EQ(MillisecondsUntil(t0 - minutes(1), t0), 0);
}

TEST(ReportedProblems, ConcurrentUpdatesLoseNoMember) {
  for (int round = 0; round < 200; ++round) {
    CReportedProblems reported;
    std::thread worker([&] {
      for (int i = 0; i < 1000; ++i) reported.Add(i % 2 ? DllNotLoaded : DllWrongVersion);
    });
    for (int i = 0; i < 1000; ++i) {
      reported.Add(PathNotSet);
      reported.Remove(PathNotSet);
    }
    worker.join();
    EXPECT_EQ(reported.Members(), unsigned(DllNotLoaded | DllWrongVersion));
  }
}

TEST_F(AutoextractTest, ADeviceOrHugeFileAsMaskIsAMissingMask) {
  const std::string huge = (dir / "huge.msk").string();
  std::ofstream(huge) << "[Exported items]\n";
  fs::resize_file(huge, 4ull << 30);
  for (const std::string &refused : {std::string("/dev/zero"), huge}) {
    SCOPED_TRACE(refused);
    CAutoextract auto_ = Make();
    auto_.Settings() = {true, 10, folder, refused, ""};
    auto_.CheckAutosave();
    EXPECT_EQ(log.Take(), std::vector<std::string>{"Autosave: mask file \"" + refused +
                                                   "\" doesn't exist or it is damaged!"});
    EXPECT_TRUE(starts.empty());
    reported.TakeAny(MaskMissing);
  }
}

}  // namespace
}  // namespace qel
