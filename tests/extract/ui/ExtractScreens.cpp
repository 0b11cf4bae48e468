// Writes a PNG of each of the Extractor's windows into the folder given as
// the argument (scripts/screenshots.d/30-extractor.sh): the main window with
// a summary of several units, the export dialog, the unit selection, the mask
// editor, the settings dialog (its three pages), the progress dialog, the
// question of an existing output file, the about box and the pages of the
// traffic report.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>

#include <QEventLoop>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "extract/TestData.h"
#include "extract/ui/ExportDlg.h"
#include "extract/ui/Help.h"
#include "extract/ui/LeakSuppressions.h"
#include "extract/ui/MainForm.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/Prompts.h"
#include "extract/ui/ReportForm.h"
#include "extract/ui/SelectQel.h"
#include "extract/ui/SettingDialog.h"
#include "report/ReportFixture.h"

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

// Two weeks of three units: calls mostly in office hours, some failed, a
// few numbers calling and called often.
std::vector<SimpleRecord> ReportCalls() {
  std::mt19937 random(20240301);
  const char *const kUnits[] = {"Office", "Warehouse", "Branch-North"};
  const char *const kNumbers[] = {"4930123456", "4940987654", "4989555000", "4969111222", "4921133444",
                                  "4971199887", "4930777666", "4940222333"};
  const int kHourWeights[24] = {1, 0, 0, 0, 0, 1, 2, 6, 14, 20, 22, 18, 10, 16, 20, 18, 14, 8, 4, 3, 2, 2, 1, 1};
  std::discrete_distribution<int> hour(std::begin(kHourWeights), std::end(kHourWeights));
  std::exponential_distribution<double> seconds(1.0 / 150.0);
  std::vector<SimpleRecord> records;
  for (int i = 0; i < 900; ++i) {
    const int iDay = 1 + static_cast<int>(random() % 14);
    const int iHour = hour(random);
    const int iMinute = static_cast<int>(random() % 60);
    const bool bFailed = random() % 6 == 0;
    const uint32_t uiDuration = bFailed ? 0 : static_cast<uint32_t>(seconds(random)) + 3;
    test::SFixtureCall call{kUnits[random() % 7 % 3],
                         test::Time(2024, 3, iDay, iHour, iMinute, 0),
                         test::Time(2024, 3, iDay, iHour, iMinute, 0),
                         bFailed ? 0 : 1,
                         uiDuration,
                         static_cast<int>(random() % 3),
                         kNumbers[random() % 8 % 5 + random() % 2 * 3],
                         kNumbers[(random() % 8) ^ 1],
                         static_cast<uint8_t>(bFailed ? (random() % 3 == 0 ? 17 : (random() % 2 ? 16 : 34)) : 16)};
    records.push_back(test::MakeCall(call));
  }
  return records;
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

  // The traffic report of a file of two weeks, every page of it.
  const fs::path reportData = temp.Path() / "2024-03-15---00-00.dat";
  test::WriteFile(reportData, test::DataFileBytes(ReportCalls()));
  form.OpenFile(reportData.string());
  form.Action("Action_Report")->trigger();
  TReportForm *pReport = form.ReportForm();
  if (pReport == nullptr) return 1;
  if (pReport->Computing()) {
    QEventLoop wait;
    QObject::connect(pReport, &TReportForm::computationEnded, &wait, &QEventLoop::quit);
    wait.exec();
  }
  const char *const kReportPages[] = {"extractor-report.png",         "extractor-report-hours.png",
                                      "extractor-report-days.png",    "extractor-report-units.png",
                                      "extractor-report-numbers.png", "extractor-report-causes.png",
                                      "extractor-report-durations.png", "extractor-report-costs-none.png",
                                      "extractor-report-definitions.png"};
  for (int i = 0; i < pReport->Pages()->count() && i < 9; ++i) {
    pReport->Pages()->setCurrentIndex(i);
    bOk = Save(*pReport, out, kReportPages[i]) && bOk;
  }
  // A unit and a period chosen, while the report is being computed.
  pReport->Pages()->setCurrentIndex(0);
  pReport->UnitBox()->setCurrentIndex(2);
  pReport->FromBox()->setText(QStringLiteral("2024-03-04"));
  pReport->ToBox()->setText(QStringLiteral("2024-03-10"));
  pReport->Compute();
  {
    QEventLoop wait;
    QObject::connect(pReport, &TReportForm::computationEnded, &wait, &QEventLoop::quit);
    if (pReport->Computing()) wait.exec();
  }
  pReport->Pages()->setCurrentIndex(2);
  bOk = Save(*pReport, out, "extractor-report-filtered-days.png") && bOk;
  // The costs of the whole file, with a tariff file and a directory.
  const fs::path tariffs = temp.Path() / "tariffs.txt", directory = temp.Path() / "directory.txt";
  test::WriteFile(tariffs, "currency EUR 2\n4930 Berlin-day 0.05 0.12 30 6 Mon-Fri 08:00-18:00\n"
                           "49 Germany 0.10 0.09 60 60\n4989 Munich 0 0.15 1 1\n");
  test::WriteFile(directory, "4930123456 Ann Sales\n4940987654\tCarl Smith\tResearch & Development\n"
                             "4989555000 Warehouse Logistics\n4969* Frankfurt Finance\n");
  pReport->SetCostFiles(tariffs.string(), directory.string());
  pReport->UnitBox()->setCurrentIndex(0);
  pReport->FromBox()->clear();
  pReport->ToBox()->clear();
  pReport->Compute();
  {
    QEventLoop wait;
    QObject::connect(pReport, &TReportForm::computationEnded, &wait, &QEventLoop::quit);
    if (pReport->Computing()) wait.exec();
  }
  pReport->Pages()->setCurrentIndex(7);
  bOk = Save(*pReport, out, "extractor-report-costs.png") && bOk;
  pReport->SetCostFiles({}, {});
  pReport->resize(pReport->minimumSizeHint());
  pReport->Pages()->setCurrentIndex(0);
  bOk = Save(*pReport, out, "extractor-report-smallest.png") && bOk;
  pReport->close();

  // A computation under way: one that stays at 42 % until it is cancelled.
  TReportForm computing(&form, [](const std::vector<std::string> &, const ReportFilter &,
                                  const ReportOptions &options) {
    while (options.progress(420, 1000)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ReportOutcome outcome;
    outcome.eResult = EReportResult::kCancelled;
    return outcome;
  });
  computing.SetDataFile(reportData.string());
  computing.show();
  for (int i = 0; i < 50 && computing.Progress()->value() < 420; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bOk = Save(computing, out, "extractor-report-computing.png") && bOk;
  computing.Cancel();
  {
    QEventLoop wait;
    QObject::connect(&computing, &TReportForm::computationEnded, &wait, &QEventLoop::quit);
    if (computing.Computing()) wait.exec();
  }
  computing.close();
  form.close();
  return bOk ? 0 : 1;
}
