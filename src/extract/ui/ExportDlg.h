// TExportDlg, the export dialog ("Mask dialog"): the field lists, the record
// switches, the format and title, saving and loading mask files, and the
// export run of the open data file for chosen units. TModify is the same
// dialog as the mask editor, without the export.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "extract/ExportMask.h"
#include "extract/ExtractorEngine.h"
#include "extract/ui/DialogRules.h"
#include "extract/ui/NameListWidget.h"

namespace qel::ui {

class TMeterDialog;

// What the export dialog needs from the main window.
struct ExportContext {
  CExtractorEngine *pEngine = nullptr;
  TMeterDialog *pMeter = nullptr;
  std::function<std::string()> openFile;     // m_asOpenFile
  std::function<void(int iContext)> showHelp;
};

class TExportDlg : public QDialog {
  Q_OBJECT
 public:
  // The ways the dialog ends.
  enum EResult { kClosed = QDialog::Rejected, kFinished = 10, kCancelled, kBack };

  TExportDlg(ExportContext context, QWidget *pParent = nullptr);

  // Export for the units; true when it ended by a finished export or by
  // "&Cancel", false after "< &Back" or when the window was closed.
  bool ShowForUnits(const NameList &units);
  // Export for one unit, without "< &Back".
  void ShowForUnit(const std::string &asUnit);
  // Loads the mask and runs the export without showing the dialog.
  void ExportWithMask(const NameList &units, const std::string &asMaskPath);

  // The mask the controls show, and showing a mask.
  CExportMask Mask() const;
  void SetMask(const CExportMask &mask);
  void ResetMask();
  void LoadMask(const std::string &asPath);

  bool Modified() const noexcept { return m_bModified; }
  const NameList &ExportList() const noexcept { return m_pExportList; }

  // Controls (tests, screenshots).
  CNameListWidget *AvailableList() const noexcept { return m_pAvailable; }
  CNameListWidget *SelectedList() const noexcept { return m_pSelected; }
  QCheckBox *TypeSwitch(int iCode) const;   // nullptr for code 7
  QCheckBox *DirectionSwitch(int iCode) const { return m_Directions[static_cast<std::size_t>(iCode)]; }
  QCheckBox *ResultSwitch(int iCode) const { return m_Results[static_cast<std::size_t>(iCode)]; }
  QComboBox *FormatList() const noexcept { return m_pFormat; }
  QCheckBox *TitleSwitch() const noexcept { return m_pTitle; }
  QPushButton *BackButton() const noexcept { return m_pBack; }
  QPushButton *ExportButton() const noexcept { return m_pExport; }
  QPushButton *CancelButton() const noexcept { return m_pCancel; }

 public slots:
  void AddClick();
  void RemoveClick();
  void MoveClick(int iDirection);
  void Button_SaveMaskClick();
  void Button_LoadMaskClick();
  virtual void OKBtnClick();

 protected:
  void reject() override;
  // Runs the export for m_pExportList with the mask; true when it finished.
  bool RunExport(const CExportMask &mask);
  void SetSelected(const NameList &selected, const RowList &highlighted);
  void RefreshAvailableFields();
  void SetModified() { m_bModified = true; }
  void BeginShowing();

  ExportContext m_Context;
  NameList m_pExportList;
  NameList m_Selected;   // display names in order
  bool m_bModified = false;
  int m_iHelpContext = 9000;

  CNameListWidget *m_pAvailable;
  CNameListWidget *m_pSelected;
  std::array<QCheckBox *, kConnectionTypeCount> m_Types{};
  std::array<QCheckBox *, kDirectionCount> m_Directions{};
  std::array<QCheckBox *, kCallResultCount> m_Results{};
  QComboBox *m_pFormat;
  QCheckBox *m_pTitle;
  QPushButton *m_pSaveMask;
  QPushButton *m_pLoadMask;
  QPushButton *m_pBack;
  QPushButton *m_pExport;
  QPushButton *m_pCancel;
  QPushButton *m_pHelp;

 private:
  void FieldsDropped(CNameListWidget *pTarget, CNameListWidget *pSource, const RowList &rows, int iDropRow);
  bool m_bFilling = false;   // controls being filled: no m_bModified
  bool m_bRunning = false;   // an export run is in progress
};

// The mask editor: created for one use by "&Create/modify a mask".
class TModify : public TExportDlg {
  Q_OBJECT
 public:
  TModify(ExportContext context, QWidget *pParent = nullptr);
  // Centred over the main window, from the default mask.
  int ShowEditor();

 public slots:
  void OKBtnClick() override;
  void LoadClick();
};

inline constexpr const char *kMaskChangedText = "Mask was change. Save it?";

// Check box caption of a connection type code.
QString TypeCaption(int iCode);

}  // namespace qel::ui
