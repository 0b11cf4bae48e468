// The main window: open, refresh and the file actions, the unit selection
// loop, the settings dialog and the autoextract timer, and the summary panel.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "Common/ExportFields.h"
#include "extract/TestData.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/Help.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/MainForm.h"
#include "extract/ui/SelectQel.h"
#include "extract/ui/SettingDialog.h"
#include "extract/ui/SummaryPanel.h"
#include "extract/ui/UiTestSupport.h"

namespace qel::ui {
namespace {

using namespace qel::test;

const char *const kToolbarTitles[3] = {"Menu", "Standard", "Tools"};

class MainFormTest : public ::testing::Test {
 protected:
  MainFormTest() : folder("main_form") {
    for (const char *pPlugin : {"Fixed.so", "Csv.so"}) {
      fs::copy_file(fs::path(QEL_BIN_DIR) / pPlugin, folder / pPlugin);
    }
    OverrideProcessLocaleFormats(CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S"));
  }
  std::unique_ptr<CExtractorEngine> Engine() { return std::make_unique<CExtractorEngine>(folder.Path().string()); }
  bool FileActions(TMainForm &form) {
    const bool bSave = form.Action("Action_Save")->isEnabled();
    EXPECT_EQ(form.Action("Action_SaveDefault")->isEnabled(), bSave);
    EXPECT_EQ(form.Action("Action_Refresh")->isEnabled(), bSave);
    return bSave;
  }

  bool bApp = (App(), true);
  CTempFolder folder;
  CPromptRecorder prompts;
};

TEST_F(MainFormTest, ActionsCaptionsAndShortcuts) {
  auto pEngine = Engine();
  TMainForm form(*pEngine);
  const std::pair<const char *, const char *> kActions[] = {
      {"Action_Open", "&Open..."},        {"Action_Exit", "&Exit"},
      {"Action_Save", "Extract and &save"}, {"Action_SaveDefault", "&Extract and save with \"Default mask\""},
      {"acModify", "&Create/modify a mask"}, {"Action_Refresh", "&Refresh"},
      {"Action_Setting", "&Settings"},    {"Action_Contens", "&Contens..."},
      {"Action_About", "&About..."}};
  for (const auto &[pName, pCaption] : kActions) {
    ASSERT_NE(form.Action(pName), nullptr) << pName;
    EXPECT_EQ(form.Action(pName)->text().toStdString(), pCaption);
  }
  EXPECT_EQ(form.Action("Action_Open")->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(form.Action("Action_Exit")->shortcut(), QKeySequence("Alt+F4"));
  EXPECT_EQ(form.Action("Action_Save")->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(form.Action("Action_SaveDefault")->shortcut(), QKeySequence("Ctrl+D"));
  EXPECT_EQ(form.Action("Action_Refresh")->shortcut(), QKeySequence("F5"));
  EXPECT_EQ(form.windowTitle(), "QEL accounting extractor");
  EXPECT_FALSE(FileActions(form));
  // The summary panel's pop-up menu holds "&Settings" only.
  EXPECT_EQ(form.Panel()->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_EQ(form.Panel()->actions().size(), 1);
  EXPECT_EQ(form.Panel()->actions()[0], form.Action("Action_Setting"));
  EXPECT_EQ(form.Toolbar(0)->windowTitle(), "Menu");
  EXPECT_EQ(form.Toolbar(1)->windowTitle(), "Standard");
  EXPECT_EQ(form.Toolbar(2)->windowTitle(), "Tools");
  // "&Contens..." without the manual: the information box.
  form.Action("Action_Contens")->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].eKind, EMessage::kInformation);
  EXPECT_EQ(prompts.messages[0].asText, "Cannot open help file \"" + folder.File("Extract.html") + "\"!");
  // The about box; context help on a control with a help text.
  EXPECT_EQ(TExtract_AboutBox::VersionText().toStdString().rfind("Version: ", 0), 0u);
  EXPECT_EQ(TExtract_AboutBox::ProductText(), "Product: QEL accounting extractor");
  form.show();
  EXPECT_TRUE(CContextHelp::ShowFor(form.Panel(), true));
  QWidget plain;
  EXPECT_FALSE(CContextHelp::ShowFor(&plain, true));
  WriteFile(folder / "Extract.html", "<html></html>");
  form.Action("Action_Contens")->trigger();
  ASSERT_EQ(prompts.opened.size(), 1u);
  EXPECT_EQ(prompts.opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.File("Extract.html"))).toString());
}

TEST_F(MainFormTest, OpenRefusedOpenAndRefreshOfAVanishedFile) {
  auto pEngine = Engine();
  TMainForm form(*pEngine);
  form.show();
  const std::string asGood = folder.File("good.dat");
  WriteFile(asGood, DataFileBytes({Call("Office"), Call("Branch")}));
  const std::string asBad = folder.File("bad.dat");
  WriteFile(asBad, DataFileBytes({Call("Office")}, 5, 0));

  prompts.files.push_back(QString::fromStdString(asGood));
  form.Action("Action_Open")->trigger();
  EXPECT_EQ(prompts.fileCaptions.back(), "Open");
  EXPECT_EQ(prompts.fileFilters.back(),
            "File with records (*.dat)|*.dat|Backup file with records (*.bck)|*.bck");
  EXPECT_EQ(form.windowTitle().toStdString(), "QEL accounting extractor - " + asGood);
  EXPECT_TRUE(FileActions(form));
  EXPECT_EQ(form.Summary().Items().size(), 2u);

  // The next open dialog starts in the folder of the previous file; a refused
  // file: the message, no file open.
  prompts.files.push_back(QString::fromStdString(asBad));
  form.Action("Action_Open")->trigger();
  EXPECT_EQ(prompts.fileFolders.back().toStdString(), folder.Path().string());
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Incompatible version of file with accounting records!"});
  EXPECT_EQ(form.windowTitle(), "QEL accounting extractor");
  EXPECT_FALSE(FileActions(form));
  EXPECT_TRUE(form.Summary().Items().empty());
  EXPECT_TRUE(form.OpenFileName().empty());

  // Cancelling the dialog changes nothing.
  form.OpenFile(asGood);
  form.Action("Action_Open")->trigger();
  EXPECT_TRUE(FileActions(form));

  // Refresh of a file that grew, then of a file that vanished.
  WriteFile(asGood, DataFileBytes({Call("Office"), Call("Branch"), Call("Third")}));
  form.Action("Action_Refresh")->trigger();
  EXPECT_EQ(form.Summary().Items().size(), 3u);
  EXPECT_TRUE(FileActions(form));
  fs::remove(asGood);
  form.Action("Action_Refresh")->trigger();
  EXPECT_EQ(form.windowTitle(), "QEL accounting extractor");
  EXPECT_FALSE(FileActions(form));
  EXPECT_TRUE(form.Summary().Items().empty());
  EXPECT_TRUE(form.Panel()->Layout().texts.empty());

  // A data file dropped on the window opens it.
  WriteFile(asGood, DataFileBytes({Call("Office")}));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(asGood))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  QApplication::sendEvent(&form, &drop);
  QApplication::processEvents();
  EXPECT_EQ(form.OpenFileName(), asGood);
  EXPECT_TRUE(FileActions(form));
  form.close();
}

// A data file far too large to read in the test's time (a sparse file of 64 GiB
// after its records): the progress dialog comes up, its "Cancel" works while the
// window takes no input, and no file is open afterwards, without a message.
TEST_F(MainFormTest, ReadingALargeFileShowsItsProgressAndCancelEndsIt) {
  auto pEngine = Engine();
  TMainForm form(*pEngine);
  form.show();
  const std::string asSmall = folder.File("small.dat");
  WriteFile(asSmall, DataFileBytes({Call("Office")}));
  form.OpenFile(asSmall);
  const std::string asHuge = folder.File("huge.dat");
  WriteFile(asHuge, DataFileBytes({Call("Office"), Call("Branch")}));
  ASSERT_EQ(::truncate(asHuge.c_str(), int64_t{64} << 30), 0);
  bool bSeen = false;
  CModalSteps steps;
  steps.Add("TReadMeter", [&](QWidget *pDialog) {
    bSeen = true;
    EXPECT_EQ(pDialog, form.ReadMeter());
    EXPECT_FALSE(form.isEnabled());
    EXPECT_TRUE(form.ReadMeter()->isEnabled());
    EXPECT_EQ(pDialog->windowTitle(), "Open");
    EXPECT_EQ(form.ReadMeter()->CancelButton()->text(), "Cancel");
    EXPECT_GT(form.ReadMeter()->Bar()->maximum(), 0);
    form.ReadMeter()->CancelButton()->click();
  });
  steps.Start();
  form.OpenFile(asHuge);
  EXPECT_TRUE(bSeen);
  EXPECT_FALSE(form.ReadMeter()->isVisible());
  EXPECT_TRUE(form.isEnabled());
  EXPECT_TRUE(form.OpenFileName().empty());
  EXPECT_TRUE(form.Summary().Items().empty());
  EXPECT_FALSE(FileActions(form));
  EXPECT_TRUE(prompts.messages.empty());
  // The dialog placed over the window stays on the screen.
  const QRect area = form.screen()->availableGeometry();
  EXPECT_TRUE(area.contains(form.ReadMeter()->frameGeometry()));
  // A small file afterwards opens as before.
  form.OpenFile(asSmall);
  EXPECT_EQ(form.OpenFileName(), asSmall);
  form.close();
}

TEST_F(MainFormTest, UnitSelectionLoopWithBackKeepsThePreviousChoice) {
  auto pEngine = Engine();
  TMainForm form(*pEngine);
  form.show();
  const std::string asData = folder.File("units.dat");
  WriteFile(asData, DataFileBytes({Call("A"), Call("B"), Call("C")}));
  form.OpenFile(asData);
  CModalSteps steps;
  steps.Add("TSelectQel", [&](QWidget *) {
    TSelectQel &select = *form.SelectDialog();
    EXPECT_EQ(select.NonSelectedList()->Names(), (NameList{"A", "B", "C"}));
    EXPECT_EQ(select.SelectedList()->count(), 0);
    select.NextButton()->click();   // nothing selected: refused
    EXPECT_TRUE(select.isVisible());
    select.NonSelectedList()->item(2)->setSelected(true);
    select.NonSelectedList()->item(0)->setSelected(true);
    select.findChild<QAbstractButton *>("AddButton")->click();
    select.NextButton()->click();
  });
  steps.Add("TExportDlg", [&](QWidget *) {
    EXPECT_EQ(form.ExportDialog()->ExportList(), (NameList{"A", "C"}));
    form.ExportDialog()->TitleSwitch()->setChecked(false);
    form.ExportDialog()->BackButton()->click();
  });
  steps.Add("TSelectQel", [&](QWidget *) {
    TSelectQel &select = *form.SelectDialog();
    EXPECT_EQ(select.SelectedList()->Names(), (NameList{"A", "C"}));
    EXPECT_EQ(select.NonSelectedList()->Names(), NameList{"B"});
    select.NextButton()->click();
  });
  steps.Add("TExportDlg", [&](QWidget *) {
    // Starts again from the default mask.
    EXPECT_TRUE(form.ExportDialog()->TitleSwitch()->isChecked());
    EXPECT_FALSE(form.ExportDialog()->Modified());
    form.ExportDialog()->CancelButton()->click();
  });
  steps.Start();
  form.Action("Action_Save")->trigger();
  EXPECT_TRUE(steps.Done());
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Please select one QEL at least!"});

  // "Extract and save with "Default mask"" checks the default mask first.
  prompts.messages.clear();
  form.Action("Action_SaveDefault")->trigger();
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Default mask file is not set!"});
  form.close();
}

TEST_F(MainFormTest, SettingsStopTheTimerReArmItAndCheckOnlyOnChange) {
  const fs::path watched = folder / "watched";
  fs::create_directories(watched);
  const std::string asMask = folder.File("auto.msk");
  WriteFile(asMask, MaskText({0}));
  auto pEngine = Engine();
  TMainForm form(*pEngine);
  form.show();
  EXPECT_FALSE(form.AutosaveTimer().Active());
  EXPECT_EQ(form.ImmediateChecks(), 0);

  struct Run {
    const char *pName;
    std::function<void(TSettingDialog &)> edit;
    bool bAccept;
    bool bTimer;
    int iChecks;   // immediate checks after this run, in all
  };
  const Run runs[] = {
      {"switched on", [&](TSettingDialog &d) {
         d.AutoextractSwitch()->setChecked(true);
         d.PathEdit()->setText(QString::fromStdString(watched.string()));
         d.AutoMaskEdit()->setText(QString::fromStdString(asMask));
         d.MinutesEdit()->setText("90");
       }, true, true, 1},
      {"OK without a change", [](TSettingDialog &) {}, true, true, 1},
      {"cancelled change", [](TSettingDialog &d) { d.MinutesEdit()->setText("5"); }, false, true, 1},
      {"minutes changed", [](TSettingDialog &d) { d.MinutesEdit()->setText("45"); }, true, true, 2},
      {"switched off", [](TSettingDialog &d) {
         d.AutoextractSwitch()->setChecked(false);
         d.MinutesEdit()->setText("0");
       }, true, false, 2},
      {"cancel while off", [](TSettingDialog &) {}, false, false, 2},
  };
  for (const Run &run : runs) {
    bool bTimerWhileOpen = true;
    CModalSteps steps;
    steps.Add("TSettingDialog", [&](QWidget *) {
      bTimerWhileOpen = form.AutosaveTimer().Active();
      TSettingDialog &dialog = *form.SettingDialog();
      run.edit(dialog);
      if (run.bAccept) {
        dialog.OkButton()->click();
      } else {
        dialog.reject();
      }
    });
    steps.Start();
    form.Action("Action_Setting")->trigger();
    EXPECT_TRUE(steps.Done()) << run.pName;
    EXPECT_FALSE(bTimerWhileOpen) << run.pName;
    EXPECT_EQ(form.AutosaveTimer().Active(), run.bTimer) << run.pName;
    EXPECT_EQ(form.ImmediateChecks(), run.iChecks) << run.pName;
  }
  // The 45 minutes stay in the ini file after switching off.
  const std::string asIni = ReadFile(folder / "Extract.ini");
  EXPECT_NE(asIni.find("Autosave=0"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("Autosave Minutes=45"), std::string::npos) << asIni;
  EXPECT_NE(asIni.find("Autosave Path=" + watched.string()), std::string::npos) << asIni;
  EXPECT_TRUE(prompts.messages.empty());

  // The minutes check while autoextract is ticked; a bad text is accepted
  // while it is not.
  TSettingDialog &dialog = *form.SettingDialog();
  for (const char *pBad : {"0", "x", "-3"}) {
    CModalSteps steps;
    steps.Add("TSettingDialog", [&](QWidget *) {
      dialog.AutoextractSwitch()->setChecked(true);
      dialog.MinutesEdit()->setText(pBad);
      dialog.OkButton()->click();
      EXPECT_TRUE(dialog.isVisible()) << pBad;
      dialog.reject();
    });
    steps.Start();
    form.Action("Action_Setting")->trigger();
  }
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>(3, kMinutesText));
  // The "..." buttons: the mask file dialog and the folder browser.
  prompts.files.push_back(QString::fromStdString(asMask));
  dialog.findChild<QAbstractButton *>("AutoMaskBrowse")->click();
  EXPECT_EQ(prompts.fileCaptions.back(), "Select file with mask");
  EXPECT_EQ(prompts.fileFilters.back(), "File with mask (*.msk)|*.msk");
  EXPECT_EQ(dialog.AutoMaskEdit()->text().toStdString(), asMask);
  dialog.PathEdit()->setText(QString::fromStdString(watched.string()));
  dialog.findChild<QAbstractButton *>("PathBrowse")->click();
  EXPECT_EQ(prompts.fileCaptions.back(), "Select path to monitor");
  EXPECT_EQ(prompts.fileFolders.back().toStdString(), watched.string());
  // Dropping two files on a mask box enters the first one.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(asMask)), QUrl::fromLocalFile("/tmp/other.msk")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog.DefaultMaskEdit(), &enter);
  QApplication::sendEvent(dialog.DefaultMaskEdit(), &drop);
  EXPECT_EQ(dialog.DefaultMaskEdit()->text().toStdString(), asMask);
  form.close();
}

TEST_F(MainFormTest, WindowAndToolbarKeysAreReadWhenShownAndWrittenOnClose) {
  WriteFile(folder / "Extract.ini",
            "[Setting]\r\nTop=50\r\nLeft=60\r\nWidth=700\r\nHeight=450\r\n"
            "[Toolbars]\r\nStandard Float=1\r\nStandard Left=300\r\nStandard Top=200\r\nStandard Width=90\r\n"
            "Standard Height=40\r\nTools Visible=0\r\nTools Width=20\r\n");
  {
    auto pEngine = Engine();
    TMainForm form(*pEngine);
    form.show();
    EXPECT_EQ(form.size(), QSize(700, 450));
    EXPECT_TRUE(form.Toolbar(1)->isFloating());
    EXPECT_EQ(form.Toolbar(1)->geometry().topLeft(), QPoint(300, 200));
    EXPECT_EQ(form.Toolbar(1)->width(), 90);   // wider than the docked toolbar
    EXPECT_FALSE(form.Toolbar(0)->isFloating());
    EXPECT_TRUE(form.Toolbar(2)->isHidden());
    form.close();
  }
  const std::string asIni = ReadFile(folder / "Extract.ini");
  for (const char *pKey : {"Width=700", "Height=450", "WindowState=0", "Standard Float=1", "Standard Left=300",
                           "Standard Top=200", "Standard Width=90", "Tools Visible=0", "Menu Float=0", "Menu Visible=1"}) {
    EXPECT_NE(asIni.find(pKey), std::string::npos) << pKey << "\n" << asIni;
  }
}

// A wider window leaves the docked toolbars at their widths: the last one of
// the row takes the rest, whichever toolbar that is.
TEST_F(MainFormTest, DockedToolbarsKeepTheirWidthsWhenTheWindowGrows) {
  for (const bool bToolsFirst : {false, true}) {
    SCOPED_TRACE(bToolsFirst ? "Tools, Standard, Menu" : "default places");
    WriteFile(folder / "Extract.ini", bToolsFirst ? "[Toolbars]\r\nTools Left=0\r\nStandard Left=150\r\nMenu Left=200\r\n"
                                                  : "");
    auto pEngine = Engine();
    TMainForm form(*pEngine);
    form.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const int iLast = bToolsFirst ? 0 : 2;
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[static_cast<std::size_t>(i)] = form.Toolbar(i)->width();
    form.resize(1100, 400);
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
      if (i == iLast) continue;
      EXPECT_EQ(form.Toolbar(i)->width(), widths[static_cast<std::size_t>(i)]) << kToolbarTitles[i];
      EXPECT_LT(form.Toolbar(i)->x(), form.Toolbar(iLast)->x()) << kToolbarTitles[i];
    }
    EXPECT_EQ(form.Toolbar(iLast)->geometry().right(), form.width() - 1);
    // Hidden, the last one leaves the rest to the one before it.
    form.Toolbar(iLast)->hide();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(form.Toolbar(1)->geometry().right(), form.width() - 1);
    form.close();
  }
}

