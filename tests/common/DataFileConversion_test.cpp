#include "Common/DataFileConversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "platform/File.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

using test::SetImmutable;

constexpr std::size_t kConnectionTypeOffset = offsetof(SimpleRecord, connectionType);

// A record of an old layout whose bytes are all non-zero and differ from record to record.
std::vector<uint8_t> OldRecord(int iVersion, unsigned uiSeed, uint8_t uiConnectionType = 2) {
  std::vector<uint8_t> bytes(RecordSizeForVersion(iVersion));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(1 + (i * 13 + uiSeed * 31) % 255);
  bytes[kConnectionTypeOffset] = uiConnectionType;
  return bytes;
}

std::string BytesOf(const SimpleRecord &record) {
  return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// The current record expected for an old one: old bytes, then the blank record's.
std::string Expected(const std::vector<uint8_t> &old) {
  std::string sExpected = BytesOf(BlankRecord());
  std::memcpy(sExpected.data(), old.data(), old.size());
  return sExpected;
}

std::string HeaderText(int iKind, const char *pVersion) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s QEL Accounting file           \x1A", iKind, pVersion);
  std::string sHeader = text;
  if (iKind == 1) sHeader.resize(43);
  return sHeader;
}

// --- record conversions --------------------------------------------------------

TEST(RecordConversionTest, OldFieldsAreCopiedAndNewOnesBlank) {
  using Conversion = bool (*)(const uint8_t *, SimpleRecord &) noexcept;
  struct {
    int iVersion;
    Conversion pConvert;
  } cases[] = {{2, RecordFromV2}, {3, RecordFromV3}, {4, RecordFromV4}, {5, RecordFromV5}};
  for (const auto &c : cases) {
    std::vector<uint8_t> old = OldRecord(c.iVersion, 1);
    SimpleRecord record;
    std::memset(&record, 0xEE, sizeof record);  // whatever the caller had there
    EXPECT_TRUE(c.pConvert(old.data(), record));
    EXPECT_EQ(BytesOf(record), Expected(old)) << "version " << c.iVersion;

    std::memset(&record, 0xEE, sizeof record);
    EXPECT_TRUE(ConvertRecord(c.iVersion, old.data(), old.size(), record));
    EXPECT_EQ(BytesOf(record), Expected(old)) << "version " << c.iVersion;
  }
}

TEST(RecordConversionTest, FromVersion5TheRedirectingNumbersAreEmpty) {
  std::vector<uint8_t> old = OldRecord(5, 2);
  SimpleRecord record;
  RecordFromV5(old.data(), record);
  EXPECT_EQ(BytesOf(record).substr(579), std::string(42, '\0'));
}

TEST(RecordConversionTest, ConnectionTypeSevenOfVersion2MeansTranscoded) {
  struct {
    int iVersion;
    uint8_t uiTypeIn;
    uint8_t uiTypeOut;
    uint8_t uiTranscodedIn;  // only where the layout has the field
    uint8_t uiTranscodedOut;
  } cases[] = {
      {2, 7, 3, 0, 1},
      {2, 2, 2, 0, 0},
      {2, 3, 3, 0, 0},
      {3, 7, 7, 0, 0},  // only the oldest layout folded the flag into the type
      {3, 2, 2, 1, 1},
      {5, 7, 7, 1, 1},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> old = OldRecord(c.iVersion, 3, c.uiTypeIn);
    if (c.iVersion >= 3) old[offsetof(SimpleRecord, transcoded)] = c.uiTranscodedIn;
    SimpleRecord record;
    ASSERT_TRUE(ConvertRecord(c.iVersion, old.data(), old.size(), record));
    EXPECT_EQ(record.connectionType, c.uiTypeOut) << c.iVersion << "/" << int(c.uiTypeIn);
    EXPECT_EQ(record.transcoded, c.uiTranscodedOut) << c.iVersion << "/" << int(c.uiTypeIn);
  }
}

