#include "extract/DataFileReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestData.h"

namespace qel {
namespace {

using namespace qel::test;

ExtractorHeaderCheck CheckBytes(const fs::path &path, const std::string &bytes) {
  WriteFile(path, bytes);
  CFile file;
  EXPECT_TRUE(file.OpenForReading(path.string()));
  return CheckDataFileHeader(file);
}

std::vector<SimpleRecord> ReadAll(const fs::path &path, std::size_t uiBlock = 2048) {
  CFile file;
  EXPECT_TRUE(file.OpenForReading(path.string()));
  const ExtractorHeaderCheck header = CheckDataFileHeader(file);
  std::vector<SimpleRecord> records;
  CRecordReader reader(file, header, uiBlock);
  SimpleRecord r;
  while (reader.Next(r)) records.push_back(r);
  EXPECT_EQ(reader.ReadError(), 0);
  return records;
}

TEST(CheckDataFileHeader, VersionPairsAndKinds) {
  CTempFolder dir("header");
  struct Case {
    unsigned kind, major, minor;
    bool accepted;
    uint64_t offset;
    std::size_t size;
  } const cases[] = {
      {2, 6, 0, true, 44, 621}, {1, 6, 0, true, 43, 621}, {2, 5, 5, true, 44, 579}, {2, 4, 4, true, 44, 513},
      {1, 3, 3, true, 43, 373}, {2, 5, 0, false, 0, 0},   {2, 6, 6, false, 0, 0},   {2, 2, 2, false, 0, 0},
      {2, 7, 0, false, 0, 0},   {2, 6, 1, false, 0, 0},   {3, 6, 0, false, 0, 0},   {0, 6, 0, false, 0, 0},
  };
  for (const Case &c : cases) {
    const ExtractorHeaderCheck check = CheckBytes(dir / "f.dat", Header(c.kind, c.major, c.minor));
    EXPECT_EQ(check.bAccepted, c.accepted) << c.kind << " " << c.major << "." << c.minor;
    if (c.accepted) {
      EXPECT_EQ(check.uiFirstRecordOffset, c.offset);
      EXPECT_EQ(check.uiRecordSize, c.size);
    }
    EXPECT_EQ(check.uiVersionMajor, c.major);
  }
  // Short and malformed headers.
  EXPECT_FALSE(CheckBytes(dir / "f.dat", Header(2, 6, 0).substr(0, 42)).bAccepted);
  EXPECT_TRUE(CheckBytes(dir / "f.dat", Header(2, 6, 0).substr(0, 43)).bAccepted);
  std::string badTitle = Header(2, 6, 0);
  badTitle[20] = '\x80';
  EXPECT_FALSE(CheckBytes(dir / "f.dat", badTitle).bAccepted);
  std::string badDot = Header(2, 6, 0);
  badDot[8] = ',';
  EXPECT_FALSE(CheckBytes(dir / "f.dat", badDot).bAccepted);
  EXPECT_FALSE(CheckBytes(dir / "f.dat", "").bAccepted);
}

TEST(RecordReader, HalfRecordsAndKindOneOffset) {
  CTempFolder dir("reader");
  const std::vector<SimpleRecord> calls = {Call("A", 1), Call("B", 2), Call("C", 3)};
  // 2.5 records after the header: two records, the half one neither read nor counted.
  WriteFile(dir / "half.dat", DataFileBytes({calls[0], calls[1]}, 6, 0, 2, 310));
  const auto half = ReadAll(dir / "half.dat");
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(uint32_t{half[1].duration}, 2u);
  // Kind 1: records from byte 43.
  WriteFile(dir / "kind1.dat", DataFileBytes(calls, 6, 0, 1));
  const auto kind1 = ReadAll(dir / "kind1.dat");
  ASSERT_EQ(kind1.size(), 3u);
  EXPECT_EQ(std::memcmp(&kind1[2], &calls[2], sizeof(SimpleRecord)), 0);
  // Only a header: no records.
  WriteFile(dir / "empty.dat", Header(2, 6, 0));
  EXPECT_TRUE(ReadAll(dir / "empty.dat").empty());
}

TEST(RecordReader, OlderLayoutsConvertToTheSameRecordsInAnyBlockSize) {
  CTempFolder dir("convert");
  std::vector<SimpleRecord> calls;
  for (int i = 0; i < 7; ++i) calls.push_back(Call(i % 2 ? "Office" : "Branch", static_cast<uint32_t>(i)));
  // Fields of the newer layouts stay blank when read from older files.
  for (SimpleRecord &r : calls) {
    r.localStats.present = 0;
    StoreText(r.inUser, sizeof r.inUser, "");
  }
  const unsigned versions[][2] = {{3, 3}, {4, 4}, {5, 5}, {6, 0}};
  for (const auto &v : versions) {
    WriteFile(dir / "v.dat", DataFileBytes(calls, v[0], v[1], 2, 17));
    for (std::size_t uiBlock : {std::size_t{1}, std::size_t{3}, std::size_t{2048}}) {
      const auto read = ReadAll(dir / "v.dat", uiBlock);
      ASSERT_EQ(read.size(), calls.size()) << v[0] << " block " << uiBlock;
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(std::memcmp(&read[i], &calls[i], sizeof(SimpleRecord)), 0) << v[0] << " record " << i;
      }
    }
  }
  // A version-5 record that carries bytes beyond its layout (in the next
  // record's place) reads with blank redirecting numbers.
  SimpleRecord withTail = Call("X");
  std::memset(withTail.inRedirectingNumber, 0x55, sizeof withTail.inRedirectingNumber);
  WriteFile(dir / "v5.dat", DataFileBytes({withTail}, 5, 5));
  const auto v5 = ReadAll(dir / "v5.dat");
  ASSERT_EQ(v5.size(), 1u);
  EXPECT_EQ(v5[0].inRedirectingNumber[0], 0);
  EXPECT_EQ(v5[0].outRedirectingNumber[20], 0);
}

TEST(ReadDataFile, SummaryAndCorruptedLine) {
  CTempFolder dir("read");
  SimpleRecord old = Call("Office");
  old.startTime.year = 1994;
  const std::string path = (dir / "f.dat").string();
  WriteFile(path, DataFileBytes({Call("Office"), old, Call("OFFICE"), old, Call("Branch")}, 4, 4, 2, 100));
  TSummary summary;
  MemoryLog log;
  const ReadOutcome outcome = ReadDataFile(path, summary, &log);
  EXPECT_EQ(outcome.eResult, EReadResult::kAccepted);
  EXPECT_EQ(summary.Items().size(), 2u);
  EXPECT_EQ(summary.HeaderLine(), "Loaded records: 3    Skipped records: 2");
  EXPECT_EQ(log.lines, std::vector<std::string>{"File " + path + " corrupted. Extracted 3 records, skipped 2 records."});

  TSummary clean;
  MemoryLog quiet;
  WriteFile(path, DataFileBytes({Call("Office")}));
  EXPECT_EQ(ReadDataFile(path, clean, &quiet).eResult, EReadResult::kAccepted);
  EXPECT_TRUE(quiet.lines.empty());

  WriteFile(path, DataFileBytes({Call("Office")}, 5, 0));
  const ReadOutcome refused = ReadDataFile(path, clean, &quiet);
  EXPECT_EQ(refused.eResult, EReadResult::kIncompatible);
  EXPECT_EQ(refused.asMessage, "Incompatible version of file with accounting records!");

  const ReadOutcome missing = ReadDataFile((dir / "none.dat").string(), clean, &quiet);
  EXPECT_EQ(missing.eResult, EReadResult::kOpenFailed);
  EXPECT_EQ(missing.asMessage, "No such file or directory");

  // A folder, and a FIFO without a writer (opening it would wait for ever).
  const ReadOutcome folder = ReadDataFile(dir.Path().string(), clean, &quiet);
  EXPECT_EQ(folder.eResult, EReadResult::kOpenFailed);
  EXPECT_EQ(folder.asMessage, "Is a directory");
  const std::string fifo = (dir / "fifo.dat").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ReadOutcome pipe = ReadDataFile(fifo, clean, &quiet);
  EXPECT_EQ(pipe.eResult, EReadResult::kOpenFailed);
  EXPECT_EQ(pipe.asMessage, "Not a regular file");
  EXPECT_TRUE(quiet.lines.empty());
}

}  // namespace
}  // namespace qel
