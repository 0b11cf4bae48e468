#include "collector/ui/ConnectionListModel.h"

#include <QColor>
#include <QFont>
#include <QTimer>

#include <algorithm>

#include "collector/CollectorEngine.h"
#include "collector/ui/UiSupport.h"

namespace qel {

CConnectionListModel::CConnectionListModel(QObject *pParent) : QAbstractTableModel(pParent) {}

void CConnectionListModel::SetEngine(CCollectorEngine *pEngine) {
  m_pEngine = pEngine;
  Refresh();
}

std::vector<const TClientConnection *> CConnectionListModel::CurrentOrder() const {
  std::vector<const TClientConnection *> order;
  if (!m_pEngine) return order;
  for (int i = 0; i < m_pEngine->RowCount(); ++i) order.push_back(&m_pEngine->Connection(i));
  return order;
}

void CConnectionListModel::SetCellText(const TClientConnection &connection, const std::string &sCaption,
                                       const std::string &sText) {
  const int iColumn = ListColumnOfCaption(sCaption);
  if (iColumn < 0) return;
  m_cells[&connection][static_cast<std::size_t>(iColumn)] = sText;
  const int iRow = RowOfConnection(&connection);
  if (iRow >= 0) {
    const QModelIndex cell = index(iRow, iColumn);
    emit dataChanged(cell, cell);
  }
  ScheduleRefresh();
}

void CConnectionListModel::ScheduleRefresh() {
  if (m_bRefreshPending) return;
  m_bRefreshPending = true;
  QTimer::singleShot(0, this, [this] { Refresh(); });
}

void CConnectionListModel::Refresh() {
  m_bRefreshPending = false;
  std::vector<const TClientConnection *> order = CurrentOrder();
  // Cells of connections that are gone.
  for (auto it = m_cells.begin(); it != m_cells.end();) {
    if (std::find(order.begin(), order.end(), it->first) == order.end()) {
      it = m_cells.erase(it);
    } else {
      ++it;
    }
  }
  if (order == m_rows) {
    if (!m_rows.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kListColumnCount - 1));
    return;
  }
  std::vector<const TClientConnection *> sortedOld = m_rows;
  std::vector<const TClientConnection *> sortedNew = order;
  std::sort(sortedOld.begin(), sortedOld.end());
  std::sort(sortedNew.begin(), sortedNew.end());
  if (sortedOld != sortedNew) {
    beginResetModel();
    m_rows = std::move(order);
    endResetModel();
    return;
  }
  // The same rows in another order: the selection moves with its rows.
  emit layoutAboutToBeChanged();
  const QModelIndexList oldIndexes = persistentIndexList();
  QModelIndexList newIndexes;
  for (const QModelIndex &oldIndex : oldIndexes) {
    const auto *pConnection = m_rows[static_cast<std::size_t>(oldIndex.row())];
    const auto it = std::find(order.begin(), order.end(), pConnection);
    newIndexes.append(index(static_cast<int>(it - order.begin()), oldIndex.column()));
  }
  m_rows = std::move(order);
  changePersistentIndexList(oldIndexes, newIndexes);
  emit layoutChanged();
}

const TClientConnection *CConnectionListModel::ConnectionAt(int iRow) const {
  if (iRow < 0 || iRow >= static_cast<int>(m_rows.size())) return nullptr;
  return m_rows[static_cast<std::size_t>(iRow)];
}

int CConnectionListModel::RowOfConnection(const TClientConnection *pConnection) const {
  const auto it = std::find(m_rows.begin(), m_rows.end(), pConnection);
  return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

int CConnectionListModel::EngineRow(int iRow) const {
  const auto *pConnection = ConnectionAt(iRow);
  return pConnection && m_pEngine ? m_pEngine->RowOf(*pConnection) : -1;
}

bool CConnectionListModel::IsRowValid(int iRow) const {
  const int iEngineRow = EngineRow(iRow);
  return iEngineRow >= 0 && m_pEngine->IsRowValid(iEngineRow);
}

std::string CConnectionListModel::CellText(int iRow, int iColumn) const {
  const auto *pConnection = ConnectionAt(iRow);
  if (!pConnection || iColumn < 0 || iColumn >= kListColumnCount) return {};
  const auto it = m_cells.find(pConnection);
  return it == m_cells.end() ? std::string() : it->second[static_cast<std::size_t>(iColumn)];
}

int CConnectionListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CConnectionListModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : kListColumnCount;
}

QVariant CConnectionListModel::data(const QModelIndex &index, int iRole) const {
  if (!index.isValid()) return {};
  switch (iRole) {
    case Qt::DisplayRole:
      return ui::Latin1(CellText(index.row(), index.column()));
    case Qt::ForegroundRole:
      if (!IsRowValid(index.row())) return QColor(128, 128, 128);
      return {};
    case Qt::FontRole:
      if (!IsRowValid(index.row())) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return {};
    default:
      return {};
  }
}

QVariant CConnectionListModel::headerData(int iSection, Qt::Orientation eOrientation, int iRole) const {
  if (eOrientation != Qt::Horizontal || iRole != Qt::DisplayRole) return {};
  if (iSection < 0 || iSection >= kListColumnCount) return {};
  return QString::fromLatin1(kListColumns[static_cast<std::size_t>(iSection)].pCaption);
}

}  // namespace qel