TEST(RecordConversionTest, CurrentRecordsAreCopiedAndOtherVersionsRefused) {
  std::vector<uint8_t> current = OldRecord(6, 4);
  SimpleRecord record;
  ASSERT_TRUE(ConvertRecord(6, current.data(), current.size(), record));
  EXPECT_EQ(BytesOf(record), std::string(current.begin(), current.end()));

  std::vector<uint8_t> old = OldRecord(5, 4);
  struct {
    int iVersion;
    std::size_t uiLength;
  } refused[] = {{1, 300}, {7, 700}, {0, 0}, {5, 578}, {5, 621}, {3, 579}};
  for (const auto &c : refused) {
    std::vector<uint8_t> bytes(std::max<std::size_t>(c.uiLength, 1), 9);
    std::memset(&record, 0xEE, sizeof record);
    EXPECT_FALSE(ConvertRecord(c.iVersion, bytes.data(), c.uiLength, record)) << c.iVersion << "/" << c.uiLength;
    EXPECT_EQ(BytesOf(record), BytesOf(BlankRecord()));
  }
}

// --- files -------------------------------------------------------------------

class ConversionFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetImmutable(m_sFolder, false);
    SetImmutable(m_sPath, false);
    ASSERT_TRUE(m_folder.Remove());
  }
  void Put(const std::string &sPath, const std::string &sContent) {
    CFile file;
    ASSERT_TRUE(file.Create(sPath));
    ASSERT_TRUE(file.Write(sContent.data(), sContent.size()));
  }
  std::string Content(const std::string &sPath) {
    std::string sContent;
    EXPECT_TRUE(ReadWholeFile(sPath, sContent)) << sPath;
    return sContent;
  }
  std::vector<std::string> Entries() const { return m_folder.Entries(); }
  // An old data file: header, uiCount records, then uiTrailing bytes of a partial one.
  // pExpected receives the converted file that should result.
  std::string OldFile(int iKind, int iVersion, const char *pVersion, std::size_t uiCount, std::size_t uiTrailing,
                      std::string *pExpected = nullptr) {
    std::string sFile = HeaderText(iKind, pVersion);
    std::string sExpected = HeaderText(2, "00006.000");
    for (std::size_t i = 0; i < uiCount; ++i) {
      std::vector<uint8_t> old = OldRecord(iVersion, static_cast<unsigned>(i), i % 2 ? 7 : 1);
      sFile.append(old.begin(), old.end());
      SimpleRecord record;
      ConvertRecord(iVersion, old.data(), old.size(), record);
      sExpected += BytesOf(record);
    }
    sFile += std::string(uiTrailing, '\x42');
    if (pExpected) *pExpected = sExpected;
    return sFile;
  }
  std::string Temp(int i) const { return m_sFolder + "/Simple_" + std::to_string(i) + ".tmp"; }

  test::CTempFolder m_folder{"convert"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sPath = m_folder.File("Simple.dat");
};

TEST_F(ConversionFileTest, OlderFilesBecomeCurrentFiles) {
  struct {
    int iKind;
    int iVersion;
    const char *pVersion;
    std::size_t uiCount;
    std::size_t uiTrailing;
  } cases[] = {
      {2, 2, "00002.000", 3, 0},
      {1, 2, "00002.000", 2, 0},
      {2, 3, "00003.000", 2, 10},   // partial last record dropped
      {2, 3, "00003.007", 300, 5},  // sub-version not examined; several read chunks
      {1, 4, "00004.000", 2, 0},    // kind 1: records from byte 43
      {2, 5, "00005.000", 3, 0},
      {2, 5, "00005.000", 0, 578},
  };
  for (const auto &c : cases) {
    std::string sExpected;
    Put(m_sPath, OldFile(c.iKind, c.iVersion, c.pVersion, c.uiCount, c.uiTrailing, &sExpected));
    EXPECT_EQ(ConvertDataFile(m_sPath), kConvertDone) << c.pVersion;
    std::string sConverted = Content(m_sPath);
    EXPECT_EQ(sConverted.size(), 44u + c.uiCount * 621u) << c.pVersion;
    EXPECT_TRUE(sConverted == sExpected) << c.pVersion;
    EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"}) << c.pVersion;

    CFile file;
    ASSERT_TRUE(file.OpenForReadWrite(m_sPath));
    EXPECT_TRUE(ReadDataFileHeader(file).bCurrent);
  }
}

