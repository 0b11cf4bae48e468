// TMainForm: the Collector's main window and the front end of its engine. It shows the
// connection registry as a list, offers the commands (menus, the three toolbars and the
// list's context menu share one QAction each), carries the status bar with the copy's
// progress bars and the tray icon, keeps its layout in Collect.ini, and drives the
// per-connection windows through CSessionWindows.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/Autosave.h"
#include "collector/FrontEnd.h"
#include "collector/GeneralSettings.h"
#include "collector/SimpleDataFile.h"
#include "collector/ui/ConnectionListRules.h"
#include "collector/ui/SettingRules.h"

class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QSystemTrayIcon;
class QTableView;
class QToolBar;
class QVBoxLayout;

namespace qel {

class CCollectorEngine;
class CConnectionListModel;
class CSessionWindows;
class CTestChannel;

class TMainForm : public QMainWindow, public CCollectorFrontEnd {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget *pParent = nullptr);
  ~TMainForm() override;

  // After the engine has started: the layouts (window, toolbars, call-events columns, the
  // list's columns), the list, the session windows. bShow: show the window (and go into
  // the tray when IsTray says so).
  void Attach(CCollectorEngine &engine, bool bShow = true);
  CCollectorEngine *Engine() const { return m_pEngine; }

  // CCollectorFrontEnd.
  bool ShowMessage(EMessageKind eKind, const std::string &sText) override;
  void Beep() override;
  void SessionTraceLine(const TClientConnection &connection, const std::string &sLine) override;
  void ReceivedRecord(const TClientConnection &connection, const SimpleRecord &record) override;
  void CellText(const TClientConnection &connection, const std::string &sColumnCaption,
                const std::string &sText) override;
  void RestoreRequested() override;
  void ConnectionRemoved(const TClientConnection &connection) override;
  bool SaveLayout() override;

  // The commands, by their action names ("Options_Connect", ...).
  QAction *Action(const QString &sName) const;
  QToolBar *Toolbar(EToolbar eToolbar) const;
  QTableView *List() const { return m_pList; }
  CConnectionListModel &ListModel() const { return *m_pModel; }
  CSessionWindows *Sessions() const { return m_pSessions.get(); }
  const SListLayout &ListLayout() const { return m_layout; }
  QLabel *HintPanel() const { return m_pPanel0; }

  // Selects the rows of these names (tests and the test channel).
  void SelectRows(const std::vector<std::string> &names);
  // Show column / hide column (the settings dialog).
  void ShowColumn(int iColumn);
  void HideColumn(int iColumn);
  // Applies the settings dialog's result (OK).
  void ApplySettings(const SSettingValues &values);
  SSettingValues CurrentSettings() const;

  // The tray.
  bool InTray() const { return m_bInTray; }
  void ShowInTray();
  void RestoreFromTray();

  // The end of the program as "&Exit" does it (also SIGTERM and SIGINT).
  void Exit();

 signals:
  // The main window was closed: the program ends.
  void closed();

 protected:
  void closeEvent(QCloseEvent *pEvent) override;
  void changeEvent(QEvent *pEvent) override;
  bool event(QEvent *pEvent) override;

 private:
  class CStatusProgress;

  QAction *AddAction(const char *pName, const char *pCaption, const QKeySequence &shortcut, const char *pHint,
                     void (TMainForm::*pHandler)());
  void BuildActions();
  void BuildMenusAndToolbars();
  void BuildList();
  void BuildStatusBar();
  void BuildTray();
  void UpdateActions();
  void RefreshList();
  void ApplyHeaderArrow();
  std::vector<const TClientConnection *> SelectedConnections() const;
  bool RequireSelection(const std::vector<const TClientConnection *> &selected);

  void LoadWindowSettings();
  void SaveWindowSettings();
  void LoadToolbars();
  void SaveToolbars();
  void LoadListColumns();
  void SaveListColumns();
  void ApplyListLayout();

  // Commands.
  void Application_RenameSimple();
  void Application_Load();
  void Application_Save();
  void Application_Exit() { Exit(); }
  void Options_Add();
  void Options_Remove();
  void Options_Change();
  void Options_Connect();
  void Options_Disconnect();
  void Options_On();
  void Options_Off();
  void Options_ShowEvent();
  void Options_ShowCallData();
  void Options_Setting();
  void Help_Contens();
  void Help_About();
  void HeaderClick(int iColumn);
  void ListContextMenu(const QPoint &pos);

  CCollectorEngine *m_pEngine = nullptr;
  std::unique_ptr<CSessionWindows> m_pSessions;
  CConnectionListModel *m_pModel;
  QTableView *m_pList;
  QMenuBar *m_pMenuBar;
  QMenu *m_pContextMenu;
  std::array<QToolBar *, 3> m_toolbars{};
  std::map<QString, QAction *> m_actions;
  QLabel *m_pPanel0;
  QWidget *m_pPanel1;
  QVBoxLayout *m_pProgressStack;
  QSystemTrayIcon *m_pTray = nullptr;
  QMenu *m_pTrayMenu = nullptr;
  SListLayout m_layout;
  bool m_bInTray = false;
  bool m_bTrayAtExit = false;
  bool m_bClosing = false;
  bool m_bCopying = false;
  // Trace lines and records that arrive before the session windows exist (a message box
  // during the start-up runs the event loop).
  std::vector<std::pair<const TClientConnection *, std::string>> m_earlyLines;
  std::unique_ptr<CTestChannel> m_pTestChannel;
};

}  // namespace qel
