// A list of names whose highlighted entries can be dragged within the list
// and to its partner lists. The list only reports a drop; its owner applies
// the move rule (DialogRules.h) and refills the lists.
#pragma once

#include <QListWidget>
#include <QMimeData>

#include <memory>

#include "extract/ui/DialogRules.h"

namespace qel::ui {

class CNameListWidget : public QListWidget {
  Q_OBJECT
 public:
  // Lists of one dialog share iGroup; drags are accepted only from the group.
  CNameListWidget(int iGroup, QWidget *pParent = nullptr);

  NameList Names() const;
  RowList HighlightedRows() const;
  // Refills the list; the rows given are highlighted. sHint gives each entry
  // its hint (empty: none).
  void SetNames(const NameList &names, const RowList &highlighted,
                const std::function<QString(const std::string &)> &hint = {});

  // The drag data of rows of this list (also what tests drop).
  std::unique_ptr<QMimeData> MimeForRows(const RowList &rows) const;
  // The row a drop at the position lands on; -1 below the last entry.
  int DropRow(const QPoint &position) const;

 signals:
  // Rows of pSource were dropped on iDropRow of this list (-1: at the end).
  void namesDropped(CNameListWidget *pSource, const qel::ui::RowList &rows, int iDropRow);

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent *pEvent) override;
  void dragMoveEvent(QDragMoveEvent *pEvent) override;
  void dropEvent(QDropEvent *pEvent) override;

 private:
  CNameListWidget *SourceOf(const QMimeData *pData) const;
  int m_iGroup;
};

inline constexpr const char *kNameListMime = "application/x-qel-extract-names";

}  // namespace qel::ui
