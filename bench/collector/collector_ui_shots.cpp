// Pictures of the Collector's session windows for scripts/screenshots.d: a tabbed host
// with trace and call events pages, a floating trace window, a floating call events
// window, the detail dialog and the column selection dialog, written as PNG files.
//
//   collector_ui_shots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QListWidget>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/SimpleRecord.h"
#include "collector/ui/DataForm.h"
#include "collector/ui/DockForm.h"
#include "collector/ui/EventForm.h"
#include "collector/ui/HeaderSetting.h"
#include "collector/ui/InfoDlg.h"
#include "collector/ui/SessionWindows.h"
#include "platform/IniFile.h"

namespace {

void SetParty(uint8_t *pField, const char *pDigits) {
  std::memset(pField, 0, kPartyNumberSize);
  pField[0] = 0x21;
  pField[1] = 0x81;
  std::memcpy(pField + 2, pDigits, std::min<std::size_t>(std::strlen(pDigits), kPartyNumberSize - 3));
}

void SetTime(STimeStruct &time, int iHour, int iMinute, int iSecond) {
  time.year = 2026;
  time.month = 12;
  time.day = 24;
  time.hour = static_cast<uint8_t>(iHour);
  time.minute = static_cast<uint8_t>(iMinute);
  time.second = static_cast<uint8_t>(iSecond);
  time.gmtSign = 1;
  time.gmtHours = 1;
}

SimpleRecord Call(int i) {
  SimpleRecord record = qel::BlankRecord();
  record.callResult = static_cast<uint8_t>(i % 4 == 3 ? 0 : 1);
  record.duration = static_cast<uint32_t>(i % 4 == 3 ? 0 : 17 + 31 * i);
  record.direction = static_cast<uint8_t>(1 + i % 2);
  record.connectionType = static_cast<uint8_t>(1 + i % 3);
  record.inPort = static_cast<uint16_t>(1 + i % 8);
  record.outPort = static_cast<uint16_t>(9 + i % 8);
  std::strcpy(record.sourceCluster, "CL-A");
  std::strcpy(record.destinationCluster, i % 2 ? "CL-B" : "CL-C");
  SetParty(record.inCallingNumber, ("0212555" + std::to_string(1000 + 37 * i)).c_str());
  SetParty(record.outCalledNumber, ("0312444" + std::to_string(2000 + 53 * i)).c_str());
  SetParty(record.inCalledNumber, ("0312444" + std::to_string(2000 + 53 * i)).c_str());
  SetTime(record.startTime, 9, 10 + i, 5);
  SetTime(record.disconnectTime, 9, 11 + i, 7 + i);
  SetTime(record.endTime, 9, 11 + i, 8 + i);
  return record;
}

bool Save(QWidget *pWidget, const QString &sFolder, const char *pName) {
  pWidget->repaint();
  QApplication::processEvents();
  const QString sPath = QDir(sFolder).filePath(QString::fromLatin1(pName));
  const bool bOk = pWidget->grab().save(sPath, "PNG");
  std::printf("%s %s\n", bOk ? "wrote" : "FAILED", sPath.toLocal8Bit().constData());
  return bOk;
}

void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    while (timer.isActive()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: collector_ui_shots OUTPUT_FOLDER\n");
    return 2;
  }
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication app(argc, argv);
  const QString sOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(sOut);
  const QString sIni = QDir(sOut).filePath(QStringLiteral(".collector_ui_shots.ini"));
  QFile::remove(sIni);
  qel::CIniFile ini(sIni.toStdString());
  qel::CSessionWindows windows(ini);
  windows.SetWorkArea(QRect(0, 0, 1280, 1024));
  windows.LoadCallEventColumns();

  const int aKeys[3] = {};
  const char *apNames[3] = {"Head office", "Branch north", "Branch south"};
  const char *apEvents[] = {"CONN Connecting to 192.168.10.%d:2060", "CONN Connected", "SEND Authentication request",
                            "RECV Authentication reply", "SEND Mode request Simple2k", "RECV Mode accepted",
                            "CHNG mode - Simple -> Simple2k", "RECV Mode message", "SEND Dummy message",
                            "RECV Dummy message", "RECV Mode message", "RECV Mode message"};
  for (int u = 0; u < 3; ++u) {
    for (int i = 0; i < static_cast<int>(std::size(apEvents)); ++i) {
      char aText[128];
      std::snprintf(aText, sizeof aText, apEvents[i], 10 + u);
      char aLine[200];
      std::snprintf(aLine, sizeof aLine, "24.12.2026 09:%02d:%02d %s", 10 + i / 3, (i * 7) % 60, aText);
      windows.AddTraceLine(&aKeys[u], apNames[u], aLine);
    }
    for (int i = 0; i < 9 + 2 * u; ++i) windows.AddCallRecord(&aKeys[u], apNames[u], Call(i + u));
  }

  // A host with the trace pages of two units and the call events page of the first.
  windows.ShowWindow(&aKeys[0], apNames[0], qel::EDockClass::kEventForm);
  windows.ShowWindow(&aKeys[1], apNames[1], qel::EDockClass::kEventForm);
  windows.ShowWindow(&aKeys[0], apNames[0], qel::EDockClass::kDataForm);
  Settle();
  int iFailures = 0;
  if (windows.Hosts().empty()) return 1;
  qel::TDockForm *pHost = windows.Hosts().front();
  pHost->resize(900, 340);
  Settle();
  iFailures += !Save(pHost, sOut, "sessions-host-call-events.png");
  windows.ShowWindow(&aKeys[1], apNames[1], qel::EDockClass::kEventForm);
  Settle();
  iFailures += !Save(pHost, sOut, "sessions-host-trace.png");

  // The host closed: a floating trace window and a floating call events window.
  pHost->close();
  Settle();
  windows.ShowWindow(&aKeys[2], apNames[2], qel::EDockClass::kEventForm);
  Settle();
  qel::TEventForm *pTrace = windows.FindEventForm(&aKeys[2]);
  iFailures += !Save(pTrace, sOut, "sessions-floating-trace.png");
  pTrace->close();
  Settle();
  windows.ShowWindow(&aKeys[2], apNames[2], qel::EDockClass::kDataForm);
  Settle();
  qel::TDataForm *pData = windows.FindDataForm(&aKeys[2]);
  iFailures += !Save(pData, sOut, "sessions-floating-call-events.png");

  // The detail dialog of a record, the column dialog over the current layout.
  qel::TInfoDlg info(Call(2), qel::DateTimeSeparators{'.', ':'}, pData);
  info.show();
  Settle();
  iFailures += !Save(&info, sOut, "sessions-info-dialog.png");
  info.hide();
  qel::THeaderSetting columns(nullptr, pData);
  const qel::SColumnLayout layout = pData->CurrentLayout();
  columns.Open(layout.order, layout.WidthsInOrder());
  columns.SelectedList()->item(2)->setSelected(true);
  columns.show();
  Settle();
  iFailures += !Save(&columns, sOut, "sessions-select-columns.png");
  columns.hide();

  windows.CloseAll();
  QFile::remove(sIni);
  return iFailures == 0 ? 0 : 1;
}
