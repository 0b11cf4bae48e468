// Whole-program run of the Collector's session windows: several connection threads hand
// call records and trace lines to the main thread at full speed, the way the connections
// do (a blocking hand-over per item), into visible call events and trace windows.
// Reports the records per second taken, the longest stall of the event loop and the
// memory (peak and at the end, to show that it stays bounded by the row limits).
//
//   bench_collector_session_windows [seconds=5] [connections=4] [handover|direct] [rows=100] [lines=500]
//
// "handover" (the default) runs one thread per connection with a blocking hand-over per
// record, as the connections do; "direct" feeds the windows from the main thread in
// bursts of 25 records per connection, which measures the windows alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Common/SimpleRecord.h"
#include "collector/ui/DataForm.h"
#include "collector/ui/EventForm.h"
#include "collector/ui/SessionWindows.h"
#include "platform/IniFile.h"

namespace {

long StatusKb(const char *pKey) {
  std::ifstream in("/proc/self/status");
  std::string sLine;
  const std::string sKey = std::string(pKey) + ":";
  while (std::getline(in, sLine)) {
    if (sLine.rfind(sKey, 0) == 0) return std::strtol(sLine.c_str() + sKey.size(), nullptr, 10);
  }
  return -1;
}

SimpleRecord SampleRecord(int iSequence) {
  SimpleRecord record = qel::BlankRecord();
  record.callResult = static_cast<uint8_t>(iSequence % 7 == 0 ? 0 : 1);
  record.duration = static_cast<uint32_t>(iSequence);
  record.inPort = static_cast<uint16_t>(iSequence % 999);
  return record;
}

}  // namespace

