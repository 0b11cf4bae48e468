#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel {
namespace {

class IniSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel_snapshot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_sFolder = pattern;
    m_sPath = m_sFolder + "/Mask.msk";
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(m_sFolder, error);
  }

  void WriteRaw(const std::string &sContent) {
    std::ofstream out(m_sPath, std::ios::binary | std::ios::trunc);
    out << sContent;
  }

  // Every read of the snapshot answers as the file object answers.
  void ExpectSameAnswers(const CIniFile &ini, const CIniSnapshot &snapshot, const std::vector<std::string> &sections,
                         const std::vector<std::string> &keys) {
    EXPECT_EQ(snapshot.ReadSections(), ini.ReadSections());
    for (const std::string &sSection : sections) {
      SCOPED_TRACE("section " + sSection);
      EXPECT_EQ(snapshot.SectionExists(sSection), ini.SectionExists(sSection));
      EXPECT_EQ(snapshot.ReadSectionKeys(sSection), ini.ReadSectionKeys(sSection));
      for (const std::string &sKey : keys) {
        SCOPED_TRACE("key " + sKey);
        EXPECT_EQ(snapshot.ReadString(sSection, sKey, "dflt"), ini.ReadString(sSection, sKey, "dflt"));
        EXPECT_EQ(snapshot.ReadInteger(sSection, sKey, -7), ini.ReadInteger(sSection, sKey, -7));
        EXPECT_EQ(snapshot.ReadBool(sSection, sKey, true), ini.ReadBool(sSection, sKey, true));
        EXPECT_EQ(snapshot.ReadBool(sSection, sKey, false), ini.ReadBool(sSection, sKey, false));
        EXPECT_EQ(snapshot.ValueExists(sSection, sKey), ini.ValueExists(sSection, sKey));
      }
    }
  }

  std::string m_sFolder;
  std::string m_sPath;
};

const std::vector<std::string> kSections = {"Exported items", "EXPORTED ITEMS", "Direction", "direction", "Empty",
                                            "Missing", "Call result", "Save format", "", "a"};
const std::vector<std::string> kKeys = {"Number items", "number ITEMS", "0", "1", "2", "07", "Input", "Other",
                                        "Format", "Title", "Missing", "", "x", "Spaced key"};

TEST_F(IniSnapshotTest, AnswersEveryReadAsTheFileDoes) {
  WriteRaw(
      "; comment\r\n"
      "[Exported items]\r\n"
      "Number items = 3\r\n"
      "0=13\r\n"
      "1 = +5\r\n"
      "number items=9\r\n"  // a second occurrence of a key: the first counts
      "2=abc\r\n"
      "07=4\r\n"
      "garbage line\r\n"
      "  Spaced key  =  value with blanks  \r\n"
      "[Direction]\r\n"
      "Input=1\r\n"
      "Other=0\r\n"
      "[Empty]\r\n"
      "[DIRECTION]\r\n"  // a later occurrence of a section is not read
      "Output=1\r\n"
      "Input=0\r\n"
      "[Save format]\r\n"
      "Format=99999999999\r\n"
      "Title=-1\r\n"
      "=no key\r\n"
      "[a]\r\n"
      "x=");
  const CIniFile ini(m_sPath);
  const CIniSnapshot snapshot = ini.ReadAll();
  EXPECT_TRUE(snapshot.IsLoaded());
  ExpectSameAnswers(ini, snapshot, kSections, kKeys);
  // A few answers spelled out.
  EXPECT_EQ(snapshot.ReadInteger("exported ITEMS", "NUMBER ITEMS", -1), 3);
  EXPECT_EQ(snapshot.ReadInteger("Exported items", "1", -1), 5);
  EXPECT_EQ(snapshot.ReadInteger("Exported items", "2", -1), -1);
  EXPECT_EQ(snapshot.ReadString("Exported items", "Spaced key", ""), "value with blanks");
  EXPECT_FALSE(snapshot.ReadBool("Direction", "Output", false));
  EXPECT_EQ(snapshot.ReadInteger("Save format", "Format", 0), 0);
  EXPECT_EQ(snapshot.ReadSections(),
            (std::vector<std::string>{"Exported items", "Direction", "Empty", "Save format", "a"}));
}

TEST_F(IniSnapshotTest, RandomFilesGiveTheSameAnswers) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"[Direction]", "[direction]", "[Exported items]", "[Empty]", "[a]",
                                           "Input=1",     "input = 0",   "Other=+1",         "0=5",     "1=x",
                                           "x=",          "07=3",        "; c",              "",        "junk",
                                           "[broken",     "Number items=2", " Title = 1 ",    "=1",      "[]"};
  for (int iRound = 0; iRound < 200; ++iRound) {
    std::string sContent;
    const int iLines = static_cast<int>(random() % 25);
    for (int i = 0; i < iLines; ++i) sContent += pieces[random() % pieces.size()] + (random() % 2 ? "\n" : "\r\n");
    WriteRaw(sContent);
    SCOPED_TRACE(sContent);
    const CIniFile ini(m_sPath);
    ExpectSameAnswers(ini, CIniSnapshot(m_sPath), kSections, kKeys);
    if (HasFailure()) return;
  }
}

TEST_F(IniSnapshotTest, KeepsTheMomentItWasTaken) {
  WriteRaw("[Save format]\nFormat=1\n");
  CIniFile ini(m_sPath);
  const CIniSnapshot snapshot = ini.ReadAll();
  ASSERT_TRUE(ini.WriteInteger("Save format", "Format", 0));
  ASSERT_TRUE(ini.WriteBool("Save format", "Title", true));
  EXPECT_EQ(snapshot.ReadInteger("Save format", "Format", 7), 1);
  EXPECT_FALSE(snapshot.ValueExists("Save format", "Title"));
  EXPECT_EQ(ini.ReadInteger("Save format", "Format", 7), 0);
}

TEST_F(IniSnapshotTest, InsideABatchSeesTheBatch) {
  WriteRaw("[Save format]\nFormat=1\n");
  CIniFile ini(m_sPath);
  CIniUpdate update(ini);
  ASSERT_TRUE(ini.WriteInteger("Save format", "Format", 0));
  EXPECT_EQ(ini.ReadAll().ReadInteger("Save format", "Format", 7), 0);
}

TEST_F(IniSnapshotTest, MissingOrUnreadableFileGivesDefaults) {
  const CIniSnapshot missing(m_sFolder + "/none.msk");
  EXPECT_TRUE(missing.IsLoaded());
  EXPECT_EQ(missing.ReadInteger("Exported items", "Number items", -1), -1);
  EXPECT_TRUE(missing.ReadSections().empty());

  const CIniSnapshot empty;
  EXPECT_EQ(empty.ReadString("a", "b", "d"), "d");
  EXPECT_FALSE(empty.SectionExists("a"));
  EXPECT_TRUE(empty.ReadSectionKeys("a").empty());

  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  WriteRaw("[Save format]\nFormat=1\n");
  ASSERT_EQ(chmod(m_sPath.c_str(), 0), 0);
  const CIniSnapshot unreadable(m_sPath);
  EXPECT_FALSE(unreadable.IsLoaded());
  EXPECT_EQ(unreadable.ReadInteger("Save format", "Format", 7), 7);
  EXPECT_FALSE(unreadable.SectionExists("Save format"));
}

}  // namespace
}  // namespace qel
