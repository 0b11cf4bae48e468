// The export dialog and the mask editor through their controls.
#include <cstring>
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include "Common/ExportFields.h"
#include "extract/TestData.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/UiTestSupport.h"

namespace qel::ui {
namespace {

using namespace qel::test;

std::string Name(int iIndex) { return kExportFields[iIndex].pDisplayName; }

class ExportDlgTest : public ::testing::Test {
 protected:
  ExportDlgTest() : folder("export_dlg") {
    App();
    for (const char *pPlugin : {"Fixed.so", "Csv.so"}) {
      fs::copy_file(fs::path(QEL_BIN_DIR) / pPlugin, folder / pPlugin);
    }
    pEngine = std::make_unique<CExtractorEngine>(folder.Path().string());
    context.pEngine = pEngine.get();
    context.pMeter = &meter;
    context.openFile = [this] { return asDataFile; };
  }

  // Highlights exactly the rows of the list.
  static void Highlight(CNameListWidget *pList, const RowList &rows) {
    pList->clearSelection();
    for (int iRow : rows) pList->item(iRow)->setSelected(true);
  }
  static void Click(QWidget &dialog, const char *pName) {
    dialog.findChild<QAbstractButton *>(QString::fromLatin1(pName))->click();
  }
  // A drop of rows of pSource onto row iRow of pTarget (-1: below the last).
  static void Drop(CNameListWidget *pSource, const RowList &rows, CNameListWidget *pTarget, int iRow) {
    const std::unique_ptr<QMimeData> pData = pSource->MimeForRows(rows);
    QPoint at(5, pTarget->viewport()->height() - 2);
    if (iRow >= 0) at = pTarget->visualItemRect(pTarget->item(iRow)).center();
    QDragEnterEvent enter(at, Qt::MoveAction, pData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, pData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget->viewport(), &move);
    QDropEvent event(QPointF(at), Qt::MoveAction, pData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget->viewport(), &event);
  }

