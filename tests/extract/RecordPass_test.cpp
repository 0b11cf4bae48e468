// The buffered record pass against the line-by-line one: the same bytes for
// every field list, record and file, whatever the number of threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>
#include <random>

#include "Common/ExportFields.h"
#include "TestData.h"
#include "extract/ExportRun.h"

namespace qel {
namespace {

using namespace qel::test;

constexpr int kFormats[] = {kFormatFixed, kFormatTabs};

// Records of every kind: sensible calls, calls whose calling number the
// plug-ins refuse (its first octet lacks bit 7), and records of random bytes
// whose filter fields stay in range.
SimpleRecord VariedRecord(std::size_t i, std::mt19937 &random) {
  SimpleRecord r = Call(i % 3 == 0 ? "Office" : (i % 3 == 1 ? "branch" : "Other"), static_cast<uint32_t>(i * 37));
  if (i % 5 == 4) {
    auto *pBytes = reinterpret_cast<uint8_t *>(&r);
    for (std::size_t b = 0; b < sizeof r; ++b) pBytes[b] = static_cast<uint8_t>(random());
    StoreText(r.unitName, sizeof r.unitName, "Office");
  } else {
    r.startTime = Time(2000 + static_cast<int>(i % 40), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28),
                       static_cast<int>(i % 24), static_cast<int>(i % 60), static_cast<int>(i / 60 % 60));
    r.endTime = r.startTime;
    r.startTime.gmtHours = static_cast<uint8_t>(i % 13);
    r.connectionId = static_cast<uint32_t>(random());
    r.inPort = static_cast<uint16_t>(i % 64);
    r.reservedBandwidth = static_cast<uint32_t>(random());
    r.voiceCodec = {static_cast<uint8_t>(i % 20), 8000, 16000};
    r.localStats.present = static_cast<uint8_t>(i % 2);
    r.localStats.stats.voiceUnderruns = static_cast<uint32_t>(i);
    StoreText(r.inUser, sizeof r.inUser, std::string(i % 33, 'u').c_str());
    const std::string called = "\x81" + std::to_string(4420000000ull + i);
    StoreBytes(r.outCalledNumber, sizeof r.outCalledNumber, reinterpret_cast<const uint8_t *>(called.data()),
               called.size());
    if (i % 97 == 13) {
      const uint8_t noHeader[] = {0x21, '5', '5', '5'};
      StoreBytes(r.inCallingNumber, sizeof r.inCallingNumber, noHeader, sizeof noHeader);
    }
  }
  r.connectionType = static_cast<uint8_t>(i % 56);  // 54 and 55 never pass
  r.callResult = static_cast<uint8_t>(i % 3);
  r.direction = static_cast<uint8_t>(i % 5);
  return r;
}

std::vector<SimpleRecord> VariedRecords(std::size_t uiCount) {
  std::mt19937 random(4711);
  std::vector<SimpleRecord> records;
  for (std::size_t i = 0; i < uiCount; ++i) records.push_back(VariedRecord(i, random));
  return records;
}

// The names handed to the plug-ins, any of them possibly unknown to the table.
struct SNames {
  std::vector<const char *> names;
  FieldList list{};
  explicit SNames(std::vector<const char *> init) : names(std::move(init)) {
    list.count = static_cast<int32_t>(names.size());
    list.names = names.data();
  }
};

std::vector<const char *> AllNames() {
  std::vector<const char *> names;
  for (int i = 0; i < kExportFieldCount; ++i) names.push_back(kExportFields[i].pDisplayName);
  return names;
}

class RecordPassTest : public ::testing::Test {
 protected:
  RecordPassTest() : dir("pass") { plugins.LoadAll(QEL_BIN_DIR); }

  PluginEntryPoints Entry(int iFormat, bool bBuffered) {
    PluginEntryPoints entry;
    EXPECT_EQ(plugins.Bind(iFormat, entry), EBindResult::kBound);
    EXPECT_NE(entry.pFormatter, nullptr);
    if (!bBuffered) entry.pFormatter = nullptr;
    return entry;
  }

