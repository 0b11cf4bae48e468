// TReportForm, "Traffic report": the report of the open data file drawn with
// Qt Charts. The totals as large figures; the per-unit table with the busy
// hour; calls per hour of the day; calls and minutes per day; good and
// failed calls per unit; the numbers that call and are called most; the
// causes of failed calls; the durations of good calls. A unit and a period
// filter it; "Save as web page..." writes the page the command line writes.
//
// With a tariff file ("Tariffs...", remembered in the ini file) the report
// has its costs too: the "Costs" page shows them with a chart of the cost per
// department, and the web page saved holds them.
//
// The report is computed on a worker of the global thread pool: the window
// shows the progress and stays responsive; "Cancel", a new data file,
// closing or destroying the window stop the computation (its result is
// dropped).
#pragma once

#include <QFutureWatcher>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extract/ui/DialogRules.h"
#include "report/Report.h"

QT_BEGIN_NAMESPACE
class QChart;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableWidget;
QT_END_NAMESPACE

namespace qel::ui {

class TReportForm : public QWidget {
  Q_OBJECT
 public:
  // The computation (ComputeReport; tests hand in one of their own). Called
  // on a worker thread with copies of its arguments.
  using Computer =
      std::function<ReportOutcome(const std::vector<std::string> &, const ReportFilter &, const ReportOptions &)>;

  explicit TReportForm(QWidget *pParent = nullptr, Computer compute = {});
  ~TReportForm() override;

  // The data file reported. A file other than the current one stops a
  // computation, forgets the units and the period chosen for the previous
  // file and shows the report of all of the file.
  void SetDataFile(const std::string &asPath);
  const std::string &DataFile() const noexcept { return m_asFile; }

  // "&Apply": the report with the filters of the boxes. False (the operator
  // told) when a box holds no valid date, or while a computation runs.
  bool Compute();
  // "Cancel": stops the running computation.
  void Cancel();
  bool Computing() const noexcept { return m_bComputing; }
  // The report shown; empty before the first one was computed.
  const std::optional<Report> &Shown() const noexcept { return m_Shown; }
  // The units the unit box offers after "All units" (UTF-8).
  const NameList &Units() const noexcept { return m_Units; }

  // "Save as web page...".
  void SaveAsWebPage();

  // The tariff file and the directory of extensions the costs are rated
  // with (empty: no costs); the next computation uses them.
  void SetCostFiles(const std::string &asTariffs, const std::string &asDirectory);
  const std::string &TariffFile() const noexcept { return m_asTariffs; }
  const std::string &DirectoryFile() const noexcept { return m_asDirectory; }
  // Where "Tariffs..." remembers the files the operator chose (the ini file).
  using CostFilesSaver = std::function<void(const std::string &asTariffs, const std::string &asDirectory)>;
  void SetCostFilesSaver(CostFilesSaver save) { m_SaveCostFiles = std::move(save); }
  // "Tariffs...": the dialog of the two files; true when the operator chose
  // files that can be read (then they are kept, remembered and the report
  // computed again).
  bool ChooseCostFiles();

  // Parts for tests and the screenshots.
  QComboBox *UnitBox() const noexcept { return m_pUnit; }
  QLineEdit *FromBox() const noexcept { return m_pFrom; }
  QLineEdit *ToBox() const noexcept { return m_pTo; }
  QPushButton *ApplyButton() const noexcept { return m_pApply; }
  QPushButton *CancelButton() const noexcept { return m_pCancel; }
  QPushButton *SaveButton() const noexcept { return m_pSave; }
  QPushButton *TariffsButton() const noexcept { return m_pTariffs; }
  QLabel *CostSummary() const noexcept { return m_pCostSummary; }
  QTableWidget *DepartmentTable() const noexcept { return m_pDepartmentTable; }
  QTableWidget *PeopleTable() const noexcept { return m_pPeopleTable; }
  QTableWidget *DestinationTable() const noexcept { return m_pDestinationTable; }
  QChart *CostChart() const noexcept { return m_pCostChart; }
  QProgressBar *Progress() const noexcept { return m_pProgress; }
  QLabel *StatusLabel() const noexcept { return m_pStatus; }
  QLabel *FilterLabel() const noexcept { return m_pFilterText; }
  QTabWidget *Pages() const noexcept { return m_pPages; }
  // The value label of a large figure by its caption ("Calls", "ASR", ...).
  QLabel *Figure(const std::string &asCaption) const;
  QTableWidget *UnitTable() const noexcept { return m_pUnitTable; }
  QTableWidget *DirectionTable() const noexcept { return m_pDirectionTable; }
  QTableWidget *CallingTable() const noexcept { return m_pCallingTable; }
  QTableWidget *CalledTable() const noexcept { return m_pCalledTable; }
  QTableWidget *CauseTable() const noexcept { return m_pCauseTable; }
  QChart *HourChart() const noexcept { return m_pHourChart; }
  QChart *DayChart() const noexcept { return m_pDayChart; }
  QChart *UnitChart() const noexcept { return m_pUnitChart; }
  QChart *DurationChart() const noexcept { return m_pDurationChart; }

 signals:
  // A computation ended: done, cancelled or failed.
  void computationEnded();

 protected:
  void closeEvent(QCloseEvent *pEvent) override;

 private:
  void Start(const ReportFilter &filter);
  void Finished();
  void SetComputing(bool bComputing);
  void ShowReport(const Report &report);
  void ShowNoReport();
  void FillUnitBox();
  void FillTables(const Report &report);
  void FillCharts(const Report &report);
  void FillCosts(const Report &report);

  Computer m_Compute;
  std::string m_asFile;
  std::string m_asTariffs;
  std::string m_asDirectory;
  CostFilesSaver m_SaveCostFiles;
  std::optional<Report> m_Shown;
  NameList m_Units;
  QString m_sSaveFolder;
  bool m_bComputing = false;
  QFutureWatcher<ReportOutcome> *m_pWatcher = nullptr;

  QComboBox *m_pUnit = nullptr;
  QLineEdit *m_pFrom = nullptr;
  QLineEdit *m_pTo = nullptr;
  QPushButton *m_pApply = nullptr;
  QPushButton *m_pCancel = nullptr;
  QPushButton *m_pSave = nullptr;
  QPushButton *m_pTariffs = nullptr;
  QLabel *m_pCostSummary = nullptr;
  QTableWidget *m_pDepartmentTable = nullptr;
  QTableWidget *m_pPeopleTable = nullptr;
  QTableWidget *m_pDestinationTable = nullptr;
  QChart *m_pCostChart = nullptr;
  QPushButton *m_pClose = nullptr;
  QProgressBar *m_pProgress = nullptr;
  QLabel *m_pStatus = nullptr;
  QLabel *m_pSourceText = nullptr;
  QLabel *m_pFilterText = nullptr;
  QTabWidget *m_pPages = nullptr;
  std::vector<std::pair<std::string, QLabel *>> m_Figures;
  QTableWidget *m_pUnitTable = nullptr;
  QTableWidget *m_pDirectionTable = nullptr;
  QTableWidget *m_pCallingTable = nullptr;
  QTableWidget *m_pCalledTable = nullptr;
  QTableWidget *m_pCauseTable = nullptr;
  QChart *m_pHourChart = nullptr;
  QChart *m_pDayChart = nullptr;
  QChart *m_pUnitChart = nullptr;
  QChart *m_pDurationChart = nullptr;
};

}  // namespace qel::ui
