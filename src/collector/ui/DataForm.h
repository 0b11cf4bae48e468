// The call events window of a connection, TDataForm: a table over the bounded store of
// the received records (CCallEventModel), its columns laid out by the shared column
// template, grey rows for calls that were not "Good", cell and header hints, "Clear",
// "Select columns" and the detail dialog.
#pragma once

#include <QTimer>

#include <deque>

#include "Common/FieldFormatter.h"
#include "collector/ui/CallEventColumns.h"
#include "collector/ui/CallEventModel.h"
#include "collector/ui/DockForm.h"

class QHeaderView;
class QLabel;
class QMenu;
class QTableView;

namespace qel {

class TDataForm : public TDockableForm {
  Q_OBJECT
 public:
  static constexpr int kHintDelayMs = 500;
  static constexpr int kHintShowMs = 2500;
  static constexpr int kHintMaxWidth = 180;

  TDataForm(CSessionWindows &windows, CCallEventColumns &columns, int iMaximalRows, QWidget *pParent);
  ~TDataForm() override;

  // Adds the record as the newest row. A burst is shown once per kRefreshMs: records
  // arriving meanwhile wait (at most the row limit of them) and enter the list together.
  void AddCallRecord(const SimpleRecord &record);
  void SetMaximalRows(int iRows);
  void Clear();
  int RowCount() const;
  // Puts the waiting records into the list now.
  void FlushPending() const;
  static constexpr int kRefreshMs = 40;

  // Shows the template's order and widths.
  void ApplyColumnLayout();
  // Sends this window's order and widths to the template (which every window follows).
  void PublishColumnLayout();
  // The layout this window shows (order and widths as in the template's form).
  SColumnLayout CurrentLayout() const;
  // The sum of the shown columns' widths plus a scroll bar, two frames and 5 pixels.
  int ContentWidth() const;

  // "Select columns": the column dialog over the current layout; on OK the template takes
  // it and "Call events setting" is written.
  void SelectColumns();
  // The detail dialog of a row.
  void ShowDetails(int iRow);

  QTableView *ListView() const { return m_pList; }
  QHeaderView *Header() const;
  CCallEventModel *Model() const { return m_pModel; }
  QMenu *RowMenu() const { return m_pRowMenu; }
  QMenu *HeaderMenu() const { return m_pHeaderMenu; }
  // The header hint (tests): its text, its window, the two timers.
  const QString &HintText() const { return m_sHintText; }
  QLabel *HintWindow() const { return m_pHintWindow; }
  QTimer &DelayTimer() { return m_timer; }
  QTimer &HideTimer() { return m_timerHide; }
  void HideHint();
  // The cell hint: the full text when it does not fit its column (with one "W" more).
  QString CellHint(const QModelIndex &index) const;

 protected:
  bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
  void DockedChanged(bool bDocked) override;

 private:
  void HeaderMouseMove(const QPoint &pos);
  // Runs PublishColumnLayout once the header has finished its event.
  void PostPublish();
  void ShowHint();

  CCallEventColumns &m_columns;
  CCallEventModel *m_pModel;
  QTableView *m_pList;
  QMenu *m_pRowMenu;
  QMenu *m_pHeaderMenu;
  QLabel *m_pHintWindow;
  QString m_sHintText;
  QTimer m_timer;
  QTimer m_timerHide;
  bool m_bApplyingLayout = false;
  bool m_bHeaderChanged = false;
  bool m_bPublishPosted = false;
  mutable std::deque<SimpleRecord> m_pending;
  QTimer m_refreshTimer;
};

}  // namespace qel
