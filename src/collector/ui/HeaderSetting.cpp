#include "collector/ui/HeaderSetting.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Common/WindowPlacement.h"
#include "collector/Messages.h"
#include "collector/ui/CallEventColumns.h"

namespace qel {

// ---- CColumnChoice ----

CColumnChoice::CColumnChoice(const std::vector<int> &order, const std::vector<int> &widths)
    : m_oldWidths(kCallEventColumnCount, 0) {
  for (std::size_t i = 0; i < order.size() && i < widths.size(); ++i) {
    const int iColumn = order[i];
    if (iColumn < 0 || iColumn >= kCallEventColumnCount) continue;
    if (std::find(m_selected.begin(), m_selected.end(), iColumn) != m_selected.end()) continue;
    m_oldWidths[static_cast<std::size_t>(iColumn)] = widths[i];
    if (widths[i] != 0) m_selected.push_back(iColumn);
  }
}

std::vector<int> CColumnChoice::NonSelected() const {
  std::vector<int> result;
  for (int i = 0; i < kCallEventColumnCount; ++i) {
    if (std::find(m_selected.begin(), m_selected.end(), i) == m_selected.end()) result.push_back(i);
  }
  return result;
}

namespace {

// The entries at the positions (in ascending position order, invalid ones left out).
std::vector<int> EntriesAt(const std::vector<int> &list, std::vector<int> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<int> entries;
  for (int iPosition : positions) {
    if (iPosition >= 0 && iPosition < static_cast<int>(list.size())) entries.push_back(list[static_cast<std::size_t>(iPosition)]);
  }
  return entries;
}

std::vector<int> PositionsOf(const std::vector<int> &list, const std::vector<int> &entries) {
  std::vector<int> positions;
  for (int iEntry : entries) {
    const auto it = std::find(list.begin(), list.end(), iEntry);
    if (it != list.end()) positions.push_back(static_cast<int>(it - list.begin()));
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// Inserts the entries, in order, at iPosition (or the end for -1 / past the end).
void InsertAt(std::vector<int> &list, const std::vector<int> &entries, int iPosition) {
  if (iPosition < 0 || iPosition > static_cast<int>(list.size())) iPosition = static_cast<int>(list.size());
  list.insert(list.begin() + iPosition, entries.begin(), entries.end());
}

void RemoveEntries(std::vector<int> &list, const std::vector<int> &entries) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](int iEntry) { return std::find(entries.begin(), entries.end(), iEntry) != entries.end(); }),
             list.end());
}

}  // namespace

std::vector<int> CColumnChoice::MoveRight(const std::vector<int> &nonSelectedPositions,
                                          const std::vector<int> &selectedPositions) {
  const std::vector<int> entries = EntriesAt(NonSelected(), nonSelectedPositions);
  int iInsert = -1;
  for (int iPosition : selectedPositions) {
    if (iPosition >= 0 && iPosition < static_cast<int>(m_selected.size())) iInsert = std::max(iInsert, iPosition + 1);
  }
  InsertAt(m_selected, entries, iInsert);
  return PositionsOf(m_selected, entries);
}

void CColumnChoice::MoveLeft(const std::vector<int> &selectedPositions) {
  RemoveEntries(m_selected, EntriesAt(m_selected, selectedPositions));
}

std::vector<int> CColumnChoice::MoveUp(const std::vector<int> &selectedPositions) {
  const std::vector<int> entries = EntriesAt(m_selected, selectedPositions);
  for (int iEntry : entries) {
    const auto it = std::find(m_selected.begin(), m_selected.end(), iEntry);
    const auto iPosition = it - m_selected.begin();
    if (iPosition == 0) {
      m_selected.erase(it);
      m_selected.push_back(iEntry);
    } else {
      std::swap(m_selected[static_cast<std::size_t>(iPosition)], m_selected[static_cast<std::size_t>(iPosition - 1)]);
    }
  }
  return PositionsOf(m_selected, entries);
}

