// The per-connection windows of the Collector and what the main window drives them
// through: the session trace windows (TEventForm), the call events windows (TDataForm),
// the tabbed hosts (TDockForm) that gather them, the call-events column template shared
// by every call events window and the common view size shared by every floating window
// and host.
//
// Everything runs on the main thread. A connection is named by its address (the key);
// its windows are created on first use (a trace line, a record, a Show command) and
// destroyed by ForgetConnection.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collector/ClientConnection.h"
#include "collector/GeneralSettings.h"
#include "collector/Messages.h"
#include "collector/ui/CallEventColumns.h"
#include "collector/ui/DockingRules.h"
#include "collector/ui/ViewSize.h"

class QWidget;
class QPoint;
class QSize;
struct SimpleRecord;

namespace qel {

class CIniFile;
class TEventForm;
class TDataForm;
class TDockForm;
class TDockableForm;

class CSessionWindows : public QObject {
  Q_OBJECT
 public:
  // ini: Collect.ini ("Call events setting" is read and written through it). pMainWindow:
  // the parent of the message boxes and of the tool windows (may be null in tests).
  CSessionWindows(CIniFile &ini, QWidget *pMainWindow = nullptr, QObject *pParent = nullptr);
  ~CSessionWindows() override;

  // ---- settings (LoadGeneralSettings at start, the settings dialog later) ----
  // Takes Maximal Events (every trace window is trimmed when it changed) and Maximal Call
  // Events (every call events window gets the new row limit when it changed). Show Dummy
  // is the engine's: it leaves dummy messages out before a line reaches SessionTraceLine
  // (TEventForm::AddTraceEvent applies it to event texts of its own).
  void ApplySettings(const SGeneralSettings &settings);
  const SGeneralSettings &Settings() const { return m_settings; }

  // ---- the layout (start and end of the program) ----
  // LoadCallEventColumns: the column template and the common view size from
  // "Call events setting". SaveCallEventColumns erases that section and writes it anew;
  // false when the ini file could not be written.
  void LoadCallEventColumns();
  bool SaveCallEventColumns();
  CCallEventColumns &ColumnTemplate() { return *m_pColumns; }
  CCommonViewSize &ViewSize() { return m_viewSize; }

  // ---- connections ----
  // The list order of the connections (the placement rule walks it). Connections not in
  // the list follow in the order their windows were created.
  void SetConnectionOrder(const std::vector<const TClientConnection *> &order);
  // The name changed (Change): the captions "<name> - session trace" / "<name> - call events".
  void RenameConnection(const TClientConnection &connection);
  // The connection is being (or was) destroyed: its windows go (pages leave their hosts by
  // the undocking rules). Only the connection's address is used, never the object.
  void ForgetConnection(const TClientConnection &connection);

  // ---- the front end's feeds ----
  // One formed trace line ("<date> <time> <text>") for the connection's trace window.
  void SessionTraceLine(const TClientConnection &connection, const std::string &sLine);
  // A received record for the connection's call events window (a copy is kept).
  void ReceivedRecord(const TClientConnection &connection, const SimpleRecord &record);

  // ---- commands ----
  void ShowSessionTrace(const TClientConnection &connection);  // Options_ShowEvent
  void ShowCallEvents(const TClientConnection &connection);    // Options_ShowCallData
  // Hides every window and closes every host (the end of the program).
  void CloseAll();

  // ---- the same by key and name (tests and benchmarks use them without a connection) ----
  using Key = const void *;
  TEventForm *EventForm(Key pKey, const std::string &sName);  // created when missing
  TDataForm *DataForm(Key pKey, const std::string &sName);
  void AddTraceLine(Key pKey, const std::string &sName, const std::string &sLine);
  void AddCallRecord(Key pKey, const std::string &sName, const SimpleRecord &record);
  void ShowWindow(Key pKey, const std::string &sName, EDockClass eClass);
  void Forget(Key pKey);
  void Rename(Key pKey, const std::string &sName);

