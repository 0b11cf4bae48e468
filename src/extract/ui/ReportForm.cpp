#include "extract/ui/ReportForm.h"

#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QCategoryAxis>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <sstream>

#include "extract/PathUtil.h"
#include "extract/ui/Prompts.h"
#include "extract/ui/ReportRules.h"
#include "platform/SystemError.h"
#include "rating/Rating.h"
#include "report/ReportCosts.h"

namespace qel::ui {

namespace {

constexpr int kProgressSteps = 1000;
const QString kWebPageFilter = QStringLiteral("Web page (*.html)|*.html");

QString Utf8(const std::string &asText) {
  return QString::fromUtf8(asText.data(), static_cast<qsizetype>(asText.size()));
}
QString Count(uint64_t uiCount) { return QString::number(uiCount); }
QString Fixed(double dValue, int iDecimals) { return QString::fromStdString(ReportFixed(dValue, iDecimals)); }
QString MinutesOf(uint64_t uiSeconds) { return Fixed(static_cast<double>(uiSeconds) / 60.0, 2); }

QTableWidget *MakeTable(const QStringList &headers, const char *pName, QWidget *pParent) {
  auto *pTable = new QTableWidget(0, static_cast<int>(headers.size()), pParent);
  pTable->setObjectName(QString::fromLatin1(pName));
  pTable->setHorizontalHeaderLabels(headers);
  pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  pTable->setAlternatingRowColors(true);
  pTable->verticalHeader()->hide();
  // The name column takes the room left; the figures keep to the right,
  // under headers aligned as they are.
  pTable->horizontalHeader()->setStretchLastSection(false);
  for (int i = 0; i < pTable->columnCount(); ++i) {
    pTable->horizontalHeaderItem(i)->setTextAlignment(i == 0 ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                             : (Qt::AlignRight | Qt::AlignVCenter));
  }
  return pTable;
}

// The first column is text; the others are figures, aligned to the right.
void FillRow(QTableWidget *pTable, int iRow, const QStringList &cells, int iTextColumns = 1) {
  for (int i = 0; i < cells.size(); ++i) {
    auto *pItem = new QTableWidgetItem(cells[i]);
    pItem->setTextAlignment(i < iTextColumns ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignRight | Qt::AlignVCenter));
    pTable->setItem(iRow, i, pItem);
  }
}

void FitColumns(QTableWidget *pTable) {
  pTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
  pTable->resizeColumnsToContents();
  pTable->resizeRowsToContents();
  pTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

QStringList CountCells(const ReportCounts &c) {
  return {Count(c.calls), Count(c.good), Count(c.failed), Count(c.unknown), Fixed(c.Asr(), 2), Fixed(c.Minutes(), 2),
          Fixed(c.AcdSeconds(), 2)};
}

QChartView *MakeChartView(QChart *pChart, QWidget *pParent) {
  pChart->legend()->setAlignment(Qt::AlignBottom);
  pChart->setMargins(QMargins(4, 4, 4, 4));
  auto *pView = new QChartView(pChart, pParent);
  pView->setRenderHint(QPainter::Antialiasing);
  pView->setMinimumSize(320, 220);
  return pView;
}

// Series and axes go with the next report.
void ClearChart(QChart *pChart) {
  pChart->removeAllSeries();
  for (QAbstractAxis *pAxis : pChart->axes()) {
    pChart->removeAxis(pAxis);
    delete pAxis;
  }
}

QValueAxis *CountAxis(uint64_t uiMaximum, const QString &sTitle) {
  const ReportCountAxis range = ReportCountAxisFor(uiMaximum);
  auto *pAxis = new QValueAxis;
  pAxis->setRange(0, static_cast<double>(range.uiTop));
  pAxis->setTickType(QValueAxis::TicksDynamic);
  pAxis->setTickAnchor(0);
  pAxis->setTickInterval(static_cast<double>(range.uiStep));
  pAxis->setLabelFormat(QStringLiteral("%.0f"));
  pAxis->setTitleText(sTitle);
  return pAxis;
}

QValueAxis *AmountAxis(double dMaximum, const QString &sTitle) {
  auto *pAxis = new QValueAxis;
  pAxis->setRange(0, dMaximum > 0 ? dMaximum : 1.0);
  pAxis->applyNiceNumbers();
  pAxis->setTitleText(sTitle);
  return pAxis;
}

}  // namespace

TReportForm::TReportForm(QWidget *pParent, Computer compute)
    : QWidget(pParent, Qt::Window), m_Compute(compute ? std::move(compute) : Computer(ComputeReport)) {
  setObjectName(QStringLiteral("TReportForm"));
  setWindowTitle(QStringLiteral("Traffic report"));

  m_pSourceText = new QLabel(this);
  m_pSourceText->setObjectName(QStringLiteral("SourceText"));
  m_pSourceText->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // The filters.
  m_pUnit = new QComboBox(this);
  m_pUnit->setObjectName(QStringLiteral("UnitBox"));
  m_pUnit->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  m_pUnit->setMinimumContentsLength(12);
  m_pUnit->setWhatsThis(QStringLiteral("The unit reported, or all units of the data file."));
  m_pFrom = new QLineEdit(this);
  m_pFrom->setObjectName(QStringLiteral("FromBox"));
  m_pTo = new QLineEdit(this);
  m_pTo->setObjectName(QStringLiteral("ToBox"));
  for (QLineEdit *pBox : {m_pFrom, m_pTo}) {
    pBox->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    pBox->setMaxLength(40);
    pBox->setFixedWidth(pBox->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + 24);
    pBox->setWhatsThis(QStringLiteral("The first or last day of the period reported (both included), as "
                                      "YYYY-MM-DD; empty: no limit on that side."));
    connect(pBox, &QLineEdit::returnPressed, this, [this] { Compute(); });
  }
  m_pApply = new QPushButton(QStringLiteral("&Apply"), this);
  m_pApply->setObjectName(QStringLiteral("ApplyButton"));
  m_pApply->setWhatsThis(QStringLiteral("Computes the report with the unit and the period chosen."));
  connect(m_pApply, &QPushButton::clicked, this, [this] { Compute(); });
  m_pTariffs = new QPushButton(QStringLiteral("Ta&riffs..."), this);
  m_pTariffs->setObjectName(QStringLiteral("TariffsButton"));
  m_pTariffs->setWhatsThis(QStringLiteral("The tariff file that puts a cost against each call and the directory of "
                                          "extensions that names the people and departments; remembered."));
  connect(m_pTariffs, &QPushButton::clicked, this, [this] { ChooseCostFiles(); });
  auto *pFilters = new QHBoxLayout;
  auto addLabelled = [this, pFilters](const QString &sText, QWidget *pBox) {
    auto *pLabel = new QLabel(sText, this);
    pLabel->setBuddy(pBox);
    pFilters->addWidget(pLabel);
    pFilters->addWidget(pBox);
    pFilters->addSpacing(8);
  };
  addLabelled(QStringLiteral("&Unit:"), m_pUnit);
  addLabelled(QStringLiteral("&From:"), m_pFrom);
  addLabelled(QStringLiteral("&To:"), m_pTo);
  pFilters->addWidget(m_pApply);
  pFilters->addWidget(m_pTariffs);
  pFilters->addStretch(1);

  m_pFilterText = new QLabel(this);
  m_pFilterText->setObjectName(QStringLiteral("FilterText"));
  m_pFilterText->setWordWrap(true);

  // The pages.
  m_pPages = new QTabWidget(this);
  m_pPages->setObjectName(QStringLiteral("Pages"));

  auto *pOverview = new QWidget(m_pPages);
  auto *pOverviewLayout = new QVBoxLayout(pOverview);
  auto *pFigures = new QGridLayout;
  pFigures->setSpacing(6);
  QFont valueFont = font();
  valueFont.setPointSizeF(valueFont.pointSizeF() * 1.8);
  valueFont.setBold(true);
  Report empty;
  const std::vector<ReportFigure> figures = ReportTotalsFigures(empty);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    auto *pCard = new QFrame(pOverview);
    pCard->setFrameShape(QFrame::StyledPanel);
    auto *pCardLayout = new QVBoxLayout(pCard);
    pCardLayout->setContentsMargins(8, 4, 8, 4);
    pCardLayout->setSpacing(0);
    auto *pValue = new QLabel(pCard);
    pValue->setObjectName(QStringLiteral("Figure_") + QString::fromStdString(figures[i].asCaption));
    pValue->setFont(valueFont);
    pValue->setAlignment(Qt::AlignCenter);
    auto *pCaption = new QLabel(QString::fromStdString(figures[i].asCaption), pCard);
    pCaption->setAlignment(Qt::AlignCenter);
    pCardLayout->addWidget(pValue);
    pCardLayout->addWidget(pCaption);
    pFigures->addWidget(pCard, static_cast<int>(i / 4), static_cast<int>(i % 4));
    m_Figures.emplace_back(figures[i].asCaption, pValue);
  }
  pOverviewLayout->addLayout(pFigures);
  auto *pUnitsLabel = new QLabel(QStringLiteral("Units and their busy hours"), pOverview);
  m_pUnitTable = MakeTable({QStringLiteral("Unit"), QStringLiteral("Calls"), QStringLiteral("Good"),
                            QStringLiteral("Failed"), QStringLiteral("Unknown"), QStringLiteral("ASR %"),
                            QStringLiteral("Minutes"), QStringLiteral("ACD s"), QStringLiteral("Longest s"),
                            QStringLiteral("Busy hour"), QStringLiteral("Erlangs"), QStringLiteral("Peak")},
                           "UnitTable", pOverview);
  auto *pDirectionsLabel = new QLabel(QStringLiteral("Directions"), pOverview);
  m_pDirectionTable = MakeTable({QStringLiteral("Direction"), QStringLiteral("Calls"), QStringLiteral("Good"),
                                 QStringLiteral("Failed"), QStringLiteral("Unknown"), QStringLiteral("ASR %"),
                                 QStringLiteral("Minutes"), QStringLiteral("ACD s")},
                                "DirectionTable", pOverview);
  pUnitsLabel->setBuddy(m_pUnitTable);
  pDirectionsLabel->setBuddy(m_pDirectionTable);
  pOverviewLayout->addWidget(pUnitsLabel);
  pOverviewLayout->addWidget(m_pUnitTable, 3);
  pOverviewLayout->addWidget(pDirectionsLabel);
  pOverviewLayout->addWidget(m_pDirectionTable, 2);
  m_pPages->addTab(pOverview, QStringLiteral("Overview"));

