// The docking windows: TDockableForm, the base of the session trace and call events
// windows (a tool window that floats or is a page of a host), and TDockForm, the tabbed
// host. A window is dragged by its grip (the strip with its caption at the top while it
// floats), a page by its tab, a host by its own grip. The drag carries the private MIME
// type kDockMimeType naming the dragged window; the drop targets answer by the rules of
// DockingRules.h and hand the drop to CSessionWindows, which runs it once the drag is over.
// Ctrl+Shift+D docks a window by the placement rule and Ctrl+Shift+U floats a page, so
// that docking is also reachable from the keyboard.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "collector/ui/DockingRules.h"

class QAction;
class QMenu;
class QRubberBand;
class QTabWidget;
class QVBoxLayout;

namespace qel {

class CSessionWindows;

inline constexpr char kDockMimeType[] = "application/x-qel-dock-window";

// The payload of a drag: the process, the window's drag id and its class.
struct SDockDragInfo {
  quint64 uiId = 0;
  EDockClass eClass = EDockClass::kOther;
};
QByteArray EncodeDockDrag(quint64 uiId, EDockClass eClass);
// False for anything that is not a drag of this process.
bool DecodeDockDrag(const QByteArray &data, SDockDragInfo &info);

// The strip at the top of a floating window or host: its caption, and the handle that
// starts a docking drag.
class CDockGrip : public QWidget {
  Q_OBJECT
 public:
  explicit CDockGrip(QWidget *pParent);
  QSize sizeHint() const override;
  // Starts a drag once the mouse moved far enough with the left button held.
  std::function<void()> onStartDrag;

 protected:
  void paintEvent(QPaintEvent *pEvent) override;
  void mousePressEvent(QMouseEvent *pEvent) override;
  void mouseMoveEvent(QMouseEvent *pEvent) override;
  void mouseReleaseEvent(QMouseEvent *pEvent) override;

 private:
  QPoint m_pressPos;
  bool m_bPressed = false;
};

// Runs a docking drag of the window with the given id and class from pSource; the result
// of QDrag::exec.
Qt::DropAction RunDockDrag(QWidget *pSource, quint64 uiId, EDockClass eClass, const QPixmap &image);

class TDockableForm : public QWidget {
  Q_OBJECT
 public:
  TDockableForm(CSessionWindows &windows, EDockClass eClass, QWidget *pParent);
  ~TDockableForm() override;

  EDockClass DockClass() const { return m_eClass; }
  quint64 DragId() const { return m_uiDragId; }
  // Docked as a page of a host (the grip hides, drops go to the host) or floating.
  bool IsDocked() const { return m_bDocked; }
  void SetDocked(bool bDocked);
  // The model's id of this window (CSessionWindows).
  int LayoutId() const { return m_iLayoutId; }
  void SetLayoutId(int iId) { m_iLayoutId = iId; }
  bool FirstShow() const { return m_bFirstShow; }
  void ClearFirstShow() { m_bFirstShow = false; }
  // Size changes made by the windows themselves are not the operator's.
  void SetApplyingSize(bool bApplying) { m_bApplyingSize = bApplying; }
  // Starts a docking drag of this window (from its grip or its tab).
  void StartDrag();

 protected:
  // Puts the content below the grip.
  void SetContent(QWidget *pContent);
  // Told when the window was docked or undocked.
  virtual void DockedChanged(bool /*bDocked*/) {}

  void resizeEvent(QResizeEvent *pEvent) override;
  void closeEvent(QCloseEvent *pEvent) override;
  void dragEnterEvent(QDragEnterEvent *pEvent) override;
  void dragMoveEvent(QDragMoveEvent *pEvent) override;
  void dragLeaveEvent(QDragLeaveEvent *pEvent) override;
  void dropEvent(QDropEvent *pEvent) override;
  bool event(QEvent *pEvent) override;

  CSessionWindows &m_windows;

 private:
  bool Answer(QDropEvent *pEvent);

  EDockClass m_eClass;
  quint64 m_uiDragId;
  int m_iLayoutId = -1;
  bool m_bDocked = false;
  bool m_bFirstShow = true;
  bool m_bApplyingSize = false;
  CDockGrip *m_pGrip = nullptr;
  QVBoxLayout *m_pLayout = nullptr;
  QRubberBand *m_pZone = nullptr;
};

class TDockForm : public QWidget {
  Q_OBJECT
 public:
  TDockForm(CSessionWindows &windows, QWidget *pParent);
  ~TDockForm() override;

  quint64 DragId() const { return m_uiDragId; }
  int LayoutId() const { return m_iLayoutId; }
  void SetLayoutId(int iId) { m_iLayoutId = iId; }
  QTabWidget *PageControl() const { return m_pPageControl; }
  // The pages in page order.
  QList<TDockableForm *> Pages() const;
  void InsertPage(int iIndex, TDockableForm *pForm);
  void RemovePage(TDockableForm *pForm);
  // The captions of the pages joined by ", ".
  void RenewCaption();
  STabState TabState() const { return m_tabState; }
  // The context menu's commands ("Top", "Left", "Bottom", "Right", "Multiline").
  void ChooseTabPosition(ETabPosition ePosition);
  void ToggleMultiline();
  QMenu *ContextMenu() const { return m_pMenu; }
  void SetApplyingSize(bool bApplying) { m_bApplyingSize = bApplying; }
  void StartDrag();
  // The host is being dissolved or closed by the windows: no close handling.
  void SetDissolving() { m_bDissolving = true; }

 protected:
  void resizeEvent(QResizeEvent *pEvent) override;
  void closeEvent(QCloseEvent *pEvent) override;
  void dragEnterEvent(QDragEnterEvent *pEvent) override;
  void dragMoveEvent(QDragMoveEvent *pEvent) override;
  void dragLeaveEvent(QDragLeaveEvent *pEvent) override;
  void dropEvent(QDropEvent *pEvent) override;

 private:
  bool Answer(QDropEvent *pEvent);
  void ApplyTabState();
  void StartPageDrag(int iIndex);

  CSessionWindows &m_windows;
  quint64 m_uiDragId;
  int m_iLayoutId = -1;
  bool m_bApplyingSize = false;
  bool m_bDissolving = false;
  STabState m_tabState;
  CDockGrip *m_pGrip = nullptr;
  QTabWidget *m_pPageControl = nullptr;
  QRubberBand *m_pZone = nullptr;
  QMenu *m_pMenu = nullptr;
  QAction *m_pMultiline = nullptr;
  QAction *m_aPosition[4] = {};
};

}  // namespace qel