std::vector<int> CColumnChoice::MoveDown(const std::vector<int> &selectedPositions) {
  std::vector<int> entries = EntriesAt(m_selected, selectedPositions);
  for (auto rit = entries.rbegin(); rit != entries.rend(); ++rit) {
    const int iEntry = *rit;
    const auto it = std::find(m_selected.begin(), m_selected.end(), iEntry);
    const auto iPosition = it - m_selected.begin();
    if (iPosition == static_cast<long>(m_selected.size()) - 1) {
      m_selected.erase(it);
      m_selected.insert(m_selected.begin(), iEntry);
    } else {
      std::swap(m_selected[static_cast<std::size_t>(iPosition)], m_selected[static_cast<std::size_t>(iPosition + 1)]);
    }
  }
  return PositionsOf(m_selected, entries);
}

std::vector<int> CColumnChoice::DragWithinSelected(const std::vector<int> &selectedPositions, int iDropPosition) {
  const std::vector<int> entries = EntriesAt(m_selected, selectedPositions);
  if (entries.empty()) return {};
  int iInsert = -1;
  if (iDropPosition >= 0 && iDropPosition < static_cast<int>(m_selected.size())) {
    // The place of the entry under the drop point, counted without the moved entries.
    iInsert = iDropPosition;
    for (int iPosition : PositionsOf(m_selected, entries)) {
      if (iPosition < iDropPosition) --iInsert;
    }
  }
  RemoveEntries(m_selected, entries);
  InsertAt(m_selected, entries, iInsert);
  return PositionsOf(m_selected, entries);
}

std::vector<int> CColumnChoice::DragToSelected(const std::vector<int> &nonSelectedPositions, int iDropPosition) {
  const std::vector<int> entries = EntriesAt(NonSelected(), nonSelectedPositions);
  InsertAt(m_selected, entries, iDropPosition);
  return PositionsOf(m_selected, entries);
}

bool CColumnChoice::Confirm(std::vector<int> &order, std::vector<int> &widths) const {
  if (m_selected.empty()) return false;
  order.clear();
  widths.clear();
  for (int iColumn : m_selected) {
    order.push_back(iColumn);
    const int iOld = m_oldWidths[static_cast<std::size_t>(iColumn)];
    widths.push_back(iOld != 0 ? iOld : kNewColumnWidth);
  }
  for (int iColumn : NonSelected()) {
    order.push_back(iColumn);
    widths.push_back(0);
  }
  return true;
}

// ---- the lists of the dialog ----

namespace {

// A list that takes drops only from the two lists of its dialog.
class CColumnList : public QListWidget {
 public:
  CColumnList(THeaderSetting *pDialog, QWidget *pParent) : QListWidget(pParent), m_pDialog(pDialog) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
  }
  QListWidget *m_pOther = nullptr;

 protected:
  bool Ours(QDropEvent *pEvent) const { return pEvent->source() == this || pEvent->source() == m_pOther; }
  void dragEnterEvent(QDragEnterEvent *pEvent) override {
    if (Ours(pEvent)) {
      pEvent->setDropAction(Qt::MoveAction);
      pEvent->accept();
    } else {
      pEvent->ignore();
    }
  }
  void dragMoveEvent(QDragMoveEvent *pEvent) override {
    if (Ours(pEvent)) {
      QListWidget::dragMoveEvent(pEvent);
      pEvent->setDropAction(Qt::MoveAction);
      pEvent->accept();
    } else {
      pEvent->ignore();
    }
  }
  void dropEvent(QDropEvent *pEvent) override {
    if (!Ours(pEvent)) {
      pEvent->ignore();
      return;
    }
    QListWidgetItem *pItem = itemAt(pEvent->position().toPoint());
    const int iPosition = pItem ? row(pItem) : -1;
    // The lists are rebuilt by the dialog; the view's own move is not wanted.
    pEvent->setDropAction(Qt::IgnoreAction);
    pEvent->accept();
    auto *pSource = static_cast<QListWidget *>(pEvent->source());
    QMetaObject::invokeMethod(
        m_pDialog, [dialog = m_pDialog, pSource, self = this, iPosition] { dialog->DropEntries(pSource, self, iPosition); },
        Qt::QueuedConnection);
  }