  m_pHourChart = new QChart;
  m_pHourChart->setTitle(QStringLiteral("Calls per hour of the day"));
  m_pPages->addTab(MakeChartView(m_pHourChart, m_pPages), QStringLiteral("Hours"));
  m_pDayChart = new QChart;
  m_pDayChart->setTitle(QStringLiteral("Calls and minutes per day"));
  m_pPages->addTab(MakeChartView(m_pDayChart, m_pPages), QStringLiteral("Days"));
  m_pUnitChart = new QChart;
  m_pUnitChart->setTitle(QStringLiteral("Good and failed calls per unit"));
  m_pPages->addTab(MakeChartView(m_pUnitChart, m_pPages), QStringLiteral("Units"));

  auto *pNumbers = new QWidget(m_pPages);
  auto *pNumbersLayout = new QHBoxLayout(pNumbers);
  const QStringList numberHeaders = {QStringLiteral("Number"), QStringLiteral("Calls"), QStringLiteral("Minutes")};
  m_pCallingTable = MakeTable(numberHeaders, "CallingTable", pNumbers);
  m_pCalledTable = MakeTable(numberHeaders, "CalledTable", pNumbers);
  for (auto [pTitle, pTable] : {std::pair{"Calling numbers (CGI)", m_pCallingTable},
                                std::pair{"Called numbers (CDO)", m_pCalledTable}}) {
    auto *pBox = new QGroupBox(QString::fromLatin1(pTitle), pNumbers);
    auto *pBoxLayout = new QVBoxLayout(pBox);
    pBoxLayout->addWidget(pTable);
    pNumbersLayout->addWidget(pBox);
  }
  m_pPages->addTab(pNumbers, QStringLiteral("Numbers"));

