// The live store against an SQLite database: records appended to "Simple.dat"
// reach "calls" each once, across an outage of the database, a rotation while
// it is down, and a restart whose progress lies in a rotated file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "NumberedRecords.h"
#include "collector/LiveStore.h"
#include "collector/SimpleDataFile.h"
#include "platform/IniFile.h"
#include "store/PipelinedStore.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

constexpr std::size_t kRecordSize = sizeof(SimpleRecord);

// The SQLite writer, made to fail while the test says the database is down.
class CSwitchableWriter : public CRowWriter {
 public:
  CSwitchableWriter(std::unique_ptr<CRowWriter> pInner, std::atomic<bool> &bDown)
      : m_pInner(std::move(pInner)), m_bDown(bDown) {}
  bool BeginFile(const std::string &asFileName, uint64_t uiFileSize) override {
    return Check() && Pass(m_pInner->BeginFile(asFileName, uiFileSize));
  }
  bool WriteRow(const CCallRow &row) override { return Check() && Pass(m_pInner->WriteRow(row)); }
  bool CommitFile(StoreCounts &counts) override { return Check() && Pass(m_pInner->CommitFile(counts)); }
  void RollbackFile() noexcept override { m_pInner->RollbackFile(); }
  bool ReadProgress(SLiveProgress &progress) override { return Check() && Pass(m_pInner->ReadProgress(progress)); }
  bool CommitProgress(const SLiveProgress &progress, StoreCounts &counts) override {
    return Check() && Pass(m_pInner->CommitProgress(progress, counts));
  }

 private:
  bool Check() { return !m_bDown || Fail("connection refused"); }
  bool Pass(bool bOk) { return bOk || Fail(m_pInner->Error()); }
  std::unique_ptr<CRowWriter> m_pInner;
  std::atomic<bool> &m_bDown;
};

struct SRow {
  std::string sDataFile;
  int64_t iPosition;
};

