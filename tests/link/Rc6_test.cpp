// RC6-32/20 against the designers' published vectors (16, 24 and 32-byte keys).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collector/link/Cipher.h"

namespace {

struct Rc6Vector {
  std::string key, plain, cipher;
};

// The same vectors as vectors/rc6.txt, so the test stands on its own.
const std::vector<Rc6Vector> kEmbedded = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
    {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
    {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "6cd61bcb190b30384e8a3f168690ae82"},
    {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
     "688329d019e505041e52e92af95291d4"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "8f5fbd0510d15fa893fa3fda6e857ec2"},
    {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
     "c8241816f0d7e48920ad16a1674e5d48"},
};

std::vector<uint8_t> Hex(const std::string &s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

std::vector<Rc6Vector> ReadVectorFile(const std::string &path) {
  std::vector<Rc6Vector> vectors;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Rc6Vector v;
    if (fields >> v.key >> v.plain >> v.cipher) vectors.push_back(v);
  }
  return vectors;
}

void CheckVector(const Rc6Vector &v) {
  SCOPED_TRACE("key " + v.key);
  const auto key = Hex(v.key), plain = Hex(v.plain), expected = Hex(v.cipher);
  ASSERT_EQ(plain.size(), 16u);
  qel::TRC6 rc6;
  ASSERT_TRUE(rc6.SetKey(key.data(), key.size()));
  uint8_t out[16], back[16];
  rc6.EncryptBlock(plain.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), expected);
  rc6.DecryptBlock(out, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), plain);
  // In place.
  uint8_t block[16];
  std::copy(plain.begin(), plain.end(), block);
  rc6.EncryptBlock(block, block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 16), expected);
}

TEST(Rc6, EmbeddedVectors) {
  for (const auto &v : kEmbedded) CheckVector(v);
}

TEST(Rc6, VectorFile) {
  // The published vectors are kept with the tests (tests/vectors/rc6.txt).
  const std::string path = std::string(QEL_SOURCE_DIR) + "/tests/vectors/rc6.txt";
  const auto vectors = ReadVectorFile(path);
  ASSERT_EQ(vectors.size(), 6u) << "vector file " << path;
  for (const auto &v : vectors) CheckVector(v);
}

}  // namespace
