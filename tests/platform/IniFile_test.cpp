#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace qel {
namespace {

class IniFileTest : public ::testing::Test {
 protected:

  void WriteRaw(const std::string &sContent) { test::WriteFile(m_sPath, sContent); }
  std::string ReadRaw() const { return test::ReadFile(m_sPath); }
  std::vector<std::string> FolderEntries() const { return m_folder.Entries(); }

  test::CTempFolder m_folder{"ini"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sPath = m_folder.File("Collect.ini");
};

TEST_F(IniFileTest, SectionsAndKeysIgnoreLetterCase) {
  WriteRaw("[Setting]\nPort=2061\nShow Dummy=0\n");
  CIniFile ini(m_sPath);
  EXPECT_EQ(ini.ReadInteger("SETTING", "port", 1), 2061);
  EXPECT_FALSE(ini.ReadBool("setting", "SHOW DUMMY", true));
  ASSERT_TRUE(ini.WriteInteger("sEtTiNg", "PORT", 2062));
  // The key is replaced in place, not added a second time.
  EXPECT_EQ(ReadRaw(), "[Setting]\nPort=2062\nShow Dummy=0\n");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>({"Setting"}));
  EXPECT_EQ(ini.ReadSectionKeys("SETTING"), std::vector<std::string>({"Port", "Show Dummy"}));
}

TEST_F(IniFileTest, MissingOrUnreadableValuesGiveTheDefault) {
  WriteRaw(
      "[Setting]\n"
      "Empty=\n"
      "Text=abc\n"
      "Trailing=12abc\n"
      "Hex=0x10\n"
      "Huge=99999999999\n"
      "Negative=-7\n"
      "Plus=+8\n"
      "Spaced =  42  \n"
      "Two=2\n");
  CIniFile ini(m_sPath);
  struct {
    const char *pKey;
    int iExpected;
  } const cases[] = {{"Missing", 5}, {"Empty", 5},     {"Text", 5},  {"Trailing", 5}, {"Hex", 5},
                     {"Huge", 5},    {"Negative", -7}, {"Plus", 8},  {"Spaced", 42},  {"Two", 2}};
  for (const auto &c : cases) EXPECT_EQ(ini.ReadInteger("Setting", c.pKey, 5), c.iExpected) << c.pKey;
  EXPECT_EQ(ini.ReadInteger("No such section", "Two", 5), 5);
  // Booleans are integers, non-zero is true.
  EXPECT_TRUE(ini.ReadBool("Setting", "Two", false));
  EXPECT_TRUE(ini.ReadBool("Setting", "Text", true));
  EXPECT_FALSE(ini.ReadBool("Setting", "Text", false));
  EXPECT_EQ(ini.ReadString("Setting", "Spaced", "x"), "42");
  EXPECT_EQ(ini.ReadString("Setting", "Empty", "x"), "");
  EXPECT_EQ(ini.ReadString("Setting", "Missing", "x"), "x");

  CIniFile missing(m_sFolder + "/none.ini");
  EXPECT_EQ(missing.ReadString("Setting", "Port", "d"), "d");
  EXPECT_TRUE(missing.ReadSections().empty());
}

TEST_F(IniFileTest, WritesKeepUntouchedLinesAsTheyWere) {
  const std::string sOriginal =
      "; written by hand\r\n"
      "[Setting]\r\n"
      "Port = 2060\r\n"
      "Unknown=keep me\r\n"
      "\r\n"
      "[Toolbars]\r\n"
      "# another comment\r\n"
      "Menu Left=11\r\n"
      "garbage line without equals\r\n"
      "[Connection 0]\r\n"
      "Name=PBX";  // no line ending at the end
  WriteRaw(sOriginal);
  CIniFile ini(m_sPath);
  ASSERT_TRUE(ini.WriteString("Setting", "WindowState", "2"));
  ASSERT_TRUE(ini.WriteString("Connection 0", "Port", "2061"));
  ASSERT_TRUE(ini.WriteString("New Section", "Key", "value with = sign"));
  EXPECT_EQ(ReadRaw(),
            "; written by hand\r\n"
            "[Setting]\r\n"
            "Port = 2060\r\n"
            "Unknown=keep me\r\n"
            "WindowState=2\r\n"
            "\r\n"
            "[Toolbars]\r\n"
            "# another comment\r\n"
            "Menu Left=11\r\n"
            "garbage line without equals\r\n"
            "[Connection 0]\r\n"
            "Name=PBX\r\n"
            "Port=2061\r\n"
            "\r\n"
            "[New Section]\r\n"
            "Key=value with = sign\r\n");
  EXPECT_EQ(ini.ReadString("new section", "key", ""), "value with = sign");
  EXPECT_EQ(ini.ReadInteger("Setting", "Port", 0), 2060);

  // Writing the value a key already has leaves the file byte for byte alone.
  const std::string sBefore = ReadRaw();
  ASSERT_TRUE(ini.WriteInteger("Toolbars", "Menu Left", 11));
  EXPECT_EQ(ReadRaw(), sBefore);
}

TEST_F(IniFileTest, FirstOccurrenceOfADuplicateCounts) {
  WriteRaw("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");
  CIniFile ini(m_sPath);
  EXPECT_EQ(ini.ReadInteger("A", "K", 0), 1);
  EXPECT_EQ(ini.ReadInteger("A", "j", 0), 0);  // the second [a] is not looked into
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>({"A"}));
  ASSERT_TRUE(ini.WriteInteger("a", "k", 9));
  EXPECT_EQ(ReadRaw(), "[A]\nk=9\nk=2\n[a]\nk=3\nj=4\n");
  ASSERT_TRUE(ini.EraseKey("A", "K"));
  EXPECT_EQ(ReadRaw(), "[A]\n[a]\nk=3\nj=4\n");
  ASSERT_TRUE(ini.EraseSection("a"));
  EXPECT_EQ(ReadRaw(), "");
}

