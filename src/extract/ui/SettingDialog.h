// TSettingDialog, "Settings": the default mask, the toolbars and autoextract.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "extract/ui/DialogRules.h"

namespace qel::ui {

// A file-name edit box that takes the first file dropped from the desktop.
class CFileDropEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit CFileDropEdit(QWidget *pParent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent *pEvent) override;
  void dragMoveEvent(QDragMoveEvent *pEvent) override;
  void dropEvent(QDropEvent *pEvent) override;
};

class TSettingDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingDialog(QWidget *pParent = nullptr);

  // Fills the controls and shows the dialog modally; on "&OK" the values are
  // copied back (the minutes only while autoextract is ticked) and the
  // result is true.
  bool Show(SettingsDialogValues &values);
  // Fills the controls as Show does (without showing).
  void Fill(const SettingsDialogValues &values);

  QTabWidget *Pages() const noexcept { return m_pPages; }
  CFileDropEdit *DefaultMaskEdit() const noexcept { return m_pDefaultMask; }
  CFileDropEdit *AutoMaskEdit() const noexcept { return m_pAutoMask; }
  QLineEdit *PathEdit() const noexcept { return m_pPath; }
  QLineEdit *MinutesEdit() const noexcept { return m_pMinutes; }
  QCheckBox *AutoextractSwitch() const noexcept { return m_pAutoextract; }
  QCheckBox *ToolbarSwitch(int i) const noexcept { return m_pToolbars[i]; }
  QPushButton *OkButton() const noexcept { return m_pOk; }

 public slots:
  void OkClick();

 private:
  void UpdateAutoextractControls();
  void BrowseMask(QLineEdit *pEdit);
  void BrowseFolder();

  QTabWidget *m_pPages;
  CFileDropEdit *m_pDefaultMask;
  QCheckBox *m_pToolbars[3];
  QCheckBox *m_pAutoextract;
  QLineEdit *m_pPath;
  CFileDropEdit *m_pAutoMask;
  QLineEdit *m_pMinutes;
  QList<QWidget *> m_AutoextractControls;
  QPushButton *m_pOk;
};

}  // namespace qel::ui
