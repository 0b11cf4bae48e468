// The session trace and call events windows through CSessionWindows, offscreen: lines
// bounded by Maximal Events, saving a trace, the placement of shown windows in one host,
// the common view size, the shared column template, the header hint and the detail dialog.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QLabel>
#include <QMenu>
#include <QListWidget>
#include <QToolButton>
#include <QTimer>

#include "collector/GeneralSettings.h"
#include "collector/ui/DataForm.h"
#include "collector/ui/DockForm.h"
#include "collector/ui/EventForm.h"
#include "collector/ui/HeaderSetting.h"
#include "collector/ui/InfoDlg.h"
#include "collector/ui/SessionWindows.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"
#include "collector/ui/UiTestSupport.h"

namespace qel {
namespace {

class SessionWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApplication();
    windows.SetMessageReporter(&reporter);
    windows.SetWorkArea(QRect(0, 0, 1280, 1000));
    windows.LoadCallEventColumns();
  }
  void TearDown() override { QCoreApplication::processEvents(); }

  // Connection keys: the addresses of these markers.
  const int a = 0, b = 0, c = 0;
  test::CTempFolder folder{"ui_sessions"};
  CIniFile ini{folder.File("Collect.ini")};
  test::CRecordingReporter reporter;
  CSessionWindows windows{ini};
};

TEST(TraceRules, LogFileNameAndDummyMessages) {
  EXPECT_EQ(TraceLogFileName("/tmp/trace.txt"), "/tmp/trace.log");
  EXPECT_EQ(TraceLogFileName("/tmp/trace"), "/tmp/trace.log");
  EXPECT_EQ(TraceLogFileName("/tmp/x.d/trace"), "/tmp/x.d/trace.log");
  EXPECT_EQ(TraceLogFileName("/tmp/a.b.log"), "/tmp/a.b.log");
  EXPECT_FALSE(TraceTextAccepted("RECV Dummy message", false));
  EXPECT_FALSE(TraceTextAccepted("SEND Dummy message", false));
  EXPECT_TRUE(TraceTextAccepted("RECV Dummy message!", false));
  EXPECT_TRUE(TraceTextAccepted("recv Dummy message", false));
  EXPECT_TRUE(TraceTextAccepted("RECV Dummy message", true));
}

TEST_F(SessionWindowsTest, TraceStaysBoundedByMaximalEvents) {
  SGeneralSettings settings;
  settings.maximalEvents = 10;
  windows.ApplySettings(settings);
  for (int i = 1; i <= 11; ++i) windows.AddTraceLine(&a, "Unit A", "line " + std::to_string(i));
  TEventForm *pForm = windows.FindEventForm(&a);
  ASSERT_NE(pForm, nullptr);
  EXPECT_EQ(pForm->windowTitle(), QStringLiteral("Unit A - session trace"));
  ASSERT_EQ(pForm->LineCount(), 10);
  EXPECT_EQ(pForm->LineText(0), "line 2");
  EXPECT_EQ(pForm->LineText(9), "line 11");

  // 500 lines, then Maximal Events 100: the 400 oldest go at once.
  settings.maximalEvents = 500;
  windows.ApplySettings(settings);
  for (int i = 1; i <= 600; ++i) windows.AddTraceLine(&a, "Unit A", "n" + std::to_string(i));
  EXPECT_EQ(pForm->LineCount(), 500);
  settings.maximalEvents = 100;
  windows.ApplySettings(settings);
  EXPECT_EQ(pForm->LineCount(), 100);
  EXPECT_EQ(pForm->LineText(0), "n501");
  EXPECT_EQ(pForm->LineText(99), "n600");

  // Show Dummy applies to event texts; a line formed elsewhere is taken as it is.
  pForm->Clear();
  EXPECT_EQ(pForm->LineCount(), 0);
  pForm->AddTraceEvent("RECV Dummy message", false);
  EXPECT_EQ(pForm->LineCount(), 0);
  pForm->AddTraceEvent("RECV Dummy message x", false);
  ASSERT_EQ(pForm->LineCount(), 1);
  EXPECT_TRUE(pForm->LineText(0).ends_with(" RECV Dummy message x"));
  EXPECT_TRUE(pForm->Memo()->isReadOnly());
}