  m_pCauseTable = MakeTable({QStringLiteral("Cause of failed calls"), QStringLiteral("Calls")}, "CauseTable", m_pPages);
  m_pPages->addTab(m_pCauseTable, QStringLiteral("Causes"));
  m_pDurationChart = new QChart;
  m_pDurationChart->setTitle(QStringLiteral("Durations of good calls"));
  m_pPages->addTab(MakeChartView(m_pDurationChart, m_pPages), QStringLiteral("Durations"));

  // What the calls cost.
  auto *pCosts = new QWidget(m_pPages);
  auto *pCostsLayout = new QGridLayout(pCosts);
  m_pCostSummary = new QLabel(pCosts);
  m_pCostSummary->setObjectName(QStringLiteral("CostSummary"));
  m_pCostSummary->setWordWrap(true);
  m_pCostSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const auto costHeaders = [](const char *pName) {
    return QStringList{QString::fromLatin1(pName), QStringLiteral("Calls"), QStringLiteral("Billed min"),
                       QStringLiteral("Cost")};
  };
  m_pDepartmentTable = MakeTable(costHeaders("Department"), "DepartmentTable", pCosts);
  m_pPeopleTable = MakeTable({QStringLiteral("Person"), QStringLiteral("Department"), QStringLiteral("Calls"),
                              QStringLiteral("Billed min"), QStringLiteral("Cost")},
                             "PeopleTable", pCosts);
  m_pPeopleTable->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pDestinationTable = MakeTable(costHeaders("Tariff"), "DestinationTable", pCosts);
  m_pCostChart = new QChart;
  m_pCostChart->setTitle(QStringLiteral("Cost per department"));
  pCostsLayout->addWidget(m_pCostSummary, 0, 0, 1, 2);
  pCostsLayout->addWidget(MakeChartView(m_pCostChart, pCosts), 1, 0);
  pCostsLayout->addWidget(m_pDepartmentTable, 1, 1);
  pCostsLayout->addWidget(m_pPeopleTable, 2, 0);
  pCostsLayout->addWidget(m_pDestinationTable, 2, 1);
  pCostsLayout->setRowStretch(1, 3);
  pCostsLayout->setRowStretch(2, 2);
  m_pPages->addTab(pCosts, QStringLiteral("Costs"));

  QStringList definitions;
  for (const std::string &asText : ReportDefinitionsText()) definitions << Utf8(asText);
  auto *pDefinitions = new QLabel(definitions.join(QStringLiteral("\n\n")));
  pDefinitions->setObjectName(QStringLiteral("Definitions"));
  pDefinitions->setWordWrap(true);
  pDefinitions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pDefinitions->setMargin(8);
  pDefinitions->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto *pDefinitionsArea = new QScrollArea(m_pPages);
  pDefinitionsArea->setWidget(pDefinitions);
  pDefinitionsArea->setWidgetResizable(true);
  pDefinitionsArea->setFrameShape(QFrame::NoFrame);
  m_pPages->addTab(pDefinitionsArea, QStringLiteral("Definitions"));