  // One pass over the data file into a fresh output; the output's bytes.
  std::string Pass(const std::string &sData, const PluginEntryPoints &entry, const FieldList *pList,
                   RecordPassOptions options = {}, ExportCounts *pCounts = nullptr, bool bTitle = false,
                   int *pReadError = nullptr) {
    const std::string sOut = (dir / "pass.txt").string();
    CFile data;
    EXPECT_TRUE(data.OpenForReading(sData, FileLock::kNone));
    CFile output;
    EXPECT_TRUE(output.Create(sOut, FileLock::kNone));
    if (bTitle) {
      EXPECT_TRUE(WriteTitleLine(entry, output.Handle(), pList));
    }
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    EXPECT_TRUE(header.bAccepted);
    CRecordReader reader(data, header);
    CExportedUnits units({"office", "BRANCH"});
    if (options.uiProgressRange == 0) options.uiProgressRange = ProgressRange(data, header);
    const ExportCounts counts = ExportRecords(reader, output.Handle(), entry, pList, filter, &units, options);
    if (pCounts != nullptr) *pCounts = counts;
    if (pReadError != nullptr) *pReadError = reader.ReadError();
    EXPECT_EQ(reader.RecordCount(), counts.uiRead);
    output.Close();
    return ReadFile(sOut);
  }

