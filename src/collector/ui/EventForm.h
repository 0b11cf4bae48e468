// The session trace window of a connection: a read-only text of time-stamped lines,
// bounded by Maximal Events at all times, with "Clear", "Save and clear" and "Save".
#pragma once

#include <QString>
#include <QTimer>

#include <deque>

#include <functional>
#include <string>

#include "collector/ui/DockForm.h"

class QMenu;
class QPlainTextEdit;

namespace qel {

// The file a trace is saved to: the chosen name with its extension replaced by ".log"
// ("trace.txt" -> "trace.log", "trace" -> "trace.log"; a dot in a folder name is not an
// extension).
std::string TraceLogFileName(const std::string &sChosen);

// Whether an event text enters the trace: with Show Dummy off, the exact texts
// "SEND Dummy message" and "RECV Dummy message" do not.
bool TraceTextAccepted(const std::string &sText, bool bShowDummy);

class TEventForm : public TDockableForm {
  Q_OBJECT
 public:
  static constexpr int kDesignedWidth = 700;

  TEventForm(CSessionWindows &windows, int iMaximalEvents, QWidget *pParent);

  // Appends a formed line; the oldest lines go so that at most Maximal Events remain.
  // A burst is shown once per kRefreshMs: lines arriving meanwhile wait (at most Maximal
  // Events of them) and enter the text together.
  void AddTraceLine(const std::string &sLine);
  void FlushPending() const;
  static constexpr int kRefreshMs = 40;
  // Forms the line from the event text (the local date and time, a blank, the text) and
  // appends it, unless it is a dummy message while Show Dummy is off.
  void AddTraceEvent(const std::string &sText, bool bShowDummy);
  // A new Maximal Events: the oldest lines go at once.
  void SetMaximalEvents(int iMaximalEvents);
  void TrimTraceLines() { SetMaximalEvents(m_iMaximalEvents); }
  int MaximalEvents() const { return m_iMaximalEvents; }

  int LineCount() const;
  std::string LineText(int iLine) const;
  QPlainTextEdit *Memo() const { return m_pMemo; }
  QMenu *PopupMenu() const { return m_pPopupMenu; }

  // The context menu's commands.
  void Clear();
  // Shows the save dialog, asks message 16 when the ".log" file exists, writes every line
  // ended by CR LF. False when cancelled, declined or failed (the lines stay).
  bool Save();
  void SaveAndClear();
  // Writes every line ended by CR LF to the file; false with the error text.
  bool WriteLines(const std::string &sPath, std::string &sError) const;

  // The save dialog (tests replace it): the chosen name, empty for Cancel.
  std::function<QString()> chooseFile;

 protected:
  bool eventFilter(QObject *pObject, QEvent *pEvent) override;

 private:
  void ScrollToEndWhenFollowing() const;
  // Removes the oldest lines so that iIncoming more stay within Maximal Events.
  void DropOldestLines(int iIncoming) const;
  QPlainTextEdit *m_pMemo;
  QMenu *m_pPopupMenu;
  mutable std::deque<QString> m_pending;
  // The view follows the newest line until the operator scrolls away from the end; a
  // resize (docking, undocking) does not stop it.
  bool m_bFollowEnd = true;
  QTimer m_refreshTimer;
  int m_iMaximalEvents;
};

}  // namespace qel
