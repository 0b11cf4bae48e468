// The connection sections of Collect.ini: loading checks, saving, and the command-line changes.
#include "collector/ConnectionEntries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

class ConnectionEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override { CKeyProvider::ResetToBuiltIn(); }
  void WriteFile(const std::string &sText) { test::WriteFile(m_sPath, sText); }
  std::string ReadFile() { return test::ReadFile(m_sPath); }
  std::string EncipheredHex(const std::vector<std::uint8_t> &clear) {
    std::uint8_t aucOut[200];
    std::size_t uiLength = sizeof aucOut;
    EXPECT_TRUE(m_cipher.Encrypt(clear.data(), clear.size(), aucOut, uiLength));
    return HexText(aucOut, uiLength);
  }

  test::CTempFolder m_folder{"entries"};
  const std::string m_sPath = m_folder.File("Collect.ini");
  TInternalCipher m_cipher;
};

TEST_F(ConnectionEntriesTest, LoadingChecksEachEntryAndTheRowsBeforeIt) {
  WriteFile(
      "[Setting]\nNumberOfConnections=9\n"
      "[Connection 0]\nName=A\nIPAddress=10.0.0.1\nPort=2060\nAutoStart=1\nCipher=2\n"
      "[Connection 1]\nName=B\nIPAddress=10.0.0.1\nPort=2060\n"           // same address and port as A
      "[Connection 2]\nName=A\nIPAddress=10.0.0.2\nPort=2060\n"           // same name as A
      "[Connection 3]\nName=D\nIPAddress=10.0.0.1\nPort=2061\nCipher=1\nDefaultKey=1\n"
      "[Connection 4]\nName=E\nIPAddress=\nPort=1\n"                    // no address; section 5 missing
      "[Connection 6]\nName=G\nIPAddress=10.0.0.3\nPort=65536\n"        // no TCP port
      "[Connection 7]\nName=H\nIPAddress=10.0.0.4\nPort=-2060\n"
      "[Connection 8]\nName=I\nIPAddress=10.0.0.5\nPort=65535\n");
  CIniFile ini(m_sPath);
  const auto entries = ReadConnectionEntries(ini, m_cipher);
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_TRUE(entries[0].valid);
  EXPECT_EQ(entries[0].values.cipher, 0);  // Cipher=2 loads as no cipher
  EXPECT_TRUE(entries[0].values.autostart);
  EXPECT_FALSE(entries[1].valid);
  EXPECT_FALSE(entries[2].valid);
  EXPECT_TRUE(entries[3].valid);
  EXPECT_TRUE(entries[3].values.defaultKey);
  EXPECT_FALSE(entries[4].valid);
  EXPECT_FALSE(entries[5].valid);
  EXPECT_EQ(entries[5].values.name, "");
  EXPECT_FALSE(entries[6].valid);
  EXPECT_FALSE(entries[7].valid);
  EXPECT_TRUE(entries[8].valid);
}

TEST_F(ConnectionEntriesTest, KeyTexts) {
  const std::vector<std::uint8_t> key16(16, 'k');
  const std::string sGood = EncipheredHex(key16);
  std::string sLower = sGood;
  for (auto &c : sLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string s20 = EncipheredHex(std::vector<std::uint8_t>(20, 'x'));
  struct {
    std::string sCipher, sKey;
    bool bValid;
    std::size_t uiKeyLength;
  } cases[] = {
      {"1", sGood, true, 16},
      {"1", sLower, true, 16},                   // lower-case digits are accepted
      {"1", sGood.substr(1), false, 0},          // odd length
      {"1", "G" + sGood.substr(1), false, 0},    // not a hexadecimal digit
      {"1", sGood.substr(0, 30), false, 0},      // cannot be deciphered
      {"1", s20, true, 0},                       // deciphers to 20 bytes: no key, still valid
      {"1", "", true, 0},
      {"0", "nonsense", true, 0},                // no cipher: the key is not looked at
      {"1", std::string(242, 'A'), false, 0},    // longer than the key buffer
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sCipher + " " + c.sKey);
    WriteFile("[Setting]\nNumberOfConnections=1\n[Connection 0]\nName=A\nIPAddress=h\nPort=1\nCipher=" + c.sCipher +
              "\nKey=" + c.sKey + "\n");
    CIniFile ini(m_sPath);
    const auto entry = ReadConnectionSection(ini, 0, m_cipher);
    EXPECT_EQ(entry.valid, c.bValid);
    EXPECT_EQ(entry.values.key.size(), c.uiKeyLength);
    if (c.uiKeyLength == 16) {
      EXPECT_EQ(entry.values.key, key16);
    }
  }
}

