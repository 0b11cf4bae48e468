// The main window over a real engine in a fresh folder (no unit is dialled): the list's
// sorting with its header arrows, showing and hiding columns, the loading rules of
// "Header setting" and "Toolbars", and the commands' enabling.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <fstream>

#include "UiTestSupport.h"
#include "collector/CollectorEngine.h"
#include "collector/ui/ConnectionListModel.h"
#include "collector/ui/ConnectionListRules.h"
#include "collector/ui/Help.h"
#include "collector/ui/SessionWindows.h"
#include "platform/IniFile.h"
#include "collector/ui/SettingRules.h"
#include "collector/ui/MainForm.h"
#include "collector/ui/UiSupport.h"
#include "support/TempFolder.h"

namespace qel {
namespace {

struct SApplication {
  SApplication() { test::EnsureApplication(); }
};

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest() : folder("mainform") {}
  void Start(const std::string &sIni) {
    std::ofstream(folder.File("Collect.ini")) << sIni;
    SEngineOptions options;
    options.programFolder = folder.Path().string();
    options.autosaveTimer = false;
    pForm = std::make_unique<TMainForm>();
    pEngine = std::make_unique<CCollectorEngine>(*pForm, options);
    ASSERT_TRUE(pEngine->Start());
    pForm->Attach(*pEngine, false);
  }
  ~MainFormTest() override {
    if (pEngine) pEngine->Shutdown();
    pEngine.reset();
    pForm.reset();
  }
  std::vector<std::string> Column(int iColumn) {
    std::vector<std::string> cells;
    for (int i = 0; i < pForm->ListModel().rowCount(); ++i) cells.push_back(pForm->ListModel().CellText(i, iColumn));
    return cells;
  }
  static std::string Entry(int n, const char *pName, const char *pAddress, int iPort) {
    return "[Connection " + std::to_string(n) + "]\nName=" + pName + "\nIPAddress=" + pAddress +
           "\nPort=" + std::to_string(iPort) + "\n";
  }