// record_key -> rows of "calls", and the progress row.
std::multimap<std::string, SRow> Rows(const std::string &sDb, std::string &sProgress) {
  std::multimap<std::string, SRow> rows;
  sqlite3 *pDb = nullptr;
  if (sqlite3_open_v2(sDb.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(pDb);
    return rows;
  }
  sqlite3_stmt *pStatement = nullptr;
  if (sqlite3_prepare_v2(pDb, "SELECT hex(record_key), data_file, record_position FROM calls", -1, &pStatement,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(pStatement) == SQLITE_ROW) {
      rows.emplace(reinterpret_cast<const char *>(sqlite3_column_text(pStatement, 0)),
                   SRow{reinterpret_cast<const char *>(sqlite3_column_text(pStatement, 1)),
                        sqlite3_column_int64(pStatement, 2)});
    }
  }
  sqlite3_finalize(pStatement);
  sProgress.clear();
  if (sqlite3_prepare_v2(pDb, "SELECT position FROM live_progress", -1, &pStatement, nullptr) == SQLITE_OK &&
      sqlite3_step(pStatement) == SQLITE_ROW) {
    sProgress = std::to_string(sqlite3_column_int64(pStatement, 0));
  }
  sqlite3_finalize(pStatement);
  sqlite3_close(pDb);
  return rows;
}

std::string KeyOfNumbered(uint64_t uiNumber) {
  SimpleRecord record;
  std::memcpy(&record, test::NumberedRecords(uiNumber, 1).data(), kRecordSize);
  std::string sKey = RecordKeyText(record);
  for (char &c : sKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return sKey;
}

class LiveStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_data.OpenSimpleDataFile(nullptr)); }

  std::unique_ptr<CLiveStore> MakeStore() {
    auto pWriter = std::make_unique<CSwitchableWriter>(MakeSqliteRowWriter(m_sDb), m_bDown);
    SLiveStoreTimings timings;
    timings.firstRetry = std::chrono::milliseconds(20);
    timings.lastRetry = std::chrono::milliseconds(80);
    timings.gather = std::chrono::milliseconds(5);
    return std::make_unique<CLiveStore>(
        m_data, std::move(pWriter),
        [this](CLiveStore::EEvent eEvent, const std::string &sText) {
          std::lock_guard<std::mutex> guard(m_lock);
          m_events.emplace_back(eEvent, sText);
        },
        timings);
  }

  void Append(uint64_t uiFirst, uint64_t uiCount) {
    for (uint64_t i = 0; i < uiCount; ++i) {
      std::string sError;
      const std::string sRecord = test::NumberedRecords(uiFirst + i, 1);
      ASSERT_TRUE(m_data.AppendSimpleRecord(sRecord.data(), sRecord.size(), sError)) << sError;
    }
  }

  // Empties "Simple.dat" as a rotation does, keeping its content in sRotated
  // (a name in its folder) first when given.
  void Rotate(const std::string &sRotated) {
    CSimpleDataFile::CHold hold(m_data);
    if (!sRotated.empty()) {
      std::string sContent(static_cast<std::size_t>(m_data.FileLocked().Size()), '\0');
      ASSERT_EQ(m_data.FileLocked().ReadAt(sContent.data(), sContent.size(), 0),
                static_cast<ssize_t>(sContent.size()));
      std::ofstream(m_folder.File(sRotated), std::ios::binary) << sContent;
    }
    int iError = 0;
    ASSERT_TRUE(m_data.RestartLocked(iError));
  }

  // Waits until "calls" holds uiCount rows.
  bool WaitForRows(std::size_t uiCount) {
    for (int i = 0; i < 500; ++i) {
      std::string sProgress;
      if (Rows(m_sDb, sProgress).size() >= uiCount) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Every record numbered 0 .. uiCount - 1 is stored exactly once.
  void ExpectEachOnce(uint64_t uiCount) {
    std::string sProgress;
    const auto rows = Rows(m_sDb, sProgress);
    EXPECT_EQ(rows.size(), uiCount);
    for (uint64_t i = 0; i < uiCount; ++i) EXPECT_EQ(rows.count(KeyOfNumbered(i)), 1u) << "record " << i;
  }

  std::size_t Count(CLiveStore::EEvent eEvent) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t n = 0;
    for (const auto &event : m_events) n += event.first == eEvent;
    return n;
  }

  test::CTempFolder m_folder{"livestore"};
  std::string m_sDb = m_folder.File("calls.sqlite");
  CSimpleDataFile m_data{m_folder.File("Simple.dat")};
  std::atomic<bool> m_bDown{false};
  std::mutex m_lock;
  std::vector<std::pair<CLiveStore::EEvent, std::string>> m_events;
};

TEST_F(LiveStoreTest, StoresEachAppendWithItsPositionInSimpleDat) {
  Append(0, 3);   // before the store starts: stored from the start of the file
  auto pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  Append(3, 40);
  ASSERT_TRUE(WaitForRows(43));
  std::string sProgress;
  const auto rows = Rows(m_sDb, sProgress);
  for (uint64_t i = 0; i < 43; ++i) {
    const auto found = rows.find(KeyOfNumbered(i));
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->second.sDataFile, "Simple.dat");
    EXPECT_EQ(found->second.iPosition, static_cast<int64_t>(i));
  }
  for (int i = 0; i < 100 && pStore->Backlog() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pStore->Backlog(), 0u);
  EXPECT_EQ(sProgress, "43");
  pStore->Stop();

  // A restart goes on from the progress: nothing is stored again.
  Append(43, 2);
  pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitForRows(45));
  pStore->Stop();
  ExpectEachOnce(45);
  EXPECT_EQ(Count(CLiveStore::EEvent::kDown), 0u);
}

TEST_F(LiveStoreTest, OutageWithARotationInBetweenLosesNothingAndSaysSoOnce) {
  auto pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  Append(0, 10);
  ASSERT_TRUE(WaitForRows(10));
  m_bDown = true;
  Append(10, 20);
  Rotate("");   // the records not stored yet are handed over
  Append(30, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));   // several retries
  EXPECT_EQ(pStore->Backlog(), 25u);
  EXPECT_FALSE(pStore->Up());
  m_bDown = false;
  ASSERT_TRUE(WaitForRows(35));
  pStore->Stop();
  ExpectEachOnce(35);
  EXPECT_EQ(Count(CLiveStore::EEvent::kDown), 1u);
  EXPECT_EQ(Count(CLiveStore::EEvent::kUp), 1u);
}

