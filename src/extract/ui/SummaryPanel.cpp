#include "extract/ui/SummaryPanel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>

#include "Common/ControlBytes.h"
#include "extract/Summary.h"
#include "extract/ui/Prompts.h"
#include "platform/LocalTime.h"

namespace qel::ui {

namespace {

constexpr int kMargin = 10;        // left edge, and space between blocks
constexpr int kPad = 4;            // inside frames
constexpr int kColumnGap = 5;      // between table columns
constexpr int kButtonWidth = 130;

// A table column after the label column: the summary's own column (the same
// order and counts as the text form of the summary) with its heading as the
// panel draws it.
struct Column {
  QString sHeading;
  const SummaryColumn *pColumn;
};

const std::vector<Column> &Columns() {
  static const std::vector<Column> columns = [] {
    std::vector<Column> c;
    for (const SummaryColumn &column : SummaryColumns()) c.push_back({QString::fromLatin1(column.pHeading), &column});
    return c;
  }();
  return columns;
}

uint64_t CountOf(const Column &column, const SummaryCounts &counts) {
  return SummaryColumnValue(counts, *column.pColumn);
}

QString Number(uint64_t uiValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%6llu", static_cast<unsigned long long>(uiValue));
  return QString::fromLatin1(text);
}

QString Moment(SummaryMoment moment) {
  return ToQ(FormatShortDateLongTime(ToDateTime(moment), ProcessLocaleFormats()));
}

}  // namespace

const std::vector<QString> &SummaryColumnHeadings() {
  static const std::vector<QString> headings = [] {
    std::vector<QString> h;
    for (const Column &c : Columns()) h.push_back(c.sHeading);
    return h;
  }();
  return headings;
}

SummaryLayout LayoutSummary(const TSummary &summary, const QFont &normal, const QFont &bold) {
  SummaryLayout layout;
  const QFontMetrics fmNormal(normal);
  const QFontMetrics fmBold(bold);
  const int iLine = std::max(fmNormal.height(), fmBold.height());
  auto widthOf = [&](const QString &s, bool bBold) { return (bBold ? fmBold : fmNormal).horizontalAdvance(s); };
  auto text = [&](const QString &s, int x, int y, int w, bool bBold, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
    layout.texts.push_back({s, QRect(x, y, w, iLine), bBold, a});
  };
  if (summary.Items().empty()) return layout;

  layout.bHasHeader = true;
  const QString sHeader = ToQ(summary.HeaderLine());
  text(sHeader, kMargin, kMargin, widthOf(sHeader, true), true);
  int iRight = kMargin + widthOf(sHeader, true);
  int y = kMargin + iLine + kMargin;

  const std::vector<Column> &columns = Columns();
  // 130 pixels, or wider where the font needs it for the longer caption.
  const int iButtonWidth = std::max(kButtonWidth, fmNormal.horizontalAdvance(QStringLiteral("Extract with default mask")) + 16);
  for (const TSummaryItem &item : summary.Items()) {
    SummaryBlock block;
    block.asUnitName = item.UnitName();
    // The box: file name; unit name in bold; "From: " start " to " end.
    // Names as a unit or a folder gave them; a control byte shows as a blank, so each stays one line.
    const QString sFile = ToQ(WithoutControlBytes(item.FileName()));
    const QString sUnit = ToQ(WithoutControlBytes(item.UnitName()));
    const QString sFrom = QStringLiteral("From: ");
    const QString sStart = Moment(item.EarliestStart());
    const QString sTo = QStringLiteral(" to ");
    const QString sEnd = Moment(item.LatestEnd());
    const int iSpanWidth = widthOf(sFrom, false) + widthOf(sStart, true) + widthOf(sTo, false) + widthOf(sEnd, true);
    const int iBoxInner = std::max({widthOf(sFile, false), widthOf(sUnit, true), iSpanWidth});
    // Three rows of counts and three lines of the box share one height.
    const int iHeight = 3 * iLine + 2 * kPad + 2;
    block.box = QRect(kMargin, y, iBoxInner + 2 * kPad, iHeight);
    const int xText = block.box.left() + kPad;
    const int yText = block.box.top() + kPad + 1;
    text(sFile, xText, yText, widthOf(sFile, false), false);
    text(sUnit, xText, yText + iLine, widthOf(sUnit, true), true);
    int x = xText;
    text(sFrom, x, yText + 2 * iLine, widthOf(sFrom, false), false);
    x += widthOf(sFrom, false);
    text(sStart, x, yText + 2 * iLine, widthOf(sStart, true), true);
    x += widthOf(sStart, true);
    text(sTo, x, yText + 2 * iLine, widthOf(sTo, false), false);
    x += widthOf(sTo, false);
    text(sEnd, x, yText + 2 * iLine, widthOf(sEnd, true), true);
    layout.frames.push_back(block.box);

    // The buttons, one above the other.
    const int xButtons = block.box.right() + 1 + kMargin;
    const int iButtonHeight = iHeight / 2 - 3;
    block.extract = QRect(xButtons, y, iButtonWidth, iButtonHeight);
    block.extractDefault = QRect(xButtons, y + iHeight - iButtonHeight, iButtonWidth, iButtonHeight);

    // The table: label column, then the counts.
    const int xTable = xButtons + iButtonWidth + kMargin;
    std::vector<QString> labels = {QString(), QStringLiteral("Good"), QStringLiteral("Failed")};
    int iLabelWidth = 0;
    for (const QString &s : labels) iLabelWidth = std::max(iLabelWidth, widthOf(s, false));
    block.columnLefts.push_back(xTable + kColumnGap);
    block.columnWidths.push_back(iLabelWidth);
    int xColumn = xTable + kColumnGap + iLabelWidth + kColumnGap;
    const int yRow = y + kPad + 1;
    text(labels[1], block.columnLefts[0], yRow + iLine, iLabelWidth, false);
    text(labels[2], block.columnLefts[0], yRow + 2 * iLine, iLabelWidth, false);
    std::vector<int> ruleAfter;   // columns followed by a vertical rule
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const QString sGood = Number(CountOf(columns[c], item.Good()));
      const QString sFailed = Number(CountOf(columns[c], item.Failed()));
      const int iWidth = std::max({widthOf(columns[c].sHeading, false), widthOf(sGood, false), widthOf(sFailed, false)});
      block.columnLefts.push_back(xColumn);
      block.columnWidths.push_back(iWidth);
      text(columns[c].sHeading, xColumn, yRow, iWidth, false, Qt::AlignHCenter | Qt::AlignVCenter);
      text(sGood, xColumn, yRow + iLine, iWidth, false, Qt::AlignRight | Qt::AlignVCenter);
      text(sFailed, xColumn, yRow + 2 * iLine, iWidth, false, Qt::AlignRight | Qt::AlignVCenter);
      xColumn += iWidth + kColumnGap;
    }
    block.table = QRect(xTable, y, xColumn - xTable, iHeight);
    layout.frames.push_back(block.table);
    // Rules: after the labels, after "Total", after the direction group
    // (columns 0, 1, 6 of the block's columns), under the header row.
    for (std::size_t c : {std::size_t{0}, std::size_t{1}, std::size_t{6}}) {
      const int xRule = block.columnLefts[c] + block.columnWidths[c] + kColumnGap / 2;
      layout.rules.emplace_back(xRule, block.table.top(), xRule, block.table.bottom());
    }
    layout.rules.emplace_back(block.table.left(), yRow + iLine, block.table.right(), yRow + iLine);

    iRight = std::max(iRight, block.table.right() + 1);
    y += iHeight + kMargin;
    layout.blocks.push_back(std::move(block));
  }
  layout.iWidth = iRight;
  layout.iHeight = y;
  return layout;
}