// A text that holds control bytes stays one line of the trace, each such byte a blank.
TEST_F(SessionWindowsTest, ControlBytesOfATraceTextShowAsBlanks) {
  using namespace std::string_literals;
  windows.AddTraceLine(&a, "Unit A", "ERRO Not saved - 2\r\nEVIL\t4242\0\x1B[2J\x7F\rend"s);
  windows.AddTraceLine(&a, "Unit A", "next");
  TEventForm *pForm = windows.FindEventForm(&a);
  ASSERT_NE(pForm, nullptr);
  ASSERT_EQ(pForm->LineCount(), 2);
  EXPECT_EQ(pForm->LineText(0), "ERRO Not saved - 2  EVIL 4242  [2J  end");
  EXPECT_EQ(pForm->LineText(1), "next");
}

// Batches shown one after the other (each flush is one refresh of the window): the
// oldest lines go before a batch enters, the newest Maximal Events remain in order, and
// the view stays at the newest line.
TEST_F(SessionWindowsTest, BatchesCrossingTheBoundKeepTheNewestLinesInOrder) {
  SGeneralSettings settings;
  settings.maximalEvents = 10;
  windows.ApplySettings(settings);
  struct SCase {
    const char *pWhat;
    std::vector<int> batches;  // lines per flush
  };
  const SCase cases[] = {
      {"within the bound", {3, 4, 3}},
      {"one line over", {10, 1}},
      {"part of the old lines go", {6, 7, 2}},
      {"every old line goes", {4, 10}},
      {"a batch above the bound", {5, 25, 1}},
      {"single lines past the bound", {10, 1, 1, 1}},
  };
  int iKey = 0;
  std::vector<int> keys(std::size(cases));
  for (const SCase &c : cases) {
    const void *pKey = &keys[static_cast<std::size_t>(iKey++)];
    int iNext = 1;
    TEventForm *pForm = nullptr;
    for (int iBatch : c.batches) {
      for (int i = 0; i < iBatch; ++i) windows.AddTraceLine(pKey, c.pWhat, "line " + std::to_string(iNext++));
      pForm = windows.FindEventForm(pKey);
      ASSERT_NE(pForm, nullptr);
      if (!pForm->isVisible()) {
        pForm->resize(700, 200);
        pForm->show();
      }
      pForm->FlushPending();
      QCoreApplication::processEvents();
    }
    const int iTotal = iNext - 1;
    const int iExpected = std::min(iTotal, 10);
    ASSERT_EQ(pForm->LineCount(), iExpected) << c.pWhat;
    for (int i = 0; i < iExpected; ++i) {
      EXPECT_EQ(pForm->LineText(i), "line " + std::to_string(iTotal - iExpected + 1 + i)) << c.pWhat;
    }
    QScrollBar *pBar = pForm->Memo()->verticalScrollBar();
    EXPECT_EQ(pBar->value(), pBar->maximum()) << c.pWhat;
    pForm->hide();
  }
}

