// Frame building and extraction, the Collector's messages and the authentication payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "collector/link/Cipher.h"
#include "collector/link/Frames.h"

namespace {

using namespace qel;
using Bytes = std::vector<uint8_t>;

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(rc6.SetKey(key, sizeof key));
  }
  void Load(const Bytes &bytes) {
    ASSERT_LE(bytes.size(), sizeof buffer);
    std::memcpy(buffer, bytes.data(), bytes.size());
    count = bytes.size();
  }
  // Extracts one message; empty if nothing came out.
  Bytes Extract(const TCipher *pCipher = nullptr, size_t capacity = kLinkBufferSize) {
    uint8_t out[kLinkBufferSize];
    size_t length = 0;
    if (!ExtractMessage(buffer, count, out, capacity, length, pCipher)) return {};
    return Bytes(out, out + length);
  }
  Bytes Build(uint8_t type, uint8_t cipherType, const Bytes &payload, size_t capacity = kLinkBufferSize) {
    uint8_t out[kLinkBufferSize];
    size_t length = 0;
    if (!BuildMessage(type, cipherType, &rc6, payload.data(), payload.size(), out, capacity, length)) return {};
    return Bytes(out, out + length);
  }

  TRC6 rc6;
  uint8_t buffer[kLinkBufferSize] = {};
  size_t count = 0;
};

TEST_F(FrameTest, ExtractTakesCompleteFramesInOrder) {
  // Two frames and the start of a third in one segment.
  Load({0x00, 0x05, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x06, 0x06});
  EXPECT_EQ(Extract(), (Bytes{0x00, 0x05, 0x07, 0x00, 0x03}));
  EXPECT_EQ(Extract(), (Bytes{0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(Extract().empty()) << "third frame is incomplete";
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x06);
  EXPECT_EQ(buffer[2], 0x06);
}

TEST_F(FrameTest, ExtractNothingBelowTwoBytesOrAboveCapacity) {
  Load({0x00});
  EXPECT_TRUE(Extract().empty());
  EXPECT_EQ(count, 1u);
  Load({0x00, 0x08, 0x00, 0x00, 1, 2, 3, 4});
  EXPECT_TRUE(Extract(nullptr, 7).empty());
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(Extract(nullptr, 8).size(), 8u);
}

TEST_F(FrameTest, ExtractReportsShortLengths) {
  // A length field below 4 comes out as it is; the caller treats it as a protocol error.
  Load({0x00, 0x03, 0x01, 0x99});
  EXPECT_EQ(Extract().size(), 3u);
  EXPECT_EQ(count, 1u);
}

TEST_F(FrameTest, EncipheredFramesAreDecipheredAndLengthRewritten) {
  const Bytes payload = {0x01};
  const Bytes frame = Build(kMsgTerminateSession, kCipherRC6, payload);
  ASSERT_EQ(frame.size(), 20u);
  EXPECT_EQ(frame[0], 0x00);
  EXPECT_EQ(frame[1], 20);
  EXPECT_EQ(frame[3], kCipherRC6);
  Load(frame);
  EXPECT_EQ(Extract(&rc6), (Bytes{0x00, 0x05, kMsgTerminateSession, kCipherRC6, 0x01}));

  // "Mode message": byte 4 in clear, the rest enciphered.
  Bytes body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 3);
  const Bytes event = Build(kMsgModeMessage, kCipherRC6, body);
  ASSERT_EQ(event.size(), 5u + 48u);
  EXPECT_EQ(event[4], body[0]);
  Load(event);
  Bytes clear = Extract(&rc6);
  ASSERT_EQ(clear.size(), 4u + body.size());
  EXPECT_EQ(clear[1], 44);
  EXPECT_EQ(Bytes(clear.begin() + 4, clear.end()), body);
}

TEST_F(FrameTest, FailedOrMissingDecipheringLeavesMessageAsReceived) {
  // Not a valid cipher-text length: stays as it is.
  const Bytes odd = {0x00, 0x07, kMsgModeAccepted, kCipherRC6, 1, 2, 3};
  Load(odd);
  EXPECT_EQ(Extract(&rc6), odd);
  // Session without cipher: not deciphered.
  const Bytes frame = Build(kMsgTerminateMode, kCipherRC6, {0x01});
  Load(frame);
  EXPECT_EQ(Extract(nullptr), frame);
}

TEST_F(FrameTest, CollectorMessages) {
  uint8_t out[kShortMessageCapacity];
  size_t length = 0;
  auto bytes = [&] { return Bytes(out, out + length); };
  ASSERT_TRUE(BuildDummyMessage(out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x04, 0x00, 0x00}));
  ASSERT_TRUE(BuildInvalidMessage(out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x05, 0x0F, 0x00, 0x01}));
  ASSERT_TRUE(BuildRequestModesMessage(out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x04, 0x05, 0x00}));
  ASSERT_TRUE(BuildModeSettingMessage(3, out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x05, 0x07, 0x00, 0x03}));
  ASSERT_TRUE(BuildAgentAuthenticationFailureMessage(out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x04, 0x04, 0x00}));
  ASSERT_TRUE(BuildTerminateModeMessage(kCipherNone, nullptr, out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x05, 0x0B, 0x00, 0x01}));
  ASSERT_TRUE(BuildTerminateSessionMessage(kCipherNone, nullptr, out, sizeof out, length));
  EXPECT_EQ(bytes(), (Bytes{0x00, 0x05, 0x0D, 0x00, 0x01}));

  // Capacities: a frame that does not fit fails.
  EXPECT_FALSE(BuildInvalidMessage(out, 4, length));
  EXPECT_FALSE(BuildTerminateSessionMessage(kCipherRC6, &rc6, out, 19, length));
  EXPECT_TRUE(BuildTerminateSessionMessage(kCipherRC6, &rc6, out, kRequestMessageCapacity, length));
  EXPECT_EQ(length, 20u);
  // Enciphering needs a keyed cipher.
  TRC6 unkeyed;
  EXPECT_FALSE(BuildTerminateModeMessage(kCipherRC6, &unkeyed, out, sizeof out, length));
  EXPECT_FALSE(BuildTerminateModeMessage(kCipherRC6, nullptr, out, sizeof out, length));
}