CSummaryPanel::CSummaryPanel(const TSummary &summary, QWidget *pParent)
    : QAbstractScrollArea(pParent), m_Summary(summary) {
  setObjectName(QStringLiteral("SummaryPanel"));
  setFrameShape(QFrame::NoFrame);
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  SummaryChanged();
}

void CSummaryPanel::SummaryChanged() {
  QFont bold = font();
  bold.setBold(true);
  m_Layout = LayoutSummary(m_Summary, font(), bold);
  m_Buttons.clear();
  for (const SummaryBlock &block : m_Layout.blocks) {
    const QString sUnit = ToQ(block.asUnitName);
    auto pExtract = std::make_unique<QPushButton>(QStringLiteral("Extract"), viewport());
    const QString sHint = QStringLiteral("Extract for \"") + sUnit + QStringLiteral("\"");
    pExtract->setToolTip(sHint);
    pExtract->setStatusTip(sHint);
    pExtract->setWhatsThis(QStringLiteral("Opens the export dialog for the records of this unit."));
    connect(pExtract.get(), &QPushButton::clicked, this, [this, sUnit] { emit extractRequested(sUnit); });
    auto pDefault = std::make_unique<QPushButton>(QStringLiteral("Extract with default mask"), viewport());
    pDefault->setToolTip(sHint + QStringLiteral(" with default mask"));
    pDefault->setStatusTip(sHint + QStringLiteral(" with default mask"));
    pDefault->setWhatsThis(QStringLiteral("Exports the records of this unit with the default mask."));
    connect(pDefault.get(), &QPushButton::clicked, this, [this, sUnit] { emit extractDefaultRequested(sUnit); });
    pExtract->show();
    pDefault->show();
    m_Buttons.push_back(std::move(pExtract));
    m_Buttons.push_back(std::move(pDefault));
  }
  UpdateScrollRanges();
  PlaceButtons();
  viewport()->update();
}

