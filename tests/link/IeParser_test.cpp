#include "collector/link/IeParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;

// A parser over its own copy of some bytes, with room to spare for insertions.
struct QelBuffer {
  explicit QelBuffer(Bytes bytes, size_t uiSpare = 0) : m_bytes(std::move(bytes)) {
    const auto uiUsed = static_cast<uint32_t>(m_bytes.size());
    m_bytes.resize(m_bytes.size() + uiSpare + 1);  // never empty, so data() is not null
    m_parser.Init(m_bytes.data(), uiUsed, static_cast<uint32_t>(uiUsed + uiSpare));
  }
  Bytes Used() const { return Bytes(m_bytes.begin(), m_bytes.begin() + m_parser.GetActBufferLength()); }

  // Offset of the index-th IE of a type and its payload length, or -1.
  long Find(uint32_t uiType, uint32_t uiIndex, uint32_t *pPayload = nullptr) {
    uint8_t *pData = nullptr;
    uint32_t uiLength = 0;
    if (!m_parser.GetIeData(uiType, uiIndex, &pData, &uiLength)) return -1;
    if (pPayload) *pPayload = uiLength;
    return pData - m_bytes.data();
  }

  Bytes m_bytes;
  CQelIeParser m_parser;
};

TEST(QelIeParser, FindsThreeByteIeAsPayloadAndWholeSize) {
  QelBuffer buffer({0x02, 0x03, 0x41, 0x42, 0x43});
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  ASSERT_TRUE(buffer.m_parser.FindIe(2, 0, &pIe, &uiSize));
  EXPECT_EQ(pIe, buffer.m_bytes.data());
  EXPECT_EQ(uiSize, 5u);
  uint32_t uiPayload = 0;
  EXPECT_EQ(buffer.Find(2, 0, &uiPayload), 2);
  EXPECT_EQ(uiPayload, 3u);
}

struct LookupCase {
  const char *pName;
  Bytes bytes;
  uint32_t uiType;
  uint32_t uiIndex;
  long lOffset;          // of the payload, -1 = not found
  uint32_t uiPayload;
};

class QelIeLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(QelIeLookup, GivesPayloadOrFails) {
  const LookupCase &c = GetParam();
  QelBuffer buffer(c.bytes);
  uint32_t uiPayload = 0xDEAD;
  EXPECT_EQ(buffer.Find(c.uiType, c.uiIndex, &uiPayload), c.lOffset);
  if (c.lOffset >= 0) EXPECT_EQ(uiPayload, c.uiPayload);
  else EXPECT_EQ(uiPayload, 0xDEADu) << "outputs are written only on success";
}

// 01 01 AA | 02 00 | 01 02 BB CC : type 1 twice around an empty type 2.
const Bytes kTwice = {0x01, 0x01, 0xAA, 0x02, 0x00, 0x01, 0x02, 0xBB, 0xCC};

INSTANTIATE_TEST_SUITE_P(
    Cases, QelIeLookup,
    testing::Values(
        LookupCase{"Empty", {}, 1, 0, -1, 0},
        LookupCase{"FirstOfTwo", kTwice, 1, 0, 2, 1},
        LookupCase{"SecondOfTwo", kTwice, 1, 1, 7, 2},
        LookupCase{"NoThird", kTwice, 1, 2, -1, 0},
        LookupCase{"EmptyPayload", kTwice, 2, 0, 5, 0},
        LookupCase{"AbsentType", kTwice, 3, 0, -1, 0},
        LookupCase{"LastEndsExactly", {0x01, 0x01, 0xAA, 0x05, 0x02, 0x10, 0x11}, 5, 0, 5, 2},
        LookupCase{"LastClaimsOneMore", {0x01, 0x01, 0xAA, 0x05, 0x03, 0x10, 0x11}, 5, 0, -1, 0},
        LookupCase{"BeforeOverlongStillFound", {0x01, 0x01, 0xAA, 0x05, 0x03, 0x10, 0x11}, 1, 0, 2, 1},
        LookupCase{"TypeWithoutLengthByte", {0x01, 0x01, 0xAA, 0x05}, 5, 0, -1, 0},
        // 01 01 AA | 07 09 (runs past the end: hides everything behind) 05 01 10
        LookupCase{"MalformedHidesRest", {0x01, 0x01, 0xAA, 0x07, 0x09, 0x05, 0x01, 0x10}, 5, 0, -1, 0},
        LookupCase{"MalformedKeepsFront", {0x01, 0x01, 0xAA, 0x07, 0x09, 0x05, 0x01, 0x10}, 1, 0, 2, 1}),
    [](const testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.pName); });

