#include "collector/ui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <algorithm>

#include "collector/CollectorData.h"
#include "collector/CollectorEngine.h"
#include "collector/GeneralSettings.h"
#include "collector/Messages.h"
#include "collector/ui/AddConnectionDlg.h"
#include "collector/ui/ConnectionListModel.h"
#include "collector/ui/Help.h"
#include "collector/ui/SessionWindows.h"
#include "collector/ui/SettingDialog.h"
#include "collector/ui/TestChannel.h"
#include "collector/ui/UiSupport.h"
#include "platform/IniFile.h"

namespace qel {

namespace {

constexpr std::size_t kEarlyLineLimit = 2000;

// Invalid rows: the name cell is yellow on navy while the row has the focus.
class CListDelegate : public QStyledItemDelegate {
 public:
  CListDelegate(QTableView *pView, CConnectionListModel *pModel) : QStyledItemDelegate(pView), m_pView(pView), m_pModel(pModel) {}
  void paint(QPainter *pPainter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    if (index.column() == 0 && !m_pModel->IsRowValid(index.row()) && m_pView->hasFocus() &&
        m_pView->currentIndex().row() == index.row()) {
      QStyleOptionViewItem styled = option;
      initStyleOption(&styled, index);
      pPainter->fillRect(option.rect, QColor(0, 0, 128));
      pPainter->setPen(QColor(255, 255, 0));
      QFont font = option.font;
      font.setItalic(true);
      pPainter->setFont(font);
      pPainter->drawText(option.rect.adjusted(4, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, styled.text);
      return;
    }
    QStyledItemDelegate::paint(pPainter, option, index);
  }

 private:
  QTableView *m_pView;
  CConnectionListModel *m_pModel;
};

QIcon ApplicationIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0, 70, 140));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  painter.setPen(Qt::white);
  QFont font;
  font.setBold(true);
  font.setPixelSize(20);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("Q"));
  return QIcon(pixmap);
}

}  // namespace

