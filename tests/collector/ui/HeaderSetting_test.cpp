// The column selection dialog: its moves as plain rules and through the dialog itself,
// the result layout and message 22.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include "collector/ui/CallEventColumns.h"
#include "collector/ui/HeaderSetting.h"
#include "collector/ui/UiTestSupport.h"

namespace qel {
namespace {

// The layout of a fresh installation: the first 11 columns shown.
void FreshLayout(std::vector<int> &order, std::vector<int> &widths) {
  order.clear();
  widths.clear();
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    order.push_back(i);
    widths.push_back(i < kSampledColumnCount ? 40 + i : 0);
  }
}

std::vector<int> FirstThreeHidden(const CColumnChoice &choice) {
  const std::vector<int> hidden = choice.NonSelected();
  return std::vector<int>(hidden.begin(), hidden.begin() + 3);
}

CColumnChoice ChoiceOf(const std::vector<int> &shown) {
  std::vector<int> order = shown;
  std::vector<int> widths(shown.size(), 30);
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    if (std::find(shown.begin(), shown.end(), i) == shown.end()) {
      order.push_back(i);
      widths.push_back(0);
    }
  }
  return CColumnChoice(order, widths);
}

TEST(ColumnChoice, UpAndDownWrapAround) {
  CColumnChoice choice = ChoiceOf({0, 1, 2, 3});
  EXPECT_EQ(choice.MoveUp({0}), (std::vector<int>{3}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{1, 2, 3, 0}));
  EXPECT_EQ(choice.MoveDown({3}), (std::vector<int>{0}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{0, 1, 2, 3}));
  // A block moves together and stays selected.
  EXPECT_EQ(choice.MoveUp({1, 2}), (std::vector<int>{0, 1}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{1, 2, 0, 3}));
  EXPECT_EQ(choice.MoveDown({0, 1}), (std::vector<int>{1, 2}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(ColumnChoice, RightArrowInsertsAfterTheLastChosenSelectedEntry) {
  CColumnChoice choice = ChoiceOf({0, 1, 2});
  // Non-selected starts with 3, 4, 5, ...; take 4 and 6 (positions 1 and 3).
  EXPECT_EQ(choice.MoveRight({1, 3}, {0}), (std::vector<int>{1, 2}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{0, 4, 6, 1, 2}));
  // Without a chosen selected entry, at the end.
  choice.MoveRight({0}, {});
  EXPECT_EQ(choice.Selected(), (std::vector<int>{0, 4, 6, 1, 2, 3}));
  EXPECT_EQ(choice.NonSelected().front(), 5);
  choice.MoveLeft({1, 0});
  EXPECT_EQ(choice.Selected(), (std::vector<int>{6, 1, 2, 3}));
  EXPECT_EQ(FirstThreeHidden(choice),
            (std::vector<int>{0, 4, 5}));
}

TEST(ColumnChoice, Drags) {
  // Three chosen entries dragged onto the second entry land at places 2, 3 and 4.
  CColumnChoice choice = ChoiceOf({10, 11, 12, 13, 14, 15});
  EXPECT_EQ(choice.DragWithinSelected({3, 4, 5}, 1), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(choice.Selected(), (std::vector<int>{10, 13, 14, 15, 11, 12}));
  // Below the last entry: to the end.
  choice.DragWithinSelected({0}, -1);
  EXPECT_EQ(choice.Selected(), (std::vector<int>{13, 14, 15, 11, 12, 10}));
  // From the other list, at the drop place; back into the other list: index order.
  choice.DragToSelected({0}, 1);
  EXPECT_EQ(choice.Selected(), (std::vector<int>{13, 0, 14, 15, 11, 12, 10}));
  choice.DragToNonSelected({0, 1});
  EXPECT_EQ(choice.Selected(), (std::vector<int>{14, 15, 11, 12, 10}));
  EXPECT_EQ(FirstThreeHidden(choice),
            (std::vector<int>{0, 1, 2}));
}

TEST(ColumnChoice, ConfirmKeepsOldWidthsAndGivesNewColumnsFifty) {
  std::vector<int> order;
  std::vector<int> widths;
  FreshLayout(order, widths);
  CColumnChoice choice(order, widths);
  // Hide "Input port" (column 7, position 7), show column 20.
  choice.MoveLeft({7});
  const std::vector<int> hidden = choice.NonSelected();
  choice.MoveRight({static_cast<int>(std::find(hidden.begin(), hidden.end(), 20) - hidden.begin())}, {});
  ASSERT_TRUE(choice.Confirm(order, widths));
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 12), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 20, 7}));
  EXPECT_EQ(widths[0], 40);
  EXPECT_EQ(widths[10], kNewColumnWidth);
  EXPECT_EQ(widths[11], 0);
  // Column 7 is shown again later: it gets 50 as well.
  CColumnChoice again(order, widths);
  again.MoveRight({0}, {});
  ASSERT_TRUE(again.Confirm(order, widths));
  EXPECT_EQ(order[11], 7);
  EXPECT_EQ(widths[11], kNewColumnWidth);
  // Nothing selected: refused, the arrays stay.
  CColumnChoice empty = ChoiceOf({});
  EXPECT_FALSE(empty.Confirm(order, widths));
  EXPECT_EQ(order[11], 7);
}

class HeaderSettingDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureApplication(); }
  static QStringList Texts(QListWidget *pList) {
    QStringList texts;
    for (int i = 0; i < pList->count(); ++i) texts << pList->item(i)->text();
    return texts;
  }
  test::CRecordingReporter reporter;
};

TEST_F(HeaderSettingDialogTest, OpensWithTheFreshLayoutAndMovesThroughItsButtons) {
  THeaderSetting dialog(&reporter);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select columns"));
  std::vector<int> order;
  std::vector<int> widths;
  FreshLayout(order, widths);
  dialog.Open(order, widths);
  const QStringList selected = Texts(dialog.SelectedList());
  ASSERT_EQ(selected.size(), 11);
  EXPECT_EQ(selected.front(), QStringLiteral("Call result, Good or Failed"));
  EXPECT_EQ(selected.back(), QStringLiteral("Destination cluster identifier"));
  const QStringList others = Texts(dialog.NonSelectedList());
  ASSERT_EQ(others.size(), 99);
  EXPECT_EQ(others.front(), QStringLiteral("Disconnect date/time GMT"));
  EXPECT_EQ(others.back(), QStringLiteral("Transcoded Fax transferred pages, remote"));

  // The first entry and the up arrow: it goes to the end and stays selected.
  dialog.SelectedList()->item(0)->setSelected(true);
  QTest::mouseClick(dialog.UpButton(), Qt::LeftButton);
  EXPECT_EQ(Texts(dialog.SelectedList()).back(), QStringLiteral("Call result, Good or Failed"));
  EXPECT_TRUE(dialog.SelectedList()->item(10)->isSelected());

  // "Input port" to the non-selected list: it lands among them in index order.
  dialog.SelectedList()->clearSelection();
  dialog.SelectedList()->item(Texts(dialog.SelectedList()).indexOf(QStringLiteral("Input port")))->setSelected(true);
  QTest::mouseClick(dialog.LeftButton(), Qt::LeftButton);
  EXPECT_EQ(Texts(dialog.NonSelectedList()).front(), QStringLiteral("Input port"));
  EXPECT_EQ(dialog.SelectedList()->count(), 10);
  ASSERT_TRUE(dialog.TryConfirm());
  EXPECT_EQ(dialog.ResultOrder()[9], 0);
  EXPECT_EQ(dialog.ResultOrder()[10], 7);
  EXPECT_EQ(dialog.ResultWidths()[10], 0);
  EXPECT_TRUE(reporter.messages.empty());
}

TEST_F(HeaderSettingDialogTest, OkWithNothingSelectedShowsMessage22AndStaysOpen) {
  THeaderSetting dialog(&reporter);
  std::vector<int> order;
  std::vector<int> widths;
  FreshLayout(order, widths);
  dialog.Open(order, widths);
  dialog.show();
  dialog.SelectedList()->selectAll();
  QTest::mouseClick(dialog.LeftButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.SelectedList()->count(), 0);
  EXPECT_EQ(dialog.NonSelectedList()->count(), 110);
  dialog.accept();
  ASSERT_EQ(reporter.messages.size(), 1U);
  EXPECT_EQ(reporter.messages[0].iNumber, 22);
  EXPECT_EQ(reporter.messages[0].sText, "You must select at least one column!");
  EXPECT_TRUE(reporter.messages[0].bShow);
  EXPECT_FALSE(reporter.messages[0].bAsk);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
  // After the right arrow the same OK closes it.
  dialog.NonSelectedList()->item(2)->setSelected(true);
  QTest::mouseClick(dialog.RightButton(), Qt::LeftButton);
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ResultOrder().front(), 2);
  EXPECT_EQ(dialog.ResultWidths().front(), 42);
}

TEST_F(HeaderSettingDialogTest, DropsBetweenTheLists) {
  THeaderSetting dialog(&reporter);
  std::vector<int> order;
  std::vector<int> widths;
  FreshLayout(order, widths);
  dialog.Open(order, widths);
  for (int i : {8, 9, 10}) dialog.SelectedList()->item(i)->setSelected(true);
  dialog.DropEntries(dialog.SelectedList(), dialog.SelectedList(), 1);
  EXPECT_EQ(Texts(dialog.SelectedList()).mid(0, 5),
            (QStringList{"Call result, Good or Failed", "Source cluster identifier", "Output port",
                         "Destination cluster identifier", "Disconnect date/time"}));
  dialog.NonSelectedList()->item(0)->setSelected(true);
  dialog.DropEntries(dialog.NonSelectedList(), dialog.SelectedList(), -1);
  EXPECT_EQ(Texts(dialog.SelectedList()).back(), QStringLiteral("Disconnect date/time GMT"));
  dialog.SelectedList()->clearSelection();
  dialog.SelectedList()->item(0)->setSelected(true);
  dialog.DropEntries(dialog.SelectedList(), dialog.NonSelectedList(), 5);
  EXPECT_EQ(Texts(dialog.NonSelectedList()).front(), QStringLiteral("Call result, Good or Failed"));
}

}  // namespace
}  // namespace qel