TEST_F(IniFileTest, EraseKeyAndSection) {
  WriteRaw("[Setting]\nPort=1\nKeep=2\n\n[Connection 0]\nName=A\n\n[Connection 1]\nName=B\n[Header setting]\nx=1\n");
  CIniFile ini(m_sPath);
  ASSERT_TRUE(ini.EraseKey("setting", "port"));
  EXPECT_FALSE(ini.ValueExists("Setting", "Port"));
  EXPECT_TRUE(ini.ValueExists("Setting", "Keep"));
  // Erasing what is not there succeeds and changes nothing.
  const std::string sBefore = ReadRaw();
  EXPECT_TRUE(ini.EraseKey("Setting", "Port"));
  EXPECT_TRUE(ini.EraseSection("Nowhere"));
  EXPECT_EQ(ReadRaw(), sBefore);

  for (const std::string &sSection : ini.ReadSections()) {
    if (sSection != "Setting" && sSection != "Header setting") {
      ASSERT_TRUE(ini.EraseSection(sSection));
    }
  }
  EXPECT_EQ(ReadRaw(), "[Setting]\nKeep=2\n\n[Header setting]\nx=1\n");
  EXPECT_FALSE(ini.SectionExists("Connection 0"));
  EXPECT_TRUE(ini.ReadSectionKeys("Connection 1").empty());
}

TEST_F(IniFileTest, NewFileAndAtomicReplacementLeaveNoTemporaryFile) {
  CIniFile ini(m_sPath);
  ASSERT_TRUE(ini.WriteBool("Setting", "IsTray", true));
  ASSERT_TRUE(ini.WriteBool("Setting", "Show Dummy", false));
  ASSERT_TRUE(ini.WriteString("Setting", "Name", ""));
  EXPECT_EQ(ReadRaw(), "[Setting]\nIsTray=1\nShow Dummy=0\nName=\n");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>({"Collect.ini"}));

  // Each write replaces the file (a new inode): readers never see half a file.
  struct stat before {};
  ASSERT_EQ(stat(m_sPath.c_str(), &before), 0);
  ASSERT_TRUE(ini.WriteInteger("Setting", "Port", 7));
  struct stat after {};
  ASSERT_EQ(stat(m_sPath.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>({"Collect.ini"}));
}

