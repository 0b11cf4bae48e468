#include "extract/ui/MeterDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "extract/ui/Placement.h"
#include "extract/ui/Prompts.h"

namespace qel::ui {

std::atomic<bool> CExportRunner::s_bBusy{false};
std::atomic<int64_t> CExportRunner::s_iLongestStall{0};

TMeterDialog::TMeterDialog(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("TMeterDialog"));
  setWindowTitle(QStringLiteral("Export"));
  setWindowModality(Qt::ApplicationModal);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pLayout = new QVBoxLayout(this);
  pLayout->addWidget(new QLabel(QStringLiteral("Exporting records..."), this));
  m_pBar = new QProgressBar(this);
  m_pBar->setRange(0, 100);
  m_pBar->setValue(0);
  m_pBar->setMinimumWidth(320);
  pLayout->addWidget(m_pBar);
}

void TMeterDialog::ShowOver(QWidget *pOver) {
  adjustSize();
  CentreOver(this, pOver);
  SetProgress(0, 0);
  show();
}

namespace {

void SetScaledProgress(QProgressBar *pBar, uint64_t uiPosition, uint64_t uiRange) {
  // The bar counts in steps of at most INT_MAX; the file may grow past its range.
  const uint64_t uiMax = std::max<uint64_t>(uiRange, uiPosition);
  const uint64_t uiScale = uiMax / 1000000 + 1;
  pBar->setRange(0, static_cast<int>(uiMax / uiScale));
  pBar->setValue(static_cast<int>(uiPosition / uiScale));
}

}  // namespace

void TMeterDialog::SetProgress(uint64_t uiPosition, uint64_t uiRange) { SetScaledProgress(m_pBar, uiPosition, uiRange); }

void TMeterDialog::closeEvent(QCloseEvent *pEvent) { pEvent->ignore(); }

TReadMeter::TReadMeter(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("TReadMeter"));
  setWindowTitle(QStringLiteral("Open"));
  setWindowModality(Qt::ApplicationModal);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pLayout = new QVBoxLayout(this);
  pLayout->addWidget(new QLabel(QStringLiteral("Reading records..."), this));
  m_pBar = new QProgressBar(this);
  m_pBar->setRange(0, 100);
  m_pBar->setValue(0);
  m_pBar->setMinimumWidth(320);
  pLayout->addWidget(m_pBar);
  auto *pCancel = new QPushButton(QStringLiteral("Cancel"), this);
  pCancel->setObjectName(QStringLiteral("CancelButton"));
  pCancel->setAutoDefault(false);
  m_pCancel = pCancel;
  auto *pButtons = new QHBoxLayout;
  pButtons->addStretch(1);
  pButtons->addWidget(pCancel);
  pLayout->addLayout(pButtons);
  connect(pCancel, &QPushButton::clicked, this, &TReadMeter::Cancel);
}

void TReadMeter::ShowFor(QWidget *pOver, SummaryPassControl &control) {
  m_pControl = &control;
  // The window it belongs to takes no input while reading; this one does.
  setEnabled(true);
  m_pCancel->setEnabled(!control.bCancel.load());
  Refresh();
  adjustSize();
  CentreOver(this, pOver);
  show();
}

void TReadMeter::Refresh() {
  if (m_pControl == nullptr) return;
  SetScaledProgress(m_pBar, m_pControl->uiRead.load(std::memory_order_relaxed),
                    m_pControl->uiPlanned.load(std::memory_order_relaxed));
}

void TReadMeter::Finish() {
  m_pControl = nullptr;
  hide();
}

void TReadMeter::Cancel() {
  if (m_pControl != nullptr) m_pControl->bCancel.store(true);
  m_pCancel->setEnabled(false);
}

void TReadMeter::closeEvent(QCloseEvent *pEvent) {
  // Closed by the operator: the reading ends; the dialog goes when it has.
  Cancel();
  pEvent->ignore();
}

void TReadMeter::reject() { Cancel(); }

