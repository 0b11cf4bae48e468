#include "collector/ui/DataForm.h"

#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include "collector/ui/HeaderSetting.h"
#include "collector/ui/InfoDlg.h"
#include "collector/ui/SessionWindows.h"

namespace qel {

TDataForm::TDataForm(CSessionWindows &windows, CCallEventColumns &columns, int iMaximalRows, QWidget *pParent)
    : TDockableForm(windows, EDockClass::kDataForm, pParent), m_columns(columns) {
  setObjectName(QStringLiteral("TDataForm"));
  m_pModel = new CCallEventModel(iMaximalRows, this);
  m_pList = new QTableView(this);
  m_pList->setObjectName(QStringLiteral("ListView"));
  m_pList->setModel(m_pModel);
  m_pList->setShowGrid(true);
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pList->setWordWrap(false);
  m_pList->setAcceptDrops(false);
  m_pList->viewport()->setAcceptDrops(false);
  m_pList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_pList->verticalHeader()->hide();
  m_pList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_pList->verticalHeader()->setDefaultSectionSize(m_pList->fontMetrics().height() + 6);
  QHeaderView *pHeader = m_pList->horizontalHeader();
  pHeader->setSectionsMovable(true);
  pHeader->setHighlightSections(false);
  pHeader->setStretchLastSection(false);
  pHeader->setSectionResizeMode(QHeaderView::Interactive);
  pHeader->setMinimumSectionSize(8);
  pHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  pHeader->setMouseTracking(true);
  pHeader->installEventFilter(this);
  pHeader->viewport()->installEventFilter(this);
  pHeader->viewport()->setMouseTracking(true);
  m_pList->viewport()->installEventFilter(this);
  SetContent(m_pList);

  // A dragged column is in its new place when the header says so, after the button's
  // release has passed the filter below: the template takes it from here.
  connect(pHeader, &QHeaderView::sectionMoved, this, [this] {
    if (m_bApplyingLayout) return;
    m_bHeaderChanged = true;
    PostPublish();
  });
  connect(pHeader, &QHeaderView::sectionResized, this, [this] {
    if (!m_bApplyingLayout) m_bHeaderChanged = true;
  });
  connect(pHeader, &QHeaderView::sectionHandleDoubleClicked, this, [this] {
    HideHint();
    m_bHeaderChanged = true;
    PostPublish();
  });

  m_pRowMenu = new QMenu(this);
  m_pRowMenu->setObjectName(QStringLiteral("PopupMenu_List"));
  connect(m_pRowMenu->addAction(QStringLiteral("Clear")), &QAction::triggered, this, [this] { Clear(); });
  m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_pList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { m_pRowMenu->popup(m_pList->viewport()->mapToGlobal(pos)); });
  m_pHeaderMenu = new QMenu(this);
  m_pHeaderMenu->setObjectName(QStringLiteral("PopupMenu_ListBox"));
  connect(m_pHeaderMenu->addAction(QStringLiteral("Select columns")), &QAction::triggered, this, [this] { SelectColumns(); });
  connect(m_pList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
    if (index.isValid()) ShowDetails(index.row());
  });

  m_pHintWindow = new QLabel(nullptr, Qt::ToolTip);
  m_pHintWindow->setObjectName(QStringLiteral("HeaderHint"));
  m_pHintWindow->setForegroundRole(QPalette::ToolTipText);
  m_pHintWindow->setBackgroundRole(QPalette::ToolTipBase);
  m_pHintWindow->setPalette(QToolTip::palette());
  m_pHintWindow->setAutoFillBackground(true);
  m_pHintWindow->setWordWrap(true);
  m_pHintWindow->setMargin(3);
  m_pHintWindow->setFrameStyle(QFrame::Box | QFrame::Plain);
  m_pHintWindow->setMaximumWidth(kHintMaxWidth);
  m_timer.setObjectName(QStringLiteral("Timer"));
  m_timerHide.setObjectName(QStringLiteral("Timer_Hide"));
  m_timer.setInterval(kHintDelayMs);
  m_timer.setSingleShot(false);
  m_timerHide.setInterval(kHintShowMs);
  m_timerHide.setSingleShot(false);
  connect(&m_timer, &QTimer::timeout, this, [this] { ShowHint(); });
  connect(&m_timerHide, &QTimer::timeout, this, [this] { HideHint(); });

  m_refreshTimer.setSingleShot(true);
  m_refreshTimer.setInterval(kRefreshMs);
  connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
    FlushPending();
    // The newest row comes into view: the list scrolls down by the new rows.
    m_pList->scrollToBottom();
  });
  connect(&m_columns, &CCallEventColumns::LayoutChanged, this, [this] { ApplyColumnLayout(); });
  ApplyColumnLayout();
}

