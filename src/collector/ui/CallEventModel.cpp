#include "collector/ui/CallEventModel.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

namespace qel {

CCallEventModel::CCallEventModel(int iRowLimit, QObject *pParent)
    : QAbstractTableModel(pParent), m_iRowLimit(std::max(iRowLimit, 1)), m_separators(DefaultDateTimeSeparators()) {}

void CCallEventModel::RemoveOldest(int iCount) {
  iCount = std::min(iCount, RowCount());
  if (iCount <= 0) return;
  beginRemoveRows(QModelIndex(), 0, iCount - 1);
  m_records.RemoveOldest(static_cast<std::size_t>(iCount));
  endRemoveRows();
}

void CCallEventModel::AddCallRecord(const SimpleRecord &record) {
  if (RowCount() >= m_iRowLimit) RemoveOldest(RowCount() - m_iRowLimit + 1);
  const int iRow = RowCount();
  beginInsertRows(QModelIndex(), iRow, iRow);
  m_records.Add(record);
  endInsertRows();
}

void CCallEventModel::AddCallRecords(const std::deque<SimpleRecord> &records) {
  if (records.empty()) return;
  const int iCount = static_cast<int>(records.size());
  if (iCount >= m_iRowLimit) {
    beginResetModel();
    m_records.Clear();
    for (auto it = records.end() - m_iRowLimit; it != records.end(); ++it) m_records.Add(*it);
    endResetModel();
    return;
  }
  if (RowCount() + iCount > m_iRowLimit) RemoveOldest(RowCount() + iCount - m_iRowLimit);
  const int iRow = RowCount();
  beginInsertRows(QModelIndex(), iRow, iRow + iCount - 1);
  for (const SimpleRecord &record : records) m_records.Add(record);
  endInsertRows();
}

void CCallEventModel::SetMaximalRows(int iRows) {
  iRows = std::max(iRows, 1);
  if (iRows < m_iRowLimit && RowCount() > iRows) RemoveOldest(RowCount() - iRows);
  m_iRowLimit = iRows;
}

void CCallEventModel::Clear() {
  if (m_records.Count() == 0) return;
  beginResetModel();
  m_records.Clear();
  endResetModel();
}

int CCallEventModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : RowCount(); }

int CCallEventModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kCallEventColumnCount; }

QVariant CCallEventModel::data(const QModelIndex &index, int iRole) const {
  if (!index.isValid() || index.row() >= RowCount() || index.column() >= kCallEventColumnCount) return QVariant();
  const SimpleRecord &record = m_records.Item(static_cast<std::size_t>(index.row())).record;
  switch (iRole) {
    case Qt::DisplayRole: {
      const std::string sText = CallEventCellText(record, index.column(), m_separators);
      return QString::fromLatin1(sText.data(), static_cast<qsizetype>(sText.size()));
    }
    case Qt::BackgroundRole:
      if (IsGreyRow(record)) return QBrush(QColor(128, 128, 128));
      return QVariant();
    case Qt::ForegroundRole:
      if (IsGreyRow(record)) return QBrush(Qt::white);
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant CCallEventModel::headerData(int iSection, Qt::Orientation eOrientation, int iRole) const {
  if (eOrientation != Qt::Horizontal || iSection < 0 || iSection >= kCallEventColumnCount) return QVariant();
  if (iRole == Qt::DisplayRole) return QString::fromLatin1(kCallEventColumns[iSection].pCaption);
  return QVariant();
}

}  // namespace qel