  // The progress and the buttons.
  m_pProgress = new QProgressBar(this);
  m_pProgress->setObjectName(QStringLiteral("Progress"));
  m_pProgress->setMinimumWidth(160);
  m_pProgress->setMaximumWidth(240);
  m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_pCancel->setObjectName(QStringLiteral("CancelButton"));
  connect(m_pCancel, &QPushButton::clicked, this, &TReportForm::Cancel);
  m_pStatus = new QLabel(this);
  m_pStatus->setObjectName(QStringLiteral("StatusText"));
  m_pStatus->setMinimumWidth(80);
  m_pSave = new QPushButton(QStringLiteral("Save as web page..."), this);
  m_pSave->setObjectName(QStringLiteral("SaveButton"));
  m_pSave->setWhatsThis(QStringLiteral("Writes the report shown as one web page, as the command line's --html does."));
  connect(m_pSave, &QPushButton::clicked, this, &TReportForm::SaveAsWebPage);
  m_pClose = new QPushButton(QStringLiteral("Close"), this);
  m_pClose->setObjectName(QStringLiteral("CloseButton"));
  connect(m_pClose, &QPushButton::clicked, this, &QWidget::close);
  auto *pEscape = new QAction(this);
  pEscape->setShortcut(QKeySequence(Qt::Key_Escape));
  pEscape->setShortcutContext(Qt::WindowShortcut);
  connect(pEscape, &QAction::triggered, this, &QWidget::close);
  addAction(pEscape);
  auto *pBottom = new QHBoxLayout;
  pBottom->addWidget(m_pProgress);
  pBottom->addWidget(m_pCancel);
  pBottom->addWidget(m_pStatus, 1);
  pBottom->addWidget(m_pSave);
  pBottom->addWidget(m_pClose);

  auto *pLayout = new QVBoxLayout(this);
  pLayout->addWidget(m_pSourceText);
  pLayout->addLayout(pFilters);
  pLayout->addWidget(m_pFilterText);
  pLayout->addWidget(m_pPages, 1);
  pLayout->addLayout(pBottom);

  FillUnitBox();
  ShowNoReport();
  SetComputing(false);
  resize(900, 640);
}

TReportForm::~TReportForm() {
  // The worker drops its result once it sees the cancel; it holds nothing of
  // the window.
  if (m_pWatcher != nullptr) m_pWatcher->future().cancel();
}

QLabel *TReportForm::Figure(const std::string &asCaption) const {
  for (const auto &[asName, pLabel] : m_Figures) {
    if (asName == asCaption) return pLabel;
  }
  return nullptr;
}

void TReportForm::SetDataFile(const std::string &asPath) {
  if (asPath == m_asFile) return;
  Cancel();
  m_asFile = asPath;
  m_pSourceText->setText(QStringLiteral("Data file: ") + ToQ(asPath));
  // The first report of a file covers all of it, so that the unit box
  // offers every unit of the file.
  m_Units.clear();
  FillUnitBox();
  m_pFrom->clear();
  m_pTo->clear();
  m_Shown.reset();
  ShowNoReport();
  m_pStatus->clear();
  if (m_sSaveFolder.isEmpty()) m_sSaveFolder = QFileInfo(ToQ(asPath)).absolutePath();
  if (!asPath.empty()) Compute();
}

bool TReportForm::Compute() {
  if (m_asFile.empty()) return false;
  ReportFilter filter;
  std::string asProblem;
  if (!ParseReportPeriod(FromQ(m_pFrom->text()), FromQ(m_pTo->text()), filter, asProblem)) {
    ErrorBox(this, asProblem);
    ReportFilter probe;
    std::string asIgnored;
    QLineEdit *pWrong = ParseReportPeriod(FromQ(m_pFrom->text()), {}, probe, asIgnored) ? m_pTo : m_pFrom;
    pWrong->setFocus();
    pWrong->selectAll();
    return false;
  }
  filter.units = ReportUnitFilter(m_Units, m_pUnit->currentIndex());
  Start(filter);
  return true;
}

void TReportForm::Start(const ReportFilter &filter) {
  // A computation still running is dropped: its watcher goes, and with it
  // every signal of it.
  if (m_pWatcher != nullptr) {
    m_pWatcher->future().cancel();
    m_pWatcher->disconnect(this);
    m_pWatcher->deleteLater();
    m_pWatcher = nullptr;
  }
  m_pWatcher = new QFutureWatcher<ReportOutcome>(this);
  connect(m_pWatcher, &QFutureWatcherBase::progressRangeChanged, m_pProgress, &QProgressBar::setRange);
  connect(m_pWatcher, &QFutureWatcherBase::progressValueChanged, m_pProgress, &QProgressBar::setValue);
  connect(m_pWatcher, &QFutureWatcherBase::finished, this, &TReportForm::Finished);
  m_pProgress->setRange(0, 0);   // busy until the total is known
  SetComputing(true);
  m_pStatus->setText(QStringLiteral("Computing the report..."));

  const Computer compute = m_Compute;
  const std::vector<std::string> files = {m_asFile};
  const std::string asTariffs = m_asTariffs, asDirectory = m_asDirectory;
  m_pWatcher->setFuture(QtConcurrent::run([compute, files, filter, asTariffs, asDirectory](QPromise<ReportOutcome> &promise) {
    bool bRanged = false;
    ReportOptions options;
    options.progress = [&promise, &bRanged](uint64_t uiDone, uint64_t uiTotal) {
      if (uiTotal > 0) {
        if (!bRanged) promise.setProgressRange(0, kProgressSteps);
        bRanged = true;
        const double dShare = static_cast<double>(std::min(uiDone, uiTotal)) / static_cast<double>(uiTotal);
        promise.setProgressValue(static_cast<int>(dShare * kProgressSteps));
      }
      return !promise.isCanceled();
    };
    ReportOutcome outcome;
    try {
      outcome = compute(files, filter, options);
      if (outcome.eResult == EReportResult::kDone && !asTariffs.empty() && !promise.isCanceled()) {
        // The files are read here, at each computation: a tariff file
        // changed meanwhile counts.
        std::string asProblem;
        std::unique_ptr<CRating> pRating = LoadReportRating(asTariffs, asDirectory, asProblem);
        if (!pRating || !AddReportCosts(outcome.report, files, filter, *pRating, asProblem)) {
          outcome = ReportOutcome{};
          outcome.asMessage = asProblem;
        }
      }
    } catch (const std::bad_alloc &) {
      outcome = ReportOutcome{};
      outcome.asMessage = SystemErrorText(ENOMEM);
    } catch (const std::exception &error) {
      outcome = ReportOutcome{};
      outcome.asMessage = error.what();
    }
    promise.addResult(std::move(outcome));
  }));
}

