// The main window and the notification area, under a private X server (Xvfb, the xcb
// platform): without a tray a minimized window stays on the task bar; with one
// (a stand-in tray manager on the display) it goes to the tray and comes back by its
// menu or a click, and a program ended from the tray starts there next time.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <fstream>
#include <functional>

#include "UiTestSupport.h"
#include "collector/CollectorEngine.h"
#include "collector/GeneralSettings.h"
#include "collector/ui/MainForm.h"
#include "collector/ui/UiSupport.h"
#include "platform/IniFile.h"
#include "support/FakeTrayHost.h"
#include "support/TempFolder.h"
#include "support/XvfbServer.h"

namespace qel {
namespace {

test::CXvfbServer &Server() { return test::ProgramXvfbServer(); }

bool WaitUntil(const std::function<bool()> &condition) {
  for (int i = 0; i < 250 && !condition(); ++i) QTest::qWait(20);
  return condition();
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Server().Available()) GTEST_SKIP() << "Xvfb is not available";
    Server().Use();
    test::EnsureApplication();
  }
  void TearDown() override { Stop(); }
  void Start() {
    SEngineOptions options;
    options.programFolder = folder.Path().string();
    options.autosaveTimer = false;
    pForm = std::make_unique<TMainForm>();
    pEngine = std::make_unique<CCollectorEngine>(*pForm, options);
    ASSERT_TRUE(pEngine->Start());
    pForm->Attach(*pEngine, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pForm.get()) || pForm->isMinimized() || pForm->InTray());
  }
  void Stop() {
    if (pEngine) pEngine->Shutdown();
    pEngine.reset();
    pForm.reset();
    QCoreApplication::processEvents();
  }
  bool Minimize() {
    pForm->showMinimized();
    return WaitUntil([this] { return pForm->InTray() && !pForm->isVisible(); });
  }
  bool Restored() const { return pForm->isVisible() && !pForm->isMinimized() && !pForm->InTray(); }

  test::CTempFolder folder{"ui_tray"};
  std::unique_ptr<TMainForm> pForm;
  std::unique_ptr<CCollectorEngine> pEngine;
};

// Runs before a tray manager appears on the display.
TEST_F(TrayTest, WithoutATrayTheMinimizedWindowStays) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  std::ofstream(folder.File("Collect.ini")) << "[Setting]\nIsTray=1\n";
  Start();
  EXPECT_EQ(pForm->findChild<QSystemTrayIcon *>(), nullptr);
  // "Started in the tray" without a tray: minimized, still reachable.
  EXPECT_TRUE(WaitUntil([this] { return pForm->isMinimized(); }));
  EXPECT_TRUE(pForm->isVisible());
  EXPECT_FALSE(pForm->InTray());
  pForm->showNormal();
  pForm->Exit();
  ASSERT_TRUE(pForm->SaveLayout());
  EXPECT_FALSE(LoadWindowSettings(pEngine->Ini(), 0, 0).isTray);
}

TEST_F(TrayTest, MinimizedWindowGoesToTheTrayAndComesBack) {
  static test::CFakeTrayHost s_host(Server().Display());
  if (!s_host.Available()) GTEST_SKIP() << "the tray selection of the display is taken";
  ASSERT_TRUE(WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  Start();
  auto *pTray = pForm->findChild<QSystemTrayIcon *>();
  ASSERT_NE(pTray, nullptr);
  EXPECT_FALSE(pTray->isVisible());

  ASSERT_TRUE(Minimize());
  EXPECT_TRUE(pTray->isVisible());
  EXPECT_EQ(pTray->toolTip(), QString::fromLatin1(ui::kApplicationTitle));
  QMenu *pMenu = pTray->contextMenu();
  ASSERT_NE(pMenu, nullptr);
  QStringList texts;
  for (QAction *pAction : pMenu->actions()) texts << pAction->text();
  EXPECT_EQ(texts, (QStringList{"&About...", "&Restore", "A&pplication settings", "&Exit"}));
  EXPECT_EQ(pMenu->defaultAction(), pMenu->actions().front());

  // Back by the menu's "Restore", and by a click on the icon.
  pMenu->actions()[1]->trigger();
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));
  EXPECT_FALSE(pTray->isVisible());
  ASSERT_TRUE(Minimize());
  emit pTray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));
  // A context click only opens the menu.
  ASSERT_TRUE(Minimize());
  emit pTray->activated(QSystemTrayIcon::Context);
  QTest::qWait(100);
  EXPECT_TRUE(pForm->InTray());

  // Ended from the tray: remembered, and the next start goes straight there.
  pMenu->actions()[3]->trigger();
  ASSERT_TRUE(pForm->SaveLayout());
  EXPECT_TRUE(LoadWindowSettings(pEngine->Ini(), 0, 0).isTray);
  Stop();
  Start();
  EXPECT_TRUE(WaitUntil([this] { return pForm->InTray() && !pForm->isVisible(); }));
  pTray = pForm->findChild<QSystemTrayIcon *>();
  ASSERT_NE(pTray, nullptr);
  EXPECT_TRUE(pTray->isVisible());
  // Ended with the window shown: the next start shows it.
  emit pTray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(WaitUntil([&] { return Restored(); }));
  pForm->Exit();
  ASSERT_TRUE(pForm->SaveLayout());
  EXPECT_FALSE(LoadWindowSettings(pEngine->Ini(), 0, 0).isTray);
}

}  // namespace
}  // namespace qel
