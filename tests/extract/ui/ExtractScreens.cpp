// Writes a PNG of each of the Extractor's windows into the folder given as
// the argument (scripts/screenshots.d/30-extractor.sh): the main window with
// a summary of several units, the export dialog, the unit selection, the mask
// editor, the settings dialog (its three pages), the progress dialog, the
// question of an existing output file and the about box.
#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <filesystem>

#include "extract/TestData.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/Help.h"
#include "extract/ui/LeakSuppressions.h"
#include "extract/ui/MainForm.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/Prompts.h"
#include "extract/ui/SelectQel.h"
#include "extract/ui/SettingDialog.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;
using namespace qel::ui;

bool Save(QWidget &widget, const fs::path &folder, const char *pName) {
  QApplication::processEvents();
  const fs::path path = folder / pName;
  const bool bSaved = widget.grab().save(QString::fromStdString(path.string()), "PNG");
  std::printf("%s %s\n", bSaved ? "wrote" : "FAILED", path.c_str());
  return bSaved;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: extract_ui_screens OUTPUT_FOLDER\n");
    return 2;
  }
  QApplication app(argc, argv);
  const fs::path out = argv[1];
  // A folder of a fixed name, so that the pictures show the same path.
  struct SFolder {
    fs::path path = fs::temp_directory_path() / "qel-extract-screens";
    SFolder() { fs::create_directories(path); }
    ~SFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    const fs::path &Path() const { return path; }
  } temp;
  const fs::path data = temp.Path() / "2006-01-01---12-00.dat";
  std::vector<SimpleRecord> records;
  const char *const kUnits[] = {"Office", "Warehouse", "Branch-North"};
  for (int i = 0; i < 60; ++i) {
    SimpleRecord r = test::Call(kUnits[i % 3], 30 + i, (i % 4 == 0) ? 1 : 3, i % 5 == 0 ? 0 : 1, i % 3);
    r.startTime = test::Time(2006, 1, 1 + i % 20, 8 + i % 9, i % 60, 0);
    r.endTime = test::Time(2006, 1, 1 + i % 20, 9 + i % 9, i % 60, 30);
    records.push_back(r);
  }
  test::WriteFile(data, test::DataFileBytes(records));

  CExtractorEngine engine(temp.Path().string());
  TMainForm form(engine);
  form.show();   // the default size: 514 x 354
  form.OpenFile(data.string());
  bool bOk = Save(form, out, "extractor-main-default-size.png");
  form.resize(980, 420);
  bOk = Save(form, out, "extractor-main.png") && bOk;

  // The export dialog with a few fields chosen.
  TExportDlg &dlg = *form.ExportDialog();
  CExportMask mask;
  mask.ResetMask();
  mask.SetFields({1, 13, 3, 27});
  mask.SetDirection(3, false);
  dlg.SetMask(mask);
  dlg.show();
  dlg.AvailableList()->item(2)->setSelected(true);
  bOk = Save(dlg, out, "extractor-export.png") && bOk;
  dlg.hide();

  TSelectQel &select = *form.SelectDialog();
  select.Fill(form.Summary().UnitNames(), {"Warehouse"});
  select.show();
  bOk = Save(select, out, "extractor-select.png") && bOk;
  select.hide();

  ExportContext context;
  context.pEngine = &engine;
  context.pMeter = form.MeterDialog();
  TModify editor(context, &form);
  editor.ResetMask();
  mask.SetFields({0, 5, 6});
  editor.SetMask(mask);
  editor.show();
  bOk = Save(editor, out, "extractor-mask-editor.png") && bOk;
  editor.hide();

  TSettingDialog &settings = *form.SettingDialog();
  SettingsDialogValues values;
  values.asDefaultMask = "/opt/qel/Default.msk";
  values.bAutoextract = true;
  values.asPath = "/opt/qel/data";
  values.asMask = "/opt/qel/Billing.msk";
  values.iMinutes = 30;
  settings.Fill(values);
  settings.show();
  bOk = Save(settings, out, "extractor-settings.png") && bOk;
  settings.Pages()->setCurrentIndex(1);
  bOk = Save(settings, out, "extractor-settings-toolbars.png") && bOk;
  settings.Pages()->setCurrentIndex(2);
  bOk = Save(settings, out, "extractor-settings-autoextract.png") && bOk;
  settings.hide();

  TMeterDialog &meter = *form.MeterDialog();
  meter.ShowOver(&form);
  meter.SetProgress(420000, 1000000);
  bOk = Save(meter, out, "extractor-progress.png") && bOk;
  meter.hide();

  SummaryPassControl reading;
  reading.uiPlanned.store(1000000);
  reading.uiRead.store(270000);
  form.ReadMeter()->ShowFor(&form, reading);
  bOk = Save(*form.ReadMeter(), out, "extractor-reading.png") && bOk;
  form.ReadMeter()->Finish();

  const std::unique_ptr<QMessageBox> pQuestion =
      MakeQuestDialog(&form, QString::fromStdString((temp.Path() / "calls.txt").string()));
  pQuestion->show();
  bOk = Save(*pQuestion, out, "extractor-question.png") && bOk;
  pQuestion->hide();

  TExtract_AboutBox about(&form);
  about.show();
  bOk = Save(about, out, "extractor-about.png") && bOk;
  about.hide();
  form.close();
  return bOk ? 0 : 1;
}