void TReportForm::Cancel() {
  if (m_pWatcher != nullptr) m_pWatcher->future().cancel();
}

void TReportForm::Finished() {
  const QFuture<ReportOutcome> future = m_pWatcher->future();
  m_pWatcher->deleteLater();
  m_pWatcher = nullptr;
  SetComputing(false);
  if (future.isCanceled() || future.resultCount() == 0) {
    m_pStatus->setText(QStringLiteral("Cancelled."));
  } else {
    const ReportOutcome outcome = future.result();
    switch (outcome.eResult) {
      case EReportResult::kDone:
        ShowReport(outcome.report);
        m_Shown = outcome.report;
        m_Units = MergeReportUnits(m_Units, outcome.report.units);
        FillUnitBox();
        m_pStatus->setText(QStringLiteral("Computed."));
        break;
      case EReportResult::kCancelled:
        m_pStatus->setText(QStringLiteral("Cancelled."));
        break;
      case EReportResult::kFailed:
        m_pStatus->setText(Utf8(outcome.asMessage));
        ErrorBox(this, outcome.asMessage);
        break;
    }
  }
  m_pSave->setEnabled(m_Shown.has_value());
  emit computationEnded();
}

void TReportForm::SetComputing(bool bComputing) {
  m_bComputing = bComputing;
  m_pProgress->setVisible(bComputing);
  m_pCancel->setVisible(bComputing);
  m_pSave->setEnabled(!bComputing && m_Shown.has_value());
}

void TReportForm::FillUnitBox() {
  const QString sCurrent = m_pUnit->currentIndex() > 0 ? m_pUnit->currentText() : QString();
  m_pUnit->clear();
  m_pUnit->addItem(QStringLiteral("All units"));
  for (const std::string &asUnit : m_Units) m_pUnit->addItem(Utf8(asUnit));
  const int iCurrent = sCurrent.isEmpty() ? 0 : m_pUnit->findText(sCurrent);
  m_pUnit->setCurrentIndex(std::max(iCurrent, 0));
}

void TReportForm::ShowNoReport() {
  for (const auto &figure : m_Figures) figure.second->setText(QString(QChar(0x2013)));
  m_pFilterText->setText(QStringLiteral("No report yet."));
  for (QTableWidget *pTable : {m_pUnitTable, m_pDirectionTable, m_pCallingTable, m_pCalledTable, m_pCauseTable}) {
    pTable->setRowCount(0);
    FitColumns(pTable);
  }
  for (QChart *pChart : {m_pHourChart, m_pDayChart, m_pUnitChart, m_pDurationChart, m_pCostChart}) ClearChart(pChart);
  for (QTableWidget *pTable : {m_pDepartmentTable, m_pPeopleTable, m_pDestinationTable}) {
    pTable->setRowCount(0);
    FitColumns(pTable);
  }
  m_pCostSummary->clear();
}

void TReportForm::ShowReport(const Report &report) {
  for (const ReportFigure &figure : ReportTotalsFigures(report)) {
    if (QLabel *pLabel = Figure(figure.asCaption)) pLabel->setText(QString::fromStdString(figure.asValue));
  }
  m_pFilterText->setText(Utf8(ReportFilterText(report.filter)));
  FillTables(report);
  FillCharts(report);
  FillCosts(report);
}

