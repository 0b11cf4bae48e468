#include "collector/ui/DockForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include "collector/ui/SessionWindows.h"

namespace qel {

namespace {

quint64 NextDragId() {
  static quint64 s_uiNext = 0;
  return ++s_uiNext;
}

const QString &MimeType() {
  static const QString s_sType = QString::fromLatin1(kDockMimeType);
  return s_sType;
}

// The tab bar of a host: a page is dragged out by its tab.
class CDockTabBar : public QTabBar {
 public:
  explicit CDockTabBar(QWidget *pParent) : QTabBar(pParent) { setMovable(false); }
  std::function<void(int)> onStartDrag;

 protected:
  void mousePressEvent(QMouseEvent *pEvent) override {
    if (pEvent->button() == Qt::LeftButton) {
      m_iPressed = tabAt(pEvent->position().toPoint());
      m_pressPos = pEvent->position().toPoint();
    }
    QTabBar::mousePressEvent(pEvent);
  }
  void mouseMoveEvent(QMouseEvent *pEvent) override {
    if ((pEvent->buttons() & Qt::LeftButton) && m_iPressed >= 0 &&
        (pEvent->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
      const int iIndex = m_iPressed;
      m_iPressed = -1;
      if (onStartDrag) onStartDrag(iIndex);
      return;
    }
    QTabBar::mouseMoveEvent(pEvent);
  }
  void mouseReleaseEvent(QMouseEvent *pEvent) override {
    m_iPressed = -1;
    QTabBar::mouseReleaseEvent(pEvent);
  }

 private:
  int m_iPressed = -1;
  QPoint m_pressPos;
};

class CPageControl : public QTabWidget {
 public:
  explicit CPageControl(QWidget *pParent) : QTabWidget(pParent) {
    m_pBar = new CDockTabBar(this);
    setTabBar(m_pBar);
    setDocumentMode(false);
  }
  CDockTabBar *Bar() const { return m_pBar; }