TEST(QelIeParser, IteratesInOrderAndStopsAtTheEnd) {
  QelBuffer buffer(kTwice);
  CIeParser &parser = buffer.m_parser;
  parser.ResetPosition();
  std::vector<std::pair<long, uint32_t>> ies;
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  while (parser.GetNextIe(&pIe, &uiSize)) ies.emplace_back(pIe - buffer.m_bytes.data(), uiSize);
  EXPECT_EQ(ies, (std::vector<std::pair<long, uint32_t>>{{0, 3}, {3, 2}, {5, 4}}));
  EXPECT_FALSE(parser.GetNextIe(&pIe, &uiSize));
  parser.ResetPosition();
  ASSERT_TRUE(parser.GetNextIe(&pIe, &uiSize));
  EXPECT_EQ(pIe, buffer.m_bytes.data());
}

TEST(QelIeParser, FailedIterationLeavesPosition) {
  QelBuffer buffer({0x01, 0x00, 0x02, 0x05, 0x00});
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  buffer.m_parser.ResetPosition();
  ASSERT_TRUE(buffer.m_parser.GetNextIe(&pIe, &uiSize));
  EXPECT_FALSE(buffer.m_parser.GetNextIe(&pIe, &uiSize));
  EXPECT_FALSE(buffer.m_parser.GetNextIe(&pIe, &uiSize));
  // Making the IE fit shows the position did not move past it.
  buffer.m_bytes[3] = 0x01;
  ASSERT_TRUE(buffer.m_parser.GetNextIe(&pIe, &uiSize));
  EXPECT_EQ(pIe - buffer.m_bytes.data(), 2);
  EXPECT_EQ(uiSize, 3u);
}

// A parser with the other widths: type 0x20 has no length field, 0x30 a two-byte one, 0xF0 none
// at all; everything else one byte.
class CMixedParser : public CIeParser {
 public:
  bool GetLengthSize(uint32_t uiIeType, uint32_t *pLengthSize) override {
    if (uiIeType == 0xF0) return false;
    *pLengthSize = uiIeType == 0x20 ? 0 : uiIeType == 0x30 ? 2 : 1;
    return true;
  }
};

TEST(IeParser, TwoByteLengthIsBigEndian) {
  Bytes bytes = {0x30, 0x01, 0x02};
  bytes.resize(3 + 258, 0x55);
  bytes.insert(bytes.end(), {0x20, 0x01, 0x01, 0x77});
  CMixedParser parser;
  parser.Init(bytes.data(), static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()));
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  ASSERT_TRUE(parser.FindIe(0x30, 0, &pIe, &uiSize));
  EXPECT_EQ(uiSize, 1u + 2u + 258u);
  ASSERT_TRUE(parser.FindIe(0x20, 0, &pIe, &uiSize));
  EXPECT_EQ(pIe - bytes.data(), 261);
  EXPECT_EQ(uiSize, 1u);
  ASSERT_TRUE(parser.FindIe(0x01, 0, &pIe, &uiSize));
  EXPECT_EQ(uiSize, 3u);
  // One payload byte short of 258: the two-byte IE runs past the end and hides the rest.
  parser.Init(bytes.data(), 3 + 257, static_cast<uint32_t>(bytes.size()));
  EXPECT_FALSE(parser.FindIe(0x30, 0, &pIe, &uiSize));
}

TEST(IeParser, TypeWithoutWidthEndsTheScan) {
  Bytes bytes = {0x01, 0x00, 0xF0, 0x00, 0x02, 0x00};
  CMixedParser parser;
  parser.Init(bytes.data(), 6, 6);
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  EXPECT_TRUE(parser.FindIe(0x01, 0, &pIe, &uiSize));
  EXPECT_FALSE(parser.FindIe(0x02, 0, &pIe, &uiSize));
}

struct InsertCase {
  const char *pName;
  Bytes before;
  size_t uiSpare;
  Bytes ie;
  bool bInserted;
  Bytes after;
};

class QelIeInsert : public testing::TestWithParam<InsertCase> {};

TEST_P(QelIeInsert, KeepsTypeOrder) {
  const InsertCase &c = GetParam();
  QelBuffer buffer(c.before, c.uiSpare);
  EXPECT_EQ(buffer.m_parser.InsertIe(c.ie[0], c.ie.data(), static_cast<uint32_t>(c.ie.size())), c.bInserted);
  EXPECT_EQ(buffer.Used(), c.bInserted ? c.after : c.before);
}

const Bytes k3And5 = {0x03, 0x01, 0x33, 0x05, 0x01, 0x55};