  bool bApp = (App(), true);
  CTempFolder folder;
  std::unique_ptr<CExtractorEngine> pEngine;
  TMeterDialog meter;
  ExportContext context;
  std::string asDataFile;
};

TEST_F(ExportDlgTest, FieldListMovesThroughTheButtonsAndDrops) {
  TExportDlg dlg(context);
  dlg.resize(800, 600);
  dlg.show();
  CNameListWidget *pAvailable = dlg.AvailableList();
  CNameListWidget *pSelected = dlg.SelectedList();
  ASSERT_EQ(pAvailable->count(), kExportFieldCount);
  EXPECT_EQ(pSelected->count(), 0);
  EXPECT_FALSE(dlg.Modified());

  // Add 0, 3, 13 (available rows in table order), then 1 after the
  // highlighted first entry.
  Highlight(pAvailable, {0, 3, 13});
  Click(dlg, "AddButton");
  EXPECT_EQ(pSelected->Names(), (NameList{Name(0), Name(3), Name(13)}));
  EXPECT_TRUE(dlg.Modified());
  EXPECT_EQ(pAvailable->count(), kExportFieldCount - 3);
  EXPECT_EQ(pAvailable->Names()[0], Name(1));   // the rest stays in table order
  Highlight(pSelected, {0});
  Highlight(pAvailable, {0});   // Name(1)
  Click(dlg, "AddButton");
  EXPECT_EQ(pSelected->Names(), (NameList{Name(0), Name(1), Name(3), Name(13)}));

  // Up from the first place goes last; down from the last goes first; the
  // moved entry stays highlighted.
  Highlight(pSelected, {0});
  Click(dlg, "UpButton");
  EXPECT_EQ(pSelected->Names(), (NameList{Name(1), Name(3), Name(13), Name(0)}));
  EXPECT_EQ(pSelected->HighlightedRows(), RowList{3});
  Click(dlg, "DownButton");
  EXPECT_EQ(pSelected->Names(), (NameList{Name(0), Name(1), Name(3), Name(13)}));
  EXPECT_EQ(pSelected->HighlightedRows(), RowList{0});

  // Drag within: rows 2 and 3 dropped on row 0.
  Drop(pSelected, {2, 3}, pSelected, 0);
  EXPECT_EQ(pSelected->Names(), (NameList{Name(3), Name(13), Name(0), Name(1)}));
  // Drag between: two available fields dropped on row 1, then one below the last.
  const NameList available = pAvailable->Names();
  Drop(pAvailable, {0, 1}, pSelected, 1);
  EXPECT_EQ(pSelected->Names(), (NameList{Name(3), available[0], available[1], Name(13), Name(0), Name(1)}));
  Drop(pAvailable, {5}, pSelected, -1);
  EXPECT_EQ(pSelected->Names().back(), pAvailable->count() > 0 ? available[7] : "");
  // Dropping into the available list removes; the list keeps table order.
  Drop(pSelected, {0, 1, 2, 3, 4, 5}, pAvailable, 0);
  EXPECT_EQ(pSelected->Names(), NameList{available[7]});
  EXPECT_EQ(pAvailable->Names()[0], Name(0));
  Highlight(pSelected, {0});
  Click(dlg, "RemoveButton");
  EXPECT_EQ(pSelected->count(), 0);
  EXPECT_EQ(pAvailable->Names().size(), static_cast<std::size_t>(kExportFieldCount));
  // Hints: the field's description.
  EXPECT_EQ(pAvailable->item(0)->toolTip().toStdString(), kExportFields[0].pDescription);
}

TEST_F(ExportDlgTest, SwitchesResetAndMaskRoundTrip) {
  TExportDlg dlg(context);
  // 53 connection-type switches, none for code 7, with their captions.
  int iSwitches = 0;
  for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
    if (dlg.TypeSwitch(iCode) != nullptr) ++iSwitches;
  }
  EXPECT_EQ(iSwitches, 53);
  EXPECT_EQ(dlg.TypeSwitch(7), nullptr);
  EXPECT_EQ(dlg.TypeSwitch(0)->text(), "Transp.");
  EXPECT_EQ(dlg.TypeSwitch(6)->text(), "NoRouting");
  EXPECT_EQ(dlg.TypeSwitch(10)->text(), "Unknown");
  EXPECT_EQ(dlg.TypeSwitch(53)->text(), "AtoA");
  EXPECT_EQ(dlg.FormatList()->itemText(0), "Text format - fixed length");
  EXPECT_EQ(dlg.FormatList()->itemText(1), "Text format - tabs separate");
  EXPECT_TRUE(dlg.TitleSwitch()->isChecked());

  // A mask saved with fields 13, 0, 3, some switches off and format 1 loads
  // back the same way; the chosen name gets ".msk".
  CPromptRecorder prompts;
  CExportMask mask;
  mask.ResetMask();
  mask.SetFields({13, 0, 3});
  mask.SetConnectionType(1, false);
  mask.SetConnectionType(53, false);
  mask.SetDirection(3, false);
  mask.SetCallResult(0, false);
  mask.SetFormat(1);
  mask.SetTitle(false);
  dlg.SetMask(mask);
  dlg.DirectionSwitch(4)->setChecked(false);
  EXPECT_TRUE(dlg.Modified());
  prompts.files.push_back(QString::fromStdString(folder.File("billing.txt")));
  Click(dlg, "SaveMaskButton");
  EXPECT_FALSE(dlg.Modified());
  EXPECT_EQ(prompts.fileCaptions.back(), "Save mask");
  EXPECT_EQ(prompts.fileFilters.back(), "File with mask (*.msk)|*.msk");
  ASSERT_TRUE(fs::exists(folder / "billing.msk"));
  mask.SetDirection(4, false);

