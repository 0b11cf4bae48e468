// The "Traffic report" window over a small data file: the figures, tables
// and charts of a computation, the unit and period filters, "Save as web
// page...", the computation on a worker (progress, Cancel, closing and
// destroying the window meanwhile), and "&Report..." of the main window.
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QThread>
#include <QToolBar>

#include <atomic>
#include <memory>
#include <sstream>

#include "extract/ui/MainForm.h"
#include "extract/ui/ReportForm.h"
#include "extract/ui/UiTestSupport.h"
#include "report/ReportFixture.h"

namespace qel::ui {
namespace {

using namespace qel::test;

bool WaitFor(const std::function<bool()> &done, int iMilliseconds = 20000) {
  QDeadlineTimer deadline(iMilliseconds);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return done();
}

std::vector<std::string> Row(const QTableWidget *pTable, int iRow) {
  std::vector<std::string> cells;
  for (int i = 0; i < pTable->columnCount(); ++i) {
    const QTableWidgetItem *pItem = pTable->item(iRow, i);
    cells.push_back(pItem != nullptr ? pItem->text().toStdString() : std::string("<none>"));
  }
  return cells;
}

std::vector<double> BarValues(const QChart *pChart, int iSet = 0) {
  std::vector<double> values;
  for (QAbstractSeries *pSeries : pChart->series()) {
    auto *pBars = qobject_cast<QAbstractBarSeries *>(pSeries);
    if (pBars == nullptr || iSet >= pBars->count()) continue;
    const QBarSet *pSet = pBars->barSets()[iSet];
    for (int i = 0; i < pSet->count(); ++i) values.push_back(pSet->at(i));
  }
  return values;
}

QStringList Categories(const QChart *pChart) {
  for (QAbstractAxis *pAxis : pChart->axes()) {
    if (auto *pCategories = qobject_cast<QBarCategoryAxis *>(pAxis)) return pCategories->categories();
  }
  return {};
}

std::vector<QPointF> LinePoints(const QChart *pChart, const QString &sName) {
  for (QAbstractSeries *pSeries : pChart->series()) {
    auto *pLine = qobject_cast<QLineSeries *>(pSeries);
    if (pLine != nullptr && pLine->name() == sName) {
      const QList<QPointF> points = pLine->points();
      return {points.begin(), points.end()};
    }
  }
  return {};
}

QStringList BoxEntries(const QComboBox *pBox) {
  QStringList entries;
  for (int i = 0; i < pBox->count(); ++i) entries << pBox->itemText(i);
  return entries;
}

// A computation that stays at uiDone of 1000 until it is asked to stop.
struct CEndlessComputation {
  struct SState {
    std::atomic<int> iCalls{0};
    std::atomic<bool> bStopped{false};
    std::atomic<int> iStops{0};
  };
  std::shared_ptr<SState> pState = std::make_shared<SState>();
  TReportForm::Computer Computer(uint64_t uiDone = 420) const {
    return [pState = pState, uiDone](const std::vector<std::string> &, const ReportFilter &,
                                     const ReportOptions &options) {
      while (options.progress(uiDone, 1000)) {
        ++pState->iCalls;
        QThread::msleep(2);
      }
      pState->bStopped = true;
      ++pState->iStops;
      ReportOutcome outcome;
      outcome.eResult = EReportResult::kCancelled;
      return outcome;
    };
  }
};

class ReportFormTest : public ::testing::Test {
 protected:
  ReportFormTest() : folder("report_form") { WriteFile(DataFile(), DataFileBytes(FixtureCalls())); }
  std::string DataFile() const { return folder.File("2024-03-02---12-00.dat"); }
  void ComputeAndWait(TReportForm &form) {
    ASSERT_TRUE(form.Compute());
    ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  }
  void OpenAndWait(TReportForm &form, const std::string &asFile) {
    form.SetDataFile(asFile);
    ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  }

