#include "extract/ui/MainForm.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "extract/PathUtil.h"
#include "platform/SystemError.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/Help.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/Prompts.h"
#include "extract/ui/ReportForm.h"
#include "extract/ui/SelectQel.h"
#include "extract/ui/SettingDialog.h"
#include "extract/ui/SummaryPanel.h"

namespace qel::ui {

namespace {

// The handle of a toolbar: dragging it moves, floats and docks the toolbar.
class CToolbarGrip : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {10, 10}; }
  QSize minimumSizeHint() const override { return {10, 10}; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_Horizontal;
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
  }
  void mousePressEvent(QMouseEvent *pEvent) override { pEvent->ignore(); }
  void mouseMoveEvent(QMouseEvent *pEvent) override { pEvent->ignore(); }
  void mouseReleaseEvent(QMouseEvent *pEvent) override { pEvent->ignore(); }
  void mouseDoubleClickEvent(QMouseEvent *pEvent) override { pEvent->ignore(); }
};

const char *const kToolbarNames[3] = {"Menu", "Standard", "Tools"};
constexpr int kToolbarMinimumWidths[3] = {188, 23, 139};
const QString kDataFileFilter =
    QStringLiteral("File with records (*.dat)|*.dat|Backup file with records (*.bck)|*.bck");

QString FirstLocalFile(const QMimeData *pData) {
  if (pData == nullptr || !pData->hasUrls()) return {};
  for (const QUrl &url : pData->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

ToolbarPlacement &PlacementOf(WindowSettings &settings, int i) {
  return i == 0 ? settings.menu : (i == 1 ? settings.standard : settings.tools);
}

}  // namespace

// ---- autoextract timer ------------------------------------------------------

CAutoextractTimer::CAutoextractTimer(CAutoextract &autoextract, QObject *pParent)
    : QObject(pParent), m_Autoextract(autoextract) {
  m_Timer.setSingleShot(true);
  m_Timer.setTimerType(Qt::PreciseTimer);
  connect(&m_Timer, &QTimer::timeout, this, &CAutoextractTimer::Fire);
  // A change of the system time cancels a real-time timerfd armed with
  // TFD_TIMER_CANCEL_ON_SET: the notice of a changed clock.
  m_iClockFd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_iClockFd >= 0) {
    auto arm = [fd = m_iClockFd] {
      itimerspec expiry{};
      expiry.it_value.tv_sec = INT_MAX;
      ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr);
    };
    arm();
    auto *pNotifier = new QSocketNotifier(m_iClockFd, QSocketNotifier::Read, this);
    connect(pNotifier, &QSocketNotifier::activated, this, [this, arm] {
      uint64_t uiExpired = 0;
      while (::read(m_iClockFd, &uiExpired, sizeof uiExpired) > 0) {
      }
      arm();
      if (m_Timer.isActive()) Fire();
    });
  }
}

int CAutoextractTimer::StepOf(int64_t iMilliseconds) noexcept {
  return static_cast<int>(std::clamp<int64_t>(iMilliseconds, 0, INT_MAX));
}

void CAutoextractTimer::StartStep(int64_t iMilliseconds) { m_Timer.start(StepOf(iMilliseconds)); }

void CAutoextractTimer::Arm() { StartStep(m_Autoextract.ScheduleNextAutosave()); }

void CAutoextractTimer::Stop() { m_Timer.stop(); }

void CAutoextractTimer::Fire() { StartStep(m_Autoextract.TimerFired()); }

// ---- main window --------------------------------------------------------------

