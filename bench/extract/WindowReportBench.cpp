// The traffic report in its window next to the engine alone and the raw
// read: a generated data file of 1 000 000 records (in $QEL_BENCH_DIR,
// default the temporary directory) is
//   1. read to memory in 1 MiB blocks (the raw read),
//   2. reported by ComputeReport on this thread's call (the engine alone),
//   3. reported in the "Traffic report" window (offscreen): computed on its
//      worker, then its figures, tables and charts filled, while a 5 ms timer
//      on the main thread measures the longest stall of the event loop,
//   4. reported in the window for one unit and a period of a month.
// A whole-program run, not a timed test: it prints its figures.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/ui/ReportForm.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace qel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordCount = 1000000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A year of calls of ten units from 20 000 calling numbers.
SimpleRecord MakeRecord(std::size_t i) {
  STimeStruct t{};
  t.year = 2006;
  t.month = static_cast<uint8_t>(1 + i % 12);
  t.day = static_cast<uint8_t>(1 + i % 28);
  t.hour = static_cast<uint8_t>(i % 24);
  t.minute = static_cast<uint8_t>(i % 60);
  t.gmtSign = 1;
  SimpleRecord r = bench::VariedCall(i, t);
  r.connectionId = static_cast<uint32_t>(i);
  bench::StoreNumber(r.inCallingNumber, sizeof r.inCallingNumber, 0xA1, 5550000 + i % 20000);
  bench::StoreNumber(r.outCalledNumber, sizeof r.outCalledNumber, 0xA1, 7770000 + i % 3000);
  return r;
}

double RawRead(const fs::path &file) {
  std::vector<char> buffer(1 << 20);
  const auto start = Clock::now();
  const int iIn = ::open(file.c_str(), O_RDONLY);
  while (::read(iIn, buffer.data(), buffer.size()) > 0) {
  }
  ::close(iIn);
  return Seconds(start);
}

// The longest gap between two ticks of a 5 ms timer, less the 5 ms.
struct CStallMeter {
  QTimer timer;
  QElapsedTimer since;
  qint64 iLongest = 0;
  CStallMeter() {
    timer.setInterval(5);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { iLongest = std::max(iLongest, since.restart() - 5); });
  }
  void Start() {
    iLongest = 0;
    since.start();
    timer.start();
  }
  qint64 Stop() {
    timer.stop();
    return iLongest;
  }
};

// Runs fStart and the event loop until the window's computation ended.
template <typename F>
double InWindow(ui::TReportForm &form, CStallMeter &meter, qint64 &iStall, F fStart) {
  meter.Start();
  const auto start = Clock::now();
  fStart();
  while (form.Computing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double dSeconds = Seconds(start);
  QApplication::processEvents();
  iStall = meter.Stop();
  return dSeconds;
}

}  // namespace

int main(int argc, char **argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const fs::path base = bench::BenchFolder("qel_window_report_bench");
  const fs::path data = base / "2006-01-01---12-00.dat";
  std::printf("writing %zu records...\n", kRecordCount);
  std::fflush(stdout);
  bench::EnsureDataFile(data, kRecordCount, MakeRecord);

  RawRead(data);   // into the page cache
  const double dRaw = RawRead(data);
  auto start = Clock::now();
  const ReportOutcome engine = ComputeReport({data.string()}, {});
  const double dEngine = Seconds(start);
  if (engine.eResult != EReportResult::kDone) {
    std::printf("the report failed: %s\n", engine.asMessage.c_str());
    return 1;
  }

  ui::TReportForm form;
  form.show();
  QApplication::processEvents();
  CStallMeter meter;
  qint64 iWholeStall = 0, iFilteredStall = 0;
  const double dWindow = InWindow(form, meter, iWholeStall, [&] { form.SetDataFile(data.string()); });
  const bool bSame = form.Shown() && form.Shown()->totals == engine.report.totals &&
                     form.Shown()->units == engine.report.units && form.Shown()->days == engine.report.days;
  const double dFiltered = InWindow(form, meter, iFilteredStall, [&] {
    form.UnitBox()->setCurrentIndex(3);
    form.FromBox()->setText(QStringLiteral("2006-03-01"));
    form.ToBox()->setText(QStringLiteral("2006-03-31"));
    form.Compute();
  });
  std::printf("records                  %zu (%.0f MB)\n", kRecordCount, fs::file_size(data) / 1e6);
  std::printf("raw read                 %.3f s\n", dRaw);
  std::printf("engine report            %.3f s  (all units, %zu units, %zu days)\n", dEngine,
              engine.report.units.size(), engine.report.days.size());
  std::printf("window: whole file       %.3f s, longest event-loop stall %lld ms\n", dWindow,
              static_cast<long long>(iWholeStall));
  std::printf("window: a unit, a month  %.3f s, longest event-loop stall %lld ms (%s calls)\n", dFiltered,
              static_cast<long long>(iFilteredStall), form.Figure("Calls")->text().toLocal8Bit().constData());
  std::printf("window / engine          %.1f %%\n", 100.0 * dWindow / dEngine);
  std::printf("max RSS                  %ld kB\n", bench::PeakRssKb());
  std::printf("window shows the engine's report: %s\n", bSame ? "yes" : "NO");
  return bSame ? 0 : 1;
}
