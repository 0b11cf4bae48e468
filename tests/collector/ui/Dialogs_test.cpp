// The connection dialog and the settings dialog, driven through their controls: the
// validation tables with their messages and focus, the key padding, the untouched key
// on Change, the display rules and the preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "UiTestSupport.h"
#include "collector/ConnectionRules.h"
#include "collector/Messages.h"
#include "collector/ui/AddConnectionDlg.h"
#include "collector/ui/SettingDialog.h"
#include "collector/ui/SettingRules.h"
#include "collector/ui/UiSupport.h"

namespace qel {
namespace {

// Records the boxes and answers each with a chosen button.
class BoxRecorder {
 public:
  BoxRecorder() {
    m_previous = ui::SetBoxFunction([this](QWidget *, const ui::SBoxRequest &request) {
      boxes.push_back(request);
      return answer;
    });
  }
  ~BoxRecorder() { ui::SetBoxFunction(std::move(m_previous)); }
  std::vector<ui::SBoxRequest> boxes;
  int answer = 0;

 private:
  ui::BoxFunction m_previous;
};

struct SApplication {
  SApplication() { test::EnsureApplication(); }
};

template <class T>
T *Child(QWidget &parent, const char *pName) {
  T *p = parent.findChild<T *>(QString::fromLatin1(pName));
  EXPECT_NE(p, nullptr) << pName;
  return p;
}

class ConnectionDialogTest : public ::testing::Test {
 protected:
  ConnectionDialogTest() {
    test::EnsureApplication();
    others = {{"Vienna", "10.0.0.1", 2060}};
    dialog.SetChecker([this](const std::string &sName, const std::string &sAddress, const std::string &sPort,
                             const STypedKey &typed, std::string &sMessage) {
      auto failure = CheckConnectionEntry(sName, sAddress, sPort, typed, others);
      if (failure) sMessage = FormatCollectorMessage(failure->messageNumber);
      return failure;
    });
    dialog.show();
    QApplication::setActiveWindow(&dialog);
  }
  void Type(const char *pName, const QString &sText) {
    auto *pEdit = Child<QLineEdit>(dialog, pName);
    pEdit->setFocus();
    pEdit->selectAll();
    QTest::keyClick(pEdit, Qt::Key_Delete);
    QTest::keyClicks(pEdit, sText);
  }
  void LeaveKey() { Child<QLineEdit>(dialog, "Name")->setFocus(); }
  void ChooseUserKey() {
    Child<QComboBox>(dialog, "CipherComboBox")->setCurrentIndex(1);
    dialog.findChildren<QRadioButton *>()[1]->setChecked(true);
  }

  SApplication app;
  std::vector<SEntryIdentity> others;
  TAddConnectionDlg dialog;
  BoxRecorder boxes;
};

TEST_F(ConnectionDialogTest, AddFillingAndEnabling) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add QEL to list"));
  EXPECT_EQ(Child<QLineEdit>(dialog, "Port")->text(), QStringLiteral("2060"));
  EXPECT_FALSE(Child<QComboBox>(dialog, "ModeComboBox")->isEnabled());
  auto *pKey = Child<QLineEdit>(dialog, "MaskEdit_Key");
  EXPECT_FALSE(pKey->isEnabled());
  EXPECT_EQ(pKey->echoMode(), QLineEdit::Password);
  EXPECT_EQ(pKey->maxLength(), 32);
  EXPECT_FALSE(Child<QWidget>(dialog, "RadioGroup_Key")->isEnabled());
  Child<QComboBox>(dialog, "CipherComboBox")->setCurrentIndex(1);
  EXPECT_TRUE(Child<QWidget>(dialog, "RadioGroup_Key")->isEnabled());
  EXPECT_FALSE(pKey->isEnabled());  // "Default key" is chosen
  dialog.findChildren<QRadioButton *>()[1]->setChecked(true);
  EXPECT_TRUE(pKey->isEnabled());
  EXPECT_TRUE(dialog.focusWidget() == Child<QLineEdit>(dialog, "Name") || !dialog.isActiveWindow());
}

struct SValidationCase {
  const char *pName;
  const char *pAddress;
  const char *pPort;
  const char *pKey;  // nullptr: no user key
  int iMessage;      // 0: accepted
  const char *pFocus;
};

TEST_F(ConnectionDialogTest, ValidationOrderMessagesAndFocus) {
  const SValidationCase cases[] = {
      {"", "10.0.0.2", "2060", nullptr, 25, "Name"},
      {"abcdefghijklmnopqrstuvwxyz", "10.0.0.2", "2060", nullptr, 25, "Name"},
      {"VIENNA", "10.0.0.2", "2060", nullptr, 36, "Name"},
      {"Graz", "", "2060", nullptr, 26, "IPAddress"},
      {"Graz", "10.0.0.2", "0", nullptr, 5, "Port"},
      {"Graz", "10.0.0.2", "65536", nullptr, 5, "Port"},
      {"Graz", "10.0.0.2", "abc", nullptr, 5, "Port"},
      {"Graz", "10.0.0.2", "2060", "short77", 13, "MaskEdit_Key"},
      {"Graz", "10.0.0.2", "2060", "with blank", 18, "MaskEdit_Key"},
      {"Graz", "10.0.0.1", "2060", nullptr, 37, nullptr},
      {"Graz", "10.0.0.1", "2061", nullptr, 0, nullptr},
      {"Graz", "10.0.0.2", "65535", "12345678", 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pName) + "/" + c.pAddress + "/" + c.pPort);
    dialog.FillForAdd();
    dialog.show();
    boxes.boxes.clear();
    Type("Name", QString::fromLatin1(c.pName));
    Type("IPAddress", QString::fromLatin1(c.pAddress));
    Type("Port", QString::fromLatin1(c.pPort));
    if (c.pKey) {
      ChooseUserKey();
      Type("MaskEdit_Key", QString::fromLatin1(c.pKey));
      LeaveKey();
    }
    dialog.accept();
    if (c.iMessage == 0) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].eIcon, ui::EBoxIcon::Error);
    std::string sExpected = FormatCollectorMessage(c.iMessage);
    EXPECT_EQ(boxes.boxes[0].sText, ui::BoxText(sExpected));
    EXPECT_TRUE(dialog.isVisible());
    if (c.pFocus) {
      EXPECT_EQ(dialog.focusWidget(), Child<QWidget>(dialog, c.pFocus));
    }
  }
}

