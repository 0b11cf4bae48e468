// The summary panel of the main window: the header line and one block per
// unit (framed box, two export buttons, table of counts), drawn from the
// summary. The layout is computed into a list of drawn texts, frames and
// rules first, so that tests can check what is drawn and where.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPushButton>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/Summary.h"

namespace qel::ui {

struct DrawnText {
  QString sText;
  QRect rect;   // in panel coordinates (before scrolling)
  bool bBold = false;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

struct SummaryBlock {
  std::string asUnitName;
  QRect box;          // the framed box with file, unit and time span
  QRect extract;      // button "Extract"
  QRect extractDefault;  // button "Extract with default mask"
  QRect table;        // the framed table of counts
  std::vector<int> columnLefts;   // left edge of each table column
  std::vector<int> columnWidths;
};

struct SummaryLayout {
  std::vector<DrawnText> texts;
  std::vector<QRect> frames;
  std::vector<QLine> rules;
  std::vector<SummaryBlock> blocks;
  bool bHasHeader = false;
  int iWidth = 0;    // widest drawn extent
  int iHeight = 0;   // total drawn height
};

// The table's column headings after the label column, in order.
const std::vector<QString> &SummaryColumnHeadings();

// Computes what the panel draws for the summary with the two fonts.
SummaryLayout LayoutSummary(const TSummary &summary, const QFont &normal, const QFont &bold);

class CSummaryPanel : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CSummaryPanel(const TSummary &summary, QWidget *pParent = nullptr);

  // Rebuilds the layout and the buttons after the summary changed.
  void SummaryChanged();
  const SummaryLayout &Layout() const noexcept { return m_Layout; }
  // The two buttons of a unit's block (tests, screenshots).
  QPushButton *ExtractButton(std::size_t uiBlock) const;
  QPushButton *ExtractDefaultButton(std::size_t uiBlock) const;

 signals:
  void extractRequested(const QString &sUnitName);
  void extractDefaultRequested(const QString &sUnitName);

 protected:
  void paintEvent(QPaintEvent *pEvent) override;
  void resizeEvent(QResizeEvent *pEvent) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateScrollRanges();
  void PlaceButtons();

  const TSummary &m_Summary;
  SummaryLayout m_Layout;
  std::vector<std::unique_ptr<QPushButton>> m_Buttons;   // two per block
};

}  // namespace qel::ui
