#include "Common/SimpleRecord.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qel;

TEST(SimpleRecord, BlankRecordHasOnlyThePortClassesSet) {
  SimpleRecord record;
  std::memset(&record, 0xAA, sizeof record);
  MakeBlankRecord(record);
  const auto *pBytes = reinterpret_cast<const uint8_t *>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i)
    EXPECT_EQ(pBytes[i], (i == 31 || i == 166) ? 1 : 0) << "offset " << i;
}

TEST(SimpleRecord, RecordSizeByVersion) {
  const std::pair<int, std::size_t> cases[] = {{2, 347}, {3, 373}, {4, 513}, {5, 579}, {6, 621},
                                               {1, 0},   {7, 0},   {0, 0},   {-1, 0}};
  for (auto [version, size] : cases) EXPECT_EQ(RecordSizeForVersion(version), size) << version;
}

TEST(SimpleRecord, OlderLayoutsEndAtTheirLastField) {
  EXPECT_EQ(offsetof(SimpleRecord, lostEvents) + 2, RecordSizeForVersion(2));
  EXPECT_EQ(offsetof(SimpleRecord, tcReservedBandwidth) + 4, RecordSizeForVersion(3));
  EXPECT_EQ(offsetof(SimpleRecord, tcRemoteStats) + 35, RecordSizeForVersion(4));
  EXPECT_EQ(offsetof(SimpleRecord, outUser) + 33, RecordSizeForVersion(5));
}

TEST(SimpleRecord, StoreTextCutsAndTerminates) {
  SimpleRecord record = BlankRecord();
  StoreText(record.unitName, sizeof record.unitName, "123456789012345678901234567890");
  EXPECT_EQ(std::string(record.unitName), "1234567890123456789012345");
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&record)[26], 0);

  uint8_t content[25];
  for (int i = 0; i < 25; ++i) content[i] = static_cast<uint8_t>('0' + i % 10);
  StoreBytes(record.inCalledNumber, sizeof record.inCalledNumber, content, 20);
  const auto *pBytes = reinterpret_cast<const uint8_t *>(&record);
  EXPECT_EQ(pBytes[53], '9');
  EXPECT_EQ(pBytes[54], 0);
  StoreBytes(record.inCalledNumber, sizeof record.inCalledNumber, content, 25);
  EXPECT_EQ(pBytes[54], 0);
  EXPECT_EQ(pBytes[55], 0);  // the next field is untouched
}