  bool bApp = (App(), true);
  CTempFolder folder;
  CPromptRecorder prompts;
};

TEST_F(ReportFormTest, ShowsTheFiguresTablesAndChartsOfTheDataFile) {
  TReportForm form;
  EXPECT_EQ(form.windowTitle(), "Traffic report");
  EXPECT_TRUE(form.isWindow());
  EXPECT_EQ(form.windowModality(), Qt::NonModal);
  EXPECT_FALSE(form.SaveButton()->isEnabled());
  OpenAndWait(form, DataFile());
  ASSERT_TRUE(form.Shown().has_value());
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(form.SaveButton()->isEnabled());

  const std::pair<const char *, const char *> kFigures[] = {
      {"Calls", "9"}, {"Good", "5"}, {"Failed", "3"}, {"Unknown", "1"},
      {"ASR", "55.56 %"}, {"Minutes", "86.08"}, {"ACD", "1033.00 s"}, {"Undated", "1"}};
  for (const auto &[pCaption, pValue] : kFigures) {
    ASSERT_NE(form.Figure(pCaption), nullptr) << pCaption;
    EXPECT_EQ(form.Figure(pCaption)->text().toStdString(), pValue) << pCaption;
  }
  EXPECT_EQ(form.FilterLabel()->text(), "Period: all days  Units: all");
  EXPECT_EQ(BoxEntries(form.UnitBox()), (QStringList{"All units", "Alpha", "Beta", "Gamma"}));

  const QTableWidget *pUnits = form.UnitTable();
  ASSERT_EQ(pUnits->rowCount(), 3);
  EXPECT_EQ(Row(pUnits, 0), (std::vector<std::string>{"Alpha", "5", "4", "1", "0", "80.00", "86.00", "1290.00",
                                                       "3600", "2024-03-01 23", "0.5000", "2"}));
  EXPECT_EQ(Row(pUnits, 2), (std::vector<std::string>{"Gamma", "2", "0", "2", "0", "0.00", "0.00", "0.00", "0",
                                                       "-", "0.0000", "0"}));
  ASSERT_EQ(form.DirectionTable()->rowCount(), kReportDirections);
  EXPECT_EQ(Row(form.DirectionTable(), 0),
            (std::vector<std::string>{"Input", "2", "2", "0", "0", "100.00", "80.00", "2400.00"}));

  // The top lists and causes as the report orders them.
  const Report &report = *form.Shown();
  ASSERT_EQ(form.CallingTable()->rowCount(), static_cast<int>(report.topCalling.size()));
  for (std::size_t i = 0; i < report.topCalling.size(); ++i) {
    EXPECT_EQ(Row(form.CallingTable(), static_cast<int>(i))[0], report.topCalling[i].number);
    EXPECT_EQ(Row(form.CallingTable(), static_cast<int>(i))[1], std::to_string(report.topCalling[i].calls));
  }
  EXPECT_EQ(form.CalledTable()->rowCount(), static_cast<int>(report.topCalled.size()));
  ASSERT_EQ(form.CauseTable()->rowCount(), 2);
  EXPECT_EQ(Row(form.CauseTable(), 0)[1], "2");
  EXPECT_EQ(Row(form.CauseTable(), 0)[0], report.causes[0].text);

  // Calls per hour as the bars, the traffic as the line.
  const std::vector<double> hourCalls = BarValues(form.HourChart());
  ASSERT_EQ(hourCalls.size(), 24u);
  for (int h = 0; h < 24; ++h) EXPECT_EQ(hourCalls[h], static_cast<double>(report.hours[h].calls)) << h;
  EXPECT_EQ(Categories(form.HourChart()).front(), "00");
  EXPECT_DOUBLE_EQ(LinePoints(form.HourChart(), "Erlangs")[23].y(), 0.5);
  // Two days: calls and minutes of each.
  const std::vector<QPointF> dayCalls = LinePoints(form.DayChart(), "Calls");
  const std::vector<QPointF> dayMinutes = LinePoints(form.DayChart(), "Minutes");
  ASSERT_EQ(dayCalls.size(), 2u);
  EXPECT_EQ(dayCalls[0].y(), 4);
  EXPECT_EQ(dayCalls[1].y(), 5);
  EXPECT_DOUBLE_EQ(dayMinutes[0].y(), 86.0);
  EXPECT_EQ(dayCalls[1].x() - dayCalls[0].x(), 1.0);
  // Units from the top: the bars run bottom-up.
  EXPECT_EQ(Categories(form.UnitChart()), (QStringList{"Gamma", "Beta", "Alpha"}));
  EXPECT_EQ(BarValues(form.UnitChart(), 0), (std::vector<double>{0, 1, 4}));
  EXPECT_EQ(BarValues(form.UnitChart(), 1), (std::vector<double>{2, 0, 1}));
  EXPECT_EQ(BarValues(form.UnitChart(), 2), (std::vector<double>{0, 1, 0}));   // unknown results
  const QStringList buckets = Categories(form.DurationChart());
  ASSERT_EQ(buckets.size(), kReportDurationBuckets);
  EXPECT_EQ(buckets.front(), "1 h and more");
  EXPECT_EQ(buckets.back(), "0-10 s");
  double dGood = 0;
  for (double d : BarValues(form.DurationChart())) dGood += d;
  EXPECT_EQ(dGood, 5.0);
}

TEST_F(ReportFormTest, UnitAndPeriodFilters) {
  TReportForm form;
  OpenAndWait(form, DataFile());
  form.UnitBox()->setCurrentIndex(2);   // "Beta"
  ComputeAndWait(form);
  EXPECT_EQ(form.Figure("Calls")->text(), "2");
  EXPECT_EQ(form.FilterLabel()->text(), "Period: all days  Units: Beta");
  // The box still offers every unit, with "Beta" chosen.
  EXPECT_EQ(BoxEntries(form.UnitBox()), (QStringList{"All units", "Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(form.UnitBox()->currentText(), "Beta");

  form.UnitBox()->setCurrentIndex(0);
  form.FromBox()->setText(" 2024-03-02 ");
  form.ToBox()->setText("2024-03-02");
  ComputeAndWait(form);
  EXPECT_EQ(form.FilterLabel()->text(), "Period: 2024-03-02 to 2024-03-02  Units: all");
  ASSERT_EQ(form.Shown()->days.size(), 1u);
  EXPECT_EQ(form.Shown()->days[0].date, "2024-03-02");
  EXPECT_EQ(form.Figure("Calls")->text(), "5");

  // A wrong box: the operator is told, nothing is computed, the report stays.
  for (const auto &[pFrom, pTo, pText] :
       {std::tuple{"2024-02-30", "", "\"2024-02-30\" is not a date. Enter it as YYYY-MM-DD, or leave the box empty."},
        std::tuple{"2024-03-02", "2024-03-01", "The period ends before it starts."}}) {
    prompts.messages.clear();
    form.FromBox()->setText(pFrom);
    form.ToBox()->setText(pTo);
    EXPECT_FALSE(form.Compute());
    EXPECT_FALSE(form.Computing());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].eKind, EMessage::kError);
    EXPECT_EQ(prompts.messages[0].asText, pText);
    EXPECT_EQ(form.Figure("Calls")->text(), "5");
  }

  // Another data file: all of it, with its own units; the previous units
  // and period forgotten.
  const std::string asOther = folder.File("other.dat");
  WriteFile(asOther, DataFileBytes({Call("Delta")}));
  form.UnitBox()->setCurrentIndex(1);
  form.FromBox()->setText("2024-03-02");
  OpenAndWait(form, asOther);
  EXPECT_EQ(BoxEntries(form.UnitBox()), (QStringList{"All units", "Delta"}));
  EXPECT_EQ(form.FromBox()->text(), "");
  EXPECT_EQ(form.FilterLabel()->text(), "Period: all days  Units: all");
  EXPECT_EQ(form.Figure("Calls")->text(), "1");
}

TEST_F(ReportFormTest, SavesTheReportShownAsAWebPage) {
  TReportForm form;
  OpenAndWait(form, DataFile());
  std::ostringstream expected;
  WriteReportHtml(*form.Shown(), expected);

  const std::string asPage = folder.File("report.html");
  prompts.files.push_back(QString::fromStdString(asPage));
  form.SaveButton()->click();
  ASSERT_EQ(prompts.fileCaptions.size(), 1u);
  EXPECT_EQ(prompts.fileCaptions[0], "Save as web page");
  EXPECT_EQ(prompts.fileFilters[0], "Web page (*.html)|*.html");
  EXPECT_EQ(prompts.fileFolders[0].toStdString(), folder.Path().string());
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(Exists(asPage));
  EXPECT_EQ(ReadFile(asPage), expected.str());

  // The dialog cancelled: nothing written.
  fs::remove(asPage);
  form.SaveButton()->click();
  EXPECT_FALSE(Exists(asPage));
  EXPECT_TRUE(prompts.messages.empty());

  // A folder that does not exist: the error, and no file.
  const std::string asNowhere = folder.File("missing/report.html");
  prompts.files.push_back(QString::fromStdString(asNowhere));
  form.SaveButton()->click();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].eKind, EMessage::kError);
  EXPECT_EQ(prompts.messages[0].asText, asNowhere + ": No such file or directory");
  EXPECT_FALSE(Exists(folder.File("missing")));
}

TEST_F(ReportFormTest, AFailedComputationIsSaidAndNothingIsShown) {
  TReportForm form;
  const std::string asGone = folder.File("gone.dat");
  OpenAndWait(form, asGone);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].eKind, EMessage::kError);
  EXPECT_NE(prompts.messages[0].asText.find("gone.dat"), std::string::npos) << prompts.messages[0].asText;
  EXPECT_EQ(form.StatusLabel()->text().toStdString(), prompts.messages[0].asText);
  EXPECT_FALSE(form.Shown().has_value());
  EXPECT_FALSE(form.SaveButton()->isEnabled());
  EXPECT_EQ(form.Figure("Calls")->text(), QString(QChar(0x2013)));

  // A computation that throws is a failure too, not the end of the program.
  TReportForm throwing(nullptr, [](const std::vector<std::string> &, const ReportFilter &,
                                   const ReportOptions &) -> ReportOutcome { throw std::runtime_error("broken"); });
  prompts.messages.clear();
  OpenAndWait(throwing, DataFile());
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].asText, "broken");
}