  dlg.ResetMask();
  EXPECT_EQ(dlg.SelectedList()->count(), 0);
  EXPECT_TRUE(dlg.TypeSwitch(1)->isChecked());
  prompts.files.push_back(QString::fromStdString(folder.File("billing.msk")));
  dlg.DirectionSwitch(0)->setChecked(false);
  Click(dlg, "LoadMaskButton");
  EXPECT_EQ(prompts.fileCaptions.back(), "Open mask");
  EXPECT_FALSE(dlg.Modified());
  EXPECT_EQ(dlg.SelectedList()->Names(), (NameList{Name(13), Name(0), Name(3)}));
  EXPECT_EQ(dlg.AvailableList()->Names()[0], Name(1));
  EXPECT_EQ(dlg.Mask(), mask);
  EXPECT_FALSE(dlg.TypeSwitch(1)->isChecked());
  EXPECT_EQ(dlg.FormatList()->currentIndex(), 1);
}

// The name typed in the file dialog gets ".msk": the overwrite question is about that
// file, whatever extension was typed; "No" goes back to the file dialog.
TEST_F(ExportDlgTest, SaveMaskAsksAboutTheFileItWrites) {
  TExportDlg dlg(context);
  CPromptRecorder prompts;
  const std::string asMask = folder.File("billing.msk");
  WriteFile(asMask, "old");
  const std::string asQuestion = "Specified file\r\n" + asMask + "\r\nexists!\r\nOverwrite it?";
  for (const char *pTyped : {"billing.txt", "billing.msk", "billing"}) {
    prompts.messages.clear();
    const std::size_t uiDialogs = prompts.fileCaptions.size();
    prompts.files = {QString::fromStdString(folder.File(pTyped))};
    prompts.replies = {false};
    Click(dlg, "SaveMaskButton");
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{asQuestion}) << pTyped;
    EXPECT_EQ(prompts.fileCaptions.size(), uiDialogs + 2) << pTyped;   // shown again after "No", then cancelled
    EXPECT_EQ(ReadFile(asMask), "old") << pTyped;
  }
  EXPECT_FALSE(fs::exists(folder / "billing.txt"));
  prompts.messages.clear();
  prompts.files = {QString::fromStdString(folder.File("billing.txt"))};
  prompts.replies = {true};
  Click(dlg, "SaveMaskButton");
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{asQuestion});
  EXPECT_NE(ReadFile(asMask).find("[Exported items]"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "billing.txt"));
  // A new file is written without a question.
  prompts.messages.clear();
  prompts.files = {QString::fromStdString(folder.File("other.txt"))};
  Click(dlg, "SaveMaskButton");
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(fs::exists(folder / "other.msk"));
}