TEST_F(ConversionFileTest, ABareKindOneHeaderIsCompletedAndConverts) {
  Put(m_sPath, HeaderText(1, "00004.000"));  // 43 bytes
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertDone);
  EXPECT_EQ(Content(m_sPath), HeaderText(2, "00006.000"));
}

TEST_F(ConversionFileTest, UnconvertibleFilesAreRefusedAndKeptAsTheyAre) {
  std::string sBadTitle = OldFile(2, 4, "00004.000", 1, 0);
  sBadTitle[20] = '\x80';
  struct {
    std::string sContent;
    const char *pWhy;
  } cases[] = {
      {OldFile(2, 6, "00006.000", 2, 0), "current version"},
      {OldFile(2, 6, "00006.001", 2, 0), "version 6.001"},
      {OldFile(2, 6, "00007.000", 1, 0), "version 7"},
      {OldFile(2, 5, "00001.000", 1, 0), "version 1"},
      {"03" + OldFile(2, 5, "00005.000", 1, 0).substr(2), "header kind 3"},
      {"00" + OldFile(2, 5, "00005.000", 1, 0).substr(2), "header kind 0"},
      {sBadTitle, "malformed title"},
      {std::string(reinterpret_cast<const char *>(OldRecord(2, 1).data()), 347), "no header"},
      {std::string(30, 'a'), "30 bytes"},
      {"", "empty"},
  };
  for (const auto &c : cases) {
    Put(m_sPath, c.sContent);
    EXPECT_EQ(ConvertDataFile(m_sPath), kConvertFailed) << c.pWhy;
    EXPECT_TRUE(Content(m_sPath) == c.sContent) << c.pWhy;
  }
  // No failure leaves its temporary file behind.
  EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"});
}

TEST_F(ConversionFileTest, TemporaryNames) {
  EXPECT_EQ(MakeTempFileName(m_sPath), Temp(0));
  Put(Temp(0), "");
  EXPECT_EQ(MakeTempFileName(m_sPath), Temp(1));
  ASSERT_EQ(mkdir(Temp(1).c_str(), 0755), 0);  // any entry takes the name
  ASSERT_EQ(symlink("/nonexistent", Temp(2).c_str()), 0);
  EXPECT_EQ(MakeTempFileName(m_sPath), Temp(3));
  DeleteFile(Temp(0));
  EXPECT_EQ(MakeTempFileName(m_sPath), Temp(0));

  EXPECT_EQ(MakeTempFileName("Simple.dat"), "./Simple_0.tmp");
  EXPECT_EQ(MakeTempFileName("/Simple.dat").substr(0, 8), "/Simple_");
}

TEST_F(ConversionFileTest, NoFreeTemporaryName) {
  for (int i = 0; i < 100; ++i) Put(Temp(i), "");
  EXPECT_EQ(MakeTempFileName(m_sPath), "");
  const std::string sOld = OldFile(2, 5, "00005.000", 2, 0);
  Put(m_sPath, sOld);
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertNoTempFile);
  EXPECT_EQ(Content(m_sPath), sOld);
  DeleteFile(Temp(57));
  EXPECT_EQ(MakeTempFileName(m_sPath), Temp(57));
}

TEST_F(ConversionFileTest, MissingDataFile) {
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertNoDataFile);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ConversionFileTest, FolderThatRefusesNewFiles) {
  const std::string sOld = OldFile(2, 3, "00003.000", 2, 0);
  Put(m_sPath, sOld);
  if (!SetImmutable(m_sFolder, true)) GTEST_SKIP() << "cannot make the folder immutable here";
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertNoTempFile);
  SetImmutable(m_sFolder, false);
  EXPECT_EQ(Content(m_sPath), sOld);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"});
}

TEST_F(ConversionFileTest, DataFileHeldByAWriterIsNotConverted) {
  const std::string sOld = OldFile(2, 3, "00003.000", 2, 0);
  Put(m_sPath, sOld);
  {
    CFile writer;
    ASSERT_TRUE(writer.OpenForReadWrite(m_sPath, FileLock::kWriter));
    EXPECT_EQ(ConvertDataFile(m_sPath), kConvertCannotOpen);
    EXPECT_EQ(Content(m_sPath), sOld);
  }
  EXPECT_FALSE(FileExists(Temp(0)));  // removed again
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertDone);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"});
  EXPECT_EQ(Content(m_sPath).size(), 44u + 2u * 621u);
}

