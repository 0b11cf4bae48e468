// TAddConnectionDlg: the dialog in which the operator enters or changes the parameters of
// one PBX unit. The checks are the registry's (CCollectorEngine::CheckEntry over
// CheckConnectionEntry); the dialog applies them in order when it is closed with OK, shows
// the message and focuses the control named by the failed check.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "collector/ConnectionRules.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace qel {

class TAddConnectionDlg : public QDialog {
  Q_OBJECT
 public:
  // The check of the entry against the other rows; sMessage is the formatted message.
  using Checker = std::function<std::optional<SEntryCheckFailure>(
      const std::string &sName, const std::string &sAddress, const std::string &sPort, const STypedKey &typedKey,
      std::string &sMessage)>;

  explicit TAddConnectionDlg(QWidget *pParent = nullptr);

  // Filling for Add (caption message 1) and for Change (caption message 2).
  void FillForAdd();
  void FillForChange(const SConnectionValues &values);
  void SetChecker(Checker fnChecker) { m_fnChecker = std::move(fnChecker); }

  // The results after OK: the values and whether values.key is a new key.
  SConnectionValues Results(bool &bKeyTouched) const;

  // ExecuteConnectionDialog: fills, shows modally; true on OK with the results.
  static bool ExecuteConnectionDialog(QWidget *pParent, bool bNew, SConnectionValues &values, bool &bKeyTouched,
                                      Checker fnChecker);

  // The key field's state (for tests): characters typed, edited since last left.
  int TypedLength() const { return m_iTypedLength; }

  void accept() override;  // FormCloseQuery on OK

 protected:
  void showEvent(QShowEvent *pEvent) override;
  bool eventFilter(QObject *pObject, QEvent *pEvent) override;

 private:
  void ApplyEnabling();
  void KeyExit();
  bool KeyTouched() const;
  std::string KeyText() const;  // the characters of the key that count
  QWidget *FocusTarget(SEntryCheckFailure::Focus eFocus) const;

  QLineEdit *m_pName;
  QLineEdit *m_pAddress;
  QLineEdit *m_pPort;
  QComboBox *m_pMode;
  QCheckBox *m_pConnect;
  QComboBox *m_pCipher;
  QGroupBox *m_pKeyGroup;
  QRadioButton *m_pDefaultKey;
  QRadioButton *m_pUserKey;
  QLabel *m_pKeyLabel;
  QLineEdit *m_pKey;
  QDialogButtonBox *m_pButtons;
  Checker m_fnChecker;
  SConnectionValues m_incoming;
  int m_iTypedLength = 0;
  bool m_bKeyEdited = false;
};

}  // namespace qel