void TReportForm::FillCosts(const Report &report) {
  ClearChart(m_pCostChart);
  for (QTableWidget *pTable : {m_pDepartmentTable, m_pPeopleTable, m_pDestinationTable}) pTable->setRowCount(0);
  if (!report.costs) {
    m_pCostSummary->setText(m_asTariffs.empty() ? QStringLiteral("No tariff file: choose one with \"Tariffs...\".")
                                                : QStringLiteral("No costs."));
    for (QTableWidget *pTable : {m_pDepartmentTable, m_pPeopleTable, m_pDestinationTable}) FitColumns(pTable);
    return;
  }
  const ReportCosts &costs = *report.costs;
  m_pCostSummary->setText(Utf8(ReportCostSummary(costs)));
  const auto fill = [&](QTableWidget *pTable, const std::vector<ReportCostRow> &rows, bool bDepartment) {
    pTable->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      QStringList cells = {Utf8(rows[r].name)};
      if (bDepartment) cells << Utf8(rows[r].department);
      cells << Count(rows[r].cost.rated) << Utf8(BilledMinutesText(rows[r].cost.billedSeconds))
            << Utf8(MoneyText(rows[r].cost.cost, costs.decimals));
      FillRow(pTable, static_cast<int>(r), cells, bDepartment ? 2 : 1);
    }
    FitColumns(pTable);
  };
  fill(m_pDepartmentTable, costs.departments, false);
  fill(m_pPeopleTable, costs.people, true);
  fill(m_pDestinationTable, costs.destinations, false);
  auto *pSet = new QBarSet(Utf8(costs.currency));
  QStringList names;
  double dMaximum = 0;
  for (const ReportCostRow &row : costs.departments) {
    // In the currency's unit, for the bars only.
    const double dValue = static_cast<double>(std::max<int64_t>(row.cost.cost, 0)) / std::pow(10.0, costs.decimals);
    *pSet << dValue;
    dMaximum = std::max(dMaximum, dValue);
    names << Utf8(row.name);
  }
  auto *pSeries = new QBarSeries;
  pSeries->append(pSet);
  m_pCostChart->addSeries(pSeries);
  auto *pAxisX = new QBarCategoryAxis;
  pAxisX->append(names);
  m_pCostChart->addAxis(pAxisX, Qt::AlignBottom);
  pSeries->attachAxis(pAxisX);
  QValueAxis *pAxisY = AmountAxis(dMaximum, Utf8(costs.currency));
  m_pCostChart->addAxis(pAxisY, Qt::AlignLeft);
  pSeries->attachAxis(pAxisY);
  m_pCostChart->legend()->hide();
}

void TReportForm::SetCostFiles(const std::string &asTariffs, const std::string &asDirectory) {
  m_asTariffs = asTariffs;
  m_asDirectory = asTariffs.empty() ? std::string() : asDirectory;
}

bool TReportForm::ChooseCostFiles() {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("TariffsDialog"));
  dialog.setWindowTitle(QStringLiteral("Tariffs"));
  auto *pTariffs = new QLineEdit(ToQ(m_asTariffs), &dialog);
  pTariffs->setObjectName(QStringLiteral("TariffFileBox"));
  auto *pDirectory = new QLineEdit(ToQ(m_asDirectory), &dialog);
  pDirectory->setObjectName(QStringLiteral("DirectoryFileBox"));
  auto *pForm = new QFormLayout;
  for (auto [pCaption, pBox] : {std::pair{"&Tariff file:", pTariffs}, std::pair{"&Directory of extensions:", pDirectory}}) {
    pBox->setMinimumWidth(360);
    auto *pRow = new QHBoxLayout;
    pRow->addWidget(pBox, 1);
    auto *pBrowse = new QPushButton(QStringLiteral("Browse..."), &dialog);
    QLineEdit *pTarget = pBox;
    connect(pBrowse, &QPushButton::clicked, &dialog, [&dialog, pTarget] {
      const QString sChosen = AskFileName(&dialog, EFileDialog::kOpenFile, QStringLiteral("Open"),
                                          QFileInfo(pTarget->text()).absolutePath(), QStringLiteral("All files (*)"));
      if (!sChosen.isEmpty()) pTarget->setText(sChosen);
    });
    pRow->addWidget(pBrowse);
    pForm->addRow(QString::fromLatin1(pCaption), pRow);
  }
  auto *pNote = new QLabel(QStringLiteral("Leave the tariff file empty for a report without costs."), &dialog);
  auto *pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(pButtons, &QDialogButtonBox::accepted, &dialog, [&] {
    std::string asProblem;
    if (!CheckReportCostFiles(FromQ(pTariffs->text().trimmed()), FromQ(pDirectory->text().trimmed()), asProblem)) {
      ErrorBox(&dialog, asProblem);
      return;
    }
    dialog.accept();
  });
  connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto *pLayout = new QVBoxLayout(&dialog);
  pLayout->addLayout(pForm);
  pLayout->addWidget(pNote);
  pLayout->addWidget(pButtons);
  if (dialog.exec() != QDialog::Accepted) return false;
  SetCostFiles(FromQ(pTariffs->text().trimmed()), FromQ(pDirectory->text().trimmed()));
  if (m_SaveCostFiles) m_SaveCostFiles(m_asTariffs, m_asDirectory);
  if (!m_asFile.empty() && !m_bComputing) Compute();
  return true;
}