  SApplication app;
  test::CTempFolder folder;
  std::unique_ptr<TMainForm> pForm;
  std::unique_ptr<CCollectorEngine> pEngine;
};

TEST_F(MainFormTest, HeaderClicksSortWithArrows) {
  Start("[Setting]\nNumberOfConnections=3\n" + Entry(0, "Beta", "10.0.0.2", 2060) + Entry(1, "Alpha", "10.0.0.1", 80) +
        Entry(2, "Gamma", "10.0.0.3", 2060) + "[Header setting]\nSort method=40\nRemote TCP port=1\n");
  // A stored method outside 1..16 sorts by name.
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  QHeaderView *pHeader = pForm->List()->horizontalHeader();
  EXPECT_EQ(pHeader->sortIndicatorSection(), 0);
  EXPECT_EQ(pHeader->sortIndicatorOrder(), Qt::AscendingOrder);
  // Port: 80 before 2060; equal ports keep the name order in both directions.
  emit pHeader->sectionClicked(5);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(pEngine->SortMethod(), 9);
  emit pHeader->sectionClicked(5);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
  EXPECT_EQ(pHeader->sortIndicatorSection(), 5);
  EXPECT_EQ(pHeader->sortIndicatorOrder(), Qt::DescendingOrder);
  // State three times: ascending, descending, ascending.
  for (int iExpected : {5, 6, 5}) {
    emit pHeader->sectionClicked(2);
    EXPECT_EQ(pEngine->SortMethod(), iExpected);
  }
  // The selection follows its rows through a re-sort.
  pForm->SelectRows({"Gamma"});
  emit pHeader->sectionClicked(0);
  emit pHeader->sectionClicked(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Gamma", "Beta", "Alpha"}));
  ASSERT_EQ(pForm->List()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(pForm->List()->selectionModel()->selectedRows()[0].row(), 0);
}

TEST_F(MainFormTest, HeaderSettingLoadingRulesAndColumnSwitches) {
  Start("[Header setting]\nAutostart=0\nCipher=1\nCipher_Width=77\nSort method=1\n");
  QHeaderView *pHeader = pForm->List()->horizontalHeader();
  // Written as hidden stays hidden; never written is shown only for the five default columns.
  EXPECT_TRUE(pHeader->isSectionHidden(1));
  EXPECT_FALSE(pHeader->isSectionHidden(2));
  EXPECT_TRUE(pHeader->isSectionHidden(3));
  EXPECT_FALSE(pHeader->isSectionHidden(4));
  EXPECT_TRUE(pHeader->isSectionHidden(5));
  EXPECT_FALSE(pHeader->isSectionHidden(7));
  EXPECT_EQ(pHeader->sectionSize(7), 77);
  pForm->ShowColumn(5);
  EXPECT_FALSE(pHeader->isSectionHidden(5));
  EXPECT_EQ(pHeader->sectionSize(5), 95);
  pForm->HideColumn(7);
  pForm->HideColumn(0);  // column 0 stays
  EXPECT_TRUE(pHeader->isSectionHidden(7));
  EXPECT_FALSE(pHeader->isSectionHidden(0));
  ASSERT_TRUE(pForm->SaveLayout());
  const SListLayout saved = LoadListColumns(pEngine->Ini());
  EXPECT_TRUE(saved.shown[5]);
  EXPECT_FALSE(saved.shown[7]);
  EXPECT_EQ(saved.width[7], 50);  // a hidden column is written with its default width
}

TEST_F(MainFormTest, ToolbarLoadingRules) {
  Start("[Toolbars]\nMenu Width=100\nTools Visible=0\nStandard Float=1\nStandard Left=300\nStandard Top=200\n"
        "Standard Width=170\nStandard Height=30\n");
  pForm->show();
  // Attach without showing skipped the toolbars; load them as the shown window does.
  TMainForm &form = *pForm;
  form.Attach(*pEngine, true);
  EXPECT_TRUE(form.Toolbar(EToolbar::kTools)->isHidden());
  EXPECT_TRUE(form.Toolbar(EToolbar::kStandard)->isFloating());
  EXPECT_EQ(form.Toolbar(EToolbar::kStandard)->geometry().topLeft(), QPoint(300, 200));
  EXPECT_FALSE(form.Toolbar(EToolbar::kMenu)->isHidden());
  const SToolbarSettings menu = LoadToolbarSettings(pEngine->Ini(), EToolbar::kMenu);
  EXPECT_EQ(menu.width, 220);
}

TEST_F(MainFormTest, DefaultToolbarsShowEveryButtonInTheDefaultWindow) {
  Start("");
  pForm->Attach(*pEngine, true);
  QApplication::processEvents();
  for (EToolbar eToolbar : {EToolbar::kMenu, EToolbar::kStandard, EToolbar::kTools}) {
    const QToolBar *pToolbar = pForm->Toolbar(eToolbar);
    EXPECT_GE(pToolbar->width(), pToolbar->sizeHint().width()) << pToolbar->objectName().toStdString();
    EXPECT_LE(pToolbar->geometry().right(), pForm->width()) << pToolbar->objectName().toStdString();
  }
}

TEST_F(MainFormTest, CommandsFollowTheSelection) {
  Start("[Setting]\nNumberOfConnections=2\n" + Entry(0, "Beta", "10.0.0.2", 2060) + Entry(1, "Alpha", "10.0.0.1", 80));
  EXPECT_FALSE(pForm->Action(QStringLiteral("Options_Change"))->isEnabled());
  EXPECT_FALSE(pForm->Action(QStringLiteral("Options_Connect"))->isEnabled());
  EXPECT_TRUE(pForm->Action(QStringLiteral("Options_Add"))->isEnabled());
  EXPECT_EQ(pForm->Action(QStringLiteral("Options_Add"))->shortcut(), QKeySequence(Qt::Key_Insert));
  EXPECT_EQ(pForm->Action(QStringLiteral("Application_Load"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
  pForm->SelectRows({"Alpha", "Beta"});
  EXPECT_FALSE(pForm->Action(QStringLiteral("Options_Change"))->isEnabled());
  EXPECT_TRUE(pForm->Action(QStringLiteral("Options_Connect"))->isEnabled());
  pForm->SelectRows({"Beta"});
  EXPECT_TRUE(pForm->Action(QStringLiteral("Options_Remove"))->isEnabled());
  // Autostart on from the list: the cell follows, the entries are marked changed.
  pForm->Action(QStringLiteral("Options_On"))->trigger();
  QCoreApplication::processEvents();
  const int iRow = pForm->ListModel().RowOfConnection(&pEngine->Connection(pEngine->FindRow("Beta")));
  EXPECT_EQ(pForm->ListModel().CellText(iRow, 1), "yes");
  EXPECT_TRUE(pEngine->EntriesChanged());
  pForm->Action(QStringLiteral("Options_Off"))->trigger();
  EXPECT_EQ(pForm->ListModel().CellText(iRow, 1), "no");
  // Remove asks message 7; No keeps the row.
  int iAsked = 0;
  auto previous = ui::SetBoxFunction([&](QWidget *, const ui::SBoxRequest &) {
    ++iAsked;
    return 1;
  });
  pForm->Action(QStringLiteral("Options_Remove"))->trigger();
  ui::SetBoxFunction(std::move(previous));
  EXPECT_EQ(iAsked, 1);
  EXPECT_EQ(pEngine->RowCount(), 2);
}

TEST_F(MainFormTest, RecopyAsksWhatToDoWithAnExistingFileAndShowsItsProgress) {
  Start("");
  const std::string sTarget = folder.File("copy.dat");
  { std::ofstream(sTarget) << "old"; }
  auto previousFile = ui::SetSaveFileFunction([&](QWidget *, const QString &sTitle, const QString &sFilter) {
    EXPECT_EQ(sTitle, QStringLiteral("Select file for recopying \"Simple.dat\" file"));
    EXPECT_EQ(sFilter, QStringLiteral("File with records (*.dat)"));
    return QString::fromStdString(folder.File("copy.txt"));  // the extension becomes ".dat"
  });
  std::vector<ui::SBoxRequest> boxes;
  int iAnswer = 2;  // Cancel
  auto previousBox = ui::SetBoxFunction([&](QWidget *, const ui::SBoxRequest &request) {
    boxes.push_back(request);
    return iAnswer;
  });
  pForm->Action(QStringLiteral("Application_RenameSimple"))->trigger();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].sCaption, QStringLiteral("Question"));
  EXPECT_EQ(boxes[0].buttons, (QStringList{QStringLiteral("Overwrite"), QStringLiteral("Append"), QStringLiteral("Cancel")}));
  EXPECT_EQ(boxes[0].iDefault, 2);
  EXPECT_EQ(boxes[0].iEscape, 2);
  EXPECT_EQ(test::ReadFile(sTarget), "old");
  iAnswer = 0;  // Overwrite: the target holds the data file (its header), "Simple.dat" starts afresh
  pForm->Action(QStringLiteral("Application_RenameSimple"))->trigger();
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_EQ(test::ReadFile(sTarget), test::ReadFile(folder.File("Simple.dat")));
  ui::SetBoxFunction(std::move(previousBox));
  ui::SetSaveFileFunction(std::move(previousFile));
}

TEST_F(MainFormTest, SettingsAreAppliedAndStored) {
  Start("[Setting]\nNumberOfConnections=1\n" + Entry(0, "Beta", "10.0.0.2", 2060));
  SSettingValues values = pForm->CurrentSettings();
  EXPECT_EQ(values.maximalEvents, 500);
  values.maximalEvents = 50;
  values.showDummy = false;
  values.columns[5] = true;
  values.columns[6] = false;
  values.toolbars[2] = false;
  values.schedule.bEnabled = true;
  values.schedule.iType = kAutosaveWeekly;
  values.schedule.uiWeekDays = WeekDayBit(2);
  pForm->ApplySettings(values);
  QHeaderView *pHeader = pForm->List()->horizontalHeader();
  EXPECT_FALSE(pHeader->isSectionHidden(5));
  EXPECT_TRUE(pHeader->isSectionHidden(6));
  EXPECT_TRUE(pForm->Toolbar(EToolbar::kTools)->isHidden());
  EXPECT_TRUE(pEngine->EntriesChanged());  // a limit changed
  EXPECT_EQ(pEngine->Ini().ReadInteger("Setting", "Maximal Events", 0), 50);
  EXPECT_EQ(pEngine->Ini().ReadInteger("Setting", "Show Dummy", 1), 0);
  EXPECT_EQ(pEngine->Ini().ReadInteger("Setting", "Autosave", 0), 1);
  EXPECT_EQ(pEngine->Ini().ReadInteger("Setting", "Autosave Type", 0), 1);
  EXPECT_EQ(pEngine->Ini().ReadInteger("Header setting", "Mode", 1), 0);
}

TEST_F(MainFormTest, HelpThatCannotBeOpenedGivesMessage23) {
  Start("");
  std::vector<ui::SBoxRequest> boxes;
  auto previousBox = ui::SetBoxFunction([&](QWidget *, const ui::SBoxRequest &request) {
    boxes.push_back(request);
    return 0;
  });
  auto previousOpener = ui::SetHelpOpener([](const QString &) { return false; });
  pForm->Action(QStringLiteral("Help_Contens"))->trigger();
  ui::SetHelpOpener(previousOpener);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].eIcon, ui::EBoxIcon::Error);
  EXPECT_EQ(boxes[0].sText, QStringLiteral("Cannot open file\n\"Collect.html\"\nwith help!"));
  pForm->Action(QStringLiteral("Help_About"))->trigger();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].sText.contains(QStringLiteral("QEL accounting collector")));
  EXPECT_TRUE(boxes[1].sText.contains(QStringLiteral("Version ")));
  EXPECT_TRUE(boxes[1].sText.contains(QStringLiteral("Copyright")));
  ui::SetBoxFunction(std::move(previousBox));
}

