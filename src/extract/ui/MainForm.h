// TMainForm, the Extractor's main window: the open data file and its summary,
// the actions, menus and toolbars, the window and toolbar keys, help, and the
// autoextract timer.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <string>

#include "extract/ExtractorEngine.h"
#include "extract/Summary.h"
#include "extract/ui/DialogRules.h"

namespace qel::ui {

class CSummaryPanel;
class TExportDlg;
class TMeterDialog;
class TReadMeter;
class TReportForm;
class TSelectQel;
class TSettingDialog;

// The autoextract timer: one-shot, re-armed after every firing. An interval
// longer than a QTimer holds is reached in steps: a firing before the due
// time only re-arms the timer for the rest.
class CAutoextractTimer : public QObject {
  Q_OBJECT
 public:
  explicit CAutoextractTimer(CAutoextract &autoextract, QObject *pParent = nullptr);
  // Schedules the next check and starts the timer.
  void Arm();
  void Stop();
  bool Active() const { return m_Timer.isActive(); }
  int RemainingStep() const { return m_Timer.interval(); }
  // The timer event (also on a change of the system time).
  void Fire();
  static int StepOf(int64_t iMilliseconds) noexcept;

 private:
  void StartStep(int64_t iMilliseconds);
  CAutoextract &m_Autoextract;
  QTimer m_Timer;
  int m_iClockFd = -1;   // timerfd that reports a change of the system time
};

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(CExtractorEngine &engine, QWidget *pParent = nullptr);
  ~TMainForm() override;

  void SetOpenFile(const std::string &asPath);
  bool ReadOpenFile();
  // Opening a chosen file (after the open dialog or a drop).
  void OpenFile(const std::string &asPath);
  const std::string &OpenFileName() const noexcept { return m_asOpenFile; }
  const TSummary &Summary() const noexcept { return m_Summary; }

  // The export of one unit from the summary's buttons.
  void ExtractUnit(const std::string &asUnit);
  void ExtractUnitWithDefaultMask(const std::string &asUnit);

  // "&Exit", and SIGTERM/SIGINT: closes the window (after a running export).
  void RequestExit();

  QAction *Action(const char *pName) const;
  CSummaryPanel *Panel() const noexcept { return m_pPanel; }
  TExportDlg *ExportDialog() const noexcept { return m_pExportDlg; }
  TSelectQel *SelectDialog() const noexcept { return m_pSelectQel; }
  TSettingDialog *SettingDialog() const noexcept { return m_pSettingDlg; }
  TMeterDialog *MeterDialog() const noexcept { return m_pMeterDlg; }
  TReadMeter *ReadMeter() const noexcept { return m_pReadMeter; }
  // The "Traffic report" window; null until "&Report..." first opened it.
  TReportForm *ReportForm() const noexcept;
  CAutoextractTimer &AutosaveTimer() noexcept { return *m_pTimer; }
  QDockWidget *Toolbar(int i) const noexcept { return m_Toolbars[static_cast<std::size_t>(i)]; }
  const std::string &DefaultMask() const noexcept { return m_asDefaultMask; }
  // Number of autoextract checks run outside the timer (tests).
  int ImmediateChecks() const noexcept { return m_iImmediateChecks; }

  // Help: the manual beside the program, at a topic.
  void ShowHelp(int iContext);
  std::string HelpFile() const;

 public slots:
  void Action_Open();
  void Action_Save();
  void Action_SaveDefault();
  void acModifyExecute();
  void Action_Report();
  void Action_Refresh();
  void Action_Setting();
  void Action_Contens();
  void Action_About();

 protected:
  void showEvent(QShowEvent *pEvent) override;
  void closeEvent(QCloseEvent *pEvent) override;
  void dragEnterEvent(QDragEnterEvent *pEvent) override;
  void dropEvent(QDropEvent *pEvent) override;

 private:
  void CreateActions();
  void CreateToolbars();
  void SetFileActions(bool bEnabled);
  void FitToolbarWidths();
  void LoadWindowSettings();
  void SaveWindowSettings();
  void SaveAutosaveSettings();
  void RunCheckNow();

  CExtractorEngine &m_Engine;
  TSummary m_Summary;
  std::string m_asOpenFile;
  std::string m_asDefaultMask;
  QString m_sLastFolder;   // of the previously chosen data file
  CSummaryPanel *m_pPanel = nullptr;
  std::array<QDockWidget *, 3> m_Toolbars{};
  TSettingDialog *m_pSettingDlg = nullptr;
  TExportDlg *m_pExportDlg = nullptr;
  TMeterDialog *m_pMeterDlg = nullptr;
  TReadMeter *m_pReadMeter = nullptr;
  TSelectQel *m_pSelectQel = nullptr;
  QPointer<TReportForm> m_pReportForm;
  std::unique_ptr<CAutoextractTimer> m_pTimer;
  bool m_bShown = false;
  bool m_bExitPending = false;
  bool m_bReading = false;   // a data file is being read
  SummaryPassControl *m_pReadControl = nullptr;   // its progress and cancelling
  int m_iImmediateChecks = 0;
};

}  // namespace qel::ui
