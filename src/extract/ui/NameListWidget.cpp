#include "extract/ui/NameListWidget.h"

#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>

#include "Common/ControlBytes.h"

namespace qel::ui {

CNameListWidget::CNameListWidget(int iGroup, QWidget *pParent) : QListWidget(pParent), m_iGroup(iGroup) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
}

NameList CNameListWidget::Names() const {
  NameList names;
  for (int i = 0; i < count(); ++i) names.push_back(item(i)->data(Qt::UserRole).toByteArray().toStdString());
  return names;
}

RowList CNameListWidget::HighlightedRows() const {
  RowList rows;
  for (int i = 0; i < count(); ++i) {
    if (item(i)->isSelected()) rows.push_back(i);
  }
  return rows;
}

void CNameListWidget::SetNames(const NameList &names, const RowList &highlighted,
                               const std::function<QString(const std::string &)> &hint) {
  clear();
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    const std::string &asName = names[static_cast<std::size_t>(i)];
    // Shown with its control bytes as blanks (a name from a unit can hold a
    // line end); the exact name stays in the item's data.
    const std::string asShown = WithoutControlBytes(asName);
    auto *pItem = new QListWidgetItem(QString::fromLatin1(asShown.data(), static_cast<qsizetype>(asShown.size())), this);
    pItem->setData(Qt::UserRole, QByteArray::fromStdString(asName));
    if (hint) {
      pItem->setToolTip(hint(asName));
      pItem->setStatusTip(hint(asName));
    }
  }
  for (int iRow : highlighted) {
    if (iRow >= 0 && iRow < count()) item(iRow)->setSelected(true);
  }
  if (!highlighted.empty() && highlighted.front() >= 0 && highlighted.front() < count()) {
    setCurrentRow(highlighted.front(), QItemSelectionModel::NoUpdate);
  }
}

std::unique_ptr<QMimeData> CNameListWidget::MimeForRows(const RowList &rows) const {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << m_iGroup << static_cast<quint64>(reinterpret_cast<quintptr>(this)) << static_cast<qint32>(rows.size());
  for (int iRow : rows) out << static_cast<qint32>(iRow);
  auto pData = std::make_unique<QMimeData>();
  pData->setData(QString::fromLatin1(kNameListMime), bytes);
  return pData;
}

int CNameListWidget::DropRow(const QPoint &position) const {
  const QModelIndex index = indexAt(position);
  return index.isValid() ? index.row() : -1;
}

CNameListWidget *CNameListWidget::SourceOf(const QMimeData *pData) const {
  if (pData == nullptr || !pData->hasFormat(QString::fromLatin1(kNameListMime))) return nullptr;
  QDataStream in(pData->data(QString::fromLatin1(kNameListMime)));
  int iGroup = -1;
  quint64 uiSource = 0;
  in >> iGroup >> uiSource;
  if (iGroup != m_iGroup) return nullptr;
  // Only a list of this dialog's group (a sibling or this list) is trusted.
  auto *pSource = reinterpret_cast<CNameListWidget *>(static_cast<quintptr>(uiSource));
  if (pSource == this) return pSource;
  for (CNameListWidget *pSibling : parentWidget()->findChildren<CNameListWidget *>()) {
    if (pSibling == pSource && pSibling->m_iGroup == m_iGroup) return pSibling;
  }
  return nullptr;
}

void CNameListWidget::startDrag(Qt::DropActions) {
  const RowList rows = HighlightedRows();
  if (rows.empty()) return;
  auto *pDrag = new QDrag(this);
  pDrag->setMimeData(MimeForRows(rows).release());
  pDrag->exec(Qt::MoveAction);
}

void CNameListWidget::dragEnterEvent(QDragEnterEvent *pEvent) {
  if (SourceOf(pEvent->mimeData()) != nullptr) {
    pEvent->setDropAction(Qt::MoveAction);
    pEvent->accept();
  } else {
    pEvent->ignore();
  }
}

void CNameListWidget::dragMoveEvent(QDragMoveEvent *pEvent) {
  if (SourceOf(pEvent->mimeData()) != nullptr) {
    QListWidget::dragMoveEvent(pEvent);
    pEvent->setDropAction(Qt::MoveAction);
    pEvent->accept();
  } else {
    pEvent->ignore();
  }
}

void CNameListWidget::dropEvent(QDropEvent *pEvent) {
  CNameListWidget *pSource = SourceOf(pEvent->mimeData());
  if (pSource == nullptr) {
    pEvent->ignore();
    return;
  }
  QDataStream in(pEvent->mimeData()->data(QString::fromLatin1(kNameListMime)));
  int iGroup = 0;
  quint64 uiSource = 0;
  qint32 iCount = 0;
  in >> iGroup >> uiSource >> iCount;
  RowList rows;
  for (qint32 i = 0; i < iCount && i < 100000 && !in.atEnd(); ++i) {
    qint32 iRow = 0;
    in >> iRow;
    rows.push_back(iRow);
  }
  const int iDropRow = DropRow(pEvent->position().toPoint());
  pEvent->setDropAction(Qt::IgnoreAction);   // the owner moves the entries
  pEvent->accept();
  emit namesDropped(pSource, rows, iDropRow);
}

}  // namespace qel::ui