TEST_F(ExportDlgTest, ExportRunMessagesAndTheTxtRule) {
  asDataFile = folder.File("data.dat");
  WriteFile(asDataFile, DataFileBytes({Call("Office", 75), Call("Other", 5), Call("office", 9)}));
  CPromptRecorder prompts;
  TExportDlg dlg(context);
  CModalSteps steps;
  steps.Add("TExportDlg", [&](QWidget *) {
    dlg.ExportButton()->click();   // no field selected
    CExportMask mask;
    mask.ResetMask();
    mask.SetFields({0, 13});
    dlg.SetMask(mask);
    dlg.ExportButton()->click();   // output dialog cancelled: stays open
    prompts.files.push_back(QString::fromStdString(folder.File("out")));
    dlg.ExportButton()->click();   // exports into "out.txt", finishes
  });
  steps.Start();
  EXPECT_TRUE(dlg.ShowForUnits({"OFFICE"}));
  EXPECT_TRUE(steps.Done());
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"You must select at least one field!"});
  ASSERT_EQ(prompts.fileCaptions.size(), 2u);
  EXPECT_EQ(prompts.fileCaptions[0], "Save file");
  EXPECT_EQ(prompts.fileFilters[0], "Text file - fixed length (*.txt)|*.txt|All files (*.*)|*.*");
  EXPECT_EQ(prompts.fileFolders[0], QString::fromStdString(folder.Path().string()));
  const std::string asOutput = ReadFile(folder / "out.txt");
  // Title plus the two records of the unit (compared without regard to case).
  EXPECT_EQ(std::count(asOutput.begin(), asOutput.end(), '\n'), 3) << asOutput;
  EXPECT_EQ(asOutput.find("Other"), std::string::npos);
  // The progress ended at the last record of the file.
  EXPECT_EQ(meter.Bar()->maximum(), 3);
  EXPECT_EQ(meter.Bar()->value(), 3);
  EXPECT_FALSE(meter.isVisible());

  // Again into the existing file: "Append" writes no title line; "Cancel" nothing.
  CModalSteps again;
  again.Add("TExportDlg", [&](QWidget *) {
    CExportMask mask;
    mask.ResetMask();
    mask.SetFields({0, 1});
    mask.SetFormat(1);
    dlg.SetMask(mask);
    prompts.files.push_back(QString::fromStdString(folder.File("out.txt")));
    prompts.existing.push_back(EExistingAnswer::kCancel);
    dlg.ExportButton()->click();
    prompts.files.push_back(QString::fromStdString(folder.File("out.txt")));
    prompts.existing.push_back(EExistingAnswer::kAppend);
    dlg.ExportButton()->click();
  });
  again.Start();
  dlg.ShowForUnit("Office");
  EXPECT_TRUE(again.Done());
  EXPECT_EQ(prompts.fileFilters.back(), "Text file - tab separate (*.txt)|*.txt|All files (*.*)|*.*");
  const std::string asAppended = ReadFile(folder / "out.txt");
  EXPECT_EQ(asAppended.substr(0, asOutput.size()), asOutput);
  EXPECT_EQ(asAppended.substr(asOutput.size()), "Office\tGood\r\noffice\tGood\r\n");
}

TEST_F(ExportDlgTest, MissingPluginAndMissingMaskAreReported) {
  pEngine.reset();   // releases the plug-ins loaded by the fixture
  fs::remove(folder / "Csv.so");
  CExtractorEngine engine(folder.Path().string());
  context.pEngine = &engine;
  asDataFile = folder.File("data.dat");
  WriteFile(asDataFile, DataFileBytes({Call("Office")}));
  CPromptRecorder prompts;
  TExportDlg dlg(context);
  const std::string asMask = folder.File("tabs.msk");
  WriteFile(asMask, MaskText({0, 1}, 1));
  prompts.files.push_back(QString::fromStdString(folder.File("out.txt")));
  dlg.ExportWithMask({"Office"}, asMask);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].eKind, EMessage::kError);
  EXPECT_EQ(prompts.messages[0].asText.rfind("DLL file\r\n\"", 0), 0u) << prompts.messages[0].asText;
  EXPECT_FALSE(fs::exists(folder / "out.txt"));
  prompts.messages.clear();
  dlg.ExportWithMask({"Office"}, folder.File("none.msk"));
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Mask file, \"" + folder.File("none.msk") +
                                                      "\", doesn't exist or it is damaged!"});
}

// A unit name from a unit may hold line ends and other control bytes: a list shows them as
// blanks, one name a line, and keeps the exact name for the export.
TEST(NameListWidgetTest, ControlBytesAreShownAsBlanksAndTheNameKept) {
  App();
  CNameListWidget list(1);
  const std::string asForged = std::string("Off\r\nice\0\x1b", 10);
  list.SetNames({asForged, "Plain"}, {}, {});
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.item(0)->text(), QString("Off  ice  "));
  EXPECT_EQ(list.item(0)->data(Qt::UserRole).toByteArray().toStdString(), asForged);
  EXPECT_EQ(list.item(1)->text(), QString("Plain"));
}

