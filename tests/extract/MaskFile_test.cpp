#include <gtest/gtest.h>

#include "TestData.h"
#include "extract/BackgroundSave.h"
#include "extract/ExportMask.h"

namespace qel {
namespace {

using namespace qel::test;

// Every LF follows a CR, and the text ends with CR LF.
bool EveryLineEndsInCrLf(const std::string &text) {
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    if (i == 0 || text[i - 1] != '\r') return false;
  }
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

TEST(MaskFile, SaveAndLoadKeepOrderAndSwitches) {
  CTempFolder dir("mask");
  const std::string path = (dir / "m.msk").string();
  CExportMask mask;
  mask.ResetMask();
  mask.SetFields({13, 0, 3});
  mask.SetConnectionType(5, false);
  mask.SetDirection(4, false);
  mask.SetCallResult(0, false);
  mask.SetFormat(kFormatTabs);
  mask.SetTitle(false);
  ASSERT_TRUE(mask.SaveMask(path));
  CExportMask loaded;
  ASSERT_TRUE(loaded.LoadMask(path));
  EXPECT_EQ(loaded, mask);
  EXPECT_EQ(loaded.Fields(), (std::vector<int>{13, 0, 3}));

  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("[Exported items]"), std::string::npos);
  EXPECT_NE(text.find("Number items=3"), std::string::npos);
  EXPECT_NE(text.find("0=13"), std::string::npos);
  EXPECT_NE(text.find("Cluster=0"), std::string::npos);
  EXPECT_NE(text.find("No routing=1"), std::string::npos);
  EXPECT_EQ(text.find("CtoVtoC"), std::string::npos);   // never written by the dialog
  EXPECT_LT(text.find("AtoA="), text.find("Other=1"));     // "Other" last
  EXPECT_LT(text.find("Input="), text.find("Output="));
  EXPECT_NE(text.find("[Save format]"), std::string::npos);
  EXPECT_NE(text.find("Format=1"), std::string::npos);
  EXPECT_NE(text.find("Title=0"), std::string::npos);
  EXPECT_TRUE(EveryLineEndsInCrLf(text));

  // Saving again with fewer fields leaves no stale keys behind.
  mask.SetFields({7});
  ASSERT_TRUE(mask.SaveMask(path));
  ASSERT_TRUE(loaded.LoadMask(path));
  EXPECT_EQ(loaded.Fields(), std::vector<int>{7});
  EXPECT_EQ(ReadFile(path).find("2=3"), std::string::npos);

