// The summary pass over a data file (one thread or several) against the
// record-by-record summary: TSummary::AddRecord for each record in file
// order, as the Extractor summed up a file before the pass existed.
#include "extract/SummaryPass.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "TestData.h"
#include "extract/DataFileReader.h"

namespace qel {
namespace {

using test::Time;

// Each record of the file offered to AddRecord in turn.
void AddRecordByRecord(const std::string &asPath, std::string_view asName, TSummary &summary) {
  CFile file;
  ASSERT_TRUE(file.OpenForReading(asPath));
  const ExtractorHeaderCheck header = CheckDataFileHeader(file);
  ASSERT_TRUE(header.bAccepted);
  CRecordReader reader(file, header);
  SimpleRecord scratch;
  while (const SimpleRecord *pRecord = reader.NextInPlace(scratch)) summary.AddRecord(asName, *pRecord);
}

SummaryPassResult Pass(const std::string &asPath, std::string_view asName, TSummary &summary,
                       const SummaryPassOptions &options) {
  CFile file;
  EXPECT_TRUE(file.OpenForReading(asPath));
  const ExtractorHeaderCheck header = CheckDataFileHeader(file);
  EXPECT_TRUE(header.bAccepted);
  return SummariseDataFile(file, header, asName, summary, options);
}

void ExpectSameCounts(const SummaryCounts &a, const SummaryCounts &b, const std::string &asWhere) {
  EXPECT_EQ(a.types, b.types) << asWhere;
  EXPECT_EQ(a.directions, b.directions) << asWhere;
  EXPECT_EQ(a.unknownType, b.unknownType) << asWhere;
}

void ExpectSameSummary(const TSummary &a, const TSummary &b, const std::string &asWhere) {
  ASSERT_EQ(a.Items().size(), b.Items().size()) << asWhere;
  EXPECT_EQ(a.SkippedCount(), b.SkippedCount()) << asWhere;
  EXPECT_EQ(a.LoadedCount(), b.LoadedCount()) << asWhere;
  for (std::size_t i = 0; i < a.Items().size(); ++i) {
    const TSummaryItem &x = a.Items()[i];
    const TSummaryItem &y = b.Items()[i];
    const std::string asItem = asWhere + ", item " + std::to_string(i);
    EXPECT_EQ(x.FileName(), y.FileName()) << asItem;
    EXPECT_EQ(x.UnitName(), y.UnitName()) << asItem;
    EXPECT_EQ(x.EarliestStart(), y.EarliestStart()) << asItem;
    EXPECT_EQ(x.LatestEnd(), y.LatestEnd()) << asItem;
    ExpectSameCounts(x.Good(), y.Good(), asItem + " good");
    ExpectSameCounts(x.Failed(), y.Failed(), asItem + " failed");
  }
  EXPECT_EQ(SummaryText(a, CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S")),
            SummaryText(b, CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S")))
      << asWhere;
}

// Start and end pairs: accepted ones at the edges of the rules, refused ones
// of every kind, and ties.
struct STimes {
  STimeStruct start;
  STimeStruct end;
};
const std::vector<STimes> &EdgeTimes() {
  static const std::vector<STimes> times = {
      {Time(2050, 12, 30), Time(2050, 12, 31, 0, 0, 0)},        // the last accepted end
      {Time(2050, 12, 30), Time(2050, 12, 31, 0, 0, 1)},        // refused: one second later
      {Time(1995, 1, 1, 0, 0, 0), Time(1995, 1, 1, 0, 0, 0)},   // the first accepted start
      {Time(1994, 12, 31, 23, 59, 59), Time(1995, 1, 2)},       // refused
      {Time(2006, 1, 1, 12, 0, 1), Time(2006, 1, 1, 12, 0, 0)}, // refused: end before start
      {Time(2006, 1, 1), Time(2006, 1, 1)},
      {Time(2000, 2, 29), Time(2000, 2, 29, 23, 59, 59)},       // leap year (by 400)
      {Time(2004, 2, 29), Time(2004, 3, 1)},
      {Time(2005, 2, 29), Time(2005, 3, 1)},                    // refused
      {Time(2006, 4, 31), Time(2006, 5, 1)},                    // refused
      {Time(2006, 13, 1), Time(2006, 12, 1)},                   // refused
      {Time(2006, 1, 0), Time(2006, 1, 1)},                     // refused
      {Time(2006, 1, 1, 24), Time(2006, 1, 2)},                 // refused
      {Time(2006, 1, 1), Time(2006, 1, 1, 12, 60)},             // refused
      {Time(2006, 1, 1), Time(2006, 1, 1, 12, 0, 60)},          // refused
      {Time(2051, 1, 1), Time(2051, 1, 1)},                     // refused
      {Time(0, 0, 0, 0, 0, 0), Time(0, 0, 0, 0, 0, 0)},         // refused: a blank record
  };
  return times;
}

// A file's worth of varied records: many units interleaved and in runs,
// names that differ only in letter case, the same name with other bytes
// behind its end, a name that fills the field, more units than the pass
// keeps at hand; refused records, records out of time order, ties, odd
// counters and time zones.
std::vector<SimpleRecord> VariedRecords(std::size_t uiCount, unsigned uiSeed) {
  std::mt19937 random(uiSeed);
  static const char *const kUnits[] = {"Office", "OFFICE", "office", "Branch", "bRANCH", "Depot", "", "Zeta-9",
                                       "zeta-9", "A", "a"};
  std::vector<SimpleRecord> records;
  records.reserve(uiCount);
  std::size_t uiUnit = 0;
  for (std::size_t i = 0; i < uiCount; ++i) {
    SimpleRecord r = BlankRecord();
    if (random() % 4 != 0) uiUnit = random() % 3 == 0 ? 11 + random() % 600 : random() % 13;  // else: a run
    if (uiUnit < 11) {
      StoreText(r.unitName, sizeof r.unitName, kUnits[uiUnit]);
    } else if (uiUnit == 11) {
      std::memset(r.unitName, random() % 2 ? 'Q' : 'q', sizeof r.unitName);   // no end in the field
    } else if (uiUnit == 12) {
      StoreText(r.unitName, sizeof r.unitName, "Office");
      for (std::size_t j = 7; j < sizeof r.unitName; ++j) r.unitName[j] = static_cast<char>(random());
    } else {
      const std::string asName = (random() % 2 ? "Unit" : "UNIT") + std::to_string(uiUnit);
      StoreText(r.unitName, sizeof r.unitName, asName.c_str());
    }
    if (random() % 5 == 0) {
      const STimes &times = EdgeTimes()[random() % EdgeTimes().size()];
      r.startTime = times.start;
      r.endTime = times.end;
    } else {
      // Any order in time; several records share a start or an end.
      r.startTime = Time(1995 + static_cast<int>(random() % 56), 1 + static_cast<int>(random() % 12),
                         1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                         static_cast<int>(random() % 60), static_cast<int>(random() % 4));
      r.endTime = r.startTime;
      r.endTime.minute = static_cast<uint8_t>(59);
      if (random() % 3 == 0) r.endTime.hour = 23;
    }
    for (STimeStruct *pTime : {&r.startTime, &r.endTime}) {
      pTime->gmtSign = random() % 2 ? 1 : 0xFF;
      pTime->gmtHours = static_cast<uint8_t>(random() % 14);
      pTime->gmtMinutes = static_cast<uint8_t>(random() % 4 * 15);
      pTime->dstHours = static_cast<uint8_t>(random() % 2);
    }
    r.callResult = static_cast<uint8_t>(random() % 4);
    r.direction = static_cast<uint8_t>(random() % 8);
    r.connectionType = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 60);
    records.push_back(r);
  }
  return records;
}

TEST(SummaryPass, EqualsTheRecordByRecordSummaryAtEverySizeAndThreadCount) {
  test::CTempFolder dir("summary-pass");
  const std::string asPath = (dir / "f.dat").string();
  const std::vector<SimpleRecord> all = VariedRecords(3100, 7);
  for (std::size_t uiCount : {0u, 1u, 2u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 1536u, 1537u, 2047u, 3100u}) {
    const std::vector<SimpleRecord> records(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(uiCount));
    test::WriteFile(asPath, test::DataFileBytes(records));
    TSummary expected;
    AddRecordByRecord(asPath, asPath, expected);
    for (unsigned uiThreads : {1u, 2u, 3u, 7u}) {
      SummaryPassOptions options;
      options.uiThreads = uiThreads;
      options.uiRecordsPerThread = 1;   // every thread, also for a few records
      TSummary summary;
      const SummaryPassResult result = Pass(asPath, asPath, summary, options);
      const std::string asWhere = std::to_string(uiCount) + " records, " + std::to_string(uiThreads) + " threads";
      EXPECT_EQ(result.uiRecords, uiCount) << asWhere;
      EXPECT_EQ(result.iReadError, 0) << asWhere;
      ExpectSameSummary(summary, expected, asWhere);
    }
  }
}

TEST(SummaryPass, OlderLayoutsAndAnIncompleteLastRecord) {
  test::CTempFolder dir("summary-layouts");
  const std::string asPath = (dir / "f.dat").string();
  const std::vector<SimpleRecord> records = VariedRecords(1300, 11);
  const struct {
    unsigned uiMajor, uiMinor, uiKind;
    std::size_t uiTail;
  } kFiles[] = {{6, 0, 1, 0}, {6, 0, 2, 620}, {5, 5, 2, 17}, {4, 4, 1, 1}, {3, 3, 2, 0}};
  for (const auto &f : kFiles) {
    test::WriteFile(asPath, test::DataFileBytes(records, f.uiMajor, f.uiMinor, f.uiKind, f.uiTail));
    TSummary expected;
    AddRecordByRecord(asPath, asPath, expected);
    for (unsigned uiThreads : {1u, 4u}) {
      SummaryPassOptions options;
      options.uiThreads = uiThreads;
      options.uiRecordsPerThread = 100;
      TSummary summary;
      const std::string asWhere = "version " + std::to_string(f.uiMajor) + ", tail " + std::to_string(f.uiTail) +
                                  ", " + std::to_string(uiThreads) + " threads";
      EXPECT_EQ(Pass(asPath, asPath, summary, options).uiRecords, records.size()) << asWhere;
      ExpectSameSummary(summary, expected, asWhere);
    }
  }
}

// The window and "Extract --summary" read through ReadDataFile with the
// pass's own choice of threads; several files read into one summary share
// the items of names that are equal without regard to case.
TEST(SummaryPass, SeveralFilesIntoOneSummaryThroughReadDataFile) {
  test::CTempFolder dir("summary-files");
  const std::string a = (dir / "a.dat").string();
  const std::string upper = (dir / "A.DAT").string();
  const std::string b = (dir / "b.dat").string();
  // Large enough for several threads.
  test::WriteFile(a, test::DataFileBytes(VariedRecords(70000, 1)));
  test::WriteFile(upper, test::DataFileBytes(VariedRecords(900, 2), 5, 5));
  test::WriteFile(b, test::DataFileBytes(VariedRecords(513, 3), 6, 0, 2, 5));
  TSummary expected;
  TSummary summary;
  test::MemoryLog log;
  for (const std::string &asPath : {a, upper, b, a}) {
    AddRecordByRecord(asPath, asPath, expected);
    const ReadOutcome outcome = ReadDataFile(asPath, summary, &log);
    EXPECT_EQ(outcome.eResult, EReadResult::kAccepted);
    EXPECT_EQ(outcome.iReadError, 0);
    ExpectSameSummary(summary, expected, asPath);
  }
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines.back(), CorruptedFileText(a, expected.LoadedCount(), expected.SkippedCount()));
}

// A read that fails is said as such, in whichever stretch it happens, and ends
// the records there: a folder stands in for a file whose reads fail.
TEST(SummaryPass, AFailedReadIsReportedAndEndsTheRecords) {
  test::CTempFolder dir("summary-read-error");
  ExtractorHeaderCheck header;
  header.bAccepted = true;
  header.uiVersionMajor = 6;
  header.uiFirstRecordOffset = 44;
  header.uiRecordSize = sizeof(SimpleRecord);
  // Entries make the folder's size that of several records on any file system.
  for (int i = 0; i < 300; ++i) test::WriteFile(dir / ("entry-" + std::to_string(i) + "-with-a-longer-name"), "");
  for (unsigned uiThreads : {1u, 4u}) {
    CFile folder;
    ASSERT_TRUE(folder.OpenForReading(dir.Path().string(), FileLock::kNone));
    ASSERT_GT(folder.Size(), 44 + 4 * static_cast<int64_t>(sizeof(SimpleRecord)));  // several stretches
    SummaryPassOptions options;
    options.uiThreads = uiThreads;
    options.uiRecordsPerThread = 1;
    TSummary summary;
    const SummaryPassResult result = SummariseDataFile(folder, header, "folder", summary, options);
    EXPECT_EQ(result.iReadError, EISDIR) << uiThreads;
    EXPECT_EQ(result.uiRecords, 0u) << uiThreads;
    EXPECT_TRUE(summary.Items().empty()) << uiThreads;
  }
}

// The control counts what the pass has read; a cancelled pass, even one over a
// file far too large to read in the test's time, stops soon and the summary
// keeps what it held, without the log line of skipped records.
TEST(SummaryPass, TheControlShowsTheProgressAndCancels) {
  test::CTempFolder dir("summary-control");
  const std::string asPath = (dir / "f.dat").string();
  test::WriteFile(asPath, test::DataFileBytes(VariedRecords(3100, 5)));
  SummaryPassControl done;
  SummaryPassOptions options;
  options.uiThreads = 3;
  options.uiRecordsPerThread = 1;
  options.pControl = &done;
  TSummary summary;
  const SummaryPassResult result = Pass(asPath, asPath, summary, options);
  EXPECT_FALSE(result.bCancelled);
  EXPECT_EQ(result.uiRecords, 3100u);
  EXPECT_EQ(done.uiRead.load(), 3100u);
  EXPECT_EQ(done.uiPlanned.load(), 3100u);

  // 64 GiB of zeros after the records (a sparse file: no disk space), cancelled
  // once the pass is under way.
  const std::string asHuge = (dir / "huge.dat").string();
  test::WriteFile(asHuge, test::DataFileBytes(VariedRecords(10, 6)));
  ASSERT_EQ(::truncate(asHuge.c_str(), int64_t{64} << 30), 0);
  const TSummary before = summary;
  test::MemoryLog log;
  SummaryPassControl control;
  std::thread canceller([&] {
    while (control.uiRead.load() == 0) std::this_thread::yield();
    control.bCancel.store(true);
  });
  const ReadOutcome outcome = ReadDataFile(asHuge, summary, &log, &control);
  canceller.join();
  EXPECT_EQ(outcome.eResult, EReadResult::kCancelled);
  EXPECT_LT(control.uiRead.load(), control.uiPlanned.load());
  EXPECT_EQ(control.uiPlanned.load(), ((uint64_t{64} << 30) - 44) / sizeof(SimpleRecord));
  ExpectSameSummary(summary, before, "cancelled");
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace qel
