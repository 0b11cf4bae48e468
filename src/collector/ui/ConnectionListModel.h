// The connection list as a table model over the engine's registry: one row per entry in
// the registry's (sorted) order, the eight columns of the list, the cell texts as the
// connections last wrote them, invalid rows in grey italic.
#pragma once

#include <QAbstractTableModel>

#include <map>
#include <string>
#include <vector>

#include "collector/ui/ConnectionListRules.h"

namespace qel {

class CCollectorEngine;
class TClientConnection;

class CConnectionListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CConnectionListModel(QObject *pParent = nullptr);

  void SetEngine(CCollectorEngine *pEngine);
  CCollectorEngine *Engine() const { return m_pEngine; }

  // SetColumnText: the connection's cell of the column with that caption.
  void SetCellText(const TClientConnection &connection, const std::string &sCaption, const std::string &sText);
  // Takes the registry's rows again (after a command or a re-sort); persistent indexes
  // (the selection) follow their connections.
  void Refresh();
  // A refresh on the next turn of the event loop (several cell changes make one).
  void ScheduleRefresh();

  const TClientConnection *ConnectionAt(int iRow) const;
  int RowOfConnection(const TClientConnection *pConnection) const;
  // The engine's row of a list row (the same while the model is fresh).
  int EngineRow(int iRow) const;
  bool IsRowValid(int iRow) const;
  std::string CellText(int iRow, int iColumn) const;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation eOrientation, int iRole) const override;

 private:
  std::vector<const TClientConnection *> CurrentOrder() const;

  CCollectorEngine *m_pEngine = nullptr;
  std::vector<const TClientConnection *> m_rows;
  std::map<const TClientConnection *, std::array<std::string, kListColumnCount>> m_cells;
  bool m_bRefreshPending = false;
};

}  // namespace qel