TEST_F(FrameTest, AuthenticationMessages) {
  uint8_t random[16];
  ASSERT_TRUE(MakeAuthenticationRandom(random));
  for (uint8_t b : random) EXPECT_LT(b, 255);

  uint8_t out[kAuthMessageCapacity];
  size_t length = 0;
  // Clear: R, MD5(R), 16 zero bytes; 52 bytes.
  ASSERT_TRUE(BuildAuthenticationMessage(kMsgCollectorAuthentication, random, kCipherNone, nullptr, out, sizeof out,
                                         length));
  ASSERT_EQ(length, 52u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 52, kMsgCollectorAuthentication, 0x00}));
  EXPECT_EQ(0, std::memcmp(out + 4, random, 16));
  uint8_t digest[16];
  ASSERT_TRUE(Md5Digest(random, 16, digest));
  EXPECT_EQ(0, std::memcmp(out + 20, digest, 16));
  EXPECT_EQ(Bytes(out + 36, out + 52), Bytes(16, 0));
  EXPECT_TRUE(VerifyAuthenticationMessage(out, length, kCipherNone));
  out[30] ^= 1;
  EXPECT_FALSE(VerifyAuthenticationMessage(out, length, kCipherNone));

  // Enciphered: interleaved from the ends, 53 bytes on the wire, 52 after deciphering.
  ASSERT_TRUE(BuildAuthenticationMessage(kMsgAgentAuthentication, random, kCipherRC6, &rc6, out, sizeof out, length));
  ASSERT_EQ(length, 53u);
  EXPECT_EQ(out[1], 53);
  Load(Bytes(out, out + length));
  const Bytes clear = Extract(&rc6);
  ASSERT_EQ(clear.size(), 52u);
  EXPECT_EQ(clear[1], 52);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(clear[4 + 3 * k], random[15 - k]);
    EXPECT_EQ(clear[4 + 3 * k + 1], digest[15 - k]);
    EXPECT_EQ(clear[4 + 3 * k + 2], 0);
  }
  EXPECT_TRUE(VerifyAuthenticationMessage(clear.data(), clear.size(), kCipherRC6));
  EXPECT_FALSE(VerifyAuthenticationMessage(clear.data(), clear.size(), kCipherNone)) << "wrong layout";
  EXPECT_FALSE(VerifyAuthenticationMessage(clear.data(), 51, kCipherRC6));
  EXPECT_FALSE(BuildAuthenticationMessage(kMsgCollectorAuthentication, random, kCipherRC6, &rc6, out, 52, length));
  EXPECT_TRUE(BuildAuthenticationMessage(kMsgCollectorAuthentication, random, kCipherNone, nullptr, out, 52, length));
}

TEST(Frames, MessageNames) {
  EXPECT_STREQ(MessageName(kMsgDummy), "Dummy message");
  EXPECT_STREQ(MessageName(kMsgRequestAvailableModes), "Request available modes");
  EXPECT_STREQ(MessageName(kMsgTerminateSessionAcknowledge), "Terminate session acknowledge");
  EXPECT_STREQ(MessageName(kMsgInvalidMessage), "Invalid message");
  EXPECT_EQ(MessageName(16), nullptr);
  EXPECT_EQ(MessageName(20), nullptr);
}

TEST_F(FrameTest, LargestFrameFitsTheBuffer) {
  const Bytes body(kLinkBufferSize - 4, 0x11);
  const Bytes frame = Build(kMsgModeMessage, kCipherNone, body);
  ASSERT_EQ(frame.size(), kLinkBufferSize);
  Load(frame);
  EXPECT_EQ(Extract().size(), kLinkBufferSize);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(Build(kMsgModeMessage, kCipherNone, Bytes(kLinkBufferSize - 3, 0)).empty());
}

}  // namespace
