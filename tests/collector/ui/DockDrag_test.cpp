// Real mouse drags under a private X server (Xvfb, the xcb platform): dragging a window by
// its grip onto another one docks both into a new host, and dragging a page's tab out of a
// host of two floats it and dissolves the host.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "collector/ui/DataForm.h"
#include "collector/ui/DockForm.h"
#include "collector/ui/EventForm.h"
#include "collector/ui/SessionWindows.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"
#include "support/XvfbServer.h"
#include "collector/ui/UiTestSupport.h"

namespace qel {
namespace {

test::CXvfbServer &Server() { return test::ProgramXvfbServer(); }

class DockDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Server().Available()) GTEST_SKIP() << "Xvfb is not available";
    Server().Use();
    test::EnsureApplication();
    pWindows = std::make_unique<CSessionWindows>(ini);
    pWindows->SetMessageReporter(&reporter);
    pWindows->SetWorkArea(QRect(0, 0, 1280, 1024));
    pWindows->LoadCallEventColumns();
  }
  void TearDown() override {
    pWindows.reset();
    QCoreApplication::processEvents();
  }
  // The grip of a floating form: the strip above its content.
  static CDockGrip *GripOf(QWidget *pForm) { return pForm->findChild<CDockGrip *>(); }

  // Presses at pressPos of pSource, then moves the mouse to the global point target and
  // releases it there; the moves during the drag arrive from timers, since the drag runs
  // its own event loop.
  static void Drag(QWidget *pSource, QPoint pressPos, QWidget *pReceiver, QPoint globalTarget) {
    QTest::mousePress(pSource, Qt::LeftButton, Qt::NoModifier, pressPos);
    const QPoint local = pReceiver->mapFromGlobal(globalTarget);
    for (int i = 1; i <= 4; ++i) {
      QTimer::singleShot(80 * i, pReceiver, [pReceiver, local, globalTarget, i] {
        // The pointer itself goes there as well: a drop outside every window floats the
        // page at the pointer.
        QCursor::setPos(globalTarget + QPoint(i - 4, 0));
        QTest::mouseMove(pReceiver, local + QPoint(i - 4, 0));
      });
    }
    QTimer::singleShot(450, pReceiver, [pReceiver, local] {
      QTest::mouseRelease(pReceiver, Qt::LeftButton, Qt::NoModifier, local);
    });
    // A watchdog, should the drag not end by itself.
    QTimer::singleShot(5000, pReceiver, [pReceiver, local] {
      QTest::mouseRelease(pReceiver, Qt::LeftButton, Qt::NoModifier, local);
    });
    QTest::mouseMove(pSource, pressPos + QPoint(40, 0));
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(20);
    }
  }

  test::CTempFolder folder{"ui_drag"};
  CIniFile ini{folder.File("Collect.ini")};
  test::CRecordingReporter reporter;
  std::unique_ptr<CSessionWindows> pWindows;
  const int a = 0, b = 0, c = 0, d = 0;
};

TEST_F(DockDragTest, DraggingAWindowOntoAnotherDocksBothAndDraggingATabOutUndocks) {
  CSessionWindows &windows = *pWindows;
  // Two floating trace windows side by side: shown, joined, then the second floated.
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  windows.ShowWindow(&b, "Unit B", EDockClass::kEventForm);
  TEventForm *pA = windows.FindEventForm(&a);
  TEventForm *pB = windows.FindEventForm(&b);
  windows.UndockByKeyboard(*pB);
  QCoreApplication::processEvents();
  ASSERT_TRUE(windows.Hosts().empty());
  pA->setGeometry(40, 60, 500, 300);
  pB->setGeometry(700, 500, 500, 300);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pA));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pB));

  // B by its grip onto the middle of A.
  CDockGrip *pGrip = GripOf(pB);
  ASSERT_NE(pGrip, nullptr);
  ASSERT_TRUE(pGrip->isVisible());
  Drag(pGrip, QPoint(30, pGrip->height() / 2), pA, pA->mapToGlobal(pA->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Hosts().size() == 1; }, 3000));
  TDockForm *pHost = windows.Hosts().front();
  EXPECT_EQ(pHost->Pages(), (QList<TDockableForm *>{pA, pB}));
  EXPECT_EQ(pHost->geometry().topLeft(), QPoint(40, 60));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pHost));

  // The tab of B out of the host, onto the empty desktop.
  QTabBar *pTabs = pHost->PageControl()->tabBar();
  const QPoint tabCentre = pTabs->tabRect(1).center();
  Drag(pTabs, tabCentre, pTabs, QPoint(900, 800));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Hosts().empty(); }, 3000));
  EXPECT_TRUE(pA->isWindow());
  EXPECT_TRUE(pB->isWindow());
  EXPECT_TRUE(pA->isVisible());
  EXPECT_TRUE(pB->isVisible());
  // A floats at the host's place, B where it was dropped.
  EXPECT_EQ(pA->geometry().topLeft(), QPoint(40, 60));
  EXPECT_LT((pB->geometry().topLeft() - QPoint(880, 792)).manhattanLength(), 40);
}

TEST_F(DockDragTest, AHostDraggedOntoAnotherHostHandsOverEveryPage) {
  CSessionWindows &windows = *pWindows;
  // Host 1 with A and B; C and D floating, then D dragged onto C: host 2.
  windows.ShowWindow(&a, "Unit A", EDockClass::kEventForm);
  windows.ShowWindow(&b, "Unit B", EDockClass::kDataForm);
  windows.ShowWindow(&c, "Unit C", EDockClass::kEventForm);
  windows.ShowWindow(&d, "Unit D", EDockClass::kDataForm);
  TEventForm *pC = windows.FindEventForm(&c);
  TDockableForm *pD = windows.FindDataForm(&d);
  windows.UndockByKeyboard(*pC);
  windows.UndockByKeyboard(*pD);
  QCoreApplication::processEvents();
  ASSERT_EQ(windows.Hosts().size(), 1U);
  TDockForm *pFirst = windows.Hosts().front();
  pFirst->setGeometry(40, 40, 500, 300);
  pC->setGeometry(700, 40, 500, 300);
  pD->setGeometry(700, 600, 500, 300);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pFirst));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pC));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pD));
  CDockGrip *pGripD = GripOf(pD);
  Drag(pGripD, QPoint(30, pGripD->height() / 2), pC, pC->mapToGlobal(pC->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Hosts().size() == 2; }, 3000));
  TDockForm *pSecond = windows.Hosts().front() == pFirst ? windows.Hosts().back() : windows.Hosts().front();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(pSecond));

  // Host 2 by its grip onto host 1: every page of it, in its order, joins host 1.
  CDockGrip *pHostGrip = GripOf(pSecond);
  ASSERT_NE(pHostGrip, nullptr);
  Drag(pHostGrip, QPoint(30, pHostGrip->height() / 2), pFirst, pFirst->mapToGlobal(pFirst->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.Hosts().size() == 1; }, 3000));
  EXPECT_EQ(windows.Hosts().front(), pFirst);
  EXPECT_EQ(pFirst->Pages(),
            (QList<TDockableForm *>{windows.FindEventForm(&a), windows.FindDataForm(&b), pC, pD}));
}

}  // namespace
}  // namespace qel
