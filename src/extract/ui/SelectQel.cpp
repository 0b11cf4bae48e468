#include "extract/ui/SelectQel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "extract/ui/Prompts.h"

namespace qel::ui {

namespace {
constexpr int kUnitListGroup = 2;
}

TSelectQel::TSelectQel(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("TSelectQel"));
  setWindowTitle(QStringLiteral("Select QELes for export"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pMain = new QVBoxLayout(this);
  auto *pLists = new QHBoxLayout;
  auto *pLeft = new QVBoxLayout;
  pLeft->addWidget(new QLabel(QStringLiteral("Non selected QEL(es)"), this));
  m_pNonSelected = new CNameListWidget(kUnitListGroup, this);
  m_pNonSelected->setObjectName(QStringLiteral("NonSelectedList"));
  m_pNonSelected->setWhatsThis(QStringLiteral("The units of the open data file whose records are not exported."));
  pLeft->addWidget(m_pNonSelected);
  pLists->addLayout(pLeft, 1);
  auto *pMoves = new QVBoxLayout;
  pMoves->addStretch();
  auto *pAdd = new QToolButton(this);
  pAdd->setObjectName(QStringLiteral("AddButton"));
  pAdd->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  pAdd->setToolTip(QStringLiteral("Export the highlighted units"));
  auto *pRemove = new QToolButton(this);
  pRemove->setObjectName(QStringLiteral("RemoveButton"));
  pRemove->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
  pRemove->setToolTip(QStringLiteral("Do not export the highlighted units"));
  pMoves->addWidget(pAdd);
  pMoves->addWidget(pRemove);
  pMoves->addStretch();
  pLists->addLayout(pMoves);
  auto *pRight = new QVBoxLayout;
  pRight->addWidget(new QLabel(QStringLiteral("Selected QEL(es)"), this));
  m_pSelected = new CNameListWidget(kUnitListGroup, this);
  m_pSelected->setObjectName(QStringLiteral("SelectedList"));
  m_pSelected->setWhatsThis(QStringLiteral("The units whose records are exported."));
  pRight->addWidget(m_pSelected);
  pLists->addLayout(pRight, 1);
  pMain->addLayout(pLists, 1);
  auto *pButtons = new QHBoxLayout;
  pButtons->addStretch();
  m_pNext = new QPushButton(QStringLiteral("&Next >"), this);
  m_pNext->setObjectName(QStringLiteral("NextButton"));
  m_pNext->setDefault(true);
  auto *pCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  pCancel->setObjectName(QStringLiteral("CancelButton"));
  pButtons->addWidget(m_pNext);
  pButtons->addWidget(pCancel);
  pMain->addLayout(pButtons);
  connect(pAdd, &QToolButton::clicked, this, &TSelectQel::AddClick);
  connect(pRemove, &QToolButton::clicked, this, &TSelectQel::RemoveClick);
  connect(m_pNext, &QPushButton::clicked, this, &TSelectQel::NextClick);
  connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
  for (CNameListWidget *pList : {m_pNonSelected, m_pSelected}) {
    connect(pList, &CNameListWidget::namesDropped, this,
            [this, pList](CNameListWidget *pSource, const RowList &rows, int iDropRow) {
              Dropped(pList, pSource, rows, iDropRow);
            });
  }
  resize(460, 300);
}

void TSelectQel::Fill(const NameList &all, const NameList &chosen) {
  m_All = all;
  NameList initial;
  for (const std::string &asName : chosen) {
    if (std::find(all.begin(), all.end(), asName) != all.end()) initial.push_back(asName);
  }
  m_pNonSelected->clear();
  SetSelected(initial, {});
  m_pNonSelected->setFocus();
}

bool TSelectQel::Show(const NameList &all, NameList &chosen) {
  Fill(all, chosen);
  if (exec() != QDialog::Accepted) return false;
  chosen = m_Selected;
  return true;
}

void TSelectQel::SetSelected(const NameList &selected, const RowList &highlighted) {
  m_Selected = selected;
  m_pSelected->SetNames(m_Selected, highlighted);
  const NameList keep = NamesOfRows(m_pNonSelected->Names(), m_pNonSelected->HighlightedRows());
  const NameList rest = NotChosen(m_All, m_Selected);
  RowList rows;
  for (int i = 0; i < static_cast<int>(rest.size()); ++i) {
    if (std::find(keep.begin(), keep.end(), rest[static_cast<std::size_t>(i)]) != keep.end()) rows.push_back(i);
  }
  m_pNonSelected->SetNames(rest, rows);
}

void TSelectQel::AddClick() {
  const NameList names = NamesOfRows(m_pNonSelected->Names(), m_pNonSelected->HighlightedRows());
  if (names.empty()) return;
  const MovedList moved = AddNames(m_Selected, m_pSelected->HighlightedRows(), names);
  SetSelected(moved.list, moved.rows);
}

void TSelectQel::RemoveClick() { SetSelected(RemoveRows(m_Selected, m_pSelected->HighlightedRows()), {}); }

void TSelectQel::NextClick() {
  if (m_Selected.empty()) {
    ErrorBox(this, kSelectOneText);
    return;
  }
  accept();
}

void TSelectQel::Dropped(CNameListWidget *pTarget, CNameListWidget *pSource, const RowList &rows, int iDropRow) {
  if (rows.empty()) return;
  if (pTarget == m_pSelected && pSource == m_pSelected) {
    const MovedList moved = DropWithin(m_Selected, rows, iDropRow);
    SetSelected(moved.list, moved.rows);
  } else if (pTarget == m_pSelected && pSource == m_pNonSelected) {
    const MovedList moved = DropNames(m_Selected, NamesOfRows(m_pNonSelected->Names(), rows), iDropRow);
    SetSelected(moved.list, moved.rows);
  } else if (pTarget == m_pNonSelected && pSource == m_pSelected) {
    SetSelected(RemoveRows(m_Selected, rows), {});
  }
  // The non-selected list keeps the order of all units.
}

}  // namespace qel::ui