int main(int argc, char **argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const int iSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int iConnections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const bool bDirect = argc > 3 && std::string(argv[3]) == "direct";
  QApplication app(argc, argv);

  char aFolder[] = "/tmp/qel_bench_windows_XXXXXX";
  if (!::mkdtemp(aFolder)) return 1;
  qel::CIniFile ini(std::string(aFolder) + "/Collect.ini");
  qel::CSessionWindows windows(ini);
  windows.SetWorkArea(QRect(0, 0, 1920, 1080));
  windows.LoadCallEventColumns();
  qel::SGeneralSettings settings;  // 500 trace lines, 100 rows unless given
  if (argc > 4) settings.maximalCallEvents = std::clamp(std::atoi(argv[4]), 10, 32767);
  if (argc > 5) settings.maximalEvents = std::clamp(std::atoi(argv[5]), 10, 32000);
  windows.ApplySettings(settings);

  // Every window of every connection visible: all floating, side by side.
  std::vector<int> keys(static_cast<std::size_t>(iConnections));
  for (int i = 0; i < iConnections; ++i) {
    const std::string sName = "Unit " + std::to_string(i + 1);
    windows.ShowWindow(&keys[static_cast<std::size_t>(i)], sName, qel::EDockClass::kEventForm);
    windows.ShowWindow(&keys[static_cast<std::size_t>(i)], sName, qel::EDockClass::kDataForm);
  }
  for (int i = 0; i < iConnections; ++i) {
    for (qel::TDockableForm *pForm :
         {static_cast<qel::TDockableForm *>(windows.FindEventForm(&keys[static_cast<std::size_t>(i)])),
          static_cast<qel::TDockableForm *>(windows.FindDataForm(&keys[static_cast<std::size_t>(i)]))}) {
      windows.UndockByKeyboard(*pForm);
    }
  }
  for (int i = 0; i < iConnections; ++i) {
    windows.FindEventForm(&keys[static_cast<std::size_t>(i)])->setGeometry(10 + 240 * i, 10, 460, 250);
    windows.FindDataForm(&keys[static_cast<std::size_t>(i)])->setGeometry(10 + 240 * i, 400, 460, 250);
  }
  if (const char *p = std::getenv("QEL_BENCH_HIDDEN"); p && *p) windows.CloseAll();  // for comparison: nothing visible
  app.processEvents();

  // The stall monitor: a 2 ms timer; the longest gap between its ticks.
  QElapsedTimer clock;
  clock.start();
  qint64 iLastTick = clock.nsecsElapsed();
  qint64 iLongestStall = 0;
  QTimer monitor;
  monitor.setInterval(2);
  QObject::connect(&monitor, &QTimer::timeout, [&] {
    const qint64 iNow = clock.nsecsElapsed();
    iLongestStall = std::max(iLongestStall, iNow - iLastTick);
    iLastTick = iNow;
  });
  monitor.start();

  const qint64 iStart = clock.nsecsElapsed();
  std::atomic<bool> bStop{false};
  std::atomic<long> iRecords{0};
  std::atomic<int> iFinished{0};
  // The memory at a quarter, a half and three quarters of the run: flat once the windows
  // hold their limits.
  long aRss[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) QTimer::singleShot(iSeconds * 250 * (i + 1), [&aRss, i] { aRss[i] = StatusKb("VmRSS"); });
  std::vector<std::thread> threads;
  QTimer feeder;
  int iSequence = 0;
  if (bDirect) {
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
      for (int i = 0; i < iConnections; ++i) {
        int *pKey = &keys[static_cast<std::size_t>(i)];
        const std::string sName = "Unit " + std::to_string(i + 1);
        for (int n = 0; n < 25; ++n) {
          ++iSequence;
          windows.AddTraceLine(pKey, sName, "24.12.2026 10:00:00 RECV Mode message, call event " + std::to_string(iSequence));
          windows.AddCallRecord(pKey, sName, SampleRecord(iSequence));
          iRecords.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
    feeder.start();
    iFinished = iConnections;
  }
  for (int i = 0; i < iConnections && !bDirect; ++i) {
    threads.emplace_back([&, i] {
      int *pKey = &keys[static_cast<std::size_t>(i)];
      const std::string sName = "Unit " + std::to_string(i + 1);
      for (int n = 1; !bStop.load(std::memory_order_relaxed); ++n) {
        const SimpleRecord record = SampleRecord(n);
        const std::string sLine = "24.12.2026 10:00:00 RECV Mode message, call event " + std::to_string(n);
        QMetaObject::invokeMethod(
            &windows,
            [&windows, pKey, &sName, &sLine, &record] {
              windows.AddTraceLine(pKey, sName, sLine);
              windows.AddCallRecord(pKey, sName, record);
            },
            Qt::BlockingQueuedConnection);
        iRecords.fetch_add(1, std::memory_order_relaxed);
      }
      iFinished.fetch_add(1);
    });
  }
  QTimer::singleShot(iSeconds * 1000, [&] {
    bStop = true;
    app.quit();
  });
  app.exec();
  const double dElapsed = static_cast<double>(clock.nsecsElapsed() - iStart) / 1e9;
  // Serve the last hand-overs so that the threads can end.
  while (iFinished.load() < iConnections) app.processEvents(QEventLoop::AllEvents, 10);
  for (auto &thread : threads) thread.join();

  long iMaxRows = 0;
  long iMaxLines = 0;
  for (int i = 0; i < iConnections; ++i) {
    iMaxRows = std::max<long>(iMaxRows, windows.FindDataForm(&keys[static_cast<std::size_t>(i)])->RowCount());
    iMaxLines = std::max<long>(iMaxLines, windows.FindEventForm(&keys[static_cast<std::size_t>(i)])->LineCount());
  }
  std::printf("feed                      %s\n", bDirect ? "main thread, bursts of 25 records per connection"
                                                        : "one thread per connection, blocking hand-over per record");
  std::printf("connections               %d (each with a visible trace and call events window)\n", iConnections);
  std::printf("run                       %.2f s\n", dElapsed);
  std::printf("records taken             %ld (each with one trace line)\n", iRecords.load());
  std::printf("records per second        %.0f\n", static_cast<double>(iRecords.load()) / dElapsed);
  std::printf("longest event-loop stall  %.1f ms\n", static_cast<double>(iLongestStall) / 1e6);
  std::printf("rows / lines kept         %ld / %ld (limits %d / %d)\n", iMaxRows, iMaxLines, settings.maximalCallEvents,
              settings.maximalEvents);
  std::printf("memory at 1/4, 1/2, 3/4   %ld, %ld, %ld kB RSS\n", aRss[0], aRss[1], aRss[2]);
  std::printf("memory at the end         %ld kB RSS, peak %ld kB\n", StatusKb("VmRSS"), StatusKb("VmHWM"));
  std::remove((std::string(aFolder) + "/Collect.ini").c_str());
  ::rmdir(aFolder);
  return 0;
}