TEST_F(ConnectionDialogTest, TypedKeysArePadded) {
  struct {
    const char *pTyped;
    std::size_t uiLength;
  } cases[] = {{"12345678", 16}, {"abcdefghijklmnopqrst", 24}, {"abcdefghijklmnopqrstuvwxyz012345", 32}};
  const std::string sPad = KeyPad();
  for (const auto &c : cases) {
    dialog.FillForAdd();
    Type("Name", QStringLiteral("Graz"));
    Type("IPAddress", QStringLiteral("10.0.0.2"));
    ChooseUserKey();
    Type("MaskEdit_Key", QString::fromLatin1(c.pTyped));
    LeaveKey();
    // The field shows 32 characters; the typed length counts.
    EXPECT_EQ(Child<QLineEdit>(dialog, "MaskEdit_Key")->text().size(), 32);
    EXPECT_EQ(dialog.TypedLength(), static_cast<int>(std::strlen(c.pTyped)));
    bool bTouched = false;
    const SConnectionValues values = dialog.Results(bTouched);
    EXPECT_TRUE(bTouched);
    ASSERT_EQ(values.key.size(), c.uiLength);
    std::string sExpected = std::string(c.pTyped) + sPad.substr(std::strlen(c.pTyped));
    sExpected.resize(c.uiLength);
    EXPECT_EQ(std::string(values.key.begin(), values.key.end()), sExpected);
    EXPECT_EQ(values.cipher, 1);
    EXPECT_FALSE(values.defaultKey);
  }
}

TEST_F(ConnectionDialogTest, ChangeKeepsAnUntouchedKeyAndShowsNoModeForSimple2k) {
  SConnectionValues stored;
  stored.name = "Linz";
  stored.address = "10.0.0.9";
  stored.port = 3000;
  stored.mode = 3;
  stored.cipher = 1;
  stored.defaultKey = false;
  stored.key = PadTypedKey("secret-key");
  dialog.FillForChange(stored);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change connection parameters"));
  EXPECT_EQ(Child<QComboBox>(dialog, "ModeComboBox")->currentIndex(), -1);
  auto *pKey = Child<QLineEdit>(dialog, "MaskEdit_Key");
  EXPECT_TRUE(pKey->isEnabled());
  EXPECT_EQ(pKey->text().size(), 32);
  EXPECT_FALSE(pKey->isModified());
  Type("Port", QStringLiteral("3001"));
  dialog.accept();
  EXPECT_TRUE(boxes.boxes.empty());
  bool bTouched = true;
  const SConnectionValues values = dialog.Results(bTouched);
  EXPECT_FALSE(bTouched);
  EXPECT_EQ(values.key, stored.key);
  EXPECT_EQ(values.mode, 0);
  EXPECT_EQ(values.port, 3001);
}

// ---- the settings dialog ----