// A mask that would export nothing is refused before the output is asked for, whether it
// comes from the default mask file or from the dialog.
TEST_F(ExportDlgTest, AMaskThatSelectsNothingIsRefusedAndNothingIsWritten) {
  asDataFile = folder.File("data.dat");
  WriteFile(asDataFile, DataFileBytes({Call("Office")}));
  CPromptRecorder prompts;
  TExportDlg dlg(context);
  std::string asAllOff = MaskText({0, 1});
  for (const char *pKey : {"Input=1", "Output=1", "Local=1", "Transit=1", "Other=1"}) {
    const std::size_t uiAt = asAllOff.find(pKey, asAllOff.find("[Direction]"));
    asAllOff[uiAt + std::strlen(pKey) - 1] = '0';
  }
  const std::string asMask = folder.File("off.msk");
  WriteFile(asMask, asAllOff);
  prompts.files.push_back(QString::fromStdString(folder.File("out.txt")));
  dlg.ExportWithMask({"Office"}, asMask);
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Mask file, \"" + asMask +
                                                      "\", selects no record: every direction is off!"});
  EXPECT_TRUE(prompts.fileFolders.empty());
  EXPECT_FALSE(fs::exists(folder / "out.txt"));

  prompts.messages.clear();
  WriteFile(asMask, "[Exported items]\r\nNumber items=-5\r\n");
  dlg.ExportWithMask({"Office"}, asMask);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].asText.rfind("Mask file, \"" + asMask + "\", selects no field: \"Number items\" is -5!", 0), 0u)
      << prompts.messages[0].asText;

  // In the dialog: every call result switched off.
  prompts.messages.clear();
  CModalSteps steps;
  steps.Add("TExportDlg", [&](QWidget *) {
    CExportMask mask;
    mask.ResetMask();
    mask.SetFields({0, 1});
    for (int iCode = 0; iCode < kCallResultCount; ++iCode) mask.SetCallResult(iCode, false);
    dlg.SetMask(mask);
    dlg.ExportButton()->click();
    dlg.close();
  });
  steps.Start();
  dlg.ShowForUnit("Office");
  EXPECT_TRUE(steps.Done());
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"The mask selects no record: every call result is off!"});
  EXPECT_TRUE(prompts.fileFolders.empty());
  EXPECT_FALSE(fs::exists(folder / "out.txt"));
}

// The mask editor, taller than the main window at the screen's top edge, opens inside
// the work area (centred alone it would start above the screen).
TEST_F(ExportDlgTest, MaskEditorOverAWindowAtTheScreensEdgeStaysInsideTheWorkArea) {
  QWidget main;
  main.setGeometry(0, 0, 514, 354);
  main.show();
  const QRect area = main.screen()->availableGeometry();
  main.move(area.topLeft());
  TModify editor(context, &main);
  QRect placed;
  CModalSteps steps;
  steps.Add("TModify", [&](QWidget *) {
    placed = editor.frameGeometry();
    editor.ExportButton()->click();
  });
  steps.Start();
  editor.ShowEditor();
  ASSERT_GT(placed.height(), main.height());
  EXPECT_GE(placed.top(), area.top());
  EXPECT_GE(placed.left(), area.left());
  if (placed.width() <= area.width()) {
    EXPECT_LE(placed.right(), area.right());
  }
}