// The progress bars of a copy, right of panel 0; several at once are stacked.
class TMainForm::CStatusProgress : public CCopyProgress {
 public:
  explicit CStatusProgress(TMainForm &form) : m_form(form) {}
  ~CStatusProgress() override { CopyFinished(); }
  void CopyStarted(uint64_t uiTotal) override {
    m_uiTotal = uiTotal;
    m_pBar = new QProgressBar(m_form.m_pPanel1);
    m_pBar->setRange(0, 1000);
    m_pBar->setTextVisible(false);
    m_pBar->setMaximumHeight(std::max(6, m_form.statusBar()->height() - 7));
    m_form.m_pProgressStack->addWidget(m_pBar);
  }
  void CopyAdvanced(uint64_t uiCopied) override {
    if (!m_pBar) return;
    m_pBar->setValue(m_uiTotal == 0 ? 1000 : static_cast<int>(uiCopied * 1000 / m_uiTotal));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  void CopyFinished() override {
    delete m_pBar.data();
    m_pBar = nullptr;
  }

 private:
  TMainForm &m_form;
  QPointer<QProgressBar> m_pBar;
  uint64_t m_uiTotal = 0;
};

TMainForm::TMainForm(QWidget *pParent) : QMainWindow(pParent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
  setWindowIcon(ApplicationIcon());
  BuildActions();
  BuildList();
  BuildMenusAndToolbars();
  BuildStatusBar();
  BuildTray();
  resize(626, 340);
  UpdateActions();
}

TMainForm::~TMainForm() = default;

// ---- building ----

QAction *TMainForm::AddAction(const char *pName, const char *pCaption, const QKeySequence &shortcut, const char *pHint,
                              void (TMainForm::*pHandler)()) {
  auto *pAction = new QAction(QString::fromLatin1(pCaption), this);
  pAction->setObjectName(QString::fromLatin1(pName));
  if (!shortcut.isEmpty()) pAction->setShortcut(shortcut);
  pAction->setStatusTip(QString::fromLatin1(pHint));
  pAction->setWhatsThis(QString::fromLatin1(pHint));
  pAction->setToolTip(QString(QString::fromLatin1(pCaption)).remove(QLatin1Char('&')));
  connect(pAction, &QAction::triggered, this, [this, pHandler] { (this->*pHandler)(); });
  m_actions[pAction->objectName()] = pAction;
  addAction(pAction);
  return pAction;
}

void TMainForm::BuildActions() {
  QStyle *pStyle = style();
  AddAction("Application_RenameSimple", "Save \"si&mple\" data file as...", {},
            "Moves the collected records of \"Simple.dat\" into a file of your choice", &TMainForm::Application_RenameSimple)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DialogSaveButton));
  AddAction("Application_Load", "&Load saved QEL entries", QKeySequence(QStringLiteral("Ctrl+O")),
            "Loads the saved connection entries again; connected entries stay", &TMainForm::Application_Load)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DialogOpenButton));
  AddAction("Application_Save", "&Save QEL entries", QKeySequence(QStringLiteral("Ctrl+S")),
            "Saves the connection entries in Collect.ini", &TMainForm::Application_Save)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DriveHDIcon));
  AddAction("Application_Exit", "&Exit", QKeySequence(QStringLiteral("Alt+F4")), "Ends the Collector",
            &TMainForm::Application_Exit);
  AddAction("Options_Add", "&Add QEL to list", QKeySequence(Qt::Key_Insert), "Adds a PBX unit to the list",
            &TMainForm::Options_Add)
      ->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogNewFolder));
  AddAction("Options_Remove", "&Remove QEL from list", QKeySequence(Qt::Key_Delete),
            "Removes the selected unit from the list", &TMainForm::Options_Remove)
      ->setIcon(pStyle->standardIcon(QStyle::SP_TrashIcon));
  AddAction("Options_Change", "C&hange connection parameters", {}, "Changes the parameters of the selected unit",
            &TMainForm::Options_Change)
      ->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogDetailedView));
  AddAction("Options_Connect", "&Connect to QEL", {}, "Dials the selected units", &TMainForm::Options_Connect)
      ->setIcon(pStyle->standardIcon(QStyle::SP_MediaPlay));
  AddAction("Options_Disconnect", "&Disconnect from QEL", {}, "Ends the links of the selected units",
            &TMainForm::Options_Disconnect)
      ->setIcon(pStyle->standardIcon(QStyle::SP_MediaStop));
  AddAction("Options_On", "&Turn on Autostart", {}, "The selected units are dialled at start-up and after a drop",
            &TMainForm::Options_On)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DialogYesButton));
  AddAction("Options_Off", "T&urn off Autostart", {}, "The selected units are dialled only on request",
            &TMainForm::Options_Off)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DialogNoButton));
  AddAction("Options_ShowEvent", "&Show session trace", {}, "Shows the session trace of the selected unit",
            &TMainForm::Options_ShowEvent)
      ->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogContentsView));
  AddAction("Options_ShowCallData", "Show call &events", {}, "Shows the call events of the selected unit",
            &TMainForm::Options_ShowCallData)
      ->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogListView));
  AddAction("Options_Setting", "A&pplication settings", {}, "Limits, toolbars, columns and the autosave schedule",
            &TMainForm::Options_Setting)
      ->setIcon(pStyle->standardIcon(QStyle::SP_FileDialogInfoView));
  AddAction("Help_Contens", "&Contens", {}, "Opens the Collector's manual", &TMainForm::Help_Contens)
      ->setIcon(pStyle->standardIcon(QStyle::SP_DialogHelpButton));
  AddAction("Help_About", "&About...", {}, "Product name, version and copyright", &TMainForm::Help_About);
}