TMainForm::TMainForm(CExtractorEngine &engine, QWidget *pParent) : QMainWindow(pParent), m_Engine(engine) {
  setObjectName(QStringLiteral("TMainForm"));
  setWindowTitle(ToQ(MainCaption({})));
  setAcceptDrops(true);
  m_pPanel = new CSummaryPanel(m_Summary, this);
  m_pPanel->setWhatsThis(QStringLiteral("The summary of the open data file: per unit its time span and its counts "
                                        "by call result, direction and connection type."));
  setCentralWidget(m_pPanel);
  connect(m_pPanel, &CSummaryPanel::extractRequested, this, [this](const QString &s) { ExtractUnit(FromQ(s)); });
  connect(m_pPanel, &CSummaryPanel::extractDefaultRequested, this,
          [this](const QString &s) { ExtractUnitWithDefaultMask(FromQ(s)); });
  CreateActions();
  CreateToolbars();
  statusBar()->showMessage(QString());
  // The dialogs of the program run, in this order.
  m_pSettingDlg = new TSettingDialog(this);
  ExportContext context;
  context.pEngine = &m_Engine;
  m_pMeterDlg = new TMeterDialog(this);
  m_pReadMeter = new TReadMeter(this);
  context.pMeter = m_pMeterDlg;
  context.openFile = [this] { return m_asOpenFile; };
  context.showHelp = [this](int iContext) { ShowHelp(iContext); };
  m_pExportDlg = new TExportDlg(context, this);
  m_pSelectQel = new TSelectQel(this);
  m_pTimer = std::make_unique<CAutoextractTimer>(m_Engine.Autoextract());
  // The default size until the window keys are read.
  resize(514, 354);
  SetFileActions(false);
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateActions() {
  auto make = [this](const char *pName, const QString &sCaption, const QKeySequence &shortcut, const QString &sHint,
                     void (TMainForm::*slot)(), QStyle::StandardPixmap eIcon = QStyle::SP_CustomBase) {
    auto *pAction = new QAction(sCaption, this);
    pAction->setObjectName(QString::fromLatin1(pName));
    if (!shortcut.isEmpty()) pAction->setShortcut(shortcut);
    pAction->setStatusTip(sHint);
    pAction->setToolTip(QString(sCaption).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    pAction->setWhatsThis(sHint);
    if (eIcon != QStyle::SP_CustomBase) pAction->setIcon(style()->standardIcon(eIcon));
    connect(pAction, &QAction::triggered, this, slot);
    return pAction;
  };
  QAction *pOpen = make("Action_Open", QStringLiteral("&Open..."), QKeySequence(QStringLiteral("Ctrl+O")),
                        QStringLiteral("Opens a data file with accounting records"), &TMainForm::Action_Open,
                        QStyle::SP_DialogOpenButton);
  QAction *pExit = make("Action_Exit", QStringLiteral("&Exit"), QKeySequence(QStringLiteral("Alt+F4")),
                        QStringLiteral("Closes the extractor"), &TMainForm::RequestExit);
  QAction *pSave = make("Action_Save", QStringLiteral("Extract and &save"), QKeySequence(QStringLiteral("Ctrl+S")),
                        QStringLiteral("Exports the records of chosen units through a mask"), &TMainForm::Action_Save,
                        QStyle::SP_DialogSaveButton);
  QAction *pSaveDefault =
      make("Action_SaveDefault", QStringLiteral("&Extract and save with \"Default mask\""),
           QKeySequence(QStringLiteral("Ctrl+D")), QStringLiteral("Exports the records of chosen units with the default mask"),
           &TMainForm::Action_SaveDefault, QStyle::SP_DriveFDIcon);
  QAction *pModify = make("acModify", QStringLiteral("&Create/modify a mask"), {},
                          QStringLiteral("Creates, changes, saves and loads mask files"), &TMainForm::acModifyExecute,
                          QStyle::SP_FileDialogDetailedView);
  QAction *pReport = make("Action_Report", QStringLiteral("&Report..."), {},
                          QStringLiteral("Shows the traffic report of the open data file"), &TMainForm::Action_Report,
                          QStyle::SP_FileDialogContentsView);
  pReport->setIcon(QIcon::fromTheme(QStringLiteral("x-office-spreadsheet"), pReport->icon()));
  QAction *pRefresh = make("Action_Refresh", QStringLiteral("&Refresh"), QKeySequence(QStringLiteral("F5")),
                           QStringLiteral("Reads the open data file again"), &TMainForm::Action_Refresh,
                           QStyle::SP_BrowserReload);
  QAction *pSetting = make("Action_Setting", QStringLiteral("&Settings"), {},
                           QStringLiteral("Default mask, toolbars and autoextract"), &TMainForm::Action_Setting,
                           QStyle::SP_ComputerIcon);
  QAction *pContens = make("Action_Contens", QStringLiteral("&Contens..."), {},
                           QStringLiteral("Shows the contents of the help"), &TMainForm::Action_Contens,
                           QStyle::SP_MessageBoxQuestion);
  QAction *pAbout = make("Action_About", QStringLiteral("&About..."), {},
                         QStringLiteral("Shows the version of the extractor"), &TMainForm::Action_About);

  auto *pMenuBar = new QMenuBar(nullptr);
  pMenuBar->setObjectName(QStringLiteral("MenuBar"));
  pMenuBar->setNativeMenuBar(false);
  QMenu *pApplication = pMenuBar->addMenu(QStringLiteral("&Application"));
  pApplication->addAction(pOpen);
  pApplication->addAction(pRefresh);
  pApplication->addSeparator();
  pApplication->addAction(pExit);
  QMenu *pActionMenu = pMenuBar->addMenu(QStringLiteral("&Action"));
  pActionMenu->addAction(pSave);
  pActionMenu->addAction(pSaveDefault);
  pActionMenu->addSeparator();
  pActionMenu->addAction(pModify);
  pActionMenu->addSeparator();
  pActionMenu->addAction(pReport);
  QMenu *pSettings = pMenuBar->addMenu(QStringLiteral("&Settings"));
  pSettings->addAction(pSetting);
  QMenu *pHelp = pMenuBar->addMenu(QStringLiteral("&Help"));
  pHelp->addAction(pContens);
  pHelp->addAction(pAbout);
  // The menu bar travels in the "Menu" toolbar; actions stay reachable by
  // their shortcuts when that toolbar is hidden.
  addActions({pOpen, pExit, pSave, pSaveDefault, pModify, pReport, pRefresh, pSetting, pContens, pAbout});
  m_pPanel->setContextMenuPolicy(Qt::ActionsContextMenu);
  m_pPanel->addAction(pSetting);
  m_Toolbars[0] = new QDockWidget(this);
  // Centred in the height of a row of toolbars.
  auto *pMenuHolder = new QWidget(m_Toolbars[0]);
  auto *pMenuLayout = new QVBoxLayout(pMenuHolder);
  pMenuLayout->setContentsMargins(0, 0, 0, 0);
  pMenuLayout->addWidget(pMenuBar, 0, Qt::AlignVCenter);
  m_Toolbars[0]->setWidget(pMenuHolder);
}

void TMainForm::CreateToolbars() {
  auto *pStandard = new QToolBar(this);
  pStandard->addAction(Action("Action_Open"));
  auto *pTools = new QToolBar(this);
  for (const char *pName : {"Action_Save", "Action_SaveDefault", "Action_Refresh", "acModify", "Action_Report", "Action_Setting",
                            "Action_Contens"}) {
    pTools->addAction(Action(pName));
  }
  for (QToolBar *pBar : {pStandard, pTools}) {
    pBar->setIconSize(QSize(16, 16));
    pBar->setMovable(false);
  }
  m_Toolbars[1] = new QDockWidget(this);
  m_Toolbars[1]->setWidget(pStandard);
  m_Toolbars[2] = new QDockWidget(this);
  m_Toolbars[2]->setWidget(pTools);
  for (int i = 0; i < 3; ++i) {
    QDockWidget *pDock = m_Toolbars[static_cast<std::size_t>(i)];
    pDock->setObjectName(QString::fromLatin1(kToolbarNames[i]) + QStringLiteral("Toolbar"));
    pDock->setWindowTitle(QString::fromLatin1(kToolbarNames[i]));
    pDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                       QDockWidget::DockWidgetVerticalTitleBar);
    pDock->setTitleBarWidget(new CToolbarGrip(pDock));
    pDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    pDock->setMinimumWidth(kToolbarMinimumWidths[i]);
    if (i != 0) pDock->widget()->setMaximumHeight(pDock->widget()->sizeHint().height());
    if (i == 0) {
      addDockWidget(Qt::TopDockWidgetArea, pDock);
    } else {
      splitDockWidget(m_Toolbars[static_cast<std::size_t>(i - 1)], pDock, Qt::Horizontal);
    }
    // Once a move has been laid out.
    auto fit = [this] { QTimer::singleShot(0, this, &TMainForm::FitToolbarWidths); };
    connect(pDock, &QDockWidget::dockLocationChanged, this, fit);
    connect(pDock, &QDockWidget::topLevelChanged, this, fit);
    connect(pDock, &QDockWidget::visibilityChanged, this, fit);
  }
  FitToolbarWidths();
}

// Docked toolbars keep their natural widths when the window grows: the last
// one of each row takes the rest of the row, as in a row of toolbars. (Left
// alone, the dock area would widen all of them in proportion.) Before the
// first layout every toolbar stands at 0, 0: the one added last is last.
void TMainForm::FitToolbarWidths() {
  auto docked = [](const QDockWidget *pDock) { return !pDock->isFloating() && !pDock->isHidden(); };
  for (std::size_t i = 0; i < m_Toolbars.size(); ++i) {
    QDockWidget *pDock = m_Toolbars[i];
    bool bLastOfRow = true;
    for (std::size_t j = 0; j < m_Toolbars.size() && docked(pDock); ++j) {
      const QDockWidget *pOther = m_Toolbars[j];
      if (j == i || !docked(pOther) || dockWidgetArea(const_cast<QDockWidget *>(pOther)) != dockWidgetArea(pDock) ||
          pOther->y() != pDock->y()) {
        continue;
      }
      if (pOther->x() > pDock->x() || (pOther->x() == pDock->x() && j > i)) bLastOfRow = false;
    }
    const int iMaximum = bLastOfRow || !docked(pDock)
                             ? QWIDGETSIZE_MAX
                             : std::max(pDock->minimumWidth(), pDock->sizeHint().width());
    if (pDock->maximumWidth() != iMaximum) pDock->setMaximumWidth(iMaximum);
  }
}

QAction *TMainForm::Action(const char *pName) const { return findChild<QAction *>(QString::fromLatin1(pName)); }

void TMainForm::SetFileActions(bool bEnabled) {
  for (const char *pName : {"Action_Save", "Action_SaveDefault", "Action_Refresh", "Action_Report"}) {
    Action(pName)->setEnabled(bEnabled);
  }
}

void TMainForm::SetOpenFile(const std::string &asPath) {
  m_asOpenFile = asPath;
  setWindowTitle(ToQ(MainCaption(asPath)));
}

bool TMainForm::ReadOpenFile() {
  // The records are read on a worker thread into a summary of its own (the
  // panel keeps painting the current one), while the window takes no input.
  // A reading that takes a while shows its progress with "Cancel"; exiting
  // cancels it too.
  ReadOutcome outcome;
  TSummary read;
  const std::string asPath = m_asOpenFile;
  const bool bWasEnabled = isEnabled();
  setEnabled(false);
  m_bReading = true;
  SummaryPassControl control;
  m_pReadControl = &control;
  if (m_bExitPending) control.bCancel.store(true);
  // The busy cursor until the dialog comes up; its "Cancel" is then at hand.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool bBusyCursor = true;
  QElapsedTimer sinceStart;
  sinceStart.start();
  QTimer refresh;
  refresh.setInterval(TMeterDialog::kRefreshMilliseconds);
  connect(&refresh, &QTimer::timeout, this, [&] {
    if (m_pReadMeter->isVisible()) {
      m_pReadMeter->Refresh();
    } else if (sinceStart.elapsed() >= TReadMeter::kShowAfterMilliseconds) {
      m_pReadMeter->ShowFor(this, control);
      if (bBusyCursor) QApplication::restoreOverrideCursor();
      bBusyCursor = false;
    }
  });
  refresh.start();
  const bool bRead = RunInBackground([&] { outcome = m_Engine.ReadOpenFile(asPath, read, &control); });
  refresh.stop();
  m_pReadMeter->Finish();
  m_pReadControl = nullptr;
  if (bBusyCursor) QApplication::restoreOverrideCursor();
  if (!bRead) {
    read.ClearSummary();
    outcome.eResult = EReadResult::kOpenFailed;
    outcome.asMessage = SystemErrorText(ENOMEM);
  }
  m_bReading = false;
  setEnabled(bWasEnabled);
  m_Summary = std::move(read);
  m_pPanel->SummaryChanged();
  switch (outcome.eResult) {
    case EReadResult::kAccepted:
      // A read that failed part-way: the records before it are shown, and
      // the operator learns why the rest is missing.
      if (outcome.iReadError != 0) ErrorBox(this, SystemErrorText(outcome.iReadError));
      return true;
    case EReadResult::kIncompatible:
      ShowMessage(this, EMessage::kError, outcome.asMessage, false);   // the engine beeped
      return false;
    case EReadResult::kCancelled:
      return false;   // no file is open, without a message
    case EReadResult::kOpenFailed:
      break;
  }
  ErrorBox(this, outcome.asMessage);
  return false;
}

void TMainForm::OpenFile(const std::string &asPath) {
  if (m_bReading) return;   // a data file is being read
  if (!m_asOpenFile.empty()) {
    m_Summary.ClearSummary();
    m_pPanel->SummaryChanged();
  }
  SetOpenFile(asPath);
  const bool bRead = ReadOpenFile();
  if (!bRead) SetOpenFile({});
  SetFileActions(bRead);
}

void TMainForm::Action_Open() {
  if (m_bReading) return;   // a data file is being read
  const QString sChosen =
      AskFileName(this, EFileDialog::kOpenFile, QStringLiteral("Open"), m_sLastFolder, kDataFileFilter);
  if (sChosen.isEmpty()) return;
  m_sLastFolder = QFileInfo(sChosen).absolutePath();
  OpenFile(FromQ(sChosen));
}

void TMainForm::Action_Refresh() {
  if (m_bReading) return;   // a data file is being read
  if (m_asOpenFile.empty()) return;
  m_Summary.ClearSummary();
  if (QFileInfo::exists(ToQ(m_asOpenFile)) && ReadOpenFile()) return;
  m_Summary.ClearSummary();
  m_pPanel->SummaryChanged();
  SetOpenFile({});
  SetFileActions(false);
}

void TMainForm::Action_Save() {
  if (m_bReading) return;   // a data file is being read
  if (m_asOpenFile.empty()) return;
  const NameList units = m_Summary.UnitNames();
  RunUnitSelectionLoop(
      [this, &units](NameList &chosen) { return !m_bExitPending && m_pSelectQel->Show(units, chosen); },
      [this](const NameList &chosen) { return m_bExitPending || m_pExportDlg->ShowForUnits(chosen); });
}

void TMainForm::Action_SaveDefault() {
  if (m_bReading) return;   // a data file is being read
  if (m_asOpenFile.empty()) return;
  const std::string asProblem = DefaultMaskProblem(m_asDefaultMask);
  if (!asProblem.empty()) {
    ErrorBox(this, asProblem);
    return;
  }
  NameList chosen;
  if (m_pSelectQel->Show(m_Summary.UnitNames(), chosen)) m_pExportDlg->ExportWithMask(chosen, m_asDefaultMask);
}

void TMainForm::ExtractUnit(const std::string &asUnit) {
  if (m_bReading) return;
  m_pExportDlg->ShowForUnit(asUnit);
}

void TMainForm::ExtractUnitWithDefaultMask(const std::string &asUnit) {
  if (m_bReading) return;   // a data file is being read
  const std::string asProblem = DefaultMaskProblem(m_asDefaultMask);
  if (!asProblem.empty()) {
    ErrorBox(this, asProblem);
    return;
  }
  m_pExportDlg->ExportWithMask({asUnit}, m_asDefaultMask);
}

void TMainForm::acModifyExecute() {
  if (m_bReading) return;   // a data file is being read
  ExportContext context;
  context.pEngine = &m_Engine;
  context.pMeter = m_pMeterDlg;
  context.openFile = [this] { return m_asOpenFile; };
  context.showHelp = [this](int iContext) { ShowHelp(iContext); };
  TModify editor(context, this);
  editor.ShowEditor();
}

TReportForm *TMainForm::ReportForm() const noexcept { return m_pReportForm.data(); }

void TMainForm::Action_Report() {
  if (m_bReading) return;   // a data file is being read
  if (m_asOpenFile.empty()) return;
  // One window, not modal: shown again for the file open now.
  if (m_pReportForm == nullptr) {
    m_pReportForm = new TReportForm(this);
    std::string asTariffs, asDirectory;
    m_Engine.Settings().LoadReportCostFiles(asTariffs, asDirectory);
    m_pReportForm->SetCostFiles(asTariffs, asDirectory);
    m_pReportForm->SetCostFilesSaver([this](const std::string &asChosenTariffs, const std::string &asChosenDirectory) {
      m_Engine.Settings().SaveReportCostFiles(asChosenTariffs, asChosenDirectory);
    });
  }
  const bool bSameFile = m_pReportForm->DataFile() == m_asOpenFile;
  m_pReportForm->SetDataFile(m_asOpenFile);
  // A file shown before is computed again: records may have been added.
  if (bSameFile && !m_pReportForm->isVisible() && !m_pReportForm->Computing()) m_pReportForm->Compute();
  m_pReportForm->show();
  m_pReportForm->raise();
  m_pReportForm->activateWindow();
}

void TMainForm::RunCheckNow() {
  ++m_iImmediateChecks;
  m_Engine.Autoextract().CheckAutosave();
}

void TMainForm::Action_Setting() {
  if (m_bReading) return;   // a data file is being read
  m_pTimer->Stop();
  CAutoextract &autoextract = m_Engine.Autoextract();
  SettingsDialogValues values;
  values.asDefaultMask = m_asDefaultMask;
  values.bMenuToolbar = !m_Toolbars[0]->isHidden();
  values.bStandardToolbar = !m_Toolbars[1]->isHidden();
  values.bToolsToolbar = !m_Toolbars[2]->isHidden();
  values.bAutoextract = autoextract.Settings().bEnabled;
  values.asPath = autoextract.Settings().asPath;
  values.asMask = autoextract.Settings().asMask;
  values.iMinutes = autoextract.Settings().iMinutes;
  if (m_pSettingDlg->Show(values)) {
    m_Toolbars[0]->setVisible(values.bMenuToolbar);
    m_Toolbars[1]->setVisible(values.bStandardToolbar);
    m_Toolbars[2]->setVisible(values.bToolsToolbar);
    m_asDefaultMask = values.asDefaultMask;
    const AppliedAutosave applied = ApplyAutosaveSettings(autoextract.Settings(), values);
    autoextract.Settings() = applied.settings;
    if (applied.bCheckNow) RunCheckNow();
    if (autoextract.Settings().bEnabled) m_pTimer->Arm();
    SaveAutosaveSettings();
  } else if (autoextract.Settings().bEnabled) {
    m_pTimer->Arm();
  }
}

void TMainForm::SaveAutosaveSettings() {
  m_Engine.Settings().SaveAutosaveSettings(m_Engine.Autoextract().Settings(), m_asDefaultMask);
}

std::string TMainForm::HelpFile() const { return JoinPath(m_Engine.ProgramFolder(), "Extract.html"); }

void TMainForm::ShowHelp(int iContext) {
  const std::string asFile = HelpFile();
  QUrl url = QUrl::fromLocalFile(ToQ(asFile));
  if (iContext > 0) url.setFragment(QStringLiteral("context-%1").arg(iContext));
  if (!IsReadableFile(asFile) || !OpenDocument(url.toString())) {
    ShowMessage(this, EMessage::kInformation, "Cannot open help file \"" + asFile + "\"!");
  }
}

void TMainForm::Action_Contens() { ShowHelp(0); }

void TMainForm::Action_About() {
  TExtract_AboutBox box(this);
  box.exec();
}

void TMainForm::RequestExit() {
  m_bExitPending = true;
  // A data file being read is given up.
  if (m_pReadControl != nullptr) m_pReadControl->bCancel.store(true);
  if (CExportRunner::Busy() || m_bReading) {
    // The record pass cannot be interrupted: close when it has ended. A run
    // still asking whether to overwrite its output file is answered "Cancel"
    // (nothing written), so that closing never waits for an operator.
    for (QWidget *pWidget : QApplication::topLevelWidgets()) {
      auto *pQuestion = qobject_cast<QDialog *>(pWidget);
      if (pQuestion != nullptr && pQuestion->objectName() == QLatin1String("TQuestDialog") && pQuestion->isVisible()) {
        pQuestion->reject();
      }
    }
    QTimer::singleShot(100, this, &TMainForm::RequestExit);
    return;
  }
  // Modal dialogs end first, as if cancelled.
  for (QWidget *pWidget : QApplication::topLevelWidgets()) {
    if (auto *pDialog = qobject_cast<QDialog *>(pWidget); pDialog != nullptr && pDialog->isVisible()) {
      pDialog->reject();
    }
  }
  QTimer::singleShot(0, this, [this] { close(); });
}

// ---- window keys ----------------------------------------------------------------

void TMainForm::LoadWindowSettings() {
  QRect work;
  if (QScreen *pScreen = QGuiApplication::primaryScreen()) {
    work = pScreen->availableGeometry();
    if (work.isEmpty()) work = pScreen->geometry().adjusted(0, 0, -50, -50);
  }
  if (work.isEmpty()) work = QRect(0, 0, 1024 - 50, 768 - 50);
  WindowSettings settings = m_Engine.Settings().LoadWindowSettings(work.width(), work.height());
  // The bounds are those of the window without its frame, as written on
  // close: a start after a close puts the window where it was.
  setGeometry(settings.iLeft, settings.iTop, std::max(settings.iWidth, 100), std::max(settings.iHeight, 80));
  // Docked toolbars in the order of their stored places, then the floating ones.
  std::array<int, 3> order = {0, 1, 2};
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const ToolbarPlacement &pa = PlacementOf(settings, a), &pb = PlacementOf(settings, b);
    return std::make_pair(pa.iTop, pa.iLeft) < std::make_pair(pb.iTop, pb.iLeft);
  });
  // The stored bounds first, unclipped by the fitting of the default places.
  for (QDockWidget *pDock : m_Toolbars) pDock->setMaximumWidth(QWIDGETSIZE_MAX);
  QDockWidget *pPrevious = nullptr;
  QList<QDockWidget *> docked;
  QList<int> widths;
  for (int i : order) {
    const ToolbarPlacement &placement = PlacementOf(settings, i);
    QDockWidget *pDock = m_Toolbars[static_cast<std::size_t>(i)];
    if (placement.bFloat) {
      pDock->setFloating(true);
      pDock->setGeometry(placement.iLeft, placement.iTop, placement.iWidth, placement.iHeight);
    } else {
      pDock->setFloating(false);
      if (pPrevious == nullptr) {
        addDockWidget(Qt::TopDockWidgetArea, pDock);
      } else {
        splitDockWidget(pPrevious, pDock, Qt::Horizontal);
      }
      pPrevious = pDock;
      docked << pDock;
      widths << placement.iWidth;
    }
    pDock->setVisible(placement.bVisible);
  }
  if (!docked.isEmpty()) resizeDocks(docked, widths, Qt::Horizontal);
  FitToolbarWidths();
  QTimer::singleShot(0, this, &TMainForm::FitToolbarWidths);
  if (settings.iWindowState == 1) {
    setWindowState(windowState() | Qt::WindowMinimized);
  } else if (settings.iWindowState == 2) {
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

void TMainForm::SaveWindowSettings() {
  WindowSettings settings;
  settings.iWindowState = isMinimized() ? 1 : (isMaximized() ? 2 : 0);
  // Without the frame (the frame is the window system's, and not known yet
  // when the keys are read at the next start).
  const QRect bounds = settings.iWindowState != 0 ? normalGeometry() : geometry();
  settings.iTop = bounds.top();
  settings.iLeft = bounds.left();
  settings.iHeight = bounds.height();
  settings.iWidth = bounds.width();
  for (int i = 0; i < 3; ++i) {
    QDockWidget *pDock = m_Toolbars[static_cast<std::size_t>(i)];
    ToolbarPlacement &placement = PlacementOf(settings, i);
    const QRect geometry = pDock->geometry();
    placement.iLeft = geometry.left();
    placement.iTop = geometry.top();
    placement.iWidth = geometry.width();
    placement.iHeight = geometry.height();
    placement.bFloat = pDock->isFloating();
    placement.bVisible = !pDock->isHidden();
  }
  m_Engine.Settings().SaveWindowSettings(settings);
}

void TMainForm::showEvent(QShowEvent *pEvent) {
  QMainWindow::showEvent(pEvent);
  if (m_bShown) return;
  m_bShown = true;
  LoadWindowSettings();
  m_Engine.LoadAutosaveSettings();
  m_asDefaultMask = m_Engine.Settings().LoadDefaultMask();
  m_pTimer->Stop();
  if (m_Engine.Autoextract().Settings().bEnabled) {
    m_pTimer->Arm();
    RunCheckNow();
  }
}

void TMainForm::closeEvent(QCloseEvent *pEvent) {
  if (CExportRunner::Busy() || m_bReading) {
    pEvent->ignore();
    RequestExit();
    return;
  }
  m_pTimer->Stop();
  SaveWindowSettings();
  if (m_pReportForm != nullptr) m_pReportForm->close();
  pEvent->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent *pEvent) {
  if (!FirstLocalFile(pEvent->mimeData()).isEmpty()) {
    pEvent->acceptProposedAction();
  } else {
    pEvent->ignore();
  }
}

void TMainForm::dropEvent(QDropEvent *pEvent) {
  const QString sFile = FirstLocalFile(pEvent->mimeData());
  if (sFile.isEmpty()) return;
  pEvent->acceptProposedAction();
  // Opened once the drop has finished (the data file read may take a while).
  const std::string asPath = FromQ(QFileInfo(sFile).absoluteFilePath());
  QTimer::singleShot(0, this, [this, asPath] { OpenFile(asPath); });
}

}  // namespace qel::ui