TEST_F(SessionWindowsTest, TraceFollowsTheNewestLineUntilTheOperatorScrollsAway) {
  for (int i = 1; i <= 200; ++i) windows.AddTraceLine(&a, "Unit A", "line " + std::to_string(i));
  TEventForm *pForm = windows.FindEventForm(&a);
  ASSERT_NE(pForm, nullptr);
  pForm->resize(700, 300);
  pForm->show();
  pForm->FlushPending();
  QScrollBar *pBar = pForm->Memo()->verticalScrollBar();
  EXPECT_EQ(pBar->value(), pBar->maximum());
  // A resize (as docking does) leaves the view short of the end; new lines still show.
  pForm->resize(700, 200);
  QCoreApplication::processEvents();
  pForm->resize(700, 400);
  QCoreApplication::processEvents();
  for (int i = 201; i <= 220; ++i) windows.AddTraceLine(&a, "Unit A", "line " + std::to_string(i));
  pForm->FlushPending();
  EXPECT_EQ(pBar->value(), pBar->maximum());
  // Lines that arrive while the window is hidden (an inactive page) are in view once shown.
  pForm->hide();
  for (int i = 221; i <= 240; ++i) windows.AddTraceLine(&a, "Unit A", "hidden " + std::to_string(i));
  pForm->FlushPending();
  pForm->show();
  QCoreApplication::processEvents();
  for (int i = 241; i <= 250; ++i) windows.AddTraceLine(&a, "Unit A", "shown " + std::to_string(i));
  pForm->FlushPending();
  EXPECT_EQ(pBar->value(), pBar->maximum());
  // Scrolled up by the operator: the view stays where it is.
  pBar->triggerAction(QAbstractSlider::SliderToMinimum);
  for (int i = 221; i <= 240; ++i) windows.AddTraceLine(&a, "Unit A", "line " + std::to_string(i));
  pForm->FlushPending();
  EXPECT_EQ(pBar->value(), 0);
  pBar->triggerAction(QAbstractSlider::SliderToMaximum);
  for (int i = 241; i <= 260; ++i) windows.AddTraceLine(&a, "Unit A", "line " + std::to_string(i));
  pForm->FlushPending();
  EXPECT_EQ(pBar->value(), pBar->maximum());
  pForm->hide();
}

TEST_F(SessionWindowsTest, SavingATraceUsesTheLogExtensionAndAsksBeforeOverwriting) {
  TEventForm *pForm = windows.EventForm(&a, "Unit A");
  pForm->AddTraceLine("24.12.2026 10:00:00 first");
  pForm->AddTraceLine("24.12.2026 10:00:01 second");
  const std::string sChosen = folder.File("trace.txt");
  pForm->chooseFile = [&] { return QString::fromStdString(sChosen); };
  ASSERT_TRUE(pForm->Save());
  EXPECT_EQ(test::ReadFile(folder.File("trace.log")), "24.12.2026 10:00:00 first\r\n24.12.2026 10:00:01 second\r\n");
  EXPECT_FALSE(test::Exists(sChosen));
  EXPECT_TRUE(reporter.messages.empty());

  // The file exists now: message 16; No keeps the file and the lines.
  pForm->AddTraceLine("third");
  reporter.answer = false;
  EXPECT_FALSE(pForm->Save());
  ASSERT_EQ(reporter.messages.size(), 1U);
  EXPECT_EQ(reporter.messages[0].iNumber, 16);
  EXPECT_TRUE(reporter.messages[0].bAsk);
  EXPECT_EQ(reporter.messages[0].sText, "Specified file\r\n\"" + folder.File("trace.log") + "\"\r\nexists! Overwrite?");
  EXPECT_EQ(pForm->LineCount(), 3);
  reporter.answer = true;
  ASSERT_TRUE(pForm->Save());
  EXPECT_EQ(test::ReadFile(folder.File("trace.log")).size(), std::string("24.12.2026 10:00:00 first\r\n24.12.2026 10:00:01 second\r\nthird\r\n").size());

  // "Save and clear" with Cancel in the dialog still clears.
  pForm->chooseFile = [] { return QString(); };
  pForm->SaveAndClear();
  EXPECT_EQ(pForm->LineCount(), 0);
  // The menu has the three commands.
  QStringList texts;
  for (QAction *pAction : pForm->PopupMenu()->actions()) texts << pAction->text();
  EXPECT_EQ(texts, (QStringList{"Clear", "Save and clear", "Save"}));
}