void TMainForm::BuildMenusAndToolbars() {
  m_pMenuBar = new QMenuBar(this);
  m_pMenuBar->setNativeMenuBar(false);
  QMenu *pApplication = m_pMenuBar->addMenu(QStringLiteral("&Application"));
  pApplication->addAction(Action(QStringLiteral("Application_RenameSimple")));
  pApplication->addSeparator();
  pApplication->addAction(Action(QStringLiteral("Application_Load")));
  pApplication->addAction(Action(QStringLiteral("Application_Save")));
  pApplication->addSeparator();
  pApplication->addAction(Action(QStringLiteral("Application_Exit")));
  QMenu *pConnections = m_pMenuBar->addMenu(QStringLiteral("&Connections"));
  for (const char *p : {"Options_Add", "Options_Remove", "Options_Change", "", "Options_Connect", "Options_Disconnect", "",
                        "Options_On", "Options_Off", "", "Options_ShowEvent", "Options_ShowCallData"}) {
    if (*p == '\0') {
      pConnections->addSeparator();
    } else {
      pConnections->addAction(Action(QString::fromLatin1(p)));
    }
  }
  QMenu *pOptions = m_pMenuBar->addMenu(QStringLiteral("&Options"));
  pOptions->addAction(Action(QStringLiteral("Options_Setting")));
  QMenu *pHelp = m_pMenuBar->addMenu(QStringLiteral("&Help"));
  pHelp->addAction(Action(QStringLiteral("Help_Contens")));
  QAction *pWhatsThis = QWhatsThis::createAction(this);
  pWhatsThis->setObjectName(QStringLiteral("Help_WhatsThis"));
  pHelp->addAction(pWhatsThis);
  pHelp->addSeparator();
  pHelp->addAction(Action(QStringLiteral("Help_About")));

  const char *const names[3][2] = {{"Menu", "Menu"}, {"Standard", "Standard"}, {"Tools", "Tools"}};
  for (std::size_t i = 0; i < 3; ++i) {
    m_toolbars[i] = new QToolBar(QString::fromLatin1(names[i][1]), this);
    m_toolbars[i]->setObjectName(QString::fromLatin1(names[i][0]));
    m_toolbars[i]->setMovable(true);
    m_toolbars[i]->setFloatable(true);
    m_toolbars[i]->setIconSize(QSize(16, 16));
  }
  m_toolbars[0]->addWidget(m_pMenuBar);
  for (const char *p : {"Application_Load", "Application_Save", "Application_RenameSimple", "", "Options_Add",
                        "Options_Remove", "Options_Change"}) {
    if (*p == '\0') {
      m_toolbars[1]->addSeparator();
    } else {
      m_toolbars[1]->addAction(Action(QString::fromLatin1(p)));
    }
  }
  for (const char *p : {"Options_Connect", "Options_Disconnect", "", "Options_On", "Options_Off", "", "Options_ShowEvent",
                        "Options_ShowCallData", "", "Options_Setting", "Help_Contens"}) {
    if (*p == '\0') {
      m_toolbars[2]->addSeparator();
    } else {
      m_toolbars[2]->addAction(Action(QString::fromLatin1(p)));
    }
  }
  for (auto *pToolbar : m_toolbars) addToolBar(Qt::TopToolBarArea, pToolbar);

  m_pContextMenu = new QMenu(this);
  for (const char *p : {"Options_Connect", "Options_Disconnect", "", "Options_On", "Options_Off", "", "Options_ShowEvent",
                        "Options_ShowCallData", "", "Options_Add", "Options_Remove", "Options_Change"}) {
    if (*p == '\0') {
      m_pContextMenu->addSeparator();
    } else {
      m_pContextMenu->addAction(Action(QString::fromLatin1(p)));
    }
  }
}

void TMainForm::BuildList() {
  m_pModel = new CConnectionListModel(this);
  m_pList = new QTableView(this);
  m_pList->setObjectName(QStringLiteral("ListView"));
  m_pList->setModel(m_pModel);
  m_pList->setItemDelegate(new CListDelegate(m_pList, m_pModel));
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pList->setShowGrid(false);
  m_pList->setWordWrap(false);
  m_pList->verticalHeader()->hide();
  m_pList->verticalHeader()->setDefaultSectionSize(m_pList->fontMetrics().height() + 6);
  m_pList->horizontalHeader()->setSectionsClickable(true);
  m_pList->horizontalHeader()->setSortIndicatorShown(true);
  m_pList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  m_pList->horizontalHeader()->setHighlightSections(false);
  m_pList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
  m_pList->setStatusTip(QStringLiteral("The configured PBX units; double click a row to change it, click a header to sort"));
  m_pList->setWhatsThis(QStringLiteral(
      "The configured PBX units: one row per unit. Double click a row to change it; click a column header to sort. "
      "Grey italic rows are entries of Collect.ini that failed the checks; change them to make them valid."));
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::HeaderClick);
  connect(m_pList, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
    if (index.isValid()) Options_Change();
  });
  connect(m_pList, &QTableView::customContextMenuRequested, this, &TMainForm::ListContextMenu);
  connect(m_pList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
  connect(m_pModel, &QAbstractItemModel::modelReset, this, [this] { UpdateActions(); });
  setCentralWidget(m_pList);
  ApplyListLayout();
}

void TMainForm::BuildStatusBar() {
  m_pPanel0 = new QLabel(this);
  m_pPanel0->setObjectName(QStringLiteral("Panel0"));
  m_pPanel1 = new QWidget(this);
  m_pPanel1->setObjectName(QStringLiteral("Panel1"));
  m_pProgressStack = new QVBoxLayout(m_pPanel1);
  m_pProgressStack->setContentsMargins(0, 0, 0, 0);
  m_pProgressStack->setSpacing(0);
  // Panel 0 takes two thirds of the bar.
  statusBar()->addWidget(m_pPanel0, 2);
  statusBar()->addWidget(m_pPanel1, 1);
  statusBar()->setSizeGripEnabled(true);
}

void TMainForm::BuildTray() {
  m_pTrayMenu = new QMenu(this);
  QAction *pAbout = m_pTrayMenu->addAction(QStringLiteral("&About..."), this, [this] { Help_About(); });
  m_pTrayMenu->setDefaultAction(pAbout);
  m_pTrayMenu->addAction(QStringLiteral("&Restore"), this, [this] { RestoreFromTray(); });
  m_pTrayMenu->addAction(QStringLiteral("A&pplication settings"), this, [this] {
    RestoreFromTray();
    Options_Setting();
  });
  m_pTrayMenu->addAction(QStringLiteral("&Exit"), this, [this] { Exit(); });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  m_pTray = new QSystemTrayIcon(windowIcon(), this);
  m_pTray->setToolTip(QString::fromLatin1(ui::kApplicationTitle));
  m_pTray->setContextMenu(m_pTrayMenu);
  connect(m_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason eReason) {
    if (eReason == QSystemTrayIcon::DoubleClick || eReason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });
}