  // ---- inspection (tests) ----
  TEventForm *FindEventForm(Key pKey) const;
  TDataForm *FindDataForm(Key pKey) const;
  std::vector<TDockForm *> Hosts() const;

  // ---- services for the windows and the main window ----
  // Messages (16, 22, 24) go through the reporter (the engine); without one the windows
  // show their own boxes.
  void SetMessageReporter(CMessageReporter *pReporter) { m_pReporter = pReporter; }
  CMessageReporter *Reporter() const { return m_pReporter; }
  // The "&Help" buttons of the detail and column dialogs (topic "details", "columns").
  void SetHelpHandler(std::function<void(const QString &)> handler) { m_helpHandler = std::move(handler); }
  void Help(const QString &sTopic) const;
  // Shows message iNumber (beep, box); for a question the answer.
  bool Message(int iNumber, std::initializer_list<CMessageArg> args, bool bAsk = false);
  void FileError(const std::string &sPath, const std::string &sError);

  // ---- for the windows themselves ----
  // A drop target accepted a drag of the window with the drag id (the drop runs once the
  // drag is over).
  void NoteDrop(quint64 uiDraggedId, QWidget *pTarget);
  // The drag of the window with the drag id ended (bDropped: some target accepted it).
  void FinishDrag(quint64 uiDraggedId, bool bDropped, const QPoint &globalPos);
  void DockByKeyboard(TDockableForm &form);    // Ctrl+Shift+D
  void UndockByKeyboard(TDockableForm &form);  // Ctrl+Shift+U
  void HideForm(TDockableForm &form);          // closing a form hides it
  void HostClosed(TDockForm &host);            // closing a host frees it
  void HostPageChanged(TDockForm &host, int iIndex);
  // A floating form or a host was resized by the operator: the new common view size.
  void ViewResized(QWidget &source, const QSize &size);
  // The window (form or host) with the drag id, or null.
  QWidget *WidgetOfDragId(quint64 uiId) const;
  // "Select columns" was confirmed: "Call events setting" is written at once.
  void ColumnsChosen();
  // The desktop work area the first showing centres in (tests fix it).
  QRect WorkArea() const;
  void SetWorkArea(const QRect &area) { m_workArea = area; }
  CDockLayout &Layout() { return m_layout; }

 signals:
  // "Call events setting" was written (after "Select columns").
  void CallEventColumnsSaved();

 private:
  struct SConnectionWindows {
    std::string sName;
    QPointer<TEventForm> pEvent;
    QPointer<TDataForm> pData;
  };
  struct SPendingDrop {
    quint64 uiDragged = 0;
    QPointer<QWidget> pTarget;
  };
  SConnectionWindows &Entry(Key pKey, const std::string &sName);
  std::vector<Key> OrderedKeys() const;
  void UpdatePlaces();
  void RefreshFrames();
  void Sync();
  void Focus(TDockableForm &form);
  void RunDrop(quint64 uiDragged, bool bDropped, QPoint globalPos);
  TDockForm *HostWidgetOf(const QWidget *pForm) const;
  TDockableForm *FormOfId(int iLayoutId) const;
  TDockForm *HostOfId(int iLayoutId) const;
  void Register(TDockableForm &form, Key pKey);

  CIniFile &m_ini;
  QWidget *m_pMainWindow;
  CMessageReporter *m_pReporter = nullptr;
  std::function<void(const QString &)> m_helpHandler;
  SGeneralSettings m_settings;
  CCommonViewSize m_viewSize;
  std::unique_ptr<CCallEventColumns> m_pColumns;
  CDockLayout m_layout;
  std::map<Key, SConnectionWindows> m_connections;
  std::vector<Key> m_creationOrder;
  std::vector<Key> m_listOrder;
  std::map<int, QPointer<TDockableForm>> m_forms;  // by layout id
  std::map<int, Key> m_formKeys;                   // layout id -> connection
  std::map<int, QPointer<TDockForm>> m_hosts;      // by layout id
  SPendingDrop m_pending;
  bool m_bSyncing = false;
  QRect m_workArea;
};

}  // namespace qel