TDataForm::~TDataForm() { delete m_pHintWindow; }

QHeaderView *TDataForm::Header() const { return m_pList->horizontalHeader(); }

void TDataForm::AddCallRecord(const SimpleRecord &record) {
  m_pending.push_back(record);
  if (static_cast<int>(m_pending.size()) > m_pModel->MaximalRows()) m_pending.pop_front();
  if (!m_refreshTimer.isActive()) m_refreshTimer.start();
}

void TDataForm::FlushPending() const {
  if (m_pending.empty()) return;
  std::deque<SimpleRecord> records;
  records.swap(m_pending);
  m_pModel->AddCallRecords(records);
}

void TDataForm::SetMaximalRows(int iRows) {
  FlushPending();
  m_pModel->SetMaximalRows(iRows);
}

void TDataForm::Clear() {
  m_pending.clear();
  m_pModel->Clear();
}

int TDataForm::RowCount() const {
  FlushPending();
  return m_pModel->RowCount();
}

void TDataForm::ApplyColumnLayout() {
  const SColumnLayout &layout = m_columns.Layout();
  if (!layout.IsValid()) return;
  QHeaderView *pHeader = Header();
  m_bApplyingLayout = true;
  for (int v = 0; v < kCallEventColumnCount; ++v) {
    const int iColumn = layout.order[static_cast<std::size_t>(v)];
    const int iFrom = pHeader->visualIndex(iColumn);
    if (iFrom != v) pHeader->moveSection(iFrom, v);
  }
  for (int iColumn = 0; iColumn < kCallEventColumnCount; ++iColumn) {
    const int iWidth = layout.widths[static_cast<std::size_t>(iColumn)];
    if (iWidth <= 0) {
      pHeader->setSectionHidden(iColumn, true);
    } else {
      pHeader->setSectionHidden(iColumn, false);
      pHeader->resizeSection(iColumn, iWidth);
    }
  }
  m_bApplyingLayout = false;
  m_bHeaderChanged = false;
}

SColumnLayout TDataForm::CurrentLayout() const {
  const QHeaderView *pHeader = Header();
  SColumnLayout layout;
  layout.order.resize(kCallEventColumnCount);
  layout.widths.assign(kCallEventColumnCount, 0);
  for (int v = 0; v < kCallEventColumnCount; ++v) layout.order[static_cast<std::size_t>(v)] = pHeader->logicalIndex(v);
  for (int iColumn = 0; iColumn < kCallEventColumnCount; ++iColumn) {
    layout.widths[static_cast<std::size_t>(iColumn)] = pHeader->isSectionHidden(iColumn) ? 0 : pHeader->sectionSize(iColumn);
  }
  return layout;
}

int TDataForm::ContentWidth() const {
  int iSum = 0;
  const SColumnLayout &layout = m_columns.Layout();
  for (int iWidth : layout.widths) iSum += iWidth;
  const int iScroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int iFrame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  return iSum + iScroll + 2 * iFrame + 5;
}

void TDataForm::PostPublish() {
  if (m_bPublishPosted) return;
  m_bPublishPosted = true;
  QMetaObject::invokeMethod(this, [this] { PublishColumnLayout(); }, Qt::QueuedConnection);
}

void TDataForm::PublishColumnLayout() {
  m_bPublishPosted = false;
  m_bHeaderChanged = false;
  m_columns.Publish(CurrentLayout());
}

void TDataForm::SelectColumns() {
  HideHint();
  const SColumnLayout layout = CurrentLayout();
  std::vector<int> order = layout.order;
  std::vector<int> widths = layout.WidthsInOrder();
  THeaderSetting dialog(m_windows.Reporter(), this);
  dialog.helpRequested = [this] { m_windows.Help(QStringLiteral("columns")); };
  if (!dialog.ChooseColumns(order, widths)) return;
  m_columns.Publish(SColumnLayout::FromOrdered(order, widths));
  m_pList->viewport()->update();
  m_windows.ColumnsChosen();
}