void TReportForm::FillTables(const Report &report) {
  m_pUnitTable->setRowCount(static_cast<int>(report.units.size()));
  for (std::size_t i = 0; i < report.units.size(); ++i) {
    const ReportUnit &unit = report.units[i];
    QStringList cells = {Utf8(unit.name)};
    cells << CountCells(unit.counts);
    cells << Count(unit.longestSeconds)
          << (unit.busyHour.empty() ? QStringLiteral("-") : QString::fromStdString(unit.busyHour))
          << QString::fromStdString(ReportErlangs(unit.busyHourSeconds)) << Count(unit.peakSimultaneous);
    FillRow(m_pUnitTable, static_cast<int>(i), cells);
  }
  FitColumns(m_pUnitTable);

  m_pDirectionTable->setRowCount(kReportDirections);
  for (int i = 0; i < kReportDirections; ++i) {
    const ReportDirectionRow &row = report.directions[static_cast<std::size_t>(i)];
    QStringList cells = {Utf8(row.name)};
    cells << CountCells(row.counts);
    FillRow(m_pDirectionTable, i, cells);
  }
  FitColumns(m_pDirectionTable);

  for (auto [pTable, pList] : {std::pair{m_pCallingTable, &report.topCalling},
                               std::pair{m_pCalledTable, &report.topCalled}}) {
    pTable->setRowCount(static_cast<int>(pList->size()));
    for (std::size_t i = 0; i < pList->size(); ++i) {
      const ReportNumber &number = (*pList)[i];
      FillRow(pTable, static_cast<int>(i), {Utf8(number.number), Count(number.calls), MinutesOf(number.goodSeconds)});
    }
    FitColumns(pTable);
  }

  m_pCauseTable->setRowCount(static_cast<int>(report.causes.size()));
  for (std::size_t i = 0; i < report.causes.size(); ++i) {
    const ReportCause &cause = report.causes[i];
    FillRow(m_pCauseTable, static_cast<int>(i),
            {cause.text.empty() ? QStringLiteral("(no cause)") : Utf8(cause.text), Count(cause.calls)});
  }
  FitColumns(m_pCauseTable);
}

void TReportForm::FillCharts(const Report &report) {
  // Calls per hour of the day, with the traffic of those hours.
  ClearChart(m_pHourChart);
  auto *pHourCalls = new QBarSet(QStringLiteral("Calls"));
  auto *pHourTraffic = new QLineSeries;
  pHourTraffic->setName(QStringLiteral("Erlangs"));
  pHourTraffic->setPointsVisible(true);
  QStringList hourNames;
  uint64_t uiMostCalls = 0;
  double dMostTraffic = 0;
  for (const ReportHourRow &row : report.hours) {
    *pHourCalls << static_cast<double>(row.calls);
    const double dErlangs = static_cast<double>(row.trafficSeconds) / 3600.0;
    pHourTraffic->append(row.hour, dErlangs);
    hourNames << QStringLiteral("%1").arg(row.hour, 2, 10, QLatin1Char('0'));
    uiMostCalls = std::max(uiMostCalls, row.calls);
    dMostTraffic = std::max(dMostTraffic, dErlangs);
  }
  auto *pHourBars = new QBarSeries;
  pHourBars->append(pHourCalls);
  m_pHourChart->addSeries(pHourBars);
  m_pHourChart->addSeries(pHourTraffic);
  auto *pHourAxis = new QBarCategoryAxis;
  pHourAxis->append(hourNames);
  pHourAxis->setTitleText(QStringLiteral("Hour of the day"));
  m_pHourChart->addAxis(pHourAxis, Qt::AlignBottom);
  QValueAxis *pHourCallAxis = CountAxis(uiMostCalls, QStringLiteral("Calls"));
  m_pHourChart->addAxis(pHourCallAxis, Qt::AlignLeft);
  QValueAxis *pHourTrafficAxis = AmountAxis(dMostTraffic, QStringLiteral("Erlangs"));
  m_pHourChart->addAxis(pHourTrafficAxis, Qt::AlignRight);
  pHourBars->attachAxis(pHourAxis);
  pHourBars->attachAxis(pHourCallAxis);
  pHourTraffic->attachAxis(pHourAxis);
  pHourTraffic->attachAxis(pHourTrafficAxis);

  // Calls and minutes per day: a day is its number from the first day, and
  // the dates stand under whole days.
  ClearChart(m_pDayChart);
  const std::vector<ReportDayPoint> days = ReportDaySeries(report);
  const ReportDay first = days.empty() ? 0 : days.front().day;
  const int64_t iSpan = days.empty() ? 0 : days.back().day - first;
  auto *pDayCalls = new QLineSeries;
  pDayCalls->setName(QStringLiteral("Calls"));
  auto *pDayMinutes = new QLineSeries;
  pDayMinutes->setName(QStringLiteral("Minutes"));
  uint64_t uiMostDayCalls = 0;
  double dMostMinutes = 0;
  for (const ReportDayPoint &point : days) {
    const auto dDay = static_cast<double>(point.day - first);
    pDayCalls->append(dDay, static_cast<double>(point.calls));
    pDayMinutes->append(dDay, point.minutes);
    uiMostDayCalls = std::max(uiMostDayCalls, point.calls);
    dMostMinutes = std::max(dMostMinutes, point.minutes);
  }
  for (QLineSeries *pSeries : {pDayCalls, pDayMinutes}) {
    pSeries->setPointsVisible(days.size() <= 62);
    m_pDayChart->addSeries(pSeries);
  }
  auto *pDayAxis = new QCategoryAxis;
  pDayAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Half a day on each side, so that one day is a point in the middle.
  pDayAxis->setStartValue(-0.5);
  pDayAxis->setRange(-0.5, static_cast<double>(iSpan) + 0.5);
  for (const int64_t iDay : ReportDayTicks(iSpan, 7)) {
    pDayAxis->append(QString::fromStdString(ReportDateText(first + iDay)), static_cast<double>(iDay));
  }
  pDayAxis->setTitleText(QStringLiteral("Day"));
  m_pDayChart->addAxis(pDayAxis, Qt::AlignBottom);
  QValueAxis *pDayCallAxis = CountAxis(uiMostDayCalls, QStringLiteral("Calls"));
  m_pDayChart->addAxis(pDayCallAxis, Qt::AlignLeft);
  QValueAxis *pDayMinuteAxis = AmountAxis(dMostMinutes, QStringLiteral("Minutes"));
  m_pDayChart->addAxis(pDayMinuteAxis, Qt::AlignRight);
  pDayCalls->attachAxis(pDayAxis);
  pDayCalls->attachAxis(pDayCallAxis);
  pDayMinutes->attachAxis(pDayAxis);
  pDayMinutes->attachAxis(pDayMinuteAxis);

  // Good and failed calls per unit, the first unit at the top.
  ClearChart(m_pUnitChart);
  auto *pGood = new QBarSet(QStringLiteral("Good"));
  auto *pFailed = new QBarSet(QStringLiteral("Failed"));
  auto *pUnknown = new QBarSet(QStringLiteral("Unknown"));
  QStringList unitNames;
  uint64_t uiMostUnitCalls = 0, uiUnknown = 0;
  for (auto unit = report.units.rbegin(); unit != report.units.rend(); ++unit) {
    *pGood << static_cast<double>(unit->counts.good);
    *pFailed << static_cast<double>(unit->counts.failed);
    *pUnknown << static_cast<double>(unit->counts.unknown);
    unitNames << Utf8(unit->name);
    uiMostUnitCalls = std::max(uiMostUnitCalls, unit->counts.calls);
    uiUnknown += unit->counts.unknown;
  }
  auto *pUnitBars = new QHorizontalStackedBarSeries;
  pUnitBars->append(pGood);
  pUnitBars->append(pFailed);
  // Calls of other results are shown only where there are any.
  if (uiUnknown > 0) {
    pUnitBars->append(pUnknown);
  } else {
    delete pUnknown;
  }
  m_pUnitChart->addSeries(pUnitBars);
  auto *pUnitAxis = new QBarCategoryAxis;
  pUnitAxis->append(unitNames);
  m_pUnitChart->addAxis(pUnitAxis, Qt::AlignLeft);
  QValueAxis *pUnitCallAxis = CountAxis(uiMostUnitCalls, QStringLiteral("Calls"));
  m_pUnitChart->addAxis(pUnitCallAxis, Qt::AlignBottom);
  pUnitBars->attachAxis(pUnitAxis);
  pUnitBars->attachAxis(pUnitCallAxis);

  // The durations of good calls, the shortest at the top (horizontal bars
  // keep every label whole in a narrow window).
  ClearChart(m_pDurationChart);
  auto *pDurations = new QBarSet(QStringLiteral("Good calls"));
  QStringList bucketNames;
  uint64_t uiMostBucket = 0;
  for (auto bucket = report.durations.rbegin(); bucket != report.durations.rend(); ++bucket) {
    *pDurations << static_cast<double>(bucket->calls);
    bucketNames << Utf8(bucket->label);
    uiMostBucket = std::max(uiMostBucket, bucket->calls);
  }
  auto *pDurationBars = new QHorizontalBarSeries;
  pDurationBars->append(pDurations);
  m_pDurationChart->addSeries(pDurationBars);
  auto *pBucketAxis = new QBarCategoryAxis;
  pBucketAxis->append(bucketNames);
  pBucketAxis->setTitleText(QStringLiteral("Duration"));
  m_pDurationChart->addAxis(pBucketAxis, Qt::AlignLeft);
  QValueAxis *pBucketCallAxis = CountAxis(uiMostBucket, QStringLiteral("Calls"));
  m_pDurationChart->addAxis(pBucketCallAxis, Qt::AlignBottom);
  pDurationBars->attachAxis(pBucketAxis);
  pDurationBars->attachAxis(pBucketCallAxis);
}

