// The column selection dialog of the call events windows, THeaderSetting ("Select
// columns"), and its rules as a plain class: which columns are shown and in which order,
// named by their descriptions.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QListWidget;
class QToolButton;

namespace qel {

class CMessageReporter;

// The two lists of the dialog. Entries are column indexes; positions are places in a list.
// The non-selected list is always in column index order.
class CColumnChoice {
 public:
  // order and widths in display order (110 entries each); width 0 = hidden.
  CColumnChoice(const std::vector<int> &order, const std::vector<int> &widths);

  const std::vector<int> &Selected() const { return m_selected; }
  std::vector<int> NonSelected() const;

  // Each returns the positions of the moved entries in their new list (to keep them selected).
  // Right arrow: the chosen non-selected entries go after the last chosen selected entry
  // (or to the end when none is chosen).
  std::vector<int> MoveRight(const std::vector<int> &nonSelectedPositions, const std::vector<int> &selectedPositions);
  // Left arrow: the chosen selected entries leave the selected list.
  void MoveLeft(const std::vector<int> &selectedPositions);
  // Up / down: each chosen entry one place up (first to last; from the top to the end) or
  // down (last to first; from the bottom to the start).
  std::vector<int> MoveUp(const std::vector<int> &selectedPositions);
  std::vector<int> MoveDown(const std::vector<int> &selectedPositions);
  // A drag within the selected list: the chosen entries move, in order, to the place of
  // the entry under the drop point (iDropPosition), or to the end for -1.
  std::vector<int> DragWithinSelected(const std::vector<int> &selectedPositions, int iDropPosition);
  // A drag from the non-selected list into the selected list, at iDropPosition or the end.
  std::vector<int> DragToSelected(const std::vector<int> &nonSelectedPositions, int iDropPosition);
  // A drag from the selected list into the non-selected list.
  void DragToNonSelected(const std::vector<int> &selectedPositions) { MoveLeft(selectedPositions); }

  // The new layout: the selected columns with their old widths (50 for a newly shown
  // one), then the others with width 0. False (nothing changed) when none is selected.
  bool Confirm(std::vector<int> &order, std::vector<int> &widths) const;

 private:
  std::vector<int> m_selected;
  std::vector<int> m_oldWidths;  // by column index
};

class THeaderSetting : public QDialog {
  Q_OBJECT
 public:
  // pReporter shows message 22 (null: a message box of its own).
  explicit THeaderSetting(CMessageReporter *pReporter, QWidget *pParent = nullptr);

  // Runs the dialog on the layout; true on OK with order and widths replaced.
  bool ChooseColumns(std::vector<int> &order, std::vector<int> &widths);
  // Fills the dialog without running it (tests, pictures).
  void Open(const std::vector<int> &order, const std::vector<int> &widths);
  // OK: refused with message 22 while nothing is selected.
  bool TryConfirm();

  QListWidget *NonSelectedList() const { return m_pNonSelected; }
  QListWidget *SelectedList() const { return m_pSelected; }
  QToolButton *RightButton() const { return m_pRight; }
  QToolButton *LeftButton() const { return m_pLeft; }
  QToolButton *UpButton() const { return m_pUp; }
  QToolButton *DownButton() const { return m_pDown; }
  CColumnChoice *Choice() const { return m_pChoice.get(); }
  // The result of the last confirmed run.
  const std::vector<int> &ResultOrder() const { return m_resultOrder; }
  const std::vector<int> &ResultWidths() const { return m_resultWidths; }
  // A drop from a list onto a list at a position (-1: below the last entry).
  void DropEntries(QListWidget *pSource, QListWidget *pTarget, int iPosition);
  std::function<void()> helpRequested;

  // OK: closes only when TryConfirm succeeds.
  void accept() override;

 private:
  void Rebuild(const std::vector<int> &keepSelected, const std::vector<int> &keepNonSelected = {});
  static std::vector<int> Chosen(QListWidget *pList);

  CMessageReporter *m_pReporter;
  QListWidget *m_pNonSelected;
  QListWidget *m_pSelected;
  QToolButton *m_pRight;
  QToolButton *m_pLeft;
  QToolButton *m_pUp;
  QToolButton *m_pDown;
  std::unique_ptr<CColumnChoice> m_pChoice;
  std::vector<int> m_resultOrder;
  std::vector<int> m_resultWidths;
};

}  // namespace qel
