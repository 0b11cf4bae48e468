#include "collector/ui/SettingDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "collector/Messages.h"
#include "collector/ui/ConnectionListRules.h"
#include "collector/ui/Help.h"
#include "collector/ui/UiSupport.h"

namespace qel {

namespace {

const char *const kColumnBoxCaptions[8] = {"QEL name",          "Autostart",       "State", "Disc. reason",
                                           "Remote IP address", "Remote TCP port", "Mode",  "Cipher"};
// By day of week 1 (Sunday) .. 7 (Saturday).
const char *const kDayBoxes[8][2] = {{"", ""},
                                     {"cbSunday", "Sunday"},
                                     {"cbMonday", "Monday"},
                                     {"cbTuesday", "Tuesday"},
                                     {"cbWednsday", "Wednsday"},
                                     {"cbThursday", "Thursday"},
                                     {"cbFriday", "Friday"},
                                     {"cbSaturday", "Saturday"}};

QLineEdit *NumberField(QWidget *pParent, const char *pName) {
  auto *pEdit = new QLineEdit(pParent);
  pEdit->setObjectName(QString::fromLatin1(pName));
  pEdit->setMaximumWidth(90);
  return pEdit;
}

}  // namespace

TSettingDialog::TSettingDialog(QWidget *pParent, CLocaleFormats formats, Clock clock)
    : QDialog(pParent), m_formats(std::move(formats)), m_clock(std::move(clock)) {
  setObjectName(QStringLiteral("SettingDialog"));
  setWindowTitle(QStringLiteral("Application settings"));
  m_pPages = new QTabWidget(this);
  m_pPages->addTab(BuildEventsPage(), QStringLiteral("&Events"));
  m_pPages->addTab(BuildToolbarsPage(), QStringLiteral("&Toolbars"));
  m_pPages->addTab(BuildViewPage(), QStringLiteral("&View"));
  m_pPages->addTab(BuildAutosavePage(), QStringLiteral("&Autosaving"));

  auto *pButtons = new QDialogButtonBox(this);
  QPushButton *pOk = pButtons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  pOk->setObjectName(QStringLiteral("OK"));
  pOk->setDefault(true);
  pButtons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
  pButtons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
  connect(pButtons, &QDialogButtonBox::accepted, this, &TSettingDialog::accept);
  connect(pButtons, &QDialogButtonBox::rejected, this, &TSettingDialog::reject);
  connect(pButtons, &QDialogButtonBox::helpRequested, this, [this] { ui::OpenHelp(this, QStringLiteral("settings")); });

  auto *pLayout = new QVBoxLayout(this);
  pLayout->addWidget(m_pPages);
  pLayout->addWidget(pButtons);
  Fill(SSettingValues{});
}

QWidget *TSettingDialog::BuildEventsPage() {
  auto *pPage = new QWidget;
  auto *pForm = new QFormLayout(pPage);
  m_pMaxEvents = NumberField(pPage, "Edit_MaxEvents");
  m_pMaxEvents->setWhatsThis(QStringLiteral("How many lines each session trace keeps (10 to 32000)."));
  pForm->addRow(QStringLiteral("&Maximal session trace store events"), m_pMaxEvents);
  m_pShowDummy = new QCheckBox(QStringLiteral("&Store \"Dummy messages\""), pPage);
  m_pShowDummy->setObjectName(QStringLiteral("CheckBox_ShowDummy"));
  m_pShowDummy->setWhatsThis(QStringLiteral("Whether the dummy messages of an idle link enter the session traces."));
  pForm->addRow(QString(), m_pShowDummy);
  m_pMaxCallEvents = NumberField(pPage, "Edit_MaxCallEvents");
  m_pMaxCallEvents->setWhatsThis(QStringLiteral("How many rows each call events window keeps (10 to 32767)."));
  pForm->addRow(QStringLiteral("M&aximal call events"), m_pMaxCallEvents);
  return pPage;
}

QWidget *TSettingDialog::BuildToolbarsPage() {
  auto *pPage = new QWidget;
  auto *pLayout = new QVBoxLayout(pPage);
  const char *const names[3][2] = {{"cbMenu", "Menu toolbar"}, {"cbStandard", "Standard toolbar"}, {"cbTools", "Tools toolbar"}};
  for (std::size_t i = 0; i < 3; ++i) {
    m_toolbars[i] = new QCheckBox(QString::fromLatin1(names[i][1]), pPage);
    m_toolbars[i]->setObjectName(QString::fromLatin1(names[i][0]));
    pLayout->addWidget(m_toolbars[i]);
  }
  pLayout->addStretch();
  return pPage;
}

QWidget *TSettingDialog::BuildViewPage() {
  auto *pPage = new QWidget;
  auto *pLayout = new QVBoxLayout(pPage);
  auto *pGroup = new QGroupBox(QStringLiteral("Columns"), pPage);
  auto *pGrid = new QGridLayout(pGroup);
  for (std::size_t i = 0; i < m_columns.size(); ++i) {
    m_columns[i] = new QCheckBox(QString::fromLatin1(kColumnBoxCaptions[i]), pGroup);
    m_columns[i]->setObjectName(QStringLiteral("CheckBox_%1").arg(i));
    pGrid->addWidget(m_columns[i], static_cast<int>(i % 4), static_cast<int>(i / 4));
  }
  m_columns[0]->setEnabled(false);
  pLayout->addWidget(pGroup);
  pLayout->addStretch();
  return pPage;
}

QWidget *TSettingDialog::BuildAutosavePage() {
  auto *pPage = new QWidget;
  auto *pLayout = new QVBoxLayout(pPage);
  auto *pTop = new QHBoxLayout;
  m_pAutosave = new QCheckBox(QStringLiteral("Use autosave"), pPage);
  m_pAutosave->setObjectName(QStringLiteral("cbAutosave"));
  m_pSaveNow = new QPushButton(QStringLiteral("&Save now"), pPage);
  m_pSaveNow->setObjectName(QStringLiteral("btnSaveNow"));
  m_pSaveNow->setWhatsThis(QStringLiteral("Moves the content of \"Simple.dat\" into a data file named after this moment now."));
  pTop->addWidget(m_pAutosave);
  pTop->addStretch();
  pTop->addWidget(m_pSaveNow);
  pLayout->addLayout(pTop);

  m_pTypeBox = new QWidget(pPage);
  auto *pType = new QHBoxLayout(m_pTypeBox);
  pType->setContentsMargins(0, 0, 0, 0);
  m_pDay = new QRadioButton(QStringLiteral("Daily"), m_pTypeBox);
  m_pDay->setObjectName(QStringLiteral("rbDay"));
  m_pWeek = new QRadioButton(QStringLiteral("Weekly"), m_pTypeBox);
  m_pWeek->setObjectName(QStringLiteral("rbWeek"));
  m_pMonth = new QRadioButton(QStringLiteral("Monthly"), m_pTypeBox);
  m_pMonth->setObjectName(QStringLiteral("rbMonth"));
  pType->addWidget(m_pDay);
  pType->addWidget(m_pWeek);
  pType->addWidget(m_pMonth);
  pType->addStretch();
  pLayout->addWidget(m_pTypeBox);

  auto *pTime = new QHBoxLayout;
  m_pTimeLabel = new QLabel(QStringLiteral("Time of save:"), pPage);
  m_pTime = new QLineEdit(pPage);
  m_pTime->setObjectName(QStringLiteral("emTime"));
  // One or two digits of hours, the locale's separator, two digits of minutes; blanks
  // for the empty places.
  m_pTime->setInputMask(QStringLiteral("09") + QChar::fromLatin1(m_formats.cTimeSeparator) + QStringLiteral("99; "));
  m_pTime->setMaximumWidth(70);
  m_pTimeLabel->setBuddy(m_pTime);
  pTime->addWidget(m_pTimeLabel);
  pTime->addWidget(m_pTime);
  pTime->addStretch();
  pLayout->addLayout(pTime);

  m_pWeekBox = new QWidget(pPage);
  auto *pWeek = new QGridLayout(m_pWeekBox);
  pWeek->setContentsMargins(0, 0, 0, 0);
  for (int iDay = 1; iDay <= 7; ++iDay) {
    auto *pBox = new QCheckBox(QString::fromLatin1(kDayBoxes[iDay][1]), m_pWeekBox);
    pBox->setObjectName(QString::fromLatin1(kDayBoxes[iDay][0]));
    m_weekDays[static_cast<std::size_t>(iDay)] = pBox;
    pWeek->addWidget(pBox, (iDay - 1) / 4, (iDay - 1) % 4);
    connect(pBox, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
  }
  pLayout->addWidget(m_pWeekBox);

  m_pMonthBox = new QWidget(pPage);
  auto *pMonth = new QVBoxLayout(m_pMonthBox);
  pMonth->setContentsMargins(0, 0, 0, 0);
  m_pFirstDay = new QRadioButton(QStringLiteral("First day in the month"), m_pMonthBox);
  m_pFirstDay->setObjectName(QStringLiteral("rbFirstDay"));
  auto *pAt = new QHBoxLayout;
  m_pAtDay = new QRadioButton(QStringLiteral("At day"), m_pMonthBox);
  m_pAtDay->setObjectName(QStringLiteral("rbAtDay"));
  m_pDayField = new QLineEdit(m_pMonthBox);
  m_pDayField->setObjectName(QStringLiteral("edDay"));
  m_pDayField->setMaximumWidth(40);
  m_pInTheMonth = new QLabel(QStringLiteral("in the month."), m_pMonthBox);
  pAt->addWidget(m_pAtDay);
  pAt->addWidget(m_pDayField);
  pAt->addWidget(m_pInTheMonth);
  pAt->addStretch();
  m_pLastDay = new QRadioButton(QStringLiteral("Last day in the month"), m_pMonthBox);
  m_pLastDay->setObjectName(QStringLiteral("rbLastDay"));
  pMonth->addWidget(m_pFirstDay);
  pMonth->addLayout(pAt);
  pMonth->addWidget(m_pLastDay);
  pLayout->addWidget(m_pMonthBox);

  auto *pNext = new QHBoxLayout;
  m_pNextLabel = new QLabel(QStringLiteral("Date and time of the next autosave"), pPage);
  m_pNext = new QLineEdit(pPage);
  m_pNext->setObjectName(QStringLiteral("edNextTimeout"));
  m_pNext->setReadOnly(true);
  pNext->addWidget(m_pNextLabel);
  pNext->addWidget(m_pNext);
  pLayout->addLayout(pNext);
  pLayout->addStretch();

  for (QRadioButton *pRadio : {m_pDay, m_pWeek, m_pMonth, m_pFirstDay, m_pAtDay, m_pLastDay}) {
    connect(pRadio, &QRadioButton::toggled, this, [this] { ApplyDisplayRules(); });
  }
  connect(m_pAutosave, &QCheckBox::toggled, this, [this] { ApplyDisplayRules(); });
  connect(m_pTime, &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
  // A time typed with one digit of hours ("7" + separator + "05") is shown with two
  // once the field is left, as the time is stored.
  connect(m_pTime, &QLineEdit::editingFinished, this, [this] {
    const auto time = ParseAutosaveTime(ui::FromLatin1(m_pTime->text()), m_formats.cTimeSeparator);
    if (time) m_pTime->setText(ui::Latin1(AutosaveTimeText(*time, m_formats.cTimeSeparator)));
  });
  connect(m_pDayField, &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
  connect(m_pSaveNow, &QPushButton::clicked, this, [this] { SaveNowClick(); });
  return pPage;
}

void TSettingDialog::Fill(const SSettingValues &values) {
  m_former = values;
  for (std::size_t i = 0; i < 3; ++i) m_toolbars[i]->setChecked(values.toolbars[i]);
  const auto &schedule = values.schedule;
  m_pAutosave->setChecked(schedule.bEnabled);
  if (schedule.iType == kAutosaveWeekly) {
    m_pWeek->setChecked(true);
  } else if (schedule.iType == kAutosaveMonthly) {
    m_pMonth->setChecked(true);
  } else {
    m_pDay->setChecked(true);
  }
  if (schedule.iMonthMode == kMonthGivenDay) {
    m_pAtDay->setChecked(true);
    m_pDayField->setText(QString::number(schedule.iDayOfMonth));
  } else if (schedule.iMonthMode == kMonthLastDay) {
    m_pLastDay->setChecked(true);
    m_pDayField->setText(QStringLiteral("1"));
  } else {
    m_pFirstDay->setChecked(true);
    m_pDayField->setText(QStringLiteral("1"));
  }
  m_pTime->setText(ui::Latin1(AutosaveTimeText(schedule.iTimeOfDay, m_formats.cTimeSeparator)));
  for (int iDay = 1; iDay <= 7; ++iDay) {
    m_weekDays[static_cast<std::size_t>(iDay)]->setChecked((schedule.uiWeekDays & WeekDayBit(iDay)) != 0);
  }
  m_pMaxEvents->setText(QString::number(values.maximalEvents));
  m_pMaxCallEvents->setText(QString::number(values.maximalCallEvents));
  m_pShowDummy->setChecked(values.showDummy);
  for (std::size_t i = 0; i < m_columns.size(); ++i) m_columns[i]->setChecked(values.columns[i] || i == 0);
  ApplyDisplayRules();
}

SScheduleInput TSettingDialog::ScheduleInput() const {
  SScheduleInput input;
  input.bEnabled = m_pAutosave->isChecked();
  input.iType = m_pWeek->isChecked() ? kAutosaveWeekly : (m_pMonth->isChecked() ? kAutosaveMonthly : kAutosaveDaily);
  input.sTime = ui::FromLatin1(m_pTime->text());
  for (int iDay = 1; iDay <= 7; ++iDay) {
    if (m_weekDays[static_cast<std::size_t>(iDay)]->isChecked()) input.uiWeekDays |= WeekDayBit(iDay);
  }
  input.iMonthMode = m_pAtDay->isChecked() ? kMonthGivenDay : (m_pLastDay->isChecked() ? kMonthLastDay : kMonthFirstDay);
  input.sDay = ui::FromLatin1(m_pDayField->text());
  return input;
}

void TSettingDialog::ApplyDisplayRules() {
  const bool bEnabled = m_pAutosave->isChecked();
  for (QWidget *pWidget : {static_cast<QWidget *>(m_pTypeBox), static_cast<QWidget *>(m_pTimeLabel),
                           static_cast<QWidget *>(m_pTime), m_pWeekBox, m_pMonthBox,
                           static_cast<QWidget *>(m_pNextLabel), static_cast<QWidget *>(m_pNext)}) {
    pWidget->setEnabled(bEnabled);
  }
  m_pWeekBox->setVisible(m_pWeek->isChecked());
  m_pMonthBox->setVisible(m_pMonth->isChecked());
  UpdatePreview();
}

void TSettingDialog::UpdatePreview() {
  m_pNext->setText(ui::Latin1(PreviewNextAutosave(ScheduleInput(), m_clock(), m_formats)));
}

QString TSettingDialog::PreviewText() const { return m_pNext->text(); }

void TSettingDialog::SaveNowClick() {
  QApplication::beep();
  if (!ui::QuestionBox(this, FormatCollectorMessage(msg::kConfirmSaveNow))) return;
  if (m_fnSaveNow) m_fnSaveNow();
  UpdatePreview();
}

void TSettingDialog::FocusField(QWidget *pField) {
  if (!pField) return;
  for (int i = 0; i < m_pPages->count(); ++i) {
    if (m_pPages->widget(i)->isAncestorOf(pField)) m_pPages->setCurrentIndex(i);
  }
  pField->setFocus();
}

void TSettingDialog::accept() {
  SSettingInput input;
  input.sMaxEvents = ui::FromLatin1(m_pMaxEvents->text());
  input.sMaxCallEvents = ui::FromLatin1(m_pMaxCallEvents->text());
  input.schedule = ScheduleInput();
  const SSettingCheck check = CheckSettings(input, m_formats.cTimeSeparator);
  if (check.iMessage != 0) {
    if (check.bClosesAfter) {
      ui::InformationBox(this, check.sText);
    } else {
      ui::ErrorBox(this, check.sText);
      QWidget *pField = nullptr;
      switch (check.eFocus) {
        case ESettingFocus::kMaxEvents: pField = m_pMaxEvents; break;
        case ESettingFocus::kMaxCallEvents: pField = m_pMaxCallEvents; break;
        case ESettingFocus::kTime: pField = m_pTime; break;
        case ESettingFocus::kSunday: pField = m_weekDays[1]; break;
        case ESettingFocus::kDay: pField = m_pDayField; break;
        case ESettingFocus::kNone: break;
      }
      FocusField(pField);
      return;
    }
  }
  QDialog::accept();
}

SSettingValues TSettingDialog::Values() const {
  SSettingValues values = m_former;
  for (std::size_t i = 0; i < 3; ++i) values.toolbars[i] = m_toolbars[i]->isChecked();
  values.schedule = AcceptedSchedule(m_former.schedule, ScheduleInput(), m_formats.cTimeSeparator);
  values.maximalEvents = ParseBoundedInteger(ui::FromLatin1(m_pMaxEvents->text()), 10, 32000).value_or(m_former.maximalEvents);
  values.maximalCallEvents =
      ParseBoundedInteger(ui::FromLatin1(m_pMaxCallEvents->text()), 10, 32767).value_or(m_former.maximalCallEvents);
  values.showDummy = m_pShowDummy->isChecked();
  for (std::size_t i = 0; i < m_columns.size(); ++i) values.columns[i] = i == 0 || m_columns[i]->isChecked();
  return values;
}

void TSettingDialog::showEvent(QShowEvent *pEvent) {
  QDialog::showEvent(pEvent);
  ui::CentreOver(this, parentWidget());
  ApplyDisplayRules();
}

bool TSettingDialog::ShowSettingsDialog(QWidget *pParent, SSettingValues &values, std::function<void()> fnSaveNow) {
  TSettingDialog dialog(pParent);
  dialog.Fill(values);
  dialog.SetSaveNow(std::move(fnSaveNow));
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.Values();
  return true;
}

}  // namespace qel