TEST_F(ConnectionEntriesTest, SavingKeepsTheKeyChoiceAndEnciphersUserKeys) {
  WriteFile(
      "[Setting]\nShow Dummy=0\nNumberOfConnections=9\n[Header setting]\nSort method=3\n"
      "[Toolbars]\nMenu Left=11\n[Call events setting]\n0=1,80\n[Connection 8]\nName=stale\n");
  CIniFile ini(m_sPath);
  SConnectionValues user;
  user.name = "User";
  user.address = "pbx.example";
  user.port = 2060;
  user.cipher = 1;
  user.defaultKey = false;
  user.key = std::vector<std::uint8_t>(24, 'u');
  SConnectionValues def = user;
  def.name = "Default";
  def.port = 2061;
  def.defaultKey = true;
  def.key.clear();
  ASSERT_TRUE(WriteConnectionEntries(ini, {user, def}, m_cipher, ESaveScope::kEntriesAndSettings));

  const std::string sText = ReadFile();
  EXPECT_EQ(sText.find("uuuu"), std::string::npos);
  EXPECT_EQ(sText.find("Toolbars"), std::string::npos);
  EXPECT_EQ(sText.find("Call events setting"), std::string::npos);
  EXPECT_EQ(sText.find("stale"), std::string::npos);
  EXPECT_NE(sText.find("Sort method=3"), std::string::npos);
  EXPECT_NE(sText.find("Show Dummy=0"), std::string::npos);

  const auto entries = ReadConnectionEntries(ini, m_cipher);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].valid);
  EXPECT_FALSE(entries[0].values.defaultKey);
  EXPECT_EQ(entries[0].values.key, user.key);
  EXPECT_TRUE(entries[1].values.defaultKey);
  EXPECT_TRUE(entries[1].values.key.empty());
  const std::string sKey = ini.ReadString("Connection 0", "Key", "");
  EXPECT_EQ(sKey.size(), 64u);  // 24 bytes enciphered into 32, upper-case hexadecimal
  for (char c : sKey) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(ini.ReadString("Connection 1", "Key", "x"), "");
}

TEST_F(ConnectionEntriesTest, CommandLineChangesTouchOnlyTheConnectionSections) {
  const std::string sBefore =
      "; kept comment\n[Setting]\nPort=2060\nNumberOfConnections=3\n[Toolbars]\nMenu Left=11\n"
      "[Connection 0]\nName=A\nIPAddress=a\nPort=1\n"
      "[Connection 1]\nName=B\nIPAddress=b\nPort=2\nKey=odd\n"
      "[Connection 2]\nName=C\nIPAddress=c\nPort=3\n"
      "[Call events setting]\n0=1,80\n";
  WriteFile(sBefore);
  CIniFile ini(m_sPath);
  ASSERT_TRUE(RemoveConnectionEntry(ini, 0));
  EXPECT_EQ(ReadNumberOfConnections(ini), 2);
  EXPECT_EQ(ini.ReadString("Connection 0", "Name", ""), "B");
  EXPECT_EQ(ini.ReadString("Connection 0", "Key", ""), "odd");
  EXPECT_EQ(ini.ReadString("Connection 1", "Name", ""), "C");
  EXPECT_FALSE(ini.SectionExists("Connection 2"));

  SConnectionValues added;
  added.name = "D";
  added.address = "d";
  added.port = 4;
  ASSERT_TRUE(AppendConnectionEntry(ini, added, m_cipher));
  EXPECT_EQ(ReadNumberOfConnections(ini), 3);
  EXPECT_EQ(ini.ReadString("Connection 2", "Name", ""), "D");
  const std::string sAfter = ReadFile();
  EXPECT_NE(sAfter.find("; kept comment"), std::string::npos);
  EXPECT_NE(sAfter.find("[Toolbars]\nMenu Left=11\n"), std::string::npos);
  EXPECT_NE(sAfter.find("[Call events setting]\n0=1,80\n"), std::string::npos);
  EXPECT_FALSE(RemoveConnectionEntry(ini, 3));
}

