// TMeterDialog: the modal progress of an export's record pass. The pass runs
// on a worker thread (TConvertThread) and only publishes its position; the
// dialog reads it a few dozen times a second, so that the window stays
// responsive without being asked to process messages after every record.
#pragma once

#include <QDialog>
#include <QProgressBar>

#include <atomic>
#include <cstdint>
#include <functional>

#include "extract/ExtractorEngine.h"
#include "extract/SummaryPass.h"

class QAbstractButton;

namespace qel::ui {

class TMeterDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TMeterDialog(QWidget *pParent = nullptr);

  // Shows the dialog modally (without blocking) centred over pOver, inside the
  // screen's work area.
  void ShowOver(QWidget *pOver);
  void SetProgress(uint64_t uiPosition, uint64_t uiRange);
  QProgressBar *Bar() const noexcept { return m_pBar; }

  // How often the position is read while a pass runs.
  static constexpr int kRefreshMilliseconds = 30;

 protected:
  void closeEvent(QCloseEvent *pEvent) override;   // the pass cannot be interrupted
  void reject() override {}

 private:
  QProgressBar *m_pBar;
};

// TReadMeter: the progress of reading a data file into the summary, with
// "Cancel" (closing the window or Escape cancels as well). The reading runs on
// a worker thread; the dialog shows its progress from the pass's control.
class TReadMeter : public QDialog {
  Q_OBJECT
 public:
  explicit TReadMeter(QWidget *pParent = nullptr);
  // Shows the dialog (modal, without blocking) over pOver for the control's
  // pass; "Cancel" sets its bCancel.
  void ShowFor(QWidget *pOver, SummaryPassControl &control);
  // Reads the control's progress into the bar.
  void Refresh();
  // Hides the dialog and forgets the control.
  void Finish();
  QProgressBar *Bar() const noexcept { return m_pBar; }
  QAbstractButton *CancelButton() const noexcept { return m_pCancel; }

  // A reading that has not ended after this long shows the dialog.
  static constexpr int kShowAfterMilliseconds = 400;

 protected:
  void closeEvent(QCloseEvent *pEvent) override;
  void reject() override;

 private:
  void Cancel();

  QProgressBar *m_pBar;
  QAbstractButton *m_pCancel;
  SummaryPassControl *m_pControl = nullptr;
};

// Runs one export with progress: the engine's export run on a worker thread;
// the overwrite question is handed to the main thread and answered there; the
// progress dialog is shown once the record pass starts and hidden when it
// ends. Returns when the run has ended; the event loop runs meanwhile.
class CExportRunner {
 public:
  static ExportOutcome Run(CExtractorEngine &engine, const ExportRequest &request, TMeterDialog &meter,
                           QWidget *pParent);
  // True while a run is in progress (the main window defers closing).
  static bool Busy() noexcept { return s_bBusy.load(); }
  // Longest pause of the main thread's event loop during the last run, in
  // milliseconds, as seen by the progress refresh (benchmarks).
  static int64_t LastLongestStall() noexcept { return s_iLongestStall.load(); }

 private:
  static std::atomic<bool> s_bBusy;
  static std::atomic<int64_t> s_iLongestStall;
};

// Runs the work on a worker thread while the main thread's event loop keeps
// running (windows repaint, timers fire); returns when it has ended. The work
// must not touch windows. False when it ended by an exception (no memory).
bool RunInBackground(const std::function<void()> &work);

}  // namespace qel::ui
