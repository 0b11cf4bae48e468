#include "extract/ui/ScriptDriver.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QListWidget>

#include <cstdio>
#include <cstdlib>

#include "extract/ui/MainForm.h"
#include "extract/ui/Prompts.h"

namespace qel::ui {

namespace {

constexpr int kTickMilliseconds = 20;
constexpr int kStepTimeout = 15000;

QWidget *FindVisible(const QString &sName) {
  // The active modal window first, then every window.
  QList<QWidget *> windows;
  if (QWidget *pModal = QApplication::activeModalWidget()) windows << pModal;
  windows << QApplication::topLevelWidgets();
  for (QWidget *pWindow : windows) {
    if (!pWindow->isVisible()) continue;
    if (pWindow->objectName() == sName) return pWindow;
    for (QWidget *pChild : pWindow->findChildren<QWidget *>(sName)) {
      if (pChild->isVisible() && pChild->window() == pWindow) return pChild;
    }
  }
  return nullptr;
}

void Print(const QString &sText) {
  std::printf("%s\n", sText.toLocal8Bit().constData());
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<CScriptDriver> CScriptDriver::FromEnvironment(TMainForm &form) {
  const char *pPath = std::getenv("QEL_EXTRACT_TEST_SCRIPT");
  if (pPath == nullptr || *pPath == '\0') return nullptr;
  QFile file(QString::fromLocal8Bit(pPath));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "Extract: cannot read the test script %s\n", pPath);
    return nullptr;
  }
  QStringList lines;
  for (const QByteArray &line : file.readAll().split('\n')) {
    const QString sLine = QString::fromLocal8Bit(line).trimmed();
    if (!sLine.isEmpty() && !sLine.startsWith(QLatin1Char('#'))) lines << sLine;
  }
  return std::make_unique<CScriptDriver>(form, lines);
}

CScriptDriver::CScriptDriver(TMainForm &form, QStringList lines) : m_Form(form), m_Lines(std::move(lines)) {
  PromptHandlers handlers;
  handlers.message = [this](QWidget *, EMessage eKind, const QString &sText) {
    Print(QStringLiteral("message: ") + QString(sText).replace(QStringLiteral("\r\n"), QStringLiteral("\\n")));
    if (eKind != EMessage::kQuestion) return true;
    QString sReply = QStringLiteral("no");
    if (!m_Replies.empty()) {
      sReply = m_Replies.front();
      m_Replies.pop_front();
    }
    return sReply == QStringLiteral("yes");
  };
  handlers.fileDialog = [this](QWidget *, EFileDialog, const QString &sCaption, const QString &, const QString &) {
    QString sAnswer;
    if (!m_Answers.empty()) {
      sAnswer = m_Answers.front();
      m_Answers.pop_front();
    }
    Print(QStringLiteral("dialog: ") + sCaption + QStringLiteral(" -> ") + sAnswer);
    return sAnswer;
  };
  handlers.existingFile = [this](QWidget *pParent, const QString &sPath) {
    QString sAnswer = QStringLiteral("cancel");
    if (!m_Exists.empty()) {
      sAnswer = m_Exists.front();
      m_Exists.pop_front();
    }
    Print(QStringLiteral("question: exists -> ") + sAnswer);
    if (sAnswer == QStringLiteral("window")) {
      // The operator's question itself.
      const std::unique_ptr<QMessageBox> pBox = MakeQuestDialog(pParent, sPath);
      pBox->exec();
      const QAbstractButton *pClicked = pBox->clickedButton();
      const QString sClicked = pClicked != nullptr ? pClicked->objectName() : QString();
      Print(QStringLiteral("question: window -> ") + (sClicked.isEmpty() ? QStringLiteral("closed") : sClicked));
      if (sClicked == QLatin1String("OverwriteButton")) return EExistingAnswer::kOverwrite;
      if (sClicked == QLatin1String("AppendButton")) return EExistingAnswer::kAppend;
      return EExistingAnswer::kCancel;
    }
    if (sAnswer == QStringLiteral("overwrite")) return EExistingAnswer::kOverwrite;
    if (sAnswer == QStringLiteral("append")) return EExistingAnswer::kAppend;
    return EExistingAnswer::kCancel;
  };
  handlers.openUrl = [](const QString &sUrl) {
    Print(QStringLiteral("open: ") + sUrl);
    return true;
  };
  SetPromptHandlers(handlers);
  m_Timer.setInterval(kTickMilliseconds);
  connect(&m_Timer, &QTimer::timeout, this, &CScriptDriver::Tick);
}

CScriptDriver::~CScriptDriver() { SetPromptHandlers({}); }

void CScriptDriver::Start() { m_Timer.start(); }

void CScriptDriver::Tick() {
  if (m_iLine >= m_Lines.size()) {
    m_Timer.stop();
    return;
  }
  if (Step(m_Lines[m_iLine])) {
    ++m_iLine;
    m_iWaited = 0;
    return;
  }
  m_iWaited += kTickMilliseconds;
  if (m_iWaited > kStepTimeout) {
    std::fprintf(stderr, "Extract: test script step %d timed out: %s\n", m_iLine + 1,
                 m_Lines[m_iLine].toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(3);
  }
}

bool CScriptDriver::Step(const QString &sLine) {
  const qsizetype iBlank = sLine.indexOf(QLatin1Char(' '));
  const QString sCommand = iBlank < 0 ? sLine : sLine.left(iBlank);
  const QString sArgument = iBlank < 0 ? QString() : sLine.mid(iBlank + 1).trimmed();
  if (sCommand == QStringLiteral("answer")) {
    m_Answers.push_back(sArgument);
    return true;
  }
  if (sCommand == QStringLiteral("exists")) {
    m_Exists.push_back(sArgument);
    return true;
  }
  if (sCommand == QStringLiteral("reply")) {
    m_Replies.push_back(sArgument);
    return true;
  }
  if (sCommand == QStringLiteral("trigger")) {
    QAction *pAction = m_Form.Action(sArgument.toLatin1().constData());
    if (pAction == nullptr || !pAction->isEnabled() || QApplication::activeModalWidget() != nullptr) return false;
    QTimer::singleShot(0, pAction, &QAction::trigger);
    return true;
  }
  if (sCommand == QStringLiteral("select")) {
    auto *pList = qobject_cast<QListWidget *>(FindVisible(sArgument));
    if (pList == nullptr || pList->count() == 0) return false;
    pList->selectAll();
    return true;
  }
  if (sCommand == QStringLiteral("click")) {
    auto *pButton = qobject_cast<QAbstractButton *>(FindVisible(sArgument));
    if (pButton == nullptr || !pButton->isEnabled() || !pButton->window()->isEnabled()) return false;
    QTimer::singleShot(0, pButton, &QAbstractButton::click);
    return true;
  }
  if (sCommand == QStringLiteral("wait")) return FindVisible(sArgument) != nullptr;
  if (sCommand == QStringLiteral("gone")) return FindVisible(sArgument) == nullptr;
  if (sCommand == QStringLiteral("say")) {
    Print(sArgument);
    return true;
  }
  if (sCommand == QStringLiteral("exit")) {
    if (QApplication::activeModalWidget() != nullptr) return false;
    m_Form.RequestExit();
    return true;
  }
  std::fprintf(stderr, "Extract: unknown test script step: %s\n", sLine.toLocal8Bit().constData());
  return true;
}

}  // namespace qel::ui
