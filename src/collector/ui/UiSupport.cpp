#include "collector/ui/UiSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QToolBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <utility>

#include "Common/WindowPlacement.h"

namespace qel::ui {
namespace {

BoxFunction &CurrentBoxFunction() {
  static BoxFunction fn;
  return fn;
}

int RealBox(QWidget *pParent, const SBoxRequest &request) {
  QMessageBox box(pParent);
  box.setWindowTitle(request.sCaption);
  box.setText(request.sText);
  switch (request.eIcon) {
    case EBoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    case EBoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case EBoxIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  std::vector<QPushButton *> buttons;
  for (const auto &sButton : request.buttons) buttons.push_back(box.addButton(sButton, QMessageBox::AcceptRole));
  if (request.iDefault >= 0 && request.iDefault < static_cast<int>(buttons.size())) {
    box.setDefaultButton(buttons[static_cast<std::size_t>(request.iDefault)]);
  }
  if (request.iEscape >= 0 && request.iEscape < static_cast<int>(buttons.size())) {
    box.setEscapeButton(buttons[static_cast<std::size_t>(request.iEscape)]);
  }
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return request.iEscape;
}

}  // namespace

BoxFunction SetBoxFunction(BoxFunction fn) {
  BoxFunction previous = std::move(CurrentBoxFunction());
  CurrentBoxFunction() = std::move(fn);
  return previous;
}

int ShowBox(QWidget *pParent, const SBoxRequest &request) {
  if (CurrentBoxFunction()) return CurrentBoxFunction()(pParent, request);
  return RealBox(pParent, request);
}

QString BoxText(const std::string &sText) {
  QString s = Latin1(sText);
  s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

namespace {

// A box with the program's caption, the text and the buttons.
SBoxRequest ProgramBox(EBoxIcon eIcon, const std::string &sText, QStringList buttons) {
  SBoxRequest request;
  request.eIcon = eIcon;
  request.sCaption = QString::fromLatin1(kApplicationTitle);
  request.sText = BoxText(sText);
  request.buttons = std::move(buttons);
  return request;
}

}  // namespace

void ErrorBox(QWidget *pParent, const std::string &sText) {
  QApplication::beep();
  ShowBox(pParent, ProgramBox(EBoxIcon::Error, sText, {QStringLiteral("OK")}));
}

void InformationBox(QWidget *pParent, const std::string &sText) {
  ShowBox(pParent, ProgramBox(EBoxIcon::Information, sText, {QStringLiteral("OK")}));
}

bool QuestionBox(QWidget *pParent, const std::string &sText) {
  SBoxRequest request = ProgramBox(EBoxIcon::Question, sText, {QStringLiteral("&Yes"), QStringLiteral("&No")});
  request.iDefault = 0;
  request.iEscape = 1;
  return ShowBox(pParent, request) == 0;
}

void CentreOver(QWidget *pDialog, const QWidget *pOwner) {
  if (!pDialog || !pOwner) return;
  const QRect owner = pOwner->frameGeometry();
  // A dialog not shown yet has no frame: it will get one like its owner's.
  QSize own = pDialog->frameGeometry().size();
  if (own == pDialog->size() && pOwner->isWindow()) own += owner.size() - pOwner->size();
  QRect area;
  if (const QScreen *pScreen = pOwner->screen()) area = pScreen->availableGeometry();
  const SWindowRect placed = CentredOver(SWindowRect{owner.x(), owner.y(), owner.width(), owner.height()}, own.width(),
                                         own.height(), SWindowRect{area.x(), area.y(), area.width(), area.height()});
  pDialog->move(placed.x, placed.y);
}

namespace {
SaveFileFunction &CurrentSaveFileFunction() {
  static SaveFileFunction fn;
  return fn;
}
}  // namespace

SaveFileFunction SetSaveFileFunction(SaveFileFunction fn) {
  SaveFileFunction previous = std::move(CurrentSaveFileFunction());
  CurrentSaveFileFunction() = std::move(fn);
  return previous;
}

QString AskSaveFileName(QWidget *pParent, const QString &sTitle, const QString &sFilter) {
  if (CurrentSaveFileFunction()) return CurrentSaveFileFunction()(pParent, sTitle, sFilter);
  QFileDialog dialog(pParent, sTitle, QString(), sFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The recopy asks itself what to do with an existing file.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setDefaultSuffix(QStringLiteral("dat"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void FloatToolbar(QToolBar *pToolbar, const QRect &rect) {
  if (!pToolbar) return;
  const bool bVisible = !pToolbar->isHidden();
  pToolbar->hide();
  // A toolbar that is a window of its own is left out by its main window's layout, which
  // keeps its place for docking it again.
  pToolbar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  pToolbar->setGeometry(rect);
  if (bVisible) pToolbar->show();
}

}  // namespace qel::ui