  // A hand-written mask with LF line ends loads as the same one with CR LF; saved over,
  // it keeps its other lines and ends every line with CR LF.
  const std::string lf = "; billing\n[Exported items]\nNumber items=2\n0=4\n1=1\n[Direction]\nInput=1\n[Save format]\nTitle=1\nNote=x";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CExportMask fromLf, fromCrLf;
  WriteFile(path, lf);
  ASSERT_TRUE(fromLf.LoadMask(path));
  WriteFile(path, crlf);
  ASSERT_TRUE(fromCrLf.LoadMask(path));
  EXPECT_EQ(fromLf, fromCrLf);
  EXPECT_EQ(fromLf.Fields(), (std::vector<int>{4, 1}));
  EXPECT_TRUE(fromLf.Title());
  WriteFile(path, lf);
  ASSERT_TRUE(fromLf.SaveMask(path));
  const std::string saved = ReadFile(path);
  EXPECT_EQ(saved.rfind("; billing\r\n", 0), 0u);
  EXPECT_NE(saved.find("Note=x\r\n"), std::string::npos);
  EXPECT_TRUE(EveryLineEndsInCrLf(saved));
  ASSERT_TRUE(fromCrLf.LoadMask(path));
  EXPECT_EQ(fromCrLf, fromLf);
}

TEST(MaskFile, HandWrittenMasks) {
  CTempFolder dir("mask2");
  const std::string path = (dir / "m.msk").string();
  struct Case {
    const char *name;
    std::string text;
    std::vector<int> fields;
    int format;
  } const cases[] = {
      {"duplicates and out-of-range indexes",
       "[Exported items]\nNumber items=6\n0=5\n1=111\n2=5\n3=-2\n4=110\n5=x\n", {5, 110}, 0},
      {"keys beyond the count are not read", "[Exported items]\nNumber items=2\n0=1\n1=2\n2=3\n", {1, 2}, 0},
      {"missing keys in between", "[exported ITEMS]\nnumber items=5\n4=9\n0=8\n", {8, 9}, 0},
      {"a huge count", "[Exported items]\nNumber items=2147483647\n1000000=4\n3=2\n", {2, 4}, 0},
      {"keys that only look like numbers", "[Exported items]\nNumber items=9\n01=4\n+2=5\n 3 =6\n", {6}, 0},
      {"format 7", "[Save format]\nFormat=7\nTitle=1\n", {}, 0},
      {"format 1", "[Save format]\nFormat=1\n", {}, 1},
      {"no count", "[Exported items]\n0=1\n", {}, 0},
      {"not an ini file", "\x01\x02garbage without sections\n=\n[\n", {}, 0},
  };
  for (const Case &c : cases) {
    WriteFile(path, c.text);
    CExportMask mask;
    mask.ResetMask();
    mask.AddField(50);
    ASSERT_TRUE(mask.LoadMask(path)) << c.name;
    EXPECT_EQ(mask.Fields(), c.fields) << c.name;
    EXPECT_EQ(mask.Format(), c.format) << c.name;
  }
  // Switches and "Title" default to off.
  WriteFile(path, "[Direction]\nInput=1\n");
  CExportMask mask;
  mask.ResetMask();
  mask.LoadMask(path);
  EXPECT_FALSE(mask.Title());
  EXPECT_TRUE(mask.Direction(1));
  EXPECT_FALSE(mask.Direction(0));
  EXPECT_FALSE(mask.ConnectionType(3));
}

TEST(MaskFile, CtoVtoCOnlyForTheBackgroundExtraction) {
  CTempFolder dir("mask3");
  const std::string path = (dir / "m.msk").string();
  WriteFile(path, MaskText({0, 1}, 0, true, true));
  CExportMask dialog;
  dialog.LoadMask(path);
  EXPECT_FALSE(dialog.Filter().AcceptsConnectionType(7));
  const MaskFilter background = LoadMaskFilter(path);
  EXPECT_TRUE(background.filter.AcceptsConnectionType(7));
  EXPECT_EQ(background.filter.connectionTypes[0], 0xFF);   // codes 0..7 in byte 0
  EXPECT_EQ(background.filter.connectionTypes[6], 0x3F);   // codes 48..53
  EXPECT_EQ(background.fields, (std::vector<int>{0, 1}));
  EXPECT_TRUE(background.bTitle);
}

// A mask that cannot be read is a failure, never an empty mask taken as good:
// an empty mask would export nothing and still let the data files be renamed.
TEST(MaskFile, UnreadableOrMissingMaskFails) {
  CTempFolder dir("mask4");
  const std::string folderAsMask = dir.Path().string();
  const std::string missing = (dir / "none.msk").string();
  for (const std::string &path : {folderAsMask, missing}) {
    CExportMask mask;
    EXPECT_FALSE(mask.LoadMask(path)) << path;
    EXPECT_TRUE(mask.Fields().empty());
    EXPECT_FALSE(LoadMaskFilter(path).bLoaded) << path;
  }
  const std::string good = (dir / "m.msk").string();
  WriteFile(good, MaskText({0, 1}, 0));
  EXPECT_TRUE(LoadMaskFilter(good).bLoaded);
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// "CtoVtoC" counts as a connection type only where it is read: a hand-written
// mask that selects that type alone runs a background extraction, and is a
// mask without connection types for the dialog's reading.
TEST(MaskFile, ExportProblemsFollowTheCtoVtoCReading) {
  CTempFolder dir("maskcheck");
  const std::string path = (dir / "m.msk").string();
  std::string text = test::MaskText({3}, kFormatTabs, false, true);
  for (std::size_t i = text.find("[Connection type]"); (i = text.find("=1", i)) < text.find("[Direction]"); ++i) {
    if (text.rfind("CtoVtoC", i) != i - 7) text[i + 1] = '0';
  }
  WriteFile(path, text);
  CExportMask mask;
  EXPECT_EQ(mask.LoadMaskForExport(path, true), std::vector<std::string>{});
  EXPECT_TRUE(mask.ConnectionType(kCtoVtoCCode));
  EXPECT_EQ(mask.LoadMaskForExport(path, false),
            std::vector<std::string>{"selects no record: every connection type is off!"});
}

}  // namespace
}  // namespace qel