TEST_F(ExportDlgTest, MaskEditorAsksBeforeClosingOrLoadingAChangedMask) {
  CPromptRecorder prompts;
  const std::string asMask = folder.File("m.msk");
  WriteFile(asMask, MaskText({4, 5}));
  {
    // Unchanged: "OK" closes without a question.
    TModify editor(context);
    EXPECT_FALSE(editor.BackButton()->isVisibleTo(&editor));
    EXPECT_FALSE(editor.CancelButton()->isVisibleTo(&editor));
    EXPECT_EQ(editor.ExportButton()->text(), "OK");
    CModalSteps steps;
    steps.Add("TModify", [&](QWidget *) { editor.ExportButton()->click(); });
    steps.Start();
    EXPECT_EQ(editor.ShowEditor(), QDialog::Accepted);
    EXPECT_TRUE(prompts.messages.empty());
  }
  {
    // "Input" cleared, "OK": the question; No closes and writes nothing.
    TModify editor(context);
    CModalSteps steps;
    steps.Add("TModify", [&](QWidget *) {
      editor.DirectionSwitch(1)->setChecked(false);
      editor.ExportButton()->click();
    });
    steps.Start();
    editor.ShowEditor();
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Mask was change. Save it?"});
    EXPECT_TRUE(prompts.files.empty());
  }
  prompts.messages.clear();
  {
    // Changed, "OK", Yes: saved and still open; "OK" again closes.
    TModify editor(context);
    CModalSteps steps;
    steps.Add("TModify", [&](QWidget *) {
      editor.TitleSwitch()->setChecked(false);
      prompts.replies.push_back(true);
      prompts.files.push_back(QString::fromStdString(folder.File("saved.msk")));
      editor.ExportButton()->click();
      EXPECT_TRUE(editor.isVisible());
      editor.ExportButton()->click();
    });
    steps.Start();
    editor.ShowEditor();
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Mask was change. Save it?"});
    EXPECT_TRUE(fs::exists(folder / "saved.msk"));
  }
  prompts.messages.clear();
  {
    // "&Load mask" on a changed mask asks first (No), loads anyway; then "OK"
    // closes without a question.
    TModify editor(context);
    CModalSteps steps;
    steps.Add("TModify", [&](QWidget *) {
      editor.FormatList()->setCurrentIndex(1);
      prompts.files.push_back(QString::fromStdString(asMask));
      editor.findChild<QAbstractButton *>("LoadMaskButton")->click();
      EXPECT_EQ(editor.SelectedList()->Names(), (NameList{Name(4), Name(5)}));
      editor.ExportButton()->click();
    });
    steps.Start();
    EXPECT_EQ(editor.ShowEditor(), QDialog::Accepted);
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{"Mask was change. Save it?"});
  }
}

// TQuestDialog as the operator sees it: "Question", the question icon, the
// text, and "Cancel" as the default and the Escape button.
TEST_F(ExportDlgTest, QuestionDialogWhenTheOutputFileExists) {
  const std::unique_ptr<QMessageBox> pBox = MakeQuestDialog(nullptr, QStringLiteral("/data/out.txt"));
  EXPECT_EQ(pBox->windowTitle(), QStringLiteral("Question"));
  EXPECT_EQ(pBox->icon(), QMessageBox::Question);
  EXPECT_EQ(pBox->text(), QStringLiteral("Specified file\n/data/out.txt\nexists!\nOverwrite, append or cancel operation?"));
  QStringList captions;
  for (const QAbstractButton *pButton : pBox->buttons()) captions << pButton->text();
  captions.sort();
  EXPECT_EQ(captions, (QStringList{QStringLiteral("Append"), QStringLiteral("Cancel"), QStringLiteral("Overwrite")}));
  ASSERT_NE(pBox->defaultButton(), nullptr);
  EXPECT_EQ(pBox->defaultButton()->text(), QStringLiteral("Cancel"));
  ASSERT_NE(pBox->escapeButton(), nullptr);
  EXPECT_EQ(pBox->escapeButton()->text(), QStringLiteral("Cancel"));

  // The windowed question: Escape cancels, each button answers for itself.
  SetPromptHandlers({});
  auto answer = [](const char *pButton) {
    CModalSteps steps;
    steps.Add(QStringLiteral("TQuestDialog"), [pButton](QWidget *pDialog) {
      if (pButton == nullptr) {
        QTest::keyClick(pDialog, Qt::Key_Escape);
      } else {
        pDialog->findChild<QAbstractButton *>(QString::fromLatin1(pButton))->click();
      }
    });
    steps.Start();
    return AskExistingFile(nullptr, QStringLiteral("/data/out.txt"));
  };
  EXPECT_EQ(answer(nullptr), EExistingAnswer::kCancel);
  EXPECT_EQ(answer("AppendButton"), EExistingAnswer::kAppend);
  EXPECT_EQ(answer("OverwriteButton"), EExistingAnswer::kOverwrite);
  EXPECT_EQ(answer("CancelButton"), EExistingAnswer::kCancel);
}

}  // namespace
}  // namespace qel::ui