class SettingDialogTest : public ::testing::Test {
 protected:
  SettingDialogTest()
      : formats((test::EnsureApplication(), CLocaleFormats::Fixed("%d.%m.%Y", "%H.%M.%S"))),
        dialog(nullptr, formats, [this] { return now; }) {
    CDateTime::FromParts(2026, 2, 14, 10, 0, 0, 0, now);  // a Saturday
    dialog.show();
  }
  QLineEdit *Edit(const char *p) { return Child<QLineEdit>(dialog, p); }
  void Check(const char *p, bool b) { Child<QAbstractButton>(dialog, p)->setChecked(b); }

  SApplication app;
  CLocaleFormats formats;
  CDateTime now;
  TSettingDialog dialog;
  BoxRecorder boxes;
};

TEST_F(SettingDialogTest, ValidationOrderMessagesAndFocus) {
  struct SCase {
    const char *pMaxEvents;
    const char *pMaxCallEvents;
    bool bAutosave;
    const char *pType;  // radio name
    const char *pTime;
    bool bSaturday;
    const char *pDay;
    int iMessage;
    const char *pFocus;
  } cases[] = {
      {"9", "100", false, "rbDay", "23.59", false, "1", 17, "Edit_MaxEvents"},
      {"32001", "100", false, "rbDay", "23.59", false, "1", 17, "Edit_MaxEvents"},
      {"32000", "32768", false, "rbDay", "23.59", false, "1", 19, "Edit_MaxCallEvents"},
      {"32000", "32767", false, "rbWeek", "24.00", false, "1", 0, nullptr},  // autosave off: not checked
      {"500", "100", true, "rbDay", "24.00", false, "1", 28, "emTime"},
      {"500", "100", true, "rbDay", "12.5", false, "1", 28, "emTime"},  // two digits of minutes
      {"500", "100", true, "rbWeek", "7.05", false, "1", 29, "cbSunday"},
      {"500", "100", true, "rbMonth", "7.05", false, "x", 30, "edDay"},
      {"500", "100", true, "rbMonth", "7.05", false, "32", 30, "edDay"},
      {"500", "100", true, "rbMonth", "7.05", false, "30", 31, nullptr},
      {"500", "100", true, "rbWeek", "7.05", true, "1", 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pMaxEvents) + " " + c.pType + " " + c.pTime + " " + c.pDay);
    dialog.Fill(SSettingValues{});
    dialog.show();
    boxes.boxes.clear();
    Edit("Edit_MaxEvents")->setText(QString::fromLatin1(c.pMaxEvents));
    Edit("Edit_MaxCallEvents")->setText(QString::fromLatin1(c.pMaxCallEvents));
    Check("cbAutosave", c.bAutosave);
    Check(c.pType, true);
    Edit("emTime")->setText(QString::fromLatin1(c.pTime));
    Check("cbSaturday", c.bSaturday);
    Check("rbAtDay", true);
    Edit("edDay")->setText(QString::fromLatin1(c.pDay));
    dialog.accept();
    if (c.iMessage == 0) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    if (c.iMessage == 31) {
      EXPECT_EQ(boxes.boxes[0].eIcon, ui::EBoxIcon::Information);
      EXPECT_EQ(boxes.boxes[0].sText, ui::BoxText(FormatCollectorMessage(31, {30})));
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      continue;
    }
    EXPECT_EQ(boxes.boxes[0].eIcon, ui::EBoxIcon::Error);
    const std::string sText =
        c.iMessage == 28 ? FormatCollectorMessage(28, {std::string(".")}) : FormatCollectorMessage(c.iMessage);
    EXPECT_EQ(boxes.boxes[0].sText, ui::BoxText(sText));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.focusWidget(), Child<QWidget>(dialog, c.pFocus));
  }
}

