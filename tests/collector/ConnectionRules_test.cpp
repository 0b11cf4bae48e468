// The checks of a connection entry, the typed key's padding and the key-length rules.
#include "collector/ConnectionRules.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using Focus = SEntryCheckFailure::Focus;

struct SCheckCase {
  const char *pName;
  const char *pAddress;
  const char *pPort;
  STypedKey key;
  int iExpected;  // message number, 0 = accepted
  Focus focus;
};

TEST(ConnectionEntryChecks, OrderAndMessages) {
  const std::vector<SEntryIdentity> others = {{"Exchange", "10.0.0.1", 2060}};
  const std::string s26(26, 'x');
  const std::string s25(25, 'x');
  const SCheckCase cases[] = {
      {"", "h", "1", {}, 25, Focus::Name},
      {s26.c_str(), "h", "1", {}, 25, Focus::Name},
      {s25.c_str(), "h", "1", {}, 0, Focus::None},
      {"EXCHANGE", "h", "1", {}, 36, Focus::Name},
      {"Other", "", "1", {}, 26, Focus::Address},
      {"Other", "h", "0", {}, 5, Focus::Port},
      {"Other", "h", "65536", {}, 5, Focus::Port},
      {"Other", "h", "abc", {}, 5, Focus::Port},
      {"Other", "h", "", {}, 5, Focus::Port},
      {"Other", "h", "-1", {}, 5, Focus::Port},
      {"Other", "h", "65535", {}, 0, Focus::None},
      {"Other", "h", "1", {true, true, "1234567"}, 13, Focus::Key},
      {"Other", "h", "1", {true, true, "12345678"}, 0, Focus::None},
      {"Other", "h", "1", {true, true, ""}, 0, Focus::None},
      {"Other", "h", "1", {false, true, "1"}, 0, Focus::None},
      {"Other", "h", "1", {true, true, "1234 5678"}, 18, Focus::Key},
      {"Other", "h", "1", {true, true, "1234567\x7f"}, 18, Focus::Key},
      {"Other", "h", "1", {true, false, "12345678\xb5"}, 18, Focus::Key},
      {"Other", "10.0.0.1", "2060", {}, 37, Focus::None},
      {"Other", "10.0.0.1", "2061", {}, 0, Focus::None},
      {"Other", "10.0.0.1 ", "2060", {}, 0, Focus::None},
  };
  for (const auto &c : cases) {
    const auto failure = CheckConnectionEntry(c.pName, c.pAddress, c.pPort, c.key, others);
    SCOPED_TRACE(std::string(c.pName) + "|" + c.pAddress + "|" + c.pPort + "|" + c.key.text);
    if (c.iExpected == 0) {
      EXPECT_FALSE(failure.has_value());
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->messageNumber, c.iExpected);
      EXPECT_EQ(failure->focus, c.focus);
    }
  }
}

TEST(ConnectionTypedKey, PaddedToTheNextKeySize) {
  const std::string sPad = KeyPad();
  ASSERT_EQ(sPad.size(), 32u);
  for (char c : sPad) EXPECT_TRUE(c >= 33 && c <= 126);

  auto k8 = PadTypedKey("abcdefgh");
  ASSERT_EQ(k8.size(), 16u);
  EXPECT_EQ(std::string(k8.begin(), k8.end()), "abcdefgh" + sPad.substr(8, 8));
  EXPECT_EQ(PadTypedKey(std::string(20, 'k')).size(), 24u);
  EXPECT_EQ(PadTypedKey(std::string(16, 'k')).size(), 16u);
  EXPECT_EQ(PadTypedKey(std::string(25, 'k')).size(), 32u);
  const auto k32 = PadTypedKey(std::string(32, 'k'));
  EXPECT_EQ(std::string(k32.begin(), k32.end()), std::string(32, 'k'));
  EXPECT_TRUE(PadTypedKey("").empty());
}

TEST(ConnectionUserKey, StoredLengthRule) {
  EXPECT_EQ(StoredUserKeyLength(40), 32u);
  EXPECT_EQ(StoredUserKeyLength(32), 32u);
  EXPECT_EQ(StoredUserKeyLength(31), 24u);
  EXPECT_EQ(StoredUserKeyLength(24), 24u);
  EXPECT_EQ(StoredUserKeyLength(20), 16u);
  EXPECT_EQ(StoredUserKeyLength(15), 0u);
}

TEST(ConnectionAddress, DottedIpv4OrHostName) {
  EXPECT_TRUE(IsDottedIpv4Address("10.0.0.1"));
  EXPECT_TRUE(IsDottedIpv4Address("255.255.255.255"));
  EXPECT_FALSE(IsDottedIpv4Address("10.0.0.300"));
  EXPECT_FALSE(IsDottedIpv4Address("0.1.2.3"));
  EXPECT_FALSE(IsDottedIpv4Address("10.0.0"));
  EXPECT_FALSE(IsDottedIpv4Address("10.0.0.1.5"));
  EXPECT_FALSE(IsDottedIpv4Address("10..0.1"));
  EXPECT_FALSE(IsDottedIpv4Address("localhost"));
}

TEST(ConnectionKeyHex, RoundTripAndRejects) {
  const std::uint8_t aBytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(HexText(aBytes, 3), "00AB7F");
  EXPECT_EQ(ParseHexText("00ab7F", 240), std::vector<std::uint8_t>(aBytes, aBytes + 3));
  EXPECT_FALSE(ParseHexText("ABC", 240));
  EXPECT_FALSE(ParseHexText("AG", 240));
  EXPECT_FALSE(ParseHexText(std::string(242, 'A'), 240));
  EXPECT_TRUE(ParseHexText(std::string(240, 'A'), 240));
}

}  // namespace
}  // namespace qel
