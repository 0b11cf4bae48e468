// The message padding rule, the keying rules, the internal cipher and the key provider.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"

namespace {

using qel::CKeyProvider;
using qel::TInternalCipher;
using qel::TRC6;

std::vector<uint8_t> Sequence(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = Sequence(32);
    ASSERT_TRUE(rc6.SetKey(key.data(), key.size()));
  }
  TRC6 rc6;
};

TEST_F(CipherTest, EncryptedLengthsAndRoundTrip) {
  const struct {
    size_t clear, cipher;
  } cases[] = {{1, 16}, {15, 16}, {16, 17}, {17, 32}, {48, 49}, {52, 64}, {64, 65}, {2045, 2048}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.clear);
    const auto clear = Sequence(c.clear);
    std::vector<uint8_t> cipher(c.cipher + 16);
    size_t produced = cipher.size();
    ASSERT_TRUE(rc6.Encrypt(clear.data(), clear.size(), cipher.data(), produced));
    EXPECT_EQ(produced, c.cipher);
    EXPECT_EQ(TRC6::EncryptedLength(c.clear), c.cipher);
    std::vector<uint8_t> back(c.clear);
    size_t clearLength = back.size();
    ASSERT_TRUE(rc6.Decrypt(cipher.data(), produced, back.data(), clearLength));
    EXPECT_EQ(clearLength, c.clear);
    EXPECT_EQ(back, clear);
  }
}

TEST_F(CipherTest, InPlace) {
  for (size_t n : {5u, 16u, 33u}) {
    const auto clear = Sequence(n, 7);
    std::vector<uint8_t> buffer(clear);
    buffer.resize(64);
    size_t produced = buffer.size();
    ASSERT_TRUE(rc6.Encrypt(buffer.data(), n, buffer.data(), produced));
    size_t clearLength = buffer.size();
    ASSERT_TRUE(rc6.Decrypt(buffer.data(), produced, buffer.data(), clearLength));
    ASSERT_EQ(clearLength, n);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), clear);
  }
}

TEST_F(CipherTest, CapacityRules) {
  const auto clear = Sequence(16);
  uint8_t out[32];
  size_t capacity = 16;
  EXPECT_FALSE(rc6.Encrypt(clear.data(), 16, out, capacity)) << "16 bytes need 17";
  capacity = 17;
  ASSERT_TRUE(rc6.Encrypt(clear.data(), 16, out, capacity));
  EXPECT_EQ(capacity, 17u);

  // Decrypt of 17 bytes gives 16; too small an output fails.
  uint8_t back[16];
  size_t clearLength = 15;
  EXPECT_FALSE(rc6.Decrypt(out, 17, back, clearLength));
  clearLength = 16;
  ASSERT_TRUE(rc6.Decrypt(out, 17, back, clearLength));
  EXPECT_EQ(clearLength, 16u);

  size_t small = 15;
  EXPECT_FALSE(rc6.Encrypt(clear.data(), 1, out, small)) << "one byte needs a whole block";
}

TEST_F(CipherTest, DecryptRejectsBadForms) {
  uint8_t buffer[64] = {};
  size_t capacity = sizeof buffer;
  // Neither a multiple of 16 nor one more.
  for (size_t n : {2u, 15u, 18u, 31u, 34u}) {
    capacity = sizeof buffer;
    EXPECT_FALSE(rc6.Decrypt(buffer, n, buffer, capacity)) << n;
  }
  // A pad count above 15: 32 bytes whose last clear byte is 20.
  uint8_t block[16] = {};
  block[15] = 20;
  uint8_t cipher[32];
  rc6.EncryptBlock(block, cipher);
  rc6.EncryptBlock(block, cipher + 16);
  capacity = sizeof buffer;
  EXPECT_FALSE(rc6.Decrypt(cipher, 32, buffer, capacity));
  // Pad count 15 is the largest accepted.
  block[15] = 15;
  rc6.EncryptBlock(block, cipher + 16);
  capacity = sizeof buffer;
  ASSERT_TRUE(rc6.Decrypt(cipher, 32, buffer, capacity));
  EXPECT_EQ(capacity, 17u);
}

TEST(Cipher, UnkeyedAndEmptyInputFail) {
  TRC6 unkeyed;
  uint8_t in[16] = {}, out[32];
  size_t capacity = sizeof out;
  EXPECT_FALSE(unkeyed.IsKeyed());
  EXPECT_FALSE(unkeyed.Encrypt(in, 16, out, capacity));
  capacity = sizeof out;
  EXPECT_FALSE(unkeyed.Decrypt(in, 16, out, capacity));

  TRC6 keyed;
  const auto key = Sequence(16);
  ASSERT_TRUE(keyed.SetKey(key.data(), key.size()));
  capacity = sizeof out;
  EXPECT_FALSE(keyed.Encrypt(in, 0, out, capacity));
  capacity = sizeof out;
  EXPECT_FALSE(keyed.Decrypt(in, 0, out, capacity));
  keyed.ClearKey();
  EXPECT_FALSE(keyed.IsKeyed());
}