TEST_F(SessionWindowsTest, ShownWindowsGatherInOneHostAtTheFirstWindowsPlace) {
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  TEventForm *pFirst = windows.FindEventForm(&a);
  ASSERT_TRUE(pFirst->isVisible());
  EXPECT_TRUE(pFirst->isWindow());
  // Centred in the work area with the size it was created with (700 x 260).
  EXPECT_EQ(pFirst->geometry(), QRect(290, 370, 700, 260));
  EXPECT_TRUE(windows.Hosts().empty());

  windows.ShowWindow(&b, "Unit B", EDockClass::kEventForm);
  ASSERT_EQ(windows.Hosts().size(), 1U);
  TDockForm *pHost = windows.Hosts().front();
  EXPECT_TRUE(pHost->isVisible());
  EXPECT_EQ(pHost->geometry().topLeft(), QPoint(290, 370));
  EXPECT_EQ(pHost->Pages().size(), 2);
  EXPECT_EQ(pHost->Pages().front(), pFirst);
  EXPECT_FALSE(pFirst->isWindow());
  EXPECT_EQ(pHost->windowTitle(), QStringLiteral("Unit A - session trace, Unit B - session trace"));

  windows.ShowWindow(&c, "Unit C", EDockClass::kDataForm);
  EXPECT_EQ(windows.Hosts().size(), 1U);
  EXPECT_EQ(pHost->Pages().size(), 3);
  EXPECT_EQ(pHost->PageControl()->currentWidget(), windows.FindDataForm(&c));
  // Showing a shown page makes it current.
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  EXPECT_EQ(pHost->PageControl()->currentWidget(), pFirst);

  // Keyboard: a page floats (the host keeps two pages), and docks again by the placement rule.
  pHost->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pHost));
  pFirst->Memo()->setFocus();
  QTest::keyClick(pFirst->Memo(), Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
  QCoreApplication::processEvents();
  EXPECT_TRUE(pFirst->isWindow());
  EXPECT_TRUE(pFirst->isVisible());
  EXPECT_EQ(pHost->Pages().size(), 2);
  pFirst->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pFirst));
  pFirst->Memo()->setFocus();
  QTest::keyClick(pFirst->Memo(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pHost->Pages().size(), 3);
  EXPECT_FALSE(pFirst->isWindow());

  // Closing the host hides every page and floats it at the host's place.
  pHost->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(windows.Hosts().empty());
  for (TDockableForm *pForm : {static_cast<TDockableForm *>(pFirst), static_cast<TDockableForm *>(windows.FindDataForm(&c))}) {
    EXPECT_TRUE(pForm->isWindow());
    EXPECT_FALSE(pForm->isVisible());
    EXPECT_EQ(pForm->geometry().topLeft(), QPoint(290, 370));
  }
}

TEST_F(SessionWindowsTest, ClosingOneOfTwoPagesDissolvesTheHost) {
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  windows.ShowWindow(&a, "Unit A", EDockClass::kDataForm);
  ASSERT_EQ(windows.Hosts().size(), 1U);
  TDataForm *pData = windows.FindDataForm(&a);
  EXPECT_TRUE(pData->IsDocked());
  pData->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(windows.Hosts().empty());
  EXPECT_FALSE(pData->isVisible());
  EXPECT_TRUE(windows.FindEventForm(&a)->isVisible());
  EXPECT_TRUE(windows.FindEventForm(&a)->isWindow());
  // A forgotten connection's windows go with it.
  windows.Forget(&a);
  EXPECT_EQ(windows.FindEventForm(&a), nullptr);
}