  CTempFolder dir;
  CPluginLibraries plugins;
  ExportFilter filter = [] {
    CExportMask mask;
    mask.ResetMask();
    ExportFilter all = mask.Filter();
    all.SetConnectionType(7, true);
    all.SetCallResult(2, false);  // a switch that is off
    return all;
  }();
};

TEST_F(RecordPassTest, BufferedLinesEqualTheLineByLineOnesForEveryFieldList) {
  const std::string sData = (dir / "varied.dat").string();
  // Blocks of 512 records: several full ones and a partial last one, and a
  // truncated record behind it.
  WriteFile(sData, DataFileBytes(VariedRecords(2600), 6, 0, 2, 300));
  std::vector<int> eleven(11);
  std::iota(eleven.begin(), eleven.end(), 1);
  const CFieldList fieldsEleven(eleven);
  const SNames all(AllNames());
  const SNames withUnknown({"Result  (7)", "No such field (3)", "CGI  (21)", "Start-date/time  (20)", "Qel-name  (25)"});
  const SNames none({});
  for (int iFormat : kFormats) {
    for (const FieldList *pList : {fieldsEleven.List(), &all.list, &withUnknown.list, &none.list}) {
      SCOPED_TRACE("format " + std::to_string(iFormat) + ", " + std::to_string(pList->count) + " fields");
      ExportCounts lineCounts;
      const std::string sLines = Pass(sData, Entry(iFormat, false), pList, {}, &lineCounts, true);
      ASSERT_GT(lineCounts.uiWritten, 1000u);
      if (pList == &withUnknown.list) {
        EXPECT_GT(lineCounts.uiFailed, 0u);  // refused in the middle of blocks
      }
      for (unsigned uiThreads : {1u, 3u, 0u}) {
        RecordPassOptions options;
        options.uiThreads = uiThreads;
        ExportCounts counts;
        EXPECT_EQ(Pass(sData, Entry(iFormat, true), pList, options, &counts, true), sLines) << uiThreads;
        EXPECT_EQ(counts.uiRead, 2600u);
        EXPECT_EQ(counts.uiWritten, lineCounts.uiWritten);
        EXPECT_EQ(counts.uiFailed, lineCounts.uiFailed);
        EXPECT_EQ(counts.iWriteError, 0);
      }
    }
  }
}

TEST_F(RecordPassTest, OlderLayoutsSmallFilesAndEveryRecordRefused) {
  const std::string sData = (dir / "v4.dat").string();
  const SNames all(AllNames());
  for (std::size_t uiCount : {0u, 1u, 511u, 512u, 513u, 1500u}) {
    WriteFile(sData, DataFileBytes(VariedRecords(uiCount), 4, 4, 1, 17));
    for (int iFormat : kFormats) {
      const std::string sLines = Pass(sData, Entry(iFormat, false), &all.list);
      RecordPassOptions options;
      options.uiThreads = 4;
      ExportCounts counts;
      EXPECT_EQ(Pass(sData, Entry(iFormat, true), &all.list, options, &counts), sLines) << uiCount;
      EXPECT_EQ(counts.uiRead, uiCount);
    }
  }
  // A whole block whose every record the plug-in refuses writes nothing for it.
  std::vector<SimpleRecord> refused(1100, Call("Office"));
  const uint8_t noHeader[] = {0x21, '5'};
  for (std::size_t i = 0; i < 700; ++i) StoreBytes(refused[i].inCallingNumber, kPartyNumberSize, noHeader, 2);
  WriteFile(sData, DataFileBytes(refused));
  const SNames cgi({"CGI  (21)"});
  ExportCounts counts;
  const std::string sOut = Pass(sData, Entry(kFormatTabs, true), &cgi.list, {}, &counts);
  EXPECT_EQ(sOut, Pass(sData, Entry(kFormatTabs, false), &cgi.list));
  EXPECT_EQ(counts.uiWritten, 400u);
  EXPECT_EQ(counts.uiFailed, 700u);
}

// Sees the records of the pass; refuses the one with the given number.
struct SObserver : CRecordObserver {
  std::vector<uint64_t> indexes;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> durations;
  uint64_t uiRefuse = UINT64_MAX;
  bool RecordAccepted(const SimpleRecord &record, uint64_t uiIndex, uint64_t uiOffset) override {
    if (uiIndex == uiRefuse) return false;
    indexes.push_back(uiIndex);
    offsets.push_back(uiOffset);
    const uint32_t uiDuration = record.duration;  // a packed member: copied, never bound
    durations.push_back(uiDuration);
    return true;
  }
};

TEST_F(RecordPassTest, ObserverSeesTheExportedRecordsInOrderAndCanStopThePass) {
  const std::string sData = (dir / "observed.dat").string();
  const std::vector<SimpleRecord> records = VariedRecords(3000);
  WriteFile(sData, DataFileBytes(records, 4, 4, 2));
  const SNames list({"Qel-name  (25)", "Duration (11)", "CGI  (21)"});
  for (bool bBuffered : {false, true}) {
    SCOPED_TRACE(bBuffered ? "buffered" : "line by line");
    SObserver observer;
    RecordPassOptions options;
    options.pObserver = &observer;
    ExportCounts counts;
    Pass(sData, Entry(kFormatTabs, bBuffered), &list.list, options, &counts);
    EXPECT_EQ(observer.indexes.size(), counts.uiWritten + counts.uiFailed);
    ASSERT_FALSE(observer.indexes.empty());
    for (std::size_t i = 0; i < observer.indexes.size(); ++i) {
      const uint64_t n = observer.indexes[i];
      ASSERT_LT(n, records.size());
      if (i > 0) {
        EXPECT_LT(observer.indexes[i - 1], n);
      }
      EXPECT_EQ(observer.offsets[i], 44u + n * 513u);
      EXPECT_EQ(observer.durations[i], uint32_t{records[n].duration});
    }

    // A refusal in the middle of a block: the lines before it are written.
    SObserver refusing;
    refusing.uiRefuse = observer.indexes[observer.indexes.size() / 2];
    options.pObserver = &refusing;
    const std::string sCut = Pass(sData, Entry(kFormatTabs, bBuffered), &list.list, options, &counts);
    EXPECT_TRUE(counts.bObserverRefused);
    EXPECT_EQ(refusing.indexes.size(), observer.indexes.size() / 2);
    // The same as the pass over the records before the refused one.
    WriteFile(dir / "prefix.dat", DataFileBytes(std::vector<SimpleRecord>(records.begin(), records.begin() +
                                                                           static_cast<long>(refusing.uiRefuse)),
                                                4, 4, 2));
    EXPECT_EQ(sCut, Pass((dir / "prefix.dat").string(), Entry(kFormatTabs, false), &list.list));
  }
}

TEST_F(RecordPassTest, RecordsAppendedDuringThePassAreExportedAsTheyArrive) {
  const std::string sData = (dir / "growing.dat").string();
  const std::vector<SimpleRecord> records = VariedRecords(6000);
  const std::string sAll = DataFileBytes(records);
  const std::size_t uiFirst = 44 + 3000 * sizeof(SimpleRecord);
  const SNames all(AllNames());
  for (unsigned uiThreads : {1u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(uiThreads));
    WriteFile(sData, sAll.substr(0, uiFirst));
    RecordPassOptions options;
    options.uiThreads = uiThreads;
    options.progress = [&](uint64_t uiPosition, uint64_t) {
      // The Collector appends the other half while the pass runs.
      if (uiPosition > 0 && std::filesystem::file_size(sData) == uiFirst) {
        std::FILE *pFile = std::fopen(sData.c_str(), "ab");
        std::fwrite(sAll.data() + uiFirst, 1, sAll.size() - uiFirst, pFile);
        std::fclose(pFile);
      }
    };
    ExportCounts counts;
    const std::string sOut = Pass(sData, Entry(kFormatFixed, true), &all.list, options, &counts);
    EXPECT_GE(counts.uiRead, 3000u);
    // Read ahead on other threads may have met the end before the records
    // arrived; on one thread they are read.
    if (uiThreads == 1) {
      EXPECT_EQ(counts.uiRead, 6000u);
    }
    // Byte for byte the line-by-line export of the records the pass read.
    WriteFile(dir / "read.dat", sAll.substr(0, 44 + counts.uiRead * sizeof(SimpleRecord)));
    EXPECT_EQ(sOut, Pass((dir / "read.dat").string(), Entry(kFormatFixed, false), &all.list));
  }
}

TEST_F(RecordPassTest, FailedBlockWriteStopsThePassWithItsError) {
  const std::string sData = (dir / "d.dat").string();
  WriteFile(sData, DataFileBytes(VariedRecords(2000)));
  const SNames list({"Qel-name  (25)", "Duration (11)"});
  for (unsigned uiThreads : {1u, 0u}) {
    CFile data;
    ASSERT_TRUE(data.OpenForReading(sData, FileLock::kNone));
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    CRecordReader reader(data, header);
    const int iFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(iFull, 0);
    RecordPassOptions options;
    options.uiThreads = uiThreads;
    const ExportCounts counts = ExportRecords(reader, iFull, Entry(kFormatTabs, true), &list.list, filter, nullptr, options);
    ::close(iFull);
    EXPECT_EQ(counts.iWriteError, ENOSPC);
    EXPECT_EQ(counts.uiWritten, 0u);
    EXPECT_GT(counts.uiFailed, 0u);
  }
}

TEST_F(RecordPassTest, TitlesAndAppendingThroughTheExportRun) {
  const std::string sData = (dir / "d.dat").string();
  const std::vector<SimpleRecord> records = VariedRecords(1200);
  WriteFile(sData, DataFileBytes(records));
  std::vector<int> fields(kExportFieldCount);
  std::iota(fields.begin(), fields.end(), 0);
  const CFieldList list(fields);
  for (int iFormat : kFormats) {
    ExportRequest request;
    request.asDataFile = sData;
    request.asOutputFile = (dir / "out.txt").string();
    request.units = {"Office", "Branch"};
    request.mask.ResetMask();
    request.mask.SetFields(fields);
    request.mask.SetFormat(iFormat);
    ExportCallbacks callbacks;
    callbacks.askExisting = [](const std::string &) { return EExistingFile::kAppend; };
    std::filesystem::remove(request.asOutputFile);
    ASSERT_EQ(ExportToFile(plugins, request, callbacks).eStatus, EExportStatus::kFinished);
    ASSERT_EQ(ExportToFile(plugins, request, callbacks).eStatus, EExportStatus::kFinished);
    // What the plug-in's own calls write: one title, then the records twice.
    const PluginEntryPoints entry = Entry(iFormat, false);
    CFile expected;
    ASSERT_TRUE(expected.Create((dir / "expected.txt").string(), FileLock::kNone));
    entry.pSaveTitle(expected.Handle(), list.List());
    CExportedUnits units(request.units);
    ExportFilter mask = request.mask.Filter();
    for (int iRound = 0; iRound < 2; ++iRound) {
      for (const SimpleRecord &record : records) {
        if (units.IsExportedUnit(RecordUnitName(record)) && mask.Accepts(record)) {
          entry.pSaveRecord(expected.Handle(), &record, list.List());
        }
      }
    }
    expected.Close();
    EXPECT_EQ(ReadFile(request.asOutputFile), ReadFile(dir / "expected.txt")) << iFormat;
  }
}

TEST(RecordPassPlugins, APluginWithoutTheLineFormatterGoesLineByLine) {
  CTempFolder dir("lineonly");
  std::filesystem::copy_file(std::filesystem::path(QEL_FAKE_PLUGIN_DIR) / "extract_fake_line_only.so", dir / "Csv.so");
  CPluginLibraries plugins;
  plugins.LoadAll(dir.Path().string());
  PluginEntryPoints entry;
  ASSERT_EQ(plugins.Bind(kFormatTabs, entry), EBindResult::kBound);
  EXPECT_EQ(entry.pFormatter, nullptr);
  std::vector<SimpleRecord> records(1500, Call("Office"));
  WriteFile(dir / "d.dat", DataFileBytes(records));
  ExportRequest request;
  request.asDataFile = (dir / "d.dat").string();
  request.asOutputFile = (dir / "out.txt").string();
  request.units = {"Office"};
  request.mask.ResetMask();
  request.mask.SetFields({0, 1});
  request.mask.SetFormat(kFormatTabs);
  const ExportOutcome outcome = ExportToFile(plugins, request, {});
  ASSERT_EQ(outcome.eStatus, EExportStatus::kFinished);
  EXPECT_EQ(outcome.counts.uiWritten, 1500u);
  std::string expected = "fake title\r\n";
  for (int i = 0; i < 1500; ++i) expected += "fake\r\n";
  EXPECT_EQ(ReadFile(dir / "out.txt"), expected);
}

}  // namespace
}  // namespace qel