TEST_F(ReportFormTest, ProgressAndCancelWhileTheWindowStaysResponsive) {
  CEndlessComputation endless;
  TReportForm form(nullptr, endless.Computer());
  form.show();
  form.SetDataFile(DataFile());
  ASSERT_TRUE(form.Computing());
  EXPECT_TRUE(form.CancelButton()->isVisibleTo(&form));
  EXPECT_FALSE(form.SaveButton()->isEnabled());
  // The progress reaches the window while the event loop runs.
  ASSERT_TRUE(WaitFor([&] { return form.Progress()->value() == 420; }));
  EXPECT_EQ(form.Progress()->maximum(), 1000);
  EXPECT_EQ(form.StatusLabel()->text(), "Computing the report...");
  // A timer of the window's thread fires meanwhile.
  bool bFired = false;
  QTimer::singleShot(0, &form, [&] { bFired = true; });
  ASSERT_TRUE(WaitFor([&] { return bFired; }));
  EXPECT_TRUE(form.Computing());

  form.CancelButton()->click();
  ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  EXPECT_TRUE(endless.pState->bStopped);
  EXPECT_EQ(form.StatusLabel()->text(), "Cancelled.");
  EXPECT_FALSE(form.CancelButton()->isVisibleTo(&form));
  EXPECT_FALSE(form.Shown().has_value());
  EXPECT_TRUE(prompts.messages.empty());

  // "&Apply" during a computation starts over: the first one is stopped,
  // and only the second one ends in the window.
  CEndlessComputation twice;
  TReportForm restarted(nullptr, twice.Computer());
  QSignalSpy ended(&restarted, &TReportForm::computationEnded);
  restarted.SetDataFile(DataFile());
  ASSERT_TRUE(WaitFor([&] { return twice.pState->iCalls > 0; }));
  ASSERT_TRUE(restarted.Compute());
  ASSERT_TRUE(WaitFor([&] { return twice.pState->iStops == 1; }));
  EXPECT_TRUE(restarted.Computing());
  // The second computation is cancelled once it runs: one cancelled before
  // the pool starts it never calls the computer at all.
  const int iCallsOfTheFirst = twice.pState->iCalls;
  ASSERT_TRUE(WaitFor([&] { return twice.pState->iCalls > iCallsOfTheFirst; }));
  restarted.Cancel();
  ASSERT_TRUE(WaitFor([&] { return twice.pState->iStops == 2 && !restarted.Computing(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ended.count(), 1);
}

TEST_F(ReportFormTest, ClosingOrDestroyingTheWindowStopsTheComputation) {
  CEndlessComputation closed;
  TReportForm form(nullptr, closed.Computer());
  form.show();
  form.SetDataFile(DataFile());
  ASSERT_TRUE(WaitFor([&] { return closed.pState->iCalls > 0; }));
  form.close();
  ASSERT_TRUE(WaitFor([&] { return closed.pState->bStopped.load(); }));
  ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));

  CEndlessComputation destroyed;
  auto pForm = std::make_unique<TReportForm>(nullptr, destroyed.Computer());
  pForm->SetDataFile(DataFile());
  ASSERT_TRUE(WaitFor([&] { return destroyed.pState->iCalls > 0; }));
  pForm.reset();
  // The worker notices, ends and touches nothing of the window.
  ASSERT_TRUE(WaitFor([&] { return destroyed.pState->bStopped.load(); }));
  QCoreApplication::processEvents();
}

class ReportActionTest : public ReportFormTest {
 protected:
  ReportActionTest() {
    for (const char *pPlugin : {"Fixed.so", "Csv.so"}) {
      fs::copy_file(fs::path(QEL_BIN_DIR) / pPlugin, folder / pPlugin);
    }
  }
};

TEST_F(ReportActionTest, ReportActionOpensOneWindowForTheOpenFile) {
  CExtractorEngine engine(folder.Path().string());
  TMainForm main(engine);
  QAction *pReport = main.Action("Action_Report");
  ASSERT_NE(pReport, nullptr);
  EXPECT_EQ(pReport->text(), "&Report...");
  EXPECT_FALSE(pReport->icon().isNull());
  // In the "&Action" menu and on a toolbar.
  bool bInMenu = false;
  for (QMenu *pMenu : main.findChildren<QMenu *>()) {
    if (pMenu->title() == "&Action") bInMenu = pMenu->actions().contains(pReport);
  }
  EXPECT_TRUE(bInMenu);
  bool bOnToolbar = false;
  for (QToolBar *pBar : main.findChildren<QToolBar *>()) bOnToolbar = bOnToolbar || pBar->actions().contains(pReport);
  EXPECT_TRUE(bOnToolbar);

  // Only while a file is open.
  EXPECT_FALSE(pReport->isEnabled());
  pReport->trigger();
  EXPECT_EQ(main.ReportForm(), nullptr);
  main.OpenFile(DataFile());
  EXPECT_TRUE(pReport->isEnabled());
  pReport->trigger();
  TReportForm *pForm = main.ReportForm();
  ASSERT_NE(pForm, nullptr);
  EXPECT_TRUE(pForm->isVisible());
  EXPECT_EQ(pForm->DataFile(), DataFile());
  ASSERT_TRUE(WaitFor([&] { return !pForm->Computing(); }));
  EXPECT_EQ(pForm->Figure("Calls")->text(), "9");
  // The main window stays usable beside it.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Again, after the window was closed and more calls were written: the
  // same window, computed anew.
  pForm->close();
  std::vector<SimpleRecord> more = FixtureCalls();
  more.push_back(more[1]);
  WriteFile(DataFile(), DataFileBytes(more));
  pReport->trigger();
  EXPECT_EQ(main.ReportForm(), pForm);
  ASSERT_TRUE(WaitFor([&] { return !pForm->Computing(); }));
  EXPECT_EQ(pForm->Figure("Calls")->text(), "10");
  main.close();
  EXPECT_FALSE(pForm->isVisible());
}

}  // namespace
}  // namespace qel::ui
