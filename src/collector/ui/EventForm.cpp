#include "collector/ui/EventForm.h"

#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <filesystem>

#include "Common/ControlBytes.h"
#include "collector/ui/SessionWindows.h"
#include "platform/LocalTime.h"

namespace qel {

std::string TraceLogFileName(const std::string &sChosen) {
  const auto slash = sChosen.find_last_of('/');
  const std::size_t uiNameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = sChosen.find_last_of('.');
  if (dot != std::string::npos && dot > uiNameStart) return sChosen.substr(0, dot) + ".log";
  return sChosen + ".log";
}

bool TraceTextAccepted(const std::string &sText, bool bShowDummy) {
  return bShowDummy || (sText != "SEND Dummy message" && sText != "RECV Dummy message");
}

TEventForm::TEventForm(CSessionWindows &windows, int iMaximalEvents, QWidget *pParent)
    : TDockableForm(windows, EDockClass::kEventForm, pParent), m_iMaximalEvents(std::max(iMaximalEvents, 1)) {
  setObjectName(QStringLiteral("TEventForm"));
  m_pMemo = new QPlainTextEdit(this);
  m_pMemo->setObjectName(QStringLiteral("Memo"));
  m_pMemo->setReadOnly(true);
  m_pMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_pMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_pMemo->setUndoRedoEnabled(false);
  m_pMemo->setAcceptDrops(false);
  m_pMemo->viewport()->setAcceptDrops(false);
  m_pMemo->setMaximumBlockCount(m_iMaximalEvents);
  m_pMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  SetContent(m_pMemo);

  m_pPopupMenu = new QMenu(this);
  m_pPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  connect(m_pPopupMenu->addAction(QStringLiteral("Clear")), &QAction::triggered, this, [this] { Clear(); });
  connect(m_pPopupMenu->addAction(QStringLiteral("Save and clear")), &QAction::triggered, this, [this] { SaveAndClear(); });
  connect(m_pPopupMenu->addAction(QStringLiteral("Save")), &QAction::triggered, this, [this] { Save(); });
  connect(m_pMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { m_pPopupMenu->popup(m_pMemo->viewport()->mapToGlobal(pos)); });

  m_pMemo->installEventFilter(this);
  QScrollBar *pVertical = m_pMemo->verticalScrollBar();
  connect(pVertical, &QAbstractSlider::actionTriggered, this,
          [this, pVertical] { m_bFollowEnd = pVertical->sliderPosition() >= pVertical->maximum(); });

  m_refreshTimer.setSingleShot(true);
  m_refreshTimer.setInterval(kRefreshMs);
  connect(&m_refreshTimer, &QTimer::timeout, this, [this] { FlushPending(); });

  chooseFile = [this] {
    QFileDialog dialog(this, QStringLiteral("Save event log"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("File with event log (*.log)"));
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);  // the question is our own
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
  };
}

int TEventForm::LineCount() const {
  FlushPending();
  const QTextDocument *pDocument = m_pMemo->document();
  if (pDocument->blockCount() == 1 && pDocument->firstBlock().length() <= 1) return 0;
  return pDocument->blockCount();
}

std::string TEventForm::LineText(int iLine) const {
  FlushPending();
  const QTextBlock block = m_pMemo->document()->findBlockByNumber(iLine);
  return block.isValid() ? block.text().toLatin1().toStdString() : std::string();
}

void TEventForm::AddTraceLine(const std::string &sLine) {
  // One paragraph per line: a control byte of the text (a line break, a tab, a NUL) shows as a blank.
  const std::string sShown = WithoutControlBytes(sLine);
  m_pending.push_back(QString::fromLatin1(sShown.data(), static_cast<qsizetype>(sShown.size())));
  if (static_cast<int>(m_pending.size()) > m_iMaximalEvents) m_pending.pop_front();
  if (!m_refreshTimer.isActive()) m_refreshTimer.start();
}

void TEventForm::FlushPending() const {
  if (m_pending.empty()) return;
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(m_pending.size()));
  for (QString &sLine : m_pending) lines.push_back(std::move(sLine));
  m_pending.clear();
  // One paragraph per line (AddTraceLine took the line breaks out); the document drops its
  // oldest blocks itself when the bound is reached, in the same update as the append.
  DropOldestLines(static_cast<int>(lines.size()));
  m_pMemo->appendPlainText(lines.join(QLatin1Char('\n')));
  ScrollToEndWhenFollowing();
}

