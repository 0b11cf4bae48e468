// TSettingDialog: the Collector's settings (limits of the traces and call events windows,
// dummy messages, toolbars, columns of the connection list, the autosave schedule) with
// "&Save now". The dialog edits copies; the main window applies them after OK.
#pragma once

#include <QDialog>

#include <array>
#include <functional>

#include "collector/ui/SettingRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace qel {

class TSettingDialog : public QDialog {
  Q_OBJECT
 public:
  using Clock = std::function<CDateTime()>;
  explicit TSettingDialog(QWidget *pParent = nullptr, CLocaleFormats formats = ProcessLocaleFormats(),
                          Clock clock = NowLocal);

  void Fill(const SSettingValues &values);
  // The values after OK; the schedule of an unchecked "Use autosave" keeps the former one.
  SSettingValues Values() const;
  // What "&Save now" does after message 32 was answered Yes.
  void SetSaveNow(std::function<void()> fnSaveNow) { m_fnSaveNow = std::move(fnSaveNow); }
  QString PreviewText() const;

  // ShowSettingsDialog: fills, runs modally, writes the values back on OK.
  static bool ShowSettingsDialog(QWidget *pParent, SSettingValues &values, std::function<void()> fnSaveNow);

  void accept() override;

 protected:
  void showEvent(QShowEvent *pEvent) override;

 private:
  QWidget *BuildEventsPage();
  QWidget *BuildToolbarsPage();
  QWidget *BuildViewPage();
  QWidget *BuildAutosavePage();
  SScheduleInput ScheduleInput() const;
  void ApplyDisplayRules();
  void UpdatePreview();
  void SaveNowClick();
  void FocusField(QWidget *pField);

  CLocaleFormats m_formats;
  Clock m_clock;
  SSettingValues m_former;
  std::function<void()> m_fnSaveNow;

  QTabWidget *m_pPages;
  QLineEdit *m_pMaxEvents;
  QCheckBox *m_pShowDummy;
  QLineEdit *m_pMaxCallEvents;
  std::array<QCheckBox *, 3> m_toolbars{};
  std::array<QCheckBox *, 8> m_columns{};
  QCheckBox *m_pAutosave;
  QPushButton *m_pSaveNow;
  QRadioButton *m_pDay;
  QRadioButton *m_pWeek;
  QRadioButton *m_pMonth;
  QLabel *m_pTimeLabel;
  QLineEdit *m_pTime;
  std::array<QCheckBox *, 8> m_weekDays{};  // by day of week 1..7
  QWidget *m_pWeekBox;
  QWidget *m_pMonthBox;
  QRadioButton *m_pFirstDay;
  QRadioButton *m_pAtDay;
  QLineEdit *m_pDayField;
  QLabel *m_pInTheMonth;
  QRadioButton *m_pLastDay;
  QLabel *m_pNextLabel;
  QLineEdit *m_pNext;
  QWidget *m_pTypeBox;
};

}  // namespace qel
