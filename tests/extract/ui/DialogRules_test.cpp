// The rules the Extractor's dialogs apply, without a window.
#include <gtest/gtest.h>

#include "extract/ui/DialogRules.h"

namespace qel::ui {
namespace {

const NameList kList = {"a", "b", "c", "d", "e"};

struct MoveCase {
  const char *pName;
  RowList highlighted;
  int iDirection;
  NameList expected;
  RowList expectedRows;
};

TEST(DialogRulesTest, UpAndDownMoveEveryHighlightedEntryAndWrapAtTheEnds) {
  const MoveCase cases[] = {
      {"up", {2}, -1, {"a", "c", "b", "d", "e"}, {1}},
      {"down", {2}, +1, {"a", "b", "d", "c", "e"}, {3}},
      {"up from the first goes last", {0}, -1, {"b", "c", "d", "e", "a"}, {4}},
      {"down from the last goes first", {4}, +1, {"e", "a", "b", "c", "d"}, {0}},
      {"two up", {1, 3}, -1, {"b", "a", "d", "c", "e"}, {0, 2}},
      {"two down, last first", {1, 3}, +1, {"a", "c", "b", "e", "d"}, {2, 4}},
      {"adjacent down", {2, 3}, +1, {"a", "b", "e", "c", "d"}, {3, 4}},
      {"nothing highlighted", {}, +1, kList, {}},
  };
  for (const MoveCase &c : cases) {
    const MovedList moved = MoveRows(kList, c.highlighted, c.iDirection);
    EXPECT_EQ(moved.list, c.expected) << c.pName;
    EXPECT_EQ(moved.rows, c.expectedRows) << c.pName;
  }
}

TEST(DialogRulesTest, AddAppendsOrInsertsAfterTheLastHighlightedWithoutDuplicates) {
  EXPECT_EQ(AddNames(kList, {}, {"x", "y"}).list, (NameList{"a", "b", "c", "d", "e", "x", "y"}));
  const MovedList inserted = AddNames(kList, {0, 2}, {"x", "y"});
  EXPECT_EQ(inserted.list, (NameList{"a", "b", "c", "x", "y", "d", "e"}));
  EXPECT_EQ(inserted.rows, (RowList{3, 4}));
  EXPECT_EQ(AddNames(kList, {4}, {"c", "x"}).list, (NameList{"a", "b", "c", "d", "e", "x"}));
  EXPECT_EQ(RemoveRows(kList, {0, 3}), (NameList{"b", "c", "e"}));
}

TEST(DialogRulesTest, DropsInsertAtTheEntryUnderThePointOrAppend) {
  // From another list.
  EXPECT_EQ(DropNames(kList, {"x", "y"}, 1).list, (NameList{"a", "x", "y", "b", "c", "d", "e"}));
  EXPECT_EQ(DropNames(kList, {"x"}, -1).list, (NameList{"a", "b", "c", "d", "e", "x"}));
  EXPECT_EQ(DropNames(kList, {"b", "x"}, 0).list, (NameList{"x", "a", "b", "c", "d", "e"}));
  // Inside one list: to the place of the entry under the drop point, in order.
  EXPECT_EQ(DropWithin(kList, {3, 4}, 1).list, (NameList{"a", "d", "e", "b", "c"}));
  EXPECT_EQ(DropWithin(kList, {0, 2}, -1).list, (NameList{"b", "d", "e", "a", "c"}));
  EXPECT_EQ(DropWithin(kList, {0, 1}, 4).list, (NameList{"c", "d", "a", "b", "e"}));
  // Dropped on one of the dragged entries: before the next entry that stays.
  EXPECT_EQ(DropWithin(kList, {1, 2}, 2).list, (NameList{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(DropWithin(kList, {1, 2}, 2).rows, (RowList{1, 2}));
  EXPECT_EQ(NotChosen(kList, {"d", "a"}), (NameList{"b", "c", "e"}));
}

TEST(DialogRulesTest, CaptionAndMinutes) {
  EXPECT_EQ(MainCaption(""), "QEL accounting extractor");
  EXPECT_EQ(MainCaption("/data/Simple.dat"), "QEL accounting extractor - /data/Simple.dat");
  int iMinutes = 7;
  for (const char *pBad : {"0", "-5", "", "abc", "12a", " 5", "1.5", "99999999999", "2147483648"}) {
    EXPECT_FALSE(ParseMinutes(pBad, iMinutes)) << pBad;
  }
  EXPECT_EQ(iMinutes, 7);
  EXPECT_TRUE(ParseMinutes("1", iMinutes));
  EXPECT_EQ(iMinutes, 1);
  EXPECT_TRUE(ParseMinutes("2147483647", iMinutes));
  EXPECT_EQ(iMinutes, 2147483647);
}

TEST(DialogRulesTest, SettingsTakenOverAndTheImmediateCheck) {
  const AutosaveSettings previous{true, 10, "/watch", "/m.msk", ""};
  SettingsDialogValues same;
  same.bAutoextract = true;
  same.asPath = "/watch";
  same.asMask = "/m.msk";
  same.iMinutes = 10;
  AppliedAutosave applied = ApplyAutosaveSettings(previous, same);
  EXPECT_FALSE(applied.bCheckNow);
  EXPECT_EQ(applied.settings.asPath, "/watch");

  SettingsDialogValues changed = same;
  changed.iMinutes = 11;
  applied = ApplyAutosaveSettings(previous, changed);
  EXPECT_TRUE(applied.bCheckNow);
  EXPECT_EQ(applied.settings.iMinutes, 11);

  // Switched off: only the flag is taken over, no check.
  SettingsDialogValues off = changed;
  off.bAutoextract = false;
  off.asPath = "/elsewhere";
  applied = ApplyAutosaveSettings(previous, off);
  EXPECT_FALSE(applied.bCheckNow);
  EXPECT_FALSE(applied.settings.bEnabled);
  EXPECT_EQ(applied.settings.asPath, "/watch");
  EXPECT_EQ(applied.settings.iMinutes, 10);

  // Switched on with the same values: the flag changed, one check.
  const AutosaveSettings wasOff{false, 10, "/watch", "/m.msk", ""};
  EXPECT_TRUE(ApplyAutosaveSettings(wasOff, same).bCheckNow);
}

TEST(DialogRulesTest, UnitSelectionLoopShowsThePreviousChoiceAfterBack) {
  std::vector<NameList> offered;
  int iShown = 0;
  RunUnitSelectionLoop(
      [&](NameList &chosen) {
        offered.push_back(chosen);
        if (offered.size() == 1) chosen = {"B", "A"};
        return offered.size() < 3;   // the third showing is cancelled
      },
      [&](const NameList &chosen) {
        EXPECT_EQ(chosen, (NameList{"B", "A"}));
        ++iShown;
        return false;   // "< &Back"
      });
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], NameList{});
  EXPECT_EQ(offered[1], (NameList{"B", "A"}));
  EXPECT_EQ(iShown, 2);

  int iSelections = 0;
  RunUnitSelectionLoop([&](NameList &chosen) { chosen = {"A"}; return ++iSelections < 5; },
                       [](const NameList &) { return true; });   // finished or "&Cancel"
  EXPECT_EQ(iSelections, 1);
}

}  // namespace
}  // namespace qel::ui