 private:
  THeaderSetting *m_pDialog;
};

QToolButton *ArrowButton(Qt::ArrowType eArrow, const char *pName, QWidget *pParent) {
  auto *pButton = new QToolButton(pParent);
  pButton->setArrowType(eArrow);
  pButton->setObjectName(QString::fromLatin1(pName));
  pButton->setAutoRaise(false);
  pButton->setFixedSize(28, 28);
  return pButton;
}

}  // namespace

THeaderSetting::THeaderSetting(CMessageReporter *pReporter, QWidget *pParent)
    : QDialog(pParent), m_pReporter(pReporter) {
  setObjectName(QStringLiteral("THeaderSetting"));
  setWindowTitle(QStringLiteral("Select columns"));
  setModal(true);

  auto *pNonSelected = new CColumnList(this, this);
  auto *pSelected = new CColumnList(this, this);
  pNonSelected->m_pOther = pSelected;
  pSelected->m_pOther = pNonSelected;
  m_pNonSelected = pNonSelected;
  m_pSelected = pSelected;
  m_pNonSelected->setObjectName(QStringLiteral("ListBox_NonSelected"));
  m_pSelected->setObjectName(QStringLiteral("ListBox_Selected"));
  m_pNonSelected->setMinimumSize(320, 360);
  m_pSelected->setMinimumSize(320, 360);

  m_pRight = ArrowButton(Qt::RightArrow, "SpeedButton_Right", this);
  m_pLeft = ArrowButton(Qt::LeftArrow, "SpeedButton_Left", this);
  m_pUp = ArrowButton(Qt::UpArrow, "SpeedButton_Up", this);
  m_pDown = ArrowButton(Qt::DownArrow, "SpeedButton_Down", this);
  m_pRight->setToolTip(QStringLiteral("Show the chosen columns"));
  m_pLeft->setToolTip(QStringLiteral("Hide the chosen columns"));
  m_pUp->setToolTip(QStringLiteral("Move up"));
  m_pDown->setToolTip(QStringLiteral("Move down"));

  auto *pNonLabel = new QLabel(QStringLiteral("Non selected columns:"), this);
  auto *pSelLabel = new QLabel(QStringLiteral("Selected columns:"), this);

  auto *pGrid = new QGridLayout;
  pGrid->addWidget(pNonLabel, 0, 0);
  pGrid->addWidget(pSelLabel, 0, 2);
  pGrid->addWidget(m_pNonSelected, 1, 0);
  auto *pMiddle = new QVBoxLayout;
  pMiddle->addStretch();
  pMiddle->addWidget(m_pRight);
  pMiddle->addWidget(m_pLeft);
  pMiddle->addStretch();
  pGrid->addLayout(pMiddle, 1, 1);
  pGrid->addWidget(m_pSelected, 1, 2);
  auto *pSide = new QVBoxLayout;
  pSide->addStretch();
  pSide->addWidget(m_pUp);
  pSide->addWidget(m_pDown);
  pSide->addStretch();
  pGrid->addLayout(pSide, 1, 3);

  auto *pButtons = new QDialogButtonBox(this);
  auto *pOk = pButtons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  pButtons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  auto *pHelp = pButtons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
  pOk->setDefault(true);
  connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(pHelp, &QPushButton::clicked, this, [this] {
    if (helpRequested) helpRequested();
  });

  auto *pLayout = new QVBoxLayout(this);
  pLayout->addLayout(pGrid, 1);
  pLayout->addWidget(pButtons);

  connect(m_pRight, &QToolButton::clicked, this, [this] {
    const auto moved = m_pChoice->MoveRight(Chosen(m_pNonSelected), Chosen(m_pSelected));
    Rebuild(moved);
  });
  connect(m_pLeft, &QToolButton::clicked, this, [this] {
    m_pChoice->MoveLeft(Chosen(m_pSelected));
    Rebuild({});
  });
  connect(m_pUp, &QToolButton::clicked, this, [this] { Rebuild(m_pChoice->MoveUp(Chosen(m_pSelected))); });
  connect(m_pDown, &QToolButton::clicked, this, [this] { Rebuild(m_pChoice->MoveDown(Chosen(m_pSelected))); });
  m_pChoice = std::make_unique<CColumnChoice>(std::vector<int>{}, std::vector<int>{});
}