 private:
  CDockTabBar *m_pBar;
};

QRubberBand *MakeZone(QWidget *pParent) {
  auto *pZone = new QRubberBand(QRubberBand::Rectangle, pParent);
  pZone->hide();
  return pZone;
}

QRect ToQRect(const SScreenRect &rect) { return QRect(rect.x, rect.y, rect.width, rect.height); }

// True for a docking drag of another window than uiOwnId; its payload in info.
bool IsOtherWindowDrag(const QDropEvent *pEvent, quint64 uiOwnId, SDockDragInfo &info) {
  return pEvent->mimeData()->hasFormat(MimeType()) && DecodeDockDrag(pEvent->mimeData()->data(MimeType()), info) &&
         info.uiId != uiOwnId;
}

// Shows the zone of a drop the answer allows, hides it for one it refuses:
// whether the drop is allowed.
bool ShowZone(QRubberBand *pZone, const SDropAnswer &answer) {
  if (!answer.accept) {
    pZone->hide();
    return false;
  }
  pZone->setGeometry(ToQRect(answer.zone));
  pZone->show();
  pZone->raise();
  return true;
}

void AcceptIf(bool bAllowed, QDropEvent *pEvent) {
  if (bAllowed) {
    pEvent->acceptProposedAction();
  } else {
    pEvent->ignore();
  }
}

// A drop on a target that answered bAllowed: the zone goes, and the drop is
// taken (true, the dragged window in info) or refused.
bool TakeDrop(bool bAllowed, QRubberBand *pZone, QDropEvent *pEvent, SDockDragInfo &info) {
  pZone->hide();
  if (!bAllowed || !DecodeDockDrag(pEvent->mimeData()->data(MimeType()), info)) {
    pEvent->ignore();
    return false;
  }
  pEvent->acceptProposedAction();
  return true;
}

}  // namespace

QByteArray EncodeDockDrag(quint64 uiId, EDockClass eClass) {
  return QByteArray::number(static_cast<qlonglong>(::getpid())) + ' ' + QByteArray::number(uiId) + ' ' +
         QByteArray(DockClassName(eClass));
}

bool DecodeDockDrag(const QByteArray &data, SDockDragInfo &info) {
  const QList<QByteArray> parts = data.split(' ');
  if (parts.size() != 3) return false;
  bool bOk = false;
  if (parts[0].toLongLong(&bOk) != static_cast<qlonglong>(::getpid()) || !bOk) return false;
  info.uiId = parts[1].toULongLong(&bOk);
  if (!bOk || info.uiId == 0) return false;
  info.eClass = DockClassOf(std::string_view(parts[2].constData(), static_cast<std::size_t>(parts[2].size())));
  return info.eClass != EDockClass::kOther;
}

Qt::DropAction RunDockDrag(QWidget *pSource, quint64 uiId, EDockClass eClass, const QPixmap &image) {
  auto *pDrag = new QDrag(pSource);
  auto *pData = new QMimeData;
  pData->setData(MimeType(), EncodeDockDrag(uiId, eClass));
  pDrag->setMimeData(pData);
  if (!image.isNull()) pDrag->setPixmap(image);
  return pDrag->exec(Qt::MoveAction, Qt::MoveAction);
}

// ---- CDockGrip ----

CDockGrip::CDockGrip(QWidget *pParent) : QWidget(pParent) {
  setCursor(Qt::OpenHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(QStringLiteral("Drag onto another window to dock (Ctrl+Shift+D)"));
}

QSize CDockGrip::sizeHint() const { return QSize(100, fontMetrics().height() + 6); }

void CDockGrip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  const QPalette &pal = palette();
  painter.fillRect(rect(), pal.color(QPalette::Highlight).lighter(170));
  // A few dots as the handle, then the caption.
  painter.setPen(pal.color(QPalette::Mid));
  for (int x = 4; x < 14; x += 3) {
    for (int y = 4; y < height() - 3; y += 3) painter.drawPoint(x, y);
  }
  painter.setPen(pal.color(QPalette::WindowText));
  const QString sCaption = parentWidget() ? parentWidget()->windowTitle() : QString();
  painter.drawText(rect().adjusted(18, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(sCaption, Qt::ElideRight, width() - 22));
}

void CDockGrip::mousePressEvent(QMouseEvent *pEvent) {
  if (pEvent->button() == Qt::LeftButton) {
    m_bPressed = true;
    m_pressPos = pEvent->position().toPoint();
    pEvent->accept();
  }
}

void CDockGrip::mouseMoveEvent(QMouseEvent *pEvent) {
  if (m_bPressed && (pEvent->buttons() & Qt::LeftButton) &&
      (pEvent->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
    m_bPressed = false;
    if (onStartDrag) onStartDrag();
  }
}

void CDockGrip::mouseReleaseEvent(QMouseEvent *) { m_bPressed = false; }

// ---- TDockableForm ----

TDockableForm::TDockableForm(CSessionWindows &windows, EDockClass eClass, QWidget *pParent)
    : QWidget(pParent, Qt::Tool), m_windows(windows), m_eClass(eClass), m_uiDragId(NextDragId()) {
  m_pLayout = new QVBoxLayout(this);
  m_pLayout->setContentsMargins(0, 0, 0, 0);
  m_pLayout->setSpacing(0);
  m_pGrip = new CDockGrip(this);
  m_pGrip->onStartDrag = [this] { StartDrag(); };
  m_pLayout->addWidget(m_pGrip);
  m_pZone = MakeZone(this);
  setAcceptDrops(true);

  auto *pDock = new QAction(QStringLiteral("Dock"), this);
  pDock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
  pDock->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(pDock, &QAction::triggered, this, [this] { m_windows.DockByKeyboard(*this); });
  addAction(pDock);
  auto *pUndock = new QAction(QStringLiteral("Undock"), this);
  pUndock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
  pUndock->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(pUndock, &QAction::triggered, this, [this] { m_windows.UndockByKeyboard(*this); });
  addAction(pUndock);
}

TDockableForm::~TDockableForm() = default;

void TDockableForm::SetContent(QWidget *pContent) { m_pLayout->addWidget(pContent, 1); }

void TDockableForm::SetDocked(bool bDocked) {
  if (m_bDocked == bDocked) return;
  m_bDocked = bDocked;
  m_pGrip->setVisible(!bDocked);
  setAcceptDrops(!bDocked);
  DockedChanged(bDocked);
}

void TDockableForm::StartDrag() {
  QPointer<TDockableForm> pSelf(this);
  const Qt::DropAction result = RunDockDrag(this, m_uiDragId, m_eClass, QPixmap());
  if (!pSelf) return;
  m_windows.FinishDrag(m_uiDragId, result != Qt::IgnoreAction, QCursor::pos());
}

void TDockableForm::resizeEvent(QResizeEvent *pEvent) {
  QWidget::resizeEvent(pEvent);
  if (!m_bDocked && isVisible() && !m_bApplyingSize && isWindow()) m_windows.ViewResized(*this, size());
}

void TDockableForm::closeEvent(QCloseEvent *pEvent) {
  // Closing hides the window (it is never destroyed by a close). The event is accepted so
  // that the application's quit, which closes every window first, is never refused.
  m_windows.HideForm(*this);
  pEvent->accept();
}

bool TDockableForm::event(QEvent *pEvent) {
  if (pEvent->type() == QEvent::WindowTitleChange) m_pGrip->update();
  return QWidget::event(pEvent);
}

bool TDockableForm::Answer(QDropEvent *pEvent) {
  SDockDragInfo info;
  if (m_bDocked || !IsOtherWindowDrag(pEvent, m_uiDragId, info)) {
    m_pZone->hide();
    return false;
  }
  const QPoint pos = pEvent->position().toPoint();
  return ShowZone(m_pZone, FormDragOver(info.eClass, width(), height(), pos.x(), pos.y()));
}

void TDockableForm::dragEnterEvent(QDragEnterEvent *pEvent) {
  // Entering is always allowed for our drags so that the moves reach the zone test.
  SDockDragInfo info;
  if (!m_bDocked && IsOtherWindowDrag(pEvent, m_uiDragId, info)) {
    pEvent->acceptProposedAction();
    Answer(pEvent);
  } else {
    pEvent->ignore();
  }
}

void TDockableForm::dragMoveEvent(QDragMoveEvent *pEvent) { AcceptIf(Answer(pEvent), pEvent); }

void TDockableForm::dragLeaveEvent(QDragLeaveEvent *) { m_pZone->hide(); }

void TDockableForm::dropEvent(QDropEvent *pEvent) {
  SDockDragInfo info;
  if (TakeDrop(Answer(pEvent), m_pZone, pEvent, info)) m_windows.NoteDrop(info.uiId, this);
}

// ---- TDockForm ----

TDockForm::TDockForm(CSessionWindows &windows, QWidget *pParent)
    : QWidget(pParent, Qt::Tool), m_windows(windows), m_uiDragId(NextDragId()) {
  setObjectName(QStringLiteral("TDockForm"));
  setMinimumWidth(100);
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto *pLayout = new QVBoxLayout(this);
  pLayout->setContentsMargins(0, 0, 0, 0);
  pLayout->setSpacing(0);
  m_pGrip = new CDockGrip(this);
  m_pGrip->onStartDrag = [this] { StartDrag(); };
  pLayout->addWidget(m_pGrip);
  auto *pPages = new CPageControl(this);
  pPages->setObjectName(QStringLiteral("PageControl"));
  pPages->Bar()->onStartDrag = [this](int iIndex) { StartPageDrag(iIndex); };
  m_pPageControl = pPages;
  pLayout->addWidget(m_pPageControl, 1);
  m_pZone = MakeZone(this);
  setAcceptDrops(true);

  m_pMenu = new QMenu(this);
  m_pMultiline = m_pMenu->addAction(QStringLiteral("Multiline"));
  m_pMultiline->setCheckable(true);
  connect(m_pMultiline, &QAction::triggered, this, [this] { ToggleMultiline(); });
  m_pMenu->addSeparator();
  auto *pGroup = new QActionGroup(this);
  const char *apNames[4] = {"Top", "Left", "Bottom", "Right"};
  const ETabPosition aPositions[4] = {ETabPosition::kTop, ETabPosition::kLeft, ETabPosition::kBottom,
                                      ETabPosition::kRight};
  for (int i = 0; i < 4; ++i) {
    m_aPosition[i] = m_pMenu->addAction(QString::fromLatin1(apNames[i]));
    m_aPosition[i]->setCheckable(true);
    pGroup->addAction(m_aPosition[i]);
    const ETabPosition ePosition = aPositions[i];
    connect(m_aPosition[i], &QAction::triggered, this, [this, ePosition] { ChooseTabPosition(ePosition); });
  }
  m_pPageControl->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_pPageControl->tabBar(), &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { m_pMenu->popup(m_pPageControl->tabBar()->mapToGlobal(pos)); });
  m_pGrip->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_pGrip, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { m_pMenu->popup(m_pGrip->mapToGlobal(pos)); });
  connect(m_pPageControl, &QTabWidget::currentChanged, this, [this](int iIndex) { m_windows.HostPageChanged(*this, iIndex); });
  ApplyTabState();

  // With the focus on the tabs, Ctrl+Shift+U floats the current page (inside a page, the
  // page's own shortcut does).
  auto *pUndock = new QAction(QStringLiteral("Undock"), this);
  pUndock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
  pUndock->setShortcutContext(Qt::WidgetShortcut);
  connect(pUndock, &QAction::triggered, this, [this] {
    if (auto *pPage = qobject_cast<TDockableForm *>(m_pPageControl->currentWidget())) m_windows.UndockByKeyboard(*pPage);
  });
  m_pPageControl->tabBar()->addAction(pUndock);
}

TDockForm::~TDockForm() {
  // The pages go with the page control; nothing of that is a change of the active page.
  disconnect(m_pPageControl, nullptr, this, nullptr);
}

QList<TDockableForm *> TDockForm::Pages() const {
  QList<TDockableForm *> pages;
  for (int i = 0; i < m_pPageControl->count(); ++i) {
    if (auto *pForm = qobject_cast<TDockableForm *>(m_pPageControl->widget(i))) pages.push_back(pForm);
  }
  return pages;
}

void TDockForm::InsertPage(int iIndex, TDockableForm *pForm) {
  m_pPageControl->insertTab(iIndex, pForm, pForm->windowTitle());
  connect(pForm, &QWidget::windowTitleChanged, this, &TDockForm::RenewCaption, Qt::UniqueConnection);
  RenewCaption();
}

void TDockForm::RemovePage(TDockableForm *pForm) {
  const int iIndex = m_pPageControl->indexOf(pForm);
  if (iIndex >= 0) m_pPageControl->removeTab(iIndex);
  disconnect(pForm, &QWidget::windowTitleChanged, this, &TDockForm::RenewCaption);
  RenewCaption();
}

void TDockForm::RenewCaption() {
  QStringList captions;
  for (int i = 0; i < m_pPageControl->count(); ++i) {
    const QString sTitle = m_pPageControl->widget(i)->windowTitle();
    m_pPageControl->setTabText(i, sTitle);
    captions << sTitle;
  }
  setWindowTitle(captions.join(QStringLiteral(", ")));
  m_pGrip->update();
}

void TDockForm::ChooseTabPosition(ETabPosition ePosition) {
  m_tabState = qel::ChooseTabPosition(m_tabState, ePosition).state;
  ApplyTabState();
}

void TDockForm::ToggleMultiline() {
  const STabCommand command = qel::ToggleMultiline(m_tabState);
  if (command.refused) m_windows.Message(24, {});
  m_tabState = command.state;
  ApplyTabState();
}

void TDockForm::ApplyTabState() {
  static const QTabWidget::TabPosition aPositions[4] = {QTabWidget::North, QTabWidget::West, QTabWidget::South,
                                                        QTabWidget::East};
  const int iPosition = static_cast<int>(m_tabState.position);
  m_pPageControl->setTabPosition(aPositions[iPosition]);
  // A tab bar has one row; "multiple rows" shows every tab at once, without scrolling.
  m_pPageControl->setUsesScrollButtons(!m_tabState.multiline);
  m_pPageControl->setElideMode(m_tabState.multiline ? Qt::ElideRight : Qt::ElideNone);
  m_pMultiline->setChecked(m_tabState.multiline);
  for (int i = 0; i < 4; ++i) m_aPosition[i]->setChecked(i == iPosition);
}

void TDockForm::StartDrag() {
  QPointer<TDockForm> pSelf(this);
  const Qt::DropAction result = RunDockDrag(this, m_uiDragId, EDockClass::kDockForm, QPixmap());
  if (!pSelf) return;
  m_windows.FinishDrag(m_uiDragId, result != Qt::IgnoreAction, QCursor::pos());
}

void TDockForm::StartPageDrag(int iIndex) {
  auto *pPage = qobject_cast<TDockableForm *>(m_pPageControl->widget(iIndex));
  if (!pPage) return;
  QPointer<TDockForm> pSelf(this);
  const quint64 uiId = pPage->DragId();
  const Qt::DropAction result = RunDockDrag(m_pPageControl->tabBar(), uiId, pPage->DockClass(), QPixmap());
  if (!pSelf) return;
  m_windows.FinishDrag(uiId, result != Qt::IgnoreAction, QCursor::pos());
}

void TDockForm::resizeEvent(QResizeEvent *pEvent) {
  QWidget::resizeEvent(pEvent);
  if (isVisible() && !m_bApplyingSize && isWindow()) m_windows.ViewResized(*this, size());
}

void TDockForm::closeEvent(QCloseEvent *pEvent) {
  if (!m_bDissolving) m_windows.HostClosed(*this);
  pEvent->accept();
}

bool TDockForm::Answer(QDropEvent *pEvent) {
  SDockDragInfo info;
  if (!IsOtherWindowDrag(pEvent, m_uiDragId, info)) {
    m_pZone->hide();
    return false;
  }
  QRect page = m_pPageControl->currentWidget() ? m_pPageControl->currentWidget()->geometry() : m_pPageControl->rect();
  page.moveTopLeft(m_pPageControl->mapTo(this, page.topLeft()));
  return ShowZone(m_pZone, HostDragOver(info.eClass, width(), height(),
                                        SScreenRect{page.x(), page.y(), page.width(), page.height()}));
}

void TDockForm::dragEnterEvent(QDragEnterEvent *pEvent) { AcceptIf(Answer(pEvent), pEvent); }

void TDockForm::dragMoveEvent(QDragMoveEvent *pEvent) { AcceptIf(Answer(pEvent), pEvent); }

void TDockForm::dragLeaveEvent(QDragLeaveEvent *) { m_pZone->hide(); }

void TDockForm::dropEvent(QDropEvent *pEvent) {
  SDockDragInfo info;
  if (TakeDrop(Answer(pEvent), m_pZone, pEvent, info)) m_windows.NoteDrop(info.uiId, this);
}

}  // namespace qel