TEST_F(SessionWindowsTest, ResizingOneFloatingWindowResizesTheOthersAndIsSaved) {
  // Two floating windows: a host of one pair, then both pages out again.
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  windows.ShowWindow(&b, "Unit B", EDockClass::kDataForm);
  TEventForm *pTrace = windows.FindEventForm(&a);
  TDataForm *pData = windows.FindDataForm(&b);
  windows.UndockByKeyboard(*pData);
  QCoreApplication::processEvents();
  ASSERT_TRUE(pTrace->isWindow());
  ASSERT_TRUE(pData->isWindow());
  pTrace->resize(640, 333);
  QCoreApplication::processEvents();
  EXPECT_EQ(windows.ViewSize().Size(), (SViewSize{640, 333}));
  EXPECT_EQ(pData->size(), QSize(640, 333));
  ASSERT_TRUE(windows.SaveCallEventColumns());
  EXPECT_EQ(ini.ReadInteger(kCallEventsSection, "Width", 0), 640);
  EXPECT_EQ(ini.ReadInteger(kCallEventsSection, "Height", 0), 333);
  // A window created later takes the common size.
  EXPECT_EQ(windows.EventForm(&c, "Unit C")->size(), QSize(640, 333));
}

TEST_F(SessionWindowsTest, CallEventsWindowsFollowTheColumnTemplate) {
  TDataForm *pFirst = windows.DataForm(&a, "Unit A");
  TDataForm *pSecond = windows.DataForm(&b, "Unit B");
  EXPECT_EQ(pFirst->windowTitle(), QStringLiteral("Unit A - call events"));
  // A fresh installation shows the first 11 columns.
  EXPECT_FALSE(pFirst->Header()->isSectionHidden(10));
  EXPECT_TRUE(pFirst->Header()->isSectionHidden(11));
  // "POI" (column 7) dragged with the mouse to the first place in one window: every
  // window follows at once, without a further click. The header moves the section
  // only when the button's release reaches it, after the window's own filter.
  windows.ShowWindow(&a, "Unit A", EDockClass::kDataForm);
  QHeaderView *pHeader = pFirst->Header();
  QWidget *pViewport = pHeader->viewport();
  const int y = pHeader->height() / 2;
  const auto send = [&](QEvent::Type eType, int x, Qt::MouseButtons buttons) {
    const QPoint at(x, y);
    QMouseEvent event(eType, at, pViewport->mapToGlobal(at), eType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(pViewport, &event);
  };
  const int xFrom = pHeader->sectionViewportPosition(7) + 5;
  send(QEvent::MouseButtonPress, xFrom, Qt::LeftButton);
  for (int x = xFrom; x > 2; x -= 20) send(QEvent::MouseMove, x, Qt::LeftButton);
  send(QEvent::MouseMove, 2, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 2, Qt::NoButton);
  ASSERT_EQ(pHeader->logicalIndex(0), 7);
  ASSERT_TRUE(QTest::qWaitFor([&] { return pSecond->Header()->logicalIndex(0) == 7; }, 2000));
  EXPECT_EQ(windows.ColumnTemplate().Layout().order.front(), 7);
  // The drag passed over other captions: no hint comes up after it.
  EXPECT_TRUE(pFirst->HintText().isEmpty());
  EXPECT_FALSE(pFirst->DelayTimer().isActive());
  QTest::qWait(TDataForm::kHintDelayMs + 100);
  EXPECT_FALSE(pFirst->HintWindow()->isVisible());
  // A width change alone is followed as well.
  pSecond->Header()->resizeSection(2, 123);
  pSecond->PublishColumnLayout();
  EXPECT_EQ(pFirst->Header()->sectionSize(2), 123);
  ASSERT_TRUE(windows.SaveCallEventColumns());
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "0", ""), "7," + std::to_string(pFirst->Header()->sectionSize(7)));
  // A window created later shows the same layout; the next start reads it back.
  TDataForm *pThird = windows.DataForm(&c, "Unit C");
  EXPECT_EQ(pThird->Header()->logicalIndex(0), 7);
  CSessionWindows next(ini);
  next.LoadCallEventColumns();
  EXPECT_EQ(next.ColumnTemplate().Layout().order.front(), 7);
  EXPECT_EQ(next.ColumnTemplate().Layout().widths[2], 123);
}