QAction *TMainForm::Action(const QString &sName) const {
  const auto it = m_actions.find(sName);
  return it == m_actions.end() ? nullptr : it->second;
}

QToolBar *TMainForm::Toolbar(EToolbar eToolbar) const { return m_toolbars[static_cast<std::size_t>(eToolbar)]; }

// ---- attaching the engine ----

void TMainForm::Attach(CCollectorEngine &engine, bool bShow) {
  m_pEngine = &engine;
  m_pSessions = std::make_unique<CSessionWindows>(engine.Ini(), this);
  m_pSessions->SetMessageReporter(&engine);
  m_pSessions->SetHelpHandler([this](const QString &sTopic) { ui::OpenHelp(this, sTopic); });
  LoadWindowSettings();
  m_pSessions->LoadCallEventColumns();
  LoadListColumns();
  m_pSessions->ApplySettings(engine.GeneralSettings());
  m_pModel->SetEngine(&engine);
  RefreshList();
  for (const auto &[pConnection, sLine] : m_earlyLines) {
    if (m_pModel->RowOfConnection(pConnection) >= 0) m_pSessions->SessionTraceLine(*pConnection, sLine);
  }
  m_earlyLines.clear();
  if (!m_pTestChannel) m_pTestChannel = CTestChannel::FromEnvironment(*this);
  if (!bShow) return;
  const SWindowSettings window = qel::LoadWindowSettings(engine.Ini(), 0, 0);
  if (window.windowState == 2) {
    showMaximized();
  } else {
    show();
  }
  LoadToolbars();
  // Started from the tray: the window goes there as soon as the event loop runs.
  if (window.isTray) QTimer::singleShot(0, this, [this] { showMinimized(); });
}

// ---- front end ----

bool TMainForm::ShowMessage(EMessageKind eKind, const std::string &sText) {
  QWidget *pParent = isVisible() ? this : nullptr;
  switch (eKind) {
    case EMessageKind::Question: return ui::QuestionBox(pParent, sText);
    case EMessageKind::Error: ui::ErrorBox(pParent, sText); return true;
    case EMessageKind::Information: ui::InformationBox(pParent, sText); return true;
  }
  return true;
}

void TMainForm::Beep() { QApplication::beep(); }

void TMainForm::SessionTraceLine(const TClientConnection &connection, const std::string &sLine) {
  if (!m_pSessions) {
    if (m_earlyLines.size() < kEarlyLineLimit) m_earlyLines.emplace_back(&connection, sLine);
    return;
  }
  m_pSessions->SessionTraceLine(connection, sLine);
}

void TMainForm::ReceivedRecord(const TClientConnection &connection, const SimpleRecord &record) {
  if (m_pSessions) m_pSessions->ReceivedRecord(connection, record);
}

void TMainForm::CellText(const TClientConnection &connection, const std::string &sColumnCaption,
                         const std::string &sText) {
  m_pModel->SetCellText(connection, sColumnCaption, sText);
  if (sColumnCaption == "State") QTimer::singleShot(0, this, [this] { UpdateActions(); });
}

void TMainForm::RestoreRequested() {
  RestoreFromTray();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  if (QWidget *pModal = QApplication::activeModalWidget()) {
    pModal->raise();
    pModal->activateWindow();
  }
}

void TMainForm::ConnectionRemoved(const TClientConnection &connection) {
  if (m_pSessions) m_pSessions->ForgetConnection(connection);
  m_earlyLines.erase(std::remove_if(m_earlyLines.begin(), m_earlyLines.end(),
                                    [&](const auto &line) { return line.first == &connection; }),
                     m_earlyLines.end());
}

bool TMainForm::SaveLayout() {
  if (!m_pEngine || !m_pSessions) return false;
  m_pSessions->SaveCallEventColumns();
  SaveListColumns();
  SaveWindowSettings();
  m_pSessions->CloseAll();
  return true;
}

// ---- the list ----

void TMainForm::RefreshList() {
  m_pModel->Refresh();
  if (m_pSessions) {
    std::vector<const TClientConnection *> order;
    for (int i = 0; i < m_pModel->rowCount(); ++i) order.push_back(m_pModel->ConnectionAt(i));
    m_pSessions->SetConnectionOrder(order);
  }
  ApplyHeaderArrow();
  UpdateActions();
}