TEST_F(MainFormTest, InvalidRowsAreGreyItalic) {
  // The second entry repeats the first one's address and port: a grey row at start-up.
  Start("[Setting]\nNumberOfConnections=2\n" + Entry(0, "Alpha", "10.0.0.1", 2060) + Entry(1, "Beta", "10.0.0.1", 2060));
  const auto &model = pForm->ListModel();
  ASSERT_EQ(model.rowCount(), 2);
  const int iBeta = model.RowOfConnection(&pEngine->Connection(pEngine->FindRow("Beta")));
  const int iAlpha = 1 - iBeta;
  EXPECT_EQ(model.data(model.index(iBeta, 0), Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
  EXPECT_TRUE(model.data(model.index(iBeta, 2), Qt::FontRole).value<QFont>().italic());
  EXPECT_FALSE(model.data(model.index(iAlpha, 0), Qt::ForegroundRole).isValid());
  EXPECT_EQ(model.CellText(iBeta, 2), "Disconnected");
  // Connect leaves an invalid row alone.
  pForm->SelectRows({"Beta"});
  pForm->Action(QStringLiteral("Options_Connect"))->trigger();
  EXPECT_EQ(pEngine->Connection(pEngine->FindRow("Beta")).LinkState(), 0);
}

TEST_F(MainFormTest, ToolbarsAndWindowAreWrittenAtTheEnd) {
  Start("");
  pForm->show();
  pForm->Attach(*pEngine, true);
  ui::FloatToolbar(pForm->Toolbar(EToolbar::kTools), QRect(500, 400, 180, 26));
  pForm->Toolbar(EToolbar::kStandard)->hide();
  pForm->resize(700, 400);
  // The call events windows' column template as a dragged column left it.
  SColumnLayout layout = pForm->Sessions()->ColumnTemplate().Layout();
  std::rotate(layout.order.begin(), std::find(layout.order.begin(), layout.order.end(), 7),
              std::find(layout.order.begin(), layout.order.end(), 7) + 1);
  pForm->Sessions()->ColumnTemplate().Publish(layout);
  ASSERT_TRUE(pForm->SaveLayout());
  EXPECT_EQ(pEngine->Ini().ReadString(kCallEventsSection, "0", ""), "7," + std::to_string(layout.widths[7]));
  const SToolbarSettings tools = LoadToolbarSettings(pEngine->Ini(), EToolbar::kTools);
  EXPECT_TRUE(tools.floating);
  EXPECT_EQ(tools.left, 500);
  EXPECT_EQ(tools.top, 400);
  EXPECT_TRUE(tools.visible);
  const SToolbarSettings standard = LoadToolbarSettings(pEngine->Ini(), EToolbar::kStandard);
  EXPECT_FALSE(standard.visible);
  EXPECT_FALSE(standard.floating);
  const SWindowSettings window = LoadWindowSettings(pEngine->Ini(), 0, 0);
  EXPECT_EQ(window.width, 700);
  EXPECT_EQ(window.height, 400);
  EXPECT_EQ(window.windowState, 0);
  EXPECT_FALSE(window.isTray);
}

TEST(ConnectionListRules, HeaderMethodsAndDefaultPosition) {
  EXPECT_EQ(HeaderClickMethod(0, 3), 15);
  EXPECT_EQ(HeaderClickMethod(15, 3), 16);
  EXPECT_EQ(HeaderClickMethod(16, 3), 15);
  EXPECT_EQ(ListColumnOfMethod(16), 3);
  EXPECT_EQ(ListColumnOfMethod(0), -1);
  EXPECT_EQ(ListColumnOfMethod(17), -1);
  const SWindowPosition position = DefaultWindowPosition(625, 339);
  EXPECT_EQ(position.left, -1);
  EXPECT_EQ(position.top, -1);
}

}  // namespace
}  // namespace qel