TEST_F(LiveStoreTest, RestartFindsTheRestOfAnEarlierContentInTheRotatedFiles) {
  auto pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  Append(0, 10);
  ASSERT_TRUE(WaitForRows(10));
  pStore->Stop();
  // While no store runs (a killed Collector): more records, two rotations
  // into autosave files, and a third content.
  Append(10, 5);
  Rotate("2026-12-30---23-59.dat");
  Append(15, 7);
  Rotate("2026-12-31---23-59.bck");   // exported whole by the background extraction
  Append(22, 3);
  std::ofstream(m_folder.File("2026-12-29---23-59.dat"), std::ios::binary)
      << test::HeaderBytes() << test::NumberedRecords(1000, 2);   // older: not the store's business

  pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitForRows(25));
  pStore->Stop();
  ExpectEachOnce(25);
  std::string sProgress;
  const auto rows = Rows(m_sDb, sProgress);
  const auto late = rows.find(KeyOfNumbered(12));
  ASSERT_NE(late, rows.end());
  EXPECT_EQ(late->second.sDataFile, "2026-12-30---23-59.dat");
  EXPECT_EQ(late->second.iPosition, 12);
  EXPECT_EQ(rows.find(KeyOfNumbered(16))->second.sDataFile, "2026-12-31---23-59.bck");
  EXPECT_EQ(rows.find(KeyOfNumbered(23))->second.sDataFile, "Simple.dat");
  EXPECT_EQ(rows.find(KeyOfNumbered(23))->second.iPosition, 1);
}

TEST_F(LiveStoreTest, ProgressOfAContentThatWentElsewhereGoesOnWithSimpleDatAndSaysSo) {
  auto pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  Append(0, 5);
  ASSERT_TRUE(WaitForRows(5));
  pStore->Stop();
  Rotate("");   // into a file of a name the store does not look for
  Append(5, 3);
  pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitForRows(8));
  pStore->Stop();
  ExpectEachOnce(8);
  EXPECT_EQ(Count(CLiveStore::EEvent::kNotice), 1u);
}

TEST_F(LiveStoreTest, ANewContentBeginningWithTheSameRecordIsNotTakenForTheOld) {
  auto pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  Append(0, 5);
  ASSERT_TRUE(WaitForRows(5));
  pStore->Stop();
  Rotate("");
  Append(0, 1);     // the same first record again (a unit that sent it twice)
  Append(100, 6);
  pStore = MakeStore();
  ASSERT_TRUE(pStore->Start());
  ASSERT_TRUE(WaitForRows(11));
  pStore->Stop();
  std::string sProgress;
  const auto rows = Rows(m_sDb, sProgress);
  EXPECT_EQ(rows.size(), 11u);
  for (uint64_t i = 100; i < 106; ++i) EXPECT_EQ(rows.count(KeyOfNumbered(i)), 1u) << "record " << i;
  EXPECT_EQ(sProgress, "7");
}

TEST(LiveStoreSetting, DatabaseKeyTakesTheTargetsOfTheExtractorAndOff) {
  test::CTempFolder folder("livestore_ini");
  CIniFile ini(folder.File("Collect.ini"), CIniFile::EAccess::kOwnerOnly);
  std::string sError;
  ASSERT_TRUE(WriteDatabaseTarget(ini, "sqlite:" + folder.File("calls.sqlite"), sError)) << sError;
  EXPECT_EQ(ReadDatabaseTarget(ini), "sqlite:" + folder.File("calls.sqlite"));
  for (const char *pRefused : {"sqlite::memory:", "mysql://host/db", "postgresql://qel:secret@host/db", "sqlite:"}) {
    EXPECT_FALSE(WriteDatabaseTarget(ini, pRefused, sError)) << pRefused;
    EXPECT_FALSE(sError.empty());
    EXPECT_EQ(sError.find("secret"), std::string::npos);
  }
  EXPECT_EQ(ReadDatabaseTarget(ini), "sqlite:" + folder.File("calls.sqlite"));   // unchanged by a refusal
  ASSERT_TRUE(WriteDatabaseTarget(ini, "off", sError));
  EXPECT_EQ(ReadDatabaseTarget(ini), "");
}

}  // namespace
}  // namespace qel