TEST_F(SettingDialogTest, ReadingBackAndDisplayRules) {
  SSettingValues former;
  former.schedule.bEnabled = false;
  former.schedule.iType = kAutosaveMonthly;
  former.schedule.iMonthMode = kMonthGivenDay;
  former.schedule.iDayOfMonth = 15;
  former.columns = {true, true, true, false, true, false, true, false};
  dialog.Fill(former);
  EXPECT_EQ(Edit("emTime")->text(), QStringLiteral("23.59"));
  EXPECT_FALSE(Edit("emTime")->isEnabled());
  EXPECT_TRUE(dialog.PreviewText().isEmpty());
  EXPECT_FALSE(Child<QCheckBox>(dialog, "CheckBox_0")->isEnabled());
  // Unchecked "Use autosave": an invalid time is accepted and the former schedule stays.
  Edit("emTime")->setText(QStringLiteral("99.99"));
  Check("CheckBox_5", true);
  dialog.accept();
  EXPECT_TRUE(boxes.boxes.empty());
  SSettingValues values = dialog.Values();
  EXPECT_EQ(values.schedule, former.schedule);
  EXPECT_TRUE(values.columns[5]);

  // Weekly with only Saturday, on a Saturday after the chosen time: next Saturday.
  dialog.Fill(former);
  dialog.findChild<QTabWidget *>()->setCurrentIndex(3);
  Check("cbAutosave", true);
  Check("rbWeek", true);
  EXPECT_TRUE(Child<QWidget>(dialog, "cbSunday")->isVisibleTo(&dialog));
  EXPECT_FALSE(Child<QWidget>(dialog, "edDay")->isVisibleTo(&dialog));
  Check("cbSaturday", true);
  Edit("emTime")->setText(QStringLiteral("7.05"));
  EXPECT_EQ(dialog.PreviewText(), QStringLiteral("21.02.2026 07.05.00"));
  EXPECT_EQ(Edit("emTime")->displayText(), QStringLiteral("7 .05"));   // as typed, with the mask's blank
  emit Edit("emTime")->editingFinished();
  EXPECT_EQ(Edit("emTime")->displayText(), QStringLiteral("07.05"));
  values = dialog.Values();
  EXPECT_TRUE(values.schedule.bEnabled);
  EXPECT_EQ(values.schedule.iType, kAutosaveWeekly);
  EXPECT_EQ(values.schedule.iTimeOfDay, (7 * 60 + 5) * 60000);
  EXPECT_EQ(values.schedule.uiWeekDays, WeekDayBit(7));
  Check("rbMonth", true);
  EXPECT_FALSE(Child<QWidget>(dialog, "cbSunday")->isVisibleTo(&dialog));
  EXPECT_TRUE(Child<QWidget>(dialog, "edDay")->isVisibleTo(&dialog));
}

TEST_F(SettingDialogTest, SaveNowAsksFirst) {
  int iSaved = 0;
  dialog.SetSaveNow([&] { ++iSaved; });
  boxes.answer = 1;  // No
  QTest::mouseClick(Child<QWidget>(dialog, "btnSaveNow"), Qt::LeftButton);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].eIcon, ui::EBoxIcon::Question);
  EXPECT_EQ(boxes.boxes[0].sText, ui::BoxText(FormatCollectorMessage(msg::kConfirmSaveNow)));
  EXPECT_EQ(iSaved, 0);
  boxes.answer = 0;  // Yes
  QTest::mouseClick(Child<QWidget>(dialog, "btnSaveNow"), Qt::LeftButton);
  EXPECT_EQ(iSaved, 1);
  EXPECT_TRUE(dialog.isVisible());
}

// A dialog centred over a window in a corner of the screen stays inside the work area.
TEST(DialogPlacement, CentredOverAWindowInACornerStaysOnTheScreen) {
  test::EnsureApplication();
  QWidget owner;
  owner.resize(300, 200);
  owner.show();
  const QRect area = owner.screen()->availableGeometry();
  QWidget dialog(&owner, Qt::Dialog);
  dialog.resize(500, 400);
  for (const QPoint &corner : {area.topLeft(), area.bottomRight() - QPoint(299, 199)}) {
    owner.move(corner);
    ui::CentreOver(&dialog, &owner);
    dialog.show();
    EXPECT_TRUE(area.contains(dialog.frameGeometry())) << corner.x() << "," << corner.y();
    dialog.hide();
  }
}

TEST(SettingRules, TimesAndScheduleChanges) {
  EXPECT_EQ(ParseAutosaveTime("7:05", ':'), (7 * 60 + 5) * 60000);
  EXPECT_FALSE(ParseAutosaveTime("24:00", ':'));
  EXPECT_FALSE(ParseAutosaveTime("12.30", ':'));
  EXPECT_EQ(AutosaveTimeText((7 * 60 + 5) * 60000, '.'), "07.05");
  SAutosaveSchedule daily;
  daily.bEnabled = true;
  SAutosaveSchedule otherDays = daily;
  otherDays.uiWeekDays = WeekDayBit(2);
  EXPECT_FALSE(ScheduleChanged(daily, otherDays));  // the days count only for a weekly schedule
  SAutosaveSchedule off = daily;
  off.bEnabled = false;
  EXPECT_TRUE(ScheduleChanged(off, daily));
  SAutosaveSchedule later = daily;
  later.iTimeOfDay += 60000;
  EXPECT_TRUE(ScheduleChanged(daily, later));
}

}  // namespace
}  // namespace qel
