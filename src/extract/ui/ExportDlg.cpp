#include "extract/ui/ExportDlg.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Common/ExportFields.h"
#include "extract/PathUtil.h"
#include "extract/ui/MeterDialog.h"
#include "extract/ui/Placement.h"
#include "extract/ui/Prompts.h"

namespace qel::ui {

namespace {

constexpr int kFieldListGroup = 1;
const QString kMaskFilter = QStringLiteral("File with mask (*.msk)|*.msk");

// "Save mask" over an existing file.
std::string MaskExistsText(const std::string &asPath) {
  return "Specified file\r\n" + asPath + "\r\nexists!\r\nOverwrite it?";
}

// The problems of a mask, one a line.
std::string JoinLines(const std::vector<std::string> &lines) {
  std::string asText;
  for (const std::string &asLine : lines) asText += (asText.empty() ? "" : "\r\n") + asLine;
  return asText;
}

std::string DisplayName(int iIndex) { return kExportFields[iIndex].pDisplayName; }

QString Description(const std::string &asName) {
  const int iIndex = FieldPosition(asName);
  return iIndex < 0 ? QString() : FieldText(kExportFields[iIndex].pDescription);
}

QToolButton *ArrowButton(QStyle::StandardPixmap ePixmap, const QString &sHint, QWidget *pParent) {
  auto *pButton = new QToolButton(pParent);
  pButton->setIcon(pParent->style()->standardIcon(ePixmap));
  pButton->setToolTip(sHint);
  pButton->setStatusTip(sHint);
  pButton->setAutoRaise(false);
  return pButton;
}

// The folder of a path, for a file dialog to start in.
QString FolderOf(const std::string &asPath) {
  return asPath.empty() ? QString() : QFileInfo(ToQ(asPath)).absolutePath();
}

}  // namespace

QString TypeCaption(int iCode) {
  switch (iCode) {
    case 0:
      return QStringLiteral("Transp.");
    case 6:
      return QStringLiteral("NoRouting");
    case 10:
      return QStringLiteral("Unknown");
    default:
      return QString::fromLatin1(kConnectionTypeKeys[static_cast<std::size_t>(iCode)]);
  }
}

TExportDlg::TExportDlg(ExportContext context, QWidget *pParent) : QDialog(pParent), m_Context(std::move(context)) {
  setObjectName(QStringLiteral("TExportDlg"));
  setWindowTitle(QStringLiteral("Mask dialog"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto *pMain = new QVBoxLayout(this);

  // The field lists with their moves.
  auto *pLists = new QHBoxLayout;
  auto *pAvailableBox = new QVBoxLayout;
  pAvailableBox->addWidget(new QLabel(QStringLiteral("Not exported item(s)"), this));
  m_pAvailable = new CNameListWidget(kFieldListGroup, this);
  m_pAvailable->setObjectName(QStringLiteral("AvailableList"));
  m_pAvailable->setWhatsThis(QStringLiteral("The fields that are not exported, in table order. Highlight fields and "
                                            "press the right arrow, or drag them to the exported items."));
  pAvailableBox->addWidget(m_pAvailable);
  pLists->addLayout(pAvailableBox, 1);
  auto *pMoves = new QVBoxLayout;
  pMoves->addStretch();
  QToolButton *pAdd = ArrowButton(QStyle::SP_ArrowRight, QStringLiteral("Export the highlighted fields"), this);
  pAdd->setObjectName(QStringLiteral("AddButton"));
  QToolButton *pRemove = ArrowButton(QStyle::SP_ArrowLeft, QStringLiteral("Do not export the highlighted fields"), this);
  pRemove->setObjectName(QStringLiteral("RemoveButton"));
  pMoves->addWidget(pAdd);
  pMoves->addWidget(pRemove);
  pMoves->addStretch();
  pLists->addLayout(pMoves);
  auto *pSelectedBox = new QVBoxLayout;
  pSelectedBox->addWidget(new QLabel(QStringLiteral("Exported item(s)"), this));
  m_pSelected = new CNameListWidget(kFieldListGroup, this);
  m_pSelected->setObjectName(QStringLiteral("SelectedList"));
  m_pSelected->setWhatsThis(QStringLiteral("The exported fields, in the order of the columns of the output file. "
                                           "Drag fields to reorder them, or use the up and down buttons."));
  pSelectedBox->addWidget(m_pSelected);
  pLists->addLayout(pSelectedBox, 1);
  auto *pOrder = new QVBoxLayout;
  pOrder->addStretch();
  QToolButton *pUp = ArrowButton(QStyle::SP_ArrowUp, QStringLiteral("Move the highlighted fields up"), this);
  pUp->setObjectName(QStringLiteral("UpButton"));
  QToolButton *pDown = ArrowButton(QStyle::SP_ArrowDown, QStringLiteral("Move the highlighted fields down"), this);
  pDown->setObjectName(QStringLiteral("DownButton"));
  pOrder->addWidget(pUp);
  pOrder->addWidget(pDown);
  pOrder->addStretch();
  pLists->addLayout(pOrder);
  pMain->addLayout(pLists, 1);
  connect(pAdd, &QToolButton::clicked, this, &TExportDlg::AddClick);
  connect(pRemove, &QToolButton::clicked, this, &TExportDlg::RemoveClick);
  connect(pUp, &QToolButton::clicked, this, [this] { MoveClick(-1); });
  connect(pDown, &QToolButton::clicked, this, [this] { MoveClick(+1); });
  for (CNameListWidget *pList : {m_pAvailable, m_pSelected}) {
    connect(pList, &CNameListWidget::namesDropped, this,
            [this, pList](CNameListWidget *pSource, const RowList &rows, int iDropRow) {
              FieldsDropped(pList, pSource, rows, iDropRow);
            });
  }

  // The record switches.
  auto *pTypes = new QGroupBox(QStringLiteral("Connection type"), this);
  pTypes->setWhatsThis(QStringLiteral("Only records of the ticked connection types are exported."));
  auto *pTypeGrid = new QGridLayout(pTypes);
  pTypeGrid->setHorizontalSpacing(8);
  pTypeGrid->setVerticalSpacing(2);
  int iCell = 0;
  for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
    if (iCode == kCtoVtoCCode) continue;
    auto *pBox = new QCheckBox(TypeCaption(iCode), pTypes);
    pBox->setObjectName(QStringLiteral("Type_") + QString::fromLatin1(kConnectionTypeKeys[static_cast<std::size_t>(iCode)]));
    m_Types[static_cast<std::size_t>(iCode)] = pBox;
    pTypeGrid->addWidget(pBox, iCell / 9, iCell % 9);
    ++iCell;
    connect(pBox, &QCheckBox::toggled, this, [this] {
      if (!m_bFilling) SetModified();
    });
  }
  pMain->addWidget(pTypes);

  auto *pRow = new QHBoxLayout;
  auto *pDirections = new QGroupBox(QStringLiteral("Direction"), this);
  pDirections->setWhatsThis(QStringLiteral("Only records of the ticked call directions are exported."));
  auto *pDirectionLayout = new QHBoxLayout(pDirections);
  // Shown in the order Input, Output, Local, Transit, Unknown.
  const std::pair<int, const char *> kDirectionCaptions[] = {
      {1, "Input"}, {0, "Output"}, {3, "Local"}, {2, "Transit"}, {4, "Unknown"}};
  for (const auto &[iCode, pCaption] : kDirectionCaptions) {
    auto *pBox = new QCheckBox(QString::fromLatin1(pCaption), pDirections);
    pBox->setObjectName(QStringLiteral("Direction_") + QString::fromLatin1(kDirectionKeys[static_cast<std::size_t>(iCode)]));
    m_Directions[static_cast<std::size_t>(iCode)] = pBox;
    pDirectionLayout->addWidget(pBox);
    connect(pBox, &QCheckBox::toggled, this, [this] {
      if (!m_bFilling) SetModified();
    });
  }
  pRow->addWidget(pDirections);
  auto *pResults = new QGroupBox(QStringLiteral("Call result"), this);
  pResults->setWhatsThis(QStringLiteral("Only records of the ticked call results are exported."));
  auto *pResultLayout = new QHBoxLayout(pResults);
  const std::pair<int, const char *> kResultCaptions[] = {{1, "Good"}, {0, "Failed"}, {2, "Unknown"}};
  for (const auto &[iCode, pCaption] : kResultCaptions) {
    auto *pBox = new QCheckBox(QString::fromLatin1(pCaption), pResults);
    pBox->setObjectName(QStringLiteral("Result_") + QString::fromLatin1(kCallResultKeys[static_cast<std::size_t>(iCode)]));
    m_Results[static_cast<std::size_t>(iCode)] = pBox;
    pResultLayout->addWidget(pBox);
    connect(pBox, &QCheckBox::toggled, this, [this] {
      if (!m_bFilling) SetModified();
    });
  }
  pRow->addWidget(pResults);
  pMain->addLayout(pRow);

  auto *pFormatRow = new QHBoxLayout;
  m_pFormat = new QComboBox(this);
  m_pFormat->setObjectName(QStringLiteral("FormatList"));
  m_pFormat->addItem(QStringLiteral("Text format - fixed length"));
  m_pFormat->addItem(QStringLiteral("Text format - tabs separate"));
  m_pFormat->setWhatsThis(QStringLiteral("The format of the output file: fixed-width columns (Fixed plug-in) or "
                                         "columns separated by tabs (Csv plug-in)."));
  connect(m_pFormat, &QComboBox::currentIndexChanged, this, [this] {
    if (!m_bFilling) SetModified();
  });
  m_pTitle = new QCheckBox(QStringLiteral("Save field titles"), this);
  m_pTitle->setObjectName(QStringLiteral("TitleSwitch"));
  m_pTitle->setWhatsThis(QStringLiteral("Writes a line with the column titles first (not when appending)."));
  connect(m_pTitle, &QCheckBox::toggled, this, [this] {
    if (!m_bFilling) SetModified();
  });
  pFormatRow->addWidget(m_pFormat);
  pFormatRow->addWidget(m_pTitle);
  pFormatRow->addStretch();
  pMain->addLayout(pFormatRow);

  auto *pButtons = new QHBoxLayout;
  m_pSaveMask = new QPushButton(QStringLiteral("&Save mask"), this);
  m_pSaveMask->setObjectName(QStringLiteral("SaveMaskButton"));
  m_pSaveMask->setWhatsThis(QStringLiteral("Saves the fields, switches and format in a mask file (.msk)."));
  m_pLoadMask = new QPushButton(QStringLiteral("&Load mask"), this);
  m_pLoadMask->setObjectName(QStringLiteral("LoadMaskButton"));
  m_pLoadMask->setWhatsThis(QStringLiteral("Shows the fields, switches and format of a mask file."));
  m_pBack = new QPushButton(QStringLiteral("< &Back"), this);
  m_pBack->setObjectName(QStringLiteral("BackButton"));
  m_pBack->setWhatsThis(QStringLiteral("Returns to the selection of units."));
  m_pExport = new QPushButton(QStringLiteral("&Export"), this);
  m_pExport->setObjectName(QStringLiteral("ExportButton"));
  m_pExport->setWhatsThis(QStringLiteral("Asks for the output file and exports the records."));
  m_pExport->setDefault(true);
  m_pCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  m_pCancel->setObjectName(QStringLiteral("CancelButton"));
  m_pHelp = new QPushButton(QStringLiteral("&Help"), this);
  m_pHelp->setObjectName(QStringLiteral("HelpButton"));
  pButtons->addWidget(m_pSaveMask);
  pButtons->addWidget(m_pLoadMask);
  pButtons->addStretch();
  pButtons->addWidget(m_pBack);
  pButtons->addWidget(m_pExport);
  pButtons->addWidget(m_pCancel);
  pButtons->addWidget(m_pHelp);
  pMain->addLayout(pButtons);
  connect(m_pSaveMask, &QPushButton::clicked, this, &TExportDlg::Button_SaveMaskClick);
  connect(m_pLoadMask, &QPushButton::clicked, this, &TExportDlg::Button_LoadMaskClick);
  // While a run is in progress (the question, the start of the pass) the
  // buttons do nothing; the progress dialog takes the input once it shows.
  connect(m_pBack, &QPushButton::clicked, this, [this] {
    if (!m_bRunning) done(kBack);
  });
  connect(m_pExport, &QPushButton::clicked, this, [this] {
    if (!m_bRunning) OKBtnClick();
  });
  connect(m_pCancel, &QPushButton::clicked, this, [this] {
    if (!m_bRunning) done(kCancelled);
  });
  connect(m_pHelp, &QPushButton::clicked, this, [this] {
    if (m_Context.showHelp) m_Context.showHelp(m_iHelpContext);
  });
  resize(760, 560);
  ResetMask();
}

QCheckBox *TExportDlg::TypeSwitch(int iCode) const {
  if (iCode < 0 || iCode >= kConnectionTypeCount) return nullptr;
  return m_Types[static_cast<std::size_t>(iCode)];
}

CExportMask TExportDlg::Mask() const {
  CExportMask mask;
  mask.ResetMask();
  std::vector<int> fields;
  for (const std::string &asName : m_Selected) fields.push_back(FieldPosition(asName));
  mask.SetFields(fields);
  for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
    QCheckBox *pBox = m_Types[static_cast<std::size_t>(iCode)];
    mask.SetConnectionType(iCode, pBox != nullptr && pBox->isChecked());
  }
  for (int iCode = 0; iCode < kDirectionCount; ++iCode) mask.SetDirection(iCode, m_Directions[static_cast<std::size_t>(iCode)]->isChecked());
  for (int iCode = 0; iCode < kCallResultCount; ++iCode) mask.SetCallResult(iCode, m_Results[static_cast<std::size_t>(iCode)]->isChecked());
  mask.SetFormat(m_pFormat->currentIndex());
  mask.SetTitle(m_pTitle->isChecked());
  return mask;
}

void TExportDlg::SetMask(const CExportMask &mask) {
  m_bFilling = true;
  for (int iCode = 0; iCode < kConnectionTypeCount; ++iCode) {
    if (QCheckBox *pBox = m_Types[static_cast<std::size_t>(iCode)]) pBox->setChecked(mask.ConnectionType(iCode));
  }
  for (int iCode = 0; iCode < kDirectionCount; ++iCode) m_Directions[static_cast<std::size_t>(iCode)]->setChecked(mask.Direction(iCode));
  for (int iCode = 0; iCode < kCallResultCount; ++iCode) m_Results[static_cast<std::size_t>(iCode)]->setChecked(mask.CallResult(iCode));
  m_pFormat->setCurrentIndex(mask.Format());
  m_pTitle->setChecked(mask.Title());
  m_bFilling = false;
  NameList selected;
  for (int iIndex : mask.Fields()) selected.push_back(DisplayName(iIndex));
  m_Selected = selected;
  m_pSelected->SetNames(m_Selected, {}, Description);
  RefreshAvailableFields();
}

void TExportDlg::ResetMask() {
  CExportMask mask;
  mask.ResetMask();
  SetMask(mask);
}

void TExportDlg::LoadMask(const std::string &asPath) {
  CExportMask mask;
  mask.LoadMask(asPath);
  SetMask(mask);
}

void TExportDlg::RefreshAvailableFields() {
  NameList available;
  for (int iIndex = 0; iIndex < kExportFieldCount; ++iIndex) {
    const std::string asName = DisplayName(iIndex);
    if (std::find(m_Selected.begin(), m_Selected.end(), asName) == m_Selected.end()) available.push_back(asName);
  }
  // Keep the highlight of the names that are still available.
  const NameList highlighted = NamesOfRows(m_pAvailable->Names(), m_pAvailable->HighlightedRows());
  RowList rows;
  for (int i = 0; i < static_cast<int>(available.size()); ++i) {
    if (std::find(highlighted.begin(), highlighted.end(), available[static_cast<std::size_t>(i)]) != highlighted.end()) {
      rows.push_back(i);
    }
  }
  m_pAvailable->SetNames(available, rows, Description);
}

void TExportDlg::SetSelected(const NameList &selected, const RowList &highlighted) {
  m_Selected = selected;
  m_pSelected->SetNames(m_Selected, highlighted, Description);
  RefreshAvailableFields();
  SetModified();
}

void TExportDlg::AddClick() {
  const NameList names = NamesOfRows(m_pAvailable->Names(), m_pAvailable->HighlightedRows());
  if (names.empty()) return;
  const MovedList moved = AddNames(m_Selected, m_pSelected->HighlightedRows(), names);
  SetSelected(moved.list, moved.rows);
}

void TExportDlg::RemoveClick() {
  const RowList rows = m_pSelected->HighlightedRows();
  if (rows.empty()) return;
  SetSelected(RemoveRows(m_Selected, rows), {});
}

void TExportDlg::MoveClick(int iDirection) {
  const RowList rows = m_pSelected->HighlightedRows();
  if (rows.empty()) return;
  const MovedList moved = MoveRows(m_Selected, rows, iDirection);
  SetSelected(moved.list, moved.rows);
}

void TExportDlg::FieldsDropped(CNameListWidget *pTarget, CNameListWidget *pSource, const RowList &rows,
                               int iDropRow) {
  if (rows.empty()) return;
  if (pTarget == m_pSelected && pSource == m_pSelected) {
    const MovedList moved = DropWithin(m_Selected, rows, iDropRow);
    SetSelected(moved.list, moved.rows);
  } else if (pTarget == m_pSelected && pSource == m_pAvailable) {
    const MovedList moved = DropNames(m_Selected, NamesOfRows(m_pAvailable->Names(), rows), iDropRow);
    SetSelected(moved.list, moved.rows);
  } else if (pTarget == m_pAvailable && pSource == m_pSelected) {
    SetSelected(RemoveRows(m_Selected, rows), {});
  }
  // Inside the available list the order is the table's: nothing moves.
}

void TExportDlg::reject() {
  if (!m_bRunning) QDialog::reject();
}

void TExportDlg::Button_SaveMaskClick() {
  if (m_bRunning) return;
  std::string asPath;
  for (;;) {
    const QString sChosen = AskFileName(this, EFileDialog::kSaveFile, QStringLiteral("Save mask"), QString(), kMaskFilter);
    if (sChosen.isEmpty()) return;
    // The question is asked about the file that is written: the typed name with ".msk".
    // "No" goes back to the file dialog.
    asPath = ReplaceExtension(FromQ(sChosen), ".msk");
    if (!QFileInfo(ToQ(asPath)).exists() && !QFileInfo(ToQ(asPath)).isSymLink()) break;
    if (AskYesNo(this, MaskExistsText(asPath))) break;
  }
  if (!Mask().SaveMask(asPath)) {
    ErrorBox(this, "Mask file, \"" + asPath + "\", cannot be written!");
    return;
  }
  m_bModified = false;
}

void TExportDlg::Button_LoadMaskClick() {
  if (m_bRunning) return;
  const QString sChosen = AskFileName(this, EFileDialog::kOpenFile, QStringLiteral("Open mask"), QString(), kMaskFilter);
  if (sChosen.isEmpty()) return;
  LoadMask(FromQ(sChosen));
  m_bModified = false;
}

void TExportDlg::BeginShowing() {
  m_bModified = false;
  m_pAvailable->setFocus();
}

bool TExportDlg::ShowForUnits(const NameList &units) {
  m_pExportList = units;
  ResetMask();
  m_pBack->setVisible(true);
  BeginShowing();
  const int iResult = exec();
  return iResult == kFinished || iResult == kCancelled;
}

void TExportDlg::ShowForUnit(const std::string &asUnit) {
  m_pExportList = {asUnit};
  ResetMask();
  m_pBack->setVisible(false);
  BeginShowing();
  exec();
}

void TExportDlg::ExportWithMask(const NameList &units, const std::string &asMaskPath) {
  m_pExportList = units;
  // A mask that would export nothing (no field, every direction, result or
  // connection type off) is refused as one that cannot be read is: an empty
  // text would look like a day without calls.
  CExportMask mask;
  const std::vector<std::string> problems = mask.LoadMaskForExport(asMaskPath);
  if (!problems.empty()) {
    ErrorBox(parentWidget(), "Mask file, \"" + asMaskPath + "\", " + JoinLines(problems));
    return;
  }
  SetMask(mask);
  RunExport(mask);
}

void TExportDlg::OKBtnClick() {
  if (RunExport(Mask())) done(kFinished);
}

bool TExportDlg::RunExport(const CExportMask &mask) {
  QWidget *pOwner = isVisible() ? static_cast<QWidget *>(this) : parentWidget();
  if (mask.Fields().empty()) {
    ErrorBox(pOwner, kNoFieldsText);
    return false;
  }
  if (const std::vector<std::string> problems = mask.ExportProblems(); !problems.empty()) {
    ErrorBox(pOwner, "The mask " + JoinLines(problems));
    return false;
  }
  const std::string asDataFile = m_Context.openFile ? m_Context.openFile() : std::string();
  const QString sFilter = mask.Format() == kFormatTabs
                              ? QStringLiteral("Text file - tab separate (*.txt)|*.txt|All files (*.*)|*.*")
                              : QStringLiteral("Text file - fixed length (*.txt)|*.txt|All files (*.*)|*.*");
  const QString sChosen = AskFileName(pOwner, EFileDialog::kSaveFile, QStringLiteral("Save file"), FolderOf(asDataFile), sFilter);
  if (sChosen.isEmpty()) return false;
  ExportRequest request;
  request.asDataFile = asDataFile;
  request.asOutputFile = DefaultExtension(FromQ(sChosen), ".txt");
  request.units = m_pExportList;
  request.mask = mask;
  m_bRunning = true;
  const ExportOutcome outcome = CExportRunner::Run(*m_Context.pEngine, request, *m_Context.pMeter, pOwner);
  m_bRunning = false;
  switch (outcome.eStatus) {
    case EExportStatus::kFinished:
      Beep();
      return true;
    case EExportStatus::kCancelled:
    case EExportStatus::kHeaderRefused:
      return false;
    default:
      if (!outcome.asMessage.empty()) ErrorBox(pOwner, outcome.asMessage);
      return false;
  }
}

TModify::TModify(ExportContext context, QWidget *pParent) : TExportDlg(std::move(context), pParent) {
  setObjectName(QStringLiteral("TModify"));
  m_pBack->hide();
  m_pCancel->hide();
  m_pExport->setText(QStringLiteral("OK"));
  m_pExport->setWhatsThis(QStringLiteral("Closes the mask editor; a changed mask is offered for saving first."));
  m_iHelpContext = 9001;
  disconnect(m_pLoadMask, nullptr, this, nullptr);
  connect(m_pLoadMask, &QPushButton::clicked, this, &TModify::LoadClick);
}

int TModify::ShowEditor() {
  if (QWidget *pMain = parentWidget()) {
    adjustSize();
    CentreOver(this, pMain);
  }
  ResetMask();
  m_bModified = false;
  return exec();
}

void TModify::OKBtnClick() {
  if (!m_bModified) {
    accept();
    return;
  }
  Beep();
  if (AskYesNo(this, kMaskChangedText)) {
    Button_SaveMaskClick();
  } else {
    accept();
  }
}

void TModify::LoadClick() {
  if (m_bModified) {
    Beep();
    if (AskYesNo(this, kMaskChangedText)) Button_SaveMaskClick();
  }
  Button_LoadMaskClick();
}

}  // namespace qel::ui
