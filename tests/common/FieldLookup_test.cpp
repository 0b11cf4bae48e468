// The display name look-up against a plain search of the table: every name,
// and names that differ from one by a byte, a length or a case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ExportFields.h"

namespace qel {
namespace {

int ReferencePosition(std::string_view name) {
  for (int i = 0; i < kExportFieldCount; ++i) {
    if (name == kExportFields[i].pDisplayName) return i;
  }
  return -1;
}

void ExpectAgrees(const std::string &sName) {
  const int iExpected = ReferencePosition(sName);
  EXPECT_EQ(FieldPosition(std::string_view(sName)), iExpected) << '"' << sName << '"';
  // The C-string form ends at the first zero byte.
  EXPECT_EQ(FieldPosition(sName.c_str()), ReferencePosition(std::string_view(sName.c_str()))) << '"' << sName << '"';
}

TEST(FieldLookup, FindsEveryNameWithItsTableWidth) {
  for (int i = 0; i < kExportFieldCount; ++i) {
    const char *pName = kExportFields[i].pDisplayName;
    EXPECT_EQ(FieldPosition(pName), i) << pName;
    EXPECT_EQ(FieldPosition(std::string_view(pName)), i) << pName;
    EXPECT_EQ(FieldWidthAt(i), FieldWidth(pName)) << pName;
  }
  EXPECT_EQ(FieldWidthAt(-1), 0);
  EXPECT_EQ(FieldWidthAt(kExportFieldCount), 0);
  EXPECT_EQ(FieldWidthAt(1), 6);
  EXPECT_EQ(FieldWidthAt(28), 86);
}

TEST(FieldLookup, NearMissesAreNotFound) {
  for (int i = 0; i < kExportFieldCount; ++i) {
    const std::string sName = kExportFields[i].pDisplayName;
    for (std::size_t uiAt = 0; uiAt < sName.size(); ++uiAt) {
      for (int iDelta : {1, -1, 0x20, -0x20, 0x80}) {
        std::string sChanged = sName;
        sChanged[uiAt] = static_cast<char>(sChanged[uiAt] + iDelta);
        ExpectAgrees(sChanged);
      }
      std::string sWithZero = sName;
      sWithZero[uiAt] = '\0';
      ExpectAgrees(sWithZero);
      ExpectAgrees(sName.substr(0, uiAt));       // every prefix
      ExpectAgrees(sName.substr(uiAt));          // every suffix
      std::string sDropped = sName;
      sDropped.erase(uiAt, 1);
      ExpectAgrees(sDropped);
      std::string sDoubled = sName;
      sDoubled.insert(uiAt, 1, sName[uiAt]);
      ExpectAgrees(sDoubled);
    }
    ExpectAgrees(sName + " ");
    ExpectAgrees(" " + sName);
    ExpectAgrees(sName + sName);
  }
  EXPECT_EQ(FieldPosition(static_cast<const char *>(nullptr)), -1);
  EXPECT_EQ(FieldPosition(""), -1);
  EXPECT_EQ(FieldPosition(std::string(300, 'x')), -1);
  EXPECT_EQ(FieldPosition("POI (6)"), -1);
  EXPECT_EQ(FieldPosition("POI  (6)"), 8);
}

}  // namespace
}  // namespace qel