QPushButton *CSummaryPanel::ExtractButton(std::size_t uiBlock) const {
  return 2 * uiBlock < m_Buttons.size() ? m_Buttons[2 * uiBlock].get() : nullptr;
}

QPushButton *CSummaryPanel::ExtractDefaultButton(std::size_t uiBlock) const {
  return 2 * uiBlock + 1 < m_Buttons.size() ? m_Buttons[2 * uiBlock + 1].get() : nullptr;
}

void CSummaryPanel::UpdateScrollRanges() {
  const QSize view = viewport()->size();
  const int iWidth = std::max(m_Layout.iWidth + kMargin, kMargin);
  horizontalScrollBar()->setRange(0, std::max(0, iWidth - view.width()));
  horizontalScrollBar()->setPageStep(view.width());
  verticalScrollBar()->setRange(0, std::max(0, m_Layout.iHeight - view.height()));
  verticalScrollBar()->setPageStep(view.height());
  verticalScrollBar()->setSingleStep(20);
  horizontalScrollBar()->setSingleStep(20);
}

void CSummaryPanel::PlaceButtons() {
  const QPoint offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  for (std::size_t i = 0; i < m_Layout.blocks.size() && 2 * i + 1 < m_Buttons.size(); ++i) {
    m_Buttons[2 * i]->setGeometry(m_Layout.blocks[i].extract.translated(offset));
    m_Buttons[2 * i + 1]->setGeometry(m_Layout.blocks[i].extractDefault.translated(offset));
  }
}

void CSummaryPanel::paintEvent(QPaintEvent *) {
  QPainter painter(viewport());
  painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  QFont bold = font();
  bold.setBold(true);
  painter.setPen(palette().color(QPalette::Mid));
  for (const QRect &frame : m_Layout.frames) painter.drawRect(frame.adjusted(0, 0, -1, -1));
  for (const QLine &rule : m_Layout.rules) painter.drawLine(rule);
  painter.setPen(palette().color(QPalette::WindowText));
  for (const DrawnText &t : m_Layout.texts) {
    painter.setFont(t.bBold ? bold : font());
    painter.drawText(t.rect, static_cast<int>(t.alignment), t.sText);
  }
}

void CSummaryPanel::resizeEvent(QResizeEvent *pEvent) {
  QAbstractScrollArea::resizeEvent(pEvent);
  UpdateScrollRanges();
  PlaceButtons();
  viewport()->update();
}

void CSummaryPanel::scrollContentsBy(int, int) {
  PlaceButtons();
  viewport()->update();
}

}  // namespace qel::ui
