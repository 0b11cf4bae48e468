#include "collector/ui/AddConnectionDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "collector/Messages.h"
#include "collector/ui/Help.h"
#include "collector/ui/UiSupport.h"

namespace qel {

namespace {

constexpr int kKeyFieldLength = 32;

QString WhatsThis(int iContext, const char *pText) {
  return QStringLiteral("<p>%1</p><p><small>Help context %2</small></p>").arg(QString::fromLatin1(pText)).arg(iContext);
}

}  // namespace

TAddConnectionDlg::TAddConnectionDlg(QWidget *pParent) : QDialog(pParent) {
  setObjectName(QStringLiteral("AddConnectionDlg"));
  setWhatsThis(WhatsThis(2000, "The parameters of one PBX unit: its name, where it is reached, and how the link is enciphered."));
  m_pName = new QLineEdit(this);
  m_pName->setObjectName(QStringLiteral("Name"));
  m_pName->setWhatsThis(WhatsThis(2001, "The unit's name: 1 to 25 characters, unique regardless of case. It is stored in every call record of the unit."));
  m_pAddress = new QLineEdit(this);
  m_pAddress->setObjectName(QStringLiteral("IPAddress"));
  m_pAddress->setWhatsThis(WhatsThis(2002, "The host name or the dotted IP address of the unit."));
  m_pPort = new QLineEdit(this);
  m_pPort->setObjectName(QStringLiteral("Port"));
  m_pPort->setWhatsThis(WhatsThis(2003, "The TCP port on which the unit listens: 1 to 65535 (2060 is proposed)."));
  m_pMode = new QComboBox(this);
  m_pMode->setObjectName(QStringLiteral("ModeComboBox"));
  m_pMode->addItem(QStringLiteral("Simple"));
  m_pMode->setEnabled(false);
  m_pMode->setWhatsThis(WhatsThis(2004, "The mode of the link; the unit and the Collector negotiate it at every session."));
  m_pConnect = new QCheckBox(QStringLiteral("Connect automaticaly at &startup"), this);
  m_pConnect->setObjectName(QStringLiteral("Connect"));
  m_pConnect->setWhatsThis(WhatsThis(2005, "Dial the unit when the Collector starts, and again after the link drops."));
  m_pCipher = new QComboBox(this);
  m_pCipher->setObjectName(QStringLiteral("CipherComboBox"));
  m_pCipher->addItems({QStringLiteral("Plain"), QStringLiteral("RC6")});
  m_pCipher->setWhatsThis(WhatsThis(2006, "Plain: the link is not enciphered. RC6: the link is enciphered with the default key or a user key."));

  m_pKeyGroup = new QGroupBox(QStringLiteral(" &Key specification "), this);
  m_pKeyGroup->setObjectName(QStringLiteral("RadioGroup_Key"));
  m_pKeyGroup->setWhatsThis(WhatsThis(2008, "Default key: the Collector's default key. User key: the key typed below, which the unit must know too."));
  m_pDefaultKey = new QRadioButton(QStringLiteral("Default key"), m_pKeyGroup);
  m_pUserKey = new QRadioButton(QStringLiteral("User key"), m_pKeyGroup);
  auto *pKeyGroupLayout = new QVBoxLayout(m_pKeyGroup);
  pKeyGroupLayout->addWidget(m_pDefaultKey);
  pKeyGroupLayout->addWidget(m_pUserKey);

  m_pKey = new QLineEdit(this);
  m_pKey->setObjectName(QStringLiteral("MaskEdit_Key"));
  m_pKey->setMaxLength(kKeyFieldLength);
  m_pKey->setEchoMode(QLineEdit::Password);
  m_pKey->setWhatsThis(WhatsThis(2007, "The user key: 8 to 32 characters with codes 33 to 126. A shorter key is padded to 16, 24 or 32 characters."));
  m_pKey->installEventFilter(this);

  auto *pForm = new QFormLayout;
  pForm->addRow(QStringLiteral("QEL &Name:"), m_pName);
  pForm->addRow(QStringLiteral("Remote host or &IP address:"), m_pAddress);
  pForm->addRow(QStringLiteral("Remote TCP &port:"), m_pPort);
  pForm->addRow(QStringLiteral("&Mode"), m_pMode);
  pForm->addRow(QString(), m_pConnect);
  pForm->addRow(QStringLiteral("Cip&her method"), m_pCipher);
  pForm->addRow(m_pKeyGroup);
  m_pKeyLabel = new QLabel(QStringLiteral("&Key"), this);
  m_pKeyLabel->setBuddy(m_pKey);
  pForm->addRow(m_pKeyLabel, m_pKey);

  m_pButtons = new QDialogButtonBox(this);
  QPushButton *pOk = m_pButtons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  QPushButton *pCancel = m_pButtons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  QPushButton *pHelp = m_pButtons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
  pOk->setObjectName(QStringLiteral("OK"));
  pOk->setDefault(true);
  pOk->setWhatsThis(WhatsThis(2009, "Checks the parameters and takes them."));
  pCancel->setWhatsThis(WhatsThis(2010, "Closes the dialog without changing anything."));
  pHelp->setWhatsThis(WhatsThis(2011, "Opens the manual at the description of this dialog."));
  connect(m_pButtons, &QDialogButtonBox::accepted, this, &TAddConnectionDlg::accept);
  connect(m_pButtons, &QDialogButtonBox::rejected, this, &TAddConnectionDlg::reject);
  connect(m_pButtons, &QDialogButtonBox::helpRequested, this, [this] { ui::OpenHelp(this, QStringLiteral("connection-dialog")); });

  auto *pLayout = new QVBoxLayout(this);
  pLayout->addLayout(pForm);
  pLayout->addWidget(m_pButtons);

  connect(m_pCipher, &QComboBox::currentIndexChanged, this, [this] { ApplyEnabling(); });
  connect(m_pDefaultKey, &QRadioButton::toggled, this, [this] { ApplyEnabling(); });
  connect(m_pKey, &QLineEdit::textEdited, this, [this] { m_bKeyEdited = true; });
  setMinimumWidth(380);
  FillForAdd();
}

void TAddConnectionDlg::FillForAdd() {
  setWindowTitle(QString::fromLatin1(CollectorMessageText(msg::kAddConnectionCaption)));
  m_incoming = SConnectionValues{};
  m_incoming.port = kProposedPort;
  m_pName->clear();
  m_pAddress->clear();
  m_pPort->setText(QString::number(kProposedPort));
  m_pConnect->setChecked(false);
  m_pMode->setCurrentIndex(0);
  m_pCipher->setCurrentIndex(0);
  m_pDefaultKey->setChecked(true);
  m_pKey->clear();
  m_pKey->setModified(false);
  m_iTypedLength = 0;
  m_bKeyEdited = false;
  ApplyEnabling();
}

void TAddConnectionDlg::FillForChange(const SConnectionValues &values) {
  setWindowTitle(QString::fromLatin1(CollectorMessageText(msg::kChangeConnectionCaption)));
  m_incoming = values;
  m_pName->setText(ui::Latin1(values.name));
  m_pAddress->setText(ui::Latin1(values.address));
  m_pPort->setText(QString::number(values.port));
  m_pConnect->setChecked(values.autostart);
  m_pMode->setCurrentIndex(values.mode >= 1 && values.mode <= m_pMode->count() ? values.mode - 1 : -1);
  m_pCipher->setCurrentIndex(values.cipher == 1 ? 1 : 0);
  if (values.defaultKey) {
    m_pDefaultKey->setChecked(true);
  } else {
    m_pUserKey->setChecked(true);
  }
  // The stored key followed by "A" up to the field's length: the real length is not shown.
  std::string sShown(values.key.begin(), values.key.end());
  if (sShown.size() > static_cast<std::size_t>(kKeyFieldLength)) sShown.resize(kKeyFieldLength);
  sShown.append(static_cast<std::size_t>(kKeyFieldLength) - sShown.size(), 'A');
  m_pKey->setText(ui::Latin1(sShown));
  m_pKey->setModified(false);
  m_iTypedLength = 0;
  m_bKeyEdited = false;
  ApplyEnabling();
}

void TAddConnectionDlg::ApplyEnabling() {
  const bool bCipher = m_pCipher->currentIndex() != 0;
  m_pKeyGroup->setEnabled(bCipher);
  const bool bUserKey = bCipher && m_pUserKey->isChecked();
  m_pKeyLabel->setEnabled(bUserKey);
  m_pKey->setEnabled(bUserKey);
}

void TAddConnectionDlg::showEvent(QShowEvent *pEvent) {
  QDialog::showEvent(pEvent);
  ui::CentreOver(this, parentWidget());
  m_pName->setFocus();
}

bool TAddConnectionDlg::eventFilter(QObject *pObject, QEvent *pEvent) {
  if (pObject == m_pKey && pEvent->type() == QEvent::FocusOut) KeyExit();
  return QDialog::eventFilter(pObject, pEvent);
}

void TAddConnectionDlg::KeyExit() {
  if (!m_bKeyEdited) return;
  const QString sText = m_pKey->text();
  m_iTypedLength = static_cast<int>(sText.size());
  m_bKeyEdited = false;
  if (!sText.isEmpty()) {
    m_pKey->setText(sText + QString(kKeyFieldLength - sText.size(), QLatin1Char('A')));
    m_pKey->setModified(false);
  }
}

bool TAddConnectionDlg::KeyTouched() const { return m_bKeyEdited || m_pKey->isModified() || m_iTypedLength > 0; }

std::string TAddConnectionDlg::KeyText() const {
  const std::string sField = ui::FromLatin1(m_pKey->text());
  if (!KeyTouched()) return sField;
  // The field was never left since the edit: its whole text counts.
  const std::size_t uiLength = m_bKeyEdited || m_iTypedLength == 0 ? sField.size() : static_cast<std::size_t>(m_iTypedLength);
  return sField.substr(0, uiLength);
}

QWidget *TAddConnectionDlg::FocusTarget(SEntryCheckFailure::Focus eFocus) const {
  switch (eFocus) {
    case SEntryCheckFailure::Focus::Name: return m_pName;
    case SEntryCheckFailure::Focus::Address: return m_pAddress;
    case SEntryCheckFailure::Focus::Port: return m_pPort;
    case SEntryCheckFailure::Focus::Key: return m_pKey;
    case SEntryCheckFailure::Focus::None: break;
  }
  return nullptr;
}

void TAddConnectionDlg::accept() {
  if (m_fnChecker) {
    STypedKey typed;
    typed.enabled = m_pKey->isEnabled();
    typed.touched = KeyTouched();
    typed.text = KeyText();
    std::string sMessage;
    const auto failure = m_fnChecker(ui::FromLatin1(m_pName->text()), ui::FromLatin1(m_pAddress->text()),
                                     ui::FromLatin1(m_pPort->text()), typed, sMessage);
    if (failure) {
      ui::ErrorBox(this, sMessage);
      if (QWidget *pTarget = FocusTarget(failure->focus)) pTarget->setFocus();
      return;
    }
  }
  QDialog::accept();
}

SConnectionValues TAddConnectionDlg::Results(bool &bKeyTouched) const {
  SConnectionValues values = m_incoming;
  values.name = ui::FromLatin1(m_pName->text());
  values.address = ui::FromLatin1(m_pAddress->text());
  values.port = ParsePortText(ui::FromLatin1(m_pPort->text())).value_or(0);
  values.autostart = m_pConnect->isChecked();
  values.cipher = m_pCipher->currentIndex() == 1 ? 1 : 0;
  values.mode = m_pMode->currentIndex() + 1;
  values.defaultKey = m_pDefaultKey->isChecked();
  bKeyTouched = false;
  if (values.cipher != 0 && m_pUserKey->isChecked() && KeyTouched()) {
    const std::string sTyped = KeyText();
    // A field emptied by the operator keeps the key it had: clearing never loses a key.
    if (!sTyped.empty()) {
      values.key = PadTypedKey(sTyped);
      bKeyTouched = true;
    }
  }
  return values;
}

bool TAddConnectionDlg::ExecuteConnectionDialog(QWidget *pParent, bool bNew, SConnectionValues &values,
                                                bool &bKeyTouched, Checker fnChecker) {
  TAddConnectionDlg dialog(pParent);
  if (bNew) {
    dialog.FillForAdd();
  } else {
    dialog.FillForChange(values);
  }
  dialog.SetChecker(std::move(fnChecker));
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Results(bKeyTouched);
  return true;
}

}  // namespace qel