INSTANTIATE_TEST_SUITE_P(
    Cases, QelIeInsert,
    testing::Values(
        InsertCase{"Between", k3And5, 3, {0x04, 0x01, 0x44}, true, {0x03, 0x01, 0x33, 0x04, 0x01, 0x44, 0x05, 0x01, 0x55}},
        InsertCase{"BehindEqualType", k3And5, 3, {0x05, 0x01, 0x56}, true, {0x03, 0x01, 0x33, 0x05, 0x01, 0x55, 0x05, 0x01, 0x56}},
        InsertCase{"Appended", k3And5, 3, {0x09, 0x01, 0x99}, true, {0x03, 0x01, 0x33, 0x05, 0x01, 0x55, 0x09, 0x01, 0x99}},
        InsertCase{"InFront", k3And5, 2, {0x01, 0x00}, true, {0x01, 0x00, 0x03, 0x01, 0x33, 0x05, 0x01, 0x55}},
        InsertCase{"IntoEmpty", {}, 3, {0x07, 0x01, 0x77}, true, {0x07, 0x01, 0x77}},
        InsertCase{"OneByteTooLarge", k3And5, 2, {0x04, 0x01, 0x44}, false, {}},
        InsertCase{"NoRoomAtAll", k3And5, 0, {0x04, 0x00}, false, {}},
        // The IE of type 3 runs past the end: walking over it fails.
        InsertCase{"MalformedInFront", {0x03, 0x05, 0x33}, 3, {0x04, 0x01, 0x44}, false, {}},
        // A malformed IE behind the place is never read.
        InsertCase{"MalformedBehind", {0x03, 0x00, 0x08, 0x05}, 2, {0x04, 0x00}, true, {0x03, 0x00, 0x04, 0x00, 0x08, 0x05}}),
    [](const testing::TestParamInfo<InsertCase> &info) { return std::string(info.param.pName); });

TEST(QelIeParser, InsertedIesAreFound) {
  QelBuffer buffer({}, 64);
  const uint8_t a9[] = {0x09, 0x01, 0x99}, a2[] = {0x02, 0x02, 0x21, 0x22}, a2b[] = {0x02, 0x00};
  ASSERT_TRUE(buffer.m_parser.InsertIe(9, a9, sizeof a9));
  ASSERT_TRUE(buffer.m_parser.InsertIe(2, a2, sizeof a2));
  ASSERT_TRUE(buffer.m_parser.InsertIe(2, a2b, sizeof a2b));
  uint32_t uiPayload = 0;
  EXPECT_EQ(buffer.Find(2, 0, &uiPayload), 2);
  EXPECT_EQ(uiPayload, 2u);
  EXPECT_EQ(buffer.Find(2, 1, &uiPayload), 6);
  EXPECT_EQ(uiPayload, 0u);
  EXPECT_EQ(buffer.Find(9, 0, &uiPayload), 8);
  EXPECT_EQ(buffer.m_parser.GetActBufferLength(), 9u);
  EXPECT_EQ(buffer.m_parser.GetBuffer(), buffer.m_bytes.data());
}

TEST(QelIeParserDeathTest, ContractViolationsAssert) {
  uint8_t aBuffer[4] = {};
  EXPECT_DEATH(CQelIeParser().Init(nullptr, 0, 0), "Assertion failed: pBuffer != NULL");
  EXPECT_DEATH(CQelIeParser().Init(aBuffer, 5, 4), "Assertion failed: uiActBufferLength <= uiBufferLength");
  uint8_t *pIe = nullptr;
  uint32_t uiSize = 0;
  EXPECT_DEATH(CQelIeParser().FindIe(1, 0, &pIe, &uiSize), "Assertion failed: m_pBuffer != NULL");
  EXPECT_DEATH(CQelIeParser().InsertIe(1, aBuffer, 2), "Assertion failed: m_pBuffer != NULL");
  CQelIeParser parser;
  parser.Init(aBuffer, 0, 4);
  EXPECT_DEATH(parser.FindIe(0x100, 0, &pIe, &uiSize), "Assertion failed: uiIeType < 0x100");
  EXPECT_DEATH(parser.FindIe(1, 0, nullptr, &uiSize), "Assertion failed: ppBuffer != NULL");
  EXPECT_DEATH(parser.FindIe(1, 0, &pIe, nullptr), "Assertion failed: pBufferLength != NULL");
  EXPECT_DEATH(parser.GetLengthSize(1, nullptr), "Assertion failed: pLengthSize != NULL");
}

}  // namespace
}  // namespace qel
