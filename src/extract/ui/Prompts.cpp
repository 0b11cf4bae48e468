#include "extract/ui/Prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "extract/ExtractorEngine.h"

namespace qel::ui {

namespace {

PromptHandlers &Handlers() {
  static PromptHandlers handlers;
  return handlers;
}

// Message texts use CR LF line ends; a Qt label wants LF.
QString Displayed(const QString &sText) {
  QString s = sText;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

bool WindowMessage(QWidget *pParent, EMessage eKind, const QString &sText) {
  const QString sTitle = QString::fromLatin1(kApplicationTitle);
  switch (eKind) {
    case EMessage::kError:
      QMessageBox::critical(pParent, sTitle, Displayed(sText), QMessageBox::Ok);
      return true;
    case EMessage::kInformation:
      QMessageBox::information(pParent, sTitle, Displayed(sText), QMessageBox::Ok);
      return true;
    case EMessage::kQuestion:
      return QMessageBox::question(pParent, sTitle, Displayed(sText), QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::Yes) == QMessageBox::Yes;
  }
  return false;
}

// "Text (*.a)|*.a|Other (*.b)|*.b" -> "Text (*.a);;Other (*.b)"
QString QtFilter(const QString &sFilter) {
  const QStringList parts = sFilter.split(QLatin1Char('|'));
  QStringList names;
  for (int i = 0; i < parts.size(); i += 2) names << parts[i];
  return names.join(QStringLiteral(";;"));
}

QString WindowFileDialog(QWidget *pParent, EFileDialog eKind, const QString &sCaption, const QString &sFolder,
                         const QString &sFilter) {
  switch (eKind) {
    case EFileDialog::kOpenFile:
      return QFileDialog::getOpenFileName(pParent, sCaption, sFolder, QtFilter(sFilter));
    case EFileDialog::kSaveFile:
      return QFileDialog::getSaveFileName(pParent, sCaption, sFolder, QtFilter(sFilter), nullptr,
                                          QFileDialog::DontConfirmOverwrite);
    case EFileDialog::kFolder:
      return QFileDialog::getExistingDirectory(pParent, sCaption, sFolder, QFileDialog::ShowDirsOnly);
  }
  return {};
}

EExistingAnswer WindowQuestion(QWidget *pParent, const QString &sPath) {
  std::unique_ptr<QMessageBox> pBox = MakeQuestDialog(pParent, sPath);
  pBox->exec();
  const QAbstractButton *pClicked = pBox->clickedButton();
  if (pClicked != nullptr && pClicked->objectName() == QLatin1String("OverwriteButton")) return EExistingAnswer::kOverwrite;
  if (pClicked != nullptr && pClicked->objectName() == QLatin1String("AppendButton")) return EExistingAnswer::kAppend;
  return EExistingAnswer::kCancel;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeQuestDialog(QWidget *pParent, const QString &sPath) {
  auto pBox = std::make_unique<QMessageBox>(
      QMessageBox::Question, QStringLiteral("Question"),
      Displayed(QStringLiteral("Specified file\r\n") + sPath +
                QStringLiteral("\r\nexists!\r\nOverwrite, append or cancel operation?")),
      QMessageBox::NoButton, pParent);
  pBox->setObjectName(QStringLiteral("TQuestDialog"));
  QPushButton *pOverwrite = pBox->addButton(QStringLiteral("Overwrite"), QMessageBox::AcceptRole);
  pOverwrite->setObjectName(QStringLiteral("OverwriteButton"));
  QPushButton *pAppend = pBox->addButton(QStringLiteral("Append"), QMessageBox::AcceptRole);
  pAppend->setObjectName(QStringLiteral("AppendButton"));
  QPushButton *pCancel = pBox->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  pCancel->setObjectName(QStringLiteral("CancelButton"));
  pBox->setDefaultButton(pCancel);
  pBox->setEscapeButton(pCancel);
  return pBox;
}

PromptHandlers SetPromptHandlers(PromptHandlers handlers) {
  PromptHandlers previous = Handlers();
  Handlers() = std::move(handlers);
  return previous;
}

void Beep() { QApplication::beep(); }

bool ShowMessage(QWidget *pParent, EMessage eKind, const std::string &asText, bool bBeep) {
  if (eKind == EMessage::kError && bBeep) Beep();
  const QString sText = ToQ(asText);
  if (Handlers().message) return Handlers().message(pParent, eKind, sText);
  return WindowMessage(pParent, eKind, sText);
}

QString AskFileName(QWidget *pParent, EFileDialog eKind, const QString &sCaption, const QString &sFolder,
                    const QString &sFilter) {
  if (Handlers().fileDialog) return Handlers().fileDialog(pParent, eKind, sCaption, sFolder, sFilter);
  return WindowFileDialog(pParent, eKind, sCaption, sFolder, sFilter);
}

EExistingAnswer AskExistingFile(QWidget *pParent, const QString &sPath) {
  if (Handlers().existingFile) return Handlers().existingFile(pParent, sPath);
  return WindowQuestion(pParent, sPath);
}

}  // namespace qel::ui

namespace qel::ui {

bool OpenDocument(const QString &sUrl) {
  if (Handlers().openUrl) return Handlers().openUrl(sUrl);
  return QDesktopServices::openUrl(QUrl(sUrl));
}

}  // namespace qel::ui
