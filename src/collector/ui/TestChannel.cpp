#include "collector/ui/TestChannel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QFile>
#include <QHeaderView>
#include <QSaveFile>
#include <QTableView>
#include <QTextStream>
#include <QToolBar>

#include <cstdlib>

#include "collector/CollectorEngine.h"
#include "collector/ui/ConnectionListModel.h"
#include "collector/ui/DataForm.h"
#include "collector/ui/DockForm.h"
#include "collector/ui/EventForm.h"
#include "collector/ui/MainForm.h"
#include "collector/ui/SessionWindows.h"
#include "collector/ui/UiSupport.h"

namespace qel {

CTestChannel::CTestChannel(TMainForm &form, QString sFolder) : m_form(form), m_sFolder(std::move(sFolder)) {
  m_timer.setInterval(50);
  connect(&m_timer, &QTimer::timeout, this, &CTestChannel::Poll);
  m_timer.start();
}

std::unique_ptr<CTestChannel> CTestChannel::FromEnvironment(TMainForm &form) {
  const char *pFolder = std::getenv("QEL_COLLECT_TEST_CHANNEL");
  if (!pFolder || !*pFolder) return nullptr;
  return std::make_unique<CTestChannel>(form, QString::fromLocal8Bit(pFolder));
}

void CTestChannel::Poll() {
  QFile file(m_sFolder + QStringLiteral("/command"));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
  const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  file.close();
  file.remove();
  // A batch may name its sequence number ("#seq N"), so that a batch the tester
  // took back unread never puts the two sides out of step.
  ++m_iSequence;
  for (const QString &sLine : lines) {
    const QString sTrimmed = sLine.trimmed();
    if (sTrimmed.startsWith(QLatin1String("#seq "))) {
      bool bOk = false;
      const int iSequence = sTrimmed.mid(5).toInt(&bOk);
      if (bOk) m_iSequence = iSequence;
      continue;
    }
    Execute(sTrimmed);
  }
  WriteState();
}

void CTestChannel::Execute(const QString &sLine) {
  const QString sCommand = sLine.section(QLatin1Char(' '), 0, 0);
  const QString sArgument = sLine.section(QLatin1Char(' '), 1);
  if (sCommand == QLatin1String("select")) {
    std::vector<std::string> names;
    for (const QString &sName : sArgument.split(QLatin1Char(','), Qt::SkipEmptyParts)) names.push_back(ui::FromLatin1(sName));
    m_form.SelectRows(names);
  } else if (sCommand == QLatin1String("grab")) {
    // "grab PATH": the active modal dialog, else the main window.
    QWidget *pWidget = QApplication::activeModalWidget();
    if (!pWidget) pWidget = &m_form;
    pWidget->grab().save(sArgument, "PNG");
  } else if (sCommand == QLatin1String("grab-window")) {
    // "grab-window TITLE|PATH": the shown top-level window with that title.
    const QString sTitle = sArgument.section(QLatin1Char('|'), 0, 0);
    const QString sPath = sArgument.section(QLatin1Char('|'), 1);
    for (QWidget *pWidget : QApplication::topLevelWidgets()) {
      if (pWidget->isVisible() && pWidget->windowTitle() == sTitle) {
        pWidget->grab().save(sPath, "PNG");
        break;
      }
    }
  } else if (sCommand == QLatin1String("grab-host")) {
    // "grab-host PATH": the first tabbed host.
    if (CSessionWindows *pSessions = m_form.Sessions()) {
      const auto hosts = pSessions->Hosts();
      if (!hosts.empty() && hosts.front()) hosts.front()->grab().save(sArgument, "PNG");
    }
  } else if (sCommand == QLatin1String("undock")) {
    // "undock TITLE|X,Y": the page with that title leaves its host and floats at X,Y.
    const QString sTitle = sArgument.section(QLatin1Char('|'), 0, 0);
    const QStringList xy = sArgument.section(QLatin1Char('|'), 1).split(QLatin1Char(','));
    if (CSessionWindows *pSessions = m_form.Sessions(); pSessions && xy.size() == 2) {
      for (QWidget *pWidget : QApplication::allWidgets()) {
        auto *pForm = qobject_cast<TDockableForm *>(pWidget);
        if (pForm && pForm->windowTitle() == sTitle) {
          pSessions->UndockByKeyboard(*pForm);
          pForm->window()->move(xy[0].toInt(), xy[1].toInt());
          break;
        }
      }
    }
  } else if (sCommand == QLatin1String("minimize")) {
    m_form.showMinimized();
  } else if (sCommand == QLatin1String("move-main")) {
    const QStringList xy = sArgument.split(QLatin1Char(','));
    if (xy.size() == 2) m_form.move(xy[0].toInt(), xy[1].toInt());
  } else if (sCommand == QLatin1String("grab-screen")) {
    if (QScreen *pScreen = QApplication::primaryScreen()) pScreen->grabWindow(0).save(sArgument, "PNG");
  } else if (sCommand == QLatin1String("close-modal")) {
    if (auto *pDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) pDialog->reject();
  } else if (sCommand == QLatin1String("tab")) {
    // "tab N": the page N of the modal dialog's page control.
    if (QWidget *pModal = QApplication::activeModalWidget()) {
      if (auto *pTabs = pModal->findChild<QTabWidget *>()) pTabs->setCurrentIndex(sArgument.toInt());
    }
  } else if (sCommand == QLatin1String("set-text")) {
    // "set-text NAME|TEXT": a line edit of the modal dialog, typed in and left.
    if (QWidget *pModal = QApplication::activeModalWidget()) {
      if (auto *pEdit = pModal->findChild<QLineEdit *>(sArgument.section(QLatin1Char('|'), 0, 0))) {
        pEdit->setText(sArgument.section(QLatin1Char('|'), 1));
        emit pEdit->editingFinished();
      }
    }
  } else if (sCommand == QLatin1String("check")) {
    // "check NAME|0 or 1": a check box or radio button of the modal dialog.
    if (QWidget *pModal = QApplication::activeModalWidget()) {
      if (auto *pButton = pModal->findChild<QAbstractButton *>(sArgument.section(QLatin1Char('|'), 0, 0))) {
        pButton->setChecked(sArgument.section(QLatin1Char('|'), 1) == QLatin1String("1"));
      }
    }
  } else if (sCommand == QLatin1String("trigger")) {
    if (QAction *pAction = m_form.Action(sArgument)) {
      // After the answer: a command that ends the program must not cut the answer short.
      QTimer::singleShot(0, pAction, [pAction] {
        if (pAction->isEnabled()) pAction->trigger();
      });
    }
  }
}

void CTestChannel::WriteState() {
  QSaveFile file(m_sFolder + QStringLiteral("/state"));
  if (!file.open(QIODevice::WriteOnly)) return;
  QTextStream out(&file);
  out << "seq " << m_iSequence << "\n";
  out << "window visible=" << m_form.isVisible() << " minimized=" << m_form.isMinimized() << " tray=" << m_form.InTray()
      << " x=" << m_form.x() << " y=" << m_form.y() << " width=" << m_form.width() << " height=" << m_form.height()
      << "\n";
  for (EToolbar eToolbar : {EToolbar::kMenu, EToolbar::kStandard, EToolbar::kTools}) {
    const QToolBar *pToolbar = m_form.Toolbar(eToolbar);
    out << "toolbar " << pToolbar->objectName() << " visible=" << !pToolbar->isHidden()
        << " float=" << pToolbar->isFloating() << "\n";
  }
  const auto &model = m_form.ListModel();
  QHeaderView *pHeader = m_form.List()->horizontalHeader();
  out << "columns";
  for (int i = 0; i < kListColumnCount; ++i) out << " " << (pHeader->isSectionHidden(i) ? 0 : pHeader->sectionSize(i));
  out << "\n";
  for (int iRow = 0; iRow < model.rowCount(); ++iRow) {
    out << "row";
    for (int i = 0; i < kListColumnCount; ++i) out << "\t" << ui::Latin1(model.CellText(iRow, i));
    out << "\n";
    if (CSessionWindows *pSessions = m_form.Sessions()) {
      const void *pKey = model.ConnectionAt(iRow);
      const TEventForm *pEvent = pSessions->FindEventForm(pKey);
      const TDataForm *pData = pSessions->FindDataForm(pKey);
      out << "windows\t" << ui::Latin1(model.CellText(iRow, 0)) << "\ttrace=" << (pEvent ? pEvent->LineCount() : -1)
          << "\tcalls=" << (pData ? pData->RowCount() : -1) << "\ttraceShown=" << (pEvent && (pEvent->isVisible() || pEvent->IsDocked()))
          << "\tcallsShown=" << (pData && (pData->isVisible() || pData->IsDocked())) << "\n";
    }
  }
  out << "hosts " << (m_form.Sessions() ? m_form.Sessions()->Hosts().size() : 0) << "\n";
  out.flush();
  file.commit();
}

}  // namespace qel