std::vector<int> THeaderSetting::Chosen(QListWidget *pList) {
  std::vector<int> positions;
  for (int i = 0; i < pList->count(); ++i) {
    if (pList->item(i)->isSelected()) positions.push_back(i);
  }
  return positions;
}

void THeaderSetting::Rebuild(const std::vector<int> &keepSelected, const std::vector<int> &keepNonSelected) {
  auto fill = [](QListWidget *pList, const std::vector<int> &entries, const std::vector<int> &keep) {
    pList->clear();
    for (int iColumn : entries) pList->addItem(QString::fromLatin1(kCallEventColumns[iColumn].pDescription));
    for (int iPosition : keep) {
      if (iPosition >= 0 && iPosition < pList->count()) pList->item(iPosition)->setSelected(true);
    }
    if (!keep.empty() && keep.front() >= 0 && keep.front() < pList->count()) {
      pList->setCurrentRow(keep.front(), QItemSelectionModel::NoUpdate);
    }
  };
  fill(m_pSelected, m_pChoice->Selected(), keepSelected);
  fill(m_pNonSelected, m_pChoice->NonSelected(), keepNonSelected);
}

void THeaderSetting::Open(const std::vector<int> &order, const std::vector<int> &widths) {
  m_pChoice = std::make_unique<CColumnChoice>(order, widths);
  Rebuild({});
}

void THeaderSetting::DropEntries(QListWidget *pSource, QListWidget *pTarget, int iPosition) {
  const std::vector<int> chosen = Chosen(pSource);
  if (pSource == m_pSelected && pTarget == m_pSelected) {
    Rebuild(m_pChoice->DragWithinSelected(chosen, iPosition));
  } else if (pSource == m_pNonSelected && pTarget == m_pSelected) {
    Rebuild(m_pChoice->DragToSelected(chosen, iPosition));
  } else if (pSource == m_pSelected && pTarget == m_pNonSelected) {
    m_pChoice->DragToNonSelected(chosen);
    Rebuild({});
  } else {
    Rebuild({});  // within the non-selected list: index order in any case
  }
}

bool THeaderSetting::TryConfirm() {
  std::vector<int> order;
  std::vector<int> widths;
  if (!m_pChoice->Confirm(order, widths)) {
    if (m_pReporter) {
      ReportCollectorMessage(m_pReporter, msg::kSelectOneColumn, {}, false, true);
    } else {
      QApplication::beep();
      QMessageBox::information(this, QApplication::applicationName(),
                               QString::fromLatin1(FormatCollectorMessage(msg::kSelectOneColumn).c_str()));
    }
    return false;
  }
  m_resultOrder = std::move(order);
  m_resultWidths = std::move(widths);
  return true;
}

void THeaderSetting::accept() {
  if (TryConfirm()) QDialog::accept();
}

bool THeaderSetting::ChooseColumns(std::vector<int> &order, std::vector<int> &widths) {
  if (order.size() != widths.size() || order.empty()) return false;
  Open(order, widths);
  // Centred on the screen.
  adjustSize();
  if (const QScreen *pScreen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
    const QRect area = pScreen->availableGeometry();
    const SWindowRect work{area.x(), area.y(), area.width(), area.height()};
    const SWindowRect placed = CentredOver(work, frameGeometry().width(), frameGeometry().height(), work);
    move(placed.x, placed.y);
  }
  if (exec() != QDialog::Accepted) return false;
  order = m_resultOrder;
  widths = m_resultWidths;
  return true;
}

}  // namespace qel