// Only the data file itself is converted: a symbolic link, a second name of another
// file or a FIFO at its name is refused (code 3) without touching what it leads to,
// and without waiting on the FIFO.
TEST_F(ConversionFileTest, APlantedNameIsNotConverted) {
  const std::string sVictim = m_folder.File("victim.dat");
  const std::string sOld = OldFile(2, 5, "00005.000", 2, 0);
  struct {
    const char *pWhat;
    std::function<void()> plant;
  } cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(sVictim.c_str(), m_sPath.c_str()), 0); }},
      {"hard link", [&] { ASSERT_EQ(link(sVictim.c_str(), m_sPath.c_str()), 0); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(m_sPath.c_str(), 0600), 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pWhat);
    Put(sVictim, sOld);
    DeleteFile(m_sPath);
    c.plant();
    EXPECT_EQ(ConvertDataFile(m_sPath), kConvertCannotOpen);
    EXPECT_EQ(Content(sVictim), sOld);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Simple.dat", "victim.dat"}));
  }
  DeleteFile(m_sPath);  // the fixture's clean-up opens the name
}

TEST_F(ConversionFileTest, DataFileThatCannotBeReplacedKeepsItsRecords) {
  std::string sExpected;
  const std::string sOld = OldFile(2, 4, "00004.000", 3, 0, &sExpected);
  Put(m_sPath, sOld);
  if (!SetImmutable(m_sPath, true)) GTEST_SKIP() << "cannot make the data file immutable here";
  EXPECT_EQ(ConvertDataFile(m_sPath), kConvertCannotReplace);
  SetImmutable(m_sPath, false);
  EXPECT_EQ(Content(m_sPath), sOld);  // the data file is intact
  EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"});  // and no copy left beside it
}

TEST_F(ConversionFileTest, ReplaceDataFileIsOneRename) {
  Put(m_sPath, "old");
  EXPECT_FALSE(ReplaceDataFile(Temp(0), m_sPath));  // no temporary file
  EXPECT_EQ(Content(m_sPath), "old");
  Put(Temp(0), "new");
  EXPECT_TRUE(ReplaceDataFile(Temp(0), m_sPath));
  EXPECT_EQ(Content(m_sPath), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"Simple.dat"});
}

TEST_F(ConversionFileTest, ConvertedFileKeepsThePermissionsButNoneForOthers) {
  for (const mode_t uiMode : {0640u, 0600u, 0666u}) {
    Put(m_sPath, OldFile(2, 5, "00005.000", 1, 0));
    ASSERT_EQ(chmod(m_sPath.c_str(), uiMode), 0);
    ASSERT_EQ(ConvertDataFile(m_sPath), kConvertDone);
    struct stat status;
    ASSERT_EQ(stat(m_sPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, uiMode & 0640u) << std::oct << uiMode;
  }
}

TEST_F(ConversionFileTest, ConvertRecordsFailsOnAFailedWrite) {
  Put(m_sPath, OldFile(2, 5, "00005.000", 2, 0));
  CFile oldFile;
  ASSERT_TRUE(oldFile.OpenForReading(m_sPath));
  CFile full;
  ASSERT_TRUE(full.OpenForReadWrite("/dev/full"));
  EXPECT_FALSE(ConvertRecords(full, oldFile));

  // A temporary file opened without write access.
  Put(Temp(0), "");
  CFile readOnly;
  ASSERT_TRUE(readOnly.OpenForReading(Temp(0)));
  EXPECT_FALSE(ConvertRecords(readOnly, oldFile));
}

TEST_F(ConversionFileTest, ConvertFileFromV2StartsAtTheGivenRecord) {
  std::string sExpected;
  Put(m_sPath, OldFile(1, 2, "00002.000", 2, 100, &sExpected));
  CFile oldFile;
  ASSERT_TRUE(oldFile.OpenForReading(m_sPath));
  CFile temp;
  ASSERT_TRUE(temp.Create(Temp(0)));
  ASSERT_TRUE(ConvertFileFromV2(temp, oldFile, 43));
  EXPECT_TRUE(Content(Temp(0)) == sExpected.substr(44));
}

}  // namespace
}  // namespace qel