TEST_F(SessionWindowsTest, SelectColumnsChangesEveryWindowAndWritesTheLayoutAtOnce) {
  TDataForm *pFirst = windows.DataForm(&a, "Unit A");
  TDataForm *pSecond = windows.DataForm(&b, "Unit B");
  bool bSeen = false;
  // The dialog runs modally: a timer works it as the operator would.
  QTimer::singleShot(0, [&] {
    auto *pDialog = qobject_cast<THeaderSetting *>(QApplication::activeModalWidget());
    ASSERT_NE(pDialog, nullptr);
    bSeen = true;
    // Hide "Call result, Good or Failed", show "Disconnect date/time GMT" (column 11).
    pDialog->SelectedList()->item(0)->setSelected(true);
    QTest::mouseClick(pDialog->LeftButton(), Qt::LeftButton);
    pDialog->NonSelectedList()->item(1)->setSelected(true);
    QTest::mouseClick(pDialog->RightButton(), Qt::LeftButton);
    pDialog->accept();
  });
  pFirst->SelectColumns();
  ASSERT_TRUE(bSeen);
  for (TDataForm *pForm : {pFirst, pSecond}) {
    EXPECT_TRUE(pForm->Header()->isSectionHidden(0));
    EXPECT_FALSE(pForm->Header()->isSectionHidden(11));
    EXPECT_EQ(pForm->Header()->sectionSize(11), 50);
    EXPECT_EQ(pForm->Header()->logicalIndex(10), 11);
  }
  // Written at once: eleven columns, the new one last with width 50, the hidden one absent.
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "10", ""), "11,50");
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "11", "none"), "none");
  EXPECT_EQ(ini.ReadString(kCallEventsSection, "0", "").rfind("1,", 0), 0U);
}

TEST_F(SessionWindowsTest, CallEventsRowsFollowTheLimitAndTheSettings) {
  SGeneralSettings settings;
  settings.maximalCallEvents = 100;
  windows.ApplySettings(settings);
  for (int i = 1; i <= 40; ++i) windows.AddCallRecord(&a, "Unit A", test::RecordWith(1, i));
  TDataForm *pForm = windows.FindDataForm(&a);
  EXPECT_EQ(pForm->RowCount(), 40);
  settings.maximalCallEvents = 10;
  windows.ApplySettings(settings);
  EXPECT_EQ(pForm->RowCount(), 10);
  EXPECT_EQ(pForm->Model()->Record(0).duration, 31U);
  windows.AddCallRecord(&a, "Unit A", test::RecordWith(1, 41));
  EXPECT_EQ(pForm->RowCount(), 10);
  pForm->Clear();
  EXPECT_EQ(pForm->RowCount(), 0);
  QStringList texts;
  for (QAction *pAction : pForm->RowMenu()->actions()) texts << pAction->text();
  EXPECT_EQ(texts, QStringList{"Clear"});
  texts.clear();
  for (QAction *pAction : pForm->HeaderMenu()->actions()) texts << pAction->text();
  EXPECT_EQ(texts, QStringList{"Select columns"});
}