TEST_F(IniFileTest, OwnerOnlyFilesAreMode0600) {
  CIniFile ini(m_sPath, CIniFile::EAccess::kOwnerOnly);
  ASSERT_TRUE(ini.WriteString("Setting", "Default Key", "00"));
  struct stat status {};
  ASSERT_EQ(stat(m_sPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A file that was readable by others is tightened at the next write.
  ASSERT_EQ(chmod(m_sPath.c_str(), 0644), 0);
  ASSERT_TRUE(ini.WriteString("Setting", "Internal Key", "11"));
  ASSERT_EQ(stat(m_sPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Without the option an existing file keeps its mode.
  ASSERT_EQ(chmod(m_sPath.c_str(), 0640), 0);
  CIniFile plain(m_sPath);
  ASSERT_TRUE(plain.WriteString("Setting", "Port", "1"));
  ASSERT_EQ(stat(m_sPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(IniFileTest, MissingFolderFailsCleanly) {
  CIniFile ini(m_sFolder + "/no/such/folder/Collect.ini");
  EXPECT_FALSE(ini.WriteString("Setting", "Port", "1"));
  EXPECT_FALSE(ini.LastErrorText().empty());
  EXPECT_EQ(ini.ReadInteger("Setting", "Port", 3), 3);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>());
}

TEST_F(IniFileTest, AnUnreadableFileIsNeverReplaced) {
  // Something that exists under the name but cannot be read as a file.
  ASSERT_EQ(mkdir(m_sPath.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((m_sPath + "/inside").c_str(), 0700), 0);
  CIniFile ini(m_sPath);
  EXPECT_EQ(ini.ReadInteger("Setting", "Port", 1), 1);
  EXPECT_FALSE(ini.WriteInteger("Setting", "Other", 2));
  EXPECT_FALSE(ini.EraseSection("Setting"));
  struct stat status {};
  ASSERT_EQ(stat((m_sPath + "/inside").c_str(), &status), 0);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>({"Collect.ini"}));
}

TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheFileAreRefused) {
  WriteRaw("[Setting]\nPort=5\n");
  CIniFile ini(m_sPath);
  struct {
    const char *pSection;
    const char *pKey;
    const char *pValue;
  } const cases[] = {
      {"Setting", "Name", "line\r\n[Injected]"},
      {"Setting", "Name", "a\nb"},
      {"Setting", "Key=x", "1"},
      {"Setting", "", "1"},
      {"Setting", "[Key", "1"},
      {"Setting", ";Key", "1"},
      {"Setting", " Key", "1"},
      {"Sec]tion", "Key", "1"},
      {"", "Key", "1"},
      {"Se\nction", "Key", "1"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(ini.WriteString(c.pSection, c.pKey, c.pValue)) << c.pSection << "/" << c.pKey;
  }
  EXPECT_EQ(ReadRaw(), "[Setting]\nPort=5\n");
}

TEST_F(IniFileTest, BatchStoresOnceAtTheEnd) {
  WriteRaw("[Setting]\nPort=5\n[Connection 0]\nName=Old\n");
  CIniFile ini(m_sPath);
  {
    CIniUpdate update(ini);
    ASSERT_TRUE(ini.EraseSection("Connection 0"));
    ASSERT_TRUE(ini.WriteInteger("Setting", "NumberOfConnections", 1));
    ASSERT_TRUE(ini.WriteString("Connection 0", "Name", "New"));
    // Reads inside the batch see its changes; the file does not yet.
    EXPECT_EQ(ini.ReadString("Connection 0", "Name", ""), "New");
    EXPECT_EQ(ReadRaw(), "[Setting]\nPort=5\n[Connection 0]\nName=Old\n");
    EXPECT_TRUE(update.Commit());
  }
  EXPECT_EQ(ReadRaw(), "[Setting]\nPort=5\nNumberOfConnections=1\n\n[Connection 0]\nName=New\n");

  CIniFile broken(m_sFolder + "/missing/x.ini");
  broken.BeginUpdate();
  EXPECT_TRUE(broken.WriteInteger("A", "b", 1));  // collected, not yet stored
  EXPECT_FALSE(broken.EndUpdate());

  // One refused write fails the whole batch: nothing of it is stored.
  const std::string sBefore = ReadRaw();
  {
    CIniUpdate update(ini);
    ASSERT_TRUE(ini.EraseSection("Connection 0"));
    EXPECT_FALSE(ini.WriteString("Connection 0", "Name", "a\nb"));
    EXPECT_FALSE(update.Commit());
  }
  EXPECT_EQ(ReadRaw(), sBefore);
}

TEST_F(IniFileTest, WritesFromSeveralThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      CIniFile ini(m_sPath);  // separate objects on the same file
      for (int i = 0; i < kWrites; ++i) {
        ini.WriteInteger("Thread " + std::to_string(t), "Key " + std::to_string(i), i);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  CIniFile ini(m_sPath);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ini.ReadSectionKeys("Thread " + std::to_string(t)).size(), static_cast<std::size_t>(kWrites));
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>({"Collect.ini"}));
}

TEST_F(IniFileTest, AWriteChangesOnlyItsOwnValueInArbitraryFiles) {
  // Files made of the characters that matter to the layout, in any order.
  std::mt19937 random(20261224);
  const std::string sAlphabet = "[]=;# \t\r\n\nabSK";
  for (int iRound = 0; iRound < 300; ++iRound) {
    std::string sContent;
    const int iLength = static_cast<int>(random() % 80);
    for (int i = 0; i < iLength; ++i) sContent += sAlphabet[random() % sAlphabet.size()];
    WriteRaw(sContent);
    CIniFile ini(m_sPath);
    auto values = [&ini] {
      std::vector<std::string> all;
      for (const std::string &sSection : ini.ReadSections()) {
        for (const std::string &sKey : ini.ReadSectionKeys(sSection)) {
          all.push_back(sSection + "|" + sKey + "|" + ini.ReadString(sSection, sKey, "<none>"));
        }
      }
      return all;
    };
    std::vector<std::string> expected = values();
    ASSERT_TRUE(ini.WriteString("S", "K", "v")) << sContent;
    EXPECT_EQ(ini.ReadString("s", "k", ""), "v") << sContent;
    std::vector<std::string> after = values();
    // Everything else reads as before.
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const std::string &s) { return s.size() >= 4 && (s.rfind("S|K|", 0) == 0 ||
                                                                                    s.rfind("S|k|", 0) == 0 ||
                                                                                    s.rfind("s|K|", 0) == 0 ||
                                                                                    s.rfind("s|k|", 0) == 0); }),
                after.end());
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string &s) { return s.rfind("S|K|", 0) == 0 ||
                                                                    s.rfind("S|k|", 0) == 0 ||
                                                                    s.rfind("s|K|", 0) == 0 ||
                                                                    s.rfind("s|k|", 0) == 0; }),
                   expected.end());
    EXPECT_EQ(after, expected) << sContent;
    ASSERT_TRUE(ini.EraseKey("S", "K"));
    EXPECT_EQ(ini.ReadString("S", "K", "<none>"), "<none>") << sContent;
  }
}

TEST(IniPathForProgram, ReplacesTheExtension) {
  EXPECT_EQ(IniPathForProgram("/opt/qel/Collect"), "/opt/qel/Collect.ini");
  EXPECT_EQ(IniPathForProgram("/opt/qel/Collect.exe"), "/opt/qel/Collect.ini");
  EXPECT_EQ(IniPathForProgram("/opt/q.el/Extract"), "/opt/q.el/Extract.ini");
  EXPECT_EQ(IniPathForProgram("/opt/qel/.hidden"), "/opt/qel/.hidden.ini");
}

}  // namespace
}  // namespace qel
