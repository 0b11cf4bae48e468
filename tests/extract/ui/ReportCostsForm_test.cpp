// The costs in the "Traffic report" window: the "Costs" page over the
// hand-computed fixture, "Tariffs..." refusing a file with an error and
// keeping the files chosen (remembered through the saver, the ini keys read
// back), and the report without costs when the tariff file is emptied.
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include "extract/ExtractorSettings.h"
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

class ReportCostsFormTest : public ::testing::Test {
 protected:
  ReportCostsFormTest() : folder("report_costs_form") {
    WriteFile(DataFile(), DataFileBytes(FixtureCalls()));
    // The fixture's good outgoing calls (direction code 0), both from 200:
    // 300 s to 900, 5 minutes at 0.60 = 3.00, and 60 s to no number, which
    // no tariff holds.
    WriteFile(Tariffs(), "currency EUR 2\n90 Ninety 0 0.60 60 60\n");
    WriteFile(Directory(), "200 Ann Sales\n");
    WriteFile(folder.File("bad.txt"), "currency EUR 2\n90 Ninety 0 0.60 60\n");
  }
  std::string DataFile() const { return folder.File("2024-03-02---12-00.dat"); }
  std::string Tariffs() const { return folder.File("tariffs.txt"); }
  std::string Directory() const { return folder.File("directory.txt"); }
  void OpenAndWait(TReportForm &form) {
    form.SetDataFile(DataFile());
    ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  }
  // Answers the next "Tariffs" dialog with these files and OK (then Cancel,
  // should it stay open).
  void AnswerTariffsDialog(const QString &sTariffs, const QString &sDirectory) {
    QTimer::singleShot(0, [sTariffs, sDirectory] {
      for (QWidget *pWidget : QApplication::topLevelWidgets()) {
        auto *pDialog = qobject_cast<QDialog *>(pWidget);
        if (pDialog == nullptr || pDialog->objectName() != "TariffsDialog" || !pDialog->isVisible()) continue;
        pDialog->findChild<QLineEdit *>("TariffFileBox")->setText(sTariffs);
        pDialog->findChild<QLineEdit *>("DirectoryFileBox")->setText(sDirectory);
        auto *pButtons = pDialog->findChild<QDialogButtonBox *>();
        pButtons->button(QDialogButtonBox::Ok)->click();
        if (pDialog->isVisible()) pButtons->button(QDialogButtonBox::Cancel)->click();
      }
    });
  }

  bool bApp = (App(), true);
  CTempFolder folder;
  CPromptRecorder prompts;
};

TEST_F(ReportCostsFormTest, CostsPageShowsTheDepartmentsAndTheChart) {
  TReportForm form;
  form.SetCostFiles(Tariffs(), Directory());
  OpenAndWait(form);
  ASSERT_TRUE(form.Shown().has_value());
  ASSERT_TRUE(form.Shown()->costs.has_value());
  EXPECT_EQ(form.CostSummary()->text().toStdString(),
            "Cost: 3.00 EUR  Billed minutes: 5.00  Calls rated: 1  Without a tariff: 1 (1.00 minutes)");
  ASSERT_EQ(form.DepartmentTable()->rowCount(), 1);
  EXPECT_EQ(Row(form.DepartmentTable(), 0), (std::vector<std::string>{"Sales", "1", "5.00", "3.00"}));
  EXPECT_EQ(Row(form.PeopleTable(), 0), (std::vector<std::string>{"Ann", "Sales", "1", "5.00", "3.00"}));
  EXPECT_EQ(Row(form.DestinationTable(), 0), (std::vector<std::string>{"Ninety", "1", "5.00", "3.00"}));
  ASSERT_EQ(form.CostChart()->series().size(), 1);
  const QBarSet *pSet = qobject_cast<QAbstractBarSeries *>(form.CostChart()->series()[0])->barSets()[0];
  EXPECT_DOUBLE_EQ(pSet->at(0), 3.0);
  // A tariff file with an error at computation time fails the report and
  // says why.
  WriteFile(Tariffs(), "currency EUR 2\n90 Ninety 0 0,60 60 60\n");
  ASSERT_TRUE(form.Compute());
  ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  ASSERT_FALSE(prompts.messages.empty());
  EXPECT_EQ(prompts.messages.back().asText.rfind("Tariff file: " + Tariffs() + ": line 2: per_minute:", 0), 0u)
      << prompts.messages.back().asText;
}

TEST_F(ReportCostsFormTest, TariffsDialogRefusesABadFileAndRemembersTheChoice) {
  CExtractorSettings settings(folder.File("Extract.ini"));
  TReportForm form;
  form.SetCostFilesSaver([&](const std::string &asTariffs, const std::string &asDirectory) {
    settings.SaveReportCostFiles(asTariffs, asDirectory);
  });
  OpenAndWait(form);
  EXPECT_FALSE(form.Shown()->costs.has_value());
  EXPECT_EQ(form.CostSummary()->text().toStdString(), "No tariff file: choose one with \"Tariffs...\".");

  AnswerTariffsDialog(QString::fromStdString(folder.File("bad.txt")), {});
  EXPECT_FALSE(form.ChooseCostFiles());
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].asText,
            "Tariff file: " + folder.File("bad.txt") +
                ": line 2: 6 or 8 columns expected (prefix name setup per_minute first next [days hours]), 5 found");
  EXPECT_EQ(form.TariffFile(), "");

  AnswerTariffsDialog(QString::fromStdString(Tariffs()), QString::fromStdString(Directory()));
  EXPECT_TRUE(form.ChooseCostFiles());
  ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  ASSERT_TRUE(form.Shown()->costs.has_value());
  EXPECT_EQ(form.Shown()->costs->totals.cost, 300);
  std::string asTariffs, asDirectory;
  settings.LoadReportCostFiles(asTariffs, asDirectory);
  EXPECT_EQ(asTariffs, Tariffs());
  EXPECT_EQ(asDirectory, Directory());

  // No tariff file: no costs again, and that is remembered too.
  AnswerTariffsDialog({}, {});
  EXPECT_TRUE(form.ChooseCostFiles());
  ASSERT_TRUE(WaitFor([&] { return !form.Computing(); }));
  EXPECT_FALSE(form.Shown()->costs.has_value());
  settings.LoadReportCostFiles(asTariffs, asDirectory);
  EXPECT_EQ(asTariffs, "");
}

}  // namespace
}  // namespace qel::ui
