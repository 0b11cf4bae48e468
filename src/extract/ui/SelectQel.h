// TSelectQel, "Select QELes for export": the choice of the units whose
// records are exported.
#pragma once

#include <QDialog>
#include <QPushButton>

#include "extract/ui/DialogRules.h"
#include "extract/ui/NameListWidget.h"

namespace qel::ui {

class TSelectQel : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectQel(QWidget *pParent = nullptr);

  // all: the units of the summary; chosen: the initial selection, and on
  // "&Next >" the selected names in list order (result true).
  bool Show(const NameList &all, NameList &chosen);
  // Fills the lists as Show does (without showing).
  void Fill(const NameList &all, const NameList &chosen);

  CNameListWidget *NonSelectedList() const noexcept { return m_pNonSelected; }
  CNameListWidget *SelectedList() const noexcept { return m_pSelected; }
  QPushButton *NextButton() const noexcept { return m_pNext; }
  const NameList &Selected() const noexcept { return m_Selected; }

 public slots:
  void AddClick();
  void RemoveClick();
  void NextClick();

 private:
  void SetSelected(const NameList &selected, const RowList &highlighted);
  void Dropped(CNameListWidget *pTarget, CNameListWidget *pSource, const RowList &rows, int iDropRow);

  NameList m_All;
  NameList m_Selected;
  CNameListWidget *m_pNonSelected;
  CNameListWidget *m_pSelected;
  QPushButton *m_pNext;
};

inline constexpr const char *kSelectOneText = "Please select one QEL at least!";

}  // namespace qel::ui