void TMainForm::ApplyHeaderArrow() {
  const int iMethod = m_pEngine ? m_pEngine->SortMethod() : 0;
  const int iColumn = ListColumnOfMethod(iMethod);
  QHeaderView *pHeader = m_pList->horizontalHeader();
  if (iColumn < 0 || !m_layout.shown[static_cast<std::size_t>(iColumn)]) {
    pHeader->setSortIndicator(-1, Qt::AscendingOrder);
  } else {
    pHeader->setSortIndicator(iColumn, IsAscendingMethod(iMethod) ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
}

void TMainForm::HeaderClick(int iColumn) {
  if (!m_pEngine) return;
  m_pEngine->SortConnections(HeaderClickMethod(m_pEngine->SortMethod(), iColumn));
  RefreshList();
}

void TMainForm::ApplyListLayout() {
  QHeaderView *pHeader = m_pList->horizontalHeader();
  for (int i = 0; i < kListColumnCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    pHeader->setSectionHidden(i, !m_layout.shown[u]);
    if (m_layout.shown[u]) m_pList->setColumnWidth(i, m_layout.width[u]);
  }
}

void TMainForm::ShowColumn(int iColumn) {
  if (iColumn < 0 || iColumn >= kListColumnCount) return;
  const auto u = static_cast<std::size_t>(iColumn);
  if (m_layout.shown[u]) return;
  for (int i = 0; i < kListColumnCount; ++i) {
    if (m_layout.shown[static_cast<std::size_t>(i)]) m_layout.width[static_cast<std::size_t>(i)] = m_pList->columnWidth(i);
  }
  m_layout.shown[u] = true;
  m_layout.width[u] = kListColumns[u].iDefaultWidth;
  ApplyListLayout();
  ApplyHeaderArrow();
}

void TMainForm::HideColumn(int iColumn) {
  if (iColumn <= 0 || iColumn >= kListColumnCount) return;  // column 0 stays
  const auto u = static_cast<std::size_t>(iColumn);
  if (!m_layout.shown[u]) return;
  for (int i = 0; i < kListColumnCount; ++i) {
    if (m_layout.shown[static_cast<std::size_t>(i)]) m_layout.width[static_cast<std::size_t>(i)] = m_pList->columnWidth(i);
  }
  m_layout.shown[u] = false;
  ApplyListLayout();
  ApplyHeaderArrow();
}

void TMainForm::LoadListColumns() {
  if (!m_pEngine) return;
  m_layout = qel::LoadListColumns(m_pEngine->Ini());
  // A width never stored yet is the column's default, widened where this desktop's font
  // needs more room for the caption or the longest usual cell text.
  const QFontMetrics metrics = m_pList->fontMetrics();
  const char *const samples[kListColumnCount] = {"", "Autostart", "Disconnecting", "", "255.255.255.255", "65535",
                                                 "Simple2k", "RC6"};
  for (int i = 0; i < kListColumnCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (m_pEngine->Ini().ValueExists(kHeaderSection, std::string(kListColumns[u].pCaption) + "_Width")) continue;
    const int iNeeded = std::max(metrics.horizontalAdvance(QString::fromLatin1(kListColumns[u].pCaption)) + 24,
                                 metrics.horizontalAdvance(QString::fromLatin1(samples[i])) + 14);
    m_layout.width[u] = std::max(m_layout.width[u], iNeeded);
  }
  ApplyListLayout();
  ApplyHeaderArrow();
}

void TMainForm::SaveListColumns() {
  if (!m_pEngine) return;
  for (int i = 0; i < kListColumnCount; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (m_layout.shown[u] && m_pList->columnWidth(i) > 0) m_layout.width[u] = m_pList->columnWidth(i);
  }
  qel::SaveListColumns(m_pEngine->Ini(), m_layout);
}

std::vector<const TClientConnection *> TMainForm::SelectedConnections() const {
  std::vector<int> rows;
  for (const QModelIndex &index : m_pList->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  std::vector<const TClientConnection *> connections;
  for (int iRow : rows) {
    if (const auto *pConnection = m_pModel->ConnectionAt(iRow)) connections.push_back(pConnection);
  }
  return connections;
}

void TMainForm::SelectRows(const std::vector<std::string> &names) {
  m_pList->clearSelection();
  for (int i = 0; i < m_pModel->rowCount(); ++i) {
    const auto *pConnection = m_pModel->ConnectionAt(i);
    if (!pConnection) continue;
    for (const auto &sName : names) {
      if (EqualNoCase(pConnection->Name(), sName)) {
        m_pList->selectionModel()->select(m_pModel->index(i, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_pList->selectionModel()->setCurrentIndex(m_pModel->index(i, 0), QItemSelectionModel::NoUpdate);
      }
    }
  }
  UpdateActions();
}

bool TMainForm::RequireSelection(const std::vector<const TClientConnection *> &selected) {
  if (!selected.empty()) return true;
  if (m_pEngine) m_pEngine->Report(msg::kNoConnectionSelected, {}, false, true);
  return false;
}

void TMainForm::UpdateActions() {
  const std::size_t uiSelected = m_pList->selectionModel() ? m_pList->selectionModel()->selectedRows().size() : 0;
  const bool bEngine = m_pEngine != nullptr;
  for (const char *p : {"Options_Remove", "Options_Change", "Options_ShowEvent", "Options_ShowCallData"}) {
    Action(QString::fromLatin1(p))->setEnabled(bEngine && uiSelected == 1);
  }
  for (const char *p : {"Options_Connect", "Options_Disconnect", "Options_On", "Options_Off"}) {
    Action(QString::fromLatin1(p))->setEnabled(bEngine && uiSelected >= 1);
  }
  Action(QStringLiteral("Application_RenameSimple"))->setEnabled(!m_bCopying);
}

void TMainForm::ListContextMenu(const QPoint &pos) { m_pContextMenu->popup(m_pList->viewport()->mapToGlobal(pos)); }

// ---- commands ----

void TMainForm::Application_RenameSimple() {
  if (!m_pEngine || m_bCopying) return;
  const QString sChosen = ui::AskSaveFileName(this, QStringLiteral("Select file for recopying \"Simple.dat\" file"),
                                              QStringLiteral("File with records (*.dat)"));
  if (sChosen.isEmpty()) return;
  const auto askExisting = [this](const std::string &sTarget) {
    ui::SBoxRequest request;
    request.eIcon = ui::EBoxIcon::Question;
    request.sCaption = QStringLiteral("Question");
    request.sText = ui::BoxText("Specified file\r\n" + sTarget + "\r\nexists!\r\nOverwrite, append or cancel operation?");
    request.buttons = {QStringLiteral("Overwrite"), QStringLiteral("Append"), QStringLiteral("Cancel")};
    request.iDefault = 2;
    request.iEscape = 2;
    switch (ui::ShowBox(this, request)) {
      case 0: return EExistingTarget::kOverwrite;
      case 1: return EExistingTarget::kAppend;
      default: return EExistingTarget::kCancel;
    }
  };
  m_bCopying = true;
  UpdateActions();
  std::string sErrorBox;
  ERecopyResult eResult;
  {
    CStatusProgress progress(*this);
    eResult = RecopyDataFile(m_pEngine->Data().DataFile(), ui::FromLatin1(sChosen), askExisting, &progress, sErrorBox);
  }
  m_bCopying = false;
  UpdateActions();
  if (eResult == ERecopyResult::kFailed) ui::ErrorBox(this, sErrorBox);
}

void TMainForm::Application_Load() {
  if (!m_pEngine) return;
  m_pEngine->LoadSavedEntries(true);
  RefreshList();
}

void TMainForm::Application_Save() {
  if (!m_pEngine) return;
  if (!m_pEngine->SaveEntriesCommand()) {
    ui::ErrorBox(this, "The connection entries could not be saved in " + m_pEngine->Ini().Path() + ": " +
                           m_pEngine->Ini().LastErrorText());
  }
}

void TMainForm::Options_Add() {
  if (!m_pEngine) return;
  SConnectionValues values;
  bool bKeyTouched = false;
  CCollectorEngine &engine = *m_pEngine;
  const auto checker = [&engine](const std::string &sName, const std::string &sAddress, const std::string &sPort,
                                 const STypedKey &typed, std::string &sMessage) {
    return engine.CheckEntry(sName, sAddress, sPort, typed, -1, sMessage);
  };
  if (!TAddConnectionDlg::ExecuteConnectionDialog(this, true, values, bKeyTouched, checker)) return;
  engine.AddEntry(values);
  RefreshList();
  SelectRows({values.name});
}

void TMainForm::Options_Change() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  const TClientConnection *pConnection = selected.front();
  CCollectorEngine &engine = *m_pEngine;
  int iRow = engine.RowOf(*pConnection);
  if (iRow < 0) return;
  SConnectionValues values = engine.RowValues(iRow);
  engine.SetRowEditing(iRow, true);
  bool bKeyTouched = false;
  const auto checker = [&engine, pConnection](const std::string &sName, const std::string &sAddress,
                                              const std::string &sPort, const STypedKey &typed, std::string &sMessage) {
    return engine.CheckEntry(sName, sAddress, sPort, typed, engine.RowOf(*pConnection), sMessage);
  };
  const bool bOk = TAddConnectionDlg::ExecuteConnectionDialog(this, false, values, bKeyTouched, checker);
  iRow = engine.RowOf(*pConnection);
  if (iRow < 0) return;
  engine.SetRowEditing(iRow, false);
  if (bOk) {
    engine.ChangeEntry(iRow, values, bKeyTouched);
    if (m_pSessions) m_pSessions->RenameConnection(*pConnection);
  }
  std::fill(values.key.begin(), values.key.end(), 0);
  RefreshList();
}

void TMainForm::Options_Remove() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  m_pEngine->RemoveEntry(m_pEngine->RowOf(*selected.front()), true);
  RefreshList();
}

void TMainForm::Options_Connect() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  for (const auto *pConnection : selected) m_pEngine->ConnectRow(m_pEngine->RowOf(*pConnection));
  RefreshList();
}

void TMainForm::Options_Disconnect() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  for (const auto *pConnection : selected) m_pEngine->DisconnectRow(m_pEngine->RowOf(*pConnection));
  RefreshList();
}

void TMainForm::Options_On() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  for (const auto *pConnection : selected) m_pEngine->SetRowAutostart(m_pEngine->RowOf(*pConnection), true);
  RefreshList();
}

