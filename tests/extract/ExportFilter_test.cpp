#include "extract/ExportFilter.h"
#include "extract/CommandLine.h"
#include "extract/ExportMask.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

SimpleRecord Rec(int type, int result, int direction) {
  SimpleRecord r = BlankRecord();
  r.connectionType = static_cast<uint8_t>(type);
  r.callResult = static_cast<uint8_t>(result);
  r.direction = static_cast<uint8_t>(direction);
  return r;
}

TEST(ExportFilter, BitLayout) {
  ExportFilter f;
  f.SetConnectionType(0, true);
  f.SetConnectionType(9, true);
  f.SetConnectionType(53, true);
  f.SetConnectionType(54, true);   // ignored
  EXPECT_EQ(f.connectionTypes[0], 0x01);
  EXPECT_EQ(f.connectionTypes[1], 0x02);
  EXPECT_EQ(f.connectionTypes[6], 0x20);
  f.SetConnectionType(9, false);
  EXPECT_EQ(f.connectionTypes[1], 0x00);
  f.SetCallResult(2, true);
  f.SetDirection(4, true);
  EXPECT_EQ(f.callResults, 0x04);
  EXPECT_EQ(f.directions, 0x10);
}

TEST(ExportFilter, FourTestsOfTheDefaultMask) {
  CExportMask mask;
  mask.ResetMask();
  const ExportFilter f = mask.Filter();
  EXPECT_TRUE(f.Accepts(Rec(0, 0, 0)));
  EXPECT_TRUE(f.Accepts(Rec(53, 2, 4)));
  EXPECT_TRUE(f.Accepts(Rec(10, 1, 3)));
  EXPECT_FALSE(f.Accepts(Rec(7, 1, 1)));    // the dialog never sets CtoVtoC
  EXPECT_FALSE(f.Accepts(Rec(54, 1, 1)));   // types above 53 never pass
  EXPECT_FALSE(f.Accepts(Rec(255, 1, 1)));
  EXPECT_FALSE(f.Accepts(Rec(3, 3, 1)));    // result 3
  EXPECT_FALSE(f.Accepts(Rec(3, 1, 5)));    // direction 5
  CExportMask narrow = mask;
  narrow.SetCallResult(1, false);
  narrow.SetDirection(2, false);
  narrow.SetConnectionType(3, false);
  const ExportFilter g = narrow.Filter();
  EXPECT_FALSE(g.Accepts(Rec(3, 0, 0)));
  EXPECT_FALSE(g.Accepts(Rec(4, 1, 0)));
  EXPECT_FALSE(g.Accepts(Rec(4, 0, 2)));
  EXPECT_TRUE(g.Accepts(Rec(4, 0, 0)));
}

TEST(ExportMask, ResetAndFieldsWithoutDuplicates) {
  CExportMask mask;
  mask.ResetMask();
  EXPECT_TRUE(mask.Fields().empty());
  EXPECT_TRUE(mask.Title());
  EXPECT_EQ(mask.Format(), kFormatFixed);
  EXPECT_FALSE(mask.ConnectionType(kCtoVtoCCode));
  EXPECT_TRUE(mask.ConnectionType(10));
  EXPECT_TRUE(mask.AddField(13));
  EXPECT_TRUE(mask.AddField(0));
  EXPECT_FALSE(mask.AddField(13));
  EXPECT_FALSE(mask.AddField(111));
  EXPECT_FALSE(mask.AddField(-1));
  EXPECT_EQ(mask.Fields(), (std::vector<int>{13, 0}));
  const std::vector<int> available = mask.AvailableFields();
  EXPECT_EQ(available.size(), 109u);
  EXPECT_EQ(available.front(), 1);
  EXPECT_TRUE(std::is_sorted(available.begin(), available.end()));
  mask.SetFormat(7);
  EXPECT_EQ(mask.Format(), kFormatFixed);
  mask.SetFormat(1);
  EXPECT_EQ(mask.Format(), kFormatTabs);
}

TEST(CommandLine, Options) {
  const CommandLineOptions o = ParseCommandLine({"/P/data", "-mMask.msk", "x", "-", "/B", "-q", "-pSecond"});
  EXPECT_EQ(o.asPath, "Second");   // a later option replaces an earlier one
  EXPECT_EQ(o.asMask, "Mask.msk");
  EXPECT_TRUE(o.bBackup);
  const CommandLineOptions verbatim = ParseCommandLine({"-M a b.msk", "-p"});
  EXPECT_EQ(verbatim.asMask, " a b.msk");
  EXPECT_EQ(verbatim.asPath, "");
  EXPECT_FALSE(verbatim.bBackup);
  EXPECT_EQ(ParseCommandLine({"mFoo", "pBar"}).asMask, "");
}

}  // namespace
}  // namespace qel

#include "extract/ExportRun.h"

namespace qel {
namespace {

TEST(IsExportedUnit, WithoutRegardToCaseAndStableAnswers) {
  CExportedUnits units({"Office", "Branch 2"});
  for (int round = 0; round < 2; ++round) {   // the second round answers from memory
    EXPECT_TRUE(units.IsExportedUnit("Office"));
    EXPECT_TRUE(units.IsExportedUnit("OFFICE"));
    EXPECT_TRUE(units.IsExportedUnit("branch 2"));
    EXPECT_FALSE(units.IsExportedUnit("Branch"));
    EXPECT_FALSE(units.IsExportedUnit(""));
    EXPECT_FALSE(units.IsExportedUnit("Offices"));
  }
  CExportedUnits none({});
  EXPECT_FALSE(none.IsExportedUnit("Office"));
  CExportedUnits many({"u"});
  for (int i = 0; i < 3000; ++i) EXPECT_FALSE(many.IsExportedUnit("x" + std::to_string(i)));
  EXPECT_TRUE(many.IsExportedUnit("U"));
}

}  // namespace
}  // namespace qel