// A damaged count never makes millions of rows, and never hides a stored section.
TEST_F(ConnectionEntriesTest, NumberOfConnectionsIsBounded) {
  struct Case {
    std::string sCount, sSections;
    int iRows;
  } const cases[] = {
      {"3", "[Connection 0]\n[Connection 1]\n", 3},
      {"-5", "", 0},
      {"1024", "", 1024},
      {"2000000000", "[Connection 0]\n", kMaxRowsWithoutSections},
      {"2000000000", "[Connection 1500]\n", 1501},
      {"1400", "[Connection 1500]\n", 1400},
      {"2000000000", "[Connection 99999999]\n", kMaxConnectionRows},
  };
  for (const Case &c : cases) {
    WriteFile("[Setting]\nNumberOfConnections=" + c.sCount + "\n" + c.sSections);
    EXPECT_EQ(ReadNumberOfConnections(CIniFile(m_sPath)), c.iRows) << c.sCount << " " << c.sSections;
  }
}

// An entry the file cannot hold (a line break in a value) is refused whole.
TEST_F(ConnectionEntriesTest, AnEntryThatCannotBeStoredLeavesTheFileAsItWas) {
  const std::string sBefore = "[Setting]\nNumberOfConnections=1\n[Connection 0]\nName=A\nIPAddress=a\nPort=1\n";
  WriteFile(sBefore);
  CIniFile ini(m_sPath);
  SConnectionValues added;
  added.name = "B\nName=C";
  added.address = "b";
  added.port = 2;
  EXPECT_FALSE(AppendConnectionEntry(ini, added, m_cipher));
  EXPECT_EQ(ReadFile(), sBefore);
}

}  // namespace
}  // namespace qel

#include "collector/GeneralSettings.h"

namespace qel {
namespace {

TEST_F(ConnectionEntriesTest, WindowAndToolbarKeys) {
  WriteFile("[Setting]\nWindowState=2\nIsTray=1\n[Toolbars]\nMenu Width=100\nTools Float=1\n");
  CIniFile ini(m_sPath);
  const auto window = LoadWindowSettings(ini, 33, 44);
  EXPECT_EQ(window.windowState, 2);
  EXPECT_TRUE(window.isTray);
  EXPECT_EQ(window.top, 33);
  EXPECT_EQ(window.left, 44);
  EXPECT_EQ(window.height, 340);
  EXPECT_EQ(window.width, 626);
  EXPECT_EQ(LoadToolbarSettings(ini, EToolbar::kMenu).width, 220);  // raised to the menu's minimum
  EXPECT_TRUE(LoadToolbarSettings(ini, EToolbar::kTools).floating);
  const auto standard = LoadToolbarSettings(ini, EToolbar::kStandard);
  EXPECT_EQ(standard.left, 237);
  EXPECT_EQ(standard.width, 162);
  EXPECT_TRUE(standard.visible);
  SWindowSettings minimised = window;
  minimised.windowState = 1;
  ASSERT_TRUE(SaveWindowSettings(ini, minimised));
  EXPECT_EQ(ini.ReadInteger("Setting", "WindowState", -1), 0);
}

}  // namespace
}  // namespace qel
