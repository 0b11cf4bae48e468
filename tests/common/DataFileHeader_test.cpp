#include "Common/DataFileHeader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Common/SimpleRecord.h"
#include "platform/File.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

const std::string kCurrentHeaderText = std::string("02 00006.000 QEL Accounting file           ") + '\x1A';

DataFileHeader HeaderFrom(const std::string &sText) {
  DataFileHeader header = DefaultHeader();
  std::memcpy(&header, sText.data(), std::min(sText.size(), sizeof header));
  return header;
}

TEST(DataFileHeaderTest, DefaultHeaderIsTheCurrentOne) {
  ASSERT_EQ(kCurrentHeaderText.size(), 44u);
  DataFileHeader header;
  std::memset(&header, 0x55, sizeof header);
  MakeDefaultHeader(header);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&header), sizeof header), kCurrentHeaderText);
  EXPECT_TRUE(IsValidHeader(header));
}

TEST(DataFileHeaderTest, NumbersAreReadWithWrappingArithmeticAndNoDigitCheck) {
  struct {
    const char *pText;  // replaces the start of the current header
    HeaderField eField;
    uint32_t uiExpected;
  } cases[] = {
      {"02", HeaderField::kHeaderKind, 2},
      {"0A", HeaderField::kHeaderKind, 17},                  // 'A' - '0' = 17
      {" 2", HeaderField::kHeaderKind, (0u - 16u) * 10u + 2u},  // blank wraps around
      {"99", HeaderField::kHeaderKind, 99},
      {"02 00006", HeaderField::kVersionMajor, 6},
      {"02 12345", HeaderField::kVersionMajor, 12345},
      {"02 99999", HeaderField::kVersionMajor, 99999},
      {"02 :::::", HeaderField::kVersionMajor, 111110},      // ':' counts as 10
      {"02 00006.001", HeaderField::kVersionMinor, 1},
      {"02 00006.\x01\x01\x01", HeaderField::kVersionMinor, 0u - 47u * 111u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReadHeaderNumber(HeaderFrom(c.pText), c.eField), c.uiExpected) << c.pText;
  }
}

TEST(DataFileHeaderTest, Validity) {
  auto WithByte = [](std::size_t uiOffset, char cByte) {
    std::string sText = kCurrentHeaderText;
    sText[uiOffset] = cByte;
    return sText;
  };
  std::string sZeroThenHigh = kCurrentHeaderText;
  sZeroThenHigh[20] = '\0';
  sZeroThenHigh[25] = '\x80';  // after the end of the title: not examined
  std::string sAllZeroTitle = kCurrentHeaderText;
  std::memset(&sAllZeroTitle[13], 0, 30);

  struct {
    std::string sText;
    bool bValid;
    const char *pWhy;
  } cases[] = {
      {kCurrentHeaderText, true, "current"},
      {"0A" + kCurrentHeaderText.substr(2), true, "kind 17"},
      {" 2" + kCurrentHeaderText.substr(2), false, "blank in kind"},
      {"98" + kCurrentHeaderText.substr(2), true, "kind 98"},
      {"99" + kCurrentHeaderText.substr(2), false, "kind 99"},
      {"01 00004" + kCurrentHeaderText.substr(8), true, "kind 1, version 4"},
      {"02 00998" + kCurrentHeaderText.substr(8), true, "major 998"},
      {"02 00999" + kCurrentHeaderText.substr(8), false, "major 999"},
      {"02 00006.998" + kCurrentHeaderText.substr(12), true, "minor 998"},
      {"02 00006.999" + kCurrentHeaderText.substr(12), false, "minor 999"},
      {"02 00006.001" + kCurrentHeaderText.substr(12), true, "sub-version 1"},
      {WithByte(2, '_'), false, "byte 2"},
      {WithByte(8, ','), false, "byte 8"},
      {WithByte(12, '\t'), false, "byte 12"},
      {WithByte(15, '\x80'), false, "0x80 in title"},
      {WithByte(42, '\x7F'), false, "0x7F in title"},
      {WithByte(13, '\x1F'), false, "control in title"},
      {WithByte(13, '~'), true, "tilde in title"},
      {sZeroThenHigh, true, "zero at 20 ends the title"},
      {sAllZeroTitle, true, "empty title"},
      {WithByte(43, 'x'), true, "last byte not examined"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IsValidHeader(HeaderFrom(c.sText)), c.bValid) << c.pWhy;
    EXPECT_EQ(IsValidHeader(c.sText.data(), 43), c.bValid) << c.pWhy << " (43 bytes)";
  }
}

TEST(DataFileHeaderTest, FirstRecordOffsetByKind) {
  EXPECT_EQ(FirstRecordOffset(1), 43u);
  EXPECT_EQ(FirstRecordOffset(2), 44u);
  EXPECT_EQ(FirstRecordOffset(0), 0u);
  EXPECT_EQ(FirstRecordOffset(3), 0u);
  EXPECT_EQ(FirstRecordOffset(17), 0u);
}

// --- files -----------------------------------------------------------------

class DataFileTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(m_folder.Remove()); }
  void Put(const std::string &sContent) {
    CFile file;
    ASSERT_TRUE(file.Create(m_sPath));
    ASSERT_TRUE(file.Write(sContent.data(), sContent.size()));
  }
  std::string Content() {
    std::string sContent;
    EXPECT_TRUE(ReadWholeFile(m_sPath, sContent));
    return sContent;
  }
  static std::string Records(std::size_t uiCount, std::size_t uiSize = sizeof(SimpleRecord)) {
    std::string sBytes(uiCount * uiSize, '\0');
    for (std::size_t i = 0; i < sBytes.size(); ++i) sBytes[i] = static_cast<char>(i * 7 + 1);
    return sBytes;
  }
  DataFileHeaderCheck Check(bool bReadOnly = false) {
    CFile file;
    bool bOpened = bReadOnly ? file.OpenForReading(m_sPath) : file.OpenForReadWrite(m_sPath, FileLock::kWriter);
    EXPECT_TRUE(bOpened);
    return ReadDataFileHeader(file);
  }

  test::CTempFolder m_folder{"header"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sPath = m_folder.File("Simple.dat");
};

TEST_F(DataFileTest, CreateDataFileWritesOnlyTheHeaderAndReplacesAnOldFile) {
  Put(std::string(5000, 'x'));
  ASSERT_TRUE(CreateDataFile(m_sPath));
  EXPECT_EQ(Content(), kCurrentHeaderText);
}

TEST_F(DataFileTest, CreateDataFileFailsWhereNoFileCanBeMade) {
  EXPECT_FALSE(CreateDataFile(m_sFolder + "/missing/Simple.dat"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(CreateDataFile("/dev/full"));  // the header cannot be written
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(DataFileTest, EmptyFileGetsTheCurrentHeader) {
  Put("");
  DataFileHeaderCheck check = Check();
  EXPECT_TRUE(check.bCurrent);
  EXPECT_EQ(check.uiVersionMajor, 6u);
  EXPECT_EQ(check.uiVersionMinor, 0u);
  EXPECT_EQ(check.iError, 0);
  EXPECT_EQ(Content(), kCurrentHeaderText);
}

TEST_F(DataFileTest, PartialLastRecordIsCutOff) {
  const std::string sWhole = kCurrentHeaderText + Records(3);
  Put(sWhole + Records(1).substr(0, 100));
  DataFileHeaderCheck check = Check();
  EXPECT_TRUE(check.bCurrent);
  EXPECT_EQ(Content().size(), 44u + 3u * 621u);
  EXPECT_EQ(Content(), sWhole);

  // A file of whole records is left as it is.
  EXPECT_TRUE(Check().bCurrent);
  EXPECT_EQ(Content(), sWhole);
}

TEST_F(DataFileTest, HeaderWithoutRecordsButTrailingBytesIsCutToTheHeader) {
  Put(kCurrentHeaderText + "abc");
  EXPECT_TRUE(Check().bCurrent);
  EXPECT_EQ(Content(), kCurrentHeaderText);
}

TEST_F(DataFileTest, NotCurrentFilesAreReportedWithTheirVersionAndLeftAlone) {
  struct {
    std::string sContent;
    uint32_t uiMajor;
    uint32_t uiMinor;
    const char *pWhy;
  } cases[] = {
      {std::string(30, 'a'), 0, 0, "30 bytes"},
      {kCurrentHeaderText.substr(0, 43), 0, 0, "43 bytes"},
      {"02 00006.001" + kCurrentHeaderText.substr(12) + "tail", 6, 1, "sub-version 1"},
      {"02 00005.000" + kCurrentHeaderText.substr(12) + Records(1, 579) + "x", 5, 0, "version 5"},
      {"01 00006.000" + kCurrentHeaderText.substr(12, 31) + Records(1) + "xy", 6, 0, "kind 1"},
      {"02 00007.000" + kCurrentHeaderText.substr(12), 7, 0, "version 7"},
  };
  for (const auto &c : cases) {
    Put(c.sContent);
    DataFileHeaderCheck check = Check();
    EXPECT_FALSE(check.bCurrent) << c.pWhy;
    EXPECT_EQ(check.uiVersionMajor, c.uiMajor) << c.pWhy;
    EXPECT_EQ(check.uiVersionMinor, c.uiMinor) << c.pWhy;
    EXPECT_EQ(check.iError, 0) << c.pWhy;
    EXPECT_EQ(Content(), c.sContent) << c.pWhy;
  }
}

TEST_F(DataFileTest, AHeaderThatCannotBeWrittenIsNotReportedCurrent) {
  Put("");
  DataFileHeaderCheck check = Check(/*bReadOnly=*/true);
  EXPECT_FALSE(check.bCurrent);
  EXPECT_NE(check.iError, 0);
  EXPECT_EQ(Content(), "");
}

TEST_F(DataFileTest, APartialRecordThatCannotBeCutIsNotReportedCurrent) {
  const std::string sContent = kCurrentHeaderText + Records(2) + "partial";
  Put(sContent);
  DataFileHeaderCheck check = Check(/*bReadOnly=*/true);
  EXPECT_FALSE(check.bCurrent);
  EXPECT_NE(check.iError, 0);
  EXPECT_EQ(Content(), sContent);
}

TEST_F(DataFileTest, ACurrentFileOfWholeRecordsNeedsNoWriteAccess) {
  const std::string sContent = kCurrentHeaderText + Records(2);
  Put(sContent);
  DataFileHeaderCheck check = Check(/*bReadOnly=*/true);
  EXPECT_TRUE(check.bCurrent);
  EXPECT_EQ(check.iError, 0);
}

}  // namespace
}  // namespace qel
