#include "Common/ExportFields.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "Common/SimpleRecord.h"

namespace qel {
namespace {

TEST(ExportFields, TableHas111DistinctEntriesWithWidthsInTheirNames) {
  ASSERT_EQ(sizeof kExportFields / sizeof kExportFields[0], 111u);
  std::set<std::string> names;
  const std::regex pattern(R"(^(\S(?:.*\S)?) {1,2}\((\d+)\)$)");
  for (int i = 0; i < kExportFieldCount; ++i) {
    const ExportField &field = kExportFields[i];
    ASSERT_NE(field.pDisplayName, nullptr);
    ASSERT_NE(field.pDescription, nullptr);
    EXPECT_GT(std::strlen(field.pDescription), 0u) << i;
    EXPECT_TRUE(names.insert(field.pDisplayName).second) << field.pDisplayName;
    std::cmatch match;
    ASSERT_TRUE(std::regex_match(field.pDisplayName, match, pattern)) << field.pDisplayName;
    EXPECT_EQ(FieldWidth(field.pDisplayName), std::stoi(match[2].str()) - 1) << field.pDisplayName;
    EXPECT_EQ(ColumnTitle(field.pDisplayName), match[1].str());
    EXPECT_EQ(FieldPosition(field.pDisplayName), i);
    EXPECT_LE(field.uiOffset + field.uiSize, sizeof(SimpleRecord)) << i;
  }
}

TEST(ExportFields, NamesAndDescriptionsAreExactIncludingDoubleBlanks) {
  struct Entry {
    int iPosition;
    const char *pName;
    const char *pDescription;
  };
  const Entry entries[] = {
      {0, "Qel-name  (25)", "Qel name assigned in collector, or IP address"},
      {1, "Result  (7)", "Call result, Good or Failed"},
      {3, "Duration (11)", "Call duration in second"},
      {8, "POI  (6)", "Input port"},
      {26, "Bearer-decoded  (25)", "Bearer capability decoded with ITU Q.931 descriptions"},
      {28, "Disc-cause-decoded  (87)", "Disconnect cause decoded with ITU Q.850 descriptions"},
      {34, "In-port-class (16)", "Input port class"},
      {42, "SC (4)", "Support of silence supression"},
      {43, "In user (32)", "User name on calling side"},
      {46, "In-Ext-parent ID (20)", "Incoming extended parent call identifier"},
      {48, "Out-Ext-parent-ID (20)", "Outgoing extended parent call identifier"},
      {50, "Ext-conn-ID (20)", "Extended connection identifier"},
      {71, "FaxPg-loc (10)", "Fax transferred pages, local"},
      {102, "V-DJ-rem-TC (9)", "Transcoded Voice default jitter, remote"},
      {110, "FaxPg-rem-TC (13)", "Transcoded Fax transferred pages, remote"},
  };
  for (const Entry &entry : entries) {
    EXPECT_STREQ(kExportFields[entry.iPosition].pDisplayName, entry.pName);
    EXPECT_STREQ(kExportFields[entry.iPosition].pDescription, entry.pDescription);
  }
}

TEST(ExportFields, EntriesPointAtTheirRecordFields) {
  struct Entry {
    int iPosition;
    FieldKind kind;
    std::size_t uiOffset;
    std::size_t uiSize;
    std::size_t uiAux;
  };
  const Entry entries[] = {
      {0, FieldKind::kText, offsetof(SimpleRecord, unitName), 26, 0},
      {3, FieldKind::kNumber, offsetof(SimpleRecord, duration), 4, 0},
      {8, FieldKind::kNumber, offsetof(SimpleRecord, inPort), 2, 0},
      {4, FieldKind::kPartyNumber, offsetof(SimpleRecord, inCallingNumber), 21, 0},
      {24, FieldKind::kPartyNumber, offsetof(SimpleRecord, outRedirectingNumber), 21, 0},
      {2, FieldKind::kLocalDateTime, offsetof(SimpleRecord, disconnectTime), 12, 0},
      {16, FieldKind::kGmtDateTime, offsetof(SimpleRecord, endTime), 12, 0},
      {46, FieldKind::kExtendedId, offsetof(SimpleRecord, inParentId), 4, offsetof(SimpleRecord, startTime)},
      {50, FieldKind::kExtendedId, offsetof(SimpleRecord, connectionId), 4, offsetof(SimpleRecord, endTime)},
      {59, FieldKind::kStatistic, offsetof(SimpleRecord, localStats) + 1, 4, offsetof(SimpleRecord, localStats)},
      {71, FieldKind::kStatistic, offsetof(SimpleRecord, localStats) + 33, 2, offsetof(SimpleRecord, localStats)},
      {110, FieldKind::kStatistic, offsetof(SimpleRecord, tcRemoteStats) + 33, 2,
       offsetof(SimpleRecord, tcRemoteStats)},
      {58, FieldKind::kYesNo, offsetof(SimpleRecord, tcVoiceCodec), 1, 0},
      {56, FieldKind::kDataCodec, offsetof(SimpleRecord, tcDataCodec), 7, 0},
  };
  for (const Entry &entry : entries) {
    const ExportField &field = kExportFields[entry.iPosition];
    EXPECT_EQ(field.kind, entry.kind) << entry.iPosition;
    EXPECT_EQ(field.uiOffset, entry.uiOffset) << entry.iPosition;
    EXPECT_EQ(field.uiSize, entry.uiSize) << entry.iPosition;
    EXPECT_EQ(field.uiAuxOffset, entry.uiAux) << entry.iPosition;
  }
}

TEST(ExportFields, FieldWidthParsesTheNumberBehindTheParenthesis) {
  struct Case {
    const char *pName;
    int iWidth;
  };
  const Case cases[] = {
      {"Result  (7)", 6},
      {"Disc-cause-decoded  (87)", 86},
      {"No parentheses", 0},
      {"", 0},
      {"Zero (0)", 0},
      {"Empty ()", 0},
      {"Digits (12x3)", 11},
      {"Blank ( 12)", 0},
      {"Two (5) (9)", 4},
      {"Huge (99999999999999999999)", kMaxFieldWidth},
  };
  for (const Case &c : cases) EXPECT_EQ(FieldWidth(c.pName), c.iWidth) << c.pName;
  EXPECT_EQ(FieldWidth(static_cast<const char *>(nullptr)), 0);
}

TEST(ExportFields, FieldPositionComparesExactly) {
  EXPECT_EQ(FieldPosition("POI  (6)"), 8);
  EXPECT_EQ(FieldPosition("POI (6)"), -1);
  EXPECT_EQ(FieldPosition("poi  (6)"), -1);
  EXPECT_EQ(FieldPosition("POI  (6) "), -1);
  EXPECT_EQ(FieldPosition(""), -1);
  EXPECT_EQ(FieldPosition(static_cast<const char *>(nullptr)), -1);
  EXPECT_EQ(FieldPosition(std::string_view("FaxPg-rem-TC (13)")), 110);
}

TEST(ExportFields, ColumnTitleTrimsBlanks) {
  EXPECT_EQ(ColumnTitle("In user (32)"), "In user");
  EXPECT_EQ(ColumnTitle("  Padded   (3)"), "Padded");
  EXPECT_EQ(ColumnTitle(" no width "), "no width");
  EXPECT_EQ(ColumnTitle("(5)"), "");
}

}  // namespace
}  // namespace qel