TEST_F(MainFormTest, LongIntervalsAreReachedInSteps) {
  EXPECT_EQ(CAutoextractTimer::StepOf(-5), 0);
  EXPECT_EQ(CAutoextractTimer::StepOf(600000), 600000);
  EXPECT_EQ(CAutoextractTimer::StepOf(4233600000LL), 2147483647);
  // 60 000 minutes (41 days): the first step is the longest a timer holds,
  // and its firing only re-arms for the rest without a check.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  struct SNoLog : CErrorLog {
    void WriteErrorLog(const std::string &) override {}
  } log;
  CReportedProblems reported;
  int iStarted = 0;
  CAutoextract autoextract(log, reported, [&](const std::string &, const std::string &) { return ++iStarted > 0; },
                           {}, [&] { return now; });
  autoextract.Settings() = {true, 60000, folder.Path().string(), folder.File("none.msk"), ""};
  CAutoextractTimer timer(autoextract);
  timer.Arm();
  EXPECT_EQ(timer.RemainingStep(), 2147483647);
  now += std::chrono::milliseconds(2147483647);
  timer.Fire();
  EXPECT_EQ(timer.RemainingStep(), 3600000000LL - 2147483647);
  EXPECT_TRUE(timer.Active());
}

TEST_F(MainFormTest, SummaryPanelDrawsHeaderBlocksAndCountsInTheirColumns) {
  QFont normal("DejaVu Sans", 9);
  QFont bold = normal;
  bold.setBold(true);
  TSummary summary;
  EXPECT_TRUE(LayoutSummary(summary, normal, bold).texts.empty());
  // Only skipped records: still no header line.
  SimpleRecord old = Call("Office");
  old.startTime = Time(1994, 1, 1);
  summary.AddRecord("f.dat", old);
  EXPECT_FALSE(LayoutSummary(summary, normal, bold).bHasHeader);
  EXPECT_TRUE(LayoutSummary(summary, normal, bold).texts.empty());

  summary.ClearSummary();
  summary.AddRecord("f.dat", Call("Office", 10, 3, 1, 1));    // good, input, CtoC
  summary.AddRecord("f.dat", Call("Office", 10, 7, 0, 0));    // failed, output, unknown type
  summary.AddRecord("f.dat", Call("Branch", 10, 41, 1, 3));   // good, local, AtoV
  SummaryLayout layout = LayoutSummary(summary, normal, bold);
  ASSERT_TRUE(layout.bHasHeader);
  EXPECT_EQ(layout.texts[0].sText, "Loaded records: 3");
  EXPECT_TRUE(layout.texts[0].bBold);
  summary.AddRecord("f.dat", old);
  summary.AddRecord("f.dat", old);
  layout = LayoutSummary(summary, normal, bold);
  EXPECT_EQ(layout.texts[0].sText, "Loaded records: 3    Skipped records: 2");
  ASSERT_EQ(layout.blocks.size(), 2u);
  // A unit name with control bytes is drawn as one line of its box; the block keeps the exact name.
  {
    TSummary hostile;
    hostile.AddRecord("f.dat", Call("A\r\nB\tC", 10, 3, 1, 1));
    const SummaryLayout hostileLayout = LayoutSummary(hostile, normal, bold);
    ASSERT_EQ(hostileLayout.blocks.size(), 1u);
    EXPECT_EQ(hostileLayout.blocks[0].asUnitName, "A\r\nB\tC");
    bool bDrawn = false;
    for (const auto &t : hostileLayout.texts) bDrawn = bDrawn || t.sText == "A  B C";
    EXPECT_TRUE(bDrawn);
  }

  // Blocks one below the other, 10 pixels apart, 10 from the left; buttons
  // right of the box, half its height less 3; the table right of them.
  const SummaryBlock &first = layout.blocks[0];
  const SummaryBlock &second = layout.blocks[1];
  EXPECT_EQ(first.box.left(), 10);
  EXPECT_EQ(second.box.top(), first.box.bottom() + 1 + 10);
  EXPECT_GT(first.box.top(), layout.texts[0].rect.bottom());
  EXPECT_EQ(first.extract.height(), first.box.height() / 2 - 3);
  EXPECT_GE(first.extract.width(), 130);
  EXPECT_GT(first.extract.left(), first.box.right());
  EXPECT_GT(first.extractDefault.top(), first.extract.bottom());
  EXPECT_GT(first.table.left(), first.extract.right());
  EXPECT_EQ(layout.iWidth, first.table.right() + 1);
  EXPECT_EQ(layout.iHeight, second.box.bottom() + 1 + 10);

  // The column order, and the counts in their columns, right-aligned "%6d".
  const std::vector<QString> &headings = SummaryColumnHeadings();
  ASSERT_EQ(headings.size(), 1u + 5u + 53u);
  EXPECT_EQ(headings[0], "Total");
  EXPECT_EQ(headings[1], "Input");
  EXPECT_EQ(headings[5], "Unknown");
  EXPECT_EQ(headings[6], "Transparent");
  EXPECT_EQ(headings[7], "VtoC");
  EXPECT_EQ(headings[13], "CtoV");
  EXPECT_EQ(headings[55], "Data");
  EXPECT_EQ(headings[57], "No-Routing");
  EXPECT_EQ(headings[58], "Unknown");
  auto cell = [&](const SummaryBlock &block, const QString &sHeading, int iRow) -> QString {
    // Column c of the block (after the label column) holds heading c - 1.
    int iColumn = -1;
    for (std::size_t c = 0; c < headings.size(); ++c) {
      if (headings[c] == sHeading) {
        iColumn = static_cast<int>(c) + 1;
        if (sHeading != "Unknown" || c > 6) break;   // "Unknown" twice: the type one
      }
    }
    for (const DrawnText &t : layout.texts) {
      if (t.rect.left() == block.columnLefts[static_cast<std::size_t>(iColumn)] && t.rect.top() > block.table.top() &&
          t.rect.top() < block.table.bottom()) {
        const int iTextRow = (t.rect.top() - (block.table.top() + 5)) / t.rect.height();
        if (iTextRow == iRow) return t.sText;
      }
    }
    return "?";
  };
  EXPECT_EQ(cell(first, "Total", 1), "     1");
  EXPECT_EQ(cell(first, "Total", 2), "     1");
  EXPECT_EQ(cell(first, "Input", 1), "     1");
  EXPECT_EQ(cell(first, "Output", 2), "     1");
  EXPECT_EQ(cell(first, "CtoC", 1), "     1");
  EXPECT_EQ(cell(first, "CtoC", 2), "     0");
  EXPECT_EQ(cell(first, "Unknown", 2), "     1");
  EXPECT_EQ(cell(second, "AtoV", 1), "     1");
  EXPECT_EQ(cell(second, "Local", 1), "     1");
  EXPECT_EQ(cell(first, "CtoC", 0), "CtoC");
  // Numbers right-aligned, headings centred; the unit name bold in the box.
  bool bUnitBold = false;
  for (const DrawnText &t : layout.texts) {
    if (t.sText == "Office") bUnitBold = t.bBold && first.box.contains(t.rect);
    if (t.sText == "     1") {
      EXPECT_TRUE(t.alignment & Qt::AlignRight);
    }
    if (t.sText == "Transparent") {
      EXPECT_TRUE(t.alignment & Qt::AlignHCenter);
    }
  }
  EXPECT_TRUE(bUnitBold);
}

}  // namespace
}  // namespace qel::ui
