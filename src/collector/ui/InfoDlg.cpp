#include "collector/ui/InfoDlg.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "Common/WindowPlacement.h"
#include "collector/ui/CallEventColumns.h"

namespace qel {

TInfoDlg::TInfoDlg(const SimpleRecord &record, const DateTimeSeparators &separators, QWidget *pParent)
    : QDialog(pParent), m_record(record) {
  setObjectName(QStringLiteral("TInfoDlg"));
  setWindowTitle(QStringLiteral("Call event information"));
  setModal(true);
  m_pList = new QTreeWidget(this);
  m_pList->setObjectName(QStringLiteral("ListView_Info"));
  m_pList->setRootIsDecorated(false);
  m_pList->setUniformRowHeights(true);
  m_pList->setColumnCount(2);
  m_pList->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Value")});
  m_pList->header()->setStretchLastSection(false);
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    const std::string sValue = CallEventCellText(m_record, i, separators);
    auto *pItem = new QTreeWidgetItem(m_pList);
    pItem->setText(0, QString::fromLatin1(kCallEventColumns[i].pDescription));
    pItem->setText(1, QString::fromLatin1(sValue.data(), static_cast<qsizetype>(sValue.size())));
  }

  auto *pButtons = new QDialogButtonBox(this);
  auto *pOk = pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  auto *pHelp = pButtons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
  pOk->setDefault(true);
  connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(pHelp, &QPushButton::clicked, this, [this] {
    if (helpRequested) helpRequested();
  });
  auto *pLayout = new QVBoxLayout(this);
  pLayout->addWidget(m_pList, 1);
  pLayout->addWidget(pButtons);
  Arrange();
}

void TInfoDlg::Arrange() {
  const QFontMetrics metrics(m_pList->font());
  int iDescription = metrics.horizontalAdvance(QStringLiteral("Description"));
  int iValue = metrics.horizontalAdvance(QStringLiteral("Value"));
  for (int i = 0; i < m_pList->topLevelItemCount(); ++i) {
    iDescription = std::max(iDescription, metrics.horizontalAdvance(m_pList->topLevelItem(i)->text(0)));
    iValue = std::max(iValue, metrics.horizontalAdvance(m_pList->topLevelItem(i)->text(1)));
  }
  // Item views add their own margins; the widths leave room for them.
  const int iMargin = 2 * m_pList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pList) + 8;
  m_pList->setColumnWidth(0, iDescription + 8 + iMargin);
  m_pList->setColumnWidth(1, iValue + 12 + iMargin);
  int iRowHeight = m_pList->sizeHintForRow(0);
  if (iRowHeight <= 0) iRowHeight = metrics.height() + 4;
  int iListWidth = m_pList->columnWidth(0) + m_pList->columnWidth(1) + 5 + m_pList->verticalScrollBar()->sizeHint().width();
  int iListHeight = m_pList->header()->sizeHint().height() + iRowHeight * m_pList->topLevelItemCount() + 2 * m_pList->frameWidth();
  QRect work(0, 0, 1024, 768);
  if (const QScreen *pScreen = QGuiApplication::primaryScreen()) {
    work = pScreen->availableGeometry();
    if (work.isEmpty()) work = pScreen->geometry().adjusted(50, 50, -50, -50);
  }
  if (work.width() < iListWidth + 40) iListWidth = work.width() - 40;
  if (work.height() < iListHeight + 92) iListHeight = work.height() - 92;
  m_pList->setMinimumSize(std::max(iListWidth, 100), std::max(iListHeight, 100));
  adjustSize();
  const QSize size = sizeHint();
  resize(size);
  const SWindowRect area{work.x(), work.y(), work.width(), work.height()};
  const SWindowRect placed = CentredOver(area, size.width(), size.height(), area);
  move(placed.x, placed.y);
}

}  // namespace qel