// Enciphers one block to compare keys.
std::vector<uint8_t> Fingerprint(const qel::TCipher &cipher) {
  uint8_t block[16] = {1, 2, 3};
  cipher.EncryptBlock(block, block);
  return std::vector<uint8_t>(block, block + 16);
}

TEST(Cipher, SetKeyLengthRules) {
  const auto key = Sequence(40);
  TRC6 rc6;
  EXPECT_FALSE(rc6.SetKey(key.data(), 15));
  EXPECT_FALSE(rc6.IsKeyed());

  const struct {
    size_t given, used;
  } cases[] = {{16, 16}, {20, 16}, {23, 16}, {24, 24}, {31, 24}, {32, 32}, {40, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    TRC6 a, b;
    ASSERT_TRUE(a.SetKey(key.data(), c.given));
    ASSERT_TRUE(b.SetKey(key.data(), c.used));
    EXPECT_TRUE(a.IsKeyed());
    EXPECT_EQ(Fingerprint(a), Fingerprint(b));
  }
  TRC6 k16, k24;
  ASSERT_TRUE(k16.SetKey(key.data(), 16));
  ASSERT_TRUE(k24.SetKey(key.data(), 24));
  EXPECT_NE(Fingerprint(k16), Fingerprint(k24));
}

class KeyProviderTest : public ::testing::Test {
 protected:
  void TearDown() override { CKeyProvider::ResetToBuiltIn(); }
};

TEST_F(KeyProviderTest, InternalCipherRefusesKeysAndInstancesAgree) {
  TInternalCipher a, b;
  EXPECT_TRUE(a.IsKeyed());
  const auto key = Sequence(32);
  EXPECT_FALSE(a.SetKey(key.data(), key.size()));
  EXPECT_TRUE(a.IsKeyed());

  const auto clear = Sequence(32, 40);
  uint8_t stored[33];
  size_t produced = sizeof stored;
  ASSERT_TRUE(a.Encrypt(clear.data(), clear.size(), stored, produced));
  EXPECT_EQ(produced, 33u);
  uint8_t back[33];
  size_t clearLength = sizeof back;
  ASSERT_TRUE(b.Decrypt(stored, produced, back, clearLength));
  EXPECT_EQ(std::vector<uint8_t>(back, back + clearLength), clear);
}

TEST_F(KeyProviderTest, BuiltInDefaultKey) {
  // The value the PBX units share; the simulator relies on it too.
  CKeyProvider::Key expected{};
  ASSERT_TRUE(CKeyProvider::ParseHexKey("176ef7de327890805a14d3153c5c5d4a72e932573334a3490d2d6c97ebc84daa", expected));
  EXPECT_EQ(CKeyProvider::DefaultKey(), expected);

  TRC6 viaProvider, direct;
  ASSERT_TRUE(CKeyProvider::KeyWithDefaultKey(viaProvider));
  ASSERT_TRUE(direct.SetKey(expected.data(), expected.size()));
  EXPECT_EQ(Fingerprint(viaProvider), Fingerprint(direct));

  // A configured internal key changes the internal cipher, not the built-in default key.
  TInternalCipher before;
  CKeyProvider::Key internal{};
  internal.fill(0x5A);
  CKeyProvider::SetInternalKey(internal);
  TInternalCipher after;
  EXPECT_NE(Fingerprint(before), Fingerprint(after));
  EXPECT_EQ(CKeyProvider::DefaultKey(), expected);
}

TEST_F(KeyProviderTest, Settings) {
  const std::string sDefault(64, 'a');
  const std::string sInternal = "  " + std::string(32, '0') + std::string(32, 'F') + "\r\n";
  auto result = CKeyProvider::ApplySettings(sDefault, sInternal);
  EXPECT_TRUE(result.bDefaultKeyFromSetting);
  EXPECT_TRUE(result.bInternalKeyFromSetting);
  CKeyProvider::Key k{};
  k.fill(0xAA);
  EXPECT_EQ(CKeyProvider::DefaultKey(), k);
  const auto internal = CKeyProvider::InternalKey();
  EXPECT_EQ(internal[0], 0x00);
  EXPECT_EQ(internal[31], 0xFF);

  // Malformed or missing values fall back to the built-in ones.
  const CKeyProvider::Key builtInDefault = [] {
    CKeyProvider::ResetToBuiltIn();
    return CKeyProvider::DefaultKey();
  }();
  const CKeyProvider::Key builtInInternal = CKeyProvider::InternalKey();
  for (const std::string &bad : {std::string(), std::string(63, '1'), std::string(65, '1'), std::string(63, '1') + "g"}) {
    CKeyProvider::ApplySettings(sDefault, sInternal);
    result = CKeyProvider::ApplySettings(bad, bad);
    EXPECT_FALSE(result.bDefaultKeyFromSetting);
    EXPECT_FALSE(result.bInternalKeyFromSetting);
    EXPECT_EQ(CKeyProvider::DefaultKey(), builtInDefault);
    EXPECT_EQ(CKeyProvider::InternalKey(), builtInInternal);
  }
}

}  // namespace