void TMainForm::Options_Off() {
  if (!m_pEngine) return;
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected)) return;
  for (const auto *pConnection : selected) m_pEngine->SetRowAutostart(m_pEngine->RowOf(*pConnection), false);
  RefreshList();
}

void TMainForm::Options_ShowEvent() {
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected) || !m_pSessions) return;
  m_pSessions->ShowSessionTrace(*selected.front());
}

void TMainForm::Options_ShowCallData() {
  const auto selected = SelectedConnections();
  if (!RequireSelection(selected) || !m_pSessions) return;
  m_pSessions->ShowCallEvents(*selected.front());
}

SSettingValues TMainForm::CurrentSettings() const {
  SSettingValues values;
  if (m_pEngine) {
    const auto &general = m_pEngine->GeneralSettings();
    values.maximalEvents = general.maximalEvents;
    values.maximalCallEvents = general.maximalCallEvents;
    values.showDummy = general.showDummy;
    values.schedule = m_pEngine->Data().Autosave().Schedule();
  }
  for (std::size_t i = 0; i < 3; ++i) values.toolbars[i] = !m_toolbars[i]->isHidden();
  values.columns = m_layout.shown;
  return values;
}

void TMainForm::ApplySettings(const SSettingValues &values) {
  if (!m_pEngine) return;
  // 1. The toolbars.
  for (std::size_t i = 0; i < 3; ++i) m_toolbars[i]->setVisible(values.toolbars[i]);
  // 2., 3. The schedule: the timer restarts only when what it depends on changed.
  CCollectorData &data = m_pEngine->Data();
  const SAutosaveSchedule former = data.Autosave().Schedule();
  data.Autosave().SetSchedule(values.schedule);
  if (!values.schedule.bEnabled || ScheduleChanged(former, values.schedule)) data.RestartAutosave();
  // 4., 5. Show Dummy and the two limits (the session windows trim themselves).
  SGeneralSettings general = m_pEngine->GeneralSettings();
  general.showDummy = values.showDummy;
  general.maximalEvents = values.maximalEvents;
  general.maximalCallEvents = values.maximalCallEvents;
  m_pEngine->SetGeneralSettings(general);
  if (m_pSessions) m_pSessions->ApplySettings(m_pEngine->GeneralSettings());
  // 6. The columns.
  for (int i = 1; i < kListColumnCount; ++i) {
    if (values.columns[static_cast<std::size_t>(i)]) {
      ShowColumn(i);
    } else {
      HideColumn(i);
    }
  }
  // 7. Stored at once (the toolbars at the end of the program).
  data.Autosave().SaveAutosaveSettings();
  m_pEngine->SaveGeneralSettings();
  SaveListColumns();
}

