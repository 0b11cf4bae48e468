#include "extract/ui/SettingDialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include "extract/ui/Placement.h"
#include "extract/ui/Prompts.h"

namespace qel::ui {

namespace {

QString FirstLocalFile(const QMimeData *pData) {
  if (pData == nullptr || !pData->hasUrls()) return {};
  for (const QUrl &url : pData->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

CFileDropEdit::CFileDropEdit(QWidget *pParent) : QLineEdit(pParent) { setAcceptDrops(true); }

void CFileDropEdit::dragEnterEvent(QDragEnterEvent *pEvent) {
  if (!FirstLocalFile(pEvent->mimeData()).isEmpty()) {
    pEvent->acceptProposedAction();
  } else {
    QLineEdit::dragEnterEvent(pEvent);
  }
}

void CFileDropEdit::dragMoveEvent(QDragMoveEvent *pEvent) {
  if (!FirstLocalFile(pEvent->mimeData()).isEmpty()) {
    pEvent->acceptProposedAction();
  } else {
    QLineEdit::dragMoveEvent(pEvent);
  }
}

void CFileDropEdit::dropEvent(QDropEvent *pEvent) {
  const QString sFile = FirstLocalFile(pEvent->mimeData());
  if (sFile.isEmpty()) {
    QLineEdit::dropEvent(pEvent);
    return;
  }
  setText(QFileInfo(sFile).absoluteFilePath());
  pEvent->acceptProposedAction();
}

TSettingDialog::TSettingDialog(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("TSettingDialog"));
  setWindowTitle(QStringLiteral("Settings"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pMain = new QVBoxLayout(this);
  m_pPages = new QTabWidget(this);
  pMain->addWidget(m_pPages);

  // "&Default mask"
  auto *pMaskPage = new QWidget(m_pPages);
  auto *pMaskLayout = new QGridLayout(pMaskPage);
  auto *pMaskLabel = new QLabel(QStringLiteral("&File with default mask"), pMaskPage);
  m_pDefaultMask = new CFileDropEdit(pMaskPage);
  m_pDefaultMask->setObjectName(QStringLiteral("DefaultMaskEdit"));
  m_pDefaultMask->setWhatsThis(QStringLiteral("The mask file used by \"Extract and save with Default mask\" and by the "
                                              "summary's \"Extract with default mask\" buttons. A file dropped here "
                                              "from the desktop enters its path."));
  pMaskLabel->setBuddy(m_pDefaultMask);
  auto *pMaskBrowse = new QPushButton(QStringLiteral("..."), pMaskPage);
  pMaskBrowse->setObjectName(QStringLiteral("DefaultMaskBrowse"));
  pMaskBrowse->setFixedWidth(32);
  pMaskLayout->addWidget(pMaskLabel, 0, 0, 1, 2);
  pMaskLayout->addWidget(m_pDefaultMask, 1, 0);
  pMaskLayout->addWidget(pMaskBrowse, 1, 1);
  pMaskLayout->setRowStretch(2, 1);
  m_pPages->addTab(pMaskPage, QStringLiteral("&Default mask"));
  connect(pMaskBrowse, &QPushButton::clicked, this, [this] { BrowseMask(m_pDefaultMask); });

  // "&Toolbars"
  auto *pBarsPage = new QWidget(m_pPages);
  auto *pBarsLayout = new QVBoxLayout(pBarsPage);
  const char *const kBars[] = {"Menu toolbar", "Standard toolbar", "Tools toolbar"};
  for (int i = 0; i < 3; ++i) {
    m_pToolbars[i] = new QCheckBox(QString::fromLatin1(kBars[i]), pBarsPage);
    m_pToolbars[i]->setObjectName(QStringLiteral("ToolbarSwitch%1").arg(i));
    pBarsLayout->addWidget(m_pToolbars[i]);
  }
  pBarsLayout->addStretch();
  m_pPages->addTab(pBarsPage, QStringLiteral("&Toolbars"));

  // "&Autoextract"
  auto *pAutoPage = new QWidget(m_pPages);
  auto *pAutoLayout = new QGridLayout(pAutoPage);
  m_pAutoextract = new QCheckBox(QStringLiteral("Use &autoextract"), pAutoPage);
  m_pAutoextract->setObjectName(QStringLiteral("AutoextractSwitch"));
  m_pAutoextract->setWhatsThis(QStringLiteral("Exports every rotated data file that appears in the folder, "
                                              "periodically, with the mask, and renames it to .bck."));
  auto *pPathLabel = new QLabel(QStringLiteral("&Path to monitor:"), pAutoPage);
  m_pPath = new QLineEdit(pAutoPage);
  m_pPath->setObjectName(QStringLiteral("PathEdit"));
  pPathLabel->setBuddy(m_pPath);
  auto *pPathBrowse = new QPushButton(QStringLiteral("..."), pAutoPage);
  pPathBrowse->setObjectName(QStringLiteral("PathBrowse"));
  pPathBrowse->setFixedWidth(32);
  auto *pAutoMaskLabel = new QLabel(QStringLiteral("Mask &to use:"), pAutoPage);
  m_pAutoMask = new CFileDropEdit(pAutoPage);
  m_pAutoMask->setObjectName(QStringLiteral("AutoMaskEdit"));
  pAutoMaskLabel->setBuddy(m_pAutoMask);
  auto *pAutoMaskBrowse = new QPushButton(QStringLiteral("..."), pAutoPage);
  pAutoMaskBrowse->setObjectName(QStringLiteral("AutoMaskBrowse"));
  pAutoMaskBrowse->setFixedWidth(32);
  auto *pEveryLabel = new QLabel(QStringLiteral("&Check every"), pAutoPage);
  m_pMinutes = new QLineEdit(QStringLiteral("10"), pAutoPage);
  m_pMinutes->setObjectName(QStringLiteral("MinutesEdit"));
  m_pMinutes->setMaximumWidth(80);
  pEveryLabel->setBuddy(m_pMinutes);
  auto *pMinutesLabel = new QLabel(QStringLiteral("minute(s)."), pAutoPage);
  pAutoLayout->addWidget(m_pAutoextract, 0, 0, 1, 3);
  pAutoLayout->addWidget(pPathLabel, 1, 0, 1, 3);
  pAutoLayout->addWidget(m_pPath, 2, 0, 1, 2);
  pAutoLayout->addWidget(pPathBrowse, 2, 2);
  pAutoLayout->addWidget(pAutoMaskLabel, 3, 0, 1, 3);
  pAutoLayout->addWidget(m_pAutoMask, 4, 0, 1, 2);
  pAutoLayout->addWidget(pAutoMaskBrowse, 4, 2);
  auto *pEvery = new QHBoxLayout;
  pEvery->addWidget(pEveryLabel);
  pEvery->addWidget(m_pMinutes);
  pEvery->addWidget(pMinutesLabel);
  pEvery->addStretch();
  pAutoLayout->addLayout(pEvery, 5, 0, 1, 3);
  pAutoLayout->setRowStretch(6, 1);
  pAutoLayout->setColumnStretch(0, 1);
  m_pPages->addTab(pAutoPage, QStringLiteral("&Autoextract"));
  m_AutoextractControls = {pPathLabel, m_pPath, pPathBrowse, pAutoMaskLabel, m_pAutoMask, pAutoMaskBrowse,
                           pEveryLabel, m_pMinutes, pMinutesLabel};
  connect(m_pAutoextract, &QCheckBox::toggled, this, &TSettingDialog::UpdateAutoextractControls);
  connect(pPathBrowse, &QPushButton::clicked, this, &TSettingDialog::BrowseFolder);
  connect(pAutoMaskBrowse, &QPushButton::clicked, this, [this] { BrowseMask(m_pAutoMask); });

  auto *pButtons = new QHBoxLayout;
  pButtons->addStretch();
  m_pOk = new QPushButton(QStringLiteral("&OK"), this);
  m_pOk->setObjectName(QStringLiteral("OkButton"));
  m_pOk->setDefault(true);
  auto *pCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  pCancel->setObjectName(QStringLiteral("CancelButton"));
  pButtons->addWidget(m_pOk);
  pButtons->addWidget(pCancel);
  pMain->addLayout(pButtons);
  connect(m_pOk, &QPushButton::clicked, this, &TSettingDialog::OkClick);
  connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(440, 300);
}

void TSettingDialog::UpdateAutoextractControls() {
  for (QWidget *pControl : m_AutoextractControls) pControl->setEnabled(m_pAutoextract->isChecked());
}

void TSettingDialog::BrowseMask(QLineEdit *pEdit) {
  const QString sChosen = AskFileName(this, EFileDialog::kOpenFile, QStringLiteral("Select file with mask"),
                                      QFileInfo(pEdit->text()).absolutePath(),
                                      QStringLiteral("File with mask (*.msk)|*.msk"));
  if (!sChosen.isEmpty()) pEdit->setText(sChosen);
}

void TSettingDialog::BrowseFolder() {
  const QString sChosen =
      AskFileName(this, EFileDialog::kFolder, QStringLiteral("Select path to monitor"), m_pPath->text(), QString());
  if (!sChosen.isEmpty()) m_pPath->setText(sChosen);
}

void TSettingDialog::OkClick() {
  int iMinutes = 0;
  if (m_pAutoextract->isChecked() && !ParseMinutes(FromQ(m_pMinutes->text().trimmed()), iMinutes)) {
    ErrorBox(this, kMinutesText);
    return;
  }
  accept();
}

bool TSettingDialog::Show(SettingsDialogValues &values) {
  Fill(values);
  if (QWidget *pMain = parentWidget()) CentreOver(this, pMain);
  if (exec() != QDialog::Accepted) return false;
  values.bMenuToolbar = m_pToolbars[0]->isChecked();
  values.bStandardToolbar = m_pToolbars[1]->isChecked();
  values.bToolsToolbar = m_pToolbars[2]->isChecked();
  values.asPath = FromQ(m_pPath->text());
  values.asMask = FromQ(m_pAutoMask->text());
  values.bAutoextract = m_pAutoextract->isChecked();
  int iMinutes = 0;
  if (values.bAutoextract && ParseMinutes(FromQ(m_pMinutes->text().trimmed()), iMinutes)) values.iMinutes = iMinutes;
  values.asDefaultMask = FromQ(m_pDefaultMask->text());
  return true;
}

void TSettingDialog::Fill(const SettingsDialogValues &values) {
  m_pDefaultMask->setText(ToQ(values.asDefaultMask));
  m_pToolbars[0]->setChecked(values.bMenuToolbar);
  m_pToolbars[1]->setChecked(values.bStandardToolbar);
  m_pToolbars[2]->setChecked(values.bToolsToolbar);
  m_pAutoextract->setChecked(values.bAutoextract);
  m_pPath->setText(ToQ(values.asPath));
  m_pAutoMask->setText(ToQ(values.asMask));
  m_pMinutes->setText(QString::number(values.iMinutes));
  UpdateAutoextractControls();
}

}  // namespace qel::ui