TEST_F(SessionWindowsTest, HeaderHintShowsTheDescriptionAfterItsDelay) {
  windows.ShowWindow(&a, "Unit A", EDockClass::kDataForm);
  TDataForm *pForm = windows.FindDataForm(&a);
  QHeaderView *pHeader = pForm->Header();
  const QPoint pos(pHeader->sectionViewportPosition(2) + 5, pHeader->height() / 2);
  QMouseEvent move(QEvent::MouseMove, pos, pHeader->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(pHeader->viewport(), &move);
  EXPECT_EQ(pForm->HintText(), QStringLiteral("Call duration in seconds"));
  EXPECT_TRUE(pForm->DelayTimer().isActive());
  EXPECT_EQ(pForm->DelayTimer().interval(), 500);
  EXPECT_FALSE(pForm->HintWindow()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return pForm->HintWindow()->isVisible(); }, 2000));
  EXPECT_EQ(pForm->HintWindow()->text(), QStringLiteral("Call duration in seconds"));
  EXPECT_LE(pForm->HintWindow()->width(), 180);
  // A short description stays on one line.
  EXPECT_LT(pForm->HintWindow()->height(), 2 * pForm->HintWindow()->fontMetrics().lineSpacing());
  EXPECT_FALSE(pForm->DelayTimer().isActive());
  EXPECT_TRUE(pForm->HideTimer().isActive());
  EXPECT_EQ(pForm->HideTimer().interval(), 2500);
  // A left press on the header hides it at once.
  QMouseEvent press(QEvent::MouseButtonPress, pos, pHeader->viewport()->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(pHeader->viewport(), &press);
  EXPECT_FALSE(pForm->HintWindow()->isVisible());
  EXPECT_TRUE(pForm->HintText().isEmpty());
  EXPECT_FALSE(pForm->HideTimer().isActive());
}

TEST_F(SessionWindowsTest, CellHintOnlyForTextsThatDoNotFit) {
  TDataForm *pForm = windows.DataForm(&a, "Unit A");
  windows.AddCallRecord(&a, "Unit A", test::RecordWith(1, 1234567));
  ASSERT_EQ(pForm->RowCount(), 1);
  const QModelIndex cell = pForm->Model()->index(0, 2);
  pForm->Header()->resizeSection(2, 200);
  EXPECT_TRUE(pForm->CellHint(cell).isEmpty());
  pForm->Header()->resizeSection(2, 20);
  EXPECT_EQ(pForm->CellHint(cell), QStringLiteral("1234567"));
}

TEST_F(SessionWindowsTest, DetailDialogListsEveryColumn) {
  TInfoDlg dialog(test::RecordWith(0, 5), DateTimeSeparators{'.', ':'});
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Call event information"));
  QTreeWidget *pList = dialog.List();
  ASSERT_EQ(pList->topLevelItemCount(), 110);
  EXPECT_EQ(pList->headerItem()->text(0), QStringLiteral("Description"));
  EXPECT_EQ(pList->headerItem()->text(1), QStringLiteral("Value"));
  EXPECT_EQ(pList->topLevelItem(0)->text(0), QStringLiteral("Call result, Good or Failed"));
  EXPECT_EQ(pList->topLevelItem(0)->text(1), QStringLiteral("Failed"));
  EXPECT_EQ(pList->topLevelItem(2)->text(1), QStringLiteral("5"));
  EXPECT_EQ(pList->topLevelItem(109)->text(0), QStringLiteral("Transcoded Fax transferred pages, remote"));
}

TEST_F(SessionWindowsTest, MultilineIsRefusedWithMessage24WhileTabsAreAtTheSide) {
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  windows.ShowWindow(&b, "Unit B", EDockClass::kEventForm);
  TDockForm *pHost = windows.Hosts().front();
  pHost->ChooseTabPosition(ETabPosition::kLeft);
  EXPECT_EQ(pHost->PageControl()->tabPosition(), QTabWidget::West);
  EXPECT_TRUE(pHost->TabState().multiline);
  pHost->ToggleMultiline();
  ASSERT_EQ(reporter.messages.size(), 1U);
  EXPECT_EQ(reporter.messages[0].iNumber, 24);
  EXPECT_TRUE(pHost->TabState().multiline);
  pHost->ChooseTabPosition(ETabPosition::kBottom);
  pHost->ToggleMultiline();
  EXPECT_FALSE(pHost->TabState().multiline);
  EXPECT_EQ(pHost->PageControl()->tabPosition(), QTabWidget::South);
  EXPECT_EQ(reporter.messages.size(), 1U);
}

}  // namespace
}  // namespace qel