void TMainForm::Options_Setting() {
  if (!m_pEngine) return;
  SSettingValues values = CurrentSettings();
  CCollectorEngine &engine = *m_pEngine;
  const auto saveNow = [this, &engine] {
    CStatusProgress progress(*this);
    engine.Data().Autosave().SaveNow(&progress);
  };
  if (!TSettingDialog::ShowSettingsDialog(this, values, saveNow)) return;
  ApplySettings(values);
}

void TMainForm::Help_Contens() { ui::OpenHelp(this); }

void TMainForm::Help_About() { ui::ShowAboutBox(isVisible() ? this : nullptr); }

// ---- window layout ----

void TMainForm::LoadWindowSettings() {
  if (!m_pEngine) return;
  QRect work(0, 0, 1024 - 50, 768 - 50);
  if (const QScreen *pScreen = QApplication::primaryScreen()) work = pScreen->availableGeometry();
  const SWindowPosition position = DefaultWindowPosition(work.width(), work.height());
  const SWindowSettings window =
      qel::LoadWindowSettings(m_pEngine->Ini(), position.top + work.top(), position.left + work.left());
  resize(std::max(window.width, 200), std::max(window.height, 120));
  move(window.left, window.top);
}

void TMainForm::SaveWindowSettings() {
  if (!m_pEngine) return;
  SWindowSettings window;
  window.windowState = isMaximized() ? 2 : 0;
  window.isTray = m_bTrayAtExit;
  const QRect normal = (isMaximized() || isMinimized() || m_bInTray) ? normalGeometry() : geometry();
  const QPoint framePos = (isMaximized() || isMinimized() || m_bInTray) ? normal.topLeft() : pos();
  window.left = framePos.x();
  window.top = framePos.y();
  window.width = normal.width();
  window.height = normal.height();
  qel::SaveWindowSettings(m_pEngine->Ini(), window);
  SaveToolbars();
}