void TDataForm::ShowDetails(int iRow) {
  FlushPending();
  if (iRow < 0 || iRow >= m_pModel->RowCount()) return;
  const SimpleRecord record = m_pModel->Record(iRow);
  TInfoDlg dialog(record, DefaultDateTimeSeparators(), this);
  dialog.helpRequested = [this] { m_windows.Help(QStringLiteral("details")); };
  dialog.exec();
}

void TDataForm::HeaderMouseMove(const QPoint &pos) {
  const int iColumn = Header()->logicalIndexAt(pos);
  const QString sText =
      iColumn >= 0 && iColumn < kCallEventColumnCount ? QString::fromLatin1(kCallEventColumns[iColumn].pDescription) : QString();
  if (sText != m_sHintText) {
    m_sHintText = sText;
    m_timer.start();
  }
}

void TDataForm::ShowHint() {
  m_timer.stop();
  if (m_sHintText.isEmpty()) return;
  m_pHintWindow->setText(m_sHintText);
  // As wide as the text on one line, at most the hint's width; a longer text wraps.
  const int iChrome = 2 * (m_pHintWindow->margin() + m_pHintWindow->frameWidth()) + 2;
  const int iWidth =
      std::min(kHintMaxWidth, m_pHintWindow->fontMetrics().horizontalAdvance(m_sHintText) + iChrome);
  m_pHintWindow->resize(iWidth, m_pHintWindow->heightForWidth(iWidth));
  m_pHintWindow->move(QCursor::pos() + QPoint(10, 5));
  m_pHintWindow->show();
  m_timerHide.start();
}

void TDataForm::HideHint() {
  m_pHintWindow->hide();
  m_timer.stop();
  m_timerHide.stop();
  m_sHintText.clear();
}

QString TDataForm::CellHint(const QModelIndex &index) const {
  if (!index.isValid()) return QString();
  const QString sText = m_pModel->data(index, Qt::DisplayRole).toString();
  if (sText.isEmpty()) return QString();
  const int iTextWidth = m_pList->fontMetrics().horizontalAdvance(sText + QLatin1Char('W'));
  return iTextWidth >= Header()->sectionSize(index.column()) ? sText : QString();
}

bool TDataForm::eventFilter(QObject *pWatched, QEvent *pEvent) {
  QHeaderView *pHeader = Header();
  if (pWatched == pHeader || pWatched == pHeader->viewport()) {
    switch (pEvent->type()) {
      case QEvent::MouseMove:
        // While a column is dragged or resized no hint is due.
        if (static_cast<QMouseEvent *>(pEvent)->buttons() != Qt::NoButton) {
          HideHint();
        } else {
          HeaderMouseMove(static_cast<QMouseEvent *>(pEvent)->position().toPoint());
        }
        break;
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(pEvent)->button() == Qt::LeftButton) HideHint();
        if (static_cast<QMouseEvent *>(pEvent)->button() == Qt::RightButton) return true;
        break;
      case QEvent::MouseButtonRelease: {
        auto *pMouse = static_cast<QMouseEvent *>(pEvent);
        if (pMouse->button() == Qt::RightButton) {
          HideHint();
          m_pHeaderMenu->popup(pMouse->globalPosition().toPoint() + QPoint(10, 10));
          return true;
        }
        if (pMouse->button() == Qt::LeftButton) {
          HideHint();
          // A resize has changed the widths already; the header finishes it first.
          if (m_bHeaderChanged) PostPublish();
        }
        break;
      }
      case QEvent::Leave:
        HideHint();
        break;
      case QEvent::ContextMenu:
        return true;
      default:
        break;
    }
  } else if (pWatched == m_pList->viewport() && pEvent->type() == QEvent::ToolTip) {
    auto *pHelp = static_cast<QHelpEvent *>(pEvent);
    const QString sHint = CellHint(m_pList->indexAt(pHelp->pos()));
    if (sHint.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(pHelp->globalPos(), sHint, m_pList->viewport());
    }
    return true;
  }
  return TDockableForm::eventFilter(pWatched, pEvent);
}

void TDataForm::DockedChanged(bool) { HideHint(); }

}  // namespace qel