void TReportForm::SaveAsWebPage() {
  if (!m_Shown || m_bComputing) return;
  QString sChosen;
  for (;;) {
    sChosen = AskFileName(this, EFileDialog::kSaveFile, QStringLiteral("Save as web page"), m_sSaveFolder,
                          kWebPageFilter);
    if (sChosen.isEmpty()) return;
    // A name without an extension gets ".html"; the question is about the file that is written,
    // and "No" goes back to the file dialog.
    sChosen = ToQ(DefaultExtension(FromQ(sChosen), ".html"));
    const QFileInfo chosen(sChosen);
    if (!chosen.exists() && !chosen.isSymLink()) break;
    if (AskYesNo(this, "Specified file\r\n" + FromQ(sChosen) + "\r\nexists!\r\nOverwrite it?")) break;
  }
  m_sSaveFolder = QFileInfo(sChosen).absolutePath();
  std::string asError;
  bool bSaved = false;
  try {
    std::ostringstream page;
    WriteReportHtml(*m_Shown, page);
    bSaved = SaveReportFile(FromQ(sChosen), page.str(), asError);
  } catch (const std::bad_alloc &) {
    asError = SystemErrorText(ENOMEM);
  }
  if (!bSaved) {
    const std::string asMessage = FromQ(sChosen) + ": " + asError;
    m_pStatus->setText(ToQ(asMessage));
    ErrorBox(this, asMessage);
    return;
  }
  m_pStatus->setText(QStringLiteral("Saved as ") + sChosen);
}

void TReportForm::closeEvent(QCloseEvent *pEvent) {
  Cancel();
  QWidget::closeEvent(pEvent);
}

}  // namespace qel::ui