namespace {

EExistingFile ToEngine(EExistingAnswer eAnswer) {
  switch (eAnswer) {
    case EExistingAnswer::kOverwrite:
      return EExistingFile::kOverwrite;
    case EExistingAnswer::kAppend:
      return EExistingFile::kAppend;
    case EExistingAnswer::kCancel:
      break;
  }
  return EExistingFile::kCancel;
}

// What the worker shares with the main thread.
struct SRunState {
  std::atomic<uint64_t> uiPosition{0};
  std::atomic<uint64_t> uiRange{0};
  std::atomic<bool> bStarted{false};
  std::atomic<bool> bDone{false};
  ExportOutcome outcome;
};

}  // namespace

bool RunInBackground(const std::function<void()> &work) {
  std::atomic<bool> bDone{false};
  bool bCompleted = false;
  QEventLoop loop;
  std::unique_ptr<QThread> pWorker(QThread::create([&] {
    try {
      work();
      bCompleted = true;
    } catch (...) {
    }
    bDone.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  }));
  pWorker->start();
  loop.exec();
  while (!bDone.load(std::memory_order_acquire)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  pWorker->wait();
  return bCompleted;
}

ExportOutcome CExportRunner::Run(CExtractorEngine &engine, const ExportRequest &request, TMeterDialog &meter,
                                 QWidget *pParent) {
  if (s_bBusy.exchange(true)) {
    ExportOutcome busy;
    busy.eStatus = EExportStatus::kCancelled;
    return busy;
  }
  auto pState = std::make_shared<SRunState>();
  QObject context;   // lives on the main thread: the target of the hand-overs
  QEventLoop loop;
  ExportCallbacks callbacks;
  callbacks.askExisting = [&context, pParent](const std::string &asPath) {
    EExistingFile eAnswer = EExistingFile::kCancel;
    QMetaObject::invokeMethod(
        &context, [&] { eAnswer = ToEngine(AskExistingFile(pParent, ToQ(asPath))); }, Qt::BlockingQueuedConnection);
    return eAnswer;
  };
  // Called for every record: one relaxed store, the range only when it changes.
  callbacks.progress = [pState](uint64_t uiPosition, uint64_t uiRange) {
    pState->uiPosition.store(uiPosition, std::memory_order_relaxed);
    if (pState->uiRange.load(std::memory_order_relaxed) != uiRange) {
      pState->uiRange.store(uiRange, std::memory_order_relaxed);
    }
    if (!pState->bStarted.load(std::memory_order_relaxed)) pState->bStarted.store(true, std::memory_order_release);
  };

  std::unique_ptr<QThread> pWorker(QThread::create([&engine, &request, callbacks, pState, &loop] {
    pState->outcome = engine.Export(request, callbacks);
    pState->bDone.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  }));
  pWorker->setObjectName(QStringLiteral("TConvertThread"));

  QElapsedTimer sinceTick;
  int64_t iLongest = 0;
  QTimer refresh;
  refresh.setInterval(TMeterDialog::kRefreshMilliseconds);
  QObject::connect(&refresh, &QTimer::timeout, &context, [&] {
    if (sinceTick.isValid()) iLongest = std::max<int64_t>(iLongest, sinceTick.elapsed() - TMeterDialog::kRefreshMilliseconds);
    sinceTick.restart();
    if (!pState->bStarted.load(std::memory_order_acquire)) return;
    if (!meter.isVisible()) meter.ShowOver(pParent);
    meter.SetProgress(pState->uiPosition.load(std::memory_order_relaxed),
                      pState->uiRange.load(std::memory_order_relaxed));
  });
  refresh.start();
  sinceTick.start();
  pWorker->start();
  loop.exec();
  // An application that is quitting leaves nested loops at once: keep serving
  // the worker's hand-overs until it has ended.
  while (!pState->bDone.load(std::memory_order_acquire)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  pWorker->wait();
  refresh.stop();
  meter.SetProgress(pState->uiPosition.load(), pState->uiRange.load());
  if (meter.isVisible()) meter.hide();
  s_iLongestStall.store(iLongest);
  s_bBusy.store(false);
  return pState->outcome;
}

}  // namespace qel::ui