// The oldest lines go before the new ones enter, with one removal that lays out no
// line: the document's own bound would step a cursor over every line it drops, laying
// each one out (shaping its text), which under a full-speed unit costs the main thread
// more than everything else it does. The bound stays as the guard it is.
void TEventForm::DropOldestLines(int iIncoming) const {
  QTextDocument *pDocument = m_pMemo->document();
  const bool bEmpty = pDocument->blockCount() == 1 && pDocument->firstBlock().length() <= 1;
  const int iKept = bEmpty ? 0 : pDocument->blockCount();
  const int iDrop = std::min(iKept, iKept + iIncoming - m_iMaximalEvents);
  if (iDrop <= 0) return;
  QTextCursor cursor(pDocument);
  cursor.beginEditBlock();  // inside an edit block the cursor lays nothing out
  cursor.setPosition(0);
  // Every line: up to the end; else up to the first line that stays.
  const int iUntil = iDrop == iKept ? pDocument->characterCount() - 1 : pDocument->findBlockByNumber(iDrop).position();
  cursor.setPosition(iUntil, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}

void TEventForm::ScrollToEndWhenFollowing() const {
  if (m_bFollowEnd) m_pMemo->verticalScrollBar()->setValue(m_pMemo->verticalScrollBar()->maximum());
}

bool TEventForm::eventFilter(QObject *pObject, QEvent *pEvent) {
  // Lines that arrived while the window was hidden (an inactive page, a hidden window) are
  // below the view when it shows again.
  if (pObject == m_pMemo && pEvent->type() == QEvent::Show) {
    QTimer::singleShot(0, this, [this] { ScrollToEndWhenFollowing(); });
  }
  return TDockableForm::eventFilter(pObject, pEvent);
}

void TEventForm::AddTraceEvent(const std::string &sText, bool bShowDummy) {
  if (!TraceTextAccepted(sText, bShowDummy)) return;
  AddTraceLine(FormatShortDateLongTime(NowLocal(), ProcessLocaleFormats()) + " " + sText);
}

void TEventForm::SetMaximalEvents(int iMaximalEvents) {
  FlushPending();
  m_iMaximalEvents = std::max(iMaximalEvents, 1);
  DropOldestLines(0);
  m_pMemo->setMaximumBlockCount(m_iMaximalEvents);
}

void TEventForm::Clear() {
  m_pending.clear();
  m_pMemo->clear();
  m_bFollowEnd = true;
}

bool TEventForm::WriteLines(const std::string &sPath, std::string &sError) const {
  QSaveFile file(QString::fromLocal8Bit(sPath.c_str()));
  if (!file.open(QIODevice::WriteOnly)) {
    sError = file.errorString().toLocal8Bit().toStdString();
    return false;
  }
  const int iCount = LineCount();
  for (int i = 0; i < iCount; ++i) {
    const std::string sLine = LineText(i) + "\r\n";
    if (file.write(sLine.data(), static_cast<qint64>(sLine.size())) != static_cast<qint64>(sLine.size())) break;
  }
  if (!file.commit()) {
    sError = file.errorString().toLocal8Bit().toStdString();
    return false;
  }
  return true;
}

bool TEventForm::Save() {
  const QString sChosen = chooseFile ? chooseFile() : QString();
  if (sChosen.isEmpty()) return false;
  const std::string sPath = TraceLogFileName(sChosen.toLocal8Bit().toStdString());
  std::error_code error;
  if (std::filesystem::exists(sPath, error)) {
    if (!m_windows.Message(16, {sPath}, true)) return false;
  }
  std::string sError;
  if (!WriteLines(sPath, sError)) {
    m_windows.FileError(sPath, sError);
    return false;
  }
  return true;
}

void TEventForm::SaveAndClear() {
  Save();
  Clear();
}

}  // namespace qel