void TMainForm::LoadToolbars() {
  if (!m_pEngine) return;
  std::array<SToolbarSettings, 3> settings;
  for (std::size_t i = 0; i < 3; ++i) settings[i] = LoadToolbarSettings(m_pEngine->Ini(), static_cast<EToolbar>(i));
  // Docked toolbars take the top area in the order of their places: by line (Top), then Left.
  std::array<std::size_t, 3> order{0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int iLineA = settings[a].top / 24;
    const int iLineB = settings[b].top / 24;
    return iLineA != iLineB ? iLineA < iLineB : settings[a].left < settings[b].left;
  });
  for (auto *pToolbar : m_toolbars) removeToolBar(pToolbar);
  // A toolbar that would not fit beside the others on its line starts a new line, so that
  // no button hides behind an extension arrow.
  int iLine = -1;
  int iLineWidth = 0;
  for (std::size_t i : order) {
    const int iThisLine = settings[i].top / 24;
    const bool bInLine = !settings[i].floating && settings[i].visible;
    const int iWidth = bInLine ? m_toolbars[i]->sizeHint().width() : 0;
    if (iLine >= 0 && (iThisLine != iLine || (iLineWidth > 0 && iLineWidth + iWidth > width()))) {
      addToolBarBreak(Qt::TopToolBarArea);
      iLineWidth = 0;
    }
    iLine = iThisLine;
    iLineWidth += iWidth;
    addToolBar(Qt::TopToolBarArea, m_toolbars[i]);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    QToolBar *pToolbar = m_toolbars[i];
    if (settings[i].floating) ui::FloatToolbar(pToolbar, QRect(settings[i].left, settings[i].top, settings[i].width, settings[i].height));
    pToolbar->setVisible(settings[i].visible);
  }
}

void TMainForm::SaveToolbars() {
  if (!m_pEngine) return;
  CIniUpdate update(m_pEngine->Ini());
  for (std::size_t i = 0; i < 3; ++i) {
    QToolBar *pToolbar = m_toolbars[i];
    SToolbarSettings settings;
    settings.floating = pToolbar->isFloating();
    const QRect bounds = settings.floating ? pToolbar->frameGeometry() : pToolbar->geometry();
    settings.left = bounds.left();
    settings.top = bounds.top();
    settings.width = bounds.width();
    settings.height = bounds.height();
    settings.visible = !pToolbar->isHidden();
    SaveToolbarSettings(m_pEngine->Ini(), static_cast<EToolbar>(i), settings);
  }
  update.Commit();
}

// ---- tray and end ----

void TMainForm::ShowInTray() {
  if (!m_pTray || m_bInTray) return;
  m_pTray->setIcon(windowIcon());
  m_pTray->setToolTip(QString::fromLatin1(ui::kApplicationTitle));
  m_pTray->show();
  m_bInTray = true;
  QTimer::singleShot(0, this, [this] {
    if (m_bInTray) hide();
  });
}

void TMainForm::RestoreFromTray() {
  if (!m_bInTray) return;
  m_bInTray = false;
  if (m_pTray) m_pTray->hide();
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::changeEvent(QEvent *pEvent) {
  QMainWindow::changeEvent(pEvent);
  if (pEvent->type() == QEvent::WindowStateChange && isMinimized() && m_pTray && !m_bClosing) ShowInTray();
}

bool TMainForm::event(QEvent *pEvent) {
  if (pEvent->type() == QEvent::StatusTip) {
    m_pPanel0->setText(static_cast<QStatusTipEvent *>(pEvent)->tip());
    return true;
  }
  return QMainWindow::event(pEvent);
}

void TMainForm::Exit() {
  m_bTrayAtExit = m_bInTray;
  RestoreFromTray();
  close();
}

void TMainForm::closeEvent(QCloseEvent *pEvent) {
  // Closing is always allowed; the entries are saved at the end of the program.
  m_bClosing = true;
  pEvent->accept();
  emit closed();
}

}  // namespace qel
